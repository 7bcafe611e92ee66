/*
 * Gives a world object a collision geometry and answers ray casts against it. Loading reads the
 * stored body and then requests the geometry and two material libraries by key; once they have
 * arrived, ResolveReferences sets up adjacency, the ground role and the first registry bounds.
 * RayCast rejects by flags, type, filters and a cached world box before it runs the triangle test,
 * and writes into a result object that is shared by the modifiers of one cast. Geometry and
 * libraries are reference counted, so duplicates share them. Type 1 marks ground colmaps, which
 * stay out of the spatial registry and may become their section's ground.
 */
#include "enginephysics/modifier_cob.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "enginephysics/colmaplegacy.h"
#include "enginephysics/colmapscripts.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/registryentry.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"
#include "kernel/spatial/spatialregistry.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "zev/geometryquery.h"
#include "zev/visualhandle.h"
#include "zev/visualhooks.h"
#include "win32/sync.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/objectfilter.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace physics {

com::InterfacePointer<ColmapScriptInterface> g_pColmapScripts("physics::ColmapScriptInterface");

namespace {

// Shared by all colmaps: RayCast answers only for a colmap whose type equals this value, so
// changing it switches which colmaps rays can hit.
uint16_t g_ColmapRayCastType = 0;

// InvalidKey and the all-ones word both mean that no resource is named; ReadBody folds them into
// InvalidKey.
bool IsColmapKey(big::Key key) { return key != big::InvalidKey && key != 0xFFFFFFFFu; }

// Triangles are tested only when their game material passes the world's
// material filters (section 3 of the ray filter).
class ColmapMaterialFilter final : public zev::GeometryFilter {
 public:
  // The filter is held by reference, so it must outlive this object.
  ColmapMaterialFilter(const GameMaterialLibrary* library, const ObjectFilter& filter)
      : mp_Library(library), m_Filter(filter) {}
  // Word 0 of a condition lists bits of which the material must share at least one, and word 1
  // lists bits it must not have. With crossable 0x6, words 0x2 and 0x1 accept the surface, while
  // words 0x2 and 0x4 reject it. Without a library every surface is accepted.
  bool AcceptSurface(uint16_t id) override {
    if (!mp_Library) return true;
    const GameMaterial* record = GameMaterialLibrary::Find(mp_Library, id);
    const uint32_t count = m_Filter.mau32_Counts[ObjectFilter::kSectionMask32];
    for (uint32_t i = 0; i < count && i < ObjectFilter::kMaxConditions; ++i) {
      const FilterCondition& c = m_Filter.maa_Conditions[ObjectFilter::kSectionMask32][i];
      if (c.mu32_Type != Modifier_COB::kFilterMaterial) continue;
      // All ones in word 0 switches the first test off; otherwise a material with an empty mask
      // would fail a condition that requires nothing.
      if (c.mau32_Words[0] != 0xFFFFFFFFu && !(record->crossable & c.mau32_Words[0])) return false;
      if (record->crossable & c.mau32_Words[1]) return false;
    }
    return true;
  }

