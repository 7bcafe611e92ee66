// PhysicsBody: mass properties, library switches, simulation, the settings
// handed to every shape and the descriptor tree queries.
#include <cstring>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "runtime/collidable.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motiondynamicbody.h"

namespace physics {

// The state tested is the one SetShapesResponseEnabled writes on every shape. A body without
// shapes answers false.
bool PhysicsBody::HasRespondingShape() const {
  for (PhysicsShape* shape : m_Shapes)
    if (shape->IsQueryEnabled()) return true;
  return false;
}

void PhysicsBody::SetShapesCollisionLayer(uint32_t layer, bool resetRules) {
  for (PhysicsShape* shape : m_Shapes) shape->SetCollisionLayer(layer, resetRules);
}

void PhysicsBody::SetShapesCollisionRules(uint32_t low, uint32_t high) {
  for (PhysicsShape* shape : m_Shapes) shape->SetCollisionRules(low, high);
}

void PhysicsBody::SetShapesGroup(uint32_t n) {
  for (PhysicsShape* shape : m_Shapes) shape->SetGroup(n);
}

void PhysicsBody::SetShapesFilterWord(uint32_t word) {
  for (PhysicsShape* shape : m_Shapes) shape->SetLocalResponse(word);
}

void PhysicsBody::SetShapesQueryFlags(uint32_t low, uint32_t high) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  for (PhysicsShape* shape : m_Shapes) shape->SetQueryFlags((uint64_t{high} << 32) | low);
}

void PhysicsBody::SetShapesResponseEnabled(bool on) {
  for (PhysicsShape* shape : m_Shapes) shape->SetQueryEnabled(on);
}

void PhysicsBody::SetShapesCollisionEnabled(bool on) {
  for (PhysicsShape* shape : m_Shapes) shape->SetCollisionEnabled(on);
}

uint64_t PhysicsBody::GetEngineMask() const { return MotionBodyGetRayCastFlags(mp_EngineBody); }

// Also stores the centre in the descriptor and marks it as given, so a later ApplyToBody hands
// over this same point.
void PhysicsBody::SetCenterOfMass(const float local[3]) {
  if (IsStatic()) return;
  MotionBodySetCenterOfMass(mp_EngineBody, local);
  if (!mp_Descriptor) return;
  mp_Descriptor->m_localCenterOfMass = mth::Vector3(local[0], local[1], local[2]);
  MirrorSwitch(BodyDescriptor::kCentreOfMassGiven, true);
}

void PhysicsBody::GetCenterOfMass(float out[3]) const {
  if (IsStatic()) {
    // A static body reports its own origin, so GetWorldCenterOfMass gives its position.
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyGetCenterOfMass(mp_EngineBody, out);
}

void PhysicsBody::GetWorldCenterOfMass(float out[3]) const {
  float c[3];
  GetCenterOfMass(c);
  float t[12];
  GetTransform(t);
  // The transform holds three rotation rows in t[0] to t[8] and the translation in t[9] to t[11],
  // applied to a row vector. With no rotation and a translation of (5, 0, 0), the centre (1, 2, 3)
  // becomes (6, 2, 3).
  for (int i = 0; i < 3; ++i) out[i] = c[0] * t[i] + c[1] * t[3 + i] + c[2] * t[6 + i] + t[9 + i];
}

void PhysicsBody::RecomputeMassProperties() {
  if (IsStatic()) return;
  // The inertia is taken about the centre of mass: the centre first.
  MotionBodyUpdateCenterOfMass(mp_EngineBody);
  static_cast<motion::DynamicRigidBody*>(mp_EngineBody)->ComputeInertia();
  if (!mp_Descriptor) return;
  // The centre is read back from the library body, so the descriptor stores the computed result.
  float c[3];
  GetCenterOfMass(c);
  mp_Descriptor->m_localCenterOfMass = mth::Vector3(c[0], c[1], c[2]);
  MirrorSwitch(BodyDescriptor::kCentreOfMassGiven, true);
}

void PhysicsBody::GetInertia(float out[9]) const {
  if (IsStatic()) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, identity, sizeof identity);
    return;
  }
  MotionBodyGetInertiaTensor(mp_EngineBody, out);
}

// The switch behind this flag makes the library body ignore gravity.
void PhysicsBody::SetEngineFlagA(bool on) {
  if (IsStatic()) return;
  MotionBodySetIgnoreGravity(mp_EngineBody, on);
  MirrorSwitch(BodyDescriptor::kEngineFlagA, on);
}

