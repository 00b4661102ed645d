// The basic suite (acquire/release by name and version, with counts and missing suites) and
// the PF World Suite.
#include <cstring>

#include "HostState.h"

namespace corvane::host::detail {

const void* aegpSuite(const std::string& name, int32_t version);

namespace {

// With no current host the call still answers but is not logged. An injected outcome replaces the
// result and leaves *pixel_format untouched. Otherwise a world not tagged by tagWorld, or a null
// output pointer, yields PF_Err_BAD_CALLBACK_PARAM, and the log records format 0 for an untagged
// world.
PF_Err getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  Host* host = Host::current();
  PF_PixelFormat format = 0;
  const bool known = taggedFormat(world, &format);
  std::uint64_t seq = 0;
  CallOutcome o;
  if (host != nullptr) {
    o = host->calls().begin(seq, "PF_GetPixelFormat", {known ? format : 0});
  }
  PF_Err err = o.err;
  if (!o.injected) {
    if (pixel_format == nullptr || !known) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      *pixel_format = format;
    }
  }
  if (host != nullptr) {
    host->calls().finish(seq, err);
  }
  return err;
}

const PF_WorldSuite2 kWorldSuite = {getPixelFormat};

SPErr acquireSuite(const char* name, int32_t version, const void** suite) {
  Host* host = Host::current();
  const std::string suiteName = name != nullptr ? name : "";
  if (host == nullptr) {
    return A_Err_MISSING_SUITE;
  }
  HostState& s = host->state();
  std::uint64_t seq = 0;
  const CallOutcome o = s.log.begin(seq, "AcquireSuite", {version}, {}, suiteName);
  SPErr err = o.err;
  if (!o.injected) {
    if (name == nullptr || suite == nullptr) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      std::lock_guard<std::mutex> lock(s.mutex);
      const auto it = s.suites.find(SuiteKey{suiteName, version});
      // A registered entry with a table takes precedence over the built-in one. kError always
      // fails and kNull succeeds with a null suite. kNo fails only when neither source has a
      // table. For example, a name registered as kNull returns PF_Err_NONE and sets *suite to
      // nullptr.
      const SuiteMissing missing = it != s.suites.end() ? it->second.missing : SuiteMissing::kNo;
      const void* table = it != s.suites.end() && it->second.table != nullptr
                              ? it->second.table
                              : builtInSuite(suiteName, version);
      if (missing == SuiteMissing::kError || (missing == SuiteMissing::kNo && table == nullptr)) {
        err = A_Err_MISSING_SUITE;
      } else {
        *suite = missing == SuiteMissing::kNull ? nullptr : table;
      }
    }
  }
  // Every successful acquire is counted, including injected successes and null suites. operator[]
  // creates the entry when the name and version were never registered.
  if (err == PF_Err_NONE) {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.suites[SuiteKey{suiteName, version}].acquired;
  }
  s.log.finish(seq, err);
  return err;
}

SPErr releaseSuite(const char* name, int32_t version) {
  Host* host = Host::current();
  if (host == nullptr) {
    return A_Err_MISSING_SUITE;
  }
  HostState& s = host->state();
  const std::string suiteName = name != nullptr ? name : "";
  std::uint64_t seq = 0;
  const CallOutcome o = s.log.begin(seq, "ReleaseSuite", {version}, {}, suiteName);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Releases are counted for any name and version, even ones never acquired, so the acquired and
    // released counts can be compared to find unbalanced use.
    ++s.suites[SuiteKey{suiteName, version}].released;
  }
  const SPErr err = o.injected ? o.err : PF_Err_NONE;
  s.log.finish(seq, err);
  return err;
}

}  // namespace

SPBasicSuite basicSuite() {
  SPBasicSuite basic{};
  basic.AcquireSuite = acquireSuite;
  basic.ReleaseSuite = releaseSuite;
  return basic;
}

// Only the World suite version 2 is served here. Every other name and version goes to aegpSuite,
// whose result, possibly null, is returned unchanged.
const void* builtInSuite(const std::string& name, int32_t version) {
  if (name == kPFWorldSuite && version == kPFWorldSuiteVersion2) {
    return &kWorldSuite;
  }
  return aegpSuite(name, version);
}

}  // namespace corvane::host::detail
