// The core script library: its registration under the script modifier,
// the argument-dropping wrappers, the instance, track and rule functions,
// the script flags and the script time.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "kernel/app/options.h"
#include "kernel/time/timer.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptreader.h"
#include "script/valuetypes.h"
#include "scriptlib/corelibrary.h"
#include "corelibrarytestsupport.h"
#include "world/mdflibrary.h"

namespace {

// Registers the library for each test and starts a context without an instance. The frame timer is
// a global that the time test drives with its own clock, so it is saved whole and put back.
class CoreLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    savedTimer_ = g_FrameTimer;
    AIContext::Get()->BeginInstance(nullptr);
  }
  void TearDown() override {
    g_FrameTimer = savedTimer_;
    corelibtest::UnregisterLibrary();
  }

  // Runs the wrapper of a function number on one instruction cell.
  static AIResult Call(uint32_t number) { return corelibtest::CallFunction(number); }
  // A wrapper answers either an exit code, which ends the script code, or something else, which
  // lets it go on.
  static bool Returned(AIResult result) { return !AIIsExitCode(result); }
  template <class T>
  static void Push(const T& value) {
    ASSERT_NE(AIStack::PushValue(&value, sizeof(T)), nullptr);
  }
  template <class T>
  static T PopValue() {
    return corelibtest::PopStackValue<T>();
  }

  scriptlib::CoreLibrary library_;
  FrameTimer savedTimer_;
};

TEST_F(CoreLibraryTest, RegistersKeywordsAndTheBuiltFamiliesAtTheirIds) {
  // Indexed by the record's kind, so the kinds have to stay below 5 to fit this array.
  uint32_t byKind[5] = {};
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(i);
    ++byKind[record->mu32_Kind];
    if (record->mu32_Kind == kAIKindLibraryFunction) {
      EXPECT_NE(record->mp_Wrapper, nullptr);
      EXPECT_NE(record->mp_Implementation, nullptr) << record->mpsz_Name;
      // Under the script modifier's owner, or the world's MDF_ ids.
      EXPECT_TRUE((record->mu32_Id & 0xFFFF) == 0u || (record->mu32_Id & 0xFFFF) == kAINoOwner) << record->mpsz_Name;
    }
  }
  // The two keyword counts are fixed numbers and change with the keywords; the library count below
  // is summed from the tables themselves, so a new table entry needs no change here.
  EXPECT_EQ(byKind[kAIKindKeyword], 206u);
  EXPECT_EQ(byKind[kAIKindFieldKeyword], 40u);
  uint32_t tables = 0, tableCount = 0;
  const AILibraryTableGetter* getters = SCR_CoreLibrary_GetTables(&tableCount);
  for (uint32_t t = 0; t < tableCount; ++t) {
    uint32_t count = 0;
    getters[t](&count);
    tables += count;
  }
  EXPECT_EQ(byKind[kAIKindLibraryFunction], tables + mdf::kFunctionCount);
  for (auto [number, name] : {std::pair{6050u, "DBG_StrCreate"}, {7102u, "SCR_TrackCurChangeNow"},
                              {7161u, "TIME_SetForceDT"}, {6104u, "SF_IsNull"}, {8313u, "MTH_ArrayModifierReset"},
                              {6060u, "STR_MaterialSet"}, {7173u, "SCR_CallAINativeOperation"},
                              {7300u, "CAM_ViewMatrixSet"}, {7307u, "DBG_CamViewFlagsGet"},
                              {8400u, "PHOTO_Take"}, {8430u, "PHOTO_TextureGet"},
                              {8437u, "PHOTO_TextureMosaicCellSet"}}) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
    EXPECT_STREQ(record->mpsz_Name, name);
    EXPECT_EQ(record->mu32_Kind, kAIKindLibraryFunction);
  }
  // Families not built yet run index 0 like any unknown id.
  for (uint32_t number : {6023u, 7302u})
    EXPECT_EQ(AIFunctionRegistry::IndexOf(AIFunctionId(number)), 0u) << number;
}

