/*
 * Declares plain value types whose operations are static functions, with results returned directly
 * or written through a pointer. Default values carry meaning: a new matrix or colour transform is
 * the identity, and a new rectangle is empty. Where a rectangle is taken by pointer as an input,
 * null counts as empty, while references must name a real object. A colour transform also carries
 * flags that summarise its channels, and its concatenations trust them.
 */
#pragma once
// The player's integer geometry: 16.16 fixed-point arithmetic with exact
// rounding, affine matrices, points and rectangles in twips, table-driven
// length, angle and sine, and colour transforms. Results are bit-exact.
#include <cstdint>

namespace plyx {

inline constexpr int32_t kFixedOne = 0x10000;
// Besides bounding the range, this value in xmin marks an empty rectangle, so it cannot serve as a
// real left edge.
inline constexpr int32_t kFixedMin = INT32_MIN;
inline constexpr int32_t kFixedMax = INT32_MAX;

namespace FixedMath {

// floor(a * b / 65536 + 1/2), modulo 2^32.
int32_t Mul(int32_t a, int32_t b);
// A zero divisor gives kFixedMax or kFixedMin by the sign of a, and 0 when a is 0 too.
int32_t Div(int32_t a, int32_t b);
// Gives 0 when b is zero, kFixedMin or kFixedMax.
int32_t DivNoZeroCheck(int32_t a, int32_t b);
int32_t Ratio(int32_t a, int32_t b);
// Ratio of p - q to r.
int32_t DiffRatio(int32_t p, int32_t q, int32_t r);
// a * b >> n with rounding, 1 <= n <= 31.
int32_t MulShift(int32_t a, int32_t b, int32_t n);
// Interpolated from a table, so the length is a close approximation.
int32_t Hypot(int32_t x, int32_t y);
// Angle of (x, y) in fixed degrees, in (-180, 180].
int32_t Atan2Degrees(int32_t y, int32_t x);
// inBits and outBits are the fraction bits of the angle and of the result. With the defaults, 30
// degrees is passed as 0x1E0000 and gives about 0x8000.
int32_t SinDegrees(int32_t angle, int32_t inBits = 16, int32_t outBits = 16);
int32_t CosDegrees(int32_t angle, int32_t inBits = 16, int32_t outBits = 16);
// Sine of an angle in [0, 90] degrees.
uint32_t SineTableLookup(int32_t angle, int32_t inBits, int32_t outBits);

}  // namespace FixedMath

struct FixedPoint {
  int32_t x = 0;
  int32_t y = 0;

  static int32_t Angle(const FixedPoint& p, const FixedPoint* origin);
  // The target comes first: t = 0 gives from, and t = kFixedOne gives to.
  static void Lerp(const FixedPoint& to, const FixedPoint& from, int32_t t, FixedPoint* out);
  static int32_t Distance(const FixedPoint& p, const FixedPoint& q);
  static int32_t FastDistance(const FixedPoint& p, const FixedPoint& q);
  static int32_t FastLength(const FixedPoint& v);
  // Keeps the direction; a zero vector stays zero whatever the length.
  static void SetLength(FixedPoint* v, int32_t length);
  static void FromPolar(int32_t radius, int32_t angle, const FixedPoint* origin, FixedPoint* out);
  static void Scale(const FixedPoint& v, int32_t factor, FixedPoint* out);
};

// xmin, xmax, ymin, ymax; empty when xmin is 0x80000000.
struct FixedRect {
  // IsEmpty looks at xmin alone; the other fields do not affect it.
  int32_t xmin = kFixedMin;
  int32_t xmax = kFixedMin;
  int32_t ymin = kFixedMin;
  int32_t ymax = kFixedMin;

