/*
 * Reads a file of raw binary32 floats, replaces each by the C runtime's single-precision
 * exponential, and writes them out in the same order and byte form.
 */
#include "LibraryExp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace corvane::run {

void writeLibraryExp(const std::string& argumentsPath, const std::string& resultsPath) {
  std::ifstream in(argumentsPath, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file size; a failed open gives -1, so a missing file or a
  // size such as 10 bytes throws.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0 || size % 4 != 0) {
    throw std::runtime_error("cannot read whole floats from " + argumentsPath);
  }
  std::vector<float> values(static_cast<std::size_t>(size / 4));
  if (!in.seekg(0) || !in.read(reinterpret_cast<char*>(values.data()), size)) {
    throw std::runtime_error("cannot read " + argumentsPath);
  }
  for (float& v : values) {
    v = std::exp(v);  // the C runtime's expf, as the effect calls it
  }
  std::ofstream out(resultsPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(values.data()), size);
  if (!out) {
    throw std::runtime_error("cannot write " + resultsPath);
  }
}

}  // namespace corvane::run
