// Group membership, member collection, group bounding boxes and the
// hierarchy order of member lists.
#include "world/group.h"

#include <algorithm>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kernel/text/textroutines.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/world.h"
#include "world/worldmanager.h"

// All eight corners are transformed because a rotation can make any of them the extreme one. The
// bits of c pick them: c = 5 takes maximum x, minimum y and maximum z. The result is merged into
// out, so the caller must have emptied or filled it first.
void BoundingBox::MergeCornersInto(BoundingBox& out, const Transform& t) const {
  mth::Matrix44 m;
  t.GetMatrix(m);
  for (int c = 0; c < 8; ++c) {
    const mth::Vector3 corner((c & 1) ? m_Max.x : m_Min.x, (c & 2) ? m_Max.y : m_Min.y, (c & 4) ? m_Max.z : m_Min.z);
    out.Merge(m.TransformPoint(corner));
  }
}

Modifier_GRP::~Modifier_GRP() {
  // The shared list is the preloader's: this group gives its reference back.
  if (mp_SharedData != nullptr && (loa::g_pInterface == nullptr || loa::g_pInterface->Release(mp_SharedData)))
    GaoList::Destroy(mp_SharedData);
  mp_SharedData = nullptr;
  // Own members leave the group for the owner's world; those the engine
  // world lists (copies made with the group) go with it.
  Gao* owner = GetOwnerGao();
  WorldManager* world = WorldManager::Get();
  std::vector<Gao*> members;
  // The list is emptied before any member is destroyed, so work done by Destroy cannot disturb
  // this loop.
  members.swap(m_Members);
  for (Gao* member : members) {
    // Members that have since moved to another group are left as they are.
    if (member == nullptr || member->mp_GroupFather != this) continue;
    member->mp_GroupFather = nullptr;
    if (owner != nullptr) member->mp_World = owner->mp_World;
    if (world != nullptr && world->GetObjectList().Find(member) >= 0 &&
        !(member->mu32_StateFlags & Gao::kStateDestroyQueued))
      member->Destroy(false, false);
  }
}

uint32_t Modifier_GRP::GetMemberCount() const {
  // A shared list takes the place of the group's own members. The own count can include empty
  // slots, so callers must expect null from GetMember.
  return mp_SharedData != nullptr ? mp_SharedData->GetCount() : static_cast<uint32_t>(m_Members.size());
}

Gao* Modifier_GRP::GetMember(uint32_t i) const {
  if (mp_SharedData != nullptr) return i < mp_SharedData->GetCount() ? mp_SharedData->GetMember(i) : nullptr;
  return i < m_Members.size() ? m_Members[i] : nullptr;
}

bool Modifier_GRP::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_GRP::ReadResource, owner, ownerKey);
}

Modifier* Modifier_GRP::Create(void* owner, Modifier* existing) {
  return kindload::Create<Modifier_GRP>(owner, existing);
}

// A shared list is only referenced once more, while own members are duplicated one by one. If the
// world manager or either owner is missing, the copy is returned without members.
Modifier* Modifier_GRP::Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) {
  auto* copy = static_cast<Modifier_GRP*>(Create(newOwner, existing));
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  copy->mu32_DuplicateMembers = copyFlags;
  if (mp_SharedData != nullptr) {
    copy->mp_SharedData = mp_SharedData;
    if (loa::g_pInterface != nullptr) loa::g_pInterface->AddRef(mp_SharedData);
    return copy;
  }
  WorldManager* world = WorldManager::Get();
  Gao* oldOwner = GetOwnerGao();
  Gao* owner = copy->GetOwnerGao();
  if (world == nullptr || oldOwner == nullptr || owner == nullptr) return copy;
  Transform toOwner, relative, placed;
  toOwner.SetInverse(oldOwner->GetGlobalMatrix());
  for (Gao* member : m_Members) {
    if (member == nullptr) continue;
    // The member's place relative to the old owner is carried over to the new owner's initial
    // matrix. Without rotation, a member at x = 12 under an owner at x = 10 lands at x = 52 for an
    // owner starting at x = 50.
    relative.SetProduct(member->GetGlobalMatrix(), toOwner);
    placed.SetProduct(relative, owner->GetInitMatrix());
    Gao* made = world->DuplicateGao(member, &placed, big::InvalidKey);
    if (made == nullptr) continue;
    // A copy still in the new-object queue is activated at once and taken out of it, so the queue
    // does not process it again later.
    if (made->mu32_StateFlags & Gao::kStateQueuedNew) {
      world->ActivateNewObject(0, made);
      world->RemoveFromNewObjectList(made);
    }
    made->mp_GroupFather = copy;
    copy->m_Members.push_back(made);
  }
  return copy;
}

