// Time, system facts, debug output and dynamic libraries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "test_support.h"

using namespace win32;

namespace {

TEST(Win32System, InfoDescribesPagesWindowAndProcessors) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwPageSize, 4096u);
  EXPECT_EQ(si.dwAllocationGranularity, 65536u);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  ASSERT_GE(si.dwNumberOfProcessors, 1u);
  // The mask has 64 bits, one per processor, so a machine with more processors can show only 64 of
  // them here.
  EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(si.dwActiveProcessorMask)),
            si.dwNumberOfProcessors < 64 ? si.dwNumberOfProcessors : 64u);
  // The limits are relative to the address window: the lowest usable address skips its first 65536
  // bytes, and the highest is the last byte inside it, hence the minus one.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(si.lpMinimumApplicationAddress), AddressWindowBase() + 65536);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress), AddressWindowBase() + AddressWindowSize() - 1);

  MEMORYSTATUSEX status{};
  // The caller states the structure's size before the call; the size of 12 set further down is
  // refused for that reason.
  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_EQ(status.ullTotalVirtual, AddressWindowSize());
  EXPECT_LT(status.ullAvailVirtual, status.ullTotalVirtual);  // the first 64 KB never count
  status.dwLength = 12;
  SetLastError(0);
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32System, CountersAreMonotonicAndSleepLastsItsTime) {
  LARGE_INTEGER frequency, t0, t1;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&t0));
  const DWORD tick0 = GetTickCount();
  Sleep(25);
  ASSERT_TRUE(QueryPerformanceCounter(&t1));
  // Ticks become milliseconds: at 1000000000 ticks per second, a difference of 25000000 gives
  // 25.0.
  const double ms = double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(frequency.QuadPart);
  EXPECT_GE(ms, 25.0);
  EXPECT_LT(ms, 1000.0);
  // The unsigned difference stays right even if the 32-bit count wraps between the two readings.
  // One millisecond of slack is allowed against the sleep of 25.
  EXPECT_GE(GetTickCount() - tick0, 24u);
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

// Joins the two halves in unsigned 64-bit arithmetic, so the shift cannot lose the high half or
// touch a sign bit. A high half of 1 and a low half of 5 give 4294967301.
int64_t FileTicks(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
// The inverse of FileTicks: the first cast keeps the low 32 bits, the shift brings down the high
// ones.
FILETIME AtTicks(int64_t ticks) {
  return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(ticks)), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}
// File times count 100-nanosecond ticks from the start of 1601; this is the count at the start of
// 1970.
constexpr int64_t kTicks1970 = 116444736000000000;
// 60 seconds of 10000000 ticks each.
constexpr int64_t kTicksPerMinute = 600000000;

TEST(Win32System, CalendarClockAndLocalZone) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_GT(FileTicks(now), kTicks1970 + 50LL * 365 * 1440 * kTicksPerMinute) << "after 2020";

  // A fixed offset applies to every time, before 1970 too, to the tick.
  struct Case {
    LONG minutes;
    int64_t utc;
  };
  // The odd ticks (-7, +3) would be lost if the conversion went through whole seconds. For -480
  // minutes the expected shift is -480 * 600000000 = -288000000000 ticks.
  for (const Case& c : {Case{330, kTicks1970}, Case{-480, kTicks1970 - 7}, Case{0, 123456789}, Case{-59, kTicks1970 * 2 + 3}}) {
    SetLocalTimeOffsetForTesting(c.minutes);
    const FILETIME utc = AtTicks(c.utc);
    FILETIME local{};
    const BOOL ok = FileTimeToLocalFileTime(&utc, &local);
    // Cleared before the assertion, because a failing ASSERT returns from the test at once and
    // would leave the offset set for later tests.
    ClearLocalTimeOffsetForTesting();
    ASSERT_TRUE(ok) << c.minutes;
    EXPECT_EQ(FileTicks(local), c.utc + c.minutes * kTicksPerMinute) << c.minutes;
  }
  // A shift below 1601 has no file time.
  SetLocalTimeOffsetForTesting(-60);
  // 1000 ticks less 60 minutes (36000000000 ticks) is negative, which a file time cannot express.
  FILETIME early = AtTicks(1000), local{};
  EXPECT_FALSE(FileTimeToLocalFileTime(&early, &local));
  ClearLocalTimeOffsetForTesting();
  EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &local));
  EXPECT_FALSE(FileTimeToLocalFileTime(&now, nullptr));
  // The machine's own zone is somewhere within 14 hours of UTC.
  ASSERT_TRUE(FileTimeToLocalFileTime(&now, &local));
  EXPECT_LE(std::llabs(FileTicks(local) - FileTicks(now)), 14 * 60 * kTicksPerMinute);
}

