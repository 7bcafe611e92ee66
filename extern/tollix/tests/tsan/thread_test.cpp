// Threads, the thread registry, thread-local slots and the log writer, with
// real threads and bounded waits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/core/initializer.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/diskdevice.h"
#include "tollix/logging/genericlogger.h"
#include "tollix/logging/genericloggermanager.h"
#include "tollix/thread/threadbase.h"
#include "tollix/thread/threadregistry.h"
#include "tollix/thread/tls.h"
#include "win32/file.h"
#include "win32/thread.h"

namespace {

using Tollix::ThreadBase;

constexpr uint32_t kLong = 10000;  // a bound no healthy run reaches

// Polls about once a millisecond, up to kLong times, and returns a last evaluation of the
// condition. The condition therefore runs at least twice, even when it holds at once, and must
// tolerate repeated calls.
template <class Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < static_cast<int>(kLong) && !condition(); ++i) win32::Sleep(1);
  return condition();
}

// Guards the list below, since reports may arrive from the threads under test.
std::mutex g_ThreadReportsLock;
std::vector<std::string> g_ThreadReports;
uint64_t RecordReport(const char* expression, const char* explanation, const char*, uint32_t, uintptr_t) {
  std::lock_guard<std::mutex> lock(g_ThreadReportsLock);
  g_ThreadReports.push_back(std::string(expression) + "|" + explanation);
  return 0;
}

// Installs the recording handler before StartUp and restores the old one after Shutdown, so
// reports from both are caught as well. Any report at all fails the test.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Previous = Tollix::SetAssertHandler(&RecordReport);
    Tollix::StartUp();
  }
  void TearDown() override {
    Tollix::Shutdown();
    Tollix::SetAssertHandler(m_Previous);
    std::lock_guard<std::mutex> lock(g_ThreadReportsLock);
    // The message is evaluated only on failure, when the list is known to have a first entry.
    // Clearing the list afterwards keeps one test's reports out of the next.
    EXPECT_TRUE(g_ThreadReports.empty()) << g_ThreadReports.front();
    g_ThreadReports.clear();
  }
  Tollix::AssertHandler m_Previous = nullptr;
};

// A body that counts until told to stop, so a test can see from outside whether it runs. The seen
// fields are plain and are written before the first increment; a test may read them once
// Advances() has returned true.
class Worker : public ThreadBase {
 public:
  void Run() override {
    seenRegistered = TOLLIX_GOBJ(ThreadRegistry).GetCurrentThread() == this;
    seenName = win32::GetThreadName(win32::GetCurrentThread());
    seenPriority = win32::GetThreadPriority(win32::GetCurrentThread());
    while (!stop.load()) {
      counter.fetch_add(1);
      win32::SwitchToThread();
    }
  }
  // Notes the state and the count at the moment the affinity is applied, then lets the base class
  // do the work. A count of 0 there shows that the body had not begun.
  bool ApplyAffinity() override {
    stateWhileApplying = GetState();
    countWhileApplying = counter.load();
    return ThreadBase::ApplyAffinity();
  }
  // Whether the body makes progress within a short window.
  bool Advances() {
    const uint64_t before = counter.load();
    return WaitFor([&] { return counter.load() > before; });
  }
  // No increment during 30 ms. Use it only after Pause() has returned, as a running body counts
  // continually.
  bool Still() {
    const uint64_t before = counter.load();
    win32::Sleep(30);
    return counter.load() == before;
  }

  std::atomic<uint64_t> counter{0};
  std::atomic<bool> stop{false};
  bool seenRegistered = false;
  std::string seenName;
  int seenPriority = -100;
  // 99 is not a value the tests expect, so it shows up if ApplyAffinity was never called.
  uint32_t stateWhileApplying = 99;
  uint64_t countWhileApplying = 99;
};

