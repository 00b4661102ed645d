/*
 * Implements the test bench for the OpenCL backend: one OpenCL device shared by every test, GPU
 * buffers pre-filled with guard words that stand for the host's GPU worlds, and a fake host that
 * answers the backend's suite calls. The fake host's callbacks are static C-style functions with
 * no object pointer, so they reach the live FakeGpuHost through the global gHost, which the
 * constructor sets and the destructor clears. A test must build its FakeGpuHost before calling
 * into the backend, then register each BufferWorld with addWorld so that getWorldData can map a
 * world pointer to its cl_mem. DeviceRecord and expectSetupFailsCleanly drive the backend's device
 * set-up through the same helper, setUpDevice.
 */
#include "OpenCLTestBench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "ACVOpenCLBackend.h"

namespace gputest {

namespace {

// Turns an OpenCL status into an exception whose message carries the call name and the number,
// e.g. status -5 from clCreateBuffer gives "clCreateBuffer failed: -5".
void check(cl_int status, const char* what) {
  if (status != CL_SUCCESS) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
  }
}

// The one FakeGpuHost that is alive, or null; the static suite callbacks read all their state
// through it.
FakeGpuHost* gHost = nullptr;

// Device set-up through the backend: its status, and the record it handed back.
PF_Err setUpDevice(FakeGpuHost& host, void** record) {
  // Asks the backend for the OpenCL framework on device index 0, the only index the fake host's
  // getWorldDeviceIndex ever reports.
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_OPENCL, 0};
  // gpu_data starts null, so a set-up that fails without writing it hands back a null record.
  PF_GPUDeviceSetupOutput out = {nullptr};
  PF_GPUDeviceSetupExtra extra = {&in, &out};
  const PF_Err err = ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra);
  *record = out.gpu_data;
  // The record is copied out before the status is returned, so callers see it even on failure.
  return err;
}

// Four 32-bit words per pixel (BGRA floats), which is why the constructor sets rowbytes to
// rowPixels * 16.
constexpr size_t kWordsPerPixel = 4;

}  // namespace

// A function-local static, built on the first call and kept until program exit, so every test
// shares one context and queue.
ClDevice& sharedDevice() {
  static ClDevice device;
  return device;
}

BufferWorld::BufferWorld(ClDevice& device, A_long width, A_long height, A_long rowPixels,
                         A_long originX, A_long originY)
    : device_(device), rowPixels_(rowPixels) {
  world_.width = width;
  world_.height = height;
  // Sixteen bytes per pixel across the full padded row, e.g. rowPixels 6 gives 96 bytes even when
  // width is 5.
  world_.rowbytes = rowPixels * 16;
  world_.origin_x = originX;
  world_.origin_y = originY;
  // Covers padding as well as pixels, e.g. rowPixels 6, height 3 gives 6 * 3 * 4 = 72 words.
  const size_t words =
      static_cast<size_t>(rowPixels) * static_cast<size_t>(height) * kWordsPerPixel;
  // An empty world (zero height or zero rowPixels) still gets one pixel of guard words, because
  // OpenCL rejects a buffer of size zero.
  std::vector<uint32_t> guard(words == 0 ? kWordsPerPixel : words, kGuardBits);
  cl_int status = CL_SUCCESS;
  // CL_MEM_COPY_HOST_PTR copies the guard pattern into the buffer at creation, so the local vector
  // may go out of scope right after this call.
  memory_ = clCreateBuffer(device_.context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                           guard.size() * sizeof(uint32_t), guard.data(), &status);
  // If this throws, the constructor does not finish, and the destructor does not release anything.
  check(status, "clCreateBuffer");
}

BufferWorld::~BufferWorld() { clReleaseMemObject(memory_); }

