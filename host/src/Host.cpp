// Construction of a Host, its in-data record and the settings users change between commands.
#include "corvane/host/Host.h"

#include <stdexcept>

#include "HostState.h"

namespace corvane::host {

using detail::HostState;

namespace {

// Layer size used until setLayerSize is called.
constexpr A_long kDefaultWidth = 640;
constexpr A_long kDefaultHeight = 360;

}  // namespace

Host::Host() : state_(std::make_unique<HostState>()) {
  HostState& s = *state_;
  // self and refTag are filled first because the callbacks and in-data below reach the host
  // through them.
  s.self = this;
  s.refTag.magic = detail::kEffectRefMagic;
  s.refTag.host = this;
  s.utils = detail::utilCallbacks();
  s.basic = detail::basicSuite();

  PF_InData& in = s.in;
  in.inter = detail::interactCallbacks();
  in.utils = &s.utils;
  // effect_ref is the address of refTag, which holds the magic value and the owning host.
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&s.refTag);
  in.version_major = 13;
  in.version_minor = 28;
  in.num_params = 1;
  in.current_time = 0;
  in.time_step = 1;
  // Time runs in units of 1/30 second: frame 0, steps of 1, total 300, which is 10 seconds.
  in.time_scale = 30;
  in.total_time = 300;
  in.pica_basicP = &s.basic;
  // Used instead of setting width and height directly so extent_hint matches them.
  setLayerSize(kDefaultWidth, kDefaultHeight);
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};
  // Registered last, so Host::current and fromEffectRef only find a host whose in-data is filled.
  detail::registerHost(this);
}

// The plug-in is kept by pointer and must outlive this host.
Host::Host(const Plugin& plugin) : Host() { state_->plugin = &plugin; }

// After this, Host::current and fromEffectRef no longer return this host.
Host::~Host() { detail::unregisterHost(this); }

PF_InData* Host::inData() { return &state_->in; }

PF_ProgPtr Host::effectRef() const { return reinterpret_cast<PF_ProgPtr>(&state_->refTag); }

PF_OutData Host::freshOutData() { return PF_OutData{}; }

void Host::setTime(A_long current_time, A_long time_step, A_u_long time_scale) {
  state_->in.current_time = current_time;
  state_->in.time_step = time_step;
  state_->in.time_scale = time_scale;
}

void Host::setLayerSize(A_long width, A_long height) {
  state_->in.width = width;
  state_->in.height = height;
  // The hint covers the whole layer, e.g. 640 by 360 gives {0, 0, 640, 360}.
  state_->in.extent_hint = PF_LRect{0, 0, width, height};
}

void Host::setDownsample(PF_RationalScale x, PF_RationalScale y) {
  state_->in.downsample_x = x;
  state_->in.downsample_y = y;
}

void Host::setPixelAspectRatio(PF_RationalScale ratio) { state_->in.pixel_aspect_ratio = ratio; }

CallLog& Host::calls() { return state_->log; }
const CallLog& Host::calls() const { return state_->log; }

void Host::setMixInAbsent(bool absent) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->mixInAbsent = absent;
}

std::vector<std::uint8_t> Host::lastMixIn() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lastMixIn;
}

// ---- suites ---------------------------------------------------------------------------------

void Host::provideSuite(const std::string& name, int32_t version, const void* table) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // operator[] creates the entry when missing and keeps its other fields, so a table and a missing
  // mode set for one key combine.
  state_->suites[detail::SuiteKey{name, version}].table = table;
}

void Host::setSuiteMissing(const std::string& name, int32_t version, SuiteMissing how) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->suites[detail::SuiteKey{name, version}].missing = how;
}

// Sums over every version registered under this name.
int Host::acquireCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  int n = 0;
  for (const auto& entry : state_->suites) {
    if (entry.first.name == name) {
      n += entry.second.acquired;
    }
  }
  return n;
}

int Host::releaseCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  int n = 0;
  for (const auto& entry : state_->suites) {
    if (entry.first.name == name) {
      n += entry.second.released;
    }
  }
  return n;
}

std::string Host::unbalancedSuites() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::string out;
  for (const auto& entry : state_->suites) {
    const detail::SuiteEntry& e = entry.second;
    if (e.acquired != e.released) {
      // Each unbalanced entry adds text such as "\"Name\" 2: acquired 3, released 1; "; balanced
      // suites give an empty string.
      out += "\"" + entry.first.name + "\" " + std::to_string(entry.first.version) + ": acquired " +
             std::to_string(e.acquired) + ", released " + std::to_string(e.released) + "; ";
    }
  }
  return out;
}

