// Global callbacks, called by kind at fixed points of the frame, and the
// reference handles of objects and modifiers.
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "world/gao.h"
#include "world/globalcallback.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

// Reference table.

uint32_t ReferenceTable::Allocate(void* target, uint16_t kind) {
  // A freed entry on any page from 1 up is preferred to an unused one, and a new page is the last
  // resort. The first page with unused room is remembered along the way, so one walk settles all
  // three choices.
  Page* last = &m_First;
  Page* roomy = nullptr;
  uint32_t roomyNumber = 0;
  uint32_t number = 0;
  Entry* entry = nullptr;
  uint32_t index = 0;
  // Page 0 takes only entries placed by index.
  for (Page* p = m_First.mp_Next; p && !entry; p = p->mp_Next) {
    ++number;
    last = p;
    // Index 0 ends the free list, which is why these pages never hand out entry 0.
    if (p->mu32_FreeHead != 0) {
      index = p->mu32_FreeHead;
      entry = &p->ma_Entries[index];
      p->mu32_FreeHead = entry->mu32_NextFree;
    } else if (!roomy && p->mu32_Used < kEntriesPerPage) {
      roomy = p;
      roomyNumber = number;
    }
  }
  if (entry) {
    // number is the page of the entry found.
  } else if (roomy) {
    number = roomyNumber;
    index = roomy->mu32_Used++;
    entry = &roomy->ma_Entries[index];
  } else {
    // Here number is the last page's number, so number + 1 would be the new page's. Zero, which is
    // never a valid handle, reports a full table or failed allocation.
    if (number + 1 >= kMaxPages) return 0;
    Page* fresh = static_cast<Page*>(mem::GetAllocator()->Alloc(sizeof(Page)));
    if (!fresh) return 0;
    std::memset(static_cast<void*>(fresh), 0, sizeof(Page));
    last->mp_Next = fresh;
    ++number;
    index = 1;
    // Entry 0 is set aside and entry 1 is taken at once, so the next unused entry is 2.
    fresh->mu32_Used = 2;
    entry = &fresh->ma_Entries[1];
  }
  entry->mp_Target = target;
  entry->mu16_Kind = kind;
  // The generation fills the high half and the position the low half. Generation 2, page 1, entry
  // 5 gives 2 << 16 combined with kEntriesPerPage + 5, from which Find gets page 1 by division and
  // entry 5 by masking.
  return (static_cast<uint32_t>(entry->mu16_Generation) << 16) | (number * kEntriesPerPage + index);
}

// Returns zero when the target was placed. Otherwise the result is kIndexRefused for an index
// beyond page 0, or the kind already holding the entry, which is left unchanged.
uint32_t ReferenceTable::Place(void* target, uint16_t kind, uint32_t index) {
  if (index >= kEntriesPerPage) return kIndexRefused;
  Entry& entry = m_First.ma_Entries[index];
  if (entry.mu16_Kind != kKindFree) return entry.mu16_Kind;
  entry.mp_Target = target;
  entry.mu16_Kind = kind;
  return 0;
}

ReferenceTable::Entry* ReferenceTable::Find(uint32_t handle, Page** page) const {
  if (handle == 0) return nullptr;
  const uint32_t number = (handle & 0xFFFF) / kEntriesPerPage;
  Page* p = const_cast<Page*>(&m_First);
  for (uint32_t i = 0; i < number && p; ++i) p = p->mp_Next;
  if (!p) return nullptr;
  // The mask equals a remainder only if kEntriesPerPage is a power of two.
  Entry* entry = &p->ma_Entries[handle & (kEntriesPerPage - 1)];
  if (entry->mu16_Generation != (handle >> 16)) return nullptr;
  if (page) *page = p;
  return entry;
}

void* ReferenceTable::Resolve(uint32_t handle, uint16_t kind) const {
  const Entry* entry = Find(handle, nullptr);
  // Kinds are compared as bits, so a handle made for a modifier does not resolve when an object is
  // asked for.
  return entry && (entry->mu16_Kind & kind) ? entry->mp_Target : nullptr;
}

bool ReferenceTable::Release(uint32_t handle, uint16_t kind) {
  Page* page = nullptr;
  Entry* entry = Find(handle, &page);
  if (!entry || !(entry->mu16_Kind & kind)) return false;
  entry->mp_Target = nullptr;
  entry->mu32_NextFree = page->mu32_FreeHead;
  entry->mu16_Kind = kKindFree;
  // Raising the generation makes the handles given out earlier fail in Find once the entry is used
  // again.
  ++entry->mu16_Generation;
  page->mu32_FreeHead = handle & (kEntriesPerPage - 1);
  return true;
}

void ReferenceTable::FreePages() {
  Page* p = m_First.mp_Next;
  while (p) {
    Page* next = p->mp_Next;
    mem::GetAllocator()->Free(p);
    p = next;
  }
  // This also clears the generations of page 0, and later pages start from zero too, so no handle
  // may be kept across this call.
  std::memset(static_cast<void*>(&m_First), 0, sizeof(Page));
}

