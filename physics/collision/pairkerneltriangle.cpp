/*
 * Builds contacts between one triangle and a box, a capsule or a sphere. The box goes through the
 * general polyhedron code, with the triangle turned into a thin hull. The capsule is reduced to
 * its axis segment, and the signed distances of its two ends from the triangle's plane decide the
 * path: ends on opposite sides go to Crossing, which finds one way out, while the rest go to
 * OneSide, which gathers contacts under the ends and at nearby edges. The sphere needs only the
 * triangle's closest point. Capsule and sphere contacts are computed in the triangle's frame and
 * moved to world space as they are written.
 */
#include "collision/pairkerneltriangle.h"

#include <cfloat>
#include <cmath>

#include "collision/contactgeometry.h"
#include "collision/geometryroutines.h"
#include "collision/hullcontacts.h"
#include "collision/hullpolyhedra.h"
#include "collision/hullseparation.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

// Guards the divisions by a length below: a vector this short has no reliable direction, so
// callers use the triangle's normal instead.
bool TinyXyz(const V& u) {
  return std::fabs(u.X()) <= 1e-6f && std::fabs(u.Y()) <= 1e-6f && std::fabs(u.Z()) <= 1e-6f;
}

// The first point lies on the triangle and the second on the other shape. The triangle index goes
// into the manifold key, which tells contacts of different triangles apart while their feature ids
// are all 0.
void WriteTriangleContact(ContactPoint& c, const PhysTransform& toWorld, const V& normal, float separation, const V& first,
           const V& second, uint32_t triangle) {
  const V n = toWorld.RotateVector(normal);
  const V a = toWorld.TransformPoint(first);
  const V b = toWorld.TransformPoint(second);
  for (int k = 0; k < 3; ++k) {
    c.normal[k] = n.Lane(k);
    c.pointA[k] = a.Lane(k);
    c.pointB[k] = b.Lane(k);
  }
  c.separation = separation;
  c.featureId = 0;  // the zero word after the first point
  c.manifoldKey = triangle;
}

struct EdgeClosest {
  V onSegment;
  V onEdge;
  float distanceSquared;
};

// Closest points of the segment (p0, d) and the edge (s, e).
EdgeClosest SegmentEdgeClosest(const V& p0, const V& d, const V& s, const V& e) {
  // Minimises the distance between p0 + sc * d and s + tc * e. The edge must have length, because
  // ee is a divisor on several paths.
  const float a = Dot(d, d), ee = Dot(e, e), b = Dot(d, e);
  const V r = V::Sub(p0, s);
  const float f = Dot(r, e), c = Dot(r, d);
  const float den = a * ee - b * b;
  float sc, tc;
  // Parallel lines have no single closest pair, so the segment's start is taken. A segment of zero
  // length also lands here, as 0 <= 0 holds.
  if (std::fabs(den) <= 1e-5f * a) {
    sc = 0.0f;
    tc = f / ee;
  } else {
    const float num = b * f - c * ee;
    // Comparing num with 0 and den clamps sc to 0..1 before any division; tc is then solved again
    // for the clamped sc.
    if (num < 0.0f) {
      sc = 0.0f;
      tc = f / ee;
    } else if (num > den) {
      sc = 1.0f;
      tc = (f + b) / ee;
    } else {
      sc = num / den;
      tc = (a * f - c * b) / den;
    }
  }
  // A segment of no length stays at its one point instead of dividing 0 by 0.
  const auto clampOnSegment = [a](float x) {
    if (!(a > 0.0f) || x < 0.0f) return 0.0f;
    return a < x ? 1.0f : x / a;
  };
  // Clamping tc moves the edge point, so sc must be solved again for that corner. For a segment
  // from (0,0,0) to (2,0,0) and an edge from (3,1,0) to (3,3,0), sc is 1 and tc is -0.5; tc
  // becomes 0 and sc stays 1, giving a squared distance of 2.
  if (tc < 0.0f) {
    tc = 0.0f;
    sc = clampOnSegment(-c);
  } else if (tc > 1.0f) {
    tc = 1.0f;
    sc = clampOnSegment(b - c);
  }
  EdgeClosest out;
  out.onSegment = V::MulAdd(p0, d, V::Splat(sc));
  out.onEdge = V::MulAdd(s, e, V::Splat(tc));
  const V u = V::Sub(out.onSegment, out.onEdge);
  out.distanceSquared = Dot(u, u);
  return out;
}

struct TriangleBlock {
  CollisionTriangle triangle;
  V start[3];
  V edge[3];
};

