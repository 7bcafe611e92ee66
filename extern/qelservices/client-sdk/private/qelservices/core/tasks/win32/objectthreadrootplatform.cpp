/*
 * The Win32 side of a thread object: it creates the thread, applies affinity and priority, and
 * joins it. The handle stored by create is shared by the other methods and is closed by a
 * successful join or, failing that, by the destructor. The new thread sets its own affinity and
 * priority through it, so it must not go on before the handle is stored.
 */
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/objectthreadroot.h"
#include "win32/error.h"
#include "win32/thread.h"

namespace qelservices {

ObjectThreadRootPlatform::~ObjectThreadRootPlatform() {
  // Closing the handle does not end the thread; it only gives up this reference to it.
  if (m_thread) win32::CloseHandle(m_thread);
}

// The runtime library's thread start: a thin call over the platform's.
bool ObjectThreadRootPlatform::create(uint32_t (*entry)(void*), void* parameter) {
  win32::DWORD id = 0;
  // The thread may already be running before the handle is assigned. This is why threadEntry waits
  // for m_syncThread, which launch sets after this call.
  m_thread = win32::CreateThread(entry, parameter, &id);
  if (!m_thread) return false;
  setThreadId(id);
  return true;
}

bool ObjectThreadRootPlatform::setThreadAffinity(uint64_t mask) {
  if (!m_thread) {
    logText(LogLevel_Error, LogCategory_Task, "Invalid thread handle to set affinity.");
    return false;
  }
  // Returns the previous mask, or 0 on failure. Each bit of the mask stands for a processor: 5
  // allows processors 0 and 2.
  const uint64_t previous = win32::SetThreadAffinityMask(m_thread, mask);
  if (previous != 0) {
    logLine(LogLevel_Debug, LogCategory_Task, [&](LogStream& s) {
      s << std::hex << "Thread " << getThreadId() << " is using affinity mask " << mask << ", previous was "
        << previous;
    });
    return true;
  }
  // Read before logging, since calls made while logging may overwrite the thread's last error.
  const win32::DWORD error = win32::GetLastError();
  logLine(LogLevel_Error, LogCategory_Task, [&](LogStream& s) {
    s << std::hex << "Setting thread affinity failed for thread " << getThreadId() << " using mask " << mask
      << ", error: " << error;
  });
  return false;
}

void ObjectThreadRootPlatform::setThreadPriority() {
  if (m_config.m_priority > QS_PRIORITY_HIGH) {
    logLine(LogLevel_Error, LogCategory_Task, [&](LogStream& s) {
      s << "Current priority = " << m_config.m_priority << " QS_PRIORITY_HIGH = " << int32_t{QS_PRIORITY_HIGH};
    });
    check(false,
          "m_config.m_priority <= (QS_PRIORITY_HIGH > QS_PRIORITY_LOW ? QS_PRIORITY_HIGH : QS_PRIORITY_LOW)",
          "Invalid thread priority");
  }
  if (!m_thread) {
    logText(LogLevel_Error, LogCategory_Task, "Invalid thread handle to set priority.");
    return;
  }
  // A priority that is neither the low nor the high value runs as normal.
  int realPriority = win32::THREAD_PRIORITY_NORMAL;
  if (m_config.m_priority == QS_PRIORITY_LOW) realPriority = win32::THREAD_PRIORITY_BELOW_NORMAL;
  if (m_config.m_priority == QS_PRIORITY_HIGH) realPriority = win32::THREAD_PRIORITY_ABOVE_NORMAL;
  verify(win32::SetThreadPriority(m_thread, realPriority) != 0, "SetThreadPriority(m_handle->m_thread, realPriority) != 0");
}

// True means that no thread is left to wait for, so joining again after a success returns at once.
// On a timeout or a failed wait the handle stays open and join can be called again.
bool ObjectThreadRootPlatform::join(uint32_t milliseconds) {
  if (!m_thread) return true;
  if (win32::WaitForSingleObject(m_thread, milliseconds) != win32::WAIT_OBJECT_0) return false;
  verify(win32::CloseHandle(m_thread) != 0, "CloseHandle(m_handle->m_thread) != 0");
  // Cleared so that the destructor does not close the handle a second time.
  m_thread = nullptr;
  return true;
}

}  // namespace qelservices
