/*
 * Collects facts about the processor, address space and drives, and wraps the platform's clock,
 * stack, memory and module queries, with a few byte-scan and path helpers beside them. The facts
 * are gathered once, on the first GetSystemInfo call, into one shared record that the other
 * getters read. RefreshLogicalDrives later rewrites only the drive list in it. Tick conversions
 * use a counter frequency read during static initialisation.
 */
#include "tollix/core/system.h"

#include <cstring>
#include <mutex>

#include "tollix/core/assert.h"
#include "tollix/core/config.h"
#include "win32/debug.h"
#include "win32/file.h"
#include "win32/memory.h"
#include "win32/process.h"
#include "win32/processor.h"
#include "win32/system.h"
#include "win32/thread.h"

namespace Tollix::System {
namespace {

SystemInfo g_Info;
std::once_flag g_InfoOnce;

// Both rates are at least 1, so the tick conversion never divides by zero. A counter of 10,000,000
// ticks per second gives 10,000 per millisecond.
struct Frequency {
  uint64_t perSecond = 1;
  uint64_t perMillisecond = 1;
  Frequency() {
    win32::LARGE_INTEGER f{};
    win32::QueryPerformanceFrequency(&f);
    perSecond = f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 1;
    perMillisecond = perSecond / 1000 ? perSecond / 1000 : 1;
  }
};
const Frequency g_Frequency;

// Processors too old for the extended cache leaves.
bool ExtendedLeavesAbsent(uint32_t vendor, uint32_t family, uint32_t model) {
  switch (vendor) {
    case VENDOR_AMD: return family < 5 || (family == 5 && model < 6);
    case VENDOR_INTEL: return family < 15;
    case VENDOR_CYRIX: return family < 5 || (family == 5 && model < 4) || (family == 6 && model < 5);
    case VENDOR_CENTAUR: return family < 5 || (family == 5 && model < 8);
    case VENDOR_TRANSMETA: return family < 5;
    // An unknown vendor is still asked for the extended leaves; the processor's own maximum leaf
    // decides then.
    default: return false;
  }
}

// The cache descriptors of leaf 2 that give L1 data/code and L2 sizes.
void DecodeLeaf2(SystemInfo& info) {
  win32::CpuidRegisters r{};
  if (!win32::Cpuid(2, &r)) return;
  // The low byte of eax tells how often leaf 2 has to be queried; the cap of 16 bounds the loop
  // whatever the processor reports.
  const uint32_t rounds = r.eax & 0xFF;
  int32_t l1 = 0, l2 = 0;
  for (uint32_t round = 0; round < rounds && round < 16; ++round) {
    if (round > 0 && !win32::Cpuid(2, &r)) break;
    // The low byte of eax is masked out because it holds the round count, not a descriptor.
    const uint32_t regs[4] = {r.eax & 0xFFFFFF00u, r.ebx, r.ecx, r.edx};
    for (uint32_t reg : regs) {
      if (reg & 0x80000000u) continue;  // register holds no descriptors
      for (int b = 0; b < 4; ++b) {
        // Sizes add up in kilobytes: descriptors 0x2C, 0x30 and 0x7D give 64 for L1 and 2048 for
        // L2. Descriptors not listed add nothing.
        switch ((reg >> (8 * b)) & 0xFF) {
          case 0x06: l1 += 8; break;
          case 0x08: l1 += 16; break;
          case 0x0A: l1 += 8; break;
          case 0x0C: l1 += 16; break;
          case 0x2C: l1 += 32; break;
          case 0x30: l1 += 32; break;
          case 0x41: l2 += 128; break;
          case 0x42: l2 += 256; break;
          case 0x43: l2 += 512; break;
          case 0x44: l2 += 1024; break;
          case 0x45: l2 += 2048; break;
          case 0x7C: l2 += 1024; break;
          case 0x7D: l2 += 2048; break;
          default: break;
        }
      }
    }
  }
  // A sum of zero means no known descriptor was found, so the -1 set by Gather stays.
  if (l1) info.L1CacheSize = l1;
  if (l2) info.L2CacheSize = l2;
}

void Gather() {
  SystemInfo& info = g_Info;
  std::memset(&info, 0, sizeof info);
  win32::SYSTEM_INFO si{};
  win32::GetSystemInfo(&si);
  info.ProcessorCount = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
  info.ProcessorCountForMask = info.ProcessorCount;
  info.AllocationGranularity = si.dwAllocationGranularity;
  info.MinApplicationAddress = reinterpret_cast<uintptr_t>(si.lpMinimumApplicationAddress);
  info.MaxApplicationAddress = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress);
  info.AddressSpaceSize = info.MaxApplicationAddress - info.MinApplicationAddress;
  // -1 stands for an unknown size. L3 keeps it, as nothing below fills it in.
  info.L1CacheSize = info.L2CacheSize = info.L3CacheSize = -1;
  info.VendorCode = VENDOR_UNKNOWN;

