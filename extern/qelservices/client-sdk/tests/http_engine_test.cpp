// The HTTP engine: its components and their manager, the engine thread
// against the loopback server (concurrent requests, retries, time-outs on
// a clock the test moves, cancels), shutdown that completes every request,
// the certificate table and TLS with a test CA made at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qelservices/core/http/httpcertificatevalidator.h"
#include "qelservices/core/http/httpengine.h"
#include "qelservices/core/http/httpenginecomponents.h"
#include "qelservices/core/http/httpstreamingcomponent.h"
#include "qelservices/services/authentication/sessionerrorhandler.h"
#include "qelservices/services/authentication/sessioninfo.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/http/httprequestlog.h"
#include "net/testing.h"
#include "testsupport/httpserver/loopbackhttpserver.h"
#include "testsupport/tls/testcertificates.h"
#include "tests/httpenginetestsupport.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

using testsupport::LoopbackHttpServer;
using testsupport::ScriptedAnswer;

// Tests that need further headers append to m_headers instead of assigning it, so that the
// Connection header set here stays in place.
ScriptedAnswer closingAnswer(int status, std::string body = std::string()) {
  ScriptedAnswer scripted;
  scripted.m_status = status;
  scripted.m_body = std::move(body);
  // One request per connection: many requests at once must not wait for
  // the server's idle connections to time out.
  scripted.m_headers = {{"Connection", "close"}};
  return scripted;
}

// A bare GET without headers or body; streamed() and the login test start from it and change the
// method afterwards.
HttpRequestData get(const std::string& url) {
  HttpRequestData data;
  data.m_method = HttpMethod::GET;
  data.m_url = URLInfo(String(url.c_str()));
  return data;
}

// The tasks fixture (shared log record and check hook), on a clock that
// moves only when the test moves it.
class HttpEngineTest : public TasksTest {
 protected:
  void SetUp() override {
    TasksTest::SetUp();
    m_log->m_minimumLevel = LogLevel_Warning;
    // The call returns the source that was in force, which is kept so that TearDown can put it
    // back.
    m_tasksSource = setSteadyTimeSource(&m_testClock);
  }
  void TearDown() override {
    // The engine's thread logs and reads the clock until it has ended.
    m_engine.reset();
    // The global source must not go on pointing at m_testClock, which is destroyed with this
    // fixture. It is replaced only after the engine's thread has ended.
    setSteadyTimeSource(m_tasksSource);
    TasksTest::TearDown();
  }

  // The time-out is in nanoseconds, so this is one second in place of the default of 30. Since it
  // is measured on the stepped clock, a slow machine does not use it up.
  SmartPointer<HttpEngineConfig> config() {
    SmartPointer<HttpEngineConfig> made(new HttpEngineConfig);
    made->m_requestTimeout = 1000000000ull;  // 1 s of the test's clock
    return made;
  }
  // Null arguments stand for the usual case: the fixture's own config, and the engine's own
  // transport instead of a scripted one. The reference returned is valid until m_engine is reset
  // or replaced.
  HttpEngine& start(SmartPointer<HttpEngineConfig> made = nullptr, SmartPointer<HttpEngineImpl> impl = nullptr) {
    // The new engine is built before the assignment destroys an old one. Tests that start more
    // than one engine reset m_engine first, so that two are not alive together.
    m_engine = std::make_unique<HttpEngine>(ThreadConfig(), impl);
    EXPECT_TRUE(m_engine->initialize(made ? made : config()));
    return *m_engine;
  }

  // Moves the clock to each retry as it falls due, until the request ends.
  bool finishWithRetries(const HttpRequestContextPtr& context) {
    return waitFor([&] {
      if (context->isComplete()) return true;
      // The poll moves the clock to exactly the moment the retry is due and returns false, leaving
      // the engine's thread to act before the next look. Because of the comparison the clock is
      // not moved backwards, and a Pending request without a future retry time leaves it alone.
      const uint64_t due = context->getRetryTime();
      if (context->getState() == HttpRequestState::Pending && due > m_testClock.nowMs()) m_testClock.setMs(due);
      return false;
    });
  }

  // Declared before m_engine, so it is destroyed after the engine whose thread reads it, even
  // without the reset in TearDown.
  SteppedClock m_testClock{5000000};
  std::unique_ptr<HttpEngine> m_engine;

 private:
  SteadyTimeSource* m_tasksSource = nullptr;
};

// --- components and their manager -----------------------------------------

class ProbeComponent : public HttpEngineComponent {
 public:
  // The cancel answer serves errors as well as cancels: kDone means the component has finished
  // with the request and can be released, kKeep that it wants to stay bound.
  ProbeComponent(const char* name, Type type, int32_t cancelAnswer = kDone, bool failOnCreate = false)
      : HttpEngineComponent(type, name), m_cancelAnswer(cancelAnswer), m_failOnCreate(failOnCreate) {}
  int m_creates = 0, m_errors = 0, m_cancels = 0, m_completes = 0;

 protected:
  // Answers kKeep, so a probe does not finish by itself; it leaves a request only through an
  // error, a cancel or the manager's completeRequest().
  int32_t processRequestImpl(const HttpRequestContextPtr&) override { return kKeep; }
  // A failing probe puts the error on the context and reports that it was not bound, so it is not
  // among the components that are told about the error afterwards.
  int32_t onCreateImpl(const HttpRequestContextPtr& context) override {
    ++m_creates;
    if (m_failOnCreate) context->setToError(ErrorDetails(81, "Request creation failed."));
    return m_failOnCreate ? kNotBound : kKeep;
  }
  int32_t onErrorImpl(const ErrorDetails&, const HttpRequestContextPtr&) override {
    ++m_errors;
    return m_cancelAnswer;
  }
  int32_t onCancelImpl(const HttpRequestContextPtr&) override {
    ++m_cancels;
    return m_cancelAnswer;
  }
  void onCompleteImpl(const HttpRequestContextPtr&) override { ++m_completes; }

 private:
  int32_t m_cancelAnswer;
  bool m_failOnCreate;
};

TEST_F(HttpEngineTest, ManagerDispatchesCancelsCompletesFinishedComponentsOnceAndStopsAtAFailedCreation) {
  HttpEngineComponentManager manager;
  // The test keeps its own pointer to each probe beside the manager's, so the counters can still
  // be read after the manager has let the probe go.
  SmartPointer<ProbeComponent> done(new ProbeComponent("Done", HttpEngineComponent::Active, HttpEngineComponent::kDone));
  SmartPointer<ProbeComponent> stays(new ProbeComponent("Stays", HttpEngineComponent::Passive, HttpEngineComponent::kKeep));
  manager.addComponent(HttpEngineComponentPtr(done.get()));
  manager.addComponent(HttpEngineComponentPtr(stays.get()));
  HttpRequestContextPtr context(new HttpRequestContext(7, get("http://host.example/")));
  manager.bindRequest(context);
  ASSERT_EQ(manager.getBinding(7)->size(), 2u);
  // Busy because the bound Active component still holds the request; a Passive one does not count
  // for this, as the check after the cancels shows.
  EXPECT_TRUE(manager.isRequestBusy(context));

  manager.cancelRequest(context);
  manager.cancelRequest(context);
  // The first cancel gets kDone, so the probe is completed and unbound at once and the second
  // cancel no longer reaches it: one cancel, one completion.
  EXPECT_EQ(done->m_cancels, 1);
  EXPECT_EQ(done->m_completes, 1);
  // This probe answers kKeep, so it stays bound, is asked both times and is not completed until
  // completeRequest() below.
  EXPECT_EQ(stays->m_cancels, 2);
  EXPECT_EQ(stays->m_completes, 0);
  EXPECT_FALSE(manager.isRequestBusy(context)) << "only a passive component is left";
  manager.completeRequest(context);
  EXPECT_EQ(stays->m_completes, 1);
  // completeRequest() completes what is still bound and removes the binding itself, so the lookup
  // gives null and not an empty list.
  EXPECT_EQ(manager.getBinding(7), nullptr);

  // A component that fails the request at creation ends the offer; the
  // ones bound before it get the error, those after are never asked.
  HttpEngineComponentManager failing;
  // The order of registration is what this part tests: First is bound before the failure, Breaker
  // fails, and Last would come after it.
  SmartPointer<ProbeComponent> first(new ProbeComponent("First", HttpEngineComponent::Passive));
  SmartPointer<ProbeComponent> breaker(
      new ProbeComponent("Breaker", HttpEngineComponent::Active, HttpEngineComponent::kDone, true));
  SmartPointer<ProbeComponent> last(new ProbeComponent("Last", HttpEngineComponent::Passive));
  failing.addComponent(HttpEngineComponentPtr(first.get()));
  failing.addComponent(HttpEngineComponentPtr(breaker.get()));
  failing.addComponent(HttpEngineComponentPtr(last.get()));
  HttpRequestContextPtr failed(new HttpRequestContext(8, get("http://host.example/")));
  failing.bindRequest(failed);
  EXPECT_EQ(first->m_errors, 1);
  // First answers the error with kDone, the default, so it is completed right after being told.
  EXPECT_EQ(first->m_completes, 1);
  EXPECT_EQ(last->m_creates, 0);
  // The binding still exists but holds nothing, unlike the null that a completed request leaves
  // behind.
  EXPECT_TRUE(failing.getBinding(8)->empty());
}

