// corvane-render: loads a built plug-in through the simulated host, the way After Effects
// does, and prints its About text, lists its parameters or renders frames to images.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "DriverOptions.h"
#include "HostError.h"
#include "HostSetup.h"
#include "ImageFiles.h"
#include "Interrupts.h"
#include "ParamValues.h"
#include "RenderLoop.h"
#include "RunLimits.h"
#include "Scene.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"

namespace {

using namespace corvane::driver;

void check(const char* what, const corvane::host::CommandResult& r) {
  if (r.err != PF_Err_NONE) {
    throw HostError(what, r.err, r.out);
  }
}

// Text for standard output that did not get there (a closed pipe, a full disk) fails the run.
void checkStandardOutput(const char* what) {
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    const int err = errno;
    throw std::runtime_error(std::string("cannot write ") + what + " to standard output" +
                             (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
}

int run(const DriverOptions& options) {
  // Everything the user gave is read before the plug-in is loaded, so that mistakes in the
  // files show up first.
  Scene scene;
  if (!options.scenePath.empty()) {
    scene = loadScene(options.scenePath);
  }
  std::optional<RenderPlan> plan;
  std::optional<AlphaImage> inputAlpha;
  if (options.render()) {
    plan = planRender(options, scene);
    checkOutputsWritable(*plan);
    // What the run needs is weighed before anything large is allocated or decoded.
    const std::uint64_t budget = options.maxMemory.value_or(availableMemory());
    const std::string budgetSource =
        options.maxMemory ? "allowed by --max-memory" : "of memory available";
    std::optional<AlphaSize> alphaSize;
    if (options.inputAlphaPath.empty()) {
      checkRunMemory(*plan, std::nullopt, "", budget, budgetSource);
    } else {
      inputAlpha = readAlphaPng(options.inputAlphaPath, [&](const AlphaSize& size) {
        checkRunMemory(*plan, size, options.inputAlphaPath, budget, budgetSource);
        alphaSize = size;
      });
    }
    // As many frames at once as asked for and as the memory and the descriptor limit hold.
    plan->jobs = std::min(framesInFlight(estimateRunMemory(*plan, alphaSize), budget, options.jobs),
                          framesForDescriptors(availableDescriptors(), options.jobs));
  }

  const corvane::host::Plugin plugin(options.pluginPath);
  corvane::host::Host host(plugin);
  // The driver reads no call records: keeping none holds memory flat however many frames a
  // run renders (counts and failure rules work as before).
  host.calls().setRecordLimit(0);
  if (options.about) {
    const corvane::host::CommandResult r = host.about();
    check("About", r);
    std::cout << returnMessage(r.out, "\n") << '\n';
    checkStandardOutput("the About text");
  }
  if (!options.listParams && !options.render()) {
    return kExitOk;
  }
  const corvane::host::CommandResult setup = host.globalSetup();
  check("global setup", setup);
  // Frames go to several threads at once only when the plug-in declares that it takes them.
  if (plan && (setup.out.out_flags2 & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) == 0) {
    plan->jobs = 1;
  }
  check("parameter setup", host.paramsSetup());
  if (options.listParams) {
    printParamTable(host, std::cout);
    checkStandardOutput("the parameter table");
  }
  if (options.render()) {
    applySceneLayer(host, scene);
    applyParamValues(host, scene, options.scenePath, options.sets);
    renderFrames(host, *plan, inputAlpha ? &*inputAlpha : nullptr, std::cerr,
                 ::isatty(STDERR_FILENO) == 1);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  handleInterrupts();
  DriverOptions options;
  if (const std::optional<int> exit = parseOptions(argc, argv, options, std::cout, std::cerr)) {
    return *exit;
  }
  try {
    return run(options);
  } catch (const std::invalid_argument& e) {
    std::cerr << "corvane-render: " << e.what() << '\n';
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "corvane-render: " << e.what() << '\n';
    return kExitFailure;
  }
}
