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
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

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
constexpr float kBoxCornerSigns[8][3] = {{1, 1, 1},   {-1, 1, 1},  {-1, -1, 1}, {1, -1, 1},
                                      {1, 1, -1},  {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
constexpr uint8_t kFaceCorners[6][4] = {{1, 4, 8, 5}, {2, 3, 7, 6}, {1, 5, 6, 2},
                                        {4, 8, 7, 3}, {1, 2, 3, 4}, {5, 6, 7, 8}};

// Separations along the six face axes (A's X, Y, Z, then B's), with the
// offsets of B from A along them; places 6 and 7 are scratch.
struct BoxFaceAxes {
  float s[8];
  float t[8];
};

// The three axes as the columns of the rows returned: lane i of row k is
// component k of axis i (lane 3 is 0).
PhysMatrix33 Transposed(const V axis[3]) { return PhysMatrix33::Transpose({{axis[0], axis[1], axis[2]}}); }

// Lane i: the dot product of axis i (the columns of rows) with v, each
// lane summed as Dot3 sums, (x*x' + y*y') + z*z'.
V DotEach(const V rows[3], const V& v) {
  return V::Add(V::Add(V::Mul(rows[0], V::SplatX(v)), V::Mul(rows[1], V::SplatY(v))), V::Mul(rows[2], V::SplatZ(v)));
}

// Lane i: (|t_i| - h_i) - ((e0 c0_i + e1 c1_i) + e2 c2_i), the separation
// along axis i of one box, h its half extents, e the other's and c the
// absolute cosines with the other's axes.
V Separations(const V& t, const V& h, const float e[3], const V c[3]) {
  const V reach = V::Add(V::Add(V::Mul(V::Splat(e[0]), c[0]), V::Mul(V::Splat(e[1]), c[1])), V::Mul(V::Splat(e[2]), c[2]));
  return V::Sub(V::Sub(V::Abs(t), h), reach);
}

// Each value is formed by the same operations in the same order as a
// scalar Dot of the axes would, four lanes at a time.
BoxFaceAxes FaceAxes(const Box& a, const Box& b) {
  const V w = V::Sub(b.position, a.position);
  const PhysMatrix33 ra = Transposed(a.axis), rb = Transposed(b.axis);
  V byA[3], byB[3];
  for (int j = 0; j < 3; ++j) {
    byA[j] = V::Abs(DotEach(ra.row, b.axis[j]));  // lane i: |a_i . b_j|
    byB[j] = V::Abs(DotEach(rb.row, a.axis[j]));  // lane i: |b_i . a_j|
  }
  const V tA = DotEach(ra.row, w), tB = DotEach(rb.row, w);
  BoxFaceAxes f;
  _mm_storeu_ps(f.t, tA.v);
  _mm_storeu_ps(f.t + 3, tB.v);
  _mm_storeu_ps(f.s, Separations(tA, V::Make(a.h[0], a.h[1], a.h[2], 0.0f), b.h, byA).v);
  _mm_storeu_ps(f.s + 3, Separations(tB, V::Make(b.h[0], b.h[1], b.h[2], 0.0f), a.h, byB).v);
  return f;
}

// Face axis k of f as a reference face facing the other box.
BoxFaceSeparation FaceOfAxis(const Box& a, const Box& b, const BoxFaceAxes& f, int k) {
  BoxFaceSeparation out;
  out.separation = f.s[k];
  out.owner = static_cast<uint8_t>(k);
  if (k < 3) {
    const bool plus = f.t[k] > 0.0f;
    out.face = static_cast<uint8_t>(2 * k + (plus ? 0 : 1));
    out.axis = plus ? a.axis[k] : V::Negate(a.axis[k]);
  } else {
    const int j = k - 3;
    const bool minus = f.t[k] > 0.0f;
    out.face = static_cast<uint8_t>(2 * j + (minus ? 1 : 0));
    out.axis = minus ? V::Negate(b.axis[j]) : b.axis[j];
  }
  return out;
}

bool BoxFaceSeparationTest(const Box& a, const Box& b, const BoxFaceAxes& f, BoxFaceSeparation& out) {
  for (int k = 0; k < 6; ++k) {
    if (f.s[k] > 0.0f) return true;
  }
  int best = 0;
  for (int k = 1; k < 6; ++k) {
    const float h = k < 3 ? a.h[k] : b.h[k - 3];
    if (f.s[k] > 0.98f * f.s[best] + 0.01f * h) best = k;
  }
  out = FaceOfAxis(a, b, f, best);
  return false;
}

struct BoxEdgeResult {
  V normal;
  float separation;
  V pointA;
  V pointB;
};

// B's axes and offset in A's frame, where the edge axes ai x bj are formed.
struct BoxEdgeFrame {
  V bl[3];
  V t;
  V w;  // B's offset from A in world space
};

BoxEdgeFrame EdgeFrame(const Box& a, const Box& b) {
  BoxEdgeFrame f;
  for (int j = 0; j < 3; ++j) {
    f.bl[j] = V::Make(Dot(a.axis[0], b.axis[j]), Dot(a.axis[1], b.axis[j]), Dot(a.axis[2], b.axis[j]), 0.0f);
  }
  f.w = V::Sub(b.position, a.position);
  f.t = V::Make(Dot(a.axis[0], f.w), Dot(a.axis[1], f.w), Dot(a.axis[2], f.w), 0.0f);
  return f;
}

// The edge axes of A's axis i with B's three axes (in A's frame), one to a
// lane j: the unit axis (x, y, z), the separation s along it and A's extent
// ra; a lane of parallel axes is left out (bit j of parallel). Each lane
// takes the operations Cross3, Normalize3InPlace and Dot would on that
// axis alone, in the same order.
struct EdgeAxesOfA {
  V x, y, z, s, ra;
  int parallel;
};

EdgeAxesOfA EdgeAxes(const Box& a, const Box& b, const BoxEdgeFrame& f, const V bl[3], int i) {
  const V ex = V::Splat(i == 0 ? 1.0f : 0.0f), ey = V::Splat(i == 1 ? 1.0f : 0.0f), ez = V::Splat(i == 2 ? 1.0f : 0.0f);
  const V cx = V::Sub(V::Mul(ey, bl[2]), V::Mul(ez, bl[1]));
  const V cy = V::Sub(V::Mul(ez, bl[0]), V::Mul(ex, bl[2]));
  const V cz = V::Sub(V::Mul(ex, bl[1]), V::Mul(ey, bl[0]));
  const __m128 tiny = _mm_set1_ps(1e-6f);
  const __m128 flat = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(V::Abs(cx).v, tiny), _mm_cmple_ps(V::Abs(cy).v, tiny)),
                                 _mm_cmple_ps(V::Abs(cz).v, tiny));
  EdgeAxesOfA e;
  e.parallel = _mm_movemask_ps(flat);
  // Parallel lanes divide by one instead of zero; they are not read.
  const __m128 length = _mm_sqrt_ps(V::Add(V::Add(V::Mul(cx, cx), V::Mul(cy, cy)), V::Mul(cz, cz)).v);
  const V l = {_mm_or_ps(_mm_and_ps(flat, _mm_set1_ps(1.0f)), _mm_andnot_ps(flat, length))};
  e.x = {_mm_div_ps(cx.v, l.v)};
  e.y = {_mm_div_ps(cy.v, l.v)};
  e.z = {_mm_div_ps(cz.v, l.v)};
  const V axes[3] = {e.x, e.y, e.z};  // lane j: axis j's components
  e.ra = V::Add(V::Add(V::Mul(V::Splat(a.h[0]), V::Abs(e.x)), V::Mul(V::Splat(a.h[1]), V::Abs(e.y))),
                V::Mul(V::Splat(a.h[2]), V::Abs(e.z)));
  const V rb = V::Add(V::Add(V::Mul(V::Splat(b.h[0]), V::Abs(DotEach(axes, f.bl[0]))),
                             V::Mul(V::Splat(b.h[1]), V::Abs(DotEach(axes, f.bl[1])))),
                      V::Mul(V::Splat(b.h[2]), V::Abs(DotEach(axes, f.bl[2]))));
  e.s = V::Sub(V::Sub(V::Abs(DotEach(axes, f.t)), e.ra), rb);
  return e;
}