 private:
  const GameMaterialLibrary* mp_Library;
  const ObjectFilter& m_Filter;
};

// Section 4 of the ray filter: the colmap's crossable mask must share a bit
// with every 0x10004 mask and none with any 0x20004 mask.
bool ColmapPassesObjectFilters(uint32_t crossable, const ObjectFilter& filter) {
  // Conditions of other types are ignored and an empty section passes. A crossable mask of 0x5
  // satisfies an any-mask of 0x4 but is refused by a none-mask of 0x1.
  constexpr uint32_t kSection = 4;
  const uint32_t count = filter.mau32_Counts[kSection];
  for (uint32_t i = 0; i < count && i < ObjectFilter::kMaxConditions; ++i) {
    const FilterCondition& c = filter.maa_Conditions[kSection][i];
    if (c.mu32_Type == Modifier_COB::kFilterCrossableAny && !(crossable & c.mau32_Words[0])) return false;
    if (c.mu32_Type == Modifier_COB::kFilterCrossableNone && (crossable & c.mau32_Words[0])) return false;
  }
  return true;
}

// The world box around the geometry's box placed by the frame, grown a
// little so that no hit of the geometry's own test lies outside it.
void ColmapWorldBox(const BoxBounds& box, const Transform& frame, mth::Vector3* lo, mth::Vector3* hi) {
  // Centre and half size are carried separately: the centre goes through the full placement, while
  // the half size only needs the absolute values of the axis rows.
  const mth::Vector3 centre = (box.t_Min + box.t_Max) * 0.5f;
  const mth::Vector3 half = (box.t_Max - box.t_Min) * 0.5f;
  const mth::Matrix44& linear = frame.HasScale() ? frame.m_ScaledMatrix : frame.m_RotationMatrix;
  const mth::Vector3 rows[3] = {linear.GetRow3(0), linear.GetRow3(1), linear.GetRow3(2)};
  const mth::Vector3 world = frame.m_Translation + rows[0] * centre.x + rows[1] * centre.y + rows[2] * centre.z;
  for (int axis = 0; axis < 3; ++axis) {
    // Each local axis adds its absolute share to this world axis, which gives the smallest
    // axis-aligned box around the turned one.
    const float reach = std::fabs(rows[0][axis]) * half.x + std::fabs(rows[1][axis]) * half.y +
                        std::fabs(rows[2][axis]) * half.z;
    // A thousandth of the reach plus a fixed 0.001, so even a flat box gets some thickness: reach
    // 10 gives 0.011 and reach 0 gives 0.001.
    const float slack = reach * 1e-3f + 1e-3f;
    (*lo)[axis] = world[axis] - reach - slack;
    (*hi)[axis] = world[axis] + reach + slack;
  }
}

// A quick answer before the geometry's own test: true when the segment
// (from, along a unit direction for length) misses the geometry's world box.
bool ColmapSegmentMissesBounds(const mth::Vector3& lo, const mth::Vector3& hi, const mth::Vector3& from,
                               const mth::Vector3& unit, float length) {
  // The range from enter to leave is the stretch of the segment inside all slabs tested so far.
  // For a box from x = 2 to 4 and a segment from the origin along x with length 1, enter becomes 2
  // while leave stays 1, so it misses.
  float enter = 0.0f, leave = length;
  for (int axis = 0; axis < 3; ++axis) {
    const float o = from[axis], d = unit[axis];
    // Nearly parallel to this slab: dividing would blow up, so the segment misses only if it
    // starts outside the slab.
    if (std::fabs(d) < 1e-12f) {
      if (o < lo[axis] || o > hi[axis]) return true;
      continue;
    }
    float t0 = (lo[axis] - o) / d, t1 = (hi[axis] - o) / d;
    // A negative direction meets the upper plane first; the swap keeps t0 the nearer crossing.
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return true;
  }
  return false;
}

// Lets RayCast pass no surface filter at all when the section is empty.
bool ColmapHasMaterialFilters(const ObjectFilter& filter) {
  return filter.mau32_Counts[ObjectFilter::kSectionMask32] > 0;
}

// The visual gives its preloader reference back itself and is destroyed
// with the last one.
void ReleaseColmapGeometry(Zev_geometric*& geometry) {
  zev::GeometryQuery::Release(geometry);
  // Unregister and the destructor both reach this through ReleaseResources; the cleared pointer
  // keeps the same reference from being given back twice.
  geometry = nullptr;
}

}  // namespace

// Load callback for the geometry request made in ReadBody. Null means an unusable key, no visual
// interface, a visual that did not load, or one that is not geometric.
void* ColmapGeometry_Load(const big::Key* key) {
  zev::VisualResourceInterface* resources = zev::g_pVisualResources.Get();
  if (!key || !IsColmapKey(*key) || !resources) return nullptr;
  zev::VisualHandle visual(resources->LoadVisual(*key));
  if (!visual) return nullptr;
  Zev_geometric* geometry = visual.AsGeometric();
  // Nothing will hold a visual of the wrong sort, so it is released here instead of being handed
  // to the caller.
  if (!geometry) visual.Release();
  return geometry;
}

