/*
 * Keeps a storage record per thread in a tree searched by thread id, and caches each thread's
 * record in a Win32 TLS value so that its own lookups normally take no lock. Records come from a
 * fixed pool on first use, or from a thread object through AttachStorage. Slot indexes are bits in
 * one mask shared by all threads. m_Lock guards the tree, the free list and the mask, and storage
 * listeners are called while it is held.
 */
#include "tollix/thread/tls.h"

#include "tollix/core/assert.h"
#include "tollix/core/system.h"
#include "tollix/thread/threadbase.h"
#include "win32/thread.h"

namespace Tollix {

Tls::Tls() {
  m_TlsIndex = win32::TlsAlloc();
  TOLLIX_ASSERT_TEXT(m_TlsIndex != win32::TLS_OUT_OF_INDEXES, "Result != TLS_OUT_OF_INDEXES", "");
  for (TlsStorage& record : m_Pool) {
    TOLLIX_ASSERT_TEXT(!record.IsLinked(), "!IsLinked(NewNode, LISTNB)", "");
    // The mark decides who gets a record back: marked ones return to the free list, while others
    // are only unlinked, as their memory belongs to a thread object.
    record.m_FromPool = 1;
    ReleaseRecord(&record);
  }
  m_Notifier.AddEvent(EVENT_STORAGE_CREATED);
  m_Notifier.AddEvent(EVENT_STORAGE_RELEASED);
}

Tls::~Tls() {
  {
    ScopedLock<SpinLock> lock(m_Lock);
    // This also unlinks records that sit inside thread objects, whose destructor asserts that
    // their record is no longer linked.
    while (TlsStorage* root = m_Tree.GetRoot()) {
      m_Tree.Remove(*root);
      root->m_Linked = 0;
    }
    m_FreeHead = m_FreeTail = nullptr;
    for (TlsStorage& record : m_Pool) {
      record.Clear(0);
      record.m_NextFree = nullptr;
    }
    if (m_TlsIndex != win32::TLS_OUT_OF_INDEXES) win32::TlsFree(m_TlsIndex);
    m_TlsIndex = win32::TLS_OUT_OF_INDEXES;
  }
  for (TlsStorage& record : m_Pool) TOLLIX_ASSERT_TEXT(!record.IsLinked(), "!IsLinked()", "");
}

void Tls::ReleaseRecord(TlsStorage* record) {
  record->m_NextFree = nullptr;
  // Records join at the tail and are taken from the head, so the one released last is reused last.
  if (m_FreeTail) m_FreeTail->m_NextFree = record;
  else m_FreeHead = record;
  m_FreeTail = record;
}

TlsStorage* Tls::TakePoolRecord() {
  // Ended threads are looked for only when the free list is empty, since that queries the system
  // for each record in the tree.
  if (!m_FreeHead) ReclaimLocked();
  TlsStorage* record = m_FreeHead;
  if (!record) return nullptr;
  m_FreeHead = record->m_NextFree;
  if (!m_FreeHead) m_FreeTail = nullptr;
  record->m_NextFree = nullptr;
  return record;
}

void Tls::ReclaimLocked() {
  // Collect first: removing while walking would upset the walk.
  TlsStorage* dead[POOL_SIZE * 2];
  uint32_t count = 0;
  // One pass collects at most POOL_SIZE * 2 records; further dead ones stay in the tree for a
  // later pass.
  for (BinaryTree<TlsStorage>::Iterator it(m_Tree); it.IsValid() && count < POOL_SIZE * 2; ++it)
    if (!IsThreadAlive(it.Get()->GetTid())) dead[count++] = it.Get();
  for (uint32_t i = 0; i < count; ++i) {
    m_Notifier.Notify(EVENT_STORAGE_RELEASED, dead[i]);
    m_Tree.Remove(*dead[i]);
    dead[i]->m_Linked = 0;
    if (dead[i]->m_FromPool) ReleaseRecord(dead[i]);
  }
}

uint32_t Tls::AllocSlot() {
  ScopedLock<SpinLock> lock(m_Lock);
  for (uint32_t i = 0; i < TOLLIX_CFG_TLS_MAX_SLOTS; ++i) {
    // Takes the lowest clear bit: a mask of binary 0101 yields index 1 and becomes 0111.
    if (m_usedSlots & (1u << i)) continue;
    m_usedSlots = static_cast<uint8_t>(m_usedSlots | (1u << i));
    // FreeSlot leaves old values in the records, so a reused index would otherwise show the
    // pointers of its previous user.
    for (BinaryTree<TlsStorage>::Iterator it(m_Tree); it.IsValid(); ++it) it.Get()->SetSlot(i, nullptr);
    return i;
  }
  return VOID_INDEX;
}

void Tls::FreeSlot(uint32_t index) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!TOLLIX_ASSERT_TEXT(index < TOLLIX_CFG_TLS_MAX_SLOTS, "Index < TOLLIX_CFG_TLS_MAX_SLOTS", "")) return;
  // Catches an index that was never allocated or has already been freed.
  if (!TOLLIX_ASSERT_TEXT(m_usedSlots & (1u << index), "m_usedSlots.Get(Index)", "")) return;
  m_usedSlots = static_cast<uint8_t>(m_usedSlots & ~(1u << index));
}

