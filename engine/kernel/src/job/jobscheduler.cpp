/*
 * Runs queued jobs on one worker thread and on the producing threads themselves while they wait.
 * Create builds the single instance and registers the calling thread, which gets a thread-local
 * context with its own pools and up to two queues. A frame goes OpenFrame, then NewJob,
 * NewFrameBuffer and SubmitJob, then CloseFrame, which waits for each queue's list before
 * recycling it. The worker and the waiting producers both go through Serve, which picks a queue
 * under m_Cs and runs it outside the lock. Shutdown belongs on the thread that called Create,
 * because it tears down the context of the calling thread.
 */
#include "kernel/job/jobscheduler.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/app/quitflag.h"
#include "kernel/mem/new.h"
#include "win32/thread.h"

namespace {

// The job context of a producing thread.
struct ThreadContext {
  int32_t m_Minus1 = -1;
  uint32_t m_QueueCount = 0;
  uint32_t m_BaseList = 0;
  // Queue i of the thread pairs with gate i and with list m_BaseList + i, so the arrays and the
  // list numbers must stay in step.
  JobQueue* m_Queues[2] = {};
  JobGate* m_Gates[2] = {};
  JobPool* m_pFramePool = nullptr;
  // Each entry owns one aligned block, which the next OpenFrame frees.
  JobPool* m_pBufferPool = nullptr;
  // A second pair that the frame does not reset (renderer side).
  JobPool* m_pSecondFramePool = nullptr;
  JobPool* m_pSecondBufferPool = nullptr;
  // Used when this thread serves queues during a wait. Its wrapper pointer stays null, so Serve
  // skips the stop check.
  JobWorker m_Worker = {};
};

// Null until RegisterThread succeeds on this thread. The frame and job methods test it and do
// nothing, or return null or false, on an unregistered thread.
thread_local ThreadContext* t_pJobContext = nullptr;

// Frees what the entries own but keeps the entries. A null pointer marks an entry without a
// buffer, so the pool's memory must be zeroed before the first walk, as RegisterThread does.
// Clearing the pointer keeps a later walk from freeing the same block twice.
void FreeBuffers(JobPool* pool) {
  for (uint32_t i = 0; i < pool->GetHighWater(); ++i) {
    auto* entry = static_cast<JobBuffer*>(pool->GetBlock(i));
    if (entry->m_pBuffer) mem::GetAllocator()->FreeAligned(entry->m_pBuffer);
    entry->m_pBuffer = nullptr;
  }
}
}  // namespace

JobScheduler* JobScheduler::s_pInstance = nullptr;

// One byte per processor: SelectQueue prefers the lowest value and skips a queue whose byte is 0.
// If the render role sits on processor 2, out[2] becomes 0 and a thread registered for processor 2
// never picks this queue.
void JobScheduler::MainQueuePriorities(uint8_t out[8]) {
  static constexpr uint8_t kBytes[8] = {0x0E, 0x0D, 0x0E, 0x0D, 0x0E, 0x0D, 0x0E, 0x0D};
  std::memcpy(out, kBytes, 8);
  out[APP_ThreadProcessorTable[thread_role::kRender] & 7] = 0;
}

// The counterpart with the main role's processor excluded. Its nonzero values are below those of
// the main table, so where both queues are eligible this one is chosen first.
void JobScheduler::RenderQueuePriorities(uint8_t out[8]) {
  static constexpr uint8_t kBytes[8] = {0x02, 0x02, 0x02, 0x02, 0x01, 0x02, 0x01, 0x02};
  std::memcpy(out, kBytes, 8);
  out[APP_ThreadProcessorTable[thread_role::kMain] & 7] = 0;
}

JobScheduler::JobScheduler() {
  win32::InitializeCriticalSectionAndSpinCount(&m_Cs, kSchedulerSpin);
  m_Event.Create("JobSchedulerEvent", false);
}

JobScheduler::~JobScheduler() {
  m_Event.Destroy();
  win32::DeleteCriticalSection(&m_Cs);
}