// Expects the ends on opposite sides of the plane. It writes out[0] without seeing a capacity, so
// the caller must have room for one contact.
uint32_t Crossing(const TriangleBlock& block, const V p[2], const V& d, const float z[2], float radius,
                  const PhysTransform& toWorld, ContactPoint* out, uint32_t triangle) {
  const V& n = block.triangle.normal;
  EdgeClosest best{V::Zero(), V::Zero(), FLT_MAX};
  for (int i = 0; i < 3; ++i) {
    const EdgeClosest c = SegmentEdgeClosest(p[0], d, block.start[i], block.edge[i]);
    if (c.distanceSquared < best.distanceSquared) best = c;
  }
  V f = best.onSegment, g = best.onEdge;
  V normal;
  float separation;
  V hit;
  // The axis pierces the triangle, so the shortest way out is sought: past the nearest edge, or by
  // drawing one end back to the plane. With z of 0.3 and -1, radius 0.1 and the edges farther off,
  // the first end wins, the normal is -n and the separation is -0.4.
  if (SegmentHitsTriangle(block.triangle, p[0], d, hit)) {
    float nearest = best.distanceSquared;
    for (int k = 0; k < 2; ++k) {
      if (z[k] * z[k] < nearest) {
        nearest = z[k] * z[k];
        f = p[k];
        g = V::Sub(p[k], Scale(n, z[k]));
      }
    }
    // Runs from the segment to the triangle, the reverse of the other branch, because the capsule
    // has to move through that point to come free.
    const V u = V::Sub(g, f);
    normal = TinyXyz(u) ? n : Scale(u, 1.0f / std::sqrt(Dot(u, u)));
    separation = -std::sqrt(Dot(u, u)) - radius;
  } else {
    const V u = V::Sub(f, g);
    normal = TinyXyz(u) ? n : Scale(u, 1.0f / std::sqrt(Dot(u, u)));
    separation = std::sqrt(Dot(u, u)) - radius;
    if (!(separation <= 0.0f)) return 0;
  }
  WriteTriangleContact(out[0], toWorld, normal, separation, g, V::Sub(f, Scale(normal, radius)), triangle);
  return 1;
}

uint32_t OneSide(const TriangleBlock& block, const V p[2], const V& d, const float z[2], float halfHeight,
                 float radius, const PhysTransform& toWorld, ContactPoint* out, uint32_t capacity, uint32_t triangle) {
  const V& n = block.triangle.normal;
  bool over[2];
  int outside = 0;
  for (int k = 0; k < 2; ++k) {
    over[k] = true;
    for (int i = 0; i < 3; ++i) {
      // Cross3(n, edge) points into the triangle, so a negative product puts the end outside that
      // edge. The small tolerance lets an end right above a border count as over the triangle.
      if (Dot(V::Sub(p[k], block.start[i]), V::Cross3(n, block.edge[i])) < -1e-5f) over[k] = false;
    }
    outside += over[k] ? 0 : 1;
  }
  uint32_t written = 0;
  // Both ends share a side or touch the plane, so the sum of their distances has the sign of that
  // side; a sum of 0 keeps n.
  const V facing = z[0] + z[1] >= 0.0f ? n : V::Negate(n);
  const float length = 2.0f * halfHeight;
  for (int k = 0; k < 2 && written < capacity; ++k) {
    if (!over[k]) continue;
    // How far the capsule's surface reaches below this end along the normal.
    const V along = V::Sub(p[1 - k], p[k]);
    const float alongLength = std::sqrt(Dot(along, along));
    const float c = alongLength > 0.0f ? -(Dot(along, facing) / alongLength) : 0.0f;
    // c is the cosine between straight down and the way to the other end. Up to this bound a line
    // down from the end leaves through the cylinder's side, beyond it through the far cap. With
    // length 2 and radius 0.5 the bound is about 0.970: c = 0.6 gives w = 0.625, and c = 1 gives 2
    // + 0.5 = 2.5.
    const float bound = length / std::sqrt(length * length + radius * radius);
    float w;
    if (c <= 0.0f) {
      w = radius;
    } else if (c <= bound) {
      w = radius / std::sqrt(1.0f - c * c);
    } else {
      w = length * c + std::sqrt(radius * radius - length * length + (length * c) * (length * c));
    }
    const V q = V::Sub(p[k], Scale(n, Dot(V::Sub(p[k], block.start[0]), n)));
    // Uses the end's distance from the plane less the radius; w affects only the point reported on
    // the capsule.
    const float separation = std::sqrt(Dot(V::Sub(q, p[k]), V::Sub(q, p[k]))) - radius;
    if (separation <= 0.0f) {
      WriteTriangleContact(out[written++], toWorld, facing, separation, q, V::Sub(p[k], Scale(facing, w)), triangle);
    }
  }
  // An end that hangs past the triangle has no contact from the loop above, so the nearest edges
  // supply one for each such end.
  if (outside == 0 || written >= capacity) return written;
  EdgeClosest e[3];
  for (int i = 0; i < 3; ++i) e[i] = SegmentEdgeClosest(p[0], d, block.start[i], block.edge[i]);
  int chosen[2];
  int count;
  if (outside == 1) {
    int best = e[0].distanceSquared < e[1].distanceSquared ? 0 : 1;
    best = e[best].distanceSquared < e[2].distanceSquared ? best : 2;
    chosen[0] = best;
    count = 1;
  } else {
    chosen[0] = e[0].distanceSquared < e[1].distanceSquared ? 0 : 1;
    const int other = 1 - chosen[0];
    // Drops the farthest of the three edges: squared distances 5, 4 and 1 choose edge 1, then edge
    // 2.
    chosen[1] = e[2].distanceSquared < e[other].distanceSquared ? 2 : other;
    count = 2;
  }
  for (int i = 0; i < count && written < capacity; ++i) {
    const EdgeClosest& c = e[chosen[i]];
    const V u = V::Sub(c.onSegment, c.onEdge);
    const float distance = std::sqrt(Dot(u, u));
    const V normal = TinyXyz(u) ? n : Scale(u, 1.0f / distance);
    const float separation = distance - radius;
    if (separation <= 0.0f) {
      WriteTriangleContact(out[written++], toWorld, normal, separation, c.onEdge, V::Sub(c.onSegment, Scale(normal, radius)),
            triangle);
    }
  }
  return written;
}

}  // namespace

