#pragma once
// Speaker layouts and panning. The main layout is chosen once at start
// from the device's channel count; a low-frequency layout and four
// secondary outputs (two stereo, two mono) whose levels follow input
// devices each frame complete the set. The panner turns a direction
// (x: left -1 to right +1; y: back -1 to front +1) into millibels per
// speaker position through constant-power pan laws.
#include <cstdint>

#include "kernel/big/key.h"

class ColorCurve;

namespace slib {

// Panner positions: 0 front left, 1 front right, 2 front centre, 3 back
// left, 4 back right, 5 side left, 6 side right.
inline constexpr uint32_t kPanPositions = 8;
inline constexpr uint32_t kSlotNone = 8;

enum SpeakerMode : uint32_t { kModeNone = 0, kModeMono = 1, kModeStereo = 2, kModeQuad = 3, kModeFive = 4, kModeSeven = 5 };
uint32_t ModeChannelCount(uint32_t mode);

struct SpeakerLayout {
  uint32_t m_MaxChannels = 0;
  uint32_t m_Mode = kModeNone;
  uint32_t m_Slots[kPanPositions] = {kSlotNone, kSlotNone, kSlotNone, kSlotNone,
                                     kSlotNone, kSlotNone, kSlotNone, kSlotNone};
  uint32_t m_Spare = 0;
  int32_t m_Level = 0;  // millibels
  uint32_t m_Disabled = 0;
  uint32_t m_OutputNumber = 0;

  // Rewrites the slot entries from the mode table.
  void SetMode(uint32_t mode);
  // Sets the mode when the layout can hold its channels; false otherwise.
  bool SetModeIfAllowed(uint32_t mode);
  // Writes the panned level of each position that feeds a slot into
  // levels[slot]; other entries stay as they were. Nothing when disabled.
  void Pan(int32_t (&levels)[kPanPositions], float x, float y) const;
};

// The pan laws, in millibels: two outputs, and three (side, centre, side).
void Pan2(float x, int32_t* first, int32_t* second);
void Pan3(float x, int32_t* first, int32_t* centre, int32_t* third);

// The pan-law tables (256 entries each), for tests.
const int32_t* GetPanTable2();
const int32_t* GetPanTableSide();
const int32_t* GetPanTableCentre();

class SpeakerLayouts {
 public:
  static constexpr uint32_t kLayoutCount = 6;
  enum : uint32_t { kMain = 0, kLowFrequency = 1, kStereo0 = 2, kStereo1 = 3, kMono0 = 4, kMono1 = 5 };
  // The input-device property that gives a secondary output's gain.
  static constexpr uint32_t kOutputGainProperty = 17;

  SpeakerLayouts() = default;
  SpeakerLayouts(const SpeakerLayouts&) = delete;
  SpeakerLayouts& operator=(const SpeakerLayouts&) = delete;
  ~SpeakerLayouts() { Destroy(); }

  // Builds the six layouts; false when they cannot be allocated.
  bool Init();
  // Chooses the main layout's mode for a channel count (and the
  // low-frequency layout's).
  void Configure(uint32_t channels);
  // The secondary outputs' levels from the input devices (once per frame).
  void UpdateOutputs();
  // The curve that maps an input device's gain property; 0 (the invalid
  // key) removes it.
  void SetSwitchCurve(big::Key key);
  void Destroy();

  SpeakerLayout* Get(uint32_t index) const { return m_pLayouts && index < kLayoutCount ? m_pLayouts[index] : nullptr; }
  const ColorCurve* GetSwitchCurve() const { return m_pSwitchCurve; }

 private:
  SpeakerLayout** m_pLayouts = nullptr;
  ColorCurve* m_pSwitchCurve = nullptr;
};

}  // namespace slib
