#include "DriverOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "FramePattern.h"
#include "RunLimits.h"
#include "UserText.h"
#include "corvane/host/GpuFramework.h"

#ifndef CORVANE_DEFAULT_PLUGIN
#define CORVANE_DEFAULT_PLUGIN ""
#endif

namespace corvane::driver {
namespace {

constexpr int kMaxLayerSide = 30000;
constexpr long kMaxFrames = 1000000;

// "WxH" with whole numbers 1..kMaxLayerSide; empty text means success.
std::string parseSize(const std::string& text, int& width, int& height) {
  const std::string bad = quotedText(text) +
                          " is not a size: give WxH, for example 1920x1080, with " +
                          "sides from 1 to " + std::to_string(kMaxLayerSide);
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    return bad;
  }
  auto side = [](const std::string& s, int& v) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    v = std::atoi(s.c_str());
    return v >= 1 && v <= kMaxLayerSide;
  };
  if (!side(text.substr(0, x), width) || !side(text.substr(x + 1), height)) {
    return bad;
  }
  return {};
}

// A whole number from `lo` to `hi`, checked on the text so that "29.97" is called what it is.
CLI::Validator wholeNumber(long lo, long hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 12 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) {
          return quotedText(text) + " is not a whole number: give a whole number from " + range;
        }
        const long long v = std::stoll(text);
        if (v < lo || v > hi) {
          return text + " is outside " + range;
        }
        return {};
      },
      "", "whole number");
}

// The file name ends in the extension of the writer for `depth` (any letter case).
bool hasImageExtension(const std::string& path, int depth) {
  const std::string want = depth == 32 ? ".exr" : ".png";
  if (path.size() < want.size()) {
    return false;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const char c = path[path.size() - want.size() + i];
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(c))) != want[i]) {
      return false;
    }
  }
  return true;
}

// The plug-in that renders under a GPU framework when --plugin does not name one: the build of
// the configuration that serves the framework.
std::string pluginServing(const std::string& framework) {
  struct Row {
    const char* framework;
    const char* plugin;
  };
  static const Row kRows[] = {
    {"opencl", CORVANE_DEFAULT_PLUGIN},
    {"metal", CORVANE_MACOS_PLUGIN},
#if defined(CORVANE_CUDA_PLUGIN)
    // CUDA renders here through the CUDA runtime stand-in; the deliverable's own runtime
    // finds no driver.
    {"cuda", CORVANE_CUDA_PLUGIN},
#endif
  };
  for (const Row& row : kRows) {
    if (framework == row.framework) {
      return row.plugin;
    }
  }
  return CORVANE_DEFAULT_PLUGIN;
}

}  // namespace

bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    return false;
  }
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

