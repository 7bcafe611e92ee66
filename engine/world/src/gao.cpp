/*
 * Implements a pooled world object's lifetime, its deferred flag changes and the array of
 * modifiers attached to it. AddModifier places modifiers by the sort key of their kind, and
 * lookups by kind use a small cache of first indices that is reset when the array changes. Merging
 * duplicates modifiers of another object into this one and marks the copies, so that they can be
 * taken out again later. After a merge or such a removal the modifiers' capabilities are gathered
 * afresh, and they set the control flags and the membership of the world's lists.
 */
#include "world/gao.h"

#include "kernel/bounds/boundingvolume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "world/gaohandle.h"
#include "world/gaopool.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"
#include "world/objecthost.h"

// Null is a valid state: the hierarchy code tests this pointer before it queues an update, and
// without a host a detached link counts as having no father.
ObjectHost* Gao::sp_Host = nullptr;

// An exhausted pool ends the program here, so plain new does not hand out null; the nothrow form
// below passes the null on to its caller.
void* Gao::operator new(size_t size) {
  void* memory = gaopool::Alloc(size);
  if (memory == nullptr) std::abort();  // engine code reports no exception
  return memory;
}

void* Gao::operator new(size_t size, const std::nothrow_t&) noexcept { return gaopool::Alloc(size); }

void Gao::operator delete(void* block) { gaopool::Free(block); }

Gao::Gao() {
  for (KindCacheEntry& e : ma_KindCache) e = {-1, -1};
  // The object holds one strong reference on its handle until the destructor gives it back. If
  // this allocation fails the object still comes up, and GetHandle then returns null.
  mp_Handle = new (std::nothrow) GaoHandle(this);
  if (mp_Handle != nullptr) mp_Handle->AddStrong();
  AllocateTransforms(nullptr);
}

// The hierarchy is taken apart first: the children drop their pointers to this object, then the
// object leaves its father's list, so neither side keeps a link to freed memory.
Gao::~Gao() {
  if (mp_Children != nullptr) ReleaseChildren(true);
  if (mp_Link != nullptr) RemoveHierarchyLink(false, true);
  if (mp_Handle != nullptr) mp_Handle->ReleaseStrong();
  ReleaseBoundingVolume();
  ClearTableLink();
  // Frees the pointer array alone, not the modifiers it refers to; DestroyAllModifiers is the
  // method that unregisters those, and it has to run while the array exists.
  std::free(mpp_Modifiers);
  std::free(mpi16_SectorExceptions);
  FreeTransforms();
}

// A key of zero marks an object without its own key, which is named after m_SourceKey instead. Key
// 0x1A2B prints as the type name followed by ($k00001A2B). Text that does not fit is cut by
// snprintf, and a null or zero-sized buffer is returned untouched.
char* Gao::FormatName(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return buffer;
  if (m_Key != 0)
    std::snprintf(buffer, size, "%s ($k%08X)", GetTypeName(), m_Key);
  else
    std::snprintf(buffer, size, "%s (dup of $k%08X)", GetTypeName(), m_SourceKey);
  return buffer;
}

// Takes a weak reference on the caller's behalf with each call, so the caller has to release it.
GaoHandle* Gao::GetHandle() {
  if (mp_Handle != nullptr) mp_Handle->AddWeak();
  return mp_Handle;
}

// Applies a flag change that was recorded earlier. Returns 1 when the record was carried out and 0
// when it is null, of another kind or has a bad offset; in those cases no flag is touched.
uint32_t Gao::Execute(DeferredCall* record) {
  if (record == nullptr || record->m_Kind != kDeferredSetFlags) return 0;
  // The pair must lie inside the record, whatever its offset byte says.
  const uint32_t offset = record->m_ArgOffset;
  // The value and mask take 8 bytes and must start after the record's header. With m_Size 32,
  // offset 24 is the last one accepted, since 24 + 8 = 32.
  if (offset < sizeof(DeferredCall) || offset + 8u > record->m_Size) return 0;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(record);
  const uint32_t selector = record->m_Operation;
  uint32_t value, mask;
  // Copied byte by byte because the offset need not be aligned for a 32-bit read.
  std::memcpy(&value, base + offset, 4);
  std::memcpy(&mask, base + offset + 4, 4);
  if (selector == kOperationRenderControl) {
    ChangeRenderControlNow(value, mask);
    return 1;
  }
  // Selector 0 addresses the control flags and any other remaining value the state flags. The
  // masked bits are replaced: a word of 1100 with mask 0110 and value 0010 becomes 1000, then
  // 1010.
  uint32_t& word = selector == 0 ? mu32_ControlFlags : mu32_StateFlags;
  word = (word & ~mask) | value;
  // The render state follows the control flags once activation exists.
  return 1;
}

