#pragma once
// Process and environment queries: the executable's module handle,
// environment variables, logical drives, local time and the calling thread's
// stack limits. (Module file names and the current directory: file.h.)
#include "win32/types.h"

namespace win32 {

// Null: the executable. Only the executable's handle is known here.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// Returns the length without terminator, the needed size when the buffer is
// too small, 0 when the variable does not exist.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// The roots of the mapped drives (file.h; only "C:\" by default), each
// terminated, the list ended by an empty string. Returns the length without the
// final terminator, or the needed size when the buffer is too small.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);
// Seconds since 1970-01-01 UTC.
LONGLONG GetCalendarTime();

// [low, high) of the calling thread's stack.
void GetCurrentThreadStackLimits(ULONG_PTR* lowLimit, ULONG_PTR* highLimit);

}  // namespace win32
