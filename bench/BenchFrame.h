// What the benchmarks share: the 1920x1080 frame, the render record it is drawn with (default
// colours at 1.25 s, the layer as large as the frame) and the megapixels-per-second counter.
#pragma once

#include <benchmark/benchmark.h>

#include "ACVRenderInfo.h"
#include "model/GradientModel.h"

namespace benchframe {

constexpr A_long kWidth = 1920;
constexpr A_long kHeight = 1080;

inline ACVRenderInfo frameInfo() {
  ACVRenderInfo info;
  info.settings.colors = aecorv::defaultColors();
  info.settings.time = 1.25f;
  info.points = aecorv::computeAnimatedPoints(info.settings);
  info.layerWidth = kWidth;
  info.layerHeight = kHeight;
  return info;
}

// Megapixels per second over the iterations the state ran.
inline void countPixels(benchmark::State& state) {
  const double megapixels = static_cast<double>(kWidth) * static_cast<double>(kHeight) / 1.0e6;
  state.counters["Mpx/s"] = benchmark::Counter(megapixels * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

}  // namespace benchframe
