#pragma once
// The value types of the script language: their registry records (id =
// type number << 16), the handlers that push constants stored in the code,
// and the layouts of the structured values that native code reads. Values
// keep their stored 32-bit layout: every address a value holds is a script
// word.
#include <cstdint>

#include "kernel/math/vector.h"
#include "script/scriptword.h"

// The parameter block of callbacks and signals: five integers, five floats,
// five objects, five modifiers, five vectors.
struct Stock {
  int32_t mai32_Int[5];
  float maf_Float[5];
  script::Word maw_Object[5];
  script::Word maw_Modifier[5];
  float maf_Vector[5][3];
};
static_assert(sizeof(Stock) == 140);

// A callable value: the procedure named in a procedure list, run on the
// script modifier of an object, with what it resolved to.
struct AISignal {
  uint32_t mu32_ListKey;
  char mac_ProcedureName[64];
  uint32_t mu32_ObjectKey;
  uint32_t mu32_ModifierIndex;
  script::Word mw_Instance;   // resolved script modifier, 0 when none
  script::Word mw_Procedure;  // resolved procedure
  uint32_t mu32_Native;
};
static_assert(sizeof(AISignal) == 88);

// A dynamic array value. The element size is not stored: every array
// opcode carries it.
struct AIDynArray {
  uint32_t mu32_Granularity;  // elements per growth, 0 means 100
  uint32_t mu32_Count;
  uint32_t mu32_Capacity;     // bytes
  script::Word mw_Storage;    // engine-allocated elements
  script::Word mw_Link;       // next array of the owning instance
};
static_assert(sizeof(AIDynArray) == 20);

// Type numbers the engine refers to by name.
enum AIValueType : uint32_t {
  kAITypeInt = 0x14,
  kAITypeFloat = 0x15,
  kAITypeVector = 0x16,
  kAITypeString = 0x17,
  kAITypeStock = 0x1D,
  kAITypeTrigger = 0x31,
  kAITypeSignal = 0x3C,
  kAITypeMatrix44 = 0x3E,
  kAITypeVector4 = 0x46,
  kAITypeDynArray = 0x4D,
  kAITypeWideString = 0x5F,
};

// The engine's start-up step of the script engine: the interpreter's stacks
// and context, the empty function registry, then the 88 type records (in
// increasing type number, sorted mode). True on success; a second call
// registers nothing twice.
bool AIValueTypes_Register();
// Frees the registry, the context and the stacks (script engine shutdown;
// tests call it to start afresh).
void AIValueTypes_Shutdown();
