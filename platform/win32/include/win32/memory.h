#pragma once
// Virtual memory inside the engine's address window.
//
// Every reservation lies inside one window of at most 4 GB, reserved on first
// use, whose first 64 KB are never handed out: a 32-bit offset from the
// window base then names any engine address, and offset 0 stays null.
#include "win32/types.h"

namespace win32 {

inline constexpr DWORD MEM_COMMIT = 0x00001000u;
inline constexpr DWORD MEM_RESERVE = 0x00002000u;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000u;
inline constexpr DWORD MEM_RELEASE = 0x00008000u;
inline constexpr DWORD MEM_FREE = 0x00010000u;
inline constexpr DWORD MEM_TOP_DOWN = 0x00100000u;
inline constexpr DWORD MEM_PRIVATE = 0x00020000u;  // MEMORY_BASIC_INFORMATION::Type

inline constexpr DWORD PAGE_NOACCESS = 0x01u;
inline constexpr DWORD PAGE_READONLY = 0x02u;
inline constexpr DWORD PAGE_READWRITE = 0x04u;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40u;

inline constexpr SIZE_T kAllocationGranularity = 64 * 1024;
inline constexpr SIZE_T kPageSize = 4096;

// Reserves (MEM_RESERVE), commits (MEM_COMMIT) or both (MEM_COMMIT alone
// with no address does both). A reservation starts on a 64 KB boundary and
// takes whole 64 KB units of the window; its region is its size rounded to
// pages, as on Windows. An address hint (rounded down to 64 KB) is honoured
// when that range of the window is free, else the call fails with
// ERROR_INVALID_ADDRESS, as on Windows; MEM_TOP_DOWN takes the highest free
// range. Commits are rounded to pages; newly committed pages read zero.
// PAGE_EXECUTE_READWRITE commits read-write pages. Returns null with
// ERROR_NOT_ENOUGH_MEMORY when the window has no room, ERROR_INVALID_ADDRESS
// for a commit outside a reservation, ERROR_INVALID_PARAMETER for bad flags.
void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_DECOMMIT decommits pages of one reservation (size 0: the whole
// reservation named by its base); MEM_RELEASE takes the base of a
// reservation and size 0 and releases the whole reservation. Anything else
// fails with ERROR_INVALID_PARAMETER (ERROR_INVALID_ADDRESS for a decommit
// range outside a reservation).
BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType);

struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;       // page of the queried address
  void* AllocationBase;    // base of its reservation (null when free)
  DWORD AllocationProtect;
  SIZE_T RegionSize;       // run of pages from BaseAddress with the same state
  DWORD State;             // MEM_COMMIT, MEM_RESERVE or MEM_FREE
  DWORD Protect;
  DWORD Type;
};
// Describes the run of pages at address with one state; addresses outside
// the window give 0 and ERROR_INVALID_PARAMETER.
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);

// While a thread holds one, the game's global new takes memory from the C
// run time instead of the engine allocator. Calls into a foreign library
// (the GL driver and its shader compiler) run under one: the library keeps
// its C++ objects past the engine allocator's teardown, to the end of the
// process. Nests.
class ForeignAllocationScope {
 public:
  ForeignAllocationScope();
  ~ForeignAllocationScope();
  ForeignAllocationScope(const ForeignAllocationScope&) = delete;
  ForeignAllocationScope& operator=(const ForeignAllocationScope&) = delete;
};
bool InForeignAllocationScope();

// The engine's address window (reserved on first call).
uintptr_t AddressWindowBase();
SIZE_T AddressWindowSize();
inline bool InAddressWindow(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a >= AddressWindowBase() && a - AddressWindowBase() < AddressWindowSize();
}

}  // namespace win32
