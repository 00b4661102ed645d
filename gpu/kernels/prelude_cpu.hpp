// ae_corvane in C++, for running the kernel body on the CPU: the structures are the C++
// side's own (ACVKernelTypes.h), the work item's position is an argument, and the vector types
// and built-ins are the few that the body uses, with OpenCL C's meaning (clamp is
// fmin(fmax(v, lo), hi); exp is the single-precision exponential).
#pragma once

#include <cmath>

#include "ACVKernelTypes.h"

namespace acv_cpu_kernel {

typedef unsigned int uint;

struct float2 {
  float x;
  float y;
};
struct float3 {
  float x;
  float y;
  float z;
};
struct float4 {
  float x;
  float y;
  float z;
  float w;
};

inline float2 operator-(float2 a, float2 b) { return float2{a.x - b.x, a.y - b.y}; }
inline float3 operator*(float3 a, float s) { return float3{a.x * s, a.y * s, a.z * s}; }
inline void operator+=(float3& a, float3 b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
}
inline float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
inline float clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

// The position of one work item in the range.
struct WorkItem {
  uint x;
  uint y;
};

}  // namespace acv_cpu_kernel

#define ACV_KERNEL inline
#define ACV_INPUT_ARG const PixelBGRA* input
#define ACV_OUTPUT_ARG PixelBGRA* output
#define ACV_PARAMS_ARG const ACVKernelParams& params
#define ACV_ITEM_ARGS , WorkItem item
#define ACV_PARAMS params
#define ACV_ITEM_X item.x
#define ACV_ITEM_Y item.y
#define ACV_FLOAT2(x, y) \
  float2 { (x), (y) }
#define ACV_FLOAT3(x, y, z) \
  float3 { (x), (y), (z) }
#define ACV_FLOAT4(x, y, z, w) \
  float4 { (x), (y), (z), (w) }
#define ACV_RGB(v) \
  float3 { (v).x, (v).y, (v).z }
#define ACV_ALPHA(v) ((v).w)
#define ACV_FMAX(a, b) std::fmax((a), (b))
#define ACV_EXP(v) std::exp(v)