TEST_F(HttpEngineTest, AComponentRegisteredTwiceIsReportedAndRegisteredAllTheSame) {
  HttpEngineComponentManager manager;
  HttpEngineComponentPtr component(new ProbeComponent("Twice", HttpEngineComponent::Passive));
  manager.addComponent(component);
  // Another object and another type under the same name: the duplicate is recognised by its name.
  manager.addComponent(HttpEngineComponentPtr(new ProbeComponent("Twice", HttpEngineComponent::Active)));
  manager.addComponent(HttpEngineComponentPtr());
  EXPECT_TRUE(m_record.hasFailure("Component Twice is invalid!"));
  EXPECT_TRUE(m_record.hasFailure("HttpEngineComponent is NULL"));
  // Two, not three: the duplicate was added in spite of the report, the null pointer was not.
  EXPECT_EQ(manager.getComponents().size(), 2u);
}

TEST_F(HttpEngineTest, ConfigurationFromSettingsKeepsTheDefaultsAndTakesTheProxy) {
  const SmartPointer<HttpEngineConfig> made =
      HttpEngineConfig::fromSettings(HttpProxySettings("proxy.example", 3128, "user", "secret"));
  EXPECT_EQ(text(made->m_userAgent), "QelServices_SDK_HTTP_Client_3.1.2.141876_PC");
  EXPECT_EQ(made->m_transferBufferSize, 16384u);
  // The retries come on top of the first attempt, so a request reaches a server three times at
  // most.
  EXPECT_EQ(made->m_maxRetryCount, 2);
  // Thirty seconds, written in nanoseconds.
  EXPECT_EQ(made->m_requestTimeout, 30000000000ull);
  // A retry waits this base plus a random part below the next value, which gives the range of 500
  // to 999 ms that the test of server errors measures.
  EXPECT_EQ(made->m_retryBaseDelayMs, 500u);
  EXPECT_EQ(made->m_retryRandomDelayMs, 500u);
  EXPECT_TRUE(made->m_certificateValidation);
  EXPECT_TRUE(made->m_caBundlePath.isEmpty());
  EXPECT_EQ(text(made->m_proxySettings.m_host), "proxy.example");
  EXPECT_EQ(made->m_proxySettings.m_port, 3128);
}

// --- the engine and its thread, on a scripted transport -------------------

TEST_F(HttpEngineTest, HandlesCountUpAndPendingCancelsCompleteAtOnce) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  // This engine is not initialized, so it has no thread, and its requests stay pending until the
  // test cancels them or shuts the engine down.
  HttpEngine engine(ThreadConfig(), SmartPointer<HttpEngineImpl>(transport.get()));
  const HttpRequestContextPtr a = engine.createRequest(get("http://host.example/a"));
  const HttpRequestContextPtr b = engine.createRequest(get("http://host.example/b"));
  EXPECT_EQ(a->getHandle(), 0u);
  EXPECT_EQ(b->getHandle(), 1u);
  engine.cancelRequest(0);
  // Nothing else could finish the request here, so the cancel of a pending request completes it on
  // the calling thread.
  EXPECT_TRUE(a->isComplete());
  EXPECT_EQ(a->getState(), HttpRequestState::Canceled);
  EXPECT_EQ(a->getError().m_code, HttpError_Canceled);
  EXPECT_EQ(engine.getRequestCount(), 1u);
  // The handle is gone by now. A second cancel is logged and otherwise ignored, so a caller may
  // cancel late without checking first.
  engine.cancelRequest(0);
  EXPECT_EQ(m_record.countLines("HttpEngine request with handle 0 not found : cannot cancel."), 1u);

  // Shutting down an engine whose thread never ran still finishes what it
  // holds, and nothing made afterwards is left waiting.
  engine.shutdown();
  EXPECT_TRUE(b->isComplete());
  EXPECT_EQ(b->getState(), HttpRequestState::Canceled);
  // A request made after shutdown still returns a context, already complete and canceled. Callers
  // can wait on it as on any other and need no null check.
  const HttpRequestContextPtr late = engine.createRequest(get("http://host.example/late"));
  EXPECT_TRUE(m_record.hasFailure("HttpEngine shutdown, can't create request"));
  EXPECT_TRUE(late->isComplete());
  EXPECT_EQ(late->getState(), HttpRequestState::Canceled);
  EXPECT_EQ(late->getHandle(), 2u) << "handles are never reused";
  EXPECT_EQ(engine.getRequestCount(), 0u);
}

TEST_F(HttpEngineTest, ThreadRunsRequestsToSuccessAndAFailedCreationCompletesWithError81) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  HttpEngine& engine = start(nullptr, SmartPointer<HttpEngineImpl>(transport.get()));
  // The transport is given the engine's own component manager, not a copy, during initialization.
  EXPECT_EQ(transport->m_manager.load(), &engine.getComponentManager());
  // The components are registered in a fixed order, with the request manager first and the retry
  // component last; the positions are part of what is checked.
  ASSERT_EQ(engine.getComponentManager().getComponents().size(), 4u);
  EXPECT_EQ(text(engine.getComponentManager().getComponents()[0]->getName()), "HttpRequestManagerComponent");
  EXPECT_EQ(text(engine.getComponentManager().getComponents()[1]->getName()), "HttpStreamingComponent");
  EXPECT_EQ(text(engine.getComponentManager().getComponents()[3]->getName()), "HttpRetryComponent");
  const HttpRequestContextPtr ok = engine.createRequest(get("http://host.example/ok"));
  ASSERT_TRUE(waitFor([&] { return ok->isComplete(); }));
  EXPECT_EQ(ok->getState(), HttpRequestState::Success);
  EXPECT_EQ(ok->getStatusCode(), 200u);

  // Set only after the first request has completed, so it applies to the second alone.
  transport->m_failCreate = true;
  const HttpRequestContextPtr failed = engine.createRequest(get("http://host.example/no"));
  ASSERT_TRUE(waitFor([&] { return failed->isComplete(); }));
  EXPECT_EQ(failed->getState(), HttpRequestState::Error);
  EXPECT_EQ(failed->getError().m_code, 81);
  // A context is complete slightly before the engine drops it from its count, so this is waited
  // for and not read once.
  EXPECT_TRUE(waitFor([&] { return engine.getRequestCount() == 0; }));
  EXPECT_EQ(engine.getComponentManager().getBindingCount(), 0u);
  // Neither the successful transfer nor the failed creation may leave a transfer object behind in
  // the transport.
  EXPECT_EQ(transport->m_alive.load(), 0);
}

