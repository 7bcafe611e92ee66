// Virtual memory inside the address window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "test_support.h"

using namespace win32;
using win32test::Join;
using win32test::StartThread;

namespace {

// Reservations are placed in steps of this size, while commit and decommit work in 4096-byte
// pages.
constexpr SIZE_T k64K = 64 * 1024;

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
void* Ptr(uintptr_t a) { return reinterpret_cast<void*>(a); }

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A failed query is recorded without ending the test, and the structure starts zeroed so no stack
// garbage is compared. ASSERT macros cannot be used here because the function returns a value.
MEMORY_BASIC_INFORMATION Query(uintptr_t a) {
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_EQ(VirtualQuery(Ptr(a), &info, sizeof(info)), sizeof(info));
  return info;
}

// A reservation lies in the window, past its first 64 KB, on a 64 KB boundary.
void ExpectPlaced(void* p, SIZE_T size) {
  const uintptr_t base = AddressWindowBase();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % k64K, 0u);
  EXPECT_GE(Addr(p), base + k64K);
  // The window's end is exclusive, so a reservation may finish exactly on it.
  EXPECT_LE(Addr(p) + size, base + AddressWindowSize());
  EXPECT_TRUE(InAddressWindow(p));
}

TEST(Win32Memory, WindowIsAtMost4GBAndAligned) {
  const uintptr_t base = AddressWindowBase();
  const SIZE_T size = AddressWindowSize();
  ASSERT_NE(base, 0u);
  EXPECT_EQ(base % k64K, 0u);
  EXPECT_GE(size, SIZE_T{1} << 30);
  // At the full 4 GB the highest offset from the base is 0xFFFFFFFF, so every offset still fits in
  // 32 bits.
  EXPECT_LE(size, SIZE_T{1} << 32);
  EXPECT_FALSE(InAddressWindow(&size));  // the stack is elsewhere
}