TEST_F(CoreLibraryTest, DroppingWrappersRemoveExactlyTheirArgumentsAndPushTheirConstant) {
  // One wrapper with the arguments it has to drop. entries counts the stacked values and bytes
  // their total size; consumed tells whether the wrapper puts the home instance back; result is
  // checked only when pushes is set.
  struct Row {
    uint32_t number;
    uint32_t entries, bytes;
    bool consumed;
    bool pushes;
    int32_t result;
  };
  const Row rows[] = {
      {6041, 4, 92, true, false, 0},   // DBG_RenderBox
      {6054, 3, 12, false, false, 0},  // DBG_StrAppendFloat
      {6004, 2, 8, true, false, 0},    // DBG_TraceFloat
      {7206, 0, 0, false, true, -1},   // COLOR_White
      {6050, 4, 24, true, true, -1},   // DBG_StrCreate
      {9101, 5, 20, false, true, 1},   // DBG_DisplayStr
      {6031, 2, 8, false, true, 0},    // DBG_SelectedObjectsGet
      {7161, 1, 4, false, false, 0},   // TIME_SetForceDT
      {6036, 6, 56, true, false, 0},   // DBG_GlobalRenderSpline
      {6038, 2, 68, true, false, 0},   // DBG_TraceMatrix
  };
  AIContext* context = AIContext::Get();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    AIStack::Reset(0, 0);
    Push(int32_t{77});  // a value below the arguments stays
    // Arguments: entries - 1 of 4 bytes and one with the rest.
    std::vector<uint8_t> last(row.bytes - 4 * (row.entries > 0 ? row.entries - 1 : 0), 0xAB);
    // The last argument takes what is left of the bytes: DBG_RenderBox has 92 in 4 entries, so
    // three of 4 bytes and one of 80. Writing e + 1 < entries keeps the unsigned count from
    // wrapping for a function without arguments.
    for (uint32_t e = 0; e + 1 < row.entries; ++e) Push(int32_t{-5});
    if (row.entries > 0) {
      ASSERT_NE(AIStack::PushValue(last.data(), static_cast<uint32_t>(last.size())), nullptr);
    }
    context->m_HomeInstance = 0x40;
    context->m_CurrentInstance = 0x80;  // as an addressing prefix leaves it
    ASSERT_TRUE(Returned(Call(row.number)));
    // The row decides which of the two values is left: 0x40 after a wrapper that takes the current
    // instance, the untouched 0x80 after the others.
    EXPECT_EQ(context->m_CurrentInstance, row.consumed ? uintptr_t{0x40} : uintptr_t{0x80});
    EXPECT_EQ(AIStack::GetDepth(), row.pushes ? 2u : 1u);
    EXPECT_EQ(AIStack::GetTop(), row.pushes ? 8u : 4u);
    if (row.pushes) {
      EXPECT_EQ(PopValue<int32_t>(), row.result);
    }
    EXPECT_EQ(PopValue<int32_t>(), 77);
  }
  // Too few arguments: the code stops instead of underflowing the stacks.
  AIStack::Reset(0, 0);
  Push(int32_t{1});
  EXPECT_EQ(Call(6041), kAIExitAbort);
}

TEST_F(CoreLibraryTest, ArrayResetsWriteOnlyInsideScriptMemory) {
  // A count of 0 is allowed and writes nothing. The counts 70000 and -1 have to stop the code
  // before the first element is touched, so the array keeps 1, 2, 3, 4.
  for (auto [count, ok, zeroed] : {std::tuple{3, true, 3}, {0, true, 0}, {70000, false, 0}, {-1, false, 0}}) {
    SCOPED_TRACE(count);
    AIStack::Reset(0, 0);
    const int32_t values[4] = {1, 2, 3, 4};
    // The array lives on the value stack, which counts as script memory, so a reference to it is
    // accepted.
    auto* array = static_cast<int32_t*>(AIStack::PushValue(values, sizeof(values)));
    ASSERT_NE(array, nullptr);
    ASSERT_TRUE(AIStack::PushReference(array, 4));
    Push(int32_t{count});
    EXPECT_EQ(Returned(Call(8309)), ok);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(array[i], i < zeroed ? 0 : i + 1) << i;
  }
}

