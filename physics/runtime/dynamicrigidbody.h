#pragma once
// The moving kind of rigid body: mass, centre of mass and inertia, linear
// and angular velocity, optional damping and sleep thresholds. The island
// solver applies gravity and damping, the island calls its sleep test and
// integration, and the host drives it through impulses, velocities and
// deferred moves.
#include <cstdint>

#include "runtime/rigidbody.h"

namespace motion {

// Pool 11: linear damping x, y, z, then angular damping.
struct DampingRecord {
  float values[4];
};
static_assert(sizeof(DampingRecord) == 16);

// Pool 12: -1 in a field means the world's value applies.
struct SleepThresholdRecord {
  float linear;
  float angular;
  float time;
};
static_assert(sizeof(SleepThresholdRecord) == 12);

class alignas(16) DynamicRigidBody final : public RigidBody {
 public:
  static constexpr uint16_t kChunkMass = 0x1001;
  static constexpr uint16_t kChunkVelocity = 0x1002;
  static constexpr uint16_t kChunkDamping = 0x1003;
  static constexpr uint16_t kChunkSleep = 0x1004;

  // From pool 10 (null when the pool has no room); back to it on delete.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);
  // A body from the pool, constructed; null when no memory or no proxy.
  static DynamicRigidBody* Create();

  explicit DynamicRigidBody(const char* name = nullptr);
  // Gives the damping and sleep-threshold records back.
  ~DynamicRigidBody() override;

  bool IsKind(uint32_t kind) const override { return kind == kKindRigidBody || kind == kKindDynamicRigidBody; }
  void Integrate(float dt) override;
  void UpdateSleepState(float dt, float timeToSleep, float linearThreshold, float angularThreshold) override;
  void Sleep() override;
  void WakeUp() override;
  void Read(MotionDataReader& reader) override;
  Collidable* Clone() override;
  int32_t AddPart(Shape* shape, const PhysTransform& transform) override;
  void RemovePart(int32_t index) override;
  bool SetPartTransform(int32_t index, const PhysTransform& transform, bool refresh) override;
  bool SetPartPosition(int32_t index, float x, float y, float z, bool refresh) override;

  // Mass and inverse mass from the parts that carry mass.
  void UpdateMass();
  void ComputeCenterOfMass();
  void ComputeInertia();
  void InvertInertia();
  // Scales the mass-carrying parts to a total of mass. A body of mass 0
  // spreads it over them by volume (evenly when they have none).
  void SetMass(float mass);
  // While kinematic only marks the mass properties out of date; otherwise
  // recomputes centre of mass and inertia.
  void RefreshMassProperties();
  // Recomputes them first when they are out of date.
  PhysVector4 CenterOfMass();
  PhysMatrix33 InertiaTensor();
  // Sum of the volumes of the convex parts that carry mass.
  float Volume() const;

  // World space; all four do nothing while the body is kinematic.
  void ApplyLinearImpulse(const PhysVector4& impulse);
  void ApplyAngularImpulse(const PhysVector4& impulse);
  void ApplyImpulseAtPoint(const PhysVector4& impulse, const PhysVector4& point);
  // Body space, converted to world space.
  void ApplyLocalImpulseAtLocalPoint(const PhysVector4& impulse, const PhysVector4& point);

  void SetLinearDamping(float x, float y, float z);
  void SetAngularDamping(float value);
  void SetLinearSleepThreshold(float value);
  void SetAngularSleepThreshold(float value);
  void SetSleepTime(float value);
  // -1 without a record.
  float LinearSleepThreshold() const { return m_sleep != nullptr ? m_sleep->linear : -1.0f; }
  float AngularSleepThreshold() const { return m_sleep != nullptr ? m_sleep->angular : -1.0f; }
  float SleepTime() const { return m_sleep != nullptr ? m_sleep->time : -1.0f; }

  // Centre of mass placed in the world by the body's transform.
  PhysVector4 WorldCenterOfMass() const;
  // Rᵀ · I⁻¹ · R applied to v (R the body's rotation rows).
  PhysVector4 ApplyWorldInverseInertia(const PhysVector4& v) const;

  float m_mass = 0.0f;
  float m_inverseMass = 0.0f;
  PhysVector4 m_centerOfMass = PhysVector4::Zero();
  PhysMatrix33 m_inertia;
  PhysMatrix33 m_inverseInertia;
  PhysVector4 m_linearVelocity = PhysVector4::Zero();
  PhysVector4 m_angularVelocity = PhysVector4::Zero();
  DampingRecord* m_damping = nullptr;
  SleepThresholdRecord* m_sleep = nullptr;

 private:
  SleepThresholdRecord* EnsureSleepRecord(float value);
  void DropSleepRecordIfUnset();
};

}  // namespace motion
