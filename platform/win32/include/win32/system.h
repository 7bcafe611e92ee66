#pragma once
// Time, processor and memory information.
#include "win32/types.h"

namespace win32 {

// Monotonic counter; the frequency is fixed for the process.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Tests of code that reads the counter once (a divisor taken at start-up)
// fix the frequency and the counter's value; ClearPerformanceCounterForTesting
// restores the real counter.
void SetPerformanceCounterForTesting(LONGLONG frequency, LONGLONG value);
void ClearPerformanceCounterForTesting();
// Milliseconds since an arbitrary start (wraps after 49.7 days).
DWORD GetTickCount();
// The multimedia timer: monotonic milliseconds that wrap at 32 bits, read
// from the performance counter (so a test that fixes the counter fixes it).
DWORD timeGetTime();

// The calendar clock.
void GetSystemTimeAsFileTime(FILETIME* time);
// A UTC time as local time by the zone's rules for that time, daylight
// saving included (Windows applies the current bias to every time; the
// engine's dates want the bias of their own day). FALSE for a null argument
// or a time the zone cannot convert.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// Tests fix the local offset (minutes east of UTC, no daylight saving),
// never the machine's zone; ClearLocalTimeOffsetForTesting restores it.
void SetLocalTimeOffsetForTesting(LONG minutesEast);
void ClearLocalTimeOffsetForTesting();

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr DWORD PROCESSOR_AMD_X8664 = 8664;
void GetSystemInfo(SYSTEM_INFO* info);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // set by the caller to sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;  // the engine's address window
  ULONGLONG ullAvailVirtual;  // free part of the window
  ULONGLONG ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

}  // namespace win32
