#pragma once
// The core library's thread object. A derived class gives the body (Run)
// and sets its name, priority, affinity and stack size before Start; Start
// creates the thread suspended, applies those settings and lets it run.
// While it runs the thread is registered with the ThreadRegistry and owns
// the thread-local record embedded here; owners wait on its start and stop
// events.
//
//   class Worker : public Tollix::ThreadBase { void Run() override { ... } };
//   Worker w; w.SetName("Worker"); w.Start(); ... w.Wait(win32::INFINITE);
#include <cstdint>

#include "tollix/thread/event.h"
#include "tollix/thread/spinlock.h"
#include "tollix/thread/tls.h"
#include "win32/types.h"

namespace Tollix {

class ThreadBase {
 public:
  enum State : uint32_t { STATE_STOPPED = 0, STATE_RUNNING = 2, STATE_SUSPENDED = 3, STATE_STOPPING = 4 };
  static constexpr uint32_t NAME_MAX_LENGTH = 63;
  static constexpr uint32_t AFFINITY_SYSTEM = 0xFFFFFFFFu;  // leave the system's choice

  ThreadBase();
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  // Suspends the thread (running or suspended); refused from the thread itself.
  virtual void Pause();
  // Resumes a suspended thread once. Without force, false while someone
  // else still holds a suspension; with force, until the thread runs.
  virtual bool Resume(bool force = false);
  // One bit per logical processor.
  virtual uint32_t GetAllProcessorsMask();
  virtual bool WaitStarted(uint32_t milliseconds);
  // True when there is no thread or it ended within the time-out.
  virtual bool Wait(uint32_t milliseconds);
  virtual void Run() = 0;
  virtual bool OnStop() { return false; }
  virtual bool Start();
  virtual bool IsThreadObject() { return true; }
  virtual void ApplyPriority();
  virtual void ApplyPriorityBoost();
  // False with the default mask (nothing to apply).
  virtual bool ApplyAffinity();
  virtual void ApplyName();

  // Settings, taken by the next Start.
  void SetName(const char* name);
  void SetPriority(int32_t priority) { m_Priority = priority; }
  void SetAffinityMask(uint32_t mask) { m_AffinityMask = mask; }
  void SetStackSize(uint32_t bytes) { m_StackSize = bytes; }
  void SetPriorityBoost(bool allowed) { m_PriorityBoost = allowed ? 1 : 0; }
  // With it set, the destructor waits for the thread to end.
  void SetWaitInDestructor(bool wait) { m_WaitInDestructor = wait ? 1 : 0; }

  const char* GetName() const { return m_Name; }
  int32_t GetPriority() const { return m_Priority; }
  uint32_t GetAffinityMask() const { return m_AffinityMask; }
  uint32_t GetStackSize() const { return m_StackSize; }
  uint32_t GetState();
  bool IsStopped() { return GetState() == STATE_STOPPED; }
  uint32_t GetThreadId() const { return m_Tls.GetTid(); }
  win32::HANDLE GetHandle() const { return m_handle; }
  TlsStorage* GetTlsStorage() { return &m_Tls; }
  Event& GetStartEvent() { return m_StartEvent; }
  Event& GetStopEvent() { return m_StopEvent; }

 protected:
  // Closes the handle of a stopped thread.
  void CloseHandle();
  void SetState(uint32_t state);

  TlsStorage m_Tls;
  uint32_t m_State = STATE_STOPPED;
  SpinLock m_StateLock;
  SpinLock m_ControlLock;
  char m_Name[NAME_MAX_LENGTH + 1] = {};
  Event m_StartEvent;
  Event m_StopEvent;
  int32_t m_Priority = 0;
  uint32_t m_AffinityMask = AFFINITY_SYSTEM;
  uint32_t m_StackSize;
  uint8_t m_PriorityBoost = 1;
  uint8_t m_WaitInDestructor = 0;
  win32::HANDLE m_handle = nullptr;

 private:
  static win32::DWORD EntryRoutine(void* parameter);
};

// Whether the thread with this id still exists.
bool IsThreadAlive(uint32_t threadId);

// The calling thread, which the library did not create, as a thread object:
// bound to processor 0, registered and named "Tollix::LeechThread".
class LeechThread : public ThreadBase {
 public:
  LeechThread();
  ~LeechThread() override;
  void Run() override {}
};

}  // namespace Tollix