TEST_F(CoreLibraryTest, ScriptFlagsAreBoundedAndClearedAtWorldSwitch) {
  // The steps share the flags and depend on their order. For flag 5: 6103 reads 0, 6100 sets it,
  // 6102 flips it to 0 and back to 1, and 6101 clears it. 9999 is the last flag; setting 10000 or
  // -1 does nothing and reading them gives 0.
  struct Step {
    uint32_t number;
    int32_t argument;
    int32_t expected;  // -2: no result
  };
  const Step steps[] = {
      {6103, 5, 0},     {6100, 5, -2},    {6103, 5, 1},    {6102, 5, -2},   {6103, 5, 0},
      {6102, 5, -2},    {6103, 5, 1},     {6101, 5, -2},   {6103, 5, 0},    {6100, 9999, -2},
      {6103, 9999, 1},  {6100, 10000, -2}, {6103, 10000, 0}, {6100, -1, -2}, {6103, -1, 0},
      {6104, -1, 1},    {6104, 0, 1},     {6104, 3, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.number << " " << step.argument);
    AIStack::Reset(0, 0);
    Push(step.argument);
    ASSERT_TRUE(Returned(Call(step.number)));
    if (step.expected == -2) {
      EXPECT_EQ(AIStack::GetDepth(), 0u);
    } else {
      EXPECT_EQ(PopValue<int32_t>(), step.expected);
    }
  }
  // Still set by the step 6100 with 9999, since resetting the stacks does not touch the flags.
  EXPECT_TRUE(ScriptGlobals::TestFlag(9999));
  AIGlobalLibraries_OnWorldSwitch();
  EXPECT_FALSE(ScriptGlobals::TestFlag(9999));
}

// The clock is given to the timer as a plain function, so its ticks live in a global rather than
// in a captured variable.
int64_t g_TestTicks = 0;
int64_t TestTicks() { return g_TestTicks; }

