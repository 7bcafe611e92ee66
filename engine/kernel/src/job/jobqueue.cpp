/*
 * Feeds jobs to worker threads through an array of tagged words. The Push methods each append one
 * word, and a worker comes in through Run, which has Fetch collect a batch under m_Cs, runs it
 * outside the lock and then clears the worker's busy bit. The low bits of a word tell a job
 * pointer from a barrier, jump, gate, range or stop, which Fetch handles itself. Writing takes no
 * lock, so pushes to one queue must not overlap. Queued words are pointers, so the records, ranges
 * and gates have to outlive their use.
 */
#include <bit>
#include <cstring>

#include "kernel/app/quitflag.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"

using namespace job_command;

namespace {

uintptr_t LoadSlot(const uintptr_t* slot) {
  return std::atomic_ref<const uintptr_t>(*slot).load(std::memory_order_acquire);
}

// A sequentially consistent store: a full fence, so the worker that reads
// the command sees everything the producer wrote before it.
void StoreSlot(uintptr_t* slot, uintptr_t word) {
  std::atomic_ref<uintptr_t>(*slot).store(word, std::memory_order_seq_cst);
}

uint32_t LoadCounter(const JobGate* gate) {
  return std::atomic_ref<const uint32_t>(gate->m_Counter).load(std::memory_order_acquire);
}

}  // namespace

JobQueue::JobQueue(JobScheduler* scheduler, uint32_t slots, uint32_t config0, uint32_t config1, uint8_t batchSize,
                   const uint8_t priorities[8], uint8_t maxWorkers)
    : m_Run(&JobQueue::Run), m_MaxWorkers(maxWorkers), m_pScheduler(scheduler), m_BatchSize(batchSize) {
  std::memcpy(m_Priorities, priorities, sizeof m_Priorities);
  m_Config[0] = config0;
  m_Config[1] = config1;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  m_pGateBlock = allocator->AllocAligned(kGateCount * sizeof(JobGate), alignof(JobGate));
  if (m_pGateBlock) m_Gates.InitOver(m_pGateBlock, sizeof(JobGate), kGateCount);
  m_pRingStart = static_cast<uintptr_t*>(allocator->AllocAligned(slots * sizeof(uintptr_t), 8));
  m_pRingEnd = m_pRingStart ? m_pRingStart + slots : nullptr;
  // Fetch takes kEmpty as the end of the written words, so the whole ring must hold it before a
  // worker can look.
  for (uintptr_t* slot = m_pRingStart; slot != m_pRingEnd; ++slot) *slot = kEmpty;
  m_pWrite = m_pRingStart;
  m_pRead = m_pRingStart;
  win32::InitializeCriticalSectionAndSpinCount(&m_Cs, JobScheduler::kQueueSpin);
  // Registered last: the worker may look at the queue from now on.
  if (m_pRingStart && m_pGateBlock) {
    m_SlotIndex = scheduler->Register(this);
    m_Registered = m_SlotIndex >= 0 ? 1 : 0;
  }
}

JobQueue::~JobQueue() {
  // Taken off the scheduler before the ring and the gates are freed.
  if (m_Registered) m_pScheduler->Unregister(this);
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (m_pRingStart) allocator->FreeAligned(m_pRingStart);
  if (m_pGateBlock) allocator->FreeAligned(m_pGateBlock);
  win32::DeleteCriticalSection(&m_Cs);
}

JobGate* JobQueue::AllocGate() {
  if (!m_pGateBlock) return nullptr;
  auto* gate = static_cast<JobGate*>(m_Gates.Allocate());
  if (!gate) return nullptr;
  std::memset(static_cast<void*>(gate), 0, sizeof *gate);
  // A gate starts closed, since Fetch passes it only at a count of zero.
  gate->m_Counter = 1;
  gate->m_Rearm = 1;
  gate->m_pQueue = this;
  gate->m_RearmFlag = 1;
  return gate;
}

uint32_t JobQueue::GetReadPosition() const {
  auto* self = const_cast<JobQueue*>(this);
  // Fetch moves m_pRead under this lock.
  win32::EnterCriticalSection(&self->m_Cs);
  const auto position = static_cast<uint32_t>(m_pRead - m_pRingStart);
  win32::LeaveCriticalSection(&self->m_Cs);
  return position;
}

uintptr_t JobQueue::GetSlot(uint32_t index) const { return LoadSlot(m_pRingStart + index); }

