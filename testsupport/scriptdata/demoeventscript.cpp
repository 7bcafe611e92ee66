// The demo's event-stage script and the code of its script key.
#include "testsupport/scriptdata/demoeventscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

using namespace code;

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
  c.PutVector(kFile, kCameraAt);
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
