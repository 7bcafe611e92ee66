/*
 * Maps sparse numeric kind ids to fixed descriptive rows and to at most one prototype object per
 * kind. A constant table sorted by id supplies names, flags and type key; a record array indexed
 * by the same row adds the resource type found for that key and the prototype. Factories must be
 * set before RegisterAll, which asks them for prototypes. LoadModifier and RegisterLibraries then
 * work through those prototypes until Shutdown deletes them, while descriptive data can be read at
 * any time.
 */
#include "world/modifierkindregistry.h"

#include <new>
#include <span>

#include "kernel/big/resourcetypetable.h"
#include "world/modifier.h"

namespace ModifierKindRegistry {
namespace {

struct KindRow {
  uint32_t mu32_Id;
  const char* mpsz_KindName;
  const char* mpsz_Prefix;
  const char* mpsz_DisplayName;
  const char* mpsz_Category;
  // Kept apart from the prefix because the two can differ: kind 15 has prefix ACT but key ACI, and
  // kind 68 has PHY_Object and MOTI.
  const char* mpsz_TypeKey;  // null: no resource type
  uint32_t mu32_Flags;
  int32_t mi32_Mark;
};

// Rows must stay in ascending id order, because RowOf searches by halving. Ids have gaps, so a row
// index is not an id: with 12 absent, id 13 sits in row 12.
constexpr KindRow kRows[kKindCount] = {
    {0, "VeZ_ENGTYPE_SCRipt", "SCR", "Script", "!!!", "SCR", 0xD, -1},
    {1, "VeZ_ENGTYPE_DesignStrucT", "DST", "Design Struct", "Data", "DST", 0x9, -1},
    {2, "VeZ_ENGTYPE_MeSSaGe", "MSSG", "Message", "Data", "MSSG", 0x8, -1},
    {3, "VeZ_ENGTYPE_VISual", "VIS", "Visual", "Graphic", "VIS", 0x9, -1},
    {4, "VeZ_ENGTYPE_GRouP", "GRP", "Group", "Data", "GRP", 0x9, -1},
    {5, "VeZ_ENGTYPE_NETwork", "NET", "Network", "Data", "NET", 0x8, -1},
    {6, "VeZ_ENGTYPE_SKeLeton", "SKL", "Skeleton", "Animation", "SKL", 0xD, -1},
    {7, "VeZ_ENGTYPE_TBL", "TBL", "Object Table", "Animation", "TBL", 0x9, -1},
    {8, "VeZ_ENGTYPE_ZoRNs", "TXT", "Text List", "Data", "TXT", 0x1, -1},
    {9, "VeZ_ENGTYPE_LIGht", "LIG", "Light", "Gfx", "LIG", 0x9, -1},
    {10, "VeZ_ENGTYPE_PARticule", "PAR", "Particles", "Gfx", "PAR", 0x9, -1},
    {11, "VeZ_ENGTYPE_Flexi", "Flexi", "Flexi", "Physic", "Flex", 0x9, -1},
    {13, "VeZ_ENGTYPE_EVEnts", "EVE", "Events", "Animation", "EVE", 0x9, -1},
    {14, "VeZ_ENGTYPE_ANImation", "ANI", "Animation", "Animation", "ANI", 0x9, -1},
    {15, "VeZ_ENGTYPE_ACTions", "ACT", "Actions", "Animation", "ACI", 0x9, -1},
    {16, "VeZ_ENGTYPE_LOOkat", "LOO", "LookAt", "Graphic", "LOO", 0x9, -1},
    {17, "VeZ_ENGTYPE_DUMMY", "MDF", "---", "---", nullptr, 0x800, -1},
    {18, "VeZ_ENGTYPE_EFFects", "EFF", "Gfx Misc", "Gfx", "EFF", 0x9, -1},
    {19, "VeZ_ENGTYPE_ZDE", "ZDE", "Event Zone", "Data", "ZDE", 0x9, -1},
    {20, "VeZ_ENGTYPE_COB", "COB", "Colmap", "Data", "COB", 0x9, -1},
    {21, "VeZ_ENGTYPE_DYNamic", "DYN", "Dynamic", "Physic", "DYN", 0x1009, -1},
    {22, "VeZ_ENGTYPE_SoundBank", "SNK", "Sound", "Sound", "SNK", 0x9, -1},
    {23, "VeZ_ENGTYPE_SoundFx", "SNF", "Sound Area", "Sound", "SNF", 0x8, -1},
    {24, "VeZ_ENGTYPE_ViewPoint", "VP", "ViewPoint", "Graphic", "VP", 0x9, -1},
    {28, "VeZ_ENGTYPE_GlobalGizmo", "GG", "Global Gizmo", "Graphic", "GG", 0x9, -1},
    {35, "VeZ_ENGTYPE_OCCluder", "OCC", "Occluder", "Graphic", "OCC", 0x9, -1},
    {36, "VeZ_ENGTYPE_GZone", "GZ", "Global Zone", "Graphic", "GZ", 0x9, -1},
    {39, "VeZ_ENGTYPE_TRailGenerator", "TRG", "Trail Generator", "Gfx", "TRG", 0x9, -1},
    {40, "VeZ_ENGTYPE_RenDerParams", "RDP", "Render Parameters", "Gfx", "RDP", 0x8, -1},
    {41, "VeZ_ENGTYPE_SoundLinker", "SNL", "Sound Linker", "Sound", "SNL", 0x8, -1},
    {42, "VeZ_ENGTYPE_VIsualFarm", "VIF", "Visual Farm", "Graphic", "VIF", 0x9, -1},
    {44, "VeZ_ENGTYPE_GRId", "GRI", "Grid", "Data", "GRI", 0x200A, -1},
    {45, "VeZ_ENGTYPE_REPlication", "REP", "Online replication", "Data", "REP", 0x9, 1},
    {52, "VeZ_ENGTYPE_CAMera", "CAM", "Camera", "Graphic", "CAM", 0x9, -1},
    {53, "VeZ_ENGTYPE_GraphicBV", "GBV", "Graphic BV", "Graphic", "GBV", 0x9, -1},
    {56, "VeZ_ENGTYPE_Plyx", "PLX", "Plyx", "Graphic", "PLX", 0x8, -1},
    {57, "VeZ_ENGTYPE_SoundPrefetch", "SDP", "Sound Prefetch", "Sound", "SDP", 0x9, -1},
    {68, "VeZ_ENGTYPE_PHYsics", "PHY_Object", "Physics", "Physic", "MOTI", 0x9, -1},
    {69, "VeZ_ENGTYPE_AINATIVE", "AI", "AInative", "AI", "AI", 0x8, -1},
    {79, "VeZ_ENGTYPE_State", "StateMdf", "State", "Animation", "STM", 0x9, -1},
    {80, "VeZ_ENGTYPE_NAVigation", "NAV", "Navmesh by Sextan", "Data", "NAV_", 0xA, 1},
    {81, "VeZ_ENGTYPE_NavmeshMOB", "NMOB", "Navmesh Mobile Obstacle", "Data", "NMOB", 0x9, 1},
    {82, "VeZ_ENGTYPE_StaticLightingProbe", "SLP", "Static Lighting Probe", "Graphic", "SLP", 0x9, 1},
    {83, "VeZ_ENGTYPE_LensFlare", "LNS", "Lens Flare", "Graphic", "LNS", 0x9, 1},
    {84, "VeZ_ENGTYPE_Projector", "PRJ", "Projector", "Graphic", "PRJ", 0x9, 1},
    {85, "VeZ_ENGTYPE_LightmapLayer", "LML", "Lightmap layer", "Graphic", "LML", 0xA, 1},
    {86, "VeZ_ENGTYPE_ShapeSpriteGen", "SSG", "Shape Sprite Generator", "Graphic", "SSG", 0x9, 1},
    {87, "VeZ_ENGTYPE_VELmora", "VEL", "Velmora Graph", "Data", "VEL", 0xA, 1},
};

constexpr uint32_t kSortKey = 255;
constexpr uint32_t kBaseRow = 16;
static_assert(kRows[kBaseRow].mu32_Id == kBaseKindId, "kind 17's row");

// The plain base class is kind 17's prototype.
class BaseKindFactory : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Modifier; }
};

