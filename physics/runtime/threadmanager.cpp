#include "runtime/threadmanager.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "win32/system.h"

namespace motion {

namespace {

using win32::LONG;

// Counters and group counts change only through interlocked operations and
// are read with atomic loads.
uint32_t LoadCounter(volatile LONG* p) { return static_cast<uint32_t>(__atomic_load_n(p, __ATOMIC_SEQ_CST)); }

bool MoveCounter(volatile LONG* p, uint32_t from, uint32_t to) {
  return static_cast<uint32_t>(win32::InterlockedCompareExchange(p, static_cast<LONG>(to), static_cast<LONG>(from))) ==
         from;
}

// Sets item's bit in word's low half while its high half is ticket; false
// when the ticket moved on or the bit was set already.
bool ClaimTicketItem(std::atomic<uint64_t>& word, uint32_t ticket, uint32_t item, std::memory_order order) {
  const uint64_t bit = uint64_t{1} << item;
  uint64_t state = word.load(order == std::memory_order_seq_cst ? order : std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(state >> 32) != ticket || (state & bit) != 0) return false;
    if (word.compare_exchange_weak(state, state | bit, order)) return true;
  }
}

}  // namespace

void RingWrite(unsigned char* ring, uint32_t ringSize, uint32_t position, const void* source, uint32_t size) {
  position %= ringSize;
  const uint32_t first = ringSize - position < size ? ringSize - position : size;
  std::memcpy(ring + position, source, first);
  std::memcpy(ring, static_cast<const unsigned char*>(source) + first, size - first);
}

void RingRead(const unsigned char* ring, uint32_t ringSize, uint32_t position, void* target, uint32_t size) {
  position %= ringSize;
  const uint32_t first = ringSize - position < size ? ringSize - position : size;
  std::memcpy(target, ring + position, first);
  std::memcpy(static_cast<unsigned char*>(target) + first, ring, size - first);
}

ThreadManager::ThreadManager() {
  if (g_processorCount == kUnconfigured) {
    win32::SYSTEM_INFO info;
    win32::GetSystemInfo(&info);
    g_processorCount = info.dwNumberOfProcessors;
  }
}

ThreadManager::~ThreadManager() {
  AwaitInvited();
  uint32_t workers = 0;
  for (uint32_t i = 1; i < m_participantCount; ++i) workers += m_threads[i] != nullptr ? 1 : 0;
  // No loop is in flight: the jobs still in the ring are of finished loops.
  for (ParallelJob stale; TakeJob(stale);) {
  }
  win32::InterlockedExchange(&m_running[0], static_cast<LONG>(workers));
  win32::HANDLE live[kMaxParticipants];
  uint32_t liveCount = 0;
  for (uint32_t i = 1; i < m_participantCount; ++i) {
    if (m_threads[i] == nullptr) continue;
    PutJob({kQuitCommand, 0, nullptr, nullptr, 0, 0});
    live[liveCount++] = m_threads[i];
  }
  WakeWorkers();
  if (liveCount > 0) win32::WaitForMultipleObjects(liveCount, live, win32::TRUE, win32::INFINITE);
  for (uint32_t i = 1; i < m_participantCount; ++i) {
    if (m_threads[i] != nullptr) win32::CloseHandle(m_threads[i]);
  }
  g_configuredParticipants = kUnconfigured;
  g_processorCount = kUnconfigured;
  g_processorTable.count = 0;
}

void ThreadManager::StartThreads() {
  uint32_t n = g_configuredParticipants;
  if (g_processorCount < n) n = g_processorCount;
  if (n > kMaxParticipants) n = kMaxParticipants;
  if (n == 0) n = 1;
  m_participantCount = n;
  if (g_processorTable.count == 0) {
    for (uint32_t i = 0; i < n; ++i) g_processorTable.entries[i] = i;
    g_processorTable.count = n;
  }
  for (uint32_t i = 1; i < n; ++i) {
    // The worker copies these before the creator goes on.
    StartParameters start{&g_threadManager, i, 0};
    win32::HANDLE thread =
        win32::CreateThread(nullptr, kWorkerStackSize, &WorkerMain, &start, win32::CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
      // A missing worker costs parallelism only: a helping caller takes
      // every job that no worker takes.
      continue;
    }
    m_threads[i] = thread;
    win32::SetThreadIdealProcessor(thread, i < g_processorTable.count ? g_processorTable.entries[i] : i);
    win32::ResumeThread(thread);
    while (LoadCounter(&start.copied) == 0) win32::SwitchToThread();
  }
}

