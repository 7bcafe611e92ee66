#pragma once
// Whether a thread of this process still exists, by id. Stands in for the
// Win32 sequence OpenThread(THREAD_ALL_ACCESS, FALSE, id), a zero-time wait
// on the handle and CloseHandle: a thread that cannot be opened or whose
// wait says it ended is gone.
#include "win32/types.h"

namespace win32 {

BOOL IsThreadAlive(DWORD threadId);

}  // namespace win32
