#pragma once
// physics::CollisionShapeDesc: the stored description of one collision
// shape of a body descriptor (kind and size, place in the body, material
// row and collision filtering). It reads itself from the body's record,
// makes the library shape on the descriptor's body, keeps its settings while
// the shape is remade and reads them back from it.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class StreamReader;
class Zev_geometric;

namespace physics {

class BodyDescriptor;
class Component;
class MeshHandle;
class PhysicsBody;
class PhysicsShape;
class GameMaterialLibrary;
struct GameMaterial;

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
  // and gives it the settings. Null without a body, for a resource kind
  // whose resource is not there (yet), or when the library refuses.
  PhysicsShape* CreatePhysicsShape();

  // Resource kinds. The visual mesh's resource is a geometric visual (its
  // collision mesh is the shape), the convex kind's a physics mesh (its
  // points make the hull). RequestResource asks the preloader for the
  // stored key (nothing for key 0 or another kind); the descriptor holds
  // one preloader reference on what it has and gives it back when it goes.
  void RequestResource();
  // Replaces the resource (the old one given back); takeReference adds a
  // reference on the new one. Nothing for the primitive kinds.
  void SetResource(void* resource, bool takeReference);
  Zev_geometric* GetGeometry() const { return mu32_Kind == kVisualMesh ? static_cast<Zev_geometric*>(mp_Resource) : nullptr; }
  MeshHandle* GetMeshResource() const { return mu32_Kind == kConvexResource ? static_cast<MeshHandle*>(mp_Resource) : nullptr; }
  // The library a visual mesh's triangle materials are looked up in (not
  // owned; its physics modifier's). Null: every triangle gets the default
  // material.
  void SetGameMaterials(const GameMaterialLibrary* library) { mp_GameMaterials = library; }
  const GameMaterialLibrary* GetGameMaterials() const { return mp_GameMaterials; }
  // The game materials of a visual mesh's material palette, in the order
  // the triangles first used them (entry i is the record behind palette
  // index i; the fallback record for triangles of unknown materials).
  uint32_t GetMeshMaterialCount() const { return m_MeshMaterials.GetCount(); }
  const GameMaterial* GetMeshMaterial(uint32_t i) const { return i < m_MeshMaterials.GetCount() ? m_MeshMaterials[i] : nullptr; }
  // The preloader's completion callback of the convex kind's resource:
  // the physics mesh read from the key's whole payload, or null. (The
  // visual mesh's geometry comes through the collision maps' geometry
  // loader.)
  static void* LoadMeshResource(const big::Key* key);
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
  PhysicsShape* CreateVisualMeshShape(Component& component, PhysicsBody* body, const float transform[12]);
  PhysicsShape* CreateConvexResourceShape(Component& component, PhysicsBody* body, const float transform[12]);
  bool ApplyTriangleMaterials(const Component& component, PhysicsShape* shape, const Zev_geometric& geometry);
  void ReleaseResource();

  BodyDescriptor* mp_Owner;
  PhysicsShape* mp_Shape = nullptr;
  uint32_t mu32_Kind;
  void* mp_Resource = nullptr;
  bool mb_HoldsResource = false;
  const GameMaterialLibrary* mp_GameMaterials = nullptr;
  DynamicArray<const GameMaterial*> m_MeshMaterials;
};

}  // namespace physics