uint32_t BoxTriangleContacts(const float halfExtents[3], const PhysTransform& boxIn, const float t0[3],
                             const float t1[3], const float t2[3], ContactPoint* out, uint32_t capacity,
                             uint8_t reduce, uint8_t edges) {
  PhysTransform box;
  for (int i = 0; i < 4; ++i) box.row[i] = V::ClearW(boxIn.row[i]);
  BoxHull boxHull;
  MakeBoxHull(boxHull, V::Make(halfExtents[0], halfExtents[1], halfExtents[2], 0.0f));
  TriangleHull triangleHull;
  // A triangle without area has no normal to build a polyhedron from.
  if (!MakeTriangleHull(triangleHull, Load(t0), Load(t1), Load(t2))) return 0;
  // The triangle's corners are already in the box transform's frame, hence the identity; no move
  // to world space happens here.
  return PolyhedraContacts(out, capacity, box, boxHull.hull, PhysTransform::Identity(), triangleHull.hull, reduce != 0,
                           edges != 0, PolyhedraFallback::kWhenNone);
}

uint32_t CapsuleTriangleContacts(const PhysVector4& p0, const PhysVector4& p1, const PhysVector4& halfHeight,
                                 const PhysVector4& radius, const PhysVector4& t0, const PhysVector4& t1,
                                 const PhysVector4& t2, const PhysTransform& toWorld, ContactPoint* out,
                                 uint32_t capacity, uint32_t triangle) {
  TriangleBlock block;
  block.triangle.q[0] = V::ClearW(t0);
  block.triangle.q[1] = V::ClearW(t1);
  block.triangle.q[2] = V::ClearW(t2);
  for (int i = 0; i < 3; ++i) {
    block.start[i] = block.triangle.q[i];
    block.edge[i] = V::Sub(block.triangle.q[(i + 1) % 3], block.triangle.q[i]);
    block.triangle.edge[i] = block.edge[i];
  }
  V n = V::ClearW(V::Cross3(block.edge[0], block.edge[1]));
  V::Normalize3InPlace(n);
  block.triangle.normal = n;
  block.triangle.tolerance = V::Splat(1e-5f);
  const V p[2] = {V::ClearW(p0), V::ClearW(p1)};
  const V d = V::Sub(p[1], p[0]);
  const float z[2] = {Dot(n, V::Sub(p[0], block.start[0])), Dot(n, V::Sub(p[1], block.start[0]))};
  // A product of 0 means an end lies on the plane, and it counts as one side: 0.2 and 0.5 or 0 and
  // -0.5 go to OneSide, 0.2 and -0.5 to Crossing.
  if (z[0] * z[1] >= 0.0f) {
    return OneSide(block, p, d, z, halfHeight.X(), radius.X(), toWorld, out, capacity, triangle);
  }
  return Crossing(block, p, d, z, radius.X(), toWorld, out, triangle);
}

uint32_t SphereTriangleContact(const PhysVector4& centreIn, const PhysVector4& radius,
                               const PhysVector4& contactDistanceSquared, const PhysVector4& t0, const PhysVector4& t1,
                               const PhysVector4& t2, const PhysTransform& toWorld, ContactPoint* out,
                               uint32_t triangle) {
  const V centre = V::ClearW(centreIn);
  V q;
  ClosestPointOnTriangle(q, centre, t0, t1, t2);
  q = V::ClearW(q);
  const V u = V::Sub(centre, q);
  const float distanceSquared = Dot(u, u);
  if (contactDistanceSquared.X() < distanceSquared) return 0;
  V normal;
  // A centre on the triangle comes back a rounding step off the plane in
  // any direction; it takes the triangle's normal, as an exact hit does.
  if (!TinyXyz(u)) {
    normal = Scale(u, 1.0f / std::sqrt(distanceSquared));
  } else {
    // The same direction as the cross product of the first two edges, so the winding of the
    // corners decides which way a centre on the triangle is pushed.
    normal = V::ClearW(V::Cross3(V::Sub(t1, t2), V::Sub(t2, t0)));
    V::Normalize3InPlace(normal);
  }
  // The sphere's surface point facing the triangle. A centre 0.3 above it with radius 0.5 puts c
  // 0.2 beyond q, so the separation is -0.2.
  const V c = V::Sub(centre, Scale(normal, radius.X()));
  WriteTriangleContact(out[0], toWorld, normal, -std::sqrt(Dot(V::Sub(c, q), V::Sub(c, q))), q, c, triangle);
  return 1;
}

}  // namespace motion
