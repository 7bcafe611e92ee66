#pragma once
// Calls of core library functions through their registered wrappers, as
// compiled code makes them: arguments pushed in call order, the wrapper
// run on one instruction cell, the result popped.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "corelibrarytestsupport.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/math/vector.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"

namespace familytest {

// Runs the wrapper registered under a function number; false when it
// stopped the code.
inline bool Run(uint32_t number) {
  const uint32_t index = AIFunctionRegistry::IndexOf(AIFunctionId(number));
  const AIFunctionRecord* record = AIFunctionRegistry::At(index);
  EXPECT_NE(index, 0u) << number;
  EXPECT_EQ(record->mu32_Id, AIFunctionId(number));
  static AICell cells[2];
  return !AIIsExitCode(record->mp_Wrapper(&cells[0]));
}

// Pushes a value; answers where it lies (the value buffer is the running
// script's memory, so a function may write there as into a variable).
template <class T>
T* Push(const T& value) {
  void* p = AIStack::PushValue(&value, sizeof(T));
  EXPECT_NE(p, nullptr);
  return static_cast<T*>(p);
}

// A script variable passed by reference: the value lies below the
// arguments (one entry of its own) and the argument is its address, so
// results pushed later do not cover it.
template <class T>
T* PushVariable(const T& value) {
  T* p = Push(value);
  EXPECT_TRUE(AIStack::PushReference(p, sizeof(T)));
  return p;
}

inline void PushArgs() {}
template <class T, class... Rest>
void PushArgs(const T& first, const Rest&... rest) {
  Push(first);
  PushArgs(rest...);
}

template <class T>
T Pop() {
  return corelibtest::PopStackValue<T>();
}

// A call with value arguments and one result.
template <class R, class... A>
R Call(uint32_t number, const A&... args) {
  AIStack::Reset(0, 0);
  PushArgs(args...);
  EXPECT_TRUE(Run(number)) << number;
  EXPECT_EQ(AIStack::GetDepth(), 1u) << number;
  return Pop<R>();
}

// A call that pushes nothing.
template <class... A>
void CallVoid(uint32_t number, const A&... args) {
  AIStack::Reset(0, 0);
  PushArgs(args...);
  EXPECT_TRUE(Run(number)) << number;
  EXPECT_EQ(AIStack::GetDepth(), 0u) << number;
}

// The engine's own libraries (no owner kind): the registered record of a
// function number, or null.
inline uint32_t EngineId(uint32_t number) { return AIFunctionId(number, kAINoOwner); }
inline const AIFunctionRecord* FindEngine(uint32_t number) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(EngineId(number)));
  return record != nullptr && record->mu32_Id == EngineId(number) ? record : nullptr;
}

// Runs the wrapper of an engine library function; false when it stopped
// the code.
inline bool RunEngine(uint32_t number) {
  const AIFunctionRecord* record = FindEngine(number);
  EXPECT_NE(record, nullptr) << std::hex << number;
  if (record == nullptr) return false;
  static AICell cells[2];
  return !AIIsExitCode(record->mp_Wrapper(&cells[0]));
}

template <class R, class... A>
R CallEngine(uint32_t number, const A&... args) {
  AIStack::Reset(0, 0);
  PushArgs(args...);
  EXPECT_TRUE(RunEngine(number)) << std::hex << number;
  EXPECT_EQ(AIStack::GetDepth(), 1u) << std::hex << number;
  return Pop<R>();
}

template <class... A>
void CallEngineVoid(uint32_t number, const A&... args) {
  AIStack::Reset(0, 0);
  PushArgs(args...);
  EXPECT_TRUE(RunEngine(number)) << std::hex << number;
  EXPECT_EQ(AIStack::GetDepth(), 0u) << std::hex << number;
}

// Objects in the engine's address window (scripts name them by word).
template <class T>
T* NewInWindow() {
  return ::new (mem::GetAllocator()->AllocAligned(sizeof(T), alignof(T) < 16 ? 16 : alignof(T))) T;
}
template <class T>
void DeleteInWindow(T* p) {
  p->~T();
  mem::GetAllocator()->FreeAligned(p);
}
inline void* AllocInWindow(size_t bytes) {
  void* p = mem::GetAllocator()->AllocAligned(bytes, 16);
  std::memset(p, 0, bytes);
  return p;
}
inline void FreeInWindow(void* p) { mem::GetAllocator()->FreeAligned(p); }

inline void ExpectNear(const mth::Vector3& v, const mth::Vector3& e, float tolerance) {
  EXPECT_NEAR(v.x, e.x, tolerance);
  EXPECT_NEAR(v.y, e.y, tolerance);
  EXPECT_NEAR(v.z, e.z, tolerance);
}

// The library registered, the stacks empty, the home instance as given.
class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
  }
  void TearDown() override {
    AIStack::Reset(0, 0);
    corelibtest::UnregisterLibrary();
  }
  scriptlib::CoreLibrary library_;
};

// With the engine's own libraries (no owner kind) registered as well.
class EngineFamilyTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    AIFunctionRegistry::SetDeferredSort(true);
    library_.RegisterEngineLibraries();
    AIFunctionRegistry::SetDeferredSort(false);
  }
};

}  // namespace familytest
