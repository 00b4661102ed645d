/*
 * Runs a loaded plug-in through a fixed sequence and gathers its answers into a Run. runPlugin
 * sends About, global setup and parameter setup to one host. It then renders each entry of a
 * static frame table on a fresh Host made by instanceFor, copying each output into an unpadded
 * Frame. It can also render the table's 32-bit smart frame on a GPU framework, and run a GPU trial
 * that records errors instead of throwing. Every other non-zero error becomes a std::runtime_error
 * through check.
 */
#include "PluginRun.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuFramework.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace corvane::run {
namespace {

using host::Host;
using host::PixelFormat;
using host::PixelValue;
using host::World;

// kSmart renders through renderFrame (pre-render, smart render, delete); kLegacy renders through
// legacyRender.
enum class Command { kSmart, kLegacy };

// One frame of the table: how it is rendered, its layer size and time, and the parameter values
// that differ from the defaults, set by their shown names.
struct FrameEntry {
  const char* name;
  Command command;
  PixelFormat format;
  A_long width;
  A_long height;
  // time, timeStep and timeScale go to setTime in that order.
  A_long time;
  A_long timeStep;
  A_u_long timeScale;
  // Runs after parameter setup; setting by a name that is unknown or of another kind throws.
  std::function<void(Host&)> configure;
};

// PF_Pixel's field order is alpha, red, green, blue, so every colour made here is opaque.
PF_Pixel rgb(A_u_char r, A_u_char g, A_u_char b) { return PF_Pixel{255, r, g, b}; }

// Built once on first use; its order is the order of Run::frames, and its names must stay unique
// within a run.
const std::vector<FrameEntry>& frameTable() {
  static const std::vector<FrameEntry> table = {
      {"smart-8", Command::kSmart, PixelFormat::k8, 64, 48, 0, 1, 24, [](Host&) {}},
      {"smart-16", Command::kSmart, PixelFormat::k16, 50, 70, 75, 1, 30,
       [](Host& h) {
         h.setFloat("Random Seed", 7);
         h.setFloat("Speed", 2.5);
       }},
      {"smart-32", Command::kSmart, PixelFormat::k32f, 72, 40, 1234, 10, 240,
       [](Host& h) {
         h.setFloat("Point Scale X", 45);
         h.setCheckbox("Y Point Scale Follows X", false);
         h.setFloat("Point Scale Y", 160);
         h.setColor("Color 1", rgb(255, 136, 0));
       }},
      {"legacy-8", Command::kLegacy, PixelFormat::k8, 37, 23, 10, 1, 24,
       [](Host& h) {
         h.setFloat("Blend Radius", 15);
         h.setFloat("Opacity 3", 20);
       }},
      {"legacy-16", Command::kLegacy, PixelFormat::k16, 64, 48, 48, 1, 24,
       [](Host& h) {
         h.setFloat("Color Falloff Gamma", 2.5);
         h.setFloat("Random Seed", 4242);
       }},
      {"legacy-32", Command::kLegacy, PixelFormat::k32f, 60, 45, 3, 1, 2,
       [](Host& h) {
         h.setFloat("Speed", 0.25);
         h.setColor("Color 8", rgb(12, 200, 90));
       }},
  };
  return table;
}

// The GPU renders in 32-bit float only: the GPU frame is the table's 32-bit smart-render frame.
const FrameEntry& gpuFrameEntry() {
  // The first smart, 32-bit entry wins; with the table above that is "smart-32".
  for (const FrameEntry& entry : frameTable()) {
    if (entry.command == Command::kSmart && entry.format == PixelFormat::k32f) {
      return entry;
    }
  }
  throw std::logic_error("the frame table has no 32-bit smart-render frame");
}

// Input alpha with holes (0), full coverage and fractions.
float inputAlpha(A_long x, A_long y) {
  // For x=0, y=0, k is 0, a hole; for x=2, y=2, (10+6+4)%13 = 7, giving 7/12; for x=0, y=4, k is
  // 12, full coverage.
  const A_long k = (x * 5 + y * 3 + (x * y) % 7) % 13;
  return k == 0 ? 0.0f : k >= 12 ? 1.0f : static_cast<float>(k) / 12.0f;
}

float fullScale(PixelFormat format) {
  return format == PixelFormat::k8 ? 255.0f : format == PixelFormat::k16 ? 32768.0f : 1.0f;
}

World inputWorld(PixelFormat format, A_long width, A_long height) {
  World input(format, width, height);
  const float scale = fullScale(format);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      // Colour channels do not vary with alpha; in 8 bits, red 0.25*255 = 63.75 is rounded by
      // setValue to 64.
      input.setValue(x, y, PixelValue{inputAlpha(x, y) * scale, 0.25f * scale, 0.5f * scale, 0.0f});
    }
  }
  // World is move-only; the returned world keeps the same get() record across the move.
  return input;
}