TEST_F(HttpEngineTest, TheThreadGetsTheClientsAffinityThroughTheTransportAndAFailedTransportStartsNothing) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  ThreadConfig threads;
  threads.m_affinity = 1;
  m_engine = std::make_unique<HttpEngine>(threads, SmartPointer<HttpEngineImpl>(transport.get()));
  ASSERT_TRUE(m_engine->initialize(config()));
  // The value is read back from the transport, which shows that the engine hands the thread's
  // settings to its implementation.
  EXPECT_EQ(transport->m_affinity.load(), 1u);
  ASSERT_NE(m_engine->getThread(), nullptr);
  EXPECT_EQ(text(m_engine->getThread()->getName()), "HttpEngine Thread");

  SmartPointer<ScriptedTransport> refusing(new ScriptedTransport);
  refusing->m_initializeResult = false;
  HttpEngine engine(ThreadConfig(), SmartPointer<HttpEngineImpl>(refusing.get()));
  EXPECT_FALSE(engine.initialize(config()));
  // When the transport refuses, initialize() returns before the thread is made and before any
  // component is registered, so there is nothing to undo.
  EXPECT_EQ(engine.getThread(), nullptr);
  EXPECT_TRUE(engine.getComponentManager().getComponents().empty());
  EXPECT_EQ(m_record.countLines("engine implementation initialize returned false."), 1u);
}

TEST_F(HttpEngineTest, ShutdownEndsTransfersWhoseCancelNeverFinishesWithinItsBound) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  // With -1 the scripted transfers do not finish by themselves, and the stuck flag keeps a cancel
  // from ending them either.
  transport->m_steps = -1;
  transport->m_stuck = true;
  HttpEngine& engine = start(nullptr, SmartPointer<HttpEngineImpl>(transport.get()));
  const HttpRequestContextPtr a = engine.createRequest(get("http://host.example/a"));
  const HttpRequestContextPtr b = engine.createRequest(get("http://host.example/b"));
  // Both must be running before the shutdown: requests that were still pending would be canceled
  // directly and the time bound would not be tested.
  ASSERT_TRUE(waitFor([&] { return a->isProcessing() && b->isProcessing(); }));
  // Each of the thread's sleeps now moves the clock on by 100 times its
  // length, so the 2 s bound passes within a few dozen passes.
  m_testClock.setScale(100);
  const uint64_t before = m_testClock.nowMs();
  engine.shutdown();
  // Shows that the shutdown gave the transfers their full 2 seconds on the stepped clock before it
  // gave them up.
  EXPECT_GE(m_testClock.nowMs() - before, 2000u);
  for (const HttpRequestContextPtr& context : {a, b}) {
    EXPECT_TRUE(context->isComplete());
    EXPECT_EQ(context->getState(), HttpRequestState::Canceled);
  }
  EXPECT_EQ(transport->m_alive.load(), 0) << "the stuck transfers are released";
  EXPECT_EQ(transport->m_shutdowns.load(), 1);
  EXPECT_EQ(engine.getRequestCount(), 0u);
}

// --- the engine over libcurl against the loopback server ------------------

class HttpEngineLoopbackTest : public HttpEngineTest {
 protected:
  void SetUp() override {
    HttpEngineTest::SetUp();
    ASSERT_TRUE(m_server.isRunning());
    // Arrivals are stamped with the stepped clock, so the gap between two attempts can be compared
    // with the retry delay exactly. The server is a member of the derived class and is destroyed
    // before the base's clock that this lambda reads.
    m_server.setArrivalClock([this] { return static_cast<int64_t>(m_testClock.nowMs()); });
  }
  LoopbackHttpServer m_server;
};

TEST_F(HttpEngineLoopbackTest, FiftyConcurrentRequestsAllComplete) {
  for (int i = 0; i < 50; ++i) {
    ScriptedAnswer scripted = closingAnswer(200, "body " + std::to_string(i));
    // The first two answers wait until both requests are in, so that
    // answers overlap.
    scripted.m_hold = i < 2;
    m_server.script("GET", "/many/" + std::to_string(i), scripted);
  }
  HttpEngine& engine = start();
  std::vector<HttpRequestContextPtr> contexts;
  // The contexts are stored by request number, which lets the check below pair each one with its
  // own body whatever order the answers came in.
  for (int i = 0; i < 50; ++i) contexts.push_back(engine.createRequest(get(m_server.url("/many/" + std::to_string(i)))));
  // The loopback server's listen queue holds only a few connections, so on
  // a loaded machine some of the fifty connects are dropped and retried by
  // the network stack after 1, 2, 4, 8... seconds: the bound allows for
  // several retries.
  ASSERT_TRUE(waitFor(
      [&] {
        int held = 0;
        // Counts just the two held targets; the other 48 may arrive before, between or after them.
        for (const RecordedRequest& request : m_server.requests())
          held += request.m_target == "/many/0" || request.m_target == "/many/1";
        return held == 2;
      },
      std::chrono::seconds(60)));
  m_server.releaseHeld();
  // A count of zero means that the engine has let go of all its requests, so the checks on the
  // contexts below need no waiting.
  ASSERT_TRUE(waitFor([&] { return engine.getRequestCount() == 0; }, std::chrono::seconds(60)));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(contexts[i]->isComplete());
    EXPECT_EQ(contexts[i]->getState(), HttpRequestState::Success) << i;
    EXPECT_EQ(text(contexts[i]->getResponse().getBodyText()), "body " + std::to_string(i));
  }
  const auto requests = m_server.requests();
  EXPECT_EQ(requests.size(), 50u);
  const int overlap = std::max_element(requests.begin(), requests.end(), [](const auto& l, const auto& r) {
                        // Finds the record with the highest number of requests open at once. The
                        // two held ones guarantee at least 2 if the transfers overlap.
                        return l.m_concurrent < r.m_concurrent;
                      })->m_concurrent;
  EXPECT_GT(overlap, 1) << "the thread runs the transfers side by side";
}

TEST_F(HttpEngineLoopbackTest, ServerErrorsAreRetriedTwiceAfterHalfASecondToASecond) {
  // Answers scripted for the same method and path are used up in order: two failures, then the
  // good one.
  m_server.script("GET", "/flaky", closingAnswer(503));
  m_server.script("GET", "/flaky", closingAnswer(503));
  m_server.script("GET", "/flaky", closingAnswer(200, "fine"));
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(get(m_server.url("/flaky")));
  ASSERT_TRUE(finishWithRetries(context));
  EXPECT_EQ(context->getState(), HttpRequestState::Success);
  EXPECT_EQ(context->getStatusCode(), 200u);
  EXPECT_EQ(text(context->getResponse().getBodyText()), "fine");
  // Two retries used the whole allowance; a third 503 would have been the final answer.
  EXPECT_EQ(context->getRetryCount(), 2);
  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 1; i < requests.size(); ++i) {
    // finishWithRetries() sets the clock to the moment the retry is due, so the gap is the chosen
    // delay itself: 500 ms plus 0 to 499 of random time, without any share of the machine's speed.
    const int64_t gap = requests[i].m_clockMs - requests[i - 1].m_clockMs;
    EXPECT_GE(gap, 500);
    EXPECT_LE(gap, 999);
  }
}

