// Writes the effect's PiPL resource from the same constants that global setup reports:
//   AECorvane.pipl  the Windows PiPL bytes (little-endian),
//   AECorvane.rc    a resource script placing them as type "PIPL", id 16000, language 1033,
//   AECorvane.rsrc  a classic resource file (resource-fork layout, big-endian) holding one
//                   'PiPL' resource 16000 for the macOS bundle.
// Usage: corvane-pipl-gen <output folder> [<macOS architecture>...]
// The macOS PiPL names the entry point once for each architecture of the bundle: arm64 and
// x86_64 unless others are given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ACVEffectDescription.h"

namespace {

constexpr uint16_t kPiplResourceId = 16000;

enum class Endian { kLittle, kBig };

using Bytes = std::vector<uint8_t>;

constexpr uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

class ByteWriter {
 public:
  explicit ByteWriter(Endian endian) : endian_(endian) {}

  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) { put(v, 2); }
  void u24(uint32_t v) { put(v, 3); }
  void u32(uint32_t v) { put(v, 4); }
  // A four-character code is a 32-bit integer whose most significant byte is the first
  // character: its bytes read reversed in a little-endian file.
  void code(const char (&c)[5]) { u32(fourCC(c)); }
  void append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void padTo4() { zeros((4 - bytes_.size() % 4) % 4); }

  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = endian_ == Endian::kLittle ? 8 * i : 8 * (n - 1 - i);
      bytes_.push_back(static_cast<uint8_t>((v >> shift) & 0xFFu));
    }
  }

  Endian endian_;
  Bytes bytes_;
};

// One property: its key, its data without padding, and the length it records.
struct Property {
  uint32_t key;
  Bytes data;
  uint32_t length;
};

size_t roundUp4(size_t n) { return (n + 3) / 4 * 4; }

// A string property records its length rounded up to a multiple of 4, pad bytes included.
Property stringProperty(const char (&key)[5], const Bytes& data) {
  Property p{fourCC(key), data, 0};
  p.length = static_cast<uint32_t>(roundUp4(data.size()));
  return p;
}

Property countedString(const char (&key)[5], const std::string& s) {
  Bytes data;
  data.push_back(static_cast<uint8_t>(s.size()));
  data.insert(data.end(), s.begin(), s.end());
  return stringProperty(key, data);
}

Property zeroTerminatedString(const char (&key)[5], const std::string& s) {
  Bytes data(s.begin(), s.end());
  data.push_back(0);
  return stringProperty(key, data);
}

// A numeric property records its natural length.
Property u32Property(Endian endian, const char (&key)[5], uint32_t v) {
  ByteWriter w(endian);
  w.u32(v);
  return Property{fourCC(key), w.bytes(), 4};
}

Property codeProperty(Endian endian, const char (&key)[5], const char (&code)[5]) {
  return u32Property(endian, key, fourCC(code));
}

Property u16PairProperty(Endian endian, const char (&key)[5], uint16_t a, uint16_t b) {
  ByteWriter w(endian);
  w.u16(a);
  w.u16(b);
  return Property{fourCC(key), w.bytes(), 4};
}

Property u16Property(Endian endian, const char (&key)[5], uint16_t v) {
  ByteWriter w(endian);
  w.u16(v);
  return Property{fourCC(key), w.bytes(), 2};
}

enum class Platform { kWindows, kMacOS };

using Architectures = std::vector<std::string>;

bool holds(const Architectures& architectures, const std::string& name) {
  return std::find(architectures.begin(), architectures.end(), name) != architectures.end();
}

// The property list. On Windows the entry point is named by the x64 code property `8664`;
// the macOS bundle names it once per architecture it holds: `mi64` (x86_64) and `ma64`
// (arm64), in that order.
std::vector<Property> pipl(Platform platform, const Architectures& macArchitectures) {
  const Endian e = platform == Platform::kWindows ? Endian::kLittle : Endian::kBig;
  std::vector<Property> props;
  props.push_back(codeProperty(e, "kind", "eFKT"));
  props.push_back(countedString("name", kACVDisplayName));
  props.push_back(countedString("catg", kACVCategory));
  if (platform == Platform::kWindows) {
    props.push_back(zeroTerminatedString("8664", kACVEntryPointName));
  } else {
    if (holds(macArchitectures, "x86_64")) {
      props.push_back(zeroTerminatedString("mi64", kACVEntryPointName));
    }
    if (holds(macArchitectures, "arm64")) {
      props.push_back(zeroTerminatedString("ma64", kACVEntryPointName));
    }
  }
  props.push_back(u16PairProperty(e, "ePVR", 2, 0));
  props.push_back(u16PairProperty(e, "eSVR", kACVEffectApiVersion, kACVEffectApiSubversion));
  props.push_back(u32Property(e, "eVER", kACVPackedVersion));
  props.push_back(u16Property(e, "eINF", 0));
  props.push_back(u32Property(e, "eGLO", kACVOutFlags));
  props.push_back(u32Property(e, "eGL2", kACVOutFlags2));
  props.push_back(countedString("eMNA", kACVMatchName));
  props.push_back(u32Property(e, "aeFL", 0));
  return props;
}