bool JobQueue::Write(uintptr_t word, uint32_t reserve) {
  // Nothing wraps here: a full ring refuses words until PushJumpBack moves the write position.
  // With 8 slots and a reserve of 1, slot 6 can be written but slot 7 is refused, which keeps it
  // free for the jump.
  if (!m_pRingStart || m_pWrite + reserve >= m_pRingEnd) return false;
  StoreSlot(m_pWrite, word);
  ++m_pWrite;
  return true;
}

bool JobQueue::PushJob(JobRecord* job) {
  if (!Write(reinterpret_cast<uintptr_t>(job), kJobReserve)) return false;
  WakeWorker();
  return true;
}

bool JobQueue::PushList(uint32_t list) {
  if (list >= JobScheduler::kLists) return false;
  JobRecord* record = m_pScheduler->m_ListRecords[list];
  if (!record || !Write(reinterpret_cast<uintptr_t>(record), 1)) return false;
  WakeWorker();
  return true;
}

// Wakes nobody, as a barrier brings no work; a job, list or range pushed after it does.
bool JobQueue::PushMarker(bool flag) { return Write(flag ? kBarrier : kBarrierMarked, 1); }

bool JobQueue::PushGate(JobGate* gate) {
  // Fetch gets the pointer back by clearing the low seven bits, so a gate must lie on a 128-byte
  // boundary.
  return Write((reinterpret_cast<uintptr_t>(gate) & ~uintptr_t{0x70}) | kGateBits, 1);
}

bool JobQueue::PushNoOp() { return Write(kNoOp, 1); }

bool JobQueue::PushRange(JobRange* range) {
  if (!Write(reinterpret_cast<uintptr_t>(range) | kRangeTag, 1)) return false;
  WakeWorker();
  return true;
}

bool JobQueue::PushStop() { return Write(kStop, 1); }

void JobQueue::PushJumpBack(uint32_t slot) {
  if (!m_pRingStart || m_pWrite >= m_pRingEnd) return;
  StoreSlot(m_pWrite, reinterpret_cast<uintptr_t>(m_pRingStart) | kJumpTag);
  m_pLastJump = m_pWrite;
  // The jump leads to the start of the ring, but writing resumes at the given slot. With slot 2,
  // the words in slots 0 and 1 are read again before the new ones.
  m_pWrite = m_pRingStart + slot;
  WakeWorker();
}

void JobQueue::Recycle() {
  if (!m_pLastJump) return;
  // Wipes what is left of the last round, so that it is not run again. The reader must have taken
  // the jump by then, or it would stop at an emptied slot.
  for (uintptr_t* slot = m_pWrite; slot <= m_pLastJump; ++slot) StoreSlot(slot, kEmpty);
  m_pLastJump = nullptr;
}

uint32_t JobQueue::WakeWorker() {
  if (!m_Registered) return 0;
  m_Woken.store(1, std::memory_order_release);
  m_pScheduler->m_Event.Set();
  return 1;
}

