#include "testsupport/anim/demoanim.h"

#include "testsupport/anim/actionwriter.h"
#include "testsupport/anim/animwriter.h"
#include "testsupport/anim/eventlistwriter.h"
#include "testsupport/anim/eventsfilewriter.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

namespace {

constexpr uint32_t kDemoSkeletonVersion = 21;
constexpr uint32_t kDemoModifierVersion = 5;
constexpr float kDemoFrameRate = 30.0f;

Value4 DemoTurnZ(float angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }

Value4 DemoBoneTranslation(uint32_t bone) {
  return {0.0f, bone == 0 ? 0.0f : kDemoBoneHeight, 0.0f, 1.0f};
}


// Version 21: per bone its pose, father, flags, word, channel id and
// number and name; no slot groups, no sets; the record as extra data.
std::vector<uint8_t> DemoSkeletonDefinition() {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SKN_"), kDemoSkeletonVersion);
  static const char* const kNames[kDemoBoneCount] = {"root", "arm", "hand"};
  w.U32(kDemoBoneCount);
  for (uint32_t b = 0; b < kDemoBoneCount; ++b) {
    const Value4 t = DemoBoneTranslation(b);
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    for (float f : pose) w.F32(f);
    w.I32(static_cast<int32_t>(b) - 1);
    w.U16(1).U32(0).U32(kDemoChannels[b]).U16(static_cast<uint16_t>(b));
    const std::string name = kNames[b];
    w.U32(static_cast<uint32_t>(name.size())).U32(static_cast<uint32_t>(name.size() + 1));
    w.Bytes(name.c_str(), name.size() + 1);
  }
  w.U32(0);  // no slot groups
  w.U32(0);  // no sets
  const std::vector<uint8_t> record = DemoSkeletonRecord();
  w.U32(static_cast<uint32_t>(record.size())).Bytes(record.data(), record.size());
  w.U32(0);
  return w.Build();
}

// Every joint's translation and scale and the still joints' rotations are
// constant; bone 1's rotation has keys at 0, 0.5 and 1 s in one block. A
// walking one moves the root's translation from 0 to the walk speed along
// x (level in the object's frame) over the second.
std::vector<uint8_t> DemoSwing(bool walking, const std::vector<TrlSignalGroup>& signals = {}) {
  CompressedAnimationSpec a;
  a.m_Duration = kDemoIdleDuration;
  a.m_FrameRate = kDemoFrameRate;
  a.m_JointIds.assign(kDemoChannels, kDemoChannels + kDemoBoneCount);
  const auto last = static_cast<uint16_t>(kDemoIdleDuration * kDemoFrameRate);
  a.m_Blocks = {{0, static_cast<uint16_t>(last - 1)}};
  for (uint16_t b = 0; b < kDemoBoneCount; ++b) {
    if (b != 1) a.m_Const[kCR].push_back({b, {0.0f, 0.0f, 0.0f, 1.0f}});
    if (b != 0 || !walking) a.m_Const[kCT].push_back({b, DemoBoneTranslation(b)});
    a.m_Const[kCS].push_back({b, {1.0f, 1.0f, 1.0f, 1.0f}});
  }
  AnimatedChannel swing{1, 0, {}};
  for (uint32_t frame : {0u, last / 2u, uint32_t{last}})
    swing.m_Keys[frame] = DemoTurnZ(DemoIdleAngle(static_cast<float>(frame) / kDemoFrameRate));
  a.m_Animated[0] = {swing};  // rotations
  if (walking) {
    AnimatedChannel stride{0, 0, {}};
    stride.m_Keys[0] = {0.0f, 0.0f, 0.0f, 1.0f};
    stride.m_Keys[last] = {kDemoWalkSpeed * kDemoIdleDuration, 0.0f, 0.0f, 1.0f};
    a.m_Animated[1] = {stride};  // translations
  }
  TrlSpec trl;
  trl.m_Version = 34;
  trl.m_FrameDuration = 1.0f / kDemoFrameRate;
  trl.m_Data = WriteCompressedAnimation(a);
  trl.m_Speed = walking ? kDemoWalkSpeed : 0.0f;
  if (!signals.empty()) {
    trl.m_Flags |= 0x2;  // a signal block follows
    trl.m_SignalGroups = signals;
  }
  return WriteTrackListAnimation(trl);
}

}  // namespace

std::vector<uint8_t> DemoSkeletonRecord() {
  AnimSkeletonSpec s;
  for (uint32_t b = 0; b < kDemoBoneCount; ++b) {
    s.m_JointIds.push_back(kDemoChannels[b]);
    SkeletonJoint joint;
    joint.m_Translation = DemoBoneTranslation(b);
    s.m_BindPose.push_back(joint);
  }
  return WriteAnimSkeleton(s);
}

