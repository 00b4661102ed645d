// The Metal backend on the simulated host's Metal framework (the Metal stand-in), called
// directly with the host's in-data and GPU device suite, each call inside an autorelease pool
// as the host runs a command: the messages it sends and their order, the references it takes
// and gives back, every failure with what it releases and what survives, the threadgroup
// rule, a render that returns before its dispatch has run, and two threads on one record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ACVKernelParams.h"
#include "ACVMetalBackend.h"
#include "ACVMetalDeviceData.h"
#include "KernelReference.h"
#include "MetalMessages.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/MetalFramework.h"
#include "corvane/metal/Control.h"
#include "corvane/objc/Control.h"

// Device set-up allocates its record with the non-throwing new (the stand-ins use the throwing
// one); this program can make that one allocation fail.
#include "FailingNothrowNew.h"

namespace gputest {
namespace {

namespace metal = corvane::metal;
namespace objc = corvane::objc;
using corvane::host::GpuDevices;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::MetalFramework;
using corvane::host::PixelValue;
using corvane::host::SuiteMissing;

// Per-channel tolerance for device pixels against reference outcomes, much wider than the
// reference's own rounding-noise threshold.
constexpr float kTolerance = 2e-5f;

// ---- the messages -------------------------------------------------------------------------------

// A message as the log shows it: the receiver's class and the selector.
struct Sent {
  std::string receiverClass;
  std::string selector;
  bool operator==(const Sent& o) const {
    return receiverClass == o.receiverClass && selector == o.selector;
  }
  // Orders by receiver class, then by selector, so Sent values can be kept in ordered containers.
  bool operator<(const Sent& o) const {
    return receiverClass != o.receiverClass ? receiverClass < o.receiverClass
                                            : selector < o.selector;
  }
};
// Lets gtest print each element when two message vectors differ.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.receiverClass << " " << s.selector;
}

// Sent to the host's device when the host supplies no queue; it comes before kSetup.
const std::vector<Sent> kMakeQueue = {{"MTLDevice", "newCommandQueue"}};

// Set-up after the queue, in order.
const std::vector<Sent> kSetup = {
    {"NSString", "stringWithUTF8String:"},
    {"MTLDevice", "newLibraryWithSource:options:error:"},
    {"MTLLibrary", "newFunctionWithName:"},
    {"MTLDevice", "newComputePipelineStateWithFunction:error:"},
};

// One render, in order.
const std::vector<Sent> kRender = {
    {"MTLCommandQueue", "commandBuffer"},
    {"MTLCommandBuffer", "computeCommandEncoder"},
    {"MTLComputeCommandEncoder", "setComputePipelineState:"},
    {"MTLComputeCommandEncoder", "setBuffer:offset:atIndex:"},
    {"MTLComputeCommandEncoder", "setBuffer:offset:atIndex:"},
    {"MTLComputeCommandEncoder", "setBytes:length:atIndex:"},
    {"MTLComputePipelineState", "threadExecutionWidth"},
    {"MTLComputePipelineState", "maxTotalThreadsPerThreadgroup"},
    {"MTLComputeCommandEncoder", "dispatchThreads:threadsPerThreadgroup:"},
    {"MTLComputeCommandEncoder", "endEncoding"},
    {"MTLCommandBuffer", "commit"},
    {"MTLCommandBuffer", "error"},
};

// The first n messages of a sequence, used for what is sent up to a failing step; n must not
// exceed the sequence's size.
std::vector<Sent> first(const std::vector<Sent>& messages, size_t n) {
  return std::vector<Sent>(messages.begin(), messages.begin() + static_cast<long>(n));
}

std::vector<Sent> joined(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A reference the backend took (+) or gave back (-), by the object's class.
struct Reference {
  bool retain;
  std::string objectClass;
  const void* object;
  bool operator==(const Reference& o) const {
    return retain == o.retain && objectClass == o.objectClass && object == o.object;
  }
};
// Prints a retain as "+Class pointer" and a release as "-Class pointer".
std::ostream& operator<<(std::ostream& os, const Reference& r) {
  return os << (r.retain ? "+" : "-") << r.objectClass << " " << r.object;
}

// Everything the backend sent during `call`, which runs inside an autorelease pool as a host
// command does, and the references it took and gave back meanwhile (those of the code in this
// program: not the pool's nor the stand-ins' own). Every message must be one of the sixteen.
std::vector<objc::Message> sentDuring(const std::function<void()>& call,
                                      std::vector<Reference>* references = nullptr) {
  // Both logs are cleared before logging starts, so the returned log and references hold only what
  // `call` caused.
  objc::clearMessageLog();
  objc::clearReferenceLog();
  objc::setMessageLogging(true);
  objc::setReferenceLogging(true);
  {
    // The pool drains at the end of this block while logging is still on, so objects the backend
    // autoreleased are released before the logs are read.
    const objc::AutoreleasePool pool;
    call();
  }
  objc::setReferenceLogging(false);
  objc::setMessageLogging(false);
  if (references != nullptr) {
    references->clear();
    for (const objc::ReferenceChange& c : objc::referenceLog()) {
      // Keeps a change when its return address lies in the same image as ACVMetalDeviceSetup, so
      // retains and releases made by the pool or the framework objects themselves are dropped.
      if (objc::sameImage(c.returnAddress, reinterpret_cast<const void*>(&ACVMetalDeviceSetup))) {
        references->push_back(Reference{c.retain, c.objectClass, c.object});
      }
    }
  }
  const std::vector<objc::Message> log = objc::messageLog();
  // Each logged message must appear exactly once in the backend's message table; a failure names
  // the stray message.
  for (const objc::Message& m : log) {
    EXPECT_EQ(metalBackendMessages().count({m.receiverClass, m.selector}), 1u)
        << "message outside the table: " << m.receiverClass << " " << m.selector;
  }
  return log;
}

// Drops receivers and flags, keeping the class and selector pairs that kSetup and kRender list.
std::vector<Sent> summary(const std::vector<objc::Message>& log) {
  std::vector<Sent> out;
  for (const objc::Message& m : log) {
    out.push_back(Sent{m.receiverClass, m.selector});
  }
  return out;
}

// ---- the bench ----------------------------------------------------------------------------------

// Live objects of the classes the backend makes or has made.
struct Census {
  // Each count is read when a Census is constructed, so a default-constructed Census is a
  // snapshot. expectSameCensus takes a second one and compares every class.
  long queues = objc::liveObjects("MTLCommandQueue");
  long libraries = objc::liveObjects("MTLLibrary");
  long functions = objc::liveObjects("MTLFunction");
  long pipelines = objc::liveObjects("MTLComputePipelineState");
  long commandBuffers = objc::liveObjects("MTLCommandBuffer");
  long encoders = objc::liveObjects("MTLComputeCommandEncoder");
  long strings = objc::liveObjects("NSString");
  long errors = objc::liveObjects("NSError");
};

void expectSameCensus(const Census& before) {
  const Census now;
  EXPECT_EQ(now.queues, before.queues);
  EXPECT_EQ(now.libraries, before.libraries);
  EXPECT_EQ(now.functions, before.functions);
  EXPECT_EQ(now.pipelines, before.pipelines);
  EXPECT_EQ(now.commandBuffers, before.commandBuffers);
  EXPECT_EQ(now.encoders, before.encoders);
  EXPECT_EQ(now.strings, before.strings);
  EXPECT_EQ(now.errors, before.errors);
}

// A frame's record: the points at `time`, colours that differ per point.
ACVRenderInfo frameInfo(A_long width, A_long height, float time) {
  // Eight colours, one per index i; i = 2 gives {0.2, 0.76, 0.5, 0.5}, and the first component 0.1
  // * i differs for every i. The points are computed from these settings at `time`.
  ACVRenderInfo info;
  info.settings.time = time;
  info.settings.blendRadius = 0.3f;
  for (int i = 0; i < 8; ++i) {
    const float f = static_cast<float>(i);
    info.settings.colors[static_cast<size_t>(i)] = {0.1f * f, 1.0f - 0.12f * f, 0.5f,
                                                    0.3f + 0.1f * f};
  }
  info.points = aecorv::computeAnimatedPoints(info.settings);
  info.layerWidth = width;
  info.layerHeight = height;
  return info;
}

float inputAlpha(int x, int y) { return static_cast<float>((x * 3 + y * 5) % 11) / 8.0f - 0.1f; }

class MetalBackend : public ::testing::Test {
 protected:
  // Controls are reset and dispatch recording restarted, so each test starts without failures
  // armed by an earlier one. The device suite comes from a GpuDevices built on the host and a
  // fresh framework.
  void SetUp() override {
    metal::resetControls();
    metal::setDispatchRecording(true);
    metal::clearDispatchRecords();
    framework = std::make_shared<MetalFramework>();
    gpu = std::make_unique<GpuDevices>(host, framework);
  }
  // Setting gFailSize to 0 disarms the allocation failure. The balance check then requires every
  // suite acquisition to have been released.
  void TearDown() override {
    failingnew::gFailSize = 0;
    metal::resetControls();
    metal::setDispatchRecording(false);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }

  id device() const { return framework->device(); }
  id hostQueue() const { return framework->queue(); }

  // out.gpu_data starts null, so a failure that writes no record reads back as null. log and
  // references are replaced by this call's.
  PF_Err setup(void** record, PF_GPU_Framework what_gpu = PF_GPU_Framework_METAL) {
    PF_GPUDeviceSetupInput in = {what_gpu, 0};
    PF_GPUDeviceSetupOutput out = {nullptr};
    PF_GPUDeviceSetupExtra extra = {&in, &out};
    PF_Err err = PF_Err_NONE;
    log =
        sentDuring([&] { err = ACVMetalDeviceSetup(host.inData(), nullptr, &extra); }, &references);
    *record = out.gpu_data;
    return err;
  }

  PF_Err setdown(void* record) {
    PF_GPUDeviceSetdownInput in = {record, PF_GPU_Framework_METAL, 0};
    PF_GPUDeviceSetdownExtra extra = {&in};
    PF_Err err = PF_Err_NONE;
    log = sentDuring([&] { err = ACVMetalDeviceSetdown(host.inData(), nullptr, &extra); },
                     &references);
    return err;
  }

  PF_Err render(void* record, GpuWorld& output, GpuWorld& input, const ACVRenderInfo& info,
                PF_GPU_Framework what_gpu = PF_GPU_Framework_METAL) {
    // Every render input field except the record and the framework is zero. log and references
    // then hold this render's messages and reference changes.
    PF_SmartRenderInput in = {};
    in.gpu_data = record;
    in.what_gpu = what_gpu;
    PF_SmartRenderExtra extra = {&in, nullptr};
    PF_Err err = PF_Err_NONE;
    log = sentDuring(
        [&] {
          err = ACVMetalRender(host.inData(), nullptr, &extra, output.get(), input.get(), info);
        },
        &references);
    return err;
  }

  // An input world whose alpha is inputAlpha and whose colours must not matter.
  std::unique_ptr<GpuWorld> inputWorld(A_long width, A_long height) {
    auto world = std::make_unique<GpuWorld>(*gpu, width, height, GpuWorld::Options{0, 0, 1});
    // Pixels are pushed row by row. The colour channels 9, -1 and 0.5 differ from those
    // KernelReference feeds its CPU run, so a kernel that read colour would not match the
    // reference.
    std::vector<PixelValue> pixels;
    for (A_long y = 0; y < height; ++y) {
      for (A_long x = 0; x < width; ++x) {
        pixels.push_back(PixelValue{inputAlpha(x, y), 9.0f, -1.0f, 0.5f});
      }
    }
    world->upload(pixels);
    return world;
  }

  // Whether every pixel of `output` is what the kernel writes for `info`.
  bool holdsTheFrame(GpuWorld& output, GpuWorld& input, const ACVRenderInfo& info) {
    // The parameters come from the same worlds and record the backend uses, so the reference runs
    // on the block the backend dispatches.
    const ACVKernelParams params = ACVMakeKernelParams(output.get(), input.get(), info);
    const KernelReference reference(params, inputAlpha);
    const std::vector<PixelValue> pixels = output.download();
    for (A_long y = 0; y < output.height(); ++y) {
      for (A_long x = 0; x < output.width(); ++x) {
        const PixelValue& p = pixels[static_cast<size_t>(y * output.width() + x)];
        // Stops at the first pixel matching neither outcome. The device pixel is reordered into
        // the blue, green, red, alpha order PixelBGRA uses.
        if (!matchesOutcome(reference.at(static_cast<unsigned>(x), static_cast<unsigned>(y)),
                            PixelBGRA{p.blue, p.green, p.red, p.alpha}, kTolerance)) {
          return false;
        }
      }
    }
    // Even when every pixel matches, guardsIntact must also hold for the frame to count.
    return output.guardsIntact();
  }

  // True when every channel of every pixel still holds GpuWorld::kGuardWord bit for bit. The
  // float's bits are copied out with memcpy and compared as an integer, not as a float value.
  static bool untouched(const GpuWorld& world) {
    for (const PixelValue& p : world.download()) {
      for (const float v : {p.alpha, p.red, p.green, p.blue}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof(bits));
        if (bits != GpuWorld::kGuardWord) {
          return false;
        }
      }
    }
    return world.guardsIntact();
  }

  Host host;
  std::shared_ptr<MetalFramework> framework;
  std::unique_ptr<GpuDevices> gpu;
  std::vector<objc::Message> log;     // of the latest backend call
  std::vector<Reference> references;  // of the latest backend call
};

// ---- set-up and set-down ----------------------------------------------------------------------

TEST_F(MetalBackend, SetupTakesAReferenceToTheHostsDeviceAndQueueAndSetdownGivesThemBack) {
  // Retain counts of the host's device and queue before set-up: set-up must add one to each, and
  // set-down must take it away again.
  const long deviceBefore = objc::retainCount(device());
  const long queueBefore = objc::retainCount(hostQueue());
  const Census before;
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  const auto* record = static_cast<const ACVMetalDeviceData*>(gpuData);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->device, device());
  EXPECT_EQ(record->queue, hostQueue());
  ASSERT_NE(record->pipeline, nullptr);
  // The pipeline object's class pointer must be the MTLComputePipelineState class.
  EXPECT_EQ(record->pipeline->isa,
            reinterpret_cast<Class>(objc_getClass("MTLComputePipelineState")));
  EXPECT_EQ(objc::retainCount(device()), deviceBefore + 1);
  EXPECT_EQ(objc::retainCount(hostQueue()), queueBefore + 1);
  // The record holds the pipeline's only reference.
  EXPECT_EQ(objc::retainCount(record->pipeline), 1);
  EXPECT_EQ(objc::liveObjects("MTLComputePipelineState"), before.pipelines + 1);
  // The library and the function are gone again; the host's pool took the strings.
  EXPECT_EQ(objc::liveObjects("MTLLibrary"), before.libraries);
  EXPECT_EQ(objc::liveObjects("MTLFunction"), before.functions);
  EXPECT_EQ(objc::liveObjects("NSString"), before.strings);
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), before.queues);
  // Device info is asked for once, through one acquisition of the GPU device suite.
  EXPECT_EQ(host.calls().count("GetDeviceInfo"), 1);
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), 1);
  // The function and the library are given back, then the record takes its references.
  ASSERT_EQ(references.size(), 4u);
  EXPECT_EQ(references[0].objectClass, "MTLFunction");
  EXPECT_FALSE(references[0].retain);
  EXPECT_EQ(references[1].objectClass, "MTLLibrary");
  EXPECT_FALSE(references[1].retain);
  EXPECT_EQ(references[2], (Reference{true, "MTLDevice", device()}));
  EXPECT_EQ(references[3], (Reference{true, "MTLCommandQueue", hostQueue()}));

  // The record's pointers are copied before set-down so the expected releases can still name the
  // pipeline.
  const ACVMetalDeviceData kept = *record;
  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
  // Set-down sends no messages, only releases: pipeline, then queue, then device, the reverse of
  // how the record took them.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(references, (std::vector<Reference>{{false, "MTLComputePipelineState", kept.pipeline},
                                                {false, "MTLCommandQueue", hostQueue()},
                                                {false, "MTLDevice", device()}}));
  EXPECT_EQ(objc::retainCount(device()), deviceBefore);
  EXPECT_EQ(objc::retainCount(hostQueue()), queueBefore);
  expectSameCensus(before);
}

