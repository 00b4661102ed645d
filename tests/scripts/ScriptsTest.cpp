// The two scripts a user runs first: the install script takes every program it runs from its
// own package list (on a fresh Debian machine nothing else is there), and the render script
// runs the driver in the caller's folder, so that the paths a user types are the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShellText.h"

namespace {

namespace fs = std::filesystem;

// What a shell command prints on standard output; fails the test when it does not end with 0.
std::string output(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return text;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return text;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "corvane-scripts-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/usr/bin/env bash\n" << text;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// The Debian package that holds `path` (as installed, where /bin and /usr/bin are one).
std::string packageOf(const std::string& path) {
  for (const std::string& candidate :
       {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path}) {
    std::string found;
    std::FILE* pipe = ::popen(("dpkg -S " + shellQuoted(candidate) + " 2>/dev/null").c_str(), "r");
    char buffer[1024];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      const std::string line = buffer;
      if (line.rfind("diversion", 0) != 0 && found.empty()) {
        found = line.substr(0, line.find(':'));
      }
    }
    if (pipe != nullptr) {
      ::pclose(pipe);
    }
    if (!found.empty()) {
      return found;
    }
  }
  return {};
}

// The programs the install script runs (besides bash's built-ins), and sudo, which only a user
// other than root needs and which cannot be installed without it.
TEST(InstallScript, EveryProgramItRunsComesFromItsPackageList) {
  if (::system("command -v dpkg-query apt-cache >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "not a Debian system";
  }
  const std::string script = std::string(CORVANE_SOURCE_DIR) + "/scripts/install-deps.sh";
  const std::vector<std::string> listed = words(output(
      "bash -c 'eval \"$(sed -n \"/^packages=(/,/^)/p\" \"$1\")\"; echo \"${packages[@]}\"' _ " +
      shellQuoted(script)));
  ASSERT_FALSE(listed.empty());
  std::string names;
  for (const std::string& p : listed) {
    names += " " + shellQuoted(p);
  }
  // What installing the list brings (without recommended packages), and what every Debian
  // system has: the essential packages and those of priority "required".
  std::set<std::string> present;
  for (const std::string& p :
       words(output("apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts "
                    "--no-breaks --no-replaces --no-enhances" +
                    names + " 2>/dev/null | grep -v '^ '"))) {
    present.insert(p.substr(0, p.find(':')));
  }
  for (const std::string& p :
       words(output("dpkg-query -W -f='${Package} ${Priority} ${Essential}\\n' | "
                    "awk '$2 == \"required\" || $3 == \"yes\" { print $1 }'"))) {
    present.insert(p);
  }

  std::vector<std::string> programs = {"/usr/bin/python3"};
  for (const char* name : {"bash", "dirname", "dpkg-query", "grep", "id", "apt-get", "mktemp",
                           "sha256sum", "rm", "mkdir", "unzip", "touch"}) {
    programs.push_back(output(std::string("command -v ") + name + " || echo missing-" + name));
    programs.back().erase(programs.back().find_last_not_of('\n') + 1);
  }
  // pip runs as a module of that Python.
  programs.push_back(
      output("/usr/bin/python3 -c 'import os, pip; print(os.path.dirname(pip.__file__))'"));
  programs.back().erase(programs.back().find_last_not_of('\n') + 1);
  for (const std::string& program : programs) {
    const std::string real = fs::exists(program) ? fs::canonical(program).string() : program;
    const std::string package = packageOf(real);
    EXPECT_TRUE(!package.empty() && present.count(package) > 0)
        << program << " (" << real << ") comes from '" << package
        << "', which neither the package list nor a Debian base system brings";
  }
}

// From another folder, the paths given to the render script are the caller's: the driver runs
// where the script was called, with the arguments as given. Without arguments it writes into
// out/ of the checkout. The checkout here is a copy of the script with stand-ins for the
// install script, CMake and the driver, which records where it ran and what it got.
TEST(RenderScript, PathsAreTheCallers) {
  TempFolder temp;
  const fs::path checkout = temp.path() / "checkout";
  const fs::path caller = temp.path() / "elsewhere";
  const fs::path tools = temp.path() / "tools";
  fs::create_directories(caller);
  fs::create_directories(checkout / "scripts");
  fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "scripts/render.sh", checkout / "scripts/render.sh");
  writeScript(checkout / "scripts/install-deps.sh", "exit 0\n");
  writeScript(tools / "cmake", "exit 0\n");
  const fs::path record = temp.path() / "record";
  writeScript(checkout / "build/host/driver/corvane-render",
              "{ pwd; printf '%s\\n' \"$@\"; } > " + shellQuoted(record.string()) + "\n");

  const std::string run = "cd " + shellQuoted(caller.string()) +
                          " && PATH=" + shellQuoted(tools.string()) +
                          ":\"$PATH\" ../checkout/scripts/render.sh";
  output(run + " -o here.png --scene 'my scene.json' >/dev/null");
  EXPECT_EQ(readTextFile(record),
            fs::canonical(caller).string() + "\n-o\nhere.png\n--scene\nmy scene.json\n");

  output(run + " >/dev/null");
  const std::string root = fs::canonical(checkout).string();
  EXPECT_EQ(readTextFile(record), fs::canonical(caller).string() +
                                      "\n--size\n640x360\n--frames\n0-59\n--fps\n30\n-o\n" + root +
                                      "/out/corvane-###.png\n");
  EXPECT_TRUE(fs::is_directory(checkout / "out"));
  EXPECT_FALSE(fs::exists(caller / "out"));
}

}  // namespace