TEST_F(HttpEngineLoopbackTest, OnlyRetryableStatusesAreRetriedAndTheLastAnswerStands) {
  struct Row {
    int status;
    size_t arrivals;
  };
  // Three arrivals are the first attempt and two retries; one arrival means the status was
  // accepted as it came. The 501 among the 5xx codes shows that the engine goes by a list of
  // statuses and not by the hundred.
  const Row rows[] = {{500, 3}, {502, 3}, {504, 3}, {501, 1}, {404, 1}, {400, 1}, {429, 1}};
  HttpEngine& engine = start();
  size_t seen = 0;
  for (const Row& row : rows) {
    const std::string path = "/status/" + std::to_string(row.status);
    // Four answers are one more than the allowed attempts, so an extra attempt would be answered
    // normally and show up in the count.
    for (int i = 0; i < 4; ++i) m_server.script("GET", path, closingAnswer(row.status, "s"));
    const HttpRequestContextPtr context = engine.createRequest(get(m_server.url(path)));
    ASSERT_TRUE(finishWithRetries(context)) << row.status;
    // Running out of retries is not an error for a status: the last answer is kept and the state
    // is Success, even for a 500.
    EXPECT_EQ(context->getState(), HttpRequestState::Success) << row.status;
    EXPECT_EQ(context->getStatusCode(), static_cast<uint32_t>(row.status));
    // The server's record runs through the whole table, so the expected total is summed up: 3, 6,
    // 9, then 10 to 13.
    seen += row.arrivals;
    EXPECT_EQ(m_server.requests().size(), seen) << row.status;
  }
}

TEST_F(HttpEngineLoopbackTest, SilenceTimesOutWith84AfterTwoRetriesWhileADrippingBodyNeverDoes) {
  ScriptedAnswer silent = closingAnswer(200, "late");
  silent.m_hold = true;
  for (int i = 0; i < 3; ++i) m_server.script("GET", "/silent", silent);
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(get(m_server.url("/silent")));
  // One round for each attempt: wait for the request to arrive, let it time out, then jump to the
  // time of its retry.
  for (size_t arrival = 1; arrival <= 3; ++arrival) {
    // The request has to be with the server before the clock moves; otherwise the step could fall
    // before the attempt had begun.
    ASSERT_TRUE(m_server.waitForRequests(arrival));
    // Past the 1 s of inactivity, then on to the retry's time.
    m_testClock.advanceMs(1001);
    ASSERT_TRUE(waitFor([&] {
      // Waiting for the retry count to equal the round rules out the Pending state of an earlier
      // round. After the third round no retry is left and the request completes instead.
      return context->isComplete() ||
             (context->getState() == HttpRequestState::Pending && context->getRetryCount() == static_cast<int>(arrival));
    }));
    // The larger of the two times is used, so the clock cannot go back if the retry is already
    // due.
    if (!context->isComplete()) m_testClock.setMs(std::max(m_testClock.nowMs(), context->getRetryTime()));
  }
  ASSERT_TRUE(waitFor([&] { return context->isComplete(); }));
  EXPECT_EQ(context->getState(), HttpRequestState::Error);
  EXPECT_EQ(context->getError().m_code, HttpError_RequestTimeout);
  EXPECT_EQ(text(context->getError().m_message), "Http request timeout");
  EXPECT_EQ(m_server.requests().size(), 3u);

  // One byte every 100 ms: each new byte the poll sees moves the clock on
  // 400 ms, up to 4 s in all (a slow poll may see several at once and move
  // it once: never more than 400 ms at a time), past the 1 s time-out in
  // all, and the request still completes.
  ScriptedAnswer drip = closingAnswer(200, "0123456789");
  drip.m_dripBytes = 1;
  drip.m_dripEvery = testsupport::Milliseconds(100);
  m_server.script("GET", "/drip", drip);
  const HttpRequestContextPtr dripping = engine.createRequest(get(m_server.url("/drip")));
  uint32_t received = 0;
  uint64_t moved = 0;
  ASSERT_TRUE(waitFor([&] {
    const uint32_t now = dripping->bytesReceived().load();
    // The clock moves only after new bytes have been seen. The time without progress thus stays at
    // 400 ms, below the limit of 1000, however slow the machine is.
    if (now > received) {
      received = now;
      m_testClock.advanceMs(400);
      moved += 400;
    }
    return dripping->isComplete();
  }));
  EXPECT_EQ(dripping->getState(), HttpRequestState::Success);
  EXPECT_EQ(text(dripping->getResponse().getBodyText()), "0123456789");
  // Makes sure the test proved something: in total more than the time-out has passed, so a limit
  // on the whole duration would have failed the request.
  EXPECT_GT(moved, 1000u);
  EXPECT_EQ(dripping->getRetryCount(), 0);
}

// A redirect refused because of where its Location leads (credentials to
// another origin, a Location that cannot be read) is the client's own
// decision about the answer: every retry would get the same answer and
// send the credentials to the server that gave it once more. It reaches
// the server once and is not retried.
TEST_F(HttpEngineLoopbackTest, ARefusedRedirectReachesTheServerOnce) {
  const std::string port = std::to_string(m_server.port());
  // Another host name, a scheme with a single slash, and a scheme-relative address to another
  // host. PORT is a marker that is replaced below by the server's port, known only at run time.
  const char* locations[] = {"http://localhost:PORT/final", "http:/127.0.0.1:PORT/final", "//localhost:PORT/final"};
  HttpEngine& engine = start();
  size_t seen = 0;
  for (size_t row = 0; row < std::size(locations); ++row) {
    std::string location = locations[row];
    location.replace(location.find("PORT"), 4, port);
    SCOPED_TRACE(location);
    // Each row has a path of its own, so answers left over from one row cannot be taken by the
    // next.
    const std::string path = "/login/" + std::to_string(row);
    ScriptedAnswer redirect = closingAnswer(302);
    redirect.m_headers.emplace_back("Location", location);
    // Three answers are ready, so that retries, if there were any, would be served and counted and
    // not fail in some other way.
    for (int i = 0; i < 3; ++i) m_server.script("GET", path, redirect);
    HttpRequestData data = get(m_server.url(path));
    // The session header is what makes these redirects count as sending credentials elsewhere.
    data.m_headers.set("Qel-SessionId", "8c1e6f6e-0000-4000-8000-000000000003");
    const HttpRequestContextPtr context = engine.createRequest(data);
    ASSERT_TRUE(finishWithRetries(context));
    EXPECT_EQ(context->getState(), HttpRequestState::Error);
    EXPECT_EQ(context->getError().m_code, HttpError_TransferFailed);
    EXPECT_EQ(context->getRetryCount(), 0);
    seen += 1;
    EXPECT_EQ(m_server.requests().size(), seen);
    EXPECT_EQ(m_server.requests().back().m_target, path);
  }
}

// A peer that resets connections during the TLS handshake (a loaded
// server dropping connects from a full listen queue) fails the transfer:
// it is retried like any other failed transfer, and the log names the
// transport's code and the system's error. A handshake that fails on its
// own terms (the peer does not speak TLS) is a TLS problem, not retried.
TEST_F(HttpEngineLoopbackTest, AConnectionResetInTheTlsHandshakeIsRetriedAndItsCodesLogged) {
  ::net::testing::ResettingListener dropping;
  ASSERT_TRUE(dropping.isRunning());
  HttpEngine& engine = start();
  const std::string url = "https://127.0.0.1:" + std::to_string(dropping.port()) + "/";
  const HttpRequestContextPtr reset = engine.createRequest(get(url));
  ASSERT_TRUE(finishWithRetries(reset));
  EXPECT_EQ(reset->getState(), HttpRequestState::Error);
  EXPECT_EQ(reset->getError().m_code, HttpError_TransferFailed);
  // The reset is treated as a failed transfer, so the full allowance of two retries is used.
  EXPECT_EQ(reset->getRetryCount(), 2);
  // The listener's own count agrees: one first attempt and two retries.
  EXPECT_EQ(dropping.resets(), 3);
  // One line for each of the three attempts. In libcurl 35 is the code for a failed TLS connect,
  // 104 is the connection reset error on Linux, and 82 is the client's own code.
  EXPECT_EQ(m_record.countLines("(curl code 35, system error 104, error 82)"), 3u);

  // The plain server answers a TLS hello with an HTTP error: no TLS at all.
  std::string plain = m_server.url("/");
  // Replaces the four letters of "http" at the start, leaving host and port, so a TLS handshake is
  // begun with a server that speaks plain HTTP.
  plain.replace(0, 4, "https");
  const HttpRequestContextPtr noTls = engine.createRequest(get(plain));
  ASSERT_TRUE(finishWithRetries(noTls));
  EXPECT_EQ(noTls->getError().m_code, HttpError_TlsConnection);
  // Both cases fail during the handshake, but this one would fail the same way again, so it ends
  // after a single attempt with the TLS code.
  EXPECT_EQ(noTls->getRetryCount(), 0);
}

