#pragma once
// Vertex generation of the effect elements: the draw counts of an element,
// the fixed index patterns of its buffers and the builders that write the
// frame's vertices straight into locked memory. Positions are combined with
// the world-space camera, so the owner keeps element points in world space.
#include <cstdint>

#include "effects/effectelements.h"
#include "kernel/math/vector.h"

namespace zev {

struct EffectVertex {
  float x, y, z;
  float u, v;
  uint32_t color;
};
static_assert(sizeof(EffectVertex) == 24, "vertex declaration 11");

// Rows of the current camera matrix.
struct EffectCamera {
  mth::Vector3 right{1, 0, 0};
  mth::Vector3 up{0, 1, 0};
  mth::Vector3 view{0, 0, 1};
  mth::Vector3 position;
};

struct EffectDrawCounts {
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
  uint32_t drawRangeCount = 1;
  uint32_t dynamicIndices = 0;
  // Index pattern of the static buffer: 2 one quad, 3 lightning strip,
  // 6 lasso strips, 4 written per frame (flare).
  uint16_t indexPattern = 0;
  uint32_t patternCount = 0;  // N (strip) or M (lasso) of the pattern
  uint32_t patternStrips = 1;
};

// Counts from renderKind. A record is only read when it is the record of
// renderKind (the game side may have switched kinds since the last apply);
// otherwise the counts stay 0 and nothing is drawn.
EffectDrawCounts ComputeEffectDrawCounts(const EffectElement& element);

// Fills a static index pattern; returns the indices written, 0 when the
// capacity is too small (nothing written then).
uint32_t WriteEffectIndexPattern(const EffectDrawCounts& counts, uint16_t* out, uint32_t capacity);

// The side vector of a line or bolt seen from the camera, times width.
mth::Vector3 EffectSideVector(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& z, float width,
                              const mth::Vector3& eye);

// Each returns the vertices written (what the draw counts reserve).
uint32_t BuildLine(const EffectLine& line, const EffectCamera& camera, EffectVertex* out);
uint32_t BuildLightning(const EffectLightning& bolt, const EffectCamera& camera, EffectVertex* out);
uint32_t BuildLasso(const EffectLasso& lasso, const EffectCamera& camera, EffectVertex* out);

// Three unit rows for a lasso segment (zero rows for zero lengths).
void LassoSegmentFrame(const mth::Vector3& from, const mth::Vector3& to, const mth::Vector3& up, mth::Vector3 rows[3]);

// The flare's shape for this frame: the form it takes, its counts and the
// corner vectors. Raises a zero segment count to 1 and takes the sight axis
// from the placement when the flare asks for it.
struct FlareShape {
  enum Form : uint8_t { kQuad, kElongated, kArc };
  Form form = kQuad;
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
  bool backVertex = false;
  mth::Vector3 center, up, rightPrime, left, sight, upAxis, back;
  float stretchB = 0.0f;  // Wf x B
  float b = 0.0f;
};
FlareShape ComputeFlareShape(EffectFlare& flare, const mth::Vector3& placementY, const EffectCamera& camera);
// Writes shape.vertexCount vertices and shape.indexCount indices.
void WriteFlare(const FlareShape& shape, const EffectFlare& flare, EffectVertex* vertices, uint16_t* indices);

}  // namespace zev
