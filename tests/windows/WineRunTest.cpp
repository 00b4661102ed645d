// The Windows deliverable run as a Windows program under Wine: corvane-run.exe, cross-built with
// AECorvane.aex, loads the .aex through LoadLibrary and GetProcAddress and sends it the host's
// commands in a fresh Wine prefix (Windows' 32-bit long, the MinGW C++ runtime, Wine's
// opencl.dll in front of this machine's OpenCL). What it reports must be the Windows
// configuration's About text, version, flags and parameter count; every CPU frame must be byte
// for byte the frame this build's Windows configuration renders through the same runner code,
// and the OpenCL frame within the GPU parity tolerance of this build's.
//
// The program is one CTest test, so that Wine starts once. Skipped when this machine has no
// cross compiler or no wine64.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PluginRun.h"
#include "RunFolder.h"

namespace {

namespace fs = std::filesystem;
using corvane::run::Frame;
using RunResult = corvane::run::Run;

// Largest difference allowed per channel between two GPU frames (as the GPU parity tests).
constexpr float kGpuTolerance = 2e-5f;

// wine64: $CORVANE_WINE, else on PATH, else in Debian's Wine library folder, where the package
// may leave it. Empty when there is none.
fs::path findWine() {
  if (const char* given = std::getenv("CORVANE_WINE"); given != nullptr && *given != '\0') {
    return given;
  }
  std::vector<fs::path> candidates;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      if (!folder.empty()) {
        candidates.push_back(fs::path(folder) / "wine64");
      }
    }
  }
  candidates.emplace_back("/usr/lib/wine/wine64");
  candidates.emplace_back("/usr/lib/x86_64-linux-gnu/wine/wine64");
  for (const fs::path& p : candidates) {
    if (::access(p.c_str(), X_OK) == 0) {
      return p;
    }
  }
  return {};
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WineRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::string(CORVANE_WINDOWS_RUNNER).empty()) {
      skip_ = "no MinGW-w64 cross compiler here: the Windows build is not made";
      return;
    }
    const fs::path wine = findWine();
    if (wine.empty()) {
      skip_ = "wine64 not found (Debian package wine64; or set CORVANE_WINE)";
      return;
    }
    char folder[] = "/tmp/corvane-wine-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      error_ = "cannot make a temporary folder";
      return;
    }
    folder_ = folder;
    const fs::path out = folder_ / "run";
    fs::create_directory(out);
    const fs::path log = folder_ / "wine.log";
    // A fresh prefix, no Wine debug output, no Mono or Gecko installers, no display.
    const std::string env = "WINEPREFIX=" + quoted((folder_ / "prefix").string()) +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY=";
    const std::string run = "cd " + quoted(folder_.string()) + " && env " + env + " timeout 300 " +
                            quoted(wine.string()) + " " + quoted(CORVANE_WINDOWS_RUNNER) + " " +
                            quoted(CORVANE_WINDOWS_AEX) + " " + quoted(out.string()) + " >" +
                            quoted(log.string()) + " 2>&1";
    const int status = std::system(run.c_str());
    // The prefix's wineserver lingers after the program; stop it before the folder goes.
    const fs::path wineserver = wine.parent_path() / "wineserver";
    const std::string stop = "env WINEPREFIX=" + quoted((folder_ / "prefix").string()) + " " +
                             quoted(wineserver.string()) + " -k >/dev/null 2>&1";
    if (::access(wineserver.c_str(), X_OK) == 0) {
      [[maybe_unused]] const int ignored = std::system(stop.c_str());
    }
    if (status != 0) {
      error_ = "corvane-run.exe under " + wine.string() + " failed (status " +
               std::to_string(status) + "):\n" + readText(log);
      return;
    }
    try {
      windows_ = std::make_unique<RunResult>(corvane::run::readRun(out.string()));
      linux_ =
          std::make_unique<RunResult>(corvane::run::runPlugin(CORVANE_PLUGIN_WINDOWS, "opencl"));
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  static void TearDownTestSuite() {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
    windows_.reset();
    linux_.reset();
  }

  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
    ASSERT_TRUE(error_.empty()) << error_;
  }

  static inline std::string skip_;
  static inline std::string error_;
  static inline fs::path folder_;
  static inline std::unique_ptr<RunResult> windows_;  // under Wine
  static inline std::unique_ptr<RunResult> linux_;    // this build, in this process
};

