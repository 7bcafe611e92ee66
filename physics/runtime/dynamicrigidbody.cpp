/*
 * Keeps the mass and motion of a body assembled from parts. A change of parts runs through total
 * mass, then centre of mass, then inertia and its inverse, and each stage reads the result of the
 * one before. Impulses turn the inverse mass and inverse inertia into velocity changes, and
 * integration turns the velocities into a new transform about the centre of mass. While the body
 * is kinematic, a refresh of the mass properties is put off behind a flag until they are asked
 * for. Damping and sleep overrides sit in pool records held just while some value differs from its
 * default.
 */
#include "runtime/dynamicrigidbody.h"

#include <cmath>
#include <cstring>

#include "runtime/contactpair.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/shape.h"

namespace motion {

namespace {

constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23

PhysMatrix33 IdentityMatrix() {
  return {{PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0)}};
}

PhysMatrix33 ZeroMatrix() { return {{PhysVector4::Zero(), PhysVector4::Zero(), PhysVector4::Zero()}}; }

PhysMatrix33 Scaled(const PhysMatrix33& m, float s) {
  const PhysVector4 f = PhysVector4::Splat(s);
  return {{PhysVector4::Mul(m.row[0], f), PhysVector4::Mul(m.row[1], f), PhysVector4::Mul(m.row[2], f)}};
}

PhysMatrix33 Rotation(const PhysTransform& t) { return {{t.row[0], t.row[1], t.row[2]}}; }

// The vector must have a non-zero x, y, z length, since 0/0 would fill it with NaN. The w lane is
// divided too, so callers clear it before storing the result.
PhysVector4 Normalize3(const PhysVector4& v) {
  return {_mm_div_ps(v.v, _mm_sqrt_ps(PhysVector4::Dot3(v, v).v))};
}

// A part slot can be empty (null shape), so every loop over the parts tests the shape before using
// it.
bool CarriesMass(const BodyPart& part) { return part.shape != nullptr && (part.flags & kPartDynamic) != 0; }

}  // namespace

// Being noexcept, a null return makes the new expression yield null without running the
// constructor. That is why Create tests the pointer before calling IsValid.
void* DynamicRigidBody::operator new(size_t) noexcept { return PoolAllocate(kPoolDynamicRigidBody); }

void DynamicRigidBody::operator delete(void* p) { PoolFree(kPoolDynamicRigidBody, p); }

DynamicRigidBody* DynamicRigidBody::Create() {
  auto* body = new DynamicRigidBody();
  // Construction can end without a usable proxy. Deleting the body then runs the destructor and
  // hands the block back to the pool, so callers see a single failure value.
  if (body != nullptr && !body->IsValid()) {
    delete body;
    return nullptr;
  }
  return body;
}

DynamicRigidBody::DynamicRigidBody(const char* name)
    : RigidBody(name), m_inertia(IdentityMatrix()), m_inverseInertia(IdentityMatrix()) {
  if (IsValid()) m_proxy->kind = kKindDynamicRigidBody;
}

DynamicRigidBody::~DynamicRigidBody() {
  if (m_damping != nullptr) PoolFree(kPoolDampingRecord, m_damping);
  if (m_sleep != nullptr) PoolFree(kPoolSleepThresholdRecord, m_sleep);
}

// Parts.

int32_t DynamicRigidBody::AddPart(Shape* shape, const PhysTransform& transform) {
  // A negative index means the base added nothing, so the mass properties stay as they were.
  const int32_t index = RigidBody::AddPart(shape, transform);
  if (index < 0) return index;
  // The total goes first: ComputeCenterOfMass divides by it through m_inverseMass, and
  // ComputeInertia needs that centre.
  UpdateMass();
  RefreshMassProperties();
  return index;
}

void DynamicRigidBody::RemovePart(int32_t index) {
  RigidBody::RemovePart(index);
  UpdateMass();
  RefreshMassProperties();
}

bool DynamicRigidBody::SetPartTransform(int32_t index, const PhysTransform& transform, bool refresh) {
  const bool pending = RigidBody::SetPartTransform(index, transform, refresh);
  // Moving a part leaves the total mass alone, so UpdateMass is not needed. With refresh false the
  // centre and inertia keep their old values, which lets a caller move several parts and call
  // RefreshMassProperties once at the end.
  if (refresh) RefreshMassProperties();
  return pending;
}