win32::DWORD ThreadManager::WorkerMain(void* parameter) {
  auto* start = static_cast<StartParameters*>(parameter);
  ThreadManager** published = start->published;
  const uint32_t participant = start->participant;
  win32::InterlockedExchange(&start->copied, 1);
  ThreadManager* manager;
  while ((manager = LoadPublished(*published)) == nullptr) win32::SwitchToThread();
  manager->WorkerLoop(participant);
  return 0;
}

void ThreadManager::WorkerLoop(uint32_t /*participant*/) {
  for (uint32_t spins = 0;;) {
    // Read before the ring is looked at: a job put after this changes it,
    // so the sleep below does not begin.
    uint32_t seen = LoadCounter(&m_commit);
    ParallelJob job;
    if (TakeJob(job)) {
      if (job.command == kQuitCommand) {
        win32::InterlockedDecrement(&m_running[job.group]);
        return;
      }
      RunJob(job, 0);
      spins = 0;
    } else if (++spins < kWorkerSpinsBeforeSleep) {
      _mm_pause();
    } else {
      m_sleepingWorkers.Sleep(&m_commit, seen);
      spins = 0;
    }
  }
}

void ThreadManager::WakeWorkers() {
  m_sleepingWorkers.WakeAll(&m_commit);
}

void ThreadManager::EndItem(uint32_t group) {
  if (win32::InterlockedDecrement(&m_running[group]) == 0) m_sleepingCallers.WakeAll(&m_running[group]);
}

bool ThreadManager::StartItem(uint32_t group, uint32_t ticket, uint32_t item) {
  return ClaimTicketItem(m_started[group], ticket, item, std::memory_order_acq_rel);
}

bool ThreadManager::TakeInvitation(uint32_t ticket, uint32_t item) {
  // Counted inside before the item is taken: once the invitation is
  // withdrawn, a count of zero means no worker is in or will enter it.
  m_inside.fetch_add(1, std::memory_order_seq_cst);
  if (ClaimTicketItem(m_invited, ticket, item, std::memory_order_seq_cst)) return true;
  m_inside.fetch_sub(1, std::memory_order_seq_cst);
  return false;
}

void ThreadManager::AwaitInvited() {
  for (uint32_t spins = 0; m_inside.load(std::memory_order_seq_cst) != 0;) PauseOrYield(&spins);
}

void ThreadManager::Invite(uint32_t count, ParallelJobFunction function, void* argument) {
  const uint32_t m = std::min(count, m_participantCount);
  if (m == 0) return;
  // Item 0 is the caller's; the others may be taken until it returns.
  uint64_t state = m_invited.load(std::memory_order_relaxed);
  const uint32_t ticket = static_cast<uint32_t>(state >> 32) + 1;
  while (!m_invited.compare_exchange_weak(state, uint64_t{ticket} << 32 | 1, std::memory_order_seq_cst)) {
  }
  for (uint32_t i = 1; i < m; ++i) {
    PutJob({kInviteCommand, 0, function, argument, ticket, i});
  }
  WakeWorkers();
  function(argument, 1);
  // Withdrawn: a worker taking its job now leaves it untouched.
  const uint64_t items = m >= 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  state = m_invited.load(std::memory_order_relaxed);
  while (static_cast<uint32_t>(state >> 32) == ticket &&
         !m_invited.compare_exchange_weak(state, state | items, std::memory_order_seq_cst)) {
  }
}

void ThreadManager::RunJob(const ParallelJob& job, int onCaller) {
  if (job.command == kInviteCommand) {
    // An invitation is for workers; a caller clearing a full ring drops it.
    if (onCaller != 0 || !TakeInvitation(job.ticket, job.item)) return;
    job.function(job.argument, 0);
    m_inside.fetch_sub(1, std::memory_order_seq_cst);
    return;
  }
  // A job whose item the caller ran, or whose loop is over, is dropped: its
  // loop's function and arguments may be gone.
  if (!StartItem(static_cast<uint32_t>(job.group), job.ticket, job.item)) return;
  job.function(job.argument, onCaller);
  EndItem(static_cast<uint32_t>(job.group));
}