TEST(Win32Memory, ReservationsStayInTheWindowAndOffTheFirst64K) {
  const uintptr_t base = AddressWindowBase();
  const uintptr_t end = base + AddressWindowSize();
  // Hints inside the first 64 KB or outside the window are refused.
  for (uintptr_t hint : {base, base + 4096, base + k64K - 1, end, end + k64K, base - k64K}) {
    // Clearing the last error first proves that the value read afterwards was set by the refused
    // call and is not left from an earlier one.
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(Ptr(hint), k64K, MEM_RESERVE, PAGE_READWRITE), nullptr) << std::hex << hint - base;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  // A hint into a free part is honoured (rounded down to 64 KB); taken, it fails.
  const uintptr_t hinted = base + (AddressWindowSize() / 2) + 12345;
  void* p = VirtualAlloc(Ptr(hinted), 3 * k64K, MEM_RESERVE, PAGE_READWRITE);
  ExpectPlaced(p, 3 * k64K);
  EXPECT_EQ(Addr(p), hinted & ~(k64K - 1));
  SetLastError(0);
  // This hint is aligned and inside the window, but it names the second 64 KB of the reservation
  // just made.
  EXPECT_EQ(VirtualAlloc(Ptr(Addr(p) + k64K), k64K, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

  // Bottom-up takes the lowest free range, which is never the first 64 KB;
  // top-down the highest, right below the window's end or a reservation.
  void* low = VirtualAlloc(nullptr, k64K, MEM_RESERVE, PAGE_READWRITE);
  void* high = VirtualAlloc(nullptr, 2 * k64K, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
  ExpectPlaced(low, k64K);
  ExpectPlaced(high, 2 * k64K);
  // The hinted block sits around the middle of the window, so the two search directions must end
  // up on opposite sides of it.
  EXPECT_GT(Addr(high), Addr(p));
  EXPECT_LT(Addr(low), Addr(p));
  EXPECT_EQ(Query(base).State, MEM_FREE);
  EXPECT_EQ(Query(base).AllocationBase, nullptr);
  // Base plus 64 KB is the lowest place allowed. If the block landed higher, the byte just before
  // it has to belong to something else, or the search passed over free space.
  if (Addr(low) != base + k64K) {
    EXPECT_NE(Query(Addr(low) - 1).State, MEM_FREE) << "free space below bottom-up";
  }
  // The first byte after the two 64 KB units of the top-down block. When it equals the window's
  // end there is nothing above to query.
  const uintptr_t above = Addr(high) + 2 * k64K;
  if (above < end) {
    EXPECT_NE(Query(above).State, MEM_FREE) << "top-down left free space above";
  }
  for (void* q : {p, low, high}) EXPECT_TRUE(VirtualFree(q, 0, MEM_RELEASE));
}

TEST(Win32Memory, ReleaseTakesOnlyAWholeReservation) {
  char* p = static_cast<char*>(VirtualAlloc(nullptr, 4 * k64K, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ExpectPlaced(p, 4 * k64K);
  // Each row must be refused with the same error and leave the reservation untouched. A release
  // needs the exact base and size 0, so even a correct base with 64 KB is refused. The third
  // address lies 512 KB on, beyond the 256 KB reserved here.
  struct Case {
    const char* what;
    void* address;
    SIZE_T size;
    DWORD type;
  } refused[] = {
      {"with a size", p, k64K, MEM_RELEASE},
      {"inside the reservation", p + 4096, 0, MEM_RELEASE},
      {"not a reservation", p + 8 * k64K, 0, MEM_RELEASE},
      {"unknown free type", p, 0, 0x1234},
      {"release and decommit together", p, 0, MEM_RELEASE | MEM_DECOMMIT},
  };
  for (const Case& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(c.address, c.size, c.type)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  p[4 * k64K - 1] = 1;  // still committed after the refused calls
  ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  const MEMORY_BASIC_INFORMATION info = Query(Addr(p));
  EXPECT_EQ(info.State, MEM_FREE);
  // Freed space can join free neighbours, so the region may be larger than the 256 KB released but
  // not smaller.
  EXPECT_GE(info.RegionSize, 4 * k64K);
  // The whole range is free again: the same place can be reserved anew.
  void* again = VirtualAlloc(p, 4 * k64K, MEM_RESERVE, PAGE_READWRITE);
  EXPECT_EQ(again, p);
  EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

TEST(Win32Memory, CommittedPagesReadZeroAlsoAfterDecommit) {
  char* p = static_cast<char*>(VirtualAlloc(nullptr, k64K, MEM_RESERVE, PAGE_READWRITE));
  ExpectPlaced(p, k64K);
  ASSERT_EQ(VirtualAlloc(p, k64K, MEM_COMMIT, PAGE_READWRITE), p);
  ASSERT_TRUE(AllZero(p, k64K));
  // A non-zero fill makes old contents visible: zeros found later can only come from fresh pages.
  std::memset(p, 0xAB, k64K);
  // Decommit the second page only; committing it again gives zeros there and
  // keeps the first page's contents.
  ASSERT_TRUE(VirtualFree(p + 4096, 4096, MEM_DECOMMIT));
  EXPECT_EQ(Query(Addr(p) + 4096).State, MEM_RESERVE);
  // Bytes 4106 to 4205 are asked for. The commit widens to the whole page around them and returns
  // that page's start, not the address passed in.
  ASSERT_EQ(VirtualAlloc(p + 4096 + 10, 100, MEM_COMMIT, PAGE_READWRITE), p + 4096);
  EXPECT_TRUE(AllZero(p + 4096, 4096));
  // The bytes on either side of the recommitted page show that its neighbours were not cleared.
  // The cast matters because a signed char holding 0xAB would compare as -85.
  EXPECT_EQ(static_cast<unsigned char>(p[4095]), 0xABu);
  EXPECT_EQ(static_cast<unsigned char>(p[8192]), 0xABu);
  // Size 0 decommits the whole reservation.
  ASSERT_TRUE(VirtualFree(p, 0, MEM_DECOMMIT));
  EXPECT_EQ(Query(Addr(p)).State, MEM_RESERVE);
  // All pages are now in one state, so the runs that the partial decommit had split report as a
  // single 64 KB region again.
  EXPECT_EQ(Query(Addr(p)).RegionSize, k64K);
  ASSERT_EQ(VirtualAlloc(p, k64K, MEM_COMMIT, PAGE_READWRITE), p);
  EXPECT_TRUE(AllZero(p, k64K));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Win32Memory, QueryReportsBaseRegionSizeAndState) {
  // The layout becomes 64 KB reserved, 64 KB read-write, one read-only page, and the rest of the 1
  // MB reserved. Each change of state or protection starts a new run.
  constexpr SIZE_T kSize = 16 * k64K;
  char* p = static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_READWRITE));
  ExpectPlaced(p, kSize);
  ASSERT_NE(VirtualAlloc(p + k64K, k64K, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ASSERT_NE(VirtualAlloc(p + 2 * k64K, 4096, MEM_COMMIT, PAGE_READONLY), nullptr);
  // A query rounds down to its page and measures forward to the next change, not back to the start
  // of the run. Offset 65535 therefore reports base 61440 and 4096 bytes, although the reserved
  // run begins at 0. The last row covers 1048576 - 131072 - 4096 = 913408 bytes.
  struct Case {
    SIZE_T offset;      // queried
    SIZE_T base;        // expected BaseAddress offset
    SIZE_T regionSize;  // expected run
    DWORD state;
    DWORD protect;
  } cases[] = {
      {0, 0, k64K, MEM_RESERVE, 0},
      {k64K - 1, k64K - 4096, 4096, MEM_RESERVE, 0},
      {k64K + 100, k64K, k64K, MEM_COMMIT, PAGE_READWRITE},
      {2 * k64K, 2 * k64K, 4096, MEM_COMMIT, PAGE_READONLY},
      {2 * k64K + 4096, 2 * k64K + 4096, kSize - 2 * k64K - 4096, MEM_RESERVE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    const MEMORY_BASIC_INFORMATION info = Query(Addr(p) + c.offset);
    EXPECT_EQ(info.BaseAddress, p + c.base);
    EXPECT_EQ(info.AllocationBase, p);
    // This keeps the protection given when reserving, even for the page committed read-only, while
    // Protect follows the page and is 0 where nothing is committed.
    EXPECT_EQ(info.AllocationProtect, PAGE_READWRITE);
    EXPECT_EQ(info.RegionSize, c.regionSize);
    EXPECT_EQ(info.State, c.state);
    EXPECT_EQ(info.Protect, c.protect);
    EXPECT_EQ(info.Type, MEM_PRIVATE);
  }
  ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  const MEMORY_BASIC_INFORMATION info = Query(Addr(p) + k64K);
  EXPECT_EQ(info.State, MEM_FREE);
  EXPECT_EQ(info.AllocationBase, nullptr);

  SetLastError(0);
  MEMORY_BASIC_INFORMATION outside{};
  // The stack variable serves as both the queried address and the buffer. It lies outside the
  // window, so nothing is reported.
  EXPECT_EQ(VirtualQuery(&outside, &outside, sizeof(outside)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Memory, RefusesBadRequests) {
  char* p = static_cast<char*>(VirtualAlloc(nullptr, 2 * k64K, MEM_RESERVE, PAGE_READWRITE));
  ExpectPlaced(p, 2 * k64K);
  // The error tells the kinds of refusal apart: malformed arguments, a range that is not wholly
  // inside a reservation, and a request too big for the window. The fourth row starts validly at
  // 64 KB but ends at 192 KB, past the 128 KB reserved.
  struct Case {
    const char* what;
    void* address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
    DWORD error;
  } cases[] = {
      {"size 0", nullptr, 0, MEM_RESERVE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {"no reserve or commit", nullptr, k64K, MEM_TOP_DOWN, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {"unknown protection", nullptr, k64K, MEM_RESERVE, 0x1000, ERROR_INVALID_PARAMETER},
      {"commit past the reservation", p + k64K, 2 * k64K, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
      {"commit of free space", p + 4 * k64K, 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
      {"larger than the window", nullptr, AddressWindowSize() + 1, MEM_RESERVE, PAGE_READWRITE,
       ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  // Decommit checks the end of the range as well: this one starts inside the reservation and runs
  // 64 KB past it.
  EXPECT_FALSE(VirtualFree(p + k64K, 2 * k64K, MEM_DECOMMIT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Win32Memory, CommitWithoutAddressReservesToo) {
  MEMORYSTATUSEX before{};
  // The caller states the structure's size before the call, as the Win32 interface requires.
  before.dwLength = sizeof(before);
  ASSERT_TRUE(GlobalMemoryStatusEx(&before));
  EXPECT_EQ(before.ullTotalVirtual, AddressWindowSize());
  // 5000 bytes need two pages, so 8192 bytes are committed and readable, while the reservation
  // uses up a full 64 KB of the window.
  char* p = static_cast<char*>(VirtualAlloc(nullptr, 5000, MEM_COMMIT, PAGE_READWRITE));
  ExpectPlaced(p, 5000);
  EXPECT_TRUE(AllZero(p, 8192));
  const MEMORY_BASIC_INFORMATION info = Query(Addr(p));
  EXPECT_EQ(info.State, MEM_COMMIT);
  EXPECT_EQ(info.RegionSize, 8192u);  // whole pages
  MEMORYSTATUSEX after{};
  after.dwLength = sizeof(after);
  ASSERT_TRUE(GlobalMemoryStatusEx(&after));
  EXPECT_EQ(before.ullAvailVirtual - after.ullAvailVirtual, k64K);  // window space goes by 64 KB
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(Win32Memory, ConcurrentReservationsNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  // The workers only count problems here, and the main thread checks the total after joining them.
  std::atomic<int> faults{0};
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(StartThread([&, i] {
      std::vector<std::pair<unsigned char*, SIZE_T>> held;
      for (int r = 0; r < kRounds; ++r) {
        // Sizes cycle through 64, 128 and 192 KB, and odd rounds allocate from the top, so the
        // threads compete at both ends of the window with differing gaps.
        const SIZE_T size = k64K * (1 + (r % 3));
        const DWORD flags = MEM_RESERVE | MEM_COMMIT | ((r & 1) ? MEM_TOP_DOWN : 0);
        auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, flags, PAGE_READWRITE));
        if (!p || !AllZero(p, size)) {
          faults.fetch_add(1);
          continue;
        }
        // Each thread has its own fill value, 0x10 to 0x13, so a block shared by two threads shows
        // up as a foreign byte or as non-zero memory on arrival.
        std::memset(p, 0x10 + i, size);
        held.emplace_back(p, size);
        // A fifth block pushes out the oldest, which mixes releases with the other threads'
        // reservations. One byte per page is compared before the block goes.
        if (held.size() > 4) {
          auto [q, n] = held.front();
          held.erase(held.begin());
          for (SIZE_T k = 0; k < n; k += 4096)
            if (q[k] != 0x10 + i) faults.fetch_add(1);
          VirtualFree(q, 0, MEM_RELEASE);
        }
      }
      for (auto [q, n] : held) VirtualFree(q, 0, MEM_RELEASE);
      return DWORD{0};
    }));
  }
  // The threads use this function's locals by reference, so they must have finished before the
  // counter is read and the locals disappear.
  for (HANDLE t : threads) EXPECT_TRUE(Join(t, 60000));
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
