#pragma once
// Questions game code asks of a geometric visual's triangles: where a ray
// first meets them, placed by an instance's transform, and which two 16-bit
// surface values a triangle carries. The cast works in the visual's own
// frame, rejects rays that miss its bounds, tries the caller's hint first
// and walks the bounds helper's cells when the visual has one.
#include <cstdint>

#include "kernel/math/vector.h"

class Transform;
class Zev_geometric;

namespace zev {

// A ray request and its result.
struct GeometryRay {
  static constexpr uint8_t kFirstHit = 0x1;   // stop at the first triangle hit
  static constexpr uint8_t kBackFaces = 0x2;  // also accept triangles facing away

  // In: the ray's reach (world units). Out: the distance of the hit kept.
  float mf_Distance = 0.0f;
  uint8_t mu8_Flags = 0;
  // Out on a hit: world point and unit world normal of the hit kept.
  mth::Vector3 m_Point;
  mth::Vector3 m_Normal;
};

// The triangle a cast hit last (in) and hits now (out); -1: none.
struct GeometryHint {
  int32_t mi_Element = -1;
  int32_t mi_Triangle = -1;
};

namespace GeometryQuery {

// Casts from the world point `start` along `direction` (normalised in the
// visual's frame; a zero vector only hits at distance 0) over
// ray.mf_Distance against the visual's triangles placed by `frame`. True
// when a triangle was hit; the closest hit (the first one with kFirstHit)
// fills the ray and the hint. A visual whose bounds the ray misses leaves
// the hint alone. Triangles naming points the visual lacks are skipped.
bool RayCast(const Zev_geometric& visual, const Transform& frame, const mth::Vector3& start,
             const mth::Vector3& direction, GeometryRay& ray, GeometryHint& hint);

// The first (selector 0) or second (selector 1) surface value of a
// triangle; 0 without surface values, for an element or triangle out of
// range and for any other selector.
uint16_t GetEntryWord(const Zev_geometric& visual, uint32_t selector, int32_t element, int32_t triangle);

}  // namespace GeometryQuery

}  // namespace zev
