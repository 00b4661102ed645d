// Worlds: layout, guard bytes and the format answer of the host's world suite.
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/host/Host.h"

namespace corvane::host {
namespace {

// Asks the host's world suite for a world's pixel format, releasing the suite before returning so
// a failed query still gives it back.
PF_Err queryFormat(Host& host, const PF_EffectWorld* world, PF_PixelFormat* format) {
  const void* suite = nullptr;
  const SPBasicSuite* basic = host.inData()->pica_basicP;
  EXPECT_EQ(basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 0);
  const PF_Err err = static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(world, format);
  basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  return err;
}

TEST(World, LayoutAndFormatPerPixelType) {
  Host host;
  struct Case {
    PixelFormat format;
    A_long pixelBytes;
    PF_PixelFormat code;
  };
  // Each case pairs a pixel type with its bytes per pixel and the format code the suite must
  // report for it.
  for (const Case& c : {Case{PixelFormat::k8, 4, 0x38626772}, Case{PixelFormat::k16, 8, 0x36316561},
                        Case{PixelFormat::k32f, 16, 0x32336561}}) {
    World world(c.format, 5, 3, World::Options{-4, 7, 12, false});
    const PF_EffectWorld* w = world.get();
    // Rows hold the pixels plus the padding option: for 8-bit, 5 * 4 + 12 = 32 bytes.
    EXPECT_EQ(w->rowbytes, 5 * c.pixelBytes + 12);
    EXPECT_EQ(w->origin_x, -4);
    EXPECT_EQ(w->origin_y, 7);
    PF_PixelFormat format = 0;
    EXPECT_EQ(queryFormat(host, w, &format), PF_Err_NONE);
    EXPECT_EQ(format, c.code);
    // (4, 2) is the last pixel of the 5 by 3 world, so a wrong row or pixel stride would land
    // outside it.
    world.setValue(4, 2, PixelValue{1, 2, 3, 4});
    const PixelValue v = world.value(4, 2);
    EXPECT_EQ(v.alpha, 1.0f);
    EXPECT_EQ(v.blue, 4.0f);
    // Pixel (x, y) lies at data + y * rowbytes + x * pixel size, alpha first.
    const auto* last =
        static_cast<const unsigned char*>(w->data) + 2 * w->rowbytes + 4 * c.pixelBytes;
    float alpha = 0.0f;
    // The stored alpha reads as 1 in all three types, so channel values are stored as given, not
    // rescaled to the type's range.
    if (c.format == PixelFormat::k8) {
      alpha = last[0];
    } else if (c.format == PixelFormat::k16) {
      std::uint16_t a = 0;
      std::memcpy(&a, last, sizeof(a));
      alpha = a;
    } else {
      std::memcpy(&alpha, last, sizeof(alpha));
    }
    EXPECT_EQ(alpha, 1.0f);
    EXPECT_TRUE(world.guardsIntact());
  }
}

TEST(World, GuardsCatchWritesPastRowsAndEnds) {
  // 16-bit, 4 pixels of 8 bytes and 8 padding bytes per row: rowbytes 40, two rows.
  for (const long at : {32L, 40L + 39L, -1L, 80L}) {
    World world(PixelFormat::k16, 4, 2, World::Options{0, 0, 8, false});
    ASSERT_TRUE(world.guardsIntact());
    static_cast<unsigned char*>(world.get()->data)[at] = 0;
    EXPECT_FALSE(world.guardsIntact()) << "byte " << at;
  }
  World world(PixelFormat::k8, 3, 2);
  // Filling every pixel byte leaves the guards whole, so fillBytes writes pixels only.
  world.fillBytes(0xFF);
  EXPECT_TRUE(world.guardsIntact());
}

TEST(World, EmptyNullDataAndUnknownWorlds) {
  Host host;
  World empty(PixelFormat::k32f, 0, 0);
  EXPECT_TRUE(empty.guardsIntact());
  World noData(PixelFormat::k8, 4, 4, World::Options{0, 0, 0, true});
  EXPECT_EQ(noData.get()->data, nullptr);
  EXPECT_EQ(noData.get()->rowbytes, 16);
  // out_of_range is itself a logic_error, so the empty world's check accepts either.
  EXPECT_THROW(noData.pixel8(0, 0), std::out_of_range);
  EXPECT_THROW(empty.pixel8(0, 0), std::logic_error);

  PF_EffectWorld stranger{};
  PF_PixelFormat format = 0;
  // A world the host did not make is refused and the format stays unwritten until the world is
  // tagged.
  EXPECT_NE(queryFormat(host, &stranger, &format), PF_Err_NONE);
  EXPECT_EQ(format, 0);
  WorldTag tag;
  tagWorld(stranger, tag, PF_PixelFormat_GPU_BGRA128);
  EXPECT_EQ(queryFormat(host, &stranger, &format), PF_Err_NONE);
  EXPECT_EQ(format, PF_PixelFormat_GPU_BGRA128);
}

}  // namespace
}  // namespace corvane::host
