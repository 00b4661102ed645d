// Prints NVIDIA's CUDA runtime's name and text of each error code given as an argument, one
// line per code: "<code>\t<name>\t<text>". Linked with the static runtime, which gives them
// without a driver; the stand-in's texts are checked against these.
#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto code = static_cast<cudaError_t>(std::atoi(argv[i]));
    std::printf("%d\t%s\t%s\n", static_cast<int>(code), cudaGetErrorName(code),
                cudaGetErrorString(code));
  }
  return 0;
}