// The edge contact of kind 6 + 3i + j: the closest points of the two
// boxes' support edges along the axis (A's frame), normal from A to B.
void EdgeContactPoints(const Box& a, const Box& b, const BoxEdgeFrame& f, int kind, const V& axis, float separation,
                       BoxEdgeResult& out) {
  const int i = (kind - 6) / 3, j = (kind - 6) % 3;
  V d = V::Add(V::Add(Scale(a.axis[0], axis.X()), Scale(a.axis[1], axis.Y())), Scale(a.axis[2], axis.Z()));
  if (Dot(d, f.w) <= 0.0f) d = V::Negate(d);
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
  out.separation = separation;
}

// Searches the nine edge axes for one that beats best: by the rule that
// favours faces (s > 0.98 best + 0.1 rA) or, without it, by being larger.
// best, kind and axis take the winner's values; kind stays -1 when none
// wins. False when an edge axis separates the boxes, which ends the search.
bool SearchEdgeAxes(const Box& a, const Box& b, const BoxEdgeFrame& f, bool preferFaces, float& best, int& kind,
                    V& axis) {
  kind = -1;
  const PhysMatrix33 bl = Transposed(f.bl);  // lane j of row k: component k of B's axis j in A's frame
  for (int i = 0; i < 3; ++i) {
    const EdgeAxesOfA e = EdgeAxes(a, b, f, bl.row, i);
    alignas(16) float x[4], y[4], z[4], s[4], ra[4];
    _mm_store_ps(x, e.x.v);
    _mm_store_ps(y, e.y.v);
    _mm_store_ps(z, e.z.v);
    _mm_store_ps(s, e.s.v);
    _mm_store_ps(ra, e.ra.v);
    for (int j = 0; j < 3; ++j) {
      if ((e.parallel >> j & 1) != 0) continue;
      if (s[j] > 0.0f) return false;
      if (preferFaces ? s[j] > 0.98f * best + 0.1f * ra[j] : s[j] > best) {
        best = s[j];
        kind = 6 + 3 * i + j;
        axis = V::Make(x[j], y[j], z[j], 0.0f);
      }
    }
  }
  return true;
}

