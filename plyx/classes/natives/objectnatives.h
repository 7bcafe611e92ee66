#pragma once
// The natives of Object and Function, Number, Boolean and the global
// functions (escape, unescape, parseInt, parseFloat): one handler per
// group, dispatching on the method index.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct NativeCall;
class ScriptObject;

inline constexpr uint8_t kClassNumber = 4;
inline constexpr uint8_t kClassBoolean = 5;

void GlobalFunctionNatives(NativeCall& call, uint32_t index);  // group 100
void ObjectNatives(NativeCall& call, uint32_t index);          // group 101
void NumberNatives(NativeCall& call, uint32_t index);          // group 106
void BooleanNatives(NativeCall& call, uint32_t index);         // group 107

// The text routines behind them, usable without a player.
// parseInt: radixGiven false chooses the radix from the text.
double ParseIntText(const char* text, bool radixGiven, int32_t radix);
double ParseFloatText(const char* text);
// New texts of the context (null when out of memory).
char* EscapeText(MemContext* context, const char* text);
char* UnescapeText(MemContext* context, const char* text);
// The characters XML reserves as entities.
char* EscapeXmlText(MemContext* context, const char* text);
// A number truncated to 32 bits in radix 2 to 36, lower-case digits.
char* IntegerToRadixText(MemContext* context, double number, int32_t radix);

// Makes the object a Number (class kind 4 with an owned number cell) or a
// Boolean (class kind 5); false when the cell cannot be allocated.
bool MakeNumberObject(ScriptObject* object, double number);
void MakeBooleanObject(ScriptObject* object, bool flag);
// The number or flag such an object holds; false for other objects.
bool NumberObjectValue(const ScriptObject* object, double* out);
bool BooleanObjectValue(const ScriptObject* object, bool* out);

}  // namespace plyx