bool DynamicRigidBody::SetPartPosition(int32_t index, float x, float y, float z, bool refresh) {
  const bool pending = RigidBody::SetPartPosition(index, x, y, z, refresh);
  if (refresh) RefreshMassProperties();
  return pending;
}

// Mass properties.

void DynamicRigidBody::UpdateMass() {
  float mass = 0.0f;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    if (CarriesMass(m_parts[i])) mass += m_parts[i].mass;
  }
  m_mass = mass;
  // An inverse of 0 stands for a body without mass: linear impulses multiply by it and so leave
  // the velocity unchanged.
  m_inverseMass = mass != 0.0f ? 1.0f / mass : 0.0f;
}

// Mass-weighted mean of the convex parts' centres, each placed in body space by its part
// transform. Masses 1 and 3 with centres at x = 0 and x = 4 sum to 12, and times 1/4 that gives x
// = 3. Needs m_inverseMass to be current.
void DynamicRigidBody::ComputeCenterOfMass() {
  PhysVector4 sum = PhysVector4::Zero();
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const BodyPart& part = m_parts[i];
    const ConvexShapeBase* convex = AsConvex(part.shape);
    if (!CarriesMass(part) || convex == nullptr) continue;
    float c[3];
    convex->GetCenterOfMass(c);
    const PhysVector4 placed = part.transform->TransformPoint(PhysVector4::Make(c[0], c[1], c[2], 0.0f));
    sum = PhysVector4::MulAdd(sum, placed, PhysVector4::Splat(part.mass));
  }
  m_centerOfMass = PhysVector4::ClearW(PhysVector4::Mul(sum, PhysVector4::Splat(m_inverseMass)));
}

void DynamicRigidBody::ComputeInertia() {
  PhysMatrix33 tensor = ZeroMatrix();
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const BodyPart& part = m_parts[i];
    const ConvexShapeBase* convex = AsConvex(part.shape);
    if (!CarriesMass(part) || convex == nullptr) continue;
    const float volume = convex->GetVolume();
    PhysMatrix33 x;
    convex->GetUnitInertia(x);
    // The shape's tensor is for density 1, so it is multiplied by the part's real density: mass 6
    // in volume 2 gives a factor of 3. A shape without volume adds just its parallel-axis term.
    x = Scaled(x, volume != 0.0f ? part.mass / volume : 0.0f);
    // Into body axes first: Rᵀ·X·R with R the part's rotation rows.
    const PhysMatrix33 r = Rotation(*part.transform);
    x = PhysMatrix33::MultiplyTransposeFirst(PhysMatrix33::Multiply(r, x), r);
    // Then the parallel-axis term about the body's centre of mass, whose
    // products of inertia are subtracted.
    float c[3];
    convex->GetCenterOfMass(c);
    const PhysVector4 placed = part.transform->TransformPoint(PhysVector4::Make(c[0], c[1], c[2], 0.0f));
    // The offset is taken from the stored centre of mass, so ComputeCenterOfMass must have run for
    // the current parts.
    const PhysVector4 d = PhysVector4::Sub(placed, m_centerOfMass);
    const float rx = d.X();
    const float ry = d.Y();
    const float rz = d.Z();
    const float m = part.mass;
    // For m = 2 and an offset of (1, 2, 0) the rows are (8, -4, 0), (-4, 2, 0) and (0, 0, 10).
    const float shift[3][3] = {{m * (ry * ry + rz * rz), -(m * rx * ry), -(m * rx * rz)},
                               {-(m * rx * ry), m * (rx * rx + rz * rz), -(m * ry * rz)},
                               {-(m * rx * rz), -(m * ry * rz), m * (rx * rx + ry * ry)}};
    for (int row = 0; row < 3; ++row) {
      const PhysVector4 s = PhysVector4::Make(shift[row][0], shift[row][1], shift[row][2], 0.0f);
      tensor.row[row] = PhysVector4::ClearW(PhysVector4::Add(tensor.row[row], PhysVector4::Add(x.row[row], s)));
    }
  }
  m_inertia = tensor;
  InvertInertia();
}

void DynamicRigidBody::InvertInertia() {
  const float trace = m_inertia.row[0].X() + m_inertia.row[1].Y() + m_inertia.row[2].Z();
  // A zero tensor has no inverse. The zero matrix takes its place, so angular impulses have no
  // effect on such a body.
  if (trace == 0.0f) {
    m_inverseInertia = ZeroMatrix();
  } else if (std::fabs(trace) >= 1e9f) {
    // Large tensors are inverted scaled down, to stay within range.
    m_inverseInertia = Scaled(PhysMatrix33::Inverse(Scaled(m_inertia, 1e-9f)), 1e-9f);
  } else {
    m_inverseInertia = PhysMatrix33::Inverse(m_inertia);
  }
}

