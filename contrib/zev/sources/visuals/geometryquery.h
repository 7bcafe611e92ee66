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
  // Set to -1 on every hit.
  int32_t mi32_Word = 0;
};

// What a caller lets a cast test: whole elements by their material index,
// single triangles by their first surface value. The answers about
// surface values are cached for the cast (64 accepted and 64 rejected
// values, and the last one asked), so a filter must answer the same for
// the same value within one cast.
class GeometryFilter {
 public:
  virtual ~GeometryFilter() = default;
  virtual bool AcceptElement(uint32_t /*material*/) { return true; }
  virtual bool AcceptSurface(uint16_t /*value*/) { return true; }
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
// A filter, when given, leaves out the elements and triangles it rejects
// (a hinted triangle is tested whatever the filter says).
bool RayCast(const Zev_geometric& visual, const Transform& frame, const mth::Vector3& start,
             const mth::Vector3& direction, GeometryRay& ray, GeometryHint& hint, GeometryFilter* filter = nullptr);

// The box of the visual's points grown by 0.001 on every side, in its own
// frame and placed by `frame` (the box of the placed points). False, with
// nothing written, when the visual has no points.
bool GetBounds(const Zev_geometric& visual, const Transform& frame, mth::Vector3& localMin, mth::Vector3& localMax,
               mth::Vector3& worldMin, mth::Vector3& worldMax);

// The first (selector 0) or second (selector 1) surface value of a
// triangle; 0 without surface values, for an element or triangle out of
// range and for any other selector.
uint16_t GetEntryWord(const Zev_geometric& visual, uint32_t selector, int32_t element, int32_t triangle);

}  // namespace GeometryQuery

}  // namespace zev
