/*
 * Vector, matrix and box arithmetic for the navigation mesh. Points are treated as row vectors: a
 * matrix keeps its axes in rows 0 to 2 and its translation in row 3, and the transforms, Multiply
 * and the box conversions all depend on that layout. Frames built from a direction feed oriented
 * boxes, whose eight corners in turn feed axis-aligned boxes. Normalize and Inverse start from
 * hardware estimates and refine them, so their results are close but not exact.
 */
#include "sextan/core/navmath.h"

#include <cmath>
#include <xmmintrin.h>

namespace Sextan {

const NavMatrix g_IdentityMatrix = {{MakeVector(1, 0, 0, 0), MakeVector(0, 1, 0, 0), MakeVector(0, 0, 1, 0),
                                     MakeVector(0, 0, 0, 1)}};

namespace {

// The hardware estimates, as the vector code of the library uses them.
float ReciprocalSqrtEstimate(float l) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(l))); }
float ReciprocalEstimate(float d) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d))); }

NavVector Combine3(const NavMatrix& m, const NavVector& v) {
  return m.row[0] * v.x + m.row[1] * v.y + m.row[2] * v.z;
}

}  // namespace

// One Newton step sharpens the estimate r of 1/sqrt(l). With l = 4 and r = 0.5, step is 3 - 4 *
// 0.25 = 2, and the vector is scaled by 0.5 * 2 * 0.5 = 0.5. The length must not be zero: the
// estimate would be infinite and the result not a number. NormalizeIfNonZero is the form for
// vectors that may be zero.
NavVector Normalize(const NavVector& a) {
  const float l = LengthSq4(a);
  const float r = ReciprocalSqrtEstimate(l);
  const float step = 3.0f - l * r * r;
  return a * r * step * 0.5f;
}

NavVector NormalizeIfNonZero(const NavVector& a) { return LengthSq4(a) > 0.0f ? Normalize(a) : a; }

void NormalizeIfNonZero(NavVector& a) { a = NormalizeIfNonZero(static_cast<const NavVector&>(a)); }

bool NearlyEqual(const NavVector& a, const NavVector& b) {
  for (int i = 0; i < 4; ++i) {
    const float d1 = a[i] - b[i];
    const float d2 = b[i] - a[i];
    // The larger of the two differences is the absolute difference. All four components count, w
    // included, so vectors that differ only in w are not equal.
    if ((d1 > d2 ? d1 : d2) > 1e-6f) return false;
  }
  return true;
}

// The w of p is not read: the translation in row 3 is added in full whatever it holds.
NavVector TransformPoint(const NavMatrix& m, const NavVector& p) {
  return WithW(Combine3(m, p) + m.row[3], 0.0f);
}

// Row 3 of m is left out, so a translation does not change a direction.
NavVector TransformDirection(const NavMatrix& m, const NavVector& d) {
  return WithW(Combine3(m, d) + MakeVector(0, 0, 0, 1), 0.0f);
}

// Unlike TransformDirection, this does not clear w in the result.
NavVector RotateVector(const NavMatrix& m, const NavVector& v) { return Combine3(m, v); }

// The product applies b first and then a. The w of each row of b decides how much of a's
// translation enters: 0 for an axis row, 1 for a translation row. The result is built in r because
// every row still reads all of a.
void Multiply(NavMatrix& a, const NavMatrix& b) {
  NavMatrix r;
  for (int i = 0; i < 4; ++i) {
    const NavVector& bi = b.row[i];
    r.row[i] = a.row[0] * bi.x + a.row[1] * bi.y + a.row[2] * bi.z + a.row[3] * bi.w;
  }
  a = r;
}

// Builds the matrix of cofactors, already transposed, and scales it by the reciprocal of the
// determinant. It makes no assumption about rotation or scale, but the matrix must be invertible:
// a zero determinant leaves no finite result.
void Inverse(NavMatrix& matrix) {
  float m[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i * 4 + j] = matrix.row[i][j];

  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

  // The first row times the first column of the cofactors gives the determinant, so no further
  // products are needed.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Reciprocal estimate refined by two Newton steps, as the vector code does.
  float r = ReciprocalEstimate(det);
  // Each step roughly squares the relative error. For det = 4 and a rough r of 0.26, the first
  // step gives 0.52 - 0.2704 = 0.2496 and the second about 0.2499994.
  r = 2.0f * r - det * r * r;
  r = 2.0f * r - det * r * r;

  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) matrix.row[i][j] = inv[i * 4 + j] * r;
}

