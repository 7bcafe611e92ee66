// The matrix script functions (MTH_M44*): the rows of a 4x4 frame (horizon,
// sight, banking, translation), products, inverses, blends, Euler and
// axis-angle conversions, look-at frames and the transformation of vectors
// and points. Matrices are rows of four floats with the translation in
// row 3; points are row vectors.
#include "kernel/math/matrix44.h"
#include "mathfamilies.h"
#include "scriptlib/calltarget.h"

namespace mth_matrix {

using mth::Matrix44;
using mth::Vector3;

// Takes the first three floats of a row and leaves out the fourth, so column 3 never enters the
// vector arithmetic below.
Vector3 RowOf(const Matrix44& m, int i) { return {m.m[i][0], m.m[i][1], m.m[i][2]}; }
// Writes the affine column (0, 0, 0, 1). M44Mul computes only columns 0 to 2 of its result, so
// without this call the fourth floats would not be set by the product.
void SetColumn3(Matrix44& m) {
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][3] = 1.0f;
}

Vector3 M44HorizonGet(const Matrix44& m) { return RowOf(m, 0); }
Vector3 M44SightGet(const Matrix44& m) { return RowOf(m, 1); }
Vector3 M44BankingGet(const Matrix44& m) { return RowOf(m, 2); }
Vector3 M44TranslationGet(const Matrix44& m) { return RowOf(m, 3); }
void M44HorizonSet(Matrix44* m, const Vector3& v) { m->SetRow3(0, v); }
void M44SightSet(Matrix44* m, const Vector3& v) { m->SetRow3(1, v); }
void M44BankingSet(Matrix44* m, const Vector3& v) { m->SetRow3(2, v); }
void M44TranslationSet(Matrix44* m, const Vector3& v) { m->SetRow3(3, v); }
// Works on a copy, so m keeps its translation; column 3 comes over from m as it stands.
Matrix44 M44RotationGet(const Matrix44& m) {
  Matrix44 r = m;
  r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.0f;
  return r;
}
// Replaces rows 0 to 2 and leaves the translation of m in place; the translation of r is ignored.
void M44RotationSet(Matrix44* m, const Matrix44& r) {
  for (int i = 0; i < 3; ++i) m->SetRow3(i, RowOf(r, i));
  SetColumn3(*m);
}
void M44SetIdentity(Matrix44* m) { m->SetIdentity(); }
// With row vectors the product applies a first, then b. Column 3 of both inputs is taken as (0, 0,
// 0, 1) and never read.
Matrix44 M44Mul(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  // Row 3 of a is a point, so it also takes the translation of b; rows 0 to 2 are directions and
  // do not. If a moves by (1, 0, 0) and b doubles and then moves by (5, 0, 0), x becomes 1 * 2 + 5
  // = 7. The loop above must have filled row 3 first.
  for (int j = 0; j < 3; ++j) r.m[3][j] += b.m[3][j];
  SetColumn3(r);
  return r;
}
Matrix44 M44Invert(const Matrix44& m) {
  Matrix44 r;
  r.InvertAffine(m);
  return r;
}
Matrix44 M44InvertOrtho(const Matrix44& m) {
  Matrix44 r;
  r.SetInverseRigid(m);
  return r;
}
// Sums the rows weighted by the components of v and leaves out the translation, as suits a
// direction; M44TransformVertex adds row 3 for a point.
Vector3 M44TransformVector(const Matrix44& m, const Vector3& v) {
  return RowOf(m, 0) * v.x + RowOf(m, 1) * v.y + RowOf(m, 2) * v.z;
}
Vector3 M44TransformVertex(const Matrix44& m, const Vector3& v) { return M44TransformVector(m, v) + RowOf(m, 3); }
Matrix44 M44FromEulerAngles(const Vector3& angles) {
  Matrix44 r;
  Matrix44::FromEuler(r, angles);
  return r;
}
Vector3 M44EulerAnglesGet(const Matrix44& m) {
  Vector3 out;
  Matrix44::ToEuler(out, m);
  return out;
}
Matrix44 M44FromRotation(const Vector3& axis, float angle) {
  Matrix44 r;
  Matrix44::FromAxisAngle(r, axis, angle);
  return r;
}
Matrix44 M44TargetGeneral(const Vector3& sight, const Vector3& up) {
  Matrix44 r;
  Matrix44::FromYZ(r, sight, up);
  return r;
}
Matrix44 M44Blend(const Matrix44& a, const Matrix44& b, float t) {
  Matrix44 r;
  // The rotation extrapolates; the translation stays between the two.
  Matrix44::InterpolateRotation(r, a, b, t);
  // For t = 1.5 the rotation call gets 1.5 while f is 1, so the translation stops at that of b. A
  // NaN t also gives f = 1.
  const float f = scriptlib::Clamp01(t);
  // With x going from 2 in a to 10 in b, t = 0.25 gives 2 + 8 * 0.25 = 4.
  r.SetRow3(3, RowOf(a, 3) + (RowOf(b, 3) - RowOf(a, 3)) * f);
  SetColumn3(r);
  return r;
}

}  // namespace mth_matrix

// Writes the number of rows through count, which must not be null.
const AILibraryEntry* SCR_MatrixFunctions_GetTable(uint32_t* count) {
  using namespace mth_matrix;
  using scriptlib::Row;
  // The rows are not in ascending id order: 8187 follows 8372, so a search must not assume sorted
  // ids.
  static const AILibraryEntry entries[] = {
      Row<M44InvertOrtho>(8350, "MTH_M44InvertOrtho"),
      Row<M44Mul>(8351, "MTH_M44Mul"),
      Row<M44SetIdentity>(8352, "MTH_M44SetIdentity"),
      Row<M44RotationGet>(8355, "MTH_M44RotationGet"),
      Row<M44RotationSet>(8356, "MTH_M44RotationSet"),
      Row<M44FromRotation>(8357, "MTH_M44FromRotation"),
      Row<M44FromEulerAngles>(8358, "MTH_M44FromEulerAngles"),
      Row<M44EulerAnglesGet>(8359, "MTH_M44EulerAnglesGet"),
      Row<M44TargetGeneral>(8360, "MTH_M44TargetGeneral"),
      Row<M44HorizonGet>(8361, "MTH_M44HorizonGet"),
      Row<M44SightGet>(8362, "MTH_M44SightGet"),
      Row<M44BankingGet>(8363, "MTH_M44BankingGet"),
      Row<M44HorizonSet>(8364, "MTH_M44HorizonSet"),
      Row<M44SightSet>(8365, "MTH_M44SightSet"),
      Row<M44BankingSet>(8366, "MTH_M44BankingSet"),
      Row<M44Blend>(8367, "MTH_M44Blend"),
      Row<M44TransformVector>(8368, "MTH_M44TransformVector"),
      Row<M44TransformVertex>(8369, "MTH_M44TransformVertex"),
      Row<M44Invert>(8370, "MTH_M44Invert"),
      Row<M44TranslationGet>(8371, "MTH_M44TranslationGet"),
      Row<M44TranslationSet>(8372, "MTH_M44TranslationSet"),
      // The value of a vector average is its first three floats: the
      // horizon getter's handler.
      Row<M44HorizonGet>(8187, "MTH_AvgVecValueGet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  // The array is static, so the pointer stays valid after the return.
  return entries;
}
