// The concrete bind shapes: section sweep (0), portal with bands and
// corner sectors (2), portal with radial falloff (3), polygon boundary
// (4), tube (5), corridor
// with a middle line (6) and corridor with elliptical caps (7). All
// geometry is 2D (x, y) unless a step says otherwise.
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "kernel/mem/new.h"
#include "slib/snfshape.h"

namespace slib {

namespace {

// Tolerance for distances and for raw cross products alike. In the quad test it is compared with
// edge length times offset, so the slack in distance shrinks as the edge grows: about 1e-7 for an
// edge of length 1, 1e-8 for one of length 10.
constexpr float kSnfEps = 1e-7f;
constexpr float kSnfPi = 3.14159265f;
constexpr float kSnfDegrees = 57.295776f;

// Positive when b is counter-clockwise from a, negative when clockwise; the side tests below rest
// on this sign.
float SnfCross2(const mth::Vector3& a, const mth::Vector3& b) { return a.x * b.y - a.y * b.x; }
mth::Vector3 SnfFlat(const mth::Vector3& v) { return {v.x, v.y, 0.0f}; }
float SnfDist2(const mth::Vector3& a, const mth::Vector3& b) { return std::hypot(a.x - b.x, a.y - b.y); }
float SnfClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// Replaces exact zero only, so that a division stays finite. Small values and negative ones pass
// through unchanged.
float SnfNonZero(float v) { return v == 0.0f ? 1e-5f : v; }
// t is not clamped, so values outside 0 to 1 extrapolate; callers that need a point on the segment
// clamp first.
mth::Vector3 SnfLerp(const mth::Vector3& a, const mth::Vector3& b, float t) { return a * (1.0f - t) + b * t; }
mth::Vector3 SnfMid(const mth::Vector3& a, const mth::Vector3& b) { return (a + b) * 0.5f; }

// The horizontal unit direction of d; zero for a zero direction.
mth::Vector3 SnfDir2(const mth::Vector3& d) {
  const float l = std::hypot(d.x, d.y);
  return l == 0.0f ? mth::Vector3() : mth::Vector3(d.x / l, d.y / l, 0.0f);
}
// cross(up, d), normalised: the horizontal normal of a direction.
mth::Vector3 SnfNormal(const mth::Vector3& d) {
  const mth::Vector3 u = SnfDir2(d);
  // This is the left-hand side of d: (1, 0) gives (0, 1). A zero direction gives a zero normal,
  // which collapses any offset built from it.
  return {-u.y, u.x, 0.0f};
}

// Accepts p when it lies on the same side of all four edges, so either winding works, but the
// corners must come in perimeter order. Points on the outline count as inside, and an edge of zero
// length has cross product 0 and constrains nothing.
bool SnfInQuad(const mth::Vector3& p, const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& c,
               const mth::Vector3& d) {
  const mth::Vector3* q[4] = {&a, &b, &c, &d};
  bool allPositive = true, allNegative = true;
  for (int i = 0; i < 4; ++i) {
    const float s = SnfCross2(*q[(i + 1) % 4] - *q[i], p - *q[i]);
    if (s < -kSnfEps) allPositive = false;
    if (s > kSnfEps) allNegative = false;
  }
  return allPositive || allNegative;
}

// Within radius of the centre and within the signed angle (radians) turned
// from the direction centre -> edge; beyond pi the complementary sector.
bool SnfInSector(const mth::Vector3& p, const mth::Vector3& centre, const mth::Vector3& edge, float radius,
                 float angle) {
  // The radius test comes first, so a sector without radius holds nothing, not even its centre.
  if (radius <= kSnfEps || SnfDist2(p, centre) > radius) return false;
  const mth::Vector3 a = edge - centre, b = p - centre;
  const float phi = std::atan2(SnfCross2(a, b), a.x * b.x + a.y * b.y);  // (-pi, pi]
  // phi wraps at pi, so a wider sector is tested as two ranges. For an angle of 270 degrees the
  // accepted phi are 0 to 180 and -180 to -90 degrees, the latter from angle - 2 pi = -pi/2.
  if (angle >= 0.0f) return angle <= kSnfPi ? phi >= 0.0f && phi <= angle : phi >= 0.0f || phi <= angle - 2 * kSnfPi;
  return -angle <= kSnfPi ? phi <= 0.0f && phi >= angle : phi <= 0.0f || phi >= angle + 2 * kSnfPi;
}

// (u, w) of p in the bilinear patch q0 q1 q2 q3: u along q0->q1 (and
// q3->q2), w from the q0-q1 side to the q3-q2 side.
void SnfInverseBilinear(const mth::Vector3& p, const mth::Vector3& q0, const mth::Vector3& q1,
                        const mth::Vector3& q2, const mth::Vector3& q3, float* u, float* w) {
  // With p = q0 + s*e + w*f + s*w*g, w is eliminated by requiring h - s*e to be parallel to f +
  // s*g, which leaves a*s*s + b*s + c = 0. For the unit square and p = (0.25, 0.5), g is 0, b is
  // -1 and c is 0.25, so s = 0.25 and then w = 0.5.
  const mth::Vector3 e = q1 - q0, f = q3 - q0, g = q0 - q1 + q2 - q3, h = p - q0;
  const float a = SnfCross2(g, e), b = SnfCross2(h, g) - SnfCross2(e, f), c = SnfCross2(h, f);
  float s;
  // When g is zero or parallel to e the quadratic term vanishes, as in a parallelogram, and
  // dividing by 2a would blow up; the linear equation is solved instead.
  if (std::fabs(a) <= 1e-4f) {
    s = -c / SnfNonZero(b);
  } else {
    // Rounding or a point outside the patch can make the discriminant negative; clamping it to 0
    // keeps NaN out of the result.
    const float disc = std::sqrt(std::fmax(b * b - 4.0f * a * c, 0.0f));
    s = (disc - b) / (2.0f * a);
    // Two values of s can fit p, and the one inside the patch is wanted. The second root is taken
    // without a further check, so p should already have passed the quad test.
    if (s < 0.0f || s > 1.0f) s = (-disc - b) / (2.0f * a);
  }
  // With s known, w is the projection of p onto the line that joins the two sides at s. If that
  // line is nearly a point, a ratio of distances replaces the projection.
  const mth::Vector3 s0 = SnfLerp(q0, q1, s), s1 = SnfLerp(q3, q2, s);
  const mth::Vector3 across = SnfFlat(s1 - s0);
  const float length2 = across.LengthSquared();
  *u = s;
  *w = length2 > 1e-4f ? SnfFlat(p - s0).Dot(across) / length2 : SnfDist2(p, s0) / SnfNonZero(std::sqrt(length2));
}

// Degrees from the facing direction to the target direction (2D),
// positive when the target lies counter-clockwise seen from above.
float SnfFacingAngle(const mth::Vector3& facing, const mth::Vector3& target) {
  const mth::Vector3 f = SnfDir2(facing), g = SnfDir2(target);
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns NaN,
  // hence the clamp. Parallel vectors take the negative branch below, so exactly opposite
  // directions give -180, and a zero vector gives -90.
  const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, f.Dot(g)))) * kSnfDegrees;
  return SnfCross2(f, g) > 0.0f ? angle : -angle;
}