TEST_F(CoreLibraryTest, ScriptTimeFollowsTheReplaceableClock) {
  const float savedMax = app::g_Options.m_MaxFrameTime;
  const float savedForced = app::g_Options.m_ForcedFrameTime;
  // The limit lies above the longest frame of this test, 0.5 seconds, and no forced step is set,
  // so the steps follow the ticks.
  app::g_Options.m_MaxFrameTime = 1.0f;
  app::g_Options.m_ForcedFrameTime = 0.0f;
  g_TestTicks = 0;
  // At 1000 ticks a second one tick is a millisecond.
  TIM_SetCounterSource(TestTicks, 1000);
  TIM_Init();
  g_FrameTimer.m_FirstFrame = 1;
  auto frame = [](int64_t ms) {
    g_TestTicks += ms;
    TIM_UpdateFrameTime();
  };
  auto get = [&](uint32_t number) {
    AIStack::Reset(0, 0);
    EXPECT_TRUE(Returned(Call(number)));
    return PopValue<float>();
  };
  // Asks whether delay seconds have passed since start; reaching the exact moment counts. The
  // order on the stack is start, then delay.
  auto elapsed = [&](uint32_t number, float start, float delay) {
    AIStack::Reset(0, 0);
    Push(start);
    Push(delay);
    EXPECT_TRUE(Returned(Call(number)));
    return PopValue<int32_t>();
  };
  // The first update carries no time; the 0.25 read below comes from the second one, 250 ticks
  // later.
  frame(0);
  frame(250);
  EXPECT_FLOAT_EQ(get(7151), 0.25f);  // TIME_GetDT
  const float start = get(7150);       // TIME_Get
  EXPECT_EQ(elapsed(7152, start, 0.0f), 1);
  EXPECT_EQ(elapsed(7152, start, 0.25f), 0);
  frame(250);
  EXPECT_EQ(elapsed(7152, start, 0.25f), 1);
  // Suspended: the game time stands, the frame time and real time go on.
  AIStack::Reset(0, 0);
  Push(int32_t{1});
  ASSERT_TRUE(Returned(Call(7153)));
  const float stopped = get(7150);
  frame(500);
  EXPECT_EQ(get(7150), stopped);
  EXPECT_FLOAT_EQ(get(7151), 0.5f);
  // The real time adds up the frames, the suspended one too: 0.25 + 0.25 + 0.5 = 1.0. So 0.5 + 0.5
  // is just reached below and 0.5 + 0.75 is not.
  EXPECT_FLOAT_EQ(get(7159), 1.0f);  // TIME_RealGet
  EXPECT_EQ(elapsed(7160, 0.5f, 0.5f), 1);
  EXPECT_EQ(elapsed(7160, 0.5f, 0.75f), 0);
  // Set, factor.
  AIStack::Reset(0, 0);
  Push(12.5f);
  ASSERT_TRUE(Returned(Call(7154)));
  EXPECT_EQ(get(7150), 12.5f);
  AIStack::Reset(0, 0);
  Push(3.0f);
  ASSERT_TRUE(Returned(Call(7155)));
  EXPECT_EQ(get(7156), 3.0f);
  TIM_ResetFrameClock();
  EXPECT_EQ(get(7156), 1.0f);
  // Diminution by the step of the frame the script runs in (0.25, while
  // the published step is 0.5), optionally scaled, on variables in script
  // memory; a variable elsewhere stops the code.
  AIContext* context = AIContext::Get();
  const float savedStep = context->mf_FrameStep;
  context->mf_FrameStep = 0.25f;
  EXPECT_FLOAT_EQ(get(7151), 0.5f) << "TIME_GetDT answers the published step";
  // The variable loses coefficient * 0.25 and stops at 0: 2.0 - 0.25 = 1.75, 2.0 - 2 * 0.25 = 1.5,
  // and both 0.25 and the already negative -1.0 end at 0.
  for (auto [value, coefficient, expected] :
       {std::tuple{-1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 1.75f}, {0.25f, 1.0f, 0.0f}, {2.0f, 2.0f, 1.5f}}) {
    AIStack::Reset(0, 0);
    auto* variable = static_cast<float*>(AIStack::PushValue(&value, 4));
    ASSERT_TRUE(AIStack::PushReference(variable, 4));
    if (coefficient != 1.0f) Push(coefficient);
    ASSERT_TRUE(Returned(Call(coefficient != 1.0f ? 7158 : 7157)));
    EXPECT_EQ(*variable, expected) << value << " " << coefficient;
  }
  // A local of the test is outside script memory, so the reference is refused and the value stays
  // 4.0.
  float outside = 4.0f;
  AIStack::Reset(0, 0);
  ASSERT_TRUE(AIStack::PushReference(&outside, 4));
  EXPECT_EQ(Call(7157), kAIExitAbort);
  EXPECT_EQ(outside, 4.0f);
  context->mf_FrameStep = savedStep;
  // The test clock has to be taken out before TIM_Init, which would otherwise start the timer over
  // on it.
  TIM_SetCounterSource(nullptr, 0);
  TIM_Init();
  app::g_Options.m_MaxFrameTime = savedMax;
  app::g_Options.m_ForcedFrameTime = savedForced;
}

