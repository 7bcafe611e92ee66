// Steady time, clocks, dates and their texts, and the server clock.
#include <gtest/gtest.h>

#include <regex>

#include "qelservices/core/chrono/clockserver.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/chrono/datetime.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// Checks how time is counted, written as text, read back and taken over from a server. Dates are
// held as plain fields that can carry values out of range, so this helper builds good and bad ones
// alike. Printing marks a bad field, reading warns about it and the server clock refuses it. Clock
// readings are compared with a window of 60 seconds, because real time passes while a test runs.
DateTime makeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  DateTime dt;
  dt.m_date = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  dt.m_time = {static_cast<uint16_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
  return dt;
}

TEST(SteadyTime, CounterScalesToNanosecondsInIntegers) {
  // 3,000,000 ticks at 3,000,000 per second are one second.
  EXPECT_EQ(steadyTimeFromCounter(3000000, 3000000), 1000000000u);
  // A third of a second is cut off, not rounded, to whole nanoseconds.
  EXPECT_EQ(steadyTimeFromCounter(1, 3), 333333333u);
  // A frequency of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(steadyTimeFromCounter(5, 0), 0u);
  // Far beyond 2^53 nanoseconds every tick still moves the time forward.
  const uint64_t frequency = 1000000000;
  // A double has 53 bits of precision and could not tell this number from its neighbour, so the
  // next two lines fail if the scaling goes through floating point.
  const uint64_t big = (uint64_t{1} << 60) + 1;
  EXPECT_EQ(steadyTimeFromCounter(big, frequency), big);
  EXPECT_EQ(steadyTimeFromCounter(big + 1, frequency), big + 1);
  // At 10,000,000 ticks per second each tick is 100 ns. The product is 25 times 2^64, so in
  // unsigned 64-bit arithmetic the expected value wraps to 0.
  EXPECT_EQ(steadyTimeFromCounter(uint64_t{1} << 62, 10000000), (uint64_t{1} << 62) * 100);
}

TEST(SteadyTime, ClocksNeverRunBackwardsAndStartNearTheirBase) {
  const ClockSteady clock;
  uint64_t previous = clock.now();
  EXPECT_LT(previous, uint64_t{60} * 1000000000);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = clock.now();
    // Equal readings are allowed, as two calls can fall within one tick.
    ASSERT_GE(now, previous);
    previous = now;
  }
  const ClockSteady based(uint64_t{1} << 61);
  EXPECT_GE(based.now(), uint64_t{1} << 61);
}

TEST(DateTexts, MarkersFollowTheFieldRanges) {
  struct Row {
    DateTime dt;
    const char* text;
    const char* iso;
  };
  // Days are checked against 1 to 31 and not against the month, so February 30 passes. The
  // readable text keeps bad fields and marks the part they are in, while the ISO text turns wholly
  // to zeros if either part is bad.
  const Row rows[] = {
      {makeDateTime(2014, 2, 30, 23, 59, 59), "2014-02-30 23:59:59", "2014-02-30T23:59:59"},
      {makeDateTime(2014, 13, 1), "2014-13-01 (INVALID DATE) 00:00:00", "0000-00-00T00:00:00"},
      {makeDateTime(2014, 1, 0), "2014-01-00 (INVALID DATE) 00:00:00", "0000-00-00T00:00:00"},
      {makeDateTime(2014, 1, 1, 24), "2014-01-01 24:00:00 (INVALID TIME)", "0000-00-00T00:00:00"},
      {makeDateTime(2014, 1, 1, 0, 60), "2014-01-01 00:60:00 (INVALID TIME)", "0000-00-00T00:00:00"},
      {makeDateTime(2013, 2, 1, 10, 20, 30), "2013-02-01 10:20:30", "2013-02-01T10:20:30"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(std::string(getDateTimeText(row.dt).view()), row.text);
    EXPECT_EQ(std::string(DateTimeHelper::toText(row.dt, false, false).view()), row.iso);
  }
  // The first flag adds the milliseconds, which are always written as .000 here, and the second
  // adds the Z.
  EXPECT_EQ(DateTimeHelper::toText(makeDateTime(2013, 2, 1, 10, 20, 30), true, true),
            String("2013-02-01T10:20:30.000Z"));
  EXPECT_EQ(DateTimeHelper::toText(makeDateTime(2013, 0, 1), true, false), String("0000-00-00T00:00:00.000"));
}

TEST(DateTexts, CurrentUtcTextHasTheIsoForm) {
  const String now = DateTimeHelper::nowUtcText();
  // Ten characters of date, the T, eight of time, four of milliseconds and the Z make 24.
  EXPECT_EQ(now.getLength(), 24u);
  EXPECT_TRUE(std::regex_match(std::string(now.view()),
                               std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-5]\d\.000Z)")))
      << now.getUtf8();
}

TEST(Calendar, DaysFromCivilAndBackAgree) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  // 30 years of 365 days plus 7 leap days make 10957, and January and February of the leap year
  // 2000 add 60.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
  // The range reaches about 2190 years to either side of 1970, so the year goes below zero and has
  // to be signed. The step of 997 days shares no factor with a week or a year and so lands on
  // varying dates.
  for (int64_t days = -800000; days < 800000; days += 997) {
    int64_t year;
    uint32_t month, day;
    civilFromDays(days, year, month, day);
    ASSERT_EQ(daysFromCivil(year, month, day), days);
  }
}

class DateReadTest : public LiveClientTest {};