TEST_F(MetalBackend, WithoutAHostQueueTheRecordHoldsTheOnlyReferenceOfItsOwnQueue) {
  // The host reports no queue, so set-up first makes one on the host's device.
  gpu->answer().hasQueue = false;
  const long deviceBefore = objc::retainCount(device());
  const long hostQueueBefore = objc::retainCount(hostQueue());
  const Census before;
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  EXPECT_EQ(summary(log), joined(kMakeQueue, kSetup));
  EXPECT_EQ(log[0].receiver, device());
  const auto* record = static_cast<const ACVMetalDeviceData*>(gpuData);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->queue, nullptr);
  EXPECT_NE(record->queue, hostQueue());
  // Count 1: the record's retain plus the release of the making reference leaves the record as the
  // sole holder.
  EXPECT_EQ(objc::retainCount(record->queue), 1);
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), before.queues + 1);
  EXPECT_EQ(objc::retainCount(device()), deviceBefore + 1);
  EXPECT_EQ(objc::retainCount(hostQueue()), hostQueueBefore);
  // The made queue's reference from its making goes once the record has taken its own.
  ASSERT_EQ(references.size(), 5u);
  EXPECT_EQ(references[2], (Reference{true, "MTLDevice", device()}));
  EXPECT_EQ(references[3], (Reference{true, "MTLCommandQueue", record->queue}));
  EXPECT_EQ(references[4], (Reference{false, "MTLCommandQueue", record->queue}));

  // Frames go to the record's queue.
  const ACVRenderInfo info = frameInfo(24, 16, 0.5f);
  GpuWorld output(*gpu, 24, 16);
  const std::unique_ptr<GpuWorld> input = inputWorld(24, 16);
  ASSERT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
  // The render's first message, commandBuffer, goes to the record's own queue rather than the
  // host's.
  EXPECT_EQ(log[0].receiver, record->queue);
  EXPECT_TRUE(holdsTheFrame(output, *input, info));

  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
  EXPECT_EQ(objc::retainCount(device()), deviceBefore);
  expectSameCensus(before);
}