// The default-less value of a curve slot, or the fallback.
float SnfCurveOr(const ColorCurve* curve, float x, float fallback) {
  return curve ? FloatCurve::Evaluate(curve, x) : fallback;
}

// ---- kind 0 --------------------------------------------------------------

class SnfSweepBind final : public SnfBind {
 public:
  SnfSweepBind() : SnfBind(0) {}
  bool Contains(const mth::Vector3& point) override {
    // Parameter is unclamped here on purpose: a value below 0 or above 1 means that the point lies
    // past an end of the blended section.
    const float t = Parameter({point.x, point.y, 0.0f});
    return t >= 0.0f && t <= 1.0f;
  }
  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3*, const Transform*) override {
    // Unlike Contains, this clamps, so a point past an end takes that end's progression.
    out.progression = ApplyAperture(SnfClamp01(Parameter(point)));
  }
  uint32_t Endpoints(mth::Vector3 points[2]) override {
    points[0] = Point(0);
    points[1] = Point(1);
    return 2;
  }

 private:
  float Distance2(const mth::Vector3& p, uint32_t s) const {
    // Sections are pairs of points, 2s and 2s + 1. Squared distance to the middle is enough,
    // because the values are only compared with one another.
    return (p - SnfMid(Point(2 * s), Point(2 * s + 1))).LengthSquared();
  }
  // The next section after (d, i) in order of distance (ties by index);
  // sectionCount when none is left.
  uint32_t Next(const mth::Vector3& p, float d, uint32_t i) const {
    // Visits sections in order of distance without sorting or allocating, at the cost of a full
    // scan per step. Distances 4, 1, 4 are visited as 1, 0, 2; the index tie-break is what stops
    // equal distances from being skipped or repeated.
    uint32_t best = sectionCount;
    float bestDistance = 0.0f;
    for (uint32_t s = 0; s < sectionCount; ++s) {
      const float ds = Distance2(p, s);
      const bool after = ds > d || (ds == d && s > i);
      if (after && (best == sectionCount || ds < bestDistance || (ds == bestDistance && s < best))) {
        best = s;
        bestDistance = ds;
      }
    }
    return best;
  }
  float Parameter(const mth::Vector3& p) const {
    // A start distance of -1 lies below any squared distance, so the first call yields the nearest
    // section.
    const uint32_t a = Next(p, -1.0f, 0);
    mth::Vector3 first = Point(2 * a), second = Point(2 * a + 1);
    const mth::Vector3 midA = SnfMid(first, second);
    // Looks for the nearest other section to blend with; if none qualifies, the nearest section is
    // used alone. For sections (-1,0)-(1,0) and (-3,4)-(3,4) and p = (1,1), g is 0.25, the blended
    // section runs (-1.5,1)-(1.5,1) and the result is 2.5/3, about 0.83.
    for (uint32_t u = Next(p, Distance2(p, a), a); u < sectionCount; u = Next(p, Distance2(p, u), u)) {
      const mth::Vector3 uFirst = Point(2 * u), uSecond = Point(2 * u + 1);
      // First points are blended with first points, so a section running the opposite way would
      // fold the result across itself.
      if ((second - first).Dot(uSecond - uFirst) < 0.0f) continue;
      const float g = mth::SegmentParameter(p, midA, SnfMid(uFirst, uSecond));
      // A negative g means that p lies on the far side of the nearest section from this one; a
      // neighbour on p's own side is sought instead.
      if (g < 0.0f) continue;
      first = SnfLerp(first, uFirst, g);
      second = SnfLerp(second, uSecond, g);
      break;
    }
    return mth::SegmentParameter(p, first, second);
  }
};

// ---- kind 2 (and the shared parts of kind 6) ------------------------------

class SnfPortalBind : public SnfBind {
 public:
  explicit SnfPortalBind(int32_t k = 2) : SnfBind(k) {}

