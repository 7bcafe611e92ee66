#pragma once
// Calendar records and their text forms (logs, JSON bodies), and the
// reader of ISO 8601 texts.
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

struct Date {
  uint16_t m_year = 0;
  uint8_t m_month = 0;  // 1-12
  uint8_t m_day = 0;    // 1-31
};

struct Time {
  uint16_t m_hour = 0;   // 0-23
  uint8_t m_minute = 0;  // 0-59
  uint8_t m_second = 0;  // 0-59
};

// The all-zero record stands for no date.
struct DateTime {
  Date m_date;
  Time m_time;
};

// "%04d-%02d-%02d", then " (INVALID DATE)" unless the month is 1-12 and the
// day 1-31 (days are not tested against the month).
String getDateText(const Date& date);
// "%02d:%02d:%02d", then " (INVALID TIME)" when the hour is above 23 or
// the minute or second above 59.
String getTimeText(const Time& time);
// Date text, a blank, time text.
String getDateTimeText(const DateTime& dateTime);

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar),
// and back.
int64_t daysFromCivil(int64_t year, uint32_t month, uint32_t day);
void civilFromDays(int64_t days, int64_t& year, uint32_t& month, uint32_t& day);

class DateTimeHelper {
 public:
  // The ranges of a usable record: month 1-12, day 1-31, hour 0-23,
  // minute and second 0-59.
  static bool isValid(const DateTime& dateTime);

  // "%04d-%02d-%02dT%02d:%02d:%02d" ("0000-00-00T00:00:00" for a record
  // out of range), then ".000" with milliseconds and "Z" with the zone.
  static String toText(const DateTime& dateTime, bool withMilliseconds, bool withZone);

  // Reads "YYYY-MM-DD" and "YYYY-MM-DDThh:mm:ss..." (anything after the
  // seconds is ignored). A text shorter than a date gives the all-zero
  // record with a Warning; a date without a whole time reads with the time
  // 00:00:00; a record out of range is returned with a Warning.
  static DateTime fromText(const String& text);

  // The UTC record of a time in seconds since 1970-01-01; the all-zero
  // record outside the years 0 to 9999.
  static DateTime fromUnixSeconds(int64_t seconds);
  // The current UTC date and time.
  static DateTime nowUtc();
  // nowUtc as text with milliseconds and zone, for example
  // 2014-06-05T12:34:56.000Z.
  static String nowUtcText();

  // Nanoseconds since 1970-01-01 00:00:00 UTC of a valid UTC record.
  static uint64_t toUnixNanoseconds(const DateTime& dateTime);
};

}  // namespace qelservices