Modifier_COB::Modifier_COB() { mu32_Kind = kKind; }

Modifier_COB::~Modifier_COB() {
  ReleaseResources();
  DropRegistryEntry(true);
}

ModifierKindFactory& Modifier_COB::Factory() {
  static ModifierKindFactoryOf<Modifier_COB> factory;
  return factory;
}

uint16_t Modifier_COB::GetRayCastType() { return g_ColmapRayCastType; }
void Modifier_COB::SetRayCastType(uint16_t type) { g_ColmapRayCastType = type; }

// Keeps an entry that already exists, since both Create and SetApplied may ask for one.
void Modifier_COB::TakeRegistryEntry() {
  if (!mp_SpatialEntry) mp_SpatialEntry = TakeOwnerEntry(GetOwnerGao(), this);
}

void Modifier_COB::RebindOwnerTransform() { RebindOwnerEntry(mp_SpatialEntry, GetOwnerGao()); }

void Modifier_COB::DropRegistryEntry(bool destroy) { DropOwnerEntry(mp_SpatialEntry, destroy); }

// Without an entry, an owner or geometry this does nothing, so it can be called while the colmap
// is still loading.
void Modifier_COB::RefreshRegistryBounds() {
  Gao* owner = GetOwnerGao();
  if (!mp_SpatialEntry || !owner) return;
  mth::Vector3 localMin, localMax, worldMin, worldMax;
  if (!GetWorldExtents(&localMin, &localMax, &worldMin, &worldMax)) return;
  // The endpoints add the owner's translation to their bounds, so the
  // entry keeps the placed box relative to it: the keys then follow the
  // owner as it moves.
  const mth::Vector3 at = owner->GetGlobalMatrix().m_Translation;
  // With the owner at x = 10 and a world box from 9 to 12, the entry stores -1 to 2.
  SetOwnerEntryBounds(mp_SpatialEntry, worldMin - at, worldMax - at);
}

// Only gives things up: a ground colmap loses its registry entry, and other types lose the ground
// role. Taking an entry is left to SetApplied, and taking the ground role to ResolveReferences.
void Modifier_COB::SetType(uint16_t type) {
  mu16_ColmapType = type;
  // Ground colmaps take no part in the registry of moving objects.
  if (type == 1) DropRegistryEntry(true);
  if (type != 1) LeaveGround();
}

void Modifier_COB::ReleaseResources() {
  ReleaseColmapGeometry(mp_Geometry);
  GameMaterialLibrary::Release(mp_GameMaterials);
  GameMaterialLibrary::Release(mp_SoundMaterials);
  mp_GameMaterials = mp_SoundMaterials = nullptr;
}

// Makes a new colmap or adopts the one passed in, as ReadFile does with the object it has just
// allocated.
Modifier* Modifier_COB::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (!made) {
    made = new (std::nothrow) Modifier_COB;
    if (!made) return nullptr;
  }
  // Set before the registry entry is taken, because TakeRegistryEntry asks for the owner.
  made->mp_Owner = owner;
  if (Modifier_COB* colmap = Modifier::As<Modifier_COB>(made)) colmap->TakeRegistryEntry();
  return made;
}

