#pragma once
// The platform's stock effects: the echo and the four-band equaliser made
// by CreateFX, and the reverb made by CoCreateInstance. Their processing
// is our own: the echo a feedback delay line with a wet/dry mix, the
// equaliser four peaking biquads, the reverb a feedback delay network
// after a pre-delay. Each takes its parameter block through
// IXAPOParameters::SetParameters (a block of another size is ignored) and
// processes interleaved floats of any channel count in place.
#include <cstdint>

#include "xaudio2/xapo.h"
#include "xaudio2/xaudio2.h"

namespace xaudio2 {

inline constexpr GUID CLSID_FXEcho{0x5a7a0002, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr GUID CLSID_FXEQ{0x5a7a0002, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
inline constexpr GUID CLSID_AudioReverb{0x5a7a0002, 0x7a27, 0x4d0a, {0x9a, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
// The interface CoCreateInstance hands an effect out as (an IXAPO*).
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct FXECHO_PARAMETERS {
  float WetDryMix;  // 0 dry to 1 wet
  float Feedback;   // 0 to 1
  float Delay;      // milliseconds, 1 to 2000
};
static_assert(sizeof(FXECHO_PARAMETERS) == 12);
inline constexpr float FXECHO_MAX_DELAY = 2000.0f;

struct FXEQ_PARAMETERS {
  float FrequencyCenter0, Gain0, Bandwidth0;  // Hz, linear gain, octaves
  float FrequencyCenter1, Gain1, Bandwidth1;
  float FrequencyCenter2, Gain2, Bandwidth2;
  float FrequencyCenter3, Gain3, Bandwidth3;
};
static_assert(sizeof(FXEQ_PARAMETERS) == 48);

struct XAUDIO2FX_REVERB_PARAMETERS {
  float WetDryMix;          // percent of wet signal
  UINT32 ReflectionsDelay;  // ms
  uint8_t ReverbDelay;      // ms after the reflections
  uint8_t RearDelay;
  uint8_t PositionLeft, PositionRight, PositionMatrixLeft, PositionMatrixRight;
  uint8_t EarlyDiffusion, LateDiffusion;
  uint8_t LowEQGain, LowEQCutoff, HighEQGain, HighEQCutoff;
  float RoomFilterFreq, RoomFilterMain, RoomFilterHF;
  float ReflectionsGain, ReverbGain;  // dB
  float DecayTime;                    // seconds to fall by 60 dB
  float Density;                      // percent
  float RoomSize;                     // feet, scales the delay lines
};
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52);

// The echo or the equaliser of clsid, with one reference; REGDB_E_CLASSNOTREG
// for another class. init, when given, is the first parameter block.
HRESULT CreateFX(const GUID& clsid, IXAPO** effect, const void* init = nullptr, UINT32 initSize = 0);

}  // namespace xaudio2
