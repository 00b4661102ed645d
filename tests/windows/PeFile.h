// Reads a 64-bit Windows DLL (PE32+) as far as the tests need it: the file header (with the
// COFF symbol table's place and size), the image base, the section table with each section's
// bytes, the export table, the imported DLLs, the base relocations and the resource tree with
// each resource's bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ResourceReader.h"

namespace corvane::test {

struct PeSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
};

struct PeExport {
  std::string name;
  std::uint32_t rva = 0;
};

// One leaf of the resource tree: type, name and language, each a name (UTF-16 letters, kept
// when they are ASCII) or a number.
struct PeResource {
  std::string typeName;  // empty for a numbered type
  std::uint32_t typeId = 0;
  std::string name;  // empty for a numbered resource
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  Bytes data;
};

class PeFile {
 public:
  static constexpr std::uint16_t kMachineAmd64 = 0x8664;
  static constexpr std::uint16_t kFileDll = 0x2000;
  static constexpr std::uint16_t kMagicPe32Plus = 0x20B;
  static constexpr std::uint32_t kSectionExecute = 0x20000000;
  static constexpr std::uint32_t kSectionRead = 0x40000000;
  static constexpr std::uint32_t kSectionWrite = 0x80000000;
  static constexpr std::uint32_t kSectionInitializedData = 0x00000040;

