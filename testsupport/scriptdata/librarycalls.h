#pragma once
// Calls into registered script library functions from a test: the call's
// arguments pushed on the script stack, the function's wrapper run with a
// given current instance, and its results popped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"

namespace scriptdata {

struct LibraryCalls {
  // Runs the wrapper registered under number and kind with instance as the
  // call's current instance; false when it stopped the code.
  static bool Run(uint32_t number, uint32_t kind, const void* instance) {
    const uint32_t id = AIFunctionId(number, kind);
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    EXPECT_TRUE(record != nullptr && record->mu32_Id == id) << number;
    if (record == nullptr || record->mu32_Id != id) return false;
    AIContext::Get()->SetCurrentInstanceWord(script::ToWord(instance));
    static AICell cells[2];
    return !AIIsExitCode(record->mp_Wrapper(&cells[0]));
  }
  template <class T>
  static void Push(const T& value) {
    EXPECT_NE(AIStack::PushValue(&value, sizeof(T)), nullptr);
  }
  template <class T>
  static T Pop() {
    T value{};
    const void* p = AIStack::Pop(sizeof(T));
    EXPECT_NE(p, nullptr);
    if (p != nullptr) std::memcpy(&value, p, sizeof(T));
    return value;
  }
};

}  // namespace scriptdata
