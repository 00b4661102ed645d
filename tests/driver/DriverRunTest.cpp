// End-to-end runs of the corvane-render program: exit codes and messages for bad command
// lines and files, the About text, the parameter table, a host error and a rendered frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "NvidiaDriver.h"
#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ScratchDir;

// exitCode keeps -1 when popen fails or the shell did not end through exit, for example when a
// signal killed it. No test expects -1, so such a run fails every exit-code check instead of
// passing by accident.
struct RunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Wraps arg in single quotes for the shell that popen starts, and writes each single quote inside
// it as '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'. This keeps
// spaces, '#' and empty strings as one argument each; an empty arg becomes '', which the cases
// with --size "" and --plugin "" depend on.
std::string quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

// Runs CORVANE_RENDER through /bin/sh with every argument quoted, collects everything the program
// prints, and returns it with the exit code. stdin is /dev/null, so a program that tried to read
// input would see end of file at once rather than wait.
RunResult runDriver(const std::vector<std::string>& args) {
  std::string command = quote(CORVANE_RENDER);
  for (const std::string& a : args) {
    command += " " + quote(a);
  }
  // 2>&1 comes after the pipe is set up as stdout, so stderr lands in the same pipe and output
  // keeps the order in which the program wrote its lines.
  command += " 2>&1 </dev/null";
  RunResult run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // When no process could be started, the result has exitCode -1 and empty output.
  if (pipe == nullptr) {
    return run;
  }
  std::array<char, 4096> buf;
  std::size_t n = 0;
  // Reads until fread returns 0 at end of file. All output is drained before pclose, because
  // pclose waits for the child, and a child blocked on a full pipe would never end.
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    run.output.append(buf.data(), n);
  }
  // pclose returns the wait status of the shell. For a single command, that status carries the
  // program's own exit code.
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A plain substring test; an empty part matches any text.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case must exit with 2 and print its fragment, so the fragment is part of the program's
// message format. Several cases pass empty strings, which reach the program only because quote
// keeps them as arguments.
TEST(DriverRun, BadCommandLinesExitWithTwoAndSayWhy) {
  ScratchDir dir;
  const std::string out = dir.file("x.png");
  // The .exr path is for the --gpu cases, which need an OpenEXR output so that the check being
  // tested is reached.
  const std::string exr = dir.file("x.exr");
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
      {{"-o", exr, "--gpu", "opencl", "--depth", "16"}, "32-bit float: leave out --depth 16"},
      {{"-o", exr, "--gpu", "opencl", "--depth", "8"}, "32-bit float: leave out --depth 8"},
      {{"-o", exr, "--gpu", "opencl", "--render", "legacy"}, "legacy render command never"},
      {{"-o", exr, "--gpu", "vulkan"}, "vulkan not in {opencl,metal"},
      {{"-o", out, "--gpu", "opencl"}, "--gpu writes 32-bit float OpenEXR"},
      {{"--gpu", "opencl"}, "requires"},
      {{"-o", out, "--size", ""}, "'' is not a size"},
      {{"-o", out, "--time", ""}, "'' is not a time"},
      {{"-o", out, "--frames", ""}, "'' is not a frame range"},
      {{"-o", out, "--fps", "29.97"}, "'29.97' is not a whole number"},
      {{"-o", out, "--downsample", "1.5"}, "'1.5' is not a whole number"},
      {{"-o", out, "--fps", "0"}, "0 is outside 1 to 100000"},
      {{"--plugin", "", "--about"}, "--plugin: give the path of a plug-in library"},
      {{"-o", out, "--max-memory", "lots"}, "'lots' is not an amount of memory"},
      {{"-o", dir.file("t-####.png"), "--time", "-1.5"},
       "the time -1.5 s is frame -45, and '#' stands for frame numbers from 0"},
  };
  // Every case runs in its own process; a failure prints the arguments and the whole output of
  // that run.
  for (const Case& c : cases) {
    const RunResult run = runDriver(c.args);
    std::string shown;
    // Joins the arguments with spaces only for the failure message; it is not a command line.
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << shown << "\n" << run.output;
  }
  // Neither output name exists after all the refused runs, so no command-line error leaves a file
  // behind.
  EXPECT_FALSE(test::fileExists(out));
  EXPECT_FALSE(test::fileExists(exr));
}

