// SHA-256 (FIPS 180-4) for the build-provenance generator's source digest and the page hashes
// of a Mach-O code signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::resources {

class Sha256 {
 public:
  Sha256();

  void update(const void* data, std::size_t size);
  void update(const std::string& text) { update(text.data(), text.size()); }
  // The digest's 32 bytes. Ends the hash: call digest() or hexDigest() once.
  std::array<std::uint8_t, 32> digest();
  // The digest as 64 lower-case hexadecimal digits.
  std::string hexDigest();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

// The digest of `text` as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& text);

}  // namespace corvane::resources
