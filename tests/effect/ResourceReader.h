// Reads the generated description resources back: a PiPL property list in either byte
// order, and a classic resource file (resource-fork layout) holding resources by type and id.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test {

using Bytes = std::vector<std::uint8_t>;

enum class Order { kLittle, kBig };

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads unsigned integers of 1 to 4 bytes in one byte order, refusing to run past the end.
class Reader {
 public:
  Reader(const Bytes& bytes, Order order, std::size_t pos = 0)
      : bytes_(bytes), order_(order), pos_(pos) {}

  std::uint32_t read(int n) {
    need(static_cast<std::size_t>(n));
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t b = bytes_[pos_ + static_cast<std::size_t>(i)];
      v |= order_ == Order::kLittle ? b << (8 * i) : b << (8 * (n - 1 - i));
    }
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
  std::uint32_t u32() { return read(4); }
  // A four-character code stored as a 32-bit integer, first character most significant.
  std::string code() {
    const std::uint32_t v = u32();
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
      s.push_back(static_cast<char>((v >> shift) & 0xFFu));
    }
    return s;
  }
  Bytes take(std::size_t n) {
    need(n);
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  std::size_t pos() const { return pos_; }

 private:
  void need(std::size_t n) const {
    if (pos_ + n > bytes_.size()) {
      throw std::out_of_range("read past the end at byte " + std::to_string(pos_));
    }
  }

  const Bytes& bytes_;
  Order order_;
  std::size_t pos_;
};

struct PiplProperty {
  std::string vendor;
  std::string key;
  std::uint32_t id = 0;
  std::uint32_t length = 0;  // as recorded
  Bytes data;                // `length` bytes
  Bytes pad;                 // bytes after the data up to the next multiple of 4
  std::size_t offset = 0;    // where the property starts in the list
  std::size_t size = 0;      // header, data and pad
};

struct PiplList {
  std::uint32_t version = 0;
  std::uint32_t count = 0;
  std::vector<PiplProperty> properties;
  std::size_t end = 0;  // byte after the last property
};

// A property list whose header has `leadingWords` 16-bit words before version and count.
inline PiplList parsePipl(const Bytes& bytes, Order order, int leadingWords,
                          std::vector<std::uint16_t>* leading = nullptr) {
  Reader r(bytes, order);
  for (int i = 0; i < leadingWords; ++i) {
    const std::uint16_t w = r.u16();
    if (leading != nullptr) {
      leading->push_back(w);
    }
  }
  PiplList list;
  list.version = r.u32();
  list.count = r.u32();
  for (std::uint32_t i = 0; i < list.count; ++i) {
    PiplProperty p;
    p.offset = r.pos();
    p.vendor = r.code();
    p.key = r.code();
    p.id = r.u32();
    p.length = r.u32();
    p.data = r.take(p.length);
    p.pad = r.take((4 - p.length % 4) % 4);
    p.size = r.pos() - p.offset;
    list.properties.push_back(p);
  }
  list.end = r.pos();
  return list;
}

struct ResourceEntry {
  std::string type;
  std::uint16_t id = 0;
  std::uint16_t nameOffset = 0;
  std::uint8_t attributes = 0;
  Bytes data;
};

struct ResourceFile {
  std::uint32_t dataOffset = 0;
  std::uint32_t mapOffset = 0;
  std::uint32_t dataLength = 0;
  std::uint32_t mapLength = 0;
  Bytes mapHeaderCopy;
  std::vector<ResourceEntry> resources;
};

// A classic resource file, big-endian: header, data section (each resource's data behind a
// 32-bit length), map (header copy, next-map handle, file ref, attributes, type list
// offset, name list offset, type list, reference lists).
inline ResourceFile parseResourceFile(const Bytes& bytes) {
  ResourceFile f;
  Reader h(bytes, Order::kBig);
  f.dataOffset = h.u32();
  f.mapOffset = h.u32();
  f.dataLength = h.u32();
  f.mapLength = h.u32();
  if (std::size_t{f.mapOffset} + f.mapLength != bytes.size() ||
      std::size_t{f.dataOffset} + f.dataLength > f.mapOffset) {
    throw std::runtime_error("header offsets and lengths do not match the file");
  }
  Reader m(bytes, Order::kBig, f.mapOffset);
  f.mapHeaderCopy = m.take(16);
  m.u32();  // next map handle
  m.u16();  // file reference number
  m.u16();  // attributes
  const std::uint16_t typeListOffset = m.u16();
  m.u16();  // name list offset
  const std::size_t typeList = f.mapOffset + typeListOffset;
  Reader t(bytes, Order::kBig, typeList);
  const int types = t.u16() + 1;
  for (int i = 0; i < types; ++i) {
    const std::string type = t.code();
    const int count = t.u16() + 1;
    const std::uint16_t refOffset = t.u16();
    Reader ref(bytes, Order::kBig, typeList + refOffset);
    for (int j = 0; j < count; ++j) {
      ResourceEntry e;
      e.type = type;
      e.id = ref.u16();
      e.nameOffset = ref.u16();
      e.attributes = static_cast<std::uint8_t>(ref.read(1));
      const std::uint32_t dataAt = ref.read(3);
      ref.u32();  // handle
      Reader d(bytes, Order::kBig, std::size_t{f.dataOffset} + dataAt);
      const std::uint32_t length = d.u32();
      if (std::size_t{dataAt} + 4 + length > f.dataLength) {
        throw std::runtime_error("resource data runs past the data section");
      }
      e.data = d.take(length);
      f.resources.push_back(e);
    }
  }
  return f;
}

}  // namespace corvane::test
