#include "WineProgram.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "ShellText.h"

namespace corvane::test {

namespace fs = std::filesystem;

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

std::string whyWineCannotRun(const std::string& program, fs::path& wine) {
  if (program.empty()) {
    return "no MinGW-w64 cross compiler here: the Windows build is not made";
  }
  wine = findWine();
  if (wine.empty()) {
    return "wine64 not found (Debian package wine64; or set CORVANE_WINE)";
  }
  return {};
}

int runUnderWine(const fs::path& wine, const fs::path& folder, const std::string& commandLine,
                 const fs::path& log, int timeoutSeconds) {
  const fs::path prefix = folder / "prefix";
  const std::string env = "WINEPREFIX=" + shellQuoted(prefix.string()) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY=";
  const std::string run = "cd " + shellQuoted(folder.string()) + " && env " + env + " timeout " +
                          std::to_string(timeoutSeconds) + " " + shellQuoted(wine.string()) + " " +
                          commandLine + " >" + shellQuoted(log.string()) + " 2>&1";
  const int status = std::system(run.c_str());
  const fs::path wineserver = wine.parent_path() / "wineserver";
  if (::access(wineserver.c_str(), X_OK) == 0) {
    const std::string stop = "env WINEPREFIX=" + shellQuoted(prefix.string()) + " " +
                             shellQuoted(wineserver.string()) + " -k >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(stop.c_str());
  }
  return status;
}

}  // namespace corvane::test