float DynamicRigidBody::Volume() const {
  float volume = 0.0f;
  for (uint32_t i = 0; i < m_partCount; ++i) {
    const ConvexShapeBase* convex = AsConvex(m_parts[i].shape);
    if (CarriesMass(m_parts[i]) && convex != nullptr) volume += convex->GetVolume();
  }
  return volume;
}

void DynamicRigidBody::SetMass(float mass) {
  const float old = m_mass;
  if (old != 0.0f) {
    for (uint32_t i = 0; i < m_partCount; ++i) {
      // Keeps the ratios between parts: masses 2 and 6 set to a total of 4 become 1 and 3.
      if (CarriesMass(m_parts[i])) m_parts[i].mass = m_parts[i].mass * mass / old;
    }
  } else {
    // Nothing to scale: the mass is spread by volume (uniform density),
    // or evenly over parts without volume.
    uint32_t carriers = 0;
    for (uint32_t i = 0; i < m_partCount; ++i) carriers += CarriesMass(m_parts[i]) ? 1 : 0;
    const float volume = Volume();
    for (uint32_t i = 0; i < m_partCount; ++i) {
      BodyPart& part = m_parts[i];
      if (!CarriesMass(part)) continue;
      const ConvexShapeBase* convex = AsConvex(part.shape);
      // A total of 10 over volumes 1 and 4 gives 2 and 8. Once any carrier has volume, a part that
      // isn't convex gets 0. The division by carriers is reached just for a part that was itself
      // counted, so it is at least 1 there.
      part.mass = volume > 0.0f ? (convex != nullptr ? mass * convex->GetVolume() / volume : 0.0f)
                                : mass / static_cast<float>(carriers);
    }
  }
  m_mass = mass;
  m_inverseMass = mass != 0.0f ? 1.0f / mass : 0.0f;
  // Scaling all masses by one factor doesn't move the centre, so it is recomputed just when the
  // masses were newly spread. It reads m_inverseMass, which must be set by now. The inertia
  // changes in both cases.
  if (old == 0.0f) ComputeCenterOfMass();
  ComputeInertia();
}

void DynamicRigidBody::RefreshMassProperties() {
  if (IsKinematic()) {
    // The flag stays set until CenterOfMass or InertiaTensor is called, or until a refresh finds
    // the body no longer kinematic.
    m_bodyFlags |= kBodyMassOutOfDate;
    return;
  }
  ComputeCenterOfMass();
  ComputeInertia();
  m_bodyFlags &= static_cast<uint8_t>(~kBodyMassOutOfDate);
}

PhysVector4 DynamicRigidBody::CenterOfMass() {
  if ((m_bodyFlags & kBodyMassOutOfDate) != 0) {
    ComputeCenterOfMass();
    ComputeInertia();
    m_bodyFlags &= static_cast<uint8_t>(~kBodyMassOutOfDate);
  }
  return m_centerOfMass;
}

PhysMatrix33 DynamicRigidBody::InertiaTensor() {
  // Called for its side effect: it brings an out-of-date tensor up to date before the copy is
  // returned.
  CenterOfMass();
  return m_inertia;
}

// Impulses.

PhysVector4 DynamicRigidBody::WorldCenterOfMass() const {
  return PhysVector4::ClearW(m_transform.TransformPoint(m_centerOfMass));
}

PhysVector4 DynamicRigidBody::ApplyWorldInverseInertia(const PhysVector4& v) const {
  // Into body axes, through the body-space inverse, and back.
  const PhysVector4 local = PhysVector4::Make(PhysVector4::Dot3(m_transform.row[0], v).X(),
                                              PhysVector4::Dot3(m_transform.row[1], v).X(),
                                              PhysVector4::Dot3(m_transform.row[2], v).X(), 0.0f);
  const PhysVector4 turned = PhysVector4::Make(PhysVector4::Dot3(m_inverseInertia.row[0], local).X(),
                                               PhysVector4::Dot3(m_inverseInertia.row[1], local).X(),
                                               PhysVector4::Dot3(m_inverseInertia.row[2], local).X(), 0.0f);
  return PhysVector4::ClearW(m_transform.RotateVector(turned));
}