TEST_F(HttpEngineLoopbackTest, CancellingAnActiveRequestCompletesItCanceled) {
  ScriptedAnswer held = closingAnswer(200, "never");
  held.m_hold = true;
  m_server.script("GET", "/held", held);
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(get(m_server.url("/held")));
  // Once the request is recorded by the server the transfer is active, so the cancel has to go
  // through the engine's thread and not the direct path for pending requests.
  ASSERT_TRUE(m_server.waitForRequests(1));
  engine.cancelRequest(context->getHandle());
  ASSERT_TRUE(waitFor([&] { return context->isComplete(); }));
  EXPECT_EQ(context->getState(), HttpRequestState::Canceled);
  EXPECT_EQ(context->getError().m_code, HttpError_Canceled);
  // A cancel ends the request for good; it does not count as a failed transfer that may be tried
  // again.
  EXPECT_EQ(context->getRetryCount(), 0);
  EXPECT_TRUE(waitFor([&] { return engine.getRequestCount() == 0; }));
}

// --- certificate table and TLS ---------------------------------------------

TEST(HttpCertificateTable, HostsMatchOnLabelsAndNamesFollowTheWildcardRule) {
  struct HostRow {
    const char* host;
    const char* target;
    bool matches;
  };
  // The star here has no dot after it: the target covers the name itself and whatever is below it,
  // but only at a label border, so badservices does not match. The comparison ignores case and is
  // tied to the end of the host.
  const HostRow hosts[] = {
      {"services.game.example", "*services.game.example", true},
      {"eu.services.game.example", "*services.game.example", true},
      {"EU.Services.Game.Example", "*services.game.example", true},
      {"badservices.game.example", "*services.game.example", false},
      {"services.game.example.evil.example", "*services.game.example", false},
      {"game.example", "*services.game.example", false},
      {"anything.example", "", false},
  };
  for (const HostRow& row : hosts)
    EXPECT_EQ(certificateHostMatches(String(row.host), String(row.target)), row.matches) << row.host << " " << row.target;

  struct NameRow {
    const char* pinned;
    const char* presented;
    bool matches;
  };
  // Here "*." stands for exactly one label: api.game.example matches, while the bare domain and
  // a.b.game.example do not. A name without a star must be equal as a whole.
  const NameRow names[] = {
      {"*.game.example", "api.game.example", true},   {"*.game.example", "game.example", false},
      {"*.game.example", "a.b.game.example", false},  {"*.game.example", "apigame.example", false},
      {"localhost", "localhost", true},               {"localhost", "localhost.evil", false},
      {"", "anything", false},
  };
  for (const NameRow& row : names)
    EXPECT_EQ(certificateNameMatches(String(row.pinned), String(row.presented)), row.matches) << row.presented;
}

TEST(HttpCertificateTable, OnlyHttpsAndWssRequestsOfListedHostsArePinned) {
  // An entry ties a host pattern to the name and the issuer that its certificate must show.
  // HostTarget follows the host rule of the test above, CN the name rule.
  const String table(
      "{\"Certificates\":[{\"HostTarget\":\"*game.example\",\"CN\":\"*.game.example\",\"Issuer\":\"Game CA\"}]}");
  struct Row {
    const char* url;
    bool enforced;
  };
  // The scheme is compared without regard to case. Plain http is left out because it presents no
  // certificate to compare, and a host that is not listed is not pinned.
  const Row rows[] = {{"https://api.game.example/x", true},
                      {"HTTPS://api.game.example/x", true},
                      {"wss://api.game.example/x", true},
                      {"http://api.game.example/x", false},
                      {"https://other.example/x", false}};
  for (const Row& row : rows) {
    HttpCertificateValidator validator;
    validator.update(URLInfo(String(row.url)), table);
    EXPECT_EQ(validator.isEnforced(), row.enforced) << row.url;
    // Without enforcement there is no pin to look at, so the row ends here.
    if (!row.enforced) continue;
    EXPECT_EQ(text(validator.getPin().m_commonName), "*.game.example");
    EXPECT_EQ(text(validator.getPin().m_issuer), "Game CA");
  }
}

class HttpEngineTlsTest : public HttpEngineTest {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite and shared by its tests, which only read it. The plain pointers are
    // owned by the two suite functions: created here, deleted in TearDownTestSuite.
    s_certificates = new testsupport::TestCertificates(testsupport::TestCertificates::make());
    // This process's own folder: runs side by side never share it.
    std::random_device random;
    s_folder = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("tarsk_tls_" + std::to_string(random()) + std::to_string(random())));
    std::filesystem::create_directories(*s_folder);
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before any engine opens it.
    std::ofstream(*s_folder / "ca.pem") << s_certificates->m_caPem;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // bring down the test program.
    std::filesystem::remove_all(*s_folder, ignored);
    delete s_folder;
    delete s_certificates;
  }
  void SetUp() override {
    HttpEngineTest::SetUp();
    // Checked here and not in SetUpTestSuite, so each test stops by itself when the certificates
    // could not be made.
    ASSERT_TRUE(s_certificates->isValid());
  }

  // Adds the test CA, and a certificate table if one is given, to the fixture's config, so the
  // one-second time-out applies to the TLS tests too.
  SmartPointer<HttpEngineConfig> trustingConfig(const char* table = "") {
    SmartPointer<HttpEngineConfig> made = config();
    made->m_caBundlePath = String((*s_folder / "ca.pem").string().c_str());
    made->m_certificateTable = String(table);
    return made;
  }
  // Runs one GET / against a server with the identity.
  HttpRequestContextPtr fetch(const testsupport::TlsIdentity& identity, SmartPointer<HttpEngineConfig> made,
                              size_t* arrivals) {
    LoopbackHttpServer server(identity);
    EXPECT_TRUE(server.isRunning());
    server.script("GET", "/", closingAnswer(200, "secure"));
    // Ends an engine left from an earlier call before the next is started, so no two threads run
    // over the shared log and clock.
    m_engine.reset();
    HttpEngine& engine = start(made);
    const HttpRequestContextPtr context = engine.createRequest(get(server.url("/")));
    EXPECT_TRUE(finishWithRetries(context));
    *arrivals = server.requests().size();
    // The engine goes before the local server does, so its thread has ended while the address it
    // talks to still exists. The context survives both.
    m_engine.reset();
    return context;
  }

  static testsupport::TestCertificates* s_certificates;
  static std::filesystem::path* s_folder;
};
testsupport::TestCertificates* HttpEngineTlsTest::s_certificates = nullptr;
std::filesystem::path* HttpEngineTlsTest::s_folder = nullptr;

