/*
 * Gives the script tests a set of small library functions and one state block that the functions
 * and the test bodies both reach through g_pGlobals. SetUp registers the functions before it
 * creates the block, so a handler must not run until SetUp has finished. A test fills the block,
 * runs assembled cells, then reads back the counters and records the handlers left there. TearDown
 * releases the block with the storage it refers to, then shuts the value types down.
 */
#include "scripttestsupport.h"

#include <new>

#include "script/code.h"

namespace scripttest {

namespace {

Globals* g_pGlobals = nullptr;

// Which 0 to 3 pushes a 4-byte int, 4 the 12-byte vector. Both arms are compiled for each
// instance, so the % 4 keeps the unused index in bounds when Which is 4.
template <uint32_t Which>
AIResult PushVariable(AICell* instruction) {
  void* address = Which < 4 ? static_cast<void*>(&g_pGlobals->mai32_Variables[Which % 4]) : g_pGlobals->maf_Vector;
  if (!AIStack::PushReference(address, Which < 4 ? 4 : 12)) return kAIExitAbort;
  return AINext(instruction, 1);
}

template <uint32_t Which>
AIResult PushArray(AICell* instruction) {
  if (!AIStack::PushReference(&g_pGlobals->ma_Arrays[Which], sizeof(AIDynArray))) return kAIExitAbort;
  return AINext(instruction, 1);
}

AIResult StopSix(AICell*) { return kAIExitStop; }

AIResult Count(AICell* instruction) {
  ++g_pGlobals->mu32_Counter;
  return AINext(instruction, 1);
}

// A comparator procedure: the block is on top; its word 0 gets a - b.
AIResult CompareInts(AICell* instruction) {
  auto* block = static_cast<Stock*>(AIStack::Peek());
  if (block == nullptr) return kAIExitAbort;
  ++g_pGlobals->mu32_Counter;
  // Only the sign is stored: 3 and 8 give -1, 8 and 3 give 1, equal values 0. A real subtraction
  // could overflow.
  block->mai32_Int[0] = block->mai32_Int[0] < block->mai32_Int[1] ? -1 : block->mai32_Int[0] > block->mai32_Int[1];
  return AINext(instruction, 1);
}

// kAIExitDone is the nested procedure's normal end, so the caller goes on; other exit codes are
// handed up unchanged.
AIResult Recurse(AICell* instruction) {
  const AIResult result = AIInterpreter::CallCode(nullptr, &g_pGlobals->m_Procedure);
  return AIIsExitCode(result) && result != kAIExitDone ? result : AINext(instruction, 1);
}

AIResult RecordBlock(AICell* instruction) {
  const auto* block = static_cast<const Stock*>(AIStack::Peek());
  if (block != nullptr) g_pGlobals->m_SeenBlock = *block;
  g_pGlobals->mu32_SeenCallbackType = AIContext::Get()->mu32_CallbackType;
  g_pGlobals->mu32_SeenDepth = AIContext::Get()->mu32_FrameIndex;
  ++g_pGlobals->mu32_Counter;
  return AINext(instruction, 1);
}

void RegisterTestFunction(uint32_t id, AIHandler handler) { AIFunctionRegistry::Register(TestFunctionRecord(id, handler)); }

}  // namespace

Globals* GetGlobals() { return g_pGlobals; }

AIFunctionRecord TestFunctionRecord(uint32_t id, AIHandler handler) {
  AIFunctionRecord record{};
  record.mp_Wrapper = handler;
  record.mu32_Id = id;
  record.mu32_Kind = kAIKindLibraryFunction;
  record.mpsz_Name = "TEST_Function";
  return record;
}

void ScriptEngineTest::SetUp() {
  ASSERT_TRUE(AIValueTypes_Register());
  AIExpressionOpcodes_Register(0);
  RegisterTestFunction(VariableId(0), PushVariable<0>);
  RegisterTestFunction(VariableId(1), PushVariable<1>);
  RegisterTestFunction(VariableId(4), PushVariable<4>);
  RegisterTestFunction(ArrayId(0), PushArray<0>);
  RegisterTestFunction(ArrayId(1), PushArray<1>);
  RegisterTestFunction(kStopSix, StopSix);
  RegisterTestFunction(kCount, Count);
  RegisterTestFunction(kCompareInts, CompareInts);
  RegisterTestFunction(kRecurse, Recurse);
  RegisterTestFunction(kRecordBlock, RecordBlock);
  // Script words can only name addresses inside the window, so the block cannot be a static or a
  // stack object.
  g_pGlobals = static_cast<Globals*>(mem::GetAllocator()->Alloc(sizeof(Globals)));
  ASSERT_NE(g_pGlobals, nullptr);
  new (g_pGlobals) Globals{};
}

void ScriptEngineTest::TearDown() {
  // gtest calls TearDown even when an assertion in SetUp failed, so the block may not exist.
  if (g_pGlobals != nullptr) {
    for (AIDynArray& array : g_pGlobals->ma_Arrays)
      if (void* storage = script::FromWord(array.mw_Storage)) mem::GetAllocator()->Free(storage);
    AICode_FreeCells(g_pGlobals->m_Procedure.mp_Cells);
    mem::GetAllocator()->Free(g_pGlobals);
    g_pGlobals = nullptr;
  }
  AIValueTypes_Shutdown();
}

AIResult ScriptEngineTest::Run(scriptdata::Assembler& code) {
  AICell* cells = code.Cells();
  EXPECT_NE(cells, nullptr);
  if (cells == nullptr) return kAIExitAbort;
  AIContext::Get()->BeginInstance(nullptr);
  return AIInterpreter::Run(nullptr, nullptr, nullptr, 0, cells);
}

}  // namespace scripttest