  explicit PeFile(Bytes bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
      throw std::runtime_error("no DOS header");
    }
    const std::uint32_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550u) {  // "PE\0\0"
      throw std::runtime_error("no PE signature");
    }
    machine_ = u16(pe + 4);
    const std::uint16_t sections = u16(pe + 6);
    symbolTable_ = u32(pe + 12);
    symbolCount_ = u32(pe + 16);
    const std::uint16_t optionalSize = u16(pe + 20);
    characteristics_ = u16(pe + 22);
    optional_ = pe + 24;
    magic_ = u16(optional_);
    if (magic_ != kMagicPe32Plus) {
      throw std::runtime_error("not a PE32+ file");
    }
    imageBase_ = u64(optional_ + 24);
    for (std::uint32_t i = 0; i < sections; ++i) {
      const std::size_t at = optional_ + optionalSize + 40u * i;
      PeSection s;
      const Bytes name = Reader(bytes_, Order::kLittle, at).take(8);
      for (std::uint8_t c : name) {
        if (c != 0) {
          s.name.push_back(static_cast<char>(c));
        }
      }
      // A name longer than eight characters ("/4") stands at that offset of the string table
      // that follows the COFF symbol table.
      if (s.name.size() > 1 && s.name[0] == '/') {
        s.name = longName(std::stoul(s.name.substr(1)));
      }
      s.virtualSize = u32(at + 8);
      s.virtualAddress = u32(at + 12);
      s.rawSize = u32(at + 16);
      s.rawOffset = u32(at + 20);
      s.characteristics = u32(at + 36);
      sections_.push_back(s);
    }
  }

  std::uint16_t machine() const { return machine_; }
  std::uint16_t characteristics() const { return characteristics_; }
  std::uint16_t magic() const { return magic_; }
  std::uint64_t imageBase() const { return imageBase_; }
  // The COFF symbol table's file offset and number of entries (0 and 0 in a stripped image).
  std::uint32_t symbolTableOffset() const { return symbolTable_; }
  std::uint32_t symbolCount() const { return symbolCount_; }
  const std::vector<PeSection>& sections() const { return sections_; }

  // The section named `name`, or null.
  const PeSection* find(const std::string& name) const {
    for (const PeSection& s : sections_) {
      if (s.name == name) {
        return &s;
      }
    }
    return nullptr;
  }

  // The first `size` bytes of the section's data in the file.
  Bytes contents(const PeSection& section, std::uint32_t size) const {
    if (size > section.rawSize) {
      throw std::runtime_error(section.name + ": fewer bytes in the file than asked for");
    }
    return Reader(bytes_, Order::kLittle, section.rawOffset).take(size);
  }

  // The 32-bit and 64-bit values at an address of the image, as the file holds them.
  std::uint32_t u32At(std::uint32_t rva) const { return u32(offsetOf(rva)); }
  std::uint64_t u64At(std::uint32_t rva) const { return u64(offsetOf(rva)); }

  // The addresses of the 64-bit values that the loader moves with the image (base relocations
  // of type DIR64).
  std::vector<std::uint32_t> relocatedAddresses() const {
    std::vector<std::uint32_t> out;
    const std::uint32_t table = directory(5);
    if (table == 0) {
      return out;
    }
    const std::uint32_t tableSize = u32(optional_ + 112 + 8u * 5 + 4);
    for (std::uint32_t block = 0; block + 8 <= tableSize;) {
      const std::uint32_t page = u32At(table + block);
      const std::uint32_t blockSize = u32At(table + block + 4);
      if (blockSize < 8) {
        throw std::runtime_error("base relocation block smaller than its header");
      }
      for (std::uint32_t entry = 8; entry + 2 <= blockSize; entry += 2) {
        const std::uint16_t value = u16(offsetOf(table + block + entry));
        if ((value >> 12) == 10) {  // IMAGE_REL_BASED_DIR64
          out.push_back(page + (value & 0x0FFFu));
        }
      }
      block += blockSize;
    }
    return out;
  }

  // The section holding `rva`; throws when none does.
  const PeSection& sectionOf(std::uint32_t rva) const {
    for (const PeSection& s : sections_) {
      if (rva >= s.virtualAddress && rva < s.virtualAddress + s.virtualSize) {
        return s;
      }
    }
    throw std::runtime_error("address " + std::to_string(rva) + " lies in no section");
  }

  // The export table's DLL name and named exports; the number of exported addresses in
  // `addressCount`.
  std::vector<PeExport> exports(std::string* dllName, std::uint32_t* addressCount) const {
    const std::size_t dir = offsetOf(directory(0));
    const std::uint32_t functions = u32(dir + 20);
    const std::uint32_t names = u32(dir + 24);
    const std::size_t addresses = offsetOf(u32(dir + 28));
    const std::size_t nameTable = offsetOf(u32(dir + 32));
    const std::size_t ordinals = offsetOf(u32(dir + 36));
    *dllName = string(offsetOf(u32(dir + 12)));
    *addressCount = functions;
    std::vector<PeExport> out;
    for (std::uint32_t i = 0; i < names; ++i) {
      const std::uint16_t ordinal = u16(ordinals + 2u * i);
      if (ordinal >= functions) {
        throw std::runtime_error("export ordinal outside the address table");
      }
      out.push_back({string(offsetOf(u32(nameTable + 4u * i))), u32(addresses + 4u * ordinal)});
    }
    return out;
  }

  std::vector<std::string> importedDlls() const {
    std::vector<std::string> out;
    for (std::size_t at = offsetOf(directory(1));; at += 20) {
      const std::uint32_t nameRva = u32(at + 12);
      if (nameRva == 0) {
        return out;
      }
      out.push_back(string(offsetOf(nameRva)));
    }
  }

  // Every resource: the tree's three levels (type, name, language) down to the data.
  std::vector<PeResource> resources() const {
    const std::uint32_t rootRva = directory(2);
    std::vector<PeResource> out;
    if (rootRva == 0) {
      return out;
    }
    const std::size_t root = offsetOf(rootRva);
    for (const Entry& type : entries(root, root)) {
      for (const Entry& name : entries(root, root + type.subdirectory())) {
        for (const Entry& language : entries(root, root + name.subdirectory())) {
          if (language.isDirectory()) {
            throw std::runtime_error("resource tree deeper than three levels");
          }
          const std::size_t data = root + language.offset;
          PeResource r;
          r.typeName = type.name;
          r.typeId = type.id;
          r.name = name.name;
          r.id = name.id;
          r.language = language.id;
          r.data = Reader(bytes_, Order::kLittle, offsetOf(u32(data))).take(u32(data + 4));
          out.push_back(r);
        }
      }
    }
    return out;
  }

 private:
  // The string at `offset` of the COFF string table, which follows the symbol table's 18-byte
  // entries.
  std::string longName(std::size_t offset) const {
    if (symbolTable_ == 0) {
      throw std::runtime_error("a long section name without a string table");
    }
    return string(std::size_t{symbolTable_} + 18u * symbolCount_ + offset);
  }

  struct Entry {
    std::string name;  // a named entry
    std::uint32_t id = 0;
    std::uint32_t offset = 0;  // from the tree's root; high bit: a subdirectory
    bool isDirectory() const { return (offset & 0x80000000u) != 0; }
    std::size_t subdirectory() const {
      if (!isDirectory()) {
        throw std::runtime_error("resource data where a directory belongs");
      }
      return offset & 0x7FFFFFFFu;
    }
  };

  std::vector<Entry> entries(std::size_t root, std::size_t dir) const {
    const unsigned count = u16(dir + 12) + u16(dir + 14);
    std::vector<Entry> out;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t at = dir + 16 + 8u * i;
      Entry e;
      const std::uint32_t nameField = u32(at);
      e.offset = u32(at + 4);
      if ((nameField & 0x80000000u) != 0) {
        const std::size_t text = root + (nameField & 0x7FFFFFFFu);
        const unsigned length = u16(text);
        for (unsigned c = 0; c < length; ++c) {
          const std::uint16_t unit = u16(text + 2 + 2u * c);
          e.name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
      } else {
        e.id = nameField;
      }
      out.push_back(e);
    }
    return out;
  }

  // The address of data directory `index` (0 when there is none).
  std::uint32_t directory(unsigned index) const {
    const std::uint32_t count = u32(optional_ + 108);
    return index < count ? u32(optional_ + 112 + 8u * index) : 0;
  }

  std::size_t offsetOf(std::uint32_t rva) const {
    const PeSection& s = sectionOf(rva);
    if (rva - s.virtualAddress >= s.rawSize) {
      throw std::runtime_error("address outside the section's file data");
    }
    return std::size_t{s.rawOffset} + (rva - s.virtualAddress);
  }

  std::string string(std::size_t at) const {
    std::string s;
    for (; at < bytes_.size() && bytes_[at] != 0; ++at) {
      s.push_back(static_cast<char>(bytes_[at]));
    }
    if (at >= bytes_.size()) {
      throw std::out_of_range("string runs past the end of the file");
    }
    return s;
  }

  std::uint16_t u16(std::size_t at) const { return Reader(bytes_, Order::kLittle, at).u16(); }
  std::uint32_t u32(std::size_t at) const { return Reader(bytes_, Order::kLittle, at).u32(); }
  std::uint64_t u64(std::size_t at) const { return u32(at) | (std::uint64_t{u32(at + 4)} << 32); }

  Bytes bytes_;
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint16_t magic_ = 0;
  std::uint64_t imageBase_ = 0;
  std::uint32_t symbolTable_ = 0;
  std::uint32_t symbolCount_ = 0;
  std::size_t optional_ = 0;
  std::vector<PeSection> sections_;
};

}  // namespace corvane::test
