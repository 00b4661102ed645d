// corvane-mingw-checks.exe: runs, under Wine, what the MinGW-w64 build of AECorvane.aex has in
// place of MSVC's runtime and of nvcc's generated host code, and prints what it saw as lines
// "<key> <value>" for tests/windows/MingwUnitsTest.cpp to judge.
//
// For each probe library of the MSVC-runtime symbols (debug, release: MsvcRuntimeProbe.h):
//   <v>.load<n>.cookie             the cookie after the library's n-th load (two loads)
//   <v>.load1.seen.<initialiser>   the cookie as each kind of initialiser saw it at the first
//   <v>.epilogue.changed           the registers other than rcx that __security_check_cookie
//                                  changed, called from an MSVC-like epilogue ("none")
//   <v>.child.<case>               the exit status of a child process (this program with
//                                  --child) that runs one case: a check that must fail
//                                  (check-mismatch, check-high-bits), or a frame with a cookie
//                                  whose callee throws (gs-<layout>-intact, -overwritten); 0x7E
//                                  when the exception reached the outer catch
// and for the registration unit (corvane-cuda-registration-probe.dll):
//   registration.<phase>.<i>       the i-th runtime call in the phase load (LoadLibrary),
//                                  launch1, launch2 (the backend's launch), unload (FreeLibrary)
//   registration.<phase>.result    the launch's return value
// Addresses are printed by what they are: .nvFatBi and .nv_fatb (the library's sections),
// ae_corvane (its exported launch stub), handle and kernel (the recorder's answers), stream,
// input, output and params (what the launch was given), null; any other address in hex.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CudaCallRecorder.h"
#include "MsvcRuntimeProbe.h"