bool ThreadManager::TakeJob(ParallelJob& job) {
  for (;;) {
    const uint32_t c = LoadCounter(&m_claim);
    const uint32_t d = LoadCounter(&m_commit);
    const uint32_t available = d - c;
    if (available > kRingSize || available < kJobSlot) return false;
    if (!MoveCounter(&m_claim, c, c + kJobSlot)) continue;
    RingRead(m_ring, kRingSize, c, &job, sizeof job);
    // Releases happen in claim order.
    while (!MoveCounter(&m_release, c, c + kJobSlot)) {
    }
    return true;
  }
}

void ThreadManager::PutJob(const ParallelJob& job) {
  for (;;) {
    const uint32_t r = LoadCounter(&m_release);
    const uint32_t w = LoadCounter(&m_reserve);
    const uint32_t used = w - r;
    if (used > kRingSize || kRingSize - used < kJobSlot) {
      // The ring is full: run (or drop) the oldest job rather than wait for
      // a worker, who may be busy for long.
      ParallelJob oldest;
      if (TakeJob(oldest)) {
        RunJob(oldest, 1);
      } else {
        win32::SwitchToThread();
      }
      continue;
    }
    if (!MoveCounter(&m_reserve, w, w + kJobSlot)) continue;
    // Unused tail bytes of the slot are written too, so a slot never holds
    // stale bytes of an earlier job.
    unsigned char slot[kJobSlot] = {};
    std::memcpy(slot, &job, sizeof job);
    RingWrite(m_ring, kRingSize, w, slot, kJobSlot);
    // Commits happen in reservation order: a consumer never sees a
    // half-written job.
    while (!MoveCounter(&m_commit, w, w + kJobSlot)) {
    }
    return;
  }
}

void ThreadManager::ParallelFor(uint32_t count, ParallelJobFunction function, void* const* arguments) {
  if (count == 0) return;
  const uint32_t m = count < m_participantCount ? count : m_participantCount;
  if (m <= 1) {
    function(arguments != nullptr ? arguments[0] : nullptr, 1);
    return;
  }
  // Claim a free group slot; with all 16 busy, wait for one to finish.
  uint32_t slot = kMaxGroups;
  while (slot == kMaxGroups) {
    for (uint32_t s = 0; s < kMaxGroups; ++s) {
      if (MoveCounter(&m_running[s], 0, m - 1)) {
        slot = s;
        break;
      }
    }
    if (slot == kMaxGroups) win32::SwitchToThread();
  }
  const uint32_t ticket = static_cast<uint32_t>(m_started[slot].load(std::memory_order_relaxed) >> 32) + 1;
  m_started[slot].store(uint64_t{ticket} << 32 | 1, std::memory_order_release);
  for (uint32_t i = 1; i < m; ++i) {
    PutJob({kRunCommand, static_cast<int32_t>(slot), function, arguments != nullptr ? arguments[i] : nullptr, ticket, i});
  }
  WakeWorkers();
  function(arguments != nullptr ? arguments[0] : nullptr, 1);
  // Items no worker has started are run here rather than waited for (their
  // jobs are dropped by whoever takes them); then only items in progress
  // hold the loop.
  for (uint32_t i = 1; i < m; ++i) {
    if (!StartItem(slot, ticket, i)) continue;
    function(arguments != nullptr ? arguments[i] : nullptr, 1);
    EndItem(slot);
  }
  // Those end soon after the caller's share as a rule: the caller watches
  // for them a while, then sleeps until the last ends, so that a worker
  // put aside gets its processor back from the caller.
  for (uint32_t spins = 0;;) {
    uint32_t left = LoadCounter(&m_running[slot]);
    if (static_cast<int32_t>(left) <= 0) break;
    if (++spins < kSpinsBeforeSleep) {
      _mm_pause();
      continue;
    }
    m_sleepingCallers.Sleep(&m_running[slot], left);
  }
}

}  // namespace motion