void Modifier_GRP::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void* Modifier_GRP::ReadResource(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  auto* group = new (std::nothrow) Modifier_GRP;
  bool ok = false;
  if (group != nullptr) {
    // The owner must be set before ReadFields, which takes the members' world from it.
    group->mp_Owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
    StreamReader reader(stream, false);
    // The kind is tested between header and fields, so a resource of another modifier kind is not
    // read as a group.
    ok = group->ReadHeader(reader) && group->mu32_Kind == kKind && group->ReadFields(reader, *key);
  }
  files->CloseFile(stream);
  if (!ok) {
    if (group != nullptr) group->Unregister(true);
    return nullptr;
  }
  return group;
}

// Reads the whole record before requesting anything, so a truncated file leaves no request
// pointing at a group that is about to go.
bool Modifier_GRP::ReadFields(StreamReader& reader, big::Key fileKey) {
  const uint32_t version = mu16_Revision;
  big::Key sharedKey = big::InvalidKey;
  if (reader.Read32(&sharedKey, "shared list") != 4) return false;
  std::vector<big::Key> keys;
  if (version >= 1) {
    uint32_t count = 0;
    if (reader.Read32(&count, "member count") != 4) return false;
    const uint64_t tail = kReservedBytes + (version >= 2 ? 4 : 0);
    // The sum is done in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass. Testing against the bytes left also bounds the reservation below.
    if (uint64_t(count) * 8 + tail > kindload::Remaining(reader)) return false;
    keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      big::Key member = big::InvalidKey;
      uint32_t unused = 0;
      if (reader.Read32(&member, "member") != 4 || reader.Read32(&unused, "unused") != 4) return false;
      keys.push_back(member);
    }
    if (!reader.GetStream()->Skip(static_cast<int32_t>(tail))) return false;
  }
  // Everything was read: the requests go out now.
  const Gao* owner = GetOwnerGao();
  // This value travels as the request's user argument, where Gao::Load picks it up as the member's
  // world.
  const uintptr_t world = reinterpret_cast<uintptr_t>(owner != nullptr ? owner->mp_World : nullptr);
  loa::Interface* preloader = loa::g_pInterface;
  if (sharedKey != big::InvalidKey && preloader != nullptr)
    preloader->RequestLoad(sharedKey, reinterpret_cast<void**>(&mp_SharedData), &GaoList::LoadKeys, 0, 0, true, fileKey);
  m_Members.clear();
  // The preloader writes through pointers into this storage, so nothing may make the vector grow
  // while requests wait.
  if (!keys.empty()) m_Members.reserve(keys.size());
  for (big::Key member : keys) {
    if (member == big::InvalidKey) {
      // Not shown: kept for whoever inspects the group.
      Str_Format(mac_HoleText, kHoleTextSize, "[GRP]ERR5029: GRP modifier $k%08X contains a hole.\n", fileKey);
      ++mu32_HoleCount;
      continue;
    }
    // The storage was reserved whole: the slots handed out do not move.
    m_Members.push_back(nullptr);
    if (preloader != nullptr)
      preloader->RequestLoad(member, reinterpret_cast<void**>(&m_Members.back()), &Gao::Load, 0, world, true, fileKey);
  }
  return true;
}

