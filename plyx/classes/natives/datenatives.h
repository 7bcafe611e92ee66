#pragma once
// Date objects (group 103): a time value in milliseconds since 1970-01-01
// UTC (or NaN) with the calendar arithmetic of ECMA-262, local time through
// the host's time service and a fixed English text form.
#include <cstdint>

namespace plyx {

struct NativeCall;
class PlayerCore;
class ScriptObject;

void DateNatives(NativeCall& call, uint32_t index);

namespace Date {

inline constexpr double msPerDay = 86400000.0;
inline constexpr double msPerHour = 3600000.0;
inline constexpr double msPerMinute = 60000.0;
inline constexpr double msPerSecond = 1000.0;
inline constexpr double kMaxTime = 8.64e15;

// Calendar fields of a time value; every field is valid only for a finite
// time within kMaxTime plus a few days (local offsets).
struct Fields {
  int64_t year;
  int32_t month;    // 0..11
  int32_t date;     // 1..31
  int32_t weekDay;  // 0 is Sunday
  int32_t hours, minutes, seconds, ms;
};

int32_t DaysInYear(double year);
double DayFromYear(double year);
int64_t YearFromTime(double t);
int32_t MonthFromTime(double t);
int32_t DateFromTime(double t);
int32_t WeekDay(double t);
int32_t HourFromTime(double t);
int32_t MinFromTime(double t);
int32_t SecFromTime(double t);
int32_t MsFromTime(double t);
double TimeWithinDay(double t);
// Every field in one pass (what the getters and the text form use).
Fields FieldsOf(double t);
double MakeTime(double hours, double minutes, double seconds, double ms);
double MakeDay(double year, double month, double date);
// Arguments year, month[, date, hours, minutes, seconds, ms]; a year of
// 0..99 is 1900 + year.
double MakeDate(const double* args, int32_t count);
double TimeClip(double t);
// True for a time whose calendar fields can be computed.
bool InRange(double t);

// The host time service: the current UTC time (0 when the service fails)
// and a UTC time as local time. A failing conversion gives the UTC time
// itself, so a date keeps its day when the zone is unknown.
double Now(PlayerCore* player);
double LocalTime(PlayerCore* player, double t);
// ECMA-262's UTC(L) of a local time.
double UtcFromLocal(PlayerCore* player, double local);
// "Invalid Date" or "Thu Jan 1 00:00:00 GMT+0000 1970"; writes at most
// size bytes including the terminator.
void ToText(PlayerCore* player, double t, char* out, uint32_t size);

}  // namespace Date

// The time value of a Date object, or null for any other value.
double* DateValueOf(const ScriptObject* object);

}  // namespace plyx
