#pragma once
// The name hash: type and field names to 32-bit ids. The same name always
// gives the same id, so ids stored in data files compare with ids computed
// at run time.
#include <cstdint>

// Every caller passes 32 bits; with 64 or more bits no folding happens.
uint32_t HashName(const char* text, uint32_t bits);
