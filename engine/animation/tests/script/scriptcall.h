#pragma once
// Runs a registered library function's wrapper as compiled scripts do:
// the arguments pushed in order, the current instance register set from a
// script word, the result (if any) popped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/math/vector.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"

namespace animscripttest {

inline void PushOne(int32_t v) { ASSERT_NE(AIStack::PushValue(&v, 4), nullptr); }
inline void PushOne(float v) { ASSERT_NE(AIStack::PushValue(&v, 4), nullptr); }
inline void PushOne(const mth::Vector3& v) { ASSERT_NE(AIStack::PushValue(&v, 12), nullptr); }

// R is what the wrapper pushed (void: nothing).
template <class R = void, class... A>
R CallWithInstance(uint32_t id, uint32_t instanceWord, A... args) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
  EXPECT_TRUE(record != nullptr && record->mu32_Id == id) << (id >> 16);
  (PushOne(args), ...);
  AIContext::Get()->SetCurrentInstanceWord(instanceWord);
  static AICell cells[2];
  EXPECT_FALSE(AIIsExitCode(record->mp_Wrapper(&cells[0]))) << (id >> 16);
  if constexpr (!std::is_void_v<R>) {
    R value{};
    const void* p = AIStack::Pop(sizeof(R));
    EXPECT_NE(p, nullptr) << (id >> 16);
    if (p) std::memcpy(static_cast<void*>(&value), p, sizeof(R));
    return value;
  }
}

}  // namespace animscripttest