TEST_F(WineRun, AboutTextIsTheWindowsConfigurations) {
  EXPECT_EQ(windows_->about,
            "ZT Corvane v1.0.0 b43 (Windows)\rInput-alpha RBF mesh gradient with deterministic "
            "flow.");
}

TEST_F(WineRun, GlobalSetupReportsTheVersionAndFlags) {
  EXPECT_EQ(windows_->version, 0x00080601u);
  EXPECT_EQ(windows_->outFlags, 0x02000004u);
  EXPECT_EQ(windows_->outFlags2, 0x0A201400u);
}

TEST_F(WineRun, ParameterSetupDeclaresTheInputAndThirtySixParameters) {
  EXPECT_EQ(windows_->paramCount, 37);
}

TEST_F(WineRun, EveryCpuFrameIsTheLinuxBuildsByteForByte) {
  ASSERT_EQ(windows_->frames.size(), linux_->frames.size());
  ASSERT_FALSE(linux_->frames.empty());
  for (std::size_t i = 0; i < linux_->frames.size(); ++i) {
    const Frame& w = windows_->frames[i];
    const Frame& l = linux_->frames[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(w.name, l.name);
    ASSERT_EQ(w.width, l.width);
    ASSERT_EQ(w.height, l.height);
    ASSERT_EQ(w.bytes.size(), l.bytes.size());
    // A frame worth comparing: the gradient, not a blank.
    ASSERT_NE(std::count(l.bytes.begin(), l.bytes.end(), 0), static_cast<long>(l.bytes.size()));
    const auto diff = std::mismatch(w.bytes.begin(), w.bytes.end(), l.bytes.begin());
    EXPECT_TRUE(diff.first == w.bytes.end())
        << "first difference at byte " << (diff.first - w.bytes.begin()) << " of "
        << w.bytes.size();
  }
}

std::vector<float> floatsOf(const Frame& frame) {
  std::vector<float> values(frame.bytes.size() / sizeof(float));
  std::memcpy(values.data(), frame.bytes.data(), values.size() * sizeof(float));
  return values;
}

TEST_F(WineRun, OpenCLFrameIsTheLinuxBuildsWithinTheParityTolerance) {
  if (!linux_->gpuFrame) {
    GTEST_SKIP() << "no OpenCL device here: " << linux_->gpuNote;
  }
  ASSERT_TRUE(windows_->gpuFrame.has_value())
      << "no OpenCL frame under Wine: " << windows_->gpuNote;
  const Frame& w = *windows_->gpuFrame;
  const Frame& l = *linux_->gpuFrame;
  EXPECT_EQ(w.name, l.name);
  ASSERT_EQ(w.width, l.width);
  ASSERT_EQ(w.height, l.height);
  const std::vector<float> wv = floatsOf(w);
  const std::vector<float> lv = floatsOf(l);
  ASSERT_EQ(wv.size(), static_cast<std::size_t>(l.width) * l.height * 4);
  ASSERT_EQ(wv.size(), lv.size());
  int mismatches = 0;
  float largest = 0.0f;
  for (std::size_t i = 0; i < wv.size(); ++i) {
    largest = std::max(largest, std::fabs(lv[i]));
    if (!(std::fabs(wv[i] - lv[i]) <= kGpuTolerance) && ++mismatches <= 5) {
      ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << wv[i] << " under Wine, "
                    << lv[i] << " here";
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(largest, 0.0f);  // a frame worth comparing
}

}  // namespace
