#pragma once
// The player's mutex: a critical section with the player's spin count.
#include "win32/sync.h"

namespace plyx {

class PlyxMutex {
 public:
  static constexpr win32::DWORD kSpinCount = 4096;

  PlyxMutex();
  ~PlyxMutex();
  PlyxMutex(const PlyxMutex&) = delete;
  PlyxMutex& operator=(const PlyxMutex&) = delete;

  void Lock();
  void Unlock();

 private:
  win32::CRITICAL_SECTION* section_;
  win32::CRITICAL_SECTION storage_;
};

class PlyxMutexLock {
 public:
  explicit PlyxMutexLock(PlyxMutex& m) : m_(m) { m_.Lock(); }
  ~PlyxMutexLock() { m_.Unlock(); }
  PlyxMutexLock(const PlyxMutexLock&) = delete;
  PlyxMutexLock& operator=(const PlyxMutexLock&) = delete;

 private:
  PlyxMutex& m_;
};

}  // namespace plyx
