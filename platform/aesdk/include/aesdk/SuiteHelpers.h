// Stand-ins for the SDK's suite helper classes: a cache of host suites and a scoped
// acquisition of one suite. Included from aesdk.h.
#pragma once

#include <cstring>

// A cache of host suites, acquired through the basic suite by name and version the first
// time each is asked for and released together when the cache is destroyed. A suite that
// cannot be acquired is reported through MissingSuiteError(), which the plug-in defines
// (it throws; the cache then holds nothing for that suite). The cache never allocates.
class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {
    if (basic_ == nullptr) {
      MissingSuiteError();
    }
  }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  ~AEGP_SuiteHandler() {
    for (int i = count_ - 1; i >= 0; --i) {
      basic_->ReleaseSuite(held_[i].name, held_[i].version);
    }
  }

  const AEGP_PFInterfaceSuite1* PFInterfaceSuite1() const {
    return static_cast<const AEGP_PFInterfaceSuite1*>(
        LoadSuite(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1));
  }
  const AEGP_LayerSuite15* LayerSuite15() const {
    return static_cast<const AEGP_LayerSuite15*>(
        LoadSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion15));
  }
  const AEGP_StreamSuite6* StreamSuite6() const {
    return static_cast<const AEGP_StreamSuite6*>(
        LoadSuite(kAEGPStreamSuite, kAEGPStreamSuiteVersion11));
  }
  const AEGP_ItemSuite14* ItemSuite14() const {
    return static_cast<const AEGP_ItemSuite14*>(LoadSuite(kAEGPItemSuite, kAEGPItemSuiteVersion14));
  }

  // Any suite by name and version, kept in the cache like the named ones.
  const void* LoadSuite(const char* name, int32_t version) const {
    for (int i = 0; i < count_; ++i) {
      if (held_[i].version == version && std::strcmp(held_[i].name, name) == 0) {
        return held_[i].suite;
      }
    }
    const void* suite = nullptr;
    const SPErr err = basic_->AcquireSuite(name, version, &suite);
    if (err != 0 || suite == nullptr || count_ == kCapacity) {
      if (err == 0) {  // acquired, if only a null suite: give it back
        basic_->ReleaseSuite(name, version);
      }
      MissingSuiteError();
      return nullptr;
    }
    held_[count_++] = Held{name, version, suite};
    return suite;
  }

 private:
  // Defined by the plug-in; must not return normally.
  void MissingSuiteError() const;

  struct Held {
    const char* name;
    int32_t version;
    const void* suite;
  };
  static constexpr int kCapacity = 8;

  const SPBasicSuite* basic_;
  mutable Held held_[kCapacity] = {};
  mutable int count_ = 0;
};

// One suite for one scope. A failed acquisition throws A_Err_MISSING_SUITE; when out-data
// and an error text are given, the text is first written into the return message and the
// display-error flag is set.
template <typename SuiteType>
class AEFX_SuiteScoper {
 public:
  AEFX_SuiteScoper(const PF_InData* in_data, const char* name, int32_t version,
                   PF_OutData* out_data = nullptr, const char* error_text = nullptr)
      : basic_(in_data != nullptr ? in_data->pica_basicP : nullptr),
        name_(name),
        version_(version) {
    const void* suite = nullptr;
    const SPErr err =
        basic_ != nullptr ? basic_->AcquireSuite(name_, version_, &suite) : A_Err_MISSING_SUITE;
    if (err != 0 || suite == nullptr) {
      if (err == 0 && suite == nullptr) {
        basic_->ReleaseSuite(name_, version_);
      }
      if (out_data != nullptr && error_text != nullptr) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        if (in_data->utils != nullptr && in_data->utils->ansi.sprintf != nullptr) {
          in_data->utils->ansi.sprintf(out_data->return_msg, "%s", error_text);
        }
      }
      throw static_cast<A_Err>(A_Err_MISSING_SUITE);
    }
    suite_ = static_cast<const SuiteType*>(suite);
  }
  AEFX_SuiteScoper(const AEFX_SuiteScoper&) = delete;
  AEFX_SuiteScoper& operator=(const AEFX_SuiteScoper&) = delete;

  ~AEFX_SuiteScoper() { basic_->ReleaseSuite(name_, version_); }

  const SuiteType* get() const { return suite_; }
  const SuiteType* operator->() const { return suite_; }

 private:
  const SPBasicSuite* basic_;
  const char* name_;
  int32_t version_;
  const SuiteType* suite_ = nullptr;
};
