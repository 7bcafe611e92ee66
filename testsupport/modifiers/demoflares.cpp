#include "testsupport/modifiers/demoflares.h"

#include "testsupport/modifiers/effectkindwriters.h"

namespace modtest {

std::vector<uint8_t> DemoLensFlareFile(uint32_t textureKey) {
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
  const float axis[kDemoFlareElements] = {-1.0f, 0.5f};
  const float size[kDemoFlareElements] = {0.2f, 0.1f};
  for (uint32_t i = 0; i < kDemoFlareElements; ++i) {
    LnsElementSpec e;
    e.m_Texture = textureKey;
    uint32_t* w = e.m_Words;
    w[2] = 0;  // element flags
    w[3] = 1;  // blend state
    w[4] = w[5] = FloatBits(size[i]);
    w[6] = FloatBits(axis[i]);
    w[7] = w[8] = FloatBits(1.0f);  // edge fade, colour scale
    w[9] = 0xFFFFFFFFu;
    w[10] = w[11] = w[12] = w[13] = FloatBits(1.0f);  // alphas, aspects
    w[14] = w[15] = w[16] = FloatBits(0.0f);
    spec.m_Elements.push_back(e);
  }
  return WriteLnsFile(spec, 6);
}

}  // namespace modtest
