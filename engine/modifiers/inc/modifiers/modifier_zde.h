#pragma once
// The event zone (kind 19, resource "ZDE", ".zde"): a sphere or a box on
// the owner that scripts reshape and ask about (ZDE_), and that the sound
// kits test positions against (world::ZoneInterface). The bounds are kept
// relative to a centre in the zone's reference frame: a sphere's radius
// is the minimum corner's x. The volume lives as a trigger body in the
// physics zone world, whose overlap pairs tell what is inside; while the
// zone is on it follows its owner after every object pass.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/hooks/hookuser.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"
#include "kernel/services/zones.h"
#include "world/modifier.h"

class ModifierKindFactory;
class Gao;

namespace physics {
class PhysicsObject;
class PhysicsBody;
}  // namespace physics

// The shape data: centre and the two corners relative to it.
struct ZoneShape {
  mth::Vector3 t_Center;
  mth::Vector3 t_Min;
  mth::Vector3 t_Max;
  bool operator==(const ZoneShape& o) const { return t_Center == o.t_Center && t_Min == o.t_Min && t_Max == o.t_Max; }
};

// A world-space sphere around the zone.
struct ZoneSphere {
  mth::Vector3 t_Center;
  float mf_Radius = 0.0f;
};

class Modifier_ZDE final : public Modifier, public HookUser {
 public:
  static constexpr uint32_t kKind = 19;
  static constexpr uint32_t kFormatVersion = 7;

  enum ShapeType : uint8_t { kSphere = 0, kBox = 1, kWorldBox = 2, kFreeBox = 3, kNoShape = 255 };
  // Zone flags.
  static constexpr uint8_t kRigidFrame = 0x1;  // the owner's scale is ignored
  static constexpr uint8_t kDisabled = 0x2;
  static constexpr uint8_t kActive = 0x8;  // applied with an applied owner
  static constexpr uint32_t kCapabilities = 0x10000001;
  // Stored bounds after the shape type.
  static constexpr uint32_t kStoredSphereBytes = 20;
  static constexpr uint32_t kStoredBoxBytes = 40;

  // The physics world the volumes live in.
  static constexpr uint32_t kZoneWorld = 1;

  Modifier_ZDE();
  ~Modifier_ZDE() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);
  // The collision group and mask bit of a layer (1 for any unknown layer).
  static void LayerCollision(uint8_t layer, uint32_t* group, uint32_t* maskBit);
  static bool IsShape(uint8_t type) { return type <= kFreeBox; }

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapabilities; }
  bool MatchesFilter(uint32_t a, uint32_t b, uint32_t) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void Reinit() override;
  void SetApplied(bool on, uint32_t flag) override;
  // The unit box around the owner; in the world, the volume's bounds.
  bool GetBoundingBox(void* box) override;
  bool GetWorldBoundingBox(void* box, uint32_t option) override;
  // After the objects moved: the volume follows the owner.
  void OnUpdateObjectsEnd() override { SyncTransform(); }

  // The payload as version mu16_Version stores it. Nothing changes on a
  // short file.
  bool ReadFields(StreamReader& reader);

  // Shape handling.
  void SetShapeType(uint8_t type);
  void FitToOwner();
  void ApplyShape();
  void ApplyLayer();
  void RebuildShape();
  void SetCenter(const mth::Vector3& v);
  void SetMinimum(const mth::Vector3& v);
  void SetMaximum(const mth::Vector3& v);
  void SetSize(const mth::Vector3& v);
  // Zero for no shape; the output untouched for an invalid type.
  void GetCenter(mth::Vector3* out) const;
  void GetMinimum(mth::Vector3* out) const;
  void GetMaximum(mth::Vector3* out) const;
  float GetSize() const;
  void RefreshActivity();
  // Puts the volume in the zone world (and the zone among the hook users)
  // while the zone is on, takes it out otherwise.
  void ApplyActivity();
  bool IsOn() const { return (mu8_Flags & (kDisabled | kActive)) == kActive && mu32_Hold == 0; }

  // Geometry in the world.
  const Transform& GetTransform();
  // A free box's zone transform (its own rotation, the translation the
  // last GetTransform took) copied into out; out untouched for any other
  // shape.
  void CopyTransformTo(Transform* out) const;
  void GetWorldCenter(mth::Vector3* point);
  void GetScaledCorners(mth::Vector3* first, mth::Vector3* second);
  void GetBoundingSphere(ZoneSphere* out);
  // False (out untouched) for a type without a shape.
  bool GetPointAt(mth::Vector3* out, float fx, float fy, float fz);
  // True while the volume is in the zone world and contains the world
  // position.
  bool OverlapBvPos(const mth::Vector3& position);
  // What overlaps the volume, each once, in pair order: the objects (or
  // their modifiers with wantModifiers) the world accepts, with
  // positionTest only objects whose origin lies inside. At most n entries
  // are written; n <= 0 writes nothing. Returns the count.
  int32_t OverlapGetAll(void** out, int32_t n, bool positionTest, bool wantModifiers);

  // The volume: a physics object of the zone world owned by this zone, its
  // body and the body's shape. Made anew by CreateBody (null without a
  // started physics component); the transform the zone last gave it.
  void CreateBody();
  physics::PhysicsObject* GetContainer() const;
  physics::PhysicsBody* GetBody() const;
  void SyncTransform();

  uint8_t mu8_Layer = 1;
  uint8_t mu8_AppliedLayer = 0;
  uint8_t mu8_ShapeType = kNoShape;
  uint8_t mu8_AppliedShapeType = kNoShape;
  uint8_t mu8_Flags = kRigidFrame;
  uint8_t mu8_DefaultFlags = kRigidFrame;
  uint32_t mu32_Mask = 0;
  uint32_t mu32_DefaultMask = 0;
  ZoneShape m_Shape;
  ZoneShape m_AppliedShape;
  Transform m_ZoneTransform;
  Transform m_AppliedTransform;
  uint32_t mu32_Hold = 0;
  // What the collision side was last given (group and mask bit of the
  // layer, shape rebuilds): kept here until the zone has a body.
  uint32_t mu32_CollisionGroup = 0;
  uint32_t mu32_CollisionMask = 0;
  uint32_t mu32_ShapeBuilds = 0;

 private:
  void MakeVolume();
  void SetVolumeOn(bool on);
  // The body while it is in the world with a shape, else null.
  physics::PhysicsBody* GetLiveBody() const;
};

