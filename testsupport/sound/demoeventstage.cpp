// The demo's event stage: its list, Events modifier, tone, text and script.
#include "testsupport/sound/demoeventstage.h"

#include <utility>
#include <vector>

#include "testsupport/anim/demoanim.h"
#include "testsupport/anim/eventlistwriter.h"
#include "testsupport/anim/eventsfilewriter.h"
#include "testsupport/dialog/demodialog.h"
#include "testsupport/scriptdata/demoeventscript.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/sound/demosound.h"
#include "testsupport/sound/demosoundnetwork.h"

namespace soundwriters {

namespace {

constexpr uint16_t kEventsKind = 13;
constexpr uint16_t kScriptKind = 0;
constexpr uint32_t kApplyWish = 0x4;
constexpr uint32_t kNoKey = 0;
// A sound key's load hint names the kind of the descriptor it loads.
constexpr uint32_t kItemKind = 3;
// The list's frames, and the event-track kinds and flags it uses.
constexpr float kFrame = 1.0f / 60;
constexpr uint8_t kScriptTrack = 1, kSoundTrack = 10, kCustomTrack = 12, kAnimationTrack = 17, kTextTrack = 21;
// An animation key that raises its animation's signals.
constexpr uint16_t kRaiseSignals = 0x8;
constexpr uint16_t kSkeletonKind = 6;
constexpr uint16_t kAutoStart = 0x0100;
constexpr uint16_t kApplyOnce = 0x0008;
// The player's own object, and the camera's entry in the object table.
constexpr uint32_t kOwnObject = 0xFFFF;
constexpr uint32_t kCameraEntry = 1;
// The track's target: the object's first script modifier (present, rank 0,
// kind 0).
constexpr uint32_t kFirstScriptModifier = 1 | (0u << 1) | (uint32_t{kScriptKind} << 17);

uint16_t Frames(float seconds) { return static_cast<uint16_t>(seconds / kFrame + 0.5f); }
uint16_t FramesBetween(float from, float to) { return static_cast<uint16_t>(Frames(to) - Frames(from)); }

std::vector<uint8_t> EventList(const DemoEventStageKeys& keys, uint32_t camera) {
  animtest::EventListWriter w(36, false);
  w.Header(5, 0, kFrame);
  // The tone from kDemoEventToneFrom, once; the last key closes the span.
  w.Entry(kOwnObject, 3, kSoundTrack, kAutoStart);
  w.Key(0, Frames(kDemoEventToneFrom)).SoundPayload(kNoKey);
  w.Key(kApplyOnce, FramesBetween(kDemoEventToneFrom, kDemoEventShakeTo)).SoundPayload(keys.m_ToneItem, kItemKind);
  w.Key(0, 0).SoundPayload(kNoKey);
  w.Reserved();
  // The subtitle, shown once as its key is entered.
  w.Entry(kOwnObject, 3, kTextTrack, kAutoStart);
  w.Key(kApplyOnce, Frames(kDemoEventTextFrom)).TextPayload(kNoKey);
  w.Key(kApplyOnce, FramesBetween(kDemoEventTextFrom, kDemoEventTextTo)).TextPayload(keys.m_Text);
  w.Key(kApplyOnce, 0).TextPayload(kNoKey);
  w.TextTrackEnd();
  // The swing with its sound signal, on the object's skeleton.
  w.Entry(kOwnObject, 3, kAnimationTrack, kAutoStart);
  w.Key(0, Frames(kDemoEventSwingFrom)).AnimationPayload(kNoKey, 0);
  w.Key(0, FramesBetween(kDemoEventSwingFrom, kDemoEventSwingTo)).AnimationPayload(keys.m_SignalSwing, kRaiseSignals);
  w.Key(0, 0).AnimationPayload(kNoKey, 0);
  w.Reserved();
  // The camera shake, before the script track so that the script key sees
  // the frame's push.
  animtest::EventListWriter::Shake shake;
  shake.flags = 1;  // push only
  shake.frequency[0] = 0.0f;
  shake.amplitude[0] = kDemoEventShakePush;
  shake.random = 0;
  w.Entry(kCameraEntry, 3, kCustomTrack, kAutoStart);
  w.Key(0, Frames(kDemoEventShakeFrom)).CustomNonePayload();
  w.Key(0, FramesBetween(kDemoEventShakeFrom, kDemoEventShakeTo)).ShakePayload(shake);
  w.Key(0, 0).CustomNonePayload();
  w.Reserved();
  // The script key, run once on the object's script instance.
  w.Entry(kOwnObject, 3, kScriptTrack, kAutoStart, 0x21, kFirstScriptModifier);
  w.Key(kApplyOnce, Frames(kDemoEventScriptKeyAt)).ScriptPayload({});
  w.Key(kApplyOnce, FramesBetween(kDemoEventScriptKeyAt, kDemoEventShakeTo))
      .ScriptPayload(scriptdata::DemoEventScriptKeyCode(camera));
  w.Key(kApplyOnce, 0).ScriptPayload({});
  w.Reserved();
  return w.Tail(0).Build();
}

}  // namespace

void AddDemoEventStage(vazizirtest::DemoExtras& x, uint32_t camera, uint32_t skeleton,
                       const DemoEventStageKeys& keys) {
  x.m_Gen.push_back({keys.m_ToneWave, "eventtone.wav", DemoToneWave(kDemoEventTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_ToneItem, "eventtone.snd", DemoItemRecord(keys.m_ToneWave)});
  x.m_Gen.push_back({keys.m_Text, "eventtext.txi", testsupport::DemoTextEntryFile(kDemoEventText, kDemoEventText)});
  x.m_World.push_back({keys.m_List, "eventstage.evl", EventList(keys, camera)});
  // The signal's tone in a bank of its own under a kit (applied by
  // default, no player data), the object's skeleton and the swing.
  x.m_Gen.push_back({keys.m_SignalWave, "signaltone.wav", DemoToneWave(kDemoEventSignalTone, kDemoToneSamples)});
  x.m_Gen.push_back({keys.m_SignalItem, "signaltone.snd", DemoItemRecord(keys.m_SignalWave)});
  x.m_Gen.push_back({keys.m_SignalBank, "signal.snb", BankResource({keys.m_SignalItem}, 0, kItemKind)});
  RecordWriter kit = NewKitRecord(17, kKitAppliedByDefault);
  kit.U32(1).U32(1).U32(keys.m_SignalBank);
  kit.U32(0);
  x.m_World.push_back({keys.m_Kit, "eventstage.skm", kit.Build()});
  x.m_World.push_back({keys.m_Skeleton, "eventstage.skl", animtest::DemoSkeletonModifierFile(skeleton)});
  x.m_World.push_back({keys.m_SignalSwing, "signalswing.trl",
                       animtest::DemoSoundSignalSwing(kDemoEventSignalAt, kDemoEventSignalLength, 0, 0, 0)});
  // The Events modifier: no label; entry 1 of its object table is the camera.
  animtest::EventsFileWriter events(4);
  events.Body(keys.m_List, {}).IndexedTable({{kCameraEntry, 1, camera}}).Trailing();
  x.m_World.push_back({keys.m_Events, "eventstage.eve", events.Build()});
  scriptdata::DemoEventScriptKeys script;
  script.m_Instance = keys.m_ScriptInstance;
  script.m_Model = keys.m_ScriptModel;
  script.m_Track = keys.m_ScriptTrack;
  for (scriptdata::DemoScriptFile& file : scriptdata::DemoEventScriptFiles(script))
    x.m_World.push_back({file.m_Key, file.m_Name, std::move(file.m_Bytes)});
  vazizirtest::DemoExtras::Object o;
  o.m_Key = keys.m_Object;
  for (int k = 0; k < 3; ++k) o.m_Translation[k] = kDemoEventStageAt[k];
  // The script modifier comes first: the script track's target is the
  // object's first script modifier, which must exist when the list starts.
  o.m_Modifiers = {{keys.m_ScriptInstance, kScriptKind},
                   {keys.m_Skeleton, kSkeletonKind},
                   {keys.m_Kit, kSoundKitKind},
                   {keys.m_Events, kEventsKind}};
  o.m_ControlBits = kApplyWish;
  x.m_Objects.push_back(o);
}

}  // namespace soundwriters