uint32_t ReferenceTable::GetPageCount() const {
  uint32_t n = 1;
  for (const Page* p = m_First.mp_Next; p; p = p->mp_Next) ++n;
  return n;
}

// Global callbacks.

WorldCallbacks* WorldCallbacks::Get() { return WorldManager::Get(); }

namespace {

// Data the record owns is freed even when the record itself belongs to the caller. Clearing the
// next pointer keeps such a surviving record from pointing into the list.
void FreeRecord(GlobalCallback* record) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  for (uint32_t i = 0; i < 4; ++i)
    if ((record->mu32_Ownership & (GlobalCallback::kOwnsData1 << i)) && record->m_Data[i])
      allocator->Free(reinterpret_cast<void*>(record->m_Data[i]));
  record->mp_Next = nullptr;
  if (!(record->mu32_Ownership & GlobalCallback::kRecordNotOwned)) allocator->Free(record);
}

bool CallsNeedActivity(uint32_t kind) {
  return kind == GlobalCallbackKind::kAfterPhysics || kind == GlobalCallbackKind::kAfterScriptPass ||
         kind == GlobalCallbackKind::kAfterApply;
}

}  // namespace

GlobalCallback* WorldCallbacks::AddGlobalCallback(Modifier* owner, uint32_t bucket,
                                                  void (*function)(GlobalCallback*, void*), uint32_t kind,
                                                  const uintptr_t data[4], uint32_t ownership) {
  if (bucket >= kCallbackBuckets || !function) return nullptr;
  auto* record = static_cast<GlobalCallback*>(mem::GetAllocator()->Alloc(sizeof(GlobalCallback)));
  if (!record) return nullptr;
  record->mp_Function = function;
  record->mu32_Kind = kind;
  for (uint32_t i = 0; i < 4; ++i) record->m_Data[i] = data ? data[i] : 0;
  // The caller's own record cannot be handed back here: the new one is ours.
  record->mu32_Ownership = ownership & GlobalCallback::kCallerBits & ~GlobalCallback::kRecordNotOwned;
  record->mp_Owner = owner;
  // Records go in at the head, so the newest in a bucket is called first. One added to the bucket
  // a pass is walking is not reached by that pass, while one added to a later bucket is.
  record->mp_Next = map_CallbackBuckets[bucket];
  map_CallbackBuckets[bucket] = record;
  return record;
}

// The record stays the caller's and must outlive its stay in the list. It must not be linked
// already, because its next pointer is overwritten, and its function must be set, as it is not
// tested here.
bool WorldCallbacks::LinkGlobalCallback(GlobalCallback* record, uint32_t bucket) {
  if (!record || bucket >= kCallbackBuckets) return false;
  record->mu32_Ownership = (record->mu32_Ownership & GlobalCallback::kCallerBits) | GlobalCallback::kRecordNotOwned;
  record->mp_Next = map_CallbackBuckets[bucket];
  map_CallbackBuckets[bucket] = record;
  return true;
}

// Buckets are walked in ascending order. The depth counter lets callbacks start nested passes or
// remove records without breaking the walk in progress.
void WorldCallbacks::CallGlobalCallbacks(uint32_t kind, void* argument) {
  const bool activity = CallsNeedActivity(kind);
  ++mu32_CallbackPassDepth;
  for (uint32_t b = 0; b < kCallbackBuckets; ++b)
    for (GlobalCallback* r = map_CallbackBuckets[b]; r; r = r->mp_Next) {
      // The pending test must come before the owner is read, since a record is often removed
      // because its owner is going away.
      if (r->mu32_Kind != kind || (r->mu32_Ownership & kRemovalPending)) continue;
      if (activity && r->mp_Owner) {
        Modifier* owner = r->mp_Owner;
        if (!(owner->mu32_Flags & Modifier::kApplied)) continue;
        // World modifiers need only be applied. For other owners the object's activation is
        // refreshed as well, and the callback is skipped if that gives false; an owner without an
        // object is still called.
        if (!(owner->mu32_Flags & Modifier::kWorldModifier)) {
          Gao* object = owner->GetOwnerGao();
          if (object && !static_cast<WorldManager*>(this)->RefreshObjectActivation(object)) continue;
        }
      }
      r->mp_Function(r, argument);
    }
  // The depth drops before the clean-up below, so the outermost pass really unlinks records while
  // a nested one can only mark them.
  --mu32_CallbackPassDepth;
  if (kind == GlobalCallbackKind::kAfterApplyOnce || kind == GlobalCallbackKind::kAfterPhysicsOnce)
    RemoveGlobalCallbacksOfKind(kind);
  // Records removed while the pass ran were only marked: unlink them now.
  if (mu32_CallbackPassDepth == 0 && mb_RemovalsPending) {
    mb_RemovalsPending = false;
    RemoveGlobalCallbacksWhere([](GlobalCallback* r) { return (r->mu32_Ownership & kRemovalPending) != 0; });
  }
}