// Set-up sends, in order: the kernel text as a string, the library, the function (named by a
// constant string), the pipeline; to the host's device and to the library it made.
TEST_F(MetalBackend, SetupAndRenderSendExactlyTheirMessagesInOrder) {
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  const auto* record = static_cast<const ACVMetalDeviceData*>(gpuData);
  ASSERT_EQ(summary(log), kSetup);
  // The string comes from a message to the NSString class itself; the function comes from one sent
  // to an object.
  EXPECT_TRUE(log[0].toClass);
  EXPECT_EQ(log[1].receiver, device());
  EXPECT_FALSE(log[2].toClass);
  EXPECT_EQ(log[3].receiver, device());

  const ACVRenderInfo info = frameInfo(30, 20, 1.25f);
  GpuWorld output(*gpu, 30, 20, GpuWorld::Options{2, -3, 2});
  const std::unique_ptr<GpuWorld> input = inputWorld(30, 20);
  ASSERT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
  ASSERT_EQ(summary(log), kRender);
  EXPECT_TRUE(references.empty());  // the command buffer and the encoder belong to the pool
  EXPECT_EQ(log[0].receiver, hostQueue());
  EXPECT_EQ(log[1].receiver, log[10].receiver);  // the command buffer is committed
  // Both thread limits used for the threadgroup size are read from the record's pipeline.
  EXPECT_EQ(log[6].receiver, record->pipeline);
  EXPECT_EQ(log[7].receiver, record->pipeline);

  // What the encoder recorded: the pipeline, the input at 0 and the output at 1 from offset 0,
  // the block at 2 by value.
  EXPECT_TRUE(holdsTheFrame(output, *input, info));
  const std::vector<metal::DispatchRecord> records = metal::dispatchRecords();
  ASSERT_EQ(records.size(), 1u);
  const metal::DispatchRecord& r = records[0];
  // The dispatch ran from the command buffer this render made, on the host's queue.
  EXPECT_EQ(r.commandBuffer, log[1].receiver);
  EXPECT_EQ(r.queue, hostQueue());
  EXPECT_EQ(r.pipeline, record->pipeline);
  ASSERT_EQ(r.bindings.size(), 3u);
  EXPECT_EQ(r.bindings[0].index, 0u);
  // The input is bound at index 0 and the output at index 1, both from offset 0.
  EXPECT_EQ(r.bindings[0].buffer, input->memory());
  EXPECT_EQ(r.bindings[0].offset, 0u);
  EXPECT_EQ(r.bindings[1].index, 1u);
  EXPECT_EQ(r.bindings[1].buffer, output.memory());
  EXPECT_EQ(r.bindings[1].offset, 0u);
  EXPECT_EQ(r.bindings[2].index, 2u);
  // Index 2 has no buffer: the block was passed by value with setBytes.
  EXPECT_EQ(r.bindings[2].buffer, nullptr);
  const ACVKernelParams params = ACVMakeKernelParams(output.get(), input->get(), info);
  ASSERT_EQ(r.bindings[2].bytes.size(), sizeof(ACVKernelParams));
  // The bytes passed equal, byte for byte, what ACVMakeKernelParams gives for these worlds and
  // this record.
  EXPECT_EQ(std::memcmp(r.bindings[2].bytes.data(), &params, sizeof(params)), 0);

  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
}