  win32::CpuidRegisters r{};
  if (win32::Cpuid(0, &r)) {
    char vendor[13];
    // The vendor text is spread over ebx, edx and ecx in that order: "Genu", "ineI", "ntel".
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    vendor[12] = 0;
    info.VendorCode = VendorFromString(vendor);
  }
  if (win32::Cpuid(1, &r)) {
    // These are the four-bit base fields, without the extended ones: eax 0x000906EA gives family 6
    // and model 14.
    info.Family = (r.eax >> 8) & 0xF;
    info.Model = (r.eax >> 4) & 0xF;
    // Bit 19 announces the cache flush instruction, whose line size comes in units of 8 bytes: 8
    // means 64. Without it the size stays 0.
    if (r.edx & (1u << 19)) info.CacheLineSize = ((r.ebx >> 8) & 0xFF) * 8;
  }
  bool have5 = false, have6 = false;
  if (!ExtendedLeavesAbsent(info.VendorCode, info.Family, info.Model) && win32::Cpuid(0x80000000u, &r)) {
    // The highest extended leaf comes with its top bit set: 0x80000008 becomes 8, so both leaves 5
    // and 6 are present.
    const uint32_t maxLeaf = r.eax & 0x7FFFFFFFu;
    have5 = maxLeaf >= 5;
    have6 = maxLeaf >= 6;
  }
  // The top bytes of ecx and edx are the L1 data and code sizes in kilobytes, so 32 and 32 give
  // 64.
  if (have5 && win32::Cpuid(0x80000005u, &r))
    info.L1CacheSize = static_cast<int32_t>(((r.ecx >> 24) & 0xFF) + ((r.edx >> 24) & 0xFF));
  if (have6 && win32::Cpuid(0x80000006u, &r)) info.L2CacheSize = static_cast<int32_t>((r.ecx >> 16) & 0xFFFF);
  if (!have5 && !have6) DecodeLeaf2(info);

  // The list is a run of terminated strings. Its first entry is two backslashes with their
  // terminator, three bytes in all, so the drives start at offset 3.
  std::memcpy(info.LogicalDrives, "\\\\", 3);
  char drives[LOGICAL_DRIVES_MAX + 2] = {};
  const win32::DWORD n = win32::GetLogicalDriveStringsA(LOGICAL_DRIVES_MAX, drives);
  // The returned length leaves out the final terminator; copying n + 1 bytes brings along the
  // empty string that ends the list.
  if (n > 0 && n < LOGICAL_DRIVES_MAX) std::memcpy(info.LogicalDrives + 3, drives, n + 1);
}

}  // namespace

// Compares twelve characters, so trailing spaces count, as in the UMC entry. Null or an unlisted
// text gives VENDOR_UNKNOWN.
uint32_t VendorFromString(const char* vendor) {
  static const struct {
    const char* name;
    uint32_t code;
  } kVendors[] = {{"AuthenticAMD", VENDOR_AMD},   {"AMD ISBETTER", VENDOR_AMD},      {"GenuineIntel", VENDOR_INTEL},
                  {"Geode By NSC", VENDOR_NSC},   {"UMC UMC UMC ", VENDOR_UMC},      {"CyrixInstead", VENDOR_CYRIX},
                  {"NexGenDriven", VENDOR_NEXGEN}, {"CentaurHauls", VENDOR_CENTAUR}, {"RiseRiseRise", VENDOR_RISE},
                  {"GenuineTMx86", VENDOR_TRANSMETA}, {"TransmetaCPU", VENDOR_TRANSMETA}};
  if (!vendor) return VENDOR_UNKNOWN;
  for (const auto& v : kVendors)
    if (std::strncmp(vendor, v.name, 12) == 0) return v.code;
  return VENDOR_UNKNOWN;
}

