// CMakePresets.json: every preset is offered only on the host whose tools it needs (Linux for
// the native, sanitizer and cross builds; Windows for Visual Studio; macOS for Xcode), by its
// condition for CMake and by its hostOS for Visual Studio, the
// Visual Studio and Xcode presets set what a build of the deliverable there needs, the file
// asks for the CMake version the project does, and CMake here lists exactly the Linux presets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ShellText.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = CORVANE_SOURCE_DIR;

json presets() { return json::parse(readTextFile(kSource / "CMakePresets.json")); }

// The host a preset's condition asks for: the right-hand side of `${hostSystemName}` equal to
// a name; empty when the preset has no such condition.
std::string hostOf(const json& preset) {
  if (!preset.contains("condition")) {
    return "";
  }
  const json& c = preset.at("condition");
  if (c.value("type", "") != "equals" || c.value("lhs", "") != "${hostSystemName}") {
    return "";
  }
  return c.value("rhs", "");
}

// The systems Visual Studio offers a configure preset for (its vendor map's hostOS), which
// Visual Studio reads where CMake reads the condition.
std::vector<std::string> visualStudioHostsOf(const json& preset) {
  const json settings = preset.value("vendor", json::object())
                            .value("microsoft.com/VisualStudioSettings/CMake/1.0", json::object());
  return settings.value("hostOS", std::vector<std::string>{});
}

const std::map<std::string, std::string> kHostOfConfigurePreset = {
    {"default", "Linux"},       {"asan", "Linux"},         {"tsan", "Linux"},
    {"windows-cross", "Linux"}, {"windows-msvc", "Linux"}, {"macos-cross", "Linux"},
    {"windows-vs", "Windows"},  {"macos-xcode", "Darwin"},
};

TEST(Presets, EveryPresetIsConditionedOnTheHostItNeeds) {
  const json file = presets();
  std::map<std::string, std::string> hosts;
  for (const json& p : file.at("configurePresets")) {
    const std::string name = p.at("name");
    hosts[name] = hostOf(p);
    const auto expected = kHostOfConfigurePreset.find(name);
    ASSERT_NE(expected, kHostOfConfigurePreset.end()) << "a preset of unknown host: " << name;
    EXPECT_EQ(hosts[name], expected->second) << name;
    // Visual Studio names macOS where CMake names Darwin.
    const std::string visualStudioName = expected->second == "Darwin" ? "macOS" : expected->second;
    EXPECT_EQ(visualStudioHostsOf(p), std::vector<std::string>{visualStudioName}) << name;
  }
  EXPECT_EQ(hosts.size(), kHostOfConfigurePreset.size());
  // Build and test presets are offered where their configure preset is.
  for (const char* kind : {"buildPresets", "testPresets"}) {
    for (const json& p : file.at(kind)) {
      const std::string name = p.at("name");
      const std::string configure = p.at("configurePreset");
      ASSERT_EQ(hosts.count(configure), 1u) << kind << " " << name;
      EXPECT_EQ(hostOf(p), hosts[configure]) << kind << " " << name;
    }
  }
}

// The CMake version the presets ask for is the one the project asks for, in a version of the
// file's format that Visual Studio 2022 reads (it refuses a file of a newer one; 5 from 17.5).
TEST(Presets, AskForTheProjectsCMakeVersionInAFormatVisualStudioReads) {
  const std::string lists = readTextFile(kSource / "CMakeLists.txt");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(lists, m, std::regex(R"(cmake_minimum_required\(VERSION (\d+)\.(\d+)\))")));
  const json file = presets();
  EXPECT_LE(file.at("version").get<int>(), 5);
  const json& wanted = file.at("cmakeMinimumRequired");
  EXPECT_EQ(wanted.at("major").get<int>(), std::stoi(m[1]));
  EXPECT_EQ(wanted.at("minor").get<int>(), std::stoi(m[2]));
}

const json& named(const json& list, const std::string& name) {
  for (const json& p : list) {
    if (p.at("name") == name) {
      return p;
    }
  }
  throw std::runtime_error("no preset " + name);
}

