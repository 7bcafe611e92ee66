/*
 * Reads the system clock and converts UTC to local time, both in milliseconds since 1970. The
 * platform calls work in 100-ns ticks since 1601, so values pass through Ticks and ToMs on the
 * way.
 */
#include "plyx/host/hosttime.h"

#include "win32/system.h"

namespace plyx::PlyxHostTime {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01, and per millisecond.
constexpr int64_t kEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kFirstMs = -kEpochTicks / kTicksPerMs;
// Beyond this, adding the epoch would overflow the signed tick count.
constexpr int64_t kLastMs = (INT64_MAX - kEpochTicks) / kTicksPerMs;

int64_t Ticks(const win32::FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

int64_t ToMs(int64_t ticks) {
  const int64_t shifted = ticks - kEpochTicks;
  // Rounds down rather than towards zero: one tick before 1970 is -1 ms, not 0.
  return shifted / kTicksPerMs - (shifted % kTicksPerMs < 0 ? 1 : 0);
}

}  // namespace

int32_t Now(int64_t* utcMs) {
  if (!utcMs) return -1;
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  *utcMs = ToMs(Ticks(now));
  return 0;
}

int32_t ToLocal(const int64_t* utcMs, int64_t* localMs) {
  if (!utcMs || !localMs || *utcMs < kFirstMs || *utcMs > kLastMs) return -1;
  // The range check above keeps this sum between 0 and INT64_MAX.
  const uint64_t ticks = static_cast<uint64_t>(kEpochTicks + *utcMs * kTicksPerMs);
  const win32::FILETIME utc{static_cast<win32::DWORD>(ticks), static_cast<win32::DWORD>(ticks >> 32)};
  win32::FILETIME local{};
  if (!win32::FileTimeToLocalFileTime(&utc, &local)) return -1;
  // The zone shifts by whole seconds: the milliseconds carry over as they are.
  *localMs = *utcMs + (ToMs(Ticks(local)) - ToMs(static_cast<int64_t>(ticks)));
  return 0;
}

}  // namespace plyx::PlyxHostTime
