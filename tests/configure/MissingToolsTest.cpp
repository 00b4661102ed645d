// A build form whose pinned tools are missing stops its configure with one message that says
// what is missing and how to get it, instead of leaving CUDA out (the Windows builds) or
// failing in CMake's own checks afterwards (the macOS cross build). Each case configures the
// project with its toolchain file against an empty tools folder (CORVANE_TOOLS_DIR); without
// CUDA the Windows builds still configure. Cases whose compiler is absent here skip, unless
// CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ShellText.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::string toolchain;  // in cmake/toolchains/
  std::string options;
  std::string compiler;  // needed to get as far as the check; empty: none
  bool configures;
  std::vector<std::string> message;  // what the one error must say
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::string kInstall = "Run ./scripts/install-deps.sh";
const std::string kWithoutCuda = "configure with -DCORVANE_BUILD_CUDA=OFF";

const Case kCases[] = {
    {"WindowsCross",
     "mingw-w64-x86_64.cmake",
     "",
     "/usr/bin/x86_64-w64-mingw32-g++-posix",
     false,
     {"The CUDA backend of AECorvane.aex needs NVIDIA's Windows CUDA runtime", kInstall,
      kWithoutCuda}},
    {"WindowsCrossWithoutCuda",
     "mingw-w64-x86_64.cmake",
     "-DCORVANE_BUILD_CUDA=OFF",
     "/usr/bin/x86_64-w64-mingw32-g++-posix",
     true,
     {}},
    {"WindowsMsvcMode",
     "msvc-clang-cl.cmake",
     "",
     "/usr/lib/llvm-14/bin/clang-cl",
     false,
     {"The CUDA backend of AECorvane.aex needs NVIDIA's Windows CUDA runtime", kInstall,
      kWithoutCuda}},
    {"WindowsMsvcModeWithoutCuda",
     "msvc-clang-cl.cmake",
     "-DCORVANE_BUILD_CUDA=OFF",
     "/usr/lib/llvm-14/bin/clang-cl",
     true,
     {}},
    // clang's cl driver out of find_program's reach: the MSVC-mode toolchain's own tools.
    {"WindowsMsvcModeWithoutClangCl",
     "msvc-clang-cl.cmake",
     "-DCMAKE_IGNORE_PATH=/usr/lib/llvm-14/bin -DCORVANE_BUILD_CUDA=OFF",
     "",
     false,
     {"The MSVC-mode configure needs clang's cl driver", "not found: CORVANE_CLANG_CL", kInstall}},
    {"MacosCross",
     "zig-macos.cmake",
     "",
     "",
     false,
     {"The macOS cross build needs Zig (zig in", "the ziglang wheel", kInstall}},
};

// Words separated by single blanks: CMake breaks a message's lines where it likes.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class MissingTools : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    if (!c.compiler.empty() && ::access(c.compiler.c_str(), X_OK) != 0) {
      ASSERT_EQ(std::getenv("CORVANE_REQUIRE_WINE"), nullptr) << c.compiler << " is missing";
      GTEST_SKIP() << c.compiler << " is missing: ./scripts/install-deps.sh";
    }
    char folder[] = "/tmp/corvane-missing-tools-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    fs::create_directories(folder_ / "tools");
  }

  void TearDown() override {
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  // The configure's exit status; its output in `output`.
  int configure(std::string* output) {
    const Case& c = GetParam();
    const fs::path log = folder_ / "configure.log";
    const std::string command =
        shellQuoted(CORVANE_CMAKE) + " -S " + shellQuoted(CORVANE_SOURCE_DIR) + " -B " +
        shellQuoted((folder_ / "build").string()) + " --toolchain " +
        shellQuoted(std::string(CORVANE_SOURCE_DIR) + "/cmake/toolchains/" + c.toolchain) +
        " -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON -DCORVANE_TOOLS_DIR=" +
        shellQuoted((folder_ / "tools").string()) + " " + c.options + " >" +
        shellQuoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    *output = readTextFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path folder_;
};

TEST_P(MissingTools, ConfigureStopsWithOneMessageOrGoesOnWithoutCuda) {
  const Case& c = GetParam();
  std::string output;
  const int status = configure(&output);
  if (c.configures) {
    ASSERT_EQ(status, 0) << output;
    const std::string cache = readTextFile(folder_ / "build" / "CMakeCache.txt");
    EXPECT_NE(cache.find("CORVANE_BUILD_CUDA:BOOL=OFF"), std::string::npos);
    const std::string compiles = readTextFile(folder_ / "build" / "compile_commands.json");
    EXPECT_NE(compiles.find("/core/AECorvane.cpp"), std::string::npos);
    EXPECT_EQ(compiles.find("/gpu/cuda/"), std::string::npos) << "a CUDA source is compiled";
    return;
  }
  EXPECT_NE(status, 0) << output;
  EXPECT_EQ(occurrences(output, "CMake Error"), 1u) << output;
  const std::string text = oneLine(output);
  for (const std::string& part : c.message) {
    EXPECT_NE(text.find(part), std::string::npos) << "\"" << part << "\" in\n" << output;
  }
}

INSTANTIATE_TEST_SUITE_P(BuildForms, MissingTools, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

}  // namespace
