#include "storage/big/blockloader.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/storage.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockcrc.h"
#include "storage/big/compressedarchive.h"
#include "storage/big/growarray.h"
#include "win32/processor.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace big {

namespace {

constexpr uint32_t kThreadPriorityNormal = 3;
constexpr uint32_t kThreadStack = 16 * 1024;
// How long the expander waits when every slot it could use is busy before
// it looks again; readers also wake it when they let go of a slot.
constexpr uint32_t kNoSlotWaitMs = 5;
// Rounds a thread spins for the list lock before it sleeps: its holders
// keep it for microseconds.
constexpr uint32_t kListSpinCount = 4000;

std::atomic<BlockLoader*> g_pLoader{nullptr};

win32::HANDLE LifetimeMutex() {
  static const win32::HANDLE mutex = win32::CreateMutexA(nullptr, 0, nullptr);
  return mutex;
}

void Lock(win32::HANDLE mutex) { win32::WaitForSingleObject(mutex, win32::INFINITE); }
void Unlock(win32::HANDLE mutex) { win32::ReleaseMutex(mutex); }

// List order: lower priority value, urgent first, then archive, then
// container offset.
bool Before(const BlockRequest& a, const BlockRequest& b) {
  if (a.mu32_Priority != b.mu32_Priority) return a.mu32_Priority < b.mu32_Priority;
  if (a.mu8_Urgent != b.mu8_Urgent) return a.mu8_Urgent > b.mu8_Urgent;
  if (a.mp_Archive != b.mp_Archive) return std::less<const void*>()(a.mp_Archive, b.mp_Archive);
  return a.m_Block.mu64_Offset < b.m_Block.mu64_Offset;
}

// Read-ahead due for reading (and expanding) while the reader is still in
// the block before the first of them: as many blocks as there are block
// threads, so that all of them expand at once, and one fewer than the
// cache's slots (a cache of two slots has room for one). An archive of
// priority 2 or more has all of its read-ahead due at once, the blocks in
// flight beyond the threads included.
bool IsDue(const BlockRequest& r, uint32_t blockThreads) {
  const uint32_t archivePriority = r.mp_Archive->GetPriority();
  if (archivePriority >= 2) return true;
  const BlockCache* cache = r.mp_Archive->GetCache();
  const uint32_t slots = r.mp_Archive->IsStreaming() ? cache->GetStreamingSlotCount() : cache->GetSlotCount();
  const uint32_t room = slots > 2 ? slots - 1 : 1;
  const uint32_t ahead = blockThreads < room ? blockThreads : room;
  return r.mu32_Priority >= archivePriority && r.mu32_Priority <= archivePriority + 2 * (ahead - 1);
}

void PostLoadError() {
  error::Interface* errors = error::g_pInterface.Get();
  if (!errors) return;
  error::Record record;
  record.Init();
  record.m_Kind = kBlockLoadErrorKind;
  record.m_Code = kBlockLoadErrorCode;
  errors->Push(record);
}

}  // namespace

void ReportBlockLoadError() { PostLoadError(); }

uint64_t PipelineNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint32_t BlockExpandersFor(uint32_t processors) {
  const uint32_t spare = processors > 2 ? processors - 2 : 1;
  return spare < kMaxBlockExpanders ? spare : kMaxBlockExpanders;
}

uint32_t BlocksInFlightFor(uint32_t blockThreads) { return blockThreads + blockThreads / 2; }

uint32_t LentSlotsFor(uint32_t slots, uint32_t expanders, uint32_t blocks) {
  const uint32_t wanted = std::min(BlocksInFlightFor(expanders + 1) + 2, blocks);
  return wanted > slots ? wanted - slots : 0;
}

uint32_t StreamingReadAhead(uint32_t readAhead, uint32_t expanders, uint32_t cacheSlots) {
  if (readAhead == 0) return 0;  // an archive read at random asks for none
  const uint32_t inFlight = BlocksInFlightFor(expanders + 1);
  const uint32_t room = cacheSlots > 2 ? cacheSlots - 2 : 0;
  const uint32_t wanted = inFlight < room ? inFlight : room;
  return wanted > readAhead ? wanted : readAhead;
}

win32::HANDLE GetExpandThreadRunningEvent() {
  static const win32::HANDLE event = win32::CreateEventA(nullptr, 1, 0, nullptr);
  return event;
}

void SignalCount::Signal(win32::HANDLE event) {
  mu32_Count.fetch_add(1);  // before looking for sleepers: pairs with SleepPast
  if (mu32_Sleepers.load() == 0) return;
  mu32_EventsSet.fetch_add(1, std::memory_order_relaxed);
  win32::SetEvent(event);
}

win32::DWORD SignalCount::SleepPast(win32::HANDLE event, uint32_t seen, win32::DWORD milliseconds) {
  mu32_Sleepers.fetch_add(1);  // before looking at the count: pairs with Signal
  win32::DWORD result = kMovedBeforeSleeping;
  if (mu32_Count.load() == seen) result = win32::WaitForSingleObject(event, milliseconds);
  mu32_Sleepers.fetch_sub(1);
  return result;
}

bool SignalCount::PollPast(uint32_t seen, uint32_t& budget) const {
  // With fewer processors than the reader and the two block threads, the
  // thread polled for may be waiting for this one's processor.
  static const bool yields = win32::GetLogicalProcessorCount() < kPipelineThreads;
  while (budget > 0) {
    if (Get() != seen) return true;
    --budget;
    _mm_pause();
    if (yields && (budget & 255) == 0) win32::SwitchToThread();
  }
  return Get() != seen;
}

