// Each built plug-in exports EffectMain and, in the Windows configuration with its CUDA
// backend, NvOptimusEnablementCuda, and nothing else: the defined symbols of its dynamic
// symbol table, read from the ELF file itself.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ElfFile.h"

namespace {

using corvane::test::ElfFile;
using corvane::test::ElfSection;

// Reads a T by copying bytes rather than casting a pointer, so the section buffer's alignment does
// not matter. A read that would run past the end throws out_of_range: for example, a 24-byte entry
// at offset 8 of a 24-byte vector needs 32 bytes.
template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (offset + sizeof(T) > bytes.size()) {
    throw std::out_of_range("read past the end of a section");
  }
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Names of the global or weak symbols that the library defines in .dynsym.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
  const ElfFile file(path);
  std::set<std::string> names;
  bool sawDynsym = false;
  for (const ElfSection& sh : file.sections()) {
    if (sh.type != SHT_DYNSYM) {
      continue;
    }
    sawDynsym = true;
    const std::vector<std::uint8_t> symbols = file.contents(sh);
    // For an SHT_DYNSYM section, sh_link is the index of its string table. at() throws if that
    // index is out of range.
    const std::vector<std::uint8_t> strings = file.contents(file.sections().at(sh.link));
    // Only whole 24-byte Elf64_Sym entries are read, and trailing bytes are ignored. Entry 0 is
    // the null symbol, which the SHN_UNDEF test below skips.
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= symbols.size(); off += sizeof(Elf64_Sym)) {
      const auto sym = at<Elf64_Sym>(symbols, off);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Imports are SHN_UNDEF and are dropped, as are local symbols and any with hidden or
      // protected visibility. What remains is what another module can resolve against.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) {
        continue;
      }
      if (sym.st_name >= strings.size()) {
        throw std::out_of_range("symbol name outside the string table");
      }
      const char* name = reinterpret_cast<const char*>(strings.data() + sym.st_name);
      // strnlen stops at the table's end, so a final name without a terminator cannot make the
      // read run past the buffer.
      names.insert(std::string(name, strnlen(name, strings.size() - sym.st_name)));
    }
  }
  // Throwing names the path, instead of failing later on a comparison against an empty set.
  if (!sawDynsym) {
    throw std::runtime_error(path + " has no dynamic symbol table");
  }
  return names;
}

struct Library {
  const char* name;
  const char* path;
  bool cuda;  // the Windows configuration with its CUDA backend
};
// gtest prints the parameter in failure messages as its path.
void PrintTo(const Library& l, std::ostream* os) { *os << l.path; }

class Exports : public ::testing::TestWithParam<Library> {};

TEST_P(Exports, EffectMainAndTheCudaOptimusValueOnly) {
  std::set<std::string> expected = {"EffectMain"};
  if (GetParam().cuda) {
    expected.insert("NvOptimusEnablementCuda");
  }
  EXPECT_EQ(definedDynamicSymbols(GetParam().path), expected);
}

// The suffix of each test's name, e.g. Plugins/Exports.EffectMainAndTheCudaOptimusValueOnly/macOS.
std::string libraryName(const ::testing::TestParamInfo<Library>& param) { return param.param.name; }

#if CORVANE_WITH_CUDA
// The emulated CUDA build is tested only here, and it must export the same two symbols as the
// Windows build.
INSTANTIATE_TEST_SUITE_P(Plugins, Exports,
                         ::testing::Values(Library{"Windows", CORVANE_PLUGIN_WINDOWS, true},
                                           Library{"WindowsCudaEmulated",
                                                   CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED, true},
                                           Library{"macOS", CORVANE_PLUGIN_MACOS, false}),
                         libraryName);
#else
// Without CUDA, the Windows library must export EffectMain alone.
INSTANTIATE_TEST_SUITE_P(Plugins, Exports,
                         ::testing::Values(Library{"Windows", CORVANE_PLUGIN_WINDOWS, false},
                                           Library{"macOS", CORVANE_PLUGIN_MACOS, false}),
                         libraryName);
#endif

}  // namespace
