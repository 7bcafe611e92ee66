/*
 * Builds a table of limited-size groups from a loaded descriptor and records which objects are in
 * each. Load drops what was held, fetches the descriptor and hands it to Build, which flattens the
 * tree of definitions into one table keyed by group id. FindFullGroup and Notify then climb from a
 * group through the parent ids; a group that names itself as its parent is a root. FindFullGroup
 * creates the member lists it needs, while Notify only looks them up, so an added object is
 * recorded only where a list already exists.
 */
#include "slib/playinggroups.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/configdescriptors.h"
#include "slib/engine.h"

namespace slib {

namespace {

constexpr uint32_t kGroupGranularity = 10;

// The arrays store pointers as raw payload bytes, so a pointer is copied out with memcpy instead
// of being read through a cast.
template <class T>
T* PayloadPointer(const SortedDynArray& array, uint32_t index) {
  T* p;
  std::memcpy(&p, array.GetPayloadAt(index), sizeof(p));
  return p;
}

template <class T>
T* FoundPointer(void* payload) {
  if (!payload) return nullptr;
  T* p;
  std::memcpy(&p, payload, sizeof(p));
  return p;
}

// A null owner becomes the key of the one list that all owners of a shared group use.
uint64_t OwnerKey(const void* owner) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)); }

}  // namespace

bool PlayingGroupTable::Load(big::Key key) {
  Unload();
  // An invalid key is a valid request for an empty table, hence success after the unload.
  if (key == big::InvalidKey) return true;
  loa::Interface* preloader = loa::g_pInterface;
  if (!preloader) return false;
  void* loaded = nullptr;
  RequestDescriptor(&key, &loaded, PlayingGroupDescriptor::kKind);
  preloader->ProcessRequests();
  // The result is read straight after ProcessRequests, so the request has to be complete when that
  // call returns.
  auto* descriptor = static_cast<SoundDescriptor*>(loaded);
  if (!descriptor || descriptor->GetKind() != PlayingGroupDescriptor::kKind) {
    // A descriptor of another kind never reaches m_pResource, so Unload would not release it; it
    // is given back here.
    if (descriptor && g_Engine) g_Engine->UnloadDescriptor(descriptor);
    return false;
  }
  // Resolve comes before Build, which follows the definition and child pointers.
  descriptor->Resolve();
  return Build(static_cast<PlayingGroupDescriptor*>(descriptor), key);
}

bool PlayingGroupTable::AddGroup(const PlayingGroupDefinition* definition, uint32_t depth) {
  // Definitions nested deeper than the limit are left out without failing the load. The top level
  // is depth 0, so kMaxDepth + 1 levels are kept.
  if (!definition || depth > PlayingGroupDescriptor::kMaxDepth) return true;
  Group* group = mem::New<Group>();
  if (!group) return false;
  group->definition = definition;
  group->lists.Init64(sizeof(MemberList*), 4, false);
  if (!m_Groups.Insert(definition->mu_GroupId, &group)) {
    // Until the insert succeeds the table does not own the group, so it is deleted here.
    mem::Delete(group);
    return false;
  }
  for (uint32_t i = 0; i < definition->mu_ChildCount; ++i)
    if (!AddGroup(definition->m_ppChildren[i], depth + 1)) return false;
  return true;
}

bool PlayingGroupTable::Build(PlayingGroupDescriptor* descriptor, big::Key key) {
  Unload();
  // Stored before the groups are made, so that the next Unload also releases the descriptor of a
  // build that failed halfway.
  m_pResource = descriptor;
  m_Key = key;
  if (!descriptor) return false;
  m_Groups.Init(sizeof(Group*), kGroupGranularity, false);
  m_Groups.SetDeferredSort(true);
  bool ok = true;
  for (uint32_t i = 0; ok && i < descriptor->m_Count; ++i) ok = AddGroup(descriptor->m_ppDefinitions[i], 0);
  // Switched off even after a failed insert, so later searches do not run on a table still in
  // deferred mode.
  m_Groups.SetDeferredSort(false);
  return ok;
}

PlayingGroupTable::Group* PlayingGroupTable::FindGroup(uint32_t id) const {
  // An element size of zero means the array was not set up, so there is nothing to search.
  if (!m_Groups.GetElementSize()) return nullptr;
  return FoundPointer<Group>(m_Groups.Find(id, nullptr));
}

