#pragma once
// One loaded world: its objects (the references of the world file), its
// world modifiers, four camera views, its render settings, its sectors and
// portals and its origin offset. Worlds are read by the loader callback
// World::Load through the preloader and handed to the world manager by the
// loading code; the passes here run over their objects and modifiers.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/container/ptrarray.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "world/cameraeffectbase.h"

class Gao;
class Modifier;
class Modifier_TXT;
class RenderSettings;
class StreamReader;

namespace worldfile {
class FieldReader;
}

// What the loading code knows of a world before it is read: the group
// entry's loading offset (the world's origin offset) and its value word.
// Passed to World::Load as the request's user argument (a pointer).
struct WorldKeyRecord {
  big::Key m_Key = big::InvalidKey;
  mth::Vector3 m_LoadingOffset;
  uint32_t mu32_Value = 0;
};

struct Sector {
  static constexpr uint32_t kExists = 0x1;
  static constexpr uint32_t kMaxListEntries = 64;
  enum ShapeKind : uint8_t { kShapeBox = 0, kShapePoints = 1, kShapeOrientedBox = 2 };

  char mac_Label[64];
  uint32_t mu32_Flags;
  uint32_t mau32_List[kMaxListEntries];
  uint32_t mu32_ListCount;
  uint32_t mau32_Links[kMaxListEntries];
  uint32_t mu32_LinkCount;
  int32_t mi32_ApplyCounter;
  mth::Vector3 m_Center, m_Min, m_Max;
  mth::Vector3 ma_Points[8];
  mth::Matrix44 m_OrientedBox;
  uint8_t mu8_ByteA;
  uint8_t mu8_ExtraKind;
  uint8_t mu8_ShapeKind;
  float mf_Distance;
  uint32_t mau32_Extra[4];

  bool Exists() const { return (mu32_Flags & kExists) != 0; }
};

struct Portal {
  char mac_Label[64];
  uint32_t mu32_First;
  uint32_t mu32_Second;
  mth::Vector3 ma_Vertices[4];
  uint32_t mu32_Third;
  // The visibility manager's id of the portal once the sectors are handed
  // over (0xFFFF when it could not store it).
  uint32_t mu32_Spare;
};

// One camera view as a world file stores it.
struct WorldView {
  static constexpr uint32_t kFlagWide = 0x4000000;
  static constexpr uint32_t kFlags2Before3 = 0x20000;
  static constexpr uint32_t kFlags2Before4 = 0x40000;
  static constexpr float kMinFov = 0.05f;
  static constexpr float kMaxFov = 2.8f;

  uint32_t mu32_Version = 0;
  mth::Matrix44 m_Camera = mth::Matrix44::Identity();
  float mf_CameraParameter = 0.0f;
  float mf_FieldOfView = 0.0f;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_Flags2 = 0;
  uint32_t mu32_Mask0 = 0xFFFF;
  uint32_t mu32_Mask1 = 0xFFFF0000u;

  // Reads one stored view; false when the record is short.
  bool Load(worldfile::FieldReader& reader);
};

class World {
 public:
  static constexpr uint32_t kFlagNoVisibility = 0x1;
  static constexpr uint32_t kFlagReset = 0x2;
  static constexpr uint32_t kFlagAddedByLoad = 0x4;
  static constexpr uint32_t kSectorCount = 256;
  static constexpr uint32_t kTextListCapacity = 10;
  static constexpr uint32_t kMaxPortals = 256;
  static constexpr uint32_t kViewCount = 4;
  // Reference-table state of an entry that is no object of the world.
  static constexpr uint32_t kRefNotObject = 0x10000000;
  static constexpr uint32_t kLegacyMarker = 0xC0DEC0DE;
  static constexpr uint32_t kOldRecordSize = 76;

  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The preloader's loader of world files; the request's user argument is
  // a WorldKeyRecord pointer or 0. Null, with a logged error, when the
  // file is missing or damaged.
  static void* Load(const big::Key* key);
  // Makes the world's render settings through the renderer's services
  // (kept when they exist); false when no renderer is bound to make them.
  bool CreateRenderSettings();
  // Reads the world file's body after its header (views, render settings,
  // sectors, skipped blocks, modifier-list key); false on damage or without
  // render settings to read into.
  // legacyMode: the mode of a version 0 or 1 file's legacy block (0 when
  // it has none); files from version 2 on have mode 2.
  bool ReadBody(worldfile::FieldReader& reader, uint32_t version, uint32_t legacyMode);
  // The views of a version 0 or 1 file: four stored view records. While no
  // asynchronous load runs, each also becomes the camera of the engine's
  // view of the same index.
  bool ReadViewSettings(worldfile::FieldReader& reader);
  static constexpr uint32_t kLegacyRecordSize = 32;
  bool ReadSectors(worldfile::FieldReader& reader);
  static bool SkipLegacyBlock(worldfile::FieldReader& reader);

