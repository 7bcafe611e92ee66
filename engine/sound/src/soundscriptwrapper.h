#pragma once
// The interpreter's wrappers of the sound script libraries: arguments are
// popped last first (a receiver function takes the modifier the call works
// on as its first argument), the native entry runs, and its result is
// pushed. A pop from too little stack stops the code.
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernel/math/vector.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "stackargs.h"

class Gao;
class Modifier;

namespace soundscript {

using scriptlib::PopArg;
using scriptlib::PushResult;

template <class T>
inline bool SndPop(T* value) {
  return PopArg(value);
}
template <>
inline bool SndPop(Gao** value) {
  script::Word word = 0;
  if (!PopArg(&word)) return false;
  *value = script::FromWordAs<Gao>(word);
  return true;
}
template <>
inline bool SndPop(Modifier** value) {
  *value = SCR_PopModifier();
  return true;
}
template <>
inline bool SndPop(int32_t** value) {
  *value = static_cast<int32_t*>(scriptlib::PopWritable(sizeof(int32_t)));
  return *value != nullptr;
}

template <class T>
inline bool SndPush(const T& value) {
  return PushResult(value);
}
template <>
inline bool SndPush(Gao* const& value) {
  return PushResult(script::ToWord(value));
}

// Receiver: the first argument is the kit the call works on (the current
// instance), the others come from the stack, last first.
template <auto F, bool Receiver>
struct SndWrapper;

template <class R, class... A, R (*F)(A...), bool Receiver>
struct SndWrapper<F, Receiver> {
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr size_t kFirstPopped = Receiver ? 1 : 0;

  template <size_t... I>
  static bool PopAll(Args& args, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && SndPop(&std::get<kCount - 1 - I>(args))), ...);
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
      return scriptlib::Next(instruction, SndPush(std::apply(F, args)));
    }
  }
};

}  // namespace soundscript
