/*
 * Gives callers that hold a plain Modifier pointer a flat set of functions to read and change a
 * dynamics modifier, its collision shapes and its contact reports. Each call that needs the
 * modifier first casts it to Modifier_DYN, and a failed cast turns a setter into a no-op and a
 * getter into a fixed fallback value. The launch and delay functions feed the modifier's or the
 * caller's own parameters to the trajectory solvers. Report queries look up contacts that the
 * dynamics step has applied, so their answers change when a step runs or the reports are cleared.
 * Shape edits are followed by a refresh of the bounds.
 */
#include "enginephysics/dynfunctions.h"

#include <cstring>

#include "enginephysics/dyntrajectory.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "world/gao.h"

namespace physics {

namespace {

using mth::Vector3;

// Null here means that m is not a dynamics modifier, so every user has to test the result before
// touching a field.
Modifier_DYN* Dyn(Modifier* m) { return Modifier::As<Modifier_DYN>(m); }

// Null covers both a wrong modifier and a shape the modifier does not return. A negative index
// turns into a very large unsigned one in the cast, so -1 is looked up as 4294967295.
ZDMShape* ShapeOf(Modifier* m, int32_t shape) {
  Modifier_DYN* d = Dyn(m);
  return d ? d->GetShape(static_cast<uint32_t>(shape)) : nullptr;
}

// The pointer refers to the object's own matrix, not to a copy, so it must not outlive the object.
// Without an object the solvers get a null frame.
const Transform* RefreshedTransform(Gao* object) { return object ? &object->GetGlobalMatrix() : nullptr; }

// Reads the record as an array of 32-bit words: word 2 is the four bytes at offset 8. The bits are
// copied without conversion, so a float stored there comes back as its bit pattern. The callers'
// word numbers therefore depend on the record's memory layout.
int32_t MaterialWord(const GameMaterial* record, int word) {
  if (!record) return 0;
  uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const uint32_t*>(record) + word, sizeof value);
  return static_cast<int32_t>(value);
}

}  // namespace

void DYN_TractionSet(Modifier* m, const Vector3& v) {
  if (Modifier_DYN* d = Dyn(m)) d->m_Traction = v;
}
Vector3 DYN_TractionGet(Modifier* m) { return Dyn(m) ? Dyn(m)->m_Traction : Vector3(); }

// Bits are set before they are cleared, so a bit named in both masks ends up clear. With flags
// 0x05, set 0x02 and clear 0x01 the result is 0x07 and then 0x06. Only the low 8 bits are stored.
void DYN_ZDMFlagsSet(Modifier* m, int32_t shape, int32_t set, int32_t clear) {
  if (ZDMShape* s = ShapeOf(m, shape)) s->mu8_Flags = static_cast<uint8_t>((s->mu8_Flags | set) & ~clear);
}
// Stored flags lie between 0 and 255, so -1 unmistakably means that there is no such shape.
int32_t DYN_ZDMFlagsGet(Modifier* m, int32_t shape) {
  const ZDMShape* s = ShapeOf(m, shape);
  return s ? s->mu8_Flags : -1;
}

// As with the shape flags, clear wins over set, but here all 32 bits are kept.
void DYN_FlagsSet(Modifier* m, int32_t set, int32_t clear) {
  if (Modifier_DYN* d = Dyn(m)) d->mu32_DynFlags = (d->mu32_DynFlags | set) & ~static_cast<uint32_t>(clear);
}
int32_t DYN_FlagsGet(Modifier* m) { return Dyn(m) ? static_cast<int32_t>(Dyn(m)->mu32_DynFlags) : 0; }

void DYN_GravitySet(Modifier* m, const Vector3& v) {
  if (Modifier_DYN* d = Dyn(m)) d->m_Gravity = v;
}
Vector3 DYN_GravityGet(Modifier* m) { return Dyn(m) ? Dyn(m)->m_Gravity : Vector3(); }

