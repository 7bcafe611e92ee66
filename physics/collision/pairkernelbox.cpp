#include "collision/pairkernelbox.h"

#include <cmath>

#include "collision/hullcontacts.h"
#include "collision/hullfaceclip.h"
#include "collision/hullpolyhedra.h"
#include "collision/hullseparation.h"
#include "collision/pairkernelsphere.h"
#include "collision/polygonclipper.h"
#include "collision/triangleoverlap.h"
#include "runtime/convexshape.h"
#include "runtime/primitiveshapes.h"

namespace motion {

namespace {

using V = PhysVector4;

float Dot(const V& a, const V& b) { return V::Dot3(a, b).X(); }
V Scale(const V& a, float s) { return V::Mul(a, V::Splat(s)); }

// Plane {normal; offset}.
V WithNormalOffset(const V& n, float offset) {
  return {_mm_or_ps(V::ClearW(n).v, _mm_setr_ps(0.0f, 0.0f, 0.0f, offset))};
}

struct Box {
  V axis[3];
  V position;
  float h[3];
};

Box MakeBox(const PhysTransform& t, const Shape* shape) {
  Box b;
  for (int i = 0; i < 3; ++i) {
    b.axis[i] = V::ClearW(t.row[i]);
    b.h[i] = static_cast<const BoxShape*>(shape)->m_halfExtents[i];
  }
  b.position = V::ClearW(t.row[3]);
  return b;
}

struct BoxFaceSeparation {
  V axis;  // outward normal of the reference face
  float separation;
  uint8_t face;   // 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z of its own box
  uint8_t owner;  // 0-2 axes of A, 3-5 axes of B
};

// Signs of the corners 1 to 8 and the corner loops of the six faces.
constexpr float kCornerSigns[8][3] = {{1, 1, 1},   {-1, 1, 1},  {-1, -1, 1}, {1, -1, 1},
                                      {1, 1, -1},  {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
constexpr uint8_t kFaceCorners[6][4] = {{1, 4, 8, 5}, {2, 3, 7, 6}, {1, 5, 6, 2},
                                        {4, 8, 7, 3}, {1, 2, 3, 4}, {5, 6, 7, 8}};

bool BoxFaceSeparationTest(const Box& a, const Box& b, BoxFaceSeparation& out) {
  const V w = V::Sub(b.position, a.position);
  float c[3][3], ta[3], tb[3];
  for (int i = 0; i < 3; ++i) {
    ta[i] = Dot(a.axis[i], w);
    tb[i] = Dot(b.axis[i], w);
    for (int j = 0; j < 3; ++j) c[i][j] = std::fabs(Dot(a.axis[i], b.axis[j]));
  }
  float s[6];
  for (int i = 0; i < 3; ++i) {
    s[i] = std::fabs(ta[i]) - a.h[i] - (b.h[0] * c[i][0] + b.h[1] * c[i][1] + b.h[2] * c[i][2]);
    s[3 + i] = std::fabs(tb[i]) - b.h[i] - (a.h[0] * c[0][i] + a.h[1] * c[1][i] + a.h[2] * c[2][i]);
  }
  for (float x : s) {
    if (x > 0.0f) return true;
  }
  int best = 0;
  for (int k = 1; k < 6; ++k) {
    const float h = k < 3 ? a.h[k] : b.h[k - 3];
    if (s[k] > 0.98f * s[best] + 0.01f * h) best = k;
  }
  out.separation = s[best];
  out.owner = static_cast<uint8_t>(best);
  if (best < 3) {
    const bool plus = ta[best] > 0.0f;
    out.face = static_cast<uint8_t>(2 * best + (plus ? 0 : 1));
    out.axis = plus ? a.axis[best] : V::Negate(a.axis[best]);
  } else {
    const int j = best - 3;
    const bool minus = tb[j] > 0.0f;
    out.face = static_cast<uint8_t>(2 * j + (minus ? 1 : 0));
    out.axis = minus ? V::Negate(b.axis[j]) : b.axis[j];
  }
  return false;
}

struct BoxEdgeResult {
  V normal;
  float separation;
  V pointA;
  V pointB;
};

// Returns true when an edge pair beats the face axis clearly.
bool BoxEdgeSeparationTest(const BoxFaceSeparation& face, const Box& a, const Box& b, BoxEdgeResult& out) {
  // B's axes and offset in A's frame.
  V bl[3];
  for (int j = 0; j < 3; ++j) {
    bl[j] = V::Make(Dot(a.axis[0], b.axis[j]), Dot(a.axis[1], b.axis[j]), Dot(a.axis[2], b.axis[j]), 0.0f);
  }
  const V w = V::Sub(b.position, a.position);
  const V t = V::Make(Dot(a.axis[0], w), Dot(a.axis[1], w), Dot(a.axis[2], w), 0.0f);
  float best = face.separation;
  int bestKind = -1;
  V bestAxis = V::Zero();
  for (int i = 0; i < 3; ++i) {
    const V ai = V::Make(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f);
    for (int j = 0; j < 3; ++j) {
      V axis = V::Cross3(ai, bl[j]);
      if (std::fabs(axis.X()) <= 1e-6f && std::fabs(axis.Y()) <= 1e-6f && std::fabs(axis.Z()) <= 1e-6f) continue;
      axis = V::ClearW(axis);
      V::Normalize3InPlace(axis);
      const float ra = a.h[0] * std::fabs(axis.X()) + a.h[1] * std::fabs(axis.Y()) + a.h[2] * std::fabs(axis.Z());
      const float rb = b.h[0] * std::fabs(Dot(axis, bl[0])) + b.h[1] * std::fabs(Dot(axis, bl[1])) +
                       b.h[2] * std::fabs(Dot(axis, bl[2]));
      const float s = std::fabs(Dot(axis, t)) - ra - rb;
      if (s > 0.0f) return false;
      if (s > 0.98f * best + 0.1f * ra) {
        best = s;
        bestKind = 6 + 3 * i + j;
        bestAxis = axis;
      }
    }
  }
  if (bestKind < 0) return false;
  const int i = (bestKind - 6) / 3, j = (bestKind - 6) % 3;
  V d = V::Add(V::Add(Scale(a.axis[0], bestAxis.X()), Scale(a.axis[1], bestAxis.Y())),
               Scale(a.axis[2], bestAxis.Z()));
  if (Dot(d, w) <= 0.0f) d = V::Negate(d);
  V cornerA = a.position, cornerB = b.position;
  float sigma[3], tau[3];
  for (int k = 0; k < 3; ++k) {
    sigma[k] = Dot(a.axis[k], d) > 0.0f ? 1.0f : -1.0f;
    tau[k] = Dot(b.axis[k], d) > 0.0f ? -1.0f : 1.0f;
    cornerA = V::MulAdd(cornerA, a.axis[k], V::Splat(sigma[k] * a.h[k]));
    cornerB = V::MulAdd(cornerB, b.axis[k], V::Splat(tau[k] * b.h[k]));
  }
  const V edgeA = Scale(a.axis[i], -sigma[i] * 2.0f * a.h[i]);
  const V edgeB = Scale(b.axis[j], -tau[j] * 2.0f * b.h[j]);
  float s = 0.0f, u = 0.0f;
  ClosestPointsOfSegments(cornerA, edgeA, cornerB, edgeB, s, u);
  out.pointA = V::MulAdd(cornerA, edgeA, V::Splat(s));
  out.pointB = V::MulAdd(cornerB, edgeB, V::Splat(u));
  V::Normalize3InPlace(d);
  out.normal = V::ClearW(d);
  out.separation = best;
  return true;
}

}  // namespace

uint32_t BoxBoxContacts(const SubPairContext& context, ContactPoint* out, uint32_t capacity) {
  const Box a = MakeBox(context.transformA, context.shapeA);
  const Box b = MakeBox(context.transformB, context.shapeB);
  BoxFaceSeparation face;
  if (BoxFaceSeparationTest(a, b, face)) return 0;
  if (context.testEdgeAxes != 0) {
    BoxEdgeResult edge;
    if (BoxEdgeSeparationTest(face, a, b, edge)) {
      WriteContact(out[0], edge.normal, edge.separation, edge.pointA, edge.pointB, kBoxEdgeFeature);
      return 1;
    }
  }
  const bool onA = face.owner < 3;
  const Box& ref = onA ? a : b;
  const Box& inc = onA ? b : a;
  const int r = face.owner % 3;
  const int u = r == 0 ? 1 : 0, v = r == 2 ? 1 : 2;
  V planes[5];
  const float pu = Dot(ref.axis[u], ref.position), pv = Dot(ref.axis[v], ref.position);
  planes[0] = WithNormalOffset(V::Negate(ref.axis[u]), ref.h[u] - pu);
  planes[1] = WithNormalOffset(ref.axis[u], ref.h[u] + pu);
  planes[2] = WithNormalOffset(V::Negate(ref.axis[v]), ref.h[v] - pv);
  planes[3] = WithNormalOffset(ref.axis[v], ref.h[v] + pv);
  const V referencePlane = WithNormalOffset(face.axis, ref.h[r] + Dot(face.axis, ref.position));

  // The incident face: the face of the other box most opposed to the axis.
  float g[3];
  for (int k = 0; k < 3; ++k) g[k] = -Dot(face.axis, inc.axis[k]);
  const float gx = std::fabs(g[0]), gy = std::fabs(g[1]), gz = std::fabs(g[2]);
  int k;
  if (gx < gy) {
    k = gy < gz ? 2 : 1;
  } else {
    k = gx < gz ? 2 : 0;
  }
  const uint32_t incidentFace = static_cast<uint32_t>(2 * k + (g[k] > 0.0f ? 0 : 1));
  V points[8];
  for (int i = 0; i < 4; ++i) {
    const uint8_t corner = kFaceCorners[incidentFace][i];
    V p = inc.position;
    for (int m = 0; m < 3; ++m) p = V::MulAdd(p, inc.axis[m], V::Splat(kCornerSigns[corner - 1][m] * inc.h[m]));
    points[i] = WithFeature(p, BoxCornerFeature(corner, incidentFace, face.face));
  }
  uint32_t count = ClipPolygonByPlanes(points, 4, 8, planes, 4);
  float depths[8];
  count = DepthFilter(depths, points, count, referencePlane, context.reduceContacts != 0);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < capacity; ++i) {
    const float depth = depths[i];
    if (!(depth < 0.0f)) continue;
    const V p = V::ClearW(points[i]);
    const V projected = V::Sub(p, Scale(face.axis, depth));
    if (onA) {
      WriteContact(out[written], face.axis, depth, projected, p, FeatureOf(points[i]));
    } else {
      WriteContact(out[written], V::Negate(face.axis), depth, p, projected, FeatureOf(points[i]));
    }
    ++written;
  }
  return written;
}

bool BoxBoxFunctor::Overlap(const SubPairContext& context) const {
  const Box a = MakeBox(context.transformA, context.shapeA);
  const Box b = MakeBox(context.transformB, context.shapeB);
  float rm[3][3], e[3][3], t[3];
  const V w = V::Sub(b.position, a.position);
  for (int i = 0; i < 3; ++i) {
    t[i] = Dot(w, a.axis[i]);
    for (int j = 0; j < 3; ++j) {
      rm[i][j] = Dot(a.axis[i], b.axis[j]);
      e[i][j] = std::fabs(rm[i][j]) + 0.00001f;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(t[i]) > a.h[i] + b.h[0] * e[i][0] + b.h[1] * e[i][1] + b.h[2] * e[i][2]) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const float lhs = std::fabs(t[0] * rm[0][j] + t[1] * rm[1][j] + t[2] * rm[2][j]);
    if (lhs > a.h[0] * e[0][j] + a.h[1] * e[1][j] + a.h[2] * e[2][j] + b.h[j]) return false;
  }
  // Axes Ai x Bj; (i1, i2) are the other two axes of A, (k, l) of B.
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int k = j == 0 ? 1 : 0, l = j == 2 ? 1 : 2;
      const float lhs = std::fabs(t[i2] * rm[i1][j] - t[i1] * rm[i2][j]);
      const float rhs = a.h[i1] * e[i2][j] + a.h[i2] * e[i1][j] + b.h[k] * e[i][l] + b.h[l] * e[i][k];
      if (lhs > rhs) return false;
    }
  }
  return true;
}

