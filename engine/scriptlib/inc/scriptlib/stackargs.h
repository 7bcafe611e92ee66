#pragma once
// Argument and result helpers of the core library's wrappers. Arguments
// are popped last first; a pop from too little stack fails and the wrapper
// stops the code with the abort exit code.
#include <cstdint>
#include <cstring>

#include "kernel/math/vector.h"
#include "script/aistack.h"
#include "script/cell.h"

namespace scriptlib {

template <class T>
bool PopArg(T* value) {
  const void* p = AIStack::Pop(sizeof(T));
  if (p == nullptr) return false;
  std::memcpy(value, p, sizeof(T));
  return true;
}

template <class T>
bool PushResult(const T& value) {
  return AIStack::PushValue(&value, sizeof(T)) != nullptr;
}

inline AIResult Next(AICell* instruction, bool ok) { return ok ? AINext(instruction, 1) : kAIExitAbort; }

// Pops a reference to a variable of size bytes that the function writes;
// null unless the whole variable lies in memory the running script owns.
void* PopWritable(uint32_t size);

// The array resets: pops the count, then the array, and zeroes count
// elements of elementBytes; a count past the script's memory writes
// nothing and stops the code.
AIResult ZeroScriptArray(AICell* instruction, uint32_t elementBytes);

// An array of script words and its count, the count on top: pops both and
// answers the array's first word, with the count cut to the words the
// running script owns from there on (0 for a count below 1). Null when the
// stack holds too little.
uint32_t* PopWordArray(uint32_t* usable);

// A plain entry as the registry holds it.
template <class F>
void* Plain(F* entry) {
  return reinterpret_cast<void*>(entry);
}

// The plain entry that answers 1 (DBG_DisplayInt, SCR_IsUnivActive).
void* AnswerOneEntry();

}  // namespace scriptlib