// Returns the launch speed that the solver finds for reaching target from start. A positive height
// selects the solver with a given apex; zero or a negative height selects the lowest launch. When
// m is not a dynamics modifier, time is not written, so the caller should initialise it.
Vector3 DYN_Impulse(Modifier* m, const Vector3& start, const Vector3& target, float height, float* time) {
  Modifier_DYN* d = Dyn(m);
  if (!d) return Vector3();
  // Gravity is an acceleration and traction a force, so only gravity is scaled by mass. Gravity z
  // -10, mass 2 and traction z 4 give a force z of -16.
  const Vector3 force = d->m_Gravity * d->mf_Mass + d->m_Traction;
  const Transform* frame = RefreshedTransform(d->GetOwnerGao());
  Vector3 speed;
  if (height > 0.0f)
    dyn::SolveLaunchWithApex(start, target, d->mf_Mass, d->m_Friction, force, height, time, &speed, frame,
                             d->mu32_DynFlags);
  else
    dyn::SolveLaunchLowest(start, target, d->mf_Mass, d->m_Friction, force, time, &speed, frame, d->mu32_DynFlags);
  return speed;
}

void DYN_FrictionSet(Modifier* m, const Vector3& v) {
  if (Modifier_DYN* d = Dyn(m)) d->m_Friction = v;
}

// Predicts from the owner's current global position and the modifier's current speed without
// moving anything. Contacts play no part in this function, and a modifier without an owner yields
// the default vector.
Vector3 DYN_PosAfterDelayGet(Modifier* m, float delay) {
  Modifier_DYN* d = Dyn(m);
  Gao* owner = d ? d->GetOwnerGao() : nullptr;
  if (!owner) return Vector3();
  const Transform& frame = owner->GetGlobalMatrix();
  return dyn::PositionAfterDelay(delay, frame.m_Translation, d->m_Speed, d->mf_Mass, d->m_Friction, &d->m_Gravity,
                                 &d->m_Traction, &frame, d->mu32_DynFlags);
}

Vector3 DYN_FrictionGet(Modifier* m) { return Dyn(m) ? Dyn(m)->m_Friction : Vector3(); }

// The same calculation as DYN_Impulse, with the parameters given by the caller and no modifier
// needed. The height test differs: only exactly zero selects the lowest launch, and a negative
// height goes to the apex solver.
Vector3 MTH_ImpulsionGet(const Vector3& start, const Vector3& target, const Vector3& gravity, const Vector3& traction,
                         const Vector3& friction, float mass, float height, int32_t flags, Gao* object, float* time) {
  const Vector3 force = gravity * mass + traction;
  const Transform* frame = RefreshedTransform(object);
  Vector3 speed;
  if (height == 0.0f)
    dyn::SolveLaunchLowest(start, target, mass, friction, force, time, &speed, frame, static_cast<uint32_t>(flags));
  else
    dyn::SolveLaunchWithApex(start, target, mass, friction, force, height, time, &speed, frame,
                             static_cast<uint32_t>(flags));
  return speed;
}

// Works on the caller's values alone; object merely supplies the frame and may be null.
Vector3 MTH_PosAfterDelayGet(float delay, const Vector3& position, const Vector3& speed, const Vector3& gravity,
                             const Vector3& traction, const Vector3& friction, float mass, int32_t flags, Gao* object) {
  return dyn::PositionAfterDelay(delay, position, speed, mass, friction, &gravity, &traction, RefreshedTransform(object),
                                 static_cast<uint32_t>(flags));
}