// Numbers and frames on the command line: one strict decimal form, and limits named as they
// are (exit 2, nothing written).
TEST(DriverRun, NumbersOutsideTheirFormOrRangeAreRefusedWithTheReason) {
  ScratchDir dir;
  const std::string out = dir.file("x.png");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--set", "Speed=0x5"}, "\"Speed\" takes a number from 0 to 10, not \"0x5\""},
      {{"--set", "Speed=0x1p2"}, "not \"0x1p2\""},
      {{"--set", "Speed=1e-400"}, "\"Speed\": 1e-400 is out of range"},
      {{"--time", "0x10"}, "'0x10' is not a time in seconds"},
      {{"--frames", "2147483647-2147483649"}, "frame numbers go up to 2147483647"},
  };
  for (const Case& c : cases) {
    // Each case starts from a valid base of size and output, so the value under test is the only
    // fault on the command line.
    std::vector<std::string> args = {"--size", "8x8", "-o", out};
    // A frame range needs a '#' in the output name, as the earlier "needs '#'" case shows. Frame
    // cases therefore swap the last base argument, the output path, to f-#.png, so that the range
    // check is reached.
    if (std::string(c.args[0]) == "--frames") {
      args.back() = dir.file("f-#.png");
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = runDriver(args);
    // c.args[1] is the refused value, since every case here has exactly an option and its value.
    EXPECT_EQ(run.exitCode, 2) << c.args[1] << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << c.args[1] << "\n" << run.output;
  }
  // The scratch folder stays empty, including for the frame-range case whose output name is
  // f-#.png.
  EXPECT_TRUE(dir.entries().empty());
}

// Without --plugin, the whole output must equal the two lines of the Windows build exactly, so an
// extra line fails. With CORVANE_PLUGIN_MACOS, only its first line is required.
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

// A plug-in that cannot be loaded exits with 1, not 2, even though the command line itself is
// valid.
TEST(DriverRun, AMissingPluginIsAFailureNamingThePath) {
  const RunResult run = runDriver({"--plugin", "/nonexistent/AECorvane.so", "--about"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "/nonexistent/AECorvane.so")) << run.output;
}