// ---- parameters -----------------------------------------------------------------------------

int Host::paramCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.count();
}

PF_ParamDef Host::paramDef(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.current(index);
}

PF_ParamDef Host::declaredParam(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.declared(index);
}

int Host::paramIndex(const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.indexOf(name);
}

namespace {

int requireIndex(Host& host, const std::string& name) {
  // Parameters are declared first so names from the plug-in's parameter setup can be found.
  host.ensureParams();
  const int index = host.paramIndex(name);
  if (index < 0) {
    // std::out_of_range when no parameter has this name.
    throw std::out_of_range("no parameter named \"" + name + "\"");
  }
  return index;
}

}  // namespace

void Host::setFloat(int index, double value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->params.setFloat(index, value);
}

void Host::setFloat(const std::string& name, double value) {
  // The name lookup and the set each take the mutex separately.
  setFloat(requireIndex(*this, name), value);
}

void Host::setCheckbox(int index, bool on) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->params.setCheckbox(index, on);
}

void Host::setCheckbox(const std::string& name, bool on) {
  setCheckbox(requireIndex(*this, name), on);
}

void Host::setColor(int index, PF_Pixel color) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->params.setColor(index, color);
}

void Host::setColor(const std::string& name, PF_Pixel color) {
  setColor(requireIndex(*this, name), color);
}

double Host::floatValue(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.floatValue(index);
}

bool Host::checkboxValue(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.checkboxValue(index);
}

PF_Pixel Host::colorValue(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->params.colorValue(index);
}

void Host::ensureParams() {
  // setupMutex makes concurrent first calls wait, so paramsSetup runs at most once per
  // declaration.
  std::lock_guard<std::mutex> setup(state_->setupMutex);
  bool declared = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The flag is read under the state mutex, which is released before paramsSetup runs.
    declared = state_->paramsDeclared;
  }
  // Without a plug-in there is nothing to declare and the call does nothing.
  if (!declared && state_->plugin != nullptr) {
    paramsSetup();
  }
}

std::string Host::unbalancedCheckouts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::string out = state_->params.unbalanced();
  for (const auto& c : state_->pixelCheckouts) {
    // Only ids checked out more often than checked in are reported.
    if (c.second > 0) {
      out += "layer pixels of checkout id " + std::to_string(c.first) + " checked out " +
             std::to_string(c.second) + " time(s) more than checked in; ";
    }
  }
  if (state_->unmatchedPixelCheckins > 0) {
    out += std::to_string(state_->unmatchedPixelCheckins) +
           " layer-pixel check-in(s) without a check-out; ";
  }
  return out;
}

// ---- layer ----------------------------------------------------------------------------------

LayerData& Host::layer() { return state_->layer; }

AEGP_LayerH Host::layerHandle() const {
  // The handle is the address of an object in this host's state, so each host's handles differ and
  // the AEGP suites compare them to recognise their own.
  return reinterpret_cast<AEGP_LayerH>(&state_->layerObject);
}

AEGP_CompH Host::compHandle() const { return reinterpret_cast<AEGP_CompH>(&state_->compObject); }

AEGP_ItemH Host::itemHandle() const { return reinterpret_cast<AEGP_ItemH>(&state_->itemObject); }

// ---- callbacks outside commands ---------------------------------------------------------------

PF_PreRenderCallbacks Host::preRenderCallbacks() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The mix-in callback is offered unless it was marked absent with setMixInAbsent.
  return detail::preRenderCallbackTable(!state_->mixInAbsent);
}

PF_SmartRenderCallbacks Host::smartRenderCallbacks() const {
  return detail::smartRenderCallbackTable();
}

void Host::setLayerCheckout(const LayerCheckoutAnswer& answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // These defaults are what currentIO returns when no command is active on the calling thread.
  state_->defaults.layerCheckout = answer;
}

void Host::setLayerPixels(PF_EffectWorld* input) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->defaults.layerPixels = input;
}

void Host::setOutputWorld(PF_EffectWorld* output) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->defaults.output = output;
}

// Read through the atomic without taking the mutex.
int Host::preRenderDataDeletes() const { return state_->preRenderDeletes.load(); }

void Host::setGpuRenderPreparation(std::function<void()> prepare) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->gpuRenderPreparation = std::move(prepare);
}

std::shared_ptr<void>& Host::extension(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A new key gets an empty pointer; the reference is returned after the lock is released.
  return state_->extensions[key];
}

}  // namespace corvane::host
