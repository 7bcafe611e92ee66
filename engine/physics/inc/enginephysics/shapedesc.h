#pragma once
// physics::CollisionShapeDesc: the stored description of one collision
// shape of a body descriptor (kind and size, place in the body, material
// row and collision filtering). It reads itself from the body's record,
// makes the library shape on the descriptor's body, keeps its settings while
// the shape is remade and reads them back from it.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class StreamReader;

namespace physics {

class BodyDescriptor;
class PhysicsShape;

class CollisionShapeDesc {
 public:
  enum Kind : uint32_t { kSphere = 0, kBox = 1, kCapsule = 2, kVisualMesh = 3, kConvexResource = 4, kKindCount = 5 };
  // flags
  static constexpr uint32_t kSwitch1Off = 0x1;
  static constexpr uint32_t kSwitch2Off = 0x2;
  static constexpr uint32_t kShapeState = 0x4;
  static constexpr uint32_t kRulesFollowGroup = 0x8;
  static constexpr uint32_t kQueryFlagsFollowGroup = 0x10;
  static constexpr uint32_t kDefaultFlags = kRulesFollowGroup | kQueryFlagsFollowGroup;
  // Groups select a row of the component's collision table.
  static constexpr uint32_t kGroupCount = 20;
  // The group whose shapes keep rules and query flags of their own.
  static constexpr uint32_t kFreeGroup = 14;

  // Null for a kind above 4.
  static CollisionShapeDesc* Create(uint32_t kind, BodyDescriptor* owner);
  ~CollisionShapeDesc();
  CollisionShapeDesc(const CollisionShapeDesc&) = delete;
  CollisionShapeDesc& operator=(const CollisionShapeDesc&) = delete;

  // Reads the record of a resource of that version. False when the record
  // is cut short or names a group outside the table; the descriptor may
  // then hold part of the record and must be thrown away.
  bool Load(StreamReader& reader, uint32_t version);
  // A copy of another descriptor of the same kind (not its owner, shape or
  // kind). False for another kind.
  bool CopyFrom(const CollisionShapeDesc& other);

  // Makes the library shape on the owner's body (replacing the one it had)
  // and gives it the settings. Null without a body, for the resource kinds
  // (their resources are not loaded here) or when the library refuses.
  PhysicsShape* CreatePhysicsShape();
  // The settings to the live shape (its filtering, rules, query flags and
  // switches).
  void ApplySettings();
  // Forgets the shape without destroying it (its body went).
  void ForgetPhysicsShape() { mp_Shape = nullptr; }
  // The shape's filtering and sizes back into the descriptor.
  void ReadBack();
  // Group 14 keeps its own rules and query flags; any other group follows
  // the table. A group outside the table is refused (false).
  bool SetCollisionGroup(uint32_t group);
  void SetPhysicsShape(PhysicsShape* shape);
  PhysicsShape* GetPhysicsShape() const { return mp_Shape; }
  BodyDescriptor* GetOwner() const { return mp_Owner; }
  uint32_t GetKind() const { return mu32_Kind; }

  uint32_t mu32_MaterialRow = 25;
  int32_t mi32_UserValue = -1;
  mth::Matrix44 m_transformInBody = mth::Matrix44::Identity();
  uint32_t mu32_Reserved[3] = {};
  uint32_t mu32_CollisionGroup = 0;
  uint64_t m_collisionRules = 0;
  uint32_t mu32_RayCastWord1 = 0;
  uint32_t mu32_RayCastWord2 = 0;
  uint64_t m_queryFlags = 0;
  uint32_t mu32_Flags = kDefaultFlags;
  uint32_t mu32_ExtraWord = 0;
  // Kind data: sphere radius; box half extents; capsule half height and
  // radius; the resource key of the mesh kinds.
  float mf_Radius = 0.0f;
  mth::Vector3 m_halfExtents;
  float mf_HalfHeight = 0.0f;
  uint32_t mu32_ResourceKey = 0;

 private:
  CollisionShapeDesc(uint32_t kind, BodyDescriptor* owner) : mp_Owner(owner), mu32_Kind(kind) {}

  BodyDescriptor* mp_Owner;
  PhysicsShape* mp_Shape = nullptr;
  uint32_t mu32_Kind;
};

}  // namespace physics
