/*
 * Runs queued tasks one after another on a single engine thread. Queue stores task pointers in a
 * growing ring and signals an event; Run, on the thread, pops them in order and executes each with
 * the queue mutex released. That mutex guards the ring, the current task and the stop and drained
 * flags, while a task's state has a mutex of its own. The scheduler does not free tasks: an owner
 * calls Withdraw before freeing one that may still be queued or running.
 */
#include "kernel/task/task.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace task {

// --- Task -------------------------------------------------------------------

Task::Task(const char* name, bool runAtShutdown) : m_RunAtShutdown(runAtShutdown ? 1 : 0) {
  m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  if (name) {
    const size_t length = std::strlen(name) + 1;
    m_pName = static_cast<char*>(mem::GetAllocator()->Alloc(length));
    if (m_pName) std::memcpy(m_pName, name, length);
  }
}

Task::~Task() {
  if (m_pName) mem::GetAllocator()->Free(m_pName);
  win32::CloseHandle(m_Mutex);
}

uint32_t Task::GetState() const {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  const uint32_t state = m_State;
  win32::ReleaseMutex(m_Mutex);
  return state;
}

void Task::SetState(uint32_t state) {
  win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  m_State = state;
  win32::ReleaseMutex(m_Mutex);
}

// --- Scheduler --------------------------------------------------------------

Scheduler::Scheduler() {
  m_LoopEvent.Create("Scheduler loop event", false);
  m_QueueMutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
}

Scheduler::~Scheduler() {
  // The thread must end here, while the scheduler's members still exist. The base destructor also
  // stops it, but runs only after the event and the mutex are gone.
  if (GetWrapper()) {
    Stop();
    EngineThread::Stop();
  }
  LockQueue();
  m_Count = 0;
  if (m_pRing) mem::GetAllocator()->Free(m_pRing);
  m_pRing = nullptr;
  UnlockQueue();
  win32::CloseHandle(m_QueueMutex);
  m_LoopEvent.Destroy();
}

void Scheduler::LockQueue() const { win32::WaitForSingleObject(m_QueueMutex, win32::INFINITE); }

void Scheduler::UnlockQueue() const { win32::ReleaseMutex(m_QueueMutex); }

bool Scheduler::PushBack(Task* task) {
  // Grows when full: 4 slots at first, then double. With 4 slots, head 3 and four tasks, slots 3,
  // 0, 1, 2 are copied to 0 to 3, the head becomes 0 and the new task lands in slot 4 of 8.
  if (m_Count == m_RingCapacity) {
    const uint32_t capacity = m_RingCapacity ? m_RingCapacity * 2 : 4;
    auto* ring = static_cast<Task**>(mem::GetAllocator()->Alloc(capacity * sizeof(Task*)));
    if (!ring) return false;
    for (uint32_t i = 0; i < m_Count; ++i) ring[i] = m_pRing[(m_Head + i) % m_RingCapacity];
    if (m_pRing) mem::GetAllocator()->Free(m_pRing);
    m_pRing = ring;
    m_RingCapacity = capacity;
    m_Head = 0;
  }
  m_pRing[(m_Head + m_Count) % m_RingCapacity] = task;
  ++m_Count;
  return true;
}

Task* Scheduler::PopFront() {
  if (m_Count == 0) return nullptr;
  Task* task = m_pRing[m_Head];
  m_Head = (m_Head + 1) % m_RingCapacity;
  --m_Count;
  return task;
}

bool Scheduler::Start() {
  LockQueue();
  m_Stop = 0;
  m_Drained = 0;
  UnlockQueue();
  if (EngineThread::Start("task::Scheduler", kIdealProcessor, kPriorityKind, kStackSize)) return true;
  LockQueue();
  m_Drained = 1;
  UnlockQueue();
  return false;
}

void Scheduler::Queue(Task* task) {
  LockQueue();
  // Set before the thread can pop the task; set any later, it could overwrite STATE_RUNNING.
  task->SetState(Task::STATE_QUEUED);
  PushBack(task);
  m_LoopEvent.Set();
  UnlockQueue();
}

// On return the thread no longer uses the task. Only the first match leaves the ring, so a task
// may be queued once at most. A task must not withdraw itself from its own Run: m_pCurrent would
// not change and the wait below would not end.
void Scheduler::Withdraw(Task* task) {
  if (!task) return;
  LockQueue();
  for (uint32_t i = 0; i < m_Count; ++i) {
    if (m_pRing[(m_Head + i) % m_RingCapacity] != task) continue;
    // Close the gap, keeping the order of the tasks behind it.
    for (uint32_t j = i; j + 1 < m_Count; ++j)
      m_pRing[(m_Head + j) % m_RingCapacity] = m_pRing[(m_Head + j + 1) % m_RingCapacity];
    --m_Count;
    break;
  }
  // A running task is short; its owner must not free it under the thread.
  while (m_pCurrent == task) {
    // RunTask needs the mutex to clear m_pCurrent, so it is released on each turn.
    UnlockQueue();
    win32::SwitchToThread();
    LockQueue();
  }
  UnlockQueue();
}

// Only asks for the stop and does not wait for it; Shutdown also joins the thread.
void Scheduler::Stop() {
  LockQueue();
  if (m_pCurrent) m_pCurrent->Cancel();
  for (uint32_t i = 0; i < m_Count; ++i) m_pRing[(m_Head + i) % m_RingCapacity]->Cancel();
  m_Stop = 1;
  m_LoopEvent.Set();
  UnlockQueue();
}

bool Scheduler::Shutdown() {
  Stop();
  return EngineThread::Stop() == 0;
}

// Called with the queue mutex held; runs the task without it, so tasks may
// queue further tasks.
void Scheduler::RunTask(Task* task) {
  task->SetState(Task::STATE_RUNNING);
  // The pop and this store happen under one hold of the mutex, so Withdraw finds the task either
  // in the ring or here.
  m_pCurrent = task;
  UnlockQueue();
  task->Run();
  LockQueue();
  task->SetState(Task::STATE_DONE);
  m_pCurrent = nullptr;
}

uint32_t Scheduler::Run() {
  LockQueue();
  while (!m_Stop) {
    if (m_Count == 0) {
      UnlockQueue();
      // The event resets itself when a wait succeeds and stays set until then, so a Queue or Stop
      // that comes between the unlock and this wait is not lost.
      m_LoopEvent.Wait(win32::INFINITE);
      LockQueue();
      continue;
    }
    RunTask(PopFront());
  }
  // Stopped: only the tasks marked to run at shutdown still run; the others
  // stay queued (state 0) for their owners to free.
  while (Task* task = PopFront())
    if (task->RunsAtShutdown()) RunTask(task);
  m_Drained = 1;
  UnlockQueue();
  return 0;
}

bool Scheduler::IsDrained() const {
  LockQueue();
  const bool drained = m_Drained != 0;
  UnlockQueue();
  return drained;
}

uint32_t Scheduler::GetQueuedCount() const {
  LockQueue();
  const uint32_t count = m_Count;
  UnlockQueue();
  return count;
}

}  // namespace task
