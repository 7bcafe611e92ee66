#pragma once
// The natives of Array (group 252), String (251), Math with isNaN and
// isFinite (200), Color (700) and the timer functions (250): one handler
// per group, dispatching on the method index.
#include <cstdint>

namespace plyx {

struct NativeCall;
class ScriptObject;
struct ScriptValue;

inline constexpr uint8_t kClassString = 6;

// Array.sort options.
inline constexpr uint32_t kSortCaseInsensitive = 1;
inline constexpr uint32_t kSortDescending = 2;
inline constexpr uint32_t kSortUniqueSort = 4;
inline constexpr uint32_t kSortReturnIndexedArray = 8;
inline constexpr uint32_t kSortNumeric = 16;

void ArrayNatives(NativeCall& call, uint32_t index);   // group 252
void StringNatives(NativeCall& call, uint32_t index);  // group 251
void MathNatives(NativeCall& call, uint32_t index);    // group 200
void ColorNatives(NativeCall& call, uint32_t index);   // group 700
void TimerNatives(NativeCall& call, uint32_t index);   // group 250

// The player's random generator (a Galois shift register with an output
// hash), seeded from the port's clock on first use; 31 bits.
uint32_t NextRandom(class PlayerCore* player);

// Makes the object a String object holding the text value (class kind 6,
// "length" in UTF-16 units).
bool MakeStringObject(ScriptObject* object, const ScriptValue& text);

}  // namespace plyx
