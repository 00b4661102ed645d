/*
 * Reads a Mach-O executable, either one 64-bit little-endian image or a universal file holding
 * several, into slices for tests to inspect. MachOFile loads the whole file, splits a universal
 * file by its big-endian architecture table and checks each entry's CPU type against the slice it
 * names. Each MachOSlice walks its load commands once when built, keeping sections, symbols,
 * libraries, the build version and where the export trie and code signature lie. exports() and
 * codeSignature() decode those two areas only when called. Every read goes through need(), so
 * offsets outside the bytes throw std::out_of_range.
 */
#include "MachOFile.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace corvane::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFatMagic = 0xCAFEBABE;     // big-endian, 32-bit entries
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;   // big-endian, 64-bit entries
constexpr std::uint32_t kMachMagic64 = 0xFEEDFACF;  // little-endian
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcSymtab = 0x02;
constexpr std::uint32_t kLcCodeSignature = 0x1D;
constexpr std::uint32_t kLcDyldInfo = 0x22;
constexpr std::uint32_t kLcDyldInfoOnly = 0x80000022;
constexpr std::uint32_t kLcDyldExportsTrie = 0x80000033;
constexpr std::uint32_t kLcBuildVersion = 0x32;
// Commands that name a library to load: LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB,
// LC_LAZY_LOAD_DYLIB, LC_LOAD_UPWARD_DYLIB.
constexpr std::uint32_t kLibraryCommands[] = {0x0C, 0x80000018, 0x8000001F, 0x20, 0x80000023};
constexpr std::uint32_t kSuperBlobMagic = 0xFADE0CC0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xFADE0C02;

