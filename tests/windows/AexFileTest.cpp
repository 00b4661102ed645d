// The Windows deliverable AECorvane.aex, as cross-built by MinGW-w64, read as a PE file: a
// 64-bit DLL that exports EffectMain and NvOptimusEnablementCuda (1) and nothing else, carries
// the generated PiPL as resource "PIPL" 16000 in US English, imports only Windows' own DLLs and
// OpenCL's OpenCL.dll, so that it stands alone (NVIDIA's runtime is linked in and finds the
// driver at run time), and carries the CUDA kernel images: the fat binary in section .nv_fatb,
// the Linux deliverable's images for a Windows host, and its wrapper record in .nvFatBi; as a
// Release build it carries no debug sections and no symbol table. Skipped when this machine has no
// cross compiler, unless CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeFile.h"
#include "ResourceReader.h"
#if CORVANE_WITH_CUDA
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "BuiltCudaTargets.h"
#include "ElfFile.h"
#include "corvane/cudart/FatBinary.h"
#endif

namespace {

using corvane::test::PeFile;

class AexFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(CORVANE_WINDOWS_AEX).empty()) {
      // CI sets CORVANE_REQUIRE_WINE: there a missing cross build is a failure.
      ASSERT_EQ(std::getenv("CORVANE_REQUIRE_WINE"), nullptr)
          << "no MinGW-w64 cross compiler here: AECorvane.aex is not built";
      GTEST_SKIP() << "no MinGW-w64 cross compiler here: AECorvane.aex is not built";
    }
    file_ = std::make_unique<PeFile>(corvane::test::readFile(CORVANE_WINDOWS_AEX));
  }

  std::unique_ptr<PeFile> file_;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST_F(AexFile, IsA64BitWindowsDll) {
  EXPECT_EQ(file_->machine(), PeFile::kMachineAmd64);
  EXPECT_NE(file_->characteristics() & PeFile::kFileDll, 0);
  EXPECT_EQ(file_->magic(), PeFile::kMagicPe32Plus);
}

// EffectMain from code; NvOptimusEnablementCuda, the 32-bit value 1, from read-only data.
// The Release build ships no debug information and no symbol table: the link leaves out the
// COFF symbols and the DWARF sections of MinGW-w64's runtime libraries.
TEST_F(AexFile, HasNoDebugSectionsAndNoSymbolTable) {
  EXPECT_EQ(file_->symbolTableOffset(), 0u);
  EXPECT_EQ(file_->symbolCount(), 0u);
  ASSERT_FALSE(file_->sections().empty());
  for (const corvane::test::PeSection& s : file_->sections()) {
    EXPECT_NE(s.name.rfind(".debug", 0), 0u) << s.name;
  }
}

TEST_F(AexFile, ExportsEffectMainAndNvOptimusEnablementCudaByName) {
  std::string dllName;
  std::uint32_t addresses = 0;
  const std::vector<corvane::test::PeExport> exports = file_->exports(&dllName, &addresses);
  EXPECT_EQ(dllName, "AECorvane.aex");
  EXPECT_EQ(addresses, 2u);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0].name, "EffectMain");
  EXPECT_NE(file_->sectionOf(exports[0].rva).characteristics & PeFile::kSectionExecute, 0u);
  EXPECT_EQ(exports[1].name, "NvOptimusEnablementCuda");
  const std::uint32_t flags = file_->sectionOf(exports[1].rva).characteristics;
  EXPECT_EQ(flags & (PeFile::kSectionExecute | PeFile::kSectionWrite), 0u);
  EXPECT_EQ(file_->u32At(exports[1].rva), 1u);
}

TEST_F(AexFile, CarriesTheGeneratedPiplAsResourcePipl16000InUsEnglish) {
  const std::vector<corvane::test::PeResource> resources = file_->resources();
  ASSERT_EQ(resources.size(), 1u);
  const corvane::test::PeResource& r = resources[0];
  EXPECT_EQ(r.typeName, "PIPL");
  EXPECT_TRUE(r.name.empty()) << r.name;
  EXPECT_EQ(r.id, 16000u);
  EXPECT_EQ(r.language, 1033u);
  const corvane::test::Bytes generated =
      corvane::test::readFile(std::string(CORVANE_BINARY_DIR) + "/resources/AECorvane.pipl");
  EXPECT_EQ(r.data, generated);
}

