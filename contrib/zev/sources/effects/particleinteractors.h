#pragma once
// The world's particle interactors: force fields that push or pull the
// particles inside their volume and colliders that make them bounce. The
// modifiers that own such objects add them to the table; the particle
// generators reach it through zev::ParticleFieldQuery.
#include <atomic>
#include <cstdint>

#include "effects/particlefieldquery.h"
#include "kernel/math/vector.h"

namespace zev {

struct ParticleInteractor {
  static constexpr uint8_t kForceField = 0x1;
  enum FieldShape : uint32_t { kFieldSphere = 0, kFieldCapsule = 1 };
  enum ForceMode : uint32_t { kRadial = 0, kAxial = 1 };

  // Fields: FieldShape; colliders: ParticleCollider::Kind.
  uint32_t shapeKind = kFieldSphere;
  float radius = 1.0f;
  float halfLength = 0.0f;
  mth::Vector3 axis{0.0f, 0.0f, 1.0f};
  uint32_t categoryMask = 0;
  mth::Vector3 center;
  // Box colliders: centres of three faces, C + e1, C + e2, C + e3.
  mth::Vector3 faceCenters[3];
  uint32_t forceMode = kRadial;
  float strength = 0.0f;
  uint8_t flags = kForceField;
};

class ParticleInteractors final : public ParticleFieldQuery {
 public:
  static constexpr uint32_t kCapacity = 256;
  // Colliders one GetColliders call hands out.
  static constexpr uint32_t kMaxColliders = 64;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ParticleFieldQuery>(this, id); }

  // The owner's records; false when the table is full.
  bool Add(const ParticleInteractor& record);
  void Clear() { m_Count = 0; }
  uint32_t GetCount() const { return m_Count; }

  // The records of list k matching the masks and kind (1 force fields, 0
  // colliders), at most capacity; the ones beyond it are counted in
  // GetDropped. Only list 0 exists.
  uint32_t Collect(const ParticleInteractor** out, uint32_t capacity, uint32_t list, uint32_t include,
                   uint32_t exclude, uint32_t wantedKind) const;
  uint64_t GetDropped() const { return m_Dropped.load(std::memory_order_relaxed); }

  // The force of a field at P (zero outside it).
  static mth::Vector3 ForceAt(const ParticleInteractor& field, const mth::Vector3& P);
  // 1 when the motion from A by D crosses the box surface as the mode asks
  // (1 both ways, 2 leaving only), with the point just outside the crossed
  // face and its outward normal; 0 otherwise.
  static uint32_t CrossBox(const mth::Vector3& C, const mth::Vector3 faceCenters[3], const mth::Vector3& A,
                           const mth::Vector3& D, mth::Vector3* point, mth::Vector3* normal, uint32_t mode);

  mth::Vector3 FieldForce(uint32_t list, uint32_t include, uint32_t exclude, const mth::Vector3& position) override;
  uint32_t GetColliders(uint32_t list, uint32_t include, uint32_t exclude,
                        const ParticleCollider** colliders) override;
  bool SweepShape(const ParticleCollider& collider, const mth::Vector3& start, const mth::Vector3& direction,
                  float length, uint32_t mode, mth::Vector3* hit, mth::Vector3* normal) override;

 private:
  ParticleInteractor m_Records[kCapacity];
  uint32_t m_Count = 0;
  mutable std::atomic<uint64_t> m_Dropped{0};
};

extern com::ClassDescriptor g_ParticleInteractorsDescriptor;

}  // namespace zev