const SystemInfo& GetSystemInfo() {
  // Threads that arrive during the first call wait here until the record is complete.
  std::call_once(g_InfoOnce, &Gather);
  return g_Info;
}

size_t GetAllocationGranularity() { return GetSystemInfo().AllocationGranularity; }
size_t GetAddressSpaceSize() { return GetSystemInfo().AddressSpaceSize; }

bool RefreshLogicalDrives() {
  // Going through GetSystemInfo makes sure Gather has already run and cannot overwrite the new
  // list later. References handed out earlier see the change.
  SystemInfo& info = const_cast<SystemInfo&>(GetSystemInfo());
  char drives[LOGICAL_DRIVES_MAX + 2] = {};
  const win32::DWORD n = win32::GetLogicalDriveStringsA(LOGICAL_DRIVES_MAX, drives);
  std::memcpy(info.LogicalDrives, "\\\\", 3);
  std::memset(info.LogicalDrives + 3, 0, sizeof info.LogicalDrives - 3);
  // On failure the list is left with its first entry only.
  if (n == 0 || n >= LOGICAL_DRIVES_MAX) return false;
  std::memcpy(info.LogicalDrives + 3, drives, n + 1);
  return true;
}

bool IsDebuggerPresent() { return win32::IsDebuggerPresent() != 0; }
void Sleep(uint32_t milliseconds) { win32::Sleep(milliseconds); }
uint32_t GetTID() { return win32::GetCurrentThreadId(); }
void* GetModuleHandle() { return win32::GetModuleHandleA(nullptr); }

// The size does not count the terminator, so the buffer needs size + 1 bytes: ExpandPathTemplate
// passes 255 for its array of 256. A longer name is cut.
char* GetExeName(char* exeNameBuffer, uint32_t size) {
  if (!TOLLIX_ASSERT(exeNameBuffer)) return nullptr;
  char path[1024];
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, path, sizeof path);
  path[n < sizeof path ? n : sizeof path - 1] = 0;
  // Either separator ends the directory part on this platform.
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  const size_t length = std::strlen(name) < size ? std::strlen(name) : size;
  std::memcpy(exeNameBuffer, name, length);
  exeNameBuffer[length] = 0;
  return exeNameBuffer;
}

bool IsOnCurrentStack(const void* address) {
  win32::ULONG_PTR low = 0, high = 0;
  win32::GetCurrentThreadStackLimits(&low, &high);
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // The upper limit lies just past the stack, so it is excluded.
  return a >= low && a < high;
}

namespace {
bool CheckRange(const void* address, size_t length, bool write) {
  win32::MEMORY_BASIC_INFORMATION info{};
  // The result is true for a bad range, and an address that cannot be queried or is not committed
  // counts as bad.
  if (win32::VirtualQuery(address, &info, sizeof info) == 0 || info.State != win32::MEM_COMMIT) return true;
  const win32::DWORD p = info.Protect & 0xFF;
  const bool readable = p == 0x02 || p == 0x04 || p == 0x20 || p == 0x40 || p == 0x80;
  const bool writable = p == 0x04 || p == 0x40 || p == 0x80;
  if (write ? !writable : !readable) return true;
  const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  return reinterpret_cast<uintptr_t>(address) + length >= end;
}
}  // namespace

bool IsBadReadRange(const void* address, size_t length) { return CheckRange(address, length, false); }
bool IsBadWriteRange(void* address, size_t length) { return CheckRange(address, length, true); }

const void* FindFirstDifferent(const void* data, uint8_t value, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Steps bytewise to an 8-byte boundary so that the main loop compares aligned words.
  while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    if (*p != value) return p;
    ++p;
    --length;
  }
  // The multiplication repeats the byte in all eight places: 0x2A becomes 0x2A2A2A2A2A2A2A2A.
  const uint64_t pattern = 0x0101010101010101ull * value;
  while (length > 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The pointer stays in front of the differing word, and the byte loop below finds the exact
    // byte. That loop also checks the last one to eight bytes.
    if (word != pattern) break;
    p += 8;
    length -= 8;
  }
  for (; length > 0; ++p, --length)
    if (*p != value) return p;
  return nullptr;
}

