// ACVMakeKernelParams: the GPU parameter block from two worlds and a render record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ACVKernelParams.h"

namespace {

// Builds a zero-initialised layer with only size, rowbytes and origin set, so every other field
// ACVMakeKernelParams might read is zero.
PF_LayerDef world(A_long width, A_long height, A_long rowbytes, A_long originX = 0,
                  A_long originY = 0) {
  PF_LayerDef w = {};
  w.width = width;
  w.height = height;
  w.rowbytes = rowbytes;
  w.origin_x = originX;
  w.origin_y = originY;
  return w;
}

// Copies the float's bytes into an integer so that comparisons are exact. A plain float EXPECT_EQ
// would treat -0.0 as equal to 0.0 and would reject NaN against itself.
uint32_t bitsOf(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

// Pins the block's size and offsets. The 260 bytes are seventeen 4-byte scalars (bytes 0 to 67),
// then eight 8-byte points (68 to 131), then eight 16-byte colours (132 to 259). Any change to the
// struct that moves a member breaks these checks.
TEST(KernelParamsLayout, MembersLieAtTheirFixedOffsets) {
  EXPECT_EQ(sizeof(ACVKernelParams), 260u);
  EXPECT_EQ(sizeof(ACVKernelPoint), 8u);
  EXPECT_EQ(sizeof(ACVKernelColor), 16u);
  EXPECT_EQ(offsetof(ACVKernelParams, width), 0u);
  EXPECT_EQ(offsetof(ACVKernelParams, height), 4u);
  EXPECT_EQ(offsetof(ACVKernelParams, rowPixels), 8u);
  EXPECT_EQ(offsetof(ACVKernelParams, pointCount), 12u);
  EXPECT_EQ(offsetof(ACVKernelParams, inputWidth), 16u);
  EXPECT_EQ(offsetof(ACVKernelParams, inputHeight), 20u);
  EXPECT_EQ(offsetof(ACVKernelParams, inputRowPixels), 24u);
  EXPECT_EQ(offsetof(ACVKernelParams, originX), 28u);
  EXPECT_EQ(offsetof(ACVKernelParams, originY), 32u);
  EXPECT_EQ(offsetof(ACVKernelParams, inputOriginX), 36u);
  EXPECT_EQ(offsetof(ACVKernelParams, inputOriginY), 40u);
  EXPECT_EQ(offsetof(ACVKernelParams, layerWidth), 44u);
  EXPECT_EQ(offsetof(ACVKernelParams, layerHeight), 48u);
  EXPECT_EQ(offsetof(ACVKernelParams, downsampleX), 52u);
  EXPECT_EQ(offsetof(ACVKernelParams, downsampleY), 56u);
  EXPECT_EQ(offsetof(ACVKernelParams, sigma), 60u);
  EXPECT_EQ(offsetof(ACVKernelParams, gamma), 64u);
  EXPECT_EQ(offsetof(ACVKernelParams, points), 68u);
  EXPECT_EQ(offsetof(ACVKernelParams, colors), 132u);
}

// One row of the table: a world's width and rowbytes, and the width and row pitch in pixels
// expected after conversion.
struct PitchCase {
  A_long width;
  A_long rowbytes;
  uint32_t expectedWidth;
  uint32_t expectedRowPixels;
};

class KernelParamsPitch : public ::testing::TestWithParam<PitchCase> {};

// The output and the input world compute size and pitch the same way.
TEST_P(KernelParamsPitch, WidthAndRowPitchInPixels) {
  const PitchCase c = GetParam();
  const PF_LayerDef sized = world(c.width, 100, c.rowbytes);
  // A fixed 7 x 3 partner world with 112 rowbytes, i.e. 7 pixels of 16 bytes. Swapping the
  // argument order lets one case check both the output slot and the input slot.
  const PF_LayerDef other = world(7, 3, 16 * 7);
  // A default render record, since only world-derived fields are checked here.
  const ACVRenderInfo info;

  const ACVKernelParams asOutput = ACVMakeKernelParams(&sized, &other, info);
  EXPECT_EQ(asOutput.width, c.expectedWidth);
  EXPECT_EQ(asOutput.rowPixels, c.expectedRowPixels);
  EXPECT_EQ(asOutput.height, 100u);

  const ACVKernelParams asInput = ACVMakeKernelParams(&other, &sized, info);
  EXPECT_EQ(asInput.inputWidth, c.expectedWidth);
  EXPECT_EQ(asInput.inputRowPixels, c.expectedRowPixels);
  EXPECT_EQ(asInput.inputHeight, 100u);
}

// Pitch is rowbytes / 16, truncated: 4096 gives 256, and 1000 gives 62. Width is not limited by
// pitch: 2400 / 16 = 150 and the width stays 200. A negative width becomes 0 while the pitch still
// comes from rowbytes.
INSTANTIATE_TEST_SUITE_P(Cases, KernelParamsPitch,
                         ::testing::Values(PitchCase{200, 4096, 200, 256},
                                           PitchCase{50, 1000, 50, 62},  // 62.5 rounds down
                                           PitchCase{200, 1600, 200, 200},
                                           PitchCase{200, 16 * 150, 200, 200},  // pitch < width
                                           PitchCase{-5, 4096, 0, 256}, PitchCase{-5, 0, 0, 0},
                                           PitchCase{0, 0, 0, 0}));

// A negative height becomes 0 in both the output and the input height fields.
TEST(KernelParams, NegativeHeightsGiveZero) {
  const PF_LayerDef out = world(10, -3, 160);
  const PF_LayerDef in = world(10, -1, 160);
  const ACVKernelParams p = ACVMakeKernelParams(&out, &in, ACVRenderInfo{});
  EXPECT_EQ(p.height, 0u);
  EXPECT_EQ(p.inputHeight, 0u);
}

// Origins keep their sign, unlike the unsigned sizes. With a default render record the point count
// comes out as 8.
TEST(KernelParams, OriginsAreCopiedSigned) {
  const PF_LayerDef out = world(4, 4, 64, -17, 23);
  const PF_LayerDef in = world(4, 4, 64, 5, -9);
  const ACVKernelParams p = ACVMakeKernelParams(&out, &in, ACVRenderInfo{});
  EXPECT_EQ(p.originX, -17);
  EXPECT_EQ(p.originY, 23);
  EXPECT_EQ(p.inputOriginX, 5);
  EXPECT_EQ(p.inputOriginY, -9);
  EXPECT_EQ(p.pointCount, 8u);
}

struct LayerCase {
  int32_t layerWidth;
  int32_t layerHeight;
  uint32_t expectedWidth;
  uint32_t expectedHeight;
};

class KernelParamsLayer : public ::testing::TestWithParam<LayerCase> {};

// Layer sizes come from the render record, not the worlds, and are clamped to at least 1.
TEST_P(KernelParamsLayer, LayerSizeIsAtLeastOne) {
  const LayerCase c = GetParam();
  ACVRenderInfo info;
  info.layerWidth = c.layerWidth;
  info.layerHeight = c.layerHeight;
  const PF_LayerDef w = world(1, 1, 16);
  const ACVKernelParams p = ACVMakeKernelParams(&w, &w, info);
  EXPECT_EQ(p.layerWidth, c.expectedWidth);
  EXPECT_EQ(p.layerHeight, c.expectedHeight);
}

// The last case is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
// int. The most negative value must still give 1.
INSTANTIATE_TEST_SUITE_P(Cases, KernelParamsLayer,
                         ::testing::Values(LayerCase{0, 0, 1, 1}, LayerCase{-40, 7, 1, 7},
                                           LayerCase{1920, 1080, 1920, 1080},
                                           LayerCase{1, -2147483647 - 1, 1, 1}));

struct DownsampleCase {
  float value;
  float expected;
};

class KernelParamsDownsample : public ::testing::TestWithParam<DownsampleCase> {};

// Both axes get the same factor, so each is checked against the same floor of 0.000001.
TEST_P(KernelParamsDownsample, FactorIsAboveTheFloor) {
  const DownsampleCase c = GetParam();
  ACVRenderInfo info;
  info.downsampleX = c.value;
  info.downsampleY = c.value;
  const PF_LayerDef w = world(1, 1, 16);
  const ACVKernelParams p = ACVMakeKernelParams(&w, &w, info);
  EXPECT_EQ(bitsOf(p.downsampleX), bitsOf(c.expected));
  EXPECT_EQ(bitsOf(p.downsampleY), bitsOf(c.expected));
}

// Only values greater than the floor pass through. NaN fails that comparison and, like 0 and -2,
// becomes the floor. The floor itself maps to itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelParamsDownsample,
    ::testing::Values(DownsampleCase{std::numeric_limits<float>::quiet_NaN(), 0.000001f},
                      DownsampleCase{0.0f, 0.000001f}, DownsampleCase{-2.0f, 0.000001f},
                      DownsampleCase{0.000001f, 0.000001f},  // not greater: the floor
                      DownsampleCase{0.0000011f, 0.0000011f}, DownsampleCase{0.5f, 0.5f},
                      DownsampleCase{1.0f, 1.0f}));

// Sigma comes from settings.blendRadius and gamma from settings.gamma, both copied without
// clamping, so -1.0 for sigma survives. The 3 x 3 loops try every pairing.
TEST(KernelParams, SigmaGammaPointsAndColoursAreCopiedBitForBit) {
  for (const float sigma : {0.001f, 0.24f, -1.0f}) {
    for (const float gamma : {0.01f, 1.0f, 7.5f}) {
      ACVRenderInfo info;
      info.settings.blendRadius = sigma;
      info.settings.gamma = gamma;
      for (int i = 0; i < 8; ++i) {
        const auto k = static_cast<size_t>(i);
        // Each index gets distinct values, so a shifted or swapped copy would fail.
        info.points[k] = {0.1f * static_cast<float>(i) - 0.3f, 1.7f - 0.2f * static_cast<float>(i)};
        info.settings.colors[k] = {0.11f * static_cast<float>(i), -0.5f, 1.5f,
                                   0.125f * static_cast<float>(i)};
      }
      // Point 7 is overwritten with the float just above 0.75 and a tiny negative value. This
      // catches any rounding or sign loss in the copy.
      info.points[7] = {std::nextafter(0.75f, 1.0f), -1e-30f};
      // 3e-39 is subnormal and -0.0 has its sign bit set, so flushing to zero or normalising the
      // sign would change the bits.
      info.settings.colors[7] = {std::nextafter(1.0f, 2.0f), 3e-39f, -0.0f, 0.3f};
      const PF_LayerDef w = world(3, 3, 48);
      const ACVKernelParams p = ACVMakeKernelParams(&w, &w, info);
      EXPECT_EQ(bitsOf(p.sigma), bitsOf(sigma));
      EXPECT_EQ(bitsOf(p.gamma), bitsOf(gamma));
      for (int i = 0; i < 8; ++i) {
        const auto k = static_cast<size_t>(i);
        // Labels any failure with the index being compared.
        SCOPED_TRACE(i);
        EXPECT_EQ(bitsOf(p.points[i].x), bitsOf(info.points[k].x));
        EXPECT_EQ(bitsOf(p.points[i].y), bitsOf(info.points[k].y));
        EXPECT_EQ(bitsOf(p.colors[i].r), bitsOf(info.settings.colors[k].r));
        EXPECT_EQ(bitsOf(p.colors[i].g), bitsOf(info.settings.colors[k].g));
        EXPECT_EQ(bitsOf(p.colors[i].b), bitsOf(info.settings.colors[k].b));
        EXPECT_EQ(bitsOf(p.colors[i].a), bitsOf(info.settings.colors[k].a));
      }
    }
  }
}

}  // namespace
