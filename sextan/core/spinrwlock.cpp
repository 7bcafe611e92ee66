#include "sextan/core/spinrwlock.h"

#include "win32/sync.h"
#include "win32/thread.h"

namespace Sextan {

namespace {

using win32::LONG;

LONG Read(volatile LONG* word) { return win32::InterlockedExchangeAdd(word, 0); }

// The 32-bit thread id of the caller (the kernel's thread id on Linux).
LONG CurrentThread() { return static_cast<LONG>(win32::GetCurrentThreadId()); }

void Yield() { win32::SwitchToThread(); }

}  // namespace

void SpinRWLock::LockRead() {
  const LONG owner = Read(&m_Owner);
  if (owner != -1 && owner == CurrentThread()) {
    win32::InterlockedIncrement(&m_Depth);
    return;
  }
  for (;;) {
    if (Read(&m_Gate) == 1) {
      win32::InterlockedIncrement(&m_Readers);
      // A writer that closed the gate meanwhile wins; back off.
      if (Read(&m_Gate) != 0) return;
      win32::InterlockedDecrement(&m_Readers);
    }
    Yield();
  }
}

void SpinRWLock::UnlockRead() {
  const LONG owner = Read(&m_Owner);
  if (owner != -1 && owner == CurrentThread()) {
    win32::InterlockedDecrement(&m_Depth);
  } else {
    win32::InterlockedDecrement(&m_Readers);
  }
}

void SpinRWLock::LockWrite() {
  const LONG self = CurrentThread();
  const LONG owner = Read(&m_Owner);
  if (owner != -1) {
    if (owner == self) {
      win32::InterlockedIncrement(&m_Depth);
      return;
    }
    while (Read(&m_Owner) != -1) Yield();
  }
  for (;;) {
    while (Read(&m_Readers) != 0) Yield();
    while (win32::InterlockedCompareExchange(&m_Gate, 0, 1) != 1) Yield();
    // The gate is closed before the last look at the readers: one that
    // slipped in sends us round again.
    if (Read(&m_Readers) == 0) {
      win32::InterlockedExchange(&m_Owner, self);
      win32::InterlockedIncrement(&m_Depth);
      return;
    }
    win32::InterlockedExchange(&m_Gate, 1);
    Yield();
  }
}

void SpinRWLock::UnlockWrite() {
  if (win32::InterlockedDecrement(&m_Depth) <= 0) {
    win32::InterlockedExchange(&m_Owner, -1);
    win32::InterlockedExchange(&m_Gate, 1);
  }
}

win32::LONG SpinRWLock::GetReaderCount() const { return Read(&m_Readers); }
win32::LONG SpinRWLock::GetDepth() const { return Read(&m_Depth); }
win32::LONG SpinRWLock::GetOwner() const { return Read(&m_Owner); }

}  // namespace Sextan
