// Calendar time and the local zone.
#include <time.h>

#include <atomic>
#include <climits>

#include "win32/system.h"

namespace win32 {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

// Published after gOffsetMinutes: the release store pairs with the acquire load in
// ZoneOffsetSeconds, so a thread that sees true also sees the minutes stored before it.
std::atomic<bool> gFixedOffset{false};
std::atomic<LONG> gOffsetMinutes{0};

int64_t Ticks(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

void SetTicks(int64_t ticks, FILETIME* out) {
  out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// The zone's offset at a time in seconds since 1970, or false.
bool ZoneOffsetSeconds(int64_t unixSeconds, int64_t* offset) {
  if (gFixedOffset.load(std::memory_order_acquire)) {
    *offset = static_cast<int64_t>(gOffsetMinutes.load(std::memory_order_relaxed)) * 60;
    return true;
  }
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm parts;
  // The zone rules are applied to the given instant, not to the present, so the offset follows
  // daylight saving as of that time.
  if (!localtime_r(&t, &parts)) return false;
  *offset = parts.tm_gmtoff;
  return true;
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (!time) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds are cut to whole ticks of 100: 1,999 ns counts as 19.
  SetTicks(kEpochDifference + static_cast<int64_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100, time);
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return FALSE;
  const int64_t ticks = Ticks(*utc);
  // A value with its top bit set turns negative here and is refused.
  if (ticks < 0) return FALSE;
  // Floor division: times before 1970 belong to the second they start in.
  const int64_t shifted = ticks - kEpochDifference;
  // One tick before 1970, shifted is -1: the division gives 0, the negative remainder takes off 1,
  // and the offset is looked up for second -1.
  const int64_t seconds = shifted / kTicksPerSecond - (shifted % kTicksPerSecond < 0 ? 1 : 0);
  int64_t offset = 0;
  if (!ZoneOffsetSeconds(seconds, &offset)) return FALSE;
  const int64_t result = ticks + offset * kTicksPerSecond;
  // An offset west of UTC can carry a time close to 1601 below zero.
  if (result < 0) return FALSE;
  SetTicks(result, local);
  return TRUE;
}

void SetLocalTimeOffsetForTesting(LONG minutesEast) {
  gOffsetMinutes.store(minutesEast, std::memory_order_relaxed);
  gFixedOffset.store(true, std::memory_order_release);
}

void ClearLocalTimeOffsetForTesting() { gFixedOffset.store(false, std::memory_order_release); }

}  // namespace win32