// ---- set-up failures ----------------------------------------------------------------------------

struct SetupFailure {
  const char* name;
  void (*arrange)();
  PF_Err expected;
  size_t setupMessages;               // of kSetup, after the queue
  std::vector<std::string> releases;  // the classes given back, in order (a made queue last)
};
// gtest prints a SetupFailure by its name in failure messages.
void PrintTo(const SetupFailure& c, std::ostream* os) { *os << c.name; }

// Each failure, with the host's queue and with a queue the backend makes: no record, nothing
// of the backend's left alive, the host's device and queue with their references as before, the
// suite given back, and the messages of set-up up to the step that failed.
class MetalSetupFailure : public MetalBackend,
                          public ::testing::WithParamInterface<std::tuple<SetupFailure, bool>> {};

TEST_P(MetalSetupFailure, ReleasesWhatItMadeAndLeavesNoRecord) {
  const SetupFailure& c = std::get<0>(GetParam());
  const bool hostGivesQueue = std::get<1>(GetParam());
  // The queue choice is made first, then the failure is armed.
  gpu->answer().hasQueue = hostGivesQueue;
  c.arrange();
  const long deviceBefore = objc::retainCount(device());
  const long queueBefore = objc::retainCount(hostQueue());
  const Census before;
  void* gpuData = nullptr;
  EXPECT_EQ(setup(&gpuData), c.expected);
  EXPECT_EQ(gpuData, nullptr);
  EXPECT_EQ(objc::retainCount(device()), deviceBefore);
  EXPECT_EQ(objc::retainCount(hostQueue()), queueBefore);
  expectSameCensus(before);
  // The queue's making when the backend makes one, then the first setupMessages of kSetup.
  // NoFunction with its own queue expects newCommandQueue, stringWithUTF8String:,
  // newLibraryWithSource:options:error:, newFunctionWithName:.
  const std::vector<Sent> expected =
      joined(hostGivesQueue ? std::vector<Sent>{} : kMakeQueue, first(kSetup, c.setupMessages));
  EXPECT_EQ(summary(log), expected);
  std::vector<std::string> releases = c.releases;
  // NoFunction with its own queue thus expects MTLLibrary, then MTLCommandQueue.
  if (!hostGivesQueue) {
    releases.push_back("MTLCommandQueue");
  }
  std::vector<std::string> given;
  for (const Reference& r : references) {
    // Every reference change on a failed set-up is a release; none is taken.
    EXPECT_FALSE(r.retain) << r;
    given.push_back(r.objectClass);
  }
  EXPECT_EQ(given, releases);
}

