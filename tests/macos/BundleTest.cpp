// The macOS deliverable AECorvane.plugin as the macOS cross build makes it (preset macos-cross,
// built from here in macos-cross/ of this build folder), read back: the bundle's files and
// information property list; the universal executable, two slices each a bundle for macOS 11.0
// or later with exactly the effect's exports, the system libraries it loads, the
// build-provenance record alone in its section, a code signature that covers the slice as it
// is, and the AVX2 lanes in the x86_64 slice only; and the PiPL resource. Nothing here runs the
// bundle: this machine has no macOS. Skipped when the cross build is not made here, unless
// CORVANE_REQUIRE_MACOS_CROSS is set (as CI does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ElfFile.h"
#include "MachOFile.h"
#include "ResourceReader.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::MachOFile;
using corvane::test::MachOSection;
using corvane::test::MachOSlice;
using nlohmann::json;

constexpr char kPrefix[] = "ACV_BUILD_PROVENANCE_V1:";
const fs::path kBundle = CORVANE_MACOS_BUNDLE;
const fs::path kExecutable = kBundle / "Contents" / "MacOS" / "AECorvane";

class Bundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kBundle.empty()) {
      file_ = std::make_unique<MachOFile>(kExecutable.string());
    }
  }
  static void TearDownTestSuite() { file_.reset(); }

  void SetUp() override {
    if (kBundle.empty()) {
      // CI sets CORVANE_REQUIRE_MACOS_CROSS: there a missing cross build is a failure.
      ASSERT_EQ(std::getenv("CORVANE_REQUIRE_MACOS_CROSS"), nullptr)
          << "no Zig toolchain or ld64.lld here: AECorvane.plugin is not built";
      GTEST_SKIP() << "no Zig toolchain or ld64.lld here: AECorvane.plugin is not built";
    }
    ASSERT_NE(file_, nullptr);
  }

  static const std::vector<MachOSlice>& slices() { return file_->slices(); }

  static std::set<std::string> architectures() {
    std::set<std::string> names;
    for (const MachOSlice& slice : slices()) {
      names.insert(slice.architecture());
    }
    return names;
  }

  static const MachOSlice& slice(const std::string& architecture) {
    for (const MachOSlice& s : slices()) {
      if (s.architecture() == architecture) {
        return s;
      }
    }
    throw std::runtime_error("no slice " + architecture);
  }

  // The record's text in a slice: the whole of __TEXT,__acv_build.
  static std::string recordText(const MachOSlice& s) {
    const MachOSection* section = s.find("__TEXT", "__acv_build");
    if (section == nullptr) {
      throw std::runtime_error(s.architecture() + ": no section __TEXT,__acv_build");
    }
    const std::vector<std::uint8_t> bytes = s.contents(*section);
    return std::string(bytes.begin(), bytes.end());
  }

  static json record(const MachOSlice& s) {
    const std::string text = recordText(s);
    return json::parse(text.substr(sizeof(kPrefix) - 1, text.find('\0') - (sizeof(kPrefix) - 1)));
  }

  static std::unique_ptr<MachOFile> file_;
};

std::unique_ptr<MachOFile> Bundle::file_;

// "11.0" of a minimum version as LC_BUILD_VERSION holds it (X.Y.Z as xxxx.yy.zz nibbles),
// with the patch level when there is one.
std::string versionText(std::uint32_t version) {
  std::string text = std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF);
  if ((version & 0xFF) != 0) {
    text += "." + std::to_string(version & 0xFF);
  }
  return text;
}

// The string values of the property list's top-level dictionary, by key.
std::map<std::string, std::string> plistStrings(const std::string& plist) {
  static const std::regex entry("<key>([^<]*)</key>\\s*<string>([^<]*)</string>");
  std::map<std::string, std::string> values;
  for (auto it = std::sregex_iterator(plist.begin(), plist.end(), entry);
       it != std::sregex_iterator(); ++it) {
    values[(*it)[1]] = (*it)[2];
  }
  return values;
}

