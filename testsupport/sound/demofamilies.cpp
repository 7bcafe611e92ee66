// The demo's family script and its object.
#include "testsupport/sound/demofamilies.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/anim/demoanim.h"
#include "testsupport/modifiers/demoeffectmodifiers.h"
#include "testsupport/modifiers/demomodifiers.h"
#include "testsupport/modifiers/demoprojections.h"
#include "testsupport/modifiers/demorenderervisuals.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/nav/navmodifierwriter.h"
#include "testsupport/physicsint/mtnwriter.h"
#include "testsupport/physicsint/tablewriter.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/scriptdata/democorescript.h"
#include "testsupport/scriptdata/demofamilyscript.h"
#include "testsupport/scriptdata/demolibraryscript.h"
#include "testsupport/scriptdata/demolimbscript.h"
#include "testsupport/scriptdata/demoremainingscript.h"
#include "testsupport/scriptdata/demowalkscript.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/sound/demosound.h"
#include "testsupport/sound/wavewriter.h"

namespace soundwriters {

namespace {

constexpr uint16_t kScriptKind = 0;
constexpr uint16_t kStateKind = 79;
constexpr uint16_t kObstacleKind = 81;
constexpr uint16_t kVolumeKind = 53;
constexpr uint16_t kTableKind = 7, kOccluderKind = 35, kZoneKind = 36, kReplicationKind = 45;
// The obstacle's actor number (the bridge numbers object actors from 1).
constexpr uint16_t kObstacleId = 77;
// The stored object control bit "apply wish": its modifiers step with the
// world.
constexpr uint32_t kApplyWish = 0x4;
// ... and "render wish": its visual modifiers are drawn.
constexpr uint32_t kRenderWish = 0x10;

// An object of the world at a place, with its modifiers (key, kind), that
// steps with the world.
void AddSteppedObject(vazizirtest::DemoExtras& x, uint32_t key, const float (&at)[3],
                      std::vector<std::pair<uint32_t, uint16_t>> modifiers) {
  vazizirtest::DemoExtras::Object object;
  object.m_Key = key;
  for (int k = 0; k < 3; ++k) object.m_Translation[k] = at[k];
  object.m_Modifiers = std::move(modifiers);
  object.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(object);
}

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
  AddSteppedObject(x, keys.m_Object, kDemoFamilyObjectAt, {{keys.m_State, kStateKind}, {keys.m_Instance, kScriptKind}});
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
  AddSteppedObject(x, keys.m_Object, kDemoLibraryObjectAt,
                   {{keys.m_Volume, kVolumeKind}, {keys.m_Instance, kScriptKind}});
}

namespace {

// Little-endian payload words.
void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}
void PutFloat(std::vector<uint8_t>& out, float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, 4);
  PutWord(out, word);
}

}  // namespace

void AddDemoRemaining(vazizirtest::DemoExtras& x, const DemoRemainingKeys& keys) {
  // The object table: no template group, the shape table, start shape 0,
  // no skeleton of its own (rank -1); the shape table holds two shapes
  // that link nothing.
  std::vector<uint8_t> table;
  for (uint32_t word : {0u, keys.m_Shapes, 0u, 0xFFFFFFFFu}) PutWord(table, word);
  x.m_World.push_back({keys.m_Table, "remaining.tbl", modtest::WriteKindFile("TBL", kTableKind, 1, table)});
  constexpr uint32_t kShapeVersion = 9;
  testsupport::ResourceFileWriter shapes(0, kShapeVersion);
  testsupport::WriteShapeTableBody(shapes, kShapeVersion,
                                   std::vector<std::vector<testsupport::ShapeLinkRecord>>(kDemoRemainingTableShapes));
  x.m_World.push_back({keys.m_Shapes, "remaining.tbs", shapes.Build()});
  // The occluder: a triangle in the object's xz plane (the script makes it
  // a square).
  std::vector<uint8_t> occluder = {3};
  const float triangle[3][3] = {{-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}};
  for (const auto& vertex : triangle)
    for (float c : vertex) PutFloat(occluder, c);
  x.m_World.push_back({keys.m_Occluder, "remaining.occ", modtest::WriteKindFile("OCC", kOccluderKind, 2, occluder)});
  // The global zone: shape 0 (a sphere) of radius 1, zone id 3.
  std::vector<uint8_t> zone;
  PutWord(zone, 0);
  PutFloat(zone, 1.0f);
  PutFloat(zone, 0.0f);
  PutWord(zone, 3);
  x.m_World.push_back({keys.m_Zone, "remaining.gzn", modtest::WriteKindFile("GZ", kZoneKind, 1, zone)});
  // Replication: no switch set.
  std::vector<uint8_t> replication;
  PutWord(replication, 0);
  x.m_World.push_back(
      {keys.m_Replication, "remaining.rep", modtest::WriteKindFile("REP", kReplicationKind, 1, replication)});
  scriptdata::DemoRemainingScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Object = keys.m_Object;
  script.m_Table = keys.m_Table;
  script.m_Occluder = keys.m_Occluder;
  script.m_Zone = keys.m_Zone;
  script.m_Replication = keys.m_Replication;
  script.m_Skeleton = keys.m_Skeleton;
  script.m_Text = keys.m_Text;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoRemainingScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  AddSteppedObject(x, keys.m_Object, kDemoRemainingObjectAt,
                   {{keys.m_Table, kTableKind},
                    {keys.m_Occluder, kOccluderKind},
                    {keys.m_Zone, kZoneKind},
                    {keys.m_Replication, kReplicationKind},
                    {keys.m_Instance, kScriptKind}});
}