void DynamicRigidBody::ApplyLinearImpulse(const PhysVector4& impulse) {
  if (IsKinematic()) return;
  m_linearVelocity = PhysVector4::MulAdd(m_linearVelocity, PhysVector4::ClearW(impulse), PhysVector4::Splat(m_inverseMass));
}

void DynamicRigidBody::ApplyAngularImpulse(const PhysVector4& impulse) {
  if (IsKinematic()) return;
  m_angularVelocity = PhysVector4::Add(m_angularVelocity, ApplyWorldInverseInertia(impulse));
}

void DynamicRigidBody::ApplyImpulseAtPoint(const PhysVector4& impulse, const PhysVector4& point) {
  if (IsKinematic()) return;
  const PhysVector4 j = PhysVector4::ClearW(impulse);
  m_linearVelocity = PhysVector4::MulAdd(m_linearVelocity, j, PhysVector4::Splat(m_inverseMass));
  // The lever arm runs from the centre of mass to the point, both in world space. An arm of (1, 0,
  // 0) with impulse (0, 2, 0) gives an angular impulse of (0, 0, 2); a point on the centre gives
  // no spin.
  const PhysVector4 r = PhysVector4::ClearW(PhysVector4::Sub(point, WorldCenterOfMass()));
  m_angularVelocity = PhysVector4::Add(m_angularVelocity, ApplyWorldInverseInertia(PhysVector4::Cross3(r, j)));
}

void DynamicRigidBody::ApplyLocalImpulseAtLocalPoint(const PhysVector4& impulse, const PhysVector4& point) {
  ApplyImpulseAtPoint(m_transform.RotateVector(PhysVector4::ClearW(impulse)),
                      m_transform.TransformPoint(PhysVector4::ClearW(point)));
}

// Damping and sleep thresholds.

void DynamicRigidBody::SetLinearDamping(float x, float y, float z) {
  if (m_damping == nullptr) {
    // Zero is what a missing record stands for, so no record is taken to store it.
    if (x == 0.0f && y == 0.0f && z == 0.0f) return;
    m_damping = static_cast<DampingRecord*>(PoolAllocate(kPoolDampingRecord));
    // With the pool exhausted the setting is dropped and the body stays undamped. A fresh record
    // is zeroed before use, so the angular value isn't left undefined.
    if (m_damping == nullptr) return;
    *m_damping = {};
  }
  m_damping->values[0] = x;
  m_damping->values[1] = y;
  m_damping->values[2] = z;
  const float* v = m_damping->values;
  // The angular value in slot 3 is tested too: clearing linear damping must not discard it.
  if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f) {
    PoolFree(kPoolDampingRecord, m_damping);
    m_damping = nullptr;
  }
}

void DynamicRigidBody::SetAngularDamping(float value) {
  if (m_damping == nullptr) {
    if (value == 0.0f) return;
    m_damping = static_cast<DampingRecord*>(PoolAllocate(kPoolDampingRecord));
    if (m_damping == nullptr) return;
    *m_damping = {};
  }
  m_damping->values[3] = value;
  const float* v = m_damping->values;
  if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f) {
    PoolFree(kPoolDampingRecord, m_damping);
    m_damping = nullptr;
  }
}

// Returns null when there is nothing to store (-1 without a record) or when the pool is full; the
// setters then leave the body on the world's values. A new record starts at -1 throughout, so the
// fields not being set still fall back.
SleepThresholdRecord* DynamicRigidBody::EnsureSleepRecord(float value) {
  if (m_sleep == nullptr && value != -1.0f) {
    m_sleep = static_cast<SleepThresholdRecord*>(PoolAllocate(kPoolSleepThresholdRecord));
    if (m_sleep != nullptr) *m_sleep = {-1.0f, -1.0f, -1.0f};
  }
  return m_sleep;
}

void DynamicRigidBody::DropSleepRecordIfUnset() {
  // Expects a record, which the setters have checked. Exact comparison works because -1 is stored
  // and tested as a marker, not computed.
  if (m_sleep->linear == -1.0f && m_sleep->angular == -1.0f && m_sleep->time == -1.0f) {
    PoolFree(kPoolSleepThresholdRecord, m_sleep);
    m_sleep = nullptr;
  }
}

void DynamicRigidBody::SetLinearSleepThreshold(float value) {
  if (EnsureSleepRecord(value) == nullptr) return;
  m_sleep->linear = value;
  DropSleepRecordIfUnset();
}

void DynamicRigidBody::SetAngularSleepThreshold(float value) {
  if (EnsureSleepRecord(value) == nullptr) return;
  m_sleep->angular = value;
  DropSleepRecordIfUnset();
}

