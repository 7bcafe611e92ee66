// Polar decompositions by a single Jacobi sweep, and the polynomial signed
// angle.
#include <cmath>

#include "kernel/math/fastmath.h"
#include "kernel/math/matrix44.h"

namespace mth {

namespace {

// The columns of v are the eigenvectors of A.A^T, and the scales are the square roots of its
// eigenvalues. When rotated is false, v is the identity.
struct Polar {
  Matrix44 v;
  float scales[3];
  bool rotated;
};

// G = A.A^T over the 3x3 block, one sweep, scales = sqrt of the eigenvalues.
Polar Decompose(const Matrix44& a) {
  // With A = S.R, S symmetric and R a rotation, A.A^T is S.S, so the rotation drops out. A pure
  // scale of 2, 3, 4 gives the diagonal 4, 9, 16 and the scales 2, 3, 4.
  Matrix44 g;
  g.SetIdentity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g.m[i][j] = a.m[i][0] * a.m[j][0] + a.m[i][1] * a.m[j][1] + a.m[i][2] * a.m[j][2];
  Polar p;
  float eigen[3];
  p.rotated = Matrix44::JacobiSweep(p.v, eigen, g);
  for (int i = 0; i < 3; ++i) p.scales[i] = std::sqrt(eigen[i]);
  return p;
}

void Diagonal(Matrix44& out, float d0, float d1, float d2) {
  Matrix44::SetScale(out, Vector3(d0, d1, d2));
}

// out 3x3 = V.diag(d).V^T, translation 0, w 1.
void Symmetric(Matrix44& out, const Matrix44& v, const float d[3]) {
  out.SetIdentity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = v.m[i][0] * d[0] * v.m[j][0] + v.m[i][1] * d[1] * v.m[j][1] + v.m[i][2] * d[2] * v.m[j][2];
}

// Without a rotation V.diag(s).V^T is just diag(s), so the cheaper form gives the same matrix.
void Stretch(Matrix44& out, const Polar& p) {
  if (p.rotated)
    Symmetric(out, p.v, p.scales);
  else
    Diagonal(out, p.scales[0], p.scales[1], p.scales[2]);
}

// Writes out while still reading the inputs, so out must be neither of them. Row 3 is left to the
// caller.
void Product3x3(Matrix44& out, const Matrix44& p, const Matrix44& a) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = p.m[i][0] * a.m[0][j] + p.m[i][1] * a.m[1][j] + p.m[i][2] * a.m[2][j];
    out.m[i][3] = 0.0f;
  }
}

}  // namespace

// Visits each off-diagonal pair of the symmetric 3x3 block once, so the result is an approximation
// when several pairs are nonzero. Returns false, with v the identity, if the block is already
// diagonal.
bool Matrix44::JacobiSweep(Matrix44& v, float eigenvalues[3], const Matrix44& g) {
  v.SetIdentity();
  float a[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a[i][j] = g.m[i][j];
    eigenvalues[i] = g.m[i][i];
  }
  if (std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]) == 0.0f) return false;
  static constexpr int kPairs[3][2] = {{0, 1}, {2, 0}, {1, 2}};
  for (const auto& pair : kPairs) {
    // The three indices add up to 3, so r is the remaining one: the pair 2, 0 gives 1.
    const int p = pair[0], q = pair[1], r = 3 - p - q;
    const float apq = a[p][q];
    if (apq == 0.0f) continue;
    const float h = eigenvalues[q] - eigenvalues[p];
    float t;
    // True when the off-diagonal term is too small to change h in float precision. The simple
    // quotient is then accurate enough and avoids squaring a huge theta.
    if (std::fabs(h) + 100.0f * std::fabs(apq) == std::fabs(h)) {
      t = apq / h;
    } else {
      const float theta = 0.5f * h / apq;
      // Takes the smaller of the two possible tangents, which keeps the turn within 45 degrees.
      // For diagonal 2, 2 and apq 1, theta is 0 and t is 1, giving the eigenvalues 1 and 3.
      t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
      if (theta < 0.0f) t = -t;
    }
    const float c = 1.0f / std::sqrt(t * t + 1.0f);
    const float s = t * c;
    // Since s * tau equals 1 - c, the updates below are the usual c and s mix written as the old
    // value plus a correction, which loses less precision for small angles.
    const float tau = s / (1.0f + c);
    eigenvalues[p] -= t * apq;
    eigenvalues[q] += t * apq;
    a[p][q] = a[q][p] = 0.0f;
    const float grp = a[r][p], grq = a[r][q];
    a[r][p] = a[p][r] = grp - s * (grq + grp * tau);
    a[r][q] = a[q][r] = grq + s * (grp - grq * tau);
    // Applies the same turn to the columns of v, which so collect the eigenvectors.
    for (int i = 0; i < 3; ++i) {
      const float vp = v.m[i][p], vq = v.m[i][q];
      v.m[i][p] = vp - s * (vq + vp * tau);
      v.m[i][q] = vq + s * (vp - vq * tau);
    }
  }
  return true;
}

