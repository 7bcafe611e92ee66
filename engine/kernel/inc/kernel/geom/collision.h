#pragma once
// Geometry of the dynamics solver and the physics pipeline: rigid transform
// interpolation through quaternions, triangle and vertex-list records, boxes
// of moving shapes, point-in-region tests and the swept tests of a box and
// of a sphere against a triangle.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

namespace mth {

// Rotation of a matrix as a quaternion (x, y, z, w): all four cases of the
// trace method computed and the one of the largest pivot selected by masks.
void QuaternionFromRotation(Vector4& out, const Matrix44& m);
// Along the shorter arc; a plain linear blend (not renormalised) when the
// quaternions are within 0.998 in cosine.
void QuaternionSlerp(Vector4& out, const Vector4& q0, const Vector4& q1, float t);
// Rows 0-2 from the slerp of the two rotations, row 3 the linear blend of
// the translations.
void InterpolateTransform(Matrix44& out, const Matrix44& m0, const Matrix44& m1, float t);

// Polynomial approximations of single-precision accuracy.
float PolyAcos(float x);  // x in [-1, 1]
float PolySin(float x);

// First point and the two edge vectors from it.
struct TriangleRecord {
  Vector3 m_Origin;
  Vector3 m_Edge1;  // second point - first point
  Vector3 m_Edge2;  // third point - first point

  void Set(const Vector3& p0, const Vector3& p1, const Vector3& p2);
  Vector3 Point(int i) const { return i == 0 ? m_Origin : (i == 1 ? m_Origin + m_Edge1 : m_Origin + m_Edge2); }
  Vector3 Normal() const { return m_Edge1.Cross(m_Edge2); }
};
static_assert(sizeof(TriangleRecord) == 36, "nine floats");

// Three points from the record's fourth word on and a value per point from
// its thirteenth word on.
struct VertexList {
  uint32_t m_Header[3];
  float m_Points[9];
  float m_Values[3];

  Vector3* Point(uint32_t i) { return reinterpret_cast<Vector3*>(&m_Points[3 * i]); }
  float* Value(uint32_t i) { return &m_Values[i]; }
};
static_assert(sizeof(VertexList) == 60);

// The solver's reference axis (z up) with 0 as fourth component.
const Vector4& DefaultDirection();

struct Ellipsoid {
  Vector3 m_Centre;
  Vector3 m_Radii;
};

// The cube centre +- r around an ellipsoid, r its largest radius: with
// useScale, r is scaled by the largest scale factor of the first matrix and
// the centre transformed by it; otherwise the centre is transformed by the
// second matrix. out is (min, max).
void ShapeBox(const Ellipsoid& shape, Vector3 out[2], const Matrix44& scaled, const Matrix44& plain, bool useScale);

// The point lies within the box (min, max) grown by the margin.
bool PointInEnlargedBox(const Vector3 box[2], float margin, const Vector3& p);

// 2D tests on (x, y) pairs: cross(a, b) = ax by - ay bx.
bool PointInQuad2D(const float p[2], const float a[2], const float b[2], const float c[2], const float d[2]);
bool PointInWedge2D(const float apex[2], const float start[2], float angle, float radius, const float p[2]);

// An oriented box: centre, three unit axes and the half extent along each.
struct OrientedBox {
  Vector3 m_Centre;
  Vector3 m_Axes[3];
  float m_Half[3];
};

// One projected interval on an axis.
struct AxisInterval {
  float m_Min;
  float m_Max;
};

// The state of a separating-axis sweep: the latest entry time so far, how
// the box entered (0 moving up the axis, 1 moving down, 2 none yet) and on
// which axis.
struct SweepContact {
  float m_Time;
  int32_t m_Kind;
  Vector3 m_Axis;
  Vector3 m_Point;
  Vector3 m_Normal;
};

AxisInterval TriangleAxisInterval(const Vector3& axis, const TriangleRecord& triangle);
AxisInterval BoxAxisInterval(const Vector3& axis, const OrientedBox& box);
// The box interval moves by movement.axis per unit of time. False when the
// intervals stay apart up to maxTime; else true, after recording this axis
// when it is entered later than the one recorded.
bool MovingIntervalTest(const Vector3& movement, const Vector3& axis, const AxisInterval& triangle,
                        const AxisInterval& box, SweepContact& contact, float maxTime);

// First contact of the box moved along movement (times in units of the
// movement, up to maxTime) with the triangle. The contact normal points
// from the triangle towards the box.
bool SweepBoxTriangle(const TriangleRecord& triangle, const OrientedBox& box, const Vector3& movement, float maxTime,
                      SweepContact& contact);

// Result kinds of the sphere sweep.
inline constexpr int32_t kSweepTouch = 1;           // one contact point
inline constexpr int32_t kSweepStartsOnFace = 666;  // overlaps the face at the start
inline constexpr int32_t kSweepStartsOnEdge = 667;  // overlaps an edge or a corner at the start

struct SphereContact {
  float m_Time;  // -1 for an overlap at the start
  int32_t m_Kind;
  Vector3 m_Point;
};

bool SweepSphereTriangle(const TriangleRecord& triangle, const Vector3& centre, float radius, const Vector3& movement,
                         float maxTime, SphereContact& contact);

}  // namespace mth
