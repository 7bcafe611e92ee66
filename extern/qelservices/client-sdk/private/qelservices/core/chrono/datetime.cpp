/*
 * Converts between calendar dates, ISO 8601 text and Unix time, all in UTC and in whole seconds.
 * The two civil functions do the calendar arithmetic on day numbers, and the DateTimeHelper
 * functions add the time of day, the text form and the range tests. Parsing never fails outright:
 * it logs a warning and returns what it read, so callers test the result with isValid.
 */
#include "qelservices/core/chrono/datetime.h"

#include <cstdio>

#include "qelservices/core/log/log.h"
#include "win32/process.h"

namespace qelservices {

namespace {

// A range test only: the day is not compared with the length of the month.
bool isDateValid(const Date& date) {
  return date.m_month >= 1 && date.m_month <= 12 && date.m_day >= 1 && date.m_day <= 31;
}

bool isTimeValid(const Time& time) { return time.m_hour <= 23 && time.m_minute < 60 && time.m_second < 60; }

// The decimal number at [start, start + count) of the text: its leading
// digits, 0 when it starts with none.
uint32_t readNumber(const String& text, size_t start, size_t count) {
  uint32_t value = 0;
  for (size_t i = start; i < start + count && i < text.getLength(); ++i) {
    const char c = text.getUtf8()[i];
    // Stops at the first character that is not a digit, so "5-" reads as 5.
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

void warnDate(const char* what, const String& text) {
  logLine(LogLevel_Warning, LogCategory_Core, [&](LogStream& s) { s << what << text; });
}

}  // namespace

// Values out of range are printed as they are and marked, so a log shows what was received.
String getDateText(const Date& date) {
  return String::format("%04d-%02d-%02d%s", date.m_year, date.m_month, date.m_day,
                        isDateValid(date) ? "" : " (INVALID DATE)");
}

String getTimeText(const Time& time) {
  return String::format("%02d:%02d:%02d%s", time.m_hour, time.m_minute, time.m_second,
                        isTimeValid(time) ? "" : " (INVALID TIME)");
}

String getDateTimeText(const DateTime& dateTime) {
  return getDateText(dateTime.m_date) + " " + getTimeText(dateTime.m_time);
}

// Returns days since 1970-01-01. Years are counted from March, which puts the leap day last, and
// grouped into eras of 400 years or 146097 days. For 1970-01-01 the year becomes 1969, era 4, year
// 369 of the era, day 306 of the year: 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, uint32_t month, uint32_t day) {
  year -= month <= 2;
  // Rounds down for negative years too, where plain division would round toward zero and make
  // yearOfEra negative.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of daysFromCivil, with the same March-based years.
void civilFromDays(int64_t days, int64_t& year, uint32_t& month, uint32_t& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. Day 135080 of an era gives (135080 - 92 + 3 -
  // 0) / 365 = 369.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, so index 10 is January, and the year is raised by one for
  // January and February.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<uint32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<uint32_t>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

bool DateTimeHelper::isValid(const DateTime& dateTime) {
  return isDateValid(dateTime.m_date) && isTimeValid(dateTime.m_time);
}

// An invalid date gives a text of zeros. The milliseconds are constant because DateTime holds
// whole seconds, and the Z is appended without any conversion.
String DateTimeHelper::toText(const DateTime& dateTime, bool withMilliseconds, bool withZone) {
  String text = isValid(dateTime) ? String::format("%04d-%02d-%02dT%02d:%02d:%02d", dateTime.m_date.m_year,
                                                   dateTime.m_date.m_month, dateTime.m_date.m_day,
                                                   dateTime.m_time.m_hour, dateTime.m_time.m_minute,
                                                   dateTime.m_time.m_second)
                                  : String("0000-00-00T00:00:00");
  if (withMilliseconds) text += ".000";
  if (withZone) text += "Z";
  return text;
}

// Reads fields at fixed positions, as in "2024-05-06T07:08:09", and does not look at the
// separators.
DateTime DateTimeHelper::fromText(const String& text) {
  DateTime result;
  const size_t length = text.getLength();
  if (length < 10) {
    warnDate("Invalid Date Text (ISO 8601): ", text);
    return result;
  }
  // Fields wider than the record (a year of 70000, a day of 300) are kept
  // modulo the field's width, and then fail the range test.
  result.m_date.m_year = static_cast<uint16_t>(readNumber(text, 0, 4));
  result.m_date.m_month = static_cast<uint8_t>(readNumber(text, 5, 2));
  result.m_date.m_day = static_cast<uint8_t>(readNumber(text, 8, 2));
  // 19 characters reach through the seconds; a shorter text leaves the time at its default.
  if (length >= 19) {
    result.m_time.m_hour = static_cast<uint16_t>(readNumber(text, 11, 2));
    result.m_time.m_minute = static_cast<uint8_t>(readNumber(text, 14, 2));
    result.m_time.m_second = static_cast<uint8_t>(readNumber(text, 17, 2));
  }
  if (!isValid(result)) warnDate("Invalid Date (ISO 8601): ", text);
  return result;
}

DateTime DateTimeHelper::fromUnixSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  uint32_t month = 0, day = 0;
  civilFromDays(days, year, month, day);
  // Years that four digits cannot hold give a default DateTime.
  if (year < 0 || year > 9999) return DateTime();
  DateTime result;
  result.m_date = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  result.m_time = {static_cast<uint16_t>(rest / 3600), static_cast<uint8_t>(rest / 60 % 60),
                   static_cast<uint8_t>(rest % 60)};
  return result;
}

DateTime DateTimeHelper::nowUtc() { return fromUnixSeconds(win32::GetCalendarTime()); }

String DateTimeHelper::nowUtcText() { return toText(nowUtc(), true, true); }

// Does not validate, so callers check first, as ClockServer::syncTime does. The result is unsigned
// and suits dates from 1970 through 2553; 1970-01-02 00:00:01 gives 86401 seconds, or
// 86401000000000 ns.
uint64_t DateTimeHelper::toUnixNanoseconds(const DateTime& dateTime) {
  const int64_t days = daysFromCivil(dateTime.m_date.m_year, dateTime.m_date.m_month, dateTime.m_date.m_day);
  const int64_t seconds = days * 86400 + dateTime.m_time.m_hour * 3600 + dateTime.m_time.m_minute * 60 +
                          dateTime.m_time.m_second;
  return static_cast<uint64_t>(seconds) * 1000000000u;
}

}  // namespace qelservices
