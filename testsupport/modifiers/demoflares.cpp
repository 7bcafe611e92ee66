#include "testsupport/modifiers/demoflares.h"

#include <algorithm>
#include <cmath>

#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/vazizir/demotext.h"

namespace modtest {

namespace {

constexpr uint16_t kFlareTextureSize = 64;

// White at the given strength (0 to 1) in every channel and in alpha.
uint32_t WhiteTexel(float strength) {
  const auto v = static_cast<uint32_t>(std::lround(std::clamp(strength, 0.0f, 1.0f) * 255.0f));
  return (v << 24) | (v << 16) | (v << 8) | v;
}

// The distance of a texel's centre from the texture's centre, 1 at the
// middle of an edge.
float Radius(uint32_t x, uint32_t y) {
  const float half = kFlareTextureSize * 0.5f;
  const float dx = (static_cast<float>(x) + 0.5f - half) / half;
  const float dy = (static_cast<float>(y) + 0.5f - half) / half;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

std::vector<uint8_t> DemoLensFlareFile() {
  LnsSpec spec;
  // No fades; full intensity, no curve; a small box about the light.
  spec.m_Words[1] = 0;
  spec.m_Words[2] = FloatBits(1.0f);
  spec.m_Words[3] = FloatBits(5.0f);
  spec.m_Words[4] = FloatBits(100.0f);
  spec.m_Words[5] = FloatBits(200.0f);
  spec.m_Words[6] = FloatBits(0.1f);
  spec.m_Intensity = 1.0f;
  spec.m_Half[0] = spec.m_Half[1] = spec.m_Half[2] = 0.25f;
  for (const DemoFlareElement& element : kDemoFlareSet) {
    LnsElementSpec e;
    e.m_Texture = element.m_Ring ? kDemoFlareRingTextureKey : kDemoFlareGlowTextureKey;
    uint32_t* w = e.m_Words;
    w[2] = 0;  // element flags
    w[3] = 1;  // blend state
    w[4] = w[5] = FloatBits(element.m_Size);
    w[6] = FloatBits(element.m_Axis);
    // The light stands well away from the screen centre, where the edge
    // factor would leave less than half of each element: the edge fade
    // brings them back to full strength there.
    w[7] = FloatBits(2.5f);
    w[8] = FloatBits(1.0f);  // colour scale
    w[9] = 0xFF000000u | (uint32_t{element.m_Colour[2]} << 16) | (uint32_t{element.m_Colour[1]} << 8) |
           element.m_Colour[0];
    w[10] = w[11] = w[12] = w[13] = FloatBits(1.0f);  // alphas, aspects
    w[14] = w[15] = w[16] = FloatBits(0.0f);
    spec.m_Elements.push_back(e);
  }
  return WriteLnsFile(spec, 6);
}

std::vector<vazizirtest::FileSpec> DemoLensFlareTextureFiles() {
  // The glow: a soft disc, brightest in the middle and gone at the edge.
  // The element's blending weighs its colour by its alpha again, which
  // squares what is drawn: the texel is the square root of the falloff.
  std::vector<vazizirtest::FileSpec> files = vazizirtest::DemoTextureFiles(
      kDemoFlareGlowTextureKey, kDemoFlareGlowDataKey, kFlareTextureSize, kFlareTextureSize,
      [](uint32_t x, uint32_t y) { return WhiteTexel(std::pow(std::max(0.0f, 1.0f - Radius(x, y)), 0.75f)); },
      "flare_glow");
  // The ring: a band at three quarters of the radius, clear inside and
  // outside (drawn, it is the square of this).
  for (vazizirtest::FileSpec& file : vazizirtest::DemoTextureFiles(
           kDemoFlareRingTextureKey, kDemoFlareRingDataKey, kFlareTextureSize, kFlareTextureSize,
           [](uint32_t x, uint32_t y) {
             const float d = (Radius(x, y) - 0.75f) / 0.12f;
             return WhiteTexel(std::exp(-0.5f * d * d));
           },
           "flare_ring"))
    files.push_back(std::move(file));
  return files;
}

}  // namespace modtest
