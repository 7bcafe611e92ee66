#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/dataopcodes.h"
#include "scripttestsupport.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

using namespace scripttest;

// What the engine's code saw of the context while it ran.
struct ReentrySeen {
  uint32_t mu32_FrameIndex;
  Gao* mp_HomeObject;
  Gao* mp_CurrentObject;
  uintptr_t m_HomeInstance;
  uintptr_t m_FrameInstance;
  uint32_t mu32_CallbackType;
  int32_t mi32_TrackSlot;
  int32_t mi32_RuleState;
  uint32_t mu32_Depth;
  uint32_t mu32_Calls;
};
ReentrySeen g_ReentrySeen;

void ReentryNote() {
  AIContext* context = AIContext::Get();
  const AIFrame& frame = context->CurrentFrame();
  g_ReentrySeen = {context->mu32_FrameIndex, context->mp_HomeObject,      context->mp_CurrentObject,
                   context->m_HomeInstance,  frame.m_Instance,            context->mu32_CallbackType,
                   frame.mi32_TrackSlot,     frame.mi32_RuleState,        AIStack::GetDepth(),
                   g_ReentrySeen.mu32_Calls + 1};
}

AIResult ReentryRecord(AICell* instruction) {
  ReentryNote();
  return AINext(instruction, 1);
}

AIResult ReentryNative(Modifier*) {
  ReentryNote();
  return kAIExitDone;
}

constexpr uint32_t kReentryRecordId = AIFunctionId(9704, kAINoOwner);

class ReentryTest : public ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIDataOpcodes_Register(0);
    AIFunctionRegistry::Register(TestFunctionRecord(kReentryRecordId, ReentryRecord));
    g_ReentrySeen = {};
    // The code's one int local.
    entry_.mu32_Size = 4;
    locals_.mu32_Count = 1;
    locals_.mu32_BufferSize = 4;
    locals_.mp_Entries = &entry_;
    code_.mp_Locals = &locals_;
    code_.mu16_LocalSize = 4;
  }

  // A script two calls deep, in the argument list of a third call, with
  // two values on the stacks and a callback and encoded instance word set.
  void InterruptAScript() {
    AIContext* context = AIContext::Get();
    running_.mu32_Kind = 0;
    running_.mp_Owner = &runningObject_;
    context->BeginInstance(&running_);
    outer_.mu16_LocalSize = 8;
    inner_.mu16_LocalSize = 12;
    context->ma_Frames[1].mp_Function = &outer_;
    context->ma_Frames[1].m_Instance = reinterpret_cast<uintptr_t>(&running_);
    context->ma_Frames[1].mi32_TrackSlot = 2;
    context->ma_Frames[2] = context->ma_Frames[1];
    context->ma_Frames[2].mp_Function = &inner_;
    context->ma_Frames[2].mu32_LocalBase = 8;
    context->ma_Frames[2].mu32_StatementTop = 4;
    context->ma_Frames[2].mu32_StatementDepth = 1;
    context->ma_Frames[3].mu32_SavedCount = 1;
    context->ma_Frames[3].mau32_SavedTops[0] = 4;
    context->ma_Frames[3].mu32_StatementTop = 8;
    context->ma_Frames[3].mu32_StatementDepth = 2;
    context->mu32_FrameIndex = 2;
    context->mu32_CallbackType = 0x160000;
    context->mu32_Reserved = 7;
    context->m_CurrentInstance = 0x20003;  // an encoded reference, one access pending
    for (int32_t value : {111, 222}) ASSERT_NE(AIStack::PushValue(&value, 4), nullptr);
    std::memset(AIInterpreter::GetLocals(), 0xA5, kLiveLocals + 4);
  }

  static constexpr uint32_t kLiveLocals = 20;  // 8 of the outer call, 12 of the inner
  Gao runningObject_, engineObject_;
  Modifier running_, engineInstance_;
  AIFunction outer_, inner_, code_;
  AIVarsDesc locals_{};
  AIVarEntry entry_{};
};

