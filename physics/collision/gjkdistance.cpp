/*
 * Finds the closest points and the distance between two convex sets by running GJK on the
 * difference B - A, where the distance sought is that from the origin. Each entry point wraps its
 * proxies in small support structs and hands them to the one template loop, RunGjk. A round takes
 * a search direction from the simplex, adds the support vertex found there, and lets
 * GjkReduceSimplex cut the simplex down to the part nearest the origin. The weights left by the
 * last accepted reduction then blend the stored points of A and B into the answer. All working
 * state lives on the stack.
 */
#include "collision/gjkdistance.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "runtime/convexshape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// Slots of a simplex vertex's vectors.
enum { kPointA = 0, kPointB = 1, kW = 2, kWeight = 3 };

// 2^-46, compared with the squared length of the search direction.
constexpr float kDirectionTolerance = 1.4210855e-14f;
// Less than this share of the previous squared distance is no progress.
constexpr float kProgressFactor = 0.999999f;
// A distance left below this many float steps of the coordinates is the
// rounding of a run that ended with the origin on the simplex (the search
// direction vanished), not a gap: the sets touch or intersect.
constexpr float kTouchingSteps = 64.0f * FLT_EPSILON;

// Local direction of a world direction for a proxy's rotation rows.
PhysVector4 ToLocal(const PhysVector4 row[3], const PhysVector4& d) {
  // The rows are the local axes in world space, so three dot products apply the inverse rotation.
  // This holds only while the rows are orthonormal.
  return PhysVector4::Make(Dot(row[0], d), Dot(row[1], d), Dot(row[2], d), 0.0f);
}

PhysVector4 RowsToWorld(const PhysVector4 row[3], const PhysVector4& translation, const PhysVector4& local) {
  PhysVector4 r = PhysVector4::Mul(PhysVector4::SplatX(local), row[0]);
  r = PhysVector4::MulAdd(r, PhysVector4::SplatY(local), row[1]);
  r = PhysVector4::MulAdd(r, PhysVector4::SplatZ(local), row[2]);
  return PhysVector4::ClearW(PhysVector4::Add(r, translation));
}

// Holds the proxy by reference, so the proxy must outlive the run. Initial returns the
// all-positive corner, which Support labels 0, matching the feature ids RunGjk gives its first
// vertex.
struct BoxSupport {
  const GjkBoxProxy& p;
  PhysVector4 Initial() const { return RowsToWorld(p.row, p.translation, p.halfExtents); }
  PhysVector4 Support(const PhysVector4& d, uint32_t& feature) const {
    const PhysVector4 l = ToLocal(p.row, d);
    // A zero component counts as positive.
    const float cx = l.X() < 0.0f ? -p.halfExtents.X() : p.halfExtents.X();
    const float cy = l.Y() < 0.0f ? -p.halfExtents.Y() : p.halfExtents.Y();
    const float cz = l.Z() < 0.0f ? -p.halfExtents.Z() : p.halfExtents.Z();
    // One hex digit per axis marks a negative side, giving each of the eight corners its own id. A
    // local direction of (-1, 2, -3) picks (-hx, hy, -hz) and gives 0x101.
    feature = (l.X() < 0.0f ? 0x100u : 0u) + (l.Y() < 0.0f ? 0x10u : 0u) + (l.Z() < 0.0f ? 0x1u : 0u);
    return RowsToWorld(p.row, p.translation, PhysVector4::Make(cx, cy, cz, 0.0f));
  }
};

// The feature id is the hull's vertex index, so starting from vertex 0 agrees with the zero ids of
// the first simplex vertex.
struct ConvexSupport {
  const GjkConvexProxy& p;
  PhysVector4 Initial() const { return RowsToWorld(p.row, p.translation, p.shape->Vertex(0)); }
  PhysVector4 Support(const PhysVector4& d, uint32_t& feature) const {
    feature = p.shape->FindSupportVertexCopy(ToLocal(p.row, d));
    return RowsToWorld(p.row, p.translation, p.shape->Vertex(feature));
  }
};

struct PointSupport {
  const PhysVector4& p;
  PhysVector4 Initial() const { return PhysVector4::ClearW(p); }
  PhysVector4 Support(const PhysVector4&, uint32_t& feature) const {
    feature = 0;
    return PhysVector4::ClearW(p);
  }
};