Modifier* Modifier_COB::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  Modifier_COB* copy = Modifier::As<Modifier_COB>(made);
  // An existing modifier of another kind is returned with just its owner changed.
  if (!copy) return made;
  copy->mu16_ColmapType = mu16_ColmapType;
  copy->mu16_Reserved = mu16_Reserved;
  copy->mu32_CrossableMask = mu32_CrossableMask;
  copy->m_GeometryKey = m_GeometryKey;
  copy->m_GameMaterialsKey = m_GameMaterialsKey;
  copy->m_SoundMaterialsKey = m_SoundMaterialsKey;
  // The copy shares the geometry and libraries: one more reference each.
  loa::Interface* preloader = loa::g_pInterface;
  copy->mp_Geometry = mp_Geometry;
  copy->mp_GameMaterials = mp_GameMaterials;
  copy->mp_SoundMaterials = mp_SoundMaterials;
  if (preloader) {
    if (mp_Geometry) preloader->AddRef(mp_Geometry);
    if (mp_GameMaterials) preloader->AddRef(mp_GameMaterials);
    if (mp_SoundMaterials) preloader->AddRef(mp_SoundMaterials);
  }
  CopyBaseTo(newOwner, copy);
  // Create took an entry before the type was known, and the type was copied without going through
  // SetType, so a ground copy has to give the entry up here.
  if (copy->mu16_ColmapType == 1) copy->DropRegistryEntry(true);
  copy->RefreshRegistryBounds();
  return copy;
}

World* Modifier_COB::OwnerSection() {
  Gao* owner = GetOwnerGao();
  return owner ? static_cast<World*>(owner->mp_World) : nullptr;
}

void Modifier_COB::LeaveGround() {
  // The role is cleared only when this colmap holds it, so another ground colmap in the section
  // keeps its place.
  if (World* section = OwnerSection(); section && section->GetGroundColmap() == this) section->SetGroundColmap(nullptr);
}

void Modifier_COB::Unregister(bool destroy) {
  // While Release returns false the colmap keeps everything it has. Without the interface the
  // teardown goes ahead at once.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  LeaveGround();
  ReleaseResources();
  DropRegistryEntry(true);
  // Comes last: ReadFile counts on Unregister(true) to dispose of a refused colmap, so no member
  // may be used after this call.
  Modifier::Unregister(destroy);
}

void Modifier_COB::RegisterAILibrary() {
  if (ColmapScriptInterface* scripts = g_pColmapScripts.Get()) scripts->RegisterLibrary(kKind);
}

// The flag selects which owner word decides. Flag 0 needs bit 0x10000 clear in the control flags;
// any other value needs bit 0x400 set in the state flags.
void Modifier_COB::SetApplied(bool on, uint32_t flag) {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  const bool allowed =
      flag == 0 ? !(owner->mu32_ControlFlags & 0x10000u) : (owner->mu32_StateFlags & 0x400u) != 0;  // the second flags word
  if (!allowed) return;
  if (on) {
    // TakeRegistryEntry does not look at the type, so ground colmaps have to be kept out here.
    if (!mp_SpatialEntry && mu16_ColmapType != 1) TakeRegistryEntry();
    RefreshRegistryBounds();
  } else {
    // Passes false, unlike the teardown paths, which drop the entry with destroy set.
    DropRegistryEntry(false);
  }
}

// The bounds are recomputed on every update, whatever the changes word holds.
void Modifier_COB::Update(uint32_t changes) {
  Modifier::Update(changes);
  RefreshRegistryBounds();
}

// True says only that the request was made; the colmap itself comes from ReadFile, through the
// slot.
bool Modifier_COB::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  loa::RequestOwnedLoad(key, slot, &Modifier_COB::ReadFile, owner, ownerKey);
  return true;
}

void* Modifier_COB::ReadFile(const big::Key* key) {
  if (!key) return nullptr;
  Modifier_COB* colmap = new (std::nothrow) Modifier_COB;
  if (!colmap) return nullptr;
  // The owner travels in the load request, which is recovered from the key pointer itself, so a
  // pointer to a copied key would not do.
  void* owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
  colmap->Create(owner, colmap);
  StreamReader reader;
  big::FileHeader header;
  bool ok = false;
  if (colmap->BeginLoad(*key, reader, header)) {
    // The payload size does not include the header, so both are added to the start. ReadBody must
    // not read past this position.
    const uint32_t end = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    ok = colmap->mu32_Kind == kKind && colmap->ReadBody(reader, header.GetVersion(), end);
    // Runs for a refused body too, as soon as BeginLoad has succeeded.
    EndLoad(reader);
  }
  if (!ok) {
    APP_Log("Colmap %08X refused: damaged or cut short", *key);
    // Create has already taken a registry entry for the owner, so the refused colmap goes through
    // the full teardown.
    colmap->Unregister(true);
    return nullptr;
  }
  return colmap;
}

