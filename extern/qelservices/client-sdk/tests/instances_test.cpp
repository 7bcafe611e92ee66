// The client's life cycle: settings checks on initialisation, counted
// references, the release that waits for the scheduler, and the facades
// that the shutdown invalidates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "qelservices/core/chrono/clockserver.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/helpers/opensslhelper.h"
#include "qelservices/core/http/httpengine.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/core/configs/localecode.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/core/tasks/scheduler.h"
#include "qelservices/core/http/httpheader.h"
#include "win32/locale.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/http/httprequestlog.h"
#include "testsupport/httpserver/loopbackhttpserver.h"
#include "qelservicestestsupport.h"
#include "taskstestsupport.h"

namespace qelservices {
namespace {

using testing::RecordingCallback;
using testing::SharedEngineHook;
using testing::SharedOutput;
using testing::SharedRecord;

// Thirty-six characters with hyphens after the 8th, 13th, 18th and 23rd. The group zzzz is not
// hexadecimal and initialisation still accepts the id, so the check must not be tightened to hex
// digits without changing this constant.
constexpr const char* kAppId = "0a1b2c3d-ffff-zzzz-9999-abcdefabcdef";

GameConfig makeGame(const char* id = kAppId, const char* build = "Build 12", int32_t environment = 2) {
  GameConfig config;
  config.m_applicationId = id;
  config.m_applicationBuildId = build;
  config.m_gameStartJson = "{}";
  config.m_environment = environment;
  return config;
}

// Waiter for uninitializeBounded that really sleeps, which gives the scheduler's threads time to
// finish. The count of waits tells a test how many release attempts were made, as a wait falls
// only between two attempts.
class RealSleepWaiter : public QelServices::UninitializeWaiter {
 public:
  void wait() override {
    ++m_waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint32_t m_waits = 0;
};

// A job whose outside work outlives its cancel: it keeps coming back from
// the waiting map until the test lets it finish.
class LingeringJob : public Job {
 public:
  LingeringJob() : Job(String("Lingering")) {}
  // Does not call the base class, so a cancel is only counted and the job stays alive. The
  // counters and the flag are atomic because the scheduler runs the job while the test reads and
  // sets them.
  void cancel() override { m_cancels.fetch_add(1); }
  std::atomic<int> m_runs{0};
  std::atomic<int> m_cancels{0};
  std::atomic<bool> m_finish{false};

 protected:
  // Each run either ends the job or asks to be run again after 1 ms. Until m_finish is set the
  // scheduler therefore has a job left, and the client cannot be released.
  void executeImpl() override {
    m_runs.fetch_add(1);
    if (m_finish.load()) {
      setState(Complete);
    } else {
      setWaitTimeMs(1);
      setState(Waiting);
    }
  }
};

class InstancesTest : public ::testing::Test {
 protected:
  // Both hooks go in before a test can initialise the client, so reports made during
  // initialisation are caught too. The previous ones are kept for TearDown, because the hooks are
  // members that die with the fixture.
  void SetUp() override {
    m_previousHook = trace::SetAssertionHandler(&m_hook);
    m_previousCallback = setAssertionCallback(&m_callback);
  }
  void TearDown() override {
    RealSleepWaiter waiter;
    // The client goes first, while the hooks and the test clock are still installed, because its
    // threads may use them until the release is done. It also succeeds when the test has already
    // released the client. At 1 ms or more per wait, a stuck client holds the test for at least
    // 100 seconds before this fails.
    EXPECT_TRUE(QelServices::uninitializeBounded(100000, waiter));
    setAssertionCallback(m_previousCallback);
    trace::SetAssertionHandler(m_previousHook);
    // Without useTestClock there is no saved source, and restoring would install a null one.
    if (m_clock) setSteadyTimeSource(m_previousSource);
  }
  // The client's steady time becomes the test's clock until the test ends;
  // waitComplete moves it on while it waits, so the HTTP engine's retry
  // delays pass without real waiting.
  void useTestClock() {
    // Call it once per test and before start, so that the client never compares times taken from
    // two different clocks. A second call would replace the saved source that TearDown has to put
    // back.
    m_clock = std::make_unique<testing::ManualSteadyClock>(1000000);
    m_previousSource = setSteadyTimeSource(m_clock.get());
  }
  // Polls until the call has completed in any way, success or failure, so callers check the state
  // afterwards. The clock moves 10 ms per unsuccessful poll, and only if the test installed one;
  // otherwise real time does the work.
  bool waitComplete(const AsyncResultBase& result) {
    return testing::waitFor([&] {
      if (result.isComplete()) return true;
      if (m_clock) m_clock->advanceMs(10);
      return false;
    });
  }
  // Initialises and records the client's log from here on, at level Debug.
  InstancesManager* start(const GameConfig& game = makeGame()) {
    // A function that returns a value cannot use the ASSERT macros, so a failed start is only
    // noted here and the caller has to test the pointer for null.
    EXPECT_EQ(QelServices::initialize(game, SystemConfig()), 0u);
    InstancesManager* manager = InstancesManager::getInstanceNoCheck();
    if (manager != nullptr) {
      manager->getLog()->m_minimumLevel = LogLevel_Debug;
      // The output is attached after initialize has returned, so the lines logged by the first
      // initialisation are not in m_record. Tests that count lines rely on this.
      manager->getLog()->setOutput(new SharedOutput(&m_record));
    }
    return manager;
  }
  // Collects the log lines from the attached output and the failures from m_hook. Both hold its
  // address, so it is declared before the hook and must outlive the client.
  SharedRecord m_record;
  SharedEngineHook m_hook{&m_record};
  // Keeps the text of the conditions reported through the assertion callback, apart from the
  // failures in m_record.
  RecordingCallback m_callback;
  std::unique_ptr<testing::ManualSteadyClock> m_clock;

