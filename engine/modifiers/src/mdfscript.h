#pragma once
// The interpreter side of the modifier kinds' script libraries. Every
// function works on the current instance of the call (taken once, which
// sets the register back to the home instance); its arguments are popped
// from the script stack and its result pushed. A pop from too little stack
// stops the code.
#include <cstdint>
#include <cstring>

#include "scriptlib/librarycall.h"
#include "script/dataopcodes.h"
#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/stackargs.h"
#include "world/modifier.h"

namespace mdfscript {

template <class F>
void* Native(F* entry) {
  return reinterpret_cast<void*>(entry);
}

// R f(Modifier*): the result pushed.
template <auto F>
struct GetWrapper {
  static AIResult Run(AICell* instruction) {
    Modifier* instance = SCR_TakeCurrentInstance();
    return scriptlib::Next(instruction, scriptlib::PushResult(F(instance)));
  }
};

// void f(Modifier*): no arguments, no result.
template <auto F>
struct ActWrapper {
  static AIResult Run(AICell* instruction) {
    F(SCR_TakeCurrentInstance());
    return AINext(instruction, 1);
  }
};

// void f(Modifier*, T* out): the value written pushed.
template <auto F, class T>
struct OutWrapper {
  static AIResult Run(AICell* instruction) {
    T value{};
    F(SCR_TakeCurrentInstance(), &value);
    return scriptlib::Next(instruction, scriptlib::PushResult(value));
  }
};

// void f(Modifier*, T): one value popped.
template <auto F, class T>
struct SetWrapper {
  static AIResult Run(AICell* instruction) {
    Modifier* instance = SCR_TakeCurrentInstance();
    T value{};
    if (!scriptlib::PopArg(&value)) return kAIExitAbort;
    F(instance, value);
    return AINext(instruction, 1);
  }
};

// void f(Modifier*, Modifier*): a modifier argument, plain or encoded.
template <auto F>
struct SetModifierWrapper {
  static AIResult Run(AICell* instruction) {
    Modifier* instance = SCR_TakeCurrentInstance();
    F(instance, SCR_PopModifier());
    return AINext(instruction, 1);
  }
};

// R f(Modifier*, A...) or R f(A...): the arguments popped (the last
// first), the result pushed. A function without a modifier parameter ends
// the call's instance prefix all the same.
template <auto F>
using Call = scriptlib::LibraryCall<F, scriptlib::TakesModifierFirst<decltype(F)>::value
                                           ? scriptlib::InstanceUse::kReceiver
                                           : scriptlib::InstanceUse::kEndPrefix>;

// Registers one library function under number << 16 | kind.
inline void Register(uint32_t number, const char* name, void* native, AIHandler wrapper, uint32_t kind) {
  scriptlib::RegisterLibraryFunction(number, name, native, wrapper, kind);
}

// One function of a kind's library: its number, name, native entry and
// the interpreter wrapper made from the entry's signature.
struct Row {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  void* mp_Native;
  AIHandler mp_Wrapper;
};
template <auto F>
Row Function(uint32_t number, const char* name) {
  return {number, name, Native(F), &Call<F>::Run};
}
template <size_t N>
void RegisterRows(const Row (&rows)[N], uint32_t kind) {
  for (const Row& row : rows) Register(row.mu32_Number, row.mpsz_Name, row.mp_Native, row.mp_Wrapper, kind);
}

// The engine's member-access handler ("SCR_eval_KEYWORD_field"), which a
// kind registers under the ids of its script types' fields.
inline AIHandler FieldKeywordHandler() {
  uint32_t count = 0;
  const AIKeywordEntry* keywords = AIDataOpcodes_GetTable(&count);
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(keywords[i].mpsz_Name, "SCR_eval_KEYWORD_field") == 0) return keywords[i].mp_Handler;
  return nullptr;
}
inline void RegisterFieldKeyword(uint32_t id) {
  AIFunctionRecord record{};
  record.mp_Wrapper = FieldKeywordHandler();
  if (record.mp_Wrapper == nullptr) return;
  record.mu32_Id = id;
  record.mu32_Kind = kAIKindFieldKeyword;
  record.mpsz_Name = "SCR_eval_KEYWORD_field";
  AIFunctionRegistry::Register(record);
}

}  // namespace mdfscript
