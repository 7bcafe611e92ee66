#pragma once
// physics::BodyDescriptor: the stored description of one rigid body of a
// physics modifier (kind, collision shapes, mass, dampings, limits,
// switches, what it follows and its place in the modifier's tree of
// bodies). It makes the engine-side body, pushes its settings into it,
// reads them back and can drive the body: a blend towards the animation
// pose, or a joint target.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class Gao;
class StreamReader;
struct Skeleton;

namespace physics {

class CollisionShapeDesc;
class PhysicsBody;
class PhysicsObject;

class BodyDescriptor {
 public:
  enum Kind : int32_t {
    kPhantom = 0,
    kDynamic = 1,
    kKinematic = 2,
    kVolume = 3,
    kInteraction = 4,
    kRotationInteraction = 5,
    kKindCount = 6
  };
  // switches
  static constexpr uint32_t kMassSource = 0x1;
  static constexpr uint32_t kReportA = 0x2;
  static constexpr uint32_t kCentreOfMassGiven = 0x4;
  static constexpr uint32_t kEngineDisabled = 0x8;
  static constexpr uint32_t kLegacyKinematic = 0x10;
  static constexpr uint32_t kEngineFlagA = 0x20;
  static constexpr uint32_t kNotSimulated = 0x40;
  static constexpr uint32_t kReportB = 0x80;
  static constexpr uint32_t kReportC = 0x100;
  static constexpr uint32_t kPushEveryDirection = 0x400;
  static constexpr uint32_t kSeparateWhenReleased = 0x800;
  static constexpr uint32_t kEngineOption = 0x1000;
  static constexpr uint32_t kFollowsBones = 0x2000;
  // Drives.
  enum DriveMode : int32_t { kNoDrive = -1, kBlend = 0, kJointTarget = 1 };
  // What the kind-3 tail keeps of its lists; further entries are skipped.
  static constexpr uint32_t kLinkedObjectSlots = 2;
  static constexpr uint32_t kSoundSlots = 1;

  // Null for a kind above 5.
  static BodyDescriptor* Create(int32_t kind);
  // A copy of the stored values, drive and shapes, without a body (a
  // running drive joins its world once the copy has one); null when memory
  // runs out.
  BodyDescriptor* Clone() const;
  // Leaves its world's drive list, destroys its shapes and its body.
  ~BodyDescriptor();
  BodyDescriptor(const BodyDescriptor&) = delete;
  BodyDescriptor& operator=(const BodyDescriptor&) = delete;

  // Reads the record that follows the kind word in a physics modifier file
  // of that version. False when it is cut short or damaged; the descriptor
  // then holds part of it and must be thrown away.
  bool Read(StreamReader& reader, uint32_t version);

  // Makes the body of the kind in the object (the owner object's matrix
  // places it, when there is one), attaches it and applies the settings.
  PhysicsBody* CreateBody(PhysicsObject* object, Gao* ownerObject);
  // Stores the body (or none) and points it back at the descriptor.
  void AttachBody(PhysicsBody* body);
  void ApplyToBody();
  void ReadBack();
  PhysicsBody* GetBody() const { return mp_Body; }
  // The object the body was made for (null before, or without one).
  Gao* GetOwnerObject() const { return mp_OwnerObject; }
  int32_t GetKind() const { return mi32_Kind; }
  // A dynamic or kinematic descriptor follows its body's motion state.
  void SetMotionKind(bool kinematic) {
    if (mi32_Kind == kDynamic || mi32_Kind == kKinematic) mi32_Kind = kinematic ? kKinematic : kDynamic;
  }

  // Per-frame following, with the owner object, the modifier's skeleton
  // (null: bones are missing) and the parent descriptor (null for a root).
  // The target is the owner's matrix (follow mode 0) or the followed bone's
  // (mode 1; identity when the skeleton or bone is missing), orthonormal.
  void GetTargetTransform(Gao* owner, const Skeleton* skeleton, mth::Matrix44& out) const;
  // The body's pose relative to its parent body (or to the owner without
  // one), and the followed bone's relative to the parent's bone (identity
  // without the bone).
  void GetPhysicsPose(Gao* owner, const BodyDescriptor* parent, mth::Matrix44& out) const;
  void GetAnimationPose(Skeleton* skeleton, const BodyDescriptor* parent, mth::Matrix44& out) const;
  // Before the steps, by the body's motion class: a dynamic body not
  // following a bone jumps to its target when the two differ by more than
  // 1e-4; a kinematic body moves to its target over dt (during a blend, to
  // the animation pose blended from the drive's start); a static body is
  // set to its target. Nothing without an active body.
  void SyncBeforeStep(float dt, Gao* owner, Skeleton* skeleton, const BodyDescriptor* parent);
  // After the steps, a moving body gives its place back: to the owner's
  // rotation and position (mode 0) or as its bone's local matrix (mode 1).
  // Static bodies, kinematic bodies outside a blend and bodies that ignore
  // impulses in mode 0 give nothing. A body on a bone with a parent body
  // first puts the bones between its bone and the parent's back to the
  // definition's rest pose: the physics places only the two ends.
  void SyncAfterStep(Gao* owner, Skeleton* skeleton, const BodyDescriptor* parent = nullptr);
  // The body jumps to the owner's matrix.
  void TeleportToOwner(Gao* owner);
  // The body jumps to what it follows, its velocities zeroed (waking it)
  // unless it is static: a body on a bone to the bone's place when the
  // skeleton has that bone (else it stays), a root following the object to
  // the object. Bodies under a parent that follow the object stay where
  // their joints hold them.
  void SyncOwnerToBody(Gao* owner, const Skeleton* skeleton);