// Returns true when an edge pair beats the face axis clearly.
bool BoxEdgeSeparationTest(const BoxFaceSeparation& face, const Box& a, const Box& b, BoxEdgeResult& out) {
  const BoxEdgeFrame f = EdgeFrame(a, b);
  float best = face.separation;
  int kind;
  V axis;
  if (!SearchEdgeAxes(a, b, f, true, best, kind, axis) || kind < 0) return false;
  EdgeContactPoints(a, b, f, kind, axis, best, out);
  return true;
}

// A face contact at p, depth below the reference face: normal from A to
// B, the other point p's projection on the face.
void WriteBoxFaceContact(ContactPoint& out, const BoxFaceSeparation& face, const V& p, float depth, uint32_t feature) {
  const V projected = V::Sub(p, Scale(face.axis, depth));
  if (face.owner < 3) {
    WriteContact(out, face.axis, depth, projected, p, feature);
  } else {
    WriteContact(out, V::Negate(face.axis), depth, p, projected, feature);
  }
}

// The incident face of the other box for a reference face: the one most
// opposed to its normal.
uint32_t IncidentFace(const BoxFaceSeparation& face, const Box& inc) {
  float g[3];
  for (int k = 0; k < 3; ++k) g[k] = -Dot(face.axis, inc.axis[k]);
  const float gx = std::fabs(g[0]), gy = std::fabs(g[1]), gz = std::fabs(g[2]);
  int k;
  if (gx < gy) {
    k = gy < gz ? 2 : 1;
  } else {
    k = gx < gz ? 2 : 0;
  }
  return static_cast<uint32_t>(2 * k + (g[k] > 0.0f ? 0 : 1));
}

// Corner number (1 to 8) of a box corner from its signs.
uint8_t CornerNumber(const float signs[3]) {
  for (uint8_t c = 0; c < 8; ++c) {
    if (kBoxCornerSigns[c][0] == signs[0] && kBoxCornerSigns[c][1] == signs[1] && kBoxCornerSigns[c][2] == signs[2]) {
      return static_cast<uint8_t>(c + 1);
    }
  }
  return 0;
}

// One contact along the least-penetration axis, for a face manifold that
// missed the penetration: the other box's deepest corner below a face, or,
// when edge axes are asked for, the closest points of two edges. False
// when some axis of all fifteen separates the boxes.
bool DeepestAxisContact(const Box& a, const Box& b, const BoxFaceAxes& faces, bool testEdges, ContactPoint& out) {
  int bestFace = 0;
  for (int k = 1; k < 6; ++k) {
    if (faces.s[k] > faces.s[bestFace]) bestFace = k;
  }
  float best = faces.s[bestFace];
  if (best > 0.0f) return false;
  const BoxEdgeFrame f = EdgeFrame(a, b);
  int kind;
  V axis;
  if (!SearchEdgeAxes(a, b, f, false, best, kind, axis)) return false;
  if (testEdges && kind >= 0) {
    BoxEdgeResult edge;
    EdgeContactPoints(a, b, f, kind, axis, best, edge);
    WriteContact(out, edge.normal, edge.separation, edge.pointA, edge.pointB, kBoxEdgeFeature);
    return true;
  }
  const BoxFaceSeparation face = FaceOfAxis(a, b, faces, bestFace);
  const bool onA = face.owner < 3;
  const Box& ref = onA ? a : b;
  const Box& inc = onA ? b : a;
  float signs[3];
  V corner = inc.position;
  for (int m = 0; m < 3; ++m) {
    signs[m] = Dot(inc.axis[m], face.axis) > 0.0f ? -1.0f : 1.0f;
    corner = V::MulAdd(corner, inc.axis[m], V::Splat(signs[m] * inc.h[m]));
  }
  const float depth = Dot(face.axis, corner) - (ref.h[face.owner % 3] + Dot(face.axis, ref.position));
  WriteBoxFaceContact(out, face, corner, depth, BoxCornerFeature(CornerNumber(signs), IncidentFace(face, inc), face.face));
  return true;
}

}  // namespace

