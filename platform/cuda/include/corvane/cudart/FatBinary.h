// The fat-binary format that nvcc writes for a translation unit's kernel images, as far as a
// runtime needs it to choose an image: a 16-byte header (magic 0xBA55ED50, version, header
// size, size of the entries) followed by entries, each a header of its own (kind, target,
// flags, sizes) and its payload; and the 24-byte wrapper record that the generated
// registration code hands the runtime (magic 0x466243B1, version, address of the fat binary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace corvane::cudart {

inline constexpr std::uint32_t kFatBinaryMagic = 0xBA55ED50u;
inline constexpr std::uint32_t kFatBinaryWrapperMagic = 0x466243B1u;

// One image of a fat binary.
struct FatBinaryEntry {
  enum class Kind : std::uint16_t { kPtx = 1, kElf = 2 };
  Kind kind = Kind::kElf;
  // Compute capability as major * 10 + minor (75 for sm_75, 120 for sm_120 / compute_120).
  unsigned target = 0;
  // Version of the payload's format (for PTX its ISA version, major and minor).
  unsigned formatMajor = 0;
  unsigned formatMinor = 0;
  std::uint64_t flags = 0;
  bool compressed = false;  // LZ4 or Zstandard; the payload is then not readable as it is
  const unsigned char* payload = nullptr;
  std::size_t payloadSize = 0;  // the stored bytes (padding included)
};

struct FatBinary {
  unsigned version = 0;
  std::size_t size = 0;  // header and entries, in bytes
  std::vector<FatBinaryEntry> entries;
};

// Reads the fat binary at `data`, of which at most `available` bytes may be read. Null when
// the magic is wrong or a header or an entry reaches past its end. Entries keep pointers into
// `data`.
std::optional<FatBinary> readFatBinary(const void* data, std::size_t available);

// The wrapper record, as the generated code lays it out.
struct FatBinaryWrapper {
  std::uint32_t magic;
  std::uint32_t version;
  const void* data;       // the fat binary
  const void* filenames;  // further data; null when there is none
};
static_assert(sizeof(FatBinaryWrapper) == 24, "the wrapper record is 24 bytes");

// Whether an uncompressed device-code (ELF) image defines the function `name`.
bool elfImageDefinesFunction(const FatBinaryEntry& entry, const std::string& name);

}  // namespace corvane::cudart
#pragma GCC visibility pop
