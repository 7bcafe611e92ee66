#pragma once
// Queries about threads of this process.
#include "win32/types.h"

namespace win32 {

// Whether a thread of this process still exists, by id. Stands in for the
// Win32 sequence OpenThread(THREAD_ALL_ACCESS, FALSE, id), a zero-time wait
// on the handle and CloseHandle: a thread that cannot be opened or whose
// wait says it ended is gone.
BOOL IsThreadAlive(DWORD threadId);

// What the calling thread has used so far: its processor time in user and
// in kernel mode (100 ns units, as GetThreadTimes reports them for the
// current thread) and the page faults it took (Win32 counts those per
// process, through GetProcessMemoryInfo; here they are the thread's own).
struct ThreadUsage {
  ULONGLONG userTime = 0;
  ULONGLONG kernelTime = 0;
  ULONGLONG pageFaults = 0;
};
// FALSE with ERROR_INVALID_PARAMETER for a null usage.
BOOL GetCurrentThreadUsage(ThreadUsage* usage);

}  // namespace win32
