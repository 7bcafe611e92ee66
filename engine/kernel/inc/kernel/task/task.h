#pragma once
// Platform tasks that may block (awards, presence, profile and online
// requests) run one after the other on the task scheduler's thread, in the
// order they were queued.
#include <cstdint>

#include "kernel/thread/enginethread.h"
#include "kernel/thread/threadevent.h"
#include "win32/types.h"

namespace task {

class Task {
 public:
  enum State : uint32_t { STATE_QUEUED = 0, STATE_RUNNING = 1, STATE_DONE = 2 };

  // The name is copied (for example "award::InitTask").
  explicit Task(const char* name, bool runAtShutdown = false);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  virtual ~Task();
  virtual void Run() = 0;
  // Called with the scheduler's queue mutex held.
  virtual void Cancel() {}

  uint32_t GetState() const;
  void SetState(uint32_t state);
  bool RunsAtShutdown() const { return m_RunAtShutdown != 0; }
  void SetRunAtShutdown(bool on) { m_RunAtShutdown = on ? 1 : 0; }
  const char* GetName() const { return m_pName ? m_pName : ""; }

 private:
  win32::HANDLE m_Mutex;
  uint32_t m_State = STATE_QUEUED;
  [[maybe_unused]] uint32_t m_Spare = 0;
  uint8_t m_RunAtShutdown = 0;
  char* m_pName = nullptr;
};

class Scheduler : public EngineThread {
 public:
  static constexpr uint32_t kIdealProcessor = 1;
  static constexpr uint32_t kPriorityKind = 3;
  static constexpr uint32_t kStackSize = 262144;

  Scheduler();
  // Stops the thread when its owner did not.
  ~Scheduler() override;

  // Clears both flags and starts the thread "task::Scheduler"; when it was
  // already started, marks the scheduler drained.
  bool Start();
  // Appends a task (state 0) and wakes the thread. Tasks queued before the
  // thread starts wait in the queue.
  void Queue(Task* task);
  // Takes a task its owner is about to free out of the queue; when the
  // task is running, waits until it has run. Afterwards the scheduler holds
  // no reference to it. Not for a task to call on itself.
  void Withdraw(Task* task);
  // Cancels the running and the queued tasks and asks the thread to end;
  // after it, only tasks marked to run at shutdown still run.
  void Stop();
  // Stop, then join; true when the thread's exit code was 0.
  bool Shutdown();

  uint32_t Run() override;

  bool IsDrained() const;
  uint32_t GetQueuedCount() const;

 private:
  // The thread is started only through Start() above, with its own name,
  // processor and priority; the general form stays hidden.
  using EngineThread::Start;
  void LockQueue() const;
  void UnlockQueue() const;
  bool PushBack(Task* task);
  Task* PopFront();
  void RunTask(Task* task);

  ThreadEvent m_LoopEvent;
  win32::HANDLE m_QueueMutex;
  // The queue: a ring of task pointers that grows by doubling.
  Task** m_pRing = nullptr;
  uint32_t m_RingCapacity = 0;
  uint32_t m_Head = 0;
  uint32_t m_Count = 0;
  Task* m_pCurrent = nullptr;
  uint8_t m_Stop = 0;
  uint8_t m_Drained = 0;
};

}  // namespace task