// An instance on a two-model chain with one rule, built in memory.
class TrackFunctionTest : public CoreLibraryTest {
 protected:
  void SetUp() override {
    CoreLibraryTest::SetUp();
    models_ = scriptio::NewArray<AIModel>(2);
    functions_ = scriptio::NewArray<AIFunction>(3);
    tables_ = scriptio::NewArray<AIFunction*>(2);
    rules_ = scriptio::NewArray<AIRule>(2);
    lists_ = scriptio::NewArray<AIProcList>(1);
    listTable_ = scriptio::NewArray<AIProcList*>(1);
    cells_ = scriptio::NewArray<AICell>(3);
    ASSERT_NE(cells_, nullptr);
    // Root model 0x10 with "Walk" (overridable) and "Stand"; derived model
    // 0x20 redefines "Walk".
    std::strcpy(functions_[0].mac_Name, "Walk");
    functions_[0].mu16_Flags = AIFunction::kFlagOverridable;
    std::strcpy(functions_[1].mac_Name, "Stand");
    std::strcpy(functions_[2].mac_Name, "Walk");
    // One cell for each function, so that a resume pointer tells which function it belongs to.
    for (int i = 0; i < 3; ++i) functions_[i].mp_Cells = &cells_[i];
    models_[0].m_Key = 0x10;
    models_[0].mpp_Functions = tables_;
    tables_[0] = &functions_[0];
    tables_[1] = &functions_[1];
    models_[0].mu32_FunctionCount = 2;
    // The list hangs on the root model only, so an instance of the derived model finds it just by
    // following mp_Father.
    lists_[0].m_Key = 0x30;
    listTable_[0] = &lists_[0];
    models_[0].mpp_ProcLists = listTable_;
    models_[0].mu32_ProcListCount = 1;
    models_[1].m_Key = 0x20;
    models_[1].mp_Father = &models_[0];
    derivedTable_ = scriptio::NewArray<AIFunction*>(1);
    derivedTable_[0] = &functions_[2];
    models_[1].mpp_Functions = derivedTable_;
    models_[1].mu32_FunctionCount = 1;
    instance_ = new (std::nothrow) Modifier_SCR;
    ASSERT_NE(instance_, nullptr);
    instance_->mp_Model = &models_[1];
    rules_[0].mpsz_Name = names_[0];
    rules_[1].mpsz_Name = names_[1];
    records_ = scriptio::NewArray<Modifier_SCR::RuleRecord>(2);
    for (uint32_t i = 0; i < 2; ++i) records_[i] = {Modifier_SCR::RuleRecord::kActive, &rules_[i], 0, 0.0f, i, nullptr,
                                                    nullptr};
    instance_->mp_Rules = records_;
    instance_->mu32_RuleCount = 2;
    AIContext::Get()->BeginInstance(instance_);
  }
  void TearDown() override {
    // The model and rules are blocks of this fixture, freed below. The instance has to let go of
    // them first, so that its destructor does not reach them.
    instance_->mp_Model = nullptr;
    instance_->mp_Rules = nullptr;
    instance_->mu32_RuleCount = 0;
    delete instance_;
    for (void* block : {static_cast<void*>(models_), static_cast<void*>(functions_), static_cast<void*>(tables_),
                        static_cast<void*>(derivedTable_), static_cast<void*>(rules_), static_cast<void*>(lists_),
                        static_cast<void*>(listTable_), static_cast<void*>(cells_), static_cast<void*>(records_)})
      scriptio::FreeBlock(block);
    CoreLibraryTest::TearDown();
  }
  AIFrame& Frame() { return AIContext::Get()->CurrentFrame(); }
  static void PushWord(const void* p) { Push(script::ToWord(p)); }
  // Pushes a rule argument of 68 bytes: a name of 64 and a cached record index of 4. The value
  // starts out zeroed and at most 63 characters are copied, so the name stays terminated.
  void PushRule(const char* name, uint32_t cached = 0) {
    struct {
      char name[64];
      uint32_t index;
    } value{};
    std::strncpy(value.name, name, 63);
    value.index = cached;
    ASSERT_NE(AIStack::PushValue(&value, 68), nullptr);
  }

  AIModel* models_ = nullptr;
  AIFunction* functions_ = nullptr;
  AIFunction** tables_ = nullptr;
  AIFunction** derivedTable_ = nullptr;
  AIRule* rules_ = nullptr;
  AIProcList* lists_ = nullptr;
  AIProcList** listTable_ = nullptr;
  AICell* cells_ = nullptr;
  Modifier_SCR::RuleRecord* records_ = nullptr;
  char names_[2][8] = {"Patrol", "Rest"};
  Modifier_SCR* instance_ = nullptr;
};

