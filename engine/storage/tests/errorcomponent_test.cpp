/*
 * Drives the error component through its two halves: a priority queue of records shown one at a
 * time, and handlers polled when an error is raised. Nothing moves in the queue half unless a test
 * calls Update, so the tests count those calls or let ShowNext run them until the display state is
 * back at 0. Callbacks carry no link to their test and log into file-wide vectors, which the
 * fixture clears before each test. The raise half needs no Update; RaiseOnThread returns the
 * verdict directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "storage/error/errorcomponent.h"
#include "storagetestsupport.h"

namespace storagetest {
namespace {

// A display that answers with a scripted choice.
class ScriptedDisplay final : public error::Implementation {
 public:
  // Without this the component would leave every pushed record in its queue, as
  // DisabledComponentKeepsRecordsQueued shows.
  ScriptedDisplay() { SetEnabled(true); }
  // Choice 0 means no answer yet and keeps a shown record waiting; the tests use 1 and 2 as
  // answers.
  int32_t PollChoice() override { return m_Choice; }
  int32_t m_Choice = 0;
};

std::vector<int32_t> g_Results;
std::vector<int32_t> g_Hides;
int32_t g_ShownCode = 0;
// Packs the choice and the record's own number into one value: choice 2 for user value 8 logs
// 2008. The record holds only a pointer to that number, so the variable must outlive the record's
// stay in the component.
void OnResult(int32_t choice, void* user) { g_Results.push_back(choice * 1000 + *static_cast<int32_t*>(user)); }
// Logs whatever ShowNext stored last; a test that calls Update itself can rely on the number of
// entries but not on their values.
void OnHide() { g_Hides.push_back(g_ShownCode); }
bool Never(void*) { return false; }

// Init has to come first, because it fills in callbacks of its own that the assignments below
// replace.
error::Record MakeRecord(int32_t code, int32_t* user) {
  error::Record r;
  r.Init();
  r.m_Code = code;
  r.m_pUserData = user;
  r.m_pOnResult = OnResult;
  r.m_pOnHide = OnHide;
  return r;
}

// Runs the sequence until the current record was answered or dropped, and
// returns its code.
int32_t ShowNext(ScriptedDisplay& errors) {
  errors.Update();  // take
  // Read right after the take, since the current code falls back to -1 once the sequence has
  // ended.
  const int32_t code = errors.GetCurrentCode();
  g_ShownCode = code;
  // The bound of 10 keeps a record that is never answered from hanging the test.
  for (int i = 0; i < 10 && errors.GetDisplayState() != 0; ++i) errors.Update();
  return code;
}

class ErrorComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Results.clear();
    g_Hides.clear();
  }
};

// Six codes pushed out of order must leave sorted as unsigned values, where -1 counts as
// 0xFFFFFFFF. The fixed choice of 1 lets each record finish within its ShowNext call.
TEST_F(ErrorComponent, RecordsLeaveByUnsignedPriority) {
  ScriptedDisplay errors;
  errors.m_Choice = 1;
  EXPECT_EQ(errors.GetCurrentCode(), -1);
  const int32_t codes[] = {5, 9, 7, 0, 100, -1};
  int32_t user[6] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(errors.Push(MakeRecord(codes[i], &user[i])));
  std::vector<int32_t> order;
  while (errors.GetQueuedCount() != 0) order.push_back(ShowNext(errors));
  // -1 is the highest unsigned priority.
  EXPECT_EQ(order, (std::vector<int32_t>{-1, 100, 9, 7, 5, 0}));
  EXPECT_EQ(g_Results.size(), 6u);
  EXPECT_EQ(errors.GetChoice(), 1);
  EXPECT_EQ(errors.GetCurrentCode(), -1);
}

TEST_F(ErrorComponent, ARecordThatCannotShowIsDroppedWithoutItsResult) {
  ScriptedDisplay errors;
  int32_t user = 3;
  error::Record r = MakeRecord(4, &user);
  // The refusal takes effect in the same Update that takes the record, so the state is 7 at once.
  // It then runs through 6 to 0, and the hide callback still fires although no result is
  // delivered.
  r.m_pCanShow = Never;
  errors.Push(r);
  errors.Update();
  EXPECT_EQ(errors.GetDisplayState(), 7);
  errors.Update();
  EXPECT_EQ(errors.GetDisplayState(), 6);
  errors.Update();
  EXPECT_EQ(errors.GetDisplayState(), 0);
  EXPECT_EQ(g_Hides.size(), 1u);
  EXPECT_TRUE(g_Results.empty());
}

TEST_F(ErrorComponent, AHigherPriorityPreemptsTheShownRecordWhichComesBack) {
  ScriptedDisplay errors;
  int32_t low = 3, high = 8;
  errors.Push(MakeRecord(3, &low));
  errors.Update();  // take 3
  errors.Update();  // show
  errors.Update();  // on-show
  // State 3 is the wait for a choice; m_Choice is still 0, so only a higher record can end it.
  ASSERT_EQ(errors.GetDisplayState(), 3);
  errors.Update();  // waiting, nothing higher
  EXPECT_EQ(errors.GetDisplayState(), 3);
  errors.Push(MakeRecord(8, &high));
  errors.Update();
  EXPECT_EQ(errors.GetDisplayState(), 7);
  // These two steps finish hiding record 3, which returns to the queue without a result.
  errors.Update();
  errors.Update();
  EXPECT_TRUE(g_Results.empty());
  errors.m_Choice = 2;
  EXPECT_EQ(ShowNext(errors), 8);
  EXPECT_EQ(ShowNext(errors), 3);
  EXPECT_EQ(g_Results, (std::vector<int32_t>{2008, 2003}));
}

TEST_F(ErrorComponent, DisabledComponentKeepsRecordsQueued) {
  error::Implementation errors;
  int32_t user = 0;
  errors.Push(MakeRecord(1, &user));
  for (int i = 0; i < 5; ++i) errors.Update();
  EXPECT_EQ(errors.GetQueuedCount(), 1u);
  EXPECT_EQ(errors.GetDisplayState(), 0);
  EXPECT_FALSE(errors.IsCapturingInput(0));
  EXPECT_FALSE(errors.IsCapturingInput(1));
}

// A world that logs its pauses, and a boot sequence that can be running.
class PausingWorld final : public ksvc::WorldStub {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void PauseApply(int32_t a, int32_t b, int32_t c, int32_t d) override { Log("pause", a, b, c, d); }
  void UnPauseApply(int32_t a, int32_t b, int32_t c, int32_t d) override { Log("resume", a, b, c, d); }
  void Log(const char* what, int32_t a, int32_t b, int32_t c, int32_t d) {
    // Joins the four arguments without separators, so 1, 0, 1, 0 reads "pause 1010".
    m_Calls.push_back(std::string(what) + " " + std::to_string(a) + std::to_string(b) + std::to_string(c) +
                      std::to_string(d));
  }
  std::vector<std::string> m_Calls;
};

class BootSequence final : public bootEnvironment::Interface {
 public:
  uint32_t GetKind() const override { return 8; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<bootEnvironment::Interface>(this, id); }
  void SetRegion(int32_t) override {}
  int32_t GetRegion() override { return 1; }
  void StartBootSequence() override {}
  bool IsBootSequenceDone() override { return m_Done; }
  void Lock() override {}
  void Unlock() override {}
  void EndBootSequence() override {}
  bool AllowsLoading() override { return true; }
  // While false the component takes nothing from its queue; the test flips it to let the record
  // through.
  bool m_Done = false;
};

TEST_F(ErrorComponent, ShownRecordsPauseTheWorldOnceTheBootSequenceIsDone) {
  PausingWorld world;
  BootSequence boot;
  // Declared after world and boot, so the slots are destroyed before the objects they point to.
  ScopedSlot worldSlot(world::g_pWorldManager, &world);
  ScopedSlot bootSlot(bootEnvironment::g_pInterface, &boot);
  ScriptedDisplay errors;
  errors.m_Choice = 1;
  int32_t user = 4;
  error::Record record = MakeRecord(6, &user);
  // The component's default callbacks do the pausing and resuming, so they replace the logging
  // hide callback; OnResult stays and still reports 1004.
  record.m_pOnShow = errors.GetDefaultOnShow();
  record.m_pOnHide = errors.GetDefaultOnHide();
  errors.Push(record);
  // Nothing is taken from the queue beside the boot sequence.
  for (int i = 0; i < 5; ++i) errors.Update();
  EXPECT_EQ(errors.GetDisplayState(), 0);
  EXPECT_EQ(errors.GetQueuedCount(), 1u);
  EXPECT_TRUE(world.m_Calls.empty());
  boot.m_Done = true;
  EXPECT_EQ(ShowNext(errors), 6);
  EXPECT_EQ(world.m_Calls, (std::vector<std::string>{"pause 1010", "resume 1010"}));
  EXPECT_EQ(g_Results, (std::vector<int32_t>{1004}));

  // Without a boot environment or a world the steps are skipped.
  ScopedSlot noBoot(bootEnvironment::g_pInterface, nullptr);
  ScopedSlot noWorld(world::g_pWorldManager, nullptr);
  errors.Push(record);
  EXPECT_EQ(ShowNext(errors), 6);
  // Still the two calls from before: the second showing reached no world, yet its result arrived.
  EXPECT_EQ(world.m_Calls.size(), 2u);
  EXPECT_EQ(g_Results, (std::vector<int32_t>{1004, 1004}));
}

class CountingHandler final : public error::Handler {
 public:
  explicit CountingHandler(std::vector<int32_t> results, error::Interface* stopOn = nullptr)
      : m_Results(std::move(results)), m_pStopOn(stopOn) {}
  int32_t Handle(uint32_t a, uint32_t b) override {
    m_Args.push_back(a * 10 + b);
    // Answers follow the list and then repeat its last entry: with {0}, a third call gives min(3,
    // 1) - 1 = index 0. The list must hold at least one value.
    const int32_t r = m_Results[std::min(m_Args.size(), m_Results.size()) - 1];
    // Called from inside Handle, so the stop arrives while the raise is still running.
    if (m_pStopOn) m_pStopOn->StopRaising();
    return r;
  }
  std::vector<int32_t> m_Results;
  error::Interface* m_pStopOn;
  std::vector<uint32_t> m_Args;
};

TEST_F(ErrorComponent, HandlersBindPerThreadAndARaiseNobodyResolvesReturnsFailure) {
  // Declared before the handlers and therefore destroyed after them, so the component still exists
  // when giveUp unbinds itself.
  ScopedBinding binding("error::Implementation", "error::Interface");
  error::Interface* errors = error::g_pInterface.Get();
  ASSERT_NE(errors, nullptr);

  // No handler at all: the caller gets the failure back at once.
  EXPECT_EQ(errors->RaiseOnThread(1, 2), error::kHandlerUnresolved);

  // A result of 0 ends the polling of this handler after one call, while 2 resolves the raise.
  CountingHandler giveUp({0});
  CountingHandler resolve({2});
  EXPECT_TRUE(errors->PushHandler(&giveUp));
  EXPECT_FALSE(errors->PushHandler(&giveUp));
  EXPECT_NE(giveUp.m_ThreadId, -1);
  // A handler that stops being polled leaves nobody: failure, not a park.
  EXPECT_EQ(errors->RaiseOnThread(3, 4), error::kHandlerUnresolved);
  EXPECT_EQ(giveUp.m_Args, (std::vector<uint32_t>{34}));

  EXPECT_TRUE(errors->PushHandler(&resolve));
  EXPECT_EQ(errors->RaiseOnThread(5, 6), error::kHandlerResolved);
  EXPECT_EQ(resolve.m_Args, (std::vector<uint32_t>{56}));

  EXPECT_TRUE(errors->PopHandler(&resolve));
  EXPECT_FALSE(errors->PopHandler(&resolve));
  // The thread id is -1 exactly while the handler is unbound, so popping must reset it.
  EXPECT_EQ(resolve.m_ThreadId, -1);
  CountingHandler neverPushed({2});
  EXPECT_FALSE(errors->PopHandler(&neverPushed));
  // giveUp unbinds itself when destroyed (while the component exists).
}

TEST_F(ErrorComponent, StoppingEndsARaiseThatIsStillPolled) {
  error::Implementation errors;
  // Result 1 asks to be polled again, so only the StopRaising call made within the first Handle
  // ends this raise. The handler stays bound afterwards, which is why the pop below succeeds.
  CountingHandler polled({1}, &errors);
  ASSERT_TRUE(errors.PushHandler(&polled));
  EXPECT_EQ(errors.RaiseOnThread(7, 0), error::kHandlerUnresolved);
  EXPECT_EQ(polled.m_Args.size(), 1u);
  EXPECT_TRUE(errors.PopHandler(&polled));
}

TEST_F(ErrorComponent, RecordsTakeTheBoundComponentsDefaultCallbacks) {
  error::Record unbound;
  // Runs before any binding exists, so there is no component to supply a show callback and the
  // field stays null.
  unbound.Init();
  EXPECT_EQ(unbound.m_pOnShow, nullptr);
  EXPECT_EQ(unbound.m_SecondWord, 1);
  EXPECT_EQ(unbound.m_Kind, 2);
  ScopedBinding binding("error::Implementation", "error::Interface");
  // Must precede the second Init, which picks up the defaults the bound component has at that
  // moment.
  error::g_pInterface->SetDefaultOnHide(OnHide);
  error::Record bound;
  bound.Init();
  EXPECT_EQ(bound.m_pOnHide, &OnHide);
}

}  // namespace
}  // namespace storagetest
