// ae_corvane in CUDA. The global function keeps the plain name ae_corvane (C linkage) and
// takes the parameter block by value.

typedef unsigned int uint;

// [kernel-types]

// The vector operations and built-ins that OpenCL C and Metal have and CUDA lacks.
__device__ inline float2 operator-(float2 a, float2 b) {
  return make_float2(a.x - b.x, a.y - b.y);
}
__device__ inline float3 operator*(float3 a, float s) {
  return make_float3(a.x * s, a.y * s, a.z * s);
}
__device__ inline void operator+=(float3& a, float3 b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
}
__device__ inline float dot(float2 a, float2 b) {
  return a.x * b.x + a.y * b.y;
}
__device__ inline float clamp(float v, float lo, float hi) {
  return fminf(fmaxf(v, lo), hi);
}

#define ACV_KERNEL extern "C" __global__
#define ACV_INPUT_ARG const PixelBGRA* input
#define ACV_OUTPUT_ARG PixelBGRA* output
#define ACV_PARAMS_ARG const ACVKernelParams params
#define ACV_ITEM_ARGS
#define ACV_PARAMS params
#define ACV_ITEM_X (blockIdx.x * blockDim.x + threadIdx.x)
#define ACV_ITEM_Y (blockIdx.y * blockDim.y + threadIdx.y)
#define ACV_FLOAT2(x, y) make_float2((x), (y))
#define ACV_FLOAT3(x, y, z) make_float3((x), (y), (z))
#define ACV_FLOAT4(x, y, z, w) make_float4((x), (y), (z), (w))
#define ACV_RGB(v) make_float3((v).x, (v).y, (v).z)
#define ACV_ALPHA(v) ((v).w)
#define ACV_FMAX(a, b) fmaxf((a), (b))
#define ACV_EXP(v) expf(v)

