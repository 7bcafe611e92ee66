#pragma once
// The physics modifier (kind 68, "Physics"): makes its object physical. It
// owns the body descriptors of the object (".mtn" resources, or one box
// built from the object's bounds when a script makes it), the joint links
// between bodies, the physics actions, and one physics object holding the
// engine bodies. The object follows its moving bodies after every physics
// step; kinematic bodies follow the object before it.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynamicarray.h"
#include "world/modifier.h"
#include "world/skeletonpose.h"

class ModifierKindFactory;
class StreamReader;
struct Skeleton;
namespace renderer {
struct MaterialListHandle;
}

namespace physics {

class BodyDescriptor;
class CollisionShapeDesc;
class GameMaterialLibrary;
class JointLink;
class PhysicsAction;
class PhysicsObject;
class PhysicsWorld;

// A capsule that fills a box of half extents: along the largest one (ties
// go to the later axis), as wide as the larger of the other two.
struct CapsuleFit {
  int axis;  // 0 x, 1 y, 2 z
  float radius;
  float halfLength;
};
CapsuleFit FitCapsule(const float half[3]);

class Modifier_PHY : public Modifier {
 public:
  static constexpr uint32_t kKind = 68;
  static constexpr uint32_t kCapabilities = 0x12000001u;
  static constexpr uint32_t kCurrentVersion = 56;
  static constexpr uint32_t kSoundSlots = 3;
  // Shape kinds of the automatic construction.
  enum AutoShape : uint32_t { kAutoSphere = 0, kAutoBox = 1, kAutoCapsule = 2, kAutoMesh = 4 };
  // Results of the automatic construction.
  static constexpr uint32_t kBuilt = 0;
  static constexpr uint32_t kNoMeshSource = 2;
  // Body flags: applied, and enabled (both needed for simulation).
  static constexpr uint32_t kBodyApplied = 0x2;
  static constexpr uint32_t kBodyEnabled = 0x800;

  Modifier_PHY();
  ~Modifier_PHY() override;
  static ModifierKindFactory& Factory();

  // Modifier operations.
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  // The bodies jump to their targets at rest and the object is enabled.
  void Reset() override;
  // Activation: the base's applied and rendered flags and callbacks, then
  // Reset.
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapabilities; }
  void RegisterAILibrary() override;
  bool RayCast(const mth::Vector3& origin, const mth::Vector3& direction, void* result, void*) override;
  // A script's typed float set (MDF_Setf) starts an action: the key's low
  // 32 bits select it as a notification of the physics object does (an
  // action id, or kNotifyRandomSelectable), the value is what it starts
  // with (a timed action's seconds). Nothing before the physics object is
  // made.
  void SetFloat(uint64_t key, float value) override;
  bool GetWorldExtents(mth::Vector3* relMin, mth::Vector3* relMax, mth::Vector3* min, mth::Vector3* max) override;
  void SetApplied(bool on, uint32_t fromOwner) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;

  // The physics object's side of a suspension: joints off, bodies out of
  // simulation.
  void Deactivate();
  void Enable();
  void Clear();
  void CreateForOwner(Gao* owner);
  void CreatePhysicsObject(bool loading);
  void DetachPhysicsObject();
  // One body from the owner's bounds (or geometry for the mesh kind).
  // kBuilt, or kNoMeshSource when a mesh was asked for and the object has
  // none.
  uint32_t BuildAutomatic(uint32_t shapeKind, bool rebuild, bool secondMesh);
  int32_t IndexOnOwner() const;
  // Gives the slot's sound back, then asks the preloader for its key with
  // the sound engine's loader (the kind as the request's argument) when key
  // and kind are both set; immediate runs the preloader's requests at once.
  // Nothing is asked while the sound engine is absent.
  void ReloadSound(uint32_t slot, bool immediate);
  void* GetSound(uint32_t slot) const { return slot < kSoundSlots ? mp_Sounds[slot] : nullptr; }
  // Starts one action with the value: for selector 14 one drawn at random
  // among the selectable ones, else the first whose id is the selector.
  static constexpr uint32_t kNotifyRandomSelectable = 14;
  void NotifyItems(uint32_t selector, float value);

  // Per physics step: every descriptor follows its target before, and
  // gives its moving body's place back after.
  void SyncBeforeStep(float dt);
  void SyncAfterStep();
  // Every body jumps to what it follows, at rest: a root following the
  // object to the object, a body following a bone to that bone.
  void SyncOwnerToBodies();
  // The descriptor's parent, or null for a root.
  BodyDescriptor* ParentOf(const BodyDescriptor& d) const;
  // Moves the descriptor under another parent (-1: a root), appended to
  // its children. Refused (false) for an index outside the list or one
  // that would make the descriptor its own ancestor.
  bool SetParent(BodyDescriptor* d, int32_t parent);

