#pragma once
// Distance and closest points of two convex sets by the GJK iteration over
// a simplex of the Minkowski difference B - A. The sets arrive as small
// proxy records in one common frame; radii never reach the kernels (a
// sphere is its centre, a capsule its axis), callers subtract them after.
// One kernel per pair of proxy kinds, the support mappings expanded inline.
// Sets that intersect or touch give distance 0 with pointA = pointB; that
// includes a run ending with the origin on its simplex, whose leftover
// distance (within 64 float steps of the largest support coordinate) is
// rounding, not a gap.
#include <cstdint>

#include "collision/gjkrecords.h"

namespace motion {

class ConvexShape;

// Every caller runs the kernels with this iteration limit.
constexpr int32_t kGjkMaxIterations = 16;

struct alignas(16) GjkBoxProxy {
  PhysVector4 row[3];  // the box's local axes
  PhysVector4 translation;
  PhysVector4 halfExtents;
};

struct alignas(16) GjkConvexProxy {
  PhysVector4 row[3];
  PhysVector4 translation;
  const ConvexShape* shape;  // vertices and support search, local frame
};

struct alignas(16) GjkSegmentProxy {
  PhysVector4 p0;
  PhysVector4 p1;
};

struct alignas(16) GjkTriangleProxy {
  PhysVector4 t0;
  PhysVector4 t1;
  PhysVector4 t2;
};

struct alignas(16) GjkDistanceResult {
  PhysVector4 distance;  // |pointB - pointA| in all four lanes
  PhysVector4 pointA;
  PhysVector4 pointB;
};

// A point proxy (a sphere's centre) is the point itself.
void GjkDistanceBoxBox(GjkDistanceResult& out, const GjkBoxProxy& a, const GjkBoxProxy& b, int32_t maxIterations);
void GjkDistanceBoxPoint(GjkDistanceResult& out, const GjkBoxProxy& a, const PhysVector4& b, int32_t maxIterations);
void GjkDistanceBoxSegment(GjkDistanceResult& out, const GjkBoxProxy& a, const GjkSegmentProxy& b,
                           int32_t maxIterations);
void GjkDistanceConvexBox(GjkDistanceResult& out, const GjkConvexProxy& a, const GjkBoxProxy& b,
                          int32_t maxIterations);
void GjkDistanceConvexPoint(GjkDistanceResult& out, const GjkConvexProxy& a, const PhysVector4& b,
                            int32_t maxIterations);
void GjkDistanceConvexSegment(GjkDistanceResult& out, const GjkConvexProxy& a, const GjkSegmentProxy& b,
                              int32_t maxIterations);
void GjkDistancePointBox(GjkDistanceResult& out, const PhysVector4& a, const GjkBoxProxy& b, int32_t maxIterations);
void GjkDistancePointPoint(GjkDistanceResult& out, const PhysVector4& a, const PhysVector4& b, int32_t maxIterations);
void GjkDistancePointSegment(GjkDistanceResult& out, const PhysVector4& a, const GjkSegmentProxy& b,
                             int32_t maxIterations);
void GjkDistanceSegmentBox(GjkDistanceResult& out, const GjkSegmentProxy& a, const GjkBoxProxy& b,
                           int32_t maxIterations);
void GjkDistanceSegmentPoint(GjkDistanceResult& out, const GjkSegmentProxy& a, const PhysVector4& b,
                             int32_t maxIterations);
void GjkDistanceSegmentSegment(GjkDistanceResult& out, const GjkSegmentProxy& a, const GjkSegmentProxy& b,
                               int32_t maxIterations);
void GjkDistanceTriangleBox(GjkDistanceResult& out, const GjkTriangleProxy& a, const GjkBoxProxy& b,
                            int32_t maxIterations);
void GjkDistanceTrianglePoint(GjkDistanceResult& out, const GjkTriangleProxy& a, const PhysVector4& b,
                              int32_t maxIterations);
void GjkDistanceTriangleSegment(GjkDistanceResult& out, const GjkTriangleProxy& a, const GjkSegmentProxy& b,
                                int32_t maxIterations);

// Reduces the simplex (its newest vertex in the last slot) to the feature
// nearest the origin, rewriting slots, count and weights. False, with the
// simplex untouched, for a flat tetrahedron around the origin, whose
// barycentric weights would divide by a zero volume.
bool GjkReduceSimplex(GjkSimplex& simplex);

}  // namespace motion