// Four failing steps, each run with the host's queue and with the backend's own, make eight cases.
// RecordAllocation fails the nothrow allocation of the record's size after all four set-up
// messages, so the pipeline is released along with the function and the library.
INSTANTIATE_TEST_SUITE_P(
    Steps, MetalSetupFailure,
    ::testing::Combine(
        ::testing::Values(SetupFailure{"NoLibrary",
                                       [] { metal::setMakerFails(metal::Maker::kLibrary, true); },
                                       PF_Err_INTERNAL_STRUCT_DAMAGED,
                                       2,
                                       {}},
                          SetupFailure{"NoFunction",
                                       [] { metal::setMakerFails(metal::Maker::kFunction, true); },
                                       PF_Err_INTERNAL_STRUCT_DAMAGED,
                                       3,
                                       {"MTLLibrary"}},
                          SetupFailure{"NoPipeline",
                                       [] { metal::setMakerFails(metal::Maker::kPipeline, true); },
                                       PF_Err_INTERNAL_STRUCT_DAMAGED,
                                       4,
                                       {"MTLFunction", "MTLLibrary"}},
                          SetupFailure{"RecordAllocation",
                                       [] { failingnew::gFailSize = sizeof(ACVMetalDeviceData); },
                                       PF_Err_OUT_OF_MEMORY,
                                       4,
                                       {"MTLFunction", "MTLLibrary", "MTLComputePipelineState"}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SetupFailure, bool>>& param) {
      // Gives names such as NoPipeline_OwnQueue.
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "_HostQueue" : "_OwnQueue");
    });

// Failures before any object is made: no message at all (or only the queue's making).
TEST_F(MetalBackend, SetupFailuresBeforeTheKernelIsCompiled) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PF_Err expected;
    std::vector<Sent> messages;
  };
  // Each case fails before the library is made, so no record results and at most the queue's
  // making is sent.
  const Case cases[] = {
      {"suite missing",
       [&] { host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kError); },
       A_Err_MISSING_SUITE,
       {}},
      {"GetDeviceInfo fails", [&] { host.calls().failNth("GetDeviceInfo", 1, 1234); }, 1234, {}},
      {"no queue given and none made",
       [&] {
         // No queue from the host and queue making fails: only newCommandQueue is sent, and set-up
         // reports INTERNAL_STRUCT_DAMAGED.
         gpu->answer().hasQueue = false;
         metal::setMakerFails(metal::Maker::kCommandQueue, true);
       },
       PF_Err_INTERNAL_STRUCT_DAMAGED, kMakeQueue},
      // The device cannot be used: 0 without a record.
      {"not compatible", [&] { gpu->answer().compatible = false; }, PF_Err_NONE, {}},
      {"OpenCL device",
       [&] { gpu->answer().framework = PF_GPU_Framework_OPENCL; },
       PF_Err_NONE,
       {}},
      {"CUDA device", [&] { gpu->answer().framework = PF_GPU_Framework_CUDA; }, PF_Err_NONE, {}},
      {"no device", [&] { gpu->answer().hasDevice = false; }, PF_Err_NONE, {}},
      {"no device and no queue",
       [&] {
         gpu->answer().hasDevice = false;
         gpu->answer().hasQueue = false;
       },
       PF_Err_NONE,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default device answer, no armed call failures, the suite present
    // and no maker failures, so one case's arrangement does not carry into the next.
    gpu->answer() = {};
    host.calls().clearFailures();
    host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kNo);
    metal::resetControls();
    c.arrange();
    // Counts are taken after arranging, so changes made by the arrangement itself are not charged
    // to set-up.
    const long deviceBefore = objc::retainCount(device());
    const long queueBefore = objc::retainCount(hostQueue());
    const Census before;
    const int acquiresBefore = host.acquireCount(kPFGPUDeviceSuite);
    void* gpuData = nullptr;
    EXPECT_EQ(setup(&gpuData), c.expected);
    EXPECT_EQ(gpuData, nullptr);
    EXPECT_EQ(summary(log), c.messages);
    EXPECT_EQ(objc::retainCount(device()), deviceBefore);
    EXPECT_EQ(objc::retainCount(hostQueue()), queueBefore);
    expectSameCensus(before);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    // Every case except the missing suite acquires the suite once; with the suite missing, the
    // acquisition itself fails.
    if (c.expected != A_Err_MISSING_SUITE) {
      EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), acquiresBefore + 1);
    }
  }
}

