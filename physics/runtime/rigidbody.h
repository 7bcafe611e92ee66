#pragma once
// A body made of parts, each holding one collision shape the body owns, the
// shape's local transform, its own ray-cast flags and filter, its mass and
// flags. The body keeps the OR of the parts' filters and its bounding box in
// its proxy. A RigidBody does not move by itself; DynamicRigidBody adds
// mass properties, velocities and integration.
#include <cstdint>

#include "runtime/collidable.h"

namespace motion {

class Shape;

enum BodyPartFlag : uint8_t {
  kPartDynamic = 0x01,  // carries mass in a dynamic body
  kPartActive = 0x02,
  kPartCollides = 0x04,
  kPartRayCast = 0x08,
  kPartReportsContacts = 0x10,
};

struct BodyPart {
  Shape* shape;  // owned; null: an empty part
  // A record from the transform pool, or the shared identity record.
  PhysTransform* transform;
  uint64_t rayCastFlags;
  CollisionFilter filter;
  float mass;
  uint8_t flags;  // BodyPartFlag; bits 5-7 are kept as they are
};

class RigidBody : public Collidable {
 public:
  static constexpr uint16_t kChunkTransform = 0x0E01;
  static constexpr uint16_t kChunkPartCount = 0x0E02;
  static constexpr uint16_t kChunkPart = 0x0E03;
  static constexpr uint16_t kChunkEmptyPart = 0x0E04;
  static constexpr uint32_t kPartPayload = 95;
  static constexpr uint32_t kMaxParts = 32767;

  // From pool 9 (null when the pool has no room); back to it on delete.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);
  // A body from the pool, constructed; null when no memory or no proxy
  // could be had.
  static RigidBody* Create();

  explicit RigidBody(const char* name = nullptr);
  // Removes every shape (telling the host), then frees the part array.
  ~RigidBody() override;

  bool IsKind(uint32_t kind) const override { return kind == kKindRigidBody; }
  void Integrate(float) override {}
  void UpdateSleepState(float, float, float, float) override {}
  void Sleep() override {}
  void WakeUp() override {}
  void SetCollisionFlags(uint32_t low, uint32_t high) override;
  void SetResponseFlags(uint32_t low, uint32_t high) override;
  void SetLocalCollisionFlags(uint32_t flags) override;
  void SetLocalResponseFlags(uint32_t flags) override;
  void SetRayCastFlags(uint32_t low, uint32_t high) override;
  void SetPartsCollide(bool collide) override;
  void SetPartsRayCast(bool rayCast) override;
  void UpdateBoundingBox() override;
  void Read(MotionDataReader& reader) override;
  Collidable* Clone() override;
  void SetKinematic(bool kinematic) override;
  void SetTransform(const PhysTransform& transform) override;
  void SetPosition(float x, float y, float z) override;
  // Returns the new part's index, or -1 when the part array cannot grow.
  virtual int32_t AddPart(Shape* shape, const PhysTransform& transform);
  virtual void RemovePart(int32_t index);
  // With refresh the bounding box is brought up to date at once; returns
  // whether a refresh is left pending.
  virtual bool SetPartTransform(int32_t index, const PhysTransform& transform, bool refresh);
  virtual bool SetPartPosition(int32_t index, float x, float y, float z, bool refresh);

  // Rotation = part rotation x body rotation; position = the body
  // transform applied to the part position.
  void GetPartWorldTransform(int32_t index, PhysTransform& out) const;
  // The overlap pairs forget the part's sub-pairs and the contact pairs
  // drop its cached contacts.
  void ForgetPartContacts(int32_t index);
  // Every shape goes, the host hears of each; no body event is sent.
  void RemoveAllParts();
  // Proxy ray-cast flags, filter, flag bit 1 and body flag bit 0 from the
  // used parts.
  void RecomputeAggregates();
  // Reports flag bit 0 from the parts' bit 4 (events 4 and 5 in a world).
  void UpdateReportsFlag();
  // Copies the proxy's ray-cast flags, filter members, contacts-suspended
  // state and world flag from source (bodies and cloth bodies alike).
  void CopyFiltersFrom(const Collidable& source);

  // Leaves every part empty without deleting its shape: a failed scene load
  // deletes the shapes it made itself, once each, whatever parts named them.
  void ForgetShapes();

  uint32_t PartCount() const { return m_partCount; }
  uint32_t PartCapacity() const { return m_partCapacity; }
  int32_t UsedPartCount() const { return m_usedCount; }
  BodyPart& Part(uint32_t i) { return m_parts[i]; }
  const BodyPart& Part(uint32_t i) const { return m_parts[i]; }
  bool PartsInline() const { return m_parts == &m_inlinePart; }

  uint8_t m_pendingRefresh = 0;

 protected:
  // Copies this body's parts into clone (the clone's own AddPart runs).
  void CopyPartsTo(RigidBody& clone) const;
  // The part array holds n parts (capacity doubled until it does).
  bool ReservePartArray(uint32_t n);

  BodyPart* m_parts;
  uint16_t m_partCount = 0;
  uint16_t m_partCapacity = 1;
  int32_t m_usedCount = 0;
  BodyPart m_inlinePart;

 private:
  void ResetPart(BodyPart& part);
  void ReadPart(MotionDataReader& reader, BodyPart& part);
  void StoreTransform(BodyPart& part, const PhysTransform& transform);
  void ReleaseTransform(BodyPart& part);
};

// The 64-bit word made of two 32-bit halves, as the flag setters take them.
inline uint64_t Wide64(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }

}  // namespace motion