// ---- raw-block pool ---------------------------------------------------------

RawBlockPool::RawBlockPool(uint32_t bufferSize)
    : mu32_BufferSize(bufferSize), m_Mutex(win32::CreateMutexA(nullptr, 0, nullptr)) {}

RawBlockPool::~RawBlockPool() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  for (uint32_t i = 0; i < mu32_FreeCount; ++i) allocator->FreeAligned(mp_Free[i].mp_Data);
  for (uint32_t i = 0; i < mu32_UsedCount; ++i) allocator->FreeAligned(mp_Used[i].mp_Data);
  allocator->Free(mp_Free);
  allocator->Free(mp_Used);
  win32::CloseHandle(m_Mutex);
}

bool RawBlockPool::Push(Buffer*& list, uint32_t& count, uint32_t& capacity, Buffer buffer) {
  if (!GrowArray(list, capacity, count + 1)) return false;
  list[count++] = buffer;
  return true;
}

void RawBlockPool::Prefill(uint32_t count) {
  Lock(m_Mutex);
  for (uint32_t i = 0; i < mu32_FreeCount; ++i) {
    Buffer& buffer = mp_Free[i];
    if (buffer.mu32_Size >= mu32_BufferSize) continue;
    void* grown = mem::GetAllocator()->ReallocAligned(buffer.mp_Data, mu32_BufferSize, 64);
    if (grown) buffer = Buffer{static_cast<uint8_t*>(grown), mu32_BufferSize};
  }
  while (mu32_FreeCount + mu32_UsedCount < count) {
    const Buffer buffer{static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(mu32_BufferSize, 64)), mu32_BufferSize};
    if (!buffer.mp_Data) break;
    if (!Push(mp_Free, mu32_FreeCount, mu32_FreeCapacity, buffer)) {
      mem::GetAllocator()->FreeAligned(buffer.mp_Data);
      break;
    }
  }
  Unlock(m_Mutex);
}

void RawBlockPool::SetBufferSize(uint32_t size) {
  Lock(m_Mutex);
  if (size > mu32_BufferSize) mu32_BufferSize = size;
  Unlock(m_Mutex);
}

uint32_t RawBlockPool::GetBufferSize() {
  Lock(m_Mutex);
  const uint32_t size = mu32_BufferSize;
  Unlock(m_Mutex);
  return size;
}

uint32_t RawBlockPool::GetBufferCount() {
  Lock(m_Mutex);
  const uint32_t count = mu32_FreeCount + mu32_UsedCount;
  Unlock(m_Mutex);
  return count;
}

uint8_t* RawBlockPool::Acquire() {
  Lock(m_Mutex);
  Buffer buffer{nullptr, 0};
  if (mu32_FreeCount > 0) {
    buffer = mp_Free[--mu32_FreeCount];
    if (buffer.mu32_Size < mu32_BufferSize) {
      void* grown = mem::GetAllocator()->ReallocAligned(buffer.mp_Data, mu32_BufferSize, 64);
      if (!grown) {
        mp_Free[mu32_FreeCount++] = buffer;
        Unlock(m_Mutex);
        return nullptr;
      }
      buffer = Buffer{static_cast<uint8_t*>(grown), mu32_BufferSize};
    }
  } else {
    buffer = Buffer{static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(mu32_BufferSize, 64)), mu32_BufferSize};
    if (!buffer.mp_Data) {
      Unlock(m_Mutex);
      return nullptr;
    }
  }
  if (!Push(mp_Used, mu32_UsedCount, mu32_UsedCapacity, buffer)) {
    mem::GetAllocator()->FreeAligned(buffer.mp_Data);
    buffer.mp_Data = nullptr;
  }
  Unlock(m_Mutex);
  return buffer.mp_Data;
}

void RawBlockPool::Release(uint8_t* data) {
  if (!data) return;
  Lock(m_Mutex);
  for (uint32_t i = 0; i < mu32_UsedCount; ++i) {
    if (mp_Used[i].mp_Data != data) continue;
    const Buffer buffer = mp_Used[i];
    mp_Used[i] = mp_Used[--mu32_UsedCount];
    if (!Push(mp_Free, mu32_FreeCount, mu32_FreeCapacity, buffer)) mem::GetAllocator()->FreeAligned(buffer.mp_Data);
    break;
  }
  Unlock(m_Mutex);
}

// ---- expander -----------------------------------------------------------------

BlockExpander::BlockExpander(BlockLoader* loader)
    : mp_Loader(loader),
      m_ProcessedEvent(win32::CreateEventA(nullptr, 0, 0, nullptr)),
      m_RequestEvent(win32::CreateEventA(nullptr, 0, 0, nullptr)),
      m_Mutex(win32::CreateMutexA(nullptr, 0, nullptr)) {}

BlockExpander::~BlockExpander() {
  Shutdown();
  win32::CloseHandle(m_ProcessedEvent);
  win32::CloseHandle(m_RequestEvent);
  win32::CloseHandle(m_Mutex);
}

void BlockExpander::Wake() { m_Requested.Signal(m_RequestEvent); }

void BlockExpander::SignalProcessed() { m_Processed.Signal(m_ProcessedEvent); }

