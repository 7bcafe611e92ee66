// The frame work of script instances (tracks with their timers and
// replaced tracks, rules with their conditions, groups and sectors) and the
// control-flow and call keywords, on models served through the preloader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "kernel/config/engineconfig.h"
#include "kernel/spatial/spatialregistry.h"
#include "kernel/time/timer.h"
#include "script/controlopcodes.h"
#include "script/frameservice.h"
#include "script/instanceexec.h"
#include "script/services.h"
#include "script/scriptreader.h"
#include "script/worldlink.h"
#include "scriptdatatestsupport.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace {

using scriptdata::Assembler;

// Test functions (owner 0xFFFF): each records the running frame's rule
// state (or track slot + 100) with its own mark.
constexpr uint32_t kExecMarkId = AIFunctionId(9640, kAINoOwner);
constexpr uint32_t kExecCondId = AIFunctionId(9641, kAINoOwner);  // pushes g_ExecCond[operand-free index 0]
constexpr uint32_t kExecCond1Id = AIFunctionId(9642, kAINoOwner);
constexpr uint32_t kExecChangeNowId = AIFunctionId(9643, kAINoOwner);
constexpr uint32_t kExecPushTrackId = AIFunctionId(9644, kAINoOwner);
// A library function that stops its script, and an id no one registers.
constexpr uint32_t kExecStopsId = AIFunctionId(9645, kAINoOwner);
constexpr uint32_t kExecStopsKeywordId = AIFunctionId(9646, kAINoOwner);
constexpr uint32_t kExecUnregisteredId = AIFunctionId(9699, kAINoOwner);

struct ExecLog {
  std::vector<int32_t> marks;
  int32_t conditions[2] = {};
  AIFunction* changeTo = nullptr;
  Gao* homeObject = nullptr;
};
ExecLog* g_pExecLog = nullptr;

AIResult ExecMark(AICell* instruction) {
  const AIFrame& frame = AIContext::Get()->CurrentFrame();
  g_pExecLog->marks.push_back(frame.mi32_RuleState >= 0 ? frame.mi32_RuleState : 100 + frame.mi32_TrackSlot);
  g_pExecLog->homeObject = AIContext::Get()->mp_HomeObject;
  return AINext(instruction, 1);
}
AIResult ExecPushTrack(AICell* instruction) {
  const script::Word word = script::ToWord(g_pExecLog->changeTo);
  return AIStack::PushValue(&word, 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}
template <int Which>
AIResult ExecCond(AICell* instruction) {
  return AIStack::PushValue(&g_pExecLog->conditions[Which], 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}
// What a "change the running slot now" function does.
AIResult ExecChangeNow(AICell*) {
  AIContext* context = AIContext::Get();
  auto* instance = reinterpret_cast<Modifier_SCR*>(context->CurrentFrame().m_Instance);
  Modifier_SCR::Track& slot = instance->ma_Tracks[context->CurrentFrame().mi32_TrackSlot];
  slot.mp_Requested = g_pExecLog->changeTo;
  slot.mp_RequestedResume = g_pExecLog->changeTo->mp_Cells;
  return kAIExitRestartSlot;
}

class ExecWorldLink final : public script::WorldLinkInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::WorldLinkInterface>(this, id); }
  Gao* ResolveGaoKey(big::Key) override { return nullptr; }
  void RemoveGlobalCallbacksOf(void*) override {}
  GlobalCallback* AddGlobalCallback(Modifier*, uint32_t, void (*)(GlobalCallback*, void*), uint32_t,
                                    const uintptr_t*, uint32_t) override {
    return nullptr;
  }
  void RemoveGlobalCallback(GlobalCallback*) override {}
  bool AreScriptCallbacksOn() override { return false; }
  bool IsSectorInactive(uint32_t sector) override { return sector == 7; }
};

constexpr uint32_t kExecModel = 0x3100, kExecFather = 0x3101, kExecInstance = 0x3600, kExecRules = 0x3400,
                   kExecProcs = 0x3500, kExecFatherProcs = 0x3501, kExecFunctionBase = 0x3200;