// Counts newline characters, so every line, the last one included, must end in '\n'. The expected
// count is one heading plus 37 rows.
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
    // The trailing space makes the name end where the row's name column ends, so a name is not
    // matched inside a longer one that starts with it.
    const std::size_t at = run.output.find(std::string(name) + " ");
    ASSERT_NE(at, std::string::npos) << name;
    // If the name sits on the first line, rfind returns npos and npos + 1 wraps to 0, which is the
    // start of the output.
    const std::size_t begin = run.output.rfind('\n', at) + 1;
    // If the row has no newline after it, the length becomes npos - begin, and substr then takes
    // the rest of the output.
    const std::string line = run.output.substr(begin, run.output.find('\n', at) - begin);
    for (const char* part : parts) {
      // Each part only has to appear somewhere in the row; the order and widths of columns are not
      // checked.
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
  // Syntax errors are reported as path:line:column with 1-based counts, and scene errors end the
  // run with exit 1.
  EXPECT_TRUE(contains(run.output, scene + ":2:26: ")) << run.output;

  test::writeText(scene, R"({"params": {"Speed": 11}})");
  run = runDriver({"--scene", scene, "--size", "8x8", "-o", dir.file("x.png")});
  EXPECT_EQ(run.exitCode, 1);
  // A value outside its range is located by a JSON Pointer to the key, here /params/Speed.
  EXPECT_TRUE(contains(run.output, scene + ": /params/Speed: ")) << run.output;
  // Neither scene run wrote x.png; only the scene file is left.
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
  // --downsample 3 rounds up: 10x7 becomes 4x3 (ceil(10/3) = 4, ceil(7/3) = 3). Without --frames,
  // '#' in the name becomes frame 0. Eight bits is the PNG default; --depth 16 gives 16.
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
  // One grey channel, 4x2: in each row, columns 0 and 1 are 0 and columns 2 and 3 are 255.
  test::writePng8(mask, 4, 2, 1, {0, 0, 255, 255, 0, 0, 255, 255});  // grey: right half on
  const RunResult run =
      runDriver({"--size", "4x2", "--input-alpha", mask, "-o", dir.file("masked.png")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const test::PngContent png = test::readPngFile(dir.file("masked.png"));
  // The output is read as four samples per pixel, RGBA: 4 x 2 pixels x 4 = 32.
  ASSERT_EQ(png.samples.size(), 4u * 2u * 4u);
  for (unsigned y = 0; y < 2; ++y) {
    for (unsigned x = 0; x < 4; ++x) {
      // Alpha of pixel (x, y): for (2, 1) the index is (1 * 4 + 2) * 4 + 3 = 27. Only zero against
      // nonzero is checked, not an exact value.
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
  // Only the image plane width of 0 is out of order; the matrix is the identity and the distance
  // is positive.
  test::writeText(scene, R"({
    "layer": {"type": "text", "threeD": true},
    "camera": {"matrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]], "distance": 1000,
               "planeWidth": 0, "planeHeight": 10},
    "params": {"Relative Position": "on"}})");
  // Two CPU modes write PNG and two GPU frameworks write EXR, since --gpu takes only OpenEXR
  // output. Every backend must report the same host error.
  const std::vector<std::string> backends[] = {{"--render", "smart", "-o", dir.file("out.png")},
                                               {"--render", "legacy", "-o", dir.file("out.png")},
                                               {"--gpu", "opencl", "-o", dir.file("out.exr")},
                                               {"--gpu", "metal", "-o", dir.file("out.exr")}};
  for (const std::vector<std::string>& backend : backends) {
    std::vector<std::string> args = {"--scene", scene, "--size", "8x8", "--time", "0.5"};
    args.insert(args.end(), backend.begin(), backend.end());
    const RunResult run = runDriver(args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "host error 516 (PF_Err_BAD_CALLBACK_PARAM)")) << run.output;
    // 0.5 s is frame 15 here and -1.5 s is frame -45 in the command-line cases, both 30 frames per
    // second when --fps is not given.
    EXPECT_TRUE(contains(run.output, "frame 15 at 0.5 s")) << run.output;
  }
  // None of the four failed runs left an output file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.json"});
}

// The default camera looks at the layer from its zoom distance: a 3-D layer in the default
// scene renders as the same 2-D layer does, also moved within its plane.
TEST(DriverRun, AThreeDLayerInTheDefaultSceneRendersAsItsTwoDSelf) {
  ScratchDir dir;
  // The first pass places the layer by default. The second adds a toWorld matrix whose last row
  // moves it by 9 and -4 with 0 in depth.
  for (const char* toWorld : {"", R"(, "toWorld": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[9,-4,0,1]])"}) {
    for (const bool threeD : {false, true}) {
      // Each pass overwrites 2d.png and 3d.png, so the comparison after the inner loop sees the
      // pair from this pass.
      const std::string scene = dir.file(threeD ? "3d.json" : "2d.json");
      test::writeText(scene, std::string(R"({"layer": {"type": "text", "threeD": )") +
                                 (threeD ? "true" : "false") + toWorld +
                                 R"(}, "params": {"Relative Position": true}})");
      const RunResult run = runDriver({"--scene", scene, "--size", "32x18", "--time", "1", "-o",
                                       dir.file(threeD ? "3d.png" : "2d.png")});
      ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    // Compares decoded samples, so the result does not depend on how the two files were encoded.
    EXPECT_EQ(test::readPngFile(dir.file("3d.png")).samples,
              test::readPngFile(dir.file("2d.png")).samples)
        << toWorld;
  }
}

// When the effect cannot place the gradient of a 3-D layer (host error 516), the message says
// what in the scene stands in the way.
TEST(DriverRun, ARelativePositionFailureSaysWhy) {
  ScratchDir dir;
  const std::string identity = "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]";
  // Builds a "camera" fragment that starts with a comma, ready to follow the closed "layer" object
  // in the scene text.
  const auto camera = [&](const std::string& matrix, const char* distance, int w, int h) {
    return R"(, "camera": {"matrix": )" + matrix + R"(, "distance": )" + distance +
           R"(, "planeWidth": )" + std::to_string(w) + R"(, "planeHeight": )" + std::to_string(h) +
           "}";
  };
  struct Case {
    std::string layer;  // more keys of "layer"
    std::string more;   // more keys of the scene
    const char* reason;
  };
  // Each case has one fault. In the non-invertible matrix, the second row is twice the first, so
  // its determinant is 0. A last toWorld row of zeros gives weight 0, and 1e300 times 1e300
  // overflows.
  const Case cases[] = {
      {"", camera(identity, "1000", 0, 10), "the camera's image plane is 0x10 pixels"},
      {"", camera(identity, "1000", 32, 18), "lies in the camera's own plane"},
      {"", camera(identity, "0", 32, 18), "the camera's distance to its image plane is 0"},
      {"", camera("[[1,0,0,0],[2,0,0,0],[0,0,1,0],[0,0,-9,1]]", "1000", 32, 18),
       "the camera matrix cannot be inverted"},
      {R"(, "toWorld": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,0]])", "",
       "to infinity (its homogeneous weight is 0)"},
      {R"(, "anchor": [1e300, 0, 0], "toWorld": [[1e300,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]])", "",
       "beyond the range of numbers (overflow)"},
      {"", R"(, "pixelAspect": {"composition": [0, 1]})",
       "the composition's pixel aspect ratio 0/1 is not a positive ratio"},
      {"", R"(, "pixelAspect": {"layer": [0, 1]})",
       "the layer's pixel aspect ratio 0/1 is not a positive ratio"},
  };
  const std::vector<std::string> backends[] = {{"-o", dir.file("x.png")},
                                               {"--render", "legacy", "-o", dir.file("x.png")}};
  for (const Case& c : cases) {
    const std::string scene = dir.file("scene.json");
    // c.layer goes inside the layer object before its closing brace, and c.more follows it as
    // further top-level keys.
    test::writeText(scene, R"({"layer": {"type": "text", "threeD": true)" + c.layer + "}" + c.more +
                               R"(, "params": {"Relative Position": true}})");
    // The smart and legacy CPU paths must both give the same reason.
    for (const std::vector<std::string>& backend : backends) {
      std::vector<std::string> args = {"--scene", scene, "--size", "32x18"};
      args.insert(args.end(), backend.begin(), backend.end());
      const RunResult run = runDriver(args);
      EXPECT_EQ(run.exitCode, 1) << c.reason << "\n" << run.output;
      EXPECT_TRUE(contains(run.output, "host error 516")) << run.output;
      EXPECT_TRUE(contains(run.output, "Relative Position cannot place the gradient: "))
          << run.output;
      EXPECT_TRUE(contains(run.output, c.reason)) << c.reason << "\n" << run.output;
    }
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.json"});
}

// The longest file name a folder takes (255 bytes) works as an output name.
TEST(DriverRun, TheLongestLegalOutputNameIsWritten) {
  ScratchDir dir;
  // 251 letters plus ".png" make 255 bytes.
  const std::string name = std::string(251, 'L') + ".png";
  const RunResult run = runDriver({"--size", "4x4", "-o", dir.file(name)});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

// Frames rendered on several threads at once give the files of a run on one thread: the same
// names, the same bytes, on every backend.
TEST(DriverRun, AParallelSequenceEqualsTheSerialOneByteForByte) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* extension;
  };
  const Case cases[] = {
      {"smart 8", {"--set", "Speed=4"}, ".png"},
      {"legacy 16", {"--render", "legacy", "--depth", "16"}, ".png"},
      {"smart 32", {"--depth", "32", "--downsample", "2"}, ".exr"},
      {"opencl", {"--gpu", "opencl"}, ".exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both job counts write into the same folder, told apart by the j1- and j4- prefixes.
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"--size", "48x27", "--frames", "3-14", "--jobs", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // "##" pads the frame number to two digits: frame 3 is written as j1-03.
      args.insert(args.end(), {"-o", dir.file(std::string("j") + jobs + "-##" + c.extension)});
      const RunResult run = runDriver(args);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      // Frames 3 to 14 inclusive are 12 frames.
      EXPECT_TRUE(contains(run.output, "12/12 frames (100%)")) << run.output;
    }
    std::vector<std::string> names = dir.entries();
    // 12 frames for each of the two job counts: 24 files.
    ASSERT_EQ(names.size(), 24u);
    for (int frame = 3; frame <= 14; ++frame) {
      // Rebuilds the two-digit padding of "##" to find each file.
      const std::string number = (frame < 10 ? "0" : "") + std::to_string(frame);
      const std::string serial = test::readText(dir.file("j1-" + number + c.extension));
      // The size check makes sure equality is not just two empty or truncated files.
      EXPECT_GT(serial.size(), 100u) << frame;
      EXPECT_EQ(test::readText(dir.file("j4-" + number + c.extension)), serial) << frame;
    }
    // The first and last frames differ, so the byte equality is not the trivial case of a still
    // image.
    EXPECT_NE(test::readText(dir.file(std::string("j1-03") + c.extension)),
              test::readText(dir.file(std::string("j1-14") + c.extension)));
    // Files are removed after each case so the next case's count of 24 holds.
    for (const std::string& name : names) {
      std::remove(dir.file(name).c_str());
    }
  }
}

// A frame that fails in the middle of a parallel sequence ends the run with its message: the
// frames before it are written whole, nothing of it or a later frame is left.
TEST(DriverRun, AFailingFrameInAParallelSequenceLeavesTheEarlierFramesOnly) {
  ScratchDir dir;
  const std::string locked = dir.file("f-09.png");
  test::writeText(locked, "locked");
  // A read-only f-09.png makes the write of frame 9 fail, while frames 0 to 8 can be written.
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const RunResult run =
      runDriver({"--size", "64x36", "--frames", "0-29", "--jobs", "4", "-o", dir.file("f-##.png")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "cannot write '" + locked + "': the file is read-only"))
      << run.output;
  // The expected names are f-00 to f-09: frames 0 to 8 and the locked file. No file for frames 10
  // to 29 may remain.
  std::vector<std::string> expected;
  for (int frame = 0; frame <= 9; ++frame) {
    expected.push_back("f-0" + std::to_string(frame) + ".png");
  }
  EXPECT_EQ(dir.entries(), expected);
  // Only frames 0 to 8 are read as PNGs; f-09.png still holds the text "locked", which the last
  // check confirms is unchanged.
  for (int frame = 0; frame < 9; ++frame) {
    EXPECT_EQ(test::readPngFile(dir.file(expected[static_cast<std::size_t>(frame)])).width, 64u);
  }
  EXPECT_EQ(test::readText(locked), "locked");
}

TEST(DriverRun, ASequenceWritesOneNumberedFilePerFrame) {
  ScratchDir dir;
  // "###" pads to three digits: frames 8, 9 and 10 become seq-008.exr to seq-010.exr.
  const RunResult run = runDriver({"--size", "6x4", "--frames", "8-10", "--fps", "24", "--depth",
                                   "32", "-o", dir.file("seq-###.exr")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "3/3 frames")) << run.output;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"seq-008.exr", "seq-009.exr", "seq-010.exr"}));
}

