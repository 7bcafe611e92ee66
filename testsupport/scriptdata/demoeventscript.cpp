// The demo's event-stage script and the code of its script key.
#include "testsupport/scriptdata/demoeventscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

constexpr uint32_t kWait = Keyword(2076);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kAffectX = Keyword(2551);
constexpr uint32_t kUltraObj = Keyword(2060);
constexpr uint32_t kUltraMdf = Keyword(2061);
constexpr uint32_t kVecDotProduct = Keyword(8150);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
constexpr uint32_t kFilePutF = EngineFunction(187);
constexpr uint32_t kPosGet = EngineFunction(0x189C);

constexpr uint32_t kVectorType = 0x160000;

// The members, by offset.
constexpr uint32_t kMark = 0;
constexpr uint32_t kCameraAt = 4;  // vector
constexpr uint32_t kFile = 16;
constexpr uint32_t kMemberBytes = 20;

std::vector<uint32_t> Track(const DemoEventScriptKeys& keys) {
  Code c;
  c.Float(kDemoEventReportAt).Emit({kWait});
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  c.Member(kFile).Member(kMark).Emit({kFilePutI});
  for (uint32_t axis = 0; axis < 3; ++axis) {
    uint32_t unit[3] = {0, 0, 0};
    unit[axis] = FloatBits(1.0f);
    c.Member(kFile).Member(kCameraAt, 12);
    c.Emit({code::kVector, unit[0], unit[1], unit[2], kVecDotProduct, kFilePutF});
  }
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<uint32_t> DemoEventScriptKeyCode(uint32_t camera) {
  Code c;
  // The block that hands the code the track's target as its instance: the
  // opening and closing calls in cells 2 and 5 around an empty cell 4; the
  // code proper starts in cell 6.
  c.Emit({kUltraObj, kUltraObj, kUltraObj, kUltraObj, 0, kUltraMdf});
  // Mark = kDemoEventScriptMark; CameraAt = camera.OBJ_PosGet()
  c.Member(kMark).Int(kDemoEventScriptMark).Emit({kAffect4});
  c.Member(kCameraAt, 12).Emit({code::kReference, camera, kUltraObj, kPosGet, kAffectX, 12});
  return c.Words();
}

std::vector<DemoScriptFile> DemoEventScriptFiles(const DemoEventScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  members->entries = {MemberEntry(0, "Mark", kMark), MemberEntry(1, "CameraAt", kCameraAt, kVectorType, 12),
                      MemberEntry(2, "File", kFile)};
  members->bufferSize = kMemberBytes;
  members->init.assign(kMemberBytes / 4, 0);
  members->init[kMark / 4] = 0xFFFFFFFFu;
  Model model;
  model.members = members;
  model.parts = {{keys.m_Track, 0, -1}};
  return {
      {keys.m_Instance, "eventstage.scr", InstanceFile(keys.m_Model, nullptr)},
      {keys.m_Model, "eventstage.mdl", ModelFile(model)},
      {keys.m_Track, "eventstage_track.fct", FunctionFile("EventStageTrack", nullptr, Track(keys))},
  };
}

}  // namespace scriptdata
