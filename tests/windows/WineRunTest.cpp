// The Windows deliverable run as a Windows program under Wine: corvane-run.exe, cross-built with
// AECorvane.aex, loads the .aex through LoadLibrary and GetProcAddress and sends it the host's
// commands in a fresh Wine prefix (Windows' 32-bit long, the MinGW C++ runtime, Wine's
// opencl.dll in front of this machine's OpenCL). What it reports must be the Windows
// configuration's About text, version, flags and parameter count, and its OpenCL frame must be
// this build's within the GPU parity tolerance.
//
// Its CUDA trial goes through the host's CUDA framework, which there hands over a device without
// a CUDA runtime of its own: the plug-in sets the device up without a CUDA call, and its render
// fails at the device query, as this build's deliverable does without an NVIDIA driver, with the
// message and code that the runner prints.
//
// The CPU frames come from the same runner code as this build's, but the gradient's weights
// come from each platform's expf, and C libraries differ in its last bit for some arguments.
// So this build renders its frames twice more in this process, with expf interposed: once
// recording every argument, which the runner under Wine then evaluates with the Windows C
// runtime's expf, and once answering those arguments with the Windows results. The Windows
// frames must be byte for byte that last rendering, which shows that the exponential is the
// only difference; against this build's own frames they may differ by at most one step of an
// 8- or 16-bit channel or a few ulps of a float channel, and the test output counts them.
//
// The program is one CTest test, so that Wine starts once. Skipped when this machine has no
// cross compiler or no wine64, unless CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExpInterposer.h"
#include "NvidiaDriver.h"
#include "PluginRun.h"
#include "RunFolder.h"
#include "ShellText.h"
#include "WineProgram.h"
#include "aesdk/aesdk.h"

namespace {

namespace fs = std::filesystem;
using corvane::run::Frame;
using RunResult = corvane::run::Run;

// Largest difference allowed per channel between two GPU frames (as the GPU parity tests).
constexpr float kGpuTolerance = 2e-5f;

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::uint32_t bitsOf(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

class WineRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path wine;
    if (std::string why = corvane::test::whyWineCannotRun(CORVANE_WINDOWS_RUNNER, wine);
        !why.empty()) {
      (std::getenv("CORVANE_REQUIRE_WINE") != nullptr ? error_ : skip_) = why;
      return;
    }
    using corvane::test::ExpInterposer;
    if (!ExpInterposer::active()) {
      error_ = "the plug-ins' expf calls do not reach this program's expf";
      return;
    }
    char folder[] = "/tmp/corvane-wine-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      error_ = "cannot make a temporary folder";
      return;
    }
    folder_ = folder;
    try {
      // This build's frames, then the arguments of every expf call its CPU frames make.
      linux_ = std::make_unique<RunResult>(
          corvane::run::runPlugin(CORVANE_PLUGIN_WINDOWS, "opencl", "cuda"));
      ExpInterposer::startRecording();
      corvane::run::runPlugin(CORVANE_PLUGIN_WINDOWS, "");
      expArguments_ = ExpInterposer::stopRecording();
      std::ofstream arguments(folder_ / "expf-arguments.raw", std::ios::binary);
      arguments.write(reinterpret_cast<const char*>(expArguments_.data()),
                      static_cast<std::streamsize>(expArguments_.size() * sizeof(float)));
    } catch (const std::exception& e) {
      error_ = e.what();
      return;
    }

    const fs::path out = folder_ / "run";
    fs::create_directory(out);
    const fs::path log = folder_ / "wine.log";
    const int status = corvane::test::runUnderWine(
        wine, folder_,
        shellQuoted(CORVANE_WINDOWS_RUNNER) + " " + shellQuoted(CORVANE_WINDOWS_AEX) + " " +
            shellQuoted(out.string()) + " --expf expf-arguments.raw",
        log, 300);
    if (status != 0) {
      error_ = "corvane-run.exe under " + wine.string() + " failed (status " +
               std::to_string(status) + "):\n" + readTextFile(log);
      return;
    }