void BlockExpander::SlotReleased() {
  // The slot was let go under its cache's mutex; the thread sets the flag
  // before it looks at the caches once more under the same mutex, so either
  // it finds the slot or this finds the flag.
  if (mb_SlotWanted.load()) Wake();
}

void BlockExpander::Pause() {
  mu8_Pause.store(1, std::memory_order_release);
  Wake();
  Lock(m_Mutex);
}

void BlockExpander::Resume() {
  mu8_Pause.store(0, std::memory_order_release);
  Unlock(m_Mutex);
}

void BlockExpander::Shutdown() {
  mu8_Pause.store(1, std::memory_order_release);
  Wake();
  Stop();
}

uint32_t BlockExpander::Run() {
  win32::SetEvent(GetExpandThreadRunningEvent());
  while (GetState() != STATE_STOPPING) {
    while (!mu8_Pause.load(std::memory_order_acquire)) {
      Lock(m_Mutex);
      const bool expanded = ExpandOne();
      Unlock(m_Mutex);
      (void)expanded;
    }
    win32::Sleep(0);
  }
  return 0;
}

// One step: expands the first request (in list order) whose stored bytes
// are read and whose cache has a slot to give, or waits for work.
bool BlockExpander::ExpandOne() {
  BlockLoader* loader = mp_Loader;
  const uint32_t seen = m_Requested.Get();  // before the walk: a later wake is never missed
  // A pause is signalled through the same count: looked at after it, so
  // that a pause signalled before it is seen here instead of slept through.
  if (mu8_Pause.load(std::memory_order_acquire)) return false;
  loader->LockList();
  BlockRequest request{};
  BlockCacheSlot* slot = nullptr;
  bool waiting = false;  // read requests exist but their caches are full
  for (uint32_t i = 0; i < loader->mu32_RequestCount && !slot; ++i) {
    BlockRequest& r = loader->mp_Requests[i];
    if (!r.mp_Raw || r.mu8_Taken) continue;
    slot = r.mp_Archive->GetCache()->TakeSlot(r.mp_Archive->IsStreaming());
    if (slot) {
      r.mu8_Taken = 1;
      request = r;
    } else {
      waiting = true;
    }
  }
  loader->UnlockList();
  if (!slot && waiting && !mb_SlotWanted.load()) {
    // From now on readers letting go of a slot wake this thread; a slot let
    // go before they could see that is found by looking once more.
    mb_SlotWanted.store(true);
    return false;
  }
  if (slot || !waiting) mb_SlotWanted.store(false);
  if (!slot && !waiting) {
    mb_Working.store(true, std::memory_order_relaxed);
    const uint64_t start = loader->Clock();
    const bool expanded = loader->ReadAndExpandDue();
    loader->AddTimeSince(kTimeExpanding, start);
    mb_Working.store(false, std::memory_order_relaxed);
    if (expanded) return true;
  }
  if (!slot) {
    // The next request of a steady reader comes within microseconds.
    const uint64_t start = waiting ? loader->Clock() : 0;
    uint32_t budget = kHandOffPollRounds;
    if (!m_Requested.PollPast(seen, budget))
      m_Requested.SleepPast(m_RequestEvent, seen, waiting ? kNoSlotWaitMs : win32::INFINITE);
    loader->AddTimeSince(kTimeWaitingForSlot, start);
    return false;
  }
  mb_Working.store(true, std::memory_order_relaxed);
  const uint64_t start = loader->Clock();
  const bool expanded = loader->Expand(request, slot, &m_Scratch, false);
  loader->AddTimeSince(kTimeExpanding, start);
  mb_Working.store(false, std::memory_order_relaxed);
  return expanded;
}

// ---- loader -------------------------------------------------------------------

BlockLoader* BlockLoader::Get() { return g_pLoader.load(std::memory_order_acquire); }

BlockLoader::BlockLoader(uint32_t rawBufferSize)
    : m_Pool(rawBufferSize),
      m_WorkMutex(win32::CreateMutexA(nullptr, 0, nullptr)),
      m_RequestEvent(win32::CreateEventA(nullptr, 0, 0, nullptr)) {
  win32::InitializeCriticalSectionAndSpinCount(&m_ListMutex, kListSpinCount);
  mu32_ExpanderCount = BlockExpandersFor(win32::GetLogicalProcessorCount());
  for (uint32_t i = 0; i < mu32_ExpanderCount; ++i) m_Expanders[i].emplace(this);
  m_Pool.Prefill(RawBuffersWanted());
  GrowArray(mp_Requests, mu32_RequestCapacity, kInitialRequestCapacity);
}

uint32_t BlockLoader::RawBuffersWanted() const {
  // Each block thread and a reader may hold one while they read and check.
  const uint32_t holders = mu32_ExpanderCount + 2;
  return holders > kRawBuffersInFlight ? holders : kRawBuffersInFlight;
}

void BlockLoader::WakeExpander() {
  if (!WakeIdleExpander() && GetExpanderCount() > 0) m_Expanders[0]->Wake();
}

bool BlockLoader::WakeIdleExpander() {
  const uint32_t started = GetExpanderCount();
  for (uint32_t i = 0; i < started; ++i) {
    if (!m_Expanders[i]->IsWorking()) {
      m_Expanders[i]->Wake();
      return true;
    }
  }
  return false;
}

void BlockLoader::SlotReleased() {
  const uint32_t started = GetExpanderCount();
  for (uint32_t i = 0; i < started; ++i) m_Expanders[i]->SlotReleased();
}

