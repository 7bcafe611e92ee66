#pragma once
// The proxies the query primitives and their targets are handed to the
// distance kernels as: the kernel of each proxy pair, moving a proxy, and
// the targets built from a shape in its own frame.
#include "collision/gjkdistance.h"
#include "runtime/convexshape.h"
#include "runtime/primitiveshapes.h"

namespace motion::queryproxy {

// The distance kernel of each proxy pair, A first.
inline void Distance(GjkDistanceResult& o, const GjkBoxProxy& a, const GjkBoxProxy& b) { GjkDistanceBoxBox(o, a, b, kGjkMaxIterations); }
inline void Distance(GjkDistanceResult& o, const GjkBoxProxy& a, const PhysVector4& b) { GjkDistanceBoxPoint(o, a, b, kGjkMaxIterations); }
inline void Distance(GjkDistanceResult& o, const GjkBoxProxy& a, const GjkSegmentProxy& b) {
  GjkDistanceBoxSegment(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkConvexProxy& a, const GjkBoxProxy& b) {
  GjkDistanceConvexBox(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkConvexProxy& a, const PhysVector4& b) {
  GjkDistanceConvexPoint(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkConvexProxy& a, const GjkSegmentProxy& b) {
  GjkDistanceConvexSegment(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const PhysVector4& a, const GjkBoxProxy& b) { GjkDistancePointBox(o, a, b, kGjkMaxIterations); }
inline void Distance(GjkDistanceResult& o, const PhysVector4& a, const PhysVector4& b) {
  GjkDistancePointPoint(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const PhysVector4& a, const GjkSegmentProxy& b) {
  GjkDistancePointSegment(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkSegmentProxy& a, const GjkSegmentProxy& b) {
  GjkDistanceSegmentSegment(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkSegmentProxy& a, const GjkBoxProxy& b) {
  GjkDistanceSegmentBox(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkSegmentProxy& a, const PhysVector4& b) {
  GjkDistanceSegmentPoint(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkTriangleProxy& a, const GjkBoxProxy& b) {
  GjkDistanceTriangleBox(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkTriangleProxy& a, const PhysVector4& b) {
  GjkDistanceTrianglePoint(o, a, b, kGjkMaxIterations);
}
inline void Distance(GjkDistanceResult& o, const GjkTriangleProxy& a, const GjkSegmentProxy& b) {
  GjkDistanceTriangleSegment(o, a, b, kGjkMaxIterations);
}

// Moves the moving part of a proxy (a box's or hull's translation, a
// point, both segment ends, all three triangle corners) by d.
inline void Move(PhysVector4& p, const PhysVector4& d) { p = PhysVector4::Add(p, d); }
inline void Move(GjkBoxProxy& b, const PhysVector4& d) { b.translation = PhysVector4::Add(b.translation, d); }
inline void Move(GjkConvexProxy& c, const PhysVector4& d) { c.translation = PhysVector4::Add(c.translation, d); }
inline void Move(GjkSegmentProxy& s, const PhysVector4& d) {
  s.p0 = PhysVector4::Add(s.p0, d);
  s.p1 = PhysVector4::Add(s.p1, d);
}
inline void Move(GjkTriangleProxy& t, const PhysVector4& d) {
  t.t0 = PhysVector4::Add(t.t0, d);
  t.t1 = PhysVector4::Add(t.t1, d);
  t.t2 = PhysVector4::Add(t.t2, d);
}

// The target placed at the shape's origin with identity axes.
inline GjkBoxProxy IdentityBox(const float halfExtents[3]) {
  GjkBoxProxy box;
  box.row[0] = PhysVector4::Make(1, 0, 0, 0);
  box.row[1] = PhysVector4::Make(0, 1, 0, 0);
  box.row[2] = PhysVector4::Make(0, 0, 1, 0);
  box.translation = PhysVector4::Zero();
  box.halfExtents = PhysVector4::Make(halfExtents[0], halfExtents[1], halfExtents[2], 0);
  return box;
}

// A capsule's axis: (0, +h, 0) to (0, -h, 0) along its local y.
inline GjkSegmentProxy CapsuleAxis(const CapsuleShape& c) {
  return {PhysVector4::Make(0, c.m_halfHeight, 0, 0), PhysVector4::Make(0, -c.m_halfHeight, 0, 0)};
}

// A hull at its shape's origin with identity axes.
inline GjkConvexProxy IdentityConvex(const ConvexShape& shape) {
  GjkConvexProxy hull;
  hull.row[0] = PhysVector4::Make(1, 0, 0, 0);
  hull.row[1] = PhysVector4::Make(0, 1, 0, 0);
  hull.row[2] = PhysVector4::Make(0, 0, 1, 0);
  hull.translation = PhysVector4::Zero();
  hull.shape = &shape;
  return hull;
}

}  // namespace motion::queryproxy