std::string readText(const fs::path& path) {
  const corvane::test::Bytes bytes = corvane::test::readFile(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// ---- the bundle ---------------------------------------------------------------------------

TEST_F(Bundle, HoldsTheExecutableThePropertyListAndThePiplResourceAlone) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kBundle)) {
    if (!entry.is_directory()) {
      files.insert(entry.path().lexically_relative(kBundle).generic_string());
    }
  }
  EXPECT_EQ(files, (std::set<std::string>{"Contents/Info.plist", "Contents/MacOS/AECorvane",
                                          "Contents/Resources/AECorvane.rsrc"}));
  EXPECT_EQ(kBundle.extension(), ".plugin");
}

TEST_F(Bundle, PropertyListNamesTheExecutableTheEffectsPackageTypeAndSignature) {
  const std::string plist = readText(kBundle / "Contents" / "Info.plist");
  ASSERT_TRUE(std::regex_search(plist, std::regex("<plist version=\"1.0\">\\s*<dict>")));
  const std::map<std::string, std::string> values = plistStrings(plist);
  const std::map<std::string, std::string> expected = {
      {"CFBundleExecutable", kExecutable.filename().string()},
      {"CFBundlePackageType", "eFKT"},
      {"CFBundleSignature", "FXTC"},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleIdentifier", "com.zeltran.AECorvane"},
      {"CFBundleName", "AECorvane"},
      {"CFBundleDevelopmentRegion", "en"},
      // as the executable and the record state them
      {"LSMinimumSystemVersion", versionText(slices().at(0).buildVersion().value().minimum)},
      {"CFBundleShortVersionString", record(slices().at(0))["version"]},
      {"CFBundleVersion", record(slices().at(0))["version"]},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_EQ(values.count(key), 1u) << key;
    EXPECT_EQ(values.at(key), value) << key;
  }
  EXPECT_EQ(values.at("LSMinimumSystemVersion"), "11.0");
  EXPECT_TRUE(
      std::regex_search(plist, std::regex("<key>CFBundleSupportedPlatforms</key>\\s*<array>\\s*"
                                          "<string>MacOSX</string>\\s*</array>")));
}

// ---- the universal executable ---------------------------------------------------------------

TEST_F(Bundle, ExecutableIsUniversalWithAnArm64AndAnX86_64BundleForMacOS11) {
  EXPECT_TRUE(file_->universal());
  ASSERT_EQ(slices().size(), 2u);
  EXPECT_EQ(architectures(), (std::set<std::string>{"arm64", "x86_64"}));
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    EXPECT_EQ(s.fileType(), MachOSlice::kBundle);
    ASSERT_TRUE(s.buildVersion().has_value());
    EXPECT_EQ(s.buildVersion()->platform, 1u);          // macOS
    EXPECT_EQ(s.buildVersion()->minimum, 0x000B0000u);  // 11.0
  }
}

TEST_F(Bundle, EachSliceExportsEffectMainAndTheThreeMetalOperationsAlone) {
  const std::set<std::string> expected = {"_EffectMain", "_ACVMetalDeviceSetup",
                                          "_ACVMetalDeviceSetdown", "_ACVMetalRender"};
  constexpr std::uint8_t kExternal = 0x01;  // N_EXT
  constexpr std::uint8_t kPrivate = 0x10;   // N_PEXT
  constexpr std::uint8_t kTypeMask = 0x0E;  // N_TYPE
  constexpr std::uint8_t kDefined = 0x0E;   // N_SECT
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    const std::vector<std::string> exports = s.exports();
    EXPECT_EQ(exports.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(exports.begin(), exports.end()), expected);
    std::set<std::string> globals;
    for (const auto& symbol : s.symbols()) {
      if ((symbol.type & kExternal) != 0 && (symbol.type & kPrivate) == 0 &&
          (symbol.type & kTypeMask) == kDefined) {
        globals.insert(symbol.name);
      }
    }
    EXPECT_EQ(globals, expected);
  }
}