TEST_F(HttpEngineTlsTest, PeersAreVerifiedAndRefusedBeforeAnyRequestIsSent) {
  const testsupport::TestCertificates& certs = *s_certificates;
  struct Row {
    const char* what;
    const testsupport::TlsIdentity* identity;
    bool trustTestCa;
    const char* table;
    // The code also decides what the server may have seen: one request on success, none on a
    // refusal.
    int32_t error;  // 0: success
  };
  const char* pinned = R"({"Certificates":[{"HostTarget":"127.0.0.1","CN":"localhost","Issuer":"Tarsk Test CA"}]})";
  // Differs from the matching table in the issuer alone, so the refusal must come from the issuer
  // check.
  const char* otherIssuer =
      R"({"Certificates":[{"HostTarget":"127.0.0.1","CN":"localhost","Issuer":"Tarsk Other CA"}]})";
  // Differs in the name alone.
  const char* otherName = R"({"Certificates":[{"HostTarget":"127.0.0.1","CN":"*.game.example","Issuer":"Tarsk Test CA"}]})";
  const Row rows[] = {
      {"test CA trusted", &certs.m_leaf, true, "", 0},
      {"system store only (default)", &certs.m_leaf, false, "", HttpError_TlsConnection},
      {"unknown CA", &certs.m_otherCaLeaf, true, "", HttpError_TlsConnection},
      {"expired", &certs.m_expiredLeaf, true, "", HttpError_TlsConnection},
      {"wrong name", &certs.m_wrongNameLeaf, true, "", HttpError_TlsConnection},
      {"pinned and matching", &certs.m_leaf, true, pinned, 0},
      {"pinned, other issuer", &certs.m_leaf, true, otherIssuer, HttpError_TlsIssuer},
      {"pinned, other name", &certs.m_leaf, true, otherName, HttpError_TlsConnection},
  };
  for (const Row& row : rows) {
    // Without the test CA the config leaves the bundle path unset and trust comes from the
    // system's store, which does not know a CA made at run time.
    SmartPointer<HttpEngineConfig> made = row.trustTestCa ? trustingConfig(row.table) : config();
    size_t arrivals = 0;
    const HttpRequestContextPtr context = fetch(*row.identity, made, &arrivals);
    ASSERT_TRUE(context->isComplete()) << row.what;
    if (row.error == 0) {
      EXPECT_EQ(context->getState(), HttpRequestState::Success) << row.what;
      EXPECT_EQ(text(context->getResponse().getBodyText()), "secure") << row.what;
      EXPECT_EQ(arrivals, 1u) << row.what;
    } else {
      EXPECT_EQ(context->getState(), HttpRequestState::Error) << row.what;
      // A wrong issuer has a code of its own, while a wrong pinned name is reported like any other
      // failed TLS connection.
      EXPECT_EQ(context->getError().m_code, row.error) << row.what;
      // A refused peer would be refused again, so these errors are not retried.
      EXPECT_EQ(context->getRetryCount(), 0) << row.what;
      EXPECT_EQ(arrivals, 0u) << row.what << ": the server never sees the request";
    }
  }
}

TEST_F(HttpEngineTlsTest, AnHttpsRequestIsNeverRedirectedToHttp) {
  LoopbackHttpServer plain;
  plain.script("GET", "/landing", closingAnswer(200, "plain"));
  LoopbackHttpServer secure(s_certificates->m_leaf);
  ScriptedAnswer redirect = closingAnswer(302);
  // Appended behind the Connection header that closingAnswer() has set.
  redirect.m_headers.emplace_back("Location", plain.url("/landing"));
  for (int i = 0; i < 3; ++i) secure.script("GET", "/", redirect);
  HttpEngine& engine = start(trustingConfig());
  // The request carries no credential, so the refusal can only come from the change from https to
  // http and not from the rule about session headers.
  const HttpRequestContextPtr context = engine.createRequest(get(secure.url("/")));
  ASSERT_TRUE(finishWithRetries(context));
  EXPECT_EQ(context->getState(), HttpRequestState::Error);
  // Refused for its scheme: no retry would be followed either.
  EXPECT_EQ(context->getRetryCount(), 0);
  // Three redirects were scripted, so a retry would have been served and would show here as a
  // second arrival.
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(plain.requests().size(), 0u);
}

// --- streaming ---------------------------------------------------------------

// The application's side of a stream: its buffers and what it has been told.
struct StreamApplication {
  // The listener is registered through m_context, which works because m_context is declared first
  // and so initialized first. Registering before the request is created means that no notification
  // is missed.
  StreamApplication() : m_context(new HttpStreamContext), m_listener(m_context->getNotificationQueue()->registerListener()) {}
  void* add(size_t size) {
    // Each buffer has an allocation of its own, so growing m_buffers does not move memory that a
    // transfer may be writing into. The stream gets a bare pointer, so the vector must live as
    // long as the transfer.
    m_buffers.push_back(std::make_unique<std::vector<unsigned char>>(size, 0));
    void* data = m_buffers.back()->data();
    EXPECT_TRUE(m_context->addBuffer(data, static_cast<uint32_t>(size)));
    return data;
  }
  // Takes every pending notification into m_seen.
  void drain() {
    // Stops at the first null pointer, which means the queue is empty for now.
    while (SmartPointer<ValueHolder<HttpStreamNotification>> next = m_listener->popNotification())
      m_seen.push_back(next->m_value);
  }
  // Counts only what drain() has already fetched, so call drain() first when a new notification is
  // expected.
  size_t count(HttpStreamNotification::Type type) const {
    return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(), [type](const auto& n) { return n.m_type == type; }));
  }
  SmartPointer<HttpStreamContext> m_context;
  SmartPointer<NotificationListener<HttpStreamNotification>> m_listener;
  std::vector<std::unique_ptr<std::vector<unsigned char>>> m_buffers;
  std::vector<HttpStreamNotification> m_seen;
};

HttpRequestData streamed(HttpMethod method, const std::string& url, const StreamApplication& app) {
  HttpRequestData data = get(url);
  data.m_method = method;
  data.m_isStreaming = true;
  // The request and the test share one stream context: the engine fills it while the test adds
  // buffers and reads notifications.
  data.m_streamContext = app.m_context;
  return data;
}

std::string patternBody(size_t size) {
  std::string body(size, '\0');
  // Steps of 7 through 26 letters visit each letter before repeating, and 26 does not divide 4096:
  // the second buffer starts with u where the first starts with a. Buffers in the wrong order are
  // therefore noticed.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
  return body;
}

TEST_F(HttpEngineLoopbackTest, ADownloadPausesWhenItsBuffersAreFullAndTakesBuffersQueuedLater) {
  const std::string body = patternBody(10000);
  m_server.script("GET", "/download", closingAnswer(200, body));
  StreamApplication app;
  void* first = app.add(4096);
  void* second = app.add(4096);
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(streamed(HttpMethod::GET, m_server.url("/download"), app));
  ASSERT_TRUE(waitFor([&] {
    app.drain();
    // Both conditions are needed, since the notification and the change to Paused need not become
    // visible at the same moment.
    return app.count(HttpStreamNotification::BuffersNeeded) == 1 && context->getState() == HttpRequestState::Paused;
  }));
  // The order is part of the contract: the size is known before the first buffer is handed back,
  // the buffers come back in the order they were queued, and the call for more comes last.
  ASSERT_EQ(app.m_seen.size(), 4u);
  EXPECT_EQ(app.m_seen[0].m_type, HttpStreamNotification::StreamSizeAvailable);
  EXPECT_EQ(app.m_seen[0].m_size, 10000u);
  EXPECT_EQ(app.m_context->getTotalSize(), 10000u);
  EXPECT_EQ(app.m_seen[1].m_type, HttpStreamNotification::BufferReleased);
  EXPECT_EQ(app.m_seen[1].m_buffer, first);
  EXPECT_EQ(app.m_seen[2].m_type, HttpStreamNotification::BufferReleased);
  EXPECT_EQ(app.m_seen[2].m_buffer, second);
  EXPECT_EQ(app.m_seen[3].m_type, HttpStreamNotification::BuffersNeeded);
  EXPECT_FALSE(context->isComplete());

  // A buffer queued while the request waits lets it finish.
  void* third = app.add(4096);
  ASSERT_TRUE(waitFor([&] {
    app.drain();
    return context->isComplete();
  }));
  EXPECT_EQ(context->getState(), HttpRequestState::Success);
  ASSERT_EQ(app.m_seen.size(), 5u);
  EXPECT_EQ(app.m_seen[4].m_buffer, third);
  // The last buffer is released partly filled, and the notification tells how much of it counts:
  // 10000 - 8192 = 1808 bytes.
  EXPECT_EQ(app.m_seen[4].m_size, 10000u - 8192u);
  EXPECT_EQ(app.count(HttpStreamNotification::BuffersNeeded), 1u);
  EXPECT_TRUE(app.m_context->isDone());
  std::string received;
  for (const auto& buffer : app.m_buffers) received.append(buffer->begin(), buffer->end());
  // The three buffers together hold 12288 bytes; the unused end of the third is cut off before the
  // comparison.
  EXPECT_EQ(received.substr(0, 10000), body);
  EXPECT_FALSE(app.m_context->addBuffer(third, 16)) << "a finished stream takes no buffer";
}

