#pragma once
// The collision map modifier (kind 20, "Colmap"): static collision geometry
// for ray casts, a triangle mesh in the owner's frame whose triangles carry
// a game-material id and a sound-material id. It loads its geometry and
// two game-material libraries by key, casts rays against the triangles
// through the world's material and crossable filters, and places its owner
// in the spatial registry.
#include <cstdint>

#include "kernel/big/key.h"
#include "world/modifier.h"

class ModifierKindFactory;
class StreamReader;
class World;
class Zev_geometric;
struct SpatialRegistryEntry;
namespace big {
class FileHeader;
}  // namespace big

namespace physics {

class GameMaterialLibrary;

class Modifier_COB : public Modifier {
 public:
  static constexpr uint32_t kKind = 20;
  static constexpr uint32_t kCurrentVersion = 27;
  static constexpr uint32_t kCapabilities = 0x12000001;
  // Modifier flags a cast needs set, and the one that must be clear.
  static constexpr uint32_t kRayCastFlags = 0x40002;
  static constexpr uint32_t kNoRayCastFlag = 0x10000;
  // Ray filter conditions read by the cast (section 4 of the filter: the
  // colmap's crossable mask must share a bit with w1 / share none).
  static constexpr uint32_t kFilterCrossableAny = 0x10004;
  static constexpr uint32_t kFilterCrossableNone = 0x20004;
  // Material filter conditions (section 3) on a triangle's record.
  static constexpr uint32_t kFilterMaterial = 0x10003;

  Modifier_COB();
  ~Modifier_COB() override;

  static ModifierKindFactory& Factory();
  // The ray-cast type every colmap cast compares with (0 at start).
  static uint16_t GetRayCastType();
  static void SetRayCastType(uint16_t type);

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapabilities; }
  void RegisterAILibrary() override;
  void SetApplied(bool on, uint32_t flag) override;
  void Update(uint32_t changes) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  // result is a RayCastResult, filter the world's ObjectFilter (or null).
  bool RayCast(const mth::Vector3& from, const mth::Vector3& to, void* result, void* filter) override;
  // Bounds of the geometry's points in its frame and placed by the owner,
  // grown by 0.001; false without geometry.
  // The geometry's placed box (none before the geometry has arrived).
  bool GetRayCastBounds(mth::Vector3* min, mth::Vector3* max) override;
  bool GetWorldExtents(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                       mth::Vector3* worldMax) override;
  void RefreshMaterials() override {}

  // The preloader callback of colmap files: a new modifier for the
  // request's owner, or null (nothing kept, nothing requested).
  static void* ReadFile(const big::Key* key);
  // The colmap's own fields behind the common header, for a file of the
  // version; the loads of the keys it names are requested only when the
  // whole body was read. False for a damaged body.
  bool ReadBody(StreamReader& reader, uint32_t version, uint32_t end);

  // Stores the type; type 1 takes the colmap out of the spatial registry,
  // another type gives up the owner's section's ground.
  void SetType(uint16_t type);
  uint16_t GetType() const { return mu16_ColmapType; }
  // The entry's bounds from the geometry and the owner's placement.
  void RefreshRegistryBounds();
  // The entry follows the owner's translation and previous transform.
  void RebindOwnerTransform();

  // The keys read from the file (kept for reporting; big::InvalidKey
  // when the file named none).
  big::Key GetGeometryKey() const { return m_GeometryKey; }
  big::Key GetGameMaterialsKey() const { return m_GameMaterialsKey; }
  big::Key GetSoundMaterialsKey() const { return m_SoundMaterialsKey; }

  SpatialRegistryEntry* mp_SpatialEntry = nullptr;
  Zev_geometric* mp_Geometry = nullptr;
  GameMaterialLibrary* mp_GameMaterials = nullptr;
  GameMaterialLibrary* mp_SoundMaterials = nullptr;
  uint16_t mu16_ColmapType = 0;
  uint16_t mu16_Reserved = 0;
  uint32_t mu32_CrossableMask = 0;

 private:
  World* OwnerSection();
  void LeaveGround();
  void TakeRegistryEntry();
  void DropRegistryEntry(bool destroy);
  void ReleaseResources();
  // The geometry's world box, kept while the geometry, its local box and
  // the owner's frame stay the ones it was made from and nothing in the
  // world moved since (Gao::GetRayStamp()). False when the geometry has no
  // box. frame is the owner's Transform.
  bool WorldBox(const void* frame, mth::Vector3* lo, mth::Vector3* hi);
  struct WorldBoxCache {
    mth::Vector3 lo, hi, localLo, localHi;
    const void* frame = nullptr;
    const void* geometry = nullptr;
    uint32_t stamp = 0;
    bool valid = false;
  };
  WorldBoxCache m_WorldBox;

  big::Key m_GeometryKey = 0;
  big::Key m_GameMaterialsKey = 0;
  big::Key m_SoundMaterialsKey = 0;
};

// The preloader callback of a colmap's geometry: the geometric visual of a
// key, or null (another kind of visual is released).
void* ColmapGeometry_Load(const big::Key* key);

}  // namespace physics