void Matrix44::DecomposeRotationStretch(Matrix44& stretch, float scales[3], const Matrix44& a) {
  const Polar p = Decompose(a);
  for (int i = 0; i < 3; ++i) scales[i] = p.scales[i];
  Stretch(stretch, p);
}

void Matrix44::SplitRotationStretch(Matrix44& stretch, Matrix44& rotation, float scales[3], const Matrix44& a) {
  // The copy lets either output be the same matrix as a.
  const Matrix44 src = a;
  const Polar p = Decompose(src);
  for (int i = 0; i < 3; ++i) scales[i] = p.scales[i];
  Stretch(stretch, p);
  Matrix44 inverse;
  if (p.rotated)
    inverse.InvertAffine(stretch);
  else
    Diagonal(inverse, 1.0f / p.scales[0], 1.0f / p.scales[1], 1.0f / p.scales[2]);
  // From A = S.R follows R = S^-1.A, so the inverse stretch goes on the left.
  Product3x3(rotation, inverse, src);
  rotation.SetRow3(3, src.GetTranslation());
  rotation.m[3][3] = 1.0f;
}

// Unlike SplitRotationStretch it drops the translation and does not return the stretch. The scales
// must be nonzero, as their reciprocals build the inverse.
void Matrix44::DecomposeRotationScale(Matrix44& rotation, float scales[3], const Matrix44& a) {
  const Matrix44 src = a;
  const Polar p = Decompose(src);
  for (int i = 0; i < 3; ++i) scales[i] = p.scales[i];
  Matrix44 inverse;
  if (p.rotated) {
    // The inverse stretch V.diag(1/s).V^T (also right for sheared input).
    const float inv[3] = {1.0f / p.scales[0], 1.0f / p.scales[1], 1.0f / p.scales[2]};
    Symmetric(inverse, p.v, inv);
  } else {
    Diagonal(inverse, 1.0f / p.scales[0], 1.0f / p.scales[1], 1.0f / p.scales[2]);
  }
  Product3x3(rotation, inverse, src);
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
  rotation.m[3][3] = 1.0f;
}

float SignedAngle(const Vector3& a, const Vector3& b, const Vector3& axis) {
  const float product = a.LengthSquared() * b.LengthSquared();
  // Zero vectors give a right angle instead of a NaN.
  float c = product > 0.0f ? a.Dot(b) * RsqrtNewton(product) : 0.0f;
  // Rounding in the approximate root can push c slightly past 1, and the square root of 1 - t
  // below would then be NaN.
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  const float t = std::fabs(c);
  const float poly =
      ((((((-0.0012624911f * t + 0.00667009f) * t - 0.017088126f) * t + 0.03089188f) * t - 0.050174303f) * t +
        0.08897899f) * t - 0.2145988f) * t + 1.5707964f;
  // Approximates the arc cosine for t from 0 to 1: t = 0 gives 1.5707964, a right angle, and t = 1
  // gives 0.
  float angle = std::sqrt(1.0f - t) * poly;
  // Negative cosines use acos(-t) = pi - acos(t), as the polynomial covers only one half.
  if (c < 0.0f) angle = 3.1415927f - angle;
  return a.Cross(b).Dot(axis) < 0.0f ? -angle : angle;
}

}  // namespace mth
