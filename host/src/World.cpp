/*
 * Provides an in-memory effect world for 8-bit, 16-bit and float pixels, laid out as a PF_LayerDef
 * that effects read directly. The pixel rows sit in one buffer between two guard blocks, and each
 * row may carry padding. Guards and padding are filled with kGuardByte, so guardsIntact can detect
 * writes outside the pixels. tagWorld stores a WorldTag pointer in reserved0 and a cookie address
 * in reserved1, so that taggedFormat can recover the format from a bare world pointer. Typed
 * accessors check the format and the bounds, and value and setValue convert channels to and from
 * floats.
 */
#include "corvane/host/World.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvane::host {

namespace {

constexpr std::uint64_t kWorldMagic = 0x434f5256574f524cull;  // "CORVWORL"
// Its address marks a LayerDef whose reserved0 points to a WorldTag.
const char kWorldCookie = 'W';

// The const_cast only fits the address into a void* field. In this file the cookie is only stored
// and compared, never written through.
void* cookie() { return const_cast<char*>(&kWorldCookie); }

// !(v > 0) sends negatives and NaN to 0, values at or above maxValue clamp, and the rest round
// half away from zero. For maxValue 255: -3 gives 0, 127.5 gives 128, and 300 gives 255.
template <typename T>
T toChannel(float v, float maxValue) {
  if (!(v > 0.0f)) {
    return 0;
  }
  if (v >= maxValue) {
    return static_cast<T>(maxValue);
  }
  return static_cast<T>(std::lround(v));
}

// A pixel's four channels as floats, in the pixel's own scale.
template <typename Pixel>
PixelValue valueOf(const Pixel& p) {
  return PixelValue{static_cast<float>(p.alpha), static_cast<float>(p.red),
                    static_cast<float>(p.green), static_cast<float>(p.blue)};
}

// Stores a value's four channels in an 8- or 16-bit pixel whose largest channel is maxValue.
template <typename Pixel>
void storeChannels(Pixel& p, const PixelValue& v, float maxValue) {
  using Channel = decltype(Pixel::alpha);
  p.alpha = toChannel<Channel>(v.alpha, maxValue);
  p.red = toChannel<Channel>(v.red, maxValue);
  p.green = toChannel<Channel>(v.green, maxValue);
  p.blue = toChannel<Channel>(v.blue, maxValue);
}

}  // namespace

void tagWorld(PF_LayerDef& world, WorldTag& tag, PF_PixelFormat format) {
  tag.magic = kWorldMagic;
  tag.format = format;
  world.reserved0 = &tag;
  world.reserved1 = cookie();
}

// The cookie is compared before reserved0 is followed, so worlds not made by tagWorld are rejected
// without reading their private fields. A null format tests only whether the world is tagged.
bool taggedFormat(const PF_LayerDef* world, PF_PixelFormat* format) {
  if (world == nullptr || world->reserved1 != cookie() || world->reserved0 == nullptr) {
    return false;
  }
  const auto* tag = static_cast<const WorldTag*>(world->reserved0);
  if (tag->magic != kWorldMagic) {
    return false;
  }
  if (format != nullptr) {
    *format = tag->format;
  }
  return true;
}

struct World::Impl {
  PixelFormat format = PixelFormat::k8;
  WorldTag tag;
  PF_LayerDef def{};
  std::vector<std::uint8_t> buffer;  // guard block, rows, guard block
  std::size_t pixelBytesPerRow = 0;

  std::uint8_t* rowStart(A_long y) {
    return buffer.data() + kGuardBlock +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(def.rowbytes);
  }
  // The const overload reuses the non-const one through const_cast and only computes an address.
  const std::uint8_t* rowStart(A_long y) const { return const_cast<Impl*>(this)->rowStart(y); }
  // rowStart itself checks nothing, so every typed access goes through here. A world built with
  // nullData throws even though its buffer exists.
  std::uint8_t* pixelAddress(A_long x, A_long y) {
    if (def.data == nullptr) {
      throw std::out_of_range("the world has no pixel data");
    }
    if (x < 0 || y < 0 || x >= def.width || y >= def.height) {
      throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") outside a " + std::to_string(def.width) + "x" +
                              std::to_string(def.height) + " world");
    }
    return rowStart(y) + static_cast<std::size_t>(x) * pixelSize(format);
  }
  void requireFormat(PixelFormat f) const {
    if (format != f) {
      throw std::logic_error("pixel type does not match the world's format");
    }
  }
};

World::World(PixelFormat format, A_long width, A_long height)
    : World(format, width, height, Options{}) {}

