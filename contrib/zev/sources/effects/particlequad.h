#pragma once
// One particle quad between the walk over a generator's particles and the
// code that writes its four vertices: the reference writers (one corner at
// a time, in particlevertices.cpp) and the four-wide writers the frame uses.
#include <cstdint>

#include "effects/particledraw.h"
#include "kernel/math/vector.h"

namespace zev::spritevertex {

// Corner k of a quad: the signs of R and U.
constexpr float kCornerR[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
constexpr float kCornerU[4] = {1.0f, -1.0f, -1.0f, 1.0f};

// A quad's centre, its turned and scaled axes, the normal term of the dome
// (zero when a particle draws several quads) and the corners' texture
// coordinates.
struct QuadFrame {
  mth::Vector3 c, R, U, base;
  float uv[4][2];
};

// The centred format's per-particle values beside the quad.
struct CentreFrame {
  float radius, life;
  uint32_t color;
  mth::Vector3 centre;
};

// Corner k is at c + (kCornerR[k] R + kCornerU[k] U) in every writer, so the
// four-wide positions carry the reference's bits. Normals differ: the
// four-wide ones are scaled by the refined reciprocal square root estimate.
void WriteSpriteQuadWide(SpriteVertex* quad, const QuadFrame& f, uint32_t color, uint8_t life);
void WriteFrameBlendQuadWide(FrameBlendVertex* quad, const QuadFrame& f, uint32_t color, uint8_t blend);
void WriteCentredQuadWide(CentredVertex* quad, const QuadFrame& f, const CentreFrame& e);

struct WideWriter {
  void operator()(SpriteVertex* quad, const QuadFrame& f, uint32_t color, uint8_t life) const {
    WriteSpriteQuadWide(quad, f, color, life);
  }
  void operator()(FrameBlendVertex* quad, const QuadFrame& f, uint32_t color, uint8_t blend) const {
    WriteFrameBlendQuadWide(quad, f, color, blend);
  }
  void operator()(CentredVertex* quad, const QuadFrame& f, const CentreFrame& e) const {
    WriteCentredQuadWide(quad, f, e);
  }
};

}  // namespace zev::spritevertex