  bool Contains(const mth::Vector3& point) override {
    const Frame f = MakeFrame();
    const mth::Vector3 p = SnfFlat(point);
    // Points 0 and 1 form one opening, 2 and 3 the other, with 0 facing 2 and 1 facing 3. The
    // perimeter order is therefore 0, 1, 3, 2. The regions are the same as in Evaluate, which
    // needs no earlier call to this method.
    return SnfInQuad(p, f.p[0], f.p[1], f.p[3], f.p[2]) || SnfInQuad(p, f.p[0], f.a0, f.a1, f.p[1]) ||
           SnfInQuad(p, f.c0, f.p[2], f.p[3], f.c1) || CornerSector(f, p) >= 0;
  }

  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                const Transform* transform) override {
    const Frame f = MakeFrame();
    const mth::Vector3 p = SnfFlat(point);
    float x;
    if (SnfInQuad(p, f.p[0], f.p[1], f.p[3], f.p[2])) {
      // The space between the openings has one constant value; progression changes only in the
      // bands and corner sectors outside. It is tested first, so a point on an opening counts as
      // between them.
      x = 0.5f;
    } else if (SnfInQuad(p, f.p[0], f.a0, f.a1, f.p[1])) {
      // j is the position along the opening, and the band's width there is blended from the two
      // corner radii. At distance 1 in a band 4 wide, r is 0.25 and x is 0.375; the outer edge
      // gives 0.
      const float j = SnfClamp01(mth::SegmentParameter(p, f.p[0], f.p[1]));
      // On the first side only points[1] moves, to the nearest place on the opening; points[0]
      // keeps what the caller put there. The second side does the reverse.
      out.points[1] = SnfToWorld(transform, SnfLerp(Point(0), Point(1), j));
      const float r = (p - f.p[0]).Dot(f.nA) / SnfNonZero(Radius(1) * j + Radius(0) * (1.0f - j));
      x = r < 0.0f ? 0.5f : (1.0f - std::fmin(r, 1.0f)) * 0.5f;
    } else if (SnfInQuad(p, f.c0, f.p[2], f.p[3], f.c1)) {
      const float j = SnfClamp01(mth::SegmentParameter(p, f.p[3], f.p[2]));
      out.points[0] = SnfToWorld(transform, SnfLerp(Point(3), Point(2), j));
      const float r = (p - f.p[3]).Dot(f.nB) / SnfNonZero(Radius(2) * j + Radius(3) * (1.0f - j));
      // Mirror of the first band, running from 0.5 at the opening to 1 at the outer edge: r = 0.25
      // gives 0.625.
      x = r < 0.0f ? 0.5f : (std::fmin(r, 1.0f) + 1.0f) * 0.5f;
    } else if (const int corner = CornerSector(f, p); corner >= 0) {
      // CornerSector has already limited the distance to the radius, so d stays within 0 to 1 and
      // x meets the band's values: 0.5 at the corner, 0 or 1 at the rim.
      const float d = SnfDist2(p, f.p[corner]) / SnfNonZero(Radius(corner));
      if (corner < 2) {
        x = (1.0f - d) * 0.5f;
        out.points[1] = SnfToWorld(transform, Point(corner));
      } else {
        x = (d + 1.0f) * 0.5f;
        out.points[0] = SnfToWorld(transform, Point(corner));
      }
    } else {
      // Outside every region the value snaps to the end of the side on which the point lies.
      x = MiddleSide(f, p);
    }
    out.progression = ApplyAperture(x);
    // Takes the raw x, not the aperture result, because PortalAngle compares it with 0.5 to choose
    // the opening.
    if (flags & kDirectional) out.angle = PortalAngle(x, point, facing);
  }

  uint32_t Endpoints(mth::Vector3 points[2]) override {
    const Frame f = MakeFrame();
    // Each endpoint sits at the middle of its band's outer edge, where the width is the mean of
    // the two corner radii.
    points[0] = SnfMid(Point(0), Point(1)) + f.nA * ((Radius(0) + Radius(1)) * 0.5f);
    points[1] = SnfMid(Point(2), Point(3)) + f.nB * ((Radius(2) + Radius(3)) * 0.5f);
    return 2;
  }

 protected:
  // Flattened corners, the band normals, and the outer band corners: a0, a1 beyond points 0, 1 and
  // c0, c1 beyond points 2, 3. It is rebuilt on each call, so it follows changes to points and
  // radii.
  struct Frame {
    mth::Vector3 p[4];
    mth::Vector3 nA, nB, a0, a1, c0, c1;
  };
  Frame MakeFrame() const {
    Frame f;
    for (uint32_t i = 0; i < 4; ++i) f.p[i] = SnfFlat(Point(i));
    // Both normals are left-hand ones and nothing checks their side, so the stored order decides
    // where the bands fall. Points (0,0), (0,1), (1,0), (1,1) give nA = (-1,0) and nB = (1,0),
    // both pointing out of the corridor.
    f.nA = SnfNormal(f.p[1] - f.p[0]);
    f.nB = SnfNormal(f.p[2] - f.p[3]);
    f.a0 = f.p[0] + f.nA * Radius(0);
    f.a1 = f.p[1] + f.nA * Radius(1);
    f.c0 = f.p[2] + f.nB * Radius(2);
    f.c1 = f.p[3] + f.nB * Radius(3);
    return f;
  }
  // The corner whose sector holds p (0 to 3), or -1. Needs four extents.
  int CornerSector(const Frame& f, const mth::Vector3& p) const {
    if (extentCount < 4) return -1;
    // Extents are radians turned from the band's side edge, away from the band. Corners 0 and 3
    // turn counter-clockwise and 1 and 2 clockwise, hence the negated extents. Where sectors
    // overlap, the lowest-numbered match wins.
    if (SnfInSector(p, f.p[0], f.a0, Radius(0), extents[0])) return 0;
    if (SnfInSector(p, f.p[1], f.a1, Radius(1), -extents[1])) return 1;
    if (SnfInSector(p, f.p[2], f.c0, Radius(2), -extents[2])) return 2;
    if (SnfInSector(p, f.p[3], f.c1, Radius(3), extents[3])) return 3;
    return -1;
  }
  // 0 left of the middle line (from mid(P0, P2) towards mid(P1, P3)), else 1.
  static float MiddleSide(const Frame& f, const mth::Vector3& p) {
    const mth::Vector3 m = SnfMid(f.p[0], f.p[2]);
    return SnfCross2(SnfMid(f.p[1], f.p[3]) - m, p - m) > 0.0f ? 0.0f : 1.0f;
  }
};

// ---- kind 3 --------------------------------------------------------------

class SnfRadialBind final : public SnfBind {
 public:
  SnfRadialBind() : SnfBind(3) {}