// Returns the existing instance when there is one. The steps build on each other: lists take their
// records from the shared pool, and the queue needs both the thread's context and a list.
JobScheduler* JobScheduler::Create() {
  if (s_pInstance) return s_pInstance;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return nullptr;  // no memory bound (yet, or any more)
  // The 16-byte alignment leaves the low address bits zero, and StartWorkers stores a processor
  // number in them.
  void* block = allocator->AllocAligned(sizeof(JobScheduler), 16);
  if (!block) return nullptr;
  // Set before the remaining steps, because Shutdown finds the instance through this pointer when
  // one of them fails.
  s_pInstance = new (block) JobScheduler();
  JobScheduler* self = s_pInstance;
  uint8_t priorities[8];
  MainQueuePriorities(priorities);
  bool ok = self->StartWorkers() &&
            self->RegisterThread(kMainList, APP_ThreadProcessorTable[thread_role::kMain]);
  if (ok) self->m_pSharedPool = JobPool::Create(sizeof(JobRecord), kPoolRecords, alignof(JobRecord));
  ok = ok && self->m_pSharedPool;
  for (uint32_t list = kFirstSharedList; ok && list <= kLastSharedList; ++list) ok = self->CreateList(list);
  ok = ok && self->CreateQueue(kMainBatch, priorities) != nullptr;
  if (!ok) {
    Shutdown();
    return nullptr;
  }
  return self;
}

bool JobScheduler::StartWorkers() {
  // Sized for eight workers, but one worker serves every machine.
  uint32_t count = OS_GetProcessorCount() > 1 ? OS_GetProcessorCount() - 1 : 1;
  // With 8 processors the count is first 7 and then cut to 1; with one processor it is already 1.
  if (count > 1) count = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t processor = APP_ThreadProcessorTable[thread_role::kJobWorker0 + i];
    char name[32];
    std::snprintf(name, sizeof name, "JOB_WorkerThread_%d", static_cast<int>(processor));
    // Scheduler address and processor share one pointer-sized argument: address 0x1000 and
    // processor 5 give 0x1005. WorkerEntry splits them with the same mask of 7.
    void* userData = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(this) | (processor & 7));
    ThreadWrapper* worker =
        ThreadWrapper::Create(&JobScheduler::WorkerEntry, name, userData, processor, 3, kWorkerStackSize, false);
    // m_WorkerCount covers only the threads that were created, so the Shutdown that follows joins
    // exactly those.
    if (!worker) return false;
    m_Workers[m_WorkerCount++] = worker;
  }
  return true;
}

void JobScheduler::Shutdown() {
  JobScheduler* self = s_pInstance;
  if (!self) return;
  // The workers stop first: no job may run while lists and pools go away.
  for (uint32_t i = 0; i < self->m_WorkerCount; ++i) self->m_Workers[i]->RequestStop();
  // Wakes a worker that is waiting for the event. It comes after the stop requests so that the
  // woken worker finds its flag already set.
  self->m_Event.Set();
  for (uint32_t i = 0; i < self->m_WorkerCount; ++i) {
    ThreadWrapper* worker = self->m_Workers[i];
    // The thread reads its wrapper until it returns, so the wrapper may be destroyed only after
    // the join.
    worker->Join();
    worker->CloseHandle();
    ThreadWrapper::Destroy(worker);
    self->m_Workers[i] = nullptr;
  }
  self->m_WorkerCount = 0;
  // List records go back into the shared pool, so the lists are released before that pool is
  // destroyed.
  for (uint32_t list = kFirstSharedList; list <= kLastSharedList; ++list) self->ReleaseList(list);
  // Takes m_Cs through Unregister and ReleaseList and frees a record into the shared pool, so it
  // has to run before both are gone.
  self->UnregisterThread();
  JobPool::Destroy(self->m_pSharedPool);
  self->m_pSharedPool = nullptr;
  // The object was built by placement new in an allocator block, so destruction and freeing are
  // two separate steps.
  self->~JobScheduler();
  mem::GetAllocator()->FreeAligned(self);
  s_pInstance = nullptr;
}

// --- lists ------------------------------------------------------------------

void JobScheduler::SignalListEntry(JobFrame* frame) {
  // Value 0 holds the event pointer that CreateList stored. Running the list's entry therefore
  // wakes whoever sits in WaitForList.
  reinterpret_cast<ThreadEvent*>(frame->m_pJob->Value(0).m_Value)->Set();
}

