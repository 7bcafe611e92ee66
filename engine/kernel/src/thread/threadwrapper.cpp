/*
 * Wraps a Win32 thread with its handle, id and user data, and holds the processor count and the
 * table of processors by thread role. The expected order is Create, Join, CloseHandle, Destroy,
 * because Join needs the open handle to wait and to read the exit code.
 */
#include "kernel/thread/threadwrapper.h"

#include "kernel/mem/new.h"
#include "win32/system.h"

uint32_t APP_ThreadProcessorTable[thread_role::kCount] = {
    2, 3, 4, 5, 6, 7,  // job workers 1 to 6
    0, 1, 3, 3, 3, 3,  // not used
    0,                 // main thread
    1,                 // render thread
    5,                 // sound
    6,                 // disk access scheduler
    2,                 // not used
    2,                 // loading thread
    7, 2, 3, 4, 2,     // not used
    2,                 // compressed block loader
    2,                 // compressed block expander
    2,                 // video decoding
    0,                 // second video decoding
};

namespace {
// Stays 1 until OS_SetProcessorCount has run.
uint32_t g_ProcessorCount = 1;
}

void OS_SetProcessorCount(uint32_t limit) {
  win32::SYSTEM_INFO info{};
  win32::GetSystemInfo(&info);
  // The smaller of the two wins: 16 processors with a limit of 8 give 8, and 4 with the same limit
  // give 4.
  g_ProcessorCount = info.dwNumberOfProcessors < limit ? info.dwNumberOfProcessors : limit;
}

uint32_t OS_GetProcessorCount() { return g_ProcessorCount; }

int ThreadWrapper::PriorityOfKind(uint32_t kind) {
  switch (kind) {
    case 0: return win32::THREAD_PRIORITY_IDLE;
    case 1: return win32::THREAD_PRIORITY_LOWEST;
    case 2: return win32::THREAD_PRIORITY_BELOW_NORMAL;
    case 4: return win32::THREAD_PRIORITY_ABOVE_NORMAL;
    case 5: return win32::THREAD_PRIORITY_HIGHEST;
    case 6: return win32::THREAD_PRIORITY_TIME_CRITICAL;
    // Kind 3 and everything above 6 end up here.
    default: return win32::THREAD_PRIORITY_NORMAL;
  }
}

ThreadWrapper* ThreadWrapper::Create(win32::LPTHREAD_START_ROUTINE entry, const char* name, void* userData,
                                     uint32_t idealProcessor, uint32_t priorityKind, uint32_t stackSize,
                                     bool staySuspended) {
  ThreadWrapper* wrapper = mem::New<ThreadWrapper>();
  if (!wrapper) return nullptr;
  wrapper->m_UserData = userData;
  // The entry receives the wrapper, not userData, and has to read m_UserData from it. The thread
  // starts suspended so that m_Thread, the priority and the name are in place before the entry
  // runs.
  wrapper->m_Thread =
      win32::CreateThread(nullptr, stackSize, entry, wrapper, win32::CREATE_SUSPENDED, &wrapper->m_ThreadId);
  if (!wrapper->m_Thread) {
    mem::Delete(wrapper);
    return nullptr;
  }
  win32::SetThreadPriority(wrapper->m_Thread, PriorityOfKind(priorityKind));
  // This is a hint to the system scheduler; the thread may still run on other processors.
  win32::SetThreadIdealProcessor(wrapper->m_Thread, idealProcessor);
  if (name) win32::SetThreadName(wrapper->m_Thread, name);
  // With staySuspended the caller must call Resume before Join, or Join waits forever.
  if (!staySuspended) win32::ResumeThread(wrapper->m_Thread);
  return wrapper;
}

void ThreadWrapper::Destroy(ThreadWrapper* wrapper) { mem::Delete(wrapper); }

uint32_t ThreadWrapper::Join() {
  // Without a handle the result is 0, the same as from a thread that returned 0.
  if (!m_Thread) return 0;
  win32::WaitForSingleObject(m_Thread, win32::INFINITE);
  win32::DWORD exitCode = 0;
  win32::GetExitCodeThread(m_Thread, &exitCode);
  return exitCode;
}

void ThreadWrapper::CloseHandle() {
  if (!m_Thread) return;
  win32::CloseHandle(m_Thread);
  m_Thread = nullptr;
}

void ThreadWrapper::Resume() {
  if (m_Thread) win32::ResumeThread(m_Thread);
}
