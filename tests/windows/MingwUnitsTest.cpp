// What the MinGW-w64 build of AECorvane.aex has in place of MSVC's runtime
// (platform/mingw/MsvcRuntimeForCudart.cpp) and of nvcc's generated host code (the
// registration unit gpu/cuda/ACVCudaBackendMinGW.cpp), run under Wine: corvane-mingw-checks.exe
// (tests/windows/mingw), cross-built with the deliverable, runs them and prints what it saw, and
// this test judges that.
//
// The MSVC-runtime object is run as the Debug build (-O0) and as the Release build compiles it,
// each in a probe library:
//  - __security_check_cookie, called from an MSVC-like epilogue, keeps every register but rcx
//    (and the flags): the return value in rax, the other volatile ones, xmm0 to xmm5;
//  - a copy that differs from the cookie, or a cookie with any of its high 16 bits set, ends a
//    child process at once with STATUS_STACK_BUFFER_OVERRUN: the status that Windows and Wine
//    give a __fastfail (int 0x29), which the parent reads with GetExitCodeProcess (measured under
//    Wine 8: 0xC0000409; wine64's own exit status is its low byte, 9), while a first vectored
//    handler in the child, which would see it as an exception, saw nothing;
//  - the cookie gets a fresh value at each load, before an MSVC-style C initialiser (.CRT$XIU),
//    an MSVC-style C++ initialiser (.CRT$XCU) and a C++ constructor run: high 16 bits zero,
//    never MSVC's default, different at the second load;
//  - __GSHandlerCheck, the handler of frames with a cookie (three layouts of the handler data:
//    a cookie at an offset from rsp; a frame register with an offset, and flags in the data
//    word; a dynamically aligned area), lets an exception from the frame's callee pass to the
//    outer catch when the cookie is intact, and ends the process at once when it was
//    overwritten.
//
// The registration unit, linked against a CUDA runtime that records its calls: the calls, their
// arguments and their order at load (LoadLibrary), at two launches of the backend and at unload
// (FreeLibrary).
//
// One CTest test, so that Wine starts once. Skipped when this machine has no cross compiler or
// no wine64, unless CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ShellText.h"
#include "WineProgram.h"

namespace {

namespace fs = std::filesystem;

// MSVC's default cookie, the value before its runtime initialises it.
constexpr std::uint64_t kDefaultCookie = 0x00002B992DDFA232ull;
// STATUS_STACK_BUFFER_OVERRUN.
constexpr std::uint64_t kStackBufferOverrun = 0xC0000409ull;
// corvane-mingw-checks.exe's exit status for a child whose exception reached the outer catch.
constexpr std::uint64_t kChildCaught = 0x7E;

const char* const kBuilds[] = {"debug", "release"};
const char* const kGsLayouts[] = {"stack-frame", "frame-pointer", "aligned"};

class MingwUnits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path wine;
    if (std::string why = corvane::test::whyWineCannotRun(CORVANE_MINGW_CHECKS, wine);
        !why.empty()) {
      (std::getenv("CORVANE_REQUIRE_WINE") != nullptr ? error_ : skip_) = why;
      return;
    }
    char folder[] = "/tmp/corvane-mingw-units-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      error_ = "cannot make a temporary folder";
      return;
    }
    folder_ = folder;
    const fs::path log = folder_ / "wine.log";
    const int status =
        corvane::test::runUnderWine(wine, folder_, shellQuoted(CORVANE_MINGW_CHECKS), log, 120);
    const std::string output = readTextFile(log);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // The Windows C runtime writes text with CR LF line ends.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      const std::size_t space = line.find(' ');
      if (space != std::string::npos) {
        seen_[line.substr(0, space)] = line.substr(space + 1);
      }
    }
    if (status != 0 || seen_["done"] != "1") {
      error_ = std::string(CORVANE_MINGW_CHECKS) + " under " + wine.string() +
               " did not finish (status " + std::to_string(status) + "):\n" + output;
    }
  }

  static void TearDownTestSuite() {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
    ASSERT_TRUE(error_.empty()) << error_;
  }

  // What the program printed for `key`, or "(nothing)".
  static std::string value(const std::string& key) {
    const auto found = seen_.find(key);
    return found == seen_.end() ? "(nothing)" : found->second;
  }

  // A printed number (decimal or 0x-hexadecimal); ADD_FAILURE when it is none.
  static std::uint64_t number(const std::string& key) {
    const std::string text = value(key);
    try {
      return std::stoull(text, nullptr, 0);
    } catch (const std::exception&) {
      ADD_FAILURE() << key << " is not a number: " << text;
      return 0;
    }
  }

  // The runtime calls that the registration unit made in a phase, in order.
  static std::vector<std::string> calls(const std::string& phase) {
    std::vector<std::string> list;
    for (int i = 0; seen_.count("registration." + phase + "." + std::to_string(i)) != 0; ++i) {
      list.push_back(value("registration." + phase + "." + std::to_string(i)));
    }
    return list;
  }

  static inline std::string skip_;
  static inline std::string error_;
  static inline fs::path folder_;
  static inline std::map<std::string, std::string> seen_;
};

