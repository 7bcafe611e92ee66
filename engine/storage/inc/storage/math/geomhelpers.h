#pragma once
// Small geometric primitives of the swept-shape contact queries (character
// and dynamics queries, shape sweeps): safe division, frames, closest
// points, segment and sphere tests, the slab test of a separating-axis
// sweep, clipping against planes and shape edges, and the projections of
// triangles and oriented boxes on an axis with the kind of feature at each
// end. The start-up maths tables live with the kernel's maths
// (kernel/math/tables.h).
#include <cstdint>

#include "kernel/geom/collision.h"
#include "kernel/math/vector.h"

namespace mth {

// Shared tolerance of the helpers (bits 0x33D6BF95).
inline constexpr float kGeomEpsilon = 1.0e-7f;
// A little below the largest float (bits 0x7F7FFFF8): the result of a
// division by zero, so that later arithmetic stays finite.
inline constexpr float kHugeValue = 3.402822e38f;

// v / s; every component kHugeValue when s is 0.
Vector3 DivideOrHuge(const Vector3& v, float s);
// 1 / sqrt(x), computed exactly (no hardware estimate).
float ReciprocalSqrt(float x);

// A right-handed frame around a direction: the direction (normalised unless
// isUnit; a length not above kGeomEpsilon gives the zero vector), a first
// perpendicular and direction x first.
void OrthonormalFrame(const Vector3& direction, bool isUnit, Vector3* outDirection, Vector3* outFirst,
                      Vector3* outSecond);

// origin + direction x t, t the projection of the point clamped to [0, 1].
Vector3 ClosestPointOnSegment(const Vector3& origin, const Vector3& direction, const Vector3& point);

// Where the segment origin + t direction (t in [0, 1]) meets the sphere:
// the touching point of a tangent, the midpoint of the two crossings, or
// the closest point to the centre when an end lies inside. False when the
// segment misses.
bool SegmentSphere(const Vector3& origin, const Vector3& direction, const Vector3& centre, float radius, Vector3* out);

// Contact codes of the sphere sweep against a segment.
inline constexpr int32_t kSegmentContact = 1;
inline constexpr int32_t kSegmentContactStart = 667;  // touching at the start, or met from below

struct SegmentSweepContact {
  float m_Time;  // in units of the movement; -1 when touching at the start
  int32_t m_Code;
  Vector3 m_Point;  // on the segment
};

// First contact of a sphere moved along `movement` (times in [0, 1]) with
// the segment origin + t direction. The contact code is 667 when the
// sphere starts touching, or when the contact normal (from the segment to
// the sphere) points down steeply (z below -0.9); else 1.
bool SweepSphereSegment(const Vector3& centre, float radius, const Vector3& movement, const Vector3& origin,
                        const Vector3& direction, SegmentSweepContact* out);

// The state of a slab test across several axes: entry and exit times, and
// for the latest entry the side the shapes met on (0 the moving shape above
// the fixed one, 1 below) with copies of both intervals.
struct SlabState {
  float m_Enter;
  float m_Exit;
  int32_t m_Side = -1;
  float m_Moving[2] = {};
  float m_Fixed[2] = {};
};

// One axis of the test: the moving interval [m0, m1], the fixed one
// [f0, f1], the closing speed along the axis and the maximum time. False
// when the intervals cannot meet by maxTime on this axis; otherwise the
// entry and exit times are narrowed and the result is enter <= exit.
bool SlabTest(float m0, float m1, float f0, float f1, float speed, SlabState& state, float maxTime);

// Keeps the part of a polygon (or of a two-point segment) on the inside of
// the plane normal . p = offset (normal . p - offset <= tolerance, the
// tolerance kGeomEpsilon x |offset|), with the crossing points of its edges.
// Returns the count written to out, 0 when nothing is inside or the result
// would not fit in capacity points.
uint32_t ClipToPlane(const Vector3& normal, float offset, const Vector3* points, uint32_t count, Vector3* out,
                     uint32_t capacity);

// Room of the work polygons of the edge clips: input and output polygons
// of more points give 0.
inline constexpr uint32_t kEdgeClipPoints = 32;

// Clips against the planes through a convex polygon's edges, perpendicular
// to its plane (inside: towards the polygon), for a triangle and a
// quadrilateral. out needs room for kEdgeClipPoints points.
uint32_t ClipToTriangleEdges(const Vector3 triangle[3], const Vector3* points, uint32_t count, Vector3* out);
uint32_t ClipToQuadEdges(const Vector3 quad[4], const Vector3* points, uint32_t count, Vector3* out);

// Projection codes: what lies at the ends of a projected shape.
inline constexpr int32_t kProjectAllEqual = 2;    // the triangle's three points
inline constexpr int32_t kProjectLowTie = 3;      // two lowest points equal
inline constexpr int32_t kProjectHighTie = 4;     // two highest points equal
inline constexpr int32_t kProjectDistinct = 5;    // three distinct values
inline constexpr int32_t kProjectBoxFaces = 6;    // a face at each end
inline constexpr int32_t kProjectBoxEdges = 7;    // an edge at each end
inline constexpr int32_t kProjectBoxVertices = 8; // a vertex at each end

struct TriangleProjection {
  float m_Min;
  float m_Max;
  uint8_t m_Order[3];  // vertex indices from the lowest projection up
  int32_t m_Code;
};
void ProjectTriangle(const Vector3 triangle[3], const Vector3& axis, TriangleProjection* out);

// A box vertex index: bit i set takes +half extent i along axis i, clear
// takes -half extent.
struct BoxProjection {
  float m_Min;
  float m_Max;
  float m_Extent;
  int32_t m_Code;
  uint32_t m_Count;    // vertices at each end: 4, 2 or 1
  uint8_t m_Low[4];    // at the minimum, ascending
  uint8_t m_High[4];   // at the maximum: 7 - each low index
};
void ProjectBox(const OrientedBox& box, const Vector3& axis, BoxProjection* out);

Vector3 BoxSupportPoint(const OrientedBox& box, uint32_t signMask);

// Closest points of the segments a0-a1 and b0-b1. Parallel segments (the
// squared cross product not above kGeomEpsilon |a|^2 |b|^2) take the
// middle of the overlap of b between a's end planes, or the nearest ends.
void ClosestPointsOfSegments(const Vector3& a0, const Vector3& a1, const Vector3& b0, const Vector3& b1, Vector3* onA,
                             Vector3* onB);

}  // namespace mth
