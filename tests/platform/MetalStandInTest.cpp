// The Foundation and Metal stand-ins driven by messages as a host and a backend drive them:
// strings and errors, the library compiler that accepts exactly the kernel text it has a CPU
// build of, pipelines with their device's thread limits, dispatches run over the grid with
// partial threadgroups, queues that run committed work on their own thread, and the test
// controls (makers answering nil, failing commits, held queues).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ACVCpuKernel.h"
#include "ACVKernelSource.h"
#include "ACVKernelTypes.h"
#include "corvane/metal/Control.h"
#include "corvane/metal/Metal.h"
#include "corvane/objc/Control.h"
#include "corvane/objc/Runtime.h"

namespace {

namespace metal = corvane::metal;
namespace objc = corvane::objc;

// A message with the method's exact type; callers pass arguments of exactly the types A.
template <typename R, typename... A>
R send(id receiver, const char* selector, A... args) {
  // Casting objc_msgSend to a function type built from R and A makes each argument travel in
  // exactly its declared type, which is why callers must name A precisely (NSUInteger, not int).
  // The selector is looked up by its text on every call, so this depends on sel_registerName
  // giving back one SEL per name.
  return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector),
                                                              args...);
}

// The UTF8String bytes are copied into a std::string, so the result stays usable after the pool
// that owns the NSString drains.
std::string textOf(id string) { return send<const char*>(string, "UTF8String"); }

// The NSString class object itself is the receiver. StringsComeWithoutAReference shows the answer
// belongs to the current pool with a retain count of 1, so callers never release it, and a null
// text answers nil.
id nsString(const char* text) {
  return send<id, const char*>(reinterpret_cast<id>(objc_getClass("NSString")),
                               "stringWithUTF8String:", text);
}

// Every new buffer is filled with this word, so any float the dispatch leaves alone keeps exactly
// these bits; written and unwritten pixels can then be told apart afterwards.
constexpr std::uint32_t kGuard = 0x7FC0A7A7u;  // a quiet NaN that the kernel never writes

bool isGuard(float v) {
  // The bits are read through memcpy because comparing the float itself with == is false for any
  // NaN, the guard included.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits == kGuard;
}