TEST_F(Bundle, EachSliceLoadsTheSystemRuntimesAndTheThreeFrameworksAlone) {
  const std::string frameworks = "/System/Library/Frameworks/";
  const std::set<std::string> expected = {
      "/usr/lib/libSystem.B.dylib",
      "/usr/lib/libc++.1.dylib",
      "/usr/lib/libobjc.A.dylib",
      frameworks + "CoreFoundation.framework/Versions/A/CoreFoundation",
      frameworks + "Foundation.framework/Versions/A/Foundation",
      frameworks + "Metal.framework/Versions/A/Metal"};
  constexpr std::uint32_t kLoadDylib = 0x0C;
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    std::set<std::string> loaded;
    for (const auto& library : s.libraries()) {
      EXPECT_EQ(library.command, kLoadDylib) << library.installName;
      loaded.insert(library.installName);
    }
    EXPECT_EQ(s.libraries().size(), expected.size());
    EXPECT_EQ(loaded, expected);
  }
}

TEST_F(Bundle, CodeSignaturesCoverEachSliceAsItIs) {
  // Apple silicon runs only signed code: the linker signs the arm64 slice, and the build's
  // change of a section type after the link must leave that signature whole.
  ASSERT_TRUE(slice("arm64").codeSignature().has_value());
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    const auto signature = s.codeSignature();
    if (!signature) {
      continue;
    }
    EXPECT_EQ(signature->hashType, 2u);  // SHA-256
    EXPECT_TRUE(signature->hashesMatch);
    EXPECT_EQ(signature->identifier, "AECorvane");
    const MachOSection* record = s.find("__TEXT", "__acv_build");
    ASSERT_NE(record, nullptr);
    EXPECT_LT(record->offset + record->size, std::uint64_t{signature->codeLimit});
  }
}

TEST_F(Bundle, Avx2LanesInTheX86_64SliceAlone) {
  // The lanes' rows (acvlanes::renderLaneRows) and the kernel's answer on AVX2 and FMA
  // (sysctlbyname) in the x86_64 slice; the arm64 slice renders with the scalar code.
  const auto names = [](const MachOSlice& s, bool defined) {
    std::set<std::string> out;
    for (const auto& symbol : s.symbols()) {
      if (((symbol.type & 0x0E) == 0x0E) == defined) {
        out.insert(symbol.name);
      }
    }
    return out;
  };
  const std::string rows = "__ZN8acvlanes14renderLaneRowsERKNS_9LaneFrameEii";
  EXPECT_EQ(names(slice("x86_64"), true).count(rows), 1u);
  EXPECT_EQ(names(slice("x86_64"), false).count("_sysctlbyname"), 1u);
  for (const std::string& name : names(slice("arm64"), true)) {
    EXPECT_EQ(name.find("acvlanes"), std::string::npos) << name;
  }
  EXPECT_EQ(names(slice("arm64"), false).count("_sysctlbyname"), 0u);
}

// ---- the build-provenance record ------------------------------------------------------------

TEST_F(Bundle, RecordIsAloneInTextAcvBuildOfTheStringLiteralTypeAlignedTo16) {
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    const MachOSection* section = s.find("__TEXT", "__acv_build");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->flags & MachOSlice::kSectionTypeMask, MachOSlice::kCStringLiterals);
    EXPECT_EQ(section->flags & ~MachOSlice::kSectionTypeMask, 0u);  // no attributes
    EXPECT_EQ(section->alignment, 4u);                              // 2^4
    EXPECT_EQ(section->address % 16, 0u);

    const std::string text = recordText(s);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\0'), text.size() - 1) << "one NUL ends the record and the section";
    EXPECT_EQ(text.rfind(kPrefix, 0), 0u);
    // Nowhere else in the slice: not also folded into __cstring.
    const std::string all(s.bytes().begin(), s.bytes().end());
    EXPECT_EQ(all.find(kPrefix), std::size_t{section->offset});
    EXPECT_EQ(all.find(kPrefix, section->offset + 1), std::string::npos);
  }
  EXPECT_EQ(recordText(slice("arm64")), recordText(slice("x86_64")));
}