void DynamicRigidBody::SetSleepTime(float value) {
  if (EnsureSleepRecord(value) == nullptr) return;
  m_sleep->time = value;
  DropSleepRecordIfUnset();
}

// Motion.

void DynamicRigidBody::Integrate(float dt) {
  const PhysVector4& com = m_centerOfMass;
  // The centre of mass is placed with the old rotation, before the rows change, because the body
  // turns about this point and not about its origin.
  PhysVector4 centre = m_transform.TransformPoint(com);
  const float speed = std::sqrt(PhysVector4::Dot3(m_angularVelocity, m_angularVelocity).X());
  // Below this speed the turn is skipped, which also keeps the division by speed away from zero.
  if (speed > kFloatEpsilon) {
    const PhysVector4 axis = PhysVector4::Mul(m_angularVelocity, PhysVector4::Splat(1.0f / speed));
    const PhysMatrix33 delta = PhysMatrix33::SetAxisAngle(axis, speed * dt);
    PhysMatrix33 r = PhysMatrix33::Multiply(delta, Rotation(m_transform));
    // Re-orthonormalise.
    const PhysVector4 row0 = Normalize3(r.row[0]);
    // Gram-Schmidt: row 0 keeps its direction, row 1 loses its part along row 0, and row 2 is
    // their cross product. Row 1 is then rebuilt from two perpendicular unit rows and needs no
    // normalising. Otherwise rounding errors would build up step by step into scale and skew.
    const PhysVector4 along = PhysVector4::Mul(PhysVector4::Dot3(row0, r.row[1]), row0);
    const PhysVector4 row2 = Normalize3(PhysVector4::Cross3(row0, PhysVector4::Sub(r.row[1], along)));
    const PhysVector4 row1 = PhysVector4::Cross3(row2, row0);
    m_transform.row[0] = PhysVector4::ClearW(row0);
    m_transform.row[1] = PhysVector4::ClearW(row1);
    m_transform.row[2] = PhysVector4::ClearW(row2);
  }
  centre = PhysVector4::MulAdd(centre, m_linearVelocity, PhysVector4::Splat(dt));
  // Places the origin so that the turned centre lands on the moved one. With the centre at (1, 0,
  // 0), the origin at zero, a quarter turn about z and no linear velocity, the origin goes to (1,
  // -1, 0).
  m_transform.row[3] = PhysVector4::ClearW(PhysVector4::Sub(centre, m_transform.RotateVector(com)));
}

void DynamicRigidBody::UpdateSleepState(float dt, float timeToSleep, float linearThreshold, float angularThreshold) {
  const float linear = LinearSleepThreshold() != -1.0f ? LinearSleepThreshold() : linearThreshold;
  const float angular = AngularSleepThreshold() != -1.0f ? AngularSleepThreshold() : angularThreshold;
  const float v2 = PhysVector4::Dot3(m_linearVelocity, m_linearVelocity).X();
  const float w2 = PhysVector4::Dot3(m_angularVelocity, m_angularVelocity).X();
  // Squares are compared to avoid square roots. Both speeds must be strictly below their
  // thresholds, so a threshold of 0 keeps the body awake even at rest.
  if ((m_bodyFlags & kBodyNeverSleep) == 0 && linear * linear > v2 && angular * angular > w2) {
    m_sleepTimer += dt;
    const float time = SleepTime() != -1.0f ? SleepTime() : timeToSleep;
    // The time must be exceeded, not just reached: with a limit of 2 and steps of 0.5, the fifth
    // quiet step triggers it. This only marks the body as ready; Sleep is what stops it.
    if (m_sleepTimer > time) m_proxy->SetActivationState(kActivationReadyToSleep);
  } else {
    m_sleepTimer = 0.0f;
    m_proxy->SetActivationState(kActivationAwake);
  }
}

void DynamicRigidBody::Sleep() {
  m_proxy->SetActivationState(kActivationAsleep);
  m_linearVelocity = PhysVector4::Zero();
  m_angularVelocity = PhysVector4::Zero();
  // The cast relies on this ring holding nothing but ContactPair links.
  ForEachInRing(this, m_ringHeads[kRingContactPairs],
                [](BodyLink* link) { static_cast<ContactPair*>(link)->ReleaseContacts(nullptr); });
}