Frame frameOf(const std::string& name, const World& world) {
  Frame frame{name, world.width(), world.height(), {}};
  const PF_EffectWorld* w = world.get();
  // Unpadded row length, unlike w->rowbytes; for the 37-wide 8-bit frame it is 148 bytes. Copying
  // row by row drops padding and guards.
  const std::size_t rowBytes = static_cast<std::size_t>(world.width()) * pixelSize(world.format());
  frame.bytes.resize(rowBytes * static_cast<std::size_t>(world.height()));
  for (A_long y = 0; y < world.height(); ++y) {
    std::memcpy(
        frame.bytes.data() + rowBytes * static_cast<std::size_t>(y),
        static_cast<const std::uint8_t*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes,
        rowBytes);
  }
  return frame;
}

void check(PF_Err err, const std::string& what) {
  if (err != PF_Err_NONE) {
    // The message carries the numeric error code.
    throw std::runtime_error(what + " returned error " + std::to_string(err));
  }
}

// A fresh effect instance on `plugin` with the frame's layer, time and parameters.
std::unique_ptr<Host> instanceFor(const host::Plugin& plugin, const FrameEntry& entry) {
  // A fresh host per frame, so no parameter value or time leaks from an earlier frame.
  auto host = std::make_unique<Host>(plugin);
  // Setup is sent and checked before anything else, so configure finds the declared parameters.
  check(host->paramsSetup().err, std::string("parameter setup for ") + entry.name);
  host->setLayerSize(entry.width, entry.height);
  host->setTime(entry.time, entry.timeStep, entry.timeScale);
  entry.configure(*host);
  return host;
}

Frame renderCpuFrame(const host::Plugin& plugin, const FrameEntry& entry) {
  const std::unique_ptr<Host> host = instanceFor(plugin, entry);
  World input = inputWorld(entry.format, entry.width, entry.height);
  World output(entry.format, entry.width, entry.height);
  // Smart frames request the output world's rectangle in pre-render; legacy frames send the
  // current parameter values.
  if (entry.command == Command::kSmart) {
    check(host->renderFrame(output.get(), input.get()).err,
          std::string("smart render of ") + entry.name);
  } else {
    check(host->legacyRender(output.get(), input.get()).err,
          std::string("legacy render of ") + entry.name);
  }
  // The pixels are copied out before the output world and the host are destroyed.
  return frameOf(entry.name, output);
}

// The GPU frame on the framework's first device, between device set-up and set-down.
void renderGpuFrame(const host::Plugin& plugin, const std::string& frameworkName, Run& run) {
  std::shared_ptr<host::GpuFramework> framework;
  // Only std::runtime_error is caught: a framework that cannot be opened leaves gpuFrame empty
  // with the reason in gpuNote.
  try {
    framework = host::openGpuFramework(frameworkName);
  } catch (const std::runtime_error& e) {
    run.gpuNote = e.what();
    return;
  }
  const FrameEntry& entry = gpuFrameEntry();
  const std::unique_ptr<Host> host = instanceFor(plugin, entry);
  host::GpuDevices devices(*host, framework);
  const host::GpuSetupResult setup = devices.setup();
  // Unlike the trial, a set-up error stops the whole run.
  check(setup.err, "GPU device set-up");
  const World cpuInput = inputWorld(entry.format, entry.width, entry.height);
  std::vector<PixelValue> pixels;
  PF_Err renderErr = PF_Err_NONE;
  {
    host::GpuWorld input(devices, entry.width, entry.height);
    input.upload(cpuInput);
    host::GpuWorld output(devices, entry.width, entry.height);
    host::FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.gpu = host::GpuTarget{framework->framework(), 0, setup.gpu_data};
    renderErr = host->renderFrame(output.get(), input.get(), args).err;
    // On failure pixels stays empty; the error is raised below, after set-down.
    if (renderErr == PF_Err_NONE) {
      pixels = output.download();
    }
  }
  // Set-down runs even after a failed render; the render error is checked first, so it is the one
  // reported.
  const PF_Err setdownErr = devices.setdown(setup.gpu_data).err;
  check(renderErr, std::string("GPU smart render of ") + entry.name);
  check(setdownErr, "GPU device set-down");

  Frame frame{frameworkName + "-" + entry.name, entry.width, entry.height, {}};
  // Each downloaded value becomes 16 bytes of floats in alpha, red, green, blue order, the same as
  // a 32-bit CPU world.
  frame.bytes.resize(pixels.size() * 4 * sizeof(float));
  std::uint8_t* out = frame.bytes.data();
  for (const PixelValue& p : pixels) {
    const float channels[4] = {p.alpha, p.red, p.green, p.blue};
    std::memcpy(out, channels, sizeof(channels));
    out += sizeof(channels);
  }
  run.gpuFrame = frame;
  run.gpuNote = framework->deviceName();
}