  // Bodies, links and actions.
  uint32_t GetDescriptorCount() const { return m_Descriptors.GetCount(); }
  BodyDescriptor* GetDescriptor(uint32_t i) const { return i < m_Descriptors.GetCount() ? m_Descriptors[i] : nullptr; }
  // Appends, then sorts.
  void AddBody(BodyDescriptor* descriptor);
  // The skeleton modifier whose bones order the bodies and that bodies
  // following a bone follow (null: bodies keep the order they were added
  // in and follow no bone). Held only while it gives a skeleton with bones.
  void SetSkeleton(world::SkeletonPose* skeleton) {
    mp_SkeletonModifier = skeleton && skeleton->GetPoseSkeleton() ? skeleton : nullptr;
  }
  // Takes the owner's first skeleton modifier (kind 6) when it has bones,
  // else none.
  void RefreshSkeleton();
  world::SkeletonPose* GetSkeletonModifier() const { return mp_SkeletonModifier; }
  // The held skeleton's bones with their pose current; null without one.
  Skeleton* GetSkeleton() const { return mp_SkeletonModifier ? mp_SkeletonModifier->GetPoseSkeleton() : nullptr; }
  // -2 for a body on no bone (or a bone the skeleton lacks), else the rank
  // of its bone's father (-1 for a root bone).
  int32_t SortKey(const BodyDescriptor& body) const { return SortKey(body, GetSkeleton()); }
  static int32_t SortKey(const BodyDescriptor& body, const Skeleton* skeleton);
  // Orders the bodies by key (equal keys keep their order), renumbers every
  // stored body index and rebuilds the physics object. Nothing without a
  // skeleton or bodies.
  void SortBodies();
  // Takes a body out: its own joints go, joints of other modifiers to it
  // lose their attached side, its children move to its parent, every
  // stored index above it moves down.
  void RemoveBody(uint32_t index);
  // Moves a body under another (or to the roots with -1); sorts when the
  // parent changed.
  void SetBodyParent(uint32_t index, int32_t parent);
  uint32_t GetJointCount() const { return m_JointsA.GetCount(); }
  JointLink* GetJoint(uint32_t i) const { return i < m_JointsA.GetCount() ? m_JointsA[i] : nullptr; }
  uint32_t GetAttachedJointCount() const { return m_JointsB.GetCount(); }
  void DeleteJoint(uint32_t index);
  void ListBaseLink(JointLink* link);
  void UnlistBaseLink(JointLink* link);
  void ListAttachedLink(JointLink* link);
  void UnlistAttachedLink(JointLink* link);
  uint32_t GetActionCount() const { return m_Actions.GetCount(); }
  PhysicsAction* GetAction(uint32_t i) const { return i < m_Actions.GetCount() ? m_Actions[i] : nullptr; }
  void AddAction(PhysicsAction* action);
  void RemoveAction(uint32_t index);

  // Shape n of the modifier, counting every body's shapes in body order
  // (the shape index ray hits and surface walks name); null past the end.
  CollisionShapeDesc* GetShapeByIndex(int32_t index) const;

  PhysicsObject* GetPhysicsObject() const { return mp_PhysicsObject; }
  PhysicsWorld* GetWorld() const;
  GameMaterialLibrary* GetGameMaterials() const { return mp_GameMaterials; }
  // The material list of the mesh the mesh shapes were made from (one
  // preloader reference, given back through the materials service); null
  // for none.
  renderer::MaterialListHandle* GetMeshMaterials() const { return mp_MeshMaterials; }
  // Takes a reference on the library (the old one given back).
  void SetGameMaterials(GameMaterialLibrary* library) { TakeGameMaterials(library); }

  // Loads a stored modifier (after its common header) of that version;
  // fileVersion is the resource file's. False when anything is cut short,
  // a count does not fit in what is left, or a body is of an unknown kind.
  bool ReadBody(StreamReader& reader, uint32_t version, uint32_t fileVersion, uint32_t end);

  // Stored settings (the physics object's, handed over when it is made).
  uint32_t mu32_ContactStateEnabled = 0;
  DynamicArray<uint32_t> m_TrackedBodies;
  float mf_VelocityChangeThreshold = 1.0f;
  float mf_MovingThreshold = 0.3f;
  float mf_MovingHysteresis = 0.2f;
  float mf_ContactHoldTime = 0.5f;
  uint32_t mu32_SoundsEnabled = 0;
  uint32_t mu32_WaitForImpactSound = 0;
  float mf_UnstickPeriod = -1.0f;
  uint32_t mu32_Reserved = 1;
  big::Key m_GameMaterialsKey = big::InvalidKey;
  big::Key m_VisualKey = big::InvalidKey;
  big::Key m_SoundKeys[kSoundSlots] = {big::InvalidKey, big::InvalidKey, big::InvalidKey};
  uint32_t mu32_SoundKinds[kSoundSlots] = {};

 private:
  static void* ReadFile(const big::Key* key);
  void SetBodiesFlag(uint32_t flag, bool on);
  void SetJointsOn(bool on);
  void TakeGameMaterials(GameMaterialLibrary* library);
  // Takes a reference on the list, the old one given back; a list is held
  // only while the preloader and the materials service can count it.
  void TakeMeshMaterials(renderer::MaterialListHandle* list);
  void DestroyContents();

  DynamicArray<BodyDescriptor*> m_Descriptors;
  world::SkeletonPose* mp_SkeletonModifier = nullptr;
  PhysicsObject* mp_PhysicsObject = nullptr;
  GameMaterialLibrary* mp_GameMaterials = nullptr;
  renderer::MaterialListHandle* mp_MeshMaterials = nullptr;
  DynamicArray<JointLink*> m_JointsA;
  DynamicArray<JointLink*> m_JointsB;
  DynamicArray<PhysicsAction*> m_Actions;
  void* mp_Sounds[kSoundSlots] = {};
};

}  // namespace physics
