// The Windows deliverable AECorvane.aex, as cross-built by MinGW-w64, read as a PE file: a
// 64-bit DLL that exports EffectMain and nothing else, carries the generated PiPL as resource
// "PIPL" 16000 in US English, and imports only Windows' own DLLs and OpenCL's OpenCL.dll, so
// that it stands alone. Skipped when this machine has no cross compiler, unless
// CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PeFile.h"
#include "ResourceReader.h"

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

TEST_F(AexFile, ExportsEffectMainAloneByNameFromCode) {
  std::string dllName;
  std::uint32_t addresses = 0;
  const std::vector<corvane::test::PeExport> exports = file_->exports(&dllName, &addresses);
  EXPECT_EQ(dllName, "AECorvane.aex");
  EXPECT_EQ(addresses, 1u);
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].name, "EffectMain");
  EXPECT_NE(file_->sectionOf(exports[0].rva).characteristics & PeFile::kSectionExecute, 0u);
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

TEST_F(AexFile, ImportsOnlyWindowsDllsAndOpenCL) {
  const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "opencl.dll"};
  std::set<std::string> imported;
  for (const std::string& dll : file_->importedDlls()) {
    imported.insert(lower(dll));
  }
  for (const std::string& dll : imported) {
    EXPECT_EQ(allowed.count(dll), 1u) << dll << ": a DLL that Windows does not bring";
  }
  EXPECT_EQ(imported.count("opencl.dll"), 1u);
}

}  // namespace