// --- Modifier array ---------------------------------------------------------

int32_t Gao::FindModifierIndex(uint32_t kind, int32_t after) {
  // An after of -1 starts a new search and may use the cache; another value continues behind that
  // index and scans the array directly, because the cache holds just the first index of a kind.
  // Kinds are compared as 16-bit values.
  const int16_t kind16 = int16_t(kind);
  if (after == -1) {
    for (uint32_t i = 0; i < mu32_KindCacheCount; ++i)
      if (ma_KindCache[i].mi16_Kind == kind16) return ma_KindCache[i].mi16_Index;
    for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
      if (mpp_Modifiers[i] == nullptr || int16_t(mpp_Modifiers[i]->GetKindWord()) != kind16) continue;
      // A full cache, or an index too large for int16_t, does not spoil the search: the result is
      // returned without being remembered.
      if (mu32_KindCacheCount < kKindCacheSize && i <= 0x7FFF)
        ma_KindCache[mu32_KindCacheCount++] = {kind16, int16_t(i)};
      return int32_t(i);
    }
    return -1;
  }
  for (uint32_t i = uint32_t(after + 1); i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr && int16_t(mpp_Modifiers[i]->GetKindWord()) == kind16) return int32_t(i);
  return -1;
}

// Here n counts from zero, so n = 1 gives the second modifier of the kind. Null comes back when
// there are fewer.
Modifier* Gao::GetModifier(uint32_t kind, uint32_t n) {
  int32_t index = FindModifierIndex(kind, -1);
  for (uint32_t k = 0; index >= 0 && k < n; ++k) index = FindModifierIndex(kind, index);
  return index >= 0 ? mpp_Modifiers[index] : nullptr;
}

// Gives the same answer as GetModifier by one plain scan; leaving the cache alone is what lets it
// be const.
Modifier* Gao::GetModifierNoCache(uint32_t kind, uint32_t n) const {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    if (m == nullptr || m->GetKindWord() != uint16_t(kind)) continue;
    if (n-- == 0) return m;
  }
  return nullptr;
}

Modifier* Gao::GetModifierById(uint32_t kind, uint16_t id) const {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    Modifier* m = mpp_Modifiers[i];
    if (m != nullptr && m->GetKindWord() == uint16_t(kind) && m->mu16_Id == id) return m;
  }
  return nullptr;
}

// Skips modifiers of the kind that lack kApplied, so null can come back even though the object has
// one of that kind.
Modifier* Gao::FindFirstModifierOfKind(uint32_t kind) {
  for (int32_t index = FindModifierIndex(kind, -1); index >= 0; index = FindModifierIndex(kind, index))
    if (mpp_Modifiers[index]->mu32_Flags & Modifier::kApplied) return mpp_Modifiers[index];
  return nullptr;
}

// For kinds A, B, A, asking for the last one returns index 2 and sets sameKindBefore to 1. When
// the modifier is not found the result is -1 and sameKindBefore is not written.
int32_t Gao::IndexOfModifier(const Modifier* modifier, uint32_t* sameKindBefore) const {
  uint32_t same = 0;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    const Modifier* m = mpp_Modifiers[i];
    if (m == nullptr) continue;
    if (m == modifier) {
      if (sameKindBefore != nullptr) *sameKindBefore = same;
      return int32_t(i);
    }
    if (modifier != nullptr && m->GetKindWord() == modifier->GetKindWord()) ++same;
  }
  return -1;
}

uint32_t Gao::CountModifiersOfKind(uint32_t kind) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr && mpp_Modifiers[i]->GetKindWord() == uint16_t(kind)) ++n;
  return n;
}

// Makes room for one more entry: capacity goes 0, 4, 8, 16. On failure realloc leaves the old
// block valid, so the array and its capacity stay as they were.
bool Gao::GrowModifiers() {
  if (mu32_ModifierCount < mu32_ModifierCapacity) return true;
  const uint32_t capacity = mu32_ModifierCapacity == 0 ? 4 : mu32_ModifierCapacity * 2;
  void* grown = std::realloc(mpp_Modifiers, capacity * sizeof(Modifier*));
  if (grown == nullptr) return false;
  mpp_Modifiers = static_cast<Modifier**>(grown);
  mu32_ModifierCapacity = capacity;
  return true;
}

