/*
 * Reports processor features and the number of usable processors straight from the CPU and the
 * kernel, holding no state.
 */
#include "win32/processor.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

namespace win32 {

BOOL Cpuid(DWORD leaf, CpuidRegisters* out) {
  if (!out) return FALSE;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid checks the leaf against the maximum of its range.
  const int ok = __get_cpuid(leaf, &a, &b, &c, &d);
  *out = ok ? CpuidRegisters{a, b, c, d} : CpuidRegisters{0, 0, 0, 0};
  return ok ? TRUE : FALSE;
}

DWORD GetLogicalProcessorCount() {
  cpu_set_t set;
  // The affinity mask comes first, so a process pinned to 2 of 8 processors gets 2; the result is
  // at least 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<DWORD>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<DWORD>(online) : 1;
}

}  // namespace win32
