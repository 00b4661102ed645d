#include "corvane/host/GpuWorld.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "GpuState.h"

namespace corvane::host {

namespace {

constexpr std::size_t kWordsPerPixel = 4;  // blue, green, red, alpha

float toUnit(float value, PixelFormat format) {
  switch (format) {
    case PixelFormat::k8:
      return value / 255.0f;
    case PixelFormat::k16:
      return value / 32768.0f;
    case PixelFormat::k32f:
      break;
  }
  return value;
}

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float floatOf(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

GpuWorld::GpuWorld(GpuDevices& devices, A_long width, A_long height)
    : GpuWorld(devices, width, height, Options{}) {}

GpuWorld::GpuWorld(GpuDevices& devices, A_long width, A_long height, const Options& options)
    : devices_(devices) {
  if (width < 0 || height < 0 || options.padPixels < 0) {
    throw std::invalid_argument("GpuWorld: negative size or padding");
  }
  rowPixels_ = width + options.padPixels;
  world_.width = width;
  world_.height = height;
  world_.rowbytes = rowPixels_ * 16;
  world_.origin_x = options.originX;
  world_.origin_y = options.originY;
  world_.extent_hint = PF_LRect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
  world_.data = nullptr;
  tagWorld(world_, tag_, PF_PixelFormat_GPU_BGRA128);

  const std::vector<std::uint32_t> guard(wordCount(), kGuardWord);
  memory_ = devices_.framework().allocate(guard.size() * sizeof(std::uint32_t), guard.data());

  detail::GpuState& state = devices_.state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.worlds[&world_] = memory_;
}

GpuWorld::~GpuWorld() {
  {
    detail::GpuState& state = devices_.state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.worlds.erase(&world_);
    state.worldDataFailures.erase(&world_);
  }
  devices_.framework().release(memory_);
}

// At least one pixel: a framework need not offer empty memory.
std::size_t GpuWorld::wordCount() const {
  const std::size_t count = static_cast<std::size_t>(rowPixels_) *
                            static_cast<std::size_t>(world_.height) * kWordsPerPixel;
  return count == 0 ? kWordsPerPixel : count;
}

std::vector<std::uint32_t> GpuWorld::words() const {
  std::vector<std::uint32_t> out(wordCount());
  devices_.framework().download(memory_, out.data(), out.size() * sizeof(std::uint32_t));
  return out;
}

void GpuWorld::failData(PF_Err err) {
  detail::GpuState& state = devices_.state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.worldDataFailures[&world_] = err;
}

void GpuWorld::clearDataFailure() {
  detail::GpuState& state = devices_.state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.worldDataFailures.erase(&world_);
}

void GpuWorld::writeWords(const std::vector<std::uint32_t>& values) {
  devices_.framework().upload(memory_, values.data(), values.size() * sizeof(std::uint32_t));
}

void GpuWorld::upload(const std::vector<PixelValue>& pixels) {
  const std::size_t count =
      static_cast<std::size_t>(world_.width) * static_cast<std::size_t>(world_.height);
  if (pixels.size() != count) {
    throw std::invalid_argument("GpuWorld::upload: one value per pixel");
  }
  std::vector<std::uint32_t> memory = words();
  for (A_long y = 0; y < world_.height; ++y) {
    for (A_long x = 0; x < world_.width; ++x) {
      const PixelValue& v =
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.width) +
                 static_cast<std::size_t>(x)];
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(rowPixels_) +
                              static_cast<std::size_t>(x)) *
                             kWordsPerPixel;
      memory[at + 0] = bitsOf(v.blue);
      memory[at + 1] = bitsOf(v.green);
      memory[at + 2] = bitsOf(v.red);
      memory[at + 3] = bitsOf(v.alpha);
    }
  }
  writeWords(memory);
}

void GpuWorld::upload(const World& cpu) {
  if (cpu.width() != world_.width || cpu.height() != world_.height || !cpu.hasData()) {
    throw std::invalid_argument("GpuWorld::upload: a CPU world with data of the same size");
  }
  std::vector<PixelValue> pixels;
  pixels.reserve(static_cast<std::size_t>(world_.width) * static_cast<std::size_t>(world_.height));
  for (A_long y = 0; y < world_.height; ++y) {
    for (A_long x = 0; x < world_.width; ++x) {
      const PixelValue v = cpu.value(x, y);
      pixels.push_back(PixelValue{toUnit(v.alpha, cpu.format()), toUnit(v.red, cpu.format()),
                                  toUnit(v.green, cpu.format()), toUnit(v.blue, cpu.format())});
    }
  }
  upload(pixels);
}

std::vector<PixelValue> GpuWorld::download() const {
  const std::vector<std::uint32_t> memory = words();
  std::vector<PixelValue> pixels;
  pixels.reserve(static_cast<std::size_t>(world_.width) * static_cast<std::size_t>(world_.height));
  for (A_long y = 0; y < world_.height; ++y) {
    for (A_long x = 0; x < world_.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(rowPixels_) +
                              static_cast<std::size_t>(x)) *
                             kWordsPerPixel;
      pixels.push_back(PixelValue{floatOf(memory[at + 3]), floatOf(memory[at + 2]),
                                  floatOf(memory[at + 1]), floatOf(memory[at + 0])});
    }
  }
  return pixels;
}

bool GpuWorld::guardsIntact() const {
  const std::vector<std::uint32_t> memory = words();
  for (A_long y = 0; y < world_.height; ++y) {
    for (A_long x = world_.width; x < rowPixels_; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(rowPixels_) +
                              static_cast<std::size_t>(x)) *
                             kWordsPerPixel;
      for (std::size_t k = 0; k < kWordsPerPixel; ++k) {
        if (memory[at + k] != kGuardWord) {
          return false;
        }
      }
    }
  }
  return true;
}

void GpuWorld::resetGuards() { writeWords(std::vector<std::uint32_t>(words().size(), kGuardWord)); }

}  // namespace corvane::host
