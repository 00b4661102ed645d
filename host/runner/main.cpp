// corvane-run PLUGIN FOLDER [--gpu NAME|none] [--try-gpu NAME|none] [--expf ARGUMENTS]: loads a
// built plug-in the way the host does, sends it About, global setup and parameter setup, renders
// the frame table on the CPU by smart and legacy render at 8, 16 and 32 bits and one frame
// through the GPU framework NAME (default opencl; none for no GPU frame), tries a GPU render
// through the framework of --try-gpu (default cuda; none for no trial) whose failure it reports
// instead of stopping, and writes everything into FOLDER, made when missing (see RunFolder.h).
// --expf also writes FOLDER/expf.raw, the C runtime's expf of every float in the file ARGUMENTS
// (see LibraryExp.h).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "LibraryExp.h"
#include "PluginRun.h"
#include "RunFolder.h"

int main(int argc, char** argv) {
  std::string gpu = "opencl";
  std::string trial = "cuda";
  std::string expArguments;
  bool usage = argc < 3;
  for (int i = 3; i < argc && !usage; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usage = true;
    } else if (option == "--gpu") {
      gpu = std::string(argv[i + 1]) == "none" ? "" : argv[i + 1];
    } else if (option == "--try-gpu") {
      trial = std::string(argv[i + 1]) == "none" ? "" : argv[i + 1];
    } else if (option == "--expf") {
      expArguments = argv[i + 1];
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: %s PLUGIN FOLDER [--gpu NAME|none] [--try-gpu NAME|none] "
                 "[--expf ARGUMENTS]\n",
                 argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  try {
    const corvane::run::Run run = corvane::run::runPlugin(argv[1], gpu, trial);
    std::filesystem::create_directories(folder);
    corvane::run::writeRun(run, folder);
    if (!expArguments.empty()) {
      corvane::run::writeLibraryExp(expArguments, folder + "/expf.raw");
    }
    std::printf("%s: %d parameters, %zu CPU frames, GPU frame: %s (%s)\n", argv[1], run.paramCount,
                run.frames.size(), run.gpuFrame ? "yes" : "no", run.gpuNote.c_str());
    if (run.gpuTrial) {
      const corvane::run::GpuTrial& t = *run.gpuTrial;
      std::printf("GPU trial %s (%s): device set-up %d, %s\n", t.framework.c_str(), t.note.c_str(),
                  static_cast<int>(t.setupErr), t.rendered ? "render sent" : "no render");
      if (t.rendered) {
        std::printf("GPU trial %s: render error %d: %s\n", t.framework.c_str(),
                    static_cast<int>(t.renderErr), t.message.c_str());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
