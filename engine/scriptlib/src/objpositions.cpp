// OBJ_ positions, axes and distances. Reads bring a stale global transform
// up to date first; writes go through the object's global setters with the
// local transform recomputed, so that a child stays where it was put.
#include "scriptlib/autowrap.h"
#include "objlib.h"
#include "scriptlib/calltarget.h"
#include "world/modifier.h"

namespace obj_pos {

using mth::Vector3;
using objlib::ObjectOf;

Vector3 PosGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetGlobalPos() : Vector3();
}

// The initial transform as stored (relative to an initial father); an
// object that keeps none gives its stored global transform, not refreshed.
Vector3 PosInitGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetInitMatrix().m_Translation : Vector3();
}

void RestoreInitPos() {
  if (Gao* o = SCR_TakeCurrentObject()) o->RestoreInitMatrix();
}

// The dynamics modifier (kind 21) of an object, reached through the keyed
// accessors every modifier has: key 30 is its speed, key 5 its flags (set,
// clear).
constexpr uint32_t kDynamicsKind = 21;
constexpr uint64_t kDynamicsSpeed = 30;
constexpr uint64_t kDynamicsFlags = 5;
constexpr uint32_t kDynamicsNeverRest = 0x8;

// With a dynamics modifier the object is not moved now: the modifier gets
// the speed that reaches the target over one frame (the step of the frame
// the calling script runs in, 1/60 s before any frame ran) and its step
// makes the move (with its collisions). Without one it is placed like
// OBJ_PosSet, keeping rotation and scale.
void PosSetDyn(const Vector3& target) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  if (Modifier* dynamics = o->FindFirstModifierOfKind(kDynamicsKind)) {
    const float step = SCR_FrameStep();
    const float frame = step > 0.0f ? step : 1.0f / 60.0f;
    dynamics->SetVector(kDynamicsSpeed, (target - o->GetGlobalPos()) * (1.0f / frame));
    return;
  }
  Transform t = o->GetGlobalMatrix();
  t.m_Translation = target;
  o->SetGlobalMatrix(t, true, true);
}

void PosSet(const Vector3& position) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetGlobalPos(position, true, true);
}

// Placed with the previous frame's transform equal to the new one, so that
// nothing comparing the two frames sees a motion.
void PosSetCut(const Vector3& position) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  Transform t = o->GetGlobalMatrix();
  t.m_Translation = position;
  o->SetGlobalMatrix(t, true, true);
  if (o->mu32_ControlFlags & Gao::kCtrlKeepOld) o->SetOldMatrix(t);
  // A cut is no motion for the dynamics either: its next step resolves
  // contacts without resting.
  if (Modifier* dynamics = o->FindFirstModifierOfKind(kDynamicsKind)) dynamics->SetInt(kDynamicsFlags, kDynamicsNeverRest, 0);
}

template <int Row>
Vector3 AxisGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetRotation().GetRow3(Row) : Vector3();
}

template <int Row>
Vector3 InitAxisGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetInitMatrix().m_RotationMatrix.GetRow3(Row) : Vector3();
}

void HorizonSet(const Vector3& horizon, const Vector3& banking) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetRotationXZ(horizon, banking);
}
void SightSet(const Vector3& sight, const Vector3& banking) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetRotationYZ(sight, banking);
}
void BankingSet(const Vector3& banking, const Vector3& sight) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetRotationZY(banking, sight);
}

Vector3 VecLocalToGlobal(const Vector3& v) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetGlobalMatrix().m_ScaledMatrix.TransformVector(v) : Vector3();
}
Vector3 VecGlobalToLocal(const Vector3& v) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? objlib::DotRows(o->GetGlobalMatrix().m_ScaledMatrix, v) : Vector3();
}
Vector3 VecLocalToGlobalNoScale(const Vector3& v) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetRotation().TransformVector(v) : Vector3();
}
Vector3 VecGlobalToLocalNoScale(const Vector3& v) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? objlib::DotRows(o->GetRotation(), v) : Vector3();
}

// The other object's global position minus the current one's; false when
// either is missing.
bool Offset(script::Word other, Vector3* d) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* target = ObjectOf(other);
  if (o == nullptr || target == nullptr) return false;
  *d = target->GetGlobalPos() - o->GetGlobalPos();
  return true;
}

float Dist(script::Word other) {
  Vector3 d;
  return Offset(other, &d) ? d.Length() : 0.0f;
}
float SqrDist(script::Word other) {
  Vector3 d;
  return Offset(other, &d) ? d.LengthSquared() : 0.0f;
}
float SqrHorzDist(script::Word other) {
  Vector3 d;
  return Offset(other, &d) ? d.x * d.x + d.y * d.y : 0.0f;
}

void StoreInitPos() {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetInitMatrixFromGlobal(o->GetGlobalMatrix());
}

