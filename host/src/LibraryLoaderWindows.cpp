// The library loader on Windows: LoadLibrary (the path taken as UTF-8) and GetProcAddress, with
// the system's message for a failure.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "LibraryLoader.h"

namespace corvane::host::detail {

namespace {

// The text is "error" and the code, followed by the system's message without its trailing line
// breaks when one exists; the buffer FormatMessageA allocates is released with LocalFree.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
      reason.pop_back();
    }
    message += ": " + reason;
  }
  LocalFree(text);
  return message;
}

// Two passes: the first call measures the UTF-16 length, the second writes into a string of that
// size; with an explicit length no terminator is counted, and an empty path yields an empty
// string.
std::wstring widePath(const std::string& path) {
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

void* loadLibrary(const std::string& path, std::string& reason) {
  // The wide call takes the converted path, so UTF-8 paths with non-ASCII characters load.
  HMODULE library = LoadLibraryW(widePath(path).c_str());
  if (library == nullptr) {
    reason = systemMessage(GetLastError());
  }
  return reinterpret_cast<void*>(library);
}

LibraryFunction findFunction(void* library, const char* name, std::string& reason) {
  const FARPROC function = GetProcAddress(static_cast<HMODULE>(library), name);
  if (function == nullptr) {
    reason = systemMessage(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<LibraryFunction>(function);
}

void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace corvane::host::detail
