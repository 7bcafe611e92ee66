#pragma once
// Small geometric routines the convex kernels, contact generators,
// continuous collision and the cloth solver share: a segment against a
// triangle with a barycentric slack, and the contacts of two clipped points
// against a reference plane. The vector and transform routines they use
// are PhysVector4's and PhysTransform's.
#include <cstdint>

#include "runtime/contactmanifold.h"
#include "runtime/physvector.h"

namespace motion {

// The triangle record the callers build; only the corners and the
// tolerance are read here.
struct alignas(16) CollisionTriangle {
  PhysVector4 q[3];
  PhysVector4 edge[3];    // q1 - q0, q2 - q1, q0 - q2
  PhysVector4 normal;     // unit
  PhysVector4 tolerance;  // barycentric slack, in all four lanes
};

// A clipped polygon point: x, y, z and its feature id in the fourth word.
struct alignas(16) ClippedPoint {
  float x, y, z;
  uint32_t feature;

  PhysVector4 Position() const { return PhysVector4::Make(x, y, z, 0.0f); }
};
static_assert(sizeof(ClippedPoint) == 16);

// True when start + s d (0 <= s <= 1) passes through the triangle, its
// barycentric coordinates allowed from -tolerance to 1 + tolerance; false
// for a degenerate triangle or a segment in its plane. t, the distance
// along d's unit direction, is written in all four lanes once the
// barycentric tests pass, whatever the answer.
bool SegmentHitsTriangle(const CollisionTriangle& triangle, const PhysVector4& start, const PhysVector4& d,
                         PhysVector4& t);

// For the first point, then the second: when its distance s above the
// plane {n, offset} exceeds the threshold r, appends {normal -n,
// separation s - r, point A = P - n r, feature = the point's id, point B =
// P projected onto the plane, key 0xFFFF0000}. After the first point it
// stops once the count reaches the low 31 bits of limitWord (the query's
// hit limit); the caller never enters with a full array.
void EmitPlaneContacts(const ClippedPoint& first, const ClippedPoint& second, const PhysVector4& plane,
                       const PhysVector4& threshold, ContactPoint* contacts, uint32_t& count, uint32_t limitWord);

}  // namespace motion
