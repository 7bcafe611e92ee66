#pragma once
// Where the passes and materials find what they read of a view's render
// settings: one place, so none spells out the settings' blocks itself.
#include <cstdint>
#include <cstring>

#include "kernel/color/color32.h"
#include "lighting/rendersettings.h"

namespace zev::viewsettings {

// The HDR switch: bit 0 of the HDR block's first word.
inline bool IsHdrEnabled(const RenderSettings& s) { return (s.m_hdr.m_word1 & 0x1) != 0; }

// Sub-pixel jitter: flag 0x2000000 of the view block's first word with bit
// 0 of its jitter byte; the scale in pixels is the view block's third word
// as a float (1 when it holds 0).
inline constexpr uint32_t kJitterFlag = 0x2000000;
inline bool IsJitterOn(const RenderSettings& s) {
  return (s.m_view.words[0] & kJitterFlag) && (s.m_view.extraByteB & 0x1);
}
inline float JitterScale(const RenderSettings& s) {
  float scale;
  static_assert(sizeof(scale) == sizeof(s.m_view.words[2]));
  std::memcpy(&scale, &s.m_view.words[2], sizeof(scale));
  return scale != 0.0f ? scale : 1.0f;
}

// The factor the bloom batch raises to the fourth power.
inline float BloomBatchFactor(const RenderSettings& s) { return s.m_hdr.m_value3; }

// The distance value the depth pre-pass and the smog buffer clear with.
inline float SmogDistance(const RenderSettings& s) { return s.m_view.distance; }
// The smog debug image: bit 0x40 of the fog block's flags.
inline constexpr uint32_t kSmogDebugFlag = 0x40;
inline bool IsSmogDebug(const RenderSettings& s) { return (s.m_fog.m_flags & kSmogDebugFlag) != 0; }
// The byte flag that binds the smog target for transparent draws.
inline bool BindsSmogTarget(const RenderSettings& s) { return (s.m_view.extraByteA & 0x20) != 0; }
// Baked lighting switched off: bit 0 of the view block's second word.
inline bool IsBakedLightingOff(const RenderSettings& s) { return (s.m_view.words[1] & 0x1) != 0; }
inline Color32 SceneColour(const RenderSettings& s) { return s.m_color2; }
inline bool IsPostProcessOn(const RenderSettings& s) { return s.m_postProcessOn != 0; }
// The view's own sky replaces the sky material's: flag 0x200000 of the view
// block's first word with bit 0 of its first spare byte (the sky switch).
inline constexpr uint32_t kSkyOverrideFlag = 0x200000;
inline bool IsSkyOverridden(const RenderSettings& s) {
  return (s.m_view.words[0] & kSkyOverrideFlag) && (s.m_view.spare[0] & 0x1);
}

}  // namespace zev::viewsettings
