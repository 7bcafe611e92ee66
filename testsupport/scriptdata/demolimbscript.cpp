// The demo's limb script.
#include "testsupport/scriptdata/demolimbscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

constexpr uint32_t kVectorType = 0x160000;
// "MDF_Setf" of the world's modifier library.
constexpr uint32_t kMdfSetf = EngineFunction(0x3A9E);
// The skeleton kind's library (6).
constexpr uint32_t kSklGlobalTranslationGet = KindFunction(0x24, 6);
constexpr uint32_t kSklLocalRestoreInit = KindFunction(0x46, 6);
constexpr uint32_t kSklLocalTranslationSet = KindFunction(0x33, 6);

// The members, by offset: five places, then the file.
constexpr uint32_t kRest = 0;
constexpr uint32_t kFallen = 12;
constexpr uint32_t kMidway = 24;
constexpr uint32_t kPosed = 36;
constexpr uint32_t kArm = 48;
constexpr uint32_t kFile = 60;
constexpr uint32_t kMemberBytes = kFile + 4;

std::vector<uint32_t> Track(const DemoLimbScriptKeys& keys) {
  Code c;
  // physics.MDF_Setf(action, 0, 0): started at once.
  const auto start = [&c, &keys](int32_t action) {
    c.Emit({code::kReference, keys.m_Physics, code::kUltraMdf}).Int(action).Int(0).Float(0.0f).Emit({kMdfSetf});
  };
  // member = skeleton.SKL_GlobalTranslationGet(channel); the member goes
  // before the receiver, whose instance a member access would read.
  const auto where = [&c, &keys](uint32_t member, int32_t channel) {
    c.Member(member, 12).Emit({code::kReference, keys.m_Skeleton, code::kUltraMdf}).Int(channel);
    c.Emit({kSklGlobalTranslationGet, code::kAffectX, 12});
  };
  // The bone put back to its initial local matrix: no animation poses the
  // skeleton, the script holds the bone at rest as one would, and the
  // physics writes the body's place over it after each step.
  const auto hold = [&c, &keys]() {
    c.Emit({code::kReference, keys.m_Skeleton, code::kUltraMdf}).Int(keys.m_Channel).Emit({kSklLocalRestoreInit});
  };
  // Frames of game time, each ended by holding the bone at rest.
  const auto frames = [&c, &keys, &hold](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      c.Float(keys.m_Frame).Emit({code::kWait});
      hold();
    }
  };
  c.Float(keys.m_Wait).Emit({code::kWait});
  where(kRest, keys.m_Channel);
  start(keys.m_Drop);
  c.Float(keys.m_Fall).Emit({code::kWait});
  where(kFallen, keys.m_Channel);
  hold();
  // The middle bone moved off its initial place: nothing but the physics'
  // reset of the bones between the two bodies' bones brings it back.
  c.Emit({code::kReference, keys.m_Skeleton, code::kUltraMdf}).Int(keys.m_Arm);
  c.Emit({code::kVector, FloatBits(keys.m_ArmShift[0]), FloatBits(keys.m_ArmShift[1]), FloatBits(keys.m_ArmShift[2])});
  c.Emit({kSklLocalTranslationSet});
  start(keys.m_Pose);
  frames(keys.m_MidFrames);
  c.Float(keys.m_Frame).Emit({code::kWait});
  where(kMidway, keys.m_Channel);
  hold();
  frames(keys.m_AfterFrames);
  c.Float(keys.m_Frame).Emit({code::kWait});
  where(kPosed, keys.m_Channel);
  where(kArm, keys.m_Arm);
  c.Member(kFile).String(keys.m_File).Emit({code::kFileOpenWrite, code::kAffect4});
  for (uint32_t member : {kRest, kFallen, kMidway, kPosed, kArm}) c.PutVector(kFile, member);
  c.Member(kFile).Emit({code::kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoLimbScriptFiles(const DemoLimbScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  members->entries = {MemberEntry(0, "Rest", kRest, kVectorType, 12), MemberEntry(1, "Fallen", kFallen, kVectorType, 12),
                      MemberEntry(2, "Midway", kMidway, kVectorType, 12),
                      MemberEntry(3, "Posed", kPosed, kVectorType, 12), MemberEntry(4, "Arm", kArm, kVectorType, 12),
                      MemberEntry(5, "File", kFile)};
  members->bufferSize = kMemberBytes;
  members->init.assign(kMemberBytes / 4, 0);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "limb", "LimbTrack", members, Track(keys));
}

}  // namespace scriptdata
