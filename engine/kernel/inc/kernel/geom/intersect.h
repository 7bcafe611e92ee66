#pragma once
// Exact tests between points, rays, triangles, boxes, spheres, cones and
// capsules. Every test is free of allocation and of side effects beyond its
// out-parameters.
#include <cstdint>

#include "kernel/math/vector.h"

struct BoxBounds;
struct SphereBounds;
class Transform;

// The points within m_Radius of the segment from m_Base to m_Base + m_Axis.
struct Capsule {
  mth::Vector3 m_Base;
  mth::Vector3 m_Axis;
  float m_Radius;

  void Reset();
};

namespace mth {

// Moeller-Trumbore. Writes the point and t whenever the ray meets the
// triangle's plane inside the triangle; 1 when t >= 0.
int RayTriangleIntersect(const Vector3& origin, const Vector3& direction, const Vector3& a, const Vector3& b,
                         const Vector3& c, float* outDistance, Vector3* outPoint);

// Woo's test: 0 no hit, 1/2/3 a hit on an x/y/z face, insideValue (nothing
// written) when the origin lies in the box. The outputs are optional.
int RayBoxIntersect(const Vector3& origin, const Vector3& direction, const BoxBounds& box, float maxDistance,
                    Vector3* outPoint, float* outDistance, int insideValue);

// The segment p1-p2 cut at p1 + alpha (p2 - p1) hits the box face whose
// outcode bits are outside the mask.
int SegmentHitsBoxFace(const Vector3& p1, const Vector3& p2, float alpha, uint32_t mask, const Vector3& boxMin,
                       const Vector3& boxMax);

// Voorhies' triangle-cube test for a general axis-aligned box.
int TriangleIntersectsAABox(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& boxMin,
                            const Vector3& boxMax);

// 1 inside. On the first edge whose side disagrees the edge number (0 A-B,
// 1 B-C, 2 C-A) goes to outCode (optional). A zero normal gives 0.
int PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal,
                    int* outCode);

// 1 when p lies inside the convex planar polygon.
int PointInPolygon(const Vector3& p, uint32_t count, const Vector3* vertices, const Vector3& normal);

float PointToPolygonDistance(const Vector3& p, uint32_t count, const Vector3* vertices);

void ClosestPointOnTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal,
                            const Vector3& p, Vector3& out);

// Number of hits (0 to 2); parameters in units of the direction vector.
int RayCapsuleIntersect(const Capsule& capsule, const Vector3& origin, const Vector3& direction, float out[2]);

// 1 when a hit lies on the segment (parameter in [0, 1]); the points of
// those hits are written in order and their count set.
int SegmentCapsuleHits(const Capsule& capsule, const Vector3& origin, const Vector3& segment, int* outCount,
                       Vector3 outPoints[2], float scratch[2]);

int PointInSphere(const Vector3& centre, float radius, const Vector3& p);

int PointInCone(const Vector3& apex, const Vector3& axis, float range, float halfAngle, const Vector3& p);

// The box operations of BoxBounds records. 0 when on some axis one box's
// minimum exceeds the other's maximum (touching boxes overlap).
int BoxOverlaps(const BoxBounds& a, const BoxBounds& b);
// min <= p <= max on all three axes.
int BoxContains(const BoxBounds& box, const Vector3& p);
// Widens the destination's corners over the source; t_Center untouched.
void BoxMerge(BoxBounds& destination, const BoxBounds& source);
// The box of the eight corners turned by the transform's 3x3 (scaled with
// useScaled, else the rotation), shifted by the turned t_Center; out keeps
// b's t_Center.
void BoxTransform(const BoxBounds& b, BoxBounds& out, const Transform& transform, bool useScaled);
// The box of a sphere: the turned centre +- the radius (times the largest
// scale with useScaled); out keeps the sphere's t_Center.
void BoxFromSphere(const SphereBounds& s, BoxBounds& out, const Transform& transform, bool useScaled);

}  // namespace mth