void Gao::InsertAt(Modifier* modifier, uint32_t index) {
  if (!GrowModifiers()) return;
  // An index past the end appends, which also keeps the length given to memmove from wrapping
  // below zero.
  if (index > mu32_ModifierCount) index = mu32_ModifierCount;
  std::memmove(mpp_Modifiers + index + 1, mpp_Modifiers + index, (mu32_ModifierCount - index) * sizeof(Modifier*));
  mpp_Modifiers[index] = modifier;
  ++mu32_ModifierCount;
  // Entries behind the insertion point have shifted, so cached indices could now name the wrong
  // modifier.
  ResetKindCache();
  modifier->mp_Owner = this;
}

Modifier* Gao::AddModifier(Modifier* modifier) {
  if (modifier == nullptr) return nullptr;
  const uint32_t key = ModifierKindRegistry::GetSortKey(modifier->GetKindWord());
  uint32_t index = 0;
  // Steps over equal keys, so modifiers of the same key keep the order in which they were added.
  // With keys 10, 20, 20, 30 a new 20 lands at index 3. Null entries have no key and are passed
  // over.
  while (index < mu32_ModifierCount &&
         (mpp_Modifiers[index] == nullptr ||
          ModifierKindRegistry::GetSortKey(mpp_Modifiers[index]->GetKindWord()) <= key))
    ++index;
  InsertAt(modifier, index);
  return modifier;
}

// Takes the caller's index as it is and ignores the sort keys that AddModifier follows.
Modifier* Gao::InsertModifierAt(Modifier* modifier, uint32_t index) {
  if (modifier == nullptr) return nullptr;
  InsertAt(modifier, index);
  return modifier;
}

// Takes the first matching entry out of the array without destroying the modifier. A null argument
// matches a null entry, which DestroyAllModifiers needs to get past empty slots.
void Gao::RemoveModifier(Modifier* modifier) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    if (mpp_Modifiers[i] != modifier) continue;
    std::memmove(mpp_Modifiers + i, mpp_Modifiers + i + 1, (mu32_ModifierCount - i - 1) * sizeof(Modifier*));
    --mu32_ModifierCount;
    ResetKindCache();
    return;
  }
}

void Gao::DestroyAllModifiers() {
  while (mu32_ModifierCount > 0) {
    Modifier* first = mpp_Modifiers[0];
    // Removed before it is unregistered, so the array no longer names the modifier while
    // Unregister runs, and the count falls on each pass.
    RemoveModifier(first);
    if (first != nullptr) first->Unregister(true);
  }
  std::free(mpp_Modifiers);
  mpp_Modifiers = nullptr;
  mu32_ModifierCapacity = 0;
  ResetKindCache();
}

uint32_t Gao::GetModifierCapabilities() const {
  uint32_t caps = 0;
  bool applyWithoutOwnPass = false;
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i) {
    if (mpp_Modifiers[i] == nullptr) continue;
    const uint32_t c = mpp_Modifiers[i]->GetCapabilities();
    // One modifier that applies without its own pass is enough to withdraw kCapOwnPass from the
    // whole object, whatever the others report.
    if ((c & Modifier::kCapApply) && !(c & Modifier::kCapOwnPass)) applyWithoutOwnPass = true;
    caps |= c;
  }
  if (applyWithoutOwnPass) caps &= ~Modifier::kCapOwnPass;
  return caps;
}

void Gao::RefreshCapabilities() {
  // The control bits mirror what the modifiers ask for. An object in the
  // world's lists also leaves or enters the apply, render and
  // modifier-driven lists when a bit changes; one outside them is entered
  // by the world when it is added.
  const uint32_t caps = GetModifierCapabilities();
  // These two bits are copied straight from the capabilities; the three list bits below need enter
  // and leave steps as well.
  mu32_ControlFlags = (mu32_ControlFlags & ~(kCtrlRenderCap | kCtrlPhysicsMoves)) |
                      (caps & (kCtrlRenderCap | kCtrlPhysicsMoves));
  WorldManager* world = (mu32_StateFlags & kStateInWorldLists) ? WorldManager::Get() : nullptr;
  const bool member = (mu32_StateFlags & kStateTableMember) != 0;
  struct ListBit {
    uint32_t mu32_Bit;
    void (WorldManager::*mp_Enter)(Gao*);
    void (WorldManager::*mp_Leave)(Gao*);
  };
  const ListBit lists[] = {
      {kCtrlInApplyList, &WorldManager::AddToApplyList, &WorldManager::LeaveApplyList},
      {kCtrlInRenderList, &WorldManager::AddToRenderList, &WorldManager::LeaveRenderList},
      {kCtrlViewList, &WorldManager::AddToModifierDrivenList, &WorldManager::RemoveFromModifierDrivenList},
  };
  for (const ListBit& l : lists) {
    const bool has = (mu32_ControlFlags & l.mu32_Bit) != 0;
    const bool wants = (caps & l.mu32_Bit) != 0;
    if (has == wants) continue;
    // With a world, leaving goes through the list's own method; without one there is no list to
    // leave and just the bit is cleared.
    if (!wants) {
      if (world)
        (world->*l.mp_Leave)(this);
      else
        mu32_ControlFlags &= ~l.mu32_Bit;
      continue;
    }
    mu32_ControlFlags |= l.mu32_Bit;
    if (l.mu32_Bit == kCtrlInApplyList) RefreshApplyState();
    const bool ownPass = l.mu32_Bit == kCtrlInApplyList && (caps & Modifier::kCapOwnPass);
    // The bit is set in any case, but the list is not entered here for a table member, nor for the
    // apply list when the object keeps kCapOwnPass.
    if (world && !member && !ownPass) (world->*l.mp_Enter)(this);
  }
}

