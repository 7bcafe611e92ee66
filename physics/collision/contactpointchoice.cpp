/*
 * Reduces a contact patch to four indices in two passes over the points. The first pass finds the
 * two extremes along a turned direction in the patch; the line between them sets the axes e and f
 * for the second pass, which picks the lowest and highest point along each. The points are only
 * read; the caller gets indices into its own records.
 */
#include "collision/contactpointchoice.h"
#include "runtime/vectorops.h"

#include <cfloat>
#include <cstring>

namespace motion {

namespace {

PhysVector4 PointAt(const void* first, uint32_t i, uint32_t stride) {
  float p[3];
  // Copying the bytes puts no alignment demand on the records and reads just their first three
  // floats.
  std::memcpy(p, static_cast<const unsigned char*>(first) + size_t{i} * stride, sizeof p);
  return PhysVector4::Make(p[0], p[1], p[2], 0.0f);
}

}  // namespace

void ChooseFourContactPoints(uint32_t index[4], const void* first, uint32_t& count, uint32_t stride,
                             const PhysVector4& normal) {
  const uint32_t n = count;
  for (int k = 0; k < 4; ++k) index[k] = 0;
  PhysVector4 centre = PhysVector4::Zero();
  for (uint32_t i = 0; i < n; ++i) centre = PhysVector4::Add(centre, PointAt(first, i, stride));
  // The count must be at least 1, since the mean divides by it.
  centre = PhysVector4::Mul(centre, PhysVector4::Splat(1.0f / static_cast<float>(n)));
  const PhysVector4 axis = PhysVector4::ClearW(normal);

  // A direction in the patch turned off the first perpendicular, so that
  // square patches do not present two equal extremes.
  const PhysVector4 u = PhysVector4::UnitPerpendicular(axis);
  const PhysVector4 d = PhysMatrix33::Combine(PhysMatrix33::SetAxisAngle(axis, 0.6456423f), u);
  uint32_t minD = 0, maxD = 0;
  float low = FLT_MAX, high = -FLT_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const float g = Dot(PhysVector4::Sub(PointAt(first, i, stride), centre), d);
    if (g <= low) {
      low = g;
      minD = i;
    }
    if (g >= high) {
      high = g;
      maxD = i;
    }
  }
  // e runs from the maxD point towards the minD point, so index[0], the lowest along e, lies at
  // the maxD end. If all points coincide, e and f are zero, everything ties, and all four places
  // take the last index.
  const PhysVector4 e = PhysVector4::Sub(PointAt(first, minD, stride), PointAt(first, maxD, stride));
  const PhysVector4 f = PhysVector4::Cross3(axis, e);
  float lowE = FLT_MAX, highE = -FLT_MAX, lowF = FLT_MAX, highF = -FLT_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const PhysVector4 r = PhysVector4::Sub(PointAt(first, i, stride), centre);
    const float ge = Dot(r, e);
    const float gf = Dot(r, f);
    if (ge <= lowE) {
      lowE = ge;
      index[0] = i;
    }
    if (ge >= highE) {
      highE = ge;
      index[1] = i;
    }
    if (gf <= lowF) {
      lowF = gf;
      index[2] = i;
    }
    if (gf >= highF) {
      highF = gf;
      index[3] = i;
    }
  }
  count = 4;
}

}  // namespace motion