NavMatrix CopyInverse(const NavMatrix& m) {
  NavMatrix r = m;
  Inverse(r);
  return r;
}

// The angle is in radians and the axis must have unit length. A quarter turn about (0, 0, 1) has c
// = 0, s = 1 and t = 1, so row 0 becomes (0, 1, 0): x turns towards y. The axis's w is copied into
// the first three rows and should be 0 for a plain rotation.
NavMatrix RotationAboutAxis(float angle, const NavVector& axis) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  NavMatrix r;
  r.row[0] = MakeVector(c + x * x * t, y * x * t + z * s, z * x * t - y * s, axis.w);
  r.row[1] = MakeVector(x * y * t - z * s, c + y * y * t, z * y * t + x * s, axis.w);
  r.row[2] = MakeVector(x * z * t + y * s, y * z * t - x * s, c + z * z * t, axis.w);
  r.row[3] = MakeVector(0, 0, 0, 1);
  return r;
}

NavMatrix FrameFromDirection(const NavVector& direction, const NavVector& upIn) {
  NavVector up = upIn;
  // With direction and up both (0, 0, 1) the cross product below would be zero and could not be
  // normalised. The tilted up gives x = (1, 0, 0) instead, and the two signs keep that same x for
  // a direction of (0, 0, -1).
  if (Abs(Abs(direction.z) - Abs(up.z)) <= 0.0001f) {
    up = direction.z >= 0.0f ? MakeVector(0.0f, -0.70710677f, 0.70710677f) : MakeVector(0.0f, 0.70710677f, 0.70710677f);
  }
  NavMatrix frame = g_IdentityMatrix;
  const NavVector y = Normalize(direction);
  const NavVector x = Normalize(Cross(y, up));
  // Crossing again makes z perpendicular to both other axes even when up was not perpendicular to
  // the direction.
  const NavVector z = Normalize(Cross(x, y));
  frame.row[0] = x;
  frame.row[1] = y;
  frame.row[2] = z;
  return frame;
}

void AxisBox::Reset() {
  minimum = NavVector{};
  maximum = NavVector{};
  valid = 0;
}

void AxisBox::Add(const NavVector& p) {
  // The first point sets both bounds; growing from the zeroed box would wrongly take in the
  // origin.
  if (!valid) {
    minimum = p;
    maximum = p;
    valid = 1;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (p[i] < minimum[i]) minimum[i] = p[i];
    if (p[i] > maximum[i]) maximum[i] = p[i];
  }
}

void AxisBox::FromOrientedBox(const OrientedBox& box) {
  Reset();
  for (int k = 0; k < 8; ++k) Add(box.Corner(k));
}

// Bits 0, 1 and 2 of k choose the negative side on axes 0, 1 and 2: k = 5 takes -x, +y, -z.
NavVector OrientedBox::Corner(int k) const {
  if (k < 0 || k > 7) return centre;
  const float sx = (k & 1) ? -half.x : half.x;
  const float sy = (k & 2) ? -half.y : half.y;
  const float sz = (k & 4) ? -half.z : half.z;
  return centre + axis[0] * sx + axis[1] * sy + axis[2] * sz;
}

void OrientedBox::Set(const NavVector& c, const NavVector axes[3], const NavVector& h) {
  centre = c;
  half = h;
  for (int i = 0; i < 3; ++i) axis[i] = Normalize(axes[i]);
}

void OrientedBox::FromAxisBox(const NavVector& minimum, const NavVector& maximum) {
  half = (maximum - minimum) * 0.5f;
  centre = minimum + half;
  axis[0] = MakeVector(1, 0, 0);
  axis[1] = MakeVector(0, 1, 0);
  axis[2] = MakeVector(0, 0, 1);
}

// The direction becomes axis 1, so h.y is the half length along it.
void OrientedBox::FromDirection(const NavVector& c, const NavVector& direction, const NavVector& h) {
  const NavMatrix frame = FrameFromDirection(direction);
  Set(c, frame.row, h);
}

// The w of 1 lets Multiply add the other matrix's translation to the centre.
NavMatrix OrientedBox::ToMatrix() const { return {{axis[0], axis[1], axis[2], WithW(centre, 1.0f)}}; }

void OrientedBox::Transform(const NavMatrix& m) {
  NavMatrix product = m;
  Multiply(product, ToMatrix());  // the box first, then m
  centre = WithW(product.row[3], 0.0f);
  // The half sizes are not touched, so a scale in m moves the centre but does not resize the box.
  for (int i = 0; i < 3; ++i) axis[i] = Normalize(product.row[i]);
}

}  // namespace Sextan
