#pragma once
// The demo data's sound: "SND_SceneMix", "SND_MicroConfig" and
// "SND_MaxStream[PC]" in the configuration text; in Gen a scene mix whose
// root group outputs to micro 0, a micro configuration of that one micro,
// a resident PCM click, two sound items and the bank that lists them; in
// SndStream the streamed Ogg Vorbis ambience, whose beginning is copied to
// "SoundHeaders.bin"; in the world a sound kit on the first object, over
// that bank, and beside it the demo's script instance (demoscript.h), whose
// track plays the bank's two items through the kit and shows a text line.
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoSound {
  uint32_t m_SceneMix = 0x0D000300u;
  uint32_t m_MicroConfig = 0x0D000301u;
  uint32_t m_Bank = 0x0D000302u;
  uint32_t m_ClickItem = 0x0D000303u;    // bank entry 0
  uint32_t m_AmbienceItem = 0x0D000304u; // bank entry 1
  uint32_t m_ClickWave = 0x0D000305u;
  uint32_t m_AmbienceWave = 0x0D000306u;
  uint32_t m_Kit = 0x0D000307u;
  uint32_t m_ScriptInstance = 0x0D000308u;
  uint32_t m_ScriptModel = 0x0D000309u;
  uint32_t m_ScriptTrack = 0x0D00030Au;
  // The script's report track and its procedures.
  uint32_t m_ReportTrack = 0x0D000380u;
  uint32_t m_ReportProcedures = 0x0D000381u;
  uint32_t m_MaxStreams = 4;
  // The click's samples (mono, 48000 Hz) and the ambience's length.
  std::vector<int16_t> m_Click;
  uint32_t m_AmbienceFrames = 0;
};

// A sound item of one file (the wave's key), heard by micro 0 alone at
// full send; an occluded one's low-pass cut-off also follows the
// occlusion service (a sound network's answer for where it plays); one
// with sources is placed among the sources a script gives it.
std::vector<uint8_t> DemoItemRecord(uint32_t waveKey, bool occluded = false, bool sources = false);

// The demo's sound files as additions to the demo data.
vazizirtest::DemoExtras DemoSoundExtras(DemoSound* sound);

// The demo data folder with its sound (vazizirtest::WriteDemoData).
bool WriteDemoDataWithSound(const std::string& base, vazizirtest::DemoData* out, DemoSound* sound,
                            const vazizirtest::DemoFontAtlas* font = nullptr);

}  // namespace soundwriters
