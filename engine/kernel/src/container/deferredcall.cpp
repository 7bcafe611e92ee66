/*
 * Queues calls as variable-sized records packed into one growing buffer, to be run later against
 * their targets. Push copies a record in and raises its target's pending count; ExecuteAll walks
 * the buffer, lowers the counts and runs the calls, and Reset empties it. Each queue guards its
 * buffer with its own lock. A registry of all queues lets a dying target be removed from every
 * queue that still refers to it.
 */
#include "kernel/container/deferredcall.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"

namespace {

// Registry of every queue of the process. Queues are created and destroyed
// on the main thread, so it has no lock.
struct QueueRegistry {
  DeferredCallQueue** m_pQueues = nullptr;
  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;
};
QueueRegistry g_Registry;

constexpr uint32_t kRegistryGrowth = 10;

void RegistryAdd(DeferredCallQueue* queue) {
  for (uint32_t i = 0; i < g_Registry.m_Count; ++i)
    if (g_Registry.m_pQueues[i] == queue) return;
  if (g_Registry.m_Count == g_Registry.m_Capacity) {
    const uint32_t capacity = g_Registry.m_Capacity + kRegistryGrowth;
    void* queues = mem::GetAllocator()->Realloc(g_Registry.m_pQueues, capacity * sizeof(DeferredCallQueue*));
    if (!queues) return;  // the queue works, but a dying target will not find it
    g_Registry.m_pQueues = static_cast<DeferredCallQueue**>(queues);
    g_Registry.m_Capacity = capacity;
  }
  g_Registry.m_pQueues[g_Registry.m_Count++] = queue;
}

void RegistryRemove(DeferredCallQueue* queue) {
  for (uint32_t i = 0; i < g_Registry.m_Count; ++i) {
    if (g_Registry.m_pQueues[i] != queue) continue;
    // Closes the gap and keeps the order of the remaining queues.
    std::memmove(&g_Registry.m_pQueues[i], &g_Registry.m_pQueues[i + 1],
                 (g_Registry.m_Count - i - 1) * sizeof(DeferredCallQueue*));
    // The array goes with the last queue, so nothing stays allocated while no queue exists.
    if (--g_Registry.m_Count == 0) {
      mem::GetAllocator()->Free(g_Registry.m_pQueues);
      g_Registry.m_pQueues = nullptr;
      g_Registry.m_Capacity = 0;
    }
    return;
  }
}

}  // namespace

// --- DeferredCallTarget -----------------------------------------------------

DeferredCallTarget::~DeferredCallTarget() {
  // Queued records hold a raw pointer to this object and must lose it before the memory goes. The
  // count avoids the walk over all queues when nothing is pending.
  if (GetPendingCount() > 0) DeferredCallQueue::CancelTargetInAllQueues(this);
}

uint32_t DeferredCallTarget::Execute(DeferredCall* /*record*/) { return 0; }

void DeferredCallTarget::Discard(DeferredCall* /*record*/) {}

int32_t DeferredCallTarget::GetPendingCount() const {
  return __atomic_load_n(&m_PendingCount, __ATOMIC_SEQ_CST);
}

// --- DeferredCallQueue ------------------------------------------------------

DeferredCallQueue::DeferredCallQueue() {
  win32::InitializeCriticalSection(&m_Mutex);
  RegistryAdd(this);
}

DeferredCallQueue::~DeferredCallQueue() {
  // Unregistered first, so that walks over all queues no longer reach one whose buffer and lock
  // are being released.
  RegistryRemove(this);
  m_Size = 0;
  if (m_pBuffer) mem::GetAllocator()->FreeAligned(m_pBuffer);
  m_pBuffer = nullptr;
  m_Capacity = 0;
  win32::DeleteCriticalSection(&m_Mutex);
}