bool Gao::AllModifiersReady() const {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr && !mpp_Modifiers[i]->CanBeDestroyed()) return false;
  return true;
}

void Gao::NotifyModifiers(uint32_t event, void* data) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr) mpp_Modifiers[i]->RaiseCallbacks(event, data);
}

// Copies source onto this object and marks the copy kMerged, the mark the removal methods look
// for. A negative index means sorted placement; int64_t holds -1 beside the full uint32_t range.
// Callers run RefreshCapabilities themselves, so a batch of merges needs it just once.
Modifier* Gao::MergeCopy(Modifier* source, bool reinit, int64_t index) {
  Modifier* copy = source->Duplicate(this, 0, nullptr);
  if (copy == nullptr) return nullptr;
  copy->mu32_Flags |= Modifier::kMerged;
  if (index < 0)
    AddModifier(copy);
  else
    InsertModifierAt(copy, uint32_t(index));
  if (reinit) copy->Reinit();
  copy->Update(Modifier::kChangeAll);
  return copy;
}

void Gao::MergeModifier(Modifier* modifier, bool skipUnmergeable) {
  if (modifier == nullptr || (skipUnmergeable && (modifier->mu32_Flags & Modifier::kNotMergeable))) return;
  if (MergeCopy(modifier, true, -1) != nullptr) RefreshCapabilities();
}

void Gao::MergeModifierById(Gao* source, uint32_t kind, uint16_t id) {
  Modifier* found = source != nullptr ? source->GetModifierById(kind, id) : nullptr;
  if (found != nullptr && MergeCopy(found, false, -1) != nullptr) RefreshCapabilities();
}

void Gao::MergeModifierByIdAt(Gao* source, uint32_t kind, uint16_t id, uint32_t index) {
  Modifier* found = source != nullptr ? source->GetModifierById(kind, id) : nullptr;
  if (found != nullptr && MergeCopy(found, false, index) != nullptr) RefreshCapabilities();
}

void Gao::MergeAllModifiers(Gao* source, bool skipUnmergeable) {
  // Merging an object into itself would grow the array being walked, so it is refused.
  if (source == nullptr || source == this) return;
  bool merged = false;
  // The source's count is read once: merging never adds to the source.
  const uint32_t count = source->mu32_ModifierCount;
  for (uint32_t i = 0; i < count; ++i) {
    Modifier* m = source->mpp_Modifiers[i];
    if (m == nullptr || (skipUnmergeable && (m->mu32_Flags & Modifier::kNotMergeable))) continue;
    if (MergeCopy(m, true, -1) != nullptr) merged = true;
  }
  if (merged) RefreshCapabilities();
}

void Gao::RemoveMergedModifiers() {
  bool removed = false;
  // The index stays put after a removal, because the next modifier has slid into the freed place.
  for (uint32_t i = 0; i < mu32_ModifierCount;) {
    Modifier* m = mpp_Modifiers[i];
    if (m == nullptr || !(m->mu32_Flags & Modifier::kMerged)) {
      ++i;
      continue;
    }
    RemoveModifier(m);
    m->Unregister(true);
    removed = true;
  }
  if (removed) RefreshCapabilities();
}

// Tests the first modifier with this kind and id; if that one is not a merged copy, nothing is
// removed.
void Gao::RemoveMergedModifierById(uint32_t kind, uint16_t id) {
  Modifier* m = GetModifierById(kind, id);
  if (m == nullptr || !(m->mu32_Flags & Modifier::kMerged)) return;
  RemoveModifier(m);
  m->Unregister(true);
  RefreshCapabilities();
}

void Gao::SetModifiersViewportVisibility(uint32_t a, uint32_t b) {
  for (uint32_t i = 0; i < mu32_ModifierCount; ++i)
    if (mpp_Modifiers[i] != nullptr) mpp_Modifiers[i]->SetViewportVisibility(a, b);
}
