#pragma once
// The sky material's parameter block, which a render-settings record also
// carries so that a view's sky follows its lighting set-up. It lives here
// until the materials code exists; the sky material will share it.
#include <cstdint>

#include "kernel/math/vector.h"

class SettingsReader;

struct SkySettings {
  static constexpr uint32_t kLayerCount = 4;
  static constexpr uint32_t kLayerWords = 8;

  // Colours as four floats c0..c3.
  mth::Vector4 zenithColor;
  mth::Vector4 horizonColor;
  mth::Vector4 backColor;
  mth::Vector4 sunColor;
  mth::Vector4 haloColor;
  float gradientA;
  float gradientB;
  float sunIntensity;
  float haloIntensity;
  float gradientStart;
  float gradientEnd;
  float horizonOffset;
  float layerScale;
  // Per layer w0..w7; w0 and w1 are the layer's scroll speeds.
  float layers[kLayerCount][kLayerWords];
  // Running (u, v) offsets of the layers.
  float layerOffsets[kLayerCount][2];
  uint32_t backColorOn;
  uint32_t sunHaloOn;

  void SetDefaults();
  void SetLayerDefaults(uint32_t layer);
  // The values and switches zero (the start of a sum); offsets kept.
  void ClearValues();
  // The parameters of one block version (the colours are stored c3 first).
  void Read(SettingsReader& reader, uint32_t blockVersion);
  // Everything that is a value is lerped; the switches come from b. The
  // layer offsets advance by the lerped speeds times the frame time and keep
  // their fractional part.
  static void Blend(SkySettings& out, const SkySettings& a, const SkySettings& b, float x, float frameTime);
  static void Accumulate(SkySettings& sum, const SkySettings& a, float x);
};
// Every member is a 32-bit value: 15 four-float groups, 8 offsets, 2 switches.
static_assert(sizeof(SkySettings) == 15 * 16 + 8 * 4 + 2 * 4, "no padding between the values");