// Compares size with what remains after offset instead of adding the two, so huge values cannot
// wrap: with 100 bytes, offset 90 and size 2^64 - 1 would sum to 89 but fail here.
bool inside(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

void need(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
  if (!inside(bytes, offset, size)) {
    throw std::out_of_range("Mach-O read past the end at byte " + std::to_string(offset));
  }
}

// Assembles bytes lowest first: CF FA ED FE reads as 0xFEEDFACF.
std::uint32_t le32(const Bytes& b, std::uint64_t at) {
  need(b, at, 4);
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint64_t le64(const Bytes& b, std::uint64_t at) {
  return std::uint64_t{le32(b, at)} | std::uint64_t{le32(b, at + 4)} << 32;
}

std::uint32_t be32(const Bytes& b, std::uint64_t at) {
  need(b, at, 4);
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

std::uint64_t be64(const Bytes& b, std::uint64_t at) {
  return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}

// A NUL-terminated string at `at`, at most `limit` bytes.
std::string text(const Bytes& b, std::uint64_t at, std::uint64_t limit) {
  // A size of 0 lets at equal the end and give an empty string, while any later start throws; the
  // string stops at a NUL, at limit or at the end, whichever comes first, and needs no terminator.
  need(b, at, 0);
  std::string s;
  for (std::uint64_t i = at; i < b.size() && i < at + limit && b[i] != 0; ++i) {
    s.push_back(static_cast<char>(b[i]));
  }
  return s;
}

// Takes seven bits per byte, lowest group first, while the top bit is set: 0x80 0x01 gives 128. A
// value still going on after ten bytes throws.
std::uint64_t uleb(const Bytes& b, std::uint64_t* at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    need(b, *at, 1);
    const std::uint8_t byte = b[(*at)++];
    if (shift > 63) {
      throw std::runtime_error("ULEB128 value too long");
    }
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
}

}  // namespace

MachOSlice::MachOSlice(Bytes bytes) : bytes_(std::move(bytes)) {
  if (le32(bytes_, 0) != kMachMagic64) {
    throw std::runtime_error("not a 64-bit little-endian Mach-O file");
  }
  cpuType_ = le32(bytes_, 4);
  fileType_ = le32(bytes_, 12);
  const std::uint32_t commands = le32(bytes_, 16);
  std::uint64_t at = 32;
  std::uint32_t symbolOffset = 0;
  std::uint32_t symbolCount = 0;
  std::uint32_t stringOffset = 0;
  std::uint32_t stringSize = 0;
  for (std::uint32_t i = 0; i < commands; ++i) {
    const std::uint32_t cmd = le32(bytes_, at);
    const std::uint32_t size = le32(bytes_, at + 4);
    // The whole command must lie in the slice, and a size below its 8-byte header is refused
    // because at advances by size and would otherwise read the same command again.
    need(bytes_, at, size);
    if (size < 8) {
      throw std::runtime_error("a load command shorter than its header");
    }
    if (cmd == kLcSegment64) {
      // The section count sits at byte 64 of the segment command, whose sections follow its
      // 72-byte header at 80 bytes each.
      for (std::uint32_t s = 0, n = le32(bytes_, at + 64); s < n; ++s) {
        const std::uint64_t h = at + 72 + 80 * std::uint64_t{s};
        MachOSection section;
        section.name = text(bytes_, h, 16);
        section.segment = text(bytes_, h + 16, 16);
        section.address = le64(bytes_, h + 32);
        section.size = le64(bytes_, h + 40);
        section.offset = le32(bytes_, h + 48);
        section.alignment = le32(bytes_, h + 52);
        section.flags = le32(bytes_, h + 64);
        sections_.push_back(section);
      }
    } else if (cmd == kLcSymtab) {
      symbolOffset = le32(bytes_, at + 8);
      symbolCount = le32(bytes_, at + 12);
      stringOffset = le32(bytes_, at + 16);
      stringSize = le32(bytes_, at + 20);
    } else if (cmd == kLcDyldInfo || cmd == kLcDyldInfoOnly) {
      exportOffset_ = le32(bytes_, at + 40);
      exportSize_ = le32(bytes_, at + 44);
    } else if (cmd == kLcDyldExportsTrie) {
      exportOffset_ = le32(bytes_, at + 8);
      exportSize_ = le32(bytes_, at + 12);
    } else if (cmd == kLcCodeSignature) {
      signatureOffset_ = le32(bytes_, at + 8);
      signatureSize_ = le32(bytes_, at + 12);
    } else if (cmd == kLcBuildVersion) {
      buildVersion_ =
          MachOBuildVersion{le32(bytes_, at + 8), le32(bytes_, at + 12), le32(bytes_, at + 16)};
    } else {
      // Each library command holds its name at an offset from the command's own start, read no
      // further than the command's end.
      for (std::uint32_t library : kLibraryCommands) {
        if (cmd == library) {
          const std::uint32_t nameOffset = le32(bytes_, at + 8);
          libraries_.push_back({cmd, text(bytes_, at + nameOffset, size - nameOffset)});
        }
      }
    }
    at += size;
  }
  // Without a symbol table all four values stay zero, the check passes on an empty range and no
  // symbols are read.
  need(bytes_, stringOffset, stringSize);
  for (std::uint32_t i = 0; i < symbolCount; ++i) {
    const std::uint64_t entry = symbolOffset + 16 * std::uint64_t{i};
    need(bytes_, entry, 16);
    MachOSymbol symbol;
    const std::uint32_t name = le32(bytes_, entry);
    // Each 16-byte entry holds a string-table index, then the type and section bytes; an index
    // past the table gives an empty name.
    symbol.name = name < stringSize ? text(bytes_, stringOffset + name, stringSize - name) : "";
    symbol.type = bytes_[entry + 4];
    symbol.section = bytes_[entry + 5];
    symbols_.push_back(symbol);
  }
}

std::string MachOSlice::architecture() const {
  if (cpuType_ == kCpuArm64) {
    return "arm64";
  }
  if (cpuType_ == kCpuX86_64) {
    return "x86_64";
  }
  std::ostringstream hex;
  hex << std::hex << cpuType_;
  return hex.str();
}

// Returns the first section whose segment and name both match, as a pointer into this slice's own
// list.
const MachOSection* MachOSlice::find(const std::string& segment, const std::string& name) const {
  for (const MachOSection& s : sections_) {
    if (s.segment == segment && s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

Bytes MachOSlice::contents(const MachOSection& section) const {
  need(bytes_, section.offset, section.size);
  return Bytes(bytes_.begin() + section.offset, bytes_.begin() + section.offset + section.size);
}

std::vector<std::string> MachOSlice::exports() const {
  need(bytes_, exportOffset_, exportSize_);
  // Trie offsets count from the trie's start, so it is copied out and walked from node 0; an empty
  // trie yields no names.
  const Bytes trie(bytes_.begin() + exportOffset_, bytes_.begin() + exportOffset_ + exportSize_);
  std::vector<std::string> names;
  std::vector<std::uint64_t> visited;
  // Each node: the size of its terminal information (a symbol ends here when non-zero), that
  // information, then its children: an edge text and the child's offset each.
  std::function<void(std::uint64_t, const std::string&)> walk = [&](std::uint64_t node,
                                                                    const std::string& prefix) {
    // Any node reached a second time throws, which ends the recursion on a looping trie.
    for (std::uint64_t seen : visited) {
      if (seen == node) {
        throw std::runtime_error("the export trie has a cycle");
      }
    }
    visited.push_back(node);
    std::uint64_t at = node;
    const std::uint64_t terminal = uleb(trie, &at);
    if (terminal != 0) {
      names.push_back(prefix);
    }
    // Names are the edge texts joined along the path: a root edge _ then an edge EffectMain yields
    // _EffectMain.
    at += terminal;
    need(trie, at, 1);
    const std::uint8_t children = trie[at++];
    for (std::uint8_t i = 0; i < children; ++i) {
      const std::string edge = text(trie, at, trie.size() - at);
      at += edge.size() + 1;
      const std::uint64_t child = uleb(trie, &at);
      walk(child, prefix + edge);
    }
  };
  if (exportSize_ != 0) {
    walk(0, "");
  }
  return names;
}

std::optional<MachOCodeSignature> MachOSlice::codeSignature() const {
  if (signatureSize_ == 0) {
    return std::nullopt;
  }
  const std::uint64_t blob = signatureOffset_;
  if (be32(bytes_, blob) != kSuperBlobMagic) {
    throw std::runtime_error("the code signature is no embedded signature");
  }
  // The super blob holds a count at byte 8 and then 8-byte index entries, each a type and an
  // offset from the blob's start; the first code directory found is returned.
  for (std::uint32_t i = 0, n = be32(bytes_, blob + 8); i < n; ++i) {
    const std::uint64_t directory = blob + be32(bytes_, blob + 12 + 8 * std::uint64_t{i} + 4);
    if (be32(bytes_, directory) != kCodeDirectoryMagic) {
      continue;
    }
    MachOCodeSignature signature;
    // Code directory fields: hash offset at 16, identifier offset at 20, page count at 28, code
    // limit at 32, then hash size, hash type and log2 of the page size in bytes 36 to 39.
    const std::uint32_t hashOffset = be32(bytes_, directory + 16);
    signature.identifier = text(bytes_, directory + be32(bytes_, directory + 20), 256);
    signature.pages = be32(bytes_, directory + 28);
    signature.codeLimit = be32(bytes_, directory + 32);
    need(bytes_, directory + 36, 4);
    const std::uint8_t hashSize = bytes_[directory + 36];
    signature.hashType = bytes_[directory + 37];
    signature.pageSize = 1u << bytes_[directory + 39];
    // Only SHA-256 with 32-byte digests, a limit inside the slice and at least one page can match;
    // otherwise no page is hashed, and the check after the loop never reaches pages - 1 with pages
    // at 0.
    signature.hashesMatch = signature.hashType == 2 && hashSize == SHA256_DIGEST_LENGTH &&
                            signature.codeLimit <= bytes_.size() && signature.pages > 0;
    // Page i covers bytes from i * pageSize up to the code limit: with 4096-byte pages and a limit
    // of 10000, exactly 3 pages are needed and the third hashes bytes 8192 to 9999; the first
    // mismatch stops the loop.
    for (std::uint32_t page = 0; signature.hashesMatch && page < signature.pages; ++page) {
      const std::uint64_t begin = std::uint64_t{page} * signature.pageSize;
      const std::uint64_t end =
          std::min<std::uint64_t>(begin + signature.pageSize, signature.codeLimit);
      const std::uint64_t stored = directory + hashOffset + std::uint64_t{page} * hashSize;
      need(bytes_, stored, hashSize);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(bytes_.data() + begin, end > begin ? end - begin : 0, digest);
      signature.hashesMatch = end > begin && std::memcmp(digest, &bytes_[stored], hashSize) == 0;
    }
    // Every page of the code, no more.
    signature.hashesMatch =
        signature.hashesMatch &&
        std::uint64_t{signature.pages} * signature.pageSize >= signature.codeLimit &&
        std::uint64_t{signature.pages - 1} * signature.pageSize < signature.codeLimit;
    return signature;
  }
  throw std::runtime_error("the code signature has no code directory");
}

MachOFile::MachOFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string all = content.str();
  const Bytes bytes(all.begin(), all.end());
  // Reads the first four bytes big-endian, so a file under four bytes throws; anything without a
  // universal magic is taken as one thin slice.
  const std::uint32_t magic = be32(bytes, 0);
  if (magic != kFatMagic && magic != kFatMagic64) {
    slices_.emplace_back(bytes);
    return;
  }
  universal_ = true;
  // Architecture entries are 20 bytes in the 32-bit table and 32 in the 64-bit one, where offset
  // and size widen to 8 bytes each.
  const std::uint64_t entrySize = magic == kFatMagic ? 20 : 32;
  for (std::uint32_t i = 0, n = be32(bytes, 4); i < n; ++i) {
    const std::uint64_t entry = 8 + entrySize * i;
    const std::uint64_t offset =
        magic == kFatMagic ? be32(bytes, entry + 8) : be64(bytes, entry + 8);
    const std::uint64_t size =
        magic == kFatMagic ? be32(bytes, entry + 12) : be64(bytes, entry + 16);
    need(bytes, offset, size);
    MachOSlice slice(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)));
    // The entry's CPU type, its first field, must equal the one in the slice's own header.
    if (slice.cpuType() != be32(bytes, entry)) {
      throw std::runtime_error(path + ": a slice's CPU type differs from its entry's");
    }
    slices_.push_back(std::move(slice));
  }
}

}  // namespace corvane::test
