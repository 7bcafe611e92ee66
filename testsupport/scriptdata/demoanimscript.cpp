// The demo's action script.
#include "testsupport/scriptdata/demoanimscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Builds the resource files of a script that switches an Actions modifier between two actions and
// records what it reports. DemoActionScriptFiles lays out the script's members and hands them,
// with the code words from Track, to OneTrackScriptFiles. Both use the byte offsets below, so the
// member table and the emitted code have to change together. At run time the answers collect in
// members and go to the file after the last question.
constexpr uint32_t kUltraMdf = Keyword(2061);
constexpr uint32_t kWait = Keyword(2076);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
// The Actions kind's library (15).
constexpr uint32_t kActCurSet = KindFunction(200, 15);
constexpr uint32_t kActCurGet = KindFunction(201, 15);
constexpr uint32_t kActCurIsBlending = KindFunction(256, 15);
// A wait that ends in the next frame.
constexpr float kOneFrame = 0.001f;

// The members, by offset: the six answers, then the file.
constexpr uint32_t kAnswers = 6;
constexpr uint32_t kFile = kAnswers * 4;
constexpr uint32_t kMemberBytes = kFile + 4;
// An answer's value times 4 is its member offset, and the write loop follows the same order, so
// kAnswerNames has to keep it too.
enum Answer : uint32_t { kCurBefore, kCurAfterSet, kBlendingAfterSet, kBlendingLater, kCurBack, kBlendingBack };
const char* const kAnswerNames[kAnswers] = {"CurBefore",     "CurAfterSet", "BlendingAfterSet",
                                            "BlendingLater", "CurBack",     "BlendingBack"};

std::vector<uint32_t> Track(const DemoActionScriptKeys& keys) {
  Code c;
  const auto ask = [&c, &keys](Answer answer, uint32_t function) {
    // The destination member goes first because a member access reads the current instance, which
    // the receiver then replaces; kAffect4 stores the result there. kCurBack (4), for instance,
    // lands at byte 16.
    c.Member(answer * 4).Emit({code::kReference, keys.m_Actions, kUltraMdf, function, kAffect4});
  };
  const auto set = [&c, &keys](int32_t action) {
    c.Emit({code::kReference, keys.m_Actions, kUltraMdf}).Int(action).Int(0).Emit({kActCurSet});
  };
  c.Float(keys.m_Wait).Emit({kWait});
  ask(kCurBefore, kActCurGet);
  set(1);
  c.Float(kOneFrame).Emit({kWait});
  ask(kCurAfterSet, kActCurGet);
  ask(kBlendingAfterSet, kActCurIsBlending);
  // Has to outlast the tree's cross-fade, or kBlendingLater still catches it running.
  c.Float(keys.m_CrossFade).Emit({kWait});
  ask(kBlendingLater, kActCurIsBlending);
  set(0);
  c.Float(kOneFrame).Emit({kWait});
  ask(kCurBack, kActCurGet);
  ask(kBlendingBack, kActCurIsBlending);
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  for (uint32_t a = 0; a < kAnswers; ++a) c.Member(kFile).Member(a * 4).Emit({kFilePutI});
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoActionScriptFiles(const DemoActionScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  for (uint32_t a = 0; a < kAnswers; ++a) members->entries.push_back(MemberEntry(a, kAnswerNames[a], a * 4));
  members->entries.push_back(MemberEntry(kAnswers, "File", kFile));
  // 28 bytes make 7 initial words: six answers and the file.
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1.
  members->init.assign(kMemberBytes / 4, 0xFFFFFFFFu);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "actions", "ActionTrack", members, Track(keys));
}

}  // namespace scriptdata
