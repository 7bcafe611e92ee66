#include <gtest/gtest.h>

#include "script/code.h"
#include "scripttestsupport.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

using scriptdata::Assembler;
using namespace scripttest;

class InterpreterTest : public ScriptEngineTest {};

TEST_F(InterpreterTest, EndCellAndExitCodesStopTheLoop) {
  Assembler empty;
  AICell* cells = empty.Cells();
  ASSERT_NE(cells, nullptr);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::RunCells(cells), reinterpret_cast<AIResult>(cells));  // finished, not an exit code

  Assembler stopped;
  stopped.Id(kCount).Id(kStopSix).Id(kCount);
  EXPECT_EQ(Run(stopped), kAIExitStop);
  EXPECT_EQ(g().mu32_Counter, 1u);
}

TEST_F(InterpreterTest, StackOverflowEndsTheCodeWithAbort) {
  // More entries than the address stack holds.
  Assembler entries;
  for (uint32_t i = 0; i <= AIStack::kAddressEntries; ++i) entries.Int(1);
  entries.Id(kCount);
  EXPECT_EQ(Run(entries), kAIExitAbort);
  EXPECT_EQ(AIStack::GetDepth(), AIStack::kAddressEntries);
  EXPECT_EQ(g().mu32_Counter, 0u);

  // More bytes than the value buffer holds, in fewer entries.
  Assembler bytes;
  const std::vector<uint32_t> stock(35, 0);
  const uint32_t fitting = AIStack::kValueBytes / 140;
  for (uint32_t i = 0; i <= fitting; ++i) bytes.Constant(0x1D, stock);
  EXPECT_EQ(Run(bytes), kAIExitAbort);
  EXPECT_EQ(AIStack::GetDepth(), fitting);
  EXPECT_LE(AIStack::GetTop(), AIStack::kValueBytes);
}

TEST_F(InterpreterTest, NestedCallsStopAtTheFrameLimit) {
  Assembler body;
  body.Id(kCount).Id(kRecurse);
  std::vector<uint32_t> words = body.Words();
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  ASSERT_NE(g().m_Procedure.mp_Cells, nullptr);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallCode(nullptr, &g().m_Procedure), kAIExitAbort);
  EXPECT_EQ(g().mu32_Counter, AIContext::kFrameCount - 1);  // frames 1 to 255 ran
  EXPECT_EQ(AIContext::Get()->mu32_FrameIndex, 0u);

  // Locals that do not fit the local-variable stack are refused the same way.
  g().mu32_Counter = 0;
  g().m_Procedure.mu16_LocalSize = 0xFFFF;  // two frames of these fill it
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallCode(nullptr, &g().m_Procedure), kAIExitAbort);
  EXPECT_EQ(g().mu32_Counter, 2u);
  EXPECT_EQ(AIContext::Get()->mu32_FrameIndex, 0u);
}

TEST_F(InterpreterTest, RunCallbackCallsTheSignalOfEachMatchingNode) {
  Assembler body;
  body.Id(kRecordBlock);
  std::vector<uint32_t> words = body.Words();
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  auto* signal = static_cast<AISignal*>(mem::GetAllocator()->Alloc(sizeof(AISignal)));
  ASSERT_NE(signal, nullptr);
  std::memset(signal, 0, sizeof(AISignal));
  signal->mw_Procedure = script::ToWord(&g().m_Procedure);
  ASSERT_NE(signal->mw_Procedure, 0u);

  Modifier owner;
  auto walk = [](ModifierCallback* node, void* block) { AIInterpreter::RunCallback(node, static_cast<Stock*>(block)); };
  for (uint32_t key : {0x160000u, 0x170000u, 0x160000u}) {
    ModifierCallback* node = owner.AddCallback(walk, key);
    ASSERT_NE(node, nullptr);
    node->m_Data[1] = reinterpret_cast<uintptr_t>(signal);
  }
  AIContext::Get()->BeginInstance(nullptr);
  // Without a block the procedure gets a zeroed one.
  owner.RaiseCallbacks(0x160000, nullptr);
  EXPECT_EQ(g().mu32_Counter, 2u);
  EXPECT_EQ(g().mu32_SeenCallbackType, 0x160000u);
  EXPECT_EQ(g().mu32_SeenDepth, 1u);
  const Stock zero{};
  EXPECT_EQ(std::memcmp(&g().m_SeenBlock, &zero, sizeof(Stock)), 0);
  EXPECT_EQ(AIContext::Get()->mu32_CallbackType, 0u);
  EXPECT_EQ(AIStack::GetDepth(), 0u);  // the block's entry went with the dropped result

  Stock block{};
  block.mai32_Int[0] = 41;
  block.mai32_Int[3] = 7;
  AIContext::Get()->BeginInstance(nullptr);
  owner.RaiseCallbacks(0x170000, &block);
  EXPECT_EQ(g().mu32_Counter, 3u);
  EXPECT_EQ(g().mu32_SeenCallbackType, 0x170000u);
  EXPECT_EQ(g().m_SeenBlock.mai32_Int[3], 7);

  // With a parameter block, an aborted procedure answers 0.
  Assembler aborting;
  aborting.Id(0x090000);
  words = aborting.Words();
  AICode_FreeCells(g().m_Procedure.mp_Cells);
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallWithParams(signal, &block, true), 0);
  owner.ClearCallbacks();
  mem::GetAllocator()->Free(signal);
}

