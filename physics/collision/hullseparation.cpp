/*
 * Measures how far two convex hulls are apart, or how deeply they overlap, along the face normals
 * of each hull and the cross products of their edge pairs. HullHullSeparatingAxes asks
 * HullFaceQuery in both directions and then, if wanted, HullEdgeQuery, stopping at the first
 * positive separation. Otherwise the shallowest overlap decides, with a margin that favours faces
 * over edges. Results are feature indices and a separation; the contact code rebuilds the geometry
 * from the indices.
 */
#include "collision/hullseparation.h"
#include "runtime/vectorops.h"

#include <cfloat>
#include <cmath>

namespace motion {

namespace {

PhysVector4 Normal(const ConvexHull& hull, uint32_t face) { return PhysVector4::ClearW(hull.FacePlane(face)); }

// A rotation and a position without the fourth lanes.
struct SeparationFrame {
  PhysMatrix33 rotation;
  PhysVector4 position;

  PhysVector4 Rotate(const PhysVector4& d) const { return PhysVector4::ClearW(PhysMatrix33::Combine(rotation, d)); }
  PhysVector4 Point(const PhysVector4& p) const { return PhysVector4::Add(Rotate(p), position); }
};

SeparationFrame Clean(const PhysTransform& t) {
  SeparationFrame f;
  for (int i = 0; i < 3; ++i) f.rotation.row[i] = PhysVector4::ClearW(t.row[i]);
  f.position = PhysVector4::ClearW(t.row[3]);
  return f;
}

}  // namespace

HullFaceQueryResult HullFaceQuery(const PhysTransform& tx, const ConvexHull& x, const PhysTransform& ty,
                                  const ConvexHull& y) {
  const SeparationFrame fx = Clean(tx);
  const SeparationFrame fy = Clean(ty);
  HullFaceQueryResult best = {-FLT_MAX, -1};
  for (uint32_t i = 0; i < x.faceCount; ++i) {
    const PhysVector4 n = fx.Rotate(Normal(x, i));
    const float offset = x.faces[i].plane[3] + Dot(n, fx.position);
    // Y's support vertex along -n, found in Y's frame.
    const PhysVector4 m = PhysVector4::Negate(n);
    // Dots with the rows undo a rigid rotation, so one direction is rotated instead of each of Y's
    // vertices.
    const PhysVector4 local =
        PhysVector4::Make(Dot(m, fy.rotation.row[0]), Dot(m, fy.rotation.row[1]), Dot(m, fy.rotation.row[2]), 0.0f);
    uint32_t support = 0;
    float supportDot = -FLT_MAX;
    for (uint32_t v = 0; v < y.vertexCount; ++v) {
      const float dot = Dot(HullVertex(y, v), local);
      if (dot > supportDot) {
        supportDot = dot;
        support = v;
      }
    }
    // Negative values are overlap: a face at x = 1 and Y's deepest vertex at x = 0.8 give -0.2.
    // The first positive value returns at once, so it need not be the largest.
    const float s = Dot(n, fy.Point(HullVertex(y, support))) - offset;
    if (s > 0.0f) return {s, static_cast<int32_t>(i)};
    if (s > best.separation) best = {s, static_cast<int32_t>(i)};
  }
  return best;
}

HullEdgeQueryResult HullEdgeQuery(const PhysTransform& ta, const ConvexHull& a, const PhysTransform& tb,
                                  const ConvexHull& b) {
  // A in B's frame.
  const PhysTransform inverseB = PhysTransform::InverseRigid(tb);
  const SeparationFrame fa = Clean(ta);
  SeparationFrame relative;
  relative.rotation = PhysMatrix33::MultiplySimd(PhysMatrix33{{inverseB.row[0], inverseB.row[1], inverseB.row[2]}},
                                                 fa.rotation);
  relative.position = PhysVector4::ClearW(inverseB.TransformPoint(fa.position));

  HullEdgeQueryResult best = {-FLT_MAX, -1, -1};
  for (uint32_t i = 0; i < a.edgeCount; ++i) {
    const HullEdge& edgeA = a.edges[i];
    const PhysVector4 a0 = relative.Rotate(Normal(a, edgeA.face[0]));
    const PhysVector4 a1 = relative.Rotate(Normal(a, edgeA.face[1]));
    const PhysVector4 p0 = relative.Point(HullVertex(a, edgeA.vertex[0]));
    const PhysVector4 p1 = relative.Point(HullVertex(a, edgeA.vertex[1]));
    const PhysVector4 m0 = PhysVector4::Negate(a0);
    const PhysVector4 m1 = PhysVector4::Negate(a1);
    // Comes from the normals, not the edge, so A's stored vertex order does not matter. Opposite
    // normals give zero, and the pair test below then rejects each pair of this edge.
    const PhysVector4 w = PhysVector4::Cross3(m1, m0);
    const PhysVector4 sumA = PhysVector4::Add(a0, a1);
    const PhysVector4 dirA = PhysVector4::Sub(p0, p1);
    for (uint32_t j = 0; j < b.edgeCount; ++j) {
      const HullEdge& edgeB = b.edges[j];
      const PhysVector4 b0 = Normal(b, edgeB.face[0]);
      const PhysVector4 b1 = Normal(b, edgeB.face[1]);
      const PhysVector4 q0 = HullVertex(b, edgeB.vertex[0]);
      const PhysVector4 dirB = PhysVector4::Sub(q0, HullVertex(b, edgeB.vertex[1]));
      // Stands for b1 x b0, which flat hulls (opposite faces) cannot give.
      PhysVector4 e = dirB;
      // The direction relies on B's edge following the loop of face[0]; only then does first minus
      // second vertex point as b1 x b0 does. Unit length keeps the edge's size out of the
      // thresholds below.
      PhysVector4::Normalize3InPlace(e);
      const float adc = Dot(b0, w);
      const float bdc = Dot(b1, w);
      const float cba = Dot(m0, e);
      const float dba = Dot(m1, e);
      // On the unit sphere the two normals beside an edge span an arc. The pair forms a face of
      // the Minkowski difference only if B's arc crosses the negated arc of A; the first product
      // rules out arcs in opposite hemispheres. The negated comparisons also drop NaN.
      if (!(dba * adc > 1e-6f) || !(bdc * adc < -1e-6f) || !(cba * dba < -1e-6f)) continue;
      PhysVector4 axis = PhysVector4::Cross3(dirA, dirB);
      const float length = std::sqrt(Dot(axis, axis));
      if (length < 0.001f) continue;  // parallel edges
      axis = PhysVector4::Mul(axis, PhysVector4::Splat(1.0f / length));
      if (Dot(sumA, axis) < 0.0f) axis = PhysVector4::Negate(axis);  // out of A
      const float s = Dot(axis, q0) - Dot(axis, p0);
      if (best.separation < s) best = {s, static_cast<int32_t>(i), static_cast<int32_t>(j)};
      // A separating edge axis settles the question.
      if (s > 0.0f) return best;
    }
  }
  return best;
}

void HullHullSeparatingAxes(HullHullSeparation& out, const PhysTransform& ta, const ConvexHull& a,
                            const PhysTransform& tb, const ConvexHull& b, bool testEdges) {
  const HullFaceQueryResult faceA = HullFaceQuery(ta, a, tb, b);
  if (faceA.separation > 0.0f) {
    out = {kHullsSeparated, faceA.face, -1, faceA.separation};
    return;
  }
  const HullFaceQueryResult faceB = HullFaceQuery(tb, b, ta, a);
  if (faceB.separation > 0.0f) {
    out = {kHullsSeparated, -1, faceB.face, faceB.separation};
    return;
  }
  // Bounds a rival axis must exceed: a face at -0.10 gives -0.088, so an edge at -0.09 loses and
  // one at -0.08 passes. From about -0.0102 up to zero the bound is no longer negative, and no
  // overlapping rival can exceed it.
  const float boundA = 0.98f * faceA.separation + 0.01f;
  const float boundB = 0.98f * faceB.separation + 0.01f;
  if (testEdges) {
    const HullEdgeQueryResult edge = HullEdgeQuery(ta, a, tb, b);
    if (edge.separation > 0.0f) {
      out = {kHullsSeparated, edge.edgeA, edge.edgeB, edge.separation};
      return;
    }
    if (edge.separation > boundA && edge.separation > boundB) {
      out = {kHullEdgePair, edge.edgeA, edge.edgeB, edge.separation};
      return;
    }
  }
  // Equal faces go to B, since A has to beat B by the margin.
  if (faceA.separation > boundB) {
    out = {kHullFaceOfA, faceA.face, -1, faceA.separation};
  } else {
    out = {kHullFaceOfB, -1, faceB.face, faceB.separation};
  }
}

}  // namespace motion
