#include "kernel/thread/threadevent.h"

bool ThreadEvent::Create(const char* /*name*/, bool manualReset) {
  // The name is not passed on: an engine event must not be reachable from
  // another process.
  m_Event = win32::CreateEventA(nullptr, manualReset ? win32::TRUE : win32::FALSE, win32::FALSE, nullptr);
  return m_Event != nullptr;
}

void ThreadEvent::Destroy() {
  if (!m_Event) return;
  win32::CloseHandle(m_Event);
  m_Event = nullptr;
}

void ThreadEvent::Set() { win32::SetEvent(m_Event); }

void ThreadEvent::Reset() { win32::ResetEvent(m_Event); }

bool ThreadEvent::TryWait() { return win32::WaitForSingleObject(m_Event, 0) == win32::WAIT_OBJECT_0; }

bool ThreadEvent::Wait(uint32_t milliseconds) {
  return win32::WaitForSingleObject(m_Event, milliseconds) == win32::WAIT_OBJECT_0;
}
