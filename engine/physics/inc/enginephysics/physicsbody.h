#pragma once
// physics::PhysicsBody: the engine-side wrapper of one body of the physics
// library, owned by a PhysicsObject. It forwards the game's requests to the
// library body, converts designer values (damping, impulse scaling) and
// keeps the body in exactly the work lists of its world its flags ask for.
#include <cstdint>
#include <vector>

#include "enginephysics/contactpair.h"
#include "enginephysics/contactrecord.h"
#include "kernel/container/dynamicarray.h"
#include "runtime/motionbodyaccess.h"

class GaoHandle;

namespace motion {
class Collidable;
class RigidBody;
}
namespace mth {
struct Matrix44;
}

namespace physics {

// A matrix of the engine (rotation rows, translation in the fourth row) as
// the twelve floats bodies and shapes take: three rotation rows, then the
// translation.
void RowsFromMatrix(const mth::Matrix44& m, float rows[12]);
// The rows back into a rigid matrix (fourth column (0, 0, 0, 1)).
void MatrixFromRows(const float rows[12], mth::Matrix44& m);

class BoxOverlapQuery;
class PhysicsObject;
class PhysicsShape;
class QueryFilter;

class PhysicsBody {
 public:
  // The library simulates the body while it is simulated (0x1), applied
  // by its owner (0x2) and enabled by its owner (0x800).
  static constexpr uint32_t kSimulated = 0x0001;
  static constexpr uint32_t kApplied = 0x0002;
  static constexpr uint32_t kEnabled = 0x0800;
  static constexpr uint32_t kSimulationFlags = kSimulated | kApplied | kEnabled;
  static constexpr uint32_t kConstructionFlags = 0x0803;
  static constexpr uint32_t kContactReportA = 0x0004;
  static constexpr uint32_t kContactReportB = 0x0008;
  static constexpr uint32_t kContactReportC = 0x0010;
  static constexpr uint32_t kContactList = 0x0040;
  static constexpr uint32_t kInteraction = 0x0100;
  static constexpr uint32_t kVolume = 0x0400;
  static constexpr uint32_t kRotationInteraction = 0x8000;

  // A body moved by the solver in the object; null when the library
  // refuses it.
  static PhysicsBody* CreateBody(const char* name, PhysicsObject* object);
  // A fixed body (collision geometry) in the object.
  static PhysicsBody* CreateStaticBody(const char* name, PhysicsObject* object);
  static PhysicsBody* CreatePhantomBody(const char* name, PhysicsObject* object) {
    return CreateStaticBody(name, object);
  }
  // A body that reports what overlaps it but that nothing touches (its
  // contacts are suspended), with its contact list kept: trigger and water
  // volumes. It does not move.
  static PhysicsBody* CreateVolumeBody(const char* name, PhysicsObject* object);
  // A kinematic body whose contacts are suspended and whose pairs are kept:
  // it pushes what it meets (rotation: it also turns it).
  static PhysicsBody* CreateInteractionBody(const char* name, PhysicsObject* object, bool rotation);
  static PhysicsBody* CreateRotationInteractionBody(const char* name, PhysicsObject* object) {
    return CreateInteractionBody(name, object, true);
  }
  // A kinematic body that reports what overlaps it (its contact list kept)
  // and touches nothing: detection volumes that their owner moves.
  static PhysicsBody* CreateTriggerBody(const char* name, PhysicsObject* object);
  bool IsVolumeBody() const { return (mu32_Flags & kVolume) != 0; }
  // Leaves the lists, deletes the shapes, destroys the library body.
  static void DestroyBody(PhysicsBody* body);

  // The wrapper a library body carries, or null.
  static PhysicsBody* FromEngine(const motion::Collidable* engineBody);
  PhysicsObject* GetObject() const { return mp_Object; }
  motion::Collidable* GetEngineBody() const { return mp_EngineBody; }
  motion::RigidBody* GetEngineRigidBody() const;
  int32_t GetIndexInObject() const;
  bool IsStatic() const;

