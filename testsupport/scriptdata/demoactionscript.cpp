// The demo's physics-action script.
#include "testsupport/scriptdata/demoactionscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// The same type number, 0x16 in the upper half, that Assembler::Vector emits.
constexpr uint32_t kVectorType = 0x160000;
// "MDF_Setf" of the world's modifier library.
constexpr uint32_t kMdfSetf = EngineFunction(0x3A9E);

// The members, by offset: three positions, then the file.
constexpr uint32_t kCaught = 0;
constexpr uint32_t kHeld = 12;
constexpr uint32_t kLanded = 24;
constexpr uint32_t kFile = 36;
// Three 12-byte positions and a 4-byte file handle make 40 bytes.
constexpr uint32_t kMemberBytes = kFile + 4;

// Emits the track as one straight sequence in which each wait counts from the previous step. With
// the default keys the box drops at 0.6 s, is caught and read at 1.0, read again at 1.3 and read
// last at 2.5.
std::vector<uint32_t> Track(const DemoPhysicsActionScriptKeys& keys) {
  Code c;
  // physics.MDF_Setf(action, 0, value)
  const auto start = [&c, &keys](int32_t action, float value) {
    c.Emit({code::kReference, keys.m_Physics, code::kUltraMdf}).Int(action).Int(0).Float(value).Emit({kMdfSetf});
  };
  // member = OBJ_PosGet() of the instance's own object
  const auto where = [&c](uint32_t member) { c.Member(member, 12).Emit({code::kPosGet, code::kAffectX, 12}); };
  c.Float(keys.m_Wait).Emit({code::kWait});
  start(keys.m_Drop, 0.0f);
  c.Float(keys.m_Fall).Emit({code::kWait});
  start(keys.m_Catch, 0.0f);
  where(kCaught);
  c.Float(keys.m_Hold).Emit({code::kWait});
  where(kHeld);
  // The release is only started here, and its delay runs inside the m_Land wait that follows.
  // m_Land must therefore cover both the delay and the fall.
  start(keys.m_Release, keys.m_Delay);
  c.Float(keys.m_Land).Emit({code::kWait});
  where(kLanded);
  c.Member(kFile).String(keys.m_File).Emit({code::kFileOpenWrite, code::kAffect4});
  // This order fixes the file's layout: caught, held, landed.
  for (uint32_t member : {kCaught, kHeld, kLanded}) c.PutVector(kFile, member);
  c.Member(kFile).Emit({code::kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoPhysicsActionScriptFiles(const DemoPhysicsActionScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  // The offsets and sizes here must match the constants that Track compiles into its member
  // accesses.
  members->entries = {MemberEntry(0, "Caught", kCaught, kVectorType, 12), MemberEntry(1, "Held", kHeld, kVectorType, 12),
                      MemberEntry(2, "Landed", kLanded, kVectorType, 12), MemberEntry(3, "File", kFile)};
  members->bufferSize = kMemberBytes;
  // One zero word per four bytes, 10 in all, so the members start at zero.
  members->init.assign(kMemberBytes / 4, 0);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "physicsactions", "ActionBoxTrack", members,
                             Track(keys));
}

}  // namespace scriptdata