// The resource's bytes. The Windows list opens with a 16-bit word 1 that the macOS
// resource compiler does not write; both then hold the list version 0 and the count.
Bytes piplBytes(Platform platform, const Architectures& macArchitectures = {}) {
  const std::vector<Property> props = pipl(platform, macArchitectures);
  ByteWriter w(platform == Platform::kWindows ? Endian::kLittle : Endian::kBig);
  if (platform == Platform::kWindows) {
    w.u16(1);
  }
  w.u32(0);
  w.u32(static_cast<uint32_t>(props.size()));
  for (const Property& p : props) {
    w.code("8BIM");
    w.u32(p.key);
    w.u32(0);
    w.u32(p.length);
    w.append(p.data);
    w.zeros(roundUp4(p.data.size()) - p.data.size());
  }
  return w.bytes();
}

// A classic resource file with one resource: a 16-byte header (offsets and lengths of the
// data and the map) in a 256-byte block, the data (each resource with a 32-bit length
// before it), then the map (a copy of the header, the type list, the reference list and an
// empty name list). All big-endian.
Bytes resourceFile(const char (&type)[5], uint16_t id, const Bytes& resource) {
  constexpr uint32_t kDataOffset = 256;
  const uint32_t dataLength = static_cast<uint32_t>(4 + resource.size());
  const uint32_t mapOffset = kDataOffset + dataLength;
  constexpr uint16_t kTypeListOffset = 28;                  // from the map's start
  constexpr uint16_t kTypeListSize = 2 + 8;                 // count - 1, one entry
  constexpr uint16_t kReferenceListOffset = kTypeListSize;  // from the type list's start
  constexpr uint16_t kNameListOffset = kTypeListOffset + kTypeListSize + 12;
  constexpr uint32_t kMapLength = kNameListOffset;  // the name list is empty

  ByteWriter header(Endian::kBig);
  header.u32(kDataOffset);
  header.u32(mapOffset);
  header.u32(dataLength);
  header.u32(kMapLength);

  ByteWriter w(Endian::kBig);
  w.append(header.bytes());
  w.zeros(kDataOffset - w.size());

  w.u32(static_cast<uint32_t>(resource.size()));
  w.append(resource);

  w.append(header.bytes());  // copy of the header
  w.u32(0);                  // next map handle
  w.u16(0);                  // file reference number
  w.u16(0);                  // file attributes
  w.u16(kTypeListOffset);
  w.u16(kNameListOffset);
  w.u16(0);  // one type
  w.code(type);
  w.u16(0);  // one resource of this type
  w.u16(kReferenceListOffset);
  w.u16(id);
  w.u16(0xFFFF);  // no name
  w.u8(0);        // attributes
  w.u24(0);       // offset of its data in the data section
  w.u32(0);       // handle
  return w.bytes();
}

std::string resourceScript(const std::string& piplFile) {
  std::string rc;
  rc += "// The effect's PiPL resource for the Windows plug-in (generated at build time).\n";
  rc += "// Language 1033: LANG_ENGLISH (9), SUBLANG_ENGLISH_US (1).\n";
  rc += "LANGUAGE 9, 1\n";
  rc += std::to_string(kPiplResourceId) + " PIPL \"" + piplFile + "\"\n";
  return rc;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeFile(const std::string& path, const std::string& text) {
  return writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  Architectures macArchitectures(argv + std::min(argc, 2), argv + argc);
  if (macArchitectures.empty()) {
    macArchitectures = {"arm64", "x86_64"};
  }
  const bool known =
      std::all_of(macArchitectures.begin(), macArchitectures.end(),
                  [](const std::string& a) { return a == "arm64" || a == "x86_64"; });
  if (argc < 2 || !known) {
    std::fprintf(stderr, "usage: %s <output folder> [arm64|x86_64...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes windows = piplBytes(Platform::kWindows);
  const Bytes macos =
      resourceFile("PiPL", kPiplResourceId, piplBytes(Platform::kMacOS, macArchitectures));
  if (!writeFile(dir + "/AECorvane.pipl", windows) ||
      !writeFile(dir + "/AECorvane.rc", resourceScript("AECorvane.pipl")) ||
      !writeFile(dir + "/AECorvane.rsrc", macos)) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