  uint32_t GetShapeCount() const { return static_cast<uint32_t>(m_Shapes.size()); }
  PhysicsShape* GetShape(uint32_t i) const { return i < m_Shapes.size() ? m_Shapes[i] : nullptr; }
  int32_t IndexOfShape(const PhysicsShape* shape) const;
  bool HasCollidingShape() const;
  bool HasRespondingShape() const;
  // Settings passed to every shape of the body.
  void SetShapesCollisionLayer(uint32_t layer, bool resetRules);
  void SetShapesCollisionRules(uint32_t low, uint32_t high);
  void SetShapesGroup(uint32_t n);
  void SetShapesFilterWord(uint32_t word);
  void SetShapesQueryFlags(uint32_t low, uint32_t high);
  void SetShapesResponseEnabled(bool on);
  void SetShapesCollisionEnabled(bool on);
  // The library body's 64-bit query mask (the OR over its shapes).
  uint64_t GetEngineMask() const;
  // World bounds: min x, y, z, then max x, y, z.
  void GetBounds(float out[6]) const;
  // A box query over the body's bounds that sees layer 12, and layer 17
  // too when the first of the body's shapes on layer 1 or 12 exists.
  void PrepareBoundsQuery(BoxOverlapQuery& query, QueryFilter& filter) const;
  // With kSeparateWhenReleased: every body of world 0 the bounds query
  // meets (at most 20) stops colliding with this one until the two are
  // apart (a remembered pair of this body's world).
  void SeparateFromOverlaps();
  // A remembered pair's check: when the bounds query meets nothing of the
  // other body's object, the pair collides again and is forgotten.
  void CheckPairSeparated(PhysicsBody* other);

  void SetLinearVelocity(const float v[3], bool wake);
  void GetLinearVelocity(float out[3]) const;
  void SetAngularVelocity(const float v[3], bool wake);
  void GetAngularVelocity(float out[3]) const;
  // scaled: multiplied by ImpulseFactor().
  void ApplyLinearImpulse(const float impulse[3], bool scaled, bool wake);
  void ApplyAngularImpulse(const float impulse[3], bool scaled, bool wake);
  void ApplyImpulseAtPoint(const float impulse[3], const float point[3], bool scaled, bool soften, bool wake);
  // The point in the body's frame; the body is always woken.
  void ApplyImpulseAtLocalPoint(const float impulse[3], const float localPoint[3], bool scaled, bool soften);
  // m / sqrt(0.4 + 0.6 m) x impulseScale (0 for a static body), times the
  // water volume's immersed impulse scale while immersed.
  float ImpulseFactor() const;
  // True while the library takes impulses and velocities only when they
  // wake the body (it sleeps).
  bool IgnoresImpulses() const;

  void SetMass(float mass);
  float GetMass() const;
  void SetRelativeDensity(float density);
  float GetRelativeDensity() const;
  float GetVolume() const;
  // The centre of mass in the body's frame; given, or computed from the
  // shapes by RecomputeMassProperties. Static bodies answer zero.
  void SetCenterOfMass(const float local[3]);
  void GetCenterOfMass(float out[3]) const;
  void GetWorldCenterOfMass(float out[3]) const;
  void RecomputeMassProperties();
  // Three rows of three; the identity for a static body.
  void GetInertia(float out[9]) const;

  // Designer values in [0, 1]: the library's damping is 1 - 10^(-6x) of
  // the clamped value; the given value is kept as it came.
  // While immersed, the value is parked until the body leaves the water.
  void SetLinearDamping(float x);
  float GetLinearDamping() const { return IsImmersed() ? mf_ParkedLinearDamping : mf_LinearDamping; }
  void SetAngularDamping(float x);
  float GetAngularDamping() const { return IsImmersed() ? mf_ParkedAngularDamping : mf_AngularDamping; }
  bool IsImmersed() const { return mp_WaterVolume != nullptr; }
  static float EngineDamping(float x);