TEST_F(TrackFunctionTest, TrackChangesResolveOverridesAndKeepOrClearTheSlotValues) {
  Modifier_SCR::Track& slot = instance_->ma_Tracks[1];
  slot.mf_RequestedTimer = 3.0f;
  slot.mf_Value = 4.0f;
  // SCR_TrackChange (slot 1, root "Walk"): the derived "Walk", timer and
  // value cleared.
  Push(int32_t{1});
  PushWord(&functions_[0]);
  ASSERT_TRUE(Returned(Call(7100)));
  // The root's Walk is flagged overridable, so the name is looked up from the instance's own
  // model, where functions_[2] is found.
  EXPECT_EQ(slot.mp_Requested, &functions_[2]);
  EXPECT_EQ(slot.mp_RequestedResume, functions_[2].mp_Cells);
  EXPECT_EQ(slot.mf_RequestedTimer, 0.0f);
  EXPECT_EQ(slot.mf_Value, 0.0f);
  // Not overridable: used as it is. Slots outside 0 to 4 change nothing.
  Push(int32_t{1});
  PushWord(&functions_[1]);
  ASSERT_TRUE(Returned(Call(7100)));
  EXPECT_EQ(slot.mp_Requested, &functions_[1]);
  Push(int32_t{5});
  PushWord(&functions_[0]);
  ASSERT_TRUE(Returned(Call(7100)));
  // Running slot 1: SCR_TrackCurChangeNow keeps timer and value, exit 5.
  Frame().mi32_TrackSlot = 1;
  slot.mf_RequestedTimer = 2.0f;
  slot.mf_Value = 1.0f;
  PushWord(&functions_[0]);
  EXPECT_EQ(Call(7102), kAIExitRestartSlot);
  EXPECT_EQ(slot.mp_Requested, &functions_[2]);
  EXPECT_EQ(slot.mf_RequestedTimer, 2.0f);
  EXPECT_EQ(slot.mf_Value, 1.0f);
  // Getters, stop, transition test.
  ASSERT_TRUE(Returned(Call(7136)));
  // The getter answers the resolved function, not the root's Walk that was passed in.
  EXPECT_EQ(PopValue<script::Word>(), script::ToWord(&functions_[2]));
  Push(int32_t{1});
  ASSERT_TRUE(Returned(Call(7103)));
  EXPECT_EQ(slot.mp_Requested, nullptr);
  Push(int32_t{1});
  ASSERT_TRUE(Returned(Call(7148)));
  EXPECT_EQ(PopValue<script::Word>(), 0u);
  Frame().mu32_StartMode = 4;
  Push(int32_t{6});
  ASSERT_TRUE(Returned(Call(7196)));
  // The answer is the bits shared by start mode and argument, 4 & 6 = 4, not a plain 1.
  EXPECT_EQ(PopValue<int32_t>(), 4);
}

TEST_F(TrackFunctionTest, ModelQueriesWalkTheChain) {
  // 7132 looks for a model key and 7133 for a procedure list key, in the instance's model and its
  // father. 0x30 is a list and 0x10 a model, so each is unknown to the other function.
  struct Case {
    uint32_t number;
    uint32_t key;
    int32_t expected;
  };
  for (const Case& c : {Case{7132, 0x20, 1}, Case{7132, 0x10, 1}, Case{7132, 0x30, 0}, Case{7133, 0x30, 1},
                        Case{7133, 0x10, 0}}) {
    Push(c.key);
    ASSERT_TRUE(Returned(Call(c.number)));
    EXPECT_EQ(PopValue<int32_t>(), c.expected) << c.number << " " << c.key;
  }
  ASSERT_TRUE(Returned(Call(7146)));
  EXPECT_EQ(PopValue<uint32_t>(), 0x20u);
  instance_->mp_Model = nullptr;
  ASSERT_TRUE(Returned(Call(7146)));
  EXPECT_EQ(PopValue<uint32_t>(), big::InvalidKey);
}

