// corvane-run PLUGIN FOLDER [--gpu NAME]: loads a built plug-in the way the host does, sends it
// About, global setup and parameter setup, renders the frame table on the CPU by smart and
// legacy render at 8, 16 and 32 bits and one frame through the GPU framework NAME (default
// opencl; "none" for no GPU frame), and writes everything into FOLDER (see RunFolder.h).
#include <cstdio>
#include <exception>
#include <string>

#include "PluginRun.h"
#include "RunFolder.h"

int main(int argc, char** argv) {
  std::string gpu = "opencl";
  if (argc == 5 && std::string(argv[3]) == "--gpu") {
    gpu = argv[4] == std::string("none") ? "" : argv[4];
  } else if (argc != 3) {
    std::fprintf(stderr, "usage: %s PLUGIN FOLDER [--gpu NAME|none]\n", argv[0]);
    return 2;
  }
  try {
    const corvane::run::Run run = corvane::run::runPlugin(argv[1], gpu);
    corvane::run::writeRun(run, argv[2]);
    std::printf("%s: %d parameters, %zu CPU frames, GPU frame: %s (%s)\n", argv[1], run.paramCount,
                run.frames.size(), run.gpuFrame ? "yes" : "no", run.gpuNote.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
