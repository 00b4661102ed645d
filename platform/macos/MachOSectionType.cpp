// Sets the section type of one section in every slice of a Mach-O file (thin or universal), in
// place: what Apple's linker keeps from the object file and the cross build's linkers do not.
// ld64.lld puts every section of the C-string-literal type into __cstring, so the cross build
// links __TEXT,__acv_build as a regular section and gives it its type here, after the link.
//
// A slice with an ad-hoc code signature (every arm64 slice: the linker signs it) is signed
// again: the header is the first signed page, so the page hashes of the signature's code
// directories are computed afresh, over the same pages as before.
//
// Usage: corvane-macho-section-type <file> <segment> <section> regular|cstring_literals
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sha256.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFatMagic = 0xCAFEBABEu;        // big-endian
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABFu;      // big-endian
constexpr std::uint32_t kMachMagic64 = 0xFEEDFACFu;     // little-endian
constexpr std::uint32_t kSegment64 = 0x19;              // LC_SEGMENT_64
constexpr std::uint32_t kCodeSignature = 0x1D;          // LC_CODE_SIGNATURE
constexpr std::uint32_t kSuperBlobMagic = 0xFADE0CC0u;  // embedded signature
constexpr std::uint32_t kCodeDirectoryMagic = 0xFADE0C02u;
constexpr std::uint8_t kHashSha256 = 2;
constexpr std::uint32_t kSectionTypeMask = 0xFFu;

std::uint32_t le32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) {
    throw std::runtime_error("the file ends inside a header");
  }
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void setLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) {
    throw std::runtime_error("the file ends inside a header");
  }
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

std::uint64_t be64(const Bytes& b, std::size_t at) {
  return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

std::string fixedName(const Bytes& b, std::size_t at) {
  std::string name;
  for (std::size_t i = 0; i < 16 && b.at(at + i) != 0; ++i) {
    name.push_back(static_cast<char>(b[at + i]));
  }
  return name;
}

struct Slice {
  std::size_t offset;
  std::size_t size;
};

// The slices of a universal file, or the whole file.
std::vector<Slice> slicesOf(const Bytes& file) {
  const std::uint32_t magic = be32(file, 0);
  if (magic != kFatMagic && magic != kFatMagic64) {
    return {Slice{0, file.size()}};
  }
  const std::size_t entrySize = magic == kFatMagic ? 20 : 32;
  std::vector<Slice> slices;
  for (std::uint32_t i = 0, n = be32(file, 4); i < n; ++i) {
    const std::size_t entry = 8 + entrySize * i;
    const Slice s = magic == kFatMagic ? Slice{be32(file, entry + 8), be32(file, entry + 12)}
                                       : Slice{static_cast<std::size_t>(be64(file, entry + 8)),
                                               static_cast<std::size_t>(be64(file, entry + 16))};
    if (s.offset + s.size > file.size()) {
      throw std::runtime_error("a slice runs past the end of the file");
    }
    slices.push_back(s);
  }
  return slices;
}

// Computes the page hashes of every code directory in the signature at `signature` afresh.
void signAgain(Bytes& file, const Slice& slice, std::size_t signature) {
  if (be32(file, signature) != kSuperBlobMagic) {
    throw std::runtime_error("the code signature is no embedded signature");
  }
  for (std::uint32_t i = 0, n = be32(file, signature + 8); i < n; ++i) {
    const std::size_t blob = signature + be32(file, signature + 12 + 8 * i + 4);
    if (be32(file, blob) != kCodeDirectoryMagic) {
      continue;
    }
    const std::uint32_t hashOffset = be32(file, blob + 16);
    const std::uint32_t codeSlots = be32(file, blob + 28);
    const std::uint32_t codeLimit = be32(file, blob + 32);
    const std::uint8_t hashSize = file.at(blob + 36);
    const std::uint8_t hashType = file.at(blob + 37);
    const std::uint8_t pageShift = file.at(blob + 39);
    if (hashType != kHashSha256 || hashSize != 32 || pageShift == 0 || pageShift > 24 ||
        codeLimit > slice.size) {
      throw std::runtime_error("a code directory this program does not handle");
    }
    const std::size_t page = std::size_t{1} << pageShift;
    for (std::uint32_t slot = 0; slot < codeSlots; ++slot) {
      const std::size_t begin = std::size_t{slot} * page;
      const std::size_t end = std::min<std::size_t>(begin + page, codeLimit);
      const std::size_t hashAt = blob + hashOffset + std::size_t{slot} * hashSize;
      if (begin >= end || hashAt + hashSize > file.size()) {
        throw std::runtime_error("the code directory's slots do not match its code");
      }
      corvane::resources::Sha256 hash;
      hash.update(&file[slice.offset + begin], end - begin);
      const auto digest = hash.digest();
      std::memcpy(&file[hashAt], digest.data(), digest.size());
    }
  }
}

// Sets the type of segment,section in one 64-bit little-endian slice and signs it again when
// it is signed.
void setType(Bytes& file, const Slice& slice, const std::string& segment,
             const std::string& section, std::uint32_t type) {
  const std::size_t base = slice.offset;
  if (le32(file, base) != kMachMagic64) {
    throw std::runtime_error("a slice is no 64-bit little-endian Mach-O file");
  }
  std::size_t command = base + 32;
  int found = 0;
  std::size_t signature = 0;
  for (std::uint32_t i = 0, n = le32(file, base + 16); i < n; ++i) {
    const std::uint32_t cmd = le32(file, command);
    if (cmd == kSegment64 && fixedName(file, command + 8) == segment) {
      for (std::uint32_t s = 0, sections = le32(file, command + 64); s < sections; ++s) {
        const std::size_t header = command + 72 + 80 * std::size_t{s};
        if (fixedName(file, header) == section) {
          const std::uint32_t flags = le32(file, header + 64);
          setLe32(file, header + 64, (flags & ~kSectionTypeMask) | type);
          ++found;
        }
      }
    } else if (cmd == kCodeSignature) {
      signature = base + le32(file, command + 8);
    }
    command += le32(file, command + 4);
  }
  if (found != 1) {
    throw std::runtime_error("a slice has " + std::to_string(found) + " sections " + segment + "," +
                             section);
  }
  if (signature != 0) {
    signAgain(file, slice, signature);
  }
}

int run(int argc, char** argv) {
  if (argc != 5 ||
      (std::strcmp(argv[4], "regular") != 0 && std::strcmp(argv[4], "cstring_literals") != 0)) {
    std::fprintf(stderr, "usage: %s <file> <segment> <section> regular|cstring_literals\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const std::uint32_t type = std::strcmp(argv[4], "regular") == 0 ? 0x0 : 0x2;
  Bytes file;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot read " + path.string());
    }
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const Slice& slice : slicesOf(file)) {
    setType(file, slice, argv[2], argv[3], type);
  }
  // Written beside the file and renamed over it, so that a failure leaves the file whole.
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::filesystem::permissions(temporary, std::filesystem::status(path).permissions());
  std::filesystem::rename(temporary, path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
