#pragma once
// The interpreter wrapper of an animation library function: pops the
// native entry's arguments off the script stacks (the last on top), takes
// the call's receiver, calls the entry and pushes its result.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernel/math/matrix44.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptargs.h"
#include "scriptlib/calltarget.h"

class Gao;
class Modifier;

namespace anim::scriptargs {

// How one native argument comes off the script stacks, and what the
// wrapper pushes after the call for it (a vector result only).
template <class T>
struct LibArg;

template <>
struct LibArg<int64_t> {
  int64_t value = 0;
  bool Pop() { return scriptargs::PopInt(&value); }
  int64_t Get() const { return value; }
  bool Finish() const { return true; }
};

template <>
struct LibArg<float> {
  float value = 0.0f;
  bool Pop() { return scriptargs::Pop(&value); }
  float Get() const { return value; }
  bool Finish() const { return true; }
};

template <>
struct LibArg<const mth::Vector3*> {
  mth::Vector3 value{0.0f, 0.0f, 0.0f};
  bool Pop() { return scriptargs::Pop(&value); }
  const mth::Vector3* Get() const { return &value; }
  bool Finish() const { return true; }
};

// A matrix the call writes: the script's variable, by address.
template <>
struct LibArg<mth::Matrix44*> {
  mth::Matrix44* value = nullptr;
  bool Pop() {
    value = static_cast<mth::Matrix44*>(AIStack::Pop(sizeof(mth::Matrix44)));
    return value != nullptr;
  }
  mth::Matrix44* Get() const { return value; }
  bool Finish() const { return true; }
};

// A vector result: nothing to pop, pushed once the call wrote it.
template <>
struct LibArg<mth::Vector3*> {
  mth::Vector3 value{0.0f, 0.0f, 0.0f};
  bool Pop() { return true; }
  mth::Vector3* Get() { return &value; }
  bool Finish() const { return scriptargs::Push(value); }
};

template <>
struct LibArg<Modifier*> {
  Modifier* value = nullptr;
  bool Pop() {
    value = SCR_PopModifier();
    return true;
  }
  Modifier* Get() const { return value; }
  bool Finish() const { return true; }
};

template <>
struct LibArg<Gao*> {
  Gao* value = nullptr;
  bool Pop() {
    script::Word word = 0;
    if (!scriptargs::Pop(&word)) return false;
    value = script::FromWordAs<Gao>(word);
    return true;
  }
  Gao* Get() const { return value; }
  bool Finish() const { return true; }
};

template <class Tuple, size_t... I>
bool LibPopAll(Tuple& args, std::index_sequence<I...>) {
  constexpr size_t n = sizeof...(I);
  return (std::get<n - 1 - I>(args).Pop() && ...);
}

template <auto F>
struct LibWrapper;

template <class R, class... A, R (*F)(Modifier*, A...)>
struct LibWrapper<F> {
  static AIResult Run(AICell* instruction) {
    Modifier* receiver = SCR_TakeCurrentInstance();
    std::tuple<LibArg<A>...> args;
    if (!LibPopAll(args, std::index_sequence_for<A...>{})) return kAIExitAbort;
    bool ok = true;
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... a) { F(receiver, a.Get()...); }, args);
    } else if constexpr (std::is_same_v<R, float>) {
      ok = scriptargs::Push(std::apply([&](auto&... a) { return F(receiver, a.Get()...); }, args));
    } else {
      ok = scriptargs::PushInt(std::apply([&](auto&... a) { return F(receiver, a.Get()...); }, args));
    }
    ok = ok && std::apply([](const auto&... a) { return (a.Finish() && ...); }, args);
    return ok ? AINext(instruction, 1) : kAIExitAbort;
  }
};

}  // namespace anim::scriptargs

namespace anim::scriptargs {

// The wrapper of a function that works on no instance: the arguments come
// off the stacks, the current instance register is left as it is.
template <auto F>
struct FreeWrapper;

template <class R, class... A, R (*F)(A...)>
struct FreeWrapper<F> {
  static AIResult Run(AICell* instruction) {
    std::tuple<LibArg<A>...> args;
    if (!LibPopAll(args, std::index_sequence_for<A...>{})) return kAIExitAbort;
    bool ok = true;
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... a) { F(a.Get()...); }, args);
    } else if constexpr (std::is_same_v<R, float>) {
      ok = scriptargs::Push(std::apply([&](auto&... a) { return F(a.Get()...); }, args));
    } else {
      ok = scriptargs::PushInt(std::apply([&](auto&... a) { return F(a.Get()...); }, args));
    }
    ok = ok && std::apply([](const auto&... a) { return (a.Finish() && ...); }, args);
    return ok ? AINext(instruction, 1) : kAIExitAbort;
  }
};

}  // namespace anim::scriptargs

namespace anim::scriptargs {

// A library row of an instance-bound function, and of one bound to none.
template <auto F>
constexpr LibraryRow LibRow(uint32_t number, const char* name) {
  return {number, name, reinterpret_cast<void*>(F), &LibWrapper<F>::Run};
}
template <auto F>
constexpr LibraryRow FreeRow(uint32_t number, const char* name) {
  return {number, name, reinterpret_cast<void*>(F), &FreeWrapper<F>::Run};
}

}  // namespace anim::scriptargs