  bool Contains(const mth::Vector3& point) override {
    const mth::Vector3 p = SnfFlat(point);
    // Beyond the widened corridor, the shape is a disc of the outer radius around the middle of
    // the opening on the point's side.
    if (InExtendedQuad(p)) return true;
    const bool sideA = SideA(p);
    const mth::Vector3 mid = sideA ? SnfMid(P(0), P(1)) : SnfMid(P(3), P(2));
    return SnfDist2(p, mid) <= Radius(sideA ? 1 : 3);
  }

  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                const Transform* transform) override {
    const mth::Vector3 p = SnfFlat(point);
    float x = 0.5f;
    if (!InExtendedQuad(p)) {
      const bool sideA = SideA(p);
      const mth::Vector3 a = sideA ? P(0) : P(3), b = sideA ? P(1) : P(2);
      // Here radii and extents come in inner and outer pairs: 0 and 1 belong to the first opening,
      // 2 and 3 to the second. This differs from the portal, which has one radius per corner.
      const float inner = Radius(sideA ? 0 : 2), outer = Radius(sideA ? 1 : 3);
      const float innerCone = sideA ? extents[0] : extents[2], outerCone = sideA ? extents[1] : extents[3];
      const mth::Vector3 edge = b - a, mid = SnfMid(a, b);
      const float t = SnfClamp01(mth::SegmentParameter(p, a, b));
      // Interpolates the stored points, not the flattened ones, so that the reported position
      // keeps its height.
      const mth::Vector3 nearest = SnfLerp(sideA ? Point(0) : Point(3), sideA ? Point(1) : Point(2), t);
      // The difference of these two angles is the angle that the opening fills as seen from p: pi
      // on the opening itself, near 0 from far away or from the side.
      const float ua = Angle(edge, p - a), ub = Angle(edge, p - b);
      const float h = SnfDist2(p, mid);
      // Distance falloff, 1 up to the inner radius and 0 from the outer one on. With radii 2 and 6
      // and h = 3 it is (3 - 6) / (2 - 6) = 0.75.
      const float i = h <= inner ? 1.0f : (h >= outer ? 0.0f : (h - outer) / SnfNonZero(inner - outer));
      const mth::Vector3 toPoint = SnfDir2(p - mid), along = SnfDir2(edge);
      const float c = std::fabs(toPoint.Dot(along));
      // c is the sine of the angle off the opening's normal, so it can be compared with the sine
      // of half the cone without an arc function. The cone extents are full angles in radians.
      const float sInner = std::sin(innerCone * 0.5f), sOuter = std::sin(outerCone * 0.5f);
      const float k = sInner >= c ? 1.0f : (c >= sOuter ? 0.0f : (c - sOuter) / SnfNonZero(sInner - sOuter));
      // Inside the inner cone k is 1 and only distance matters; outside the outer cone the visible
      // angle scales the result. With k = 0, a visible angle of pi/2 and i = 0.5, r is 0.25, so x
      // is 0.125 on the first side and 0.875 on the second.
      const float r = ((1.0f - k) * std::fabs(ub - ua) / kSnfPi + k) * i;
      if (sideA) {
        x = r * 0.5f;
        out.points[1] = SnfToWorld(transform, nearest);
      } else {
        x = 1.0f - r * 0.5f;
        out.points[0] = SnfToWorld(transform, nearest);
      }
    }
    out.progression = ApplyAperture(x);
    if (flags & kDirectional) out.angle = PortalAngle(x, point, facing);
  }

  uint32_t Endpoints(mth::Vector3 points[2]) override {
    points[0] = SnfMid(Point(0), Point(1)) + Outward(P(0), P(1), SnfMid(P(3), P(2))) * Radius(1);
    points[1] = SnfMid(Point(3), Point(2)) + Outward(P(3), P(2), SnfMid(P(0), P(1))) * Radius(3);
    return 2;
  }

 private:
  mth::Vector3 P(uint32_t i) const { return SnfFlat(Point(i)); }
  // The horizontal normal of a-b that points away from `other`.
  static mth::Vector3 Outward(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& other) {
    const mth::Vector3 n = SnfNormal(b - a);
    // The normal is flipped by comparing it with the other opening, so the endpoints do not depend
    // on the winding of the points.
    return n.Dot(other - SnfMid(a, b)) > 0.0f ? -n : n;
  }
  static float Angle(const mth::Vector3& u, const mth::Vector3& v) {
    const mth::Vector3 a = SnfDir2(u), b = SnfDir2(v);
    return std::acos(std::fmax(-1.0f, std::fmin(1.0f, a.Dot(b))));
  }
  bool InExtendedQuad(const mth::Vector3& p) const {
    // Each opening is lengthened by its outer radius at both ends. The second one is tried in both
    // orders, because the quad test needs perimeter order and point 3 or point 2 may be the one
    // facing point 0.
    const mth::Vector3 dA = SnfDir2(P(1) - P(0)), dB = SnfDir2(P(2) - P(3));
    return SnfInQuad(p, P(0) - dA * Radius(1), P(1) + dA * Radius(1), P(3) - dB * Radius(3),
                     P(2) + dB * Radius(3)) ||
           SnfInQuad(p, P(0) - dA * Radius(1), P(1) + dA * Radius(1), P(2) + dB * Radius(3),
                     P(3) - dB * Radius(3));
  }
  bool SideA(const mth::Vector3& p) const {
    const mth::Vector3 m = SnfMid(P(2), P(1));
    // Positive means left of the line from the middle of points 1 and 2 to the middle of points 0
    // and 3. Points within the tolerance of the line go to the first side.
    return SnfCross2(p - m, SnfMid(P(3), P(0)) - m) >= -kSnfEps;
  }
};

// ---- kind 4 --------------------------------------------------------------

class SnfPolygonBind final : public SnfBind {
 public:
  SnfPolygonBind() : SnfBind(4) {}

