#pragma once
// Combining render-settings records slot by slot. Each of the 30 slots of a
// record is copied, blended or accumulated as a unit:
//
//   copy        the slot's fields as they are (references re-pointed with
//               their counts), and the slot's bit of m_slotMask as the
//               source has it;
//   blend       out = the slot of a blended towards b by x in [0, 1];
//   accumulate  sum = sum + a x, starting from a record made with SetEmpty.
//
// Post-process slots also carry the enable bits of their effects
// (effectEnableBits): a copy copies them, a blend and an accumulation OR
// them, so an effect stays on while it fades in or out.
#include <cstdint>

class RenderSettings;

enum RenderSettingsSlot : uint32_t {
  kSlotViewMask = 0,
  kSlotGeneral = 1,
  kSlotFog = 2,
  kSlotEdgeAA = 3,
  kSlotView = 4,
  kSlotMisc = 5,
  kSlotEdgeAA2 = 6,
  kSlotPostProcessBase = 7,
  kSlotDepthOfField = 8,
  kSlotRefraction = 9,
  kSlotColorRemap = 10,
  kSlotNoise = 11,
  kSlotRemanence = 12,
  kSlotHdr = 13,
  kSlotZoomBlur = 14,
  kSlotBoxBlur = 15,
  kSlotScroll = 16,
  kSlotEnvTextures = 17,
  kSlotShadow = 18,
  kSlotTextureList = 19,
  kSlotDigitalGlitch = 20,
  kSlotSky = 21,
  kSlotShake = 22,
  kSlotMaterialOption = 23,
  kSlotZoomBlurEx = 24,
  kSlotVignetting = 25,
  kSlotVignettingTextures = 26,
  kSlotFullscreenColor = 27,
  kSlotChromaticAberration = 28,
  kSlotScreenBorder = 29,
};

// The times a blend needs: the time at which curves are read (seconds) and
// the frame's time step, by which running offsets advance.
struct SettingsClock {
  float time = 0.0f;
  float frameTime = 0.0f;
};

namespace rsslots {

// The enable bits of effectEnableBits that travel with a slot.
uint32_t EffectBits(uint32_t slot);

void CopySlot(RenderSettings& dst, const RenderSettings& src, uint32_t slot);
// Every slot whose bit is set in the mask.
void CopySlots(RenderSettings& dst, const RenderSettings& src, uint32_t mask);

// Blends one slot into out (which may be a or b) and sets its bit in out.
void BlendSlot(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, uint32_t slot, float x,
               const SettingsClock& clock);
void BlendSlots(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, uint32_t mask, float x,
                const SettingsClock& clock);

// Adds a's slot weighted by x into the sum, sets the slot's bit and adds x
// to the sum's factor of the slot. The first record accumulated into a slot
// (the sum's factor still 0) starts the slot from zero and gives the fields
// that are taken rather than summed (modes, counts, textures). A weight that
// is not above 0 adds nothing.
void AccumulateSlot(RenderSettings& sum, const RenderSettings& a, uint32_t slot, float x, const SettingsClock& clock);
void AccumulateSlots(RenderSettings& sum, const RenderSettings& a, uint32_t mask, float x,
                     const SettingsClock& clock);
// Ends an accumulation: points the colour remap at its accumulated curves.
bool FinishAccumulation(RenderSettings& sum);

// The blocks with blend rules of their own.
void BlendScroll(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x, float frameTime);
void BlendSky(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x, float frameTime);
void BlendShadow(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x);
void BlendBorder(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x);

}  // namespace rsslots
