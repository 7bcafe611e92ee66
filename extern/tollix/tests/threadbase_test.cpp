/*
 * Takes thread objects through the edges of their life: destruction before the body begins, a
 * thread that tries to pause or resume itself, and an existing thread adopted by a LeechThread.
 * Flags or plain fields carry results out of the threads, and the plain ones are read only after a
 * join or a successful Wait. Misuse is expected to be reported, not to crash, so the tests look up
 * the report texts with core1a::Reported.
 */
#include "tollix/thread/threadbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core1a_support.h"
#include "tollix/thread/threadregistry.h"
#include "tollix/thread/tls.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

using Tollix::ThreadBase;

class ThreadBaseTest : public core1a::LibraryTest {};

// Holds its thread in ApplyName (run first on the new thread) until the
// gate opens, so the owner can act before the body would begin.
std::atomic<bool> g_InApply{false};
std::atomic<bool> g_Gate{false};
std::atomic<bool> g_Ran{false};

class Gated : public ThreadBase {
 public:
  void ApplyName() override {
    // A call from any other thread returns at once. Blocking there would hold up a caller instead
    // of the new thread that the test wants to hold.
    if (win32::GetCurrentThreadId() != GetThreadId()) return;
    g_InApply = true;
    while (!g_Gate) win32::SwitchToThread();
  }
  void Run() override { g_Ran = true; }
};

TEST_F(ThreadBaseTest, DestroyedBeforeTheBodyBeganNeverRunsIt) {
  auto* thread = new Gated;
  thread->SetWaitInDestructor(true);
  ASSERT_TRUE(thread->Start());
  for (int i = 0; i < 5000 && !g_InApply; ++i) win32::Sleep(1);
  ASSERT_TRUE(g_InApply);
  // The thread's own stop event goes away with the object, so a duplicate handle is needed to
  // check the event after the delete.
  win32::HANDLE stop = win32::DuplicateHandle(thread->GetStopEvent().GetHandle());
  ThreadBase* base = thread;
  // Opens the gate once the destructor has marked the thread as stopping.
  std::thread opener([base] {
    // This needs a thread of its own: delete waits for the held thread, which cannot leave
    // ApplyName until the gate opens. Opening it only in STATE_STOPPING ensures that the stop
    // request comes before the body could start.
    for (int i = 0; i < 5000 && base->GetState() != ThreadBase::STATE_STOPPING; ++i) win32::Sleep(1);
    g_Gate = true;
  });
  delete thread;
  opener.join();
  EXPECT_FALSE(g_Ran);
  EXPECT_TRUE(core1a::Reported(
      "Your Thread destructor was called before waiting for StopEvent (using BlockUntilStopped)."));
  // The stop event must be signalled even though the body never ran. The timeout of 0 only tests
  // the state.
  EXPECT_EQ(win32::WaitForSingleObject(stop, 0), win32::WAIT_OBJECT_0);
  win32::CloseHandle(stop);
}

class SelfControl : public ThreadBase {
 public:
  void Run() override {
    Pause();
    // Even a forced resume is refused on the thread itself. The field starts as true, so the false
    // seen later must come from this call.
    resumed = Resume(true);
    stateAfter = GetState();
  }
  bool resumed = true;
  uint32_t stateAfter = 0;
};

TEST_F(ThreadBaseTest, AThreadCannotPauseOrResumeItself) {
  SelfControl thread;
  EXPECT_TRUE(thread.Wait(0));  // never started: nothing to wait for
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_TRUE(core1a::Reported("A thread cannot pause itself"));
  EXPECT_TRUE(core1a::Reported("GetCurrentThreadId() != m_ThreadId"));
  EXPECT_FALSE(thread.resumed);
  EXPECT_EQ(thread.stateAfter, ThreadBase::STATE_RUNNING);
  EXPECT_EQ(thread.GetState(), ThreadBase::STATE_STOPPED);
  // The default mask asks nothing of the system.
  EXPECT_FALSE(thread.ApplyAffinity());
  EXPECT_NE(thread.GetAllProcessorsMask() & 1u, 0u);
}

TEST_F(ThreadBaseTest, LeechThreadAdoptsTheCallingThreadAndKeepsItsSlots) {
  Tollix::Tls& tls = TOLLIX_GOBJ(Tls);
  const uint32_t slot = tls.AllocSlot();
  ASSERT_NE(slot, Tollix::Tls::VOID_INDEX);
  int value = 0;
  bool kept = false, registered = false, named = false, unregistered = false;
  std::thread other([&] {
    tls.SetSlot(slot, &value);  // a pool record first
    {
      // The constructor registers the calling thread and the destructor removes it, hence the
      // inner scope. The slot value set before must still be readable while the thread has its new
      // record.
      Tollix::LeechThread leech;
      kept = tls.GetSlot(slot) == &value;
      registered = TOLLIX_GOBJ(ThreadRegistry).GetCurrentThread() == &leech &&
                   leech.GetState() == ThreadBase::STATE_RUNNING;
      named = std::string(leech.GetName()) == "Tollix::LeechThread";
    }
    unregistered = TOLLIX_GOBJ(ThreadRegistry).GetThread(win32::GetCurrentThreadId()) == nullptr;
  });
  other.join();
  EXPECT_TRUE(kept);
  EXPECT_TRUE(registered);
  EXPECT_TRUE(named);
  EXPECT_TRUE(unregistered);
  tls.FreeSlot(slot);
  tls.FreeSlot(slot);  // not in use any more
  EXPECT_TRUE(core1a::Reported("m_usedSlots.Get(Index)"));
  // The maximum itself is one past the last valid index.
  tls.FreeSlot(Tollix::TOLLIX_CFG_TLS_MAX_SLOTS);
  EXPECT_TRUE(core1a::Reported("Index < TOLLIX_CFG_TLS_MAX_SLOTS"));
}

}  // namespace
