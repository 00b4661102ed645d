// The compute capabilities the build compiled kernel images for, from CORVANE_CUDA_ARCHS, which
// the test program gets as a comma-separated string ("75,80,...,120").
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<unsigned> builtCudaTargets(const std::string& archs) {
  std::vector<unsigned> targets;
  std::stringstream list(archs);
  std::string item;
  while (std::getline(list, item, ',')) {
    targets.push_back(static_cast<unsigned>(std::stoul(item)));
  }
  return targets;
}
