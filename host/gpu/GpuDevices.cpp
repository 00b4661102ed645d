// "PF GPU Device Suite" version 1 of the simulated host, for its one GPU device.
#include "corvane/host/GpuDevices.h"

#include <string>
#include <utility>

#include "GpuState.h"

namespace corvane::host {

namespace {

std::shared_ptr<detail::GpuState> stateOf(Host& host) {
  const std::shared_ptr<void> extension = host.extension(detail::kGpuExtensionKey);
  return std::static_pointer_cast<detail::GpuState>(extension);
}

std::vector<std::int64_t> worldArgs(const PF_EffectWorld* world) {
  if (world == nullptr) {
    return {};
  }
  return {world->width, world->height};
}

PF_Err getDeviceInfo(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* info) {
  Host* host = Host::fromEffectRef(effect_ref);
  if (host == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome outcome = host->calls().begin(seq, "GetDeviceInfo", {device_index});
  PF_Err err = outcome.err;
  if (!outcome.injected) {
    const std::shared_ptr<detail::GpuState> state = stateOf(*host);
    err = PF_Err_BAD_CALLBACK_PARAM;
    if (state != nullptr && info != nullptr) {
      const std::lock_guard<std::mutex> lock(state->mutex);
      const GpuDeviceAnswer& answer = state->answer;
      if (device_index == answer.deviceIndex) {
        const PF_GPUDeviceInfo objects = state->framework->deviceObjects();
        *info = PF_GPUDeviceInfo{};
        info->device_framework = answer.framework.value_or(state->framework->framework());
        info->compatibleB = answer.compatible ? 1 : 0;
        info->platformPV = objects.platformPV;
        info->devicePV = answer.hasDevice ? objects.devicePV : nullptr;
        info->contextPV = answer.hasContext ? objects.contextPV : nullptr;
        info->command_queuePV = answer.hasQueue ? objects.command_queuePV : nullptr;
        err = PF_Err_NONE;
      }
    }
  }
  host->calls().finish(seq, err);
  return err;
}

PF_Err getGpuWorldData(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data) {
  Host* host = Host::fromEffectRef(effect_ref);
  if (host == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome outcome = host->calls().begin(seq, "GetGPUWorldData", worldArgs(world));
  PF_Err err = outcome.err;
  if (!outcome.injected) {
    const std::shared_ptr<detail::GpuState> state = stateOf(*host);
    err = PF_Err_BAD_CALLBACK_PARAM;
    if (state != nullptr && data != nullptr) {
      const std::lock_guard<std::mutex> lock(state->mutex);
      const auto failure = state->worldDataFailures.find(world);
      const auto found = state->worlds.find(world);
      if (failure != state->worldDataFailures.end()) {
        err = failure->second;
      } else if (found != state->worlds.end()) {
        *data = found->second;
        err = PF_Err_NONE;
      }
    }
  }
  host->calls().finish(seq, err);
  return err;
}

PF_Err getGpuWorldDeviceIndex(PF_ProgPtr effect_ref, PF_EffectWorld* world,
                              A_u_long* device_index) {
  Host* host = Host::fromEffectRef(effect_ref);
  if (host == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome outcome = host->calls().begin(seq, "GetGPUWorldDeviceIndex", worldArgs(world));
  PF_Err err = outcome.err;
  if (!outcome.injected) {
    const std::shared_ptr<detail::GpuState> state = stateOf(*host);
    err = PF_Err_BAD_CALLBACK_PARAM;
    if (state != nullptr && device_index != nullptr) {
      const std::lock_guard<std::mutex> lock(state->mutex);
      if (state->worlds.count(world) != 0) {
        *device_index = state->answer.worldDeviceIndex;
        err = PF_Err_NONE;
      }
    }
  }
  host->calls().finish(seq, err);
  return err;
}

const PF_GPUDeviceSuite1 kGpuDeviceSuite = {getDeviceInfo, getGpuWorldData, getGpuWorldDeviceIndex};

}  // namespace

GpuDevices::GpuDevices(Host& host, std::shared_ptr<GpuFramework> framework)
    : state_(std::make_shared<detail::GpuState>()) {
  state_->host = &host;
  state_->framework = std::move(framework);
  host.extension(detail::kGpuExtensionKey) = state_;
  host.provideSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &kGpuDeviceSuite);
  const std::shared_ptr<GpuFramework> prepared = state_->framework;
  host.setGpuRenderPreparation([prepared] { prepared->beforeRenderCommand(); });
}

GpuDevices::~GpuDevices() {
  state_->host->setGpuRenderPreparation(nullptr);
  state_->host->provideSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, nullptr);
  state_->host->extension(detail::kGpuExtensionKey).reset();
}

Host& GpuDevices::host() const { return *state_->host; }

GpuFramework& GpuDevices::framework() const { return *state_->framework; }

const std::shared_ptr<GpuFramework>& GpuDevices::sharedFramework() const {
  return state_->framework;
}

GpuDeviceAnswer& GpuDevices::answer() { return state_->answer; }

GpuSetupResult GpuDevices::setup() { return setup(state_->framework->framework()); }

GpuSetupResult GpuDevices::setup(PF_GPU_Framework what_gpu) {
  return state_->host->gpuDeviceSetup(what_gpu, state_->answer.deviceIndex);
}

CommandResult GpuDevices::setdown(void* gpu_data) {
  return setdown(gpu_data, state_->framework->framework());
}

CommandResult GpuDevices::setdown(void* gpu_data, PF_GPU_Framework what_gpu) {
  return state_->host->gpuDeviceSetdown(gpu_data, what_gpu, state_->answer.deviceIndex);
}

}  // namespace corvane::host
