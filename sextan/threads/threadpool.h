#pragma once
// The library's thread pool: a fixed number of worker threads, chosen at
// start-up, each polling its own job slot every millisecond. The engine
// starts the library with a count of 0, so in this program the pool has no
// worker and every navigation operation runs on its caller's thread.
#include <atomic>
#include <cstdint>

#include "tollix/string/tollixbasicstring.h"
#include "tollix/thread/criticalsection.h"
#include "tollix/thread/spinlock.h"
#include "tollix/thread/threadbase.h"

namespace Sextan {

// Work as a worker sees it: run with a time budget in seconds, true once
// finished. The finished byte is the worker's record of that answer.
class SextanJob {
 public:
  virtual ~SextanJob() = default;
  virtual bool Execute(float budget) = 0;

  std::atomic<uint8_t> m_Finished{0};
};

// One record per worker. A record without a name string gets an empty one.
struct SextanThreadParameters {
  Tollix::TollixBasicString<char> m_Name;
  int32_t m_Priority = 0;
  uint32_t m_AffinityMask = Tollix::ThreadBase::AFFINITY_SYSTEM;
};

// Result of copying a thread name: characters copied, and whether the whole
// name fitted (also true for a missing or empty name).
struct NameCopyResult {
  uint32_t m_Copied;
  bool m_Complete;
};

// Copies at most 63 characters and always terminates; target holds 64.
NameCopyResult CopyThreadName(char* target, const char* source);

// Base of threads that work off jobs.
class JobThread : public Tollix::ThreadBase {
 public:
  void Run() override = 0;
};

class SextanThread : public JobThread {
 public:
  SextanThread() = default;
  ~SextanThread() override;

  // The worker loop: runs the slot's job until it reports finished, polling
  // every millisecond, until the stop byte is set (tested between rounds).
  void Run() override;

  // Places a job in the slot (or clears it with null) under the slot's lock.
  void SetJob(SextanJob* job);
  void RequestStop() { m_Stop.store(1); }
  NameCopyResult CopyName(const char* name) { return CopyThreadName(m_Name, name); }

  int32_t m_Value = 0;     // start-up value, kept for the host
  uint8_t m_FlagByte = 0;  // start-up flag byte, kept for the host

 private:
  Tollix::SpinLock m_JobLock;
  SextanJob* m_Job = nullptr;
  std::atomic<uint8_t> m_Stop{0};
};

class SextanThreadPool {
 public:
  virtual uint32_t GetThreadCount() = 0;
  virtual uint32_t GetBusyThreadCount() = 0;
  virtual uint32_t GetFreeThreadCount() = 0;
  // One record per worker: priority, affinity and name as Init applies them.
  virtual void SetThreadParameters(SextanThreadParameters* parameters) = 0;
  // index must be below the thread count.
  virtual NameCopyResult SetThreadName(uint32_t index, const char* name) = 0;
  virtual void SetThreadPriority(uint32_t index, int32_t priority) = 0;
  // A mask with no processor of this machine is ignored.
  virtual void SetThreadAffinity(uint32_t index, uint32_t mask) = 0;
  virtual const char* GetThreadName(uint32_t index) = 0;
  virtual int32_t GetThreadPriority(uint32_t index) = 0;
  virtual uint32_t GetThreadAffinity(uint32_t index) = 0;
  // Stops every worker, waiting for each without a time-out.
  virtual ~SextanThreadPool() = default;
};

class SextanThreadPoolImplementation : public SextanThreadPool {
 public:
  explicit SextanThreadPoolImplementation(uint32_t threadCount);
  ~SextanThreadPoolImplementation() override;

  // Creates and starts count workers (none for 0); parameters may be null.
  void Init(uint8_t flagByte, uint32_t count, SextanThreadParameters* parameters, int32_t value);

  uint32_t GetThreadCount() override { return m_ThreadCount; }
  uint32_t GetBusyThreadCount() override { return m_BusyCount; }
  uint32_t GetFreeThreadCount() override { return m_ThreadCount - m_BusyCount; }
  void SetThreadParameters(SextanThreadParameters* parameters) override;
  NameCopyResult SetThreadName(uint32_t index, const char* name) override;
  void SetThreadPriority(uint32_t index, int32_t priority) override;
  void SetThreadAffinity(uint32_t index, uint32_t mask) override;
  const char* GetThreadName(uint32_t index) override { return m_Workers[index].GetName(); }
  int32_t GetThreadPriority(uint32_t index) override { return m_Workers[index].GetPriority(); }
  uint32_t GetThreadAffinity(uint32_t index) override { return m_Workers[index].GetAffinityMask(); }

  // Null when the pool has no worker.
  SextanThread* GetWorker(uint32_t index) { return m_Workers ? &m_Workers[index] : nullptr; }

 private:
  void ApplyParameters(SextanThread& worker, SextanThreadParameters& record);

  Tollix::CriticalSection m_Lock;  // kept with the pool; no operation takes it
  uint32_t m_ThreadCount;
  uint32_t m_BusyCount = 0;
  uint8_t* m_BusyFlags = nullptr;
  SextanThread* m_Workers = nullptr;
};

}  // namespace Sextan