struct SegmentSupport {
  const GjkSegmentProxy& p;
  PhysVector4 Initial() const { return PhysVector4::ClearW(p.p0); }
  PhysVector4 Support(const PhysVector4& d, uint32_t& feature) const {
    // A direction perpendicular to the segment gives p0, so a tie always produces the same feature
    // id.
    const bool far = Dot(Sub(p.p1, p.p0), d) > 0.0f;
    feature = far ? 1 : 0;
    return PhysVector4::ClearW(far ? p.p1 : p.p0);
  }
};

struct TriangleSupport {
  const GjkTriangleProxy& p;
  PhysVector4 Initial() const { return PhysVector4::ClearW(p.t0); }
  PhysVector4 Support(const PhysVector4& d, uint32_t& feature) const {
    const float a = Dot(p.t0, d), b = Dot(p.t1, d), c = Dot(p.t2, d);
    // Ties go to the later corner.
    if (a > b && a > c) {
      feature = 0;
      return PhysVector4::ClearW(p.t0);
    }
    feature = b > c ? 1 : 2;
    return PhysVector4::ClearW(b > c ? p.t1 : p.t2);
  }
};

// The vertex of B - A, that is, the point of B minus the point of A.
const PhysVector4& W(const GjkSimplex& s, int i) { return s.vertex[i].vector[kW]; }

// The simplex becomes the old slots of order, in that order, with weights.
void Keep(GjkSimplex& s, std::initializer_list<int> order, std::initializer_list<float> weights) {
  // Gathered in a copy because the order may permute slots: for {2, 0}, writing in place would
  // overwrite slot 0 before it was read. Both lists must have the same length, as the second one
  // sets the final count.
  GjkSimplexVertex kept[4];
  uint32_t n = 0;
  for (int slot : order) kept[n++] = s.vertex[slot];
  n = 0;
  for (float w : weights) kept[n++].vector[kWeight] = PhysVector4::Splat(w);
  for (uint32_t i = 0; i < n; ++i) s.vertex[i] = kept[i];
  s.count = n;
}

float Ratio(float numerator, float denominator) { return numerator * (1.0f / denominator); }

// Barycentric numerators of the origin's projection on triangle (a, b, c),
// and their common denominator n . n.
struct TriangleNumerators {
  float u[3];
  float nn;

  TriangleNumerators(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
    const PhysVector4 n = Cross(Sub(b, a), Sub(c, a));
    // Each numerator belongs to the corner left out of its cross product, and the three add up to
    // n . n. For a = (0,0,1), b = (1,0,1), c = (0,1,1), n is (0,0,1) and the numerators are 1, 0,
    // 0: the origin projects onto a.
    u[0] = Dot(n, Cross(b, c));
    u[1] = Dot(n, Cross(c, a));
    u[2] = Dot(n, Cross(a, b));
    nn = Dot(n, n);
  }
  // Strict tests leave projections on an edge to the edge cases, and nn > 0 keeps the later
  // division from being by zero.
  bool AllPositive() const { return u[0] > 0.0f && u[1] > 0.0f && u[2] > 0.0f && nn > 0.0f; }
};

// Weights of a and b for the origin's projection on segment (a, b).
struct EdgeNumerators {
  float ofA, ofB, ee;

  EdgeNumerators(const PhysVector4& a, const PhysVector4& b) {
    const PhysVector4 e = Sub(b, a);
    // The two numerators add up to ee. For a = (-1,0,0) and b = (3,0,0) they are 12 and 4 out of
    // 16, so the weights 0.75 and 0.25 blend to the origin.
    ofA = Dot(e, b);
    ofB = -Dot(e, a);
    ee = Dot(e, e);
  }
  bool BothPositive() const { return ofA > 0.0f && ofB > 0.0f; }
};

