/*
 * Basic 4x4 matrix operations for row vectors: a point is multiplied from the left, the axes are
 * rows 0 to 2 and the translation is row 3. The affine functions take the fourth column as (0, 0,
 * 0, 1) and write it that way without reading it. The inverses and products work from a copy or
 * into a local result, so the destination may also be a source.
 */
#include "kernel/math/matrix44.h"

#include <cstring>

namespace mth {

Vector3 Matrix44::TransformPoint(const Vector3& p) const {
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
          p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

// Leaves out row 3, so directions turn and scale but do not move.
Vector3 Matrix44::TransformVector(const Vector3& v) const {
  return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
          v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// Exact comparison without tolerance: a NaN element makes a matrix unequal even to itself.
bool Matrix44::operator==(const Matrix44& o) const {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m[i][j] != o.m[i][j]) return false;
  return true;
}

Matrix44 Matrix44::Identity() {
  Matrix44 r;
  r.SetIdentity();
  return r;
}

void Matrix44::SetIdentity() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

void Matrix44::Copy(const Matrix44& src) {
  // memcpy must not be given overlapping memory, so copying onto itself is skipped.
  if (&src != this) std::memcpy(m, src.m, sizeof(m));
}

// Transposes the 3x3 block, which is its inverse only when the rows are orthonormal; with scale
// use InvertAffine. An unrotated matrix with translation (1, 2, 3) gives (-1, -2, -3).
void Matrix44::SetInverseRigid(const Matrix44& src) {
  const Matrix44 s = src;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = s.m[j][i];
    m[i][3] = 0.0f;
  }
  // -t.R^T: component j is -(t . row j of R).
  for (int j = 0; j < 3; ++j) m[3][j] = -(s.m[3][0] * s.m[j][0] + s.m[3][1] * s.m[j][1] + s.m[3][2] * s.m[j][2]);
  m[3][3] = 1.0f;
}

void Matrix44::InvertAffine(const Matrix44& src) {
  const Matrix44 s = src;
  // The cofactors of the first row serve twice, for the determinant and as the first column of the
  // inverse.
  const float c00 = s.m[1][1] * s.m[2][2] - s.m[1][2] * s.m[2][1];
  const float c01 = s.m[1][2] * s.m[2][0] - s.m[1][0] * s.m[2][2];
  const float c02 = s.m[1][0] * s.m[2][1] - s.m[1][1] * s.m[2][0];
  const float det = s.m[0][0] * c00 + s.m[0][1] * c01 + s.m[0][2] * c02;
  // Only an exactly zero determinant counts as singular. The 3x3 block becomes the identity, and
  // the code below still writes the negated translation.
  if (det == 0.0f) {
    SetIdentity();
  } else {
    const float r = 1.0f / det;
    m[0][0] = c00 * r;
    m[1][0] = c01 * r;
    m[2][0] = c02 * r;
    m[0][1] = (s.m[0][2] * s.m[2][1] - s.m[0][1] * s.m[2][2]) * r;
    m[1][1] = (s.m[0][0] * s.m[2][2] - s.m[0][2] * s.m[2][0]) * r;
    m[2][1] = (s.m[0][1] * s.m[2][0] - s.m[0][0] * s.m[2][1]) * r;
    m[0][2] = (s.m[0][1] * s.m[1][2] - s.m[0][2] * s.m[1][1]) * r;
    m[1][2] = (s.m[0][2] * s.m[1][0] - s.m[0][0] * s.m[1][2]) * r;
    m[2][2] = (s.m[0][0] * s.m[1][1] - s.m[0][1] * s.m[1][0]) * r;
  }
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
  // Uses the inverse block just written, so it has to follow both branches.
  for (int j = 0; j < 3; ++j)
    m[3][j] = -(s.m[3][0] * m[0][j] + s.m[3][1] * m[1][j] + s.m[3][2] * m[2][j]);
  m[3][3] = 1.0f;
}

// The result applies a first and then b. Two plain translations (1, 0, 0) and (0, 2, 0) combine to
// (1, 2, 0).
void Matrix44::MultiplyAffine(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    r.m[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = a.m[3][0] * b.m[0][j] + a.m[3][1] * b.m[1][j] + a.m[3][2] * b.m[2][j] + b.m[3][j];
  r.m[3][3] = 1.0f;
  Copy(r);
}

void Matrix44::Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  Copy(r);
}

void Matrix44::Copy3x3(Matrix44& out, const Matrix44& src) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = src.m[i][j];
}

void Matrix44::SetRotationOnly(Matrix44& out, const Matrix44& src) {
  Copy3x3(out, src);
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
}

// Keeps the translation already in out, where SetRotationOnly clears it.
void Matrix44::SetRotation(Matrix44& out, const Matrix44& src) {
  Copy3x3(out, src);
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][3] = 1.0f;
}

void Matrix44::SetScale(Matrix44& out, const Vector3& scale) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = 0.0f;
  out.m[0][0] = scale.x;
  out.m[1][1] = scale.y;
  out.m[2][2] = scale.z;
  out.m[3][3] = 1.0f;
}

void Matrix44::CubeFaceView(Matrix44& out, int face, const Vector3& position) {
  // Right, up and forward of each face: the view's first, second and third axes.
  static constexpr float kAxes[6][3][3] = {
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // +X
      {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},   // -X
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // +Y
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // -Y
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // +Z
      {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // -Z
  };
  // An index outside 0 to 5 leaves out unchanged.
  if (face < 0 || face > 5) return;
  const float(&axes)[3][3] = kAxes[face];
  // The view maps world to camera space: column k of the rotation is axis k.
  for (int i = 0; i < 3; ++i) {
    // Storing the axes as columns turns each output component into a dot product with one axis.
    // For face 0 at (5, 0, 0), row 3 is (0, 0, -5), so the world point (6, 0, 0) lands at depth 1.
    for (int k = 0; k < 3; ++k) out.m[i][k] = axes[k][i];
    out.m[i][3] = 0.0f;
  }
  for (int k = 0; k < 3; ++k)
    out.m[3][k] = -(position.x * axes[k][0] + position.y * axes[k][1] + position.z * axes[k][2]);
  out.m[3][3] = 1.0f;
}

}  // namespace mth