void DYN_SpeedSet(Modifier* m, const Vector3& v) {
  if (Modifier_DYN* d = Dyn(m)) d->m_Speed = v;
}
Vector3 DYN_SpeedGet(Modifier* m) { return Dyn(m) ? Dyn(m)->m_Speed : Vector3(); }
void DYN_MassSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_Mass = v;
}
float DYN_MassGet(Modifier* m) { return Dyn(m) ? Dyn(m)->mf_Mass : 0.0f; }
// The three friction model values work together in RespondToContact: on a ground contact with
// speed and traction both at or below their minimums, tangential speed fades out over the time to
// stop.
void DYN_FrictionModel_MinSpeedSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_FrictionMinSpeed = v;
}
void DYN_FrictionModel_MinTractionSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_FrictionMinTraction = v;
}
void DYN_FrictionModel_TimeToStopSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_FrictionTimeToStop = v;
}
int32_t DYN_CrossableGet(Modifier* m) { return Dyn(m) ? static_cast<int32_t>(Dyn(m)->mu32_CrossableMask) : 0; }
void DYN_CrossableSet(Modifier* m, int32_t set, int32_t clear) {
  if (Modifier_DYN* d = Dyn(m)) d->mu32_CrossableMask = (d->mu32_CrossableMask | set) & ~static_cast<uint32_t>(clear);
}
float DYN_WallCosAngleGet(Modifier* m) { return Dyn(m) ? Dyn(m)->mf_WallCosAngle : 0.0f; }
void DYN_WallCosAngleSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_WallCosAngle = v;
}
// Only the low byte is kept, so 256 stores 0. With 0 the loop in Apply does not run at all: the
// step flags kStuck and puts the owner back at its old matrix.
void DYN_MaxRecSet(Modifier* m, int32_t v) {
  if (Modifier_DYN* d = Dyn(m)) d->mu8_MaxRec = static_cast<uint8_t>(v & 0xFF);
}
float DYN_MaxStepGet(Modifier* m) { return Dyn(m) ? Dyn(m)->mf_MaxStep : 0.0f; }
void DYN_MaxStepSet(Modifier* m, float v) {
  if (Modifier_DYN* d = Dyn(m)) d->mf_MaxStep = v;
}

// The selector picks a vector of the n-th applied report matching mask. A missing report and an
// unknown selector such as 2 both give the default vector, so a caller can't tell them apart from
// the result.
Vector3 DYN_ReportGetV(Modifier* m, int32_t n, int32_t mask, int32_t what) {
  Modifier_DYN* d = Dyn(m);
  const DynReport* r = d ? d->FindAppliedReport(static_cast<uint32_t>(n), static_cast<uint32_t>(mask)) : nullptr;
  if (!r) return Vector3();
  switch (what) {
    case 0:
      return r->m_ContactNormal;
    case 1:
      return r->m_TriangleNormal;
    case 3:
      return r->m_ContactPoint;
    case 4:
      return r->m_Speed;
    default:
      return Vector3();
  }
}

float DYN_ReportGetF(Modifier*, int32_t, int32_t, int32_t) { return 0.0f; }

// Selectors start at 200. Those from 201 to 205 read raw words of material records, and 202 takes
// its word from mp_MaterialEntry while the others use mp_GameMaterial. An absent record, a missing
// report or an unlisted selector such as 206 gives 0.
int32_t DYN_ReportGetI(Modifier* m, int32_t n, int32_t mask, int32_t what) {
  Modifier_DYN* d = Dyn(m);
  const DynReport* r = d ? d->FindAppliedReport(static_cast<uint32_t>(n), static_cast<uint32_t>(mask)) : nullptr;
  if (!r) return 0;
  switch (what) {
    case 200:
      return static_cast<int32_t>(r->mu32_Flags);
    case 201:
      return MaterialWord(r->mp_GameMaterial, 0);
    case 202:
      return MaterialWord(r->mp_MaterialEntry, 1);
    case 203:
      return MaterialWord(r->mp_GameMaterial, 2);
    case 204:
      return MaterialWord(r->mp_GameMaterial, 3);
    case 205:
      return MaterialWord(r->mp_GameMaterial, 4);
    case 207:
      return static_cast<int32_t>(r->mu32_Shape);
    default:
      return 0;
  }
}

// Hands out the pointer stored in the report, without passing ownership; null means no matching
// report or one without a colmap.
Modifier* DYN_ReportColmapGet(Modifier* m, int32_t n, int32_t mask) {
  Modifier_DYN* d = Dyn(m);
  const DynReport* r = d ? d->FindAppliedReport(static_cast<uint32_t>(n), static_cast<uint32_t>(mask)) : nullptr;
  return r ? r->mp_Colmap : nullptr;
}

int32_t DYN_HasWallReport(Modifier* m) { return Dyn(m) && (Dyn(m)->mu32_ContactState & 1) ? 1 : 0; }
int32_t DYN_HasGroundReport(Modifier* m) { return Dyn(m) && (Dyn(m)->mu32_ContactState & 2) ? 1 : 0; }
int32_t DYN_WallReportNumberGet(Modifier* m) {
  return Dyn(m) ? static_cast<int32_t>(Dyn(m)->CountAppliedReports(DynReport::kWall)) : 0;
}
int32_t DYN_GroundReportNumberGet(Modifier* m) {
  return Dyn(m) ? static_cast<int32_t>(Dyn(m)->CountAppliedReports(DynReport::kGround)) : 0;
}
void DYN_ReportsClean(Modifier* m) {
  if (Modifier_DYN* d = Dyn(m)) d->ClearReports();
}