  // Drives, stepped by the body's world before each frame's steps.
  void StartBlend(float speed);
  void StartJointTarget(float speed, float target);
  // A timed transition of the body at the rate (per second): mode 0 blends
  // from where the body is now to its animation pose, mode 1 moves its
  // parent joint's target to the given value; other modes do nothing.
  void StartTransition(int32_t mode, float rate, float target);
  void StopDrive();
  void DriveStep(float dt);
  // The target of the body's parent joint (a hinge's; other joints are
  // left alone).
  void SetJointTarget(float value);

  // Kind 3: the linked world objects (splash and wake templates) held
  // through the preloader by their keys: the held ones are given back, then
  // every key that names a loaded world object is taken again. Nothing for
  // other kinds.
  void ReloadLinkedObjects();
  Gao* GetLinkedObject(uint32_t slot) const { return slot < kLinkedObjectSlots ? mp_LinkedObjects[slot] : nullptr; }
  // Kind 3: gives the splash sound back and asks for the stored one (key
  // and kind both non-zero) through the sound engine's loader.
  void ReloadSound();
  void* GetSound() const { return mp_Sound; }

  DynamicArray<CollisionShapeDesc*> m_Shapes;
  int32_t mi32_FollowMode = 0;
  int32_t mi32_BoneChannel = 0;
  int32_t mi32_ParentIndex = -1;
  DynamicArray<uint32_t> m_Children;
  // Held asleep by a waiting physics action.
  bool mb_Suspended = false;
  int32_t mi32_DriveMode = kNoDrive;
  float mf_DriveTarget = -1.0f;
  float mf_DriveSpeed = 0.0f;
  float mf_DriveProgress = 0.0f;
  mth::Matrix44 m_DriveStart = mth::Matrix44::Identity();
  mth::Vector3 m_localCenterOfMass;
  float mf_Mass = 0.0f;
  float mf_RelativeDensity = 0.05f;
  float mf_Limits[3] = {0.5f, 0.5f, 0.5f};
  float mf_AngularDamping = 0.0f;
  float mf_LinearDamping = 0.0f;
  float mf_ImpulseScale = 0.4f;
  float mf_BuoyancyScale = 0.4f;
  float mf_InteractionResponse = 1.0f;
  float mf_RotationResponse = 1.0f;
  uint32_t mu32_Switches = 0;
  uint32_t mu32_Reserved = 0;
  // Kind 3.
  big::Key m_LinkedObjectKeys[kLinkedObjectSlots] = {big::InvalidKey, big::InvalidKey};
  big::Key m_SoundKey = big::InvalidKey;
  uint32_t mu32_SoundKind = 0;
  float mf_VolumeParams[11] = {0.4f, 0.2f, 0.4f, 0.2f, 0.4f, 0.05f, 0.05f, 0.5f, 3.0f, 0.02f, 1.0f};
  // Kind 4: four floats, then four words of -1.
  uint32_t mu32_InteractionParams[8] = {};
  // Kind 5.
  float mf_RotationParams[2] = {1.0f, 3.0f};

 private:
  explicit BodyDescriptor(int32_t kind);
  bool ReadTail(StreamReader& reader, uint32_t version);
  void DestroyShapes();
  void SetDriven(bool on);
  // Has the physics object recompute its world lists.
  void RefreshObjectLists();

  void ReleaseLinks();

  PhysicsBody* mp_Body = nullptr;
  Gao* mp_OwnerObject = nullptr;
  int32_t mi32_Kind;
  Gao* mp_LinkedObjects[kLinkedObjectSlots] = {};
  void* mp_Sound = nullptr;
};

// The body descriptors of a physics modifier as stored: for each, its kind
// word and its record. The tree they form is checked before anything is
// kept: parents and children name descriptors of the list, no descriptor
// is its own ancestor. False (out left empty) when anything is refused.
// skipBefore: bytes of an older layout stored before each kind word.
bool ReadBodyDescriptors(StreamReader& reader, uint32_t version, uint32_t count,
                         DynamicArray<BodyDescriptor*>& out, uint32_t skipBefore = 0);
void DestroyBodyDescriptors(DynamicArray<BodyDescriptor*>& descriptors);

}  // namespace physics
