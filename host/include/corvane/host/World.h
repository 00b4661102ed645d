// Pixel worlds of the simulated host: the three CPU formats (8-bit PF_Pixel, 16-bit
// PF_Pixel16 with full scale 32768, 32-bit PF_PixelFloat; channels alpha, red, green, blue),
// any size (0 allowed), any origin, rows padded with guard bytes, and a variant without
// pixel data. The host answers PF_GetPixelFormat from the tag that every world it knows
// carries in its host-private fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "aesdk/aesdk.h"

namespace corvane::host {

// CPU pixel formats of the host.
enum class PixelFormat { k8, k16, k32f };

constexpr PF_PixelFormat toPfFormat(PixelFormat f) {
  return f == PixelFormat::k8    ? PF_PixelFormat_ARGB32
         : f == PixelFormat::k16 ? PF_PixelFormat_ARGB64
                                 : PF_PixelFormat_ARGB128;
}
constexpr std::size_t pixelSize(PixelFormat f) {
  return f == PixelFormat::k8 ? 4u : f == PixelFormat::k16 ? 8u : 16u;
}
// Bits per channel (8, 16, 32): the bitdepth the host announces in pre-render and render.
constexpr A_short bitDepth(PixelFormat f) {
  return f == PixelFormat::k8 ? 8 : f == PixelFormat::k16 ? 16 : 32;
}

// Marks a world as one the host knows, with the format PF_GetPixelFormat answers for it.
// The tag lives in the world's owner and must outlive every use of the world; worlds made
// elsewhere (GPU worlds) are tagged with this, worlds of the World class tag themselves.
struct WorldTag {
  std::uint64_t magic = 0;
  PF_PixelFormat format = PF_PixelFormat_INVALID;
};
void tagWorld(PF_LayerDef& world, WorldTag& tag, PF_PixelFormat format);
// The format of a tagged world; false for a null world or one the host does not know.
bool taggedFormat(const PF_LayerDef* world, PF_PixelFormat* format);

// A pixel as four floats in the world's own scale (0..255, 0..32768 or 0..1).
struct PixelValue {
  float alpha = 0.0f;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};

class World {
 public:
  struct Options {
    A_long originX = 0;
    A_long originY = 0;
    A_long padBytes = 0;    // guard bytes after each row (rowbytes = width * pixel + pad)
    bool nullData = false;  // `data` is null; width, height and rowbytes stay set
  };

  static constexpr std::uint8_t kGuardByte = 0xA7;
  static constexpr std::size_t kGuardBlock = 64;  // guard bytes before row 0 and after the last

  // Pixels start cleared to zero. Throws std::invalid_argument for a negative size or pad.
  World(PixelFormat format, A_long width, A_long height);
  World(PixelFormat format, A_long width, A_long height, const Options& options);
  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  // The record handed to the effect; stable for the world's life, also across moves.
  PF_EffectWorld* get();
  const PF_EffectWorld* get() const;

  PixelFormat format() const;
  PF_PixelFormat pfFormat() const { return toPfFormat(format()); }
  A_long width() const;
  A_long height() const;
  A_long rowBytes() const;
  bool hasData() const;

  // Typed access; throws std::logic_error when the type does not match the format, and
  // std::out_of_range for a pixel outside the world or a world without data.
  PF_Pixel& pixel8(A_long x, A_long y);
  PF_Pixel16& pixel16(A_long x, A_long y);
  PF_PixelFloat& pixelFloat(A_long x, A_long y);
  const PF_Pixel& pixel8(A_long x, A_long y) const;
  const PF_Pixel16& pixel16(A_long x, A_long y) const;
  const PF_PixelFloat& pixelFloat(A_long x, A_long y) const;

  // Format-independent access in the world's own scale (no rounding on write beyond the
  // conversion to the channel type: values are rounded to nearest and clamped to the
  // channel type's range for 8 and 16 bits).
  PixelValue value(A_long x, A_long y) const;
  void setValue(A_long x, A_long y, const PixelValue& v);
  void fill(const PixelValue& v);
  // Sets every byte of the pixel area (not the guards) to `byte`.
  void fillBytes(std::uint8_t byte);

  // True while every guard byte (row padding, blocks before and after) holds kGuardByte.
  bool guardsIntact() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::host
