// OBJ_ rotations, scale and matrices. Turns of an object that follows a
// father work on its local transform (the global one follows its father at
// the next update) or put its local translation back, so that turning
// never moves it relative to its father.
//
// The angles are taken as given: no event track playback scales them yet.
#include <cmath>

#include "scriptlib/autowrap.h"
#include "objlib.h"

namespace obj_rot {

using mth::Matrix44;
using mth::Vector3;

// The 3x3 block of m, fourth column (0, 0, 0, 1), zero translation.
Matrix44 Block3x3(const Matrix44& m) {
  Matrix44 out = Matrix44::Identity();
  for (int i = 0; i < 3; ++i) out.SetRow3(i, m.GetRow3(i));
  return out;
}

// A zero angle costs nothing and changes nothing.
void Turn(float x, float y, float z, bool ownAxes) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  const Transform* local = objlib::FollowedLocal(o);
  Matrix44 r = Block3x3(local != nullptr ? local->m_RotationMatrix : o->GetRotation());
  if (ownAxes) {
    if (x != 0.0f) r.PreRotateX(x);
    if (y != 0.0f) r.PreRotateY(y);
    if (z != 0.0f) r.PreRotateZ(z);
  } else {
    if (x != 0.0f) r.PostRotateX(x);
    if (y != 0.0f) r.PostRotateY(y);
    if (z != 0.0f) r.PostRotateZ(z);
  }
  if (local != nullptr)
    o->SetLocalRotation(r);
  else
    o->SetGlobalRotation(r, true, true);
}

void RotateLocal(float x, float y, float z) { Turn(x, y, z, true); }
void RotateGlobal(float x, float y, float z) { Turn(x, y, z, false); }
void RotateLocalX(float a) { Turn(a, 0.0f, 0.0f, true); }
void RotateLocalY(float a) { Turn(0.0f, a, 0.0f, true); }
void RotateLocalZ(float a) { Turn(0.0f, 0.0f, a, true); }
void RotateGlobalX(float a) { Turn(a, 0.0f, 0.0f, false); }
void RotateGlobalY(float a) { Turn(0.0f, a, 0.0f, false); }
void RotateGlobalZ(float a) { Turn(0.0f, 0.0f, a, false); }

// The axis is normalised, so that the result stays a rotation; a zero axis
// turns nothing.
void RotateAroundLocalAxis(const Vector3& axis, float angle) {
  Gao* o = SCR_TakeCurrentObject();
  const Vector3 n = axis.Normalized();
  if (o == nullptr || n.LengthSquared() == 0.0f) return;
  objlib::KeepLocalPosition keep(o);
  Matrix44 a, r;
  Matrix44::FromAxisAngle(a, n, angle);
  r.Multiply(Block3x3(a), Block3x3(o->GetRotation()));
  o->SetGlobalRotation(r, true, true);
}

void ScaleSet(float x, float y, float z) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  const GaoHierarchyLink* link = o->GetLink();
  const bool follows = link != nullptr && !(link->mu32_Flags & GaoHierarchyLink::kDetached);
  const Vector3 localPos = follows && link->mp_Local != nullptr ? link->mp_Local->m_Translation : Vector3();
  const bool scaled = o->GetGlobalMatrix().HasScale();
  const bool zero = x == 0.0f && y == 0.0f && z == 0.0f, one = x == 1.0f && y == 1.0f && z == 1.0f;
  if (!scaled && (zero || one)) return;
  Matrix44 s = Matrix44::Identity();
  s.m[0][0] = x, s.m[1][1] = y, s.m[2][2] = z;
  o->SetGlobalScale(s, true, true);
  if (follows && link->mp_Local != nullptr) o->SetLocalPos(localPos);
}

void ZoomSet(float s) { ScaleSet(s, s, s); }

Matrix44 RotationGetM44() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? Block3x3(o->GetRotation()) : Matrix44::Identity();
}

void RotationSetM44(const Matrix44& m) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetGlobalRotation(Block3x3(m), true, true);
}

Matrix44 ScaleGetM44() {
  Gao* o = SCR_TakeCurrentObject();
  Matrix44 s = Matrix44::Identity();
  if (o != nullptr) o->GetGlobalMatrix().GetScaleMatrix(s);
  return s;
}

void ScaleSetM44(const Matrix44& m) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetGlobalScale(Block3x3(m), true, true);
}