BaseKindFactory g_BaseFactory;
// Both factory arrays are indexed by row and hold borrowed pointers. Nothing here deletes a
// factory, so it has to live until the last RegisterAll that uses it.
ModifierKindFactory* g_Factories[kKindCount] = {};
ModifierKindFactory* g_DefaultFactories[kKindCount] = {};
ModifierKindRecord g_Records[kKindCount];

// Lower-bound search: lo ends at the first row whose id is not below kindId. For 12 that is row
// 12, which holds id 13, so the result is -1.
int32_t RowOf(uint32_t kindId) {
  uint32_t lo = 0, hi = kKindCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (kRows[mid].mu32_Id < kindId)
      lo = mid + 1;
    else
      hi = mid;
  }
  // For an id above 87 lo ends at kKindCount, so the bounds test has to come before the row is
  // read.
  return lo < kKindCount && kRows[lo].mu32_Id == kindId ? int32_t(lo) : -1;
}

// Overwrites the whole record, including the old prototype pointer, without deleting that object;
// the caller must have released it first.
void FillRecord(uint32_t row, Modifier* prototype) {
  const KindRow& r = kRows[row];
  g_Records[row] = {r.mu32_Id,
                    r.mpsz_KindName,
                    r.mpsz_Prefix,
                    r.mpsz_DisplayName,
                    r.mpsz_Category,
                    prototype,
                    kSortKey,
                    r.mu32_Flags,
                    r.mi32_Mark,
                    r.mpsz_TypeKey != nullptr ? ResourceTypeTable::Find(MakeTypeKey(r.mpsz_TypeKey))
                                              : uint32_t(ResourceTypeTable::kNotFound),
                    0};
}