uint32_t BlockLoader::GetExpanderWakeCount() const {
  uint32_t wakes = 0;
  for (uint32_t i = 0; i < mu32_ExpanderCount; ++i) wakes += m_Expanders[i]->GetWakeCount();
  return wakes;
}

BlockLoader::~BlockLoader() {
  Shutdown();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  for (uint32_t i = 0; i < mu32_RequestCount; ++i) m_Pool.Release(mp_Requests[i].mp_Raw);
  allocator->Free(mp_Requests);
  win32::CloseHandle(m_WorkMutex);
  win32::DeleteCriticalSection(&m_ListMutex);
  win32::CloseHandle(m_RequestEvent);
}

bool BlockLoader::Attach(uint32_t rawBufferSize) {
  Lock(LifetimeMutex());
  BlockLoader* loader = g_pLoader.load(std::memory_order_acquire);
  if (!loader) {
    void* block = mem::GetAllocator()->Alloc(sizeof(BlockLoader));
    loader = block ? new (block) BlockLoader(rawBufferSize) : nullptr;
    if (!loader || !loader->Start("Compression block loader", APP_ThreadProcessorTable[thread_role::kBlockLoader],
                                  kThreadPriorityNormal, kThreadStack)) {
      if (loader) {
        loader->~BlockLoader();
        mem::GetAllocator()->Free(loader);
      }
      Unlock(LifetimeMutex());
      return false;
    }
    g_pLoader.store(loader, std::memory_order_release);
  } else {
    loader->SetBufferSize(rawBufferSize);
    loader->m_Pool.Prefill(loader->RawBuffersWanted());  // grown to the larger size ahead of need
  }
  loader->LockList();
  ++loader->mu32_Users;
  loader->UnlockList();
  Unlock(LifetimeMutex());
  win32::WaitForSingleObject(GetExpandThreadRunningEvent(), win32::INFINITE);
  // The start returns within moments of the expander running.
  while (!loader->mb_ExpanderStartReturned.load(std::memory_order_acquire)) win32::SwitchToThread();
  return !loader->mb_ExpanderFailed.load(std::memory_order_acquire);
}

void BlockLoader::Release(CompressedVazIzirArchive* archive) {
  Lock(LifetimeMutex());
  BlockLoader* loader = g_pLoader.load(std::memory_order_acquire);
  if (loader && loader->Detach(archive) == 0) {
    g_pLoader.store(nullptr, std::memory_order_release);
    loader->Shutdown();
    loader->~BlockLoader();
    mem::GetAllocator()->Free(loader);
    win32::ResetEvent(GetExpandThreadRunningEvent());
  }
  Unlock(LifetimeMutex());
}

void BlockLoader::Shutdown() {
  for (uint32_t i = 0; i < mu32_ExpanderCount; ++i) m_Expanders[i]->Shutdown();
  mu8_Pause.store(1, std::memory_order_release);
  SignalRequest();
  Stop();
}

void BlockLoader::SignalRequest() {
  m_Requested.Signal(m_RequestEvent);
  // A busy loader leaves a new request to an expander that is free.
  if (mb_Working.load(std::memory_order_relaxed)) WakeIdleExpander();
}

int32_t BlockLoader::FindDueUnread(uint32_t from) const {
  for (uint32_t i = from; i < mu32_RequestCount; ++i) {
    const BlockRequest& r = mp_Requests[i];
    const bool current = mb_HasCurrent && m_Current.mp_Archive == r.mp_Archive &&
                         m_Current.m_Block.mu64_Offset == r.m_Block.mu64_Offset;
    if (!r.mp_Raw && !r.mu8_Taken && !current && IsDue(r, GetExpanderCount() + 1)) return static_cast<int32_t>(i);
  }
  return -1;
}

bool BlockLoader::ReadAndExpandDue() {
  LockList();
  const int32_t index = FindDueUnread(0);
  BlockRequest request{};
  BlockCacheSlot* slot = nullptr;
  if (index >= 0 && mp_Requests[index].mu32_Method != kMethodLzma) {
    request = mp_Requests[index];
    slot = request.mp_Archive->GetCache()->ClaimSlot(request.mp_Archive, request.m_Block,
                                                     request.mp_Archive->IsStreaming());
    if (slot) RemoveAt(static_cast<uint32_t>(index));  // the claimed slot stands for it now
  }
  // More due blocks than threads on them: another expander takes the next.
  const bool more = slot && FindDueUnread(0) >= 0;
  UnlockList();
  if (!slot) return false;
  if (more) WakeIdleExpander();
  FillQueued(request, slot, false);
  return true;
}

void BlockLoader::FillQueued(const BlockRequest& request, BlockCacheSlot* slot, bool byReader) {
  // A block whose read or check fails here is dropped and asked of the
  // loader when it is read, which retries it and reports it.
  FillForReader(request.mp_Archive, request.m_Block, slot, 0, request.mu8_Urgent ? kSlotDemandReady : kSlotReady,
                byReader);
}

void BlockLoader::LockList() const {
  const uint64_t start = Clock();
  win32::EnterCriticalSection(&m_ListMutex);
  if (start) {
    m_Times[kTimeListLock].fetch_add(PipelineNow() - start, std::memory_order_relaxed);
    mu64_ListLocks.fetch_add(1, std::memory_order_relaxed);
  }
}

