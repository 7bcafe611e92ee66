/*
 * Wraps a Win32 critical section behind a pointer that doubles as the initialised flag: Init sets
 * it, Destroy clears it, and the locking methods need it set.
 */
#include "tollix/thread/criticalsection.h"

namespace Tollix {

CriticalSection::CriticalSection() { Init(DEFAULT_SPIN_COUNT); }

CriticalSection::CriticalSection(uint32_t spinCount) { Init(spinCount); }

CriticalSection::~CriticalSection() { Destroy(); }

void CriticalSection::Init(uint32_t spinCount) {
  Destroy();
  m_pCs = &m_Cs;
  // A count of ~0u selects DEFAULT_SPIN_COUNT, while 0 takes the initialiser that has no spin
  // argument.
  if (spinCount == 0)
    win32::InitializeCriticalSection(m_pCs);
  else
    win32::InitializeCriticalSectionAndSpinCount(m_pCs, spinCount == ~0u ? DEFAULT_SPIN_COUNT : spinCount);
}

void CriticalSection::Lock() {
  if (!win32::TryEnterCriticalSection(m_pCs)) win32::EnterCriticalSection(m_pCs);
}

bool CriticalSection::TryLock() { return win32::TryEnterCriticalSection(m_pCs) != 0; }

void CriticalSection::Unlock() { win32::LeaveCriticalSection(m_pCs); }

void CriticalSection::Destroy() {
  if (!m_pCs) return;
  win32::DeleteCriticalSection(m_pCs);
  m_pCs = nullptr;
}

}  // namespace Tollix