TEST_F(ThreadTest, StartsSuspendedWithItsSettingsAndRegistersWhileRunning) {
  struct Events {
    // Static because the notifier takes a plain function; the user pointer leads back to the
    // object. The lock is needed as sinks can be called on other threads.
    static uint32_t On(uint32_t event, void* data, void* user) {
      auto* self = static_cast<Events*>(user);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->seen.push_back({event, data});
      return 0;
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, void*>> seen;
  } events;
  Tollix::ThreadRegistry& registry = TOLLIX_GOBJ(ThreadRegistry);
  // Added before Start(), or the registration could be missed. The sinks point to a local object,
  // so they are removed with the same three values before it goes out of scope.
  registry.GetNotifier().AddSink(Tollix::ThreadRegistry::EVENT_THREAD_REGISTERED, &Events::On, &events);
  registry.GetNotifier().AddSink(Tollix::ThreadRegistry::EVENT_THREAD_UNREGISTERED, &Events::On, &events);

  Worker worker;
  worker.SetName("Tollix::TestWorker");
  worker.SetPriority(win32::THREAD_PRIORITY_ABOVE_NORMAL);
  worker.SetAffinityMask(worker.GetAllProcessorsMask());
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start());  // already running: nothing new is made
  ASSERT_TRUE(worker.WaitStarted(kLong));
  // Besides showing progress, this guarantees that Run() has filled the seen fields checked below.
  ASSERT_TRUE(worker.Advances());
  // The settings were applied while the thread was held suspended.
  EXPECT_EQ(worker.stateWhileApplying, ThreadBase::STATE_SUSPENDED);
  EXPECT_EQ(worker.countWhileApplying, 0u);
  EXPECT_EQ(worker.seenName, "Tollix::TestWorker");
  EXPECT_EQ(worker.seenPriority, win32::THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_TRUE(worker.seenRegistered);
  // Kept for the lookup after the stop, when the registry must no longer know the id.
  const uint32_t tid = worker.GetThreadId();
  EXPECT_EQ(registry.GetThread(tid), &worker);
  std::vector<uint32_t> ids;
  registry.ForEachThread([](uint32_t id, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(id); },
                         &ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), tid), ids.end());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // A wait that times out returns false and leaves the thread running.
  EXPECT_FALSE(worker.Wait(10));  // still running
  worker.stop = true;
  EXPECT_TRUE(worker.Wait(kLong));
  EXPECT_TRUE(worker.GetStopEvent().Wait(kLong));
  EXPECT_EQ(worker.GetState(), ThreadBase::STATE_STOPPED);
  EXPECT_EQ(registry.GetThread(tid), nullptr);
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    const std::vector<std::pair<uint32_t, void*>> expected = {
        {Tollix::ThreadRegistry::EVENT_THREAD_REGISTERED, &worker},
        {Tollix::ThreadRegistry::EVENT_THREAD_UNREGISTERED, &worker}};
    std::vector<std::pair<uint32_t, void*>> mine;
    // The sinks hear of every thread, so only the events of this worker are compared: one
    // registration followed by one removal.
    for (auto& e : events.seen)
      if (e.second == &worker) mine.push_back(e);
    EXPECT_EQ(mine, expected);
  }
  registry.GetNotifier().RemoveSink(Tollix::ThreadRegistry::EVENT_THREAD_REGISTERED, &Events::On, &events);
  registry.GetNotifier().RemoveSink(Tollix::ThreadRegistry::EVENT_THREAD_UNREGISTERED, &Events::On, &events);

  // A stopped object starts a new thread.
  worker.stop = false;
  // Without clearing the flag first, the new body would leave its loop before counting and
  // Advances() would fail.
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.Advances());
  worker.stop = true;
  EXPECT_TRUE(worker.Wait(kLong));
}

TEST_F(ThreadTest, PauseAndResumeHonourSuspendCounts) {
  Worker worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(worker.Advances());

  worker.Pause();
  EXPECT_EQ(worker.GetState(), ThreadBase::STATE_SUSPENDED);
  EXPECT_TRUE(worker.Still());
  worker.Pause();  // suspended twice
  // Two pauses need two resumes. This one lowers the count from 2 to 1 and returns false; the next
  // reaches 0, returns true and lets the body go on.
  EXPECT_FALSE(worker.Resume(false));  // someone else still holds it
  EXPECT_EQ(worker.GetState(), ThreadBase::STATE_SUSPENDED);
  EXPECT_TRUE(worker.Still());
  EXPECT_FALSE(worker.Wait(10));
  EXPECT_TRUE(worker.Resume(false));  // the last suspension
  EXPECT_EQ(worker.GetState(), ThreadBase::STATE_RUNNING);
  EXPECT_TRUE(worker.Advances());

  worker.Pause();
  worker.Pause();
  worker.Pause();
  // One forced call undoes all three suspensions, where an unforced one would take off a single
  // level.
  EXPECT_TRUE(worker.Resume(true));  // forced: until it runs
  EXPECT_EQ(worker.GetState(), ThreadBase::STATE_RUNNING);
  EXPECT_TRUE(worker.Advances());
  EXPECT_FALSE(worker.Resume(false));  // not suspended

  worker.stop = true;
  EXPECT_TRUE(worker.Wait(kLong));
}