uint32_t BoxBoxContacts(const SubPairContext& context, ContactPoint* out, uint32_t capacity) {
  const Box a = MakeBox(context.transformA, context.shapeA);
  const Box b = MakeBox(context.transformB, context.shapeB);
  const BoxFaceAxes faces = FaceAxes(a, b);
  BoxFaceSeparation face;
  if (BoxFaceSeparationTest(a, b, faces, face)) return 0;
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

  const uint32_t incidentFace = IncidentFace(face, inc);
  V points[8];
  for (int i = 0; i < 4; ++i) {
    const uint8_t corner = kFaceCorners[incidentFace][i];
    V p = inc.position;
    for (int m = 0; m < 3; ++m) p = V::MulAdd(p, inc.axis[m], V::Splat(kBoxCornerSigns[corner - 1][m] * inc.h[m]));
    points[i] = WithFeature(p, BoxCornerFeature(corner, incidentFace, face.face));
  }
  uint32_t count = ClipPolygonByPlanes(points, 4, 8, planes, 4);
  // Points on the reference face and within kBoxTouchingGap above it count:
  // boxes placed exactly on each other must hold from the first step, and
  // a resting box that tilts by a hair must keep the corners it lifts, or
  // it tips over the edge that is left.
  float depths[8];
  const V filterPlane = WithNormalOffset(face.axis, referencePlane.W() + kBoxTouchingGap);
  count = DepthFilter(depths, points, count, filterPlane, context.reduceContacts != 0);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < capacity; ++i) {
    const float depth = Dot(referencePlane, points[i]) - referencePlane.W();
    if (!(depth <= kBoxTouchingGap)) continue;
    WriteBoxFaceContact(out[written++], face, V::ClearW(points[i]), depth, FeatureOf(points[i]));
  }
  // Clipping can keep nothing, or only shallow points, of boxes that
  // overlap (an edge crossing a face near its rim, a corner beside the
  // reference face): the least-penetration axis gives the contact then.
  ContactPoint deepest;
  if (capacity != 0 && ContactsMissPenetration(out, written, face.separation) &&
      DeepestAxisContact(a, b, faces, context.testEdgeAxes != 0, deepest) &&
      ContactsMissPenetration(out, written, deepest.separation)) {
    out[0] = deepest;
    return 1;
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

// Box or hull against hull, with the context's transforms and switches.
uint32_t ContextPolyhedraContacts(const SubPairContext& context, const ConvexHull& a, const ConvexHull& b,
                                  ContactPoint* out, uint32_t capacity) {
  return PolyhedraContacts(out, capacity, Cleared(context.transformA), a, Cleared(context.transformB), b,
                           context.reduceContacts != 0, context.testEdgeAxes != 0, PolyhedraFallback::kWhenNoneOrShallow);
}

}  // namespace

uint32_t BoxHullFunctor::Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const {
  const ConvexHull* hull = HullOf(context.shapeB);
  if (hull == nullptr) return 0;
  const float* h = static_cast<const BoxShape*>(context.shapeA)->m_halfExtents;
  BoxHull box;
  MakeBoxHull(box, V::Make(h[0], h[1], h[2], 0.0f));
  return ContextPolyhedraContacts(context, box.hull, *hull, out, capacity);
}

uint32_t HullHullFunctor::Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const {
  const ConvexHull* a = HullOf(context.shapeA);
  const ConvexHull* b = HullOf(context.shapeB);
  if (a == nullptr || b == nullptr) return 0;
  return ContextPolyhedraContacts(context, *a, *b, out, capacity);
}

}  // namespace motion
