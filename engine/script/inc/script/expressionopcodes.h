#pragma once
// The expression keywords: integer, float and vector arithmetic, compares,
// logic and bit operations with their compound-assignment ("affect") and
// constant-operand ("_cst") forms, conversions, vector constructors and the
// dynamic-array keywords. The core library registers them from this table.
//
// Faults the stored code cannot cause here: integer division or remainder
// by 0 stops the code (abort), the most negative integer divided by -1
// wraps to itself (remainder 0), float-to-int conversion of a value out of
// range gives the most negative integer (as the processor does), array
// indexes outside the array and damaged array values stop the code.
#include <cstdint>

#include "script/cell.h"

struct AIKeywordEntry {
  uint32_t mu32_Number;  // function number; the id is number << 16 | owner
  const char* mpsz_Name;
  AIHandler mp_Handler;
};

// Registers every entry of a keyword table (kind 2) under the owner.
void AIKeywordTable_Register(const AIKeywordEntry* entries, uint32_t count, uint32_t owner);
// Registers consecutive numbers [first, last] of one kind on one handler
// and name.
struct AIKeywordRange {
  uint32_t mu32_First;
  uint32_t mu32_Last;
};
void AIKeywordRanges_Register(const AIKeywordRange* ranges, uint32_t count, uint32_t kind, const char* name,
                              AIHandler handler, uint32_t owner);

// The expression keywords in increasing number.
const AIKeywordEntry* AIExpressionOpcodes_GetTable(uint32_t* count);
// Registers every entry as a keyword of the given owner.
void AIExpressionOpcodes_Register(uint32_t owner);

// Numbers of the dynamic-array keywords (their handlers live apart).
inline constexpr uint32_t kAIKeywordDynArrayClear = 3168;
inline constexpr uint32_t kAIKeywordDynArraySort = 3177;
