#pragma once
// The demo's sound network: a sound-propagation network (kind 23) on an
// object of its own at the origin, over a floor of two areas (a flat
// geometric visual at z 0 whose triangles name area 0 where y > -2 and
// area 1 where y < -2, from x -10 to 10 and y -10 to 10). Its listener is
// sound micro 0 (engine listener 100); the area bank plays the demo's click
// in area 0 and, in area 1, a choice sound that plays two short tones in
// sequence. The network answers the sound engine's occlusion questions
// for its table. Beside it on the same object, a sound kit over a bank of
// two tones whose filters follow the occlusion service, and the sound-area
// script (demosoundscript.h), which makes micro 0 follow the camera object
// (which stands in area 1), then plays the two tones through the kit, one
// placed in area 0 and one in area 1, and writes what the network found to
// "sound.bin". Heard from area 1, the tone in area 0 is muffled (the
// service's 800 Hz cut-off) and the one in area 1 is not.
#include <cstdint>
#include <vector>

#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoSoundNetworkKeys {
  uint32_t m_Floor = 0x0D000B00u;
  uint32_t m_LowWave = 0x0D000B01u;
  uint32_t m_HighWave = 0x0D000B02u;
  uint32_t m_LowItem = 0x0D000B03u;
  uint32_t m_HighItem = 0x0D000B04u;
  uint32_t m_Choice = 0x0D000B05u;
  uint32_t m_AreaBank = 0x0D000B06u;
  uint32_t m_Network = 0x0D000B07u;
  uint32_t m_Object = 0x0D000B08u;
  uint32_t m_ScriptInstance = 0x0D000B09u;
  uint32_t m_ScriptModel = 0x0D000B0Au;
  uint32_t m_ScriptTrack = 0x0D000B0Bu;
  // The occlusion pair: two tones through filters the occlusion service
  // drives, in a bank of their own under a sound kit on the same object.
  uint32_t m_OccludedWave = 0x0D000B10u;
  uint32_t m_OpenWave = 0x0D000B11u;
  uint32_t m_OccludedItem = 0x0D000B12u;
  uint32_t m_OpenItem = 0x0D000B13u;
  uint32_t m_PairBank = 0x0D000B14u;
  uint32_t m_PairKit = 0x0D000B15u;
};

// The area where y < kDemoAreaBoundary is area 1, the rest area 0.
inline constexpr float kDemoAreaBoundary = -2.0f;
// The other tones last 1.5 s (samples at 48000 Hz).
inline constexpr uint32_t kDemoToneSamples = 72000;
// The choice's tones last 6 s. The network starts an area sound at silence
// and raises it at the next frame; the mixer plays in real time, so a
// frame that outlasts the tone (a sanitizer build on a busy machine) would
// let the whole tone play silent before its level arrives.
inline constexpr uint32_t kDemoChoiceToneSamples = 288000;
// The choice's two tones (Hz).
inline constexpr uint32_t kDemoChoiceTones[2] = {3000, 3600};
// The occlusion pair's tones (Hz), and where the script puts them: the
// first in area 0, the second in area 1.
inline constexpr uint32_t kDemoOccludedTone = 5000;
inline constexpr uint32_t kDemoOpenTone = 4400;
inline constexpr float kDemoOccludedAt[3] = {0.0f, 2.0f, 1.0f};
inline constexpr float kDemoOpenAt[3] = {1.0f, -6.0f, 1.0f};

// A wave file resource of a 48000 Hz mono tone of the frequency, length
// samples long, at about a quarter of full scale.
std::vector<uint8_t> DemoToneWave(uint32_t hertz, uint32_t length);

// Adds the network, its floor, its sounds, its object and the sound-area
// script to the demo's files. The click item is area 0's sound; the camera
// object is what micro 0 follows.
void AddDemoSoundNetwork(vazizirtest::DemoExtras& x, const DemoSoundNetworkKeys& keys, uint32_t clickItem,
                         uint32_t cameraObject);

}  // namespace soundwriters