// The same frames rendered on the CPU in 32-bit float and on the device of each GPU framework
// (OpenCL through the Windows plug-in, Metal through the macOS one, CUDA through the Windows
// plug-in built with the CUDA runtime stand-in, each by default) agree within the CPU/GPU
// tolerance. Where the input alpha is 0 both write alpha 0, but the CPU writes colour 0 and the
// kernel the gradient colour, so colours are compared where alpha is not 0.
TEST(DriverRun, GpuFramesEqualTheCpuFrames) {
  // An absolute bound per channel, used for alpha everywhere and for colour where the CPU alpha is
  // not 0.
  constexpr float kTolerance = 2e-5f;
  ScratchDir dir;
  const std::string mask = dir.file("mask.png");
  // Grey: holes, fractions and full coverage; 9x5 pixels against a 12x8 output.
  std::vector<unsigned char> grey;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Grey is 0 where (x + 2y) is a multiple of 4, else 60 times (x + y) mod 5. For example, (0,
      // 0) gives 0, (1, 0) gives 60 and (2, 1) gives 0.
      grey.push_back(static_cast<unsigned char>((x + 2 * y) % 4 == 0 ? 0 : 60 * ((x + y) % 5)));
    }
  }
  test::writePng8(mask, 9, 5, 1, grey);
  struct Case {
    const char* name;
    std::vector<std::string> args;          // the frame, without backend and output
    std::vector<std::string> frames;        // the file names, '#' replaced by the frame number
    bool masked = false;                    // with the mask as input alpha
    std::vector<std::string> gpuOnly = {};  // more options of the GPU run
  };
  // At 30 frames per second, time 1.5 is frame 45 and time 0.25 is frame 7 (7.5 rounded down).
  // --fps 12 with range 3-4 gives frames 3 and 4.
  const Case cases[] = {
      {"defaults", {"--size", "23x17"}, {"0"}},
      {"later, seeded, at half size",
       {"--size", "40x30", "--time", "1.5", "--set", "Random Seed=7", "--set", "Speed=3", "--set",
        "Blend Radius=10", "--downsample", "2"},
       {"45"}},
      {"a sequence",
       {"--size", "16x12", "--frames", "3-4", "--fps", "12"},
       {"3", "4"},
       false,
       {"--depth", "32", "--render", "smart"}},
      {"input alpha", {"--size", "12x8", "--input-alpha", mask, "--time", "0.25"}, {"7"}, true},
  };
  // CUDA joins the list only when CORVANE_WITH_CUDA is nonzero at build time.
  const std::string frameworks[] = {
    "opencl",
    "metal",
#if CORVANE_WITH_CUDA
    "cuda",
#endif
  };
  for (const std::string& framework : frameworks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(framework + ": " + c.name);
      std::vector<std::string> cpuArgs = c.args;
      // The CPU run is forced to --depth 32 so that both sides write float OpenEXR.
      for (const char* a : {"--depth", "32", "-o"}) cpuArgs.push_back(a);
      cpuArgs.push_back(dir.file("cpu-#.exr"));
      std::vector<std::string> gpuArgs = c.args;
      // gpuOnly goes before --gpu. For the sequence case this passes --depth 32 and --render smart
      // explicitly, and the GPU run must accept them.
      gpuArgs.insert(gpuArgs.end(), c.gpuOnly.begin(), c.gpuOnly.end());
      for (const std::string& a : {std::string("--gpu"), framework, std::string("-o")}) {
        gpuArgs.push_back(a);
      }
      gpuArgs.push_back(dir.file(framework + "-#.exr"));
      // The CPU run repeats for every framework and overwrites the cpu- files, so each comparison
      // uses a fresh CPU frame.
      const RunResult cpuRun = runDriver(cpuArgs);
      ASSERT_EQ(cpuRun.exitCode, 0) << cpuRun.output;
      const RunResult gpuRun = runDriver(gpuArgs);
      ASSERT_EQ(gpuRun.exitCode, 0) << gpuRun.output;

      for (const std::string& frame : c.frames) {
        const test::ExrContent cpu = test::readExrFile(dir.file("cpu-" + frame + ".exr"));
        const test::ExrContent gpu = test::readExrFile(dir.file(framework + "-" + frame + ".exr"));
        EXPECT_TRUE(gpu.allFloat);
        ASSERT_EQ(gpu.width, cpu.width) << frame;
        ASSERT_EQ(gpu.height, cpu.height) << frame;
        int mismatches = 0;
        int holes = 0;
        float minAlpha = 1.0f;
        float maxAlpha = 0.0f;
        for (int y = 0; y < cpu.height; ++y) {
          for (int x = 0; x < cpu.width; ++x) {
            const float* p = cpu.pixel(x, y);
            const float* g = gpu.pixel(x, y);
            bool ok = std::fabs(p[3] - g[3]) <= kTolerance;
            if (p[3] == 0.0f) {
              ++holes;
            } else {
              for (int ch = 0; ch < 3; ++ch) {
                ok = ok && std::fabs(p[ch] - g[ch]) <= kTolerance;
              }
            }
            minAlpha = std::min(minAlpha, p[3]);
            maxAlpha = std::max(maxAlpha, p[3]);
            // The failure message is printed only for the first five bad pixels, while every
            // mismatch is still counted.
            if (!ok && ++mismatches <= 5) {
              ADD_FAILURE() << "frame " << frame << " pixel (" << x << ", " << y << "): cpu "
                            << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << ", gpu " << g[0]
                            << " " << g[1] << " " << g[2] << " " << g[3];
            }
          }
        }
        EXPECT_EQ(mismatches, 0) << frame;
        // maxAlpha starts at 0, so this fails when every CPU alpha is 0.
        EXPECT_GT(maxAlpha, 0.0f) << frame;  // not an empty frame
        if (c.masked) {
          // Holes of the mask and the part outside it, and partial coverage inside.
          EXPECT_GT(holes, 12 * 8 - 9 * 5) << frame;
          // Different minimum and maximum alpha show that not all of the covered pixels share one
          // value.
          EXPECT_GT(maxAlpha, minAlpha) << frame;
        } else {
          EXPECT_EQ(holes, 0) << frame;
        }
      }
    }
  }
}

