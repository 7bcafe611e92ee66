#pragma once
// Thread-local slots. Each thread that touches a slot gets a record of
// TOLLIX_CFG_TLS_MAX_SLOTS pointer-sized values: a ThreadBase brings its own
// record, other threads take one from a pool of 16. Slot indices are handed
// out to users:
//   const uint32_t slot = TOLLIX_GOBJ(Tls).AllocSlot();
//   TOLLIX_GOBJ(Tls).SetSlot(slot, p);  ...  TOLLIX_GOBJ(Tls).GetSlot(slot);
#include <cstdint>

#include "tollix/container/binarytree.h"
#include "tollix/core/basenotifier.h"
#include "tollix/core/config.h"
#include "tollix/core/singleton.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

// The record of one thread, keyed by its thread id in the Tls tree.
class TlsStorage : public BinaryTreeNode {
 public:
  TlsStorage() { Clear(0); }
  uint32_t GetTid() const { return GetKey(); }
  bool IsLinked() const { return m_Linked != 0; }
  void* GetSlot(uint32_t index) const { return m_Slots[index]; }
  void SetSlot(uint32_t index, void* value) { m_Slots[index] = value; }
  // New owner, every slot empty.
  void Clear(uint32_t threadId) {
    SetKey(threadId);
    for (void*& slot : m_Slots) slot = nullptr;
  }

 private:
  friend class Tls;
  void* m_Slots[TOLLIX_CFG_TLS_MAX_SLOTS];
  TlsStorage* m_NextFree = nullptr;  // free-list link of pool records
  uint8_t m_Linked = 0;              // in the tree
  uint8_t m_FromPool = 0;
};

class Tls {
 public:
  static constexpr uint32_t VOID_INDEX = 0xFFFFFFFFu;
  static constexpr uint32_t POOL_SIZE = 16;
  // Notifier events; the data is the record.
  enum : uint32_t { EVENT_STORAGE_CREATED = 0, EVENT_STORAGE_RELEASED = 1 };

  Tls();
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  // The lowest free slot (cleared in every live record), or VOID_INDEX.
  uint32_t AllocSlot();
  void FreeSlot(uint32_t index);

  // The calling thread's record, made on first use; null when the pool is
  // exhausted even after reclaiming the records of ended threads.
  TlsStorage* GetLocalStorage();
  void* GetSlot(uint32_t index);
  void SetSlot(uint32_t index, void* value);
  bool GetSlotOfThread(uint32_t threadId, uint32_t index, void** value);

  // Binds a ThreadBase's own record to the calling thread; slots the thread
  // already set in a pool record move into it.
  void AttachStorage(TlsStorage* storage);
  void DetachStorage(uint32_t threadId);

  // The thread id of the n-th record in ascending id order.
  bool GetThreadIdAt(uint32_t n, uint32_t* threadId);

  BaseNotifier<8>& GetNotifier() { return m_Notifier; }
  SpinLock& GetLock() { return m_Lock; }

 private:
  TlsStorage* TakePoolRecord();
  void ReleaseRecord(TlsStorage* record);
  // Removes the records of threads that no longer exist.
  void ReclaimLocked();

  BaseNotifier<8> m_Notifier;
  TlsStorage m_Pool[POOL_SIZE];
  SpinLock m_Lock;
  uint8_t m_usedSlots = 0;
  TlsStorage* m_FreeHead = nullptr;
  TlsStorage* m_FreeTail = nullptr;
  BinaryTree<TlsStorage> m_Tree;
  uint32_t m_TlsIndex;
};

TOLLIX_SINGLETON_ACCESSOR(Tls)

}  // namespace Tollix
