// Time, processor and memory information.
#include <pthread.h>
#include <sched.h>
#include <sys/sysinfo.h>

#include "internal.h"

namespace win32::detail {

namespace {

// The count covers the whole set while the mask ends at processor 63, so on larger machines the
// count can exceed the number of bits in the mask.
struct ProcessorFacts {
  cpu_set_t processSet;  // the processors this process may use, as at start-up
  DWORD_PTR mask = 0;     // the same, for processors 0-63
  DWORD count = 0;
};

ProcessorFacts CaptureProcessors() {
  ProcessorFacts f{};
  CPU_ZERO(&f.processSet);
  // If the kernel gives no answer, processor 0 stands in, so that the count and the mask are not
  // zero.
  if (sched_getaffinity(0, sizeof(f.processSet), &f.processSet) != 0) CPU_SET(0, &f.processSet);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &f.processSet)) continue;
    ++f.count;
    if (cpu < static_cast<int>(MAXIMUM_PROCESSORS)) f.mask |= DWORD_PTR{1} << cpu;
  }
  return f;
}

const ProcessorFacts& Processors() {
  // A function-local static is set up on first use, so a static initializer elsewhere that asks
  // earlier still gets filled-in facts.
  static const ProcessorFacts facts = CaptureProcessors();
  return facts;
}

// Taken before main, so that a thread binding itself later does not narrow
// what the process is known to have.
[[maybe_unused]] const ProcessorFacts& gProcessorsAtStart = Processors();

}  // namespace

DWORD_PTR ProcessAffinityMask() { return Processors().mask; }

DWORD ProcessorCount() { return Processors().count; }

// Bits outside the process's own set are dropped. If nothing remains, as with a request for
// processors 4-5 when the process has 0-3, the thread gets the whole process set, including
// processors above 63.
bool ApplyThreadAffinity(uint64_t pthread, DWORD_PTR mask) {
  const ProcessorFacts& f = Processors();
  cpu_set_t set;
  mask &= f.mask;
  if (mask == 0) {
    set = f.processSet;
  } else {
    CPU_ZERO(&set);
    for (DWORD cpu = 0; cpu < MAXIMUM_PROCESSORS; ++cpu)
      if (mask & (DWORD_PTR{1} << cpu)) CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(static_cast<pthread_t>(pthread), sizeof(set), &set) == 0;
}

}  // namespace win32::detail

namespace win32 {

using namespace detail;

namespace {
// A frequency of 0 means the real counter.
std::atomic<LONGLONG> gTestCounterFrequency{0};
std::atomic<LONGLONG> gTestCounterValue{0};
}  // namespace

// The acquire load pairs with the release store in SetPerformanceCounterForTesting: whoever sees
// the test frequency also sees the value stored before it.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  if (!counter) return FALSE;
  counter->QuadPart = gTestCounterFrequency.load(std::memory_order_acquire) != 0
                          ? gTestCounterValue.load(std::memory_order_relaxed)
                          : MonotonicNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  const LONGLONG test = gTestCounterFrequency.load(std::memory_order_acquire);
  frequency->QuadPart = test != 0 ? test : 1000000000;  // the counter counts nanoseconds
  return TRUE;
}

void SetPerformanceCounterForTesting(LONGLONG frequency, LONGLONG value) {
  // The value must go first. With the order turned round, a reader could find the test frequency
  // set and still get the old value.
  gTestCounterValue.store(value, std::memory_order_relaxed);
  gTestCounterFrequency.store(frequency, std::memory_order_release);
}

void ClearPerformanceCounterForTesting() { gTestCounterFrequency.store(0, std::memory_order_release); }

// Wraps to 0 after 2^32 milliseconds, about 49.7 days, so compare times by unsigned difference. It
// reads the real clock even while a test counter is set.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicNs() / 1000000); }

// Goes through the performance counter and so follows a test counter. A value of 2500000000 at
// 1000000000 per second gives 2 * 1000 + 500 = 2500 ms.
DWORD timeGetTime() {
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart <= 0) return 0;
  // Whole seconds and the remainder separately: no overflow for any counter.
  const uint64_t value = static_cast<uint64_t>(counter.QuadPart);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return static_cast<DWORD>((value / perSecond) * 1000 + (value % perSecond) * 1000 / perSecond);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = {};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = static_cast<DWORD>(kPageSize);
  const uintptr_t base = AddressWindowBase();
  const SIZE_T size = AddressWindowSize();
  // The limits describe the layer's address window, not the whole Linux address space. The lowest
  // granule is left out, the maximum is the last byte inside, and without a window both are null.
  info->lpMinimumApplicationAddress = size ? reinterpret_cast<void*>(base + kAllocationGranularity) : nullptr;
  info->lpMaximumApplicationAddress = size ? reinterpret_cast<void*>(base + size - 1) : nullptr;
  info->dwActiveProcessorMask = ProcessAffinityMask();
  info->dwNumberOfProcessors = ProcessorCount();
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = static_cast<DWORD>(kAllocationGranularity);
  info->wProcessorLevel = 6;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  // The caller must set dwLength before the call; a different structure size is refused with
  // nothing written.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si {};
  if (sysinfo(&si) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // sysinfo counts memory in blocks of mem_unit bytes. The fields are widened to 64 bits before
  // they are multiplied.
  const ULONGLONG unit = si.mem_unit ? si.mem_unit : 1;
  const ULONGLONG totalPhys = static_cast<ULONGLONG>(si.totalram) * unit;
  const ULONGLONG availPhys = (static_cast<ULONGLONG>(si.freeram) + si.bufferram) * unit;
  status->ullTotalPhys = totalPhys;
  // The cap keeps the subtraction below from wrapping. With 16 GB in total and 4 GB available the
  // load is 12 * 100 / 16 = 75.
  status->ullAvailPhys = availPhys < totalPhys ? availPhys : totalPhys;
  status->dwMemoryLoad = totalPhys ? static_cast<DWORD>((totalPhys - status->ullAvailPhys) * 100 / totalPhys) : 0;
  // The page file figures are RAM plus swap, the total that can be committed in the Windows sense,
  // not swap alone.
  status->ullTotalPageFile = totalPhys + static_cast<ULONGLONG>(si.totalswap) * unit;
  status->ullAvailPageFile = status->ullAvailPhys + static_cast<ULONGLONG>(si.freeswap) * unit;
  status->ullTotalVirtual = AddressWindowSize();
  status->ullAvailVirtual = AddressWindowFreeBytes();
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

}  // namespace win32