TlsStorage* Tls::GetLocalStorage() {
  if (void* fast = win32::TlsGetValue(m_TlsIndex)) return static_cast<TlsStorage*>(fast);
  TlsStorage* result = nullptr;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    const uint32_t tid = System::GetTID();
    result = m_Tree.Find(tid).node;
    if (!result) {
      result = TakePoolRecord();
      if (result) {
        // The id has to be set before the insert, because the tree finds records by it.
        result->Clear(tid);
        m_Tree.Insert(*result);
        result->m_Linked = 1;
        m_Notifier.Notify(EVENT_STORAGE_CREATED, result);
      }
    }
    if (result) win32::TlsSetValue(m_TlsIndex, result);
  }
  TOLLIX_ASSERT_TEXT(result, "pResult", "");
  return result;
}

void* Tls::GetSlot(uint32_t index) {
  TlsStorage* storage = GetLocalStorage();
  if (!TOLLIX_ASSERT_TEXT(storage, "TOLLIX_GOBJ(Tls).GetLocalStorage()", "")) return nullptr;
  if (!TOLLIX_ASSERT_TEXT(index < TOLLIX_CFG_TLS_MAX_SLOTS, "Index < TOLLIX_CFG_TLS_MAX_SLOTS", "")) return nullptr;
  return storage->GetSlot(index);
}

void Tls::SetSlot(uint32_t index, void* value) {
  TlsStorage* storage = GetLocalStorage();
  if (!TOLLIX_ASSERT_TEXT(storage, "TOLLIX_GOBJ(Tls).GetLocalStorage()", "")) return;
  if (!TOLLIX_ASSERT_TEXT(index < TOLLIX_CFG_TLS_MAX_SLOTS, "Index < TOLLIX_CFG_TLS_MAX_SLOTS", "")) return;
  storage->SetSlot(index, value);
}

bool Tls::GetSlotOfThread(uint32_t threadId, uint32_t index, void** value) {
  if (!TOLLIX_ASSERT_TEXT(index < TOLLIX_CFG_TLS_MAX_SLOTS, "Index < TOLLIX_CFG_TLS_MAX_SLOTS", "")) return false;
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* record = m_Tree.Find(threadId).node;
  if (!record) return false;
  // The output is written only when a record exists, so callers set their own default first.
  if (value) *value = record->GetSlot(index);
  return true;
}

void Tls::AttachStorage(TlsStorage* storage) {
  if (!TOLLIX_ASSERT_TEXT(storage, "pStorage", "")) return;
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* earlier = m_Tree.Find(storage->GetTid()).node;
  if (earlier && earlier != storage) {
    // Values set before the thread object registered move into its record.
    for (uint32_t i = 0; i < TOLLIX_CFG_TLS_MAX_SLOTS; ++i) storage->SetSlot(i, earlier->GetSlot(i));
    // Both records carry the same id, so the earlier one must leave the tree before the new one
    // goes in.
    m_Tree.Remove(*earlier);
    earlier->m_Linked = 0;
    if (earlier->m_FromPool) ReleaseRecord(earlier);
  }
  if (m_Tree.Insert(*storage)) storage->m_Linked = 1;
  // Replacing a record is not reported, because the earlier one was announced when it entered the
  // tree.
  if (!earlier) m_Notifier.Notify(EVENT_STORAGE_CREATED, storage);
  // This sets the value of the calling thread, so a thread must attach its own storage.
  win32::TlsSetValue(m_TlsIndex, storage);
}

void Tls::DetachStorage(uint32_t threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  TlsStorage* record = m_Tree.Find(threadId).node;
  if (!record) return;
  // Only the calling thread's own value can be cleared; another thread's
  // record is detached by that thread or reclaimed once it has ended.
  if (threadId == System::GetTID()) win32::TlsSetValue(m_TlsIndex, nullptr);
  // Listeners are told first, while the record is still in the tree and its slots can be read.
  m_Notifier.Notify(EVENT_STORAGE_RELEASED, record);
  m_Tree.Remove(*record);
  record->m_Linked = 0;
  if (record->m_FromPool) ReleaseRecord(record);
}

bool Tls::GetThreadIdAt(uint32_t n, uint32_t* threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  uint32_t i = 0;
  // Each call walks from the start, so n is a position in tree order that shifts when records come
  // or go. ForEachThread counts up until this returns false.
  for (BinaryTree<TlsStorage>::Iterator it(m_Tree); it.IsValid(); ++it, ++i) {
    if (i == n) {
      if (threadId) *threadId = it.Get()->GetTid();
      return true;
    }
  }
  return false;
}

}  // namespace Tollix