 private:
  SteadyTimeSource* m_previousSource = nullptr;
  trace::AssertionHandler* m_previousHook = nullptr;
  AssertionCallback* m_previousCallback = nullptr;
};

TEST_F(InstancesTest, InitializeRefusesBadSettingsWithTheirCodeAndCreatesNothing) {
  struct Case {
    const char* id;
    const char* build;
    int32_t environment;
    uint32_t expected;
  };
  // The codes are 1 for the application id, 2 for the build id and 3 for the environment. The last
  // two rows break several settings at once and fix the order of the checks: with a valid id,
  // build a:b and environment 16 the answer is 2, not 3.
  const Case cases[] = {
      {"0a1b2c3d-ffff-zzzz-9999-abcdefabcde", "", 2, 1},    // 35 characters
      {"0a1b2c3d-ffff-zzzz-9999-abcdefabcdef0", "", 2, 1},  // 37 characters
      {"0a1b2c3d0ffff-zzzz-9999-abcdefabcdef", "", 2, 1},   // hyphen missing
      {"00000000-0000-0000-0000-000000000000", "", 2, 1},
      {kAppId, "v1:2", 2, 2},
      {kAppId, "a\\b", 2, 2},
      {kAppId, "what?", 2, 2},
      {kAppId, "", 16, 3},
      {"bad", "a:b", 16, 1},  // the id is tested first
      {kAppId, "a:b", 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + std::string(" / ") + c.build);
    EXPECT_EQ(QelServices::initialize(makeGame(c.id, c.build, c.environment), SystemConfig()), c.expected);
    // A refusal must leave nothing behind, also for the sake of the loop: with a client left over,
    // the next row would count as a second initialisation instead of being checked afresh.
    EXPECT_EQ(InstancesManager::getInstanceNoCheck(), nullptr);
    EXPECT_FALSE(liveclient::isInitialized());
    EXPECT_EQ(OpenSSLLocksHelper::getCurrent(), nullptr);
  }
  // Accepted edges: environment 15, a negative one, an empty build id.
  for (int32_t environment : {15, -1}) {
    // With 16 refused above, 15 is the highest environment accepted. The client is released in
    // each round, since a second initialisation on top of the first would keep the environment 15.
    InstancesManager* manager = start(makeGame(kAppId, "", environment));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getEnvironment(), environment);
    EXPECT_EQ(QelServices::uninitialize(), 0u);
    EXPECT_EQ(InstancesManager::getInstanceNoCheck(), nullptr);
  }
  EXPECT_TRUE(m_record.failures().empty());
}

TEST_F(InstancesTest, InitializeCreatesEveryServiceAndAttachesTheLiveClient) {
  // The override is needed only while the client starts. The locale code read further down is
  // still fr-FR after the restore, which shows that the client takes it once, during
  // initialisation.
  const char* previousLocale = win32::SetLocaleOverride("fr_FR.UTF-8");
  InstancesManager* manager = start();
  // Restored before the assertion, because a failed ASSERT leaves the test at once and the
  // override would leak into later tests.
  win32::SetLocaleOverride(previousLocale);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(InstancesManager::getInstance(), manager);
  EXPECT_NE(manager->getScheduler(), nullptr);
  EXPECT_NE(manager->getHttpEngine(), nullptr);
  EXPECT_FALSE(manager->getHttpEngine()->isShutdown());
  EXPECT_NE(manager->getFacadesManager(), nullptr);
  EXPECT_NE(manager->getServerClock(), nullptr);
  EXPECT_NE(manager->getPlatformNotificationDispatcher(), nullptr);
  EXPECT_EQ(manager->getOpenSSLLocksHelper(), OpenSSLLocksHelper::getCurrent());
  EXPECT_TRUE(liveclient::isInitialized());
  EXPECT_EQ(liveclient::getLog(), manager->getLog());
  EXPECT_EQ(liveclient::getServerClock(), manager->getServerClock());
  EXPECT_EQ(liveclient::getScheduler(), manager->getScheduler());
  EXPECT_EQ(std::string(QelServices::getApplicationId().view()), kAppId);
  EXPECT_EQ(std::string(QelServices::getLocaleCode().view()), "fr-FR");
  QelServices::setLocaleCode("de-DE");
  EXPECT_EQ(std::string(QelServices::getLocaleCode().view()), "de-DE");

  EXPECT_EQ(QelServices::uninitialize(), 0u);
  EXPECT_FALSE(liveclient::isInitialized());
  EXPECT_EQ(liveclient::getScheduler(), nullptr);
  EXPECT_EQ(OpenSSLLocksHelper::getCurrent(), nullptr);
  // Without a client the accessors report and answer empty.
  EXPECT_TRUE(QelServices::getApplicationId().isEmpty());
  // The getter reports one failed condition and answers an empty string. The setter that follows
  // does nothing without a client and adds no report, so the size stays 1.
  EXPECT_EQ(m_callback.m_conditions, std::vector<std::string>{"s_instance != NULL"});
  QelServices::setLocaleCode("de-DE");
  EXPECT_EQ(m_callback.m_conditions.size(), 1u);
}

TEST_F(InstancesTest, OnlyAPlainHostNameReplacesTheServicesHost) {
  const struct {
    const char* m_given;
    const char* m_used;
  } rows[] = {
      {"", kServicesHostName},
      {"staging.example-1.test:8443", "staging.example-1.test:8443"},
      {"127.0.0.1:4443", "127.0.0.1:4443"},
      {"evil.test/steal?", kServicesHostName},
      {"user@evil.test", kServicesHostName},
      {"evil.test#", kServicesHostName},
      {"a b", kServicesHostName},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_given);
    SystemConfig system;
    system.m_servicesHost = row.m_given;
    ASSERT_EQ(QelServices::initialize(makeGame(), system), 0u);
    InstancesManager* manager = InstancesManager::getInstanceNoCheck();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(std::string(manager->getServicesHost().view()), row.m_used);
    {
      // The inner block ends the facade's life before uninitialize. A facade that outlives the
      // client is invalidated, and its deletion is then reported as a failure.
      Facade facade;
      const String url = facade.getConfigurationClient()->getHardcodedResourceUrl(String("users"), 2);
      EXPECT_EQ(std::string(url.view()), std::string("https://") + row.m_used + "/v2/users");
    }
    EXPECT_EQ(QelServices::uninitialize(), 0u);
  }
}

TEST_F(InstancesTest, ASecondInitializeIsCountedAndKeepsTheFirstEnvironment) {
  InstancesManager* manager = start();
  ASSERT_NE(manager, nullptr);
  // Asks for environment 3 while the client runs in 2. The call succeeds and raises the count to
  // 2, but the running client stays as it was and both misuses are recorded as failures.
  EXPECT_EQ(QelServices::initialize(makeGame(kAppId, "", 3), SystemConfig()), 0u);
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), manager);
  EXPECT_EQ(manager->getReferenceCount(), 2);
  EXPECT_EQ(manager->getEnvironment(), 2);
  EXPECT_TRUE(m_record.hasFailure("QelServices doesn't support incremental initialize/uninitialize pattern."));
  EXPECT_TRUE(m_record.hasFailure("Target environment shall be the same"));
  // The one line found comes from the second call, because the first ran before start attached the
  // record. That is also why the build id is logged as Empty although the client was started with
  // Build 12.
  EXPECT_EQ(m_record.countLines("QelServices SDK version: 3.1.2.141876, Application Id: " + std::string(kAppId)), 1u);
  EXPECT_EQ(m_record.countLines(", ApplicationBuildId: Empty"), 1u);

  // Takes the count from 2 to 1, so the client stays and no job is cancelled. Only the release of
  // the last reference may start the cancelling.
  EXPECT_EQ(QelServices::uninitialize(), 0u);
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), manager);
  EXPECT_EQ(manager->getReferenceCount(), 1);
  EXPECT_EQ(m_record.countLines("releaseInstance true"), 1u);
  EXPECT_EQ(m_record.countLines("releaseInstance canceling jobs"), 0u);
  EXPECT_EQ(QelServices::uninitialize(), 0u);
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), nullptr);
  // Nothing left to release.
  EXPECT_EQ(QelServices::uninitialize(), 0u);
}