TEST_F(DateReadTest, IsoTextsReadWithWarningsForBadOnes) {
  struct Row {
    const char* text;
    DateTime expected;
    const char* warning;  // start of the Warning text, or null
  };
  // Three outcomes are covered. A text too short for a date gives all zeros and the "Date Text"
  // warning. A full one with fields out of range keeps those fields and gets the "Date" warning. A
  // good date with an incomplete time reads as midnight without a warning. Letters read as 0, so
  // the last row fails on its month and day.
  const Row rows[] = {
      {"2013-02-30", makeDateTime(2013, 2, 30), nullptr},
      {"2013-13-01T00:00:00", makeDateTime(2013, 13, 1), "Invalid Date (ISO 8601): "},
      {"2013-02-01T10:20", makeDateTime(2013, 2, 1), nullptr},
      {"2013-02-01T10:20:30.123Z", makeDateTime(2013, 2, 1, 10, 20, 30), nullptr},
      {"2013-02-01T24:00:00", makeDateTime(2013, 2, 1, 24), "Invalid Date (ISO 8601): "},
      {"2013-02", DateTime{}, "Invalid Date Text (ISO 8601): "},
      {"", DateTime{}, "Invalid Date Text (ISO 8601): "},
      {"abcd-ef-ghTij:kl:mn", makeDateTime(0, 0, 0), "Invalid Date (ISO 8601): "},
  };
  for (const Row& row : rows) {
    // The lines are cleared for each row, so the count below belongs to this text alone.
    m_lines.clear();
    const DateTime read = DateTimeHelper::fromText(String(row.text));
    EXPECT_EQ(std::string(getDateTimeText(read).view()), std::string(getDateTimeText(row.expected).view()))
        << row.text;
    if (row.warning) {
      ASSERT_EQ(m_lines.size(), 1u) << row.text;
      EXPECT_NE(m_lines[0].m_line.find(std::string(row.warning) + row.text), std::string::npos);
    } else {
      EXPECT_TRUE(m_lines.empty()) << row.text;
    }
  }
}

TEST_F(DateReadTest, DamagedTextsNeverReadPastTheirEnd) {
  const std::string good = "2013-02-01T10:20:30.000Z";
  // The loop includes the full length, so the whole text is damaged too, not only the shortened
  // ones.
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    for (char damage : {'\0', 'x', '-', '9'}) {
      std::string text = good.substr(0, cut);
      // The damaged character is the middle one: for a cut of 10 it is index 5, the first digit of
      // the month. An empty text has nothing to damage.
      if (!text.empty()) text[cut / 2] = damage;
      // The length is passed along so that a zero byte in the middle does not end the text early.
      const DateTime read = DateTimeHelper::fromText(String(text.data(), text.size()));
      // Two digits at most per field: nothing beyond the text was read.
      EXPECT_LE(read.m_date.m_month, 99);
      EXPECT_LE(read.m_time.m_second, 99);
      // Fewer than 10 characters cannot hold a whole date, so nothing of it is kept. From 10 to 18
      // the date is read but the time is not.
      if (cut < 10) {
        EXPECT_EQ(read.m_date.m_year, 0);
      } else if (cut < 19) {
        // A date without a whole time reads with the time 00:00:00.
        EXPECT_EQ(std::string(getTimeText(read.m_time).view()), "00:00:00") << text;
      }
    }
  }
}

class ClockServerTest : public LiveClientTest {
 protected:
  // The base set-up comes first, then the log level is lowered to Info so that the line about a
  // successful synchronisation is captured as well.
  void SetUp() override {
    LiveClientTest::SetUp();
    m_log->m_minimumLevel = LogLevel_Info;
  }
};

// The clock can be set once. A refused time does not use up that chance, but after a good one a
// later time is refused even if it is valid.
TEST_F(ClockServerTest, SynchronisesOnceWithAValidTime) {
  ClockServer clock;
  EXPECT_FALSE(clock.isSynchronized());
  EXPECT_LT(clock.now(), uint64_t{60} * 1000000000);

  // Hour 24 is out of range, so the clock stays unsynchronised and an Error line is written.
  EXPECT_FALSE(clock.syncTime(makeDateTime(2014, 6, 5, 24, 0, 0)));
  EXPECT_FALSE(clock.isSynchronized());
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0].m_line,
            "(14h05m09s) [QelServices - Error| Core]: qelservices::ClockServer::syncTime Received invalid server "
            "time: 2014-06-05 24:00:00 (INVALID TIME) \n");

  const DateTime serverTime = makeDateTime(2014, 6, 5, 12, 34, 56);
  EXPECT_TRUE(clock.syncTime(serverTime));
  EXPECT_TRUE(clock.isSynchronized());
  EXPECT_NE(clock.getSyncMark(), 0u);
  // June 5, 2014 is day 16226 since 1970, which gives 1401926400 seconds; 12:34:56 adds 45296.
  const uint64_t base = uint64_t{1401971696} * 1000000000;  // 2014-06-05T12:34:56Z
  const uint64_t now = clock.now();
  EXPECT_GE(now, base);
  EXPECT_LT(now - base, uint64_t{60} * 1000000000);
  EXPECT_NE(m_lines.back().m_line.find("Server Clock is set to: 2014-06-05 12:34:56"), std::string::npos);
  EXPECT_EQ(m_lines.back().m_level, LogLevel_Info);

  EXPECT_FALSE(clock.syncTime(makeDateTime(2020, 1, 1)));
  // Had the 2020 time been taken, the clock would now be years past the base instead of within a
  // minute of it.
  EXPECT_LT(clock.now() - base, uint64_t{60} * 1000000000);
}

}  // namespace
}  // namespace qelservices::testing