namespace zdelib {
void ZDE_LocalPosSet(Modifier* zone, mth::Vector3 v);
mth::Vector3 ZDE_LocalPosGet(Modifier* zone);
mth::Vector3 ZDE_GlobalPosGet(Modifier* zone);
void ZDE_SizeSet(Modifier* zone, mth::Vector3 v);
float ZDE_SizeGet(Modifier* zone);
void ZDE_FlagsSet(Modifier* zone, int32_t set, int32_t clear);
int32_t ZDE_FlagsGet(Modifier* zone);
int32_t ZDE_TypeGet(Modifier* zone);
void ZDE_CustomBitsSet(Modifier* zone, int32_t set, int32_t clear);
int32_t ZDE_CustomBitsGet(Modifier* zone);
void ZDE_SetMinMax(Modifier* zone, mth::Vector3 min, mth::Vector3 max);
mth::Vector3 ZDE_GetMin(Modifier* zone);
mth::Vector3 ZDE_GetMax(Modifier* zone);
int32_t ZDE_LayerGet(Modifier* zone);
void ZDE_LayerSet(Modifier* zone, int32_t layer);
int32_t ZDE_OverlapBvPos(Modifier* zone, mth::Vector3 position);
// What overlaps the zone, at most n entries (none for n <= 0); the world's
// object filter is reset afterwards.
int32_t ZDE_OverlapSnPBvPosGetAllObj(Modifier* zone, Gao** objects, int32_t n);
int32_t ZDE_OverlapSnPBvBvGetAllObj(Modifier* zone, Gao** objects, int32_t n);
int32_t ZDE_OverlapSnPBvBvGetAllMdf(Modifier* zone, Modifier** modifiers, int32_t n);
void ZDE_FreeBoxSightSet(Modifier* zone, mth::Vector3 sight, mth::Vector3 banking);
void ZDE_FreeBoxBankingSet(Modifier* zone, mth::Vector3 first, mth::Vector3 second);
}  // namespace zdelib

void ZDE_RegisterLibrary(uint32_t kind);

// The zones as the sound kits reach them, bound as "world::ZoneInterface".
extern com::ClassDescriptor g_ZonesDescriptor;

class ZoneServices final : public world::ZoneInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ZonesDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::ZoneInterface>(this, id); }
  bool OverlapBvPos(Modifier* zone, const float position[3]) override;
  bool GetPointAt(Modifier* zone, float out[3], float fx, float fy, float fz) override;
};
