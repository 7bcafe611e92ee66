#pragma once
// The interpreter side of the sound script libraries: a native entry's
// arguments are popped from the script stack (last first; a receiver entry
// takes the current instance as its first argument), the entry is called
// and its result pushed.
#include <cstdint>

#include "scriptlib/librarycall.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/stackargs.h"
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

// Values in the sound libraries' own form: objects as script words,
// modifiers plain or encoded, writable integers.
struct Codec {
  template <class T>
  static bool Pop(T* value) {
    return soundscript::Pop(value);
  }
  template <class T>
  static bool Push(const T& value) {
    return soundscript::Push(value);
  }
};

// Receiver: the first argument is the modifier the call works on (the current
// instance), the others come from the stack, last first.
template <auto F, bool Receiver>
using Wrapper = scriptlib::LibraryCall<F, Receiver ? scriptlib::InstanceUse::kReceiver : scriptlib::InstanceUse::kNone, Codec>;

// Registers one native entry under number << 16 | owner.
inline void Register(uint32_t number, const char* name, void* native, AIHandler wrapper, uint32_t owner) {
  scriptlib::RegisterLibraryFunction(number, name, native, wrapper, owner);
}

}  // namespace soundscript
