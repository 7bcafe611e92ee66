/*
 * Shapes of a cell, as an axis-aligned box, an oriented box or a convex hull of points, each able
 * to say how far it reaches along a plane's normal, which box encloses it and how far a point lies
 * from its surface. The makers precompute what these answers need and hand back a new object, or
 * null when memory runs out. Distances are negative inside the shape. For a test against a
 * bounding volume, each shape passes its own stored form to the volume's matching interval method,
 * so the volume needs no knowledge of the cell classes.
 */
#include "core/base/cellvolume.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/geom/clip.h"
#include "kernel/geom/convexhull.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

constexpr float kBigFloat = BoundingVolume::kBig;

}  // namespace

// With a count of 0 the points are never read and both corners become a default vector.
void BoxOfPoints(const Vector3* points, uint32_t count, Vector3& min, Vector3& max) {
  min = max = count ? points[0] : Vector3();
  for (uint32_t i = 1; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], points[i][k]);
      max[k] = std::max(max[k], points[i][k]);
    }
}

// Row vector times matrix, so row 3 (the translation) is scaled by w: 1 places a point, 0 turns a
// direction. The result is not divided by its w.
mth::Vector4 TransformHomogeneous(const mth::Matrix44& m, const Vector3& p, float w) {
  const float in[4] = {p.x, p.y, p.z, w};
  Vector4 out;
  for (int j = 0; j < 4; ++j) out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
  return out;
}

// ---------------------------------------------------------------- makers

CellVolume* CellVolume::MakeBox(const Vector3& min, const Vector3& max) {
  auto* box = new (std::nothrow) CellBox();
  if (!box) return nullptr;
  box->m_Centre = (min + max) * 0.5f;
  box->m_Half = max - box->m_Centre;
  return box;
}

// The matrix rows carry the box's axes. Their scale moves into the half sizes and the frame keeps
// unit rows: row 0 of (0, 2, 0) with a local half size of 3 gives a half size of 6, the unit axis
// (0, 1, 0) and the scaled axis (0, 6, 0).
CellVolume* CellVolume::MakeOrientedBox(const mth::Matrix44& matrix, const Vector3& min, const Vector3& max) {
  auto* box = new (std::nothrow) CellOrientedBox();
  if (!box) return nullptr;
  const Vector3 localCentre = (min + max) * 0.5f;
  const Vector3 localHalf = max - localCentre;
  box->m_Frame.SetIdentity();
  for (int i = 0; i < 3; ++i) {
    const Vector3 axis = matrix.GetRow3(i);
    const float length = axis.Length();
    box->m_Half[i] = localHalf[i] * length;
    const Vector3 unit = axis.Normalized();
    box->m_Frame.SetRow3(i, unit);
    box->m_ScaledAxes[i] = unit * box->m_Half[i];
  }
  box->m_Centre = matrix.TransformPoint(localCentre);
  box->m_Frame.SetRow3(3, box->m_Centre);
  return box;
}

CellVolume* CellVolume::MakePointHull(uint32_t count, const Vector3* points) {
  // Point counts and face indices are 16-bit, which caps the input at 65535 points.
  if (count > 0xFFFF || (count && !points)) return nullptr;
  auto* hull = new (std::nothrow) CellPointHull();
  if (!hull) return nullptr;
  Vector3 min, max;
  BoxOfPoints(points, count, min, max);
  hull->m_Centre = (min + max) * 0.5f;
  if (count == 0) return hull;

  Vector3* hullPoints = new (std::nothrow) Vector3[count];
  // Room for the worst case, in which every face uses every point.
  uint16_t* indices = new (std::nothrow) uint16_t[static_cast<size_t>(count) * kHullFaceLimit];
  uint16_t faceSizes[kHullFaceLimit] = {};
  uint16_t pointCount = 0, indexCount = 0, faceCount = 0;
  if (!hullPoints || !indices) {
    delete[] hullPoints;
    delete[] indices;
    delete hull;
    return nullptr;
  }
  mth::BuildConvexHull(hullPoints, &pointCount, indices, &indexCount, faceSizes, &faceCount, points, count,
                       kHullFaceLimit);
  hull->mp_Points = new (std::nothrow) Vector3[pointCount ? pointCount : 1];
  hull->mp_Planes = new (std::nothrow) Vector4[faceCount ? faceCount : 1];
  // The hull's destructor frees whichever of its two arrays was made.
  if (!hull->mp_Points || !hull->mp_Planes) {
    delete[] hullPoints;
    delete[] indices;
    delete hull;
    return nullptr;
  }
  std::copy(hullPoints, hullPoints + pointCount, hull->mp_Points);
  hull->mu16_PointCount = pointCount;
  // Each face's plane faces away from the hull's inside.
  Vector3 inside;
  // The average of a convex hull's points cannot lie outside it, so it shows which side of each
  // face is inside.
  for (uint32_t i = 0; i < pointCount; ++i) inside += hullPoints[i];
  if (pointCount) inside *= 1.0f / static_cast<float>(pointCount);
  uint32_t first = 0;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (faceSizes[f] >= 3) {
      Vector4 plane;
      const uint16_t* face = indices + first;
      mth::PlaneFromPoints(plane, hullPoints[face[0]], hullPoints[face[1]], hullPoints[face[2]]);
      // Negating all four terms flips the normal without moving the plane: an inside point at 2 is
      // then at -2. PointDistance relies on this sign.
      if (mth::PlaneDistance(plane, inside) > 0.0f) plane = Vector4(-plane.x, -plane.y, -plane.z, -plane.w);
      hull->mp_Planes[hull->mu16_PlaneCount++] = plane;
    }
    // Skipped faces still own indices, so the offset must advance for them too. Face sizes 4, 2, 3
    // start at 0, 4, 6 and give two planes.
    first += faceSizes[f];
  }
  delete[] hullPoints;
  delete[] indices;
  return hull;
}

