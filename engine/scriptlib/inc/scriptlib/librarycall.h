#pragma once
// The wrapper of a library function whose native entry may work on the
// call's current instance. The native's arguments are popped from the
// script stack, the last first, the entry is called with them in call
// order and its result pushed; a pop from too little stack stops the code.
//
// How the entry meets the call's instance:
//   kNone      the instance prefix is left as it is
//   kReceiver  the first parameter is the current instance (taken once,
//              which sets the register back to the home instance)
//   kEndPrefix the entry takes no instance, but the prefix ends all the same
//
// A library whose values travel in their own form (objects as script
// words, writable variables, texts in engine memory) passes a codec: a
// type with `template <class T> static bool Pop(T*)` and
// `template <class T> static bool Push(const T&)`.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/stackargs.h"

class Modifier;

namespace scriptlib {

enum class InstanceUse { kNone, kReceiver, kEndPrefix };

struct PlainCodec {
  template <class T>
  static bool Pop(T* value) {
    return PopArg(value);
  }
  template <class T>
  static bool Push(const T& value) {
    return PushResult(value);
  }
};

template <auto F, InstanceUse Use, class Codec = PlainCodec>
struct LibraryCall;

template <class R, class... A, R (*F)(A...), InstanceUse Use, class Codec>
struct LibraryCall<F, Use, Codec> {
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr size_t kFirstPopped = Use == InstanceUse::kReceiver ? 1 : 0;
  static_assert(kCount >= kFirstPopped, "a receiver entry takes the instance as its first parameter");

  template <size_t... I>
  static bool PopAll(Args& args, std::index_sequence<I...>) {
    bool ok = true;
    // The comma fold runs left to right: the last argument comes off first.
    ((ok = ok && Codec::Pop(&std::get<kCount - 1 - I>(args))), ...);
    return ok;
  }

  static AIResult Run(AICell* instruction) {
    Args args{};
    if constexpr (Use == InstanceUse::kReceiver) {
      std::get<0>(args) = SCR_TakeCurrentInstance();
    } else if constexpr (Use == InstanceUse::kEndPrefix) {
      SCR_ResetCurrentInstance();
    }
    if (!PopAll(args, std::make_index_sequence<kCount - kFirstPopped>())) return kAIExitAbort;
    if constexpr (std::is_void_v<R>) {
      std::apply(F, args);
      return AINext(instruction, 1);
    } else {
      return Next(instruction, Codec::Push(std::apply(F, args)));
    }
  }
};

// Whether an entry's first parameter is a modifier (the call's instance).
template <class F>
struct TakesModifierFirst : std::false_type {};
template <class R, class First, class... A>
struct TakesModifierFirst<R (*)(First, A...)> : std::is_same<std::decay_t<First>, Modifier*> {};

// Registers one library function of the given record kind under
// number << 16 | owner.
inline void RegisterLibraryFunction(uint32_t number, const char* name, void* native, AIHandler wrapper,
                                    uint32_t owner, uint32_t kind = kAIKindLibraryFunction, uint32_t size = 0) {
  AIFunctionRecord record{};
  record.mp_Wrapper = wrapper;
  record.mp_Implementation = native;
  record.mu32_Id = AIFunctionId(number, owner);
  record.mu32_Kind = kind;
  record.mpsz_Name = name;
  record.mu32_Size = size;
  AIFunctionRegistry::Register(record);
}

}  // namespace scriptlib