TEST_F(TrackFunctionTest, RulesPauseByNameAndPauseThemselves) {
  using Rule = Modifier_SCR::RuleRecord;
  // The record is named Patrol, so the match ignores case.
  PushRule("patrol");
  ASSERT_TRUE(Returned(Call(7131)));
  EXPECT_EQ(records_[0].mu32_Flags, Rule::kPaused);
  // An extra flag shows that pausing and resuming change just kPaused: the second pause keeps
  // kChosen, and the resume leaves it as the only flag.
  records_[0].mu32_Flags |= Rule::kChosen;
  PushRule("Patrol");
  ASSERT_TRUE(Returned(Call(7131)));  // twice: as after the first pause
  EXPECT_EQ(records_[0].mu32_Flags, Rule::kPaused | Rule::kChosen);
  PushRule("Nobody");
  ASSERT_TRUE(Returned(Call(7131)));
  EXPECT_EQ(records_[1].mu32_Flags, Rule::kActive);
  // A damaged cached index is looked up again instead of trusted.
  PushRule("Patrol", 900);
  ASSERT_TRUE(Returned(Call(7130)));
  EXPECT_EQ(records_[0].mu32_Flags, Rule::kChosen);
  // The running rule pauses itself and ends its exec part.
  Frame().mi32_RuleState = 1;
  EXPECT_EQ(Call(7137), kAIExitEndTrack);
  EXPECT_EQ(records_[1].mu32_Flags, Rule::kPaused);
  Frame().mi32_RuleState = 7;
  EXPECT_EQ(Call(7137), kAIExitEndTrack);  // no such state: nothing written
}

TEST_F(TrackFunctionTest, InstanceValuesAndMainActorsIgnoreIndexesOutsideTheirTables) {
  // The tables have four entries, 0 to 3, so 4 is the first index past the end. Outside, the
  // setters return normally and the getters answer 0, so a script goes on running.
  for (int32_t i : {0, 3, 4, -1}) {
    SCOPED_TRACE(i);
    const bool inside = i >= 0 && i < 4;
    AIStack::Reset(0, 0);
    Push(i);
    Push(int32_t{70 + i});
    ASSERT_TRUE(Returned(Call(7114)));
    Push(i);
    Push(mth::Vector3{1.0f, 2.0f, float(i)});
    ASSERT_TRUE(Returned(Call(7116)));
    Push(i);
    ASSERT_TRUE(Returned(Call(7117)));
    EXPECT_EQ(PopValue<int32_t>(), inside ? 70 + i : 0);
    Push(i);
    ASSERT_TRUE(Returned(Call(7119)));
    EXPECT_EQ(PopValue<mth::Vector3>().z, inside ? float(i) : 0.0f);
    Push(i);
    PushWord(instance_);
    ASSERT_TRUE(Returned(Call(7109)));
    Push(i);
    ASSERT_TRUE(Returned(Call(7111)));
    EXPECT_EQ(PopValue<script::Word>(), inside ? script::ToWord(instance_) : 0u);
    Push(i);
    // Function 7110 empties the entry that 7109 filled, so the second read gives 0 for inside
    // indexes too.
    ASSERT_TRUE(Returned(Call(7110)));
    Push(i);
    ASSERT_TRUE(Returned(Call(7111)));
    EXPECT_EQ(PopValue<script::Word>(), 0u);
  }
  ASSERT_TRUE(Returned(Call(7106)));  // SCR_MdfMe
  EXPECT_EQ(PopValue<script::Word>(), script::ToWord(instance_));
  ASSERT_TRUE(Returned(Call(7197)));  // SCR_IsUnivActive
  EXPECT_EQ(PopValue<int32_t>(), 1);
}

}  // namespace
