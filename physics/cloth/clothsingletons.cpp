/*
 * Defines the cloth singletons' global pointers and the behaviour of the objects behind them. The
 * locked array takes its lock inside each call, so callers need none. The edge set pool uses no
 * lock: Acquire claims a slot by its busy flag, creates the set on first use and keeps it for
 * later users, and Release must follow or the slot stays taken.
 */
#include "cloth/clothsingletons.h"

#include "runtime/motionglobals.h"
#include "win32/thread.h"

namespace motion {

ClothScratchSlots* g_clothScratchSlots = nullptr;
ClothLockedArray* g_clothLockedArray = nullptr;
EdgeHashSetPool* g_edgeHashSetPool = nullptr;
ShapeFactorySingleton* g_shapeFactorySingleton = nullptr;

ClothScratchSlots::ClothScratchSlots() : id(NextObjectSerial()) {}

ClothScratchSlots::~ClothScratchSlots() {
  for (uint32_t i = 0; i < kSlots; ++i) {
    delete owned[i];
    owned[i] = nullptr;
    if (shared[i] != nullptr) shared[i]->Release();
    shared[i] = nullptr;
  }
}

bool ClothLockedArray::Append(const ClothLockedEntry& entry) {
  win32::AcquireSRWLockExclusive(&m_lock);
  const bool ok = m_items.Append(entry);
  win32::ReleaseSRWLockExclusive(&m_lock);
  return ok;
}

// The count may be outdated once the lock is dropped, which is why Get checks its index again.
uint32_t ClothLockedArray::Count() {
  win32::AcquireSRWLockShared(&m_lock);
  const uint32_t n = m_items.count;
  win32::ReleaseSRWLockShared(&m_lock);
  return n;
}

bool ClothLockedArray::Get(uint32_t i, ClothLockedEntry& out) {
  win32::AcquireSRWLockShared(&m_lock);
  const bool ok = i < m_items.count;
  // The entry is copied out under the lock, because an append may move the array's memory
  // afterwards.
  if (ok) out = m_items[i];
  win32::ReleaseSRWLockShared(&m_lock);
  return ok;
}

void ClothLockedArray::ReleaseUnusedMemory() {
  win32::AcquireSRWLockExclusive(&m_lock);
  m_items.SetCapacity(m_items.count);
  win32::ReleaseSRWLockExclusive(&m_lock);
}

EdgeHashSetPool::~EdgeHashSetPool() {
  for (Slot& slot : m_slots) {
    delete slot.set.load(std::memory_order_acquire);  // empties the set and frees its arrays
    slot.set.store(nullptr, std::memory_order_relaxed);
    slot.busy.store(0, std::memory_order_relaxed);
  }
}

EdgeHashSet* EdgeHashSetPool::Acquire() {
  for (;;) {
    for (Slot& slot : m_slots) {
      uint32_t expected = 0;
      // The acquire here pairs with the release store in Release, so the new holder sees the
      // previous holder's changes to the set.
      if (!slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
      EdgeHashSet* set = slot.set.load(std::memory_order_acquire);
      if (set == nullptr) {
        set = new EdgeHashSet();
        if (set == nullptr || !set->SizeFor(kInitialEntries)) {
          delete set;
          // The slot is freed before giving up, so a later call can retry the creation.
          slot.busy.store(0, std::memory_order_release);
          return nullptr;
        }
        slot.set.store(set, std::memory_order_release);
      }
      return set;
    }
    // Reached only after a full pass found every slot busy; there is no timeout.
    win32::SwitchToThread();
  }
}

void EdgeHashSetPool::Release(EdgeHashSet* set) {
  for (Slot& slot : m_slots) {
    if (set != nullptr && slot.set.load(std::memory_order_acquire) == set) {
      slot.busy.store(0, std::memory_order_release);
      return;
    }
  }
}

uint32_t EdgeHashSetPool::BusyCount() const {
  uint32_t n = 0;
  // Each flag is 0 or 1, so the sum is the count, but slots may change during the pass.
  for (const Slot& slot : m_slots) n += slot.busy.load(std::memory_order_acquire);
  return n;
}

ShapeFactorySingleton::~ShapeFactorySingleton() {
  for (uint32_t i = owned.count; i-- > 0;) {
    ShapeFactoryArray* array = owned[i];
    if (array == nullptr) continue;
    // The data goes before the record that points to it; both must come from the physics
    // allocator.
    PhysicsFree(array->data);
    array->data = nullptr;
    array->count = array->capacity = 0;
    PhysicsFree(array);
  }
  owned.SetCapacity(0);
  first.SetCapacity(0);
  second.SetCapacity(0);
}

}  // namespace motion