namespace {

const ConvexHull* HullOf(const Shape* shape) { return static_cast<const ConvexShape*>(shape)->m_hull; }

PhysTransform Cleared(const PhysTransform& t) {
  PhysTransform c;
  for (int i = 0; i < 4; ++i) c.row[i] = V::ClearW(t.row[i]);
  return c;
}

uint32_t PolyhedraContacts(const SubPairContext& context, const ConvexHull& a, const ConvexHull& b,
                           ContactPoint* out, uint32_t capacity) {
  const PhysTransform ta = Cleared(context.transformA), tb = Cleared(context.transformB);
  HullHullSeparation separation;
  HullHullSeparatingAxes(separation, ta, a, tb, b, context.testEdgeAxes != 0);
  return HullHullContacts(out, capacity, ta, a, tb, b, separation, context.reduceContacts != 0);
}

}  // namespace

uint32_t BoxHullFunctor::Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const {
  const ConvexHull* hull = HullOf(context.shapeB);
  if (hull == nullptr) return 0;
  const float* h = static_cast<const BoxShape*>(context.shapeA)->m_halfExtents;
  BoxHull box;
  MakeBoxHull(box, V::Make(h[0], h[1], h[2], 0.0f));
  return PolyhedraContacts(context, box.hull, *hull, out, capacity);
}

uint32_t HullHullFunctor::Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const {
  const ConvexHull* a = HullOf(context.shapeA);
  const ConvexHull* b = HullOf(context.shapeB);
  if (a == nullptr || b == nullptr) return 0;
  return PolyhedraContacts(context, *a, *b, out, capacity);
}

}  // namespace motion