void Modifier_GRP::ResolveReferences() {
  if (mp_SharedData != nullptr) {
    mp_SharedData->ResolveKeys();
    return;
  }
  // Removing members that failed to load shifts the slots, so this may run only after their
  // requests have finished.
  m_Members.erase(std::remove(m_Members.begin(), m_Members.end(), nullptr), m_Members.end());
  Gao* owner = GetOwnerGao();
  WorldManager* manager = WorldManager::Get();
  for (Gao* member : m_Members) {
    // Father and world are set before the member's list is compacted, because that call resolves
    // the member's own modifiers and so descends into nested groups.
    member->mp_GroupFather = this;
    member->mp_World = owner != nullptr ? owner->mp_World : nullptr;
    if (manager != nullptr) manager->QueueGroupMember(member);
    member->CompactModifierList();
  }
}

void Modifier_GRP::OnLoaded() {
  if (mp_SharedData != nullptr) {
    mp_SharedData->NotifyLoaded();
    return;
  }
  for (Gao* member : m_Members)
    if (member != nullptr) member->BroadcastLoaded();
}

void Modifier_GRP::OnWorldLoaded() {
  // Unlike OnLoaded, this passes nothing on to a shared list.
  if (mp_SharedData != nullptr) return;
  for (Gao* member : m_Members)
    if (member != nullptr) member->NotifyWorldLoaded();
}

Modifier_GRP* Modifier_GRP::GroupOf(const Gao* object, uint16_t id) {
  return object ? static_cast<Modifier_GRP*>(object->GetModifierById(kKind, id)) : nullptr;
}

// Adds the top of the object's group chain, not always the object itself. If the object sits in a
// group owned by X, and X is in no group, X becomes the member. Nothing changes if the object is
// already under this group.
void Modifier_GRP::AddMember(Modifier_GRP* group, Gao* object, int32_t position) {
  if (!group || !object) return;
  // The object joins as the topmost head of its own chain of groups.
  Gao* head = object;
  for (Modifier* father = object->mp_GroupFather; father;) {
    if (father == group) return;
    Gao* owner = father->GetOwnerGao();
    if (!owner) break;
    head = owner;
    father = owner->mp_GroupFather;
  }
  // The head must not hold the group itself, directly or through nested
  // groups: the membership would become a cycle.
  for (Gao* o = group->GetOwnerGao(); o;) {
    if (o == head) return;
    o = o->mp_GroupFather ? o->mp_GroupFather->GetOwnerGao() : nullptr;
  }
  auto& members = group->m_Members;
  if (std::find(members.begin(), members.end(), head) != members.end()) return;
  // A negative position or one at or past the end appends: with three members, 3 appends and 1
  // inserts before the second.
  if (position < 0 || static_cast<size_t>(position) >= members.size())
    members.push_back(head);
  else
    members.insert(members.begin() + position, head);
  head->mp_GroupFather = group;
  // A group member is reached through its group, so it leaves the world's own object list.
  if (World* w = static_cast<World*>(head->mp_World)) w->RemoveObject(head);
}

// Appends each member followed by the contents of its nested groups. Empty slots are appended too,
// so callers must test for null. Only a group directly inside itself is guarded against; longer
// cycles must not exist.
void Modifier_GRP::CollectMembers(Modifier_GRP* group, std::vector<Gao*>& out) {
  if (!group) return;
  for (Gao* member : group->m_Members) {
    out.push_back(member);
    for (uint16_t id = 0;; ++id) {
      Modifier_GRP* inner = GroupOf(member, id);
      if (!inner) break;
      if (inner != group && inner->HasOwnMembers()) CollectMembers(inner, out);
    }
  }
}

