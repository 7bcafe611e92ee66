#pragma once
// 4x4 float matrices: row-major, row vectors (a point p maps to p.M), rows 0
// to 2 the images of the local axes, row 3 the translation; the fourth
// column of a rigid or affine matrix is (0, 0, 0, 1).
#include "kernel/math/vector.h"

class Transform;

namespace mth {

struct alignas(16) Matrix44 {
  float m[4][4];

  Vector3 GetRow3(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
  void SetRow3(int i, const Vector3& v) { m[i][0] = v.x; m[i][1] = v.y; m[i][2] = v.z; }
  Vector3 GetTranslation() const { return GetRow3(3); }
  // A point transformed by the matrix (p.M, w = 1).
  Vector3 TransformPoint(const Vector3& p) const;
  // A direction transformed by the 3x3 block.
  Vector3 TransformVector(const Vector3& v) const;
  bool operator==(const Matrix44& o) const;

  static Matrix44 Identity();

  void SetIdentity();
  void Copy(const Matrix44& src);
  // Inverse of a rotation-and-translation matrix: transposed 3x3, translation
  // -t.R^T, fourth column (0, 0, 0, 1). src may be this.
  void SetInverseRigid(const Matrix44& src);
  // Inverse of an affine matrix by cofactors; the identity 3x3 when the
  // determinant is 0. src may be this.
  void InvertAffine(const Matrix44& src);
  // this = a.b for affine matrices; fourth column forced to (0, 0, 0, 1).
  // a and b may be this.
  void MultiplyAffine(const Matrix44& a, const Matrix44& b);
  // this = a.b, full 4x4 (the scalar form of MultiplySSE).
  void Multiply(const Matrix44& a, const Matrix44& b);

  // Rotation builders: 3x3 block, zero translation, fourth column (0, 0, 0, 1).
  static void FromEuler(Matrix44& out, const Vector3& angles);
  static void FromAxisAngle(Matrix44& out, const Vector3& axis, float angle);
  static void FromQuaternion(Matrix44& out, const Vector4& q);
  static void FromXZ(Matrix44& out, const Vector3& a, const Vector3& b);
  static void FromYZ(Matrix44& out, const Vector3& a, const Vector3& b);
  static void FromZY(Matrix44& out, const Vector3& a, const Vector3& b);
  static void FromY(Matrix44& out, const Vector3& a);
  // In-place turns of the 3x3 block by an elementary rotation (radians;
  // the fourth column and the translation row are left alone): Post*
  // multiplies on the right (m = m.R, about the axes m is expressed in),
  // Pre* on the left (m = R.m, about m's own axes). For row vectors,
  // Rx rows are (1, 0, 0), (0, c, s), (0, -s, c); Ry (c, 0, -s), (0, 1, 0),
  // (s, 0, c); Rz (c, s, 0), (-s, c, 0), (0, 0, 1).
  void PostRotateX(float angle);
  void PostRotateY(float angle);
  void PostRotateZ(float angle);
  void PreRotateX(float angle);
  void PreRotateY(float angle);
  void PreRotateZ(float angle);
  // Rotates S about a world axis by the angle, keeping S's translation.
  static void RotateAboutAxis(Matrix44& out, const Matrix44& s, float angle, const Vector3& axis);

  // Conversions and projections.
  static void ToEuler(Vector3& out, const Matrix44& rotation);
  static void InterpolateRotation(Matrix44& out, const Matrix44& a, const Matrix44& b, float factor);
  // The rotation of Quaternion::Slerp (q0, q1, t), zero translation.
  static void FromSlerp(Matrix44& out, const Vector4& q0, const Vector4& q1, float t);
  static void OrthoOffCenter(Matrix44& out, float l, float r, float b, float t, float n, float f);
  static void PerspectiveFov(Matrix44& out, float fov, float aspect, float n, float f);
  static void Reflect(Matrix44& out, const Vector4& plane);
  // The view matrix of cube-map face 0 to 5 (+X, -X, +Y, -Y, +Z, -Z) seen
  // from position; any other face leaves out as it is.
  static void CubeFaceView(Matrix44& out, int face, const Vector3& position);

  // Copies.
  static void Copy3x3(Matrix44& out, const Matrix44& src);
  static void SetRotationOnly(Matrix44& out, const Matrix44& src);
  static void SetRotation(Matrix44& out, const Matrix44& src);
  static void SetScale(Matrix44& out, const Vector3& scale);
  // out 3x3 = (3x3 of the transform's scaled matrix) x (3x3 of src)^T; out's
  // fourth column and translation are left.
  static void MultiplyTransform(Matrix44& out, const ::Transform& transform, const Matrix44& src);

  // Polar decompositions (scales come out in three floats).
  static bool JacobiSweep(Matrix44& v, float eigenvalues[3], const Matrix44& g);
  static void DecomposeRotationStretch(Matrix44& stretch, float scales[3], const Matrix44& a);
  static void SplitRotationStretch(Matrix44& stretch, Matrix44& rotation, float scales[3], const Matrix44& a);
  static void DecomposeRotationScale(Matrix44& rotation, float scales[3], const Matrix44& a);

  // Fast forms written with four-wide arithmetic (sse.cpp). The output may
  // not alias an input.
  static void InvertSSE(Matrix44& out, const Matrix44& m);
  static void MultiplySSE(Matrix44& out, const Matrix44& a, const Matrix44& b);
  // The transpose of a.b, for constants the graphics device takes by column.
  static void MultiplySSE2(float out[16], const Matrix44& a, const Matrix44& b);
  static void MultiplyAffineSSE(Matrix44& out, const Matrix44& a, const Matrix44& b);
  // The affine product transposed into three rows of four floats.
  static void MultiplyAffineTo3x4SSE(float out[12], const Matrix44& a, const Matrix44& b);
  // Rows 0 to 2 orthonormalised; row 3 is not written.
  static void OrthonormalizeSSE(Matrix44& out, const Matrix44& m);
};
static_assert(sizeof(Matrix44) == 64, "sixteen floats");

// Quaternions are (x, y, z, w) in a Vector4.
struct Quaternion {
  static void FromMatrix(Vector4& out, const Matrix44& rotation);
  // From Euler angles in degrees (x, y, z).
  static void FromEulerDegrees(Vector4& out, const Vector3& degrees);
  // Great-arc interpolation along the shorter arc, normalised; q0 itself
  // when the two are (nearly) the same rotation.
  static void Slerp(Vector4& out, const Vector4& q0, const Vector4& q1, float t);
  // Euler angles in radians, through the rotation matrix.
  static void ToEuler(const Vector4& q, Vector3& out);
};

}  // namespace mth