std::vector<uint32_t> BufferWorld::readWords() const {
  const size_t words =
      static_cast<size_t>(rowPixels_) * static_cast<size_t>(world_.height) * kWordsPerPixel;
  // Uses the same size rule as the constructor, so a read-back covers exactly the whole buffer,
  // padding included.
  std::vector<uint32_t> out(words == 0 ? kWordsPerPixel : words);
  // A blocking read (CL_TRUE), so `out` is filled by the time it is returned.
  check(clEnqueueReadBuffer(device_.queue(), memory_, CL_TRUE, 0, out.size() * sizeof(uint32_t),
                            out.data(), 0, nullptr, nullptr),
        "clEnqueueReadBuffer");
  return out;
}

void BufferWorld::writeWords(const std::vector<uint32_t>& words) {
  // Blocking write from offset 0; the vector must be no longer than the buffer, which holds when
  // it comes from readWords.
  check(clEnqueueWriteBuffer(device_.queue(), memory_, CL_TRUE, 0, words.size() * sizeof(uint32_t),
                             words.data(), 0, nullptr, nullptr),
        "clEnqueueWriteBuffer");
}

PixelBGRA BufferWorld::pixel(const std::vector<uint32_t>& words, A_long x, A_long y) const {
  PixelBGRA value;
  // Word index of pixel (x, y) in the padded layout, e.g. x 2, y 1, rowPixels 6 gives (1 * 6 + 2)
  // * 4 = 32; x and y are not range-checked.
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(rowPixels_) + static_cast<size_t>(x)) *
      kWordsPerPixel;
  std::memcpy(&value, &words[at], sizeof(value));
  return value;
}

void BufferWorld::setPixel(std::vector<uint32_t>& words, A_long x, A_long y,
                           const PixelBGRA& value) const {
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(rowPixels_) + static_cast<size_t>(x)) *
      kWordsPerPixel;
  std::memcpy(&words[at], &value, sizeof(value));
}

bool BufferWorld::paddingIntact(const std::vector<uint32_t>& words) const {
  for (A_long y = 0; y < world_.height; ++y) {
    // Only the columns from width to rowPixels - 1 are checked; when rowPixels equals width there
    // is no padding and the result is true.
    for (A_long x = world_.width; x < rowPixels_; ++x) {
      const size_t at =
          (static_cast<size_t>(y) * static_cast<size_t>(rowPixels_) + static_cast<size_t>(x)) *
          kWordsPerPixel;
      for (size_t k = 0; k < kWordsPerPixel; ++k) {
        if (words[at + k] != kGuardBits) {
          return false;
        }
      }
    }
  }
  return true;
}

FakeGpuHost::FakeGpuHost(ClDevice& device) {
  // gHost can name only one host, so a second live FakeGpuHost would redirect the first one's
  // callbacks.
  if (gHost != nullptr) {
    throw std::logic_error("one FakeGpuHost at a time");
  }
  gHost = this;
  info.device_framework = PF_GPU_Framework_OPENCL;
  info.compatibleB = 1;
  info.platformPV = device.platform();
  info.devicePV = device.device();
  info.contextPV = device.context();
  info.command_queuePV = device.queue();
  basic_.AcquireSuite = acquireSuite;
  basic_.ReleaseSuite = releaseSuite;
  suite_.GetDeviceInfo = getDeviceInfo;
  suite_.GetGPUWorldData = getWorldData;
  suite_.GetGPUWorldDeviceIndex = getWorldDeviceIndex;
  inData_.pica_basicP = &basic_;
  // The effect reference is the host's own address, which fromRef compares against gHost to find
  // the host again.
  inData_.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
}

FakeGpuHost::~FakeGpuHost() { gHost = nullptr; }

void FakeGpuHost::addWorld(BufferWorld& world) {
  const std::lock_guard<std::mutex> lock(worldsMutex_);
  // Keyed by world pointer, so adding the same world again replaces its memory; the mutex is the
  // one getWorldData takes for its lookup.
  worlds_[world.world()] = world.memory();
}