class InstanceExecTest : public scriptdatatest::ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    AIControlOpcodes_Register(0);
    AIVoidKeywords_Register(0);
    for (auto [id, handler] : {std::pair{kExecMarkId, &ExecMark}, {kExecCondId, &ExecCond<0>},
                               {kExecCond1Id, &ExecCond<1>}, {kExecChangeNowId, &ExecChangeNow},
                               {kExecPushTrackId, &ExecPushTrack}})
      AIFunctionRegistry::Register(scripttest::TestFunctionRecord(id, handler));
    g_pExecLog = &log_;
    savedRandom_ = mth::FastRandom::GetState();
  }
  void TearDown() override {
    if (instance_ != nullptr) instance_->Unregister(true);
    mth::FastRandom::SetState(savedRandom_);
    g_pExecLog = nullptr;
    ScriptFilesTest::TearDown();
  }

  // A model whose functions are the given codes (the first five start the
  // track slots) and whose rule list holds the given rules.
  Modifier_SCR* Build(const std::vector<std::vector<uint32_t>>& functions, const std::vector<scriptdata::Rule>& rules = {},
                      const std::vector<uint32_t>& groups = {}, const char* modelName = nullptr) {
    // Each build has keys of its own: the preloader may still know the
    // previous build's.
    const uint32_t base = 0x10000 * ++builds_;
    scriptdata::Model model;
    if (modelName != nullptr) model.names = std::pair<std::string, std::string>{modelName, ""};
    for (size_t i = 0; i < functions.size(); ++i) {
      const uint32_t key = base + kExecFunctionBase + static_cast<uint32_t>(i);
      Serve(key, scriptdata::FunctionFile("F" + std::to_string(i), nullptr, functions[i]));
      model.parts.push_back({key, 0, -1});
    }
    if (!rules.empty()) {
      Serve(base + kExecRules, scriptdata::RuleListFile(3, rules, groups));
      model.parts.push_back({base + kExecRules, 0, -3});
    }
    Serve(base + kExecModel, scriptdata::ModelFile(model));
    Serve(base + kExecInstance, scriptdata::InstanceFile(base + kExecModel, nullptr));
    instance_ = LoadInstance(base + kExecInstance);
    return instance_;
  }
  AIFunction* Function(uint32_t i) { return instance_->mp_Model->mpp_Functions[i]; }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) instance_->Apply(kStep);
  }
  static std::vector<uint32_t> Code(Assembler& a) { return a.Words(); }

  ExecLog log_;
  Modifier_SCR* instance_ = nullptr;
  uint32_t builds_ = 0;
  // The step of every frame the tests run.
  static constexpr float kStep = 0.25f;
  uint32_t savedRandom_ = 0;
};

std::vector<std::string>* g_pExecLogLines = nullptr;
void KeepExecLogLine(const char* text) { g_pExecLogLines->push_back(text); }
AIResult ExecStops(AICell*) { return kAIExitAbort; }

// Code that names an id no library registered, and an instruction that
// stops its script (a library call, a keyword), each say so once in the
// log, naming the script's model and code: all used to end the script's
// work without a word.
TEST_F(InstanceExecTest, AnUnregisteredIdAndAStoppingInstructionAreLoggedOnceWithTheScript) {
  AIFunctionRecord stops = scripttest::TestFunctionRecord(kExecStopsId, &ExecStops);
  stops.mu32_Kind = kAIKindLibraryFunction;
  stops.mpsz_Name = "TEST_Stops";
  AIFunctionRegistry::Register(stops);
  AIFunctionRecord keyword = scripttest::TestFunctionRecord(kExecStopsKeywordId, &ExecStops);
  keyword.mu32_Kind = kAIKindKeyword;
  keyword.mpsz_Name = "TEST_Keyword";
  AIFunctionRegistry::Register(keyword);
  std::vector<std::string> lines;
  g_pExecLogLines = &lines;
  const EngineLogSink previous = APP_SetLogSink(&KeepExecLogLine);
  Assembler stopping, stoppingKeyword, unknown;
  stopping.Id(kExecMarkId).Id(kExecStopsId).Id(kExecMarkId);
  stoppingKeyword.Id(kExecStopsKeywordId).Id(kExecMarkId);
  // Never run (it starts no track slot); named twice, logged once.
  unknown.Id(kExecUnregisteredId).Id(kExecMarkId).Id(kExecUnregisteredId);
  const bool built = Build({Code(stopping), {}, {}, {}, {}, Code(unknown)}, {}, {}, "Stopper") != nullptr;
  Frames(3);
  const uint32_t stopperModel = 0x10000 * builds_ + kExecModel;
  if (instance_ != nullptr) instance_->Unregister(true);
  instance_ = nullptr;
  const bool builtKeyword = Build({Code(stoppingKeyword)}, {}, {}, "Keyworder") != nullptr;
  Frames(2);
  APP_SetLogSink(previous);
  g_pExecLogLines = nullptr;
  ASSERT_TRUE(built && builtKeyword);
  // The stop ends each frame's work before the second mark.
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{100, 100, 100}));
  char unregistered[160];
  std::snprintf(unregistered, sizeof(unregistered),
                "Script Stopper (%08X), F5: function id %08X (number 9699, kind 65535) is not registered",
                stopperModel, kExecUnregisteredId);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       unregistered,
                       "Script F0: TEST_Stops stopped the script (an argument or the receiver does not fit it)",
                       "Script F0: TEST_Keyword stopped the script (an argument or the receiver does not fit it)"}));
}