bool PhysicsBody::GetEngineFlagA() const { return !IsStatic() && MotionBodyGetIgnoreGravity(mp_EngineBody); }

// Enabled here means that the library body may fall asleep. The descriptor stores the opposite,
// hence the inverted switch.
void PhysicsBody::SetEngineEnabled(bool on) {
  if (IsStatic()) return;
  MotionBodySetSleepEnabled(mp_EngineBody, on);
  MirrorSwitch(BodyDescriptor::kEngineDisabled, !on);
}

// A static body answers false, so ReadBack asks whether the body is movable before taking false to
// mean disabled.
bool PhysicsBody::IsEngineEnabled() const { return !IsStatic() && MotionBodyGetSleepEnabled(mp_EngineBody); }

void PhysicsBody::SetEngineFlagB(bool on) {
  MotionBodySetOption6(mp_EngineBody, on);
  MirrorSwitch(BodyDescriptor::kEngineOption, on);
}

bool PhysicsBody::GetEngineFlagB() const { return MotionBodyGetOption6(mp_EngineBody); }

void PhysicsBody::SetContactReportA(bool on) {
  MirrorSwitch(BodyDescriptor::kReportA, on);
  SetListFlag(kContactReportA, on);
}

void PhysicsBody::SetContactReportB(bool on) {
  MirrorSwitch(BodyDescriptor::kReportB, on);
  SetListFlag(kContactReportB, on);
}

void PhysicsBody::SetSimulated(bool on) {
  // An unchanged state returns before anything is mirrored or refreshed, so repeating a call costs
  // nothing.
  if (on == IsSimulated()) return;
  MirrorSwitch(BodyDescriptor::kNotSimulated, !on);
  mu32_Flags = on ? (mu32_Flags | kSimulated) : (mu32_Flags & ~kSimulated);
  RefreshSimulation();
}

void PhysicsBody::SetBodyFlag(uint32_t flag, bool on) {
  const uint32_t flags = on ? (mu32_Flags | flag) : (mu32_Flags & ~flag);
  if (flags == mu32_Flags) return;
  mu32_Flags = flags;
  // Only the flags that decide whether the body is simulated need the library body and the world's
  // lists brought up to date.
  if (flag & kSimulationFlags) RefreshSimulation();
}

void PhysicsBody::RefreshSimulation() {
  // Every bit of kSimulationFlags must be set; clearing any one of them takes the body out of the
  // simulation.
  const bool simulated = (mu32_Flags & kSimulationFlags) == kSimulationFlags;
  if (!simulated) {
    // Partners, the world and immersed bodies let go of the body before the library body is
    // disabled below.
    DetachFromPartners();
    if (PhysicsWorld* world = mp_Object->GetWorld()) world->ForgetBody(this);
    if (IsVolumeBody()) ReleaseImmersedBodies();
  }
  // Disabling a dynamic library body also stops it.
  if (MotionBodyIsEnabled(mp_EngineBody) != simulated) MotionBodySetEnabled(mp_EngineBody, simulated);
  UpdateWorldLists(false);
  mp_Object->RefreshWorldLists();
}

void PhysicsBody::SetDescriptorParent(int32_t index) {
  if (!mp_Descriptor) return;
  // The change goes through the modifier rather than into the index directly; without a modifier
  // on the object nothing happens.
  if (auto* modifier = static_cast<Modifier_PHY*>(mp_Object->GetOwnerPhysicsModifier()))
    modifier->SetParent(mp_Descriptor, index);
}

int32_t PhysicsBody::GetDescriptorParentIndex() const { return mp_Descriptor ? mp_Descriptor->mi32_ParentIndex : -1; }

uint32_t PhysicsBody::GetDescriptorChildCount() const {
  return mp_Descriptor ? mp_Descriptor->m_Children.GetCount() : 0;
}

int32_t PhysicsBody::GetDescriptorChild(uint32_t n) const {
  // Returns -1 for a missing descriptor as well as for a position past the end, so callers can
  // pass any n.
  if (!mp_Descriptor || n >= mp_Descriptor->m_Children.GetCount()) return -1;
  return static_cast<int32_t>(mp_Descriptor->m_Children[n]);
}

}  // namespace physics
