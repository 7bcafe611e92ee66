#pragma once
// Questions about the machine and the process, and the clocks. Processor and
// memory facts are gathered once, on first use.
#include <cstddef>
#include <cstdint>

namespace Tollix::System {

enum Vendor : uint32_t {
  VENDOR_AMD = 0,
  VENDOR_INTEL = 1,
  VENDOR_NSC = 2,
  VENDOR_UMC = 3,
  VENDOR_CYRIX = 4,
  VENDOR_NEXGEN = 5,
  VENDOR_CENTAUR = 6,
  VENDOR_RISE = 7,
  VENDOR_TRANSMETA = 8,
  VENDOR_UNKNOWN = 9,
};

inline constexpr uint32_t LOGICAL_DRIVES_MAX = 252;

struct SystemInfo {
  uint32_t ProcessorCount;        // read by the spin lock
  uint32_t ProcessorCountForMask; // read by the thread objects' all-processors mask
  uint32_t CacheLineSize;         // bytes, 0 when not reported
  int32_t L1CacheSize;            // KB, -1 when not reported
  int32_t L2CacheSize;
  int32_t L3CacheSize;            // always -1
  size_t AllocationGranularity;
  size_t AddressSpaceSize;        // maximum minus minimum application address
  uintptr_t MinApplicationAddress;
  uintptr_t MaxApplicationAddress;
  uint32_t Family;
  uint32_t Model;
  uint32_t VendorCode;
  // "\\\\" and its terminator, then the system's drive strings (each
  // terminated, the list ended by an empty string).
  char LogicalDrives[3 + LOGICAL_DRIVES_MAX + 1];
};

struct LocalDateTime {
  int32_t Second, Minute, Hour, Day, Month, Year, DayOfWeek, Millisecond, Reserved;  // Reserved = -1
};

const SystemInfo& GetSystemInfo();
size_t GetAllocationGranularity();
size_t GetAddressSpaceSize();
// Maps a CPUID vendor string of 12 characters to its code.
uint32_t VendorFromString(const char* vendor12);
bool RefreshLogicalDrives();

bool IsDebuggerPresent();
void Sleep(uint32_t milliseconds);
uint32_t GetTID();
void* GetModuleHandle();
// The executable's file name without its directory, at most size characters
// and a terminator (the buffer holds size + 1 characters).
char* GetExeName(char* buffer, uint32_t size);

bool IsOnCurrentStack(const void* address);
bool IsBadReadRange(const void* address, size_t length);
bool IsBadWriteRange(void* address, size_t length);

const void* FindFirstDifferent(const void* data, uint8_t value, size_t length);
const void* FindLastDifferent(const void* data, uint8_t value, size_t length);
// Overlapping ranges are reported and not copied.
void MemCopy(void* destination, const void* source, size_t count);

// "$N" -> the executable's name up to its first ".", "$P" -> "win32" (either
// case); another "$x" is copied unchanged. Null when the result with its
// terminator does not fit in size characters or the template is null.
char* ExpandPathTemplate(char* destination, const char* pathTemplate, uint32_t size);
const char* SkipDevicePrefix(const char* path);

uint32_t GetTime();
void GetTime64(int64_t* time);
uint64_t GetTicks();
uint64_t GetTicksPerSecond();
uint64_t GetMicroseconds();
uint64_t TicksToMicroseconds(uint64_t ticks);
bool GetLocalDateTime(LocalDateTime* record);

}  // namespace Tollix::System