TEST_F(InstancesTest, UninitializeAnswersOneWhileAJobRunsAndTheBoundedLoopGivesUp) {
  InstancesManager* manager = start();
  ASSERT_NE(manager, nullptr);
  // The test's own reference keeps the job alive after the scheduler has dropped it, so its
  // counters stay readable.
  SmartPointer<LingeringJob> job(new LingeringJob);
  manager->getScheduler()->queueJob(job);
  // Waits for a first run, so that the release meets a job the scheduler has already taken up and
  // not one that never started.
  ASSERT_TRUE(testing::waitFor([&job] { return job->m_runs.load() > 0; }));

  // The answer 1 means that the last reference is given up but jobs remain. The instance stays in
  // place, and the caller has to call again until it gets 0.
  EXPECT_EQ(QelServices::uninitialize(), 1u);
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), manager);
  EXPECT_EQ(m_record.countLines("releaseInstance canceling jobs"), 1u);
  RealSleepWaiter waiter;
  // Three attempts with a wait only between them make two waits; after the third failure the loop
  // gives up without waiting again.
  EXPECT_FALSE(QelServices::uninitializeBounded(3, waiter));
  EXPECT_EQ(waiter.m_waits, 2u);
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), manager);
  // Cancelling happens once however often the release is polled.
  EXPECT_EQ(m_record.countLines("releaseInstance canceling jobs"), 1u);

  // Four release attempts have been made by now, one direct and three in the loop, yet the job was
  // cancelled once.
  EXPECT_EQ(job->m_cancels.load(), 1);
  // The next run sees the flag and completes, after which the scheduler is empty and the release
  // can go through.
  job->m_finish.store(true);
  EXPECT_TRUE(QelServices::uninitializeBounded(100000, waiter));
  EXPECT_EQ(InstancesManager::getInstanceNoCheck(), nullptr);
}