template <class Match>
void WorldCallbacks::RemoveGlobalCallbacksWhere(Match match) {
  for (uint32_t b = 0; b < kCallbackBuckets; ++b) {
    // Walking by the address of the link lets the head and later records be unlinked by the same
    // code.
    GlobalCallback** link = &map_CallbackBuckets[b];
    while (*link) {
      GlobalCallback* r = *link;
      if (!match(r)) {
        link = &r->mp_Next;
      } else if (mu32_CallbackPassDepth != 0) {
        // A callback removes records while a pass walks the lists: the
        // pass skips them and unlinks them when it ends.
        r->mu32_Ownership |= kRemovalPending;
        mb_RemovalsPending = true;
        link = &r->mp_Next;
      } else {
        *link = r->mp_Next;
        FreeRecord(r);
      }
    }
  }
}

void WorldCallbacks::RemoveGlobalCallback(GlobalCallback* record) {
  if (!record) return;
  // Matching stops after the first hit and compares only addresses. A record that is not in a
  // list, or is already marked for removal, is left alone.
  bool done = false;
  RemoveGlobalCallbacksWhere(
      [&](GlobalCallback* r) { return !done && !(r->mu32_Ownership & kRemovalPending) && (done = r == record); });
}

void WorldCallbacks::RemoveGlobalCallbacksOf(Modifier* owner) {
  RemoveGlobalCallbacksWhere([owner](GlobalCallback* r) { return r->mp_Owner == owner; });
}

void WorldCallbacks::RemoveGlobalCallbacksOfKind(uint32_t kind) {
  RemoveGlobalCallbacksWhere([kind](GlobalCallback* r) { return r->mu32_Kind == kind; });
}

// During a pass this only marks the records; the outermost pass frees them when it ends.
void WorldManager::FreeGlobalCallbacks() {
  RemoveGlobalCallbacksWhere([](GlobalCallback*) { return true; });
}

uint32_t WorldCallbacks::CountGlobalCallbacks(uint32_t kind) const {
  uint32_t n = 0;
  for (GlobalCallback* head : map_CallbackBuckets)
    for (GlobalCallback* r = head; r; r = r->mp_Next) n += r->mu32_Kind == kind && !(r->mu32_Ownership & kRemovalPending);
  return n;
}

// A record marked for removal counts as absent although it is still linked. Only the address is
// compared, so the pointer passed in is not read through.
bool WorldCallbacks::HasGlobalCallback(const GlobalCallback* record) const {
  for (GlobalCallback* head : map_CallbackBuckets)
    for (GlobalCallback* r = head; r; r = r->mp_Next)
      if (r == record) return !(r->mu32_Ownership & kRemovalPending);
  return false;
}

// References.

uint32_t WorldCallbacks::CreateObjectRef(Gao* object) {
  // A full table gives handle 0, which is stored as the id and means no reference. An id the
  // object already has is overwritten, so release it first.
  if (!object) return 0;
  const uint32_t handle = m_References.Allocate(object, ReferenceTable::kKindObject);
  object->mi32_RegistrationId = static_cast<int32_t>(handle);
  return handle;
}

uint32_t WorldCallbacks::CreateModifierRef(Modifier* modifier) {
  if (!modifier) return 0;
  const uint32_t handle = m_References.Allocate(modifier, ReferenceTable::kKindModifier);
  modifier->mu32_RefHandle = handle;
  return handle;
}

uint32_t WorldCallbacks::SetObjectRef(Gao* object, uint32_t index) {
  if (!object) return ReferenceTable::kIndexRefused;
  const uint32_t result = m_References.Place(object, ReferenceTable::kKindObject, index);
  if (result == 0) object->mi32_RegistrationId = static_cast<int32_t>(index);
  return result;
}

uint32_t WorldCallbacks::SetModifierRef(Modifier* modifier, uint32_t index) {
  if (!modifier) return ReferenceTable::kIndexRefused;
  const uint32_t result = m_References.Place(modifier, ReferenceTable::kKindModifier, index);
  if (result == 0) modifier->mu32_RefHandle = index;
  return result;
}

Gao* WorldCallbacks::ResolveObjRef(uint32_t handle) const {
  return static_cast<Gao*>(m_References.Resolve(handle, ReferenceTable::kKindObject));
}

Modifier* WorldCallbacks::ResolveModifierRef(uint32_t handle) const {
  return static_cast<Modifier*>(m_References.Resolve(handle, ReferenceTable::kKindModifier));
}

void WorldCallbacks::ReleaseObjectRef(Gao* object) {
  if (!object || object->mi32_RegistrationId == 0) return;
  // Only the object's own entry: a stale id may name an entry reused since.
  const uint32_t handle = static_cast<uint32_t>(object->mi32_RegistrationId);
  if (ResolveObjRef(handle) == object) m_References.Release(handle, ReferenceTable::kKindObject);
  object->mi32_RegistrationId = 0;
}

void WorldCallbacks::ReleaseModifierRef(Modifier* modifier) {
  if (!modifier || modifier->mu32_RefHandle == 0) return;
  if (ResolveModifierRef(modifier->mu32_RefHandle) == modifier)
    m_References.Release(modifier->mu32_RefHandle, ReferenceTable::kKindModifier);
  // Cleared even when the entry belonged to another modifier, so a second release does nothing.
  modifier->mu32_RefHandle = 0;
}
