// The demo's family script and its object.
#include "testsupport/sound/demofamilies.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/modifiers/demoeffectmodifiers.h"
#include "testsupport/modifiers/demomodifiers.h"
#include "testsupport/modifiers/demoprojections.h"
#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/nav/navmodifierwriter.h"
#include "testsupport/scriptdata/demofamilyscript.h"
#include "testsupport/scriptdata/demolibraryscript.h"
#include "testsupport/scriptdata/demowalkscript.h"

namespace soundwriters {

namespace {

constexpr uint16_t kScriptKind = 0;
constexpr uint16_t kStateKind = 79;
constexpr uint16_t kObstacleKind = 81;
constexpr uint16_t kVolumeKind = 53;
// The obstacle's actor number (the bridge numbers object actors from 1).
constexpr uint16_t kObstacleId = 77;
// The stored object control bit "apply wish": its modifiers step with the
// world.
constexpr uint32_t kApplyWish = 0x4;
// ... and "render wish": its visual modifiers are drawn.
constexpr uint32_t kRenderWish = 0x10;

}  // namespace

void AddDemoFamilies(vazizirtest::DemoExtras& x, const DemoFamilyKeys& keys) {
  // A state modifier of version 1 that lists no kit.
  const std::vector<uint8_t> noKits(4, 0);
  x.m_World.push_back({keys.m_State, "families.stm", modtest::WriteKindFile("STM", kStateKind, 1, noKits)});
  scriptdata::DemoFamilyScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_State = keys.m_State;
  script.m_Colmap = vazizirtest::kDemoFloorColmapKey;
  script.m_Physics = vazizirtest::kDemoCrateMotionKey;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoFamilyScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = keys.m_Object;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoFamilyObjectAt[k];
  object.m_Modifiers = {{keys.m_State, kStateKind}, {keys.m_Instance, kScriptKind}};
  object.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(object);
}

void AddDemoLibraries(vazizirtest::DemoExtras& x, const DemoLibraryKeys& keys) {
  scriptdata::DemoLibraryScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Omni = modtest::kDemoOmni.m_Modifier;
  script.m_Sun = modtest::kDemoSun.m_Modifier;
  script.m_Spot = modtest::kDemoSpot.m_Modifier;
  script.m_Visual = modtest::kDemoFloorVisKey;
  script.m_Crate = modtest::kDemoCrateVisKey;
  script.m_Farm = modtest::DemoModifierKeys().m_Farm;
  script.m_Emitter = modtest::kDemoEmitter.m_Modifier;
  script.m_BoneTrail = modtest::kDemoBoneTrail.m_Modifier;
  script.m_Volume = keys.m_Volume;
  script.m_Viewpoint = modtest::kDemoViewpointKey;
  script.m_ListedObject = keys.m_Object;
  // Half the radius beside the object's centre along y, and twice the radius.
  for (int k = 0; k < 3; ++k) script.m_Inside[k] = script.m_Outside[k] = kDemoLibraryObjectAt[k];
  script.m_Inside[1] += 0.5f * kDemoLibraryVolumeRadius;
  script.m_Outside[1] += 2.0f * kDemoLibraryVolumeRadius;
  x.m_World.push_back({keys.m_Volume, "libraries.gbv",
                       modtest::WriteGbvFile(kDemoLibraryVolumeThreshold, 0,
                                             {0.0f, 0.0f, 0.0f, kDemoLibraryVolumeRadius})});
  script.m_MovieSet = keys.m_MovieSet;
  script.m_Movie = keys.m_Movie;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoLibraryScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object object;
  object.m_Key = keys.m_Object;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = kDemoLibraryObjectAt[k];
  object.m_Modifiers = {{keys.m_Volume, kVolumeKind}, {keys.m_Instance, kScriptKind}};
  object.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(object);
}

void AddDemoWalk(vazizirtest::DemoExtras& x, const DemoWalkKeys& keys) {
  char config[160];
  std::snprintf(config, sizeof(config),
                "Game_WalkerObject = 0x%08X\nGame_WalkerGoal = 0x%08X\nGame_WalkerSpeed = %.1f\n", keys.m_Walker,
                keys.m_Goal, static_cast<double>(kDemoWalkerSpeed));
  x.m_ConfigText += config;
  testsupport::NmobFileSpec obstacle;
  obstacle.id = kObstacleId;
  x.m_World.push_back({keys.m_ObstacleModifier, "walk.nmo",
                       modtest::WriteKindFile("NMOB", kObstacleKind, 0, testsupport::WriteNmobPayload(obstacle))});
  scriptdata::DemoWalkScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Walker = keys.m_Walker;
  script.m_Obstacle = keys.m_Obstacle;
  for (int k = 0; k < 3; ++k) script.m_OnTheWay[k] = kDemoObstacleOnTheWay[k];
  script.m_Watch = kDemoWalkWatch;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoWalkScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  const auto place = [&x](uint32_t key, const float at[3]) -> vazizirtest::DemoExtras::Object& {
    vazizirtest::DemoExtras::Object object;
    object.m_Key = key;
    for (int k = 0; k < 3; ++k) object.m_Translation[k] = at[k];
    object.m_ControlBits = kApplyWish;
    x.m_Objects.push_back(object);
    return x.m_Objects.back();
  };
  vazizirtest::DemoExtras::Object& walker = place(keys.m_Walker, kDemoWalkerStart);
  walker.m_Modifiers = {modtest::AddDemoNavWalkerFigure(x)};
  walker.m_ControlBits |= kRenderWish;
  place(keys.m_Goal, kDemoWalkGoal);
  place(keys.m_Obstacle, kDemoObstacleAside).m_Modifiers = {{keys.m_ObstacleModifier, kObstacleKind},
                                                            {keys.m_Instance, kScriptKind}};
}

}  // namespace soundwriters