void BlockLoader::UnlockList() const { win32::LeaveCriticalSection(&m_ListMutex); }

PipelineTimes BlockLoader::GetTimes() const {
  PipelineTimes times;
  for (uint32_t i = 0; i < kPipelineTimeCount; ++i) times.mau64_Ns[i] = m_Times[i].load(std::memory_order_relaxed);
  times.mu64_ListLocks = mu64_ListLocks.load(std::memory_order_relaxed);
  return times;
}

uint32_t BlockLoader::GetRequestCount() {
  LockList();
  const uint32_t n = mu32_RequestCount;
  UnlockList();
  return n;
}

bool BlockLoader::GetRequest(uint32_t i, BlockRequest* out) {
  LockList();
  const bool ok = i < mu32_RequestCount;
  if (ok) *out = mp_Requests[i];
  UnlockList();
  return ok;
}

int32_t BlockLoader::FindByRange(const CompressedVazIzirArchive* archive, const BlockRecord& block) const {
  for (uint32_t i = 0; i < mu32_RequestCount; ++i)
    if (mp_Requests[i].mp_Archive == archive && mp_Requests[i].m_Block.SameRange(block)) return static_cast<int32_t>(i);
  return -1;
}

int32_t BlockLoader::FindByOffset(const CompressedVazIzirArchive* archive, uint64_t offset) const {
  for (uint32_t i = 0; i < mu32_RequestCount; ++i)
    if (mp_Requests[i].mp_Archive == archive && mp_Requests[i].m_Block.mu64_Offset == offset)
      return static_cast<int32_t>(i);
  return -1;
}

bool BlockLoader::Append(const BlockRequest& request) {
  // The list never shrinks: a steady stream of requests allocates nothing.
  if (!GrowArray(mp_Requests, mu32_RequestCapacity, mu32_RequestCount + 1)) return false;
  mp_Requests[mu32_RequestCount++] = request;
  return true;
}

void BlockLoader::RemoveAt(uint32_t index) {
  for (uint32_t i = index + 1; i < mu32_RequestCount; ++i) mp_Requests[i - 1] = mp_Requests[i];
  --mu32_RequestCount;
}

void BlockLoader::Sort() { std::sort(mp_Requests, mp_Requests + mu32_RequestCount, Before); }

bool BlockLoader::IsPending(const CompressedVazIzirArchive* archive, const BlockRecord& block) {
  LockList();
  const bool pending = FindByRange(archive, block) >= 0;
  UnlockList();
  return pending;
}

void BlockLoader::Request(CompressedVazIzirArchive* archive, const BlockRecord& block, uint32_t readAhead) {
  LockList();
  if (archive->IsFailed(block)) {
    UnlockList();
    return;
  }
  const uint32_t state = archive->GetCache()->StateOf(block, archive);
  if (state == kSlotPinned || state == kSlotDemandReady || state == kSlotReady) {
    Prefetch(readAhead, block, archive, 0);
    UnlockList();
    return;
  }
  // Another reader is filling it: its completion signals the waiters.
  if (state == kSlotFilling) {
    UnlockList();
    return;
  }
  const uint32_t priority = archive->GetPriority();
  if (mu32_RequestCount > 0) {
    if (mb_HasCurrent && m_Current.mp_Archive == archive && m_Current.m_Block.SameRange(block)) {
      const int32_t index = FindByRange(archive, block);
      if (index >= 0) {
        BlockRequest& r = mp_Requests[index];
        r.mu8_Urgent = 1;
        r.mu32_Priority = priority;
        r.mf_Stamp = TIM_GetTime();
        Sort();
        Prefetch(readAhead, block, archive, 0);
        UnlockList();
        return;
      }
    }
    CancelReadAhead(archive);
  }
  const int32_t index = FindByRange(archive, block);
  if (index >= 0) {
    BlockRequest& r = mp_Requests[index];
    if (!r.mu8_Urgent) {
      r.mu8_Urgent = 1;
      r.mu32_Priority = priority;
      r.mf_Stamp = TIM_GetTime();
    }
    Sort();
    UnlockList();
    return;
  }
  const BlockRequest request{archive, archive->GetBlockMethod(), block, nullptr, 1, priority, TIM_GetTime(), 0};
  if (Append(request)) SignalRequest();
  Prefetch(readAhead, block, archive, 1);
  UnlockList();
}

void BlockLoader::CancelReadAhead(const CompressedVazIzirArchive* archive) {
  for (uint32_t i = 0; i < mu32_RequestCount;) {
    const BlockRequest& r = mp_Requests[i];
    const bool current = mb_HasCurrent && m_Current.mp_Archive == r.mp_Archive &&
                         m_Current.m_Block.mu64_Offset == r.m_Block.mu64_Offset;
    if (r.mp_Archive == archive && !r.mu8_Urgent && !r.mp_Raw && !current)
      RemoveAt(i);
    else
      ++i;
  }
}

