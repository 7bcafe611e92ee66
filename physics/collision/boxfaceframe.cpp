/*
 * Picks the box face for a point by the smallest positive excess over the half extents, then lists
 * the faces of the other two axes as side planes. Normals come from one table in +/- pairs, so an
 * axis owns entries 2 * axis and 2 * axis + 1.
 */
#include "collision/boxfaceframe.h"

#include <cfloat>

namespace motion {

namespace {

// The six face normals +X, -X, +Y, -Y, +Z, -Z, then the largest float.
struct BoxFaceTable {
  PhysVector4 normal[6];
  PhysVector4 largest;
};

const BoxFaceTable& FaceTable() {
  static const BoxFaceTable table = {
      {PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(-1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0),
       PhysVector4::Make(0, -1, 0, 0), PhysVector4::Make(0, 0, 1, 0), PhysVector4::Make(0, 0, -1, 0)},
      PhysVector4::Splat(FLT_MAX)};
  return table;
}

}  // namespace

void BoxFaceFrame(const PhysVector4& p, const PhysVector4& h, PhysVector4& normal, PhysVector4 planes[4]) {
  const BoxFaceTable& table = FaceTable();
  const PhysVector4 excess = PhysVector4::Sub(PhysVector4::Abs(p), h);
  // Lanes that are not positive take the largest float.
  const __m128 positive = _mm_cmpgt_ps(excess.v, _mm_setzero_ps());
  const PhysVector4 d = {_mm_or_ps(_mm_and_ps(positive, excess.v), _mm_andnot_ps(positive, table.largest.v))};
  int axis;
  // For p = (3, 1, 5) and h = (1, 2, 2) the excess (2, -1, 3) becomes (2, largest, 3), so axis 0
  // wins.
  if (d.Y() < d.X()) {
    axis = d.Z() < d.Y() ? 2 : 1;
  } else {
    axis = d.Z() < d.X() ? 2 : 0;
  }
  normal = table.normal[2 * axis];
  if (!(PhysVector4::Dot3(p, normal).X() > 0.0f)) normal = table.normal[2 * axis + 1];
  int written = 0;
  for (int i = 0; i < 6; ++i) {
    if (i / 2 == axis) continue;
    const PhysVector4& n = table.normal[i];
    // Squaring n drops its sign, so both faces of an axis get the same half extent as offset.
    const float offset = PhysVector4::Dot3(h, PhysVector4::Mul(n, n)).X();
    planes[written++] = PhysVector4::Make(n.X(), n.Y(), n.Z(), offset);
  }
}

}  // namespace motion
