// The library loader on POSIX systems: dlopen with every reference bound at once, symbols local
// to the library, as the host loads a plug-in.
#include <dlfcn.h>

#include "LibraryLoader.h"

namespace corvane::host::detail {

namespace {

std::string loaderError() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

void* loadLibrary(const std::string& path, std::string& reason) {
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    reason = loaderError();
  }
  return library;
}

LibraryFunction findFunction(void* library, const char* name, std::string& reason) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    reason = loaderError();
    return nullptr;
  }
  return reinterpret_cast<LibraryFunction>(symbol);
}

void unloadLibrary(void* library) { dlclose(library); }

}  // namespace corvane::host::detail
