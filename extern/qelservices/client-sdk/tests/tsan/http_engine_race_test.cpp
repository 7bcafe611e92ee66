// The HTTP engine under threads: requests created and cancelled from two
// threads while the engine thread processes them, a shutdown racing with
// creation, and the OpenSSL lock callback used from two threads. Every
// request ends complete: none is left for a caller to wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "qelservices/core/helpers/opensslhelper.h"
#include "qelservices/core/http/httpengine.h"
#include "tests/httpenginetestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

// Runs client threads against an HttpEngine built on a ScriptedTransport, then checks the final
// state of every context they were given. The transport's m_steps sets which ends are possible:
// with 3 a transfer can succeed or be cancelled, with -1 it can only be cancelled. The OpenSSL
// test at the end needs no engine and does not use this fixture.
class HttpEngineRaceTest : public TasksTest {
 protected:
  void SetUp() override {
    TasksTest::SetUp();
    // Every pass writes Debug lines; only what matters is kept.
    m_log->m_minimumLevel = LogLevel_Warning;
  }
  static HttpRequestData request() {
    HttpRequestData data;
    data.m_url = URLInfo(String("http://host.example/race"));
    return data;
  }
};

TEST_F(HttpEngineRaceTest, TwoThreadsCreateAndCancelWhileTheEngineRuns) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  transport->m_steps = 3;
  // Both pointers refer to one transport, so the test can still read its counters while the engine
  // uses it.
  HttpEngine engine(ThreadConfig(), SmartPointer<HttpEngineImpl>(transport.get()));
  ASSERT_TRUE(engine.initialize(SmartPointer<HttpEngineConfig>(new HttpEngineConfig)));
  std::mutex made;
  std::vector<HttpRequestContextPtr> contexts;
  auto client = [&] {
    for (int i = 0; i < 40; ++i) {
      const HttpRequestContextPtr context = engine.createRequest(request());
      // Cancels i = 0, 3, ..., 39, which is 14 requests per thread. A cancel may come after its
      // transfer has ended, so the checks below accept Success as well as Canceled.
      if (i % 3 == 0) engine.cancelRequest(context->getHandle());
      // Taken only for the vector: the engine calls above stay outside it, or the two threads
      // would no longer race.
      std::lock_guard<std::mutex> guard(made);
      contexts.push_back(context);
    }
  };
  std::thread first(client);
  std::thread second(client);
  first.join();
  second.join();
  ASSERT_TRUE(waitFor([&] { return engine.getRequestCount() == 0; }));
  int canceled = 0;
  for (const HttpRequestContextPtr& context : contexts) {
    ASSERT_TRUE(context->isComplete());
    const HttpRequestState state = context->getState();
    EXPECT_TRUE(state == HttpRequestState::Success || state == HttpRequestState::Canceled);
    canceled += state == HttpRequestState::Canceled;
  }
  EXPECT_GE(canceled, 1);
  // Read before shutdown, so the zero cannot be owed to the shutdown.
  EXPECT_EQ(transport->m_alive.load(), 0);
  engine.shutdown();
}

TEST_F(HttpEngineRaceTest, ShutdownRacingWithCreationLeavesNoRequestUncompleted) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  transport->m_steps = -1;  // transfers only end when cancelled
  HttpEngine engine(ThreadConfig(), SmartPointer<HttpEngineImpl>(transport.get()));
  ASSERT_TRUE(engine.initialize(SmartPointer<HttpEngineConfig>(new HttpEngineConfig)));
  // Needs no mutex: only the client thread touches it until the join.
  std::vector<HttpRequestContextPtr> contexts;
  std::atomic<bool> started{false};
  std::thread client([&] {
    for (int i = 0; i < 60; ++i) {
      contexts.push_back(engine.createRequest(request()));
      started.store(true);
    }
  });
  // At least one request exists before the shutdown starts; the other creations may fall before,
  // during or after it.
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  engine.shutdown();
  client.join();
  for (const HttpRequestContextPtr& context : contexts) {
    // Checked without waiting: once shutdown and the last createRequest have returned, each
    // context must already be final.
    EXPECT_TRUE(context->isComplete());
    EXPECT_EQ(context->getState(), HttpRequestState::Canceled);
  }
  EXPECT_EQ(engine.getRequestCount(), 0u);
  EXPECT_EQ(transport->m_alive.load(), 0);
}

TEST(OpenSSLLocks, TheCallbackHoldsItsLockAgainstOtherThreadsAndDoesNothingWithoutATable) {
  openSSLLockingCallback(1, 0, "none", 1);  // no table: nothing happens
  OpenSSLLocksHelper* helper = OpenSSLLocksHelper::create();
  ASSERT_NE(helper, nullptr);
  ASSERT_GE(helper->getLockCount(), 1u);
  EXPECT_EQ(OpenSSLLocksHelper::getCurrent(), helper);
  CriticalSection& lock = *helper->getLock(0);
  EXPECT_EQ(helper->getLock(helper->getLockCount()), nullptr);
  // Valid indices end at getLockCount() - 1, so this one is just past the table and must be
  // ignored.
  openSSLLockingCallback(1, static_cast<int>(helper->getLockCount()), "out of range", 1);

  openSSLLockingCallback(1, 0, __FILE__, __LINE__);
  // The same thread may take the lock again; the count of 2 then needs two releases.
  openSSLLockingCallback(1, 0, __FILE__, __LINE__);
  EXPECT_EQ(lock.getOwner(), ObjectThreadRoot::getCurrentThreadId());
  EXPECT_EQ(lock.getRecursionCount(), 2u);
  EXPECT_EQ(openSSLThreadIdCallback(), ObjectThreadRoot::getCurrentThreadId());

  std::atomic<bool> entered{false};
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    // Set before the lock call, so it shows only that the thread is about to ask for the lock.
    waiting.store(true);
    openSSLLockingCallback(1, 0, __FILE__, __LINE__);
    entered.store(true);
    openSSLLockingCallback(0, 0, __FILE__, __LINE__);
  });
  ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
  EXPECT_FALSE(entered.load()) << "held by this thread";
  openSSLLockingCallback(0, 0, __FILE__, __LINE__);
  // The first release leaves the count at 1 and the other thread shut out; this one lets it in.
  // Both must precede the join, which would otherwise never return.
  openSSLLockingCallback(0, 0, __FILE__, __LINE__);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(lock.getRecursionCount(), 0u);
  OpenSSLLocksHelper::destroy(helper);
  EXPECT_EQ(OpenSSLLocksHelper::getCurrent(), nullptr);
}

}  // namespace
}  // namespace qelservices::testing
