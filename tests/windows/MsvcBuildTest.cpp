// The Windows build as Visual Studio generates it: this program configures the project in MSVC
// mode with the toolchain cmake/toolchains/msvc-clang-cl.cmake (clang's cl driver, lld-link,
// llvm-rc; nvcc with MSVC as its host compiler; NVIDIA's Windows runtime of the pinned wheels)
// and against a folder laid out as the After Effects SDK is, then reads the generated build:
// compile_commands.json and the link and resource commands. Nothing of the plug-in is compiled:
// there are no MSVC headers here; only the lanes' processor check, which needs none, is compiled
// by clang-cl with its generated command. One CTest test, so that CMake configures once. Skipped
// when clang-cl is missing, unless CORVANE_REQUIRE_WINE is set (as CI does).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShellText.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string t; in >> t;) {
    out.push_back(t);
  }
  return out;
}

// What nvcc hands its host compiler: the values of -Xcompiler=, split at commas and spaces.
std::vector<std::string> hostCompilerOptions(const std::string& command) {
  std::vector<std::string> out;
  const std::regex option(R"re(-Xcompiler=("[^"]*"|\S+))re");
  for (std::sregex_iterator it(command.begin(), command.end(), option), end; it != end; ++it) {
    std::string value = (*it)[1];
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    std::replace(value.begin(), value.end(), ',', ' ');
    for (const std::string& t : tokens(value)) {
      out.push_back(t);
    }
  }
  return out;
}

// Options that only GCC, Clang's GNU driver or GNU ld understand (MSVC ignores or refuses them):
// warnings (-W...), code generation (-f..., -m...), libraries (-l...), -static, -shared,
// -pthread, -std=, -g, linker options (-Wl,...).
bool gnuOnly(const std::string& option) {
  static const std::regex gnu(
      R"(^-(W[a-z].*|f[a-z].*|m[a-z].*|l[a-z].*|static|shared|pthread|std=.*|g))");
  return std::regex_match(option, gnu);
}

struct Compile {
  std::string directory;
  std::string file;
  std::string command;
  bool nvcc = false;
};

// The command's words and those of the option files it names (nvcc: --options-file <file>,
// relative to the compile's folder), without quotes.
std::vector<std::string> wordsWithOptionFiles(const Compile& c) {
  std::vector<std::string> out;
  const std::vector<std::string> words = tokens(c.command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string w = words[i];
    w.erase(std::remove(w.begin(), w.end(), '"'), w.end());
    out.push_back(w);
    if (words[i] == "--options-file" && i + 1 < words.size()) {
      for (std::string f : tokens(readTextFile(fs::path(c.directory) / words[i + 1]))) {
        f.erase(std::remove(f.begin(), f.end(), '"'), f.end());
        out.push_back(f);
      }
    }
  }
  return out;
}

class MsvcBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/lib/llvm-14/bin/clang-cl", X_OK) != 0) {
      std::string& missing = std::getenv("CORVANE_REQUIRE_WINE") != nullptr ? error_ : skip_;
      missing = "clang-cl (Debian package clang-14) is missing: ./scripts/install-deps.sh";
      return;
    }
    char folder[] = "/tmp/corvane-msvc-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      error_ = "cannot make a temporary folder";
      return;
    }
    folder_ = folder;
    // The SDK's layout: headers in Examples/Headers (and folders below), the suite cache's
    // header and source in Examples/Util.
    sdk_ = folder_ / "AfterEffectsSDK";
    for (const char* file :
         {"Examples/Headers/AE_Effect.h", "Examples/Headers/SP/SPBasic.h",
          "Examples/Util/AEGP_SuiteHandler.h", "Examples/Util/AEGP_SuiteHandler.cpp"}) {
      fs::create_directories((sdk_ / file).parent_path());
      std::ofstream(sdk_ / file) << "// stands where the SDK's file stands\n";
    }
    build_ = folder_ / "build";
    const fs::path log = folder_ / "configure.log";
    const std::string command =
        shellQuoted(CORVANE_CMAKE) + " -S " + shellQuoted(CORVANE_SOURCE_DIR) + " -B " +
        shellQuoted(build_.string()) + " -G 'Unix Makefiles' --toolchain " +
        shellQuoted(std::string(CORVANE_SOURCE_DIR) + "/cmake/toolchains/msvc-clang-cl.cmake") +
        " -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON -DCORVANE_AE_SDK_DIR=" +
        shellQuoted(sdk_.string()) + " >" + shellQuoted(log.string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
      error_ = "configuring in MSVC mode failed:\n" + readTextFile(log);
      return;
    }
    try {
      for (const auto& entry :
           nlohmann::json::parse(readTextFile(build_ / "compile_commands.json"))) {
        Compile c;
        c.directory = entry.at("directory").get<std::string>();
        c.file = entry.at("file").get<std::string>();
        c.command = entry.at("command").get<std::string>();
        c.nvcc = c.command.find("/bin/nvcc ") != std::string::npos;
        compiles_.push_back(c);
      }
    } catch (const std::exception& e) {
      error_ = std::string("compile_commands.json: ") + e.what();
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

  static const Compile* compileOf(const std::string& fileEnd) {
    for (const Compile& c : compiles_) {
      if (c.file.size() >= fileEnd.size() &&
          c.file.compare(c.file.size() - fileEnd.size(), fileEnd.size(), fileEnd) == 0) {
        return &c;
      }
    }
    return nullptr;
  }

  // Every link command of the generated build (the targets' link.txt).
  static std::vector<std::pair<std::string, std::string>> linkCommands() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(build_)) {
      if (entry.path().filename() == "link.txt") {
        out.emplace_back(entry.path().parent_path().filename().string(),
                         readTextFile(entry.path()));
      }
    }
    return out;
  }

  static inline std::string skip_;
  static inline std::string error_;
  static inline fs::path folder_;
  static inline fs::path sdk_;
  static inline fs::path build_;
  static inline std::vector<Compile> compiles_;
};

// The plug-in AECorvane.aex links the CUDA backend (nvcc's unit), NVIDIA's static runtime, the
// export list with NvOptimusEnablementCuda and the compiled PiPL resource.
TEST_F(MsvcBuild, ThePluginLinksTheCudaBackendAndNvidiasRuntime) {
  const std::string link =
      readTextFile(build_ / "plugin/CMakeFiles/corvane_plugin_windows.dir/link.txt");
  ASSERT_FALSE(link.empty());
  EXPECT_NE(link.find("lld-link"), std::string::npos) << link;
  EXPECT_NE(link.find("/out:../plugins/windows/AECorvane.aex"), std::string::npos) << link;
  EXPECT_NE(link.find(" /dll "), std::string::npos) << link;
  EXPECT_NE(link.find("corvane_gpu_cuda.lib"), std::string::npos) << link;
  EXPECT_NE(link.find("/lib/x64/cudart_static.lib"), std::string::npos) << link;
  EXPECT_NE(link.find("plugin/windows/exports.def"), std::string::npos) << link;
  EXPECT_NE(link.find("resources/AECorvane.res"), std::string::npos) << link;
  const Compile* cuda = compileOf("/gpu/cuda/ACVCudaBackend.cu");
  ASSERT_NE(cuda, nullptr);
  EXPECT_TRUE(cuda->nvcc) << cuda->command;
  EXPECT_NE(cuda->command.find("--generate-code=arch=compute_120,code=[compute_120,sm_120]"),
            std::string::npos)
      << cuda->command;
}

// No option of GCC or GNU ld on any compile line (nvcc's host compiler options included) or
// link line.
TEST_F(MsvcBuild, NoGnuOnlyOptionReachesACompileOrLinkLine) {
  ASSERT_GT(compiles_.size(), 20u);
  for (const Compile& c : compiles_) {
    const std::vector<std::string> options =
        c.nvcc ? hostCompilerOptions(c.command) : tokens(c.command);
    for (const std::string& option : options) {
      EXPECT_FALSE(gnuOnly(option)) << option << " in the compile line of " << c.file;
    }
  }
  const auto links = linkCommands();
  ASSERT_GE(links.size(), 2u);
  for (const auto& [target, command] : links) {
    for (const std::string& option : tokens(command)) {
      EXPECT_FALSE(gnuOnly(option)) << option << " in the link line of " << target;
    }
  }
}

