#include "testsupport/vazizir/demorenderparams.h"

#include <cstring>

#include "testsupport/resource/curvefilewriter.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace vazizirtest {

namespace {

constexpr uint32_t Slot(uint32_t index) { return 1u << index; }
// Settings slots: the general values (a black background, plain light),
// edge smoothing, post-process base, colour remap, film noise, vignetting
// values and textures, screen border.
constexpr uint32_t kDemoSlots =
    Slot(1) | Slot(3) | Slot(7) | Slot(10) | Slot(11) | Slot(25) | Slot(26) | Slot(29);

testsupport::RenderSettingsValues DemoRenderSettings() {
  testsupport::RenderSettingsValues v;
  // Above the world's own record (priority 0); every view; at once.
  v.headerByte = 0;
  v.priority = 1;
  v.rank = 0;
  v.viewMask = 0x0F;
  v.reservedMask = 0xFF;
  v.slotMaskWord = kDemoSlots;
  v.blendInTime = v.blendOutTime = 0.0f;
  // A black background, lights as they are; a white ambient light for
  // what is lit outside the deferred lighting (forward-lit materials
  // multiply their colour by it).
  v.backColor = 0;
  v.color1 = 0x00FFFFFFu;
  v.color2 = 0x00FFFFFFu;
  v.noLocalLights = 0;
  v.lightScale = v.envLightScale = 1.0f;
  v.lightTint = 0xFFFFFFFFu;
  for (float& f : v.lightFactors) f = 1.0f;
  v.edgeAAMode = 0;
  v.edgeAAFlags = 0;  // bit 0 would show the edges instead of smoothing them
  const float edge[6] = {0.3f, 0.45f, 0.25f, 0.3f, 1.0f, 1.0f};
  std::memcpy(v.edgeAA, edge, sizeof edge);
  v.screenBorderFlags = 1;
  v.screenBorderHeight = kDemoBorderHeight;
  v.screenBorderColor = kDemoBorderColour;

  testsupport::PostProcessValues& p = v.postProcess;
  p.on = 1;
  p.effectEnableBits = kDemoPostEffectBits;
  // A soft glow of what is brighter than 0.7, nothing else of the bloom.
  for (float& t : p.brightPassThreshold) t = 0.7f;
  p.blurRadius = 2.0f;
  p.blurRadiusCurveKey = 0;
  const float scale[4] = {0.6f, 0.4f, 1.0f, 0.5f};
  std::memcpy(p.bloomScale, scale, sizeof scale);
  p.starOn = p.keepBloomOn = p.godRaysOn = p.adaptationOn = 0;
  p.godRaysSkyOnly = p.sunDirectionOverrideOn = 0;
  p.depthFogOn = 0;
  // Red and blue through their own curves, then the master; no curve for
  // green, no desaturation.
  p.remapFlagByte = 1;
  const uint32_t curves[4] = {kDemoRedCurveKey, 0, kDemoBlueCurveKey, kDemoMasterCurveKey};
  std::memcpy(p.curveKeys, curves, sizeof curves);
  p.saturation = 1.0f;
  // Everywhere but where a post-process mask object writes its red.
  p.remapMaskDefault = 1.0f;
  p.noiseIntensity = kDemoNoiseIntensity;
  // Corners at three quarters of their light (the texture's grey), the
  // middle untouched: darker corners would leave the floor and the flare in
  // the dark.
  p.vignettingMode = 1;
  p.vignettingF = 1.0f;
  p.vignettingTextureKey = kDemoVignettingTextureKey;
  p.vignettingRadius = 0.35f;
  p.vignettingHalfWidth = 0.15f;
  return v;
}

}  // namespace

testsupport::StoredCurve DemoRemapCurve(const DemoCurvePoints& points) {
  testsupport::StoredCurve c;
  c.keys.clear();
  for (const auto& [x, y] : points) c.keys.push_back({x, y, 0.0f, 0.0f, 1});
  return c;
}

std::vector<FileSpec> DemoRenderParamsFiles() {
  std::vector<uint8_t> payload = testsupport::WriteRenderSettings(DemoRenderSettings());
  // Version 2 stores the zone boxes after the settings (unused by a world
  // modifier): near and far half sizes.
  testsupport::ResourceFileWriter boxes(0, 0);
  for (float f : {1.0f, 1.0f, 0.67f, 3.0f, 3.0f, 2.0f}) boxes.F32(f);
  payload.insert(payload.end(), boxes.Payload().begin(), boxes.Payload().end());
  std::vector<FileSpec> files = {{kDemoRenderParamsKey, "demo.rdp",
                                  WriteModifierFile(testsupport::TypeKey("RDP"), 0, kDemoRenderParamsKind, 1, payload, 2)}};
  struct Curve {
    uint32_t key;
    const char* name;
    testsupport::StoredCurve curve;
  } const curves[] = {{kDemoRedCurveKey, "remap_red.crv", DemoRemapCurve(kDemoRedCurve)},
                      {kDemoBlueCurveKey, "remap_blue.crv", DemoRemapCurve(kDemoBlueCurve)},
                      {kDemoMasterCurveKey, "remap_master.crv", DemoRemapCurve(kDemoMasterCurve)}};
  for (const Curve& c : curves) files.push_back({c.key, c.name, testsupport::WriteCurveFile(c.curve)});
  for (FileSpec& texture :
       DemoPlainTextureFiles(kDemoVignettingTextureKey, kDemoVignettingDataKey, 4, 4, kDemoVignettingGrey, "vignetting"))
    files.push_back(std::move(texture));
  return files;
}

}  // namespace vazizirtest