TEST_F(HttpEngineLoopbackTest, AChunkedDownloadFailsWith85AndReleasesItsBuffers) {
  ScriptedAnswer chunked = closingAnswer(200, patternBody(3000));
  // A chunked answer has no Content-Length, so the total size that a stream reports at its start
  // cannot be given, and the download is refused.
  chunked.m_chunked = true;
  m_server.script("GET", "/chunked", chunked);
  StreamApplication app;
  void* only = app.add(4096);
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(streamed(HttpMethod::GET, m_server.url("/chunked"), app));
  ASSERT_TRUE(waitFor([&] {
    app.drain();
    return context->isComplete();
  }));
  EXPECT_EQ(context->getState(), HttpRequestState::Error);
  EXPECT_EQ(context->getError().m_code, HttpError_StreamChunked);
  EXPECT_EQ(app.count(HttpStreamNotification::StreamError), 1u);
  // The buffer comes back even though the download failed, so the application knows when it may
  // use or free the memory again.
  ASSERT_EQ(app.count(HttpStreamNotification::BufferReleased), 1u);
  EXPECT_EQ(std::find_if(app.m_seen.begin(), app.m_seen.end(), [](const auto& n) {
              return n.m_type == HttpStreamNotification::BufferReleased;
            })->m_buffer, only);
}

TEST_F(HttpEngineLoopbackTest, AnUploadAnswered404IsInterruptedAndHeldOnlyUntilDrainedOrTheNotificationsExpire) {
  for (bool drains : {true, false}) {
    m_server.script("POST", "/upload", closingAnswer(404, "missing"));
    StreamApplication app;
    const std::string payload = patternBody(6000);
    SmartPointer<HttpStreamEntity> entity(new HttpStreamEntity);
    // The announced size equals the two buffers queued below, 4096 + 1904 = 6000 bytes, so the
    // upload needs no further data.
    entity->setSize(6000);
    std::vector<unsigned char> bytes(payload.begin(), payload.end());
    EXPECT_TRUE(app.m_context->addBuffer(bytes.data(), 4096));
    EXPECT_TRUE(app.m_context->addBuffer(bytes.data() + 4096, 1904));
    HttpEngine& engine = start();
    HttpRequestData data = streamed(HttpMethod::POST, m_server.url("/upload"), app);
    data.m_body = HttpEntityPtr(entity.get());
    const HttpRequestContextPtr context = engine.createRequest(data);
    // The 404 does not complete the request at once: it waits in Interrupted while the application
    // still has something to collect.
    ASSERT_TRUE(waitFor([&] { return context->getState() == HttpRequestState::Interrupted; }))
        << drains << " " << static_cast<int>(context->getState()) << " " << context->getStatusCode() << " "
        << text(context->getError().m_message) << " " << m_server.requests().size();
    // Untaken notifications hold the request busy.
    ASSERT_TRUE(waitFor([&] { return app.m_listener->getQueue()->getTotalPendingCount() > 0; }));
    EXPECT_FALSE(context->isComplete()) << drains;
    if (drains) {
      ASSERT_TRUE(waitFor([&] {
        app.drain();
        // Taking the notifications and the buffers is what a working application does, and it lets
        // the request complete without any movement of the clock.
        app.m_context->takeBuffers();
        return context->isComplete();
      }));
      EXPECT_EQ(app.count(HttpStreamNotification::BufferReleased), 2u);
    } else {
      // An application that never looks again holds it no longer than
      // its notifications live.
      m_testClock.advanceMs(HttpStreamContext::kNotificationLifetimeMs + 1);
      ASSERT_TRUE(waitFor([&] { return context->isComplete(); }));
    }
    EXPECT_EQ(context->getStatusCode(), 404u) << drains;
    // The server is shared by both rounds, so it has seen one request after the first and two
    // after the second. It also shows that the 404 was not retried.
    ASSERT_EQ(m_server.requests().size(), drains ? 1u : 2u);
    // The whole payload had been sent before the request was interrupted, across the border
    // between the two buffers.
    EXPECT_EQ(m_server.requests().back().m_body, payload);
    // The engine's thread has to end before bytes and the stream context of this round go out of
    // scope.
    m_engine.reset();
  }
}

TEST_F(HttpEngineLoopbackTest, ACanceledDownloadHandsBackItsUnfilledBuffersAndReleasesThemAll) {
  ScriptedAnswer held = closingAnswer(200, patternBody(100));
  // Holding the answer keeps the body from arriving, so both buffers are still unfilled when the
  // cancel comes.
  held.m_hold = true;
  m_server.script("GET", "/held", held);
  StreamApplication app;
  void* first = app.add(64);
  void* second = app.add(64);
  HttpEngine& engine = start();
  const HttpRequestContextPtr context = engine.createRequest(streamed(HttpMethod::GET, m_server.url("/held"), app));
  ASSERT_TRUE(m_server.waitForRequests(1));
  engine.cancelRequest(context->getHandle());
  ASSERT_TRUE(waitFor([&] { return context->isComplete(); }));
  EXPECT_EQ(context->getState(), HttpRequestState::Canceled);
  app.drain();
  ASSERT_EQ(app.count(HttpStreamNotification::BufferReleased), 2u);
  // After the cancel the context gives back the buffers it was lent, in the order they were added,
  // and each has also been announced as released.
  const HttpStreamContext::BufferQueue back = app.m_context->takeBuffers();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].m_data, first);
  EXPECT_EQ(back[1].m_data, second);
  EXPECT_TRUE(app.m_context->isDone());
  m_server.releaseHeld();
}

TEST_F(HttpEngineTest, StreamsThatCannotStartFailWithTheirOwnCodes) {
  SmartPointer<ScriptedTransport> transport(new ScriptedTransport);
  // The first transfer must stay open while the second request tries to use the same stream
  // context.
  transport->m_steps = -1;
  HttpEngine& engine = start(nullptr, SmartPointer<HttpEngineImpl>(transport.get()));
  StreamApplication used;
  used.add(16);
  const HttpRequestContextPtr first = engine.createRequest(streamed(HttpMethod::GET, "http://host.example/a", used));
  // The link is made on the engine's thread. Waiting for it here makes certain that the first
  // request owns the context before the second one asks for it.
  ASSERT_TRUE(waitFor([&] { return used.m_context->isAlreadyUsed(); }));
  const HttpRequestContextPtr again = engine.createRequest(streamed(HttpMethod::GET, "http://host.example/b", used));

  StreamApplication empty;
  HttpRequestData upload = streamed(HttpMethod::PUT, "http://host.example/c", empty);
  // No setSize() on this entity, so the upload has no length to announce and is refused before it
  // starts.
  upload.m_body = HttpEntityPtr(new HttpStreamEntity);
  const HttpRequestContextPtr zero = engine.createRequest(upload);

  ASSERT_TRUE(waitFor([&] { return again->isComplete() && zero->isComplete(); }));
  EXPECT_EQ(again->getState(), HttpRequestState::Error);
  EXPECT_EQ(again->getError().m_code, HttpError_StreamContextUsed);
  EXPECT_EQ(zero->getState(), HttpRequestState::Error);
  EXPECT_EQ(zero->getError().m_code, HttpError_StreamEmptyUpload);
  EXPECT_FALSE(empty.m_context->isAlreadyUsed()) << "a refused stream stays unlinked";
  // The refused second request did not take over the context: it still carries the first one's
  // handle.
  EXPECT_EQ(used.m_context->getHandle(), first->getHandle());
  // The failure of the second request leaves the running transfer alone, so the test ends it with
  // a cancel.
  EXPECT_FALSE(first->isComplete());
  engine.cancelRequest(first->getHandle());
  ASSERT_TRUE(waitFor([&] {
    used.drain();
    return first->isComplete();
  }));
  EXPECT_EQ(transport->m_alive.load(), 0);
}

