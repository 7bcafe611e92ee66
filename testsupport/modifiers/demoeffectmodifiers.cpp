#include "testsupport/modifiers/demoeffectmodifiers.h"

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

std::vector<DemoModifierFile> DemoEffectModifierFiles(uint32_t particleSystemKey) {
  std::vector<DemoModifierFile> files;
  const std::pair<const DemoPlacedModifier*, const char*> lights[] = {
      {&kDemoOmni, "omni 1"}, {&kDemoSun, "sun"}, {&kDemoSpot, "spot"}};
  for (const auto& [placed, name] : lights) {
    testsupport::LightBodyValues values = DemoLight(name);
    // No light shafts: their pass would need the shaft textures.
    values.flags &= ~0x200u;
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

}  // namespace modtest
