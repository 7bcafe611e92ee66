#pragma once
// The job scheduler: small units of work run frame by frame on a worker
// thread beside the main and render threads.
//
// Each producing thread registers a job context and owns a JobQueue: a ring
// of 1024 command slots into which it appends jobs, barriers and gates while
// the worker consumes them. Once per frame the owner opens its queue (the
// worker may pass the queue's gate) and closes it (a jump back to the ring's
// start, then a wait until the worker has run everything; the owner runs
// jobs itself while it waits).
//
//   JobScheduler::Create();                        // main thread
//   JobScheduler* s = JobScheduler::GetInstance();
//   s->OpenFrame();
//   JobRecord* job = s->NewJob();                  // from the frame pool
//   job->Init(MyEntry, 1, 0, 0, 0, 0, 0, 0); job->SetValue(0, x, 4);
//   s->SubmitJob(job);                             // false when the ring is full
//   s->CloseFrame();                               // all the frame's jobs done
//   JobScheduler::Shutdown();
#include <atomic>
#include <cstdint>

#include "kernel/job/jobrecord.h"
#include "kernel/thread/threadevent.h"
#include "kernel/thread/threadwrapper.h"
#include "win32/sync.h"

// Command words of a queue's ring (one pointer-sized word per slot). The low
// three bits of a word are its tag.
namespace job_command {
inline constexpr uintptr_t kNoOp = 0;
inline constexpr uintptr_t kBarrier = 2;
inline constexpr uintptr_t kBarrierMarked = 18;
inline constexpr uintptr_t kStop = 0x07;
inline constexpr uintptr_t kEmpty = 0x7F;
inline constexpr uintptr_t kTagMask = 7;
inline constexpr uintptr_t kGateBits = 0x0F;  // with the bits 0x70 clear
inline constexpr uintptr_t kJumpTag = 1;       // 3 is read alike
inline constexpr uintptr_t kRangeTag = 6;
}  // namespace job_command

class JobQueue {
 public:
  using RunFunction = bool (*)(JobQueue* queue, JobWorker* worker);

  static constexpr uint32_t kSlots = 1024;
  static constexpr uint32_t kGateCount = 8;
  // A producer needs this many free slots after its job.
  static constexpr uint32_t kJobReserve = 5;
  static constexpr uint32_t kPermanentSlots = 3;  // barrier, completion job, gate

  // Registers with the scheduler (slot index -1 when all 16 are taken).
  JobQueue(JobScheduler* scheduler, uint32_t slots, uint32_t config0, uint32_t config1, uint8_t batchSize,
           const uint8_t priorities[8], uint8_t maxWorkers = 8);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Commands, written at the write position by the owning thread. Each keeps
  // at least one slot free for the frame's closing jump; false when refused.
  bool PushJob(JobRecord* job);  // only with kJobReserve free slots after it
  bool PushList(uint32_t list);
  bool PushMarker(bool flag);
  bool PushGate(JobGate* gate);
  bool PushNoOp();
  bool PushRange(JobRange* range);
  bool PushStop();
  // Writes a jump to the ring's start, remembers that slot, moves the write
  // position to slot n and wakes the worker.
  void PushJumpBack(uint32_t slot);
  // Empties every slot from the write position to the remembered jump.
  void Recycle();
  // 1 (and the worker is woken) when the queue is registered, else 0.
  uint32_t WakeWorker();

  // The worker's run function: fetches a batch and runs it; true when any
  // job ran.
  static bool Run(JobQueue* queue, JobWorker* worker);

  JobGate* AllocGate();
  uint32_t GetWritePosition() const { return static_cast<uint32_t>(m_pWrite - m_pRingStart); }
  uint32_t GetReadPosition() const;
  uint32_t GetFreeSlots() const { return static_cast<uint32_t>(m_pRingEnd - m_pWrite); }
  uintptr_t GetSlot(uint32_t index) const;
  int32_t GetSlotIndex() const { return m_SlotIndex; }
  bool IsRegistered() const { return m_Registered != 0; }
  uint32_t GetDemand() const { return m_Demand.load(std::memory_order_acquire); }
  const uint8_t* GetPriorities() const { return m_Priorities; }
  void SetAutomaticDemand(bool on) { m_AutomaticDemand = on ? 1 : 0; }

 private:
  friend class JobScheduler;
  enum FetchEnd : uint32_t { END_MORE, END_EMPTY, END_BARRIER, END_GATE, END_STOP };

  bool Write(uintptr_t word, uint32_t reserve);
  uint32_t Fetch(JobWorker* worker, JobRecord** batch);

  RunFunction m_Run;
  uint8_t m_Priorities[8];  // per processor; 0 never served there, lower first
  uint8_t m_PreferredWorkers = 1;
  uint8_t m_MaxWorkers;
  JobScheduler* m_pScheduler;
  std::atomic<uint32_t> m_Demand{0};
  uint32_t m_Active = 0;              // under the scheduler's critical section
  std::atomic<uint32_t> m_Woken{0};  // set by producers without a lock
  uint32_t m_Registered = 0;
  int32_t m_SlotIndex = -1;
  uintptr_t* m_pRingStart;
  uintptr_t* m_pRingEnd;
  uintptr_t* m_pWrite;
  uintptr_t* m_pLastJump = nullptr;
  uint32_t m_Config[2];
  void* m_pGateBlock;  // kGateCount gates, 128-aligned
  JobPool m_Gates;
  win32::CRITICAL_SECTION m_Cs;
  // Below: under m_Cs.
  uintptr_t* m_pRead;
  uint8_t m_BatchSize;
  uint8_t m_RequestedWorkers = 0;
  uint8_t m_CurrentDemand = 0;
  uint32_t m_BusyMask = 0;  // one bit per worker processor
  uint8_t m_AutomaticDemand = 1;
  uint16_t m_RangeProgress = 0;
  JobRange* m_pRange = nullptr;
};

