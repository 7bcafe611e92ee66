#pragma once
// Fixtures of the tests of jobs, threads and the scheduler, safe to use from
// the client's own threads: a steady clock the test sets (sleeps advance it
// and are recorded per thread), a live client whose log lines and failed
// checks are recorded under a lock, a job whose work the test chooses, a
// gate a job can wait on, and bounded waits in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/job.h"
#include "qelservices/core/tasks/objectthreadroot.h"

namespace qelservices::testing {

// Polls in real time, at most a minute: only ever a bound, never a
// measurement (a loaded machine can starve a test thread for seconds).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ManualSteadyClock : public SteadyTimeSource {
 public:
  explicit ManualSteadyClock(uint64_t startMs)
      : m_nowNs(startMs * 1000000u), m_testThread(std::this_thread::get_id()) {}
  uint64_t nowNs() override { return m_nowNs.load(); }
  // Advances the clock by the sleep. A client thread then also sleeps a real
  // millisecond, so that it cannot race ahead of the threads it waits for
  // (a new thread waiting for its creator would otherwise use up its 30 s
  // on this clock within a few real milliseconds). The test's own thread
  // only yields, so that its long polls stay fast.
  void sleepMs(uint32_t milliseconds) override {
    m_nowNs.fetch_add(uint64_t{milliseconds} * 1000000u);
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_sleeps.emplace_back(ObjectThreadRoot::getCurrentThreadId(), milliseconds);
    }
    if (std::this_thread::get_id() == m_testThread)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The clock moves only with sleeps and the test, so a waiter for a signal
  // blocks at most a millisecond before it reads the clock again: a
  // deadline on this clock is never waited for on the real one.
  uint64_t realWaitMs(uint64_t milliseconds) override { return milliseconds < 1 ? milliseconds : 1; }
  // A client thread's sleeps once it has met its creator (the meeting
  // sleeps 10 ms a look).
  std::vector<uint32_t> workSleepsOf(uint32_t threadId) {
    std::vector<uint32_t> sleeps = sleepsOf(threadId);
    size_t first = 0;
    while (first < sleeps.size() && sleeps[first] == 10) ++first;
    return std::vector<uint32_t>(sleeps.begin() + static_cast<std::ptrdiff_t>(first), sleeps.end());
  }
  uint64_t nowMs() const { return m_nowNs.load() / 1000000u; }
  void advanceMs(uint64_t milliseconds) { m_nowNs.fetch_add(milliseconds * 1000000u); }
  void setMs(uint64_t milliseconds) { m_nowNs.store(milliseconds * 1000000u); }
  std::vector<uint32_t> sleepsOf(uint32_t threadId) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<uint32_t> result;
    for (const auto& [thread, ms] : m_sleeps)
      if (thread == threadId) result.push_back(ms);
    return result;
  }

 private:
  std::atomic<uint64_t> m_nowNs;
  const std::thread::id m_testThread;
  std::mutex m_mutex;
  std::vector<std::pair<uint32_t, uint32_t>> m_sleeps;
};

// Lines, engine-hook reports and failure-handler calls, from any thread.
class SharedRecord {
 public:
  void addLine(std::string line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(std::move(line));
  }
  void addFailure(std::string condition, std::string message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failures.emplace_back(std::move(condition), std::move(message));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
  }
  std::vector<std::pair<std::string, std::string>> failures() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_failures;
  }
  size_t countLines(const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  bool hasFailure(const std::string& message) {
    for (const auto& failure : failures())
      if (failure.second == message) return true;
    return false;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<std::pair<std::string, std::string>> m_failures;
};

class SharedOutput : public LogOutput {
 public:
  explicit SharedOutput(SharedRecord* record) : m_record(record) {}
  void write(const String& line, LogLevel, const String&, int32_t) override { m_record->addLine(std::string(line.view())); }

 private:
  SharedRecord* m_record;
};

class SharedEngineHook : public trace::AssertionHandler {
 public:
  explicit SharedEngineHook(SharedRecord* record) : m_record(record) {}
  bool OnAssertionFailed(uint32_t, const char* condition, const char* message, const char*, uint32_t) override {
    m_record->addFailure(condition, message);
    return false;
  }

 private:
  SharedRecord* m_record;
};

// A live client at level Debug over a manual clock that starts at 1000 s.
class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousSource = setSteadyTimeSource(&m_clock);
    m_previousHook = trace::SetAssertionHandler(&m_hook);
    m_log = new EventLog;
    m_log->m_minimumLevel = LogLevel_Debug;
    m_log->setOutput(new SharedOutput(&m_record));
    liveclient::attach(m_log, nullptr);
  }
  void TearDown() override {
    liveclient::detach();
    delete m_log;
    trace::SetAssertionHandler(m_previousHook);
    setSteadyTimeSource(m_previousSource);
  }

  ManualSteadyClock m_clock{1000000};
  SharedRecord m_record;
  SharedEngineHook m_hook{&m_record};
  EventLog* m_log = nullptr;

 private:
  SteadyTimeSource* m_previousSource = nullptr;
  trace::AssertionHandler* m_previousHook = nullptr;
};

// A job whose work the test gives; it records where and when it ran.
class ProbeJob : public Job {
 public:
  using Body = std::function<void(ProbeJob&)>;
  explicit ProbeJob(const char* name, Body body = {}) : Job(String(name)), m_body(std::move(body)) {}

  std::atomic<int> m_runs{0};
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<uint64_t> m_ranAtMs{0};
  std::atomic<uint64_t> m_deadlineSeen{0};

 protected:
  void executeImpl() override {
    m_threadId.store(ObjectThreadRoot::getCurrentThreadId());
    m_ranAtMs.store(getSteadyTimeNowMs());
    m_deadlineSeen.store(getDeadline());
    if (m_body) m_body(*this);
    m_runs.fetch_add(1);
  }

 private:
  Body m_body;
};

// A job that counts the cancels it hears of and notes its destruction.
class CancelCountingJob : public Job {
 public:
  explicit CancelCountingJob(const char* name, std::atomic<bool>* destroyed = nullptr)
      : Job(String(name)), m_destroyed(destroyed) {}
  void cancel() override { m_cancels.fetch_add(1); }
  std::atomic<int> m_cancels{0};

 protected:
  ~CancelCountingJob() override {
    if (m_destroyed) m_destroyed->store(true);
  }
  void executeImpl() override {}

 private:
  std::atomic<bool>* m_destroyed;
};

// A gate a job's step can wait on until the test opens it. The bound only
// keeps a failed test from hanging; it is far above waitFor's, so that a
// test thread starved on a loaded machine cannot see the gate give way
// before the test opens it.
class Gate {
 public:
  void open() { m_open.store(true); }
  bool waitOpen() {
    m_waiting.store(true);
    return waitFor([this] { return m_open.load(); }, std::chrono::seconds(300));
  }
  bool isWaiting() const { return m_waiting.load(); }

 private:
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_waiting{false};
};

}  // namespace qelservices::testing
