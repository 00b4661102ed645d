// The kernel program itself: the three texts hold the one shared body after their preludes,
// each declares the parameter block with the host's layout, and the OpenCL text, run with
// hand-made parameter blocks, follows the kernel's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ACVKernelSource.h"
#include "KernelReference.h"
#include "OpenCLBackendCalls.h"
#include "corvane/host/GpuWorld.h"

namespace gputest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string kernelFile(const char* name) {
  return readFile(std::string(CORVANE_SOURCE_DIR) + "/gpu/kernels/" + name);
}

// ---- the texts ----------------------------------------------------------------------------

// A text is its prelude, with the kernel structures in place of the prelude's
// "// [kernel-types]" line, followed by the shared body.
void expectJoined(const std::string& text, const std::string& prelude, const std::string& body) {
  const std::string slot = "// [kernel-types]\n";
  const size_t at = prelude.find(slot);
  ASSERT_NE(at, std::string::npos);
  const std::string head = prelude.substr(0, at);
  const std::string tail = prelude.substr(at + slot.size()) + body;
  ASSERT_GT(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string types = text.substr(head.size(), text.size() - head.size() - tail.size());
  for (const char* name : {"PixelBGRA", "ACVKernelPoint", "ACVKernelColor", "ACVKernelParams"}) {
    EXPECT_NE(types.find(std::string("struct ") + name + " {"), std::string::npos) << name;
  }
  EXPECT_EQ(types.find("int32_t"), std::string::npos);
}

TEST(KernelTexts, EachIsItsPreludeWithTheTypesFollowedByTheSharedBody) {
  const std::string body = kernelFile("ae_corvane_body.inc");
  ASSERT_GT(body.size(), 1000u);
  expectJoined(ACVOpenCLKernelSource, kernelFile("prelude_opencl.cl"), body);
  expectJoined(ACVMetalKernelSource, kernelFile("prelude_metal.metal"), body);
#ifdef CORVANE_CUDA_TEXT
  expectJoined(readFile(CORVANE_CUDA_TEXT), kernelFile("prelude_cuda.cuh"), body);
#endif
  // OpenCL C declares the structures as named type definitions.
  EXPECT_NE(std::string(ACVOpenCLKernelSource).find("} ACVKernelParams;"), std::string::npos);
}

// The members of `struct ... ACVKernelParams` as (type, name) in declaration order.
std::vector<std::pair<std::string, std::string>> paramsMembers(const std::string& text) {
  const std::regex block(R"(struct ACVKernelParams \{([^}]*)\})");
  std::smatch found;
  std::vector<std::pair<std::string, std::string>> members;
  if (!std::regex_search(text, found, block)) {
    return members;
  }
  const std::string inside = found[1].str();
  const std::regex member(R"((\w+)\s+(\w+(\[8\])?);)");
  for (auto it = std::sregex_iterator(inside.begin(), inside.end(), member);
       it != std::sregex_iterator(); ++it) {
    members.emplace_back((*it)[1].str(), (*it)[2].str());
  }
  return members;
}

const std::vector<std::pair<std::string, std::string>> kParamsLayout = {
    {"uint", "width"},
    {"uint", "height"},
    {"uint", "rowPixels"},
    {"uint", "pointCount"},
    {"uint", "inputWidth"},
    {"uint", "inputHeight"},
    {"uint", "inputRowPixels"},
    {"int", "originX"},
    {"int", "originY"},
    {"int", "inputOriginX"},
    {"int", "inputOriginY"},
    {"uint", "layerWidth"},
    {"uint", "layerHeight"},
    {"float", "downsampleX"},
    {"float", "downsampleY"},
    {"float", "sigma"},
    {"float", "gamma"},
    {"ACVKernelPoint", "points[8]"},
    {"ACVKernelColor", "colors[8]"}};

TEST(KernelTexts, MetalDeclaresTheBlockAndBindsTheThreeBuffers) {
  const std::string metal = ACVMetalKernelSource;
  EXPECT_EQ(paramsMembers(metal), kParamsLayout);
  EXPECT_NE(metal.find("#include <metal_stdlib>\nusing namespace metal;"), std::string::npos);
  EXPECT_NE(metal.find("struct ACVKernelPoint {\n  float x;\n  float y;\n};"), std::string::npos);
  EXPECT_NE(
      metal.find("struct ACVKernelColor {\n  float r;\n  float g;\n  float b;\n  float a;\n};"),
      std::string::npos);
  EXPECT_NE(metal.find("struct PixelBGRA {\n  float blue;\n  float green;\n  float red;\n"
                       "  float alpha;\n};"),
            std::string::npos);
  EXPECT_NE(metal.find("device const PixelBGRA* input [[buffer(0)]]"), std::string::npos);
  EXPECT_NE(metal.find("device PixelBGRA* output [[buffer(1)]]"), std::string::npos);
  EXPECT_NE(metal.find("constant ACVKernelParams& params [[buffer(2)]]"), std::string::npos);
  EXPECT_NE(metal.find("uint2 gid [[thread_position_in_grid]]"), std::string::npos);
  EXPECT_NE(metal.find("ACV_KERNEL void ae_corvane("), std::string::npos);
  EXPECT_NE(metal.find("#define ACV_KERNEL kernel\n"), std::string::npos);
  // No vector types in the block: every member is a 4-byte scalar or an array of structs of
  // them, so the block has no padding.
  EXPECT_EQ(metal.find("packed_"), std::string::npos);
}

TEST(KernelTexts, OpenCLDeclaresTheSameMembers) {
  EXPECT_EQ(paramsMembers(ACVOpenCLKernelSource), kParamsLayout);
#ifdef CORVANE_CUDA_TEXT
  EXPECT_EQ(paramsMembers(readFile(CORVANE_CUDA_TEXT)), kParamsLayout);
#endif
}

// ---- the OpenCL text on the device -----------------------------------------------------------

void check(cl_int status) { ASSERT_EQ(status, CL_SUCCESS); }

// The OpenCL text built on the shared device, optionally with more source after it.
class OpenCLProgram {
 public:
  explicit OpenCLProgram(const char* extra = "") : shared_(sharedDevice()), device_(*shared_) {
    const char* sources[] = {ACVOpenCLKernelSource, extra};
    cl_int status = CL_SUCCESS;
    program_ = clCreateProgramWithSource(device_.context(), 2, sources, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    const cl_device_id id = device_.device();
    status = clBuildProgram(program_, 1, &id, "", nullptr, nullptr);
    if (status != CL_SUCCESS) {
      size_t size = 0;
      clGetProgramBuildInfo(program_, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
      std::string log(size, '\0');
      clGetProgramBuildInfo(program_, id, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
      ADD_FAILURE() << "build failed: " << log;
    }
  }
  ~OpenCLProgram() { clReleaseProgram(program_); }
  OpenCLProgram(const OpenCLProgram&) = delete;
  OpenCLProgram& operator=(const OpenCLProgram&) = delete;

  cl_kernel kernel(const char* name) {
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program_, name, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return k;
  }
  ClDevice& device() { return device_; }

 private:
  std::shared_ptr<ClDevice> shared_;
  ClDevice& device_;
  cl_program program_ = nullptr;
};

TEST(KernelTexts, OpenCLBlockHasTheHostLayoutOnTheDevice) {
  const char* probe = R"CL(
#define ACV_OFFSET(member) (uint)((__constant char*)&params->member - (__constant char*)params)
__kernel void acv_layout_probe(__constant ACVKernelParams* params, __global uint* out) {
  out[0] = (uint)sizeof(ACVKernelParams);
  out[1] = ACV_OFFSET(width);          out[2] = ACV_OFFSET(height);
  out[3] = ACV_OFFSET(rowPixels);      out[4] = ACV_OFFSET(pointCount);
  out[5] = ACV_OFFSET(inputWidth);     out[6] = ACV_OFFSET(inputHeight);
  out[7] = ACV_OFFSET(inputRowPixels); out[8] = ACV_OFFSET(originX);
  out[9] = ACV_OFFSET(originY);        out[10] = ACV_OFFSET(inputOriginX);
  out[11] = ACV_OFFSET(inputOriginY);  out[12] = ACV_OFFSET(layerWidth);
  out[13] = ACV_OFFSET(layerHeight);   out[14] = ACV_OFFSET(downsampleX);
  out[15] = ACV_OFFSET(downsampleY);   out[16] = ACV_OFFSET(sigma);
  out[17] = ACV_OFFSET(gamma);         out[18] = ACV_OFFSET(points);
  out[19] = ACV_OFFSET(colors);        out[20] = ACV_OFFSET(points[7].y);
  out[21] = ACV_OFFSET(colors[7].a);   out[22] = (uint)sizeof(PixelBGRA);
}
)CL";
  OpenCLProgram program(probe);
  ClDevice& device = program.device();
  cl_kernel kernel = program.kernel("acv_layout_probe");
  ACVKernelParams block = {};
  cl_int status = CL_SUCCESS;
  cl_mem params = clCreateBuffer(device.context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                 sizeof(block), &block, &status);
  check(status);
  cl_mem out =
      clCreateBuffer(device.context(), CL_MEM_WRITE_ONLY, 23 * sizeof(cl_uint), nullptr, &status);
  check(status);
  check(clSetKernelArg(kernel, 0, sizeof(cl_mem), &params));
  check(clSetKernelArg(kernel, 1, sizeof(cl_mem), &out));
  const size_t one = 1;
  check(clEnqueueNDRangeKernel(device.queue(), kernel, 1, nullptr, &one, nullptr, 0, nullptr,
                               nullptr));
  std::vector<cl_uint> got(23);
  check(clEnqueueReadBuffer(device.queue(), out, CL_TRUE, 0, got.size() * sizeof(cl_uint),
                            got.data(), 0, nullptr, nullptr));
  const std::vector<cl_uint> expected = {static_cast<cl_uint>(sizeof(ACVKernelParams)),
                                         offsetof(ACVKernelParams, width),
                                         offsetof(ACVKernelParams, height),
                                         offsetof(ACVKernelParams, rowPixels),
                                         offsetof(ACVKernelParams, pointCount),
                                         offsetof(ACVKernelParams, inputWidth),
                                         offsetof(ACVKernelParams, inputHeight),
                                         offsetof(ACVKernelParams, inputRowPixels),
                                         offsetof(ACVKernelParams, originX),
                                         offsetof(ACVKernelParams, originY),
                                         offsetof(ACVKernelParams, inputOriginX),
                                         offsetof(ACVKernelParams, inputOriginY),
                                         offsetof(ACVKernelParams, layerWidth),
                                         offsetof(ACVKernelParams, layerHeight),
                                         offsetof(ACVKernelParams, downsampleX),
                                         offsetof(ACVKernelParams, downsampleY),
                                         offsetof(ACVKernelParams, sigma),
                                         offsetof(ACVKernelParams, gamma),
                                         offsetof(ACVKernelParams, points),
                                         offsetof(ACVKernelParams, colors),
                                         offsetof(ACVKernelParams, points[7].y),
                                         offsetof(ACVKernelParams, colors[7].a),
                                         16};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got[0], 260u);
  EXPECT_EQ(got[18], 68u);
  EXPECT_EQ(got[19], 132u);
  clReleaseMemObject(params);
  clReleaseMemObject(out);
  clReleaseKernel(kernel);
}

// Runs ae_corvane over a hand-made block on an input of `input` alphas (colour channels
// set to values the kernel must ignore).
class KernelRun {
 public:
  KernelRun() : program_(), kernel_(program_.kernel("ae_corvane")) {}
  ~KernelRun() { clReleaseKernel(kernel_); }
  KernelRun(const KernelRun&) = delete;
  KernelRun& operator=(const KernelRun&) = delete;

  // Output pixels, row by row (rowPixels per row).
  std::vector<PixelBGRA> run(const ACVKernelParams& block, const std::vector<PixelBGRA>& input) {
    const size_t outCount = static_cast<size_t>(block.rowPixels) * block.height;
    const size_t global[2] = {block.width, block.height};
    return run(block, input, std::vector<PixelBGRA>(outCount == 0 ? 1 : outCount), global, nullptr);
  }

  // The same over a grid of `global` items in work-groups of `local` (null: the
  // implementation's choice), on an output buffer that starts as `out`.
  std::vector<PixelBGRA> run(const ACVKernelParams& block, const std::vector<PixelBGRA>& input,
                             std::vector<PixelBGRA> out, const size_t global[2],
                             const size_t* local) {
    ClDevice& device = program_.device();
    std::vector<PixelBGRA> in = input.empty() ? std::vector<PixelBGRA>(1) : input;
    cl_int status = CL_SUCCESS;
    cl_mem inMem = clCreateBuffer(device.context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                  in.size() * sizeof(PixelBGRA), in.data(), &status);
    cl_mem outMem = clCreateBuffer(device.context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                   out.size() * sizeof(PixelBGRA), out.data(), &status);
    ACVKernelParams copy = block;
    cl_mem paramMem = clCreateBuffer(device.context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                     sizeof(copy), &copy, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    clSetKernelArg(kernel_, 0, sizeof(cl_mem), &inMem);
    clSetKernelArg(kernel_, 1, sizeof(cl_mem), &outMem);
    clSetKernelArg(kernel_, 2, sizeof(cl_mem), &paramMem);
    EXPECT_EQ(clEnqueueNDRangeKernel(device.queue(), kernel_, 2, nullptr, global, local, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(device.queue(), outMem, CL_TRUE, 0,
                                  out.size() * sizeof(PixelBGRA), out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    clReleaseMemObject(inMem);
    clReleaseMemObject(outMem);
    clReleaseMemObject(paramMem);
    return out;
  }

 private:
  OpenCLProgram program_;
  cl_kernel kernel_;
};

// A block of `width` x `height` with a full-size input, and its input.
ACVKernelParams block(uint32_t width, uint32_t height) {
  ACVKernelParams p = {};
  p.width = width;
  p.height = height;
  p.rowPixels = width;
  p.pointCount = 8;
  p.inputWidth = width;
  p.inputHeight = height;
  p.inputRowPixels = width;
  p.layerWidth = width;
  p.layerHeight = height;
  p.downsampleX = 1.0f;
  p.downsampleY = 1.0f;
  p.sigma = 0.3f;
  p.gamma = 1.0f;
  for (int i = 0; i < 8; ++i) {
    const float t = static_cast<float>(i);
    p.points[i] = {0.1f + 0.11f * t, 0.9f - 0.1f * t};
    p.colors[i] = {0.1f * t, 1.0f - 0.1f * t, 0.5f, 0.2f + 0.1f * t};
  }
  return p;
}

std::vector<PixelBGRA> inputOf(const ACVKernelParams& p, float alpha) {
  return std::vector<PixelBGRA>(static_cast<size_t>(p.inputRowPixels) * p.inputHeight,
                                PixelBGRA{9.0f, -9.0f, 0.5f, alpha});
}

bool sameBits(const std::vector<PixelBGRA>& a, const std::vector<PixelBGRA>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelBGRA)) == 0;
}

// Pixel (0, 0) and (3, 0) of a half-resolution render stand for layer points (1, 1) and (7, 1):
// with a point at each and opacities 1 and 0, the gradient alpha at a point is its own weight
// (1) over the sum of both, and the points are one blend radius apart.
TEST(KernelRules, HalfResolutionPixelMapping) {
  KernelRun kernel;
  ACVKernelParams p = block(4, 2);
  p.layerWidth = 16;
  p.layerHeight = 16;
  p.downsampleX = 0.5f;
  p.downsampleY = 0.5f;
  p.pointCount = 2;
  p.points[0] = {1.0f / 16.0f, 1.0f / 16.0f};
  p.points[1] = {7.0f / 16.0f, 1.0f / 16.0f};
  p.colors[0] = {0.2f, 0.4f, 0.6f, 1.0f};
  p.colors[1] = {0.9f, 0.9f, 0.9f, 0.0f};
  p.sigma = 0.375f;
  const std::vector<PixelBGRA> out = kernel.run(p, inputOf(p, 1.0f));
  const float e = std::exp(-1.0f);
  EXPECT_NEAR(out[0].alpha, 1.0f / (1.0f + e), 1e-6f);
  EXPECT_NEAR(out[3].alpha, e / (1.0f + e), 1e-6f);
  EXPECT_NEAR(out[0].red, 0.2f, 1e-6f);
  EXPECT_NEAR(out[0].green, 0.4f, 1e-6f);
  EXPECT_NEAR(out[0].blue, 0.6f, 1e-6f);
}

// Values below the kernel's floors act as the floors, bit for bit.
TEST(KernelRules, FloorsOfRadiusGammaDownsampleAndLayerSize) {
  KernelRun kernel;
  const ACVKernelParams base = block(13, 7);
  const std::vector<PixelBGRA> input = inputOf(base, 0.75f);
  struct Case {
    const char* name;
    void (*low)(ACVKernelParams&);
    void (*floor)(ACVKernelParams&);
  };
  const Case cases[] = {
      {"sigma 0", [](ACVKernelParams& p) { p.sigma = 0.0f; },
       [](ACVKernelParams& p) { p.sigma = 0.0001f; }},
      {"sigma negative", [](ACVKernelParams& p) { p.sigma = -3.0f; },
       [](ACVKernelParams& p) { p.sigma = 0.0001f; }},
      {"gamma 0", [](ACVKernelParams& p) { p.gamma = 0.0f; },
       [](ACVKernelParams& p) { p.gamma = 0.01f; }},
      {"gamma below", [](ACVKernelParams& p) { p.gamma = 0.001f; },
       [](ACVKernelParams& p) { p.gamma = 0.01f; }},
      {"downsample 0", [](ACVKernelParams& p) { p.downsampleX = p.downsampleY = 0.0f; },
       [](ACVKernelParams& p) { p.downsampleX = p.downsampleY = 0.000001f; }},
      {"layer 0", [](ACVKernelParams& p) { p.layerWidth = p.layerHeight = 0; },
       [](ACVKernelParams& p) { p.layerWidth = p.layerHeight = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ACVKernelParams low = base;
    ACVKernelParams floor = base;
    c.low(low);
    c.floor(floor);
    EXPECT_TRUE(sameBits(kernel.run(low, input), kernel.run(floor, input)));
  }
}

// The point count: 0 runs no pass, above 8 uses 8.
TEST(KernelRules, PointCount) {
  KernelRun kernel;
  ACVKernelParams p = block(9, 5);
  p.colors[0] = {0.3f, 0.6f, 0.9f, 1.5f};
  const std::vector<PixelBGRA> input = inputOf(p, 1.0f);
  const std::vector<PixelBGRA> eight = kernel.run(p, input);
  p.pointCount = 12;
  EXPECT_TRUE(sameBits(kernel.run(p, input), eight));
  p.pointCount = 0;
  for (const PixelBGRA& px : kernel.run(p, input)) {
    EXPECT_EQ(px.red, 0.3f);
    EXPECT_EQ(px.green, 0.6f);
    EXPECT_EQ(px.blue, 0.9f);
    EXPECT_EQ(px.alpha, 1.0f);  // the opacity limited to 1
  }
  p.pointCount = 3;
  const std::vector<PixelBGRA> three = kernel.run(p, input);
  const KernelReference reference(p, [](int, int) { return 1.0f; });
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const KernelPixel expected = reference.at(x, y);
      EXPECT_TRUE(matchesOutcome(expected, three[y * p.rowPixels + x], 2e-5f)) << x << "," << y;
    }
  }
}

// Far from every point the nearest point's colour and opacity; on a tie the lower index.
TEST(KernelRules, NearestPointFallbackAndTies) {
  KernelRun kernel;
  ACVKernelParams p = block(4, 1);
  p.layerWidth = 4;
  p.layerHeight = 1;
  p.sigma = 0.0001f;
  p.pointCount = 3;
  // Pixel (1, 0) is at (0.375, 0.5); points 1 and 2 lie 0.25 to either side of it.
  p.points[0] = {5.0f, 5.0f};
  p.points[1] = {0.625f, 0.5f};
  p.points[2] = {0.125f, 0.5f};
  p.colors[0] = {0.0f, 0.0f, 0.0f, 1.0f};
  p.colors[1] = {0.25f, 0.5f, 2.0f, -0.5f};
  p.colors[2] = {0.75f, 0.125f, 0.5f, 0.5f};
  const std::vector<PixelBGRA> out = kernel.run(p, inputOf(p, 1.0f));
  EXPECT_EQ(out[1].red, 0.25f);  // index 1 wins the tie
  EXPECT_EQ(out[1].green, 0.5f);
  EXPECT_EQ(out[1].blue, 2.0f);   // stored colour, not limited
  EXPECT_EQ(out[1].alpha, 0.0f);  // opacity limited to 0
  EXPECT_EQ(out[0].red, 0.75f);   // (0.125, 0.5): on point 2, its weight is 1
  EXPECT_EQ(out[0].alpha, 0.5f);
}

// All opacities 0 near the points: alpha 0 and the nearest colour; the input's colour
// channels change nothing; input alpha outside 0..1 is limited.
TEST(KernelRules, ZeroOpacitiesAndInputChannels) {
  KernelRun kernel;
  ACVKernelParams p = block(11, 6);
  for (ACVKernelColor& c : p.colors) {
    c.a = 0.0f;
  }
  std::vector<PixelBGRA> input = inputOf(p, 2.5f);
  const std::vector<PixelBGRA> out = kernel.run(p, input);
  const KernelReference reference(p, [](int, int) { return 2.5f; });
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const PixelBGRA& px = out[y * p.rowPixels + x];
      EXPECT_EQ(px.alpha, 0.0f);
      const KernelPixel expected = reference.at(x, y);
      EXPECT_TRUE(matchesOutcome(expected, px, 2e-5f));
    }
  }
  ACVKernelParams q = block(11, 6);
  std::vector<PixelBGRA> otherColours = inputOf(q, 2.5f);
  for (PixelBGRA& px : otherColours) {
    px.blue = -1.0f;
    px.green = 100.0f;
    px.red = 0.0f;
  }
  EXPECT_TRUE(sameBits(kernel.run(q, input), kernel.run(q, otherColours)));
  EXPECT_TRUE(sameBits(kernel.run(q, input), kernel.run(q, inputOf(q, 1.0f))));
  EXPECT_FALSE(sameBits(kernel.run(q, input), kernel.run(q, inputOf(q, 0.5f))));
  for (const PixelBGRA& px : kernel.run(q, inputOf(q, -0.25f))) {
    EXPECT_EQ(px.alpha, 0.0f);
  }
}

// A grid enlarged to whole work-groups: the items beyond the output's width and height end
// at once, so the rest of the buffer (row padding and the rows below) keeps its guard words,
// and the output's pixels are those of the exact grid.
TEST(KernelRules, ItemsBeyondTheOutputWriteNothing) {
  KernelRun kernel;
  ACVKernelParams p = block(13, 7);
  p.rowPixels = 16;
  const std::vector<PixelBGRA> input = inputOf(block(13, 7), 0.75f);
  const std::vector<PixelBGRA> exact = kernel.run(p, input);
  PixelBGRA guard;
  constexpr uint32_t kGuard = corvane::host::GpuWorld::kGuardWord;
  const uint32_t guardWords[4] = {kGuard, kGuard, kGuard, kGuard};
  std::memcpy(&guard, guardWords, sizeof(guard));
  const size_t global[2] = {16, 16};
  const size_t local[2] = {8, 8};
  const std::vector<PixelBGRA> out =
      kernel.run(p, input, std::vector<PixelBGRA>(16 * 16, guard), global, local);
  for (size_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < 16; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const PixelBGRA& px = out[y * 16 + x];
      if (x < p.width && y < p.height) {
        EXPECT_EQ(std::memcmp(&px, &exact[y * 16 + x], sizeof(PixelBGRA)), 0);
      } else {
        EXPECT_EQ(std::memcmp(&px, &guard, sizeof(PixelBGRA)), 0);
      }
    }
  }
}

// Every point at a squared distance of at least 1e20 (points near 1e10): no point beats the
// kernel's starting distance of 1e20, so the fallback is point 0's colour with its opacity
// limited to 1, although point 3 is the nearest.
TEST(KernelRules, NearestSearchStartsAt1e20) {
  KernelRun kernel;
  ACVKernelParams p = block(1, 1);  // pixel (0, 0) is at uv (0.5, 0.5)
  for (int i = 0; i < 8; ++i) {
    p.points[i] = {-2e10f - 1e9f * static_cast<float>(i), 0.5f};
  }
  p.points[3] = {1e10f, 0.5f};  // squared distance exactly the float 1e20
  p.colors[0] = {0.1f, 0.2f, 0.3f, 1.5f};
  p.colors[3] = {0.7f, 0.8f, 0.9f, 0.6f};
  const std::vector<PixelBGRA> out = kernel.run(p, inputOf(p, 1.0f));
  EXPECT_EQ(out[0].red, 0.1f);
  EXPECT_EQ(out[0].green, 0.2f);
  EXPECT_EQ(out[0].blue, 0.3f);
  EXPECT_EQ(out[0].alpha, 1.0f);
}

}  // namespace
}  // namespace gputest
