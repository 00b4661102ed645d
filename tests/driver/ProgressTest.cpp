// Progress of a sequence: a bar redrawn in place on a terminal, plain lines at a calm rate in a
// pipe or a log.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ProgressBar.h"
#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::runChild;
using test::ScratchDir;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Away from a terminal a line comes once a second at most, and the last one always.
TEST(Progress, LinesComeAtMostOnceASecondAndTheLastAlways) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  std::ostringstream out;
  {
    ProgressBar bar(out, 10, false, [&] { return now; });
    // (time since the start, frames done)
    const std::pair<std::chrono::milliseconds, long> updates[] = {
        {0ms, 0},    {300ms, 1},  {999ms, 2},  {1000ms, 3},  {1500ms, 4},
        {1999ms, 5}, {2100ms, 6}, {2200ms, 7}, {2300ms, 10},
    };
    for (const auto& [at, done] : updates) {
      now = std::chrono::steady_clock::time_point{} + at;
      bar.update(done);
    }
  }
  EXPECT_EQ(out.str(), "3/10 frames (30%)\n6/10 frames (60%)\n10/10 frames (100%)\n");
}

// A sequence written into a pipe: newline-ended lines with no carriage return, as many as the
// seconds the run took and the last one, which counts every frame.
TEST(Progress, InAPipeTheProgressIsPlainLines) {
  ScratchDir dir;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult run = runChild(
      {"--jobs", "2", "--size", "640x360", "--frames", "0-149", "-o", dir.file("f-###.png")});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
  const std::vector<std::string> shown = lines(run.output);
  const std::regex line(R"(\d+/150 frames \(\d+%\))");
  for (const std::string& l : shown) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_EQ(shown.back(), "150/150 frames (100%)");
  EXPECT_LE(static_cast<double>(shown.size()), seconds + 1.0) << run.output;
}

// On a terminal the bar is redrawn in place and its line ended at the end of the run.
TEST(Progress, OnATerminalTheBarIsRedrawnInPlace) {
  ScratchDir dir;
  ChildOptions options;
  options.terminal = true;
  const ChildResult run =
      runChild({"--size", "64x36", "--frames", "0-29", "-o", dir.file("f-##.png")}, options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("\r[..............................] 0/30 frames (0%)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\r[##############################] 30/30 frames (100%)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.back(), '\n');
}

}  // namespace
}  // namespace corvane::driver
