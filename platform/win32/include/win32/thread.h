#pragma once
// Threads, thread-local slots and scheduling.
#include "win32/sync.h"
#include "win32/types.h"

namespace win32 {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000u;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_PROCESSORS = 64;
inline constexpr DWORD MAXIMUM_PROCESSORS_IDEAL = MAXIMUM_PROCESSORS;  // "no change" for SetThreadIdealProcessor

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Creates a thread; with CREATE_SUSPENDED it runs nothing until ResumeThread
// brings its suspend count to zero. The handle is waitable: it is signalled
// when the thread ends. stackSize 0 means the default.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// The common form: no security attributes, the process's default stack
// size, running at once.
HANDLE CreateThread(LPTHREAD_START_ROUTINE start, void* parameter, DWORD* threadId);
// Return the previous suspend count, or (DWORD)-1 on failure. A running
// thread is held by a signal whose handler blocks until the count is back to
// zero; as on Windows, suspending a thread that holds a lock is the caller's
// risk.
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);  // refused: returns FALSE

// Pseudo handle of the calling thread (valid only in the calling thread).
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentProcessId();

// Ideal processor and affinity are recorded; they are applied to the thread
// where Linux allows it and the processor exists on this machine. Linux has
// no soft preference, so an existing ideal processor (within the affinity)
// binds the thread to it. A new thread starts on all the process's
// processors, not on its creator's binding.
DWORD SetThreadIdealProcessor(HANDLE thread, DWORD idealProcessor);  // previous value, or (DWORD)-1
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);        // previous mask, or 0
BOOL SetThreadPriority(HANDLE thread, int priority);                   // recorded
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable);              // recorded
// Names a thread for debuggers. Linux keeps 15 characters; the full name
// stays readable through GetThreadName (null for a bad handle; the text
// stays valid until the thread is renamed or its object goes).
void SetThreadName(HANDLE thread, LPCSTR name);
const char* GetThreadName(HANDLE thread);

void Sleep(DWORD milliseconds);
BOOL SwitchToThread();

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);

}  // namespace win32