// ---------------------------------------------------------------- box

void CellBox::DistanceRange(const Vector4& plane, float& max, float& min) const {
  const float c = mth::PlaneDistance(plane, m_Centre);
  // The box's reach along the normal. Normal (0.6, 0.8, 0) and half sizes (1, 2, 3) give 0.6 + 1.6
  // = 2.2, so a centre at 5 spans 2.8 to 7.2.
  const float r = std::fabs(plane.x * m_Half.x) + std::fabs(plane.y * m_Half.y) + std::fabs(plane.z * m_Half.z);
  max = c + r;
  min = c - r;
}

void CellBox::GetBox(Vector3& centre, Vector3& half) const {
  centre = m_Centre;
  half = m_Half;
}

// The largest excess over the three axes, which beyond an edge or corner is less than the
// straight-line distance: excesses of 3, 4 and 0 give 4, not 5.
float CellBox::PointDistance(const Vector3& p) const {
  float d = -kBigFloat;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(p[k] - m_Centre[k]) - m_Half[k]);
  return d;
}

void CellBox::QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max, float& min) const {
  volume.BoxDistanceInterval(matrix, m_Centre, m_Half, max, min);
}

// ---------------------------------------------------------------- oriented box

void CellOrientedBox::DistanceRange(const Vector4& plane, float& max, float& min) const {
  const float c = mth::PlaneDistance(plane, m_Centre);
  const Vector3 n(plane.x, plane.y, plane.z);
  float r = 0.0f;
  for (const Vector3& axis : m_ScaledAxes) r += std::fabs(n.Dot(axis));
  max = c + r;
  min = c - r;
}

// The axis-aligned box around the turned one, generally larger than it.
void CellOrientedBox::GetBox(Vector3& centre, Vector3& half) const {
  centre = m_Centre;
  for (int k = 0; k < 3; ++k)
    half[k] = std::fabs(m_ScaledAxes[0][k]) + std::fabs(m_ScaledAxes[1][k]) + std::fabs(m_ScaledAxes[2][k]);
}

float CellOrientedBox::PointDistance(const Vector3& p) const {
  const Vector3 d = p - m_Centre;
  float result = -kBigFloat;
  // Projects on the unit rows, since the scaled axes would multiply the offset by the half size.
  for (int k = 0; k < 3; ++k) result = std::max(result, std::fabs(d.Dot(m_Frame.GetRow3(k))) - m_Half[k]);
  return result;
}

void CellOrientedBox::QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max,
                                 float& min) const {
  volume.OrientedBoxInterval(matrix, m_Frame, m_Half, max, min);
}

// ---------------------------------------------------------------- point hull

CellPointHull::~CellPointHull() {
  delete[] mp_Planes;
  delete[] mp_Points;
}

void CellPointHull::DistanceRange(const Vector4& plane, float& max, float& min) const {
  if (!mu16_PointCount) {
    max = min = mth::PlaneDistance(plane, m_Centre);
    return;
  }
  // A plane distance is linear, so its extremes over the hull fall on hull points and testing
  // those is enough.
  max = min = mth::PlaneDistance(plane, mp_Points[0]);
  for (uint32_t i = 1; i < mu16_PointCount; ++i) {
    const float v = mth::PlaneDistance(plane, mp_Points[i]);
    max = std::max(max, v);
    min = std::min(min, v);
  }
}

void CellPointHull::GetBox(Vector3& centre, Vector3& half) const {
  Vector3 min, max;
  BoxOfPoints(mp_Points, mu16_PointCount, min, max);
  centre = (min + max) * 0.5f;
  half = max - centre;
}

float CellPointHull::PointDistance(const Vector3& p) const {
  float d = -3.4028220e38f;
  // A point is inside only when it is behind every face, so the largest plane distance decides.
  for (uint32_t i = 0; i < mu16_PlaneCount; ++i) d = std::max(d, mth::PlaneDistance(mp_Planes[i], p));
  return d;
}

void CellPointHull::QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max,
                               float& min) const {
  if (!mu16_PlaneCount) {
    max = min = -3.4028220e38f;  // a hull without faces contains everything, as PointDistance says
    return;
  }
  volume.PlaneSetInterval(matrix, mu16_PlaneCount, mp_Planes, max, min);
}

}  // namespace zev
