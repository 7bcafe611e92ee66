// The channel log and the assertion hook that libraries beside the engine
// report to.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/trace/assertionhook.h"
#include "kernel/trace/channellog.h"

namespace {

// The members are plain integers and a string, so two writers inside Write at once would show up
// as an overlap count or as a data race under the thread sanitizer.
class CountingSink : public trace::ChannelLogSink {
 public:
  void Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) override {
    // Unsynchronised on purpose: the channel log serialises writers.
    ++m_inside;
    if (m_inside != 1) ++m_overlaps;
    // Building a string from a null pointer is undefined, so this relies on the log passing empty
    // strings in place of a null text or file.
    m_last = std::string(text) + "|" + file + "|" + std::to_string(channel) + "|" + std::to_string(severity) + "|" +
             std::to_string(line);
    ++m_count;
    --m_inside;
  }
  int m_inside = 0;
  int m_overlaps = 0;
  int m_count = 0;
  std::string m_last;
};

TEST(ChannelLog, LinesReachTheLogsOwnSinkOneAtATime) {
  trace::ChannelLog none;
  none.Write(1, 2, "dropped", "f", 3);  // no sink: nothing happens
  trace::WriteChannelLog(nullptr, 1, 2, "dropped", "f", 3);  // no log either
  CountingSink sink;
  CountingSink other;
  trace::ChannelLog log(&sink);
  trace::ChannelLog second(&other);
  log.Write(0x40C00000, 4, nullptr, nullptr, 9);
  // Both null strings arrived empty, leaving only the separators before the channel, 0x40C00000 in
  // decimal.
  EXPECT_EQ(sink.m_last, "||1086324736|4|9");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&log, &second, t] {
      // Threads 1 and 3 write to second, 0 and 2 to log: 2 * 500 = 1000 lines each, and log
      // already had one, hence 1001 below.
      for (int i = 0; i < 500; ++i) trace::WriteChannelLog(t % 2 ? &second : &log, 7, 1, "line", "file", 1);
    });
  for (std::thread& t : writers) t.join();
  // Each log's lines went to its own sink only.
  EXPECT_EQ(sink.m_count, 1001);
  EXPECT_EQ(other.m_count, 1000);
  // SetSink hands back the sink it replaces. With none set, the next line is dropped and the count
  // stays at 1001.
  EXPECT_EQ(log.SetSink(nullptr), &sink);
  log.Write(7, 1, "after", "file", 1);
  EXPECT_EQ(sink.m_count, 1001);
  EXPECT_EQ(sink.m_overlaps, 0);
  EXPECT_EQ(other.m_overlaps, 0);
}

class AnsweringHandler : public trace::AssertionHandler {
 public:
  bool OnAssertionFailed(uint32_t channel, const char* condition, const char* message, const char*,
                         uint32_t line) override {
    // Joins what was reported, apart from the file name, so that one comparison checks the
    // arguments and their order.
    m_seen = std::to_string(channel) + " " + condition + " " + message + " " + std::to_string(line);
    return true;
  }
  std::string m_seen;
};

TEST(AssertionHook, TheEngineAnswersFalseUnlessAHandlerSaysOtherwise) {
  // The hook is shared by the whole process, so the earlier handler is kept and set again at the
  // end, before the local handler goes out of scope.
  trace::AssertionHandler* previous = trace::SetAssertionHandler(nullptr);
  EXPECT_FALSE(trace::ReportAssertion(5, "c", "m", "f", 1));
  AnsweringHandler handler;
  trace::SetAssertionHandler(&handler);
  EXPECT_TRUE(trace::ReportAssertion(5, "a == b", "differ", "f", 12));
  EXPECT_EQ(handler.m_seen, "5 a == b differ 12");
  EXPECT_EQ(trace::SetAssertionHandler(previous), &handler);
}

}  // namespace
