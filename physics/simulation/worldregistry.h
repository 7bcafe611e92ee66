#pragma once
// What a collision world holds: a copy of its settings, its physics worlds
// (the groups of bodies added as a unit), the joints registered with it
// directly, the kind-4 joints of both kinds of membership, its two body
// sets and its body drivers. The registry does not own bodies; it deletes
// the drivers, joints and physics worlds it still lists when it goes.
#include <cstdint>

#include "runtime/jointkinds.h"

#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"
#include "runtime/worldsettings.h"
#include "simulation/bodydriverset.h"
#include "simulation/pairtree.h"

namespace motion {

class Collidable;
class Joint;
class MotionDataReader;
class PhysicsWorld;
class CollisionWorldInterface;

class WorldRegistry : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kBodySetCount = 2;
  static constexpr uint32_t kJointKindCallback = kJointCallback;
  static constexpr uint16_t kChunkCounts = 0x0801;
  static constexpr uint16_t kChunkObjects = 0x0802;
  static constexpr uint16_t kChunkJoints = 0x0803;
  static constexpr uint16_t kChunkWorldKind4 = 0x0806;
  static constexpr uint16_t kChunkObjectKind4 = 0x0807;
  static constexpr uint16_t kChunkSetCount = 0x0901;
  static constexpr uint16_t kChunkSetSizes = 0x0902;
  static constexpr uint16_t kChunkFirstSet = 0x0903;

  // A copy of the settings, the defaults without.
  explicit WorldRegistry(const WorldSettings* settings = nullptr);
  ~WorldRegistry();
  WorldRegistry(const WorldRegistry&) = delete;
  WorldRegistry& operator=(const WorldRegistry&) = delete;

  // Appends the object and its kind-4 joints; the object learns its world,
  // index and settings.
  void AddObject(PhysicsWorld* object, CollisionWorldInterface* world);
  // Takes the object out; the joints that must leave the islands with it
  // are appended to list (see the collision world's RemoveObject).
  void RemoveObject(PhysicsWorld* object, PhysicsArray<Joint*>& list);
  void AddJoint(Joint* joint);
  void RemoveJoint(Joint* joint);
  // Takes every joint of the body's joint ring whose partner is in another
  // object out of the registry: appended to list when both bodies are
  // enabled, deleted otherwise.
  void TakeCrossObjectJoints(Collidable* body, PhysicsArray<Joint*>& list);
  void AddObjectKind4Joint(Joint* joint);
  void TakeObjectKind4Joint(Joint* joint);
  void AddToBodySets(Collidable* body);
  void RemoveFromBodySets(Collidable* body);
  void AddToBodySet0(Collidable* body);
  void RemoveFromBodySet0(Collidable* body);

  // Chunks 0x0801-0x0807, 0x0901-0x0903+k and the settings. References to
  // bodies of the sets are entered by FinishLoad, once resolved.
  void Load(MotionDataReader& reader);
  void FinishLoad();
  // Drops every physics world, joint and body a load named without
  // deleting them: a failed scene load deletes them itself.
  void ForgetLoaded();

  uint32_t GetObjectCount() const { return m_objects.count; }
  PhysicsWorld* GetObject(uint32_t i) const { return m_objects[i]; }
  uint32_t JointCount() const { return m_joints.count; }
  Joint* GetJoint(uint32_t i) const { return m_joints[i]; }
  const BodySetTree& GetBodySet(uint32_t k) const { return m_bodySets[k]; }
  BodyDriverSet& GetDriverSet() { return m_drivers; }
  uint32_t GetWorldKind4JointCount() const { return m_worldKind4.count; }
  Joint* GetWorldKind4Joint(uint32_t i) const { return m_worldKind4[i]; }
  uint32_t GetObjectKind4JointCount() const { return m_objectKind4.count; }
  Joint* GetObjectKind4Joint(uint32_t i) const { return m_objectKind4[i]; }
  const WorldSettings& Settings() const { return m_settings; }
  WorldSettings& Settings() { return m_settings; }
  void SetSettings(const WorldSettings& settings) { m_settings = settings; }

 private:
  WorldSettings m_settings;
  PhysicsArray<PhysicsWorld*> m_objects;
  PhysicsArray<Joint*> m_joints;
  PhysicsArray<Joint*> m_worldKind4;
  PhysicsArray<Joint*> m_objectKind4;
  BodySetTree m_bodySets[kBodySetCount];
  PhysicsArray<Collidable*> m_loadedSets[kBodySetCount];
  BodyDriverSet m_drivers;
};

// The body's body-set mask: bit k set while it belongs in set k.
uint16_t BodySetMask(const Collidable* body);

}  // namespace motion
