#pragma once
// The interpreter side of the modifier kinds' script libraries. Every
// function works on the current instance of the call (taken once, which
// sets the register back to the home instance); its arguments are popped
// from the script stack and its result pushed. A pop from too little stack
// stops the code.
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "stackargs.h"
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
struct Call;

template <class... A>
constexpr bool FirstIsModifier() {
  if constexpr (sizeof...(A) == 0)
    return false;
  else
    return std::is_same_v<std::tuple_element_t<0, std::tuple<std::decay_t<A>...>>, Modifier*>;
}

template <class R, class... A, R (*F)(A...)>
struct Call<F> {
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr bool kReceiver = FirstIsModifier<A...>();
  static constexpr size_t kFirstPopped = kReceiver ? 1 : 0;

  template <size_t... I>
  static bool PopAll(Args& args, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && scriptlib::PopArg(&std::get<kCount - 1 - I>(args))), ...);
    return ok;
  }

  static AIResult Run(AICell* instruction) {
    Args args{};
    if constexpr (kReceiver)
      std::get<0>(args) = SCR_TakeCurrentInstance();
    else
      SCR_ResetCurrentInstance();
    if (!PopAll(args, std::make_index_sequence<kCount - kFirstPopped>())) return kAIExitAbort;
    if constexpr (std::is_void_v<R>) {
      std::apply(F, args);
      return AINext(instruction, 1);
    } else {
      return scriptlib::Next(instruction, scriptlib::PushResult(std::apply(F, args)));
    }
  }
};

// Registers one library function under number << 16 | kind.
inline void Register(uint32_t number, const char* name, void* native, AIHandler wrapper, uint32_t kind) {
  AIFunctionRecord record{};
  record.mp_Wrapper = wrapper;
  record.mp_Implementation = native;
  record.mu32_Id = AIFunctionId(number, kind);
  record.mu32_Kind = kAIKindLibraryFunction;
  record.mpsz_Name = name;
  AIFunctionRegistry::Register(record);
}

}  // namespace mdfscript