World::World(PixelFormat format, A_long width, A_long height, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  if (width < 0 || height < 0 || options.padBytes < 0) {
    throw std::invalid_argument("negative world size or row padding");
  }
  Impl& w = *impl_;
  w.format = format;
  w.pixelBytesPerRow = static_cast<std::size_t>(width) * pixelSize(format);
  const std::size_t rowBytes = w.pixelBytesPerRow + static_cast<std::size_t>(options.padBytes);
  // rowbytes is stored in an A_long, so a row wider than its maximum is refused before any
  // allocation.
  if (rowBytes > static_cast<std::size_t>(std::numeric_limits<A_long>::max())) {
    throw std::invalid_argument("world rows too wide");
  }
  // The whole buffer starts as guard bytes, and the loop below zeroes only the pixel bytes of each
  // row. With 4-byte pixels, width 10 and padBytes 8, rowBytes is 48, and the last 8 bytes of
  // every row keep kGuardByte.
  w.buffer.assign(2 * kGuardBlock + rowBytes * static_cast<std::size_t>(height), kGuardByte);
  PF_LayerDef& def = w.def;
  def.width = width;
  def.height = height;
  def.rowbytes = static_cast<A_long>(rowBytes);
  def.extent_hint = PF_LRect{0, 0, width, height};
  def.pix_aspect_ratio = PF_RationalScale{1, 1};
  def.origin_x = options.originX;
  def.origin_y = options.originY;
  // In a world built with nullData the buffer is still allocated, so the guard checks and
  // fillBytes keep working, but the effect sees no pixels.
  def.data = options.nullData ? nullptr : w.buffer.data() + kGuardBlock;
  // The tag and def live inside the heap-allocated Impl. Moving a World moves only the pointer, so
  // reserved0 and any PF_EffectWorld pointer already handed out stay valid.
  tagWorld(def, w.tag, toPfFormat(format));
  for (A_long y = 0; y < height; ++y) {
    std::memset(w.rowStart(y), 0, w.pixelBytesPerRow);
  }
}

World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;

// The magic is cleared before Impl is freed, so the tag no longer matches kWorldMagic. A
// moved-from World has a null impl_ and skips this.
World::~World() {
  if (impl_) {
    impl_->tag.magic = 0;
  }
}

PF_EffectWorld* World::get() { return &impl_->def; }
const PF_EffectWorld* World::get() const { return &impl_->def; }
PixelFormat World::format() const { return impl_->format; }
A_long World::width() const { return impl_->def.width; }
A_long World::height() const { return impl_->def.height; }
A_long World::rowBytes() const { return impl_->def.rowbytes; }
bool World::hasData() const { return impl_->def.data != nullptr; }

PF_Pixel& World::pixel8(A_long x, A_long y) {
  impl_->requireFormat(PixelFormat::k8);
  return *reinterpret_cast<PF_Pixel*>(impl_->pixelAddress(x, y));
}

PF_Pixel16& World::pixel16(A_long x, A_long y) {
  impl_->requireFormat(PixelFormat::k16);
  return *reinterpret_cast<PF_Pixel16*>(impl_->pixelAddress(x, y));
}

PF_PixelFloat& World::pixelFloat(A_long x, A_long y) {
  impl_->requireFormat(PixelFormat::k32f);
  return *reinterpret_cast<PF_PixelFloat*>(impl_->pixelAddress(x, y));
}

const PF_Pixel& World::pixel8(A_long x, A_long y) const {
  return const_cast<World*>(this)->pixel8(x, y);
}

const PF_Pixel16& World::pixel16(A_long x, A_long y) const {
  return const_cast<World*>(this)->pixel16(x, y);
}

const PF_PixelFloat& World::pixelFloat(A_long x, A_long y) const {
  return const_cast<World*>(this)->pixelFloat(x, y);
}

// The 8- and 16-bit channels come back in their own scale rather than normalised; for example an
// 8-bit red of 255 reads as 255.0.
PixelValue World::value(A_long x, A_long y) const {
  switch (impl_->format) {
    case PixelFormat::k8:
      return valueOf(pixel8(x, y));
    case PixelFormat::k16:
      return valueOf(pixel16(x, y));
    case PixelFormat::k32f:
      return valueOf(pixelFloat(x, y));
  }
  return PixelValue{};
}

void World::setValue(A_long x, A_long y, const PixelValue& v) {
  switch (impl_->format) {
    case PixelFormat::k8:
      // Inputs are expected in the channel's own scale. A red of 0.4 stores 0 in an 8-bit world,
      // and 1000 stores 255.
      storeChannels(pixel8(x, y), v, 255.0f);
      break;
    case PixelFormat::k16:
      storeChannels(pixel16(x, y), v, 65535.0f);
      break;
    case PixelFormat::k32f:
      // Float channels are stored as given, without clamping.
      pixelFloat(x, y) = PF_PixelFloat{v.alpha, v.red, v.green, v.blue};
      break;
  }
}

void World::fill(const PixelValue& v) {
  for (A_long y = 0; y < height(); ++y) {
    for (A_long x = 0; x < width(); ++x) {
      setValue(x, y, v);
    }
  }
}

// Writes go through rowStart rather than def.data, so padding and guards stay untouched and a
// world without a data pointer is still filled.
void World::fillBytes(std::uint8_t byte) {
  for (A_long y = 0; y < height(); ++y) {
    std::memset(impl_->rowStart(y), byte, impl_->pixelBytesPerRow);
  }
}

bool World::guardsIntact() const {
  const Impl& w = *impl_;
  const auto intact = [](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != kGuardByte) {
        return false;
      }
    }
    return true;
  };
  // This equals the padBytes given at construction, because rowbytes was computed as pixel bytes
  // plus padding.
  const std::size_t pad = static_cast<std::size_t>(w.def.rowbytes) - w.pixelBytesPerRow;
  if (!intact(w.buffer.data(), kGuardBlock) ||
      !intact(w.buffer.data() + w.buffer.size() - kGuardBlock, kGuardBlock)) {
    return false;
  }
  for (A_long y = 0; y < w.def.height; ++y) {
    if (!intact(w.rowStart(y) + w.pixelBytesPerRow, pad)) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::host
