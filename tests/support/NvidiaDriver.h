// Whether this machine has an NVIDIA driver that NVIDIA's CUDA runtime could load: the tests of
// the deliverable's missing-driver path only hold where there is none.
#pragma once

#include <dlfcn.h>

inline bool nvidiaDriverPresent() {
  void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (driver == nullptr) {
    return false;
  }
  dlclose(driver);
  return true;
}