  static bool IsEmpty(const FixedRect* r);
  static void SetEmpty(FixedRect* r);
  static void FromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, FixedRect* out);
  static void SetUnbounded(FixedRect* r);
  static void Intersect(const FixedRect* r1, const FixedRect* r2, FixedRect* out);
  static void Union(const FixedRect* r1, const FixedRect& r2, FixedRect* out);
  // Grows r to hold p. Starting from an empty rectangle, the first point becomes a box of zero
  // size, so bounds can be gathered point by point.
  static void IncludePoint(const FixedPoint& p, FixedRect* r);
  static bool Overlaps(const FixedRect* r1, const FixedRect& r2);
  // Edges count as inside on all four sides.
  static bool Contains(const FixedRect& r, const FixedPoint& p);
  static void Offset(int32_t dx, int32_t dy, FixedRect* r);
  static void Inflate(int32_t amount, FixedRect* r);
  static void Deflate(int32_t amount, FixedRect* r);
  static bool Equals(const FixedRect& r1, const FixedRect& r2);
  static bool NearlyEqual(const FixedRect* r1, const FixedRect* r2, int32_t tolerance);
  static int32_t DiagonalLength(const FixedRect& r);
  // Codes 0 to 3 are the corners in order round the rectangle from (xmin, ymax), and code 4 + n is
  // the middle of the side from corner n to the next. Other codes give the centre.
  static void AnchorPoint(const FixedRect& r, int32_t code, FixedPoint* out);
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty; a-d fixed, tx and ty twips.
struct FixedMatrix {
  int32_t a = kFixedOne;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = kFixedOne;
  int32_t tx = 0;
  int32_t ty = 0;

  static void SetIdentity(FixedMatrix* m);
  static void SetScale(FixedMatrix* m, int32_t sx, int32_t sy);
  static void SetRotation(FixedMatrix* m, int32_t angle);
  static void SetRotationAbout(FixedMatrix* m, int32_t angle, int32_t cx, int32_t cy);
  // first, then second.
  static void Concat(const FixedMatrix& first, const FixedMatrix& second, FixedMatrix* out);
  static void ScaleAll(const FixedMatrix& m, int32_t factor, FixedMatrix* out);
  static void TransformPoint(const FixedMatrix& m, const FixedPoint& p, FixedPoint* out);
  // Leaves out tx and ty, as suits directions and differences between points.
  static void TransformVector(const FixedMatrix& m, const FixedPoint& v, FixedPoint* out);
  static void TransformRect(const FixedMatrix& m, const FixedRect* r, FixedRect* out);
  // How long w becomes under m, judged along the diagonal; suits a width that has no direction of
  // its own.
  static int32_t TransformLength(const FixedMatrix& m, int32_t w);
  // There is no failure result: a matrix that cannot be inverted gives either all zeros or the
  // identity.
  static void Invert(const FixedMatrix& m, FixedMatrix* out);
  static void Decompose(const FixedMatrix& m, FixedPoint* scales, int32_t* rotation);
  static bool NearlyEqual(const FixedMatrix& m1, const FixedMatrix& m2, int32_t tolerance);
  static bool IsTwentyScale(const FixedMatrix& m);
  static bool IsNearlyAxisAligned(const FixedMatrix& m);
  // Builds the scale and translation that take src onto dst, without rotation or skew.
  static void MapRect(const FixedRect& src, const FixedRect& dst, FixedMatrix* out);
};
static_assert(sizeof(FixedMatrix) == 24, "six words");

struct ColorChannel {
  int16_t multiplier;  // 256 is 1.0
  // Added after the multiplication, and signed so that it can darken as well as brighten.
  int16_t offset;
};

// Channels in the order alpha, red, green, blue.
struct ColorTransform {
  static constexpr uint32_t kMultipliers = 1u << 0;
  static constexpr uint32_t kOffsets = 1u << 1;

  // Must agree with channels; call ComputeFlags after editing them by hand, since 0 is taken as
  // the identity.
  uint32_t flags = 0;
  ColorChannel channels[4] = {{256, 0}, {256, 0}, {256, 0}, {256, 0}};

  static void ComputeFlags(ColorTransform* ct);
  // inner first, then outer.
  static void Concat(ColorTransform* out, const ColorTransform& outer, const ColorTransform& inner);
  // The child applies first and the parent after it, as with inner and outer in Concat.
  static void ConcatInPlace(ColorTransform* parent, const ColorTransform& child);
};
static_assert(sizeof(ColorTransform) == 20, "five words");

struct DisplayTransform {
  static constexpr uint8_t kMatrixChanged = 1u << 0;
  static constexpr uint8_t kColorChanged = 1u << 1;
  static constexpr int kStateWords = 4;

  FixedMatrix matrix;
  ColorTransform color;
  // Bits are set by Init and ClearState; neither clears any.
  uint8_t changeFlags = 0;
  uint32_t state[kStateWords] = {};

  static void Init(DisplayTransform* t);
  static void ClearState(DisplayTransform* t);
};

}  // namespace plyx