void ReduceSegment(GjkSimplex& s) {
  const EdgeNumerators e(W(s, 0), W(s, 1));
  // Tested first so that a zero-length segment, where both numerators are 0, keeps vertex 0 and
  // never reaches the division.
  if (e.ofB <= 0.0f) {
    Keep(s, {0}, {1.0f});
  } else if (e.ofA <= 0.0f) {
    Keep(s, {1}, {1.0f});
  } else {
    Keep(s, {0, 1}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
  }
}

// Edge (0, 1) of a triangle; a zero-length edge keeps its first end.
void KeepFirstEdge(GjkSimplex& s) {
  const EdgeNumerators e(W(s, 0), W(s, 1));
  if (e.ee > 0.0f) {
    Keep(s, {0, 1}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
  } else {
    Keep(s, {0}, {1.0f});
  }
}

void ReduceTriangle(GjkSimplex& s) {
  const PhysVector4 w0 = W(s, 0), w1 = W(s, 1), w2 = W(s, 2);
  // Slot 2 is the vertex RunGjk has just added. If neither edge leaving it leads closer to the
  // origin, that vertex alone is nearest.
  if (-Dot(Sub(w0, w2), w2) <= 0.0f && Dot(Sub(w2, w1), w2) <= 0.0f) {
    Keep(s, {2}, {1.0f});
    return;
  }
  const TriangleNumerators t(w0, w1, w2);
  // The origin lies beyond the edge opposite the newest vertex, or the triangle is degenerate, so
  // the new vertex is dropped.
  if (t.u[2] <= 0.0f) {
    KeepFirstEdge(s);
    return;
  }
  if (t.u[0] <= 0.0f) {
    const EdgeNumerators e(w1, w2);
    // Being outside this edge is not enough: the projection must also fall between its ends,
    // otherwise another feature may be nearer.
    if (e.BothPositive()) {
      Keep(s, {1, 2}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
      return;
    }
  }
  if (t.u[1] <= 0.0f) {
    const EdgeNumerators e(w2, w0);
    if (e.BothPositive()) {
      // This order leaves the newest vertex in slot 0, and its features and points move with it.
      Keep(s, {2, 0}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
      return;
    }
  }
  // A triangle too thin for its area to be represented falls back to an
  // edge rather than dividing by zero.
  if (!(t.nn > 0.0f)) {
    KeepFirstEdge(s);
    return;
  }
  Keep(s, {0, 1, 2}, {Ratio(t.u[0], t.nn), Ratio(t.u[1], t.nn), Ratio(t.u[2], t.nn)});
}

// Six times the signed volume of the tetrahedron; the sign depends on the order of the corners.
float Det(const PhysVector4& p0, const PhysVector4& p1, const PhysVector4& p2, const PhysVector4& p3) {
  return Dot(Sub(p1, p0), Cross(Sub(p2, p0), Sub(p3, p0)));
}

// Tests the regions from small to large: newest vertex, its edges, the faces, then the inside.
// Returns false only for a flat tetrahedron, before any slot has been changed.
bool ReduceTetrahedron(GjkSimplex& s) {
  const PhysVector4 w0 = W(s, 0), w1 = W(s, 1), w2 = W(s, 2), w3 = W(s, 3);
  if (Dot(Sub(w3, w0), w3) <= 0.0f && Dot(Sub(w3, w2), w3) <= 0.0f && Dot(Sub(w3, w1), w3) <= 0.0f) {
    Keep(s, {3}, {1.0f});
    return true;
  }
  // These are the three faces that share the newest vertex, slot 3. Their numerators also decide
  // the edge tests below, so they are computed first.
  const TriangleNumerators t013(w0, w1, w3);
  const TriangleNumerators t032(w0, w3, w2);
  const TriangleNumerators t123(w1, w2, w3);
  // Both faces that meet in edge (0, 3) give no positive weight to their third corner, so the
  // origin lies past that edge from either side.
  if (t013.u[1] <= 0.0f && t032.u[2] <= 0.0f) {
    const EdgeNumerators e(w0, w3);
    if (e.BothPositive()) {
      Keep(s, {0, 3}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
      return true;
    }
  }
  if (t032.u[0] <= 0.0f && t123.u[0] <= 0.0f) {
    const EdgeNumerators e(w2, w3);
    if (e.BothPositive()) {
      Keep(s, {2, 3}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
      return true;
    }
  }
  if (t013.u[0] <= 0.0f && t123.u[1] <= 0.0f) {
    const EdgeNumerators e(w3, w1);
    if (e.BothPositive()) {
      Keep(s, {3, 1}, {Ratio(e.ofA, e.ee), Ratio(e.ofB, e.ee)});
      return true;
    }
  }
  const PhysVector4 o = PhysVector4::Zero();
  const float v = Det(w0, w1, w2, w3);
  // Makes the results independent of the winding, so a negative l always means the origin is on
  // the far side of the face opposite that vertex.
  const float sign = v < 0.0f ? -1.0f : 1.0f;
  // Putting the origin in place of a vertex gives that vertex's share of the volume. The four
  // shares add up to the whole, which makes them barycentric numerators.
  const float l0 = sign * Det(o, w1, w2, w3);
  const float l1 = sign * Det(w0, o, w2, w3);
  const float l2 = sign * Det(w0, w1, o, w3);
  const float l3 = sign * Det(w0, w1, w2, o);
  const TriangleNumerators t021(w0, w2, w1);
  // A face is kept only if the origin is on or beyond its plane and also projects strictly inside
  // it.
  if (l3 <= 0.0f && t021.AllPositive()) {
    Keep(s, {0, 2, 1}, {Ratio(t021.u[0], t021.nn), Ratio(t021.u[1], t021.nn), Ratio(t021.u[2], t021.nn)});
    return true;
  }
  if (l2 <= 0.0f && t013.AllPositive()) {
    Keep(s, {0, 1, 3}, {Ratio(t013.u[0], t013.nn), Ratio(t013.u[1], t013.nn), Ratio(t013.u[2], t013.nn)});
    return true;
  }
  if (l1 <= 0.0f && t032.AllPositive()) {
    Keep(s, {0, 3, 2}, {Ratio(t032.u[0], t032.nn), Ratio(t032.u[1], t032.nn), Ratio(t032.u[2], t032.nn)});
    return true;
  }
  if (l0 <= 0.0f && t123.AllPositive()) {
    Keep(s, {1, 2, 3}, {Ratio(t123.u[0], t123.nn), Ratio(t123.u[1], t123.nn), Ratio(t123.u[2], t123.nn)});
    return true;
  }
  const float volume = v * sign;
  // Written as a negated comparison so that a NaN volume is refused as well.
  if (!(volume >= FLT_MIN)) return false;  // flat: no barycentric weights
  // Keeping all four vertices tells RunGjk that the origin is enclosed.
  Keep(s, {0, 1, 2, 3}, {Ratio(l0, volume), Ratio(l1, volume), Ratio(l2, volume), Ratio(l3, volume)});
  return true;
}

// Points from the simplex towards the origin without being normalised. Expects one to three
// vertices; RunGjk stops before asking with four.
PhysVector4 SearchDirection(const GjkSimplex& s) {
  const PhysVector4& w0 = W(s, 0);
  if (s.count == 1) return PhysVector4::Negate(w0);
  if (s.count == 2) {
    const PhysVector4 e = Sub(W(s, 1), w0);
    // The double cross product keeps the part of -w0 perpendicular to the edge, scaled by the
    // edge's squared length. For w0 = (-1,1,0) and w1 = (1,1,0) it gives (0,-4,0), straight down
    // to the origin.
    return Cross(Cross(e, PhysVector4::Negate(w0)), e);
  }
  const PhysVector4 n = Cross(Sub(W(s, 1), w0), Sub(W(s, 2), w0));
  // Either side of the plane could be the right one, so the normal is turned to the side holding
  // the origin.
  return Dot(w0, n) < 0.0f ? n : PhysVector4::Negate(n);
}

// With kW this is the simplex point nearest the origin; with kPointA or kPointB it is the matching
// point on that shape. The same weights serve all three because each kW is the difference of the
// other two.
PhysVector4 Weighted(const GjkSimplex& s, int which) {
  PhysVector4 sum = PhysVector4::Zero();
  for (uint32_t i = 0; i < s.count; ++i) {
    sum = PhysVector4::MulAdd(sum, s.vertex[i].vector[kWeight], s.vertex[i].vector[which]);
  }
  return sum;
}

// Largest coordinate of the simplex's support points: the scale of the
// rounding in its distance.
float Magnitude(const GjkSimplex& s) {
  float m = 0.0f;
  for (uint32_t i = 0; i < s.count; ++i) {
    for (int which : {kPointA, kPointB}) {
      const PhysVector4& p = s.vertex[i].vector[which];
      m = std::fmax(m, std::fmax(std::fabs(p.X()), std::fmax(std::fabs(p.Y()), std::fabs(p.Z()))));
    }
  }
  return m;
}

template <class SupportA, class SupportB>
void RunGjk(GjkDistanceResult& out, const SupportA& a, const SupportB& b, int32_t maxIterations) {
  GjkSimplex s;
  // Holds the last accepted simplex, so a round that fails or gains nothing can be undone
  // completely.
  GjkSimplex backup;
  GjkSimplexVertex& first = s.vertex[0];
  first.feature[0] = 0;
  first.feature[1] = 0;
  first.vector[kPointA] = a.Initial();
  first.vector[kPointB] = b.Initial();
  first.vector[kW] = Sub(first.vector[kPointB], first.vector[kPointA]);
  first.vector[kWeight] = PhysVector4::Splat(1.0f);
  s.count = 1;
  float previous = Dot(first.vector[kW], first.vector[kW]);
  uint32_t seen[4][2];
  uint32_t seenCount = 0;
  int32_t iteration = 0;

  // A limit of zero or less skips the loop, and the answer then comes from the two initial points.
  while (maxIterations > 0) {
    const PhysVector4 n = SearchDirection(s);
    // For a single vertex n is -w0, so this stops once the points are closer than 2^-23. For edges
    // and triangles the length also scales with their size.
    if (Dot(n, n) < kDirectionTolerance) break;
    uint32_t featureA, featureB;
    // The extreme of B - A along n takes B's furthest point along n and A's furthest point against
    // it.
    const PhysVector4 pA = a.Support(PhysVector4::Negate(n), featureA);
    const PhysVector4 pB = b.Support(n, featureB);
    bool repeated = false;
    for (uint32_t i = 0; i < seenCount; ++i) repeated |= seen[i][0] == featureA && seen[i][1] == featureB;
    // A feature pair already in the simplex brings no new vertex, so the current simplex is final.
    // Adding it again would only make the simplex degenerate.
    if (repeated) break;
    backup = s;
    // At most three vertices survive a round that continues, so the new one always fits in the
    // fourth slot.
    GjkSimplexVertex& added = s.vertex[s.count++];
    added.feature[0] = featureA;
    added.feature[1] = featureB;
    added.vector[kPointA] = pA;
    added.vector[kPointB] = pB;
    added.vector[kW] = Sub(pB, pA);
    added.vector[kWeight] = PhysVector4::Splat(1.0f);
    // Taken before the reduction: a dropped vertex still counts as seen.
    seenCount = s.count;
    for (uint32_t i = 0; i < s.count; ++i) {
      seen[i][0] = s.vertex[i].feature[0];
      seen[i][1] = s.vertex[i].feature[1];
    }
    // A flat tetrahedron yields no weights, so the triangle from before the addition stands as the
    // result.
    if (!GjkReduceSimplex(s)) {
      s = backup;
      break;
    }
    if (s.count == 4) break;
    const PhysVector4 v = Weighted(s, kW);
    const float squared = Dot(v, v);
    // With a previous squared distance of 4, a round must get below 3.999996 to count. Otherwise
    // even a slight gain is thrown away, which keeps rounding from prolonging the loop.
    if (kProgressFactor * previous <= squared) {
      s = backup;
      break;
    }
    // Reaching the limit keeps the simplex just improved, so the answer is usable but may not be
    // the final minimum.
    if (++iteration >= maxIterations) break;
    previous = squared;
  }

  if (s.count == 1) {
    out.pointA = s.vertex[0].vector[kPointA];
    out.pointB = s.vertex[0].vector[kPointB];
  } else if (s.count == 4) {
    // The origin is inside, so the sets overlap: one common point is reported for both and the
    // distance is zero.
    out.pointA = Weighted(s, kPointA);
    out.pointB = out.pointA;
  } else {
    out.pointA = Weighted(s, kPointA);
    out.pointB = Weighted(s, kPointB);
  }
  out.distance = PhysVector4::Distance3(out.pointB, out.pointA);
  // The limit grows with the coordinates. With a largest coordinate of 1000 it is about 0.0076,
  // and a smaller distance is reported as touching, with both points made equal.
  if (out.distance.X() <= kTouchingSteps * Magnitude(s)) {
    out.pointB = out.pointA;
    out.distance = PhysVector4::Zero();
  }
}

}  // namespace

// One vertex is already minimal and passes through unchanged. A false result leaves the simplex as
// it was, with its newest vertex still in place, so the caller has to restore its own copy.
bool GjkReduceSimplex(GjkSimplex& simplex) {
  switch (simplex.count) {
    case 2:
      ReduceSegment(simplex);
      return true;
    case 3:
      ReduceTriangle(simplex);
      return true;
    case 4:
      return ReduceTetrahedron(simplex);
    default:
      return true;
  }
}

// In this and the following entry points the argument order decides the output: pointA lies on a
// and pointB on b.
void GjkDistanceBoxBox(GjkDistanceResult& out, const GjkBoxProxy& a, const GjkBoxProxy& b, int32_t maxIterations) {
  RunGjk(out, BoxSupport{a}, BoxSupport{b}, maxIterations);
}
void GjkDistanceBoxPoint(GjkDistanceResult& out, const GjkBoxProxy& a, const PhysVector4& b, int32_t maxIterations) {
  RunGjk(out, BoxSupport{a}, PointSupport{b}, maxIterations);
}
void GjkDistanceBoxSegment(GjkDistanceResult& out, const GjkBoxProxy& a, const GjkSegmentProxy& b,
                           int32_t maxIterations) {
  RunGjk(out, BoxSupport{a}, SegmentSupport{b}, maxIterations);
}
void GjkDistanceConvexBox(GjkDistanceResult& out, const GjkConvexProxy& a, const GjkBoxProxy& b,
                          int32_t maxIterations) {
  RunGjk(out, ConvexSupport{a}, BoxSupport{b}, maxIterations);
}
void GjkDistanceConvexPoint(GjkDistanceResult& out, const GjkConvexProxy& a, const PhysVector4& b,
                            int32_t maxIterations) {
  RunGjk(out, ConvexSupport{a}, PointSupport{b}, maxIterations);
}
void GjkDistanceConvexSegment(GjkDistanceResult& out, const GjkConvexProxy& a, const GjkSegmentProxy& b,
                              int32_t maxIterations) {
  RunGjk(out, ConvexSupport{a}, SegmentSupport{b}, maxIterations);
}
void GjkDistancePointBox(GjkDistanceResult& out, const PhysVector4& a, const GjkBoxProxy& b, int32_t maxIterations) {
  RunGjk(out, PointSupport{a}, BoxSupport{b}, maxIterations);
}
// For two separate points the first round adds a copy of the starting vertex, ReduceSegment drops
// it, and the unchanged distance ends the loop.
void GjkDistancePointPoint(GjkDistanceResult& out, const PhysVector4& a, const PhysVector4& b, int32_t maxIterations) {
  RunGjk(out, PointSupport{a}, PointSupport{b}, maxIterations);
}
void GjkDistancePointSegment(GjkDistanceResult& out, const PhysVector4& a, const GjkSegmentProxy& b,
                             int32_t maxIterations) {
  RunGjk(out, PointSupport{a}, SegmentSupport{b}, maxIterations);
}
void GjkDistanceSegmentBox(GjkDistanceResult& out, const GjkSegmentProxy& a, const GjkBoxProxy& b,
                           int32_t maxIterations) {
  RunGjk(out, SegmentSupport{a}, BoxSupport{b}, maxIterations);
}
// For the segment (-1,1,0) to (3,1,0) and the origin, one round adds p1 and gives weights 0.75 and
// 0.25, so pointA is (0,1,0) at distance 1. The next support is p0 again, which ends the run.
void GjkDistanceSegmentPoint(GjkDistanceResult& out, const GjkSegmentProxy& a, const PhysVector4& b,
                             int32_t maxIterations) {
  RunGjk(out, SegmentSupport{a}, PointSupport{b}, maxIterations);
}
void GjkDistanceSegmentSegment(GjkDistanceResult& out, const GjkSegmentProxy& a, const GjkSegmentProxy& b,
                               int32_t maxIterations) {
  RunGjk(out, SegmentSupport{a}, SegmentSupport{b}, maxIterations);
}
// The winding of the triangle does not matter; corner order only settles ties and the starting
// corner.
void GjkDistanceTriangleBox(GjkDistanceResult& out, const GjkTriangleProxy& a, const GjkBoxProxy& b,
                            int32_t maxIterations) {
  RunGjk(out, TriangleSupport{a}, BoxSupport{b}, maxIterations);
}
void GjkDistanceTrianglePoint(GjkDistanceResult& out, const GjkTriangleProxy& a, const PhysVector4& b,
                              int32_t maxIterations) {
  RunGjk(out, TriangleSupport{a}, PointSupport{b}, maxIterations);
}
void GjkDistanceTriangleSegment(GjkDistanceResult& out, const GjkTriangleProxy& a, const GjkSegmentProxy& b,
                                int32_t maxIterations) {
  RunGjk(out, TriangleSupport{a}, SegmentSupport{b}, maxIterations);
}

}  // namespace motion