TEST_F(InstanceExecTest, TracksSleepYieldAndRestartByTheirExitCodes) {
  Assembler waits, meta, during;
  // Slot 0: mark, sleep 0.5 s, mark; then from the start again.
  waits.Id(kExecMarkId).Float(0.5f).Op("wait").Id(kExecMarkId);
  // Slot 1: meta with cell 1 = 2 resumes right after itself next frame.
  meta.Id(kExecMarkId).Op("meta", {2}).Id(kExecMarkId).Id(kExecMarkId).Op("returntrack");
  // Slot 2: a during block of 0.5 s runs once per frame (meta at cell 7
  // yields back to the test at cell 3), then leaves and aborts.
  during.Float(0.5f).Op("duringinit").Label("loop").Op("during").Jump("jumpfalsesp", "out");
  during.Id(kExecMarkId).Op("meta", {static_cast<uint32_t>(-4)}).Label("out").Op("returninstance");
  ASSERT_NE(Build({Code(waits), Code(meta), Code(during)}), nullptr);
  Frames(4);
  // Per frame: 100 = slot 0, 101 = slot 1, 102 = slot 2.
  const std::vector<int32_t> expected = {100, 101, 102,       // frame 1
                                         101, 101, 102,       // frame 2: slot 0 sleeps (0.25 left)
                                         100, 101,            // frame 3: slot 0 wakes; the block ends
                                         100, 101, 101, 102}; // frame 4: the block starts again
  EXPECT_EQ(log_.marks, expected);
}

TEST_F(InstanceExecTest, ReplacedTrackFinishesOnlyWhenFlaggedAndRestartsAtOnceOnExitFive) {
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes);
    Assembler old, replacement, now;
    old.Id(kExecMarkId).Float(0.0f).Op("wait").Id(kExecMarkId).Float(0.0f).Op("wait").Id(kExecMarkId);
    replacement.Id(kExecCondId).Op("jumptestend").Op("return");  // no mark: counted through cond reads
    now.Id(kExecChangeNowId).Id(kExecMarkId);
    ASSERT_NE(Build({Code(old), {}, {}, {}, {}, Code(replacement), Code(now)}), nullptr);
    instance_->ma_Tracks[1] = instance_->ma_Tracks[2] = instance_->ma_Tracks[3] = instance_->ma_Tracks[4] =
        Modifier_SCR::Track{};
    if (finishes) Function(0)->mu16_Flags |= AIFunction::kFlagFinishWhenReplaced;
    Frames(1);
    instance_->ma_Tracks[0].mp_Requested = Function(5);
    instance_->ma_Tracks[0].mp_RequestedResume = Function(5)->mp_Cells;
    Frames(3);
    // Flagged: the old track resumes twice more (marks 100, 100) and the
    // new one runs meanwhile; unflagged, the old one stops at once.
    EXPECT_EQ(log_.marks, (finishes ? std::vector<int32_t>{100, 100, 100} : std::vector<int32_t>{100}));
    EXPECT_EQ(instance_->ma_Tracks[0].mp_Current, Function(5));
    // Exit code 5 restarts the slot in the same frame with its new track.
    log_ = ExecLog{};
    log_.changeTo = Function(0);
    Function(0)->mu16_Flags &= ~AIFunction::kFlagFinishWhenReplaced;
    instance_->ma_Tracks[0].mp_Requested = Function(6);
    instance_->ma_Tracks[0].mp_RequestedResume = Function(6)->mp_Cells;
    Frames(1);
    EXPECT_EQ(log_.marks, std::vector<int32_t>{100});  // the old track's first mark, same frame
    EXPECT_EQ(instance_->ma_Tracks[0].mp_Requested, Function(0));
    instance_->Unregister(true);
    instance_ = nullptr;
    log_ = ExecLog{};
  }
}

