#pragma once
// String comparisons of the C run time that the engine uses.
#include <cstddef>

namespace win32 {

// Compares at most count characters without regard to ASCII letter case:
// below 0, 0 or above 0 as strncmp. Other bytes compare by value.
int _strnicmp(const char* a, const char* b, size_t count);

}  // namespace win32
