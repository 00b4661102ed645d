// Windows programs of the cross build run under Wine by the tests of this folder: wine64 found,
// and a program run in a fresh Wine prefix with no Wine debug output, no Mono or Gecko
// installers and no display.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

// wine64: $CORVANE_WINE, else on PATH, else in Debian's Wine library folder, where the package
// may leave it. Empty when there is none.
std::filesystem::path findWine();

// Why the cross-built `program` cannot be run under Wine here (the cross build was not made,
// or there is no wine64), or an empty text, with `wine` found. A test skips for that reason,
// or fails where CORVANE_REQUIRE_WINE is set (as CI does).
std::string whyWineCannotRun(const std::string& program, std::filesystem::path& wine);

// Runs `commandLine` (a Windows program and its arguments, quoted for the shell) under `wine`
// from `folder`, in a fresh prefix made under it, with its standard output and error into
// `log`, for at most `timeoutSeconds`; then stops the prefix's wineserver, which lingers after
// the program. Returns std::system's status (0 when the program ended with 0).
int runUnderWine(const std::filesystem::path& wine, const std::filesystem::path& folder,
                 const std::string& commandLine, const std::filesystem::path& log,
                 int timeoutSeconds);

}  // namespace corvane::test
