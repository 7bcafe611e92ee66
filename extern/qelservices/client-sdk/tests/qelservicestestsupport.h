#pragma once
// Fixtures of the client's core tests: a live client whose log lines are
// recorded (with a fixed local time), and recorders for failed checks at
// the engine's assertion hook and at the host's assertion callback. Every
// process-wide setting is restored when the fixture ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/string.h"

namespace qelservices::testing {

// The characters of an engine string, for comparisons in expectations.
inline std::string text(const String& value) { return std::string(value.view()); }

struct RecordedLine {
  std::string m_line;
  LogLevel m_level;
  std::string m_source;
  int32_t m_sourceLine;
};

class RecordingOutput : public LogOutput {
 public:
  explicit RecordingOutput(std::vector<RecordedLine>* lines) : m_lines(lines) {}
  void write(const String& line, LogLevel level, const String& source, int32_t sourceLine) override {
    m_lines->push_back({std::string(line.view()), level, std::string(source.view()), sourceLine});
  }

 private:
  std::vector<RecordedLine>* m_lines;
};

class FixedLocalTime : public LocalTimeSource {
 public:
  void getLocalTimeOfDay(int& hour, int& minute, int& second) override {
    hour = 14;
    minute = 5;
    second = 9;
  }
};

struct RecordedFailure {
  std::string m_condition;
  std::string m_message;
};

// The engine's hook as a test sees it: records, answers as told.
class RecordingEngineHook : public trace::AssertionHandler {
 public:
  bool OnAssertionFailed(uint32_t channel, const char* condition, const char* message, const char*,
                         uint32_t) override {
    m_channels.push_back(channel);
    m_failures.push_back({condition, message});
    return m_answer;
  }
  std::vector<uint32_t> m_channels;
  std::vector<RecordedFailure> m_failures;
  bool m_answer = false;
};

class RecordingCallback : public AssertionCallback {
 public:
  void onAssertionFailed(const char* condition, const char*, int) override { m_conditions.push_back(condition); }
  std::vector<std::string> m_conditions;
};

// A live client with a recording log (threshold and mask as the client
// sets them) and both check recorders installed.
class LiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousHook = trace::SetAssertionHandler(&m_engineHook);
    m_previousCallback = setAssertionCallback(&m_callback);
    m_log = new EventLog;
    m_log->setOutput(new RecordingOutput(&m_lines));
    m_log->getFormatter().m_timeSource = &m_time;
    liveclient::attach(m_log, nullptr);
  }
  void TearDown() override {
    liveclient::detach();
    delete m_log;
    setAssertionCallback(m_previousCallback);
    trace::SetAssertionHandler(m_previousHook);
  }

  size_t countLines(LogLevel level) const {
    size_t n = 0;
    for (const RecordedLine& line : m_lines) n += line.m_level == level;
    return n;
  }

  std::vector<RecordedLine> m_lines;
  FixedLocalTime m_time;
  RecordingEngineHook m_engineHook;
  RecordingCallback m_callback;
  EventLog* m_log = nullptr;

 private:
  trace::AssertionHandler* m_previousHook = nullptr;
  AssertionCallback* m_previousCallback = nullptr;
};

// No live client; failed checks go to a recording callback.
class OfflineTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previousCallback = setAssertionCallback(&m_callback); }
  void TearDown() override { setAssertionCallback(m_previousCallback); }
  RecordingCallback m_callback;

 private:
  AssertionCallback* m_previousCallback = nullptr;
};

}  // namespace qelservices::testing