// The trial: set-up and, with a record, one render of the GPU frame and set-down, each
// recorded as it went.
GpuTrial tryGpuFrame(const host::Plugin& plugin, const std::string& frameworkName) {
  GpuTrial trial;
  trial.framework = frameworkName;
  std::shared_ptr<host::GpuFramework> framework;
  try {
    framework = host::openGpuFramework(frameworkName);
  } catch (const std::runtime_error& e) {
    trial.note = e.what();
    return trial;
  }
  // Set before set-up, so a failed trial still names its device.
  trial.note = framework->deviceName();
  const FrameEntry& entry = gpuFrameEntry();
  const std::unique_ptr<Host> host = instanceFor(plugin, entry);
  host::GpuDevices devices(*host, framework);
  const host::GpuSetupResult setup = devices.setup();
  trial.setupErr = setup.err;
  // A null device record also ends the trial: rendered stays false and no set-down is sent.
  if (setup.err != PF_Err_NONE || setup.gpu_data == nullptr) {
    return trial;
  }
  {
    host::GpuWorld input(devices, entry.width, entry.height);
    input.upload(inputWorld(entry.format, entry.width, entry.height));
    host::GpuWorld output(devices, entry.width, entry.height);
    host::FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.gpu = host::GpuTarget{framework->framework(), 0, setup.gpu_data};
    const host::FrameResult frame = host->renderFrame(output.get(), input.get(), args);
    trial.rendered = frame.rendered;
    trial.renderErr = frame.err;
    const char* message = frame.out.return_msg;
    // The search stops at the end of the fixed array, so an unterminated message is read only up
    // to the array's end.
    trial.message.assign(message, std::find(message, message + sizeof(frame.out.return_msg), '\0'));
  }
  // A set-down error throws even in the trial.
  check(devices.setdown(setup.gpu_data).err, "GPU device set-down of the trial");
  return trial;
}

}  // namespace

Run runPlugin(const std::string& pluginPath, const std::string& gpuFramework,
              const std::string& trialFramework) {
  // Declared first so it outlives every Host made from it, as Host requires.
  const host::Plugin plugin(pluginPath);
  Run run;
  {
    // This host only answers the metadata commands and is destroyed before any frame is rendered.
    Host host(plugin);
    const host::CommandResult about = host.about();
    check(about.err, "About");
    const char* message = about.out.return_msg;
    run.about.assign(message, std::find(message, message + sizeof(about.out.return_msg), '\0'));
    const host::CommandResult global = host.globalSetup();
    check(global.err, "global setup");
    run.version = global.out.my_version;
    run.outFlags = static_cast<std::uint32_t>(global.out.out_flags);
    run.outFlags2 = static_cast<std::uint32_t>(global.out.out_flags2);
    check(host.paramsSetup().err, "parameter setup");
    // The count includes the input layer at index 0.
    run.paramCount = host.paramCount();
  }
  for (const FrameEntry& entry : frameTable()) {
    // Each frame runs on its own instance; any error throws and no Run is returned.
    run.frames.push_back(renderCpuFrame(plugin, entry));
  }
  // An empty framework name skips the GPU frame; gpuFrame and gpuNote stay empty.
  if (!gpuFramework.empty()) {
    renderGpuFrame(plugin, gpuFramework, run);
  }
  if (!trialFramework.empty()) {
    run.gpuTrial = tryGpuFrame(plugin, trialFramework);
  }
  return run;
}

}  // namespace corvane::run