  bool CopyFrom(const SnfBind& other) override {
    if (!SnfBind::CopyFrom(other)) return false;
    const uint32_t n = VertexCount();
    float turn = 0.0f;
    for (uint32_t i = 0; i + 2 < n; ++i) {
      const mth::Vector3 e0 = Point(i + 1) - Point(i), e1 = Point(i + 2) - Point(i + 1);
      // Adds the negated cross product of successive edges, so clockwise turns count as positive.
      // The square (0,0), (0,1), (1,1), (1,0) sums to 2 and is reversed. Evaluate relies on this
      // order to tell inside from outside.
      turn += e0.y * e1.x - e0.x * e1.y;
    }
    // Stored polygons run counter-clockwise seen from above.
    if (turn > 1e-4f)
      for (uint32_t i = 0; i < n / 2; ++i) {
        const mth::Vector3 t = sections[i];
        sections[i] = sections[n - 1 - i];
        sections[n - 1 - i] = t;
      }
    // Records hold positions and node pointers that belong to the previous data; kept, they would
    // let Evaluate walk a tree that no longer applies.
    for (Record& r : m_Cache) r = Record{};
    return true;
  }

  bool Contains(const mth::Vector3& point) override {
    // The slot is claimed before any test and starts as kNone, so a miss also uses up a slot. The
    // oldest of the eight records is overwritten. Since this changes members, concurrent calls on
    // one object need a lock.
    Record& r = m_Cache[m_Next];
    m_Next = (m_Next + 1) % kCacheSize;
    r = Record{point.x, point.y, kNone, 0, nullptr};
    if (VertexCount() <= 2) return false;
    const SnfBoundsNode* node = boxTree;
    // Descends to the deepest node whose box holds the point, taking the first child when both do.
    // If neither does, the current node's edges are used; without a tree, node stays null and all
    // edges are searched.
    while (node) {
      const SnfBoundsNode* next = nullptr;
      for (const SnfBoundsNode* child : {node->first, node->second})
        if (child && child->BoxContains2D(point)) {
          next = child;
          break;
        }
      if (!next) break;
      node = next;
    }
    r.node = node;
    const uint32_t count = EdgeCount(node);
    const float reach = Reach();
    // Stops at the first edge that is close enough, not the nearest one. Evaluate resumes from the
    // stored position to find the nearest, and can skip the earlier edges because they failed
    // here.
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t e = Edge(node, k);
      const float t = mth::SegmentParameter(point, Point(e), Point(Following(e)));
      if (t >= 0.0f && t <= 1.0f && (point - SnfLerp(Point(e), Point(Following(e)), t)).Length() <= reach) {
        r.mode = kEdge;
        r.position = k;
        return true;
      }
    }
    // Reached only when no edge has a foot within reach. It covers the wedges around corners,
    // where the point projects past the ends of both adjoining edges.
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t e = Edge(node, k);
      if (SnfDist2(point, Point(e)) <= reach || SnfDist2(point, Point(Following(e))) <= reach) {
        r.mode = kVertex;
        r.position = k;
        return true;
      }
    }
    return false;
  }

  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                const Transform* transform) override {
    // Normally reuses the record left by Contains for the same point. Otherwise the bounds are
    // checked first, with no upper limit on z, and Contains is run to create one.
    const Record* r = Find(point);
    if (!r) {
      if (!(bounds.min.z <= point.z && bounds.min.x <= point.x && point.x <= bounds.max.x &&
            bounds.min.y <= point.y && point.y <= bounds.max.y) ||
          !Contains(point))
        return;
      r = Find(point);
    }
    // On a miss the method returns without writing to out, so the caller's values stand.
    if (!r || r->mode == kNone) return;
    const uint32_t count = EdgeCount(r->node);
    const float reach = Reach();
    float best = -1.0f;
    bool right = false;
    mth::Vector3 anchor, normal, target;
    for (uint32_t k = r->position; k < count; ++k) {
      const uint32_t e = Edge(r->node, k);
      const mth::Vector3 a = Point(e), b = Point(Following(e)), d = b - a;
      if (r->mode == kEdge) {
        const float t = mth::SegmentParameter(point, a, b);
        const mth::Vector3 foot = SnfLerp(a, b, t);
        const float dist = (point - foot).Length();
        if (t < 0.0f || t > 1.0f || dist > reach || (best >= 0.0f && dist >= best)) continue;
        best = dist;
        // True when the point is to the right of the edge, which is outside for a
        // counter-clockwise polygon. For an edge from (0,0) along (1,0), the point (0,-1) gives 1.
        right = (point - a).x * d.y - (point - a).y * d.x > 0.0f;
        anchor = foot;
        normal = SnfNormal(d);
        target = normal;
      } else {
        for (const uint32_t v : {e, Following(e)}) {
          const float dist = SnfDist2(point, Point(v));
          if (dist > reach || (best >= 0.0f && dist >= best)) continue;
          best = dist;
          // A vertex has no direction of its own, so the chord between its two neighbours decides
          // the side.
          const mth::Vector3 c = Point(Following(v)) - Point(Preceding(v));
          right = (point - Point(v)).x * c.y - (point - Point(v)).y * c.x > 0.0f;
          anchor = Point(v);
          normal = SnfDir2(point - Point(v));
          target = SnfFlat(Point(v) - point) * -1.0f;
        }
      }
    }
    if (best < 0.0f) return;
    // Radii 0 and 1 apply inside, 2 and 3 outside. Reach is the larger outer radius, so best can
    // exceed the outer radius of the side actually found.
    const float inner = Radius(right ? 2 : 0), outer = Radius(right ? 3 : 1);
    const float span = SnfNonZero(2.0f * (outer - inner));
    float x;
    if (right)
      x = best > outer ? 0.0f : (best < inner ? 0.5f : (outer - best) / span);
    else
      x = best > outer ? 1.0f : (best < inner ? 0.5f : (outer + best - 2.0f * inner) / span);
    // Edges: the foot pushed off the edge; vertices: moved towards the point.
    const mth::Vector3 push = r->mode == kEdge ? normal * (right ? -inner : inner) : normal * inner;
    out.points[right ? 1 : 0] = SnfToWorld(transform, anchor + push);
    // Stored as it is; this shape does not pass its value through ApplyAperture.
    out.progression = x;
    if ((flags & kDirectional) && facing) out.angle = SnfFacingAngle(*facing, target);
  }

  uint32_t Endpoints(mth::Vector3 points[2]) override {
    const uint32_t n = VertexCount();
    const mth::Vector3 before = SnfNormal(Point(0) - Point(n - 1)), after = SnfNormal(Point(1) - Point(0));
    // The sum of the normals of the two edges at vertex 0 points into a counter-clockwise polygon
    // at a convex corner. Both endpoints use radius 1, one each way along the bisector.
    const mth::Vector3 bisector = SnfDir2(before + after);
    points[0] = Point(0) + bisector * Radius(1);
    points[1] = Point(0) - bisector * Radius(1);
    return 2;
  }

 private:
  static constexpr uint32_t kCacheSize = 8;
  enum Mode : uint32_t { kEdge = 1, kVertex = 2, kNone = 3 };
  struct Record {
    float x = 0.0f, y = 0.0f;
    uint32_t mode = kNone;
    // An index into the node's edge list, not an edge number; it has meaning only together with
    // node.
    uint32_t position = 0;
    const SnfBoundsNode* node = nullptr;
  };
  uint32_t VertexCount() const { return sectionCount; }
  uint32_t Following(uint32_t i) const { return (i + 1) % VertexCount(); }
  uint32_t Preceding(uint32_t i) const { return (i + VertexCount() - 1) % VertexCount(); }
  float Reach() const { return std::fmax(Radius(1), Radius(3)); }
  // The node's edges; without a tree every edge. Indices naming no edge
  // are passed over (they count as edge 0).
  uint32_t EdgeCount(const SnfBoundsNode* node) const { return node ? node->IndexCount() : VertexCount(); }
  uint32_t Edge(const SnfBoundsNode* node, uint32_t k) const {
    if (!node) return k;
    // Edge entries are read from slot 1 onwards; slot 0 is not treated as an edge.
    const uint32_t e = node->indices[k + 1];
    return e < VertexCount() ? e : 0;
  }
  const Record* Find(const mth::Vector3& p) const {
    for (const Record& r : m_Cache)
      if (r.mode != kNone && r.x == p.x && r.y == p.y) return &r;
    return nullptr;
  }
  Record m_Cache[kCacheSize];
  uint32_t m_Next = 0;
};