TEST_F(InterpreterTest, CallWithParamsAnswersTheProcedureResult) {
  // A procedure that leaves its 4-byte result on top.
  Assembler body;
  body.Int(1234);
  std::vector<uint32_t> words = body.Words();
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());
  AISignal* signal = static_cast<AISignal*>(mem::GetAllocator()->Alloc(sizeof(AISignal)));
  std::memset(signal, 0, sizeof(AISignal));
  signal->mw_Procedure = script::ToWord(&g().m_Procedure);
  Stock block{};
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallWithParams(signal, &block, true), 1234);
  EXPECT_EQ(AIContext::Get()->mu32_FrameIndex, 0u);
  // A signal that resolved to nothing runs nothing.
  signal->mw_Procedure = 0;
  EXPECT_EQ(AIInterpreter::InvokeSignal(signal, &block, nullptr), kAIExitDone);
  mem::GetAllocator()->Free(signal);
}

}  // namespace

namespace {

using namespace scripttest;

class SignalInstanceTest : public ScriptEngineTest {};

TEST_F(SignalInstanceTest, AnotherInstanceNeverPassesItsAbortToTheCaller) {
  scriptdata::Assembler body;
  body.Id(kRecordBlock).Id(0x090000);  // records the context, then aborts
  std::vector<uint32_t> words = body.Words();
  g().m_Procedure.mp_Cells = AICode_BuildCells(words.data(), words.size());

  // Script instances live in the window: their words are what signals hold.
  void* memory = mem::GetAllocator()->AllocAligned(sizeof(Modifier), 16);
  ASSERT_NE(memory, nullptr);
  auto* instance = new (memory) Modifier;
  instance->mu32_Kind = 0;
  instance->mu32_Flags |= Modifier::kWorldModifier;  // no owner object
  AISignal signal{};
  signal.mw_Procedure = script::ToWord(&g().m_Procedure);
  signal.mw_Instance = script::ToWord(instance);
  ASSERT_NE(signal.mw_Instance, 0u);

  AICell caller[2] = {};
  AIContext* context = AIContext::Get();
  context->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::InvokeSignal(&signal, nullptr, caller), reinterpret_cast<AIResult>(caller + 1));
  EXPECT_EQ(context->m_HomeInstance, 0u);  // restored after the call
  EXPECT_EQ(context->CurrentFrame().m_Instance, 0u);

  // Called from the same instance, the abort goes through.
  context->BeginInstance(instance);
  EXPECT_EQ(AIInterpreter::InvokeSignal(&signal, nullptr, caller), kAIExitAbort);
  EXPECT_EQ(context->m_HomeInstance, reinterpret_cast<uintptr_t>(instance));
  EXPECT_EQ(g().mu32_Counter, 2u);

  instance->~Modifier();
  mem::GetAllocator()->FreeAligned(memory);
}

}  // namespace

namespace {

class PopModifierTest : public scripttest::ScriptEngineTest {};

TEST_F(PopModifierTest, WordsAndEncodedReferencesResolve) {
  Gao* object = new Gao;
  Modifier* first = object->AddModifier(new Modifier);
  Modifier* second = object->AddModifier(new Modifier);
  first->mu32_Kind = second->mu32_Kind = 5;
  // A modifier scripts hold by word lies in the window.
  void* memory = mem::GetAllocator()->AllocAligned(sizeof(Modifier), 16);
  auto* held = new (memory) Modifier;

  AIContext::Get()->BeginInstance(nullptr);
  AIContext::Get()->mp_CurrentObject = object;
  struct Case {
    uint32_t word;
    Modifier* expected;
  };
  const Case cases[] = {
      {script::ToWord(held), held},
      {(5u << 17) | (1u << 1) | 1u, second},            // the second of kind 5 on the current object
      {(5u << 17) | 1u, first},
      {(5u << 17) | (2u << 1) | 1u, nullptr},           // no third one
      {(5u << 17) | 0x10000u | 1u, nullptr},            // a world modifier: no current world
      {0, nullptr},
      {0x100, nullptr},                                 // inside the unmapped start of the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_NE(AIStack::PushValue(&c.word, 4), nullptr);
    EXPECT_EQ(AIStack::PopModifier(), c.expected);
    EXPECT_EQ(AIStack::GetDepth(), 0u);
  }
  EXPECT_EQ(AIStack::PopModifier(), nullptr);  // nothing to pop

  held->~Modifier();
  mem::GetAllocator()->FreeAligned(memory);
  object->DestroyAllModifiers();
  delete object;
}

}  // namespace
