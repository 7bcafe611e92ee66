/*
 * Drives a set of worker threads that poll for work instead of being signalled. Init allocates the
 * workers and a parallel flag array, then configures and starts each worker; from then on a worker
 * picks up whatever SetJob left in its slot. Priority, affinity and name are stored in the worker
 * first and pushed to the thread once it has a handle, so the setters work before and after Start.
 */
#include "sextan/threads/threadpool.h"

#include <cfloat>

#include "sextan/core/memory.h"
#include "tollix/core/system.h"
#include "win32/sync.h"

namespace Sextan {

NameCopyResult CopyThreadName(char* target, const char* source) {
  constexpr uint32_t kMax = Tollix::ThreadBase::NAME_MAX_LENGTH;
  uint32_t copied = 0;
  if (source) {
    while (copied < kMax && source[copied] != '\0') {
      target[copied] = source[copied];
      ++copied;
    }
  }
  target[copied] = '\0';
  // The loop ends at the terminator or at the limit, and this character tells which: with a limit
  // of 63, a 63-character name is complete, a 70-character one is not.
  const bool complete = !source || source[copied] == '\0';
  return {copied, complete};
}

SextanThread::~SextanThread() = default;

void SextanThread::SetJob(SextanJob* job) {
  Tollix::ScopedLock<Tollix::SpinLock> lock(m_JobLock);
  // One pointer, no queue: a job the worker has not yet picked up is displaced unrun.
  m_Job = job;
}

void SextanThread::Run() {
  while (m_Stop.load() == 0) {
    SextanJob* job = nullptr;
    // Held just to read the slot, so SetJob need not wait out Execute. Clearing the slot therefore
    // does not stop a job already picked up, which must stay alive until Execute returns.
    m_JobLock.Lock();
    if (m_Job && m_Job->m_Finished.load() == 0) job = m_Job;
    m_JobLock.Unlock();
    if (job) {
      // The largest finite budget: a worker's job is never cut short by time.
      job->m_Finished.store(0);
      const bool finished = job->Execute(FLT_MAX);
      // An unfinished job keeps 0 and runs again next round; a finished one stays in the slot but
      // is skipped.
      job->m_Finished.store(finished ? 1 : 0);
    }
    Tollix::System::Sleep(1);
  }
}

SextanThreadPoolImplementation::SextanThreadPoolImplementation(uint32_t threadCount)
    : m_Lock(Tollix::CriticalSection::DEFAULT_SPIN_COUNT), m_ThreadCount(threadCount) {}

void SextanThreadPoolImplementation::ApplyParameters(SextanThread& worker, SextanThreadParameters& record) {
  const bool exists = worker.GetHandle() != nullptr;
  worker.SetPriority(record.m_Priority);
  if (exists) worker.ApplyPriority();
  // Mask 0x10 on a machine with processors 0x0F gives 0: the earlier affinity stays, while
  // priority and name still apply.
  if (record.m_AffinityMask & worker.GetAllProcessorsMask()) {
    worker.SetAffinityMask(record.m_AffinityMask);
    if (exists) worker.ApplyAffinity();
  }
  worker.CopyName(record.m_Name.CStr());
  if (exists) worker.ApplyName();
}

void SextanThreadPoolImplementation::Init(uint8_t flagByte, uint32_t count, SextanThreadParameters* parameters,
                                          int32_t value) {
  if (count == 0) return;
  m_Workers = NewArray<SextanThread>(count, MemPool, "SextanThread");
  m_BusyFlags = static_cast<uint8_t*>(AllocAligned(count, 1, MemPool, "sextanBool"));
  if (!m_Workers || !m_BusyFlags) {
    // Without its workers or flags the pool runs nothing.
    DeleteArray(m_Workers);
    FreeAligned(m_BusyFlags);
    m_Workers = nullptr;
    m_BusyFlags = nullptr;
    m_ThreadCount = 0;
    return;
  }
  m_ThreadCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    SextanThread& worker = m_Workers[i];
    if (parameters) ApplyParameters(worker, parameters[i]);
    worker.m_FlagByte = flagByte;
    worker.m_Value = value;
    worker.SetWaitInDestructor(true);
    worker.Start();
    m_BusyFlags[i] = 0;
  }
}

SextanThreadPoolImplementation::~SextanThreadPoolImplementation() {
  if (m_Workers) {
    const uint32_t count = ArrayCount(m_Workers);
    for (uint32_t i = 0; i < count; ++i) {
      // The stop byte is tested between rounds, so the wait lasts until a running Execute returns.
      m_Workers[i].RequestStop();
      m_Workers[i].Wait(win32::INFINITE);
    }
    DeleteArray(m_Workers);
  }
  if (m_BusyFlags) FreeAligned(m_BusyFlags);
}

void SextanThreadPoolImplementation::SetThreadParameters(SextanThreadParameters* parameters) {
  for (uint32_t i = 0; i < m_ThreadCount; ++i) ApplyParameters(m_Workers[i], parameters[i]);
}

NameCopyResult SextanThreadPoolImplementation::SetThreadName(uint32_t index, const char* name) {
  SextanThread& worker = m_Workers[index];
  const NameCopyResult result = worker.CopyName(name);
  if (worker.GetHandle()) worker.ApplyName();
  return result;
}

void SextanThreadPoolImplementation::SetThreadPriority(uint32_t index, int32_t priority) {
  SextanThread& worker = m_Workers[index];
  worker.SetPriority(priority);
  if (worker.GetHandle()) worker.ApplyPriority();
}

void SextanThreadPoolImplementation::SetThreadAffinity(uint32_t index, uint32_t mask) {
  SextanThread& worker = m_Workers[index];
  if (!(mask & worker.GetAllProcessorsMask())) return;
  worker.SetAffinityMask(mask);
  if (worker.GetHandle()) worker.ApplyAffinity();
}

}  // namespace Sextan