TEST_F(ReentryTest, EngineCodeRunsInFrameZeroAndLeavesTheInterruptedScriptAsItWas) {
  InterruptAScript();
  AIContext* context = AIContext::Get();
  const std::vector<uint8_t> frames(reinterpret_cast<const uint8_t*>(context->ma_Frames),
                                    reinterpret_cast<const uint8_t*>(context->ma_Frames + 4));
  const std::vector<uint8_t> liveLocals(AIInterpreter::GetLocals(), AIInterpreter::GetLocals() + kLiveLocals);
  const uint32_t top = AIStack::GetTop(), depth = AIStack::GetDepth();

  // The code writes its local (a statement: the stacks go back to the
  // code's start), notes the context, then leaves a value on the stacks
  // and calls a function of its own.
  scriptdata::Assembler code;
  code.Op("localvar", {0}).Int(77).Op("affect4").Id(kReentryRecordId).Int(5).Int(6).Op("intplus").Id(kCount);
  code_.mp_Cells = code.Cells();
  ASSERT_NE(code_.mp_Cells, nullptr);
  engineInstance_.mu32_Kind = 0;
  const AIResult result = AIInterpreter::RunFromEngine(&code_, &engineInstance_, &engineObject_);
  EXPECT_FALSE(AIIsExitCode(result));  // the end cell: finished

  ASSERT_EQ(g_ReentrySeen.mu32_Calls, 1u);
  EXPECT_EQ(g_ReentrySeen.mu32_FrameIndex, 0u);
  EXPECT_EQ(g_ReentrySeen.mp_HomeObject, &engineObject_);
  EXPECT_EQ(g_ReentrySeen.mp_CurrentObject, &engineObject_);
  EXPECT_EQ(g_ReentrySeen.m_HomeInstance, reinterpret_cast<uintptr_t>(&engineInstance_));
  EXPECT_EQ(g_ReentrySeen.m_FrameInstance, reinterpret_cast<uintptr_t>(&engineInstance_));
  EXPECT_EQ(g_ReentrySeen.mu32_CallbackType, 0u);
  EXPECT_EQ(g_ReentrySeen.mi32_TrackSlot, -1);
  EXPECT_EQ(g_ReentrySeen.mi32_RuleState, -1);
  // The statement went back to the interrupted script's values, not below.
  EXPECT_EQ(g_ReentrySeen.mu32_Depth, depth);
  EXPECT_EQ(g().mu32_Counter, 1u);

  // Everything is as it was: frames (the call being prepared included),
  // context words, stacks with their values, and the locals in use; the
  // code's own local lay after them.
  EXPECT_EQ(std::memcmp(frames.data(), context->ma_Frames, frames.size()), 0);
  EXPECT_EQ(context->mu32_FrameIndex, 2u);
  EXPECT_EQ(context->mp_HomeObject, &runningObject_);
  EXPECT_EQ(context->mp_CurrentObject, &runningObject_);
  EXPECT_EQ(context->m_HomeInstance, reinterpret_cast<uintptr_t>(&running_));
  EXPECT_EQ(context->m_CurrentInstance, 0x20003u);
  EXPECT_EQ(context->mu32_CallbackType, 0x160000u);
  EXPECT_EQ(context->mu32_Reserved, 7u);
  EXPECT_EQ(AIStack::GetTop(), top);
  EXPECT_EQ(AIStack::GetDepth(), depth);
  EXPECT_EQ(*static_cast<const int32_t*>(AIStack::Peek(0)), 222);
  EXPECT_EQ(*static_cast<const int32_t*>(AIStack::Peek(1)), 111);
  EXPECT_EQ(std::memcmp(liveLocals.data(), AIInterpreter::GetLocals(), kLiveLocals), 0);
  int32_t codeLocal = 0;
  std::memcpy(&codeLocal, AIInterpreter::GetLocals() + kLiveLocals, 4);
  EXPECT_EQ(codeLocal, 77);
}

TEST_F(ReentryTest, NativeCodeNonScriptInstancesAndRefusedRuns) {
  InterruptAScript();
  AIContext* context = AIContext::Get();
  // A native entry runs instead of cells; an instance that is not a script
  // modifier is "me" but lends the frame no variables.
  code_.mp_NativeEntry = ReentryNative;
  engineInstance_.mu32_Kind = 3;
  EXPECT_EQ(AIInterpreter::RunFromEngine(&code_, &engineInstance_, nullptr), kAIExitDone);
  ASSERT_EQ(g_ReentrySeen.mu32_Calls, 1u);
  EXPECT_EQ(g_ReentrySeen.m_HomeInstance, reinterpret_cast<uintptr_t>(&engineInstance_));
  EXPECT_EQ(g_ReentrySeen.m_FrameInstance, 0u);
  EXPECT_EQ(g_ReentrySeen.mp_HomeObject, nullptr);
  EXPECT_EQ(context->mu32_FrameIndex, 2u);
  EXPECT_EQ(context->m_HomeInstance, reinterpret_cast<uintptr_t>(&running_));

  // No code, or locals that do not fit after the ones in use: nothing runs
  // and nothing changes.
  code_.mp_NativeEntry = nullptr;
  EXPECT_EQ(AIInterpreter::RunFromEngine(&code_, &engineInstance_, nullptr), kAIExitAbort);
  EXPECT_EQ(AIInterpreter::RunFromEngine(nullptr, &engineInstance_, nullptr), kAIExitAbort);
  scriptdata::Assembler code;
  code.Id(kReentryRecordId);
  code_.mp_Cells = code.Cells();
  context->ma_Frames[2].mu32_LocalBase = AIInterpreter::kLocalBytes - inner_.mu16_LocalSize - 2;
  EXPECT_EQ(AIInterpreter::RunFromEngine(&code_, &engineInstance_, nullptr), kAIExitAbort);
  EXPECT_EQ(g_ReentrySeen.mu32_Calls, 1u);
  EXPECT_EQ(context->mu32_FrameIndex, 2u);
  EXPECT_EQ(context->mu32_CallbackType, 0x160000u);
}

}  // namespace