// Pairs an event with a job record whose only work is to set that event. An index out of range or
// already in use is refused, and a failure part way undoes the earlier steps.
bool JobScheduler::CreateList(uint32_t list) {
  if (list >= kLists || m_ListEvents[list]) return false;
  ThreadEvent* event = mem::New<ThreadEvent>();
  if (!event) return false;
  if (!event->Create("JobEvent", false)) {
    mem::Delete(event);
    return false;
  }
  // The shared pool serves the lists of all registered threads, so taking and returning its
  // records happens under the lock.
  win32::EnterCriticalSection(&m_Cs);
  auto* record = static_cast<JobRecord*>(m_pSharedPool->Allocate());
  win32::LeaveCriticalSection(&m_Cs);
  if (!record) {
    event->Destroy();
    mem::Delete(event);
    return false;
  }
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->Init(&JobScheduler::SignalListEntry, 1, 0, 0, 0, kCompletionScratch, 0, 0);
  record->SetValue(0, reinterpret_cast<uintptr_t>(event), sizeof(ThreadEvent*));
  // Stored only after both parts exist, so a failed call leaves the index empty and ReleaseList
  // has nothing to do for it.
  m_ListEvents[list] = event;
  m_ListRecords[list] = record;
  return true;
}

void JobScheduler::ReleaseList(uint32_t list) {
  if (ThreadEvent* event = m_ListEvents[list]) {
    event->Destroy();
    mem::Delete(event);
  }
  if (JobRecord* record = m_ListRecords[list]) {
    win32::EnterCriticalSection(&m_Cs);
    m_pSharedPool->Free(record);
    win32::LeaveCriticalSection(&m_Cs);
  }
  // Clearing both entries makes a repeated release harmless and lets CreateList use the index
  // again.
  m_ListEvents[list] = nullptr;
  m_ListRecords[list] = nullptr;
}

// --- registration -----------------------------------------------------------

int32_t JobScheduler::Register(JobQueue* queue) {
  win32::EnterCriticalSection(&m_Cs);
  // Stays -1 when all slots are taken, which tells the caller that the queue was not registered.
  int32_t slot = -1;
  for (uint32_t i = 0; i < kMaxQueues; ++i) {
    if (!m_Queues[i]) {
      m_Queues[i] = queue;
      ++m_QueueCount;
      slot = static_cast<int32_t>(i);
      break;
    }
  }
  win32::LeaveCriticalSection(&m_Cs);
  return slot;
}

// Clears the slot first, so SelectQueue can no longer hand the queue out, and then waits until the
// last thread has left it. After the return the queue may be deleted.
void JobScheduler::Unregister(JobQueue* queue) {
  win32::EnterCriticalSection(&m_Cs);
  // The comparison makes a second call, or a call for a queue that never got a slot, leave the
  // table and count alone.
  if (queue->m_SlotIndex >= 0 && m_Queues[queue->m_SlotIndex] == queue) {
    m_Queues[queue->m_SlotIndex] = nullptr;
    --m_QueueCount;
  }
  queue->m_Registered = 0;
  // A worker still inside the queue finishes its batch first.
  while (queue->m_Active != 0) {
    // LeaveQueue lowers m_Active under this same lock, so waiting with the lock held would never
    // end.
    win32::LeaveCriticalSection(&m_Cs);
    win32::SwitchToThread();
    win32::EnterCriticalSection(&m_Cs);
  }
  win32::LeaveCriticalSection(&m_Cs);
}

// Gives the calling thread its pools and worker state. A thread can hold only one context, so a
// second call returns false.
bool JobScheduler::RegisterThread(uint32_t baseList, uint32_t processor) {
  if (t_pJobContext) return false;
  ThreadContext* context = mem::New<ThreadContext>();
  if (!context) return false;
  context->m_BaseList = baseList;
  context->m_pFramePool = JobPool::Create(sizeof(JobRecord), kPoolRecords, alignof(JobRecord));
  context->m_pBufferPool = JobPool::Create(sizeof(JobBuffer), kBufferEntries, alignof(JobBuffer));
  context->m_pSecondFramePool = JobPool::Create(sizeof(JobRecord), kSecondPoolRecords, alignof(JobRecord));
  context->m_pSecondBufferPool = JobPool::Create(sizeof(JobBuffer), kBufferEntries, alignof(JobBuffer));
  context->m_Worker = {nullptr, this, processor & 7, nullptr, nullptr, 0, nullptr};
  // Published before the pools are checked, because UnregisterThread reads it to free whatever was
  // created.
  t_pJobContext = context;
  if (!context->m_pFramePool || !context->m_pBufferPool || !context->m_pSecondFramePool ||
      !context->m_pSecondBufferPool) {
    UnregisterThread();
    return false;
  }
  // FreeBuffers takes any non-null pointer for an owned block, so the entries must start out
  // zeroed. The single memset relies on the blocks lying back to back from block 0.
  for (JobPool* pool : {context->m_pBufferPool, context->m_pSecondBufferPool})
    std::memset(pool->GetBlock(0), 0, size_t{pool->GetCapacity()} * pool->GetBlockSize());
  return true;
}