  void SetTransform(const float transform[12]);
  void GetTransform(float out[12]) const;
  void SetPosition(const float position[3]);
  void GetPosition(float out[3]) const;
  // A move over dt by velocities: at the target (every element within
  // 1e-4) what still moves the body stops; otherwise the centre of mass's
  // travel and the turn over dt become its velocities, or, faster than
  // either maximum, the body jumps there. Nothing for a static body.
  void MoveToTransform(const float transform[12], float dt, float maxLinearSpeed, float maxAngularSpeed);
  // Targets the library moves a kinematic body to over its next steps.
  void SetKinematicTarget(const float position[3]);
  void SetKinematicTargetTransform(const float transform[12]);

  void SetKinematic(bool on);
  bool IsKinematic() const;
  // 0 dynamic, 1 kinematic (both with the parent joint's motor off), 2
  // dynamic and moved by its parent joint's motor (on), 3 static.
  void SetMotionClass(uint32_t motionClass);
  // Suspended: put to sleep until something disturbs it. Awake: the
  // library is moving it (static bodies never are).
  void SetSuspended(bool on);
  bool IsAwake() const;
  uint32_t GetMotionClass() const;

  uint32_t GetFlags() const { return mu32_Flags; }
  void SetContactReportA(bool on);
  bool GetContactReportA() const { return (mu32_Flags & kContactReportA) != 0; }
  void SetContactReportB(bool on);
  bool GetContactReportB() const { return (mu32_Flags & kContactReportB) != 0; }
  void SetContactReportC(bool on) { SetListFlag(kContactReportC, on); }
  void SetContactListEnabled(bool on) { SetListFlag(kContactList, on); }
  // Library body switches: A makes gravity pass the body by, enabled lets
  // it fall asleep, B is a switch the library keeps for the engine. Static
  // bodies answer false.
  void SetEngineFlagA(bool on);
  bool GetEngineFlagA() const;
  void SetEngineEnabled(bool on);
  bool IsEngineEnabled() const;
  void SetEngineFlagB(bool on);
  bool GetEngineFlagB() const;
  // The library simulates the body only while flags 0x1, 0x2 and 0x800
  // are all set; a body that stops is detached from its partners, its
  // watchers forget it and a volume releases what it holds.
  void SetSimulated(bool on);
  bool IsSimulated() const { return (mu32_Flags & kSimulated) != 0; }
  void RefreshSimulation();
  // Flag 0x80: kept for the game, nothing here reads it.
  void SetMarker80(bool on) { mu32_Flags = on ? (mu32_Flags | 0x80) : (mu32_Flags & ~0x80u); }

  // Contact tracking. After every library step the world gathers the
  // contact points of the bodies in its contact-record list and the pairs
  // of those in its contact-list list; once per frame it turns them into
  // one ContactRecord per partner and one ContactPair per partner and
  // state. The buffers keep their storage: steady play allocates nothing.
  static constexpr uint32_t kMinimumBuffer = 50;
  void GatherContactPoints();
  void BuildContactRecords();
  void GatherPairs();
  void ProcessPairs();
  void ClearContactPairs(bool alsoBuffers);
  // The record arrays emptied, their storage kept: the contact records
  // (with the flag also the contact points not yet built), and the pair
  // items (with the flag also the pairs not yet processed).
  void ClearShapeLinks(bool alsoPending);
  void ClearOverlapLinks(bool alsoPending) { ClearContactPairs(alsoPending); }
  // Every tracking partner's item naming this body gets state 3 (and no
  // longer names it). Called when the body leaves its world.
  void DetachFromPartners();
  const DynamicArray<ContactRecord>& GetContactRecords() const { return m_ContactRecords; }
  uint32_t GetContactRecordCount() const { return m_ContactRecords.GetCount(); }
  const ContactRecord* GetContactRecord(uint32_t i) const {
    return i < m_ContactRecords.GetCount() ? &m_ContactRecords[i] : nullptr;
  }
  const DynamicArray<ContactPair>& GetContactPairs() const { return m_ContactPairs; }
  uint32_t GetContactBufferCapacity() const { return m_ContactBuffer.GetCapacity(); }
  uint32_t GetContactBufferCount() const { return m_ContactBuffer.GetCount(); }

