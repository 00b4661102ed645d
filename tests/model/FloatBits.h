// Bit-level helpers for exact float comparisons in the model tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/GradientModel.h"

namespace corvane_test {

inline uint32_t bitsOf(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float floatOf(uint32_t u) {
  float f = 0.0f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Same bits in every channel (NaN compares equal to the same NaN).
inline bool sameBits(const aecorv::ColorRGB& a, const aecorv::ColorRGB& b) {
  return bitsOf(a.r) == bitsOf(b.r) && bitsOf(a.g) == bitsOf(b.g) && bitsOf(a.b) == bitsOf(b.b) &&
         bitsOf(a.a) == bitsOf(b.a);
}

inline bool sameBits(const aecorv::Vec2& a, const aecorv::Vec2& b) {
  return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y);
}

inline bool sameBits(const aecorv::PointArray& a, const aecorv::PointArray& b) {
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    if (!sameBits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace corvane_test
