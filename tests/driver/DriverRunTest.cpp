// End-to-end runs of the corvane-render program: exit codes and messages for bad command
// lines and files, the About text, the parameter table, a host error and a rendered frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ScratchDir;

struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

std::string quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

RunResult runDriver(const std::vector<std::string>& args) {
  std::string command = quote(CORVANE_RENDER);
  for (const std::string& a : args) {
    command += " " + quote(a);
  }
  command += " 2>&1 </dev/null";
  RunResult run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  std::array<char, 4096> buf;
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    run.output.append(buf.data(), n);
  }
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DriverRun, BadCommandLinesExitWithTwoAndSayWhy) {
  ScratchDir dir;
  const std::string out = dir.file("x.png");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "nothing to do"},
      {{"--bogus"}, "--bogus"},
      {{"-o", out, "--depth", "12"}, "12"},
      {{"-o", out, "--size", "0x5"}, "not a size"},
      {{"-o", out, "--size", "640"}, "not a size"},
      {{"-o", out, "--render", "fast"}, "fast"},
      {{"-o", out, "--depth", "32"}, "ending in .exr"},
      {{"-o", dir.file("x.exr")}, "ending in .png"},
      {{"-o", out, "--downsample", "0"}, "--downsample"},
      {{"-o", out, "--frames", "0-3"}, "needs '#'"},
      {{"-o", out, "--frames", "5-2"}, "not a frame range"},
      {{"-o", out, "--frames", "0-3", "--time", "1"}, "excludes"},
      {{"-o", out, "--time", "soon"}, "not a time"},
      {{"-o", out, "--set", "Speed"}, "Name=value"},
      {{"--size", "64x64"}, "requires"},
      {{"-o", out, "--input-alpha", dir.file("absent.png")}, "absent.png"},
      {{"-o", out, "--size", "8x8", "--set", "Speed=12"}, "outside the accepted range 0 to 10"},
      {{"-o", out, "--size", "8x8", "--set", "Speed=fast"}, "takes a number"},
      {{"-o", out, "--size", "8x8", "--set", "Relative Position=yes"}, "on or off"},
      {{"-o", out, "--size", "8x8", "--set", "Color 1=#12345"}, "#rrggbb"},
      {{"-o", out, "--size", "8x8", "--set", "Nope=1"}, "unknown parameter \"Nope\""},
      {{"-o", out, "--size", "8x8", "--set", "speed=1"}, "did you mean \"Speed\""},
      {{"-o", out, "--size", "8x8", "--set", "Colors=1"}, "takes no value"},
  };
  for (const Case& c : cases) {
    const RunResult run = runDriver(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << shown << "\n" << run.output;
  }
  EXPECT_FALSE(test::fileExists(out));
}

TEST(DriverRun, AboutPrintsTheHostsReturnMessage) {
  const RunResult windows = runDriver({"--about"});
  EXPECT_EQ(windows.exitCode, 0) << windows.output;
  EXPECT_EQ(windows.output,
            "ZT Corvane v1.0.0 b43 (Windows)\n"
            "Input-alpha RBF mesh gradient with deterministic flow.\n");
  const RunResult mac = runDriver({"--plugin", CORVANE_PLUGIN_MACOS, "--about"});
  EXPECT_EQ(mac.exitCode, 0) << mac.output;
  EXPECT_TRUE(contains(mac.output, "ZT Corvane v1.0.0 b40 (macOS)\n")) << mac.output;
}

TEST(DriverRun, AMissingPluginIsAFailureNamingThePath) {
  const RunResult run = runDriver({"--plugin", "/nonexistent/AECorvane.so", "--about"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "/nonexistent/AECorvane.so")) << run.output;
}