// The raw bytes of whole pixels are compared, so two NaNs match only when their bits are
// identical, and 0.0 and -0.0 count as different.
bool sameBits(const PixelBGRA& a, const PixelBGRA& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A frame of the kernel: its block, an input whose alpha varies, and the output's size.
struct Frame {
  // Output, input and layer all share w, h and rowPixels. The input therefore spans rowPixels*h
  // pixels, padding columns included.
  Frame(unsigned w, unsigned h, unsigned rowPixels) {
    params.width = w;
    params.height = h;
    params.rowPixels = rowPixels;
    // This matches the loop below, which fills points[0..7] and colors[0..7].
    params.pointCount = 8;
    params.inputWidth = w;
    params.inputHeight = h;
    params.inputRowPixels = rowPixels;
    params.layerWidth = w;
    params.layerHeight = h;
    params.downsampleX = 1.0f;
    params.downsampleY = 1.0f;
    params.sigma = 0.3f;
    params.gamma = 1.5f;
    for (int i = 0; i < 8; ++i) {
      // The points lie on a circle of radius 0.4 around (0.5, 0.5), spaced 0.8 radians apart; for
      // example, i=0 gives (0.9, 0.5).
      params.points[i] = {0.5f + 0.4f * std::cos(0.8f * static_cast<float>(i)),
                          0.5f + 0.4f * std::sin(0.8f * static_cast<float>(i))};
      // For example, i=7 gives {0.875, 0.3, 0.3, 0.9}, so every channel changes from one point to
      // the next.
      params.colors[i] = {0.125f * static_cast<float>(i), 1.0f - 0.1f * static_cast<float>(i), 0.3f,
                          0.2f + 0.1f * static_cast<float>(i)};
    }
    // For Frame(0, 0, 1) this is empty, which is the case newInput guards against.
    input.resize(static_cast<size_t>(rowPixels) * h);
    for (size_t k = 0; k < input.size(); ++k) {
      // Alpha cycles through (k%7)/4 - 0.25: k%7=0 gives -0.25 and k%7=6 gives 1.25, so some
      // inputs lie outside [0, 1].
      input[k] = PixelBGRA{0.5f, 0.5f, 0.5f, static_cast<float>(k % 7) / 4.0f - 0.25f};
    }
  }
  // This counts padding columns as well: Frame(37, 23, 40) needs 40*23 = 920 pixels, and Frame(0,
  // 0, 1) needs 0 bytes.
  size_t outputBytes() const { return sizeof(PixelBGRA) * params.rowPixels * params.height; }

  ACVKernelParams params = {};
  std::vector<PixelBGRA> input;
};

class MetalStandIn : public ::testing::Test {
 protected:
  // Controls are reset and the dispatch records cleared before the device and queue are made. That
  // way switches or records left by an earlier test cannot affect this test's objects or its
  // record counts.
  void SetUp() override {
    metal::resetControls();
    metal::setDispatchRecording(true);
    metal::clearDispatchRecords();
    device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(device, nullptr);
    queue = send<id>(device, "newCommandQueue");
    ASSERT_NE(queue, nullptr);
  }
  // objc_release(nullptr) does nothing (ReferenceCountsFreeAtZero), so a test that never built a
  // pipeline tears down the same way. A test that drops `pipeline` must release the old one
  // itself.
  void TearDown() override {
    metal::resetControls();
    metal::setDispatchRecording(false);
    objc_release(pipeline);
    objc_release(queue);
    objc_release(device);
  }

  // A buffer of `bytes` bytes holding guard words (whole pixels).
  id newBuffer(size_t bytes) {
    // The answer can be nil (a zero length does this in BuffersAndDevices), which is why the fill
    // is skipped then.
    const id buffer = send<id, NSUInteger, NSUInteger>(
        device, "newBufferWithLength:options:", bytes, MTLResourceStorageModeShared);
    if (buffer != nullptr) {
      // bytes/4 guard words are written, so a length that is a multiple of 4 gets the guard in
      // every byte.
      const std::vector<std::uint32_t> guard(bytes / 4, kGuard);
      std::memcpy(send<void*>(buffer, "contents"), guard.data(), guard.size() * 4);
    }
    return buffer;
  }

  // A buffer holding the frame's input (one guard pixel for an empty one).
  id newInput(const Frame& frame) {
    // A minimum of one pixel is used because a zero-length request answers nil. This way an empty
    // frame still binds a real buffer at index 0.
    const id buffer = newBuffer(sizeof(PixelBGRA) * std::max<size_t>(frame.input.size(), 1));
    if (!frame.input.empty()) {
      std::memcpy(send<void*>(buffer, "contents"), frame.input.data(),
                  sizeof(PixelBGRA) * frame.input.size());
    }
    return buffer;
  }

  // The pipeline of ae_corvane on `device`, kept by the fixture.
  id aeCorvane() {
    // The pipeline is built once and cached. A test that needs a fresh one clears `pipeline`
    // first. The compile error is not checked here, and the library and function are given back at
    // once, leaving the pipeline as the only object kept.
    if (pipeline == nullptr) {
      id error = nullptr;
      const id library = send<id, id, id, id*>(device, "newLibraryWithSource:options:error:",
                                               nsString(ACVMetalKernelSource), nullptr, &error);
      const id function = send<id, id>(library, "newFunctionWithName:", nsString("ae_corvane"));
      pipeline =
          send<id, id, id*>(device, "newComputePipelineStateWithFunction:error:", function, &error);
      objc_release(function);
      objc_release(library);
    }
    return pipeline;
  }

  // One dispatch of ae_corvane over `grid` in a new command buffer of `q`, not committed.
  id encode(id q, const Frame& frame, id input, id output, MTLSize grid, MTLSize group,
            bool withParams = true) {
    // "commandBuffer" is not a new... message, so the buffer and its encoder belong to whichever
    // pool is current. Callers commit the buffer but never release it.
    const id buffer = send<id>(q, "commandBuffer");
    const id encoder = send<id>(buffer, "computeCommandEncoder");
    send<void, id>(encoder, "setComputePipelineState:", aeCorvane());
    send<void, id, NSUInteger, NSUInteger>(encoder, "setBuffer:offset:atIndex:", input, 0, 0);
    send<void, id, NSUInteger, NSUInteger>(encoder, "setBuffer:offset:atIndex:", output, 0, 1);
    // When withParams is false, index 2 stays unbound. FailingCommitsAndDispatchesThatCannotRun
    // expects that dispatch to end in an error with nothing run.
    if (withParams) {
      send<void, const void*, NSUInteger, NSUInteger>(
          encoder, "setBytes:length:atIndex:", &frame.params, sizeof(frame.params), 2);
    }
    // The grid need not be a multiple of the group. The recorded threadgroup count rounds up, and
    // the last group is cut to what remains.
    send<void, MTLSize, MTLSize>(encoder, "dispatchThreads:threadsPerThreadgroup:", grid, group);
    send<void>(encoder, "endEncoding");
    return buffer;
  }

  static NSUInteger status(id buffer) { return send<NSUInteger>(buffer, "status"); }

  // This is declared before the ids, so it exists during SetUp and every test body and drains only
  // when the fixture is destroyed, after TearDown. Pool-owned command buffers and strings land
  // here.
  objc::AutoreleasePool pool;
  id device = nullptr;
  id queue = nullptr;
  id pipeline = nullptr;
};

// ---- Foundation -------------------------------------------------------------------------------

TEST_F(MetalStandIn, StringsComeWithoutAReference) {
  // The count is taken relative to the starting value, because strings made elsewhere may still be
  // alive.
  const long before = objc::liveObjects("NSString");
  {
    // The inner pool drains at the closing brace, and that is what brings the count back to
    // `before`.
    const objc::AutoreleasePool inner;
    const id string = nsString("héllo, world");
    EXPECT_EQ(textOf(string), "héllo, world");
    EXPECT_EQ(objc::retainCount(string), 1);
    EXPECT_EQ(objc::liveObjects("NSString"), before + 1);
    // A null text makes no string, because the live count above rose by exactly one.
    EXPECT_EQ(nsString(nullptr), nullptr);
  }
  EXPECT_EQ(objc::liveObjects("NSString"), before);
}

// ---- the library compiler ---------------------------------------------------------------------

TEST_F(MetalStandIn, TheKernelTextCompilesAndNoOtherSource) {
  id error = nullptr;
  const id library = send<id, id, id, id*>(device, "newLibraryWithSource:options:error:",
                                           nsString(ACVMetalKernelSource), nullptr, &error);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(error, nullptr);
  const id function = send<id, id>(library, "newFunctionWithName:", nsString("ae_corvane"));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(textOf(send<id>(function, "name")), "ae_corvane");
  // A name the library lacks answers nil. This message has no error slot.
  EXPECT_EQ(send<id>(library, "newFunctionWithName:", nsString("ae_corvane2")), nullptr);
  objc_release(function);
  objc_release(library);

  // The text with one byte more, with one byte less, and another kernel language's text.
  const std::string text = ACVMetalKernelSource;
  // Only the exact kernel text compiles: one trailing space, one dropped last byte, or the OpenCL
  // text each fail the same way.
  for (const std::string& source :
       {text + " ", text.substr(0, text.size() - 1), std::string(ACVOpenCLKernelSource)}) {
    error = nullptr;
    EXPECT_EQ(send<id>(device, "newLibraryWithSource:options:error:", nsString(source.c_str()),
                       static_cast<id>(nullptr), &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(send<NSInteger>(error, "code"), 3);  // a compile failure
    EXPECT_EQ(textOf(send<id>(error, "domain")), "MTLLibraryErrorDomain");
    EXPECT_FALSE(textOf(send<id>(error, "localizedDescription")).empty());
  }
  // No error slot: still nil, and nothing is written anywhere.
  EXPECT_EQ(send<id>(device, "newLibraryWithSource:options:error:", nsString("kernel void f();"),
                     static_cast<id>(nullptr), static_cast<id*>(nullptr)),
            nullptr);
}

TEST_F(MetalStandIn, PipelinesReportTheirDevicesThreadLimits) {
  const id first = aeCorvane();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(send<NSUInteger>(first, "threadExecutionWidth"), 32u);
  EXPECT_EQ(send<NSUInteger>(first, "maxTotalThreadsPerThreadgroup"), 1024u);
  // The new limits apply only to pipelines made afterwards. Clearing `pipeline` makes aeCorvane
  // build a second one, which TearDown releases, so `first` must be released here.
  metal::setThreadLimits(device, 64, 512);
  pipeline = nullptr;
  const id second = aeCorvane();
  EXPECT_EQ(send<NSUInteger>(second, "threadExecutionWidth"), 64u);
  EXPECT_EQ(send<NSUInteger>(second, "maxTotalThreadsPerThreadgroup"), 512u);
  EXPECT_EQ(send<NSUInteger>(first, "threadExecutionWidth"), 32u);  // made before the change
  objc_release(first);
}

// ---- dispatches -------------------------------------------------------------------------------

// The kernel text's CPU build over the grid gives what the kernel body's C++ build gives, bit
// for bit (both round every operation on its own), on every output pixel; the padding stays.
TEST_F(MetalStandIn, ADispatchRunsTheKernelTextOverTheGrid) {
  struct Case {
    const char* name;
    Frame frame;
    MTLSize grid;
    MTLSize group;
    MTLSize groups;     // threadgroups per grid
    MTLSize lastGroup;  // the far corner's threadgroup
  };
  // The expected shapes are traced as follows. 37/8 rounds up to 5 groups, with a last width of
  // 37-32=5; 23/4 rounds up to 6, with a last height of 23-20=3. In the third case, 12/4=3 groups
  // and a last width of 4; 8/3 rounds up to 3, with a last height of 8-6=2. An empty grid has no
  // groups and a zero last group.
  const Case cases[] = {
      {"partial threadgroups at both far edges",
       Frame(37, 23, 40),
       {37, 23, 1},
       {8, 4, 1},
       {5, 6, 1},
       {5, 3, 1}},
      {"whole threadgroups", Frame(32, 16, 32), {32, 16, 1}, {32, 16, 1}, {1, 1, 1}, {32, 16, 1}},
      {"a grid beyond the output", Frame(9, 5, 12), {12, 8, 1}, {4, 3, 1}, {3, 3, 1}, {4, 2, 1}},
      {"an empty grid", Frame(0, 0, 1), {0, 0, 1}, {32, 16, 1}, {0, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metal::clearDispatchRecords();
    const Frame& frame = c.frame;
    const id input = newInput(frame);
    // One spare pixel is added so that the empty frame, whose outputBytes is 0, still gets a
    // non-nil buffer.
    const id output = newBuffer(frame.outputBytes() + sizeof(PixelBGRA));
    const id buffer = encode(queue, frame, input, output, c.grid, c.group);
    // Encoding alone runs nothing; the status changes only with commit.
    EXPECT_EQ(status(buffer), MTLCommandBufferStatusNotEnqueued);
    send<void>(buffer, "commit");
    send<void>(buffer, "waitUntilCompleted");
    EXPECT_EQ(status(buffer), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(send<id>(buffer, "error"), nullptr);

    const std::vector<metal::DispatchRecord> records = metal::dispatchRecords();
    ASSERT_EQ(records.size(), 1u);
    const metal::DispatchRecord& r = records[0];
    EXPECT_EQ(r.commandBuffer, buffer);
    EXPECT_EQ(r.queue, queue);
    EXPECT_EQ(r.pipeline, pipeline);
    EXPECT_EQ(r.threadsPerGrid.width, c.grid.width);
    EXPECT_EQ(r.threadsPerGrid.height, c.grid.height);
    EXPECT_EQ(r.threadsPerThreadgroup.width, c.group.width);
    EXPECT_EQ(r.threadsPerThreadgroup.height, c.group.height);
    EXPECT_EQ(r.threadgroups.width, c.groups.width);
    EXPECT_EQ(r.threadgroups.height, c.groups.height);
    EXPECT_EQ(r.lastThreadgroup.width, c.lastGroup.width);
    EXPECT_EQ(r.lastThreadgroup.height, c.lastGroup.height);
    // Every grid thread runs, including those past the output. In the third case 12*8=96 threads
    // run for 9*5=45 pixels, and the `written` check below shows the extra threads write nothing.
    EXPECT_EQ(r.threadsRun, c.grid.width * c.grid.height * c.grid.depth);
    ASSERT_EQ(r.bindings.size(), 3u);
    EXPECT_EQ(r.bindings[0].buffer, input);
    EXPECT_EQ(r.bindings[1].buffer, output);
    // setBytes leaves no buffer in the record, only a copy of the bytes, which is compared below.
    EXPECT_EQ(r.bindings[2].buffer, nullptr);
    ASSERT_EQ(r.bindings[2].bytes.size(), sizeof(ACVKernelParams));
    EXPECT_EQ(std::memcmp(r.bindings[2].bytes.data(), &frame.params, sizeof(ACVKernelParams)), 0);

    const auto* contents = static_cast<const PixelBGRA*>(send<void*>(output, "contents"));
    const std::vector<PixelBGRA> got(contents,
                                     contents + frame.params.rowPixels * frame.params.height);
    // ACVRunCpuKernel is given the output's width and height, so it covers exactly the output
    // pixels, while the copied guards stand for the padding.
    std::vector<PixelBGRA> reference = got;  // guards where the kernel writes nothing
    ACVRunCpuKernel(ACVCpuKernelRounding::kSeparate, frame.input.data(), reference.data(),
                    frame.params, frame.params.width, frame.params.height);
    int differences = 0;
    int written = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      differences += sameBits(got[k], reference[k]) ? 0 : 1;
      written += isGuard(got[k].alpha) ? 0 : 1;
    }
    EXPECT_EQ(differences, 0);
    // Padding columns keep their guards. For example, 37x23 with rowPixels 40 writes 851 of 920
    // pixels.
    EXPECT_EQ(written, static_cast<int>(frame.params.width * frame.params.height));
    objc_release(output);
    objc_release(input);
  }
}

TEST_F(MetalStandIn, AHeldQueueRunsNothingUntilReleased) {
  const Frame frame(16, 8, 16);
  const id input = newInput(frame);
  const id output = newBuffer(frame.outputBytes());
  // While queues are held, a commit only enqueues; nothing runs until holdQueues(false).
  metal::holdQueues(true);
  const id buffer = encode(queue, frame, input, output, {16, 8, 1}, {8, 8, 1});
  send<void>(buffer, "commit");
  // The status stops at Committed because the held queue has not started the buffer.
  EXPECT_EQ(status(buffer), MTLCommandBufferStatusCommitted);
  EXPECT_EQ(send<id>(buffer, "error"), nullptr);
  // The committed command buffer keeps what it binds until it has run.
  EXPECT_EQ(objc::retainCount(output), 2);
  EXPECT_TRUE(isGuard(static_cast<PixelBGRA*>(send<void*>(output, "contents"))[0].alpha));
  EXPECT_TRUE(metal::dispatchRecords().empty());

  metal::holdQueues(false);
  // Lifting the hold lets the queue's thread run the buffer, and waitUntilCompleted blocks until
  // it has.
  send<void>(buffer, "waitUntilCompleted");
  EXPECT_EQ(status(buffer), MTLCommandBufferStatusCompleted);
  EXPECT_FALSE(isGuard(static_cast<PixelBGRA*>(send<void*>(output, "contents"))[0].alpha));
  // The retain count is checked only after every queue has gone idle, so the buffer's hold on
  // `output` is gone by then.
  metal::waitForAllQueues();
  EXPECT_EQ(objc::retainCount(output), 1);
  objc_release(output);
  objc_release(input);
}

TEST_F(MetalStandIn, FailingCommitsAndDispatchesThatCannotRun) {
  const Frame frame(8, 4, 8);
  const id input = newInput(frame);
  const id output = newBuffer(frame.outputBytes());
  struct Case {
    const char* name;
    bool commitFails;
    MTLSize group;
    bool withParams;
  };
  const Case cases[] = {
      {"the commit fails (test control)", true, {8, 4, 1}, true},
      {"a threadgroup with a zero dimension", false, {8, 0, 1}, true},
      {"no parameter block bound", false, {8, 4, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is set on every case, so only the first case commits with it on.
    metal::setCommitFails(c.commitFails);
    const id buffer = encode(queue, frame, input, output, {8, 4, 1}, c.group, c.withParams);
    send<void>(buffer, "commit");
    if (c.commitFails) {
      EXPECT_EQ(status(buffer), MTLCommandBufferStatusError);  // at once
    }
    send<void>(buffer, "waitUntilCompleted");
    // Whatever the cause, the buffer ends in Error with an MTLCommandBufferErrorDomain error. The
    // first output pixel keeps its guard, and no dispatch is recorded.
    EXPECT_EQ(status(buffer), MTLCommandBufferStatusError);
    const id error = send<id>(buffer, "error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(textOf(send<id>(error, "domain")), "MTLCommandBufferErrorDomain");
    EXPECT_TRUE(isGuard(static_cast<PixelBGRA*>(send<void*>(output, "contents"))[0].alpha));
    EXPECT_TRUE(metal::dispatchRecords().empty());
  }
  objc_release(output);
  objc_release(input);
}

// Each maker answers nil while its switch is on (with an NSError where it has an error slot),
// and makes its object again once it is off.
TEST_F(MetalStandIn, MakersAnswerNilOnDemand) {
  aeCorvane();
  id error = nullptr;
  id library = nullptr;
  id function = nullptr;
  struct Case {
    metal::Maker maker;
    std::function<id()> make;
    bool reportsError;
  };
  // The cases run in order and share state through the captured references: the library case fills
  // `library` for the function case, which fills `function` for the pipeline case. Reordering them
  // would message nil.
  const Case cases[] = {
      {metal::Maker::kCommandQueue, [&] { return send<id>(device, "newCommandQueue"); }, false},
      {metal::Maker::kLibrary,
       [&] {
         return library = send<id, id, id, id*>(device, "newLibraryWithSource:options:error:",
                                                nsString(ACVMetalKernelSource), nullptr, &error);
       },
       true},
      {metal::Maker::kFunction,
       [&] {
         return function = send<id, id>(library, "newFunctionWithName:", nsString("ae_corvane"));
       },
       false},
      {metal::Maker::kPipeline,
       [&] {
         return send<id, id, id*>(device, "newComputePipelineStateWithFunction:error:", function,
                                  &error);
       },
       true},
      {metal::Maker::kCommandBuffer, [&] { return send<id>(queue, "commandBuffer"); }, false},
      {metal::Maker::kCommandEncoder,
       [&] {
         const id buffer = send<id>(queue, "commandBuffer");
         const id encoder = send<id>(buffer, "computeCommandEncoder");
         if (encoder != nullptr) {
           send<void>(encoder, "endEncoding");
         }
         return encoder;
       },
       false},
  };
  for (const Case& c : cases) {
    // The maker's number labels failures, since Case has no name.
    SCOPED_TRACE(static_cast<int>(c.maker));
    metal::setMakerFails(c.maker, true);
    error = nullptr;
    EXPECT_EQ(c.make(), nullptr);
    // Only the library and pipeline makers have an error slot, so only they report an NSError when
    // made to fail.
    EXPECT_EQ(error != nullptr, c.reportsError);
    metal::setMakerFails(c.maker, false);
    error = nullptr;
    const id made = c.make();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(error, nullptr);
    // Objects from "new..." messages belong to the caller; the others to the pool.
    if (made != library && made != function && c.maker != metal::Maker::kCommandBuffer &&
        c.maker != metal::Maker::kCommandEncoder) {
      objc_release(made);
    }
  }
  objc_release(function);
  objc_release(library);
}

// Command buffers and encoders live until the pool that got them is drained and their work has
// run; a queue given back with work pending runs it before it goes.
TEST_F(MetalStandIn, WhatLivesHowLong) {
  const Frame frame(8, 8, 8);
  const id input = newInput(frame);
  const id output = newBuffer(frame.outputBytes());
  aeCorvane();
  // Counts are taken after aeCorvane so its objects are already included in the baseline.
  const long buffersBefore = objc::liveObjects("MTLCommandBuffer");
  const long encodersBefore = objc::liveObjects("MTLComputeCommandEncoder");
  const long queuesBefore = objc::liveObjects("MTLCommandQueue");
  const id ownQueue = send<id>(device, "newCommandQueue");
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), queuesBefore + 1);
  {
    const objc::AutoreleasePool inner;
    metal::holdQueues(true);
    // The command buffer and its encoder go into the inner pool. The commit to the held queue adds
    // the queue's own hold on the buffer.
    send<void>(encode(ownQueue, frame, input, output, {8, 8, 1}, {4, 4, 1}), "commit");
    EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), buffersBefore + 1);
    EXPECT_EQ(objc::liveObjects("MTLComputeCommandEncoder"), encodersBefore + 1);
  }
  // Draining the inner pool frees the encoder, but the committed buffer outlives it.
  EXPECT_EQ(objc::liveObjects("MTLComputeCommandEncoder"), encodersBefore);
  EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), buffersBefore + 1);  // the queue holds it
  // This thread lifts the hold while the main thread is blocked in objc_release below. Without it,
  // that release would wait on held work forever.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    metal::holdQueues(false);
  });
  objc_release(ownQueue);  // returns once the queue has run its work
  release.join();
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), queuesBefore);
  EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), buffersBefore);
  EXPECT_FALSE(isGuard(static_cast<PixelBGRA*>(send<void*>(output, "contents"))[0].alpha));
  // A retain count of 1 shows the run buffer no longer holds `output`.
  EXPECT_EQ(objc::retainCount(output), 1);
  objc_release(output);
  objc_release(input);
}

