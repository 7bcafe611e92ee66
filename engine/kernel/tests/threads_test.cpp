/*
 * Checks the engine's thread layer against real Win32 threads and events, from the raw wrapper up
 * to the restartable thread class. The wrapper test reads settings back through the Win32 calls
 * while the thread is still suspended, then resumes, joins, closes and destroys it in that order.
 * The EngineThread tests share a subclass that blocks on an event, so a running thread can be
 * observed before it is let go. The last two tests cover the processor limit and the fixed table
 * of processors.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "failingallocator.h"
#include "kernel/thread/enginethread.h"
#include "kernel/thread/threadevent.h"
#include "win32/system.h"
#include "win32/thread.h"

namespace {

TEST(ThreadWrapper, PriorityKinds) {
  // Kinds 0 to 6 climb from idle (-15) to time critical (15); the samples beyond them, 7 and 9,
  // fall back to normal priority, 0.
  const std::pair<uint32_t, int> kinds[] = {{0, -15}, {1, -2}, {2, -1}, {3, 0}, {4, 1},
                                            {5, 2},   {6, 15}, {7, 0},  {9, 0}};
  for (auto [kind, priority] : kinds) EXPECT_EQ(ThreadWrapper::PriorityOfKind(kind), priority) << kind;
}

TEST(ThreadWrapper, StartsSuspendedWithItsSettingsThenRuns) {
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::atomic<int> runs{0};
  auto entry = [](void* argument) -> win32::DWORD {
    auto* wrapper = static_cast<ThreadWrapper*>(argument);
    ++runs;
    return *static_cast<uint32_t*>(wrapper->m_UserData);
  };
  uint32_t code = 42;
  // Asks for processor 5, priority kind 4, a 65536-byte stack and a suspended start; kind 4 must
  // read back below as Win32 priority 1.
  ThreadWrapper* wrapper = ThreadWrapper::Create(entry, "Test thread", &code, 5, 4, 65536, true);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_NE(wrapper->m_ThreadId, 0u);
  EXPECT_EQ(wrapper->m_StopWord.load(), 0u);
  EXPECT_EQ(win32::GetThreadPriority(wrapper->m_Thread), 1);
  // Passing MAXIMUM_PROCESSORS changes nothing and returns the current ideal processor, so this is
  // a read.
  EXPECT_EQ(win32::SetThreadIdealProcessor(wrapper->m_Thread, win32::MAXIMUM_PROCESSORS_IDEAL), 5u);
  EXPECT_STREQ(win32::GetThreadName(wrapper->m_Thread), "Test thread");
  EXPECT_EQ(win32::WaitForSingleObject(wrapper->m_Thread, 20), win32::WAIT_TIMEOUT);
  EXPECT_EQ(runs.load(), 0);  // suspended: nothing ran
  wrapper->Resume();
  EXPECT_EQ(wrapper->Join(), 42u);
  EXPECT_EQ(runs.load(), 1);
  wrapper->CloseHandle();
  EXPECT_EQ(wrapper->m_Thread, nullptr);
  wrapper->CloseHandle();  // once only
  ThreadWrapper::Destroy(wrapper);
}

class CountingThread : public EngineThread {
 public:
  uint32_t Run() override {
    ++m_Runs;
    // Holds the thread here until the test sets the event; the 7 returned afterwards is what Stop
    // must hand back.
    m_Event.Wait(win32::INFINITE);
    return 7;
  }
  ThreadEvent m_Event;
  std::atomic<int> m_Runs{0};
};

TEST(EngineThread, StartOnceStopJoinsAndRestarts) {
  CountingThread thread;
  // Manual reset matters: once set, the event stays signalled, so the second run below passes its
  // wait without another Set.
  ASSERT_TRUE(thread.m_Event.Create("unused", true));
  EXPECT_EQ(thread.Stop(), 0u);  // never started
  EXPECT_EQ(thread.GetState(), 0u);
  ASSERT_TRUE(thread.Start("Counting", 2, 3, 65536));
  EXPECT_EQ(thread.GetState(), 1u);
  EXPECT_FALSE(thread.Start("Counting", 2, 3, 65536));  // already started
  thread.m_Event.Set();
  EXPECT_EQ(thread.Stop(), 7u);
  EXPECT_EQ(thread.GetState(), 0u);
  EXPECT_EQ(thread.GetWrapper(), nullptr);
  ASSERT_TRUE(thread.Start("Counting", 2, 3, 65536));  // a stopped thread starts again
  EXPECT_EQ(thread.Stop(), 7u);
  EXPECT_EQ(thread.m_Runs.load(), 2);
  thread.m_Event.Destroy();
}

TEST(EngineThread, StartFailsWhenItsWrapperCannotBeAllocated) {
  CountingThread thread;
  thread.m_Event.Create(nullptr, true);
  {
    // The allocator lives only in this block, so the checks and the clean-up after it run without
    // it.
    FailingAllocator failing;
    EXPECT_FALSE(thread.Start("Counting", 2, 3, 65536));
    EXPECT_GT(failing.GetRefused(), 0);
  }
  EXPECT_EQ(thread.GetState(), 0u);
  EXPECT_EQ(thread.GetWrapper(), nullptr);
  EXPECT_EQ(thread.m_Runs.load(), 0);
  thread.m_Event.Destroy();
}

TEST(ThreadEvent, AutoAndManualResetAndTimeouts) {
  ThreadEvent automatic, manual;
  ASSERT_TRUE(automatic.Create("JobSchedulerEvent", false));
  ASSERT_TRUE(manual.Create(nullptr, true));
  EXPECT_FALSE(automatic.TryWait());
  EXPECT_FALSE(automatic.Wait(10));
  automatic.Set();
  EXPECT_TRUE(automatic.TryWait());
  EXPECT_FALSE(automatic.TryWait());  // consumed
  manual.Set();
  EXPECT_TRUE(manual.TryWait());
  EXPECT_TRUE(manual.Wait(0));  // stays signalled
  manual.Reset();
  EXPECT_FALSE(manual.TryWait());
  // The name is not passed on: a second event of that name is another object.
  ThreadEvent other;
  other.Create("JobSchedulerEvent", false);
  other.Set();
  // Win32 events created under one name would share one object, and setting the other would then
  // have released this one.
  EXPECT_FALSE(automatic.TryWait());
  other.Destroy();
  automatic.Destroy();
  manual.Destroy();
  EXPECT_EQ(automatic.GetHandle(), nullptr);
}

TEST(ProcessorCount, IsTheSmallerOfTheMachineAndTheLimit) {
  win32::SYSTEM_INFO info{};
  win32::GetSystemInfo(&info);
  // The limit is global to the process, so it is saved here and put back at the end; the checks
  // between are EXPECTs, which do not leave early.
  const uint32_t saved = OS_GetProcessorCount();
  OS_SetProcessorCount(1);
  EXPECT_EQ(OS_GetProcessorCount(), 1u);
  OS_SetProcessorCount(1000);
  EXPECT_EQ(OS_GetProcessorCount(), info.dwNumberOfProcessors);
  OS_SetProcessorCount(8);
  EXPECT_EQ(OS_GetProcessorCount(), info.dwNumberOfProcessors < 8 ? info.dwNumberOfProcessors : 8u);
  OS_SetProcessorCount(saved);  // never above the machine's: restores it
  EXPECT_EQ(OS_GetProcessorCount(), saved);
}

TEST(ProcessorTable, RolesHaveTheirProcessors) {
  const uint32_t expected[27] = {2, 3, 4, 5, 6, 7, 0, 1, 3, 3, 3, 3, 0, 1, 5, 6, 2, 2, 7, 2, 3, 4, 2, 2, 2, 2, 0};
  for (uint32_t i = 0; i < 27; ++i) EXPECT_EQ(APP_ThreadProcessorTable[i], expected[i]) << i;
}

}  // namespace