TEST_F(ThreadTest, SlotsHoldPerThreadValues) {
  Tollix::Tls& tls = TOLLIX_GOBJ(Tls);
  const uint32_t slot = tls.AllocSlot();
  ASSERT_NE(slot, Tollix::Tls::VOID_INDEX);

  // Plain threads (pool records) and thread objects (their own records).
  constexpr int kPlain = 6;
  // Each thread stores its values, raises ready and then waits for go. All eight therefore hold
  // different values in the same slot at once, and a slot shared between threads would be noticed.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> good{0};
  auto body = [&](uintptr_t id) {
    tls.SetSlot(slot, reinterpret_cast<void*>(id));
    // The error value is kept per thread too. The ids 1 to 6, 100 and 101 give 1 to 6, 10 and 11,
    // so no two threads store the same one.
    TOLLIX_GOBJ(Error).Set(static_cast<uint32_t>(id % 30));
    ready.fetch_add(1);
    WaitFor([&] { return go.load(); });
    if (tls.GetSlot(slot) == reinterpret_cast<void*>(id) && TOLLIX_GOBJ(Error).Get() == id % 30) good.fetch_add(1);
  };
  // Runs the same body on a ThreadBase object. The body refers to locals of the test, so both
  // workers must be waited for before those go out of scope.
  struct SlotWorker : ThreadBase {
    explicit SlotWorker(std::function<void(uintptr_t)> f, uintptr_t id) : body(std::move(f)), id(id) {}
    void Run() override { body(id); }
    std::function<void(uintptr_t)> body;
    uintptr_t id;
  };
  std::vector<std::thread> plain;
  for (int i = 0; i < kPlain; ++i) plain.emplace_back(body, static_cast<uintptr_t>(i + 1));
  SlotWorker a(body, 100), b(body, 101);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // Must come before the lookup: only now is it certain that a has set its slot, and it stays
  // alive until go is set.
  ASSERT_TRUE(WaitFor([&] { return ready.load() == kPlain + 2; }));
  // Another thread's value, read from here.
  void* value = nullptr;
  EXPECT_TRUE(tls.GetSlotOfThread(a.GetThreadId(), slot, &value));
  EXPECT_EQ(value, reinterpret_cast<void*>(100));
  go = true;
  for (auto& t : plain) t.join();
  EXPECT_TRUE(a.Wait(kLong));
  EXPECT_TRUE(b.Wait(kLong));
  EXPECT_EQ(good.load(), kPlain + 2);
  EXPECT_EQ(tls.GetSlot(slot), nullptr);  // this thread never set it

  // The ids of the records in ascending order.
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  // The index runs over the records, and the call returns false past the last one, which ends the
  // loop.
  for (uint32_t n = 0; tls.GetThreadIdAt(n, &id); ++n) ids.push_back(id);
  EXPECT_FALSE(ids.empty());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // Slots run out at TOLLIX_CFG_TLS_MAX_SLOTS (the registry holds two).
  std::vector<uint32_t> taken;
  for (uint32_t s; (s = tls.AllocSlot()) != Tollix::Tls::VOID_INDEX;) taken.push_back(s);
  // The 3 are the registry's two slots and the one this test took at the start.
  EXPECT_EQ(taken.size() + 3, Tollix::TOLLIX_CFG_TLS_MAX_SLOTS);
  // Slots belong to the whole library, so all of them are handed back.
  for (uint32_t s : taken) tls.FreeSlot(s);
  tls.FreeSlot(slot);
}

// --- The log writer ----------------------------------------------------------------