TEST(DriverRun, APluginThatDeclinesTheOpenCLDeviceIsAFailureSayingSo) {
  ScratchDir dir;
  // The macOS plug-in with OpenCL must fail with exit 1 and say why, and no output file may be
  // created.
  const RunResult run = runDriver({"--plugin", CORVANE_PLUGIN_MACOS, "--gpu", "opencl", "--size",
                                   "8x8", "-o", dir.file("mac.exr")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "the plug-in declined the OpenCL device")) << run.output;
  EXPECT_TRUE(contains(run.output, "no GPU data")) << run.output;
  EXPECT_TRUE(dir.entries().empty());
}

#if CORVANE_WITH_CUDA
// The deliverable links NVIDIA's own CUDA runtime, which finds no driver here: its CUDA render
// fails at the device query with the runtime's text, and nothing is written.
TEST(DriverRun, TheRealCudaRuntimeReportsTheMissingDriver) {
  // On a machine with an NVIDIA driver the CUDA query could succeed, so the expected error text
  // would not appear.
  if (nvidiaDriverPresent()) {
    GTEST_SKIP() << "this machine has an NVIDIA driver";
  }
  ScratchDir dir;
  const RunResult run = runDriver({"--plugin", CORVANE_PLUGIN_WINDOWS, "--gpu", "cuda", "--size",
                                   "8x8", "-o", dir.file("real.exr")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  // The whole message, from host error 512 to the runtime's own text, must appear as one piece.
  EXPECT_TRUE(contains(run.output,
                       "host error 512 (PF_Err_INTERNAL_STRUCT_DAMAGED): ZT Corvane "
                       "CUDA device query: CUDA driver version is insufficient for "
                       "CUDA runtime version"))
      << run.output;
  EXPECT_TRUE(dir.entries().empty());
}
#endif

}  // namespace
}  // namespace corvane::driver