TEST_F(MetalStandIn, ManyThreadsCommittingToOneQueue) {
  const Frame frame(12, 6, 12);
  const id input = newInput(frame);
  aeCorvane();
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<id> outputs;
  for (int t = 0; t < kThreads; ++t) {
    outputs.push_back(newBuffer(frame.outputBytes()));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own output, and its per-round pool drains that round's command
    // buffer and encoder.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const objc::AutoreleasePool threadPool;
        send<void>(
            encode(queue, frame, input, outputs[static_cast<size_t>(t)], {12, 6, 1}, {4, 2, 1}),
            "commit");
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  // Commits return before their work runs, so the records are counted only once all queues are
  // idle: 4*25 = 100.
  metal::waitForAllQueues();
  EXPECT_EQ(metal::dispatchRecords().size(), static_cast<size_t>(kThreads * kRounds));
  for (const id output : outputs) {
    // Pixel 71 is the last of 12*6 = 72, so it is written only if each dispatch covered the whole
    // grid.
    EXPECT_FALSE(isGuard(static_cast<PixelBGRA*>(send<void*>(output, "contents"))[71].alpha));
    objc_release(output);
  }
  objc_release(input);
}

TEST_F(MetalStandIn, BuffersAndDevices) {
  EXPECT_EQ(send<id>(device, "newBufferWithLength:options:", NSUInteger{0},
                     NSUInteger{MTLResourceStorageModeShared}),
            nullptr);
  const id buffer = send<id>(device, "newBufferWithLength:options:", NSUInteger{40},
                             NSUInteger{MTLResourceStorageModeShared});
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(send<NSUInteger>(buffer, "length"), 40u);
  const auto* bytes = static_cast<const unsigned char*>(send<void*>(buffer, "contents"));
  // A new buffer starts zeroed; the fixture's newBuffer then overwrites this with guards.
  EXPECT_EQ(std::count(bytes, bytes + 40, 0), 40);
  objc_release(buffer);
  EXPECT_FALSE(textOf(send<id>(device, "name")).empty());
  const id other = MTLCreateSystemDefaultDevice();
  // Each call to MTLCreateSystemDefaultDevice gives a separate object, so both must be released.
  EXPECT_NE(other, device);
  objc_release(other);
}

// What the real framework refuses as a programming error ends the program here.
TEST_F(MetalStandIn, MisuseAborts) {
  // The threadsafe style runs each death check in a freshly started child process, which matters
  // here because queues run work on their own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto openEncoder = [this] {
    // The buffer and encoder come from "commandBuffer" and "computeCommandEncoder", so they belong
    // to the current pool and are never released here.
    return send<id>(send<id>(queue, "commandBuffer"), "computeCommandEncoder");
  };
  const auto endTwice = [&] {
    const id encoder = openEncoder();
    send<void>(encoder, "endEncoding");
    send<void>(encoder, "endEncoding");
  };
  const auto commitWhileEncoding = [this] {
    const id buffer = send<id>(queue, "commandBuffer");
    send<id>(buffer, "computeCommandEncoder");
    send<void>(buffer, "commit");
  };
  const auto neverEnded = [&] {
    // The inner pool drains at the closing brace and frees the still-open encoder, which is the
    // misuse being checked.
    const objc::AutoreleasePool inner;
    openEncoder();
  };
  const auto tooManyBytes = [&] {
    // 4097 bytes is one more than the 4096 bytes the abort message names.
    const std::vector<unsigned char> bytes(4097);
    send<void, const void*, NSUInteger, NSUInteger>(
        openEncoder(), "setBytes:length:atIndex:", bytes.data(), bytes.size(), 0);
  };
  const auto notAPipeline = [&] {
    send<void, id>(openEncoder(), "setComputePipelineState:", device);
  };
  EXPECT_DEATH(endTwice(), "after endEncoding");
  EXPECT_DEATH(commitWhileEncoding(), "commit while an encoder is open");
  EXPECT_DEATH(neverEnded(), "freed without endEncoding");
  EXPECT_DEATH(tooManyBytes(), "more than 4096 bytes");
  EXPECT_DEATH(notAPipeline(), "MTLComputePipelineState expected");
}

}  // namespace