TEST(Win32System, TestCounterIsFixedUntilCleared) {
  // The first argument is the frequency and the second the counter value, here exactly two
  // seconds' worth of ticks.
  SetPerformanceCounterForTesting(3579545, 7159090);
  LARGE_INTEGER frequency, value;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ASSERT_TRUE(QueryPerformanceCounter(&value));
  ClearPerformanceCounterForTesting();
  EXPECT_EQ(frequency.QuadPart, 3579545);
  EXPECT_EQ(value.QuadPart, 7159090);
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&value));
  EXPECT_NE(value.QuadPart, 7159090);
}

TEST(Win32Debug, OutputGoesToStandardErrorAndBreakIsHarmlessAlone) {
  // Captured output is compared whole, so it also proves that the null string adds nothing.
  testing::internal::CaptureStderr();
  OutputDebugStringA("Entering TarskLoop...\n");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Entering TarskLoop...\n");
  // With a debugger attached DebugBreak may really stop, so the test leaves before reaching it.
  if (IsDebuggerPresent()) GTEST_SKIP() << "runs under a debugger";
  DebugBreak();  // would end the process if it trapped without a debugger
  SUCCEED();
}

TEST(Win32Library, LoadsSystemLibrariesAndReportsFailures) {
  HMODULE m = LoadLibraryA("libm.so.6");
  ASSERT_NE(m, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // acos(-1) is pi, so a correctly bound cosine returns -1.
  EXPECT_DOUBLE_EQ(cosine(std::acos(-1.0)), -1.0);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "no_such_entry_point"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  SetLastError(0);
  // Win32 lets a small integer take the place of the name pointer. It must be recognised by its
  // value, since reading a string at address 12 would crash.
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(uintptr_t{12})), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("libtarsk_no_such_library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Libraries named by a Windows path (drive letter, '\\') go through the
// drive mapping; a ".dll" name is kept as it is.
TEST(Win32Library, LoadsByWindowsPathThroughTheDriveMapping) {
  Dl_info info{};
  // The inner cast picks the double overload of std::cos; dladdr then tells which library file on
  // this machine holds that function.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(std::cos)), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  char folder[] = "/tmp/win32libXXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::filesystem::create_directories(std::string(folder) + "/bin/dll");
  // The copy is a real loadable library under a ".dll" name, so the load succeeds only if the name
  // is kept and the drive is mapped.
  std::filesystem::copy_file(info.dli_fname, std::string(folder) + "/bin/dll/maths.win32.r.dll");
  ASSERT_TRUE(SetDriveRoot('Q', folder));

  HMODULE m = LoadLibraryA("Q:\\bin\\dll\\maths.win32.r.dll");
  HMODULE forward = LoadLibraryA("Q:/bin/dll/maths.win32.r.dll");
  SetLastError(0);
  HMODULE missing = LoadLibraryA("Q:\\bin\\dll\\other.win32.r.dll");
  // Read right after the failing load, before the cleanup calls below can change the last error.
  const DWORD missingError = GetLastError();
  // Mapping and folder go before the assertions, so a failure leaves neither behind. The loaded
  // library stays usable, as its mapped pages outlive the deleted file.
  SetDriveRoot('Q', nullptr);
  std::filesystem::remove_all(folder);

  ASSERT_NE(m, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(forward, m);  // the same library, one more reference
  // Two successful loads hold two references, so each needs its own release.
  EXPECT_TRUE(FreeLibrary(forward));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(missingError, ERROR_MOD_NOT_FOUND);
}

}  // namespace
