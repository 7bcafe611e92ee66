/*
 * Wraps a Win32 critical section, which the owning thread may enter again provided it leaves as
 * many times.
 */
#include "plyx/host/runtime/plyxmutex.h"

namespace plyx {

PlyxMutex::PlyxMutex() : section_(&storage_) { win32::InitializeCriticalSectionAndSpinCount(section_, kSpinCount); }

PlyxMutex::~PlyxMutex() { win32::DeleteCriticalSection(section_); }

void PlyxMutex::Lock() { win32::EnterCriticalSection(section_); }

void PlyxMutex::Unlock() { win32::LeaveCriticalSection(section_); }

}  // namespace plyx
