#pragma once
// Base of the engine's long-lived service threads: Start creates the thread
// through ThreadWrapper, Run is its body, Stop joins it.
#include <atomic>
#include <cstdint>

#include "kernel/thread/threadwrapper.h"

class EngineThread {
 public:
  enum State : uint32_t { STATE_STOPPED = 0, STATE_RUNNING = 1, STATE_STOPPING = 3 };

  EngineThread() = default;
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;
  // Stops (joins) the thread first. A derived class must make its Run end
  // before this runs, since its own part is already destroyed.
  virtual ~EngineThread();

  // False when the thread was already started, or when it could not be
  // created (then nothing runs and the state stays stopped).
  virtual bool Start(const char* name, uint32_t idealProcessor, uint32_t priorityKind, uint32_t stackSize);
  // The thread's body; its result is the thread's exit code.
  virtual uint32_t Run() = 0;

  // Joins the thread (it does not interrupt Run) and returns its exit code;
  // 0 when it was never started.
  uint32_t Stop();

  uint32_t GetState() const { return m_State.load(std::memory_order_acquire); }
  ThreadWrapper* GetWrapper() const { return m_pWrapper; }

 private:
  static win32::DWORD ThreadEntry(void* wrapper);

  ThreadWrapper* m_pWrapper = nullptr;
  std::atomic<uint32_t> m_State{STATE_STOPPED};
};
