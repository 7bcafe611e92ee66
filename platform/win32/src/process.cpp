/*
 * Answers Win32 process queries from Linux sources: the environment, the C library clock and the
 * pthread attributes of the calling thread. The calls keep no state between them and need no
 * order. Text results go through one copy routine that follows the Win32 rule for buffer lengths.
 */
#include "win32/process.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "win32/file.h"

namespace win32 {
namespace {

// The executable's module handle: any stable non-null value.
Module* const kExeModule = reinterpret_cast<Module*>(0x400000);

// With "abc", a size of 3 writes nothing and returns 4, the room needed with the terminator; a
// size of 4 copies and returns 3. A null buffer therefore serves as a size query.
DWORD CopyOut(const char* text, size_t length, LPSTR buffer, DWORD size) {
  if (!buffer || size <= length) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return static_cast<DWORD>(length);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) { return moduleName ? nullptr : kExeModule; }


DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) return 0;
  return CopyOut(value, std::strlen(value), buffer, size);
}

// The drives are those of the file layer ("C:\" for the Linux root unless
// remapped), so paths made from them open through CreateFileA.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) { return GetDriveStrings(size, buffer); }

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0; SYSTEMTIME wants the full year and January as 1.
  out->wYear = static_cast<WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out->wDay = static_cast<WORD>(local.tm_mday);
  out->wHour = static_cast<WORD>(local.tm_hour);
  out->wMinute = static_cast<WORD>(local.tm_min);
  out->wSecond = static_cast<WORD>(local.tm_sec);
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

LONGLONG GetCalendarTime() { return static_cast<LONGLONG>(std::time(nullptr)); }

void GetCurrentThreadStackLimits(ULONG_PTR* lowLimit, ULONG_PTR* highLimit) {
  ULONG_PTR low = 0, high = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
      // pthread reports the lowest address, so the high limit is one past the last byte. Both stay
      // 0 on failure.
      low = reinterpret_cast<ULONG_PTR>(address);
      high = low + size;
    }
    pthread_attr_destroy(&attr);
  }
  if (lowLimit) *lowLimit = low;
  if (highLimit) *highLimit = high;
}

}  // namespace win32