// ---- kind 5 --------------------------------------------------------------

class SnfTubeBind final : public SnfBind {
 public:
  SnfTubeBind() : SnfBind(5) {}

  bool Contains(const mth::Vector3& point) override {
    const float t = mth::SegmentParameter(point, Point(0), Point(1));
    // Strict on all sides, so points on the surface or level with an end of the axis are outside,
    // and a tube with zero radius holds nothing.
    return AxisDistance(point, t) < Radius(0) && t > 0.0f && t < 1.0f;
  }
  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3*,
                const Transform* transform) override {
    const float t = mth::SegmentParameter(point, Point(0), Point(1));
    const float outer = Radius(0), inner = Radius(1), h = AxisDistance(point, t);
    float c = 1.0f;
    // Falls from 1 at the inner radius to 0 at the outer. If the outer radius is not the larger
    // one there is no falloff, which also avoids dividing by zero.
    if (outer > inner) c = h <= inner ? 1.0f : (h >= outer ? 0.0f : (outer - h) / (outer - inner));
    // Curve slot 7 may reshape the falloff. The clamp comes after it because a curve can return
    // values outside 0 to 1.
    c = SnfClamp01(SnfCurveOr(curves[7], c, c));
    // Distance from the axis pulls the value towards 0, not towards the middle. At t = 0.8 with
    // radii 4 and 2 and h = 3, c is 0.5 and, without a curve, the value is 0.4.
    out.progression = ApplyAperture(SnfClamp01(t * c));
    out.points[0] = SnfToWorld(transform, Point(0));
    out.points[1] = SnfToWorld(transform, Point(1));
  }
  uint32_t Endpoints(mth::Vector3 points[2]) override {
    // The endpoints are the second pair of points, separate from the axis ends that Evaluate
    // reports.
    points[0] = Point(2);
    points[1] = Point(3);
    return 2;
  }

 private:
  float AxisDistance(const mth::Vector3& p, float t) const {
    return (p - SnfLerp(Point(0), Point(1), t)).Length();
  }
};

// ---- kind 6 --------------------------------------------------------------

class SnfCorridorBind final : public SnfPortalBind {
 public:
  SnfCorridorBind() : SnfPortalBind(6) {}