// The static MSVC runtime (-MT, as -static in the MinGW-w64 build) on every compile line, nvcc's
// host compiler's included; MSVC's warnings, as errors (nvcc's unit: see below).
TEST_F(MsvcBuild, TheStaticRuntimeAndMsvcWarningsAsErrors) {
  for (const Compile& c : compiles_) {
    const std::vector<std::string> options =
        c.nvcc ? hostCompilerOptions(c.command) : tokens(c.command);
    EXPECT_EQ(std::count(options.begin(), options.end(), "-MT"), 1) << c.command;
    EXPECT_EQ(std::count(options.begin(), options.end(), "-MD"), 0) << c.command;
  }
  for (const char* file : {"/core/AECorvane.cpp", "/core/model/GradientLanesAvx2.cpp",
                           "/gpu/opencl/ACVOpenCLBackend.cpp", "/host/runner/main.cpp"}) {
    const Compile* c = compileOf(file);
    ASSERT_NE(c, nullptr) << file;
    const std::vector<std::string> options =
        c->nvcc ? hostCompilerOptions(c->command) : tokens(c->command);
    EXPECT_EQ(std::count(options.begin(), options.end(), "/W4"), 1) << c->command;
    EXPECT_EQ(std::count(options.begin(), options.end(), "/WX"), 1) << c->command;
  }
}

// The resource script compiled by the resource compiler in rc's syntax.
TEST_F(MsvcBuild, TheResourceIsCompiledWithRcSyntax) {
  const std::string rules =
      readTextFile(build_ / "resources/CMakeFiles/corvane_resources.dir/build.make");
  const std::regex rc(R"(llvm-rc\S* /nologo /fo \S*/AECorvane\.res AECorvane\.rc)");
  EXPECT_TRUE(std::regex_search(rules, rc)) << rules;
  EXPECT_EQ(rules.find("-O coff"), std::string::npos);
}

// With the real SDK named: its header folders and Examples/Util on the include path, and its
// suite-cache source compiled in; no stand-in is built.
TEST_F(MsvcBuild, TheSdksUtilFolderAndSuiteHandlerSource) {
  const Compile* handler = compileOf("/Examples/Util/AEGP_SuiteHandler.cpp");
  ASSERT_NE(handler, nullptr);
  const Compile* effect = compileOf("/core/AECorvane.cpp");
  ASSERT_NE(effect, nullptr);
  for (const char* folder : {"/Examples/Headers ", "/Examples/Headers/SP ", "/Examples/Util "}) {
    EXPECT_NE(effect->command.find(sdk_.string() + folder), std::string::npos)
        << folder << " in " << effect->command;
  }
  EXPECT_NE(effect->command.find("-DACV_WITH_AE_SDK=1"), std::string::npos);
  EXPECT_EQ(effect->command.find("platform/aesdk"), std::string::npos);
  const std::string link =
      readTextFile(build_ / "plugin/CMakeFiles/corvane_plugin_windows.dir/link.txt");
  EXPECT_NE(link.find("corvane_aesdk_util.lib"), std::string::npos) << link;
  for (const Compile& c : compiles_) {
    EXPECT_EQ(c.file.find(std::string(CORVANE_SOURCE_DIR) + "/platform/"), std::string::npos)
        << "a stand-in is built: " << c.file;
  }
}

// nvcc's unit: its host compile is nvcc's generated host code. It gets MSVC's /W4, the CUDA
// toolkit's folder (CUDA_PATH) as external headers without warnings, as GCC takes the toolkit's
// headers for system headers, and no /WX: the generated text cannot be told from the project's
// own, which other builds check with warnings as errors (gpu/cuda/CMakeLists.txt).
TEST_F(MsvcBuild, NvccsGeneratedHostCodeIsSparedWarningsAsErrors) {
  const Compile* cuda = compileOf("/gpu/cuda/ACVCudaBackend.cu");
  ASSERT_NE(cuda, nullptr);
  ASSERT_TRUE(cuda->nvcc);
  const std::vector<std::string> host = hostCompilerOptions(cuda->command);
  EXPECT_EQ(std::count(host.begin(), host.end(), "/W4"), 1) << cuda->command;
  EXPECT_EQ(std::count(host.begin(), host.end(), "/WX"), 0) << cuda->command;
  EXPECT_EQ(std::count(host.begin(), host.end(), "-WX"), 0) << cuda->command;
  EXPECT_EQ(std::count(host.begin(), host.end(), "/external:env:CUDA_PATH"), 1) << cuda->command;
  EXPECT_EQ(std::count(host.begin(), host.end(), "/external:W0"), 1) << cuda->command;
}