TEST(DriverRun, ParamsListsTheDeclaredTable) {
  const RunResult run = runDriver({"--params"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // One line per parameter after the heading: the input layer and the effect's 36.
  std::size_t lines = 0;
  for (char c : run.output) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 37u) << run.output;
  // index, ID, kind, name, ranges, default, precision and flags of a few rows
  const std::pair<const char*, std::vector<const char*>> rows[] = {
      {"Blend Radius", {"4 ", "1001", "float", "1 .. 80", "4 .. 45", "24", "1"}},
      {"Random Seed", {"9 ", "1102", "1 .. 99999", "1 .. 9999"}},
      {"Relative Position", {"16 ", "1204", "checkbox", "on", "0x80"}},
      {"Colors", {"17 ", "1300", "group start", "0x20"}},
      {"Color 1", {"18 ", "1310", "colour", "#b352f4"}},
      {"Opacity 8", {"35 ", "1417", "0 .. 100", "100"}},
  };
  for (const auto& [name, parts] : rows) {
    const std::size_t at = run.output.find(std::string(name) + " ");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t begin = run.output.rfind('\n', at) + 1;
    const std::string line = run.output.substr(begin, run.output.find('\n', at) - begin);
    for (const char* part : parts) {
      EXPECT_TRUE(contains(line, part)) << part << " in: " << line;
    }
  }
}

TEST(DriverRun, SceneErrorsNameTheirPlace) {
  ScratchDir dir;
  const std::string scene = dir.file("scene.json");
  test::writeText(scene, "{\n  \"camera\": {\"distance\": }\n}\n");
  RunResult run = runDriver({"--scene", scene, "-o", dir.file("x.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, scene + ":2:26: ")) << run.output;

  test::writeText(scene, R"({"params": {"Speed": 11}})");
  run = runDriver({"--scene", scene, "--size", "8x8", "-o", dir.file("x.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, scene + ": /params/Speed: ")) << run.output;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.json"});
}

TEST(DriverRun, RendersFramesOfTheRequestedSize) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* file;
    unsigned width;
    unsigned height;
    int bitDepth;
  };
  const Case cases[] = {
      {{"--size", "10x7", "-o", dir.file("small.png")}, "small.png", 10, 7, 8},
      {{"--size", "10x7", "--downsample", "3", "--depth", "16", "--render", "legacy", "-o",
        dir.file("down-#.png")},
       "down-0.png",
       4,
       3,
       16},
  };
  for (const Case& c : cases) {
    const RunResult run = runDriver(c.args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const test::PngContent png = test::readPngFile(dir.file(c.file));
    EXPECT_EQ(png.width, c.width) << c.file;
    EXPECT_EQ(png.height, c.height) << c.file;
    EXPECT_EQ(png.bitDepth, c.bitDepth) << c.file;
  }
}

TEST(DriverRun, TheInputAlphaImageShapesTheOutput) {
  ScratchDir dir;
  const std::string mask = dir.file("mask.png");
  test::writePng8(mask, 4, 2, 1, {0, 0, 255, 255, 0, 0, 255, 255});  // grey: right half on
  const RunResult run =
      runDriver({"--size", "4x2", "--input-alpha", mask, "-o", dir.file("masked.png")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const test::PngContent png = test::readPngFile(dir.file("masked.png"));
  ASSERT_EQ(png.samples.size(), 4u * 2u * 4u);
  for (unsigned y = 0; y < 2; ++y) {
    for (unsigned x = 0; x < 4; ++x) {
      const unsigned alpha = png.samples[(y * 4 + x) * 4 + 3];
      if (x < 2) {
        EXPECT_EQ(alpha, 0u) << x << "," << y;
      } else {
        EXPECT_GT(alpha, 0u) << x << "," << y;
      }
    }
  }
}

TEST(DriverRun, AHostErrorEndsTheRunWithItsCodeAndWritesNothing) {
  ScratchDir dir;
  // Relative Position on a 3-D text layer whose camera has an image plane of width 0.
  const std::string scene = dir.file("scene.json");
  test::writeText(scene, R"({
    "layer": {"type": "text", "threeD": true},
    "camera": {"matrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]], "distance": 1000,
               "planeWidth": 0, "planeHeight": 10},
    "params": {"Relative Position": "on"}})");
  for (const char* mode : {"smart", "legacy"}) {
    const RunResult run = runDriver({"--scene", scene, "--size", "8x8", "--time", "0.5", "--render",
                                     mode, "-o", dir.file("out.png")});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "host error 516 (PF_Err_BAD_CALLBACK_PARAM)")) << run.output;
    EXPECT_TRUE(contains(run.output, "frame 15 at 0.5 s")) << run.output;
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.json"});
}

TEST(DriverRun, ASequenceWritesOneNumberedFilePerFrame) {
  ScratchDir dir;
  const RunResult run = runDriver({"--size", "6x4", "--frames", "8-10", "--fps", "24", "--depth",
                                   "32", "-o", dir.file("seq-###.exr")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "3/3 frames")) << run.output;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"seq-008.exr", "seq-009.exr", "seq-010.exr"}));
}

}  // namespace
}  // namespace corvane::driver