// Mirrors FindFirstDifferent from the end: the end pointer is aligned first, then whole words and
// finally single bytes are compared going down. Null means that every byte has the value.
const void* FindLastDifferent(const void* data, uint8_t value, size_t length) {
  const uint8_t* begin = static_cast<const uint8_t*>(data);
  const uint8_t* p = begin + length;  // one past the byte examined next
  while (p > begin && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    if (*--p != value) return p;
  }
  const uint64_t pattern = 0x0101010101010101ull * value;
  while (static_cast<size_t>(p - begin) > 8) {
    uint64_t word;
    std::memcpy(&word, p - 8, 8);
    if (word != pattern) break;
    p -= 8;
  }
  while (p > begin)
    if (*--p != value) return p;
  return nullptr;
}

void MemCopy(void* dest, const void* src, size_t num) {
  // Ranges may touch but not overlap: 16 bytes from 0x110 to 0x100 pass, from 0x108 to 0x100 they
  // are reported and nothing is copied.
  if (!TOLLIX_ASSERT((((size_t)dest + num) <= (size_t)src) || ((size_t)dest >= ((size_t)src + num)))) return;
  if (num) std::memcpy(dest, src, num);
}

// Replaces $N by the program's name and $P by the platform name, in either case; any other
// character, a lone $ included, is copied. For game.exe, "$P/$N.cfg" becomes "win32/game.cfg".
// Null means that an argument was unusable or the result did not fit, and the destination may then
// hold an unterminated part.
char* ExpandPathTemplate(char* destination, const char* pathTemplate, uint32_t size) {
  if (!pathTemplate || !destination || size == 0) return nullptr;
  char exe[256];
  GetExeName(exe, sizeof exe - 1);
  // Cuts at the first dot, so "game.v2.exe" gives "game".
  if (char* dot = std::strchr(exe, '.')) *dot = 0;
  uint32_t out = 0;
  auto put = [&](const char* text, size_t n) {
    // Keeps one byte free for the terminator: with size 6, "win32" just fits into an empty
    // destination.
    if (out + n >= size) return false;
    std::memcpy(destination + out, text, n);
    out += static_cast<uint32_t>(n);
    return true;
  };
  for (const char* c = pathTemplate; *c; ++c) {
    bool ok;
    if (c[0] == '$' && (c[1] == 'N' || c[1] == 'n')) {
      ok = put(exe, std::strlen(exe));
      ++c;
    } else if (c[0] == '$' && (c[1] == 'P' || c[1] == 'p')) {
      ok = put("win32", 5);
      ++c;
    } else {
      ok = put(c, 1);
    }
    if (!ok) return nullptr;
  }
  destination[out] = 0;
  return destination;
}

const char* SkipDevicePrefix(const char* path) {
  if (!path) return path;
  const char* colon = std::strchr(path, ':');
  if (!colon) return path;
  // A colon may be followed by a part in angle brackets, which is skipped too: "dev:<a:b>x" gives
  // "x". Without the closing bracket only the text up to the colon is dropped, as in
  // "game:controls.xml".
  if (colon[1] == '<') {
    const char* close = std::strchr(colon, '>');
    if (close) return close + 1;
  }
  return colon + 1;
}

uint32_t GetTime() { return static_cast<uint32_t>(win32::GetCalendarTime()); }
void GetTime64(int64_t* time) {
  if (time) *time = win32::GetCalendarTime();
}

uint64_t GetTicks() {
  win32::LARGE_INTEGER c{};
  win32::QueryPerformanceCounter(&c);
  return static_cast<uint64_t>(c.QuadPart);
}

uint64_t GetTicksPerSecond() { return g_Frequency.perSecond; }
uint64_t GetMicroseconds() { return TicksToMicroseconds(GetTicks()); }
// Multiplying first keeps the fraction of a millisecond: 25,000 ticks at 10,000 per millisecond
// give 2,500 microseconds, where dividing first would give 2,000.
uint64_t TicksToMicroseconds(uint64_t ticks) { return ticks * 1000 / g_Frequency.perMillisecond; }

bool GetLocalDateTime(LocalDateTime* record) {
  if (!record) return false;
  win32::SYSTEMTIME t{};
  win32::GetLocalTime(&t);
  *record = LocalDateTime{t.wSecond, t.wMinute, t.wHour, t.wDay, t.wMonth, t.wYear, t.wDayOfWeek, t.wMilliseconds, -1};
  return true;
}

}  // namespace Tollix::System