// Mode bit 1 or 2 marks each object with a state flag so that it is listed once, and bit 1 wins if
// both are set. The flags stay set for the caller to clear. Mode 0 marks nothing, so an object
// reachable by two ways is listed twice.
void Gao::CollectGroupMembers(std::vector<Gao*>& out, uint32_t mode) {
  for (uint16_t id = 0;; ++id) {
    Modifier_GRP* group = Modifier_GRP::GroupOf(this, id);
    if (!group) break;
    for (Gao* member : group->m_Members) {
      if (!member || member == this) continue;
      if (mode & 1) {
        if (member->mu32_StateFlags & kStateQueuedNew) continue;
        member->mu32_StateFlags |= kStateQueuedNew;
      } else if (mode & 2) {
        if (member->mu32_StateFlags & kStateCollected) continue;
        member->mu32_StateFlags |= kStateCollected;
      }
      out.push_back(member);
      member->CollectGroupMembers(out, mode);
    }
  }
}

bool Gao::HasGroupMembers() const {
  // Being a member of a group is enough, even for an object that has no members itself.
  if (mp_GroupFather) return true;
  for (uint16_t id = 0;; ++id) {
    Modifier_GRP* group = Modifier_GRP::GroupOf(this, id);
    if (!group) return false;
    if (group->HasOwnMembers()) return true;
  }
}

namespace {

// Merges the box each modifier gives (get returns false for none); the
// number of modifiers that gave one.
template <class Get>
uint32_t MergeModifierBoxes(const Gao& object, BoundingBox* box, Get get) {
  box->SetEmpty();
  uint32_t found = 0;
  for (uint32_t i = 0; i < object.GetModifierCount(); ++i) {
    Modifier* m = object.GetModifierAt(i);
    BoundingBox part;
    // Each part starts empty, so a modifier cannot pass on bounds left from the one before.
    part.SetEmpty();
    if (m && get(m, &part)) {
      box->Merge(part);
      ++found;
    }
  }
  return found;
}

void SetCenteredBox(BoundingBox* box, const mth::Vector3& center, float half) {
  box->m_Min = center - mth::Vector3(half, half, half);
  box->m_Max = center + mth::Vector3(half, half, half);
}

}  // namespace

bool Gao::GetBoundingBox(BoundingBox* box) {
  // With no box from the modifiers, a cube of side 0.4 around the local origin stands in, so
  // callers get a usable box and the result is true.
  if (!MergeModifierBoxes(*this, box, [](Modifier* m, BoundingBox* part) { return m->GetBoundingBox(part); }))
    SetCenteredBox(box, mth::Vector3(), 0.2f);
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return true;
}

bool Gao::GetWorldBoundingBox(BoundingBox* box, uint32_t option) {
  if (!MergeModifierBoxes(*this, box,
                          [option](Modifier* m, BoundingBox* part) { return m->GetWorldBoundingBox(part, option); }))
    SetCenteredBox(box, GetGlobalPos(), 0.1f);
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return true;
}

bool Gao::GetGroupBoundingBox(BoundingBox* box) {
  // Members have a group father, so the call made for them below returns their plain box and does
  // not recurse. Nested members are not lost, as the collected list is already flat.
  if (mp_GroupFather || !HasGroupMembers()) return GetBoundingBox(box);
  std::vector<Gao*> members;
  CollectGroupMembers(members, 0);
  Transform inverse;
  inverse.SetInverse(GetGlobalMatrix());
  box->SetEmpty();
  for (Gao* member : members) {
    BoundingBox own;
    member->GetGroupBoundingBox(&own);
    Transform toHead;
    // Takes a member's box from its own frame through the world into the head's frame. The head's
    // own modifiers add nothing to the group box.
    toHead.SetProduct(member->GetGlobalMatrix(), inverse);
    own.MergeCornersInto(*box, toHead);
  }
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return !members.empty();
}