// Which fields exist depends on the version. Before the legacy navigation data, version 1 takes 4
// + 8 = 12 bytes, version 26 takes 4 + 12 + 2 + 2 + 4 = 24, and version 27 takes 12 + 2 + 4 = 18.
// Each read first checks that enough bytes are left before end.
bool Modifier_COB::ReadBody(StreamReader& reader, uint32_t v, uint32_t end) {
  ResourceStream* stream = reader.GetStream();
  if (!stream) return false;
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge count
  // once the stream is past end.
  const auto left = [&]() -> uint32_t { return stream->Tell() < end ? end - stream->Tell() : 0; };
  const auto u32 = [&](uint32_t& out) { return left() >= 4 && reader.Read32(&out, "colmap") == 4; };
  const auto u16 = [&](uint16_t& out) { return left() >= 2 && reader.ReadU16(&out, "colmap") == 2; };
  const auto skip = [&](uint32_t n) { return left() >= n && stream->Skip(static_cast<int32_t>(n)); };

  // Older versions keep these defaults: no sound library before version 3, type 0 before version
  // 2, and an empty crossable mask before version 26.
  uint32_t geometryKey = big::InvalidKey, gameKey = big::InvalidKey, soundKey = big::InvalidKey;
  uint16_t type = 0;
  uint32_t crossable = 0;
  if (v >= 1 && v <= 26 && !skip(4)) return false;
  if (!u32(geometryKey) || !u32(gameKey)) return false;
  if (v >= 3 && !u32(soundKey)) return false;
  if (v >= 2) {
    if (!u16(type)) return false;
    if (v <= 26 && !skip(2)) return false;
  }
  if (v >= 26 && !u32(crossable)) return false;
  mu16_Reserved = 0;
  // Goes through SetType because Create has already taken a registry entry, which a ground colmap
  // must drop.
  SetType(type);
  mu32_CrossableMask = crossable;
  if (!SkipLegacyNavData(reader, v, end)) return false;

  // Only a whole body asks for what it names.
  m_GeometryKey = IsColmapKey(geometryKey) ? geometryKey : big::InvalidKey;
  m_GameMaterialsKey = IsColmapKey(gameKey) ? gameKey : big::InvalidKey;
  m_SoundMaterialsKey = IsColmapKey(soundKey) ? soundKey : big::InvalidKey;
  big::Key self = big::InvalidKey;
  // The request gets the address of a member, which can still be null after this method returns;
  // that is why other methods test mp_Geometry before using it.
  if (m_GeometryKey != big::InvalidKey)
    loa::RequestOwnedLoad(m_GeometryKey, &mp_Geometry, &ColmapGeometry_Load, this, self);
  if (m_GameMaterialsKey != big::InvalidKey)
    loa::RequestOwnedLoad(m_GameMaterialsKey, &mp_GameMaterials, &GameMaterialLibrary::Load, this, self);
  if (m_SoundMaterialsKey != big::InvalidKey)
    loa::RequestOwnedLoad(m_SoundMaterialsKey, &mp_SoundMaterials, &GameMaterialLibrary::Load, this, self);
  return true;
}

void Modifier_COB::ResolveReferences() {
  // Only type 0 needs adjacency here. Copies share the geometry, so it is built only if no other
  // colmap has done so.
  if (mu16_ColmapType == 0 && mp_Geometry && !zev::GeometryQuery::GetAdjacency(*mp_Geometry))
    zev::GeometryQuery::BuildAdjacency(*mp_Geometry);
  // The first ground colmap to get here takes the role; later ones in the same section leave it in
  // place.
  if (World* section = OwnerSection(); section && mu16_ColmapType == 1 && !section->GetGroundColmap())
    section->SetGroundColmap(this);
  // The geometry has arrived: the entry gets its first bounds, and the
  // world's ray broadphase its box.
  RefreshRegistryBounds();
  // Makes boxes cached under the old stamp count as stale, including the one kept by WorldBox.
  Gao::BumpRayStamp();
  Modifier::ResolveReferences();
}

