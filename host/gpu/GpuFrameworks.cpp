// The GPU frameworks the simulated host offers, by name.
#include <stdexcept>

#include "corvane/host/GpuFramework.h"
#include "corvane/host/OpenCLFramework.h"
#if defined(CORVANE_HOST_METAL)
#include "corvane/host/MetalFramework.h"
#endif
#if defined(CORVANE_HOST_CUDA)
#include "corvane/host/CudaFramework.h"
#endif
#if defined(CORVANE_HOST_CUDA_HAND_OVER)
#include "corvane/host/CudaHandOverFramework.h"
#endif

namespace corvane::host {

namespace {

struct FrameworkRow {
  const char* name;
  std::shared_ptr<GpuFramework> (*open)();
};

const FrameworkRow kFrameworks[] = {
    {"opencl", [] { return std::shared_ptr<GpuFramework>(std::make_shared<OpenCLFramework>()); }},
#if defined(CORVANE_HOST_METAL)
    {"metal", [] { return std::shared_ptr<GpuFramework>(std::make_shared<MetalFramework>()); }},
#endif
#if defined(CORVANE_HOST_CUDA)
    {"cuda", [] { return std::shared_ptr<GpuFramework>(std::make_shared<CudaFramework>()); }},
#endif
#if defined(CORVANE_HOST_CUDA_HAND_OVER)
    {"cuda",
     [] { return std::shared_ptr<GpuFramework>(std::make_shared<CudaHandOverFramework>()); }},
#endif
};

}  // namespace

std::vector<std::string> gpuFrameworkNames() {
  std::vector<std::string> names;
  for (const FrameworkRow& row : kFrameworks) {
    names.emplace_back(row.name);
  }
  return names;
}

std::shared_ptr<GpuFramework> openGpuFramework(const std::string& name) {
  for (const FrameworkRow& row : kFrameworks) {
    if (name == row.name) {
      return row.open();
    }
  }
  throw std::invalid_argument("unknown GPU framework \"" + name + "\"");
}

}  // namespace corvane::host