  bool CopyFrom(const SnfBind& other) override {
    if (!SnfBind::CopyFrom(other)) return false;
    // The check and the resize must come before the writes below, since points 4 and 5 exist only
    // once there are three sections. A constant 4 is passed for the extents; CornerSector tests
    // the real count itself.
    if (!HasDataFor(6, sectionCount, radiusCount, 4) || !ResizeSections(3)) return false;
    // Points 4 and 5 form the middle line, where progression is 0.5. A scale of 1 puts the point
    // at the first opening, 0 at the second; 0.25 takes a quarter of point 0 and three quarters of
    // point 2.
    sections[4] = Point(0) * middleScale[0] + Point(2) * (1.0f - middleScale[0]);
    sections[5] = Point(1) * middleScale[1] + Point(3) * (1.0f - middleScale[1]);
    const float la = SnfNonZero((Point(0) - Point(2)).Length() + Radius(0) + Radius(2));
    const float lb = SnfNonZero((Point(1) - Point(3)).Length() + Radius(1) + Radius(3));
    // Each opening's value is its share of the wall's length including both radii. Radii of 2
    // around a wall of 6 give a length of 10, so the openings sit at 0.2 and 0.8, where a portal
    // would have 0.5.
    edgeProgression[0] = Radius(0) / la;
    edgeProgression[1] = Radius(1) / lb;
    edgeProgression[2] = (la - Radius(2)) / la;
    edgeProgression[3] = (lb - Radius(3)) / lb;
    return true;
  }

  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                const Transform* transform) override {
    const Frame f = MakeFrame();
    const mth::Vector3 p = SnfFlat(point), p4 = SnfFlat(Point(4)), p5 = SnfFlat(Point(5));
    const float* e = edgeProgression;
    float u = 0.0f, w = 0.0f, x;
    if (SnfInQuad(p, f.p[0], f.p[1], p5, p4)) {
      SnfInverseBilinear(p, f.p[0], f.p[1], p5, p4, &u, &w);
      // Blends across the opening with u, then towards 0.5 at the middle line with w. The second
      // half ends at the same line with the same value, so the two meet without a jump.
      x = ((1.0f - u) * e[0] + u * e[1]) * (1.0f - w) + 0.5f * w;
    } else if (SnfInQuad(p, f.p[2], f.p[3], p5, p4)) {
      SnfInverseBilinear(p, f.p[2], f.p[3], p5, p4, &u, &w);
      x = ((1.0f - u) * e[2] + u * e[3]) * (1.0f - w) + 0.5f * w;
    } else if (SnfInQuad(p, f.p[3], f.p[2], f.c0, f.c1)) {
      SnfInverseBilinear(p, f.p[3], f.p[2], f.c0, f.c1, &u, &w);
      // Here w runs outwards from the opening, taking the value to 1 at the band's outer edge.
      x = ((1.0f - u) * e[3] + u * e[2]) * (1.0f - w) + w;
      out.points[0] = SnfToWorld(transform, SnfLerp(Point(3), Point(2), u));
    } else if (SnfInQuad(p, f.a1, f.a0, f.p[0], f.p[1])) {
      SnfInverseBilinear(p, f.a1, f.a0, f.p[0], f.p[1], &u, &w);
      // The corners are passed from the outer edge inwards, so w is 0 at the outer edge and the
      // value rises from 0 to the opening's value.
      x = (e[1] * (1.0f - u) + e[0] * u) * w;
      out.points[1] = SnfToWorld(transform, SnfLerp(Point(1), Point(0), u));
    } else if (const int corner = CornerSector(f, p); corner >= 0) {
      const float d = SnfDist2(p, f.p[corner]) / SnfNonZero(Radius(corner));
      // The same range as the adjoining band, measured radially. For an opening value of 0.8 and d
      // = 0.5, the second side gives 0.4 + 0.5 = 0.9.
      x = corner < 2 ? (1.0f - d) * e[corner] : (1.0f - d) * e[corner] + d;
      out.points[corner < 2 ? 1 : 0] = SnfToWorld(transform, Point(corner));
    } else {
      x = MiddleSide(f, p);
    }
    out.progression = ApplyAperture(x);
    if (flags & kDirectional) out.angle = PortalAngle(x, point, facing);
  }
};

// ---- kind 7 --------------------------------------------------------------

class SnfCappedBind final : public SnfBind {
 public:
  SnfCappedBind() : SnfBind(7) {}

  bool CopyFrom(const SnfBind& other) override {
    if (!SnfBind::CopyFrom(other)) return false;
    if (!HasDataFor(7, sectionCount, radiusCount, 0) || !ResizeSections(3)) return false;
    // In this shape point 0 faces 3 and point 1 faces 2, so points 0 to 3 are already in perimeter
    // order, unlike in the portal.
    sections[5] = Point(3) * middleScale[0] + Point(0) * (1.0f - middleScale[0]);
    sections[4] = Point(2) * middleScale[1] + Point(1) * (1.0f - middleScale[1]);
    // Each cap takes three consecutive radii: 0 to 2 for the first, 3 to 5 for the second. The
    // caps are derived here, so later changes to points or radii do not reach them.
    MakeCap(m_Caps[0], Point(0), Point(1), SnfMid(Point(2), Point(3)), 0);
    MakeCap(m_Caps[1], Point(2), Point(3), SnfMid(Point(0), Point(1)), 3);
    const float hA = SnfDist2(Point(0), Point(1)) * 0.5f, hB = SnfDist2(Point(2), Point(3)) * 0.5f;
    // Equals half the cap's own value at the corner of the opening, so progression matches across
    // it. A half width of 2 and a radius of 4 give 0.25; the second side mirrors this to 0.75.
    edgeProgression[0] = (1.0f - hA / SnfNonZero(Radius(0))) * 0.5f;
    edgeProgression[1] = (1.0f - hA / SnfNonZero(Radius(2))) * 0.5f;
    edgeProgression[2] = 1.0f - (1.0f - hB / SnfNonZero(Radius(3))) * 0.5f;
    edgeProgression[3] = 1.0f - (1.0f - hB / SnfNonZero(Radius(5))) * 0.5f;
    return true;
  }

  bool Contains(const mth::Vector3& point) override {
    const mth::Vector3 p = SnfFlat(point);
    return SnfInQuad(p, P(0), P(1), P(2), P(3)) || CapValue(m_Caps[0], p) > 0.0f || CapValue(m_Caps[1], p) > 0.0f;
  }

