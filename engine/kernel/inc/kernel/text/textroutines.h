#pragma once
// Small text routines of the kernel: bounded formatting, copies through the
// engine allocator, case-insensitive search and comparison between narrow
// and wide (UTF-16) text, separators, and paths next to the executable.
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"

// printf-style formatting into a buffer of size characters with the
// engine's convention ("%s" narrow, "%ls" wide); see Str_VFormat.
int Str_Format(char* buffer, uint32_t size, const char* format, ...);

// A copy (terminator included) from mem::AllocatorInterface::Alloc, freed
// with mem::AllocatorInterface::Free; null for a null text or no memory.
char* Str_Dup(const char* text);

// The first position of pattern in text, comparing upper-case forms; null
// when there is none. An empty pattern matches at the start of a non-empty
// text.
const char* Str_FindNoCase(const char* text, const char* pattern);

// Character-wise comparison, each narrow character taken as a signed 8-bit
// value; the difference of the first unequal pair as 16-bit unsigned
// values, 0 when both end together.
int Str_CompareWideNarrow(const char16_t* wide, const char* narrow);
int Str_CompareWideNarrowNoCase(const char16_t* wide, const char* narrow);

// Every '/' becomes '\' in place; returns the terminator's position.
char* Str_SlashesToBackslashes(char* text);

// The executable's folder followed by name. Returns 0 without writing when
// the buffer cannot hold folder, separator, name and terminator.
int APP_MakeExePath(const char* name, char* buffer, uint32_t size);

// Equal texts, a null text reading as the empty one.
bool Str_EqualOrEmpty(const char* a, const char* b);

namespace mem {

// Frees the block that *variable holds through the engine allocator and
// clears the variable.
void FreeAndNull(void** variable);

template <class T>
void FreeAndNull(T** variable) {
  void* block = *variable;
  FreeAndNull(&block);
  *variable = nullptr;
}

}  // namespace mem