FakeGpuHost* FakeGpuHost::fromRef(PF_ProgPtr ref) {
  // Any reference other than the live host's address throws logic_error.
  if (ref != reinterpret_cast<PF_ProgPtr>(gHost)) {
    throw std::logic_error("unknown effect reference");
  }
  return gHost;
}

SPErr FakeGpuHost::acquireSuite(const char* name, int32_t version, const void** suite) {
  // Serves only the GPU device suite at version 1; every other request, or one made while
  // suiteMissing is set, fails without counting and leaves *suite as it was.
  if (gHost->suiteMissing || std::strcmp(name, kPFGPUDeviceSuite) != 0 ||
      version != kPFGPUDeviceSuiteVersion1) {
    return A_Err_MISSING_SUITE;
  }
  ++gHost->acquires;
  *suite = &gHost->suite_;
  return PF_Err_NONE;
}

SPErr FakeGpuHost::releaseSuite(const char* /*name*/, int32_t /*version*/) {
  // Counts every release, whatever the name or version, so the test balances acquires against
  // releases only as totals.
  ++gHost->releases;
  return PF_Err_NONE;
}

PF_Err FakeGpuHost::getDeviceInfo(PF_ProgPtr ref, A_u_long index, PF_GPUDeviceInfo* info) {
  FakeGpuHost* host = fromRef(ref);
  // The call and its index are recorded before the injected error is checked, so failing calls
  // still show up in deviceInfoCalls and lastDeviceIndex.
  ++host->deviceInfoCalls;
  host->lastDeviceIndex = index;
  if (host->deviceInfoError != PF_Err_NONE) {
    return host->deviceInfoError;
  }
  *info = host->info;
  return PF_Err_NONE;
}

PF_Err FakeGpuHost::getWorldData(PF_ProgPtr ref, PF_EffectWorld* world, void** data) {
  FakeGpuHost* host = fromRef(ref);
  ++host->worldDataCalls;
  // The checks run in order: the injected error first (for every world when worldDataErrorFor is
  // null, otherwise only for that world), then the success answer that leaves *data untouched,
  // then the lookup, where an unregistered world gives PF_Err_BAD_CALLBACK_PARAM.
  if (host->worldDataError != PF_Err_NONE &&
      (host->worldDataErrorFor == nullptr || host->worldDataErrorFor == world)) {
    return host->worldDataError;
  }
  if (world == host->worldDataNullFor) {
    return PF_Err_NONE;
  }
  const std::lock_guard<std::mutex> lock(host->worldsMutex_);
  const auto found = host->worlds_.find(world);
  if (found == host->worlds_.end()) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *data = found->second;
  return PF_Err_NONE;
}

PF_Err FakeGpuHost::getWorldDeviceIndex(PF_ProgPtr /*ref*/, PF_EffectWorld* /*world*/,
                                        A_u_long* index) {
  *index = 0;
  return PF_Err_NONE;
}

DeviceRecord::DeviceRecord(FakeGpuHost& host) : host_(host) {
  void* record = nullptr;
  // record_ is kept only when set-up succeeds; otherwise it stays null.
  if (setUpDevice(host_, &record) == PF_Err_NONE) {
    record_ = record;
  }
}

DeviceRecord::~DeviceRecord() {
  // Set-down is called even when record_ is null, so the backend also receives the null record
  // from a failed set-up.
  PF_GPUDeviceSetdownInput in = {record_, PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetdownExtra extra = {&in};
  ACVOpenCLDeviceSetdown(host_.inData(), nullptr, &extra);
}

void expectSetupFailsCleanly(ClDevice& device, FakeGpuHost& host, PF_Err expected) {
  // The reference counts are taken before set-up; equal counts afterwards show the backend
  // released every context and queue reference it took.
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  void* record = nullptr;
  EXPECT_EQ(setUpDevice(host, &record), expected);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

}  // namespace gputest
