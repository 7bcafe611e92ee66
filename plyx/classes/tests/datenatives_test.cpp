/*
 * Checks the Date natives in two ways. The fixture tests run small stack scripts and compare the
 * printed result, while a fake host supplies the zone offset, the clock and the summer time
 * period. Dates live in script variables between steps, so the order of the calls is part of a
 * test. The last test skips scripts and compares the static field arithmetic with std::chrono over
 * fixed and pseudo-random times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plyx/classes/natives/datenatives.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Args;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

constexpr int64_t kHour = 3600000;

// Scripts run on a host whose time service has a fixed offset chosen by
// each test (never the machine's zone).
class DateNativesTest : public testsupport::EvalFixture {
 protected:
  // The context points at frameHost, a member of this class, which is destroyed before the base
  // fixture. TearDown therefore clears the pointer before the base cleans up.
  void SetUp() override {
    EvalFixture::SetUp();
    frameHost.timeService = true;
    host.context.host = &frameHost;
  }
  void TearDown() override {
    host.context.host = nullptr;
    EvalFixture::TearDown();
  }
  // SetVariable takes a name and a value from the stack, so code must leave exactly one value and
  // end with a newline.
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  std::string Call(const std::string& object, const std::string& method, std::vector<std::string> args = {}) {
    return Eval(Method(Get(object), method, args));
  }
  static std::string Num(double v) { return Lit(std::to_string(v)); }
  struct Case {
    const char* what;
    std::string code;
    const char* expected;
  };
  // Cases run in list order on the same variables, so a setter case changes what later cases read.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }
  testsupport::FrameHost frameHost;
};

TEST_F(DateNativesTest, ConstructorReadsLocalYearsAndCarriesMonths) {
  frameHost.offsetMs = kHour;  // one hour east of UTC
  // The three years straddle the two-digit rule: 99 gets 1900 added, while 100 and -1 are taken as
  // they are. getYear subtracts 1900, giving -1901 for year -1.
  Let("a", New("Date", {Lit("99"), Lit("0")}));
  Let("b", New("Date", {Lit("100"), Lit("0")}));
  Let("c", New("Date", {Lit("-1"), Lit("0")}));
  Let("d", New("Date", {Lit("2000"), Lit("13"), Lit("1")}));
  // A missing argument and everything after it count as missing.
  Let("e", New("Date", {Lit("2001"), Lit("1"), Lit("undefined"), Lit("5")}));
  // Local midnight on 1 January 1999 is 23:00 UTC the day before: 915148800000 - 3600000 =
  // 915145200000. getTimezoneOffset is UTC minus local time, hence -60 east of UTC. Date.UTC does
  // not apply the offset.
  Expect({
      {"99 is 1999", Method(Get("a"), "getFullYear", {}), "1999"},
      {"month 0", Method(Get("a"), "getMonth", {}), "0"},
      {"day 1", Method(Get("a"), "getDate", {}), "1"},
      {"local midnight", Method(Get("a"), "getHours", {}), "0"},
      {"one hour before UTC midnight", Method(Get("a"), "getUTCHours", {}), "23"},
      {"UTC day before", Method(Get("a"), "getUTCDate", {}), "31"},
      {"time value", Method(Get("a"), "getTime", {}), "915145200000"},
      {"year 100 stays", Method(Get("b"), "getFullYear", {}), "100"},
      {"year -1 stays", Method(Get("c"), "getFullYear", {}), "-1"},
      {"getYear", Method(Get("c"), "getYear", {}), "-1901"},
      {"month 13 carries", Method(Get("d"), "getFullYear", {}), "2001"},
      {"into February", Method(Get("d"), "getMonth", {}), "1"},
      {"on the first", Method(Get("d"), "getDate", {}), "1"},
      {"a Thursday", Method(Get("d"), "getDay", {}), "4"},
      {"missing date is 1", Method(Get("e"), "getDate", {}), "1"},
      {"hours after it ignored", Method(Get("e"), "getHours", {}), "0"},
      {"zone offset in minutes", Method(Get("a"), "getTimezoneOffset", {}), "-60"},
      {"valueOf is getTime", Method(Get("d"), "valueOf", {}), "980982000000"},
      {"UTC", Method(Get("Date"), "UTC", {Lit("2000"), Lit("1"), Lit("29")}), "951782400000"},
      {"UTC needs two arguments", Method(Get("Date"), "UTC", {Lit("2000")}), "undefined"},
  });
}

TEST_F(DateNativesTest, SettersClampOrCarryTheDay) {
  struct Year {
    const char* year;
    const char* lastOfFebruary;
    const char* marchDay;
  };
  for (const Year& y : {Year{"2001", "28", "3"}, Year{"2000", "29", "2"}}) {
    Let("d", New("Date", {Lit(y.year), Lit("0"), Lit("15"), Lit("10"), Lit("20")}));
    Call("d", "setDate", {Lit("31")});
    // Without a day argument setMonth holds 31 January to the last day of February instead of
    // running over into March.
    Call("d", "setMonth", {Lit("1")});
    EXPECT_EQ(Call("d", "getMonth"), "1") << y.year;
    EXPECT_EQ(Call("d", "getDate"), y.lastOfFebruary) << y.year;
    EXPECT_EQ(Call("d", "getHours"), "10") << "the time of day stays";
    EXPECT_EQ(Call("d", "getMinutes"), "20");
    Let("d", New("Date", {Lit(y.year), Lit("0"), Lit("31")}));
    // An explicit day is carried: 31 February is 31 - 28 = 3 March in 2001 and 31 - 29 = 2 March
    // in 2000.
    Call("d", "setMonth", {Lit("1"), Lit("31")});
    EXPECT_EQ(Call("d", "getMonth"), "2") << y.year;
    EXPECT_EQ(Call("d", "getDate"), y.marchDay) << y.year;
  }
  frameHost.offsetMs = -5 * kHour;
  Let("d", New("Date", {Lit("2010"), Lit("5"), Lit("15"), Lit("23"), Lit("59"), Lit("58"), Lit("999")}));
  // Each setter starts from the value left by the one before. Hour 25 on 15 June gives
  // 01:59:58.999 on the 16th, which is 06:59:58.999 UTC. Midnight UTC is then 19:00 local on the
  // 15th, and 1500 ms carry one second. After setMinutes has made the date NaN, setSeconds cannot
  // restore it, but setUTCFullYear starts again from time 0.
  Expect({
      {"setHours returns the time", Method(Get("d"), "setHours", {Lit("25")}), "1276671598999"},
      {"hours carried into the next day", Method(Get("d"), "getDate", {}), "16"},
      {"minutes kept", Method(Get("d"), "getMinutes", {}), "59"},
      {"setUTCHours", Method(Get("d"), "setUTCHours", {Lit("0"), Lit("0"), Lit("0"), Lit("0")}), "1276646400000"},
      {"local view of it", Method(Get("d"), "getHours", {}), "19"},
      {"setMilliseconds", Method(Get("d"), "setMilliseconds", {Lit("1500")}), "1276646401500"},
      {"setFullYear", Method(Get("d"), "setFullYear", {Lit("1999"), Lit("11"), Lit("31")}), "946684801500"},
      {"setYear takes two digits", Method(Get("d"), "setYear", {Lit("5")}), "-2019686398500"},
      {"year of setYear", Method(Get("d"), "getFullYear", {}), "1905"},
      {"setMinutes without argument", Method(Get("d"), "setMinutes", {}), "NaN"},
      {"an invalid date stays invalid", Method(Get("d"), "setSeconds", {Lit("1")}), "NaN"},
      {"setFullYear revives it", Method(Get("d"), "setUTCFullYear", {Lit("1970")}), "0"},
  });
}

TEST_F(DateNativesTest, InvalidDatesClipAndTextForms) {
  frameHost.offsetMs = 0;
  Let("n", New("Date", {Lit("NaN")}));
  Let("z", New("Date", {Lit("0")}));
  Let("o", New("Object", {}));
  Run(Get("o") + "push \"f\"\n" + Get("Date.prototype.getTime") + "SetMember\n");
  // The limit is 100000000 days of 86400000 ms on either side of 1970. One past it is still exact
  // as a double, so the NaN comes from the range check and not from rounding. Fractions are cut
  // toward zero, but days are floored, which gives time -1 the millisecond 999.
  Expect({
      {"NaN text", Method(Get("n"), "toString", {}), "Invalid Date"},
      {"NaN hours", Method(Get("n"), "getHours", {}), "NaN"},
      {"NaN time", Method(Get("n"), "getTime", {}), "NaN"},
      {"NaN zone offset", Method(Get("n"), "getTimezoneOffset", {}), "NaN"},
      {"text at 0", Method(Get("z"), "toString", {}), "Thu Jan 1 00:00:00 GMT+0000 1970"},
      {"limit kept", Method(Get("z"), "setTime", {Lit("8640000000000000")}), "8.64e+15"},
      {"limit read back", Method(Get("z"), "getTime", {}), "8.64e+15"},
      {"far year", Method(Get("z"), "getUTCFullYear", {}), "275760"},
      {"one past the limit", Method(Get("z"), "setTime", {Lit("8640000000000001")}), "NaN"},
      {"negative limit", Method(Get("z"), "setTime", {Lit("-8640000000000000")}), "-8.64e+15"},
      {"far past year", Method(Get("z"), "getUTCFullYear", {}), "-271821"},
      {"fractions truncated", Method(Get("z"), "setTime", {Lit("-1.5")}), "-1"},
      {"last millisecond of 1969", Method(Get("z"), "getUTCMilliseconds", {}), "999"},
      {"no locale time", Method(Get("z"), "getLocaleTime", {}), "undefined"},
      {"no locale date", Method(Get("z"), "getLocaleLongDate", {}), "undefined"},
      {"not a Date", Method(Get("o"), "f", {}), "undefined"},
  });
  // The half hour checks that the zone's minutes reach both the time and the GMT suffix: 2 January
  // 00:00 UTC becomes 1 January 18:30.
  frameHost.offsetMs = -(5 * kHour + 30 * 60000);
  frameHost.nowMs = 86400000;
  EXPECT_EQ(Eval(Args({}) + "push \"Date\"\nCallFunction\n"), "Thu Jan 1 18:30:00 GMT-0530 1970")
      << "Date called as a function gives the current time's text";
  EXPECT_EQ(Call("z", "setTime", {Lit("0")}), "0");
  EXPECT_EQ(Call("z", "toString"), "Wed Dec 31 18:30:00 GMT-0530 1969");
  Let("now", New("Date", {}));
  EXPECT_EQ(Call("now", "getTime"), "86400000");
}

TEST_F(DateNativesTest, LocalTimesCrossSummerTime) {
  // Summer time (+1 h over a +1 h zone) from 2021-03-28 01:00 UTC to
  // 2021-10-31 01:00 UTC.
  frameHost.offsetMs = kHour;
  frameHost.summerFrom = 1616893200000;
  frameHost.summerTo = 1635642000000;
  frameHost.summerMs = kHour;
  Let("w", New("Date", {Lit("2021"), Lit("0"), Lit("10"), Lit("12")}));
  Let("s", New("Date", {Lit("2021"), Lit("6"), Lit("10"), Lit("12")}));
  // The offset belongs to the date, not to the moment of the call. setMonth must therefore look it
  // up again: noon on 10 December is 11:00 UTC, whereas keeping the summer offset would give
  // 10:00.
  Expect({
      {"winter noon", Method(Get("w"), "getUTCHours", {}), "11"},
      {"summer noon", Method(Get("s"), "getUTCHours", {}), "10"},
      {"summer zone", Method(Get("s"), "getTimezoneOffset", {}), "-120"},
      {"local hour kept", Method(Get("s"), "getHours", {}), "12"},
      {"moving into winter keeps the local hour", Method(Get("s"), "setMonth", {Lit("11")}), "1639134000000"},
      {"local hour after", Method(Get("s"), "getHours", {}), "12"},
  });
}

TEST_F(DateNativesTest, FailingTimeServiceKeepsDatesInUtc) {
  // With the service off the offset counts as 0 in both directions, so 08:00 local on 1 January
  // 2000 is stored as 08:00 UTC.
  frameHost.timeService = false;
  Let("d", New("Date", {Lit("2000"), Lit("0"), Lit("1"), Lit("6")}));
  Call("d", "setHours", {Lit("8")});
  Expect({
      {"local is UTC", Method(Get("d"), "getTime", {}), "946713600000"},
      {"the day survives a local setter", Method(Get("d"), "getDate", {}), "1"},
      {"year too", Method(Get("d"), "getFullYear", {}), "2000"},
      {"no zone", Method(Get("d"), "getTimezoneOffset", {}), "0"},
      {"no clock: time 0", Method(New("Date", {}), "getTime", {}), "0"},
  });
}

// The field arithmetic against the standard library's civil calendar (whose
// years stop at 32767), both sides of 1970 and of year 0.
TEST(DateFields, AgreeWithCivilCalendar) {
  using namespace std::chrono;
  std::mt19937_64 random(7);
  // 9e14 ms is about 28500 years, which keeps the years between roughly -26550 and 30490, inside
  // what std::chrono can hold.
  std::uniform_int_distribution<int64_t> any(-900000000000000, 900000000000000);
  std::vector<int64_t> times = {0, -1, 86399999, 86400000, -86400000, 951782400000, 951868800000, -2208988800000,
                                -62167219200000, -62198755200000, 900000000000000, -900000000000000};
  for (int i = 0; i < 20000; ++i) times.push_back(any(random));
  for (int64_t t : times) {
    const sys_time<milliseconds> tp{milliseconds{t}};
    // floor rounds toward the past, so -1 belongs to 31 December 1969 with 23:59:59.999 left over;
    // a truncating cast would pick 1 January 1970 and a negative remainder.
    const sys_days day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{tp - day};
    const Date::Fields f = Date::FieldsOf(static_cast<double>(t));
    ASSERT_EQ(f.year, static_cast<int>(ymd.year())) << t;
    ASSERT_EQ(f.month + 1, static_cast<int>(static_cast<unsigned>(ymd.month()))) << t;
    ASSERT_EQ(f.date, static_cast<int>(static_cast<unsigned>(ymd.day()))) << t;
    ASSERT_EQ(f.weekDay, static_cast<int>(weekday{day}.c_encoding())) << t;
    ASSERT_EQ(f.hours, hms.hours().count()) << t;
    ASSERT_EQ(f.minutes, hms.minutes().count()) << t;
    ASSERT_EQ(f.seconds, hms.seconds().count()) << t;
    ASSERT_EQ(f.ms, hms.subseconds().count()) << t;
    // MakeDay inverts the fields.
    ASSERT_EQ(Date::MakeDay(static_cast<double>(f.year), f.month, f.date) * Date::msPerDay +
                  Date::MakeTime(f.hours, f.minutes, f.seconds, f.ms),
              static_cast<double>(t))
        << t;
  }
  EXPECT_TRUE(std::isnan(Date::MakeDay(2000, NAN, 1)));
  EXPECT_TRUE(std::isnan(Date::TimeClip(INFINITY)));
  // -0.0 == 0.0 holds, so the sign bit has to be tested to see that the negative zero is gone.
  EXPECT_FALSE(std::signbit(Date::TimeClip(-0.0)));
  EXPECT_EQ(Date::MakeDay(2000, -1, 1), Date::MakeDay(1999, 11, 1));
}

}  // namespace
}  // namespace plyx
