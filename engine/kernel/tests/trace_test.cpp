/*
 * Tests the context tracker, which keeps a tree of named contexts and a current position for each
 * registered thread, and the stack mapper, which writes its stacks to a text file. The tracker
 * tests build their own tracker, whose constructor registers the calling thread, then push, pop
 * and compare nodes by address. The mapper test listens to the device manager while dumping, then
 * reads the file back through the standard library to check its text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/trace/contexttracker.h"
#include "kernel/trace/stackmapper.h"
#include "tollix/core/singleton.h"
#include "tollix/device/devicemanager.h"
#include "win32/thread.h"

namespace {

TEST(ContextTracker, PushesBuildATreeUnderRoot) {
  trace::ContextTracker tracker;  // registers the constructing thread
  EXPECT_STREQ(tracker.GetCurrentContext()->m_pName, "Root");
  EXPECT_EQ(tracker.PushContext("Render/Shadows"), 1);
  trace::Context* shadows = tracker.GetCurrentContext();
  EXPECT_STREQ(shadows->m_pName, "Render/Shadows");
  EXPECT_EQ(shadows->m_pParent, tracker.GetRoot());
  // Amounts are charged to the current context and add up: 100 + 20 gives the 120 read below.
  tracker.AddToContext(100);
  tracker.AddToContext(20);
  EXPECT_EQ(shadows->m_Counter, 120);
  tracker.PopContext();
  // Same name in other letter case, same key: the same node.
  tracker.PushContext("render/SHADOWS");
  EXPECT_EQ(tracker.GetCurrentContext(), shadows);
  tracker.PopContext();
  tracker.PushContext("Render/Shadows", nullptr, 7);  // another key: another node
  EXPECT_NE(tracker.GetCurrentContext(), shadows);
  tracker.PopContext();
  tracker.PushContext(nullptr);
  EXPECT_STREQ(tracker.GetCurrentContext()->m_pName, "???");
  tracker.PopContext();
  EXPECT_TRUE(tracker.GetRoot()->m_Flags & trace::Context::FLAG_HAS_CHILDREN);
}

TEST(ContextTracker, DepthIsBoundedAndOverridesWin) {
  trace::ContextTracker tracker;
  // 127 pushes fit on top of Root; the 128th is refused and leaves the current context where it
  // was.
  for (int i = 0; i < 127; ++i) EXPECT_EQ(tracker.PushContext("deep"), 1);
  EXPECT_EQ(tracker.PushContext("too deep"), 0);
  trace::Context* deepest = tracker.GetCurrentContext();
  EXPECT_STREQ(deepest->m_pName, "deep");
  // An override hides the thread's own position without losing it: clearing it brings the deepest
  // context back.
  tracker.SetOverride(tracker.GetRoot());
  EXPECT_EQ(tracker.GetCurrentContext(), tracker.GetRoot());
  tracker.SetOverride(nullptr);
  EXPECT_EQ(tracker.GetCurrentContext(), deepest);
}

TEST(ContextTracker, DisableCountsNestAndPushesStillSucceed) {
  trace::ContextTracker tracker;
  tracker.Disable();
  tracker.Disable();
  // Two disables need two enables, so after this one the tracker is still off.
  tracker.Enable();
  EXPECT_FALSE(tracker.IsEnabled());
  // While disabled, a push reports success but adds no level, so the current context stays at
  // Root.
  EXPECT_EQ(tracker.PushContext("ignored"), 1);
  EXPECT_EQ(tracker.GetCurrentContext(), tracker.GetRoot());
  tracker.Enable();
  EXPECT_TRUE(tracker.IsEnabled());
}

TEST(ContextTracker, UnknownThreadsShareOneContextAndSlotsRunOut) {
  trace::ContextTracker tracker;
  std::string unknownName;
  int pushed = -1;
  // The thread never registers, so it reads the shared fallback context and its push fails.
  // Joining at once makes both results safe to read here.
  std::thread([&] {
    unknownName = tracker.GetCurrentContext()->m_pName;
    pushed = tracker.PushContext("nowhere");
  }).join();
  EXPECT_EQ(unknownName, "Unknown context in unknown thread");
  EXPECT_EQ(pushed, 0);
  // This thread holds one of the 24 slots: of 24 more threads, 23 get one.
  std::atomic<int> attempted{0}, registered{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&] {
      if (tracker.RegisterThread()) ++registered;
      // Counted after the attempt, so a total of 24 means that every thread has already tried to
      // register.
      ++attempted;
      while (!release.load()) std::this_thread::yield();
      // Reached only after the release: a slot given back earlier could be taken by a later
      // thread, and more than 23 would succeed.
      tracker.UnregisterThread();
    });
  }
  while (attempted.load() < 24) std::this_thread::yield();
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(registered.load(), 23);
}

TEST(ContextTracker, ClearRestartsEveryThreadAtTheRoot) {
  trace::ContextTracker tracker;
  tracker.PushContext("a");
  tracker.PushContext("b");
  EXPECT_EQ(tracker.GetNodeCount(), 3u);  // with the unknown context
  tracker.Clear();
  EXPECT_EQ(tracker.GetCurrentContext(), tracker.GetRoot());
  // The two pushed nodes are gone, and the count falls from 3 to 1.
  EXPECT_EQ(tracker.GetNodeCount(), 1u);
  // Clear keeps the thread registered, and registering it a second time returns false.
  EXPECT_EQ(tracker.RegisterThread(), false);  // already registered
}

// Counts the files the core library's devices open, by path.
uint32_t CountOpened(uint32_t, void* data, void* userData) {
  auto* file = static_cast<Tollix::File*>(data);
  // Only files opened for writing count, so reads made in the meantime do not change the total.
  // The counter arrives as the user data given to Subscribe.
  if (file && (file->GetFileMode() & Tollix::File::WRITE)) ++*static_cast<uint32_t*>(userData);
  return 0;
}

TEST(StackMapper, AFreshMapperWritesTheHeaderAndTheColumnLineOnly) {
  ASSERT_NE(mem::GetAllocator(), nullptr);  // the core library is started with the engine's memory
  Tollix::DeviceManager& devices = TOLLIX_GOBJ(DeviceManager);
  uint32_t opened = 0;
  ASSERT_TRUE(devices.Subscribe(Tollix::DeviceManager::FileOpened, CountOpened, &opened));
  trace::StackMapper mapper;
  EXPECT_EQ(mapper.RegisterStack(0), -1);
  // Engine paths are the file layer's: the Linux root is drive C.
  // Runs of this executable may overlap (plain and shuffled), so the file is named per process.
  const std::string path =
      testing::TempDir() + "stacks-" + std::to_string(win32::GetCurrentProcessId()) + ".txt";
  ASSERT_EQ(path[0], '/');
  std::string enginePath = "C:" + path;
  // For example, /tmp/stacks-12.txt becomes C:\tmp\stacks-12.txt, while the plain path is kept for
  // reading the file back.
  std::replace(enginePath.begin(), enginePath.end(), '/', '\\');
  const bool dumped = mapper.DumpStacks(enginePath.c_str());
  // Comes before the result is asserted: a failed ASSERT leaves the test at once, and the
  // subscription would keep a pointer to the local counter.
  devices.Unsubscribe(Tollix::DeviceManager::FileOpened, CountOpened);
  ASSERT_TRUE(dumped);
  EXPECT_EQ(opened, 1u);  // written through the file layer, not past it
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string head =
      ";------------------------------------------------\nSTACKS LIST\n"
      ";------------------------------------------------\n\n;Format\n1\n;Time stamp\n";
  ASSERT_EQ(s.compare(0, head.size(), head), 0);
  const size_t stamp = head.size();
  const size_t stampEnd = s.find("\n\n", stamp);
  ASSERT_NE(stampEnd, std::string::npos);
  // The time stamp differs on each run, so only its length is compared: 23 characters, as in the
  // sample.
  EXPECT_EQ(stampEnd - stamp, std::string("Sun 01 01 00:00:00 2024").size());
  // The comparison runs to the end of the file, so it also proves that no stack rows follow the
  // column line.
  EXPECT_EQ(s.substr(stampEnd + 2), ";StackID\tCallers stack list\n");
  std::remove(path.c_str());
  EXPECT_FALSE(mapper.DumpStacks("nosuchdevice:stacks.txt"));  // no device serves it
  EXPECT_FALSE(mapper.DumpStacks(nullptr));
}

}  // namespace