// Turns the object-space direction `from` towards `to` by the blend of the
// angle between them (the whole turn from 0.98 on). Parallel, opposite or
// zero directions turn nothing.
void Rotate_FromToBlend(const Vector3& from, const Vector3& to, float blend) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  const Vector3 f = from.Normalized(), t = to.Normalized();
  const Vector3 a = t.Cross(f);
  float length = a.Length();
  if (length < 1e-7f) return;
  if (length > 1.0f) length = 1.0f;
  const Vector3 n = a * (1.0f / length);
  float s = length, c = f.Dot(t);
  if (blend < 0.98f) {
    const float angle = std::asin(length) * blend;
    s = std::sin(angle);
    c = std::cos(angle);
  }
  const float k = 1.0f - c;
  Transform turn;
  Matrix44& m = turn.m_RotationMatrix;
  m = Matrix44::Identity();
  m.m[0][0] = n.x * n.x * k + c;
  m.m[1][1] = n.y * n.y * k + c;
  m.m[2][2] = n.z * n.z * k + c;
  m.m[0][1] = k * n.x * n.y - s * n.z;
  m.m[1][0] = k * n.x * n.y + s * n.z;
  m.m[0][2] = k * n.x * n.z + s * n.y;
  m.m[2][0] = k * n.x * n.z - s * n.y;
  m.m[1][2] = k * n.y * n.z - s * n.x;
  m.m[2][1] = k * n.y * n.z + s * n.x;
  turn.m_ScaledMatrix = m;
  Transform result;
  result.SetProduct(turn, o->GetGlobalMatrix());
  o->SetGlobalMatrix(result, true, true);
}

void Rotate_FromTo(const Vector3& from, const Vector3& to) { Rotate_FromToBlend(from, to, 1.0f); }

// Stretches by the factor along a world direction, replacing the scale. A
// zero axis has no direction: nothing changes.
void ScaleGlobalSet(const Vector3& axis, float factor) {
  Gao* o = SCR_TakeCurrentObject();
  const Vector3 n = axis.Normalized();
  if (o == nullptr || n.LengthSquared() == 0.0f) return;
  objlib::KeepLocalPosition keep(o);
  Transform unscaled = o->GetGlobalMatrix();
  unscaled.ClearScale();
  const Vector3 d = objlib::DotRows(unscaled.m_RotationMatrix, n);
  const float dd = d.Dot(d);
  Matrix44 s = Matrix44::Identity();
  for (int i = 0; i < 3; ++i) {
    Vector3 row = d * ((factor - 1.0f) * d[i] / dd);
    row[i] += 1.0f;
    s.SetRow3(i, row);
  }
  Transform stretch;
  stretch.ApplyScaleMatrix(s);
  Transform result;
  result.SetProduct(stretch, unscaled);
  o->SetGlobalMatrix(result, true, true);
}

void ResetLocalScale() {
  Gao* o = SCR_TakeCurrentObject();
  if (o != nullptr && o->GetFather() != nullptr) o->ClearLocalScale();
}

Matrix44 MatrixGetM44() {
  Gao* o = SCR_TakeCurrentObject();
  Matrix44 m = Matrix44::Identity();
  if (o != nullptr) o->GetMatrix(m);
  return m;
}

void MatrixSetM44(const Matrix44& m) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  Transform t;
  t.SetFromMatrix(m);
  o->SetGlobalMatrix(t, true, true);
}

}  // namespace obj_rot

const AILibraryEntry* SCR_ObjRotations_GetTable(uint32_t* count) {
  using namespace obj_rot;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<RotateLocal>(0x1BBC, "OBJ_RotateLocal"),
      Row<RotateGlobal>(0x1BBD, "OBJ_RotateGlobal"),
      Row<RotateAroundLocalAxis>(0x1BBE, "OBJ_RotateAroundLocalAxis"),
      Row<RotateLocalX>(0x1BC2, "OBJ_RotateLocalX"),
      Row<RotateLocalY>(0x1BC3, "OBJ_RotateLocalY"),
      Row<RotateLocalZ>(0x1BC4, "OBJ_RotateLocalZ"),
      Row<RotateGlobalX>(0x1BC5, "OBJ_RotateGlobalX"),
      Row<RotateGlobalY>(0x1BC6, "OBJ_RotateGlobalY"),
      Row<RotateGlobalZ>(0x1BC7, "OBJ_RotateGlobalZ"),
      Row<ScaleSet>(0x1BC8, "OBJ_ScaleSet"),
      Row<ZoomSet>(0x1BC9, "OBJ_ZoomSet"),
      Row<RotationGetM44>(0x1BCE, "OBJ_RotationGetM44"),
      Row<RotationSetM44>(0x1BCF, "OBJ_RotationSetM44"),
      Row<ScaleGetM44>(0x1BD0, "OBJ_ScaleGetM44"),
      Row<ScaleSetM44>(0x1BD1, "OBJ_ScaleSetM44"),
      Row<Rotate_FromToBlend>(0x1BD3, "OBJ_Rotate_FromToBlend"),
      Row<Rotate_FromTo>(0x1BD4, "OBJ_Rotate_FromTo"),
      Row<ScaleGlobalSet>(0x1BD5, "OBJ_ScaleGlobalSet"),
      Row<ResetLocalScale>(0x1BDA, "OBJ_ResetLocalScale"),
      Row<MatrixGetM44>(0x1BF9, "OBJ_MatrixGetM44"),
      Row<MatrixSetM44>(0x1BFA, "OBJ_MatrixSetM44"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