void JobScheduler::UnregisterThread() {
  ThreadContext* context = t_pJobContext;
  if (!context) return;
  for (uint32_t i = 0; i < context->m_QueueCount; ++i) {
    JobQueue* queue = context->m_Queues[i];
    // Must come first: it returns only when no thread is inside the queue, and only then may the
    // list's event and the queue itself go.
    Unregister(queue);
    ReleaseList(context->m_BaseList + i);
    mem::Delete(queue);
  }
  // The entries hold the only pointers to the buffers, so these are freed before the pools that
  // contain the entries.
  for (JobPool* pool : {context->m_pBufferPool, context->m_pSecondBufferPool})
    if (pool) FreeBuffers(pool);
  JobPool::Destroy(context->m_pFramePool);
  JobPool::Destroy(context->m_pBufferPool);
  JobPool::Destroy(context->m_pSecondFramePool);
  JobPool::Destroy(context->m_pSecondBufferPool);
  if (context->m_Worker.m_pScratch) mem::GetAllocator()->FreeAligned(context->m_Worker.m_pScratch);
  mem::Delete(context);
  t_pJobContext = nullptr;
}

JobQueue* JobScheduler::CreateQueue(uint8_t batchSize, const uint8_t priorities[8]) {
  JobQueue* queue = mem::New<JobQueue>(this, JobQueue::kSlots, 10u, 26u, batchSize, priorities);
  if (!queue) return nullptr;
  // RegisterQueue leaves the queue with its caller when it fails, so it is deleted here. On
  // success the context owns it and UnregisterThread deletes it.
  if (!queue->IsRegistered() || !RegisterQueue(queue)) {
    mem::Delete(queue);
    return nullptr;
  }
  return queue;
}

bool JobScheduler::RegisterQueue(JobQueue* queue) {
  ThreadContext* context = t_pJobContext;
  if (!context || context->m_QueueCount >= 2) return false;
  const uint32_t i = context->m_QueueCount;
  const uint32_t list = context->m_BaseList + i;
  JobGate* gate = queue->AllocGate();
  if (!gate || !CreateList(list)) return false;
  context->m_Queues[i] = queue;
  context->m_Gates[i] = gate;
  context->m_QueueCount = i + 1;
  // The ring starts with three permanent slots: the worker stalls at the
  // gate until the first frame opens it.
  queue->WakeWorker();
  queue->PushMarker(true);
  queue->PushList(list);
  queue->PushGate(gate);
  // Waits until the list's entry has run once, which shows that the queue is being served before
  // the caller gets it.
  if (WaitForList(list)) return true;
  // Quitting: the workers take no more work, so the list's entry may never
  // run. The queue is taken back out (once no worker is inside it) and the
  // caller keeps it.
  Unregister(queue);
  context->m_Queues[i] = nullptr;
  context->m_Gates[i] = nullptr;
  context->m_QueueCount = i;
  ReleaseList(list);
  return false;
}

// --- frames -----------------------------------------------------------------

void JobScheduler::OpenFrame() {
  ThreadContext* context = t_pJobContext;
  if (!context) return;
  for (uint32_t i = 0; i < context->m_QueueCount; ++i) {
    // The counter is a plain integer in the gate, so the atomic view is created here for the
    // exchange.
    std::atomic_ref<uint32_t> counter(context->m_Gates[i]->m_Counter);
    uint32_t value = counter.load(std::memory_order_acquire);
    // Lowers the counter by one but never below zero: 1 becomes 0, and 0 stays 0 instead of
    // wrapping. A failed exchange reloads value, so the next try works with the current count.
    while (value != 0 && !counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
    }
  }
  // Buffers and job records of the previous frame end here, so no pointer to them may be kept
  // across frames. The buffers are freed before the reset because the walk depends on the pool's
  // high water mark.
  FreeBuffers(context->m_pBufferPool);
  context->m_pBufferPool->Reset();
  context->m_pFramePool->Reset();
}

