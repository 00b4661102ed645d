// The AEGP suites' answers for "Relative Position": defaults of a plain 2-D footage layer,
// and the settings that change them.
#include <gtest/gtest.h>

#include "corvane/host/Host.h"

namespace corvane::host {
namespace {

template <typename Suite>
const Suite* acquire(Host& host, const char* name, int32_t version) {
  const void* suite = nullptr;
  EXPECT_EQ(host.inData()->pica_basicP->AcquireSuite(name, version, &suite), 0) << name;
  return static_cast<const Suite*>(suite);
}

TEST(LayerSuites, DefaultsDescribeAPlainFootageLayer) {
  Host host;
  host.setLayerSize(300, 200);
  const auto* pf = acquire<AEGP_PFInterfaceSuite1>(host, kAEGPPFInterfaceSuite, 1);
  const auto* layers = acquire<AEGP_LayerSuite15>(host, kAEGPLayerSuite, 15);
  const auto* streams = acquire<AEGP_StreamSuite6>(host, kAEGPStreamSuite, 11);
  const auto* comps = acquire<AEGP_CompSuite21>(host, kAEGPCompSuite, 21);
  const auto* items = acquire<AEGP_ItemSuite14>(host, kAEGPItemSuite, 14);

  AEGP_LayerH layer = nullptr;
  ASSERT_EQ(pf->AEGP_GetEffectLayer(host.effectRef(), &layer), 0);
  ASSERT_EQ(layer, host.layerHandle());
  // Set to -1 before the calls so that the zero checked below proves the suite wrote the value.
  AEGP_LayerFlags flags = -1;
  AEGP_ObjectType type = -1;
  EXPECT_EQ(layers->AEGP_GetLayerFlags(layer, &flags), 0);
  EXPECT_EQ(layers->AEGP_GetLayerObjectType(layer, &type), 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(type, AEGP_ObjectType_AV);

  A_Time comp{};
  // With default settings the effect time passes through unchanged: 1001/30000 comes back as
  // 1001/30000.
  EXPECT_EQ(pf->AEGP_ConvertEffectToCompTime(host.effectRef(), 1001, 30000, &comp), 0);
  EXPECT_EQ(comp.value, 1001);
  EXPECT_EQ(comp.scale, 30000u);

  AEGP_StreamVal2 value{};
  AEGP_StreamType streamType = 0;
  EXPECT_EQ(
      streams->AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ANCHORPOINT,
                                        AEGP_LTimeMode_CompTime, &comp, false, &value, &streamType),
      0);
  EXPECT_EQ(streamType, AEGP_StreamType_TwoD_SPATIAL);
  // The default anchor point is the layer's centre, half of 300 by 200.
  EXPECT_EQ(value.two_d.x, 150.0);
  EXPECT_EQ(value.two_d.y, 100.0);

  A_Matrix4 m{};
  EXPECT_EQ(layers->AEGP_GetLayerToWorldXform(layer, &comp, &m), 0);
  EXPECT_EQ(m.mat[3][3], 1.0);
  EXPECT_EQ(m.mat[3][0], 0.0);
  A_FpLong distance = 0;
  A_short planeW = 0;
  A_short planeH = 0;
  EXPECT_EQ(
      pf->AEGP_GetEffectCameraMatrix(host.effectRef(), &comp, &m, &distance, &planeW, &planeH), 0);
  // The camera distance is 1000, and the plane size equals the layer size set above.
  EXPECT_EQ(distance, 1000.0);
  EXPECT_EQ(planeW, 300);
  EXPECT_EQ(planeH, 200);

  AEGP_CompH compH = nullptr;
  AEGP_ItemH item = nullptr;
  A_Ratio ratio{};
  EXPECT_EQ(layers->AEGP_GetLayerParentComp(layer, &compH), 0);
  EXPECT_EQ(comps->AEGP_GetItemFromComp(compH, &item), 0);
  EXPECT_EQ(items->AEGP_GetItemPixelAspectRatio(item, &ratio), 0);
  EXPECT_EQ(ratio.num, 1);
  EXPECT_EQ(ratio.den, 1u);
  // A null layer handle is rejected instead of being answered with defaults.
  EXPECT_EQ(layers->AEGP_GetLayerFlags(nullptr, &flags), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(LayerSuites, SettingsChangeTheAnswers) {
  Host host;
  LayerData& data = host.layer();
  data.hasLayer = false;
  // The comp time is answered from this setting whatever is passed in, so 7/24 below comes back as
  // 5/0.
  data.compTime = A_Time{5, 0};
  data.anchorType = AEGP_StreamType_ThreeD;
  data.anchor = AEGP_ThreeDVal{1, 2, 3};
  data.hasComp = false;
  const auto* pf = acquire<AEGP_PFInterfaceSuite1>(host, kAEGPPFInterfaceSuite, 1);
  const auto* layers = acquire<AEGP_LayerSuite15>(host, kAEGPLayerSuite, 15);
  const auto* streams = acquire<AEGP_StreamSuite6>(host, kAEGPStreamSuite, 11);

  // Pre-set to a real handle, so that the null check below proves hasLayer = false makes the suite
  // write null.
  AEGP_LayerH layer = host.layerHandle();
  EXPECT_EQ(pf->AEGP_GetEffectLayer(host.effectRef(), &layer), 0);
  EXPECT_EQ(layer, nullptr);
  A_Time comp{};
  EXPECT_EQ(pf->AEGP_ConvertEffectToCompTime(host.effectRef(), 7, 24, &comp), 0);
  EXPECT_EQ(comp.value, 5);
  EXPECT_EQ(comp.scale, 0u);
  AEGP_StreamVal2 value{};
  AEGP_StreamType type = 0;
  EXPECT_EQ(
      streams->AEGP_GetLayerStreamValue(host.layerHandle(), 0, 1, &comp, false, &value, &type), 0);
  EXPECT_EQ(type, AEGP_StreamType_ThreeD);
  EXPECT_EQ(value.three_d.z, 3.0);
  AEGP_CompH compH = host.compHandle();
  // compH is pre-set for the same reason; with hasComp false the parent comp comes back null.
  EXPECT_EQ(layers->AEGP_GetLayerParentComp(host.layerHandle(), &compH), 0);
  EXPECT_EQ(compH, nullptr);

  host.calls().failNth("AEGP_GetLayerStreamValue", 1, 7);
  EXPECT_EQ(
      streams->AEGP_GetLayerStreamValue(host.layerHandle(), 0, 1, &comp, false, &value, &type), 7);
  const auto records = host.calls().records("AEGP_GetLayerStreamValue");
  // The logged arguments are stream 0, time mode 1, comp time 5 with scale 0, and the false flag,
  // even though the call was replaced by the injected 7.
  EXPECT_EQ(records.back().args, (std::vector<std::int64_t>{0, 1, 5, 0, 0}));
}

}  // namespace
}  // namespace corvane::host