  // Values the body carries for the water volumes and interaction bodies
  // that read them: three limits, the buoyancy scale, the two interaction
  // responses, and the volume and interaction parameter words.
  static constexpr uint32_t kPushEveryDirection = 0x0200;
  static constexpr uint32_t kSeparateWhenReleased = 0x2000;
  static constexpr uint32_t kFollowsBones = 0x4000;
  static constexpr uint32_t kImmersed = 0x1000;
  // Volume parameters: fluid density, immersed angular damping about x/y
  // and about z, immersed linear damping, the greatest rising speed that
  // buoyancy still pushes, the three immersed limits, the wave's period,
  // amplitude and speed, the impulse scale of immersed bodies.
  enum VolumeParam : uint32_t {
    kFluidDensity,
    kImmersedAngularDampingXY,
    kImmersedAngularDampingZ,
    kImmersedLinearDamping,
    kMaxBuoyantRiseSpeed,
    kImmersedLimit1,
    kImmersedLimit2,
    kImmersedLimit3,
    kWavePeriod,
    kWaveAmplitude,
    kWaveSpeed,
    kImmersedImpulseScale,
    kVolumeParamCount
  };
  static constexpr uint32_t kInteractionParamCount = 10;
  // The interaction parameter words: push gain, push point offset (in
  // partner sizes), separation speed, share of the velocity excess (four
  // floats), the four bone channels a capsule follows, then a rotation
  // body's carry factor and throw speed (floats).
  enum InteractionParam : uint32_t {
    kPushImpulseGain = 0,
    kPushPointOffset = 1,
    kSeparationPush = 2,
    kVelocityMatch = 3,
    kBoneChannels = 4,
    kRotationCarry = 8,
    kRotationThrowSpeed = 9
  };
  static constexpr float kMaxInteractionSpeed = 5.0f;
  bool IsInteractionBody() const { return (mu32_Flags & kInteraction) != 0; }
  void SetInteractionEnabled(bool on);
  void SetRotationInteractionEnabled(bool on);
  // Once per frame after the steps: pushes the moving partners of this
  // frame's contact pairs (then follows the owner's bones when it is a
  // capsule on four bones), or carries them along this body's turn.
  void ApplyInteraction(float dt);
  void ApplyRotationInteraction(float dt);
  // The capsule placed between the midpoints of its bones 1-2 and 3-4;
  // nothing unless all four bones are found.
  void FitToBones();
  // The three optional limits: linear and angular sleep speeds and the
  // sleep delay; -1 leaves the library's value alone.
  // While immersed the set value is parked and the parked one is read.
  float GetLimit(uint32_t i) const;
  void SetLimit(uint32_t i, float v);
  float GetBuoyancyScale() const { return mf_BuoyancyScale; }
  void SetBuoyancyScale(float s) { mf_BuoyancyScale = s; }
  float GetInteractionResponse() const { return mf_InteractionResponse; }
  void SetInteractionResponse(float s) { mf_InteractionResponse = s; }
  float GetRotationResponse() const { return mf_RotationResponse; }
  void SetRotationResponse(float s) { mf_RotationResponse = s; }
  float* GetVolumeParams() { return mf_VolumeParams; }
  const float* GetVolumeParams() const { return mf_VolumeParams; }
  uint32_t* GetInteractionParams() { return mu32_InteractionParams; }
  const uint32_t* GetInteractionParams() const { return mu32_InteractionParams; }
  float GetVolumeParam(VolumeParam i) const { return mf_VolumeParams[i]; }
  void SetVolumeParam(VolumeParam i, float v) { mf_VolumeParams[i] = v; }
  float GetFluidDensity() const { return mf_VolumeParams[kFluidDensity]; }
  void SetFluidDensity(float v) { mf_VolumeParams[kFluidDensity] = v; }
  float GetImmersedAngularDampingXY() const { return mf_VolumeParams[kImmersedAngularDampingXY]; }
  void SetImmersedAngularDampingXY(float v) { mf_VolumeParams[kImmersedAngularDampingXY] = v; }
  float GetImmersedAngularDampingZ() const { return mf_VolumeParams[kImmersedAngularDampingZ]; }
  void SetImmersedAngularDampingZ(float v) { mf_VolumeParams[kImmersedAngularDampingZ] = v; }
  float GetImmersedLinearDamping() const { return mf_VolumeParams[kImmersedLinearDamping]; }
  void SetImmersedLinearDamping(float v) { mf_VolumeParams[kImmersedLinearDamping] = v; }
  float GetInteractionParam(InteractionParam i) const;
  void SetInteractionParam(InteractionParam i, float v);
  float GetPushImpulseGain() const { return GetInteractionParam(kPushImpulseGain); }
  void SetPushImpulseGain(float v) { SetInteractionParam(kPushImpulseGain, v); }
  float GetPushPointOffset() const { return GetInteractionParam(kPushPointOffset); }
  void SetPushPointOffset(float v) { SetInteractionParam(kPushPointOffset, v); }
  // Flags 0x2 and 0x800 refresh the simulation when they change; 0x200,
  // 0x2000 and 0x4000 are only kept (no work list follows them).
  void SetBodyFlag(uint32_t flag, bool on);
  void SetSeparateWhenReleased(bool on) { SetBodyFlag(kSeparateWhenReleased, on); }
  // Water. A body immersed in a volume takes the volume's dampings and
  // limits (its own are parked and given back when it leaves) and receives
  // buoyancy before every step.
  void SetWaterVolume(PhysicsBody* volume);
  PhysicsBody* GetWaterVolume() const { return mp_WaterVolume; }
  // Angular damping (x and y, z); the library damps all axes alike and
  // takes the first.
  void SetAngularDampingAxes(float xy, float z);
  void ApplyBuoyancy(float dt);
  // The volume's pass over its pairs: bodies that began touching it are
  // immersed, splash and get a wake, bodies that stopped are released and
  // lose their wakes; static bodies are ignored. Then every wake follows
  // its body at the surface and emits while the body breaks the surface.
  void UpdateVolumeContacts();
  // The first body of an object entering: a wake (a copy of the
  // descriptor's wake template, its particles scaled by the object's
  // width) and, when the object was activated at least 20 steps ago, a
  // splash (a copy of the splash template scaled by the object's size) and
  // the splash sound with a strength from its speed; both at the surface
  // above the object's middle.
  void Splash(PhysicsBody* partner);
  void PlaySplashSound(PhysicsBody* partner, float strength);
  // A copy of linked template index (0 splash, 1 wake) placed at the
  // position with its particles emitting and scaled by size; a wake is
  // kept with the body it follows. Nothing without the template.
  void SpawnEffect(uint32_t index, PhysicsBody* partner, const float position[3], float size);
  // Destroys the wakes of a body (every wake for null).
  void StopWakes(const PhysicsBody* partner);
  void RemoveWake(size_t index);
  uint32_t GetWakeCount() const { return static_cast<uint32_t>(m_Wakes.size()); }
  void ReleaseImmersedBodies();
  float GetSubmergedFraction() const { return mf_SubmergedFraction; }
  const float* GetBuoyancyPoint() const { return mf_BuoyancyPoint; }
  float GetParkedLimit(uint32_t i) const { return i < 3 ? mf_ParkedLimits[i] : -1.0f; }