PlayingGroupTable::MemberList* PlayingGroupTable::GetMembers(Group& group, const void* owner, bool create) {
  if (MemberList* list = FoundPointer<MemberList>(group.lists.Find(OwnerKey(owner), nullptr))) return list;
  if (!create) return nullptr;
  const uint32_t capacity = group.definition->mu_MaxMembers;
  MemberList* list = mem::New<MemberList>();
  if (!list) return nullptr;
  list->capacity = capacity;
  // A limit of zero makes a list without storage: its count of 0 already reaches the limit, so
  // FindFullGroup reports it as full.
  if (capacity) {
    list->members = static_cast<const void**>(mem::GetAllocator()->Alloc(sizeof(void*) * capacity));
    if (!list->members) {
      mem::Delete(list);
      return nullptr;
    }
    for (uint32_t i = 0; i < capacity; ++i) list->members[i] = nullptr;
  }
  if (!group.lists.Insert(OwnerKey(owner), &list)) {
    if (list->members) mem::GetAllocator()->Free(list->members);
    mem::Delete(list);
    return nullptr;
  }
  return list;
}

// True means every group from groupId up to its root has room. When a list is full or cannot be
// made, the result is false and *out and *owner name that group and list. With limits of 4 and 8
// and counts of 3 and 8, the first group passes and *out ends as the parent.
bool PlayingGroupTable::FindFullGroup(Group** out, const void** owner, uint32_t groupId) {
  const void* who = *owner;
  *out = nullptr;
  uint32_t id = groupId;
  for (uint32_t step = 0; step < kMaxChain; ++step) {
    Group* group = FindGroup(id);
    if (!group) return false;
    if (!(group->definition->mu_Flags & PlayingGroupDefinition::kPerOwner)) who = nullptr;
    MemberList* list = GetMembers(*group, who, true);
    *out = group;
    *owner = who;
    if (!list || list->count >= group->definition->mu_MaxMembers) return false;
    if (group->definition->mu_ParentId == id) return true;
    id = group->definition->mu_ParentId;
  }
  return false;  // a cycle: no end of the chain
}

void PlayingGroupTable::Notify(uint32_t event, uint32_t groupId, const void* owner, const void* object) {
  uint32_t id = groupId;
  for (uint32_t step = 0; step < kMaxChain; ++step) {
    Group* group = FindGroup(id);
    if (!group) return;
    const bool perOwner = group->definition->mu_Flags & PlayingGroupDefinition::kPerOwner;
    MemberList* list = GetMembers(*group, perOwner ? owner : nullptr, false);
    if (!list) return;
    // An object beyond the capacity is not recorded; the bound keeps the write inside the
    // allocated array.
    if (event == kAdded) {
      if (list->count < list->capacity) list->members[list->count++] = object;
    } else if (event == kRemoved || event == kRemovedAtEnd) {
      for (uint32_t i = 0; i < list->count; ++i)
        if (list->members[i] == object) {
          // The last member fills the gap, so removal does not keep the order. Removing A from A,
          // B, C leaves C, B and clears the third slot.
          list->members[i] = list->members[--list->count];
          list->members[list->count] = nullptr;
          break;
        }
    }
    if (group->definition->mu_ParentId == id) return;
    id = group->definition->mu_ParentId;
  }
}

// Empties the lists but keeps them and their storage, so Notify still finds them afterwards.
void PlayingGroupTable::ClearMembers() {
  for (uint32_t g = 0; g < m_Groups.GetCount(); ++g) {
    Group* group = PayloadPointer<Group>(m_Groups, g);
    for (uint32_t l = 0; l < group->lists.GetCount(); ++l) {
      MemberList* list = PayloadPointer<MemberList>(group->lists, l);
      for (uint32_t i = 0; i < list->capacity; ++i) list->members[i] = nullptr;
      list->count = 0;
    }
  }
}

void PlayingGroupTable::FreeLists(Group& group) {
  for (uint32_t l = 0; l < group.lists.GetCount(); ++l) {
    MemberList* list = PayloadPointer<MemberList>(group.lists, l);
    if (list->members) mem::GetAllocator()->Free(list->members);
    mem::Delete(list);
  }
  group.lists.Free();
}

// Groups go before the descriptor because each holds a pointer to its definition. With nothing
// loaded this changes nothing, so Load and Build can both call it.
void PlayingGroupTable::Unload() {
  for (uint32_t g = 0; g < m_Groups.GetCount(); ++g) {
    Group* group = PayloadPointer<Group>(m_Groups, g);
    FreeLists(*group);
    mem::Delete(group);
  }
  m_Groups.Free();
  if (m_pResource && g_Engine) g_Engine->UnloadDescriptor(m_pResource);
  m_pResource = nullptr;
  m_Key = big::InvalidKey;
}

}  // namespace slib