BlockCacheSlot* BlockLoader::ExpandForReader(CompressedVazIzirArchive* archive, const BlockRecord& block,
                                             uint32_t readAhead, uint32_t needed) {
  const uint32_t method = archive->GetBlockMethod();
  if (method == kMethodLzma) return nullptr;
  BlockCache* cache = archive->GetCache();
  LockList();
  // Handing a block to the threads and waiting costs two wake-ups, more
  // than reading a block on a busy machine; the threads keep the read-ahead.
  // A block the loader is reading, or has read, is left to it.
  const bool current = mb_HasCurrent && m_Current.mp_Archive == archive && m_Current.m_Block.SameRange(block);
  int32_t index = -1;
  BlockCacheSlot* slot = nullptr;
  if (!current && !archive->IsFailed(block) && cache->StateOf(block, archive) == kSlotAbsent) {
    index = FindByRange(archive, block);
    // A block whose start is held already is read in more than one place:
    // expanded whole this time, so that its reads stop missing.
    if (needed != 0 && cache->HoldsPosition(block.mu64_Position, archive)) needed = 0;
    if (index < 0 || !mp_Requests[index].mp_Raw) slot = cache->ClaimSlot(archive, block, archive->IsStreaming());
  }
  if (slot) {
    if (index >= 0) RemoveAt(static_cast<uint32_t>(index));
    CancelReadAhead(archive);
    if (readAhead > 0) Prefetch(readAhead, block, archive, 1);
  }
  UnlockList();
  if (!slot) return nullptr;
  return FillForReader(archive, block, slot, needed, kSlotPinned, true) ? slot : nullptr;
}

bool BlockLoader::FillForReader(CompressedVazIzirArchive* archive, const BlockRecord& block, BlockCacheSlot* slot,
                                uint32_t needed, uint32_t state, bool byReader) {
  const uint32_t method = archive->GetBlockMethod();
  BlockCache* cache = archive->GetCache();
  // A stored block is read straight into the slot; the others through a
  // raw buffer of the pool.
  const bool inPlace = method == kMethodStored || method == kMethodInverted;
  bool ok = cache->Reserve(slot, block.mu32_Size) && (!inPlace || block.mu32_StoredSize == block.mu32_Size);
  uint8_t* raw = !ok ? nullptr : inPlace ? slot->mp_Data : m_Pool.Acquire();
  ok = raw && archive->ReadStored(block, raw) && (block.mu64_Check >> 32) == 0 &&
       BlockCrc32(raw, block.mu32_StoredSize, 0) == static_cast<uint32_t>(block.mu64_Check);
  const bool checked = ok;
  // The slot's range is what was expanded: a reader wanting bytes past a
  // prefix misses it and expands again.
  BlockRecord held = block;
  if (ok) archive->NoteExpansion(block, byReader);
  if (ok && method == kMethodInverted) {
    for (uint32_t i = 0; i < block.mu32_Size; ++i) raw[i] = static_cast<uint8_t>(~raw[i]);
  } else if (ok && !inPlace) {
    size_t expanded = 0;
    ok = ExpandBlockPrefix(method, raw, block.mu32_StoredSize, slot->mp_Data, block.mu32_Size,
                           needed ? needed : block.mu32_Size, &expanded);
    held.mu32_Size = static_cast<uint32_t>(expanded);
  }
  if (raw && !inPlace) m_Pool.Release(raw);
  if (ok) {
    archive->MarkChecked(block);
    cache->FinishFill(slot, archive, held, state);
    if (byReader) mu32_ReaderExpansions.fetch_add(1, std::memory_order_relaxed);
  } else if (checked) {
    // Checked bytes that do not expand never will: the block fails here as
    // on the block threads, with the loader's error, instead of being
    // taken and tried again by the next thread to come by. The claimed slot
    // is the only sign that the block is being filled, so it goes only once
    // the block is marked failed: no other thread sees the block absent and
    // unfailed in between, fills it again and reports it twice. The error
    // is posted before the mark can be seen, so that a reader whose read
    // fails on the mark finds the error already reported.
    LockList();
    Fail(archive, block);
    cache->AbandonFill(slot);
    PostLoadError();
    UnlockList();
  } else {
    cache->AbandonFill(slot);
  }
  SignalProcessed();  // readers waiting for the block look again
  return ok;
}

