// Loading a library and finding a function in it by name, the only platform-specific code of the
// simulated host: one source per platform behind this interface (LibraryLoaderPosix.cpp: dlopen
// and dlsym; LibraryLoaderWindows.cpp: LoadLibrary and GetProcAddress).
#pragma once

#include <string>

namespace corvane::host::detail {

// A function found in a library, to be cast to its real type.
using LibraryFunction = void (*)();

// The loaded library at `path`, all its references resolved now; null with the loader's reason
// in `reason` when it cannot be loaded.
void* loadLibrary(const std::string& path, std::string& reason);
// The function exported under `name`; null with the loader's reason when there is none.
LibraryFunction findFunction(void* library, const char* name, std::string& reason);
void unloadLibrary(void* library);

}  // namespace corvane::host::detail