// Turns one axis (0 Horizon, 1 Sight, 2 Banking) towards the target, or
// away from it; the hint chooses the roll. Another axis number turns
// nothing.
void OrientTo(script::Word target, int32_t axis, int32_t reverse, const Vector3& hint) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* t = ObjectOf(target);
  if (o == nullptr || t == nullptr || axis < 0 || axis > 2) return;
  objlib::KeepLocalPosition keep(o);
  Vector3 d = t->GetGlobalPos() - o->GetGlobalPos();
  if (reverse != 0) d = -d;
  mth::Matrix44 r;
  if (axis == 0) mth::Matrix44::FromXZ(r, d, hint);
  if (axis == 1) mth::Matrix44::FromYZ(r, d, hint);
  if (axis == 2) mth::Matrix44::FromZY(r, d, hint);
  o->SetGlobalRotation(r, true, true);
}

void Rejoin(script::Word target) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* t = ObjectOf(target);
  if (o != nullptr && t != nullptr) o->SetGlobalPos(t->GetGlobalPos(), true, true);
}

void RejoinAndOrient(script::Word target) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* t = ObjectOf(target);
  if (o == nullptr || t == nullptr) return;
  const Transform copy = t->GetGlobalMatrix();
  o->SetGlobalMatrix(copy, true, true);
}

Vector3 OldPosGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? o->GetOldMatrix().m_Translation : Vector3();
}

// An object that follows no father uses no local transform: its global
// position stands in.
Vector3 LocalTranslationGet() {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return Vector3();
  const Transform* local = objlib::FollowedLocal(o);
  return local != nullptr ? local->m_Translation : o->GetGlobalPos();
}
void LocalTranslationSet(const Vector3& position) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  if (objlib::FollowedLocal(o) != nullptr)
    o->SetLocalPos(position);
  else
    o->SetGlobalPos(position, true, true);
}

// Position in the reference's frame, rotation only (its scale ignored).
Vector3 LocalPosGet(script::Word reference) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* r = ObjectOf(reference);
  if (o == nullptr || r == nullptr) return Vector3();
  return objlib::DotRows(r->GetRotation(), o->GetGlobalPos() - r->GetGlobalPos());
}
void LocalPosSet(script::Word reference, const Vector3& position) {
  Gao* o = SCR_TakeCurrentObject();
  Gao* r = ObjectOf(reference);
  if (o == nullptr || r == nullptr) return;
  o->SetGlobalPos(r->GetRotation().TransformVector(position) + r->GetGlobalPos(), true, true);
}

}  // namespace obj_pos

const AILibraryEntry* SCR_ObjPositions_GetTable(uint32_t* count) {
  using namespace obj_pos;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<PosGet>(0x189C, "OBJ_PosGet"),
      Row<PosInitGet>(0x189D, "OBJ_PosInitGet"),
      Row<RestoreInitPos>(0x189E, "OBJ_RestoreInitPos"),
      Row<PosSetDyn>(0x189F, "OBJ_PosSetDyn"),
      Row<PosSet>(0x18A0, "OBJ_PosSet"),
      Row<PosSetCut>(0x18A1, "OBJ_PosSetCut"),
      Row<AxisGet<0>>(0x18A2, "OBJ_HorizonGet"),
      Row<AxisGet<1>>(0x18A3, "OBJ_SightGet"),
      Row<AxisGet<2>>(0x18A4, "OBJ_BankingGet"),
      Row<InitAxisGet<0>>(0x18A5, "OBJ_HorizonInitGet"),
      Row<InitAxisGet<1>>(0x18A6, "OBJ_SightInitGet"),
      Row<InitAxisGet<2>>(0x18A7, "OBJ_BankingInitGet"),
      Row<HorizonSet>(0x18A8, "OBJ_HorizonSet"),
      Row<SightSet>(0x18A9, "OBJ_SightSet"),
      Row<BankingSet>(0x18AA, "OBJ_BankingSet"),
      Row<VecLocalToGlobal>(0x18B2, "OBJ_VecLocalToGlobal"),
      Row<VecGlobalToLocal>(0x18B3, "OBJ_VecGlobalToLocal"),
      Row<VecLocalToGlobalNoScale>(0x18B4, "OBJ_VecLocalToGlobalNoScale"),
      Row<VecGlobalToLocalNoScale>(0x18B5, "OBJ_VecGlobalToLocalNoScale"),
      Row<Dist>(0x18CE, "OBJ_Dist"),
      Row<SqrDist>(0x18CF, "OBJ_SqrDist"),
      Row<SqrHorzDist>(0x18D0, "OBJ_SqrHorzDist"),
      Row<StoreInitPos>(0x18D1, "OBJ_StoreInitPos"),
      Row<OrientTo>(0x1BBF, "OBJ_OrientTo"),
      Row<Rejoin>(0x1BC0, "OBJ_Rejoin"),
      Row<RejoinAndOrient>(0x1BC1, "OBJ_RejoinAndOrient"),
      Row<OldPosGet>(0x1BDD, "OBJ_OldPosGet"),
      Row<LocalTranslationGet>(0x1BE8, "OBJ_local_PosGet"),
      Row<LocalTranslationSet>(0x1BE9, "OBJ_local_PosSet"),
      Row<LocalPosGet>(0x1BF4, "OBJ_LocalPosGet"),
      Row<LocalPosSet>(0x1BF5, "OBJ_LocalPosSet"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
