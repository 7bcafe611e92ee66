/*
 * Ties an object to one operating system thread that executes its Run method. Start creates the
 * wrapper with the object as user data, ThreadEntry finds the object again through it, and Stop
 * joins the thread and releases the wrapper.
 */
#include "kernel/thread/enginethread.h"

// By now the derived part is destroyed, so a class whose Run uses its own members must stop the
// thread in its own destructor.
EngineThread::~EngineThread() { Stop(); }

bool EngineThread::Start(const char* name, uint32_t idealProcessor, uint32_t priorityKind, uint32_t stackSize) {
  if (m_pWrapper) return false;
  // Stored before the thread exists, so that Run cannot see the state of an earlier run.
  m_State.store(STATE_RUNNING, std::memory_order_release);
  m_pWrapper = ThreadWrapper::Create(&EngineThread::ThreadEntry, name, this, idealProcessor, priorityKind,
                                     stackSize, false);
  if (!m_pWrapper) {
    // Nothing runs: say so rather than pretend the thread started.
    m_State.store(STATE_STOPPED, std::memory_order_release);
    return false;
  }
  return true;
}

uint32_t EngineThread::Stop() {
  if (!m_pWrapper) {
    m_State.store(STATE_STOPPED, std::memory_order_release);
    return 0;
  }
  // Announced before the join, since the join waits without limit for Run to return.
  m_State.store(STATE_STOPPING, std::memory_order_release);
  const uint32_t exitCode = m_pWrapper->Join();
  m_pWrapper->CloseHandle();
  ThreadWrapper::Destroy(m_pWrapper);
  m_pWrapper = nullptr;
  m_State.store(STATE_STOPPED, std::memory_order_release);
  return exitCode;
}

win32::DWORD EngineThread::ThreadEntry(void* wrapper) {
  auto* self = static_cast<EngineThread*>(static_cast<ThreadWrapper*>(wrapper)->m_UserData);
  return self->Run();
}