class LoggerTest : public ThreadTest {
 protected:
  // The base fixture starts the library first. Drive L: is then mapped to a fresh directory;
  // mkdtemp writes the final name into its argument, so that must be an array and not a literal.
  void SetUp() override {
    ThreadTest::SetUp();
    char templ[] = "/tmp/tollixlogXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    m_Root = templ;
    win32::SetDriveRoot('L', m_Root.c_str());
  }
  // Undoes SetUp in reverse order. The error code keeps a failed removal from throwing.
  void TearDown() override {
    win32::SetDriveRoot('L', nullptr);
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
    ThreadTest::TearDown();
  }
  // A file that does not exist reads as an empty string, so the comparison fails instead of the
  // read.
  std::string Read(const char* name) {
    std::ifstream in(m_Root + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string m_Root;
};

TEST_F(LoggerTest, HalvesReachTheDiskThroughTheWriterThread) {
  // The writer thread is registered under its name.
  std::vector<uint32_t> ids;
  TOLLIX_GOBJ(ThreadRegistry)
      .ForEachThread([](uint32_t id, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(id); }, &ids);
  bool writerFound = false;
  for (uint32_t id : ids) {
    ThreadBase* thread = TOLLIX_GOBJ(ThreadRegistry).GetThread(id);
    // A thread may end between the listing and the lookup, so the pointer is tested before its
    // name is read.
    writerFound |= thread && std::string(thread->GetName()) == "Tollix::GenericLoggerWriter";
  }
  EXPECT_TRUE(writerFound);

  // The literal ends in two zero characters, the written one and its own.
  Tollix::DiskDevice disk("L:\\\0");
  ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDevice(&disk));
  {
    // The logger splits the buffer into two halves of 2048 bytes: one is filled while the writer
    // thread can save the other.
    static uint8_t buffer[4096];
    Tollix::GenericLogger log(buffer, sizeof(buffer));
    log.SetFileName("L:\\logs\\run.log");
    // One byte less than a half, so the next byte completes it.
    const std::string first(2047, 'a');
    {
      // The lock covers the writes and the look at the window. Its scope ends before Flush() is
      // called.
      Tollix::GenericLogger::ScopedWriteLock lock(log);
      EXPECT_EQ(log.WriteBytes(first.data(), 2047), 2047u);
      // The count is the room left in the current half: 2048 - 2047 = 1. Once that byte is
      // written, the window moves to the second half with all 2048 bytes free.
      EXPECT_EQ(log.GetWindowCount(), 1u);
      EXPECT_EQ(log.WriteString("b"), 1u);  // the 2048th byte: the half goes at once
      EXPECT_EQ(log.GetWindow(), buffer + 2048);
      EXPECT_EQ(log.GetWindowCount(), 2048u);
    }
    log.Flush();  // nothing new: waits for the pending write only
    EXPECT_EQ(Read("logs/run.log"), first + "b");
    {
      Tollix::GenericLogger::ScopedWriteLock lock(log);
      const void* parts[] = {"tail", "-end"};
      const uint32_t sizes[] = {4, 4};
      // The two parts of 4 bytes each arrive in order and without a gap, as "tail-end".
      EXPECT_TRUE(log.WriteParts(parts, sizes, 2));
    }
    log.Flush();
    EXPECT_EQ(Read("logs/run.log"), first + "btail-end");
  }

  // A log on a drive that appears later: what came before is dropped, and
  // writing starts once the device is registered.
  {
    static uint8_t buffer[64];
    Tollix::GenericLogger late(buffer, sizeof(buffer));
    late.SetFileName("K:\\late.log");
    {
      Tollix::GenericLogger::ScopedWriteLock lock(late);
      late.WriteString("early\n");
    }
    // With no device for K: there is nowhere to write, yet the flush returns. The text is given
    // up, not kept, which is why the file below holds only "late\n".
    late.Flush();
    char templ[] = "/tmp/tollixlateXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string root = templ;
    win32::SetDriveRoot('K', root.c_str());
    {
      // The device must be registered before the next flush, for that is when the log can first
      // open its file. The inner scope ends the device's life before the drive is unmapped.
      Tollix::DiskDevice k("K:\\\0");
      ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDevice(&k));
      {
        Tollix::GenericLogger::ScopedWriteLock lock(late);
        late.WriteString("late\n");
      }
      late.Flush();
      std::ifstream in(root + "/late.log", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "late\n");
      // The log's file goes before its device does.
      TOLLIX_GOBJ(GenericLoggerManager).Unregister(&late);
    }
    win32::SetDriveRoot('K', nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}

}  // namespace