namespace {

constexpr uint16_t kSoundLayerKind = 41, kMailboxKind = 2;

// The core object's sound layers: silent resident PCM, two items over it (the first with a sources insert), the layer table and the modifier that names it.
void AddDemoCoreLayers(vazizirtest::DemoExtras& x, const DemoCoreKeys& keys) {
  // A low rate keeps the long silence small.
  constexpr uint32_t kRate = 4000;
  soundtest::WaveFileWriter silence;
  silence.Riff().Zorq(0, 0).Format(1, 1, kRate).Data(
      soundtest::PcmBytes(std::vector<int16_t>(size_t{kRate} * scriptdata::kCoreSilenceSeconds, 0)));
  x.m_Gen.push_back({keys.m_SilentWave, "silence.wav", silence.Build()});
  x.m_Gen.push_back({keys.m_LayerItems[0], "layer10.snd", DemoItemRecord(keys.m_SilentWave, false, true)});
  x.m_Gen.push_back({keys.m_LayerItems[1], "layer20.snd", DemoItemRecord(keys.m_SilentWave)});
  // Version 6: per layer its sound's kind (3, an item) and key, no mix, its
  // id and one transition index per layer (none: past the table's end);
  // the first layer moves to the second through transition 0, at once, a
  // half-second fade each way without curves and no sound of its own.
  constexpr uint32_t kVersion = 6, kItemKind = 3, kNone = 0xFFFFFFFFu;
  testsupport::ResourceFileWriter table(testsupport::TypeKey("SNL"), 0);
  table.U32(kVersion).U32(2);
  table.U32(kItemKind).U32(keys.m_LayerItems[0]).U32(0).U32(kDemoCoreLayerIds[0]).U32(kNone).U32(0);
  table.U32(kItemKind).U32(keys.m_LayerItems[1]).U32(0).U32(kDemoCoreLayerIds[1]).U32(kNone).U32(kNone);
  table.U32(1);
  table.U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).F32(0.5f).F32(0.0f).U32(0);
  table.F32(0.0f).F32(0.0f).U32(0).F32(0.5f).F32(0.0f).U32(0).F32(0.0f).F32(0.0f);
  table.U32(4).U32(0).F32(0.0f);
  x.m_World.push_back({keys.m_LayerTable, "core.snlt", table.Build()});
  std::vector<uint8_t> record;
  PutWord(record, keys.m_LayerTable);
  x.m_World.push_back({keys.m_Layers, "core.snl", modtest::WriteKindFile("SNL", kSoundLayerKind, 1, record)});
  // The kit: applied by default, one bank (the two items), no player data.
  x.m_Gen.push_back({keys.m_Bank, "core.snb", BankResource({keys.m_LayerItems[0], keys.m_LayerItems[1]}, 0, kItemKind)});
  RecordWriter kit = NewKitRecord(17, kKitAppliedByDefault);
  kit.U32(1).U32(1).U32(keys.m_Bank);
  kit.U32(0);
  x.m_World.push_back({keys.m_Kit, "core.skm", kit.Build()});
  x.m_World.push_back({keys.m_Mailbox, "core.msg", modtest::WriteMssgFile()});
}

animtest::DemoAnimationKeys CoreAnimation(const DemoCoreKeys& keys) {
  const uint32_t* k = keys.m_Animation;
  return {k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]};
}

}  // namespace