TEST_F(HttpEngineTlsTest, ALoginToLogoutExchangeWithEveryCategoryAtDebugLogsNoSecret) {
  // SetUp has limited the log to warnings; this test needs the opposite, the lowest level and each
  // category bit set, so that whatever can be logged is logged.
  m_log->m_minimumLevel = LogLevel_Debug;
  m_log->m_categoryMask = 0xFFFFFFFFu;
  const std::string launcherTicket = "LAUNCHER-t1cket-9f2e";
  const std::string sessionTicket = "SESSION-t1cket-77aa";
  const std::string sessionId = "5e551011-aaaa-bbbb-cccc-0123456789ab";
  const std::string rememberMe = "REMEMBER-me-31c0";
  const std::string password = "pa55-w0rd-x";
  LoopbackHttpServer server(s_certificates->m_leaf);
  ASSERT_TRUE(server.isRunning());
  // The answer body holds three of the values searched for at the end, so the logging of response
  // bodies is covered along with that of request headers.
  const std::string answer = std::string("{\"ticket\":\"") + sessionTicket +
                             "\",\"profileId\":\"11111111-2222-3333-4444-555555555555\",\"hasAcceptedLegalOptins\":true,"
                             "\"spaceId\":\"66666666-7777-8888-9999-aaaaaaaaaaaa\",\"environment\":\"Prod\","
                             "\"serverTime\":\"2026-12-14T10:00:00Z\",\"expiration\":\"2026-12-14T11:00:00Z\","
                             "\"sessionId\":\"" + sessionId + "\",\"rememberMeTicket\":\"" + rememberMe + "\"}";
  server.script("POST", "/v3/profiles/sessions", closingAnswer(200, answer));
  server.script("POST", "/v3/profiles/sessions", closingAnswer(200, answer));
  server.script("GET", "/v1/applications/APPID/configuration", closingAnswer(200, R"({"configuration":{}})"));
  server.script("DELETE", "/v3/profiles/sessions",
                closingAnswer(401, R"({"errorCode":3,"httpCode":401,"message":"expired","errorContext":"x",)"
                                   R"("moreInfo":"","transactionId":"t","transactionTime":"now"})"));
  HttpEngine& engine = start(trustingConfig());
  // Follows the path of a service job: log the request under the caller's name, send it, wait for
  // the end and hand back the response. Because it waits, the requests reach the server in the
  // order of the calls.
  auto exchange = [&](HttpRequestData request, const char* caller) {
    logRequest(request, LogCategory_Authentication, caller);
    const HttpRequestContextPtr context = engine.createRequest(request);
    EXPECT_TRUE(finishWithRetries(context)) << caller;
    return context->getResponse();
  };
  auto request = [&](HttpMethod method, const std::string& path) {
    HttpRequestData made = get(server.url(path));
    made.m_method = method;
    made.m_headers.set("Qel-AppId", "APPID");
    return made;
  };

  // Login with the launcher's ticket, then with an e-mail and password.
  SessionInfo session(PlayerCredentialsPtr(new PlayerCredentials(String(launcherTicket.c_str()), CredentialsType_CorvixPC)));
  HttpRequestData login = request(HttpMethod::POST, "/v3/profiles/sessions");
  JsonWriter body;
  // Fills the header set and the JSON document together; the body is rendered only afterwards,
  // when both are complete.
  ASSERT_TRUE(LoginHelper::addCredentialsAuthorization(*session.getPlayerCredentials(), login.m_headers, body));
  login.m_body = HttpEntityPtr(new HttpBinaryEntity(body.renderText()));
  const HttpResponse loggedIn = exchange(login, "qelservices::JobGetSessionInfo::sendRequest");
  // Fatal, because the session parsed from this answer supplies the ticket and the identifier for
  // the requests that follow.
  ASSERT_EQ(loggedIn.m_statusCode, 200u);
  ASSERT_TRUE(session.parseJson(Json(loggedIn.getBodyText())));
  // Writes the session object itself to the log, so its stream operator is tested for leaving out
  // the ticket and the identifier.
  logLine(LogLevel_Debug, LogCategory_Authentication, [&](LogStream& s) { s << "Terminating session creation with " << session; });

  HttpRequestData basic = request(HttpMethod::POST, "/v3/profiles/sessions");
  PlayerCredentials* byPassword = new PlayerCredentials(String("player@example.com"), String(password.c_str()));
  const PlayerCredentialsPtr held(byPassword);
  JsonWriter basicBody;
  LoginHelper::addCredentialsAuthorization(*held, basic.m_headers, basicBody);
  // The response is not used: the session from the first login stays in force, and this exchange
  // is made for the log lines about the password login.
  exchange(basic, "qelservices::JobGetSessionInfo::sendRequest");

  // The configuration, then the logout answered with an error document.
  HttpRequestData configuration = request(HttpMethod::GET, "/v1/applications/APPID/configuration");
  addSessionAuthorization(configuration.m_headers, &session);
  // The identifier travels in a header of its own beside the authorization, so it has to be kept
  // out of the log separately from the ticket.
  configuration.m_headers.set("Qel-SessionId", session.m_sessionId);
  exchange(configuration, "qelservices::JobRequestConfig::requestConfig");
  HttpRequestData logout = request(HttpMethod::DELETE, "/v3/profiles/sessions");
  addSessionAuthorization(logout.m_headers, &session);
  logout.m_headers.set("Qel-SessionId", session.m_sessionId);
  const HttpResponse refused = exchange(logout, "qelservices::JobDeleteSession::sendRequest");
  SessionErrorHandler handler;
  RestServerFault fault;
  handler.handleError(fault, refused, describeRequest(logout), String("JobDeleteSession::processRequest"));
  // The server's errorCode 3, received with a 401, is turned by the handler into the client's own
  // number 262.
  EXPECT_EQ(fault.m_errorCode, 262);

  // Every secret went over the wire, and none into the log.
  const auto received = server.requests();
  // Two logins, the configuration and the logout. Each exchange waited for its end, so the
  // positions used below are fixed.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].header("Authorization"), "corvixpc_v1 t=" + launcherTicket);
  EXPECT_EQ(received[2].header("Authorization"), "Qel_v1 t=" + sessionTicket);
  EXPECT_EQ(received[3].header("Qel-SessionId"), sessionId);
  // The header value starts with the six characters "Basic ". They are cut off for the search, so
  // that a log line naming the scheme with the rest masked is allowed, while the encoded
  // credentials are not.
  const std::string basicValue = text(basic.m_headers.get("Authorization"));
  const std::vector<std::string> lines = m_record.lines();
  // Guards against an empty success: with no lines in the record the search below would find
  // nothing to object to.
  EXPECT_GT(lines.size(), 50u) << "every category logged at Debug";
  size_t curlLines = 0;
  for (const std::string& line : lines) {
    curlLines += line.find("curlDebugCallback") != std::string::npos;
    for (const std::string& secret : {launcherTicket, sessionTicket, sessionId, rememberMe, password,
                                      basicValue.substr(6)})
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
  }
  // The same guard for libcurl's own verbose output, which repeats the request headers and is the
  // likeliest place for a leak.
  EXPECT_GT(curlLines, 0u) << "the transfer's own verbose lines were on";
}

}  // namespace
}  // namespace qelservices::testing
