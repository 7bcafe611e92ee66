/*
 * Serialises sprite layers and triangle sub-shapes into one resource file, with the version
 * deciding which fields are present. Weight totals are summed from the triangles at write time,
 * and the overall bounds are merged from the bounds each sub-shape carries. FlatSquare builds a
 * ready sub-shape to pass in.
 */
#pragma once
// Writes stored shape-sprite generators of versions 0 to 7 in either byte
// order: layers with distinct values and sub-shapes of 44-byte triangles.
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace fxtest {

// The start value is the sum of the weights of the triangles before this one, as FlatSquare fills
// it in. The writer stores it as given.
struct StoredTriangle {
  float corners[9];
  float weight, start;
};

struct StoredSubShape {
  std::vector<StoredTriangle> triangles;
  float min[3], max[3];
  float TotalWeight() const {
    float w = 0.0f;
    for (const StoredTriangle& t : triangles) w += t.weight;
    return w;
  }
};

struct StoredSpriteLayer {
  uint8_t material = 2;
  float density = 3.0f, outerRadius = 12.0f, distanceAhead = 4.0f, fadeFraction = 0.25f;
  uint32_t flags = 0x10 | 0x4;
  float offsetMin[3] = {-1, -1, 0}, offsetMax[3] = {1, 1, 0};
  float speedMin[3] = {0, 0, 1}, speedMax[3] = {0, 0, 2};
  float valueMin = 0.5f, valueMax = 1.5f;
  float scaleMin[2] = {1, 2}, scaleMax[2] = {3, 4};
  uint32_t color = 0x80FF0000;
  float innerRadius = 2.0f;
  uint32_t extra = 0x1234;
};

// A flat square of two unit-weight triangles in the z = 0 plane, side
// `size` from the origin.
inline StoredSubShape FlatSquare(float size) {
  StoredSubShape s;
  s.triangles.push_back({{0, 0, 0, size, 0, 0, size, size, 0}, 1.0f, 0.0f});
  // Starts at 1.0 because the first triangle weighs 1.0; TotalWeight() then gives 2.0.
  s.triangles.push_back({{0, 0, 0, size, size, 0, 0, size, 0}, 1.0f, 1.0f});
  s.min[0] = s.min[1] = s.min[2] = 0.0f;
  s.max[0] = s.max[1] = size;
  s.max[2] = 0.0f;
  return s;
}

inline std::vector<uint8_t> WriteShapeSprites(uint32_t V, const std::vector<StoredSpriteLayer>& layers,
                                              const std::vector<StoredSubShape>& shape, bool bigEndian = false,
                                              uint32_t materialKey = 0) {
  testsupport::ResourceFileWriter w(0, V, bigEndian);
  auto Vec = [&](const float* v) { w.Vec3(v[0], v[1], v[2]); };
  w.U32(V).U32(materialKey);
  if (V >= 4) w.U32(static_cast<uint32_t>(layers.size()));
  // Below version 4 no count is stored and exactly one layer is written, so the list must hold at
  // least one layer and further ones are left out.
  const size_t n = V >= 4 ? layers.size() : 1;
  for (size_t i = 0; i < n; ++i) {
    const StoredSpriteLayer& l = layers[i];
    w.Bytes(&l.material, 1);
    if (V >= 1) w.F32(l.density);
    w.F32(l.outerRadius);
    if (V >= 3) w.F32(l.distanceAhead).F32(l.fadeFraction);
    if (V >= 2) {
      w.U32(l.flags);
      Vec(l.offsetMin);
      Vec(l.offsetMax);
      Vec(l.speedMin);
      Vec(l.speedMax);
      w.F32(l.valueMin).F32(l.valueMax).F32(l.scaleMin[0]).F32(l.scaleMin[1]).F32(l.scaleMax[0]).F32(l.scaleMax[1]);
      w.U32(l.color);
    }
    if (V >= 5) w.F32(l.innerRadius);
    if (V >= 7) w.U32(l.extra);
  }
  if (V >= 1) {
    w.U32(0xABCD).U32(static_cast<uint32_t>(shape.size()));
    // The bounds start inverted so that the first sub-shape replaces them: squares of side 2 and 5
    // end with hi x = 5. With no sub-shapes the inverted values are stored unchanged.
    float lo[3] = {1e7f, 1e7f, 1e7f}, hi[3] = {-1e7f, -1e7f, -1e7f};
    for (const StoredSubShape& s : shape) {
      w.U32(static_cast<uint32_t>(s.triangles.size()));
      for (const StoredTriangle& t : s.triangles) {
        for (float c : t.corners) w.F32(c);
        w.F32(t.weight).F32(t.start);
      }
      w.F32(s.TotalWeight());
      Vec(s.min);
      Vec(s.max);
      for (int k = 0; k < 3; ++k) {
        lo[k] = s.min[k] < lo[k] ? s.min[k] : lo[k];
        hi[k] = s.max[k] > hi[k] ? s.max[k] : hi[k];
      }
    }
    Vec(lo);
    Vec(hi);
  }
  return w.Build();
}

}  // namespace fxtest