// The index is checked first so that a bad one leaves both shape and bounds alone. The bounds
// depend on the centre and must be refreshed after it changes.
void DYN_ZDMLocalPosSet(Modifier* m, int32_t shape, const Vector3& v) {
  Modifier_DYN* d = Dyn(m);
  if (!d || !d->GetShape(static_cast<uint32_t>(shape))) return;
  d->SetShapeCentre(static_cast<uint32_t>(shape), v);
  d->RefreshBounds();
}

Vector3 DYN_ZDMLocalPosGet(Modifier* m, int32_t shape) {
  Vector3 out;
  if (Modifier_DYN* d = Dyn(m)) d->GetShapeCentre(static_cast<uint32_t>(shape), out);
  return out;
}

// This getter has a side effect: after a successful lookup it also refreshes the modifier's
// bounds.
Vector3 DYN_ZDMGlobalPosGet(Modifier* m, int32_t shape) {
  Modifier_DYN* d = Dyn(m);
  Vector3 out;
  if (!d || !d->GetShapeCentreWorld(static_cast<uint32_t>(shape), out)) return Vector3();
  d->RefreshBounds();
  return out;
}

void DYN_ZDMSizeSet(Modifier* m, int32_t shape, const Vector3& size) {
  Modifier_DYN* d = Dyn(m);
  if (!d || !d->GetShape(static_cast<uint32_t>(shape))) return;
  d->SetShapeSize(static_cast<uint32_t>(shape), size);
  d->RefreshBounds();
}

// A modifier of another kind gives -1, which sets it apart from a real size of 0.
float DYN_ZDMSizeGet(Modifier* m, int32_t shape) {
  return Dyn(m) ? Dyn(m)->GetShapeSize(static_cast<uint32_t>(shape)) : -1.0f;
}

int32_t DYN_ZDMTypeGet(Modifier* m, int32_t shape) {
  const ZDMShape* s = ShapeOf(m, shape);
  return s ? s->mu8_Type : -1;
}

// Returns 1 when the new size and centre were accepted, possibly after pushing the owner out of an
// overlap, and 0 when they were refused and the old shape was put back.
int32_t DYN_ZDMCheckAndSet(Modifier* m, int32_t shape, const Vector3& size, const Vector3& centre) {
  Modifier_DYN* d = Dyn(m);
  return d ? d->CheckAndSetShape(static_cast<uint32_t>(shape), size, centre) : 0;
}

// The index only has to name an existing shape; the overlap test itself takes no index.
int32_t DYN_ZDMTestCol(Modifier* m, int32_t shape) {
  Modifier_DYN* d = Dyn(m);
  if (!d || !d->GetShape(static_cast<uint32_t>(shape))) return 0;
  return d->TestShapeOverlap();
}

// The exclusion is entered on both sides, so it holds whichever of the two bodies is stepped. An
// object without a dynamics modifier gets no entry of its own.
void DYN_UnColAdd(Modifier* m, Gao* object) {
  Modifier_DYN* d = Dyn(m);
  if (!d || !object) return;
  d->AddUnCollidable(object);
  if (Modifier_DYN* other = Modifier::As<Modifier_DYN>(object->FindFirstModifierOfKind(Modifier_DYN::kKind)))
    other->AddUnCollidable(d->GetOwnerGao());
}

// Mirrors DYN_UnColAdd: both entries have to go, or one body would still ignore the other.
void DYN_UnColRemove(Modifier* m, Gao* object) {
  Modifier_DYN* d = Dyn(m);
  if (!d || !object) return;
  d->RemoveUnCollidable(object);
  if (Modifier_DYN* other = Modifier::As<Modifier_DYN>(object->FindFirstModifierOfKind(Modifier_DYN::kKind)))
    other->RemoveUnCollidable(d->GetOwnerGao());
}

}  // namespace physics