bool Modifier_COB::GetWorldExtents(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                                   mth::Vector3* worldMax) {
  // All four outputs are required, even from a caller that needs only the world pair.
  if (!mp_Geometry || !localMin || !localMax || !worldMin || !worldMax) return false;
  Gao* owner = GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  return zev::GeometryQuery::GetBounds(*mp_Geometry, frame, *localMin, *localMax, *worldMin, *worldMax);
}

// Returns the grown world box and recomputes it only when one of its inputs has changed. The frame
// pointer must lead to a Transform, and mp_Geometry must not be null, which both callers check
// first.
bool Modifier_COB::WorldBox(const void* frameWord, mth::Vector3* lo, mth::Vector3* hi) {
  WorldBoxCache& c = m_WorldBox;
  const BoundingVolume* bounds = zev::GeometryQuery::GetBoundingVolume(*mp_Geometry);
  // Geometry without a bounding volume also discards the cached box. The false result makes
  // RayCast go on to the full test instead of reporting a miss.
  c.valid = c.valid && bounds;
  if (!bounds) return false;
  BoxBounds box;
  bounds->GetBounds(box);
  // Read after the frame: reading a stale frame refreshes it, which bumps
  // the stamp.
  const uint32_t stamp = Gao::GetRayStamp();
  // The frame's address alone would not show that the owner moved, so the stamp is compared too;
  // the local box catches geometry whose bounds changed in place.
  if (c.valid && c.stamp == stamp && c.frame == frameWord && c.geometry == mp_Geometry &&
      c.localLo == box.t_Min && c.localHi == box.t_Max) {
    *lo = c.lo;
    *hi = c.hi;
    return true;
  }
  ColmapWorldBox(box, *static_cast<const Transform*>(frameWord), lo, hi);
  c = WorldBoxCache{*lo, *hi, box.t_Min, box.t_Max, frameWord, mp_Geometry, stamp, true};
  return true;
}

bool Modifier_COB::GetRayCastBounds(mth::Vector3* min, mth::Vector3* max) {
  if (!mp_Geometry || !min || !max) return false;
  Gao* owner = GetOwnerGao();
  // Uses the same cache as RayCast, so both work with the same box.
  return WorldBox(owner ? &owner->GetGlobalMatrix() : &mth::g_IdentityTransform, min, max);
}