// Missing arguments and other frameworks: nothing is asked of the host.
TEST_F(MetalBackend, SetupAndSetdownArguments) {
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_METAL, 0};
  PF_GPUDeviceSetupOutput out = {&in};  // a sentinel: untouched on 516
  PF_GPUDeviceSetupExtra extra = {&in, &out};
  PF_GPUDeviceSetupExtra noInput = {nullptr, &out};
  PF_GPUDeviceSetupExtra noOutput = {&in, nullptr};
  // A missing in_data, extra, input or output is refused with BAD_CALLBACK_PARAM.
  EXPECT_EQ(ACVMetalDeviceSetup(nullptr, nullptr, &extra), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalDeviceSetup(host.inData(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalDeviceSetup(host.inData(), nullptr, &noInput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalDeviceSetup(host.inData(), nullptr, &noOutput), PF_Err_BAD_CALLBACK_PARAM);
  // None of the refused calls wrote the output's record.
  EXPECT_EQ(out.gpu_data, &in);
  for (const PF_GPU_Framework other :
       {PF_GPU_Framework_NONE, PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA}) {
    // Another framework returns no error and clears gpu_data; the sentinel is put back for the
    // next framework.
    in.what_gpu = other;
    EXPECT_EQ(ACVMetalDeviceSetup(host.inData(), nullptr, &extra), PF_Err_NONE);
    EXPECT_EQ(out.gpu_data, nullptr);
    out.gpu_data = &in;
  }
  // No call above acquired the GPU device suite.
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), 0);

  PF_GPUDeviceSetdownInput downIn = {nullptr, PF_GPU_Framework_METAL, 0};
  PF_GPUDeviceSetdownExtra down = {&downIn};
  PF_GPUDeviceSetdownExtra downWithoutInput = {nullptr};
  // Set-down of a null record returns no error, even without in_data, while a missing extra or
  // input is refused.
  EXPECT_EQ(ACVMetalDeviceSetdown(nullptr, nullptr, &down), PF_Err_NONE);
  EXPECT_EQ(ACVMetalDeviceSetdown(nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalDeviceSetdown(nullptr, nullptr, &downWithoutInput), PF_Err_BAD_CALLBACK_PARAM);
}

// ---- render
// ---------------------------------------------------------------------------------------

TEST_F(MetalBackend, RenderFailures) {
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  auto* record = static_cast<ACVMetalDeviceData*>(gpuData);
  const ACVRenderInfo info = frameInfo(16, 12, 2.0f);
  GpuWorld output(*gpu, 16, 12, GpuWorld::Options{0, 0, 1});
  const std::unique_ptr<GpuWorld> input = inputWorld(16, 12);
  // The census is taken after set-up and after the worlds exist, so each case is checked only for
  // objects a render makes.
  const Census before;

  struct Case {
    const char* name;
    std::function<void()> arrange;
    PF_Err expected;
    size_t renderMessages;  // of kRender
  };
  // The record cases set this to the field they cleared; non-null means the suite must not have
  // been acquired.
  id saved = nullptr;
  // GetGPUWorldData is called first for the input and then for the output. Maker failures stop the
  // render after one or two messages, a commit error shows only after all twelve, and a record
  // missing a field is refused before any message.
  const Case cases[] = {
      {"suite missing", [&] { host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kError); },
       A_Err_MISSING_SUITE, 0},
      {"input world data fails", [&] { host.calls().failNth("GetGPUWorldData", 1, 77); }, 77, 0},
      {"output world data fails", [&] { host.calls().failNth("GetGPUWorldData", 2, 78); }, 78, 0},
      {"input world without memory", [&] { host.calls().failNth("GetGPUWorldData", 1, 0); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
      {"output world without memory", [&] { host.calls().failNth("GetGPUWorldData", 2, 0); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
      {"no command buffer", [] { metal::setMakerFails(metal::Maker::kCommandBuffer, true); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 1},
      {"no encoder", [] { metal::setMakerFails(metal::Maker::kCommandEncoder, true); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 2},
      {"an error right after the commit", [] { metal::setCommitFails(true); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, kRender.size()},
      {"record without a queue", [&] { saved = std::exchange(record->queue, nullptr); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
      {"record without a pipeline", [&] { saved = std::exchange(record->pipeline, nullptr); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
      {"record without a device", [&] { saved = std::exchange(record->device, nullptr); },
       PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is copied before each case and restored after it, so a cleared field does not
    // reach the next case.
    const ACVMetalDeviceData kept = *record;
    c.arrange();
    const int acquiresBefore = host.acquireCount(kPFGPUDeviceSuite);
    EXPECT_EQ(render(gpuData, output, *input, info), c.expected);
    // Controls are reset as soon as the render returns, so the checks and later cases run without
    // the armed failure.
    metal::resetControls();
    EXPECT_EQ(summary(log), first(kRender, c.renderMessages));
    EXPECT_TRUE(references.empty());
    // Waiting for every queue lets anything committed run before checking that no dispatch
    // happened and the output still holds its guard words.
    metal::waitForAllQueues();
    EXPECT_TRUE(metal::dispatchRecords().empty());
    EXPECT_TRUE(untouched(output));
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    if (saved != nullptr) {
      EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), acquiresBefore);  // checked before
    }
    *record = kept;
    saved = nullptr;
    host.calls().clearFailures();
    host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kNo);
    expectSameCensus(before);
  }

  // Missing arguments, another framework, no record: 516 / 512 without asking the host.
  PF_SmartRenderInput in = {};
  in.gpu_data = gpuData;
  in.what_gpu = PF_GPU_Framework_METAL;
  PF_SmartRenderExtra extra = {&in, nullptr};
  PF_SmartRenderExtra noInput = {nullptr, nullptr};
  const int acquiresBefore = host.acquireCount(kPFGPUDeviceSuite);
  EXPECT_EQ(ACVMetalRender(nullptr, nullptr, &extra, output.get(), input->get(), info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalRender(host.inData(), nullptr, nullptr, output.get(), input->get(), info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalRender(host.inData(), nullptr, &noInput, output.get(), input->get(), info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalRender(host.inData(), nullptr, &extra, nullptr, input->get(), info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVMetalRender(host.inData(), nullptr, &extra, output.get(), nullptr, info),
            PF_Err_BAD_CALLBACK_PARAM);
  for (const PF_GPU_Framework other :
       {PF_GPU_Framework_NONE, PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA}) {
    // Unlike set-up, a render for another framework is refused with BAD_CALLBACK_PARAM.
    EXPECT_EQ(render(gpuData, output, *input, info, other), PF_Err_BAD_CALLBACK_PARAM);
  }
  // A null record is reported as INTERNAL_STRUCT_DAMAGED.
  EXPECT_EQ(render(nullptr, output, *input, info), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), acquiresBefore);
  EXPECT_TRUE(untouched(output));

  // After all that the record still renders.
  EXPECT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
  EXPECT_TRUE(holdsTheFrame(output, *input, info));
  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
}

// Threadgroups: one execution width wide (0 counts as 1), the pipeline's maximum divided by
// the width rows high, at least 1 and at most 16.
TEST_F(MetalBackend, ThreadgroupsFollowThePipeline) {
  // Width 32 with maximum 1024 gives 1024 / 32 = 32 rows, capped at 16. 32 and 256 give 8. 32 and
  // 16 give 0, raised to 1. Width 0 counts as 1, so maximum 8 gives 8 rows.
  struct Case {
    NSUInteger executionWidth;
    NSUInteger maxThreads;
    MTLSize threadgroup;
  };
  const Case cases[] = {
      {32, 1024, {32, 16, 1}}, {32, 256, {32, 8, 1}}, {64, 1024, {64, 16, 1}},
      {32, 16, {32, 1, 1}},    {0, 8, {1, 8, 1}},
  };
  const ACVRenderInfo info = frameInfo(40, 30, 0.0f);
  GpuWorld output(*gpu, 40, 30);
  const std::unique_ptr<GpuWorld> input = inputWorld(40, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.executionWidth) + ", " + std::to_string(c.maxThreads));
    // The limits are set on the device before set-up so the pipeline made for this case reports
    // them; that is why each case sets up and sets down its own record.
    metal::setThreadLimits(device(), c.executionWidth, c.maxThreads);
    void* gpuData = nullptr;
    ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
    // Dispatch records are cleared and the output's guards rewritten, so only this case's render
    // is judged.
    metal::clearDispatchRecords();
    output.resetGuards();
    ASSERT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
    EXPECT_TRUE(holdsTheFrame(output, *input, info));
    const std::vector<metal::DispatchRecord> records = metal::dispatchRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].threadsPerThreadgroup.width, c.threadgroup.width);
    EXPECT_EQ(records[0].threadsPerThreadgroup.height, c.threadgroup.height);
    EXPECT_EQ(records[0].threadsPerThreadgroup.depth, c.threadgroup.depth);
    // Each of the 40 x 30 pixels ran one thread, whatever the threadgroup shape.
    EXPECT_EQ(records[0].threadsRun, 40u * 30u);
    ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
  }
}

// One thread per output pixel, however the grid divides into threadgroups; an empty output is
// dispatched as it is.
TEST_F(MetalBackend, TheGridIsTheOutput) {
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  struct Case {
    A_long width;
    A_long height;
    MTLSize threadgroups;
    MTLSize lastThreadgroup;
  };
  // Threadgroups here are 32 x 16: 1920 / 32 = 60 columns of groups, and 1080 = 67 * 16 + 8 needs
  // 68 rows, the last 8 high. A zero side gives 0 groups along it and a zero last group; a short
  // nonzero side still needs one group.
  const Case cases[] = {
      {1920, 1080, {60, 68, 1}, {32, 8, 1}},  // 1080 = 67 * 16 + 8
      {0, 0, {0, 0, 1}, {0, 0, 0}},
      {0, 5, {0, 1, 1}, {0, 0, 0}},
      {7, 0, {1, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    metal::clearDispatchRecords();
    // The frame record gets at least 1 x 1, while the worlds keep the empty size under test.
    const ACVRenderInfo info = frameInfo(std::max(c.width, 1), std::max(c.height, 1), 0.75f);
    GpuWorld output(*gpu, c.width, c.height, GpuWorld::Options{0, 0, 3});
    const std::unique_ptr<GpuWorld> input = inputWorld(c.width, c.height);
    ASSERT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
    EXPECT_EQ(summary(log), kRender);
    // The queue runs the committed buffer before the dispatch record is read.
    metal::waitForAllQueues();
    const std::vector<metal::DispatchRecord> records = metal::dispatchRecords();
    ASSERT_EQ(records.size(), 1u);
    const metal::DispatchRecord& r = records[0];
    EXPECT_EQ(r.threadsPerGrid.width, static_cast<NSUInteger>(c.width));
    EXPECT_EQ(r.threadsPerGrid.height, static_cast<NSUInteger>(c.height));
    EXPECT_EQ(r.threadsPerGrid.depth, 1u);
    EXPECT_EQ(r.threadsRun,
              static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height));
    EXPECT_EQ(r.threadgroups.width, c.threadgroups.width);
    EXPECT_EQ(r.threadgroups.height, c.threadgroups.height);
    EXPECT_EQ(r.lastThreadgroup.width, c.lastThreadgroup.width);
    EXPECT_EQ(r.lastThreadgroup.height, c.lastThreadgroup.height);
    // Pixels are compared only when there are any; the guards are checked in every case.
    if (c.width > 0 && c.height > 0) {
      EXPECT_TRUE(holdsTheFrame(output, *input, info));
    }
    EXPECT_TRUE(output.guardsIntact());
  }
  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
}

// The render commits and returns; the queue runs the frame afterwards, and the host has it
// once it has waited for the queue.
TEST_F(MetalBackend, TheRenderReturnsBeforeTheFrameRuns) {
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  const ACVRenderInfo info = frameInfo(48, 32, 3.0f);
  GpuWorld output(*gpu, 48, 32, GpuWorld::Options{0, 0, 1});
  const std::unique_ptr<GpuWorld> input = inputWorld(48, 32);
  const Census before;

  // Held queues keep committed buffers without running them, so the state right after the render
  // returns can be inspected.
  metal::holdQueues(true);
  EXPECT_EQ(render(gpuData, output, *input, info), PF_Err_NONE);
  // Committed, not run: the command buffer outlives the command's pool on the queue.
  EXPECT_TRUE(metal::dispatchRecords().empty());
  // The command's pool has drained: the encoder is gone, but the committed command buffer is still
  // alive, held by the queue.
  EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), before.commandBuffers + 1);
  EXPECT_EQ(objc::liveObjects("MTLComputeCommandEncoder"), before.encoders);
  // Releasing the hold lets the queue run the buffer.
  metal::holdQueues(false);

  EXPECT_TRUE(holdsTheFrame(output, *input, info));  // the host waits, then reads
  EXPECT_EQ(metal::dispatchRecords().size(), 1u);
  // Once run, the command buffer is freed as well, so every count is back to its value before the
  // render.
  expectSameCensus(before);
  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
}

// Two threads render different frames on one record at once, many times over; each gets its
// own frame every time, and the record is as it was.
TEST_F(MetalBackend, TwoThreadsOnOneRecord) {
  void* gpuData = nullptr;
  ASSERT_EQ(setup(&gpuData), PF_Err_NONE);
  // The record's pointers are copied to check that the concurrent renders changed none of them.
  const ACVMetalDeviceData copy = *static_cast<const ACVMetalDeviceData*>(gpuData);
  constexpr int kRounds = 30;
  struct Job {
    std::unique_ptr<GpuWorld> output;
    std::unique_ptr<GpuWorld> input;
    ACVRenderInfo info;
    int failures = 0;
  };
  Job jobs[2];
  for (int j = 0; j < 2; ++j) {
    // Job 0 is 33 x 21 at time 0.4, and job 1 is 25 x 26 at time 2.4, so the two frames differ in
    // size and in content.
    const A_long width = 33 - 8 * j;
    const A_long height = 21 + 5 * j;
    jobs[j].output = std::make_unique<GpuWorld>(*gpu, width, height, GpuWorld::Options{0, 0, j});
    jobs[j].input = inputWorld(width, height);
    jobs[j].info = frameInfo(width, height, 0.4f + 2.0f * static_cast<float>(j));
  }
  // Each round renders inside its own pool, as a host command does. A failing render is counted,
  // and the worker carries on.
  const auto worker = [&](Job& job) {
    for (int round = 0; round < kRounds; ++round) {
      PF_SmartRenderInput in = {};
      in.gpu_data = gpuData;
      in.what_gpu = PF_GPU_Framework_METAL;
      PF_SmartRenderExtra extra = {&in, nullptr};
      const objc::AutoreleasePool pool;
      if (ACVMetalRender(host.inData(), nullptr, &extra, job.output->get(), job.input->get(),
                         job.info) != PF_Err_NONE) {
        ++job.failures;
      }
    }
  };
  // Only messages are logged here, from both threads together into one log.
  objc::clearMessageLog();
  objc::setMessageLogging(true);
  std::thread one(worker, std::ref(jobs[0]));
  std::thread two(worker, std::ref(jobs[1]));
  one.join();
  two.join();
  objc::setMessageLogging(false);
  const std::vector<objc::Message> messages = objc::messageLog();
  // 2 threads x 30 rounds x 12 messages = 720, so every render sent its full sequence with nothing
  // lost or added.
  EXPECT_EQ(messages.size(), 2 * kRounds * kRender.size());
  for (const objc::Message& m : messages) {
    EXPECT_EQ(metalBackendMessages().count({m.receiverClass, m.selector}), 1u);
  }
  for (Job& job : jobs) {
    EXPECT_EQ(job.failures, 0);
    // Each job's last render left that job's own frame in its output.
    EXPECT_TRUE(holdsTheFrame(*job.output, *job.input, job.info));
  }
  const auto* record = static_cast<const ACVMetalDeviceData*>(gpuData);
  EXPECT_EQ(record->device, copy.device);
  EXPECT_EQ(record->queue, copy.queue);
  EXPECT_EQ(record->pipeline, copy.pipeline);
  // One dispatch ran per render, 60 in all.
  EXPECT_EQ(metal::dispatchRecords().size(), static_cast<size_t>(2 * kRounds));
  ASSERT_EQ(setdown(gpuData), PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