TEST_F(InstanceExecTest, RulesRunByConditionsGroupsAndSectors) {
  ExecWorldLink world;
  script::g_pWorldLink.Set(&world);
  const int32_t savedNoSectorApply = app::g_Options.m_NoSectorApply;
  app::g_Options.m_NoSectorApply = 0;
  auto rule = [](const char* name, uint16_t flags, uint16_t group, uint16_t order, uint16_t sector,
                 std::vector<uint32_t> in, std::vector<uint32_t> out) {
    scriptdata::Rule r(name, flags, group);
    r.thirdId = order;
    r.extra = sector;
    r.parts[0] = std::move(in);
    r.parts[1] = std::move(out);
    r.parts[2] = {kExecMarkId};
    return r;
  };
  // 0: free, in part reads condition 0; 1: out part reads condition 1
  // (true stops it); 2 and 3: mode-0 group 0 with equal order (3 wins);
  // 4: in a sector that is not active; 5: paused at start (flag 0x1).
  ASSERT_NE(Build({}, {rule("In", 0, 0xFFFF, 0, 0, {kExecCondId}, {}), rule("Out", 0, 0xFFFF, 0, 0, {}, {kExecCond1Id}),
                       rule("G0a", 0, 0, 5, 0, {}, {}), rule("G0b", 0, 0, 5, 0, {}, {}),
                       rule("Sector", 0, 0xFFFF, 0, 7, {}, {}), rule("Once", 1, 0xFFFF, 0, 0, {}, {kExecCond1Id})},
                  {0}),
            nullptr);
  Frames(1);
  // Running list: heads pushed, so the winner of the group runs first,
  // then the free rules in reverse array order.
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{3, 1}));
  EXPECT_FALSE(instance_->mp_Rules[2].mu32_Flags & Modifier_SCR::RuleRecord::kActive);
  EXPECT_EQ(instance_->mp_Groups[0].mi32_Choice, 5);
  // Condition 0 true: rule 0 becomes active; condition 1 true: rule 1
  // stops and, while true, never becomes a candidate again.
  log_.marks.clear();
  log_.conditions[0] = 1;
  log_.conditions[1] = 1;
  Frames(2);
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{3, 0, 3, 0}));
  // Rule 5 unpaused runs while its out part is false, then pauses itself.
  log_.marks.clear();
  log_.conditions[1] = 0;
  instance_->mp_Rules[5].mu32_Flags &= ~Modifier_SCR::RuleRecord::kPaused;
  Frames(1);
  log_.conditions[1] = 1;
  Frames(1);
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{3, 5, 1, 0, 3, 0}));
  EXPECT_TRUE(instance_->mp_Rules[5].mu32_Flags & Modifier_SCR::RuleRecord::kPaused);
  // With sectors ignored, the sector rule runs too.
  app::g_Options.m_NoSectorApply = 1;
  log_.marks.clear();
  Frames(1);
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{3, 4, 0}));
  app::g_Options.m_NoSectorApply = savedNoSectorApply;
  script::g_pWorldLink.Set(nullptr);
}

TEST_F(InstanceExecTest, GroupModesPickWinnersWithoutRepeatsAndAtRandom) {
  auto rule = [](const char* name, uint16_t order) {
    scriptdata::Rule r(name, 0, 0);
    r.thirdId = order;
    r.parts[2] = {kExecMarkId};
    return r;
  };
  struct Case {
    uint32_t mode;
    std::vector<int32_t> expected;
  };
  // Orders 3, 1, 1: mode 1 takes the first smallest, then the others in
  // turn (the leader that was beaten, rule 0, is deactivated and comes back
  // active next frame); modes 2 and 3 follow the shared generator.
  mth::FastRandom::SetState(0);
  std::vector<int32_t> randomPicks, noRepeatPicks;
  {
    uint32_t state = 0;
    auto next = [&] {
      state = (state * 3877 + 29573) & 0x1FFFF;
      return (state >> 8) ^ state;
    };
    for (int i = 0; i < 4; ++i) randomPicks.push_back(static_cast<int32_t>(next() % 3));
    state = 0;
    std::vector<bool> ran(3, false);
    for (int i = 0; i < 4; ++i) {
      std::vector<int32_t> open;
      for (int r = 0; r < 3; ++r)
        if (!ran[r]) open.push_back(r);
      if (open.empty()) {
        ran.assign(3, false);
        open = {0, 1, 2};
      }
      const int32_t pick = open[next() % open.size()];
      ran[pick] = true;
      noRepeatPicks.push_back(pick);
    }
  }
  for (const Case& c : {Case{1, {1, 2, 0, 1}}, Case{2, randomPicks}, Case{3, noRepeatPicks}}) {
    SCOPED_TRACE(c.mode);
    mth::FastRandom::SetState(0);
    ASSERT_NE(Build({}, {rule("A", 3), rule("B", 1), rule("C", 1)}, {c.mode}), nullptr);
    Frames(4);
    EXPECT_EQ(log_.marks, c.expected);
    instance_->Unregister(true);
    instance_ = nullptr;
    log_ = ExecLog{};
  }
}