// The result carries the nearest hit so far and the place of the last one. After a miss only the
// last-hit fields may have changed, reset because they belonged to another colmap.
bool Modifier_COB::RayCast(const mth::Vector3& from, const mth::Vector3& to, void* resultWord, void* filterWord) {
  auto* result = static_cast<RayCastResult*>(resultWord);
  Gao* owner = GetOwnerGao();
  if (!result || !owner || !(owner->mu32_ControlFlags & Gao::kCtrlApplied)) return false;
  if (!(mu32_Flags & kRayCastFlags) || (mu32_Flags & kNoRayCastFlag)) return false;
  if (mu16_ColmapType != g_ColmapRayCastType || !mp_Geometry) return false;
  static const ObjectFilter kNoFilter = {};
  const ObjectFilter* filter = static_cast<const ObjectFilter*>(filterWord);
  // No filter means the world's default one; without a world manager the empty filter is used,
  // which rejects nothing.
  if (!filter) {
    WorldManager* world = WorldManager::Get();
    filter = world ? world->GetDefaultFilter() : &kNoFilter;
  }
  if (!ColmapPassesObjectFilters(mu32_CrossableMask, *filter)) return false;

  // Element and triangle numbers are only meaningful within the colmap that was hit, so they are
  // not used as a hint for another one.
  if (result->mp_LastColmap != this) {
    result->mp_LastColmap = nullptr;
    result->mi32_LastElement = result->mi32_LastTriangle = -1;
  }
  const Transform& frame = owner->GetGlobalMatrix();
  // The result shows this colmap's libraries only during its own test. A return added before the
  // restoring lines must put the saved ones back as well.
  const void* savedGame = result->mp_GameMaterials;
  const void* savedSound = result->mp_SoundMaterials;
  result->mp_GameMaterials = mp_GameMaterials;
  result->mp_SoundMaterials = mp_SoundMaterials;

  zev::GeometryRay ray;
  const mth::Vector3 direction = to - from;
  // On entry the distance limits the search; after a hit it holds the distance of the hit.
  ray.mf_Distance = direction.Length();
  // Another modifier of this cast hit already: only a nearer hit counts.
  if (result->mp_HitModifier && result->mf_HitDistance < ray.mf_Distance) ray.mf_Distance = result->mf_HitDistance;
  mth::Vector3 boxLo, boxHi;
  // A ray of zero length skips the box test, since its unit direction would divide by zero. The
  // length is taken afresh because mf_Distance may already be shortened: a ray of 10 with an
  // earlier hit at 4 is tested over 4 units.
  if (ray.mf_Distance > 0.0f && WorldBox(&frame, &boxLo, &boxHi) &&
      ColmapSegmentMissesBounds(boxLo, boxHi, from, direction * (1.0f / direction.Length()), ray.mf_Distance)) {
    result->mp_GameMaterials = savedGame;
    result->mp_SoundMaterials = savedSound;
    return false;
  }
  if (result->mu32_Flags & RayCastResult::kStopAtFirstHit) ray.mu8_Flags |= zev::GeometryRay::kFirstHit;
  // Goes in with the place of the last hit and comes back with the element and triangle of this
  // one.
  zev::GeometryHint hint;
  hint.mi_Element = result->mi32_LastElement;
  hint.mi_Triangle = result->mi32_LastTriangle;
  ColmapMaterialFilter materials(mp_GameMaterials, *filter);
  const bool hit = zev::GeometryQuery::RayCast(*mp_Geometry, frame, from, direction, ray, hint,
                                               ColmapHasMaterialFilters(*filter) ? &materials : nullptr);
  result->mp_GameMaterials = savedGame;
  result->mp_SoundMaterials = savedSound;
  if (!hit) return false;

  const int32_t element = hint.mi_Element;
  const int32_t triangle = hint.mi_Triangle;
  result->m_HitPoint = ray.m_Point;
  result->m_HitNormal = ray.m_Normal;
  result->mf_HitDistance = ray.mf_Distance;
  result->mai32_HitIndex[0] = element;
  result->mai32_HitIndex[1] = triangle;
  result->mp_HitModifier = this;
  // An earlier hit in the same cast may have filled in a part, so both part fields are reset.
  result->mp_HitPart = nullptr;
  result->mi32_PartIndex = -1;
  const zev::GeometryView view = zev::GeometryQuery::View(*mp_Geometry);
  // An element of -1 or one beyond the table gives the tag -1 instead of reading outside it.
  const bool inTable = view.mp_Elements && element >= 0 && static_cast<uint32_t>(element) < view.mu32_ElementCount;
  result->mi32_ElementTag = inTable ? view.mp_Elements[element].mu16_Material : -1;
  // Entry word 0 selects the game material and word 1 the sound material. Without a library the
  // pointer becomes null, so none is left over from an earlier hit.
  result->mp_GameMaterial =
      mp_GameMaterials
          ? GameMaterialLibrary::Find(mp_GameMaterials, zev::GeometryQuery::GetEntryWord(*mp_Geometry, 0, element, triangle))
          : nullptr;
  result->mp_SoundMaterial =
      mp_SoundMaterials
          ? GameMaterialLibrary::Find(mp_SoundMaterials, zev::GeometryQuery::GetEntryWord(*mp_Geometry, 1, element, triangle))
          : nullptr;
  // Lets the next cast that uses this result object start from the triangle just hit.
  result->mp_LastColmap = this;
  result->mi32_LastElement = element;
  result->mi32_LastTriangle = triangle;
  return true;
}

}  // namespace physics
