#include "ElfFile.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace {

bool inside(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

template <typename T>
T readAt(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
  if (!inside(bytes, offset, sizeof(T))) {
    throw std::out_of_range("ELF read past the end at byte " + std::to_string(offset));
  }
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

}  // namespace

ElfFile::ElfFile(const std::string& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  bytes_.assign(text.begin(), text.end());

  const auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
    fail("not an ELF file");
  }
  const auto eh = readAt<Elf64_Ehdr>(bytes_, 0);
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    fail("not a 64-bit little-endian ELF file");
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !inside(bytes_, eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)) ||
      eh.e_shstrndx >= eh.e_shnum) {
    fail("section headers outside the file");
  }

  std::vector<Elf64_Shdr> headers;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    headers.push_back(
        readAt<Elf64_Shdr>(bytes_, eh.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr)));
  }
  const Elf64_Shdr& names = headers[eh.e_shstrndx];
  if (!inside(bytes_, names.sh_offset, names.sh_size)) {
    fail("section names outside the file");
  }
  for (const Elf64_Shdr& h : headers) {
    if (h.sh_name >= names.sh_size) {
      fail("section name outside the name table");
    }
    const char* name = reinterpret_cast<const char*>(bytes_.data() + names.sh_offset + h.sh_name);
    ElfSection s;
    s.name.assign(name, strnlen(name, names.sh_size - h.sh_name));
    s.type = h.sh_type;
    s.flags = h.sh_flags;
    s.address = h.sh_addr;
    s.offset = h.sh_offset;
    s.size = h.sh_size;
    s.link = h.sh_link;
    s.info = h.sh_info;
    s.alignment = h.sh_addralign;
    s.entrySize = h.sh_entsize;
    sections_.push_back(s);
  }
}

const ElfSection* ElfFile::find(const std::string& name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

std::vector<std::uint8_t> ElfFile::contents(const ElfSection& section) const {
  if (section.type == SHT_NOBITS) {
    return {};
  }
  if (!inside(bytes_, section.offset, section.size)) {
    throw std::runtime_error(path_ + ": section " + section.name + " lies outside the file");
  }
  const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(section.offset);
  return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(section.size));
}

}  // namespace corvane::test