// The SDK's folders reach every compile as system include folders (clang-cl's -imsvc, MSVC's
// -external:I, nvcc's -isystem), never as ordinary ones, so that warnings in the SDK's headers
// cannot fail the build.
TEST_F(MsvcBuild, TheSdksFoldersAreSystemIncludeFolders) {
  const std::string folder = sdk_.string() + "/Examples/";
  // True when `word` is `flag` followed by an SDK folder, or an SDK folder after `flag`.
  const auto systemFolder = [&](const std::string& previous, const std::string& word) {
    for (const std::string flag :
         {"-imsvc", "-external:I", "/external:I", "-isystem=", "-isystem"}) {
      if ((word.rfind(flag + folder, 0) == 0) || (previous == flag && word.rfind(folder, 0) == 0)) {
        return true;
      }
    }
    return false;
  };
  std::set<std::string> seen;
  for (const Compile& c : compiles_) {
    const std::vector<std::string> words = wordsWithOptionFiles(c);
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The source itself and the outputs named after it are no include folders.
      if (words[i].find(folder) == std::string::npos || words[i] == c.file ||
          std::regex_search(words[i], std::regex("^[-/]F[od]"))) {
        continue;
      }
      EXPECT_TRUE(systemFolder(i > 0 ? words[i - 1] : "", words[i]))
          << words[i] << " in the compile of " << c.file;
      seen.insert(c.file.substr(c.file.rfind('/') + 1));
    }
  }
  for (const char* file : {"AECorvane.cpp", "ACVCudaBackend.cu", "AEGP_SuiteHandler.cpp"}) {
    EXPECT_EQ(seen.count(file), 1u) << "no SDK folder in the compile of " << file;
  }
}

// The AVX2 lanes: /arch:AVX2 on exactly their two sources, the lanes enabled in the model and
// the core, and the processor check compiled. That check needs no header of MSVC's, so clang-cl
// compiles it with its generated command (freestanding) into code that asks the processor
// (cpuid) and the system (xgetbv).
TEST_F(MsvcBuild, TheLanesAreBuiltForAvx2WithTheProcessorCheck) {
  std::set<std::string> avx2;
  for (const Compile& c : compiles_) {
    const std::vector<std::string> words = tokens(c.command);
    if (std::count(words.begin(), words.end(), "/arch:AVX2") != 0) {
      avx2.insert(c.file);
    }
  }
  const std::string source = CORVANE_SOURCE_DIR;
  EXPECT_EQ(avx2, (std::set<std::string>{source + "/core/model/GradientLanesAvx2.cpp",
                                         source + "/core/ACVCpuRendererAvx2.cpp"}));
  for (const char* file : {"/core/model/GradientLanes.cpp", "/core/model/LanesProcessor.cpp",
                           "/core/model/GradientLanesAvx2.cpp", "/core/ACVCpuRendererAvx2.cpp"}) {
    const Compile* c = compileOf(file);
    ASSERT_NE(c, nullptr) << file;
    EXPECT_NE(c->command.find("-DCORVANE_LANES_AVX2=1"), std::string::npos) << c->command;
  }

  const Compile* check = compileOf("/core/model/LanesProcessor.cpp");
  ASSERT_NE(check, nullptr);
  const fs::path object = folder_ / "LanesProcessor.obj";
  std::string command =
      std::regex_replace(check->command, std::regex(R"([/-]Fo\S+)"), "/Fo" + object.string());
  const std::size_t input = command.find(" -c -- ");
  ASSERT_NE(input, std::string::npos) << command;
  command.insert(input, " /clang:-ffreestanding");
  const fs::path log = folder_ / "lanes-processor.log";
  const std::string compile = "cd " + shellQuoted(check->directory) + " && " + command + " >" +
                              shellQuoted(log.string()) + " 2>&1";
  ASSERT_EQ(std::system(compile.c_str()), 0) << command << "\n" << readTextFile(log);
  const fs::path listing = folder_ / "lanes-processor.s";
  const std::string disassemble = "/usr/lib/llvm-14/bin/llvm-objdump -d " +
                                  shellQuoted(object.string()) + " >" +
                                  shellQuoted(listing.string()) + " 2>&1";
  ASSERT_EQ(std::system(disassemble.c_str()), 0) << readTextFile(listing);
  const std::string code = readTextFile(listing);
  EXPECT_TRUE(std::regex_search(code, std::regex(R"(\scpuid\b)"))) << code;
  EXPECT_TRUE(std::regex_search(code, std::regex(R"(\sxgetbv\b)"))) << code;
}

}  // namespace
