#pragma once
// The demo's animated object: a skeleton modifier file (kind 6), its
// three-bone skeleton definition ("SKN_", version 21) whose extra data is
// the animation skeleton record, the "idle" track-list animation ("TRL_",
// version 34) in which bone 1 swings about z from 0 to 30 degrees and back
// over one second, and the "walk", the same swing while the root bone
// moves one metre along x each second (the object's root motion). Written
// for the demo data and for the tests that check what the running game
// plays.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace animtest {

struct DemoAnimationKeys {
  uint32_t m_Modifier = 0;
  uint32_t m_Skeleton = 0;
  uint32_t m_Idle = 0;
  // The Actions modifier, its kit and the kit's idle action (slot 0).
  uint32_t m_Actions = 0;
  uint32_t m_Kit = 0;
  uint32_t m_IdleAction = 0;
  // The walk animation and the kit's walk action (slot 1).
  uint32_t m_Walk = 0;
  uint32_t m_WalkAction = 0;
};

// Slots of the demo kit, and the cross-fade between its two actions.
inline constexpr uint32_t kDemoIdleSlot = 0;
inline constexpr uint32_t kDemoWalkSlot = 1;
inline constexpr uint8_t kDemoActionBlendFrames = 15;
// The walk's root motion, metres per second along the root's x.
inline constexpr float kDemoWalkSpeed = 1.0f;

inline constexpr uint16_t kDemoActionsKind = 15;
// Applied and rendered by default; an action node made at reset; root
// motion moves the object.
inline constexpr uint32_t kDemoActionsFlags = 0x5 | 0x20000 | 0x40000;

inline constexpr uint16_t kDemoSkeletonKind = 6;
inline constexpr uint32_t kDemoBoneCount = 3;
inline constexpr uint32_t kDemoChannels[kDemoBoneCount] = {0x10, 0x20, 0x30};
// Each bone one unit above its father (the root at the origin).
inline constexpr float kDemoBoneHeight = 1.0f;
inline constexpr float kDemoIdleDuration = 1.0f;
inline constexpr float kDemoIdleSwing = 30.0f * 3.14159265358979f / 180.0f;

// Bone 1's turn about z at a time of the idle (seconds, within a loop).
inline float DemoIdleAngle(float time) {
  const float half = kDemoIdleDuration / 2;
  return time <= half ? kDemoIdleSwing * time / half : kDemoIdleSwing * (kDemoIdleDuration - time) / half;
}

struct DemoAnimationFile {
  uint32_t m_Key = 0;
  std::string m_Name;
  std::vector<uint8_t> m_Bytes;
};
// The animation skeleton record the demo skeleton definition carries.
std::vector<uint8_t> DemoSkeletonRecord();

// The demo's Animation modifier (kind 14, ".ani" version 4) on an object
// of its own, with a skeleton modifier of its own over the demo skeleton:
// it loops the walk in its first slot and the walk's root motion moves the
// object (modifier flag 0x10000), one metre a second along its x.
inline constexpr uint32_t kDemoAniObjectKey = 0x0D0001D0u;
inline constexpr uint32_t kDemoAniModifierKey = 0x0D000790u;
inline constexpr uint32_t kDemoAniSkeletonKey = 0x0D000791u;
inline constexpr uint16_t kDemoAniKind = 14;
inline constexpr uint32_t kDemoAniFlags = 0x5 | 0x10000;
// It starts left of the view, in front of the row of boxes, so that the
// figure it shows (demorenderervisuals.h) stands left of the emitter's
// plume at 1.5 s and right of it, left of the menu, at 3 s.
inline constexpr float kDemoAniStart[3] = {-5.3f, 4.0f, 0.0f};
// The skeleton modifier and the Animation modifier files.
std::vector<DemoAnimationFile> DemoAniFiles(const DemoAnimationKeys& keys);
// The skeleton modifier file, the skeleton definition, the idle, then the
// Actions modifier file, its kit, the idle action (looping item 0 on the
// whole idle), the walk and the walk action (looping the walk); each action
// cross-fades into the other over 15 frames.
std::vector<DemoAnimationFile> DemoAnimationFiles(const DemoAnimationKeys& keys);

// A skeleton modifier file (kind 6) over a skeleton definition.
std::vector<uint8_t> DemoSkeletonModifierFile(uint32_t definition);

// The idle swing with one sound signal (group kDemoSignalGroup) from start
// to start + length seconds: it starts item item of bank bank of the sound
// kit of rank kitRank on the object that plays it, on the object itself
// (channel 255), and stops it at its end.
inline constexpr uint32_t kDemoSignalGroup = 1;
std::vector<uint8_t> DemoSoundSignalSwing(float start, float length, uint32_t kitRank, uint32_t bank, uint32_t item);

// The demo's event-track list: a sound track without a sound (the label the
// player jumps by) and a looping position track that moves object 1 of
// the player's object table from the origin to kDemoEventTarget over the
// first second and back over the next.
inline constexpr uint32_t kDemoEventListKey = 0x0D000780u;
inline constexpr float kDemoEventTarget[3] = {2.0f, 0.0f, 0.0f};
inline constexpr float kDemoEventSpan = 1.0f;  // seconds from key to key
std::vector<uint8_t> DemoEventList();
// The Events modifier (kind 13, ".eve" version 3) that plays the list: one
// label at 0.25 s and the object table {first, second}, so that the
// list's object 1 is the second. The demo puts it on its first object and
// names second an object of its own (none of the demo's other objects is
// free to move: they are the network's nodes).
inline constexpr uint32_t kDemoEventsModifierKey = 0x0D000781u;
inline constexpr uint32_t kDemoEventObjectKey = 0x0D00010Cu;
inline constexpr uint16_t kDemoEventsKind = 13;
inline constexpr uint32_t kDemoEventLabel = 1;
std::vector<uint8_t> DemoEventsModifier(uint32_t firstObject, uint32_t secondObject);

}  // namespace animtest