    try {
      windows_ = std::make_unique<RunResult>(corvane::run::readRun(out.string()));
      // This build's CPU frames once more, with the Windows C runtime's exponential.
      const std::vector<std::uint8_t> results = readBytes(out / "expf.raw");
      if (results.size() != expArguments_.size() * sizeof(float)) {
        throw std::runtime_error("expf.raw does not hold one result per argument");
      }
      std::map<std::uint32_t, std::uint32_t> windowsExp;
      for (std::size_t i = 0; i < expArguments_.size(); ++i) {
        float result = 0.0f;
        std::memcpy(&result, results.data() + i * sizeof(float), sizeof(float));
        windowsExp[bitsOf(expArguments_[i])] = bitsOf(result);
        if (bitsOf(result) != bitsOf(std::exp(expArguments_[i]))) {
          ++expDisagreements_;
        }
      }
      ExpInterposer::startSubstituting(std::move(windowsExp));
      linuxWithWindowsExp_ =
          std::make_unique<RunResult>(corvane::run::runPlugin(CORVANE_PLUGIN_WINDOWS, ""));
      unknownExpArguments_ = ExpInterposer::stopSubstituting();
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
    linuxWithWindowsExp_.reset();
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
  // This build's CPU frames with the Windows C runtime's expf.
  static inline std::unique_ptr<RunResult> linuxWithWindowsExp_;
  static inline std::vector<float> expArguments_;  // of this build's CPU frames, once each
  static inline int expDisagreements_ = 0;         // arguments where the two expf differ
  static inline int unknownExpArguments_ = 0;      // calls the Windows results did not cover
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

// Whether two runs have the same CPU frames by name and size.
void expectSameFrameList(const RunResult& a, const RunResult& b) {
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    EXPECT_EQ(a.frames[i].name, b.frames[i].name);
    EXPECT_EQ(a.frames[i].width, b.frames[i].width);
    EXPECT_EQ(a.frames[i].height, b.frames[i].height);
    EXPECT_EQ(a.frames[i].bytes.size(), b.frames[i].bytes.size());
  }
}

TEST_F(WineRun, CpuFramesAreTheLinuxBuildsGivenTheWindowsExponential) {
  ASSERT_FALSE(expArguments_.empty());
  EXPECT_EQ(unknownExpArguments_, 0);
  expectSameFrameList(*windows_, *linuxWithWindowsExp_);
  ASSERT_FALSE(HasFailure());
  for (std::size_t i = 0; i < windows_->frames.size(); ++i) {
    const Frame& w = windows_->frames[i];
    const Frame& l = linuxWithWindowsExp_->frames[i];
    SCOPED_TRACE(w.name);
    // A frame worth comparing: the gradient, not a blank.
    ASSERT_NE(std::count(l.bytes.begin(), l.bytes.end(), 0), static_cast<long>(l.bytes.size()));
    const auto diff = std::mismatch(w.bytes.begin(), w.bytes.end(), l.bytes.begin());
    EXPECT_TRUE(diff.first == w.bytes.end())
        << "first difference at byte " << (diff.first - w.bytes.begin()) << " of "
        << w.bytes.size();
  }
}

// Distance in representable floats (both finite).
std::int64_t ulpsBetween(float a, float b) {
  auto ordered = [](float f) {
    const std::int64_t bits = static_cast<std::int32_t>(bitsOf(f));
    return bits < 0 ? std::numeric_limits<std::int32_t>::min() - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// The largest difference of one channel between two frames of the same format, in steps of
// the channel type (8- and 16-bit) or in ulps (float); the pixels that differ at all.
struct FrameDifference {
  std::int64_t largest = 0;
  int pixels = 0;
};

FrameDifference differenceOf(const Frame& a, const Frame& b) {
  const std::size_t pixelCount = static_cast<std::size_t>(a.width) * a.height;
  const std::size_t pixelBytes = a.bytes.size() / pixelCount;
  FrameDifference d;
  for (std::size_t p = 0; p < pixelCount; ++p) {
    bool differs = false;
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t at = p * pixelBytes + c * (pixelBytes / 4);
      std::int64_t step = 0;
      if (pixelBytes == 4) {
        step = std::abs(int{a.bytes[at]} - int{b.bytes[at]});
      } else if (pixelBytes == 8) {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        std::memcpy(&x, &a.bytes[at], sizeof(x));
        std::memcpy(&y, &b.bytes[at], sizeof(y));
        step = std::abs(int{x} - int{y});
      } else {
        float x = 0.0f;
        float y = 0.0f;
        std::memcpy(&x, &a.bytes[at], sizeof(x));
        std::memcpy(&y, &b.bytes[at], sizeof(y));
        step = ulpsBetween(x, y);
      }
      d.largest = std::max(d.largest, step);
      differs = differs || step != 0;
    }
    d.pixels += differs ? 1 : 0;
  }
  return d;
}

TEST_F(WineRun, CpuFramesDifferFromTheLinuxBuildsAtMostInTheLastBits) {
  expectSameFrameList(*windows_, *linux_);
  ASSERT_FALSE(HasFailure());
  std::printf("The Windows and Linux expf differ on %d of the %zu arguments of these frames.\n",
              expDisagreements_, expArguments_.size());
  for (std::size_t i = 0; i < windows_->frames.size(); ++i) {
    const Frame& w = windows_->frames[i];
    const Frame& l = linux_->frames[i];
    const FrameDifference d = differenceOf(w, l);
    const bool isFloat = w.bytes.size() == static_cast<std::size_t>(w.width) * w.height * 16;
    std::printf("%s: %d of %d pixels differ, by at most %lld %s\n", w.name.c_str(), d.pixels,
                w.width * w.height, static_cast<long long>(d.largest), isFloat ? "ulps" : "steps");
    EXPECT_LE(d.largest, isFloat ? 8 : 1) << w.name;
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

// Device set-up makes a record; the render fails at the device query for want of a driver,
// with 512 and the stage message: the runtime's text for 35, or where NVIDIA's Windows runtime
// gives none (as under Wine), the code named instead.
TEST_F(WineRun, CudaRenderFailsAtTheDeviceQueryAsWithoutADriver) {
  ASSERT_TRUE(windows_->gpuTrial.has_value());
  const corvane::run::GpuTrial& w = *windows_->gpuTrial;
  EXPECT_EQ(w.framework, "cuda");
  EXPECT_EQ(w.setupErr, PF_Err_NONE);
  ASSERT_TRUE(w.rendered) << w.note;
  EXPECT_EQ(w.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
  const std::string prefix = "ZT Corvane CUDA device query: ";
  EXPECT_TRUE(w.message ==
                  prefix + "CUDA driver version is insufficient for CUDA runtime version" ||
              w.message == prefix + "CUDA error 35 (the CUDA runtime gave no text)")
      << w.message;
  std::printf("Under Wine: %s\n", w.message.c_str());

  ASSERT_TRUE(linux_->gpuTrial.has_value());
  const corvane::run::GpuTrial& l = *linux_->gpuTrial;
  if (nvidiaDriverPresent()) {
    GTEST_SKIP() << "this machine has an NVIDIA driver";
  }
  EXPECT_EQ(l.setupErr, PF_Err_NONE);
  ASSERT_TRUE(l.rendered) << l.note;
  EXPECT_EQ(l.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(l.message, prefix + "CUDA driver version is insufficient for CUDA runtime version");
}

}  // namespace
