/*
 * Keeps the sky parameters of a view: default values, reading from a versioned block, and blending
 * or summing several records. The colours, the single floats and the layer words are handled as
 * one run of floats, so blends and sums are plain array operations. The switches and the running
 * layer offsets lie outside that run and have their own rules. A sum starts with ClearValues and
 * then takes one Accumulate per record.
 */
#include "lighting/skysettings.h"

#include <cmath>
#include <cstddef>

#include "lighting/settingsmath.h"
#include "lighting/settingsreader.h"

namespace {

// The float values that blend: the colours through the layers.
constexpr uint32_t kValueCount = 15 * 4;

// Steps from the first colour across the members behind it: 5 colours of 4, 8 single floats and 4
// layers of 8 words make the 60 values. A new float must go before layerOffsets and be counted in
// kValueCount.
float* Values(SkySettings& s) { return &s.zenithColor.x; }
const float* Values(const SkySettings& s) { return &s.zenithColor.x; }

mth::Vector4 ReadReversedColor(SettingsReader& reader, const char* field) {
  mth::Vector4 c;
  for (int i = 3; i >= 0; --i) c[i] = reader.F32(field);
  return c;
}

}  // namespace

static_assert(offsetof(SkySettings, layerOffsets) == kValueCount * 4, "the values come first, contiguous");

void SkySettings::SetLayerDefaults(uint32_t layer) {
  layers[layer][0] = 0.0f;
  layers[layer][1] = 0.0f;
  for (uint32_t i = 2; i < kLayerWords; ++i) layers[layer][i] = 1.0f;
}

void SkySettings::SetDefaults() {
  zenithColor = {0.51f, 0.56f, 1.0f, 0.0f};
  horizonColor = {0.9f, 0.9f, 0.9f, 0.0f};
  backColor = {1.0f, 1.0f, 1.0f, 1.0f};
  sunColor = {1.0f, 0.95f, 0.44f, 0.0f};
  haloColor = {1.0f, 0.93f, 0.65f, 0.0f};
  gradientA = 200.0f;
  gradientB = 3.0f;
  sunIntensity = 1.0f;
  haloIntensity = 0.28f;
  gradientStart = -0.3f;
  gradientEnd = 0.45f;
  horizonOffset = 0.0f;
  layerScale = 1.0f;
  for (uint32_t l = 0; l < kLayerCount; ++l) {
    SetLayerDefaults(l);
    layerOffsets[l][0] = layerOffsets[l][1] = 0.0f;
  }
  backColorOn = 0;
  sunHaloOn = 0;
}

void SkySettings::ClearValues() {
  float* values = Values(*this);
  for (uint32_t i = 0; i < kValueCount; ++i) values[i] = 0.0f;
  backColorOn = 0;
  sunHaloOn = 0;
}

void SkySettings::Read(SettingsReader& reader, uint32_t blockVersion) {
  zenithColor = ReadReversedColor(reader, "sky.zenith");
  horizonColor = ReadReversedColor(reader, "sky.horizon");
  sunColor = ReadReversedColor(reader, "sky.sun");
  haloColor = ReadReversedColor(reader, "sky.halo");
  gradientA = reader.F32("sky.gradientA");
  gradientB = reader.F32("sky.gradientB");
  sunIntensity = reader.F32("sky.sunIntensity");
  haloIntensity = reader.F32("sky.haloIntensity");
  gradientStart = reader.F32("sky.gradientStart");
  gradientEnd = reader.F32("sky.gradientEnd");
  horizonOffset = reader.F32("sky.horizonOffset");
  backColor = ReadReversedColor(reader, "sky.back");
  layerScale = reader.F32("sky.layerScale");
  // Version 6 stored two layers; older blocks none.
  const uint32_t stored = blockVersion >= 7 ? 4 : (blockVersion == 6 ? 2 : 0);
  // A version 6 block fills layers 0 and 1 only; layers 2 and 3 keep what the record already held.
  for (uint32_t l = 0; l < stored; ++l)
    for (uint32_t i = 0; i < kLayerWords; ++i) layers[l][i] = reader.F32("sky.layer");
  if (blockVersion < 6)
    for (uint32_t l = 0; l < kLayerCount; ++l) SetLayerDefaults(l);
  if (blockVersion >= 8) {
    sunHaloOn = reader.U32("sky.sunHaloOn");
    backColorOn = reader.U32("sky.backColorOn");
  }
}

void SkySettings::Blend(SkySettings& out, const SkySettings& a, const SkySettings& b, float x, float frameTime) {
  settings::LerpArray(Values(out), Values(a), Values(b), kValueCount, x);
  for (uint32_t l = 0; l < kLayerCount; ++l)
    for (int i = 0; i < 2; ++i) {
      // The speeds are the ones just lerped into out, while the offset is out's own from the last
      // call, so out must persist between frames. An offset of 0.9 with speed 0.5 over 0.4 reaches
      // 1.1 and wraps to 0.1; a negative offset keeps its sign.
      const float v = out.layerOffsets[l][i] + out.layers[l][i] * frameTime;
      out.layerOffsets[l][i] = v - std::trunc(v);
    }
  out.backColorOn = b.backColorOn;
  out.sunHaloOn = b.sunHaloOn;
}

void SkySettings::Accumulate(SkySettings& sum, const SkySettings& a, float x) {
  settings::AccumulateArray(Values(sum), Values(a), kValueCount, x);
  // The switches ignore the weight x: a bit set in one summed record is set in the sum.
  sum.backColorOn |= a.backColorOn;
  sum.sunHaloOn |= a.sunHaloOn;
}