// Distance to the next record: the size rounded up to the alignment, which must be a power of two.
// With an alignment of 16, a size of 20 would give (20 + 15) & ~15 = 32.
uint32_t DeferredCallQueue::Stride(const DeferredCall* record) {
  return (record->m_Size + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
}

void DeferredCallQueue::Lock() { win32::EnterCriticalSection(&m_Mutex); }

void DeferredCallQueue::Unlock() { win32::LeaveCriticalSection(&m_Mutex); }

// Only ever grows the buffer. It takes no lock itself, so no other thread may be using the queue
// meanwhile.
bool DeferredCallQueue::Reserve(uint32_t bytes) {
  if (m_Capacity >= bytes) return true;
  void* buffer = mem::GetAllocator()->ReallocAligned(m_pBuffer, bytes, 16);
  if (!buffer) return false;
  m_pBuffer = static_cast<uint8_t*>(buffer);
  m_Capacity = bytes;
  return true;
}

bool DeferredCallQueue::Push(const DeferredCall* record) {
  // A record shorter than its header would stall every walk of the queue.
  if (!record || record->m_Size < sizeof(DeferredCall)) return false;
  // Records come from the main and the loading threads at once; the append
  // (and a growth of the buffer) must not interleave with another append or
  // with a walk.
  Lock();
  const bool pushed = Append(record);
  Unlock();
  return pushed;
}

// Expects the lock to be held. On failure the buffer's records and m_Size are unchanged.
bool DeferredCallQueue::Append(const DeferredCall* record) {
  const uint32_t stride = Stride(record);
  // 64 bits keep the sum from wrapping. The buffer also grows when it would be exactly full: 48
  // used of 64 plus a stride of 16 doubles it to 128.
  const uint64_t need = uint64_t{m_Size} + stride;
  if (need >= m_Capacity) {
    // Doubling from 0 never makes room: an unreserved queue starts small.
    uint64_t capacity = m_Capacity ? m_Capacity : kMinimumCapacity;
    while (need >= capacity) capacity *= 2;
    if (capacity > UINT32_MAX) return false;
    void* buffer = mem::GetAllocator()->ReallocAligned(m_pBuffer, capacity, 16);
    if (!buffer) return false;
    m_pBuffer = static_cast<uint8_t*>(buffer);
    m_Capacity = static_cast<uint32_t>(capacity);
  }
  uint8_t* slot = m_pBuffer + m_Size;
  std::memcpy(slot, record, record->m_Size);
  // Clears the padding, so no leftover bytes sit between records.
  if (stride != record->m_Size) std::memset(slot + record->m_Size, 0, stride - record->m_Size);
  m_Size = static_cast<uint32_t>(need);
  // Atomic because one target may have records in several queues, each with a different lock.
  if (record->m_Target) win32::InterlockedIncrement(&record->m_Target->m_PendingCount);
  return true;
}

// Runs the calls in the order they were pushed, under the lock, so other threads' pushes wait.
// Records stay in the buffer until Reset; those without a target are skipped.
int DeferredCallQueue::ExecuteAll() {
  Lock();
  for (uint32_t offset = 0; offset < m_Size;) {
    auto* record = reinterpret_cast<DeferredCall*>(m_pBuffer + offset);
    offset += Stride(record);
    if (DeferredCallTarget* target = record->m_Target) {
      // Lowered before the call, so a running call no longer counts as pending.
      win32::InterlockedDecrement(&target->m_PendingCount);
      target->Execute(record);
    }
  }
  Unlock();
  return 1;
}

void DeferredCallQueue::DiscardRecords() {
  Lock();
  for (uint32_t offset = 0; offset < m_Size;) {
    auto* record = reinterpret_cast<DeferredCall*>(m_pBuffer + offset);
    offset += Stride(record);
    if (record->m_Target) record->m_Target->Discard(record);
  }
  Unlock();
}

void DeferredCallQueue::Reset(bool discard) {
  Lock();
  // Takes the lock a second time, which works because a critical section can be re-entered by the
  // thread that owns it.
  if (discard) DiscardRecords();
  m_Size = 0;
  Unlock();
}

void DeferredCallQueue::Visit(DeferredCallVisitor* visitor, void* argument) {
  Lock();
  for (uint32_t offset = 0; offset < m_Size;) {
    auto* record = reinterpret_cast<DeferredCall*>(m_pBuffer + offset);
    offset += Stride(record);
    // A true result detaches the record but leaves it in place, since later records are found by
    // adding up strides.
    if (record->m_Target && visitor->Visit(record, argument)) record->m_Target = nullptr;
  }
  Unlock();
}

void DeferredCallQueue::CancelTarget(DeferredCallTarget* target, bool discard) {
  Lock();
  for (uint32_t offset = 0; offset < m_Size;) {
    auto* record = reinterpret_cast<DeferredCall*>(m_pBuffer + offset);
    offset += Stride(record);
    if (record->m_Target == target) {
      // The target is told while the record still names it; the pointer is cleared last.
      if (discard) target->Discard(record);
      win32::InterlockedDecrement(&target->m_PendingCount);
      record->m_Target = nullptr;
    }
  }
  Unlock();
}

// Reaches only registered queues, and locks them one at a time.
void DeferredCallQueue::CancelTargetInAllQueues(DeferredCallTarget* target) {
  for (uint32_t i = 0; i < g_Registry.m_Count; ++i) g_Registry.m_pQueues[i]->CancelTarget(target);
}

void DeferredCallQueue::DiscardTargetInAllQueues(DeferredCallTarget* target) {
  for (uint32_t i = 0; i < g_Registry.m_Count; ++i) g_Registry.m_pQueues[i]->CancelTarget(target, true);
}

void DeferredCallQueue::VisitAllQueues(DeferredCallVisitor* visitor, void* argument) {
  for (uint32_t i = 0; i < g_Registry.m_Count; ++i) g_Registry.m_pQueues[i]->Visit(visitor, argument);
}

uint32_t DeferredCallQueue::GetRegisteredCount() { return g_Registry.m_Count; }

uint32_t DeferredCallQueue::GetRegistryCapacity() { return g_Registry.m_Capacity; }