TEST_F(InstancesTest, FacadesRegisterOnceAndTheShutdownInvalidatesThoseLeft) {
  {
    Facade early;  // before initialisation
    EXPECT_FALSE(early.isValid());
  }
  EXPECT_EQ(m_callback.m_conditions.size(), 3u);  // construction, deletion, "false"
  m_callback.m_conditions.clear();

  InstancesManager* manager = start();
  ASSERT_NE(manager, nullptr);
  FacadesManager* facades = manager->getFacadesManager();
  // On the heap, because it has to be deleted after the client is gone, which a scoped facade
  // could not show.
  auto* kept = new Facade;
  {
    Facade deleted;
    EXPECT_TRUE(deleted.isValid());
    EXPECT_EQ(facades->getCount(), 2u);
    // The constructor has already registered it, so the second attempt is refused. A double entry
    // would leave a pointer to a dead facade in the list once the destructor had removed one of
    // them.
    EXPECT_FALSE(facades->registerInstance(&deleted));
    EXPECT_TRUE(m_record.hasFailure("This facade has already been registered."));
  }
  EXPECT_EQ(facades->getCount(), 1u);
  Facade stranger;
  ASSERT_TRUE(facades->unregisterInstance(&stranger));
  EXPECT_FALSE(facades->unregisterInstance(&stranger));
  EXPECT_TRUE(m_record.hasFailure("This facade has not been registred."));
  // Registered again so that the shutdown finds it in the list; a facade missing from the list
  // would not be invalidated.
  ASSERT_TRUE(facades->registerInstance(&stranger));

  EXPECT_EQ(QelServices::uninitialize(), 0u);
  EXPECT_FALSE(kept->isValid());
  EXPECT_FALSE(stranger.isValid());
  m_callback.m_conditions.clear();
  delete kept;  // too late: reported, nothing else happens
  EXPECT_EQ(m_callback.m_conditions, (std::vector<std::string>{"s_instance != NULL", "false"}));
  m_callback.m_conditions.clear();
}

// Also: a facade the host invalidated itself leaves the list when deleted
// (otherwise the shutdown would invalidate a dead facade).
TEST_F(InstancesTest, TwoThreadsAskingForTheHttpClientGetTheSameOne) {
  ASSERT_NE(start(), nullptr);
  Facade facade;
  for (int round = 0; round < 20; ++round) {
    facade.invalidate();
    // A new facade per round, so that both threads ask for a client that this facade has not
    // handed out before. Reusing one facade would race only in the first round.
    Facade fresh;
    HttpClient* seen[2] = {nullptr, nullptr};
    std::thread other([&] { seen[1] = fresh.getHttpClient(); });
    seen[0] = fresh.getHttpClient();
    // The join comes before seen[1] is read, which is why the plain array needs no lock: each
    // thread writes its own element.
    other.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
  }
  // An invalidated facade hands out nothing.
  EXPECT_EQ(facade.getHttpClient(), nullptr);
  EXPECT_TRUE(m_record.hasFailure(
      "qelservices::Facade::getClient: The invalidate() method has been called. The facade cannot be used anymore. "
      "Delete it!"));
}

