// The generated PiPL resources read back property by property: the Windows bytes, their
// resource script, and the macOS resource file. Version and flags must equal what global
// setup of the loaded plug-ins reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ResourceReader.h"
#include "corvane/host/Plugin.h"

namespace {

using corvane::test::Bytes;
using corvane::test::Order;
using corvane::test::PiplList;
using corvane::test::PiplProperty;

const std::string kResourceDir = std::string(CORVANE_BINARY_DIR) + "/resources/";

enum class Kind { kCode, kCounted, kZeroTerminated, kWordPair, kLong, kWord };

struct Expected {
  const char* key;
  // The recorded length counts the data but not the pad. Counted strings are zero-filled to an
  // even size: "ZT Corvane" is 1 count byte plus 10 characters, which is 11, recorded as 12.
  std::uint32_t length;  // as recorded
  Kind kind;
  const char* text;  // kCode, kCounted, kZeroTerminated
  std::uint32_t a;   // kWordPair first, kLong, kWord
  std::uint32_t b;   // kWordPair second
};

// The property table of the effect's PiPL, in order.
const Expected kKind = {"kind", 4, Kind::kCode, "eFKT", 0, 0};
const Expected kName = {"name", 12, Kind::kCounted, "ZT Corvane", 0, 0};
const Expected kCatg = {"catg", 8, Kind::kCounted, "Zeltran", 0, 0};
const Expected kPVersion = {"ePVR", 4, Kind::kWordPair, nullptr, 2, 0};
const Expected kSVersion = {"eSVR", 4, Kind::kWordPair, nullptr, 13, 27};
const Expected kVersion = {"eVER", 4, Kind::kLong, nullptr, 0x00080601u, 0};
// The 2-byte word is followed by 2 pad bytes, which kWord checks, so the property still ends on a
// 4-byte boundary.
const Expected kInfo = {"eINF", 2, Kind::kWord, nullptr, 0, 0};
const Expected kGlobal = {"eGLO", 4, Kind::kLong, nullptr, 0x02000004u, 0};
const Expected kGlobal2 = {"eGL2", 4, Kind::kLong, nullptr, 0x0A201400u, 0};
const Expected kMatch = {"eMNA", 20, Kind::kCounted, "Zeltran AE Corvane", 0, 0};
const Expected kReserved = {"aeFL", 4, Kind::kLong, nullptr, 0, 0};

// Windows names its entry point once under "8664". The mac table has "mi64" and "ma64" in that
// position instead, so the two lists differ in count.
std::vector<Expected> windowsTable() {
  return {kKind,     kName,     kCatg,    {"8664", 12, Kind::kZeroTerminated, "EffectMain", 0, 0},
          kPVersion, kSVersion, kVersion, kInfo,
          kGlobal,   kGlobal2,  kMatch,   kReserved};
}

std::vector<Expected> macTable() {
  return {kKind,
          kName,
          kCatg,
          {"mi64", 12, Kind::kZeroTerminated, "EffectMain", 0, 0},
          {"ma64", 12, Kind::kZeroTerminated, "EffectMain", 0, 0},
          kPVersion,
          kSVersion,
          kVersion,
          kInfo,
          kGlobal,
          kGlobal2,
          kMatch,
          kReserved};
}

// Decodes an n-byte unsigned value starting at byte at, in the given order. Here n is 2 or 4.
std::uint32_t number(const Bytes& data, std::size_t at, int n, Order order) {
  corvane::test::Reader r(data, order, at);
  return r.read(n);
}

// Returns true when nothing is left to check, including when from is at or past the end.
bool allZero(const Bytes& b, std::size_t from = 0) {
  for (std::size_t i = from; i < b.size(); ++i) {
    if (b[i] != 0) {
      return false;
    }
  }
  return true;
}

void expectProperty(const PiplProperty& p, const Expected& e, Order order) {
  SCOPED_TRACE(std::string("property ") + e.key);
  EXPECT_EQ(p.vendor, "8BIM");
  EXPECT_EQ(p.key, e.key);
  EXPECT_EQ(p.id, 0u);
  // ASSERT stops the checks for this property on a wrong length, because the data checks below
  // depend on it.
  ASSERT_EQ(p.length, e.length);
  EXPECT_TRUE(allZero(p.pad)) << "pad bytes must be zero";
  // The length plus the pad must be a multiple of 4. For example, eINF is 2 + 2.
  EXPECT_EQ((p.length + p.pad.size()) % 4, 0u);
  switch (e.kind) {
    case Kind::kCode: {
      corvane::test::Reader r(p.data, order);
      EXPECT_EQ(r.code(), e.text);
      break;
    }
    // The first byte is the count, then the text, then zero fill. For catg, data[0] is 7, bytes 1
    // to 7 hold the text, and nothing is left over.
    case Kind::kCounted: {
      const std::size_t n = std::strlen(e.text);
      ASSERT_GE(p.data.size(), n + 1);
      EXPECT_EQ(p.data[0], n);
      EXPECT_EQ(std::string(p.data.begin() + 1, p.data.begin() + 1 + static_cast<long>(n)), e.text);
      EXPECT_TRUE(allZero(p.data, n + 1));
      break;
    }
    case Kind::kZeroTerminated: {
      const std::size_t n = std::strlen(e.text);
      ASSERT_GE(p.data.size(), n + 1);
      EXPECT_EQ(std::string(p.data.begin(), p.data.begin() + static_cast<long>(n)), e.text);
      // The check starts at n, so it covers the terminator and any fill after it.
      EXPECT_TRUE(allZero(p.data, n));
      break;
    }
    case Kind::kWordPair:
      EXPECT_EQ(number(p.data, 0, 2, order), e.a);
      EXPECT_EQ(number(p.data, 2, 2, order), e.b);
      break;
    case Kind::kLong:
      EXPECT_EQ(number(p.data, 0, 4, order), e.a);
      break;
    case Kind::kWord:
      EXPECT_EQ(number(p.data, 0, 2, order), e.a);
      EXPECT_EQ(p.pad.size(), 2u);
      break;
  }
}

void expectList(const PiplList& list, const std::vector<Expected>& table, Order order) {
  EXPECT_EQ(list.version, 0u);
  // ASSERT keeps the index loop inside properties. The table must match the resource's order, not
  // just its contents.
  ASSERT_EQ(list.count, table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    expectProperty(list.properties[i], table[i], order);
  }
}

// Returns the first property with the key. A throw here is reported by gtest as a test failure.
const PiplProperty& find(const PiplList& list, const std::string& key) {
  for (const PiplProperty& p : list.properties) {
    if (p.key == key) {
      return p;
    }
  }
  throw std::runtime_error("no property " + key);
}

// Global setup of a loaded plug-in: my_version, out_flags, out_flags2.
struct GlobalValues {
  std::uint32_t version;
  std::uint32_t flags;
  std::uint32_t flags2;
};

// Loads the plug-in and sends PF_Cmd_GLOBAL_SETUP with zeroed in and out data and null remaining
// arguments, then reads back what it reports. EXPECT is used because ASSERT cannot appear in a
// function that returns a value.
GlobalValues globalSetup(const char* path) {
  corvane::host::Plugin plugin(path);
  PF_InData in{};
  PF_OutData out{};
  EXPECT_EQ(plugin.call(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
  return {out.my_version, static_cast<std::uint32_t>(out.out_flags),
          static_cast<std::uint32_t>(out.out_flags2)};
}

void expectMatchesGlobalSetup(const PiplList& list, Order order, const char* plugin) {
  const GlobalValues g = globalSetup(plugin);
  EXPECT_EQ(number(find(list, "eVER").data, 0, 4, order), g.version);
  EXPECT_EQ(number(find(list, "eGLO").data, 0, 4, order), g.flags);
  EXPECT_EQ(number(find(list, "eGL2").data, 0, 4, order), g.flags2);
}

TEST(WindowsPipl, IsTwelvePropertiesIn286LittleEndianBytes) {
  const Bytes bytes = corvane::test::readFile(kResourceDir + "AECorvane.pipl");
  ASSERT_EQ(bytes.size(), 286u);
  std::vector<std::uint16_t> leading;
  const PiplList list = corvane::test::parsePipl(bytes, Order::kLittle, 1, &leading);
  ASSERT_EQ(leading.size(), 1u);
  EXPECT_EQ(leading[0], 1u);
  expectList(list, windowsTable(), Order::kLittle);
  EXPECT_EQ(list.end, bytes.size());

  // Each size is 16 bytes more than the length plus the pad: kind is 16 + 4 = 20, and eMNA is 16 +
  // 20 = 36. The first property starts after 10 bytes that hold the leading word and the list
  // header. 10 plus these sizes, which total 276, gives the 286 checked above.
  const std::size_t sizes[] = {20, 28, 24, 28, 20, 20, 20, 20, 20, 20, 36, 20};
  std::size_t offset = 10;
  for (std::size_t i = 0; i < list.properties.size(); ++i) {
    EXPECT_EQ(list.properties[i].offset, offset) << "property " << i;
    EXPECT_EQ(list.properties[i].size, sizes[i]) << "property " << i;
    offset += sizes[i];
  }
}

// On Windows, four-character codes are stored as little-endian 32-bit values, so their bytes
// appear reversed. The vendor is at 10, the key at 14, and kind's data at 26, which is 10 plus the
// 16-byte header.
TEST(WindowsPipl, StoresFourCharacterCodesReversed) {
  const Bytes bytes = corvane::test::readFile(kResourceDir + "AECorvane.pipl");
  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 14), "MIB8");
  EXPECT_EQ(std::string(bytes.begin() + 14, bytes.begin() + 18), "dnik");
  EXPECT_EQ(std::string(bytes.begin() + 26, bytes.begin() + 30), "TKFe");
}

TEST(WindowsPipl, CarriesTheVersionAndFlagsOfGlobalSetup) {
  const PiplList list = corvane::test::parsePipl(
      corvane::test::readFile(kResourceDir + "AECorvane.pipl"), Order::kLittle, 1);
  expectMatchesGlobalSetup(list, Order::kLittle, CORVANE_PLUGIN_WINDOWS);
}

TEST(WindowsPipl, ResourceScriptPlacesTheBytesAsPiplResource16000InUsEnglish) {
  const Bytes rc = corvane::test::readFile(kResourceDir + "AECorvane.rc");
  const std::string text(rc.begin(), rc.end());
  // LANGUAGE 9, 1 is LANG_ENGLISH with SUBLANG_ENGLISH_US. The next check looks for a PIPL
  // resource 16000 taken from the binary file.
  EXPECT_NE(text.find("LANGUAGE 9, 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n16000 PIPL \"AECorvane.pipl\"\n"), std::string::npos) << text;
}

// The macOS bundle's resource file: one 'PiPL' resource 16000, the same properties
// big-endian, the entry point named once per architecture.
PiplList macPipl(corvane::test::ResourceFile* fileOut = nullptr) {
  const Bytes bytes = corvane::test::readFile(kResourceDir + "AECorvane.rsrc");
  const corvane::test::ResourceFile file = corvane::test::parseResourceFile(bytes);
  // Throws instead of using ASSERT because this helper returns a value.
  if (file.resources.size() != 1) {
    throw std::runtime_error("expected exactly one resource");
  }
  // The caller gets a copy of the parsed file only when it asks for one, so it can inspect the
  // resource map entry.
  if (fileOut != nullptr) {
    *fileOut = file;
  }
  const Bytes& data = file.resources[0].data;
  // The mac data is big-endian and, unlike the Windows file, has no leading words.
  const PiplList list = corvane::test::parsePipl(data, Order::kBig, 0);
  // The resource must end exactly where the property list ends.
  if (list.end != data.size()) {
    throw std::runtime_error("bytes after the property list");
  }
  return list;
}

TEST(MacResource, HoldsOnePiplResource16000WithoutName) {
  corvane::test::ResourceFile file;
  macPipl(&file);
  ASSERT_EQ(file.resources.size(), 1u);
  EXPECT_EQ(file.resources[0].type, "PiPL");
  EXPECT_EQ(file.resources[0].id, 16000);
  // 0xFFFF in the name offset means the resource has no name.
  EXPECT_EQ(file.resources[0].nameOffset, 0xFFFF);
  EXPECT_EQ(file.resources[0].attributes, 0);
}

TEST(MacResource, IsThePropertyListBigEndianWithOneCodePropertyPerArchitecture) {
  const PiplList list = macPipl();
  expectList(list, macTable(), Order::kBig);
}

TEST(MacResource, CarriesTheVersionAndFlagsOfGlobalSetup) {
  expectMatchesGlobalSetup(macPipl(), Order::kBig, CORVANE_PLUGIN_MACOS);
}

TEST(MacResource, AgreesWithTheWindowsPiplOnEverySharedProperty) {
  const PiplList mac = macPipl();
  const PiplList windows = corvane::test::parsePipl(
      corvane::test::readFile(kResourceDir + "AECorvane.pipl"), Order::kLittle, 1);
  for (const PiplProperty& w : windows.properties) {
    // "8664" has no mac counterpart, so it is skipped.
    if (w.key == "8664") {
      continue;
    }
    SCOPED_TRACE(w.key);
    const PiplProperty& m = find(mac, w.key);
    EXPECT_EQ(m.length, w.length);
    if (w.key == "name" || w.key == "catg" || w.key == "eMNA") {
      EXPECT_EQ(m.data, w.data);  // strings are byte sequences in both orders
    } else {
      Bytes reversedWords = w.data;
      // Numeric data is reversed one word at a time. For example, eSVR on Windows, 0D 00 1B 00,
      // must appear on mac as 00 0D 00 1B. Width 4 also turns kind's reversed "TKFe" back into
      // "eFKT".
      const std::size_t width = (w.key == "ePVR" || w.key == "eSVR" || w.key == "eINF") ? 2 : 4;
      for (std::size_t i = 0; i + width <= reversedWords.size(); i += width) {
        std::reverse(reversedWords.begin() + static_cast<long>(i),
                     reversedWords.begin() + static_cast<long>(i + width));
      }
      EXPECT_EQ(m.data, reversedWords);
    }
  }
}

}  // namespace