uint32_t JobQueue::Fetch(JobWorker* worker, JobRecord** batch) {
  // One bit for each processor number, which must be below 32.
  const uint32_t bit = 1u << worker->m_Processor;
  win32::EnterCriticalSection(&m_Cs);
  m_BusyMask &= ~bit;
  uint32_t count = 0;
  FetchEnd end = END_MORE;
  // An open range is drained before the ring is read further, and its progress is shared by all
  // workers. Ten jobs with a batch size of 4 go out as 4, 4 and 2.
  if (m_pRange) {
    while (count < m_BatchSize && m_RangeProgress < m_pRange->m_Count) {
      batch[count++] = reinterpret_cast<JobRecord*>(m_pRange->m_pBase + size_t{m_RangeProgress} * m_pRange->m_Stride);
      ++m_RangeProgress;
    }
    if (m_RangeProgress >= m_pRange->m_Count) {
      m_pRange = nullptr;
      m_RangeProgress = 0;
    }
  } else {
    bool stop = false;
    for (uint32_t examined = 0; examined < m_BatchSize && !stop; ++examined) {
      if (m_pRead >= m_pRingEnd) {
        end = END_EMPTY;
        break;
      }
      const uintptr_t word = LoadSlot(m_pRead);
      if (word == kEmpty) {
        end = END_EMPTY;
        break;
      }
      if (word == kNoOp) {
        ++m_pRead;
        continue;
      }
      switch (word & kTagMask) {
        case 0:  // a job
          batch[count++] = reinterpret_cast<JobRecord*>(word);
          ++m_pRead;
          break;
        case 2:  // barrier: everything fetched before it must have finished
          // This worker's own batch is not in m_BusyMask yet, hence the test of count. The barrier
          // stays unread, so a later fetch tries it again.
          if (m_BusyMask != 0 || count > 0) {
            end = END_BARRIER;
            stop = true;
          } else {
            ++m_pRead;
          }
          break;
        case 1:
        case 3:  // jump
          m_pRead = reinterpret_cast<uintptr_t*>(word & ~kTagMask);
          stop = true;
          break;
        case 6:  // range
          m_pRange = reinterpret_cast<JobRange*>(word & ~kTagMask);
          m_RangeProgress = 0;
          ++m_pRead;
          // The range's jobs go out from the next call on; jobs collected so far are returned
          // first.
          stop = true;
          break;
        case 7:
          if ((word & 0x7F) == kGateBits) {
            auto* gate = reinterpret_cast<JobGate*>(word & ~uintptr_t{0x7F});
            // The read position stays at a closed gate, so each later fetch tests it again.
            if (LoadCounter(gate) != 0) {
              gate->m_Waiting = 1;
              end = END_GATE;
              stop = true;
              break;
            }
            // Closes the gate on the way through, so that a replay after a jump waits at it again.
            // With the values from AllocGate the count goes from 0 back to 1.
            if (gate->m_RearmFlag)
              std::atomic_ref<uint32_t>(gate->m_Counter).exchange(gate->m_Rearm, std::memory_order_acq_rel);
            gate->m_Waiting = 0;
            ++m_pRead;
            if (!m_AutomaticDemand) {
              m_RequestedWorkers = gate->m_Workers;
              // Ends the batch so that the new worker count is published before the jobs behind
              // the gate are handed out.
              stop = true;
            }
          } else {  // stop reading
            end = END_STOP;
            stop = true;
          }
          break;
        default:  // unknown: skipped
          ++m_pRead;
          break;
      }
    }
  }
  // Set under the same lock as the fetch, so another worker that reaches a barrier sees this batch
  // as still running.
  if (count > 0) m_BusyMask |= bit;
  uint32_t demand;
  switch (end) {
    case END_EMPTY:
    case END_GATE:
    case END_STOP: demand = 0; break;
    case END_BARRIER: demand = 1; break;
    default:
      // In automatic mode one more worker than are busy is asked for: three busy give a demand of
      // 4.
      demand = m_AutomaticDemand ? static_cast<uint32_t>(std::popcount(m_BusyMask)) + 1 : m_RequestedWorkers;
      break;
  }
  if (demand != m_CurrentDemand) {
    m_CurrentDemand = static_cast<uint8_t>(demand);
    m_Demand.exchange(demand, std::memory_order_acq_rel);
  }
  win32::LeaveCriticalSection(&m_Cs);
  return count;
}

bool JobQueue::Run(JobQueue* queue, JobWorker* worker) {
  if (APP_IsQuitRequested()) return false;
  // The batch size is passed to the constructor as a uint8_t, so at most 255 records arrive.
  JobRecord* batch[256];
  const uint32_t count = queue->Fetch(worker, batch);
  for (uint32_t i = 0; i < count; ++i) {
    JobRecord* job = batch[i];
    // The scratch buffer belongs to the worker and only grows. If growing fails, the old buffer is
    // kept for smaller jobs and this job gets a null pointer.
    if (job->m_ScratchBytes > worker->m_ScratchSize) {
      void* scratch = mem::GetAllocator()->ReallocAligned(worker->m_pScratch, job->m_ScratchBytes, 16);
      if (scratch) {
        worker->m_pScratch = scratch;
        worker->m_ScratchSize = job->m_ScratchBytes;
      }
    }
    JobFrame frame{job, worker, job->m_ScratchBytes <= worker->m_ScratchSize ? worker->m_pScratch : nullptr,
                   &job->m_ResultWord, 0, 1};
    job->m_Entry(&frame);
    job->StoreResult(frame.m_Result);
  }
  if (count > 0) {
    win32::EnterCriticalSection(&queue->m_Cs);
    // Cleared only after the last result is stored, so a barrier opens when the whole batch is
    // done.
    queue->m_BusyMask &= ~(1u << worker->m_Processor);
    win32::LeaveCriticalSection(&queue->m_Cs);
  }
  return count > 0;
}
