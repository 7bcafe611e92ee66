#pragma once
// Processor identification (CPUID). A leaf the processor does not have
// yields FALSE and zeros.
#include "win32/types.h"

namespace win32 {

struct CpuidRegisters {
  DWORD eax, ebx, ecx, edx;
};
BOOL Cpuid(DWORD leaf, CpuidRegisters* out);
// The logical processors the process may run on.
DWORD GetLogicalProcessorCount();

}  // namespace win32