bool BlockLoader::ExpandQueuedForReader(CompressedVazIzirArchive* archive, const BlockRecord& wanted) {
  if (archive->GetBlockMethod() == kMethodLzma) return false;
  auto readAndFree = [&](const BlockRequest& r) { return r.mp_Archive == archive && r.mp_Raw && !r.mu8_Taken; };
  // The block waited for is left to the loader when unread: its retries
  // and report stay with it.
  auto unreadAhead = [&](const BlockRequest& r) {
    const bool current = mb_HasCurrent && m_Current.mp_Archive == archive && m_Current.m_Block.SameRange(r.m_Block);
    return r.mp_Archive == archive && !r.mp_Raw && !current && !r.m_Block.SameRange(wanted);
  };
  LockList();
  // First a block whose stored bytes are read, the one waited for before
  // any other; else read-ahead nobody reads yet, read here too.
  int32_t index = FindByRange(archive, wanted);
  if (index >= 0 && !readAndFree(mp_Requests[index])) index = -1;
  for (uint32_t i = 0; i < mu32_RequestCount && index < 0; ++i)
    if (readAndFree(mp_Requests[i])) index = static_cast<int32_t>(i);
  const bool loaded = index >= 0;
  for (uint32_t i = 0; i < mu32_RequestCount && index < 0; ++i)
    if (unreadAhead(mp_Requests[i])) index = static_cast<int32_t>(i);
  BlockCache* cache = archive->GetCache();
  BlockCacheSlot* slot = index < 0 ? nullptr
                        : loaded  ? cache->TakeSlot(archive->IsStreaming())
                                  : cache->ClaimSlot(archive, mp_Requests[index].m_Block, archive->IsStreaming());
  BlockRequest request{};
  if (slot) {
    request = mp_Requests[index];
    if (loaded)
      mp_Requests[index].mu8_Taken = 1;
    else
      RemoveAt(static_cast<uint32_t>(index));  // the claimed slot stands for it now
  }
  UnlockList();
  if (!slot) return false;
  if (!loaded) {
    FillQueued(request, slot, true);
  } else if (Expand(request, slot, nullptr, true)) {
    mu32_ReaderExpansions.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

uint32_t BlockLoader::Prefetch(uint32_t count, const BlockRecord& first, CompressedVazIzirArchive* archive,
                               uint32_t flag) {
  LockList();
  const bool staggered = flag == 0;
  const uint32_t priority = archive->GetPriority();
  BlockCache* cache = archive->GetCache();
  uint32_t queued = 0;
  bool changed = false;
  bool promoted = false;
  BlockRecord block = first;
  for (uint32_t j = 0; j < count; ++j) {
    const BlockRecord& next = archive->FindBlock(block.End());
    if (next.mu64_Position == 0) {
      UnlockList();
      return queued;
    }
    if (cache->StateOf(next, archive) != kSlotAbsent) {
      // Already cached: refresh the block before it, which is being read.
      cache->Touch(block.mu64_Position, archive);
    } else if (archive->IsFailed(next)) {
      // Nothing to fetch.
    } else if (const int32_t index = FindByRange(archive, next); index >= 0) {
      BlockRequest& r = mp_Requests[index];
      if (staggered || r.mu32_Priority == priority) {
        const uint32_t wanted = priority + 2 * j;
        if (wanted < r.mu32_Priority) {
          r.mu32_Priority = wanted;
          r.mf_Stamp = TIM_GetTime();
          changed = true;
          if (j == 0 && priority < 2) promoted = true;
        }
      } else if (r.mu32_Priority != priority) {
        r.mu32_Priority = priority;
        r.mf_Stamp = TIM_GetTime();
        changed = true;
        if (priority < 2) promoted = true;
      }
    } else {
      const BlockRequest request{archive,  archive->GetBlockMethod(), next, nullptr, 0,
                                 staggered ? priority + 2 * j : priority, TIM_GetTime(), 0};
      if (Append(request)) {
        ++queued;
        SignalRequest();
      }
    }
    block = next;
  }
  if (promoted && count != 0) {
    for (uint32_t i = 0; i < mu32_RequestCount; ++i) {
      BlockRequest& r = mp_Requests[i];
      if (r.mp_Archive == archive && r.mu32_Priority != priority) {
        r.mu32_Priority = priority;
        r.mf_Stamp = TIM_GetTime();
      }
    }
    changed = true;
  }
  if (queued > 0 || !staggered || changed) Sort();
  if (changed) SignalRequest();  // a promoted request may be due now
  UnlockList();
  return queued;
}

uint32_t BlockLoader::Detach(CompressedVazIzirArchive* archive) {
  for (uint32_t i = 0; i < mu32_ExpanderCount; ++i) m_Expanders[i]->Pause();
  mu8_Pause.store(1, std::memory_order_release);
  SignalRequest();
  Lock(m_WorkMutex);
  LockList();
  for (uint32_t i = 0; i < mu32_RequestCount;) {
    if (mp_Requests[i].mp_Archive == archive) {
      // A taken request (a reader's: the expander is paused) keeps its raw
      // buffer until the expansion ends, which then finds the request gone.
      if (!mp_Requests[i].mu8_Taken) m_Pool.Release(mp_Requests[i].mp_Raw);
      RemoveAt(i);
    } else {
      ++i;
    }
  }
  if (mb_HasCurrent && m_Current.mp_Archive == archive) mb_HasCurrent = false;
  if (mu32_Users > 0) --mu32_Users;
  const uint32_t users = mu32_Users;
  mu8_Pause.store(0, std::memory_order_release);
  for (uint32_t i = mu32_ExpanderCount; i-- > 0;) m_Expanders[i]->Resume();
  UnlockList();
  Unlock(m_WorkMutex);
  return users;
}

void BlockLoader::Fail(CompressedVazIzirArchive* archive, const BlockRecord& block) {
  const int32_t index = FindByOffset(archive, block.mu64_Offset);
  if (index >= 0) RemoveAt(static_cast<uint32_t>(index));
  archive->MarkFailed(block);
  SignalProcessed();
}

bool BlockLoader::Expand(const BlockRequest& request, BlockCacheSlot* slot, LzmaScratch* scratch, bool byReader) {
  BlockCache* cache = request.mp_Archive->GetCache();
  request.mp_Archive->NoteExpansion(request.m_Block, byReader);
  const bool expanded = BlockMethod(cache, slot, request, scratch);
  m_Pool.Release(request.mp_Raw);
  LockList();
  const int32_t index = FindByOffset(request.mp_Archive, request.m_Block.mu64_Offset);
  if (expanded) request.mp_Archive->MarkChecked(request.m_Block);
  if (index >= 0 && expanded) {
    const bool urgent = mp_Requests[index].mu8_Urgent != 0;
    cache->FinishFill(slot, request.mp_Archive, request.m_Block, urgent ? kSlotDemandReady : kSlotReady);
    RemoveAt(static_cast<uint32_t>(index));
  } else {
    if (expanded) cache->AbandonFill(slot);  // nobody wants it any more
    if (index >= 0) {
      RemoveAt(static_cast<uint32_t>(index));
      request.mp_Archive->MarkFailed(request.m_Block);
      PostLoadError();
    }
  }
  SignalProcessed();
  SignalRequest();  // a raw buffer is free for the next read
  UnlockList();
  return expanded;
}

bool BlockLoader::ReadBlock(BlockRequest& request) {
  request.mp_Raw = m_Pool.Acquire();
  if (!request.mp_Raw) return false;
  CompressedVazIzirArchive* archive = request.mp_Archive;
  const BlockRecord& block = request.m_Block;
  for (uint32_t attempt = 0; attempt < kBlockReadAttempts; ++attempt) {
    if (archive->ReadStored(block, request.mp_Raw) && (block.mu64_Check >> 32) == 0 &&
        BlockCrc32(request.mp_Raw, block.mu32_StoredSize, 0) == static_cast<uint32_t>(block.mu64_Check))
      return true;
    // The file may have gone away under us (a disc or network drive):
    // let the drive settle and open it again before the next attempt.
    ReopenArchiveFile(archive);
  }
  m_Pool.Release(request.mp_Raw);
  request.mp_Raw = nullptr;
  PostLoadError();
  return false;
}

// One step: reads the first request that is due, or waits for one.
bool BlockLoader::LoadOne() {
  Lock(m_WorkMutex);
  const uint32_t seen = m_Requested.Get();  // before the walk: a later signal is never missed
  if (mu8_Pause.load(std::memory_order_acquire)) {  // as in the expander
    Unlock(m_WorkMutex);
    return false;
  }
  LockList();
  const float now = TIM_GetTime();
  int32_t chosen = -1;
  uint32_t inFlight = 0;
  for (uint32_t i = 0; i < mu32_RequestCount; ++i) inFlight += mp_Requests[i].mp_Raw ? 1 : 0;
  for (uint32_t i = 0; i < mu32_RequestCount && inFlight < kRawBuffersInFlight;) {
    const BlockRequest& r = mp_Requests[i];
    if (!r.mp_Raw && IsDue(r, GetExpanderCount() + 1)) {
      chosen = static_cast<int32_t>(i);
      break;
    }
    if (!r.mu8_Urgent && !r.mp_Raw && now - r.mf_Stamp > kReadAheadLifetime) {
      RemoveAt(i);
      continue;
    }
    ++i;
  }
  if (chosen >= 0) {
    m_Current = mp_Requests[chosen];
    mb_HasCurrent = true;
    // An expander reads and expands the next one meanwhile.
    if (FindDueUnread(static_cast<uint32_t>(chosen) + 1) >= 0) WakeIdleExpander();
  }
  UnlockList();
  if (chosen < 0) {
    uint32_t budget = kHandOffPollRounds;  // as in the expander
    if (!m_Requested.PollPast(seen, budget)) m_Requested.SleepPast(m_RequestEvent, seen, win32::INFINITE);
    Unlock(m_WorkMutex);
    return false;
  }
  BlockRequest request = m_Current;
  mb_Working.store(true, std::memory_order_relaxed);
  const uint64_t start = Clock();
  const bool read = ReadBlock(request);
  LockList();
  const int32_t index = FindByOffset(request.mp_Archive, request.m_Block.mu64_Offset);
  BlockCacheSlot* own = nullptr;
  if (read && index >= 0) {
    // Expanded here, where its stored bytes are in this processor's cache,
    // without waking the expander, which meanwhile reads and expands the
    // next due block itself. The request stays listed (as the current one)
    // so that readers see it pending.
    own = request.mp_Archive->GetCache()->TakeSlot(request.mp_Archive->IsStreaming());
  }
  if (own) {
    UnlockList();
    Expand(request, own, &m_Scratch, false);
    LockList();
  } else if (read && index >= 0) {
    mp_Requests[index].mp_Raw = request.mp_Raw;
    WakeExpander();
    // A waiting reader may take it before an expander is free.
    SignalProcessed();
  } else if (read) {
    m_Pool.Release(request.mp_Raw);
  } else {
    Fail(request.mp_Archive, request.m_Block);
  }
  mb_HasCurrent = false;
  mb_Working.store(false, std::memory_order_relaxed);
  UnlockList();
  Unlock(m_WorkMutex);
  AddTimeSince(kTimeExpanding, start);
  return read;
}

uint32_t BlockLoader::Run() {
  // The first expander must run; the others add to it when they start.
  bool started = true;
  for (uint32_t i = 0; i < mu32_ExpanderCount && started; ++i) {
    started = m_Expanders[i]->Start("Compression block expand", APP_ThreadProcessorTable[thread_role::kBlockLoader],
                                    kThreadPriorityNormal, kThreadStack);
    if (started) mu32_ExpandersStarted.store(i + 1, std::memory_order_release);
  }
  started = GetExpanderCount() > 0;
  mb_ExpanderStartReturned.store(true, std::memory_order_release);
  if (!started) {
    // Nobody would expand: let the attaching reader see it and give up.
    mb_ExpanderFailed.store(true, std::memory_order_release);
    win32::SetEvent(GetExpandThreadRunningEvent());
    return 1;
  }
  while (GetState() != STATE_STOPPING) {
    while (!mu8_Pause.load(std::memory_order_acquire)) LoadOne();
    win32::Sleep(0);
  }
  return 0;
}

}  // namespace big
