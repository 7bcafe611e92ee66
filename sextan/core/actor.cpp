/*
 * Stores an actor's transform and gathers the footprint points that are cut into meshes.
 * AppendFootprint turns away degenerate shapes, picks a matrix, then hands over to the polygon or
 * the box helper. The degenerate test and the box corners share the axis box drawn round the
 * actor's oriented box.
 */
#include "sextan/core/actor.h"

#include "sextan/core/meshservices.h"

namespace Sextan {

void Actor::SetTransform(const NavMatrix& matrix) {
  const NavMatrix previous = m_Transform;
  m_Transform = matrix;
  if (MeshServices* services = GetMeshServices()) services->MoveMeshesOfActor(static_cast<int32_t>(m_Id), previous);
}

namespace {

// Axis box of the footprint box's eight corners.
AxisBox FootprintAxisBox(const Actor& actor) {
  OrientedBox box;
  actor.GetFootprintBox(box);
  AxisBox axis;
  axis.FromOrientedBox(box);
  return axis;
}

}  // namespace

bool Actor::IsFootprintDegenerate() const {
  const AxisBox axis = FootprintAxisBox(*this);
  const NavVector h = (axis.maximum - axis.minimum) * 0.5f;
  // The limit is 0.06 squared, which avoids a square root. Half extents 0.03, 0.04 and 0.15 give
  // 0.0009 + 0.0016 = 0.0025, so the footprint is degenerate; with 0.5 as the third it is not.
  constexpr float thin = 0.0036f;
  constexpr float shortSide = 0.2f;
  if (h.x * h.x + h.y * h.y < thin && h.z < shortSide) return true;
  if (h.z * h.z + h.x * h.x < thin && h.y < shortSide) return true;
  return h.z * h.z + h.y * h.y < thin && h.x < shortSide;
}

// points must come in empty, because the loop carries the whole array by matrix.
void Actor::AppendFootprintPolygon(NavArray<NavVector>& points, const NavMatrix& matrix) const {
  GetFootprintPolygon(points);
  for (NavVector& p : points) p = TransformPoint(matrix, p);
}

void Actor::AppendFootprintBoxCorners(NavArray<NavVector>& points, const NavMatrix& matrix) const {
  const AxisBox axis = FootprintAxisBox(*this);
  const NavVector* ends[2] = {&axis.minimum, &axis.maximum};
  for (int ix = 0; ix < 2; ++ix) {
    for (int iy = 0; iy < 2; ++iy) {
      for (int iz = 0; iz < 2; ++iz) {
        points.Append(TransformPoint(matrix, MakeVector(ends[ix]->x, ends[iy]->y, ends[iz]->z)));
      }
    }
  }
}

bool Actor::AppendFootprint(NavArray<NavVector>& points) const {
  if (IsFootprintDegenerate()) return false;
  const NavMatrix& matrix = m_FootprintApplied ? m_AppliedTransform : m_Transform;
  if (HasFootprintPolygon() && GetFootprintPointCount() <= MaxFootprintPolygonPoints) {
    AppendFootprintPolygon(points, matrix);
  } else {
    AppendFootprintBoxCorners(points, matrix);
  }
  return true;
}

}  // namespace Sextan