TEST_F(MingwUnits, SecurityCheckKeepsEveryRegisterButRcx) {
  for (const std::string build : kBuilds) {
    EXPECT_EQ(value(build + ".epilogue.changed"), "none") << build;
  }
}

TEST_F(MingwUnits, SecurityCheckEndsTheProcessAtOnceOnAMismatch) {
  for (const std::string build : kBuilds) {
    for (const std::string failure : {"check-mismatch", "check-high-bits"}) {
      EXPECT_EQ(number(build + ".child." + failure), kStackBufferOverrun)
          << build << " " << failure;
    }
  }
}

TEST_F(MingwUnits, CookieIsFreshAtEachLoad) {
  for (const std::string build : kBuilds) {
    SCOPED_TRACE(build);
    const std::uint64_t first = number(build + ".load1.cookie");
    const std::uint64_t second = number(build + ".load2.cookie");
    for (const std::uint64_t cookie : {first, second}) {
      EXPECT_NE(cookie, kDefaultCookie);
      EXPECT_EQ(cookie >> 48, 0u) << std::hex << cookie;
    }
    EXPECT_NE(first, second);
  }
}

TEST_F(MingwUnits, CookieHasItsValueBeforeInitialisersAndConstructorsRun) {
  for (const std::string build : kBuilds) {
    for (const std::string initialiser : {"c-initialiser", "cxx-initialiser", "constructor"}) {
      EXPECT_EQ(value(build + ".load1.seen." + initialiser), value(build + ".load1.cookie"))
          << build << " " << initialiser;
    }
  }
}

TEST_F(MingwUnits, GsHandlerLetsTheSearchGoOnPastAnIntactCookie) {
  for (const std::string build : kBuilds) {
    for (const std::string layout : kGsLayouts) {
      EXPECT_EQ(number(build + ".child.gs-" + layout + "-intact"), kChildCaught)
          << build << " " << layout;
    }
  }
}

TEST_F(MingwUnits, GsHandlerEndsTheProcessAtOnceOnAnOverwrittenCookie) {
  for (const std::string build : kBuilds) {
    for (const std::string layout : kGsLayouts) {
      EXPECT_EQ(number(build + ".child.gs-" + layout + "-overwritten"), kStackBufferOverrun)
          << build << " " << layout;
    }
  }
}

// At load: the wrapper record in .nvFatBi (NVIDIA's magic 0x466243B1, version 1) pointing at
// the fat binary at the start of .nv_fatb (magic 0xBA55ED50), then ae_corvane by its stub's
// address with the handle that the runtime gave.
TEST_F(MingwUnits, RegistrationAtLoad) {
  EXPECT_TRUE(calls("before").empty());
  const std::vector<std::string> expected = {
      "__cudaRegisterFatBinary wrapper=.nvFatBi magic=0x466243b1 version=1 fatBinary=.nv_fatb "
      "furtherData=null fatBinary.magic=0xba55ed50",
      "__cudaRegisterFunction handle=handle hostFun=ae_corvane deviceFun=\"ae_corvane\" "
      "deviceName=\"ae_corvane\" thread_limit=-1 tid=null bid=null bDim=null gDim=null "
      "wSize=null",
      "__cudaRegisterFatBinaryEnd handle=handle"};
  EXPECT_EQ(calls("load"), expected);
}

// Two launches over 100 x 37 pixels: 7 x 3 blocks of 16 x 16, no shared memory, the host's
// stream, the three argument addresses pointing at the input, the output and the parameter
// block; the kernel looked up at the first launch only.
TEST_F(MingwUnits, LaunchPushesTheConfigurationThenTheStubLaunches) {
  const std::string push =
      "__cudaPushCallConfiguration grid=7,3,1 block=16,16,1 sharedMem=0 stream=stream";
  const std::string launch =
      "__cudaLaunchKernel kernel=kernel grid=7,3,1 block=16,16,1 sharedMem=0 stream=stream "
      "args=input,output,params";
  const std::vector<std::string> first = {push, "__cudaGetKernel hostFun=ae_corvane",
                                          "__cudaPopCallConfiguration", launch, "cudaGetLastError"};
  const std::vector<std::string> second = {push, "__cudaPopCallConfiguration", launch,
                                           "cudaGetLastError"};
  EXPECT_EQ(calls("launch1"), first);
  EXPECT_EQ(calls("launch2"), second);
  EXPECT_EQ(value("registration.launch1.result"), "0");
  EXPECT_EQ(value("registration.launch2.result"), "0");
}

TEST_F(MingwUnits, UnregistrationAtUnload) {
  const std::vector<std::string> expected = {"__cudaUnregisterFatBinary handle=handle"};
  EXPECT_EQ(calls("unload"), expected);
}

}  // namespace