// Rows answer lookups before the prototypes exist; filled on first use so
// that no other static's order matters.
ModifierKindRecord* Records() {
  // The lambda runs once, on the first call, and sets null prototypes. RegisterAll passes through
  // here before it fills the records itself; a later first run would wipe the new pointers and
  // leak the objects.
  static const bool filled = [] {
    for (uint32_t i = 0; i < kKindCount; ++i) FillRecord(i, nullptr);
    return true;
  }();
  (void)filled;
  return g_Records;
}

}  // namespace

// Takes effect at the next RegisterAll, since existing prototypes are not touched. Passing null
// removes the override, so the default factory applies again. An unknown id or kind 17 is refused
// with false.
bool SetFactory(uint32_t kindId, ModifierKindFactory* factory) {
  const int32_t row = RowOf(kindId);
  if (row < 0 || kindId == kBaseKindId) return false;
  g_Factories[row] = factory;
  return true;
}

bool SetDefaultFactory(uint32_t kindId, ModifierKindFactory* factory) {
  const int32_t row = RowOf(kindId);
  if (row < 0 || kindId == kBaseKindId) return false;
  g_DefaultFactories[row] = factory;
  return true;
}

// Can be called again: Shutdown first deletes the earlier prototypes, whose pointers FillRecord
// would otherwise drop. Record pointers stay valid across the call, but prototype pointers taken
// before it do not.
void RegisterAll() {
  Shutdown();
  Records();
  for (uint32_t i = 0; i < kKindCount; ++i) {
    ModifierKindFactory* factory =
        i == kBaseRow ? &g_BaseFactory : (g_Factories[i] != nullptr ? g_Factories[i] : g_DefaultFactories[i]);
    FillRecord(i, factory != nullptr ? factory->CreatePrototype() : nullptr);
  }
}

void RegisterLibraries() {
  for (ModifierKindRecord& r : std::span(Records(), kKindCount))
    if (r.mp_Prototype != nullptr) r.mp_Prototype->RegisterAILibrary();
}

const ModifierKindRecord* Find(uint32_t kindId) {
  const int32_t row = RowOf(kindId);
  return row >= 0 ? &Records()[row] : nullptr;
}

// Only an id without a row falls back to kind 17. A known kind whose prototype is null still gets
// its own row, so LoadModifier fails for it instead of using the base.
const ModifierKindRecord* FindOrBase(uint32_t kindId) {
  const ModifierKindRecord* r = Find(kindId);
  return r != nullptr ? r : &Records()[kBaseRow];
}

uint32_t GetSortKey(uint32_t kindId) { return FindOrBase(kindId)->mu32_SortKey; }
uint32_t GetResourceType(uint32_t kindId) { return FindOrBase(kindId)->mu32_ResourceType; }

const ModifierKindRecord* GetRecords(uint32_t* count) {
  if (count != nullptr) *count = kKindCount;
  return Records();
}

bool LoadModifier(uint32_t kindId, void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  Modifier* prototype = FindOrBase(kindId)->mp_Prototype;
  if (prototype == nullptr) {
    if (slot != nullptr) *slot = nullptr;
    return false;
  }
  return prototype->Load(owner, key, slot, ownerKey);
}

void Shutdown() {
  for (ModifierKindRecord& r : std::span(Records(), kKindCount)) {
    // Prototypes must come from an allocation that delete can release, and derived ones need
    // Modifier to have a virtual destructor. Nulling the pointer lets Shutdown run twice, as
    // delete on null does nothing.
    delete r.mp_Prototype;
    r.mp_Prototype = nullptr;
  }
}

}  // namespace ModifierKindRegistry
