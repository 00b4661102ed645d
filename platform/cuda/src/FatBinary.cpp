/*
 * Parses a fat binary into its header and a list of entries, and tells whether an uncompressed
 * 64-bit ELF image defines a function symbol of a given name. readFatBinary walks the entries one
 * after another, each entry's own header size plus its payload size giving the offset of the next,
 * and checks every offset against the bytes it may read, so a bad size fails the whole read
 * instead of reading past the buffer. Entries keep pointers into the caller's bytes, which must
 * outlive the result. elfImageDefinesFunction reads the section headers, and for each symbol table
 * scans its symbols against the string table it links to. All fields are read by memcpy in host
 * byte order.
 */
#include "corvane/cudart/FatBinary.h"

#include <elf.h>

#include <cstring>

namespace corvane::cudart {

namespace {

// Entry flags: payload compressed with LZ4 or with Zstandard.
constexpr std::uint64_t kCompressedLz4 = 0x2000;
// Either bit marks the payload compressed; the parser does not decompress it.
constexpr std::uint64_t kCompressedZstd = 0x8000;

// Offsets in an entry's header (its size is given by the header itself and grows with the
// toolkit; these fields stand at the start).
constexpr std::size_t kEntryKind = 0;
// An entry starts with kind (2 bytes), then its header size at 4 and payload size at 8.
constexpr std::size_t kEntryHeaderSize = 4;
constexpr std::size_t kEntryPayloadSize = 8;
constexpr std::size_t kEntryFormatMinor = 24;
constexpr std::size_t kEntryFormatMajor = 26;
constexpr std::size_t kEntryTarget = 28;
constexpr std::size_t kEntryFlags = 40;
// Flags, 8 bytes at 40, end at 48, so every fixed field read below lies inside an entry header of
// at least this size.
constexpr std::size_t kEntryMinimumHeader = 48;

template <typename T>
T readAt(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

// Whether [offset, offset + length) lies within `size` bytes, without overflow.
bool within(std::size_t offset, std::size_t length, std::size_t size) {
  // Tests offset first so size - offset cannot wrap; e.g. offset 10, length 8, size 16: 8 <= 6 is
  // false, so the range is refused.
  return offset <= size && length <= size - offset;
}

}  // namespace

std::optional<FatBinary> readFatBinary(const void* data, std::size_t available) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The fixed header is 16 bytes: magic at 0, version at 4, header size at 6, size of the entries
  // at 8.
  if (bytes == nullptr || available < 16 || readAt<std::uint32_t>(bytes, 0) != kFatBinaryMagic) {
    return std::nullopt;
  }
  FatBinary fat;
  fat.version = readAt<std::uint16_t>(bytes, 4);
  const std::size_t headerSize = readAt<std::uint16_t>(bytes, 6);
  const std::uint64_t entriesSize = readAt<std::uint64_t>(bytes, 8);
  // The header's own size decides where entries start, so a longer header is skipped; e.g. header
  // 16 and entries 100 need at least 116 bytes available.
  if (headerSize < 16 || !within(headerSize, entriesSize, available)) {
    return std::nullopt;
  }
  fat.size = headerSize + entriesSize;

  std::size_t at = headerSize;
  // Entries must end exactly at fat.size; one that runs over makes the whole read fail rather than
  // being dropped.
  while (at < fat.size) {
    if (!within(at, kEntryMinimumHeader, fat.size)) {
      return std::nullopt;
    }
    const unsigned char* entry = bytes + at;
    const std::size_t entryHeader = readAt<std::uint32_t>(entry, kEntryHeaderSize);
    const std::uint64_t payloadSize = readAt<std::uint64_t>(entry, kEntryPayloadSize);
    // The entry's header, then its payload, must each lie within the fat binary.
    if (entryHeader < kEntryMinimumHeader || !within(at, entryHeader, fat.size) ||
        !within(at + entryHeader, payloadSize, fat.size)) {
      return std::nullopt;
    }
    FatBinaryEntry e;
    // The kind is not checked; an unknown value is kept and matches neither kPtx nor kElf later.
    e.kind = static_cast<FatBinaryEntry::Kind>(readAt<std::uint16_t>(entry, kEntryKind));
    e.formatMinor = readAt<std::uint16_t>(entry, kEntryFormatMinor);
    e.formatMajor = readAt<std::uint16_t>(entry, kEntryFormatMajor);
    e.target = readAt<std::uint32_t>(entry, kEntryTarget);
    e.flags = readAt<std::uint64_t>(entry, kEntryFlags);
    e.compressed = (e.flags & (kCompressedLz4 | kCompressedZstd)) != 0;
    e.payload = entry + entryHeader;
    e.payloadSize = payloadSize;
    fat.entries.push_back(e);
    // Cannot pass fat.size, by the checks above, and always advances at least 48 bytes, since
    // entryHeader is at least kEntryMinimumHeader, so the loop ends.
    at += entryHeader + payloadSize;
  }
  return fat;
}

bool elfImageDefinesFunction(const FatBinaryEntry& entry, const std::string& name) {
  // PTX text and compressed images are not searched and answer false.
  if (entry.kind != FatBinaryEntry::Kind::kElf || entry.compressed) {
    return false;
  }
  const unsigned char* image = entry.payload;
  const std::size_t size = entry.payloadSize;
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(image, ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  const auto header = readAt<Elf64_Ehdr>(image, 0);
  // The section header table, e_shnum entries from e_shoff, must lie inside the image; the product
  // is taken in size_t.
  if (header.e_shentsize != sizeof(Elf64_Shdr) ||
      !within(header.e_shoff, std::size_t{header.e_shnum} * sizeof(Elf64_Shdr), size)) {
    return false;
  }
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const auto section = readAt<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr));
    // Only full symbol tables are searched; sh_link names their string table, which must be a
    // valid section index.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= header.e_shnum ||
        !within(section.sh_offset, section.sh_size, size)) {
      continue;
    }
    const auto strings =
        readAt<Elf64_Shdr>(image, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
    if (!within(strings.sh_offset, strings.sh_size, size)) {
      continue;
    }
    // Stops before a partial trailing symbol, so a section size that is not a multiple of the
    // symbol size never reads past it.
    for (std::size_t s = 0; s + sizeof(Elf64_Sym) <= section.sh_size; s += sizeof(Elf64_Sym)) {
      const auto symbol = readAt<Elf64_Sym>(image, section.sh_offset + s);
      // Only defined functions count, and their name offset must fall inside the string table.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_name >= strings.sh_size) {
        continue;
      }
      const char* text = reinterpret_cast<const char*>(image + strings.sh_offset + symbol.st_name);
      const std::size_t room = strings.sh_size - symbol.st_name;
      // strnlen is bounded by the rest of the string table, so an unterminated last name is not
      // read past it; a length and a byte match are both needed, so a symbol that merely starts
      // with `name` does not match.
      if (strnlen(text, room) == name.size() && std::memcmp(text, name.data(), name.size()) == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace corvane::cudart