  void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                const Transform* transform) override {
    const mth::Vector3 p = SnfFlat(point);
    const float* e = edgeProgression;
    float x;
    if (SnfInQuad(p, P(0), P(1), P(2), P(3))) {
      const mth::Vector3 mA = SnfMid(P(0), P(1)), mB = SnfMid(P(3), P(2));
      float s = 0.0f, t = 0.0f;
      // The corridor is split along its centre line, which stays at 0.5. Values change from there
      // to the walls, and along each wall from the value at one opening to that at the other.
      if (SnfInQuad(p, P(0), mA, mB, P(3))) {
        SnfInverseBilinear(p, mA, P(0), P(3), mB, &s, &t);
        x = (e[0] * s + (1.0f - s) * 0.5f) * (1.0f - t) + (e[3] * s + (1.0f - s) * 0.5f) * t;
      } else {
        SnfInverseBilinear(p, P(1), mA, mB, P(2), &s, &t);
        x = (e[1] * (1.0f - s) + s * 0.5f) * (1.0f - t) + (e[2] * (1.0f - s) + s * 0.5f) * t;
      }
    } else if (const float a = CapValue(m_Caps[0], p); a > 0.0f) {
      x = a * 0.5f;
      out.points[1] = SnfToWorld(transform, Nearest(m_Caps[0], p));
    } else {
      // CapValue can be negative past the rim. Clamping to 0 makes points outside every region end
      // at 1, with points left untouched.
      const float b = std::fmax(CapValue(m_Caps[1], p), 0.0f);
      x = 1.0f - b * 0.5f;
      if (b > 0.0f) out.points[0] = SnfToWorld(transform, Nearest(m_Caps[1], p));
    }
    out.progression = ApplyAperture(x);
    if (flags & kDirectional) out.angle = PortalAngle(x, point, facing);
  }

  uint32_t Endpoints(mth::Vector3 points[2]) override {
    points[0] = m_Caps[0].apex;
    points[1] = m_Caps[1].apex;
    return 2;
  }

 private:
  struct Cap {
    mth::Vector3 firstEnd, apex, secondEnd;
    mth::Vector3 mid, along, out, a, b;
    float rx = 0.0f, depth = 0.0f, rz = 0.0f;
  };
  mth::Vector3 P(uint32_t i) const { return SnfFlat(Point(i)); }
  void MakeCap(Cap& cap, const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& other,
               uint32_t firstRadius) const {
    cap.a = a;
    cap.b = b;
    cap.mid = SnfMid(a, b);
    cap.along = SnfDir2(b - a);
    cap.out = SnfNormal(b - a);
    if (cap.out.Dot(SnfFlat(other - cap.mid)) > 0.0f) cap.out = -cap.out;  // the cap bulges away from the corridor
    cap.rx = Radius(firstRadius);
    cap.depth = Radius(firstRadius + 1);
    cap.rz = Radius(firstRadius + 2);
    cap.firstEnd = cap.mid - cap.along * cap.rx;
    cap.apex = cap.mid + cap.out * cap.depth;
    cap.secondEnd = cap.mid + cap.along * cap.rz;
  }
  static float CapValue(const Cap& cap, const mth::Vector3& p) {
    const mth::Vector3 d = p - SnfFlat(cap.mid);
    const float a = d.Dot(cap.along), c = d.Dot(cap.out);
    // Behind the opening or deeper than the cap there is nothing to measure; the corridor covers
    // the near side.
    if (c < 0.0f || c > cap.depth) return 0.0f;
    float e;
    if (a >= -cap.rx && a <= 0.0f)
      e = cap.rx;
    else if (a > 0.0f && a <= cap.rz)
      e = cap.rz;
    else
      return 0.0f;
    e = SnfNonZero(e);
    // On the base line a / c would divide by almost zero, and the ellipse's radius there is simply
    // e.
    if (std::fabs(c) <= kSnfEps) return 1.0f - std::fabs(a) / e;
    const float k = a / c, depth = SnfNonZero(cap.depth);
    // The distance from the middle to the rim along the ray through p: the square root gives its
    // depth part, and the cosine turns that into length. With e = 4, depth 2, a = 2 and c = 1, r
    // is about 3.16 and the value is 1 - 2.24 / 3.16, about 0.29.
    const float r = std::sqrt(1.0f / (k * k / (e * e) + 1.0f / (depth * depth))) / std::cos(std::atan(k));
    return 1.0f - std::hypot(d.x, d.y) / SnfNonZero(r);
  }
  static mth::Vector3 Nearest(const Cap& cap, const mth::Vector3& p) {
    // The cap may be wider than the opening, so the projection is limited to the opening's two
    // ends.
    const float half = SnfDist2(cap.a, cap.b) * 0.5f;
    const float a = (p - SnfFlat(cap.mid)).Dot(cap.along);
    if (a > half) return cap.b;
    if (a < -half) return cap.a;
    return cap.mid + cap.along * a;
  }
  Cap m_Caps[2];
};

}  // namespace

float SnfBind::PortalAngle(float x, const mth::Vector3& point, const mth::Vector3* facing) const {
  if (!facing) return 0.0f;
  const mth::Vector3 p = SnfFlat(point);
  mth::Vector3 a, b;
  if (x < 0.5f) {
    a = SnfFlat(Point(0));
    b = SnfFlat(Point(1));
  } else if (x > 0.5f) {
    a = SnfFlat(Point(2));
    b = SnfFlat(Point(3));
  } else {
    // Exactly 0.5 means between the openings, so a cross-section through the point is built by
    // projecting it onto both walls.
    a = SnfLerp(SnfFlat(Point(0)), SnfFlat(Point(2)), mth::SegmentParameter(p, SnfFlat(Point(0)), SnfFlat(Point(2))));
    b = SnfLerp(SnfFlat(Point(1)), SnfFlat(Point(3)), mth::SegmentParameter(p, SnfFlat(Point(1)), SnfFlat(Point(3))));
  }
  const float t = mth::SegmentParameter(p, a, b);
  mth::Vector3 target;
  if (t < 0.0f || t > 1.0f) {
    // Past an end, the facing is measured against the nearer end. At the second opening the target
    // is reversed, so that it points away from that end.
    target = (t < 0.0f ? a : b) - p;
    if (x > 0.5f) target = -target;
  } else {
    const mth::Vector3 d = b - a;
    // The right-hand normal of a to b. In the portal layout, with point 0 at (0,0), 1 at (0,1) and
    // the second opening at x = 1, it is (1, 0), from the first opening towards the second.
    target = {d.y, -d.x, 0.0f};  // cross(d, up)
  }
  return SnfFacingAngle(*facing, target);
}

// The concrete classes are local to this source, so they are created through here. Other numbers,
// 1 included, give null, which callers must check; a new object is empty until CopyFrom fills it.
SnfBind* SnfBind::Create(int32_t k) {
  switch (k) {
    case 0: return mem::New<SnfSweepBind>();
    case 2: return mem::New<SnfPortalBind>();
    case 3: return mem::New<SnfRadialBind>();
    case 5: return mem::New<SnfTubeBind>();
    case 6: return mem::New<SnfCorridorBind>();
    case 7: return mem::New<SnfCappedBind>();
    case 4: return mem::New<SnfPolygonBind>();
    default: return nullptr;
  }
}

}  // namespace slib
