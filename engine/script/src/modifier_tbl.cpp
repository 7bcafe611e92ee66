/*
 * Keeps objects attached to the bones of a skeleton. An entry is either linked, an outside object
 * that just follows a bone, or owned, an object the table built from a template; kEntryLinked
 * tells them apart and decides whether letting go also destroys. Reinit finds the bone source on
 * the owner, then SetShape replaces the owned objects with those of one shape. PrepareFrame moves
 * the entries to their bones before the owned objects prepare their modifiers. Operations such as
 * Apply and Init are handed on to the owned objects through ForOwned.
 */
#include "script/modifier_tbl.h"

#include <new>
#include <utility>

#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"
#include "kernel/services/renderer/visuals.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/group.h"
#include "world/objectfilter.h"
#include "world/tableshape.h"
#include "world/worldmanager.h"

namespace script {

com::InterfacePointer<TableServicesInterface> g_pTableServices("script::TableServicesInterface");

namespace {

constexpr uint32_t kTblVisualKind = 3;
constexpr uint32_t kTblOwnerPasses = Gao::kPassSectors | Gao::kPassBounds;

// A visual modifier whose geometry is skinned: the object then takes the
// pose of the bone source as its own.
bool TblHasSkinnedVisual(Gao* object) {
  renderer::VisualsInterface* render = renderer::g_pVisuals.Get();
  // Without a renderer nothing counts as skinned, so LinkObject then adds a plain link without the
  // pose flag.
  if (render == nullptr) return false;
  for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
    Modifier* m = object->GetModifierAt(i);
    if (m == nullptr || m->mu32_Kind != kTblVisualKind) continue;
    renderer::InstanceHandle* instance = m->GetVisual();
    renderer::VisualsInterface::VisualInstanceState state;
    if (instance != nullptr && render->DescribeVisualInstance(instance, &state) && state.mb_SkinnedGeometry)
      return true;
  }
  return false;
}

Transform TblPlacement(const mth::Matrix44& offset, const mth::Matrix44& bone) {
  mth::Matrix44 m;
  // The offset is applied first and the bone second, so the offset is expressed in the bone's
  // frame. An offset of 1 along x on an unrotated bone at x = 10 puts the object at x = 11.
  m.MultiplyAffine(offset, bone);
  Transform t;
  t.SetFromMatrix(m);
  return t;
}

}  // namespace

Modifier_TBL::Modifier_TBL() { mu32_Kind = kKind; }

Modifier_TBL::~Modifier_TBL() {
  // Objects must not keep a link to a table that is gone.
  Clear();
  ReleaseVolume();
}

Modifier* Modifier_TBL::Create(void* owner, Modifier* existing) {
  // An existing modifier is taken over without a new allocation; null comes back when the
  // allocation fails.
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) Modifier_TBL;
  if (made != nullptr) made->mp_Owner = owner;
  return made;
}

void Modifier_TBL::SetShapeData(GaoList* templates, TableShapeList* shapes) {
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader != nullptr) {
    // New references are taken before ReleaseShapeData drops the old ones. When the same list is
    // set again, its count goes from 1 to 2 and back to 1; the other order would pass through 0
    // and could free data still in use.
    if (templates != nullptr) preloader->AddRef(templates);
    if (shapes != nullptr) preloader->AddRef(shapes);
  }
  ReleaseShapeData();
  mp_Templates = templates;
  mp_Shapes = shapes;
}

void Modifier_TBL::ReleaseShapeData() {
  // The loaded data belongs to the preloader; each holder drops its
  // reference (without a preloader the data's maker keeps it).
  if (loa::Interface* preloader = loa::g_pInterface) {
    if (mp_Templates != nullptr) preloader->Release(mp_Templates);
    if (mp_Shapes != nullptr) preloader->Release(mp_Shapes);
  }
  mp_Templates = nullptr;
  mp_Shapes = nullptr;
}

void Modifier_TBL::ReleaseVolume() {
  if (mp_Volume != nullptr) mp_Volume->Release();
  mp_Volume = nullptr;
}