// Nothing of NVIDIA's: the static runtime loads the driver's libraries at run time.
TEST_F(AexFile, ImportsOnlyKernel32MsvcrtAndOpenCL) {
  std::set<std::string> imported;
  for (const std::string& dll : file_->importedDlls()) {
    imported.insert(lower(dll));
  }
  EXPECT_EQ(imported, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "opencl.dll"}));
}

#if CORVANE_WITH_CUDA

namespace cudart = corvane::cudart;

constexpr std::uint64_t kHostMask = 0xF0;  // fat-binary entry flags: the host's system
constexpr std::uint64_t kHostLinux = 0x10;
constexpr std::uint64_t kHostWindows = 0x40;

std::vector<unsigned> builtTargets() { return builtCudaTargets(CORVANE_CUDA_ARCHS); }

// The bytes of section .nv_fatb (the fat binary), as the image holds them.
corvane::test::Bytes fatBinarySection(const PeFile& file) {
  const corvane::test::PeSection* section = file.find(".nv_fatb");
  if (section == nullptr) {
    throw std::runtime_error("AECorvane.aex has no section .nv_fatb");
  }
  return file.contents(*section, section->virtualSize);
}

// The wrapper record: 24 bytes of read-only data in .nvFatBi, magic 0x466243B1, version 1, the
// address of the start of .nv_fatb (moved with the image by a base relocation), no further
// data.
TEST_F(AexFile, WrapperInNvFatBiPointsAtTheStartOfNvFatb) {
  const corvane::test::PeSection* wrapper = file_->find(".nvFatBi");
  const corvane::test::PeSection* images = file_->find(".nv_fatb");
  ASSERT_NE(wrapper, nullptr);
  ASSERT_NE(images, nullptr);
  for (const corvane::test::PeSection* s : {wrapper, images}) {
    SCOPED_TRACE(s->name);
    EXPECT_EQ(s->characteristics & (PeFile::kSectionExecute | PeFile::kSectionWrite), 0u);
    EXPECT_NE(s->characteristics & PeFile::kSectionRead, 0u);
    EXPECT_NE(s->characteristics & PeFile::kSectionInitializedData, 0u);
  }
  EXPECT_EQ(wrapper->virtualSize, 24u);
  const std::uint32_t at = wrapper->virtualAddress;
  EXPECT_EQ(file_->u32At(at), cudart::kFatBinaryWrapperMagic);
  EXPECT_EQ(file_->u32At(at + 4), 1u);
  EXPECT_EQ(file_->u64At(at + 8), file_->imageBase() + images->virtualAddress);
  EXPECT_EQ(file_->u64At(at + 16), 0u);
  const std::vector<std::uint32_t> moved = file_->relocatedAddresses();
  EXPECT_EQ(std::count(moved.begin(), moved.end(), at + 8), 1);
  EXPECT_EQ(std::count(moved.begin(), moved.end(), at + 16), 0);
}

