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
// offsets of B from A along them.
struct BoxFaceAxes {
  float s[6];
  float t[6];
};

BoxFaceAxes FaceAxes(const Box& a, const Box& b) {
  const V w = V::Sub(b.position, a.position);
  float c[3][3];
  BoxFaceAxes f;
  for (int i = 0; i < 3; ++i) {
    f.t[i] = Dot(a.axis[i], w);
    f.t[3 + i] = Dot(b.axis[i], w);
    for (int j = 0; j < 3; ++j) c[i][j] = std::fabs(Dot(a.axis[i], b.axis[j]));
  }
  for (int i = 0; i < 3; ++i) {
    f.s[i] = std::fabs(f.t[i]) - a.h[i] - (b.h[0] * c[i][0] + b.h[1] * c[i][1] + b.h[2] * c[i][2]);
    f.s[3 + i] = std::fabs(f.t[3 + i]) - b.h[i] - (a.h[0] * c[0][i] + a.h[1] * c[1][i] + a.h[2] * c[2][i]);
  }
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

bool BoxFaceSeparationTest(const Box& a, const Box& b, BoxFaceSeparation& out) {
  const BoxFaceAxes f = FaceAxes(a, b);
  for (float x : f.s) {
    if (x > 0.0f) return true;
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

// Separation s along the unit edge axis of A's axis i and B's axis j (in
// A's frame) and A's extent rA along it; false for parallel axes.
bool EdgeAxis(const Box& a, const Box& b, const BoxEdgeFrame& f, int i, int j, V& axis, float& s, float& ra) {
  const V ai = V::Make(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f);
  axis = V::Cross3(ai, f.bl[j]);
  if (std::fabs(axis.X()) <= 1e-6f && std::fabs(axis.Y()) <= 1e-6f && std::fabs(axis.Z()) <= 1e-6f) return false;
  axis = V::ClearW(axis);
  V::Normalize3InPlace(axis);
  ra = a.h[0] * std::fabs(axis.X()) + a.h[1] * std::fabs(axis.Y()) + a.h[2] * std::fabs(axis.Z());
  const float rb = b.h[0] * std::fabs(Dot(axis, f.bl[0])) + b.h[1] * std::fabs(Dot(axis, f.bl[1])) +
                   b.h[2] * std::fabs(Dot(axis, f.bl[2]));
  s = std::fabs(Dot(axis, f.t)) - ra - rb;
  return true;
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
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      V candidate;
      float s, ra;
      if (!EdgeAxis(a, b, f, i, j, candidate, s, ra)) continue;
      if (s > 0.0f) return false;
      if (preferFaces ? s > 0.98f * best + 0.1f * ra : s > best) {
        best = s;
        kind = 6 + 3 * i + j;
        axis = candidate;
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
bool DeepestAxisContact(const Box& a, const Box& b, bool testEdges, ContactPoint& out) {
  const BoxFaceAxes faces = FaceAxes(a, b);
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
      DeepestAxisContact(a, b, context.testEdgeAxes != 0, deepest) &&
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
