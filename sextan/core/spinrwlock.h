#pragma once
// Reader-writer spin lock of the mesh table. Many readers or one writer;
// waiters yield their time slice and retry, never blocking in the kernel.
// The writer may take the lock again, for writing or reading. Readers are
// anonymous: a reader that asks for the write lock waits for itself forever.
#include "win32/types.h"

namespace Sextan {

class SpinRWLock {
 public:
  SpinRWLock() = default;
  SpinRWLock(const SpinRWLock&) = delete;
  SpinRWLock& operator=(const SpinRWLock&) = delete;

  void LockRead();
  void UnlockRead();
  void LockWrite();
  void UnlockWrite();

  // Snapshots for diagnostics and tests.
  win32::LONG GetReaderCount() const;
  win32::LONG GetDepth() const;
  win32::LONG GetOwner() const;

 private:
  // Each word is read and written only by interlocked operations.
  mutable volatile win32::LONG m_Readers = 0;  // read locks of threads that do not own the write lock
  mutable volatile win32::LONG m_Gate = 1;     // 0 while a writer holds or takes the lock
  mutable volatile win32::LONG m_Depth = 0;    // recursion of the owning writer
  mutable volatile win32::LONG m_Owner = -1;   // thread id of the writer, -1 for none
};

class ReadLockGuard {
 public:
  explicit ReadLockGuard(SpinRWLock* lock) : m_Lock(lock) { m_Lock->LockRead(); }
  ~ReadLockGuard() { m_Lock->UnlockRead(); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  SpinRWLock* m_Lock;
};

class WriteLockGuard {
 public:
  explicit WriteLockGuard(SpinRWLock* lock) : m_Lock(lock) { m_Lock->LockWrite(); }
  ~WriteLockGuard() { m_Lock->UnlockWrite(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  SpinRWLock* m_Lock;
};

}  // namespace Sextan
