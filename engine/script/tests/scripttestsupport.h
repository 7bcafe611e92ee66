#pragma once
// Shared pieces of the script engine tests: a fixture that starts the
// registry with the value types and the expression keywords (and test
// library functions) and shuts it down afterwards, and helpers to run
// assembled code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/expressionopcodes.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "testsupport/scriptdata/assembler.h"
#include "world/worldmanager.h"

// Puts worlds into a world manager's loaded list, as a finished load does.
class WorldManagerTestAccess {
 public:
  static void AddLoadedWorld(WorldManager& manager, World* world) { manager.m_LoadedWorlds.push_back(world); }
  static void ClearLoadedWorlds(WorldManager& manager) { manager.m_LoadedWorlds.clear(); }
};

namespace scripttest {

// Ids of the test library functions (owner 0xFFFF, numbers no library uses).
// Library functions are one word: each variable has its own pusher.
// Variables 0 to 3 are ints, 4 the vector; arrays 0 and 1.
constexpr uint32_t VariableId(uint32_t which) { return AIFunctionId(9610 + which, kAINoOwner); }
constexpr uint32_t ArrayId(uint32_t which) { return AIFunctionId(9620 + which, kAINoOwner); }
inline constexpr uint32_t kStopSix = AIFunctionId(9602, kAINoOwner);
inline constexpr uint32_t kCount = AIFunctionId(9603, kAINoOwner);
inline constexpr uint32_t kCompareInts = AIFunctionId(9604, kAINoOwner);
inline constexpr uint32_t kRecurse = AIFunctionId(9605, kAINoOwner);
inline constexpr uint32_t kRecordBlock = AIFunctionId(9606, kAINoOwner);

// A library-function record of a test handler.
AIFunctionRecord TestFunctionRecord(uint32_t id, AIHandler handler);

// State the test functions work on, in the address window.
struct Globals {
  int32_t mai32_Variables[4];
  float maf_Vector[3];
  AIDynArray ma_Arrays[2];
  uint32_t mu32_Counter;
  AIProcedure m_Procedure;
  Stock m_SeenBlock;
  uint32_t mu32_SeenCallbackType;
  uint32_t mu32_SeenDepth;
};
Globals* GetGlobals();

// Registers value types, expression keywords and the test functions.
class ScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs assembled code from a clean context.
  AIResult Run(scriptdata::Assembler& code);
  template <class T>
  T Top() const {
    T value{};
    const void* p = AIStack::Peek();
    EXPECT_NE(p, nullptr);
    if (p != nullptr) std::memcpy(&value, p, sizeof(T));
    return value;
  }
  Globals& g() { return *GetGlobals(); }
};

template <class T>
uint32_t Bits(T value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

}  // namespace scripttest