void AddDemoCore(vazizirtest::DemoExtras& x, const DemoCoreKeys& keys) {
  AddDemoCoreLayers(x, keys);
  const animtest::DemoAnimationKeys animation = CoreAnimation(keys);
  for (animtest::DemoAnimationFile& file : animtest::DemoAnimationFiles(animation))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  scriptdata::DemoCoreScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Object = keys.m_Object;
  script.m_Neighbour = DemoRemainingKeys().m_Object;
  script.m_World = vazizirtest::kDemoWorldKey;
  script.m_Stock = modtest::DemoModifierKeys().m_Stock;
  script.m_StockObject = vazizirtest::kDemoObjectKeys[0];
  script.m_Grid = modtest::DemoModifierKeys().m_Grid;
  script.m_Layers = keys.m_Layers;
  script.m_Kit = keys.m_Kit;
  script.m_KitItem = keys.m_LayerItems[0];
  script.m_Mailbox = keys.m_Mailbox;
  script.m_Skeleton = animation.m_Modifier;
  script.m_Actions = animation.m_Actions;
  for (int i = 0; i < 2; ++i) script.m_LayerIds[i] = kDemoCoreLayerIds[i];
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoCoreScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  const std::string expected = scriptdata::DemoCoreExpected(script);
  x.m_DataFiles.push_back({"core.expected", std::vector<uint8_t>(expected.begin(), expected.end())});
  AddSteppedObject(x, keys.m_Object, kDemoCoreObjectAt,
                   {{keys.m_Instance, kScriptKind}, {keys.m_Layers, kSoundLayerKind}, {keys.m_Kit, kSoundKitKind},
                    {keys.m_Mailbox, kMailboxKind},
                    {animation.m_Modifier, animtest::kDemoSkeletonKind},
                    {animation.m_Actions, animtest::kDemoActionsKind}});
}

void AddDemoLimb(vazizirtest::DemoExtras& x, const DemoLimbKeys& keys) {
  constexpr uint16_t kPhysicsKind = 68;
  constexpr int32_t kTopChannel = 0x30;
  constexpr int32_t kArmChannel = 0x20;
  constexpr int32_t kRootChannel = 0x10;
  // The skeleton modifier and the definition of the demo's animated
  // objects, under keys of the limb's own; no animation poses it, its
  // script holds the top bone at rest.
  animtest::DemoAnimationKeys animation;
  animation.m_Modifier = keys.m_Skeleton;
  animation.m_Skeleton = keys.m_Definition;
  std::vector<animtest::DemoAnimationFile> files = animtest::DemoAnimationFiles(animation);
  for (size_t i = 0; i < 2; ++i) x.m_World.push_back({files[i].m_Key, "limb " + files[i].m_Name, std::move(files[i].m_Bytes)});
  // Two kinematic bodies (kind 2), 0.1 unit boxes: body 0 on the top bone,
  // whose parent body is body 1 on the root bone; after each step the
  // physics puts the bone between them (the arm) back to its initial
  // local matrix.
  testsupport::MtnFile f{.version = 56};
  testsupport::BodyRecord limb{.kind = 2, .mass = 0.0f, .relativeDensity = 0.05f};
  limb.followMode = 1;
  limb.boneChannel = kTopChannel;
  limb.parentIndex = 1;
  limb.shapes = {{.kind = 1, .a = 0.1f, .b = 0.1f, .c = 0.1f, .group = 1}};
  testsupport::BodyRecord root = limb;
  root.boneChannel = kRootChannel;
  root.parentIndex = -1;
  root.children = {0};
  f.bodies = {limb, root};
  testsupport::MtnSettings drop{.parts = {0}, .motionMode = 0};
  testsupport::MtnSettings pose{.parts = {0}, .motionMode = 1, .transitionMode = 0, .transitionTime = kDemoLimbBlend};
  f.actions = {{.id = 1, .settings = {drop}}, {.id = 2, .settings = {pose}}};
  x.m_World.push_back({keys.m_Physics, "limb.mtn", testsupport::WriteMtn(f)});
  scriptdata::DemoLimbScriptKeys script;
  script.m_Instance = keys.m_Instance;
  script.m_Model = keys.m_Model;
  script.m_Track = keys.m_Track;
  script.m_Physics = keys.m_Physics;
  script.m_Skeleton = keys.m_Skeleton;
  script.m_Channel = kTopChannel;
  script.m_Arm = kArmChannel;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoLimbScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  AddSteppedObject(x, keys.m_Object, kDemoLimbAt,
                   {{keys.m_Skeleton, animtest::kDemoSkeletonKind},
                    {keys.m_Physics, kPhysicsKind},
                    {keys.m_Instance, kScriptKind}});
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
