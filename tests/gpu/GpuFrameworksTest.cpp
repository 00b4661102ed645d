// The frameworks each configuration serves. Built once per configuration, with
// CORVANE_EXPECT_WINDOWS set for the Windows one.
#include <gtest/gtest.h>

#include "ACVGpuEntry.h"
#include "ServedFrameworks.h"

namespace {

#if CORVANE_EXPECT_WINDOWS
// Binds kServed to the macOS or Windows table by reference, indexed by framework number.
constexpr const bool (&kServed)[servedframeworks::kProbed] = servedframeworks::kWindows;
#else
constexpr const bool (&kServed)[servedframeworks::kProbed] = servedframeworks::kMacOS;
#endif

TEST(GpuFrameworks, ServedExactlyByThisConfiguration) {
  // For frameworks 0 to 4, support and the lookup must both follow the table, and a backend that
  // is found names the framework that was asked for; -1 and 0x7FFFFFFF are outside the table.
  for (PF_GPU_Framework framework = 0; framework < 5; ++framework) {
    SCOPED_TRACE(framework);
    EXPECT_EQ(ACVGpuFrameworkSupported(framework), kServed[framework]);
    const ACVGpuBackend* backend = ACVFindGpuBackend(framework);
    EXPECT_EQ(backend != nullptr, kServed[framework]);
    if (backend != nullptr) {
      EXPECT_EQ(backend->framework, framework);
    }
  }
  EXPECT_FALSE(ACVGpuFrameworkSupported(-1));
  EXPECT_FALSE(ACVGpuFrameworkSupported(0x7FFFFFFF));
}

// A framework without a backend: set-up and set-down do nothing, render explains itself.
TEST(GpuFrameworks, UnservedFrameworkAtTheEntryPoints) {
  // Only unserved frameworks: set-up returns PF_Err_NONE, clears the stale gpu_data to null and
  // adds no flag; set-down does nothing; render returns PF_Err_BAD_CALLBACK_PARAM with the
  // message.
  for (PF_GPU_Framework framework = 0; framework < 5; ++framework) {
    if (kServed[framework]) {
      continue;
    }
    SCOPED_TRACE(framework);
    PF_InData inData = {};
    PF_OutData outData = {};
    PF_GPUDeviceSetupInput setupIn = {framework, 0};
    PF_GPUDeviceSetupOutput setupOut = {&outData};
    PF_GPUDeviceSetupExtra setupExtra = {&setupIn, &setupOut};
    EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, &setupExtra), PF_Err_NONE);
    EXPECT_EQ(setupOut.gpu_data, nullptr);
    EXPECT_EQ(outData.out_flags2, 0);

    PF_GPUDeviceSetdownInput setdownIn = {nullptr, framework, 0};
    PF_GPUDeviceSetdownExtra setdownExtra = {&setdownIn};
    EXPECT_EQ(ACVGpuDeviceSetdown(&inData, &outData, &setdownExtra), PF_Err_NONE);

    PF_SmartRenderInput renderIn = {};
    renderIn.what_gpu = framework;
    PF_SmartRenderExtra renderExtra = {&renderIn, nullptr};
    PF_EffectWorld output = {};
    PF_EffectWorld input = {};
    EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &renderExtra, &output, &input, ACVRenderInfo{}),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_STREQ(outData.return_msg,
                 "ZT Corvane GPU backend is not available for this AE GPU framework.");
  }
}

}  // namespace