TEST_F(InstanceExecTest, BranchesAndSwitches) {
  struct Case {
    const char* what;
    int32_t value;
    std::vector<int32_t> stack;  // what remains, bottom first
  };
  auto run = [&](Assembler& a) {
    AIContext::Get()->BeginInstance(nullptr);
    AICell* cells = a.Cells();
    EXPECT_NE(cells, nullptr);
    AIInterpreter::Run(nullptr, nullptr, nullptr, 0, cells);
    std::vector<int32_t> stack;
    for (uint32_t i = AIStack::GetDepth(); i > 0; --i) {
      int32_t v;
      std::memcpy(&v, AIStack::Peek(i - 1), 4);
      stack.push_back(v);
    }
    return stack;
  };
  // jumpand / jumpor: the tested value decides or the next operand does.
  for (auto [op, value, expected] : {std::tuple{"jumpand", 0, std::vector<int32_t>{0, 11}},
                                     {"jumpand", 5, {1}}, {"jumpor", 3, {1, 11}}, {"jumpor", 0, {1}},
                                     {"jumpfalse", 0, {0, 11}}, {"jumpfalsesp", 0, {11}},
                                     {"jumptrue", 2, {2, 11}}, {"jumptruesp", 0, {1}}, {"jumpff", 4, {4, 0, 11}}}) {
    SCOPED_TRACE(std::string(op) + " " + std::to_string(value));
    Assembler a;
    a.Int(value).Jump(op, "end").Int(7).Op("jumptestend").Jump("jump", "done").Label("end").Int(11).Label("done");
    // Fall-through paths end with jumptestend's 1 for the 7.
    EXPECT_EQ(run(a), expected);
  }
  // Switch: repeated case values take the later entry; no default falls
  // past the table; a default is taken when given.
  for (auto [key, withDefault, expected] : {std::tuple{2, false, 22}, {1, false, 10}, {9, false, 0}, {9, true, 99}}) {
    Assembler a;
    a.Int(key).Switch({{1, "one"}, {2, "two_a"}, {2, "two_b"}}, withDefault ? "dflt" : "");
    a.Int(0).Jump("jump", "done");
    a.Label("one").Int(10).Jump("jump", "done");
    a.Label("two_a").Int(21).Jump("jump", "done");
    a.Label("two_b").Int(22).Jump("jump", "done");
    a.Label("dflt").Int(99).Label("done");
    EXPECT_EQ(run(a), std::vector<int32_t>{expected}) << key << " " << withDefault;
  }
}

TEST_F(InstanceExecTest, CallsByNameUseCachesGlobalListsAndSkipUnresolvedNames) {
  // The callee takes one argument into its local 0, returns it + 1.
  Assembler callee;
  callee.Op("popproc", {4, 0}).Op("localvar", {0}).Int(1).Op("intplus").Op("returnpp", {4});
  auto locals = std::make_shared<scriptdata::VarDesc>();
  locals->entries = {scriptdatatest::IntVar(0, "x", 0)};
  locals->bufferSize = 4;
  scriptdata::Procedure addOne{"AddOne", 0x1, locals, callee.Words()};
  Assembler global;
  global.Id(kExecMarkId);
  Serve(kExecProcs, scriptdata::ProcListFile(nullptr, {addOne}));
  Serve(kExecFatherProcs, scriptdata::ProcListFile(nullptr, {{"FromGlobal", 0x1, nullptr, global.Words()}}));
  Assembler track;
  track.Op("inprocstack").Int(41).Named("call", {0xFFFFFFFF}, "AddOne").Op("outprocstack");
  track.Op("inprocstack").Int(1).Named("vcall", {0xFFFFFFFF}, "AddOne").Op("outprocstack");  // remembered
  track.Named("call", {0xFFFFFFFF}, "Missing").Named("call", {0xFFFFFFFF}, "FromGlobal");
  track.Named("csignal", {0xFFFFFFFF}, "AddOne").Op("returninstance");
  scriptdata::Model model;
  Serve(kExecFunctionBase, scriptdata::FunctionFile("T", nullptr, track.Words()));
  model.parts = {{kExecFunctionBase, 0, -1}, {kExecProcs, 0, -2}};
  Serve(kExecModel, scriptdata::ModelFile(model));
  Serve(kExecInstance, scriptdata::InstanceFile(kExecModel, nullptr));
  // The global list comes through the preloader like a global library's.
  auto* list = LoadThrough<AIProcList>(kExecFatherProcs, ScriptProcList_Read);
  ASSERT_NE(list, nullptr);
  ScriptProcList_InstantiateGlobal(list);
  auto** lists = scriptio::NewArray<AIProcList*>(1);
  lists[0] = list;
  ScriptGlobalLists_Set(lists, 1);
  instance_ = LoadInstance(kExecInstance);
  ASSERT_NE(instance_, nullptr);
  for (int slot = 1; slot < 5; ++slot) instance_->ma_Tracks[slot] = Modifier_SCR::Track{};
  AICell* cells = Function(0)->mp_Cells;
  Frames(1);
  // The first call left 42 for its statement, which outprocstack dropped;
  // the global procedure ran (mark of slot 0); the missing one was skipped.
  EXPECT_EQ(log_.marks, std::vector<int32_t>{100});
  // call keeps no resolution in the model, vcall does.
  AICell* vcall = cells + 12;  // inprocstack, int, call (3 + 2 name cells), outprocstack, inprocstack, int
  EXPECT_NE(ScriptModel_BucketFind(instance_->mp_Model, reinterpret_cast<uintptr_t>(vcall)), nullptr);
  EXPECT_EQ(ScriptModel_BucketFind(instance_->mp_Model, reinterpret_cast<uintptr_t>(cells + 3)), nullptr);
  // csignal left a signal of the resolved procedure on the stack.
  const auto* signal = static_cast<const AISignal*>(AIStack::Peek());
  ASSERT_NE(signal, nullptr);
  EXPECT_STREQ(signal->mac_ProcedureName, "AddOne");
  EXPECT_EQ(signal->mw_Instance, script::ToWord(instance_));
  EXPECT_EQ(signal->mu32_ListKey, kExecProcs);
  EXPECT_NE(signal->mw_Procedure, 0u);
}