HttpRequest getRequest(const std::string& url) {
  HttpRequest request;
  request.m_method = HttpMethod::GET;
  request.m_url = URLInfo(String(url.c_str()));
  return request;
}

testsupport::ScriptedAnswer closing(int status, std::string body) {
  testsupport::ScriptedAnswer answer;
  // The connection is closed after each answer, so no request depends on a connection left open by
  // an earlier one. The X-Answer header lets a test check that response headers arrive.
  answer.m_status = status;
  answer.m_body = std::move(body);
  answer.m_headers = {{"Connection", "close"}, {"X-Answer", "scripted"}};
  return answer;
}

// GETs of count paths whose answers the server holds until released.
std::vector<HttpResponseResult> sendHeld(testsupport::LoopbackHttpServer& server, HttpClient& client,
                                         const std::string& prefix, int count) {
  std::vector<HttpResponseResult> calls;
  // All answers are scripted before the first request is sent, so no request can reach the server
  // ahead of its script.
  for (int i = 0; i < count; ++i) {
    testsupport::ScriptedAnswer held = closing(200, "held " + std::to_string(i));
    held.m_hold = true;
    server.script("GET", prefix + std::to_string(i), held);
  }
  for (int i = 0; i < count; ++i) calls.push_back(client.sendRequest(getRequest(server.url(prefix + std::to_string(i)))));
  return calls;
}

