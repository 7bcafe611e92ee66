// The log: names, the filter, the prefix, one line per message, and the
// output into the engine's channel log.
#include <gtest/gtest.h>

#include <regex>

#include "kernel/trace/channellog.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// Exercises the log from its level and category names, through filtering and line prefixes, to the
// engine's channel log. The LogTest cases run with a live client: logLine or m_log->log produces a
// line, and the fixture's recording output appends it to m_lines with its level and source. The
// fixture's clock stands at 14:05:09, so expected prefixes can be exact strings. The plain TEST
// cases use no fixture, and LogOffline depends on no client being attached.
class LogTest : public LiveClientTest {};

TEST(LogNames, LevelsAndCategoriesNameAsLinesWriteThem) {
  EXPECT_STREQ(getLogLevelName(0), "LogLevelBegin");
  EXPECT_STREQ(getLogLevelName(3), "Warning");
  EXPECT_STREQ(getLogLevelName(6), "LogLevelEnd");
  // Values outside the table, on either side, give an empty string and not null, so a caller can
  // print the result directly.
  EXPECT_STREQ(getLogLevelName(9), "");
  EXPECT_STREQ(getLogLevelName(-1), "");
  EXPECT_STREQ(getLogCategoryName(14), "CorvixWin");
  EXPECT_STREQ(getLogCategoryName(24), "UserContent");
  EXPECT_STREQ(getLogCategoryName(25), "");
}

TEST_F(LogTest, FilterByLevelAndForDebugAndInfoByCategory) {
  struct Row {
    int32_t minimumLevel;
    uint32_t mask;
    LogLevel level;
    LogCategory category;
    bool written;
  };
  const uint32_t noAsync = ~(1u << LogCategory_Async);
  // The minimum level applies first: at 3, Debug and Info are dropped even with a full mask. The
  // mask then matters for Debug and Info alone: with mask 0 a Warning still passes, while at
  // minimum 1 the cleared Async bit stops Async lines and lets Core Debug through.
  const Row rows[] = {
      {3, ~0u, LogLevel_Debug, LogCategory_Core, false},  {3, ~0u, LogLevel_Info, LogCategory_Core, false},
      {3, 0u, LogLevel_Warning, LogCategory_Core, true},  {3, 0u, LogLevel_Error, LogCategory_Async, true},
      {3, 0u, LogLevel_Always, LogCategory_Http, true},   {1, noAsync, LogLevel_Debug, LogCategory_Async, false},
      {1, noAsync, LogLevel_Debug, LogCategory_Core, true}, {1, noAsync, LogLevel_Info, LogCategory_Async, false},
      {5, ~0u, LogLevel_Error, LogCategory_Core, false},
  };
  for (const Row& row : rows) {
    m_log->m_minimumLevel = row.minimumLevel;
    m_log->m_categoryMask = row.mask;
    m_lines.clear();
    bool built = false;
    // The callback sets built, which shows that a filtered line costs no formatting: the callback
    // is not run at all.
    logLine(row.level, row.category, [&](LogStream& s) {
      built = true;
      s << "x";
    });
    EXPECT_EQ(built, row.written) << row.level << " " << row.category;
    EXPECT_EQ(m_lines.size(), row.written ? 1u : 0u);
  }
}

TEST_F(LogTest, SiteLinesCarryLevelCategoryAndStreamFormatting) {
  logLine(LogLevel_Error, LogCategory_HttpEngine, [](LogStream& s) {
    s << "n=" << 12 << " h=" << std::hex << 255 << " " << true;
  });
  ASSERT_EQ(m_lines.size(), 1u);
  // std::hex alone would give "ff" and a plain stream would print true as 1, so LogStream starts
  // with base prefixes and named booleans switched on. The space before the newline is added after
  // the streamed text.
  EXPECT_EQ(m_lines[0].m_line, "(14h05m09s) [QelServices - Error| HttpEngine]: n=12 h=0xff true \n");
  EXPECT_NE(m_lines[0].m_source.find("log_test.cpp"), std::string::npos);
  EXPECT_GT(m_lines[0].m_sourceLine, 0);
}

