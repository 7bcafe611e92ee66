#pragma once
// A thin wrapper over a Win32 critical section (recursive, spins before it
// sleeps).
#include <cstdint>

#include "win32/sync.h"

namespace Tollix {

class CriticalSection {
 public:
  static constexpr uint32_t DEFAULT_SPIN_COUNT = 4096;

  CriticalSection();  // Init(DEFAULT_SPIN_COUNT)
  explicit CriticalSection(uint32_t spinCount);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // 0: a plain critical section; all bits set: 4096; otherwise that count.
  void Init(uint32_t spinCount);
  // Tries first and blocks only when the try fails.
  void Lock();
  bool TryLock();
  void Unlock();
  void Destroy();
  bool IsInitialized() const { return m_pCs != nullptr; }

 private:
  win32::CRITICAL_SECTION* m_pCs = nullptr;  // points at m_Cs while initialised
  win32::CRITICAL_SECTION m_Cs;
};

}  // namespace Tollix