namespace {

// The exit statuses of a --child process that was not ended at once.
constexpr DWORD kReturned = 0x7D;       // the case returned
constexpr DWORD kCaught = 0x7E;         // the exception reached the outer catch
constexpr DWORD kSeenByHandler = 0x7F;  // a handler saw STATUS_STACK_BUFFER_OVERRUN
constexpr DWORD kCannotRun = 0x7C;      // the library or the case was not found

const char* const kGsLayoutNames[kGsLayoutCount] = {"stack-frame", "frame-pointer", "aligned"};
const char* const kInitialiserNames[kProbeInitialiserCount] = {"c-initialiser", "cxx-initialiser",
                                                               "constructor"};

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

void print(const std::string& key, const std::string& value) {
  std::printf("%s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

template <typename F>
F find(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct MsvcRuntimeProbe {
  HMODULE module = nullptr;
  AcvProbeEpilogue epilogue = nullptr;
  AcvProbeGsFrame gsFrame = nullptr;
  AcvProbeCookie cookie = nullptr;
  AcvProbeSetCookie setCookie = nullptr;
  AcvProbeCookieSeenBy seenBy = nullptr;

  explicit MsvcRuntimeProbe(const char* library) : module(LoadLibraryA(library)) {
    if (module != nullptr) {
      epilogue = find<AcvProbeEpilogue>(module, "acvProbeEpilogue");
      gsFrame = find<AcvProbeGsFrame>(module, "acvProbeGsFrame");
      cookie = find<AcvProbeCookie>(module, "acvProbeCookie");
      setCookie = find<AcvProbeSetCookie>(module, "acvProbeSetCookie");
      seenBy = find<AcvProbeCookieSeenBy>(module, "acvProbeCookieSeenBy");
    }
  }
  ~MsvcRuntimeProbe() {
    if (module != nullptr) {
      FreeLibrary(module);
    }
  }
  MsvcRuntimeProbe(const MsvcRuntimeProbe&) = delete;
  MsvcRuntimeProbe& operator=(const MsvcRuntimeProbe&) = delete;

  bool complete() const {
    return epilogue != nullptr && gsFrame != nullptr && cookie != nullptr && setCookie != nullptr &&
           seenBy != nullptr;
  }
};

// Distinct values in every register but rcx and rsp.
AcvProbeRegisters registerPattern() {
  AcvProbeRegisters in = {};
  for (int i = 0; i < 16; ++i) {
    in.general[i] = 0x0123456789ABCDEFull ^ (0x1111111111111111ull * static_cast<unsigned>(i + 1));
  }
  for (int i = 0; i < 6; ++i) {
    in.vector[i][0] = 0xF0E1D2C3B4A59687ull + static_cast<unsigned>(i);
    in.vector[i][1] = 0x7869504132231405ull - static_cast<unsigned>(i);
  }
  return in;
}

const char* const kGeneralNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                       "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// The registers, rcx and rsp aside, whose values differ; "none" when all are kept.
std::string changedRegisters(const AcvProbeRegisters& in, const AcvProbeRegisters& out) {
  std::string changed;
  auto add = [&changed](const std::string& name) {
    changed += (changed.empty() ? "" : ",") + name;
  };
  for (int i = 0; i < 16; ++i) {
    if (i != 1 && i != 4 && in.general[i] != out.general[i]) {
      add(kGeneralNames[i]);
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (in.vector[i][0] != out.vector[i][0] || in.vector[i][1] != out.vector[i][1]) {
      add("xmm" + std::to_string(i));
    }
  }
  return changed.empty() ? "none" : changed;
}

// The cases that run in a child process: those that must end it, and those that would end it
// if the handler were wrong.
std::vector<std::string> childCases() {
  std::vector<std::string> cases = {"check-mismatch", "check-high-bits"};
  for (const char* layout : kGsLayoutNames) {
    cases.push_back(std::string("gs-") + layout + "-intact");
    cases.push_back(std::string("gs-") + layout + "-overwritten");
  }
  return cases;
}

// This program again with --child <library> <case>; its exit status.
std::string runChild(const char* library, const std::string& childCase) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof(self));
  std::string command = std::string("\"") + self + "\" --child " + library + " " + childCase;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return "not started (error " + std::to_string(GetLastError()) + ")";
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return hex(status);
}

void checkMsvcRuntime(const char* variant, const char* library) {
  const std::string key = variant;
  {
    MsvcRuntimeProbe probe(library);
    if (!probe.complete()) {
      print(key + ".load1.error", std::to_string(GetLastError()));
      return;
    }
    print(key + ".load1.cookie", hex(probe.cookie()));
    for (int i = 0; i < kProbeInitialiserCount; ++i) {
      print(key + ".load1.seen." + kInitialiserNames[i], hex(probe.seenBy(i)));
    }

    const AcvProbeRegisters in = registerPattern();
    AcvProbeRegisters out = {};
    probe.epilogue(&in, &out, 0);
    print(key + ".epilogue.changed", changedRegisters(in, out));
  }
  {
    MsvcRuntimeProbe probe(library);
    if (!probe.complete()) {
      print(key + ".load2.error", std::to_string(GetLastError()));
      return;
    }
    print(key + ".load2.cookie", hex(probe.cookie()));
  }
  for (const std::string& childCase : childCases()) {
    print(key + ".child." + childCase, runChild(library, childCase));
  }
}

LONG WINAPI endOnStackOverrun(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == STATUS_STACK_BUFFER_OVERRUN) {
    ExitProcess(kSeenByHandler);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// One case of a child process. A first vectored handler sees a stack-cookie failure that is
// dispatched as an exception instead of ending the process at once.
int childCase(const char* library, const std::string& name) {
  AddVectoredExceptionHandler(1, endOnStackOverrun);
  MsvcRuntimeProbe probe(library);
  if (!probe.complete()) {
    return kCannotRun;
  }
  const AcvProbeRegisters in = registerPattern();
  AcvProbeRegisters out = {};
  if (name == "check-mismatch") {
    probe.epilogue(&in, &out, 1);
    return kReturned;
  }
  if (name == "check-high-bits") {
    // A copy equal to a cookie whose high 16 bits are not all zero.
    probe.setCookie(probe.cookie() | (std::uint64_t{1} << 48));
    probe.epilogue(&in, &out, 0);
    return kReturned;
  }
  for (int layout = 0; layout < kGsLayoutCount; ++layout) {
    for (const int overwrite : {0, 1}) {
      if (name == std::string("gs-") + kGsLayoutNames[layout] +
                      (overwrite != 0 ? "-overwritten" : "-intact")) {
        return probe.gsFrame(layout, overwrite) == 1 ? kCaught : kReturned;
      }
    }
  }
  return kCannotRun;
}

// The start and size of a section of a loaded library.
std::pair<std::uintptr_t, std::size_t> sectionOf(HMODULE module, const char* name) {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::strncmp(reinterpret_cast<const char*>(section->Name), name, IMAGE_SIZEOF_SHORT_NAME) ==
        0) {
      return {base + section->VirtualAddress, section->Misc.VirtualSize};
    }
  }
  return {0, 0};
}

// Names for the addresses that the registration's calls may carry.
class AddressNames {
 public:
  void add(const void* address, const char* name) {
    names_.emplace_back(reinterpret_cast<std::uintptr_t>(address), name);
  }
  std::string operator()(std::uint64_t address) const {
    if (address == 0) {
      return "null";
    }
    for (const auto& [known, name] : names_) {
      if (known == address) {
        return name;
      }
    }
    return hex(address);
  }

 private:
  std::vector<std::pair<std::uintptr_t, std::string>> names_;
};

std::string dimensions(const std::uint64_t* v) {
  return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
}

std::string describe(const AcvRecordedCall& call, const AddressNames& name,
                     const ACVKernelParams& params) {
  const std::string entry = call.entry;
  const std::uint64_t* v = call.values;
  std::string text = entry;
  if (entry == "__cudaRegisterFatBinary") {
    text += " wrapper=" + name(v[0]) + " magic=" + hex(v[1]) + " version=" + std::to_string(v[2]) +
            " fatBinary=" + name(v[3]) + " furtherData=" + name(v[4]) +
            " fatBinary.magic=" + hex(v[5]);
  } else if (entry == "__cudaRegisterFunction") {
    text += " handle=" + name(v[0]) + " hostFun=" + name(v[1]) + " deviceFun=\"" + call.names[0] +
            "\" deviceName=\"" + call.names[1] +
            "\" thread_limit=" + std::to_string(static_cast<int>(v[2])) + " tid=" + name(v[3]) +
            " bid=" + name(v[4]) + " bDim=" + name(v[5]) + " gDim=" + name(v[6]) +
            " wSize=" + name(v[7]);
  } else if (entry == "__cudaRegisterFatBinaryEnd" || entry == "__cudaUnregisterFatBinary") {
    text += " handle=" + name(v[0]);
  } else if (entry == "__cudaPushCallConfiguration") {
    text += " grid=" + dimensions(v) + " block=" + dimensions(v + 3) +
            " sharedMem=" + std::to_string(v[6]) + " stream=" + name(v[7]);
  } else if (entry == "__cudaGetKernel") {
    text += " hostFun=" + name(v[0]);
  } else if (entry == "__cudaLaunchKernel") {
    const bool sameParams = std::memcmp(call.params, &params, sizeof(params)) == 0;
    text += " kernel=" + name(v[0]) + " grid=" + dimensions(v + 1) + " block=" + dimensions(v + 4) +
            " sharedMem=" + std::to_string(v[7]) + " stream=" + name(v[8]) + " args=" + name(v[9]) +
            "," + name(v[10]) + "," + (sameParams ? "params" : "other");
  } else {
    for (std::size_t i = 0; i < call.valueCount; ++i) {
      text += " " + name(v[i]);
    }
  }
  return text;
}

// The calls recorded since `from`, printed under the phase's name; the new count.
std::size_t printCalls(const char* phase, std::size_t from, const AddressNames& name,
                       const ACVKernelParams& params) {
  std::size_t count = 0;
  const AcvRecordedCall* calls = acvRecordedCalls(&count);
  for (std::size_t i = from; i < count; ++i) {
    print(std::string("registration.") + phase + "." + std::to_string(i - from),
          describe(calls[i], name, params));
  }
  return count;
}

void checkRegistration() {
  using Launch = int (*)(void*, const void*, void*, const ACVKernelParams*);
  AddressNames name;
  name.add(acvRecorderHandle(), "handle");
  name.add(acvRecorderKernel(), "kernel");
  // The launch's arguments: never dereferenced by the recorder.
  PixelBGRA input[1] = {};
  PixelBGRA output[1] = {};
  auto* const stream = reinterpret_cast<void*>(std::uintptr_t{0x5EED0});
  name.add(input, "input");
  name.add(output, "output");
  name.add(stream, "stream");
  // A block of 100 x 37 pixels; every other byte a pattern.
  ACVKernelParams params = {};
  auto* bytes = reinterpret_cast<unsigned char*>(&params);
  for (std::size_t i = 0; i < sizeof(params); ++i) {
    bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  params.width = 100;
  params.height = 37;

  std::size_t seen = printCalls("before", 0, name, params);
  HMODULE module = LoadLibraryA("corvane-cuda-registration-probe.dll");
  if (module == nullptr) {
    print("registration.error", std::to_string(GetLastError()));
    return;
  }
  const auto wrapper = sectionOf(module, ".nvFatBi");
  const auto images = sectionOf(module, ".nv_fatb");
  name.add(reinterpret_cast<const void*>(wrapper.first), ".nvFatBi");
  name.add(reinterpret_cast<const void*>(images.first), ".nv_fatb");
  name.add(reinterpret_cast<const void*>(GetProcAddress(module, "ae_corvane")), "ae_corvane");
  seen = printCalls("load", seen, name, params);

  const auto launch = find<Launch>(module, "acvProbeLaunch");
  for (const char* phase : {"launch1", "launch2"}) {
    print(std::string("registration.") + phase + ".result",
          std::to_string(launch(stream, input, output, &params)));
    seen = printCalls(phase, seen, name, params);
  }
  FreeLibrary(module);
  printCalls("unload", seen, name, params);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return childCase(argv[2], argv[3]);
  }
  checkMsvcRuntime("debug", "corvane-msvc-runtime-probe-debug.dll");
  checkMsvcRuntime("release", "corvane-msvc-runtime-probe-release.dll");
  checkRegistration();
  print("done", "1");
  return 0;
}
