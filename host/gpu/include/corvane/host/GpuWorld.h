// A GPU world of the simulated host: PF_PixelFormat_GPU_BGRA128 in the device memory of the
// host's GPU framework, rows of PixelBGRA (blue, green, red, alpha as 32-bit floats), any size
// (0 allowed) and origin, with padding pixels at the end of each row. Every word of the memory
// starts as a guard word; writing the pixels leaves the padding as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "aesdk/aesdk.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/World.h"

namespace corvane::host {

class GpuWorld {
 public:
  struct Options {
    A_long originX = 0;
    A_long originY = 0;
    A_long padPixels = 0;  // rowbytes = 16 * (width + padPixels)
  };

  // A quiet NaN that no kernel writes.
  static constexpr std::uint32_t kGuardWord = 0x7FC0A7A7u;

  // Throws std::invalid_argument for a negative size or pad, std::runtime_error when the
  // memory cannot be made. `devices` must outlive the world.
  GpuWorld(GpuDevices& devices, A_long width, A_long height);
  GpuWorld(GpuDevices& devices, A_long width, A_long height, const Options& options);
  ~GpuWorld();
  GpuWorld(const GpuWorld&) = delete;
  GpuWorld& operator=(const GpuWorld&) = delete;

  // The record handed to the effect (its `data` is null: the pixels live on the device).
  PF_EffectWorld* get() { return &world_; }
  const PF_EffectWorld* get() const { return &world_; }
  // The device memory GetGPUWorldData hands the effect (a cl_mem, a device pointer, a buffer).
  void* memory() const { return memory_; }
  A_long width() const { return world_.width; }
  A_long height() const { return world_.height; }
  A_long rowPixels() const { return rowPixels_; }

  // Writes every pixel (width x height values, row by row, in 0..1 scale).
  void upload(const std::vector<PixelValue>& pixels);
  // Writes every pixel from a CPU world of the same size, converted to 0..1 scale (8-bit
  // values divided by 255, 16-bit by 32768, float as they are).
  void upload(const World& cpu);
  // Every pixel, row by row.
  std::vector<PixelValue> download() const;
  // Every word of the memory, padding included, row by row: the raw bits of blue, green, red
  // and alpha of each pixel (for an empty world, the one pixel's worth the memory holds).
  std::vector<std::uint32_t> words() const;
  // Whether every padding word still holds kGuardWord.
  bool guardsIntact() const;
  // Sets every word, padding included, to kGuardWord.
  void resetGuards();

  // GetGPUWorldData answers `err` for this world alone, without doing the work, as an injected
  // failure does: an injected 0 answers 0 and leaves the caller's pointer null. Other worlds
  // answer as before. clearDataFailure() ends it.
  void failData(PF_Err err);
  void clearDataFailure();

 private:
  std::size_t wordCount() const;
  void writeWords(const std::vector<std::uint32_t>& values);

  GpuDevices& devices_;
  PF_EffectWorld world_ = {};
  WorldTag tag_;
  A_long rowPixels_ = 0;
  void* memory_ = nullptr;
};

}  // namespace corvane::host