void DynamicRigidBody::WakeUp() {
  m_proxy->SetActivationState(kActivationAwake);
  // Without the reset, time gathered before waking would count towards the next sleep.
  m_sleepTimer = 0.0f;
}

// Data and cloning.

namespace {

PhysMatrix33 ReadMatrix(MotionDataReader& reader) {
  PhysMatrix33 m;
  for (PhysVector4& row : m.row) {
    // Read into named values because C++ leaves the evaluation order of function arguments open,
    // and x, y, z must be taken in stream order.
    const float x = reader.ReadF32();
    const float y = reader.ReadF32();
    const float z = reader.ReadF32();
    row = PhysVector4::Make(x, y, z, 0.0f);
  }
  return m;
}

}  // namespace

void DynamicRigidBody::Read(MotionDataReader& reader) {
  RigidBody::Read(reader);
  // The 92 bytes are two floats, a 3-float centre and two 9-float matrices: 4 + 4 + 12 + 36 + 36.
  // The inverses are taken as stored, not derived, and the base is read first so that these values
  // stand last.
  if (reader.FindChunk(kChunkMass, 92, 3, true)) {
    m_mass = reader.ReadF32();
    m_inverseMass = reader.ReadF32();
    m_centerOfMass = ReadVector3(reader);
    m_inertia = ReadMatrix(reader);
    m_inverseInertia = ReadMatrix(reader);
  }
  if (reader.FindChunk(kChunkVelocity, 24, 3, true)) {
    m_linearVelocity = ReadVector3(reader);
    m_angularVelocity = ReadVector3(reader);
  }
  if (reader.FindChunk(kChunkDamping, 16, 3, false)) {
    // The stream puts the angular value first, while the record keeps it last. Going through the
    // setters means all-zero damping takes no record.
    const float angular = reader.ReadF32();
    const PhysVector4 linear = ReadVector3(reader);
    SetAngularDamping(angular);
    SetLinearDamping(linear.X(), linear.Y(), linear.Z());
  }
  if (reader.FindChunk(kChunkSleep, 12, 3, false)) {
    const float linear = reader.ReadF32();
    const float angular = reader.ReadF32();
    const float time = reader.ReadF32();
    SetLinearSleepThreshold(linear);
    SetAngularSleepThreshold(angular);
    SetSleepTime(time);
  }
}

Collidable* DynamicRigidBody::Clone() {
  DynamicRigidBody* clone = DynamicRigidBody::Create();
  if (clone == nullptr) return nullptr;
  clone->CopyFiltersFrom(*this);
  CopyPartsTo(*clone);  // each convex part starts with the mass of its volume
  clone->SetTransform(m_transform);
  // Sets the share of parts that have no convex shape; the loop below replaces the masses of the
  // convex ones.
  if (m_mass > 0.0f) clone->SetMass(m_mass);
  // Same density per part: the clone's parts stand in the order of this
  // body's used parts.
  uint32_t j = 0;
  for (uint32_t i = 0; i < m_partCount && j < clone->m_partCount; ++i) {
    const BodyPart& from = m_parts[i];
    // Empty slots are skipped without advancing j, which keeps the two part lists in step.
    if (from.shape == nullptr) continue;
    BodyPart& to = clone->m_parts[j++];
    const ConvexShapeBase* source = AsConvex(from.shape);
    const ConvexShapeBase* copy = AsConvex(to.shape);
    if (source == nullptr || copy == nullptr) continue;
    const float volume = source->GetVolume();
    // Mass 6 in volume 2 is density 3, so a copy of volume 2 gets 6 again.
    to.mass = volume != 0.0f ? from.mass / volume * copy->GetVolume() : from.mass;
  }
  clone->UpdateMass();
  clone->RefreshMassProperties();
  // The source's own values replace the ones just computed, so a centre or inertia that doesn't
  // follow from the parts, such as one loaded by Read, survives. The inverse is then derived from
  // the copied tensor.
  clone->m_centerOfMass = m_centerOfMass;
  clone->m_inertia = m_inertia;
  clone->InvertInertia();
  const float* d = m_damping != nullptr ? m_damping->values : nullptr;
  clone->SetLinearDamping(d ? d[0] : 0.0f, d ? d[1] : 0.0f, d ? d[2] : 0.0f);
  clone->SetAngularDamping(d ? d[3] : 0.0f);
  // Comes last, because on a body already kinematic the refresh above would only set the
  // out-of-date flag, and a later CenterOfMass call would overwrite the copied values.
  clone->SetKinematic(IsKinematic());
  return clone;
}

}  // namespace motion
