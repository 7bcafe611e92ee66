#pragma once
// What the animation libraries' interpreter wrappers share: arguments
// popped from the script stacks (the last on top), results pushed, and the
// bound of a script array a call writes into.
#include <cstdint>
#include <cstring>

#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "script/functionregistry.h"

namespace anim::scriptargs {

template <class T>
bool Pop(T* value) {
  const void* p = AIStack::Pop(sizeof(T));
  if (p == nullptr) return false;
  std::memcpy(static_cast<void*>(value), p, sizeof(T));
  return true;
}

// A 4-byte integer, sign-extended as the native entries take integers.
inline bool PopInt(int64_t* value) {
  int32_t word = 0;
  if (!Pop(&word)) return false;
  *value = word;
  return true;
}

inline bool PushInt(int64_t value) {
  const int32_t word = static_cast<int32_t>(value);
  return AIStack::PushValue(&word, sizeof(word)) != nullptr;
}

template <class T>
bool Push(const T& value) {
  return AIStack::PushValue(&value, sizeof(T)) != nullptr;
}

// How many elements, at most wanted, lie whole in memory the running script
// owns from first on: a script array's reference is trusted no further.
inline uint64_t ElementsWithin(const void* first, uint32_t elementBytes, uint64_t wanted) {
  if (first == nullptr) return 0;
  if (wanted == 0 || AIIsScriptMemory(first, wanted * elementBytes)) return wanted;
  uint64_t fits = 0, fails = wanted;
  while (fails - fits > 1) {
    const uint64_t middle = fits + (fails - fits) / 2;
    if (AIIsScriptMemory(first, middle * elementBytes))
      fits = middle;
    else
      fails = middle;
  }
  return fits;
}

// One library function: its number under the kind, its name, the native
// entry and the interpreter's wrapper.
struct LibraryRow {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  void* mp_Native;
  AIHandler mp_Wrapper;
};

// Enters the rows under (number << 16) | kind as library functions.
template <size_t N>
void RegisterRows(const LibraryRow (&rows)[N], uint32_t kind) {
  for (const LibraryRow& row : rows) {
    AIFunctionRecord record{};
    record.mp_Wrapper = row.mp_Wrapper;
    record.mp_Implementation = row.mp_Native;
    record.mu32_Id = AIFunctionId(row.mu32_Number, kind);
    record.mu32_Kind = kAIKindLibraryFunction;
    record.mpsz_Name = row.mpsz_Name;
    AIFunctionRegistry::Register(record);
  }
}

}  // namespace anim::scriptargs
