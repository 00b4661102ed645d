// The CUDA built-ins that a kernel text uses, for compiling it as C++ on the CPU: the
// function qualifiers, the vector types and their constructors, and the built-in variables
// threadIdx, blockIdx, blockDim and gridDim, which the launcher below sets for each thread
// it runs. The maths functions (fmaxf, fminf, expf) are the C library's single-precision
// ones from <cmath>.
//
// Included inside a namespace of its own by each CPU build of a kernel text, after <cmath>,
// <cstddef>, <type_traits> and <utility>, so that every build has its own copy; no include
// guard for that reason.

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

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

inline float2 make_float2(float x, float y) { return float2{x, y}; }
inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }

struct uint3 {
  unsigned x;
  unsigned y;
  unsigned z;
};
using dim3 = uint3;

// Per thread of the CPU, like the built-ins per thread of the GPU.
thread_local uint3 threadIdx;
thread_local uint3 blockIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

// Runs `kernel` for every thread of every block of `shape`, block by block, with the
// parameters read from the launch's argument array.
template <typename... Params, std::size_t... I>
void runKernelGrid(void (*kernel)(Params...), const corvane::cudart::device::GridShape& shape,
                   void* const* args, std::index_sequence<I...> /*indices*/) {
  gridDim = dim3{shape.grid[0], shape.grid[1], shape.grid[2]};
  blockDim = dim3{shape.block[0], shape.block[1], shape.block[2]};
  for (unsigned bz = 0; bz < gridDim.z; ++bz) {
    for (unsigned by = 0; by < gridDim.y; ++by) {
      for (unsigned bx = 0; bx < gridDim.x; ++bx) {
        blockIdx = uint3{bx, by, bz};
        for (unsigned tz = 0; tz < blockDim.z; ++tz) {
          for (unsigned ty = 0; ty < blockDim.y; ++ty) {
            for (unsigned tx = 0; tx < blockDim.x; ++tx) {
              threadIdx = uint3{tx, ty, tz};
              kernel(*static_cast<std::remove_reference_t<Params>*>(args[I])...);
            }
          }
        }
      }
    }
  }
}

template <typename... Params>
void runKernelGrid(void (*kernel)(Params...), const corvane::cudart::device::GridShape& shape,
                   void* const* args) {
  runKernelGrid(kernel, shape, args, std::index_sequence_for<Params...>{});
}

// The byte size of each parameter of `kernel`'s type.
template <typename Kernel>
struct KernelParameterSizes;
template <typename... Params>
struct KernelParameterSizes<void(Params...)> {
  static constexpr std::size_t count = sizeof...(Params);
  static constexpr std::size_t sizes[sizeof...(Params)] = {sizeof(Params)...};
};
