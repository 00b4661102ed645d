// The stand-in's CPU build of the project's Metal kernel text: the generated text itself
// (gpu/kernels: prelude_metal.metal, the kernel structures and the shared body), compiled here
// as C++ through the <metal_stdlib> shim in shim/, and registered with that same text, byte
// for byte (embedded from the same file at build time), so that the library compiler accepts
// exactly it.
#include <cstddef>
#include <cstring>

#include "KernelBuilds.h"

// From the generated source that embeds ae_corvane.metal.
extern const char kCorvaneMetalKernelText[];

// From here on `kernel`, `device` and `constant` are macros.
#include <metal_stdlib>

namespace corvane_metal_text {
#include "ae_corvane.metal"
}  // namespace corvane_metal_text

namespace corvane::metal {

namespace {

namespace text = corvane_metal_text;

// ae_corvane(input [[buffer(0)]], output [[buffer(1)]], params [[buffer(2)]], position).
const char* checkAeCorvane(const KernelArguments& arguments) {
  if (arguments.bindings[0].data == nullptr) {
    return "ae_corvane: nothing bound at buffer index 0 (input)";
  }
  if (arguments.bindings[1].data == nullptr) {
    return "ae_corvane: nothing bound at buffer index 1 (output)";
  }
  if (arguments.bindings[2].data == nullptr ||
      arguments.bindings[2].length < sizeof(text::ACVKernelParams)) {
    return "ae_corvane: buffer index 2 (params) holds less than one parameter block";
  }
  return nullptr;
}

void runAeCorvane(const KernelArguments& arguments, ThreadPosition position) {
  text::ae_corvane(static_cast<const text::PixelBGRA*>(arguments.bindings[0].data),
                   static_cast<text::PixelBGRA*>(arguments.bindings[1].data),
                   *static_cast<const text::ACVKernelParams*>(arguments.bindings[2].data),
                   ::metal::uint2{position.x, position.y});
}

const KernelFunction kFunctions[] = {{"ae_corvane", checkAeCorvane, runAeCorvane}};

}  // namespace

const KernelText* kernelTextFor(const char* source) {
  static const KernelText kTexts[] = {
      {kCorvaneMetalKernelText, kFunctions, sizeof(kFunctions) / sizeof(kFunctions[0])}};
  for (const KernelText& t : kTexts) {
    if (std::strcmp(t.text, source) == 0) {
      return &t;
    }
  }
  return nullptr;
}

}  // namespace corvane::metal
