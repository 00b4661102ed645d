// A Mach-O file read whole into memory, as far as the tests need it: a universal file's slices
// (or a thin file's one) and, per 64-bit little-endian slice, its header, sections, linked
// libraries, build version, symbol table, exported symbols (the export trie dyld reads) and
// code signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct MachOSection {
  std::string segment;
  std::string name;
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t offset = 0;     // in the slice
  std::uint32_t alignment = 0;  // log2
  std::uint32_t flags = 0;      // section type in the low byte, attributes above
};

struct MachOLibrary {
  std::uint32_t command = 0;  // LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, ...
  std::string installName;
};

struct MachOBuildVersion {
  std::uint32_t platform = 0;  // 1: macOS
  std::uint32_t minimum = 0;   // X.Y.Z as xxxx.yy.zz in nibbles: 11.0 is 0x000B0000
  std::uint32_t sdk = 0;
};

struct MachOSymbol {
  std::string name;
  std::uint8_t type = 0;  // N_TYPE bits, N_EXT, N_PEXT
  std::uint8_t section = 0;
};

// An embedded code signature's first code directory.
struct MachOCodeSignature {
  std::uint32_t pages = 0;  // code slots
  std::uint32_t pageSize = 0;
  std::uint32_t codeLimit = 0;
  std::uint8_t hashType = 0;  // 2: SHA-256
  bool hashesMatch = false;   // every page hash equals the hash of the slice's bytes
  std::string identifier;
};

class MachOSlice {
 public:
  static constexpr std::uint32_t kCpuX86_64 = 0x01000007;
  static constexpr std::uint32_t kCpuArm64 = 0x0100000C;
  static constexpr std::uint32_t kBundle = 8;  // MH_BUNDLE
  static constexpr std::uint32_t kDylib = 6;   // MH_DYLIB
  static constexpr std::uint32_t kCStringLiterals = 0x2;
  static constexpr std::uint32_t kSectionTypeMask = 0xFF;

  // Reads the slice's load commands; throws std::runtime_error when they do not fit the bytes.
  explicit MachOSlice(std::vector<std::uint8_t> bytes);

  std::uint32_t cpuType() const { return cpuType_; }
  // "arm64", "x86_64", or the CPU type in hexadecimal.
  std::string architecture() const;
  std::uint32_t fileType() const { return fileType_; }
  const std::vector<MachOSection>& sections() const { return sections_; }
  const MachOSection* find(const std::string& segment, const std::string& name) const;
  std::vector<std::uint8_t> contents(const MachOSection& section) const;
  const std::vector<MachOLibrary>& libraries() const { return libraries_; }
  const std::optional<MachOBuildVersion>& buildVersion() const { return buildVersion_; }
  const std::vector<MachOSymbol>& symbols() const { return symbols_; }
  // The names in the export trie.
  std::vector<std::string> exports() const;
  // Nothing when the slice is not signed.
  std::optional<MachOCodeSignature> codeSignature() const;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t cpuType_ = 0;
  std::uint32_t fileType_ = 0;
  std::vector<MachOSection> sections_;
  std::vector<MachOLibrary> libraries_;
  std::optional<MachOBuildVersion> buildVersion_;
  std::vector<MachOSymbol> symbols_;
  std::uint32_t exportOffset_ = 0;
  std::uint32_t exportSize_ = 0;
  std::uint32_t signatureOffset_ = 0;
  std::uint32_t signatureSize_ = 0;
};

class MachOFile {
 public:
  // Reads the file at `path`: a universal file's slices, or the file itself as one slice.
  explicit MachOFile(const std::string& path);

  bool universal() const { return universal_; }
  const std::vector<MachOSlice>& slices() const { return slices_; }

 private:
  bool universal_ = false;
  std::vector<MachOSlice> slices_;
};

}  // namespace corvane::test