bool Gao::GetObjectsBoxRelative(Gao* const* objects, uint32_t count, BoundingBox* box, uint32_t option,
                                Gao* reference) {
  box->SetEmpty();
  const mth::Vector3 origin = reference ? reference->GetGlobalPos() : mth::Vector3();
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!objects[i]) continue;
    BoundingBox b;
    objects[i]->GetWorldBoundingBox(&b, option);
    // Only the position of the reference is subtracted, so the axes stay those of the world: with
    // the reference at x = 10, a box from 12 to 14 becomes 2 to 4.
    box->Merge(b.m_Min - origin);
    box->Merge(b.m_Max - origin);
    any = true;
  }
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return any;
}

// Orders the list so that a father precedes its children, keeping the values in step. With A
// father of B, B father of C and nonzero values, C, B, A is walked as a jump from C to B to A,
// which is placed; the next rounds place B and then C. Returns how many entries remain. Entries
// must not be null.
uint32_t MemberOrder::SortByHierarchy() {
  const size_t total = m_Objects.size();
  if (total == 0) return 0;
  auto listed = [this](const Gao* o) { return std::find(m_Objects.begin(), m_Objects.end(), o) != m_Objects.end(); };
  std::vector<Gao*> objects;
  std::vector<uint16_t> values;
  auto placed = [&objects](const Gao* o) { return std::find(objects.begin(), objects.end(), o) != objects.end(); };
  size_t i = 0;
  // Each round places one entry, drops one, or jumps towards an unplaced
  // father; jumps follow initial-father links, which are acyclic, so the
  // walk ends.
  size_t guard = total * (total + 2) * 4 + 16;
  // The guard also ends the walk when an object is listed twice, since the placed count can then
  // never reach the list size; the result holds it once.
  while (objects.size() < m_Objects.size() && guard-- > 0) {
    if (i >= m_Objects.size()) i = 0;
    Gao* o = m_Objects[i];
    if (placed(o)) {
      ++i;
      continue;
    }
    Gao* father = o->GetInitFather();
    // An object whose father is not in the list is dropped by moving the last entry into its
    // place, and i stays put to examine that entry. Its listed children then lose their father
    // from the list and are dropped in turn.
    if (father && !listed(father)) {
      m_Objects[i] = m_Objects.back();
      m_Values[i] = m_Values.back();
      m_Objects.pop_back();
      m_Values.pop_back();
      continue;
    }
    // A zero value asks for the object to be detached. The same entry is then looked at again, now
    // without a father to wait for.
    if (father && m_Values[i] == 0) {
      o->RemoveHierarchyLink(true, true);
      continue;
    }
    if (father && !placed(father)) {
      i = static_cast<size_t>(std::find(m_Objects.begin(), m_Objects.end(), father) - m_Objects.begin());
      continue;
    }
    objects.push_back(o);
    values.push_back(m_Values[i]);
    ++i;
  }
  m_Objects = std::move(objects);
  m_Values = std::move(values);
  return static_cast<uint32_t>(m_Objects.size());
}

bool World::AddObject(Gao* object) {
  if (!object) return false;
  // The new array is made before the old one is touched, so a failed allocation leaves the list
  // unchanged. Pointers into the old array become invalid on success, and an object added twice is
  // listed twice.
  Gao** grown = new (std::nothrow) Gao*[mu32_ObjectCount + 1];
  if (!grown) return false;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) grown[i] = mpp_Objects[i];
  grown[mu32_ObjectCount++] = object;
  delete[] mpp_Objects;
  mpp_Objects = grown;
  return true;
}

void World::RemoveObject(Gao* object) {
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (mpp_Objects[i] == object) {
      // Shifting the tail keeps the order of the rest. Only the first occurrence goes, and the
      // array keeps its size.
      for (uint32_t j = i + 1; j < mu32_ObjectCount; ++j) mpp_Objects[j - 1] = mpp_Objects[j];
      --mu32_ObjectCount;
      return;
    }
}
