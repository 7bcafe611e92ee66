#pragma once
// Holds a Win32 mutex for a scope: waits without time-out on entry and
// releases on exit. A null handle holds nothing.
#include "win32/sync.h"

class MutexHold {
 public:
  explicit MutexHold(win32::HANDLE mutex) : m_Mutex(mutex) {
    if (m_Mutex) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  }
  ~MutexHold() {
    if (m_Mutex) win32::ReleaseMutex(m_Mutex);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  win32::HANDLE m_Mutex;
};