void JobScheduler::CloseFrame() {
  ThreadContext* context = t_pJobContext;
  if (!context) return;
  for (uint32_t i = 0; i < context->m_QueueCount; ++i) {
    context->m_Queues[i]->PushJumpBack(JobQueue::kPermanentSlots);
    // When the application is quitting the list may never be signalled, so the wait is skipped.
    if (!APP_IsQuitRequested()) WaitForList(context->m_BaseList + i);
  }
  for (uint32_t i = 0; i < context->m_QueueCount; ++i) context->m_Queues[i]->Recycle();
}

// Returns true once the list's event was signalled, or at once if the list has no event. False
// means that the application is quitting and the entry may not have run.
bool JobScheduler::WaitForList(uint32_t list) {
  ThreadEvent* event = list < kLists ? m_ListEvents[list] : nullptr;
  if (!event || event->TryWait()) return true;
  // The waiting thread works through eligible queues itself first, which may include the one it
  // waits for.
  if (ThreadContext* context = t_pJobContext) Serve(&context->m_Worker);
  // Workers refuse work once the application quits, and so does Serve: the
  // entry may then never run, so the wait looks at the quit flag between
  // slices instead of blocking for good.
  for (;;) {
    if (APP_IsQuitRequested()) return false;
    if (event->Wait(kWorkerPollMs)) return true;
  }
}

void JobScheduler::WaitForRecord(JobRecord* record) {
  while (record->LoadResult() != 1) {
    if (ThreadContext* context = t_pJobContext) Serve(&context->m_Worker);
    // Nothing was left to serve, so the job is probably running on another thread; yielding gives
    // that thread the processor.
    if (record->LoadResult() != 1) win32::SwitchToThread();
  }
}

// The record belongs to the frame pool and is valid until the next OpenFrame. It is zeroed because
// the pool hands out the same memory again after each reset.
JobRecord* JobScheduler::NewJob() {
  ThreadContext* context = t_pJobContext;
  if (!context) return nullptr;
  auto* job = static_cast<JobRecord*>(context->m_pFramePool->Allocate());
  if (job) std::memset(static_cast<void*>(job), 0, sizeof *job);
  return job;
}

// The queue number indexes the calling thread's own queues, so only 0 and 1 can be valid. If the
// push fails the record has gone back to the pool and the caller must not use it again.
bool JobScheduler::SubmitJob(JobRecord* job, uint32_t queue) {
  ThreadContext* context = t_pJobContext;
  if (!context || queue >= context->m_QueueCount) return false;
  if (!context->m_Queues[queue]->PushJob(job)) {
    context->m_pFramePool->Free(job);
    return false;
  }
  return true;
}

// The caller uses the block but does not free it; the next OpenFrame or UnregisterThread does.
// Null means no context, no free entry or a failed allocation, and in the last case FreeBuffers
// skips the entry.
void* JobScheduler::NewFrameBuffer(uint32_t size, uint32_t alignment) {
  ThreadContext* context = t_pJobContext;
  if (!context) return nullptr;
  auto* entry = static_cast<JobBuffer*>(context->m_pBufferPool->Allocate());
  if (!entry) return nullptr;
  entry->m_pBuffer = mem::GetAllocator()->AllocAligned(size, alignment);
  entry->m_Size = size;
  entry->m_Alignment = alignment;
  return entry->m_pBuffer;
}

JobQueue* JobScheduler::GetThreadQueue(uint32_t i) const {
  ThreadContext* context = t_pJobContext;
  return context && i < context->m_QueueCount ? context->m_Queues[i] : nullptr;
}

JobPool* JobScheduler::GetFramePool() const { return t_pJobContext ? t_pJobContext->m_pFramePool : nullptr; }

// --- serving ----------------------------------------------------------------

void JobScheduler::LeaveQueue(JobWorker* worker) {
  if (!worker->m_pCurrent) return;
  // The caller holds m_Cs. Unregister waits for this count to reach zero.
  --worker->m_pCurrent->m_Active;
  // Kept only so that SelectQueue can favour the same queue next time; the queue may be deleted
  // before then.
  worker->m_pLast = worker->m_pCurrent;
  worker->m_pCurrent = nullptr;
}

