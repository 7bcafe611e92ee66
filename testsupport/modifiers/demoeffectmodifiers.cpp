#include "testsupport/modifiers/demoeffectmodifiers.h"

#include <cmath>
#include <cstring>

#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/parwriter.h"
#include "testsupport/zev/lightwriter.h"
#include "testsupport/zev/trailblockwriter.h"

namespace modtest {

namespace {

// The light of that name in the demo light set (no textures).
testsupport::LightBodyValues DemoLight(const char* name) {
  for (const testsupport::DemoLight& d : testsupport::DemoLightBodies(testsupport::DemoLightKeys{}))
    if (std::strcmp(d.m_Name, name) == 0) return d.m_Values;
  return testsupport::LightBodyValues();
}

}  // namespace

void DemoSunAxes(float axes[3][3]) {
  const double toRadians = 3.14159265358979323846 / 180.0;
  const double e = kDemoSunElevation * toRadians, h = kDemoSunHeading * toRadians;
  const double y[3] = {std::cos(e) * std::cos(h), std::cos(e) * std::sin(h), -std::sin(e)};
  const double x[3] = {std::sin(h), -std::cos(h), 0.0};
  // z = x cross y: a proper rotation.
  const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  for (int k = 0; k < 3; ++k) {
    axes[0][k] = static_cast<float>(x[k]);
    axes[1][k] = static_cast<float>(y[k]);
    axes[2][k] = static_cast<float>(z[k]);
  }
}

std::vector<DemoModifierFile> DemoEffectModifierFiles(uint32_t particleSystemKey) {
  std::vector<DemoModifierFile> files;
  const std::pair<const DemoPlacedModifier*, const char*> lights[] = {
      {&kDemoOmni, "omni 1"}, {&kDemoSun, "sun"}, {&kDemoSpot, "spot"}};
  for (const auto& [placed, name] : lights) {
    testsupport::LightBodyValues values = DemoLight(name);
    // No light shafts: their pass would need the shaft textures.
    values.flags &= ~0x200u;
    // The omni light over the floor's middle stays dim beside the sun, so
    // that the sun's shadows show on the floor.
    if (placed == &kDemoOmni) values.intensity = 0.5f;
    if (placed == &kDemoSun) {
      // The sun's shadow covers the floor: four split cascades out to 30
      // units from the camera, the sun's volume around its owner, which
      // stands over the floor, even bias values. Casters narrower than the
      // cascade's share of the range times the far-culling threshold are
      // left out of a cascade: a low threshold keeps the crate (1.7 wide)
      // in the three near cascades.
      values.maxShadowDist = 30.0f;
      values.cascadeFactor = 0.4f;
      values.thresholdFarCulling = 0.2f;
      // Bright enough, so low, for its shadow to show over the omni light.
      values.intensity = 2.5f;
      for (int k = 0; k < 3; ++k) {
        values.sunMin[k] = -20.0f;
        values.sunMax[k] = 20.0f;
      }
      for (auto& row : values.sunArrays)
        for (float& v : row) v = 1.0f;
    }
    files.push_back({placed->m_Modifier, std::string("demo ") + name + ".lig",
                     WriteKindFile("LIG", kDemoLightKind, 0, testsupport::WriteLightBody(values, false))});
  }
  ParRecordSpec record;
  record.m_SystemKey = particleSystemKey;
  ParSpec spec;
  spec.m_Slots = {record};
  spec.m_ZListOrder = 3;
  spec.m_DrawMask = 0x014E4235u;
  spec.m_Setting = -1;
  spec.m_Factor = 1.0f;
  files.push_back({kDemoEmitter.m_Modifier, "demo emitter.par", WriteParFile(spec, 53)});
  return files;
}

std::vector<uint8_t> DemoTrailFile(uint32_t storedKind) {
  constexpr uint32_t kVersion = 14;
  TrgSpec spec;
  spec.m_StoredKind = storedKind;
  if (storedKind == kDemoTrailProfileKind) {
    testsupport::ProfilerBlock profile;
    profile.history = 8;
    profile.vPeriod = 4;
    for (uint32_t i = 0; i < kDemoProfilePoints; ++i) {
      const float x = 0.25f * static_cast<float>(i) - 0.25f;
      profile.points.push_back({{x, 0, 0}, {0, 0, 0.5f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, -10.0f, 0xff8040c0u, 0x008040c0u});
    }
    profile.segments = {{0, 1, 0.0f, 0.5f}, {1, 2, 0.5f, 1.0f}};
    spec.m_Block = testsupport::WriteProfilerBlock(profile, kVersion, false);
  } else if (storedKind == kDemoTrailBonesKind) {
    testsupport::XMenBlock bones;
    for (uint32_t i = 0; i < kDemoBoneTrailRibbons; ++i)
      bones.bones.push_back({0.2f, {0, 0, 0.1f * static_cast<float>(i)}, {0, 0, 1}});
    spec.m_Block = testsupport::WriteXMenBlock(bones, kVersion, false);
  } else {
    spec.m_Block = testsupport::WriteRectBlock({}, kVersion, false);
  }
  return WriteTrgFile(spec, kVersion);
}

std::vector<uint8_t> DemoWalkerTrailFile(uint32_t listKey) {
  constexpr uint32_t kVersion = 14;
  TrgSpec spec;
  spec.m_StoredKind = kDemoTrailBonesKind;
  spec.m_ListKey = listKey;
  testsupport::XMenBlock bones;
  bones.axisMode = 0;  // the ribbon stands along the walker's own z axis
  bones.widening = 1.0f;
  bones.bones.push_back({1.0f, {0, 0, 1.0f}, {0, 0, 1}});
  spec.m_Block = testsupport::WriteXMenBlock(bones, kVersion, false);
  return WriteTrgFile(spec, kVersion);
}

}  // namespace modtest