TEST_F(InstanceExecTest, CallResultReachesTheCallerAndAbortsStayWithTheirInstance) {
  Assembler callee, aborts;
  callee.Op("popproc", {4, 0}).Op("localvar", {0}).Int(1).Op("intplus").Op("returnpp", {4});
  aborts.Id(kExecMarkId).Op("returninstance");
  auto locals = std::make_shared<scriptdata::VarDesc>();
  locals->entries = {scriptdatatest::IntVar(0, "x", 0)};
  locals->bufferSize = 4;
  Serve(kExecProcs, scriptdata::ProcListFile(nullptr, {{"AddOne", 0x1, locals, callee.Words()},
                                                      {"Abort", 0x1, nullptr, aborts.Words()}}));
  Assembler track;
  // The result of AddOne(41) is the wait time's source: 42 > 0 checks it
  // reached the caller's stack; Abort (same instance) ends the frame.
  track.Op("inprocstack").Int(41).Named("call", {0xFFFFFFFF}, "AddOne").Int(42).Op("intequal");
  track.Jump("jumpfalsesp", "bad").Id(kExecMarkId).Label("bad");
  track.Named("call", {0xFFFFFFFF}, "Abort").Id(kExecMarkId);
  scriptdata::Model model;
  Serve(kExecFunctionBase, scriptdata::FunctionFile("T", nullptr, track.Words()));
  Serve(kExecFunctionBase + 1, scriptdata::FunctionFile("U", nullptr, {kExecMarkId}));
  model.parts = {{kExecFunctionBase, 0, -1}, {kExecFunctionBase + 1, 0, -1}, {kExecProcs, 0, -2}};
  Serve(kExecModel, scriptdata::ModelFile(model));
  Serve(kExecInstance, scriptdata::InstanceFile(kExecModel, nullptr));
  instance_ = LoadInstance(kExecInstance);
  ASSERT_NE(instance_, nullptr);
  Frames(1);
  // 100: the result was 42; 100: Abort's own mark; slot 1 never ran.
  EXPECT_EQ(log_.marks, (std::vector<int32_t>{100, 100}));
}

TEST_F(InstanceExecTest, KeywordsSitAtTheirIdsAndVoidNumbersAbort) {
  AIFunctionRegistry::Free();
  ASSERT_TRUE(AIValueTypes_Register());
  AIFunctionRegistry::SetDeferredSort(true);
  Modifier_SCR library;
  library.RegisterAILibrary();
  AIFunctionRegistry::SetDeferredSort(false);
  uint32_t keywords = 0, fields = 0, voids = 0;
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(i);
    keywords += record->mu32_Kind == kAIKindKeyword;
    fields += record->mu32_Kind == kAIKindFieldKeyword;
    if (record->mu32_Kind == kAIKindKeyword && std::strcmp(record->mpsz_Name, "SCR_eval_Void") == 0) {
      ++voids;
      EXPECT_EQ(record->mp_Wrapper(nullptr), kAIExitAbort);
    }
  }
  EXPECT_EQ(keywords, 206u);
  EXPECT_EQ(fields, 40u);
  EXPECT_EQ(voids, 25u);
  for (auto [number, name] : {std::pair{2003u, "SCR_eval_KEYWORD_switch"}, {2072u, "SCR_eval_KEYWORD_returninstance"},
                              {2813u, "SCR_eval_KEYWORD_mmcall"}, {3165u, "SCR_eval_KEYWORD_jumptestend"},
                              {3118u, "SCR_eval_KEYWORD_csignal"}, {2062u, "SCR_eval_KEYWORD_ultramdf"}}) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mu32_Id, AIFunctionId(number));
    EXPECT_STREQ(record->mpsz_Name, name);
  }
  EXPECT_EQ(AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(2072)))->mp_Wrapper(nullptr), kAIExitAbort);
  for (uint32_t number : {2008u, 2048u, 4065u, 4069u, 6023u, 7302u})
    EXPECT_EQ(AIFunctionRegistry::IndexOf(AIFunctionId(number)), 0u) << number;
}