  // The descriptor the body was made from (it writes changed values back).
  class BodyDescriptor* GetDescriptor() const { return mp_Descriptor; }
  void SetDescriptor(class BodyDescriptor* descriptor) { mp_Descriptor = descriptor; }
  // The descriptor's place in its modifier's tree of bodies: nothing, -1
  // or 0 without a descriptor.
  void SetDescriptorParent(int32_t index);
  int32_t GetDescriptorParentIndex() const;
  uint32_t GetDescriptorChildCount() const;
  int32_t GetDescriptorChild(uint32_t n) const;

  float GetImpulseScale() const { return mf_ImpulseScale; }
  void SetImpulseScale(float s) { mf_ImpulseScale = s; }

  // Puts the body in, or takes it out of, the work lists of its world.
  void UpdateWorldLists(bool removeAll);

  // The joint whose second body this is, within one object; null for none.
  class PhysicsJoint* GetParentJoint() const { return mp_ParentJoint; }
  // The parent joint's motor strength: a hinge's or a cone-twist joint's
  // stiffness; nothing for other joints or none.
  void SetParentJointStiffness(float stiffness);
  // Gives the parent joint's motor the pose of this body relative to the
  // joint's first body (rows 0 to 2 used): a hinge takes the angle the pose
  // turns the secondary axes apart about its axis, a cone-twist joint the
  // orientation; other joints or none do nothing.
  void DriveParentJointToPose(const mth::Matrix44& pose);
  uint32_t GetJointCount() const { return static_cast<uint32_t>(m_Joints.size()); }