// Visual Studio 2022 for x64 and Xcode, each taking the SDK's folder from the environment
// variable CORVANE_AE_SDK_DIR (a -D on the command line overrides it), and a build preset of
// the plug-in target in Release.
TEST(Presets, VisualStudioAndXcodeBuildTheDeliverableInRelease) {
  const json file = presets();
  struct Expected {
    std::string preset;
    std::string generator;
    std::string target;
    bool werror;
  };
  for (const Expected& e :
       {Expected{"windows-vs", "Visual Studio 17 2022", "corvane_plugin_windows", true},
        Expected{"macos-xcode", "Xcode", "corvane_plugin_macos", false}}) {
    const json& configure = named(file.at("configurePresets"), e.preset);
    EXPECT_EQ(configure.value("generator", ""), e.generator) << e.preset;
    const json& cache = configure.at("cacheVariables");
    EXPECT_EQ(cache.value("CORVANE_AE_SDK_DIR", ""), "$env{CORVANE_AE_SDK_DIR}") << e.preset;
    EXPECT_EQ(cache.value("CORVANE_WERROR", "OFF"), e.werror ? "ON" : "OFF") << e.preset;
    const json& build = named(file.at("buildPresets"), e.preset);
    EXPECT_EQ(build.value("configurePreset", ""), e.preset);
    EXPECT_EQ(build.value("configuration", ""), "Release") << e.preset;
    EXPECT_EQ(build.value("targets", json::array()), json::array({e.target})) << e.preset;
  }
  const json& vs = named(file.at("configurePresets"), "windows-vs");
  EXPECT_EQ(vs.at("architecture").value("value", ""), "x64");
  EXPECT_EQ(vs.at("architecture").value("strategy", ""), "set");
}

// No test preset fixes how many tests run at once: scripts/test.sh gives ctest the processors
// it may run on (nproc), whatever the machine.
TEST(Presets, TestPresetsLeaveTheParallelTestsToTheProcessorsAvailable) {
  const json file = presets();
  for (const json& p : file.at("testPresets")) {
    EXPECT_FALSE(p.value("execution", json::object()).contains("jobs")) << p.at("name");
  }
  EXPECT_NE(
      readTextFile(kSource / "scripts/test.sh").find("ctest --preset \"$preset\" -j \"$(nproc)\""),
      std::string::npos);
}

// The presets CMake offers on this Linux machine, as `cmake --list-presets=all` lists them.
std::map<std::string, std::set<std::string>> listedHere() {
  char folder[] = "/tmp/corvane-presets-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  const fs::path log = fs::path(folder) / "list.txt";
  const std::string command = "cd " + shellQuoted(kSource.string()) + " && " +
                              shellQuoted(CORVANE_CMAKE) + " --list-presets=all >" +
                              shellQuoted(log.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = readTextFile(log);
  fs::remove_all(folder);
  if (status != 0) {
    throw std::runtime_error("cmake --list-presets failed:\n" + text);
  }
  std::map<std::string, std::set<std::string>> out;
  std::string kind;
  const std::regex heading(R"(Available (\w+) presets:)");
  const std::regex entry(R"re(^\s+"([^"]+)")re");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, heading)) {
      kind = m[1];
    } else if (std::regex_search(line, m, entry)) {
      out[kind].insert(m[1]);
    }
  }
  return out;
}

TEST(Presets, CMakeOffersExactlyTheLinuxPresetsHere) {
  const json file = presets();
  const std::map<std::string, std::set<std::string>> listed = listedHere();
  for (const auto& [kind, key] : std::map<std::string, std::string>{
           {"configure", "configurePresets"}, {"build", "buildPresets"}, {"test", "testPresets"}}) {
    std::set<std::string> linux;
    for (const json& p : file.at(key)) {
      const std::string configure =
          key == "configurePresets" ? p.at("name") : p.at("configurePreset");
      if (kHostOfConfigurePreset.at(configure) == "Linux") {
        linux.insert(p.at("name").get<std::string>());
      }
    }
    const auto it = listed.find(kind);
    EXPECT_EQ(it == listed.end() ? std::set<std::string>{} : it->second, linux) << kind;
  }
}

}  // namespace
