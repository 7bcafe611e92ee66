#pragma once
// Wrappers made from plain entries. A family that has a plain entry per
// function gets its interpreter wrapper from the entry's signature: the
// arguments are popped last first, the entry is called with them in call
// order and its result is pushed.
//
// Parameter types and how they come off the stack:
//   int64_t            a 4-byte script integer, sign-extended (the maths
//                      and colour entries take 64-bit integers)
//   int32_t, uint32_t, float, script words: the 4-byte value
//   const T&           a value of sizeof(T) bytes (vectors, matrices)
//   T*                 a variable the entry writes: its address, which must
//                      hold sizeof(T) bytes of the running script's memory,
//                      or the code stops
// Result types: void (nothing pushed), int64_t (its low 32 bits), any other
// trivially copyable type pushed whole.
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace scriptlib {

template <class P>
struct ArgTraits {
  using Stored = std::remove_cv_t<std::remove_reference_t<P>>;
  static bool Pop(Stored* out) { return PopArg(out); }
};

template <>
struct ArgTraits<int64_t> {
  using Stored = int64_t;
  static bool Pop(Stored* out) {
    int32_t v = 0;
    if (!PopArg(&v)) return false;
    *out = v;
    return true;
  }
};

// A variable of a type aligned beyond 4 bytes (matrices) is worked on in
// an aligned copy and written back after the call: script variables are
// only 4-byte aligned.
template <class T>
struct AlignedVariable {
  T* mp_Target = nullptr;
  T m_Copy{};
  AlignedVariable() = default;
  AlignedVariable(const AlignedVariable&) = delete;
  AlignedVariable& operator=(const AlignedVariable&) = delete;
  ~AlignedVariable() {
    if (mp_Target != nullptr) std::memcpy(static_cast<void*>(mp_Target), &m_Copy, sizeof(T));
  }
  operator T*() { return &m_Copy; }
};

template <class T>
struct ArgTraits<T*> {
  static constexpr bool kCopied = alignof(T) > 4;
  using Stored = std::conditional_t<kCopied, AlignedVariable<T>, T*>;
  static bool Pop(Stored* out) {
    void* p = PopWritable(sizeof(T));
    if (p == nullptr) return false;
    if constexpr (kCopied) {
      std::memcpy(&out->m_Copy, p, sizeof(T));
      out->mp_Target = static_cast<T*>(p);
    } else {
      *out = static_cast<T*>(p);
    }
    return true;
  }
};

template <class R>
bool PushEntryResult(const R& value) {
  if constexpr (std::is_same_v<R, int64_t>) {
    return PushResult(static_cast<int32_t>(value));
  } else {
    return PushResult(value);
  }
}

template <class F>
struct EntryTraits;

template <class R, class... A>
struct EntryTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  using Stored = std::tuple<typename ArgTraits<A>::Stored...>;
  static constexpr size_t kCount = sizeof...(A);
};

template <class Traits, size_t... I>
bool PopAllArgs(typename Traits::Stored& stored, std::index_sequence<I...>) {
  constexpr size_t n = Traits::kCount;
  bool ok = true;
  // The comma fold runs left to right: the last argument comes off first.
  ((ok = ok && ArgTraits<std::tuple_element_t<n - 1 - I, typename Traits::Args>>::Pop(&std::get<n - 1 - I>(stored))),
   ...);
  return ok;
}

// The wrapper of a plain entry.
template <auto Entry>
AIResult Wrap(AICell* instruction) {
  using Traits = EntryTraits<decltype(Entry)>;
  typename Traits::Stored stored{};
  if (!PopAllArgs<Traits>(stored, std::make_index_sequence<Traits::kCount>{})) return kAIExitAbort;
  if constexpr (std::is_void_v<typename Traits::Result>) {
    std::apply(Entry, stored);
    return AINext(instruction, 1);
  } else {
    return Next(instruction, PushEntryResult(std::apply(Entry, stored)));
  }
}

// A table row whose wrapper is made from its plain entry.
template <auto Entry>
AILibraryEntry Row(uint32_t number, const char* name) {
  return {number, name, Wrap<Entry>, Plain(Entry)};
}

}  // namespace scriptlib