TEST_F(InstanceExecTest, UniverseLoadsOnlyFromAValidModel) {
  scriptdata::Model model;
  Serve(kExecFunctionBase, scriptdata::FunctionFile("U", nullptr, {kExecMarkId}));
  model.parts = {{kExecFunctionBase, 0, -1}};
  Serve(kExecModel, scriptdata::ModelFile(model));
  Serve(kExecFather, {1, 2, 3});  // not a model
  EXPECT_FALSE(AIUniverse_LoadKey(kExecFather));
  EXPECT_FALSE(AIUniverse_LoadKey(big::InvalidKey));
  EXPECT_EQ(AIUniverse_GetInstance(), nullptr);
  ASSERT_TRUE(AIUniverse_LoadKey(kExecModel));
  Modifier_SCR* universe = AIUniverse_GetInstance();
  ASSERT_NE(universe, nullptr);
  EXPECT_EQ(universe->mp_Model->m_Key, kExecModel);
  universe->Apply(kStep);
  EXPECT_EQ(log_.marks, std::vector<int32_t>{100});
  AIUniverse_Release();
  EXPECT_EQ(AIUniverse_GetInstance(), nullptr);
}

// The world's object pass runs the universe's frame step through the
// script frame service, unless start-up turned the model pass off.
TEST_F(InstanceExecTest, TheWorldsObjectPassStepsTheUniverse) {
  scriptdata::Model model;
  Serve(kExecFunctionBase, scriptdata::FunctionFile("U", nullptr, {kExecMarkId}));
  model.parts = {{kExecFunctionBase, 0, -1}};
  Serve(kExecModel, scriptdata::ModelFile(model));
  script::FrameService frame;
  world::g_pScriptFrame.Set(&frame);
  {
    WorldManager world;
    world.UpdateObjects();  // no universe yet
    EXPECT_TRUE(log_.marks.empty());
    ASSERT_TRUE(AIUniverse_LoadKey(kExecModel));
    world.UpdateObjects();
    world.UpdateObjects();
    EXPECT_EQ(log_.marks, (std::vector<int32_t>{100, 100}));
    world.ClearFlags(WorldManager::kFlagModelPass);
    world.UpdateObjects();
    EXPECT_EQ(log_.marks.size(), 2u);
  }
  world::g_pScriptFrame.Set(nullptr);
  AIUniverse_Release();
}

TEST_F(InstanceExecTest, StartupFindsTheConfiguredUniverseValidOnlyWhenItsModelLoads) {
  scriptdata::Model model;
  Serve(kExecModel, scriptdata::ModelFile(model));
  Serve(kExecFather, {1, 2, 3});  // not a model
  script::Services services;
  script::g_pServices.Set(&services);
  Serve(kExecProcs, scriptdata::ProcListFile(nullptr, {{"G", 0x1, nullptr, {kExecMarkId}}}));
  Serve(0x3700, scriptdata::ResourceFile({}, {{kExecProcs, 0, -1}}));
  for (auto [text, valid] : {std::pair{"SCR_Universe = 0x3100\nSCR_GlobalLibrary = 0x3700\n", true},
                             {"SCR_Universe = 0x3101\n", false}, {"SCR_Other = 1\n", false}}) {
    SCOPED_TRACE(text);
    CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
    bool reported = !valid;
    APP_ProcessConfig(&reported);
    EXPECT_EQ(reported, valid);
    EXPECT_EQ(AIUniverse_GetInstance() != nullptr, valid);
    EXPECT_EQ(ScriptGlobalLists_Count(), valid ? 1u : 0u);
    CFG_Free(0);
    services.ReleaseUniverse();
  }
  SpatialRegistry_Shutdown();
  script::g_pServices.Set(nullptr);
}

// The configuration processed again frees the script instances first: a
// configuration whose universe names no model leaves no universe of the
// previous one running, and shutdown's release of the models leaves no
// global procedure list.
TEST_F(InstanceExecTest, ProcessingTheConfigurationAgainStartsFromNoUniverse) {
  scriptdata::Model model;
  Serve(kExecModel, scriptdata::ModelFile(model));
  Serve(kExecProcs, scriptdata::ProcListFile(nullptr, {{"G", 0x1, nullptr, {kExecMarkId}}}));
  Serve(0x3700, scriptdata::ResourceFile({}, {{kExecProcs, 0, -1}}));
  script::Services services;
  script::g_pServices.Set(&services);
  struct Step {
    const char* config;
    bool universe;
    uint32_t lists;
  } steps[] = {
      {"SCR_Universe = 0x3100\nSCR_GlobalLibrary = 0x3700\n", true, 1},
      {"SCR_Universe = 0x3101\nSCR_GlobalLibrary = 0x3700\n", false, 1},
      {"SCR_Universe = 0x3100\n", true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.config);
    CFG_LoadText(step.config, static_cast<uint32_t>(std::strlen(step.config)));
    bool valid = !step.universe;
    APP_ProcessConfig(&valid);
    EXPECT_EQ(valid, step.universe);
    EXPECT_EQ(AIUniverse_GetInstance() != nullptr, step.universe);
    EXPECT_EQ(ScriptGlobalLists_Count(), step.lists);
    CFG_Free(0);
  }
  CFG_LoadText(steps[0].config, static_cast<uint32_t>(std::strlen(steps[0].config)));
  APP_ProcessConfig(nullptr);
  CFG_Free(0);
  ASSERT_EQ(ScriptGlobalLists_Count(), 1u);
  services.FreeInstances();
  services.ReleaseModels();
  EXPECT_EQ(AIUniverse_GetInstance(), nullptr);
  EXPECT_EQ(ScriptGlobalLists_Count(), 0u);
  services.ReleaseUniverse();
  SpatialRegistry_Shutdown();
  script::g_pServices.Set(nullptr);
}