// Calls f for the objects the table made itself, in the order of their ids. The loop stands on the
// map while f runs, so f must not erase the entry it was called for.
template <class F>
void Modifier_TBL::ForOwned(F&& f) const {
  for (const auto& [id, entry] : m_Entries)
    if ((entry.mu32_Flags & kEntryLinked) == 0 && entry.mp_Object != nullptr) f(entry.mp_Object);
}

// Ids come from a counter that goes back to 0 only in Clear, so the order of the map is also the
// order of adding. The identity offset puts an object right on its bone; SetShape writes the
// link's offset afterwards.
int32_t Modifier_TBL::AddEntry(uint32_t channel, int32_t shapeEntry, Gao* object, uint32_t flags) {
  const int32_t id = mi32_NextId++;
  Entry& entry = m_Entries[id];
  entry.mu32_Channel = channel;
  entry.mi32_ShapeEntry = shapeEntry;
  entry.m_Offset = mth::Matrix44::Identity();
  entry.mp_Object = object;
  entry.mu32_Flags = flags;
  return id;
}

// Adds an outside object without taking ownership and returns its id, or -1 for null. An object
// with a skinned visual but no Modifier_SKL of its own also gets kEntryPose, so that
// OnSkeletonPose reaches its modifiers. Linking twice adds a second entry; FindLinkedEntry tells a
// caller whether there is one already.
int32_t Modifier_TBL::LinkObject(uint32_t channel, Gao* object) {
  if (object == nullptr) return -1;
  object->SetTableLink(GetOwnerGao(), mp_BoneSource, this);
  if (object->GetModifier(Modifier_SKL::kKind, 0) == nullptr && TblHasSkinnedVisual(object)) {
    if (mp_BoneSource != nullptr) mp_BoneSource->BindModifiersOf(object);
    object->UpdateSectorRegistration(Gao::kPassBounds);
    return AddEntry(channel, -1, object, kEntryLinked | kEntryPose);
  }
  return AddEntry(channel, -1, object, kEntryLinked);
}

// Drops the entry without destroying its object, even an owned one; an unknown id is ignored.
void Modifier_TBL::RemoveEntry(int32_t id) {
  const auto it = m_Entries.find(id);
  if (it == m_Entries.end()) return;
  if (it->second.mp_Object != nullptr) it->second.mp_Object->ClearTableLink();
  m_Entries.erase(it);
}

int32_t Modifier_TBL::FindLinkedEntry(const Gao* object) const {
  for (const auto& [id, entry] : m_Entries)
    if (entry.mp_Object == object && (entry.mu32_Flags & kEntryLinked)) return id;
  return -1;
}

const Modifier_TBL::Entry* Modifier_TBL::FindEntryOf(const Gao* object) const {
  for (const auto& [id, entry] : m_Entries)
    if (entry.mp_Object == object) return &entry;
  return nullptr;
}

// Linked objects are merely let go here, while owned ones are destroyed at once, unlike in
// ReleaseOwnedObjects, which queues them.
void Modifier_TBL::Clear() {
  // The map is taken first: destroying an owned object asks the table to
  // drop its entry, which must not touch the map being walked.
  std::map<int32_t, Entry> entries;
  entries.swap(m_Entries);
  mi32_NextId = 0;
  for (auto& [id, entry] : entries) {
    Gao* object = entry.mp_Object;
    if (object == nullptr) continue;
    object->ClearTableLink();
    if ((entry.mu32_Flags & kEntryLinked) == 0) object->Destroy(false, false);
  }
}

