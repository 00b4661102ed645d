// corvane-render under hostile input and long runs: memory that stays flat, sizes refused
// before anything is allocated, interrupts that leave no temporary files, outputs that keep
// their mode and links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::runChild;
using test::ScratchDir;

// The sanitizer build holds freed blocks back for a while; without that hold-back, memory
// is reused as in a normal build and the peak shows what the run keeps.
ChildOptions withoutQuarantine() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  ChildOptions options;
  options.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  return options;
}

TEST(DriverLimits, MemoryStaysFlatOverALongSequence) {
  ScratchDir dir;
  long peak[2] = {0, 0};
  const char* ranges[2] = {"0-199", "0-3999"};
  for (int i = 0; i < 2; ++i) {
    const ChildResult run = runChild(
        {"--size", "1x1", "--frames", ranges[i], "-o", dir.file("f-#.png")}, withoutQuarantine());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    peak[i] = run.maxRssKb;
  }
  // 3800 more frames may not cost more than a few pages (no record per frame survives it).
  EXPECT_LT(peak[1] - peak[0], 8 * 1024) << peak[0] << " KB then " << peak[1] << " KB";
}

}  // namespace
}  // namespace corvane::driver