// Must run under m_Cs. Hard conditions gather the candidates, then a chain of preferences narrows
// them, each breaking the ties left by the one before.
JobQueue* JobScheduler::SelectQueue(JobWorker* worker) {
  const uint32_t processor = worker->m_Processor & 7;
  JobQueue* candidates[kMaxQueues];
  uint32_t count = 0;
  for (JobQueue* queue : m_Queues) {
    if (!queue || queue->m_Priorities[processor] == 0 || queue->m_Active >= queue->m_MaxWorkers) continue;
    const bool woken = queue->m_Woken.load(std::memory_order_acquire) != 0;
    // Without a wake flag a queue takes only as many threads as it demands: demand 1 with one
    // active thread is passed over.
    if (!woken && queue->m_Active >= queue->m_Demand.load(std::memory_order_acquire)) continue;
    candidates[count++] = queue;
  }
  if (count == 0) return nullptr;

  // Keeps the candidates that pass; a filter that none passes is skipped.
  auto filter = [&](auto passes) {
    if (count < 2) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (passes(candidates[i])) ++kept;
    // Makes each filter a preference and not a condition, so at least one candidate is left at the
    // end.
    if (kept == 0) return;
    uint32_t out = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (passes(candidates[i])) candidates[out++] = candidates[i];
    count = out;
  };
  // Keeps all candidates that share the smallest value: 14, 2 and 2 leave the two with 2 for the
  // next rule.
  auto lowest = [&](auto value) {
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < count; ++i) best = value(candidates[i]) < best ? value(candidates[i]) : best;
    filter([&](JobQueue* q) { return value(q) == best; });
  };

  // The last queue may have been unregistered since: only its address is
  // compared unless it is still registered.
  JobQueue* last = worker->m_pLast;
  bool lastRegistered = false;
  for (JobQueue* queue : m_Queues) lastRegistered = lastRegistered || (last && queue == last);

  filter([](JobQueue* q) {
    return q->m_Woken.load(std::memory_order_acquire) != 0 || q->m_Active < q->m_Demand.load(std::memory_order_acquire);
  });
  lowest([&](JobQueue* q) { return uint32_t{q->m_Priorities[processor]}; });
  // Staying with the previous queue comes after priority, so it decides only between queues of
  // equal priority.
  filter([&](JobQueue* q) { return q == last; });
  filter([](JobQueue* q) { return q->m_Active < q->m_PreferredWorkers; });
  lowest([](JobQueue* q) { return q->m_Active; });
  // This rule reads through last, so it applies only while that queue is still in the table.
  if (lastRegistered) filter([&](JobQueue* q) { return q->m_Run == last->m_Run; });
  lowest([](JobQueue* q) { return static_cast<uint32_t>(q->m_SlotIndex); });

  JobQueue* chosen = candidates[0];
  ++chosen->m_Active;
  // Uses up the wake flag, so one wake brings in one thread beyond the demand.
  chosen->m_Woken.store(0, std::memory_order_release);
  worker->m_pCurrent = chosen;
  return chosen;
}

// Runs queues until none is eligible, a stop is requested or the application quits. Leaving one
// queue and choosing the next happen under a single lock, while the queue runs outside it so that
// other threads can select meanwhile.
void JobScheduler::Serve(JobWorker* worker) {
  for (;;) {
    if (worker->m_pWrapper && worker->m_pWrapper->IsStopRequested()) break;
    win32::EnterCriticalSection(&m_Cs);
    LeaveQueue(worker);
    JobQueue* queue = SelectQueue(worker);
    win32::LeaveCriticalSection(&m_Cs);
    if (!queue || APP_IsQuitRequested()) break;
    queue->m_Run(queue, worker);
  }
  // Leaving the loop because of a quit can happen with a queue already selected. Without this
  // release its m_Active would stay raised and Unregister would wait forever.
  if (worker->m_pCurrent) {
    win32::EnterCriticalSection(&m_Cs);
    LeaveQueue(worker);
    win32::LeaveCriticalSection(&m_Cs);
  }
}

win32::DWORD JobScheduler::WorkerEntry(void* argument) {
  auto* wrapper = static_cast<ThreadWrapper*>(argument);
  const auto userData = reinterpret_cast<uintptr_t>(wrapper->m_UserData);
  auto* scheduler = reinterpret_cast<JobScheduler*>(userData & ~uintptr_t{7});
  JobWorker worker{wrapper, scheduler, static_cast<uint32_t>(userData & 7), nullptr, nullptr, 0, nullptr};
  while (!wrapper->IsStopRequested()) {
    // The timed wait lets the loop check the stop flag even when no one sets the event.
    if (scheduler->m_Event.Wait(kWorkerPollMs)) scheduler->Serve(&worker);
  }
  if (worker.m_pScratch) mem::GetAllocator()->FreeAligned(worker.m_pScratch);
  return 0;
}
