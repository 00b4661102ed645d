// A bench for the OpenCL backend without the simulated host's plug-in calls: the host's OpenCL
// device (the first device, with a context and an in-order queue of its own), GPU buffers
// standing for the host's GPU worlds (BGRA 32-bit float, padded rows with guard words), and a
// basic suite that serves "PF GPU Device Suite" version 1 with switches for its failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ACVHostSDK.h"
#include "ACVKernelTypes.h"
#include "ACVOpenCL.h"
#include "corvane/host/OpenCLDevice.h"

namespace gputest {

using ClDevice = corvane::host::OpenCLDevice;

// One device for the whole test program.
ClDevice& sharedDevice();

// A GPU world: a buffer of rowPixels x height PixelBGRA; the padding words of each row and the
// pixels hold a guard pattern until written.
class BufferWorld {
 public:
  static constexpr uint32_t kGuardBits = 0x7FC0A7A7u;  // a quiet NaN no kernel writes

  BufferWorld(ClDevice& device, A_long width, A_long height, A_long rowPixels, A_long originX = 0,
              A_long originY = 0);
  ~BufferWorld();
  BufferWorld(const BufferWorld&) = delete;
  BufferWorld& operator=(const BufferWorld&) = delete;

  PF_EffectWorld* world() { return &world_; }
  cl_mem memory() const { return memory_; }
  A_long width() const { return world_.width; }
  A_long height() const { return world_.height; }
  A_long rowPixels() const { return rowPixels_; }

  // Every word of the buffer, padding included.
  std::vector<uint32_t> readWords() const;
  void writeWords(const std::vector<uint32_t>& words);
  // Pixel (x, y) of a read-back, and whether every padding word still holds the guard.
  PixelBGRA pixel(const std::vector<uint32_t>& words, A_long x, A_long y) const;
  bool paddingIntact(const std::vector<uint32_t>& words) const;
  // Sets every pixel's alpha from `alpha(x, y)` and its colour to a pattern.
  template <typename F>
  void fillAlpha(F alpha) {
    std::vector<uint32_t> words = readWords();
    for (A_long y = 0; y < world_.height; ++y) {
      for (A_long x = 0; x < world_.width; ++x) {
        setPixel(words, x, y, PixelBGRA{0.25f, -3.0f, 7.0f, alpha(x, y)});
      }
    }
    writeWords(words);
  }
  void setPixel(std::vector<uint32_t>& words, A_long x, A_long y, const PixelBGRA& value) const;

 private:
  ClDevice& device_;
  PF_EffectWorld world_ = {};
  A_long rowPixels_ = 0;
  cl_mem memory_ = nullptr;
};

// The host side of the backend's calls: in-data with a basic suite and an effect reference,
// and "PF GPU Device Suite" version 1. Only one FakeGpuHost may live at a time.
class FakeGpuHost {
 public:
  explicit FakeGpuHost(ClDevice& device);
  ~FakeGpuHost();
  FakeGpuHost(const FakeGpuHost&) = delete;
  FakeGpuHost& operator=(const FakeGpuHost&) = delete;

  PF_InData* inData() { return &inData_; }
  void addWorld(BufferWorld& world);

  // What GetDeviceInfo answers: starts as the device, compatible, framework 1.
  PF_GPUDeviceInfo info = {};
  PF_Err deviceInfoError = PF_Err_NONE;
  bool suiteMissing = false;
  PF_Err worldDataError = PF_Err_NONE;
  PF_EffectWorld* worldDataNullFor = nullptr;   // GetGPUWorldData answers 0 with null memory
  PF_EffectWorld* worldDataErrorFor = nullptr;  // null: the error applies to every world

  std::atomic<int> acquires{0};
  std::atomic<int> releases{0};
  std::atomic<int> deviceInfoCalls{0};
  std::atomic<int> worldDataCalls{0};
  A_u_long lastDeviceIndex = 0xFFFFFFFFu;

 private:
  static SPErr acquireSuite(const char* name, int32_t version, const void** suite);
  static SPErr releaseSuite(const char* name, int32_t version);
  static PF_Err getDeviceInfo(PF_ProgPtr ref, A_u_long index, PF_GPUDeviceInfo* info);
  static PF_Err getWorldData(PF_ProgPtr ref, PF_EffectWorld* world, void** data);
  static PF_Err getWorldDeviceIndex(PF_ProgPtr ref, PF_EffectWorld* world, A_u_long* index);
  static FakeGpuHost* fromRef(PF_ProgPtr ref);

  PF_InData inData_ = {};
  SPBasicSuite basic_ = {};
  PF_GPUDeviceSuite1 suite_ = {};
  std::mutex worldsMutex_;
  std::map<PF_EffectWorld*, cl_mem> worlds_;
};

// A device record made by the backend's set-up on the shared device, given back on
// destruction.
class DeviceRecord {
 public:
  explicit DeviceRecord(FakeGpuHost& host);
  ~DeviceRecord();
  DeviceRecord(const DeviceRecord&) = delete;
  DeviceRecord& operator=(const DeviceRecord&) = delete;
  void* get() const { return record_; }

 private:
  FakeGpuHost& host_;
  void* record_ = nullptr;
};

// Device set-up through the backend that must fail with `expected`: it hands back no record,
// and the program it built, which held a reference to the context while it lived, is gone
// again: the context and the queue hold as many references as before.
void expectSetupFailsCleanly(ClDevice& device, FakeGpuHost& host, PF_Err expected);

}  // namespace gputest