std::optional<int> parseOptions(int argc, const char* const* argv, DriverOptions& options,
                                std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Loads a ZT Corvane plug-in through the simulated host, the way After Effects does, and "
      "renders frames of the effect to images.",
      "corvane-render"};
  app.footer(
      "Exit status: 0 done, 1 a host error or an image/scene file problem, 2 a bad command "
      "line.\nScene files: see docs/scene-format.md.");

  options.pluginPath = CORVANE_DEFAULT_PLUGIN;
  CLI::Option* plugin =
      app.add_option("--plugin", options.pluginPath, "The plug-in library to load")
          ->type_name("PATH")
          ->capture_default_str();
  app.add_flag("--about", options.about, "Print the plug-in's About text");
  app.add_flag("--params", options.listParams, "Print the table of declared parameters");

  CLI::Option* output = app.add_option(
      "-o,--output", options.output,
      "Render to FILE: .png for --depth 8 and 16, OpenEXR for 32; a run of '#' stands for "
      "the zero-padded frame number");
  output->type_name("FILE");

  std::string sizeText;
  CLI::Option* size = app.add_option("--size", sizeText, "Layer size (default 1920x1080)")
                          ->type_name("WxH")
                          ->needs(output);
  std::string timeText;
  CLI::Option* time =
      app.add_option("--time", timeText, "Render the one frame at S seconds (default 0)")
          ->type_name("S")
          ->needs(output);
  std::string framesText;
  CLI::Option* frames = app.add_option("--frames", framesText,
                                       "Render frames A to B (numbers at --fps) as a sequence")
                            ->type_name("A-B")
                            ->needs(output)
                            ->excludes(time);
  app.add_option("--fps", options.fps, "Frames per second: the time base of frames and --time")
      ->type_name("N")
      ->capture_default_str()
      ->needs(output)
      ->check(wholeNumber(1, 100000));
  CLI::Option* depth =
      app.add_option("--depth", options.depth,
                     "Bits per channel of the host's worlds: 8, 16 or 32 (--gpu renders in 32)")
          ->type_name("BITS")
          ->capture_default_str()
          ->needs(output)
          ->check(CLI::IsMember({8, 16, 32}));
  std::string renderText = "smart";
  app.add_option("--render", renderText,
                 "smart: pre-render + smart render + delete; legacy: the legacy render command")
      ->type_name("MODE")
      ->capture_default_str()
      ->needs(output)
      ->check(CLI::IsMember({"smart", "legacy"}));
  std::string gpuText;
  app.add_option("--gpu", gpuText,
                 "Render on the GPU, in 32-bit float, through the host's framework NAME on its "
                 "device (the plug-in defaults to the configuration that serves it)")
      ->type_name("NAME")
      ->needs(output)
      ->check(CLI::IsMember(host::gpuFrameworkNames()));
  app.add_option("--downsample", options.downsample,
                 "Render at 1/N of the layer size (whole number N >= 1)")
      ->type_name("N")
      ->capture_default_str()
      ->needs(output)
      ->check(wholeNumber(1, 1000000));
  app.add_option("--set", options.sets,
                 "Set a parameter by its shown name: \"Name=value\" (floats, colours as #rrggbb, "
                 "checkboxes on|off); repeatable")
      ->type_name("NAME=VALUE")
      ->needs(output)
      ->check([](const std::string& text) -> std::string {
        std::string name;
        std::string value;
        if (!splitAssignment(text, name, value)) {
          return quotedText(text) + " is not of the form Name=value";
        }
        return {};
      });
  app.add_option("--input-alpha", options.inputAlphaPath,
                 "PNG whose alpha (or grey) becomes the input layer's alpha; its size is the "
                 "input's size (default: an opaque input of the layer's size)")
      ->type_name("FILE.png")
      ->needs(output)
      ->check(CLI::ExistingFile);
  app.add_option("--scene", options.scenePath,
                 "JSON scene: layer, transform, camera, pixel aspect, parameter values")
      ->type_name("FILE.json")
      ->needs(output)
      ->check(CLI::ExistingFile);
  options.jobs = std::min(availableProcessors(), 1024u);
  app.add_option("--jobs", options.jobs,
                 "Frames rendered at once on the one plug-in instance, as the host's threaded "
                 "rendering sends them (default: the processors the run may use; 1 renders one "
                 "after the other)")
      ->type_name("N")
      ->capture_default_str()
      ->needs(output)
      ->check(wholeNumber(1, 1024));
  std::string maxMemoryText;
  CLI::Option* maxMemory =
      app.add_option("--max-memory", maxMemoryText,
                     "Refuse a run that needs more memory than SIZE, e.g. 4G or 512M (default: "
                     "the memory available when the run starts)")
          ->type_name("SIZE")
          ->needs(output);

  try {
    app.parse(argc, argv);
    if (options.pluginPath.empty()) {
      throw CLI::ValidationError("--plugin", "give the path of a plug-in library (it is empty)");
    }
    if (maxMemory->count() > 0) {
      try {
        options.maxMemory = parseByteSize(maxMemoryText);
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--max-memory", e.what());
      }
    }
    options.backend = renderText == "legacy" ? RenderBackend::kCpuLegacy : RenderBackend::kCpuSmart;
    if (!gpuText.empty()) {
      if (options.backend == RenderBackend::kCpuLegacy) {
        throw CLI::ValidationError(
            "--gpu",
            "the legacy render command never renders on the GPU: leave out --render "
            "legacy (or --gpu)");
      }
      if (depth->count() > 0 && options.depth != 32) {
        throw CLI::ValidationError("--gpu", "the GPU renders in 32-bit float: leave out --depth " +
                                                std::to_string(options.depth) +
                                                " or give --depth 32");
      }
      options.depth = 32;
      options.backend = RenderBackend::kGpu;
      options.gpuFramework = gpuText;
      if (plugin->count() == 0) {
        options.pluginPath = pluginServing(gpuText);
      }
    }
    if (size->count() > 0) {
      int w = 0;
      int h = 0;
      const std::string e = parseSize(sizeText, w, h);
      if (!e.empty()) {
        throw CLI::ValidationError("--size", e);
      }
      options.width = w;
      options.height = h;
    }
    if (frames->count() > 0) {
      try {
        options.frames = parseFrameRange(framesText);
        if (options.frames->count() > kMaxFrames) {
          throw std::invalid_argument("at most " + std::to_string(kMaxFrames) + " frames at once");
        }
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--frames", e.what());
      }
    }
    if (!options.about && !options.listParams && !options.render()) {
      throw CLI::ValidationError("nothing to do: give -o FILE to render, --about or --params");
    }
    if (options.render() && !hasImageExtension(options.output, options.depth)) {
      throw CLI::ValidationError(
          "-o", options.backend == RenderBackend::kGpu
                    ? "--gpu writes 32-bit float OpenEXR: give a file name ending in .exr"
                : options.depth == 32
                    ? "--depth 32 writes OpenEXR: give a file name ending in .exr"
                    : "--depth 8 and 16 write PNG: give a file name ending in .png");
    }
    if (options.frames && options.frames->count() > 1 && !hasFramePattern(options.output)) {
      throw CLI::ValidationError(
          "-o: a sequence of frames needs '#' in the file name for the "
          "frame number, for example out/frame-####.png");
    }
    if (time->count() > 0) {
      try {
        secondsTime(timeText, options.fps);
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--time", e.what());
      }
      options.timeSeconds = timeText;
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    app.exit(e, out, err);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace corvane::driver