namespace {

// A modifier's common header (new form) with its flags and kind.
void ModifierHeader(testsupport::ResourceFileWriter& w, uint32_t flags, uint16_t kind) {
  w.U32(0xC0DEC0DEu).U16(1).U32(flags).U16(kind).U16(0).U32(0);
}

// A skeleton modifier over the definition: the header, then the key.
std::vector<uint8_t> SkeletonModifierFile(uint32_t definition) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SKL"), kDemoModifierVersion);
  ModifierHeader(w, 0x5, kDemoSkeletonKind);
  w.U32(definition);
  return w.Build();
}

}  // namespace

std::vector<uint8_t> DemoSkeletonModifierFile(uint32_t definition) { return SkeletonModifierFile(definition); }

std::vector<uint8_t> DemoSoundSignalSwing(float start, float length, uint32_t kitRank, uint32_t bank, uint32_t item) {
  TrlSignal signal;
  signal.m_Time = start;
  signal.m_Length = length;
  signal.m_Flags = 0x3;  // acts as it starts and as it ends
  signal.m_Type = 1;     // a sound
  signal.m_Payload = {kitRank, bank, item, 255};
  TrlSignalGroup group;
  group.m_Id = kDemoSignalGroup;
  group.m_Signals = {signal};
  return DemoSwing(false, {group});
}

std::vector<DemoAnimationFile> DemoAniFiles(const DemoAnimationKeys& keys) {
  testsupport::ResourceFileWriter ani(testsupport::TypeKey("ANI"), 4);
  ModifierHeader(ani, kDemoAniFlags, kDemoAniKind);
  ani.U32(keys.m_Walk).U32(0).U32(0);  // the walk in slot 0, no other
  ani.U32(0).U32(0).U32(0);            // no event-track lists
  ani.U32(0);                          // the setting
  return {{kDemoAniSkeletonKey, "demoani.skl", SkeletonModifierFile(keys.m_Skeleton)},
          {kDemoAniModifierKey, "demo.ani", ani.Build()}};
}

std::vector<DemoAnimationFile> DemoAnimationFiles(const DemoAnimationKeys& keys) {
  testsupport::ResourceFileWriter actions(testsupport::TypeKey("ACI"), 1);
  ModifierHeader(actions, kDemoActionsFlags, kDemoActionsKind);
  actions.U32(keys.m_Kit).U32(0).U32(0);  // kit, no extra data, skeleton rank 0
  KitSpec kit;
  kit.m_Refs = {{keys.m_IdleAction, 0, kDemoIdleSlot}, {keys.m_WalkAction, 0, kDemoWalkSlot}};
  auto looping = [](uint32_t animation, uint32_t other) {
    ActionSpec action;
    action.m_LoopItem = 0;
    action.m_Items.resize(1);
    action.m_Items[0].m_AnimationKey = animation;
    action.m_Items[0].m_Transitions = {{static_cast<uint16_t>(other), 0xFFFF, kDemoActionBlendFrames, 0}};
    return action;
  };
  return {{keys.m_Modifier, "demo.skl", SkeletonModifierFile(keys.m_Skeleton)},
          {keys.m_Skeleton, "demo.skn", DemoSkeletonDefinition()},
          {keys.m_Idle, "idle.trl", DemoSwing(false)},
          {keys.m_Actions, "demo.aci", actions.Build()},
          {keys.m_Kit, "demo.ack", WriteKitFile(kit)},
          {keys.m_IdleAction, "idle.act", WriteActionFile(looping(keys.m_Idle, kDemoWalkSlot))},
          {keys.m_Walk, "walk.trl", DemoSwing(true)},
          {keys.m_WalkAction, "walk.act", WriteActionFile(looping(keys.m_Walk, kDemoIdleSlot))}};
}

std::vector<uint8_t> DemoEventList() {
  constexpr uint16_t kFrames = 60;  // one second of 1/60 s frames
  constexpr uint8_t kSound = 10, kPosition = 2;
  constexpr uint16_t kAutoStart = 0x0100, kLoop = 0x0200;
  EventListWriter w(36, false);
  w.Header(2, 0, 1.0f / 60);
  w.Entry(0xFFFF, 2, kSound, kAutoStart).Key(0, 2 * kFrames).W().U32(0xFFFFFFFFu).U32(10);
  w.Key(0, 0).W().U32(0xFFFFFFFFu).U32(10);
  w.Reserved();
  // Object 1 of the player's object table.
  w.Entry(1, 3, kPosition, kAutoStart | kLoop).Key(0, kFrames).W().Vec3(0, 0, 0);
  w.Key(0, kFrames).W().Vec3(kDemoEventTarget[0], kDemoEventTarget[1], kDemoEventTarget[2]);
  w.Key(0, 0).W().Vec3(0, 0, 0);
  w.Reserved();
  return w.Tail(0).Build();
}

std::vector<uint8_t> DemoEventsModifier(uint32_t firstObject, uint32_t secondObject) {
  EventsFileWriter w(3);
  w.Body(kDemoEventListKey, {{0.25f, kDemoEventLabel}}).KeyTable({firstObject, secondObject});
  return w.Trailing().Build();
}

}  // namespace animtest