void Modifier_TBL::UnlinkAll() {
  for (auto it = m_Entries.begin(); it != m_Entries.end();) {
    if (it->second.mu32_Flags & kEntryLinked) {
      if (it->second.mp_Object != nullptr) it->second.mp_Object->ClearTableLink();
      it = m_Entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes the owned objects out and leaves the linked ones in place. Applying and rendering are
// switched off right away because the queued destruction comes later.
void Modifier_TBL::ReleaseOwnedObjects() {
  for (auto it = m_Entries.begin(); it != m_Entries.end();) {
    Gao* object = it->second.mp_Object;
    if ((it->second.mu32_Flags & kEntryLinked) != 0 || object == nullptr) {
      ++it;
      continue;
    }
    object->SetApplyWanted(false);
    object->RefreshApplyState();
    object->SetRenderWanted(false);
    object->RefreshRenderState();
    // The object outlives its entry by a frame; it must not reach back
    // into a table that may be gone by then.
    object->ClearTableLink();
    object->QueueDestroy(1);
    it = m_Entries.erase(it);
  }
}

int32_t Modifier_TBL::FindTemplateIndex(uint32_t key) const {
  if (mp_Templates == nullptr) return -1;
  for (uint32_t i = 0; i < mp_Templates->GetCount(); ++i)
    if (mp_Templates->GetId(i) == key) return static_cast<int32_t>(i);
  return -1;
}

uint32_t Modifier_TBL::GetShapeCount() const { return mp_Shapes != nullptr ? mp_Shapes->mu32_Count : 0; }

// Replaces the owned objects with those of shape n, counted from 1; zero or less leaves none. For
// n = 3 the current shape becomes 2 and mp_Shapes[2] is read. With a list of four, n = 5 still
// stores 4, but 4 < 4 fails and nothing is placed. Without a bone source, its definition or a
// shape list, the call returns before it touches the old objects.
void Modifier_TBL::SetShape(int32_t n) {
  if (mp_BoneSource == nullptr || mp_BoneSource->GetDefinition() == nullptr || mp_Shapes == nullptr) return;
  ReleaseOwnedObjects();
  Gao* owner = GetOwnerGao();
  if (n <= 0) {
    mi32_CurrentShape = -1;
    if (owner != nullptr) owner->UpdateSectorRegistration(kTblOwnerPasses);
    return;
  }
  mi32_CurrentShape = n - 1;
  // A shape number past the list places nothing.
  if (static_cast<uint32_t>(n - 1) < mp_Shapes->mu32_Count && mp_Shapes->mp_Shapes != nullptr) {
    const TableShape& shape = mp_Shapes->mp_Shapes[n - 1];
    const SkeletonDef* def = mp_BoneSource->GetDefinition();
    for (uint32_t i = 0; i < shape.linkCount; ++i) {
      const TableLink& link = shape.links[i];
      // A link that can't be placed is skipped on its own, be it for this id, an unknown template,
      // a channel without a bone or a failed creation; the rest of the shape is still placed.
      if (link.m_memberId == 0xFFFFFFFFu) continue;
      const int32_t index = FindTemplateIndex(link.m_memberId);
      if (index < 0) continue;
      const int32_t rank = def->GetRankByChannel(link.m_channel);
      mth::Matrix44 bone;
      if (rank < 0 || !mp_BoneSource->GetBoneGlobalMatrix(static_cast<uint32_t>(rank), &bone)) continue;
      Gao* object = CreateBoneObject(mp_Templates->GetMember(static_cast<uint32_t>(index)));
      if (object == nullptr) continue;
      object->SetGlobalMatrix(TblPlacement(link.m_offset, bone), true, true);
      const int32_t id = AddEntry(link.m_channel, static_cast<int32_t>(link.m_linkId), object, kEntryPose);
      // AddEntry left an identity offset; without this line UpdateLinksPosition would move the
      // object onto the bare bone.
      m_Entries[id].m_Offset = link.m_offset;
    }
  }
  // This comes after the new entries are in, so a volume rebuilt from here covers them.
  if (owner != nullptr) owner->UpdateSectorRegistration(kTblOwnerPasses);
}

Gao* Modifier_TBL::CreateBoneObject(Gao* templateObject) {
  Gao* owner = GetOwnerGao();
  if (templateObject == nullptr || owner == nullptr) return nullptr;
  Gao* object = new Gao;
  if (object == nullptr || !object->InitAsPlaceholder(big::InvalidKey)) {
    delete object;
    return nullptr;
  }
  object->mu32_StateFlags |= Gao::kStateTableLinked | Gao::kStateTableMember;
  object->SetTableLink(owner, mp_BoneSource, this);
  object->mp_World = owner->mp_World;
  object->mu32_StateFlags |= Gao::kStateQueuedNew;
  object->mu8_StoredByte = owner->mu8_StoredByte;
  object->ActivateNewObject();
  if (WorldManager* worlds = WorldManager::Get()) worlds->AddObject(object);
  constexpr uint32_t kWishes = Gao::kCtrlApplyWish | Gao::kCtrlRenderWish;
  // Just the two wish bits come from the template. If the object has both and the template has
  // only the apply wish, the mask clears both and the OR puts apply back, so the render wish ends
  // up off.
  object->mu32_ControlFlags = (object->mu32_ControlFlags & ~kWishes) | (templateObject->mu32_ControlFlags & kWishes);
  object->MergeAllModifiers(templateObject, true);
  // The flag is raised again for a second activation, which runs with the merged modifiers in
  // place; the first ran before the merge.
  object->mu32_StateFlags |= Gao::kStateQueuedNew;
  object->ActivateNewObject();
  for (uint32_t i = 0; i < 8; ++i) object->mau16_Sectors[i] = owner->mau16_Sectors[i];
  object->mu8_SectorCount = owner->mu8_SectorCount;
  if (mp_BoneSource != nullptr) mp_BoneSource->BindModifiersOf(object);
  return object;
}

// Moves linked and owned objects alike, using the bone matrices as they are now. An entry whose
// channel has no bone keeps its last position.
void Modifier_TBL::UpdateLinksPosition() {
  if (mp_BoneSource == nullptr || mp_BoneSource->GetDefinition() == nullptr) return;
  const SkeletonDef* def = mp_BoneSource->GetDefinition();
  for (auto& [id, entry] : m_Entries) {
    if (entry.mp_Object == nullptr) continue;
    const int32_t rank = def->GetRankByChannel(entry.mu32_Channel);
    mth::Matrix44 bone;
    if (rank < 0 || !mp_BoneSource->GetBoneGlobalMatrix(static_cast<uint32_t>(rank), &bone)) continue;
    entry.mp_Object->SetGlobalMatrix(TblPlacement(entry.m_Offset, bone), true, true);
  }
}

// Gives the bare bone matrix without the entry's offset; false means no entry or no bone.
bool Modifier_TBL::GetBoundBoneMatrix(const Gao* object, mth::Matrix44* out) const {
  const Entry* entry = FindEntryOf(object);
  if (entry == nullptr || mp_BoneSource == nullptr || mp_BoneSource->GetDefinition() == nullptr) return false;
  const int32_t rank = mp_BoneSource->GetDefinition()->GetRankByChannel(entry->mu32_Channel);
  return rank >= 0 && mp_BoneSource->GetBoneGlobalMatrix(static_cast<uint32_t>(rank), out);
}

Gao* Modifier_TBL::FindObject(uint32_t channel, int32_t shapeEntry) const {
  for (const auto& [id, entry] : m_Entries)
    if (entry.mu32_Channel == channel && entry.mi32_ShapeEntry == shapeEntry) return entry.mp_Object;
  return nullptr;
}

uint32_t Modifier_TBL::CountOwnedObjects() const {
  uint32_t count = 0;
  ForOwned([&](Gao*) { ++count; });
  return count;
}

void Modifier_TBL::CollectOwnedObjects(std::vector<Gao*>* out) const {
  // Linked entries are counted here though they are not collected: with 2 pointers already in out
  // and 5 entries, one of them linked, room is made for 7 and 6 are used.
  out->reserve(out->size() + m_Entries.size());
  ForOwned([&](Gao* object) { out->push_back(object); });
}

// Modifier operations.

void Modifier_TBL::Unregister(bool destroy) {
  // A false from Release ends the call before anything is torn down; without a preloader the
  // teardown goes ahead at once.
  if (loa::Interface* preloader = loa::g_pInterface; preloader != nullptr && !preloader->Release(this)) return;
  ReleaseVolume();
  Modifier::Unregister(false);
  ReleaseShapeData();
  Clear();
  if (destroy) delete this;
}

// Rebuilds the table from its settings. Both sorts of entries go, so outside objects have to be
// linked again afterwards. A negative skeleton index, or no such skeleton on the owner, leaves the
// table empty.
void Modifier_TBL::Reinit() {
  Modifier::Reinit();
  Clear();
  Gao* owner = GetOwnerGao();
  mp_BoneSource = nullptr;
  if (owner != nullptr && mi32_SkeletonIndex >= 0)
    mp_BoneSource = Modifier::As<Modifier_SKL>(
        owner->GetModifier(Modifier_SKL::kKind, static_cast<uint32_t>(mi32_SkeletonIndex)));
  if (mp_BoneSource != nullptr) SetShape(mi32_StartShape);
}

uint32_t Modifier_TBL::GetCapabilities() {
  uint32_t capabilities = kCapability;
  ForOwned([&](Gao* object) { capabilities |= object->GetModifierCapabilities(); });
  return capabilities;
}

void Modifier_TBL::Apply(float step) {
  ForOwned([step](Gao* object) {
    if (object->IsApplied()) object->UpdateModifiers(step);
  });
}

// Positions come first, so that the modifiers prepared below see the object where its bone is now.
// Comparing with the whole mask asks for both bits: an object in the render list without apply
// wanted is left out.
void Modifier_TBL::PrepareFrame(float step) {
  UpdateLinksPosition();
  constexpr uint32_t kPrepared = Gao::kCtrlInRenderList | Gao::kCtrlApplyWanted;
  ForOwned([step](Gao* object) {
    if ((object->mu32_ControlFlags & kPrepared) == kPrepared) object->PrepareModifiersForFrame(step);
  });
}

void Modifier_TBL::Update(uint32_t changes) {
  if (changes & Gao::kPassSectors)
    ForOwned([changes](Gao* object) {
      if (object->mu32_ControlFlags & Gao::kCtrlRenderCap) object->UpdateSectorRegistration(changes);
    });
  if (changes & Gao::kPassBounds) RebuildVolume();
}

void Modifier_TBL::RebuildVolume() {
  ReleaseVolume();
  Gao* owner = GetOwnerGao();
  if (owner == nullptr) return;
  mth::Matrix44 ownerMatrix, ownerInverse;
  owner->GetGlobalMatrix().GetMatrix(ownerMatrix);
  // The inverse leads from the world into the owner's frame. With unrotated matrices, an owner at
  // x = 10 and an object at x = 12 give a box around x = 2.
  ownerInverse.InvertAffine(ownerMatrix);
  BoxBounds merged;
  bool any = false;
  ForOwned([&](Gao* object) {
    BoundingVolume* volume = object->GetBoundingVolume();
    if (volume == nullptr) return;
    mth::Matrix44 objectMatrix, toOwner;
    object->GetGlobalMatrix().GetMatrix(objectMatrix);
    toOwner.MultiplyAffine(objectMatrix, ownerInverse);
    BoxBounds box;
    volume->GetTransformedBounds(toOwner, box);
    for (int k = 0; k < 3; ++k) {
      // Until a first box is in, its bounds are copied whatever merged holds. After that, minima
      // of 2 and then -1 leave -1, and maxima of 5 and then 3 leave 5.
      if (!any || box.t_Min[k] < merged.t_Min[k]) merged.t_Min[k] = box.t_Min[k];
      if (!any || box.t_Max[k] > merged.t_Max[k]) merged.t_Max[k] = box.t_Max[k];
    }
    any = true;
  });
  // A box in the owner's frame, so it follows the owner; none when the
  // pool is exhausted.
  if (any) mp_Volume = BoundingVolume::New<OOBox>(merged);
}

void Modifier_TBL::OnSkinMatrices(uint32_t boneCount, const mth::Matrix44* bones, const mth::Matrix44* inverseBindPoses,
                                  const uint32_t* channelIds) {
  ForOwned([&](Gao* object) {
    for (uint32_t i = 0; i < object->GetModifierCount(); ++i)
      if (Modifier* m = object->GetModifierAt(i)) m->OnSkinMatrices(boneCount, bones, inverseBindPoses, channelIds);
  });
}

// Goes by kEntryPose and not by ownership, so linked objects with a skinned visual get the pose as
// well as shape objects.
void Modifier_TBL::OnSkeletonPose(const mth::Matrix44* pose, const mth::Vector3* reference, uint32_t count) {
  for (auto& [id, entry] : m_Entries) {
    if ((entry.mu32_Flags & kEntryPose) == 0 || entry.mp_Object == nullptr) continue;
    for (uint32_t i = 0; i < entry.mp_Object->GetModifierCount(); ++i)
      if (Modifier* m = entry.mp_Object->GetModifierAt(i)) m->OnSkeletonPose(pose, reference, count);
  }
}

void Modifier_TBL::SetViewportVisibility(uint32_t a, uint32_t b) {
  for (auto& [id, entry] : m_Entries)
    if (entry.mp_Object != nullptr) entry.mp_Object->SetModifiersViewportVisibility(a, b);
}

// Copies the settings but no entries; Reinit on the copy builds its objects. The lists are shared,
// with references of the copy's own. The skeleton goes over as an index because mp_BoneSource was
// found on this table's owner, not the new one.
Modifier* Modifier_TBL::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = Modifier::As<Modifier_TBL>(Create(newOwner, existing));
  if (copy == nullptr) return nullptr;
  copy->SetShapeData(mp_Templates, mp_Shapes);
  copy->mi32_StartShape = mi32_StartShape;
  copy->mi32_SkeletonIndex = mi32_SkeletonIndex;
  CopyBaseTo(newOwner, copy);
  return copy;
}

// Tests the owned objects that are awake and accepted by the filter. With kStopAtFirstHit the walk
// ends at the first hit in id order, which need not be the nearest; a null result pointer makes it
// go through them all.
bool Modifier_TBL::RayCast(const mth::Vector3& from, const mth::Vector3& to, void* result, void* filter) {
  auto* cast = static_cast<RayCastResult*>(result);
  const auto* objectFilter = static_cast<const ObjectFilter*>(filter);
  WorldManager* worlds = WorldManager::Get();
  bool hit = false;
  for (auto& [id, entry] : m_Entries) {
    Gao* object = entry.mp_Object;
    if ((entry.mu32_Flags & kEntryLinked) != 0 || object == nullptr || object->IsAsleep()) continue;
    if (worlds != nullptr && !worlds->FilterAcceptsObject(object, objectFilter)) continue;
    if (!object->CastRay(from, to, cast, objectFilter)) continue;
    hit = true;
    if (cast != nullptr && (cast->mu32_Flags & RayCastResult::kStopAtFirstHit)) return true;
  }
  return hit;
}

// Reads the templates and not the placed objects, so the current shape has no influence. The first
// and third outputs gather minima, the second and fourth maxima; on false they are left untouched.
bool Modifier_TBL::GetWorldExtents(mth::Vector3* a, mth::Vector3* b, mth::Vector3* c, mth::Vector3* d) {
  if (mp_Templates == nullptr) return false;
  bool any = false;
  for (uint32_t i = 0; i < mp_Templates->GetCount(); ++i) {
    Gao* t = mp_Templates->GetMember(i);
    if (t == nullptr) continue;
    for (uint32_t j = 0; j < t->GetModifierCount(); ++j) {
      Modifier* m = t->GetModifierAt(j);
      mth::Vector3 e[4];
      if (m == nullptr || !m->GetWorldExtents(&e[0], &e[1], &e[2], &e[3])) continue;
      for (int k = 0; k < 3; ++k) {
        if (!any || e[0][k] < (*a)[k]) (*a)[k] = e[0][k];
        if (!any || e[1][k] > (*b)[k]) (*b)[k] = e[1][k];
        if (!any || e[2][k] < (*c)[k]) (*c)[k] = e[2][k];
        if (!any || e[3][k] > (*d)[k]) (*d)[k] = e[3][k];
      }
      any = true;
    }
  }
  return any;
}

void Modifier_TBL::SetApplied(bool, uint32_t) {
  ForOwned([](Gao* object) { object->RefreshApplyState(); });
}

void Modifier_TBL::SetRendered(bool) {
  Update(0x1);
  ForOwned([](Gao* object) { object->RefreshRenderState(); });
}

bool Modifier_TBL::GetBoundingBox(void* out) {
  auto* box = static_cast<BoundingBox*>(out);
  Gao* owner = GetOwnerGao();
  // A false from here leaves the caller's box as it was, while one at the end comes after it was
  // emptied.
  if (box == nullptr || owner == nullptr || m_Entries.empty()) return false;
  box->SetEmpty();
  Transform inverse;
  inverse.SetInverse(owner->GetGlobalMatrix());
  mth::Matrix44 toOwner;
  inverse.GetMatrix(toOwner);
  bool any = false;
  ForOwned([&](Gao* object) {
    BoundingBox own;
    if (!object->GetBoundingBox(&own)) return;
    mth::Matrix44 world;
    object->GetGlobalMatrix().GetMatrix(world);
    box->Merge(toOwner.TransformPoint(world.TransformPoint(own.m_Min)));
    box->Merge(toOwner.TransformPoint(world.TransformPoint(own.m_Max)));
    any = true;
  });
  return any;
}

bool Modifier_TBL::GetWorldBoundingBox(void* out, uint32_t option) {
  auto* box = static_cast<BoundingBox*>(out);
  if (box == nullptr || m_Entries.empty()) return false;
  box->SetEmpty();
  ForOwned([&](Gao* object) {
    BoundingBox one;
    if (!object->GetWorldBoundingBox(&one, option)) return;
    box->Merge(one.m_Min);
    box->Merge(one.m_Max);
  });
  return true;
}

void Modifier_TBL::Init() {
  ForOwned([](Gao* object) { object->InitModifiers(); });
}

bool Modifier_TBL::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  if (TableServicesInterface* services = g_pTableServices.Get())
    return services->LoadTable(owner, key, slot, ownerKey);
  return Modifier::Load(owner, key, slot, ownerKey);
}

void Modifier_TBL::RegisterAILibrary() {
  if (TableServicesInterface* services = g_pTableServices.Get()) services->RegisterTableLibrary(kKind);
}

void Modifier_TBL::ResolveReferences() {
  if (TableServicesInterface* services = g_pTableServices.Get()) services->ResolveTable(this);
}

// The world's view.

com::ClassDescriptor g_ObjectTableDescriptor = com::MakeDescriptor<ObjectTableService>("script::ObjectTable");

void ObjectTableService::DropEntry(Modifier* table, Gao* object) {
  Modifier_TBL* t = Modifier::As<Modifier_TBL>(table);
  if (t == nullptr) return;
  for (const auto& [id, entry] : t->GetEntries())
    if (entry.mp_Object == object) {
      // This erases the element the loop stands on, so the walk has to end right after it.
      t->RemoveEntry(id);
      return;
    }
}

void ObjectTableService::UnlinkAll(Modifier* table) {
  if (Modifier_TBL* t = Modifier::As<Modifier_TBL>(table)) t->UnlinkAll();
}

bool ObjectTableService::GetBoundBoneMatrix(Modifier* table, const Gao* object, mth::Matrix44* bone) {
  const Modifier_TBL* t = Modifier::As<Modifier_TBL>(table);
  return t != nullptr && bone != nullptr && t->GetBoundBoneMatrix(object, bone);
}

}  // namespace script