TEST_F(InstancesTest, AGetThroughTheFacadesClientCompletesWithStatusHeadersAndBody) {
  testsupport::LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.script("GET", "/hello", closing(200, "hello there"));
  server.script("GET", "/missing", closing(404, "no such thing"));
  // Before start, so that the HTTP engine uses the test's clock from its beginning and the retries
  // of the refused call below take no real time.
  useTestClock();
  ASSERT_NE(start(), nullptr);
  Facade facade;
  HttpClient* client = facade.getHttpClient();
  ASSERT_NE(client, nullptr);

  HttpResponseResult hello = client->sendRequest(getRequest(server.url("/hello")));
  HttpResponseResult missing = client->sendRequest(getRequest(server.url("/missing")));
  EXPECT_EQ(std::string(hello.getDescription().view()), "GET at " + server.url("/hello"));
  ASSERT_TRUE(waitComplete(hello));
  ASSERT_TRUE(waitComplete(missing));
  ASSERT_EQ(hello.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(hello.getValue()->m_statusCode, 200u);
  EXPECT_EQ(std::string(hello.getValue()->m_headers.get("X-Answer").view()), "scripted");
  EXPECT_EQ(std::string(hello.getValue()->getBodyText().view()), "hello there");
  // An error status is a completed call: the service judges it.
  ASSERT_EQ(missing.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(missing.getValue()->m_statusCode, 404u);
  EXPECT_EQ(std::string(missing.getValue()->getBodyText().view()), "no such thing");

  auto& statistics = *static_cast<HttpClientImpl*>(client)->getTrafficStatistics();
  // Read before the refused call is sent, so the figures cover exactly the two answered requests.
  // The 404 is counted like the 200. The sent bytes compared here are the lengths of the two
  // addresses, and the received ones the bodies: 11 for "hello there" and 13 for "no such thing".
  EXPECT_EQ(statistics.get(HttpTrafficStatistics::requestCountKey(1, 1)), 2u);
  EXPECT_EQ(statistics.get(HttpTrafficStatistics::byteCountKey(1, 1, 3)),
            server.url("/hello").size() + server.url("/missing").size());
  EXPECT_EQ(statistics.get(HttpTrafficStatistics::byteCountKey(2, 1, 2)), 11u + 13u);

  // A refused connection fails the call with the transport's code.
  HttpResponseResult refused = client->sendRequest(
      getRequest("http://127.0.0.1:" + std::to_string(testsupport::LoopbackHttpServer::refusedPort()) + "/x"));
  ASSERT_TRUE(waitComplete(refused));
  EXPECT_EQ(refused.getState(), AsyncResultBase::CallFailure);
  // The code itself depends on the transport, so the test only demands that it is not 0 and that
  // the message repeats it.
  EXPECT_NE(refused.getError().m_code, 0);
  EXPECT_EQ(std::string(refused.getError().m_message.view()),
            "Failure on request: " + std::to_string(refused.getError().m_code));
  EXPECT_EQ(m_record.countLines("Failure on request: GET at http://127.0.0.1:"), 1u);
}

// Sends one GET through the client on the worker, waits for its answer and
// keeps the answer's body as value; the hooks note what reached them.
class FetchBodyJob : public JobSequence<std::string> {
 public:
  // The first step is set here. send starts the request and names read as the step to run once the
  // answer is there. An error skips read and goes to one of the two hooks. The client is held by
  // reference and must outlive the job.
  FetchBodyJob(const AsyncResult<std::string>& result, HttpClient& client, std::string url)
      : JobSequence<std::string>(result), m_client(client), m_url(std::move(url)) {
    setStep(&FetchBodyJob::send, "FetchBodyJob::send");
  }

  std::string m_hook;
  RestServerFault m_fault;
  ErrorDetails m_error;

 protected:
  // Runs when the transfer itself failed. The step name passed in is that of the step that was
  // waiting to run, read, and not that of send.
  void onError(const String& stepName, const ErrorDetails& error) override {
    m_hook = "onError " + std::string(stepName.view());
    m_error = error;
  }
  // Runs when an answer came but its status is an error. The fault is copied, as the test looks at
  // it after the job has ended.
  void onRestError(const String& stepName, RestServerFault& fault) override {
    m_hook = "onRestError " + std::string(stepName.view());
    m_fault = fault;
  }

 private:
  void send() {
    const HttpRequest request = getRequest(m_url);
    // Kept as a member because the call finishes after this step has returned, and read takes the
    // body from it.
    m_call = m_client.sendRequest(request);
    waitAsyncRest(m_call, &FetchBodyJob::read, "FetchBodyJob::read", describeRequest(request),
                  std::make_unique<RestErrorHandler>(1024, LogLevel_Error, LogCategory_Job));
  }
  void read() {
    *getAsyncResult().getValue() = std::string(m_call.getValue()->getBodyText().view());
    // The value is written before the result completes, since a waiting caller may read it from
    // that moment on. Completing the result does not end the job; the state set next does.
    getAsyncResult().setToComplete(ErrorDetails(0, "read"));
    setState(Complete);
  }

  HttpClient& m_client;
  std::string m_url;
  HttpResponseResult m_call;
};

TEST_F(InstancesTest, ASequenceWaitingForAnHttpCallGetsTheAnswerOrTheMappedError) {
  testsupport::LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.script("GET", "/hello", closing(200, "hello there"));
  server.script("GET", "/missing",
                closing(404, R"({"errorCode":9,"httpCode":404,"message":"no such thing","errorContext":"Things",)"
                             R"("moreInfo":"","transactionId":"t","transactionTime":"2026-12-14T10:00:00Z"})"));
  useTestClock();
  ASSERT_NE(start(), nullptr);
  Facade facade;
  HttpClient* client = facade.getHttpClient();
  ASSERT_NE(client, nullptr);
  const std::string refusedUrl =
      "http://127.0.0.1:" + std::to_string(testsupport::LoopbackHttpServer::refusedPort()) + "/x";

  AsyncResult<std::string> hello("hello"), missing("missing"), refused("refused");
  // The job pointers are kept beside the results so that the hooks' notes can be read once the
  // scheduler is done with the jobs.
  SmartPointer<FetchBodyJob> helloJob(new FetchBodyJob(hello, *client, server.url("/hello")));
  SmartPointer<FetchBodyJob> missingJob(new FetchBodyJob(missing, *client, server.url("/missing")));
  SmartPointer<FetchBodyJob> refusedJob(new FetchBodyJob(refused, *client, refusedUrl));
  hello.startTask(helloJob);
  missing.startTask(missingJob);
  refused.startTask(refusedJob);
  ASSERT_TRUE(waitComplete(hello));
  ASSERT_TRUE(waitComplete(missing));
  ASSERT_TRUE(waitComplete(refused));

  ASSERT_EQ(hello.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(*hello.getValue(), "hello there");
  EXPECT_EQ(helloJob->m_hook, "");

  // The 404 answer is turned into the handler's error, seen by the hook
  // and then by the caller.
  ASSERT_EQ(missing.getState(), AsyncResultBase::CallFailure);
  EXPECT_EQ(missingJob->m_hook, "onRestError FetchBodyJob::read");
  // The handler maps the server's error 9 with status 404 to its own code 95 and keeps the 9
  // separately. The caller sees only the 95, with a message built from the job's name, the
  // handler's name, the reason and the server's text.
  EXPECT_EQ(missingJob->m_fault.m_errorCode, 95);
  EXPECT_EQ(missingJob->m_fault.m_serverErrorCode, 9);
  EXPECT_EQ(missing.getError().m_code, 95);
  EXPECT_EQ(std::string(missing.getError().m_message.view()),
            "FetchBodyJob/Common Error Handler: Failed reason: Not found - no such thing");
  size_t reports = 0;
  // Both texts must stand in the same line; a report without its request would not be counted.
  for (const std::string& line : m_record.lines())
    reports += line.find("REST CALL FAILURE") != std::string::npos &&
               line.find("GET " + server.url("/missing")) != std::string::npos;
  EXPECT_EQ(reports, 1u) << "the failure report carries the request";

  // A transfer that never got an answer reaches onError with its own error.
  ASSERT_EQ(refused.getState(), AsyncResultBase::CallFailure);
  EXPECT_EQ(refusedJob->m_hook, "onError FetchBodyJob::read");
  EXPECT_NE(refusedJob->m_error.m_code, 0);
  // Unlike the mapped 404, a transport error reaches the caller with its code and message
  // unchanged.
  EXPECT_EQ(refused.getError().m_code, refusedJob->m_error.m_code);
  EXPECT_EQ(std::string(refused.getError().m_message.view()), std::string(refusedJob->m_error.m_message.view()));
}

TEST_F(InstancesTest, AtMostSixServicesRequestsRunAndTheSeventhStaysDelayedUntilOneEnds) {
  testsupport::LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.script("GET", "/seventh", closing(200, "seventh"));
  ASSERT_NE(start(), nullptr);
  // The loopback server stands in for the services host.
  HttpClientImpl client(String("127.0.0.1"));
  std::vector<HttpResponseResult> held = sendHeld(server, client, "/held/", 6);
  HttpResponseResult seventh = client.sendRequest(getRequest(server.url("/seventh")));
  ASSERT_TRUE(server.waitForRequests(6));
  // The order matters: once the server has all six held requests, no token is left, and the
  // seventh can only be delayed. The server's count of six then shows that it was not sent.
  ASSERT_TRUE(testing::waitFor([&seventh] { return seventh.getState() == AsyncResultBase::CallIsDelayed; }));
  EXPECT_EQ(server.requests().size(), 6u);
  for (const HttpResponseResult& result : held) EXPECT_TRUE(result.isRunning());

  server.releaseHeld();
  ASSERT_TRUE(waitComplete(seventh));
  EXPECT_EQ(seventh.getState(), AsyncResultBase::CallSuccess);
  EXPECT_EQ(std::string(seventh.getValue()->getBodyText().view()), "seventh");
  for (const HttpResponseResult& result : held) {
    ASSERT_TRUE(waitComplete(result));
    EXPECT_EQ(result.getState(), AsyncResultBase::CallSuccess);
  }
  // Every job gives its token back when the scheduler drops it.
  EXPECT_TRUE(testing::waitFor([&client] { return client.getTokenCounter()->m_value.load() == 6u + 7u; }));
}

TEST_F(InstancesTest, ABusyClientAppendsResultSlotsAndTrimsThemOnceCallsFinish) {
  testsupport::LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.script("GET", "/after", closing(200, "after"));
  ASSERT_NE(start(), nullptr);
  // Six calls run (held by the server), five wait for a token: all busy.
  HttpClientImpl client(String("127.0.0.1"));
  std::vector<HttpResponseResult> calls = sendHeld(server, client, "/slot/", 11);
  // With all calls unfinished no slot can be reused, so eleven calls need eleven slots.
  EXPECT_EQ(client.getJobManager().getSlotCount(), 11u);
  ASSERT_TRUE(server.waitForRequests(6));
  ASSERT_TRUE(testing::waitFor([&] {
    // Released on every poll, because the five waiting requests reach the server only after
    // earlier ones have ended, and their answers are held as well.
    server.releaseHeld();
    for (const HttpResponseResult& call : calls)
      if (!call.isComplete()) return false;
    return true;
  }));
  HttpResponseResult after = client.sendRequest(getRequest(server.url("/after")));
  // Finished calls do not shrink the list by themselves; the next send does, here from 11 to 10
  // with the new call included. It happens although the test still holds all the old results.
  EXPECT_EQ(client.getJobManager().getSlotCount(), 10u);
  ASSERT_TRUE(waitComplete(after));
}

TEST_F(InstancesTest, AFacadesRequestCarriesTheDefaultHeaders) {
  testsupport::LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  server.script("GET", "/headers", closing(200, "ok"));
  const char* previousLocale = win32::SetLocaleOverride("fr_FR.UTF-8");
  InstancesManager* manager = start(makeGame(kAppId, "", 2));
  win32::SetLocaleOverride(previousLocale);
  ASSERT_NE(manager, nullptr);
  // Held by a pointer so that it can be destroyed later, when a second client is already running.
  std::unique_ptr<Facade> facade(new Facade);
  HttpRequest request = getRequest(server.url("/headers"));
  addDefaultHeaders(request.m_headers, *facade);
  HttpResponseResult result = facade->getHttpClient()->sendRequest(request);
  ASSERT_TRUE(waitComplete(result));
  ASSERT_EQ(result.getState(), AsyncResultBase::CallSuccess);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Qel-AppId"), kAppId);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Qel-localeCode"), "fr-FR");
  // In environment 2 an empty build id is sent as this placeholder and the header is not left out.
  // No session exists here, so its header is absent altogether.
  EXPECT_EQ(requests[0].header("qel-appbuildid"), "QS_SDK_EMPTY_APPBUILDID");
  EXPECT_EQ(requests[0].headerCount("Qel-SessionId"), 0u);

  // Outside the automatic environment no build id goes out; without a
  // locale code no locale header.
  EXPECT_EQ(QelServices::uninitialize(), 0u);
  const char* previous = win32::SetLocaleOverride("C");
  // The build id b7 is set, yet environment 9 keeps it out of the headers. The locale C gives no
  // code, which covers the missing locale header with the same client.
  manager = start(makeGame(kAppId, "b7", 9));
  win32::SetLocaleOverride(previous);
  ASSERT_NE(manager, nullptr);
  HttpHeader headers;
  Facade other;
  addDefaultHeaders(headers, other);
  EXPECT_FALSE(headers.has("qel-appbuildid"));
  // The first facade, invalidated by the first shutdown, is no one's to
  // unregister from the new client.
  facade.reset();
  // Checked after the reset, since the old facade's destructor is what could add a failure by
  // unregistering itself from a client that does not know it.
  EXPECT_TRUE(m_record.failures().empty());
  EXPECT_FALSE(headers.has("Qel-localeCode"));
  EXPECT_EQ(std::string(headers.get("Qel-AppId").view()), kAppId);
}

TEST(LocaleCodeTest, TheProcessLocaleGivesLanguageAndCountryAndUnknownsGiveNothing) {
  struct Case {
    const char* locale;
    uint32_t primary;
    uint32_t country;
    const char* code;
  };
  // A code needs both parts: en has the language 0x09 but no country and gives an empty code. The
  // rows for C and the unknown xx_QQ give zeros throughout.
  const Case cases[] = {
      {"fr_FR.UTF-8", 0x0C, 33, "fr-FR"}, {"en_US", 0x09, 1, "en-US"}, {"de_AT@euro", 0x07, 43, "de-AT"},
      {"pt_BR.UTF-8", 0x16, 55, "pt-BR"}, {"C", 0, 0, ""},            {"xx_QQ", 0, 0, ""},
      {"en", 0x09, 0, ""},
  };
  const char* previous = win32::SetLocaleOverride(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    win32::SetLocaleOverride(c.locale);
    const win32::LCID lcid = win32::GetUserDefaultLCID();
    // The low ten bits hold the primary language; the bits above them tell its regional variants
    // apart and are left out of the comparison.
    EXPECT_EQ(lcid & 0x3FFu, c.primary);
    uint32_t country = 0;
    char buffer[4] = {};
    // With the number flag the function writes a four-byte integer into the buffer and not text.
    // It is copied out with memcpy because a char array need not be aligned for an integer.
    const int written = win32::GetLocaleInfoA(
        win32::LOCALE_USER_DEFAULT, win32::LOCALE_RETURN_NUMBER | win32::LOCALE_IDEFAULTCOUNTRY, buffer, 4);
    std::memcpy(&country, buffer, 4);
    // A return of 0 means nothing was written, so the buffer is ignored and the country counts as
    // 0.
    EXPECT_EQ(written != 0 ? country : 0u, c.country);
    EXPECT_EQ(std::string(getPlatformLocaleCode().view()), c.code);
    // A buffer too small for the number is refused.
    EXPECT_EQ(win32::GetLocaleInfoA(win32::LOCALE_USER_DEFAULT,
                                    win32::LOCALE_RETURN_NUMBER | win32::LOCALE_IDEFAULTCOUNTRY, buffer, 3),
              0);
  }
  // The loop uses only EXPECT checks, which do not leave the test, so the restore is reached even
  // when a row fails.
  win32::SetLocaleOverride(previous);
}

}  // namespace
}  // namespace qelservices
