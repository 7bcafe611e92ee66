/*
 * Computes 16.16 scalars with 64-bit intermediates cut back to 32 bits, and builds the matrix,
 * point, rectangle and colour operations on top of them. Overflow in the scalar products and
 * quotients wraps rather than saturates; the exception is division by zero in Div. Length and sine
 * come from the included tables by linear interpolation, while the angle comes from a polynomial.
 * Matrix, point and rectangle results are worked out in full before they are stored, so an output
 * may be the same object as an input. Rectangle code tests for the empty mark before doing
 * arithmetic, because the mark is itself a coordinate value.
 */
#include "plyx/core/render/fixedmath.h"

namespace plyx {

namespace {

#include "fixedtables.inc"

// Whole degrees in 16.16, so 45 << 16 is 0x2D0000.
constexpr int32_t kDegrees45 = 0x2D0000;
constexpr int32_t kDegrees90 = 0x5A0000;
constexpr int32_t kDegrees180 = 0xB40000;
constexpr int32_t kRadiansToDegrees = 0x394BB8;  // 57.29578

// Keeps the low 32 bits, so a result of 0x80000000 becomes kFixedMin instead of being clamped.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Shifts the bits as unsigned so that negative values do not run into the undefined left shift of
// signed numbers.
int32_t ShiftLeft(int32_t v, int32_t n) { return Wrap(static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(v)) << n)); }
// The two values Div returns for a zero divisor; as divisors themselves they count as infinite and
// give a quotient of 0.
bool IsExtreme(int32_t v) { return v == kFixedMax || v == kFixedMin; }
// Unsigned, because the magnitude of kFixedMin, 0x80000000, does not fit in int32_t.
uint32_t AbsOf(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

// --- scalars -------------------------------------------------------------------

namespace FixedMath {

// Halves round towards positive infinity: Mul(1, 0x8000) is 1, but Mul(-1, 0x8000) is 0.
int32_t Mul(int32_t a, int32_t b) { return Wrap((static_cast<int64_t>(a) * b + 0x8000) >> 16); }

// 0 / 0 is 0 because the numerator is tested first; any other division by zero saturates by the
// sign of a.
int32_t Div(int32_t a, int32_t b) {
  if (a == 0) return 0;
  if (b == 0) return a > 0 ? kFixedMax : kFixedMin;
  return DivNoZeroCheck(a, b);
}

// Truncates towards zero, unlike Mul. The quotient may wrap: kFixedOne divided by the raw value 1
// is 2^32, which becomes 0.
int32_t DivNoZeroCheck(int32_t a, int32_t b) {
  if (IsExtreme(b) || b == 0) return 0;
  return Wrap((static_cast<int64_t>(a) * 65536) / b);
}

int32_t Ratio(int32_t a, int32_t b) {
  if (a == 0) return 0;
  return DivNoZeroCheck(a, b);
}

// The difference is wrapped to 32 bits before it is scaled, so a span of 2^31 or more changes
// sign.
int32_t DiffRatio(int32_t p, int32_t q, int32_t r) {
  if (p == q || IsExtreme(r) || r == 0) return 0;
  return Wrap((static_cast<int64_t>(Wrap(static_cast<int64_t>(p) - q)) * 65536) / r);
}

int32_t MulShift(int32_t a, int32_t b, int32_t n) {
  if (n <= 0) return Wrap(static_cast<int64_t>(a) * b);
  if (n <= 16) return Wrap((static_cast<int64_t>(a) * b + (int64_t{1} << (n - 1))) >> n);
  // Larger shifts work on 16-bit halves. The middle sum is the product already shifted down by 16,
  // without its top part, plus half a unit of the remaining n - 16 bits. The top product weighs
  // 2^32, so it rejoins shifted left by 32 - n, which is why n must not exceed 32.
  const int64_t ahigh = a >> 16, bhigh = b >> 16;
  const int64_t alow = a & 0xFFFF, blow = b & 0xFFFF;
  const int64_t middle = ((alow * blow) >> 16) + ahigh * blow + alow * bhigh + (int64_t{1} << (n - 17));
  return Wrap((middle >> (n - 16)) + static_cast<int64_t>(static_cast<uint64_t>(ahigh * bhigh) << (32 - n)));
}

// Takes the larger leg times a factor looked up from the ratio of the smaller leg to it, which
// keeps the ratio within 0 to 1.0.
int32_t Hypot(int32_t x, int32_t y) {
  const uint32_t ax = AbsOf(x), ay = AbsOf(y);
  const uint32_t hi = ax > ay ? ax : ay;
  const uint32_t lo = ax > ay ? ay : ax;
  if (hi == 0) return 0;
  uint32_t r = 0;
  // A larger leg at either extreme keeps the ratio at 0 and so uses the first table entry.
  if (lo != 0 && hi != 0x7FFFFFFFu && hi != 0x80000000u) r = static_cast<uint32_t>((uint64_t{lo} << 16) / hi);
  // The upper bits choose the entry and the low 10 bits the place between two entries. Equal legs
  // give r = 0x10000 and i = 64, and entry 65 is still read, so the table needs at least 66
  // entries.
  const uint32_t i = r >> 10, f = r & 0x3FF;
  // The weights add up to 1024, which takes 10 of the 14 bits shifted out; the other 4 are extra
  // precision held in the table.
  const uint32_t v = static_cast<uint32_t>((uint64_t{1024 - f} * kHypotTable[i] + uint64_t{f} * kHypotTable[i + 1]) >> 14);
  return Mul(static_cast<int32_t>(hi), static_cast<int32_t>(v));
}

int32_t Atan2Degrees(int32_t y, int32_t x) {
  const uint32_t ax = AbsOf(x), ay = AbsOf(y);
  int32_t angle;
  // Equal legs are answered directly; this also makes the angle of (0, 0) 45 degrees.
  if (ax == ay) {
    angle = kDegrees45;
  } else {
    const uint32_t lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
    if (lo == 0) {
      angle = 0;
    } else {
      const int32_t t = Div(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      const int32_t s = Mul(t, t);
      // Evaluates 1 - s/3 + s^2/5 - s^3/7 + s^4/9 from the innermost term outwards, the arctangent
      // series divided by t. The constants are 65536 divided by 9, 7, 5 and 3, truncated.
      int32_t p = Wrap((int64_t{s} * 7281) >> 16);
      p = Wrap((int64_t{p - 9362} * s) >> 16);
      p = Wrap((int64_t{p + 13107} * s) >> 16);
      p = Wrap((int64_t{p - 21845} * s) >> 16);
      p += 0x10000;
      angle = Mul(Mul(p, t), kRadiansToDegrees);
    }
  }
  // Unfolds the first-octant angle, and the order matters: mirror about 45 degrees, then about 90,
  // then apply the sign of y. For (-1, -1) the steps are 45, 135 and -135.
  if (ax < ay) angle = kDegrees90 - angle;
  if (x < 0) angle = kDegrees180 - angle;
  if (y < 0) angle = -angle;
  return angle;
}

// The table has a step of a quarter degree, so entry 360 is 90 degrees. b is the number of
// fraction bits in the angle and c the number in the result. With b = 16, 30.125 degrees is
// 0x1E2000, giving k = 120 and a remainder of 0x2000, half of the 0x4000 step.
uint32_t SineTableLookup(int32_t a, int32_t b, int32_t c) {
  const int32_t stepBits = b - 2;
  uint32_t k, rem;
  if (stepBits > 0) {
    k = (static_cast<uint32_t>(a) >> stepBits) & 0x1FF;
    rem = static_cast<uint32_t>(a) - (k << stepBits);
  } else {
    // With two or fewer fraction bits the angle falls on a table step, so nothing is left to
    // interpolate.
    k = (static_cast<uint32_t>(a) << -stepBits) & 0x1FF;
    rem = 0;
  }
  if (k > 360) k = 360;
  uint32_t value = kSineTable[k];
  if (rem != 0) {
    const int32_t delta = static_cast<int32_t>(kSineTable[k + 1] - kSineTable[k]);
    value += static_cast<uint32_t>(MulShift(delta, static_cast<int32_t>(rem), stepBits));
  }
  // Entries carry 31 fraction bits; half a unit is added before dropping to c bits, so c must not
  // exceed 30.
  return (value + (1u << (30 - c))) >> (31 - c);
}

namespace {

// Brings the angle into one turn. A negative whole number of turns comes back as a full turn, not
// 0: -360 becomes 360. The folding in the sine and cosine gives the same result for both.
int32_t ReduceAngle(int32_t angle, int32_t bits) {
  const int64_t full = int64_t{360} << bits;
  int64_t a = angle;
  if (a >= full) a %= full;
  else if (a < 0) a += full * (-a / full + 1);
  return static_cast<int32_t>(a);
}

}  // namespace

int32_t SinDegrees(int32_t angle, int32_t inBits, int32_t outBits) {
  const int32_t a = ReduceAngle(angle, inBits);
  const int32_t half = 180 << inBits, quarter = 90 << inBits;
  // The second half turn is the negated first, and angles past 90 mirror back: 210 degrees becomes
  // 30, and the result is negated.
  int32_t f = a < half ? a : a - half;
  if (f > quarter) f = half - f;
  const int32_t v = static_cast<int32_t>(SineTableLookup(f, inBits, outBits));
  return a >= half ? -v : v;
}

int32_t CosDegrees(int32_t angle, int32_t inBits, int32_t outBits) {
  const int32_t a = ReduceAngle(angle, inBits);
  const int32_t half = 180 << inBits, quarter = 90 << inBits, threeQuarters = 270 << inBits;
  // Cosine is read as a sine a quarter turn away: 60 degrees looks up 30, and 120 degrees looks up
  // 30 and negates it.
  if (a < quarter) return static_cast<int32_t>(SineTableLookup(quarter - a, inBits, outBits));
  if (a < threeQuarters) {
    int32_t t = a - quarter;
    if (t > quarter) t = half - t;
    return -static_cast<int32_t>(SineTableLookup(t, inBits, outBits));
  }
  return static_cast<int32_t>(SineTableLookup(a - threeQuarters, inBits, outBits));
}

}  // namespace FixedMath

using FixedMath::Mul;

// --- matrices --------------------------------------------------------------------

void FixedMatrix::SetIdentity(FixedMatrix* m) { *m = FixedMatrix{}; }

void FixedMatrix::SetScale(FixedMatrix* m, int32_t sx, int32_t sy) { *m = FixedMatrix{sx, 0, 0, sy, 0, 0}; }

void FixedMatrix::SetRotation(FixedMatrix* m, int32_t angle) {
  const int32_t s = FixedMath::SinDegrees(angle), c = FixedMath::CosDegrees(angle);
  *m = FixedMatrix{c, s, -s, c, 0, 0};
}

void FixedMatrix::SetRotationAbout(FixedMatrix* m, int32_t angle, int32_t cx, int32_t cy) {
  // The translation is the centre minus the rotated centre, so (cx, cy) stays where it is apart
  // from rounding.
  const int32_t s = FixedMath::SinDegrees(angle), c = FixedMath::CosDegrees(angle);
  *m = FixedMatrix{c, s, -s, c, cx - (Mul(cx, c) + Mul(cy, -s)), cy - (Mul(cy, c) + Mul(cx, s))};
}

void FixedMatrix::Concat(const FixedMatrix& f, const FixedMatrix& s, FixedMatrix* out) {
  FixedMatrix r;
  r.a = Mul(f.a, s.a) + Mul(f.b, s.c);
  r.b = Mul(f.a, s.b) + Mul(f.b, s.d);
  r.c = Mul(f.c, s.a) + Mul(f.d, s.c);
  r.d = Mul(f.c, s.b) + Mul(f.d, s.d);
  // The first translation passes through the second matrix's linear part: a shift of 10 followed
  // by a scale of 2.0 gives tx = 20.
  r.tx = Mul(f.tx, s.a) + Mul(f.ty, s.c) + s.tx;
  r.ty = Mul(f.tx, s.b) + Mul(f.ty, s.d) + s.ty;
  *out = r;
}

// Scales the translation too, which equals concatenating a uniform scale after m.
void FixedMatrix::ScaleAll(const FixedMatrix& m, int32_t f, FixedMatrix* out) {
  *out = FixedMatrix{Mul(m.a, f), Mul(m.b, f), Mul(m.c, f), Mul(m.d, f), Mul(m.tx, f), Mul(m.ty, f)};
}

void FixedMatrix::TransformPoint(const FixedMatrix& m, const FixedPoint& p, FixedPoint* out) {
  const FixedPoint r{Mul(m.a, p.x) + Mul(m.c, p.y) + m.tx, Mul(m.b, p.x) + Mul(m.d, p.y) + m.ty};
  *out = r;
}

void FixedMatrix::TransformVector(const FixedMatrix& m, const FixedPoint& v, FixedPoint* out) {
  const FixedPoint r{Mul(m.a, v.x) + Mul(m.c, v.y), Mul(m.b, v.x) + Mul(m.d, v.y)};
  *out = r;
}

void FixedMatrix::TransformRect(const FixedMatrix& m, const FixedRect* r, FixedRect* out) {
  if (FixedRect::IsEmpty(r)) {
    FixedRect::SetEmpty(out);
    return;
  }
  // x and y contribute independently to each output, so the smaller product of each pair gives the
  // minimum without transforming four corners. With a = -1.0, x from 10 to 20 becomes -20 to -10.
  const int32_t ax0 = Mul(m.a, r->xmin), ax1 = Mul(m.a, r->xmax);
  const int32_t cy0 = Mul(m.c, r->ymin), cy1 = Mul(m.c, r->ymax);
  const int32_t bx0 = Mul(m.b, r->xmin), bx1 = Mul(m.b, r->xmax);
  const int32_t dy0 = Mul(m.d, r->ymin), dy1 = Mul(m.d, r->ymax);
  FixedRect o;
  o.xmin = m.tx + Min32(ax0, ax1) + Min32(cy0, cy1);
  o.xmax = m.tx + Max32(ax0, ax1) + Max32(cy0, cy1);
  o.ymin = m.ty + Min32(bx0, bx1) + Min32(dy0, dy1);
  o.ymax = m.ty + Max32(bx0, bx1) + Max32(dy0, dy1);
  *out = o;
}

// Transforms the diagonal (w, w), whose length is w times the square root of 2, and multiplies by
// 46341 / 65536, about 0.7071, to undo that factor. A positive w whose image vanishes still yields
// 1.
int32_t FixedMatrix::TransformLength(const FixedMatrix& m, int32_t w) {
  FixedPoint v;
  TransformVector(m, FixedPoint{w, w}, &v);
  const int32_t h = FixedMath::Hypot(v.x, v.y);
  if (w > 0 && h == 0) return 1;
  return Wrap((int64_t{h} * 46341 + 0x8000) >> 16);
}

void FixedMatrix::Invert(const FixedMatrix& m, FixedMatrix* out) {
  if (m.b == 0 && m.c == 0) {
    // A zero scale on either axis gives the all-zero matrix, whereas a zero determinant in the
    // general case below gives the identity.
    if (m.a == 0 || m.d == 0) {
      *out = FixedMatrix{0, 0, 0, 0, 0, 0};
      return;
    }
    FixedMatrix r{FixedMath::DivNoZeroCheck(kFixedOne, m.a), 0, 0, FixedMath::DivNoZeroCheck(kFixedOne, m.d), 0, 0};
    r.tx = m.tx ? -FixedMath::DivNoZeroCheck(m.tx, m.a) : 0;
    r.ty = m.ty ? -FixedMath::DivNoZeroCheck(m.ty, m.d) : 0;
    *out = r;
    return;
  }
  // The combined bits show the largest magnitude. f counts the shifts that bring its top bit to at
  // least bit 29, in steps of 6 and then 1. b or c is non-zero here, so e is non-zero and the
  // loops end.
  uint32_t e = AbsOf(m.a) | AbsOf(m.b) | AbsOf(m.c) | AbsOf(m.d);
  int32_t f = 0;
  while (e < 0x1000000u) {
    f += 6;
    e <<= 6;
  }
  while (e < 0x20000000u) {
    f += 1;
    e <<= 1;
  }
  // Shifting the products by g keeps the determinant within 32 bits with as much precision as
  // fits. If a and d are 1.0, b is 0 and c is 0.5, f is 13, g is 6 and det is 0x4000000.
  const int32_t g = 32 - 2 * f;
  int32_t det, l;
  if (g > 0) {
    det = FixedMath::MulShift(m.a, m.d, g) - FixedMath::MulShift(m.b, m.c, g);
    l = g;
  } else {
    // Entries this small, below 0x4000, have products that fit without any shift.
    det = Wrap(int64_t{m.a} * m.d - int64_t{m.b} * m.c);
    l = 0;
  }
  if (det == 0) {
    SetIdentity(out);
    return;
  }
  // Brings an entry to the determinant's scale, which has 32 - l fraction bits. In the example
  // above 1.0 is shifted left by 10 to 0x4000000, and the ratio is 1.0 again.
  auto scaled = [l](int32_t v) { return l <= 16 ? ShiftLeft(v, 16 - l) : v >> (l - 16); };
  FixedMatrix r;
  r.a = FixedMath::Ratio(scaled(m.d), det);
  r.b = -FixedMath::Ratio(scaled(m.b), det);
  r.c = -FixedMath::Ratio(scaled(m.c), det);
  r.d = FixedMath::Ratio(scaled(m.a), det);
  // The inverse translation is the negated original one taken through the inverted linear part, so
  // a to d must be final first.
  FixedPoint t;
  TransformVector(r, FixedPoint{m.tx, m.ty}, &t);
  r.tx = -t.x;
  r.ty = -t.y;
  *out = r;
}

// Measures the images of the two axes, so the scales do not show mirroring; the rotation is that
// of the x axis alone. Either output may be null.
void FixedMatrix::Decompose(const FixedMatrix& m, FixedPoint* scales, int32_t* rotation) {
  if (scales) *scales = FixedPoint{FixedMath::Hypot(m.a, m.b), FixedMath::Hypot(m.c, m.d)};
  if (rotation) *rotation = FixedMath::Atan2Degrees(m.b, m.a);
}

bool FixedMatrix::NearlyEqual(const FixedMatrix& m1, const FixedMatrix& m2, int32_t tolerance) {
  const int32_t x[6] = {m1.a, m1.b, m1.c, m1.d, m1.tx, m1.ty};
  const int32_t y[6] = {m2.a, m2.b, m2.c, m2.d, m2.tx, m2.ty};
  for (int i = 0; i < 6; ++i) {
    // The 64-bit difference cannot overflow. The tolerance is in raw units, so 16 means 16 / 65536
    // for a to d but 16 twips for tx and ty.
    const int64_t diff = int64_t{x[i]} - y[i];
    if (diff > tolerance || -diff > tolerance) return false;
  }
  return true;
}

// 0x140000 is 20.0; the translation is not looked at.
bool FixedMatrix::IsTwentyScale(const FixedMatrix& m) { return m.a == 0x140000 && m.d == 0x140000 && m.b == 0 && m.c == 0; }

bool FixedMatrix::IsNearlyAxisAligned(const FixedMatrix& m) {
  // A skew of up to 16 / 65536 is accepted, but mirrored or half-turned matrices fail on the signs
  // of a and d.
  return AbsOf(m.b) <= 16 && AbsOf(m.c) <= 16 && m.a > 0 && m.d > 0;
}

void FixedMatrix::MapRect(const FixedRect& src, const FixedRect& dst, FixedMatrix* out) {
  int32_t w = Wrap(int64_t{src.xmax} - src.xmin);
  int32_t h = Wrap(int64_t{src.ymax} - src.ymin);
  // A flat or wrapped source span counts as 1, which keeps the divisor positive. Mapping x from
  // 0..100 to 50..250 gives a = 2.0 and tx = 50.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  FixedMatrix r;
  r.a = FixedMath::DiffRatio(dst.xmax, dst.xmin, w);
  r.d = FixedMath::DiffRatio(dst.ymax, dst.ymin, h);
  r.b = r.c = 0;
  r.tx = dst.xmin - Mul(src.xmin, r.a);
  r.ty = dst.ymin - Mul(src.ymin, r.d);
  *out = r;
}

// --- points ----------------------------------------------------------------------------

int32_t FixedPoint::Angle(const FixedPoint& p, const FixedPoint* o) {
  return o ? FixedMath::Atan2Degrees(p.y - o->y, p.x - o->x) : FixedMath::Atan2Degrees(p.y, p.x);
}

void FixedPoint::Lerp(const FixedPoint& to, const FixedPoint& from, int32_t t, FixedPoint* out) {
  *out = FixedPoint{from.x + Mul(to.x - from.x, t), from.y + Mul(to.y - from.y, t)};
}

int32_t FixedPoint::Distance(const FixedPoint& p, const FixedPoint& q) { return FixedMath::Hypot(p.x - q.x, p.y - q.y); }

int32_t FixedPoint::FastLength(const FixedPoint& v) {
  const int32_t dx = static_cast<int32_t>(AbsOf(v.x)), dy = static_cast<int32_t>(AbsOf(v.y));
  // The larger leg plus half the smaller one, an overestimate: (30, 40) gives 55 where the true
  // length is 50.
  return dx + dy - (Min32(dx, dy) >> 1);
}

int32_t FixedPoint::FastDistance(const FixedPoint& p, const FixedPoint& q) {
  return FastLength(FixedPoint{p.x - q.x, p.y - q.y});
}

void FixedPoint::SetLength(FixedPoint* v, int32_t length) {
  const int32_t h = FixedMath::Hypot(v->x, v->y);
  // A zero vector has no direction to keep, so it is left alone; so is one whose computed length
  // has wrapped negative.
  if (h <= 0) return;
  const int32_t s = (length == 0 || h == kFixedMax) ? 0 : FixedMath::DivNoZeroCheck(length, h);
  *v = FixedPoint{Mul(s, v->x), Mul(s, v->y)};
}

void FixedPoint::FromPolar(int32_t radius, int32_t angle, const FixedPoint* origin, FixedPoint* out) {
  FixedPoint r{Mul(radius, FixedMath::CosDegrees(angle)), Mul(radius, FixedMath::SinDegrees(angle))};
  if (origin) {
    r.x += origin->x;
    r.y += origin->y;
  }
  *out = r;
}

void FixedPoint::Scale(const FixedPoint& v, int32_t factor, FixedPoint* out) {
  *out = FixedPoint{Mul(factor, v.x), Mul(factor, v.y)};
}

// --- rectangles -------------------------------------------------------------------------

bool FixedRect::IsEmpty(const FixedRect* r) { return !r || r->xmin == kFixedMin; }

void FixedRect::SetEmpty(FixedRect* r) { *r = FixedRect{}; }

void FixedRect::FromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, FixedRect* out) {
  *out = FixedRect{Min32(x1, x2), Max32(x1, x2), Min32(y1, y2), Max32(y1, y2)};
}

// Large but finite bounds, so xmin differs from the empty mark and the width still fits in 32
// bits.
void FixedRect::SetUnbounded(FixedRect* r) { *r = FixedRect{-0x400000, 0x3FFFFF, -0x400000, 0x3FFFFF}; }

void FixedRect::Intersect(const FixedRect* r1, const FixedRect* r2, FixedRect* out) {
  if (IsEmpty(r1) || IsEmpty(r2)) {
    SetEmpty(out);
    return;
  }
  const FixedRect r{Max32(r1->xmin, r2->xmin), Min32(r1->xmax, r2->xmax), Max32(r1->ymin, r2->ymin),
                    Min32(r1->ymax, r2->ymax)};
  // Rectangles that share just an edge give a non-empty result of zero width or height.
  if (r.xmax < r.xmin || r.ymax < r.ymin) {
    SetEmpty(out);
    return;
  }
  *out = r;
}

void FixedRect::Union(const FixedRect* r1, const FixedRect& r2, FixedRect* out) {
  // Empty operands must be handled first, or their xmin of kFixedMin would win the minimum.
  if (IsEmpty(r1)) {
    *out = r2;
    return;
  }
  if (IsEmpty(&r2)) {
    *out = *r1;
    return;
  }
  *out = FixedRect{Min32(r1->xmin, r2.xmin), Max32(r1->xmax, r2.xmax), Min32(r1->ymin, r2.ymin),
                   Max32(r1->ymax, r2.ymax)};
}

void FixedRect::IncludePoint(const FixedPoint& p, FixedRect* r) {
  if (IsEmpty(r)) {
    *r = FixedRect{p.x, p.x, p.y, p.y};
    return;
  }
  if (p.x < r->xmin) r->xmin = p.x;
  else if (p.x > r->xmax) r->xmax = p.x;
  if (p.y < r->ymin) r->ymin = p.y;
  else if (p.y > r->ymax) r->ymax = p.y;
}

bool FixedRect::Overlaps(const FixedRect* r1, const FixedRect& r2) {
  // r2 needs no test of its own: as SetEmpty leaves it, its xmax is kFixedMin, which is below the
  // xmin of a non-empty r1.
  if (IsEmpty(r1)) return false;
  return r2.xmax >= r1->xmin && r1->xmax >= r2.xmin && r2.ymax >= r1->ymin && r1->ymax >= r2.ymin;
}

bool FixedRect::Contains(const FixedRect& r, const FixedPoint& p) {
  return p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

void FixedRect::Offset(int32_t dx, int32_t dy, FixedRect* r) {
  // Moving an empty rectangle would destroy the mark in xmin and make it look real.
  if (IsEmpty(r)) return;
  r->xmin += dx;
  r->xmax += dx;
  r->ymin += dy;
  r->ymax += dy;
}

void FixedRect::Inflate(int32_t amount, FixedRect* r) {
  if (IsEmpty(r)) return;
  r->xmin -= amount;
  r->xmax += amount;
  r->ymin -= amount;
  r->ymax += amount;
  // A negative amount can make the sides cross. Shrinking 0..10 by 5 leaves 5..5, while shrinking
  // it by 6 gives 6..4 and empties the rectangle.
  if (r->xmax < r->xmin || r->ymax < r->ymin) SetEmpty(r);
}

void FixedRect::Deflate(int32_t amount, FixedRect* r) { Inflate(-amount, r); }

bool FixedRect::Equals(const FixedRect& r1, const FixedRect& r2) {
  return r1.xmin == r2.xmin && r1.xmax == r2.xmax && r1.ymin == r2.ymin && r1.ymax == r2.ymax;
}

bool FixedRect::NearlyEqual(const FixedRect* r1, const FixedRect* r2, int32_t tolerance) {
  const bool e1 = IsEmpty(r1), e2 = IsEmpty(r2);
  // Two empty rectangles match whatever the tolerance; an empty and a non-empty one do not.
  if (e1 || e2) return e1 == e2;
  const int32_t x[4] = {r1->xmin, r1->xmax, r1->ymin, r1->ymax};
  const int32_t y[4] = {r2->xmin, r2->xmax, r2->ymin, r2->ymax};
  for (int i = 0; i < 4; ++i) {
    const int64_t diff = int64_t{x[i]} - y[i];
    if (diff > tolerance || -diff > tolerance) return false;
  }
  return true;
}

int32_t FixedRect::DiagonalLength(const FixedRect& r) { return FixedMath::Hypot(r.xmax - r.xmin, r.ymax - r.ymin); }

void FixedRect::AnchorPoint(const FixedRect& r, int32_t code, FixedPoint* out) {
  // The sum is 64-bit so that it cannot overflow, and the shift rounds down: -3 and 0 have the
  // middle -2.
  const int32_t cx = Wrap((int64_t{r.xmin} + r.xmax) >> 1), cy = Wrap((int64_t{r.ymin} + r.ymax) >> 1);
  switch (code) {
    case 0: *out = {r.xmin, r.ymax}; break;
    case 1: *out = {r.xmax, r.ymax}; break;
    case 2: *out = {r.xmax, r.ymin}; break;
    case 3: *out = {r.xmin, r.ymin}; break;
    case 4: *out = {cx, r.ymax}; break;
    case 5: *out = {r.xmax, cy}; break;
    case 6: *out = {cx, r.ymin}; break;
    case 7: *out = {r.xmin, cy}; break;
    default: *out = {cx, cy}; break;
  }
}

// --- colour transforms ------------------------------------------------------------------

void ColorTransform::ComputeFlags(ColorTransform* ct) {
  // Zero flags mean the identity, which the concatenations use as a shortcut, so this must run
  // after channels are changed.
  uint32_t flags = 0;
  for (const ColorChannel& ch : ct->channels) {
    if (ch.multiplier != 256) flags |= kMultipliers;
    if (ch.offset != 0) flags |= kOffsets;
  }
  ct->flags = flags;
}

void ColorTransform::Concat(ColorTransform* out, const ColorTransform& outer, const ColorTransform& inner) {
  if (outer.flags == 0) {
    *out = inner;
    return;
  }
  ColorTransform r;
  for (int i = 0; i < 4; ++i) {
    const int32_t om = outer.channels[i].multiplier;
    r.channels[i].multiplier = static_cast<int16_t>((om * inner.channels[i].multiplier) >> 8);
    // The inner offset is scaled by the outer multiplier before the outer offset is added: 100
    // under a multiplier of 128 and an offset of 10 becomes 60. Results are narrowed to 16 bits
    // without clamping.
    r.channels[i].offset = static_cast<int16_t>(((om * inner.channels[i].offset) >> 8) + outer.channels[i].offset);
  }
  ComputeFlags(&r);
  *out = r;
}

void ColorTransform::ConcatInPlace(ColorTransform* parent, const ColorTransform& child) {
  if (child.flags == 0) return;
  if (parent->flags == 0) {
    *parent = child;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    ColorChannel& p = parent->channels[i];
    // The offset has to be updated first because it needs the parent's multiplier from before the
    // next line changes it.
    p.offset = static_cast<int16_t>(p.offset + ((p.multiplier * child.channels[i].offset) >> 8));
    p.multiplier = static_cast<int16_t>((p.multiplier * child.channels[i].multiplier) >> 8);
  }
  ComputeFlags(parent);
}

void DisplayTransform::Init(DisplayTransform* t) {
  FixedMatrix::SetIdentity(&t->matrix);
  t->color = ColorTransform{};
  ClearState(t);
}

void DisplayTransform::ClearState(DisplayTransform* t) {
  // Marks both parts as changed and leaves the other bits of changeFlags as they were.
  t->changeFlags |= kMatrixChanged | kColorChanged;
  for (uint32_t& w : t->state) w = 0;
}

}  // namespace plyx