  // Called by the joints.
  void SetParentJoint(class PhysicsJoint* joint) { mp_ParentJoint = joint; }
  void AddJoint(class PhysicsJoint* joint) { m_Joints.push_back(joint); }
  void RemoveJoint(const class PhysicsJoint* joint);

  // Called by the shapes.
  void AddShape(PhysicsShape* shape) { m_Shapes.push_back(shape); }
  void RemoveShape(PhysicsShape* shape);

 private:
  PhysicsBody(PhysicsObject* object, motion::Collidable* engineBody);
  ~PhysicsBody() = default;
  static PhysicsBody* Wrap(PhysicsObject* object, motion::Collidable* engineBody);
  void SetListFlag(uint32_t flag, bool on);
  // Keeps the descriptor's copy of a switch in step with the body.
  void MirrorSwitch(uint32_t descriptorBit, bool set);
  void MirrorMass();
  // The library-side setters, without parking.
  void ApplyLinearDamping(float x);
  void ApplyAngularDamping(float x);
  void ApplyLimit(uint32_t i, float v);

  PhysicsObject* mp_Object;
  motion::Collidable* mp_EngineBody;
  uint32_t mu32_Flags = kConstructionFlags;
  float mf_AngularDamping = 0.0f;
  float mf_LinearDamping = 0.0f;
  float mf_ImpulseScale = 0.4f;
  float mf_BuoyancyScale = 0.4f;
  float mf_InteractionResponse = 1.0f;
  float mf_RotationResponse = 1.0f;
  float mf_VolumeParams[kVolumeParamCount] = {0.4f, 0.2f, 0.4f, 0.2f, 0.4f, 0.05f, 0.05f, 0.5f, 3.0f, 0.02f, 1.0f, 0.5f};
  PhysicsBody* mp_WaterVolume = nullptr;
  // A volume's wakes: the body followed and a weak handle on the effect.
  // A new wake stays where it was placed until its body has had buoyancy.
  struct Wake {
    PhysicsBody* partner;
    ::GaoHandle* handle;
    bool fresh;
  };
  std::vector<Wake> m_Wakes;
  float mf_AngularDampingZ = 0.0f;
  float mf_ParkedAngularDamping = -1.0f;
  float mf_ParkedLinearDamping = -1.0f;
  float mf_ParkedLimits[3] = {-1.0f, -1.0f, -1.0f};
  float mf_BuoyancyPoint[3] = {};
  float mf_SubmergedFraction = 0.0f;
  uint32_t mu32_InteractionParams[kInteractionParamCount] = {};
  class BodyDescriptor* mp_Descriptor = nullptr;
  std::vector<PhysicsShape*> m_Shapes;
  class PhysicsJoint* mp_ParentJoint = nullptr;
  std::vector<class PhysicsJoint*> m_Joints;
  DynamicArray<MotionContactReport> m_ContactBuffer;
  DynamicArray<ContactRecord> m_ContactRecords;
  DynamicArray<MotionPairReport> m_PairBuffer;
  DynamicArray<uint32_t> m_PairStepCounts;
  DynamicArray<ContactPair> m_ContactPairs;
};

}  // namespace physics