TEST_F(InstanceExecTest, GlobalLibrariesLoadFromTheConfigurationAndResetFlaggedMembersAtWorldSwitch) {
  constexpr uint32_t kLibrary = 0x3700;
  auto members = std::make_shared<scriptdata::VarDesc>();
  members->entries = {scriptdatatest::IntVar(0, "kept", 0), scriptdatatest::IntVar(1, "reset", 4, AIVarEntry::kFlagPartialReset)};
  members->bufferSize = 8;
  members->init = {5, 6};
  Serve(kExecProcs, scriptdata::ProcListFile(members.get(), {{"G", 0x1, nullptr, {kExecMarkId}}}));
  // Only procedure-list references of type -1 that are parts count.
  Serve(kLibrary, scriptdata::ResourceFile({}, {{kExecProcs, 0, -1}, {kExecFatherProcs, 0x10000000, -1},
                                                {kExecRules, 0, -3}}));
  const char* text = "SCR_GlobalLibrary = 0x3700\n";
  CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
  AIGlobalLibraries_Init();
  CFG_Free(0);
  ASSERT_EQ(ScriptGlobalLists_Count(), 1u);
  AIProcList* list = ScriptGlobalLists_At(0);
  ASSERT_NE(list, nullptr);
  int32_t* current = reinterpret_cast<int32_t*>(*list->mpp_Current);
  EXPECT_EQ(current[0], 5);
  current[0] = 50;
  current[1] = 60;
  const uint8_t generation = ScriptProcList_Generation();
  ScriptGlobals::SetFlag(3, 1);
  AIGlobalLibraries_OnWorldSwitch();
  EXPECT_EQ(current[0], 50);
  EXPECT_EQ(current[1], 6);
  EXPECT_FALSE(ScriptGlobals::TestFlag(3));
  EXPECT_NE(ScriptProcList_Generation(), generation);
  // Without the key the lists are released and none come back.
  AIGlobalLibraries_Init();
  EXPECT_EQ(ScriptGlobalLists_Count(), 0u);
  // A damaged library resource (cut anywhere, or bytes flipped) gives at
  // most its one list and never reads past the data.
  const std::vector<uint8_t> whole = scriptdata::ResourceFile({}, {{kExecProcs, 0, -1}});
  CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    for (int flip = 0; flip < 2; ++flip) {
      std::vector<uint8_t> damaged(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      if (flip != 0 && cut != 0) damaged[cut - 1] ^= 0xFF;
      Serve(kLibrary, damaged);
      AIGlobalLibraries_Init();
      EXPECT_LE(ScriptGlobalLists_Count(), 1u) << cut;
    }
  }
  CFG_Free(0);
  ScriptGlobalLists_Release();
}

TEST_F(InstanceExecTest, InstancesOnAnObjectRunInTheirPassAndStopWhileTheObjectIsDestroyed) {
  Assembler track, runs, ends;
  // exectrack runs another track; its exit code 4 ends the calling track.
  track.Id(kExecPushTrackId).Op("exectrack").Id(kExecMarkId);
  runs.Id(kExecMarkId).Op("returntrack");
  ASSERT_NE(Build({Code(track), {}, {}, {}, {}, Code(runs)}), nullptr);
  log_.changeTo = Function(5);
  void* block = mem::GetAllocator()->AllocAligned(sizeof(Gao), alignof(Gao));
  Gao* object = ::new (block) Gao;
  instance_->mp_Owner = object;
  instance_->PrepareFrame(1.0f / 60.0f);  // not this instance's pass
  EXPECT_TRUE(log_.marks.empty());
  Frames(1);
  EXPECT_EQ(log_.marks, std::vector<int32_t>{100});
  EXPECT_EQ(log_.homeObject, object);
  object->mu32_StateFlags |= Gao::kStateDestroyQueued;
  Frames(1);
  EXPECT_EQ(log_.marks.size(), 1u);
  object->mu32_StateFlags &= ~Gao::kStateDestroyQueued;
  instance_->mu32_Flags |= Modifier_SCR::kFlagPreparePass;
  EXPECT_EQ(instance_->GetCapabilities(), Modifier::kCapPrepareFrame);
  Frames(1);
  instance_->PrepareFrame(1.0f / 60.0f);
  EXPECT_EQ(log_.marks.size(), 2u);
  instance_->mp_Owner = nullptr;
  object->~Gao();
  mem::GetAllocator()->FreeAligned(object);
}

}  // namespace
