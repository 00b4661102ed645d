// What each built plug-in exports: EffectMain, and in the macOS one also the Metal backend's
// three operations under their plain (C) names; nothing else. The defined symbols of its
// dynamic symbol table, read from the ELF file itself.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "ResourceReader.h"

namespace {

using corvane::test::Bytes;

template <typename T>
T at(const Bytes& file, std::size_t offset) {
  if (offset + sizeof(T) > file.size()) {
    throw std::out_of_range("ELF read past the end");
  }
  T v;
  std::memcpy(&v, file.data() + offset, sizeof(T));
  return v;
}

// Names of the global or weak symbols that the library defines in .dynsym.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
  const Bytes file = corvane::test::readFile(path);
  const auto eh = at<Elf64_Ehdr>(file, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error(path + " is not a 64-bit ELF file");
  }
  std::set<std::string> names;
  bool sawDynsym = false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const auto sh = at<Elf64_Shdr>(file, eh.e_shoff + std::size_t{i} * eh.e_shentsize);
    if (sh.sh_type != SHT_DYNSYM) {
      continue;
    }
    sawDynsym = true;
    const auto strtab = at<Elf64_Shdr>(file, eh.e_shoff + std::size_t{sh.sh_link} * eh.e_shentsize);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      const auto sym = at<Elf64_Sym>(file, sh.sh_offset + off);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) {
        continue;
      }
      const std::size_t nameAt = strtab.sh_offset + sym.st_name;
      if (nameAt >= file.size()) {
        throw std::out_of_range("symbol name outside the file");
      }
      names.insert(std::string(
          reinterpret_cast<const char*>(file.data() + nameAt),
          strnlen(reinterpret_cast<const char*>(file.data() + nameAt), file.size() - nameAt)));
    }
  }
  if (!sawDynsym) {
    throw std::runtime_error(path + " has no dynamic symbol table");
  }
  return names;
}

struct Library {
  const char* name;
  const char* path;
  std::set<std::string> exports;
};
void PrintTo(const Library& l, std::ostream* os) { *os << l.path; }

class Exports : public ::testing::TestWithParam<Library> {};

TEST_P(Exports, ExactlyTheEntryPoints) {
  EXPECT_EQ(definedDynamicSymbols(GetParam().path), GetParam().exports);
}

std::string libraryName(const ::testing::TestParamInfo<Library>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Plugins, Exports,
    ::testing::Values(Library{"Windows", CORVANE_PLUGIN_WINDOWS, {"EffectMain"}},
                      Library{"macOS",
                              CORVANE_PLUGIN_MACOS,
                              {"EffectMain", "ACVMetalDeviceSetup", "ACVMetalDeviceSetdown",
                               "ACVMetalRender"}}),
    libraryName);

}  // namespace
