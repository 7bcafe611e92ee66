#pragma once
// The demo's event stage: an object of its own whose Events modifier (kind
// 13, file version 4) plays an event-track list with a key of each event
// kind the running game acts on, and which carries the event-stage script
// (demoeventscript.h). The list, at 1/60 s a frame:
//   - a sound track: from 0.5 s a kDemoEventTone Hz tone on the object;
//   - a text track: from 1 s to 2 s kDemoEventText on the subtitle line;
//   - an animation track: from 1 s the object's skeleton plays the idle
//     swing, raising its signals; its sound signal, 0.1 s to 0.4 s into the
//     swing, plays a kDemoEventSignalTone Hz tone through the object's
//     sound kit and stops it;
//   - a custom track on the camera object (entry 1 of the modifier's object
//     table): from 2 s to 2.6 s a camera shake that pushes the camera down
//     along its z axis (push only, no oscillation, no random variation);
//   - a script track whose target is the object's script instance: at 2.3 s
//     its key sets the script's Mark and copies the camera's position, as
//     the shake has moved it, for the script to write to "events.bin".
#include <cstdint>
#include <string>

#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoEventStageKeys {
  uint32_t m_Object = 0x0D002F00u;
  uint32_t m_Events = 0x0D002F01u;
  uint32_t m_List = 0x0D002F02u;
  uint32_t m_ToneWave = 0x0D002F03u;
  uint32_t m_ToneItem = 0x0D002F04u;
  uint32_t m_Text = 0x0D002F05u;
  uint32_t m_ScriptInstance = 0x0D002F06u;
  uint32_t m_ScriptModel = 0x0D002F07u;
  uint32_t m_ScriptTrack = 0x0D002F08u;
  // The skeleton modifier, the swing with its sound signal, and the kit
  // whose bank holds the signal's tone.
  uint32_t m_Skeleton = 0x0D002F09u;
  uint32_t m_SignalSwing = 0x0D002F0Au;
  uint32_t m_SignalWave = 0x0D002F0Bu;
  uint32_t m_SignalItem = 0x0D002F0Cu;
  uint32_t m_SignalBank = 0x0D002F0Du;
  uint32_t m_Kit = 0x0D002F0Eu;
};

// Over area 1 of the sound network's floor, beside the camera, so the
// tone is heard open.
inline constexpr float kDemoEventStageAt[3] = {1.0f, -3.5f, 1.0f};
inline constexpr uint32_t kDemoEventTone = 2000;
inline constexpr float kDemoEventToneFrom = 0.5f;
inline constexpr char16_t kDemoEventText[] = u"EVENT TEXT";
inline constexpr float kDemoEventTextFrom = 1.0f, kDemoEventTextTo = 2.0f;
inline constexpr float kDemoEventSwingFrom = 1.0f, kDemoEventSwingTo = 2.0f;
inline constexpr uint32_t kDemoEventSignalTone = 1500;
inline constexpr float kDemoEventSignalAt = 0.1f, kDemoEventSignalLength = 0.3f;
inline constexpr float kDemoEventShakeFrom = 2.0f, kDemoEventShakeTo = 2.6f;
// The shake's push per evaluation, in metres (at its full strength).
inline constexpr float kDemoEventShakePush = 0.05f;
inline constexpr float kDemoEventScriptKeyAt = 2.3f;

// Adds the stage's files and object; camera is the key of the object the
// shake moves, skeleton the skeleton definition the object's skeleton
// modifier uses (the demo skeleton, which the swing animates).
void AddDemoEventStage(vazizirtest::DemoExtras& x, uint32_t camera, uint32_t skeleton,
                       const DemoEventStageKeys& keys = DemoEventStageKeys());

}  // namespace soundwriters
