#pragma once
// The interpreter side of the sound script libraries: a native entry's
// arguments are popped from the script stack (last first; a receiver entry
// takes the current instance as its first argument), the entry is called
// and its result pushed.
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "stackargs.h"
#include "world/modifier.h"

class Gao;

namespace soundscript {

using scriptlib::PopArg;
using scriptlib::PushResult;

template <class T>
bool Pop(T* value) {
  return PopArg(value);
}
template <>
inline bool Pop(Gao** value) {
  script::Word word = 0;
  if (!PopArg(&word)) return false;
  *value = script::FromWordAs<Gao>(word);
  return true;
}
template <>
inline bool Pop(Modifier** value) {
  *value = SCR_PopModifier();
  return true;
}
template <>
inline bool Pop(int32_t** value) {
  *value = static_cast<int32_t*>(scriptlib::PopWritable(sizeof(int32_t)));
  return *value != nullptr;
}

template <class T>
bool Push(const T& value) {
  return PushResult(value);
}
template <>
inline bool Push(Gao* const& value) {
  return PushResult(script::ToWord(value));
}

// Receiver: the first argument is the modifier the call works on (the current
// instance), the others come from the stack, last first.
template <auto F, bool Receiver>
struct Wrapper;

template <class R, class... A, R (*F)(A...), bool Receiver>
struct Wrapper<F, Receiver> {
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr size_t kFirstPopped = Receiver ? 1 : 0;

  template <size_t... I>
  static bool PopAll(Args& args, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && Pop(&std::get<kCount - 1 - I>(args))), ...);
    return ok;
  }

  static AIResult Run(AICell* instruction) {
    Args args{};
    if constexpr (Receiver) std::get<0>(args) = SCR_TakeCurrentInstance();
    if (!PopAll(args, std::make_index_sequence<kCount - kFirstPopped>())) return kAIExitAbort;
    if constexpr (std::is_void_v<R>) {
      std::apply(F, args);
      return AINext(instruction, 1);
    } else {
      return scriptlib::Next(instruction, Push(std::apply(F, args)));
    }
  }
};

// Registers one native entry under number << 16 | owner.
inline void Register(uint32_t number, const char* name, void* native, AIHandler wrapper, uint32_t owner) {
  AIFunctionRecord record{};
  record.mp_Wrapper = wrapper;
  record.mp_Implementation = native;
  record.mu32_Id = AIFunctionId(number, owner);
  record.mu32_Kind = kAIKindLibraryFunction;
  record.mpsz_Name = name;
  AIFunctionRegistry::Register(record);
}

}  // namespace soundscript
