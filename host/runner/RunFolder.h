// A run of corvane-run kept in a folder: summary.txt (one "key value" line each: version,
// out_flags, out_flags2, params, then "frame NAME WIDTH HEIGHT" per CPU frame and "gpu NAME
// WIDTH HEIGHT" or "gpu-none" for the GPU frame, and "gpu-note TEXT"; for a GPU trial
// "trial FRAMEWORK SETUP_ERROR RENDERED RENDER_ERROR", "trial-note TEXT" and "trial-message
// TEXT"), about.txt (the About text's bytes) and NAME.raw per frame.
#pragma once

#include <string>

#include "PluginRun.h"

namespace corvane::run {

// Writes into the existing folder `folder`. Throws std::runtime_error when a file cannot be
// written.
void writeRun(const Run& run, const std::string& folder);
// Throws std::runtime_error for a missing or malformed file.
Run readRun(const std::string& folder);

}  // namespace corvane::run