// The images are the Linux deliverable's, entry by entry and byte for byte, one per built
// target and PTX for the last, except that each records a Windows host.
TEST_F(AexFile, KernelImagesAreTheLinuxDeliverablesForAWindowsHost) {
  const corvane::test::Bytes windowsBytes = fatBinarySection(*file_);
  const std::optional<cudart::FatBinary> windows =
      cudart::readFatBinary(windowsBytes.data(), windowsBytes.size());
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->size, windowsBytes.size());

  const corvane::test::ElfFile linuxFile(CORVANE_PLUGIN_WINDOWS);
  const corvane::test::ElfSection* linuxSection = linuxFile.find(".nv_fatbin");
  ASSERT_NE(linuxSection, nullptr);
  const corvane::test::Bytes linuxBytes = linuxFile.contents(*linuxSection);
  const std::optional<cudart::FatBinary> linuxFat =
      cudart::readFatBinary(linuxBytes.data(), linuxBytes.size());
  ASSERT_TRUE(linuxFat.has_value());
  EXPECT_EQ(windows->size, linuxFat->size);
  EXPECT_EQ(windows->version, linuxFat->version);

  std::vector<unsigned> elfTargets;
  std::vector<unsigned> ptxTargets;
  ASSERT_EQ(windows->entries.size(), linuxFat->entries.size());
  for (std::size_t i = 0; i < windows->entries.size(); ++i) {
    const cudart::FatBinaryEntry& w = windows->entries[i];
    const cudart::FatBinaryEntry& l = linuxFat->entries[i];
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(w.kind, l.kind);
    EXPECT_EQ(w.target, l.target);
    EXPECT_EQ(w.formatMajor, l.formatMajor);
    EXPECT_EQ(w.formatMinor, l.formatMinor);
    EXPECT_EQ(w.compressed, l.compressed);
    EXPECT_EQ(w.flags & kHostMask, kHostWindows);
    EXPECT_EQ(l.flags & kHostMask, kHostLinux);
    EXPECT_EQ(w.flags & ~kHostMask, l.flags & ~kHostMask);
    ASSERT_EQ(w.payloadSize, l.payloadSize);
    EXPECT_EQ(std::memcmp(w.payload, l.payload, w.payloadSize), 0);
    (w.kind == cudart::FatBinaryEntry::Kind::kPtx ? ptxTargets : elfTargets).push_back(w.target);
  }
  std::vector<unsigned> built = builtTargets();
  std::sort(elfTargets.begin(), elfTargets.end());
  std::sort(built.begin(), built.end());
  EXPECT_EQ(elfTargets, built);
  EXPECT_EQ(ptxTargets, std::vector<unsigned>{builtTargets().back()});
}

// NVIDIA's own reader of fat binaries (cuobjdump) lists the images of .nv_fatb: device code
// for each built target, PTX for the last, every image for a 64-bit Windows host.
TEST_F(AexFile, CuobjdumpListsTheImagesForAWindowsHost) {
  if (::access(CORVANE_CUOBJDUMP, X_OK) != 0) {
    ASSERT_EQ(std::getenv("CORVANE_REQUIRE_WINE"), nullptr)
        << CORVANE_CUOBJDUMP << " is missing (./scripts/install-deps.sh)";
    GTEST_SKIP() << CORVANE_CUOBJDUMP << " is missing (./scripts/install-deps.sh)";
  }
  char path[] = "/tmp/corvane-nv_fatb-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const corvane::test::Bytes bytes = fatBinarySection(*file_);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const auto run = [&](const std::string& options) {
    const std::string command = std::string(CORVANE_CUOBJDUMP) + " " + options + " " + path;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        out.append(buffer, n);
      }
      EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    return out;
  };
  const std::string listing = run("--list-elf --list-ptx");
  const std::string headers = run("-elf");  // every entry's header, then the device code
  std::remove(path);

  std::vector<unsigned> elfTargets;
  std::vector<unsigned> ptxTargets;
  const std::regex entry(R"((ELF|PTX) file +[0-9]+: \S+\.sm_([0-9]+)\.(cubin|ptx))");
  for (std::sregex_iterator it(listing.begin(), listing.end(), entry), end; it != end; ++it) {
    ((*it)[1] == "ELF" ? elfTargets : ptxTargets).push_back(std::stoul((*it)[2]));
  }
  std::vector<unsigned> built = builtTargets();
  std::sort(elfTargets.begin(), elfTargets.end());
  std::sort(built.begin(), built.end());
  EXPECT_EQ(elfTargets, built) << listing;
  EXPECT_EQ(ptxTargets, std::vector<unsigned>{builtTargets().back()}) << listing;

  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(headers, "\nhost = windows\n"), built.size() + 1) << headers;
  EXPECT_EQ(count(headers, "\nhost = "), built.size() + 1);
  EXPECT_EQ(count(headers, "\ncompile_size = 64bit\n"), built.size() + 1);
}

#endif  // CORVANE_WITH_CUDA

}  // namespace