class JobScheduler {
 public:
  static constexpr uint32_t kMaxQueues = 16;
  static constexpr uint32_t kMaxWorkers = 8;
  static constexpr uint32_t kLists = 10;
  static constexpr uint32_t kMainList = 0;
  static constexpr uint32_t kRenderList = 9;
  static constexpr uint32_t kFirstSharedList = 5;
  static constexpr uint32_t kLastSharedList = 8;
  static constexpr uint32_t kSchedulerSpin = 0xFF00;
  static constexpr uint32_t kQueueSpin = 0xA00;
  static constexpr uint32_t kPoolRecords = 1024;
  static constexpr uint32_t kBufferEntries = 128;
  static constexpr uint32_t kSecondPoolRecords = 128;
  static constexpr uint32_t kCompletionScratch = 8192;
  static constexpr uint32_t kWorkerStackSize = 0x10000;
  static constexpr uint32_t kWorkerPollMs = 100;
  static constexpr uint8_t kMainBatch = 4;
  static constexpr uint8_t kRenderBatch = 3;

  // Priority bytes of the main and the render thread's queues (the other
  // thread's processor byte is set to 0 at creation).
  static void MainQueuePriorities(uint8_t out[8]);
  static void RenderQueuePriorities(uint8_t out[8]);

  // Creates the scheduler and its worker, registers the calling (main)
  // thread with its queue (list 0) and lists 5 to 8. Null on failure (no
  // allocator bound, or the application already quitting).
  static JobScheduler* Create();
  static JobScheduler* GetInstance() { return s_pInstance; }
  // Releases everything (the calling thread is unregistered).
  static void Shutdown();

  // The calling thread's job context (base list index, processor number).
  bool RegisterThread(uint32_t baseList, uint32_t processor);
  void UnregisterThread();
  // Creates a queue owned by the calling thread and registers it (list base
  // + i). Null on failure.
  JobQueue* CreateQueue(uint8_t batchSize, const uint8_t priorities[8]);
  // Adds a queue to the calling thread's context and primes its ring. False
  // (the queue taken back out, the caller keeps it) when the application
  // quits before the worker has passed the primed ring.
  bool RegisterQueue(JobQueue* queue);

  void OpenFrame();
  void CloseFrame();

  // Blocks until list n's completion job has run, running jobs meanwhile.
  // False when the wait ended because the application is quitting (the
  // workers take no more work then); true for a list without an event.
  bool WaitForList(uint32_t list);
  // Helps until the record's result word is 1.
  void WaitForRecord(JobRecord* record);

  // A cleared record from the calling thread's frame pool (null when full).
  JobRecord* NewJob();
  // Appends a job to the calling thread's queue i under the producer rule;
  // on refusal the record goes back to the frame pool.
  bool SubmitJob(JobRecord* job, uint32_t queue = 0);
  // An aligned buffer from the calling thread's buffer pool, freed when the
  // frame opens.
  void* NewFrameBuffer(uint32_t size, uint32_t alignment);

  JobQueue* GetThreadQueue(uint32_t i) const;
  JobPool* GetFramePool() const;
  uint32_t GetWorkerCount() const { return m_WorkerCount; }
  ThreadWrapper* GetWorker(uint32_t i) const { return m_Workers[i]; }
  uint32_t GetQueueCount() const { return m_QueueCount; }
  JobRecord* GetListRecord(uint32_t list) const { return m_ListRecords[list]; }
  ThreadEvent* GetListEvent(uint32_t list) const { return m_ListEvents[list]; }

  // Serving loop of a worker record: select a queue, run it, until nothing
  // is left for it (or its stop word is set).
  void Serve(JobWorker* worker);

 private:
  friend class JobQueue;

  JobScheduler();
  ~JobScheduler();
  bool StartWorkers();
  bool CreateList(uint32_t list);
  void ReleaseList(uint32_t list);
  int32_t Register(JobQueue* queue);
  void Unregister(JobQueue* queue);
  JobQueue* SelectQueue(JobWorker* worker);
  void LeaveQueue(JobWorker* worker);
  void WakeWorkers();
  static win32::DWORD WorkerEntry(void* wrapper);
  static void SignalListEntry(JobFrame* frame);

  static JobScheduler* s_pInstance;

  JobQueue* m_Queues[kMaxQueues] = {};
  uint32_t m_QueueCount = 0;
  JobRecord* m_ListRecords[kLists] = {};
  ThreadWrapper* m_Workers[kMaxWorkers] = {};
  uint32_t m_WorkerCount = 0;
  ThreadEvent* m_ListEvents[kLists] = {};
  win32::CRITICAL_SECTION m_Cs;
  ThreadEvent m_Event;
  JobPool* m_pSharedPool = nullptr;
};