TEST_F(Bundle, RecordNamesTheSlicesAndTheMinimumSystemOfTheExecutable) {
  for (const MachOSlice& s : slices()) {
    SCOPED_TRACE(s.architecture());
    const std::string text = recordText(s);
    const json r = record(s);
    EXPECT_EQ(std::string(kPrefix) + r.dump() + '\0', text) << "compact canonical JSON";
    const std::vector<std::string> recorded = r["configuration"]["architectures"];
    EXPECT_EQ(recorded.size(), slices().size());
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), architectures());
    EXPECT_EQ(r["minimumMacOS"], versionText(s.buildVersion().value().minimum));
  }
}

TEST_F(Bundle, RecordHoldsTheEffectsFieldsAsTheLinuxBuildOfTheConfigurationDoes) {
  // The Linux build's record is checked against what its loaded plug-in reports
  // (tests/effect/ProvenanceTest.cpp); the bundle's must state the same effect.
  const corvane::test::ElfFile linux(CORVANE_PLUGIN_MACOS);
  const corvane::test::ElfSection* section = linux.find("__acv_build");
  ASSERT_NE(section, nullptr);
  const std::vector<std::uint8_t> bytes = linux.contents(*section);
  const std::string linuxText(bytes.begin(), bytes.end());
  const json expected = json::parse(
      linuxText.substr(sizeof(kPrefix) - 1, linuxText.find('\0') - sizeof(kPrefix) + 1));

  const json r = record(slices().at(0));
  std::vector<std::string> keys;
  for (const auto& item : r.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "builtAt", "configuration",
                                            "effectApiSubversion", "effectApiVersion",
                                            "effectVersion", "minimumMacOS", "outFlags2", "product",
                                            "schemaVersion", "source", "stage", "version"}));
  for (const char* key : {"build", "effectApiSubversion", "effectApiVersion", "effectVersion",
                          "outFlags2", "product", "schemaVersion", "stage", "version"}) {
    EXPECT_EQ(r[key], expected[key]) << key;
  }
  EXPECT_EQ(r["configuration"]["publicUI"], true);
  EXPECT_TRUE(
      std::regex_match(r["builtAt"].get<std::string>(),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  EXPECT_TRUE(
      std::regex_match(r["source"]["gitCommit"].get<std::string>(), std::regex("[0-9a-f]{40}")));
  EXPECT_TRUE(
      std::regex_match(r["source"]["sha256"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(r["source"]["dirty"].is_boolean());
}

// ---- the PiPL resource ----------------------------------------------------------------------

TEST_F(Bundle, ResourceIsTheGeneratorsPiplNamingTheEntryPointForEachSlice) {
  const corvane::test::Bytes resource =
      corvane::test::readFile((kBundle / "Contents" / "Resources" / "AECorvane.rsrc").string());
  EXPECT_EQ(resource,
            corvane::test::readFile(std::string(CORVANE_BINARY_DIR) + "/resources/AECorvane.rsrc"));

  const corvane::test::ResourceFile file = corvane::test::parseResourceFile(resource);
  ASSERT_EQ(file.resources.size(), 1u);
  EXPECT_EQ(file.resources[0].type, "PiPL");
  const corvane::test::PiplList list =
      corvane::test::parsePipl(file.resources[0].data, corvane::test::Order::kBig, 0);
  const std::map<std::string, std::string> codeProperty = {{"ma64", "arm64"}, {"mi64", "x86_64"}};
  std::set<std::string> named;
  for (const corvane::test::PiplProperty& p : list.properties) {
    if (codeProperty.count(p.key) != 0) {
      named.insert(codeProperty.at(p.key));
      EXPECT_EQ(std::string(p.data.begin(), p.data.end()), std::string("EffectMain\0\0", 12));
    }
  }
  EXPECT_EQ(named, architectures());
}

}  // namespace