TEST_F(LogTest, PrefixFollowsTheFormatterFlags) {
  LogFormatter& formatter = m_log->getFormatter();
  formatter.m_flags = 0;
  m_log->log(LogLevel_Warning, LogCategory_Core, String("t"), String("f"), 1);
  EXPECT_EQ(m_lines.back().m_line, "t\n");

  formatter.m_flags = 7;
  m_log->log(LogLevel_Warning, LogCategory_Core, String("t"), String("f"), 1);
  m_log->log(LogLevel_Warning, LogCategory_Core, String("t"), String("f"), 1);
  // Flags 7 give three fields: a hexadecimal one, a counter after '#', and the time. Capturing the
  // counter lets the test compare two successive lines without knowing where counting starts.
  const std::regex form(R"(\([0-9a-f]+\|#(\d+)\|14h05m09s\) t\n)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(m_lines[1].m_line, first, form)) << m_lines[1].m_line;
  ASSERT_TRUE(std::regex_match(m_lines[2].m_line, second, form)) << m_lines[2].m_line;
  EXPECT_EQ(std::stoi(second[1]), std::stoi(first[1]) + 1);

  formatter.m_flags = LogFormatter::Flag_LocalTime;
  // Raw mode still adds the prefix but leaves the text as it is: the inner newline stays and no
  // closing one is appended.
  m_log->m_raw = true;
  m_log->log(LogLevel_Warning, LogCategory_Core, String("a\nb"), String("f"), 1);
  EXPECT_EQ(m_lines.back().m_line, "(14h05m09s) a\nb");
}

TEST_F(LogTest, CategoryOutOfRangeFailsTheCheckAndIsStillWritten) {
  // 25 is one past UserContent, the last named category. The failed check is reported, and the
  // line then goes out just as it would for a valid category.
  m_log->log(LogLevel_Warning, static_cast<LogCategory>(25), String("late"), String("f"), 1);
  ASSERT_EQ(m_engineHook.m_failures.size(), 1u);
  EXPECT_NE(m_engineHook.m_failures[0].m_condition.find("LogCategory_End"), std::string::npos);
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0].m_line, "(14h05m09s) late\n");
}

TEST(LogOffline, NothingIsBuiltWithoutALiveClient) {
  bool built = false;
  logLine(LogLevel_Always, LogCategory_Core, [&](LogStream&) { built = true; });
  EXPECT_FALSE(built);
}

struct ChannelLine {
  uint32_t channel;
  uint32_t severity;
  std::string text;
  std::string file;
  uint32_t line;
};

class RecordingSink : public trace::ChannelLogSink {
 public:
  void Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) override {
    m_lines.push_back({channel, severity, text, file, line});
  }
  std::vector<ChannelLine> m_lines;
};

TEST(EngineLogOutput, HandsOneByteLinesToTheChannelLogWithSeverities) {
  RecordingSink sink;
  trace::ChannelLog log(&sink);
  EngineLogOutput output(&log);
  // An output without a log drops its lines.
  EngineLogOutput(nullptr).write(String("dropped"), LogLevel_Error, String("src/b.cpp"), 1);
  const LogLevel levels[] = {LogLevel_Debug, LogLevel_Info, LogLevel_Warning, LogLevel_Error, LogLevel_Always,
                             LogLevel_Begin};
  for (LogLevel level : levels) output.write(String("caf\xC3\xA9 \xE2\x82\xAC\n"), level, String("src/a.cpp"), 7);

  ASSERT_EQ(sink.m_lines.size(), 6u);
  // One entry per level in the order of levels[]: Debug and Info share 1, Warning is 2, Error and
  // Always share 4, and Begin gives 0.
  const uint32_t severities[] = {1, 1, 2, 4, 4, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sink.m_lines[i].channel, kQelServicesChannel);
    EXPECT_EQ(sink.m_lines[i].severity, severities[i]);
    // The two UTF-8 bytes C3 A9 become the single byte E9, while the three bytes of the euro sign,
    // which has no such one-byte form, become one '#'.
    EXPECT_EQ(sink.m_lines[i].text, "caf\xE9 #\n");
    EXPECT_EQ(sink.m_lines[i].file, "src/a.cpp");
    EXPECT_EQ(sink.m_lines[i].line, 7u);
  }
}

}  // namespace
}  // namespace qelservices::testing