  // The section's ground collision map: the first type-1 colmap resolved
  // in it (the colmap gives it up when it goes).
  Modifier* GetGroundColmap() const { return mp_GroundColmap; }
  void SetGroundColmap(Modifier* colmap) { mp_GroundColmap = colmap; }

  // Sector ownership in the world manager's table.
  void RegisterSectors();
  void UnregisterSectors();

  // Passes over the world modifiers and objects (null slots are skipped).
  void ApplyModifiers(float step);
  void PrepareModifiersForFrame(float step);
  void ReinitModifiers();
  void Apply(uint32_t slot);
  void Reset();
  // Releases the world's preloader reference; the last one destroys the
  // objects (or releases them when the world was reset), the sectors and
  // the world. True when the world was deleted.
  bool Destroy(bool detachChildren);
  void ResolveReferences();
  void InitCullingStates();
  void BroadcastLoaded();
  void InitObjectModifiers();
  void InitWorldModifiers();
  void NotifyWorldLoaded();
  Modifier* FindModifierById(uint32_t kind, uint16_t id) const;
  Modifier* GetModifierOfKind(uint32_t kind, uint32_t n) const;
  Modifier* GetModifierNoCache(uint32_t kind, uint32_t n) const { return GetModifierOfKind(kind, n); }
  int32_t IndexOfModifier(const Modifier* modifier, uint32_t* sameKindBefore) const;
  int32_t FindModifierIndex(uint32_t kind, int32_t after) const;

  // The world's object array: appended to, and left by objects that join a
  // group (the others keep their order).
  bool AddObject(Gao* object);
  void RemoveObject(Gao* object);
  uint32_t GetObjectCount() const { return mu32_ObjectCount; }
  Gao* GetObjectAt(uint32_t i) const { return i < mu32_ObjectCount ? mpp_Objects[i] : nullptr; }
  uint32_t GetModifierCount() const { return mu32_ModifierCount; }
  Modifier* GetModifierAt(uint32_t i) const { return i < mu32_ModifierCount ? mpp_Modifiers[i] : nullptr; }
  const Sector* GetSector(uint32_t i) const { return mp_Sectors && i < kSectorCount ? &mp_Sectors[i] : nullptr; }
  Sector* GetSector(uint32_t i) { return mp_Sectors && i < kSectorCount ? &mp_Sectors[i] : nullptr; }
  uint32_t GetPortalCount() const { return mu32_PortalCount; }
  const Portal* GetPortal(uint32_t i) const { return mp_Portals && i < mu32_PortalCount ? &mp_Portals[i] : nullptr; }
  Portal* GetPortal(uint32_t i) { return mp_Portals && i < mu32_PortalCount ? &mp_Portals[i] : nullptr; }
  // False when an object the world file names failed to load.
  bool AreObjectsComplete() const;
  // After the drain: a reference that gave something other than a world
  // object (a key of another kind already loaded) leaves its slot, with
  // its reference given back. False when any slot is then empty.
  bool CheckObjects();

  // The text modifiers resolved with this world (each once); emptied by
  // the text refresh after a load.
  void RegisterTextModifier(Modifier_TXT* modifier);
  void UnregisterTextModifier(Modifier_TXT* modifier);
  const std::vector<Modifier_TXT*>& GetTextModifiers() const { return m_TextModifiers; }

  // Camera effects the world's scripts made, owned by the world: they are
  // destroyed with it (at world switch and shutdown) or earlier by script.
  PtrArray<world::CameraEffectBase>& GetCameraEffects() { return m_CameraEffects; }
  void DestroyCameraEffects();
  // Releases the current language's sounds of every registered text
  // modifier and empties the table.
  void RefreshTextList();

  big::Key m_Key = big::InvalidKey;
  uint32_t mu32_Flags = 0;
  bool mb_Resolved = false;
  mth::Vector3 m_Origin;
  WorldKeyRecord m_Identity;
  big::Key m_ModifierListKey = big::InvalidKey;
  WorldView ma_Views[kViewCount];
  // Made and released by the renderer's services; opaque to the world.
  RenderSettings* mp_RenderSettings = nullptr;
  uint32_t mu32_RenderSettingsVersion = 0;

 private:
  bool AllocateSectorTables();
  void ForgetTextModifiers();
  void RemoveNullModifiers();
  bool SizeObjectTable(uint32_t count);
  bool SizeModifierTable(uint32_t count);
  void RequestModifiers(const struct big::Ref* refs, uint32_t count);
  void RequestObjects(const struct big::Ref* refs, uint32_t count);

  Gao** mpp_Objects = nullptr;
  uint32_t mu32_ObjectCount = 0;
  Modifier** mpp_Modifiers = nullptr;
  Modifier* mp_GroundColmap = nullptr;
  uint32_t mu32_ModifierCount = 0;
  std::vector<Modifier_TXT*> m_TextModifiers;
  PtrArray<world::CameraEffectBase> m_CameraEffects;
  Sector* mp_Sectors = nullptr;
  Portal* mp_Portals = nullptr;
  uint32_t mu32_PortalCount = 0;
};
