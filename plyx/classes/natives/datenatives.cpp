/*
 * Implements script dates as a count of milliseconds since 1970 in UTC, held in a heap-allocated
 * double attached to the script object. The Date functions do the calendar arithmetic and ask the
 * host for the clock and the local offset; DateNatives reads the stored double, converts to local
 * time where the method asks for it, and writes the new value back. Setters split a time into
 * fields, rebuild it with MakeDay and MakeTime, then return to UTC and clip. NaN marks an invalid
 * date and passes through the arithmetic, so callers test InRange before splitting a time into
 * fields.
 */
#include "plyx/classes/natives/datenatives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plyx/core/player/playercore.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace Date {
namespace {

// Days before each month, common year first, then leap year. The thirteenth entry lets DaysInMonth
// subtract neighbours for December too.
constexpr int32_t kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
constexpr char kDayNames[] = "SunMonTueWedThuFriSat";
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr int64_t kMsPerDay = 86400000;

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  // Integer division rounds towards zero, so a negative remainder means the quotient is one too
  // high: -1 ms divided by a day gives 0, corrected to day -1.
  const int64_t q = a / b;
  return q - (a - q * b < 0 ? 1 : 0);
}

// Year, month (0..11) and date of a day number without a search or a
// branch on the data: days are counted from 0000-03-01 in 400-year eras
// (146097 days each), so the leap day ends each counted year.
void CivilFromDay(int64_t day, int64_t* year, int32_t* month, int32_t* date) {
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. Day 0 gives era 4, day 135080 of
  // the era, year 369 and day 306 from March, which is month 0, date 1 of 1970.
  const int64_t z = day + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                  // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // 0..365, from March
  // Five months from March span 153 days, so this line finds the month without a table. January
  // and February come out as 10 and 11 and belong to the next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;                                // 0..11, March first
  *date = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int32_t>(mp < 10 ? mp + 2 : mp - 10);
  *year = yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

double ToInteger(double v) { return std::isnan(v) ? 0.0 : std::trunc(v); }

}  // namespace

// The two days beyond the limit leave room for a local offset on times close to it. Passing this
// test also means the value is finite, which the integer cast in FieldsOf needs.
bool InRange(double t) { return std::isfinite(t) && std::fabs(t) <= kMaxTime + 2 * msPerDay; }

// Century years are leap years only when divisible by 400: 1900 has 365 days, 2000 has 366.
int32_t DaysInYear(double year) {
  if (std::fmod(year, 4) != 0) return 365;
  if (std::fmod(year, 100) != 0) return 366;
  if (std::fmod(year, 400) != 0) return 365;
  return 366;
}

// Day number of January 1; the three floors count the leap days passed since 1970. For 1973 that
// is 1095 + 1 = 1096.
double DayFromYear(double y) {
  return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) + std::floor((y - 1601) / 400);
}

Fields FieldsOf(double t) {
  int64_t ms = static_cast<int64_t>(t);
  // The cast rounds towards zero, so -0.5 becomes 0 and is stepped down to -1, the millisecond it
  // falls in.
  if (static_cast<double>(ms) > t) --ms;  // floor
  const int64_t day = FloorDiv(ms, kMsPerDay);
  const int64_t within = ms - day * kMsPerDay;
  Fields f;
  CivilFromDay(day, &f.year, &f.month, &f.date);
  // Day 0 was a Thursday, hence the 4. Before 1970 the remainder can be negative: day -5 gives -1,
  // corrected to 6, Saturday.
  const int64_t week = (day + 4) % 7;
  f.weekDay = static_cast<int32_t>(week < 0 ? week + 7 : week);
  const uint32_t w = static_cast<uint32_t>(within);  // below one day: 32 bits suffice
  f.hours = static_cast<int32_t>(w / 3600000);
  f.minutes = static_cast<int32_t>(w / 60000 % 60);
  f.seconds = static_cast<int32_t>(w / 1000 % 60);
  f.ms = static_cast<int32_t>(w % 1000);
  return f;
}

int64_t YearFromTime(double t) { return FieldsOf(t).year; }
int32_t MonthFromTime(double t) { return FieldsOf(t).month; }
int32_t DateFromTime(double t) { return FieldsOf(t).date; }
int32_t WeekDay(double t) { return FieldsOf(t).weekDay; }
int32_t HourFromTime(double t) { return FieldsOf(t).hours; }
int32_t MinFromTime(double t) { return FieldsOf(t).minutes; }
int32_t SecFromTime(double t) { return FieldsOf(t).seconds; }
int32_t MsFromTime(double t) { return FieldsOf(t).ms; }

double TimeWithinDay(double t) {
  const double r = std::fmod(t, msPerDay);
  // fmod keeps the sign of t, so -1 becomes 86399999, the last millisecond of the day before.
  return r < 0 ? r + msPerDay : r;
}

double MakeTime(double hours, double minutes, double seconds, double ms) {
  if (!std::isfinite(hours) || !std::isfinite(minutes) || !std::isfinite(seconds) || !std::isfinite(ms))
    return NAN;
  // Parts may exceed their usual range and simply carry over: 25 hours is one day and one hour.
  return ToInteger(hours) * msPerHour + ToInteger(minutes) * msPerMinute + ToInteger(seconds) * msPerSecond +
         ToInteger(ms);
}

double MakeDay(double year, double month, double date) {
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return NAN;
  year = ToInteger(year);
  month = ToInteger(month);
  date = ToInteger(date);
  // Months outside 0..11 move the year: month 14 of 2023 is month 2 of 2024, and month -1 is
  // December of the year before.
  year += std::floor(month / 12);
  month = std::fmod(month, 12);
  if (month < 0) month += 12;
  if (month < 0 || month > 11) return NAN;
  const int leap = DaysInYear(year) == 366 ? 1 : 0;
  // The date is not limited to the month either, so date 0 is the last day of the previous month.
  return DayFromYear(year) + kMonthStart[leap][static_cast<int>(month)] + date - 1;
}

double MakeDate(const double* args, int32_t count) {
  double year = count > 0 ? args[0] : NAN;
  if (std::isfinite(year)) {
    year = ToInteger(year);
    // Years 0 to 99 mean 1900 to 1999; 100 stays the year 100.
    if (year >= 0 && year <= 99) year += 1900;
  }
  const double month = count > 1 ? args[1] : NAN;
  const double date = count > 2 ? args[2] : 1;
  double time = 0;
  if (count >= 4)
    time = MakeTime(args[3], count > 4 ? args[4] : 0, count > 5 ? args[5] : 0, count > 6 ? args[6] : 0);
  return MakeDay(year, month, date) * msPerDay + time;
}

double TimeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > kMaxTime) return NAN;
  // Adding 0.0 turns the negative zero left by truncating -0.5 into plain zero.
  return std::trunc(t) + 0.0;
}

namespace {

PlyxHost* TimeHost(PlayerCore* player) {
  HostContext* context = player ? player->GetHostContext() : nullptr;
  return context ? context->host : nullptr;
}

int64_t DoubleToInt64(double v) {
  // Casting a double beyond the int64_t range is undefined, so large values are pinned first. NaN
  // fails both tests and has to be excluded by the caller.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace

double Now(PlayerCore* player) {
  PlyxHost* host = TimeHost(player);
  int64_t utc = 0;
  if (!host || host->HostTimeService(&utc) < 0) return 0;
  return static_cast<double>(utc);
}

double LocalTime(PlayerCore* player, double t) {
  if (std::isnan(t)) return t;
  if (std::isinf(t)) return 0;
  PlyxHost* host = TimeHost(player);
  const int64_t utc = DoubleToInt64(t);
  int64_t local = 0;
  // If the host cannot convert, UTC serves as local time; an infinite time has already become 0.
  if (!host || host->HostTimeService(&utc, &local) < 0) return t;
  return static_cast<double>(local);
}

double UtcFromLocal(PlayerCore* player, double local) {
  if (!std::isfinite(local)) return local;
  // The offset depends on the UTC time, which is not known yet. It is first read at the local
  // value, then again at the resulting guess, which matters near a daylight-saving change. One
  // hour ahead, local 7200000 gives a guess and a result of 3600000.
  const double guess = local - (LocalTime(player, local) - local);
  return local - (LocalTime(player, guess) - guess);
}

void ToText(PlayerCore* player, double t, char* out, uint32_t size) {
  if (size == 0) return;
  if (!InRange(t)) {
    std::snprintf(out, size, "Invalid Date");
    return;
  }
  const double local = LocalTime(player, t);
  const Fields f = FieldsOf(local);
  // The offset in whole minutes. It is printed from its absolute value so that -330 appears as
  // -0530, with one sign.
  const int32_t zone = static_cast<int32_t>(std::trunc((local - t) / msPerMinute));
  const int32_t absZone = zone < 0 ? -zone : zone;
  std::snprintf(out, size, "%.3s %.3s %d %02d:%02d:%02d GMT%c%02d%02d %lld", kDayNames + 3 * f.weekDay,
                kMonthNames + 3 * f.month, f.date, f.hours, f.minutes, f.seconds, zone < 0 ? '-' : '+',
                absZone / 60, absZone % 60, static_cast<long long>(f.year));
}

}  // namespace Date

namespace {

void DateFreeValue(ScriptObject* object, uintptr_t data) {
  (void)object;
  if (data) PlyxMem::FreeEntry(reinterpret_cast<void*>(data));
}

void DateSetText(NativeCall& call, double t) {
  char text[64];
  Date::ToText(call.player, t, text, sizeof(text));
  call.result->SetChars(call.player->Context(), text);
}

// The arguments as numbers, up to the first undefined one.
int32_t DateArgs(NativeCall& call, double* out) {
  int32_t count = 0;
  // Stops at the first undefined argument, so (2020, undefined, 5) counts as one. The limit of 7
  // matches the callers' arrays.
  while (count < 7 && count < call.argCount && !call.args[count].IsUndefined()) {
    out[count] = call.player->ToNumber(call.args[count]);
    ++count;
  }
  return count;
}

int32_t DaysInMonth(int64_t year, int32_t month) {
  const int leap = Date::DaysInYear(static_cast<double>(year)) == 366 ? 1 : 0;
  return Date::kMonthStart[leap][month + 1] - Date::kMonthStart[leap][month];
}

void DateConstruct(NativeCall& call) {
  PlayerCore* player = call.player;
  // Called without new, it returns the current time as text and ignores the arguments.
  if (!call.construct) {
    DateSetText(call, Date::Now(player));
    return;
  }
  if (!call.self) return;
  double args[7];
  const int32_t count = DateArgs(call, args);
  double t;
  if (count == 0) {
    t = Date::Now(player);
  } else if (count == 1) {
    // A single number is already a UTC time value and is stored unclipped; two or more arguments
    // are local calendar parts.
    t = args[0];
  } else {
    t = Date::UtcFromLocal(player, Date::MakeDate(args, count));
  }
  auto* value = static_cast<double*>(PlyxMem::Alloc(sizeof(double), alignof(double), player->Context()));
  // The class kind is not set yet, so DateValueOf returns null for such an object and its date
  // methods do nothing.
  if (!value) return;  // the object keeps no time value
  *value = t;
  call.self->SetClassKind(ScriptObject::kClassDate);
  call.self->SetNativeData(reinterpret_cast<uintptr_t>(value));
  call.self->SetNativeDestructor(&DateFreeValue);
}

double DateField(const Date::Fields& f, uint32_t which) {
  switch (which) {
    case 0: return static_cast<double>(f.year);
    case 1: return static_cast<double>(f.year - 1900);
    case 2: return f.month;
    case 3: return f.date;
    case 4: return f.weekDay;
    case 5: return f.hours;
    case 6: return f.minutes;
    case 7: return f.seconds;
    default: return f.ms;
  }
}

// Setters 9-15 and 20 on a local or UTC time; the new time value.
double DateSet(NativeCall& call, uint32_t which, bool local, double t) {
  PlayerCore* player = call.player;
  double a[7];
  const int32_t n = DateArgs(call, a);
  const double first = n > 0 ? a[0] : NAN;
  const bool yearSetter = which == 9 || which == 20;
  // A year setter starts an invalid date from 0, the others leave it NaN.
  if (!Date::InRange(t)) {
    if (!yearSetter) return NAN;
    // The 0 is not shifted to local time, so setting the year 2000 on an invalid local date gives
    // local midnight of January 1, 2000.
    t = 0;
  } else if (local) {
    t = Date::LocalTime(player, t);
  }
  const Date::Fields f = Date::FieldsOf(t);
  // The time is split in two: year, month and date setters replace the day and keep within, while
  // the hour to millisecond setters do the reverse.
  const double day = std::floor(t / Date::msPerDay);
  const double within = Date::TimeWithinDay(t);
  double result = NAN;
  switch (which) {
    case 9:
      result = Date::MakeDay(first, n > 1 ? a[1] : f.month, n > 2 ? a[2] : f.date) * Date::msPerDay + within;
      break;
    case 20: {
      double year = first;
      if (std::isfinite(year) && std::trunc(year) >= 0 && std::trunc(year) <= 99) year = 1900 + std::trunc(year);
      result = Date::MakeDay(year, f.month, f.date) * Date::msPerDay + within;
      break;
    }
    case 10: {
      // A NaN or missing month counts as January, where the other setters let a NaN first argument
      // make the date invalid.
      const double month = std::isnan(first) ? 0 : first;
      double date;
      if (n > 1) {
        date = a[1];
      } else {
        date = f.date;
        const double m = std::trunc(month);
        // With no date given, the old one is cut to the length of the new month: January 31 moved
        // to month 1 of 2023 becomes February 28. Months outside 0..11 are not cut and carry over
        // in MakeDay.
        if (m >= 0 && m <= 11) date = std::min<double>(date, DaysInMonth(f.year, static_cast<int32_t>(m)));
      }
      result = Date::MakeDay(static_cast<double>(f.year), month, date) * Date::msPerDay + within;
      break;
    }
    case 11:
      result = Date::MakeDay(static_cast<double>(f.year), f.month, first) * Date::msPerDay + within;
      break;
    case 12:
      // Parts that are not given keep their present value.
      result = day * Date::msPerDay +
               Date::MakeTime(first, n > 1 ? a[1] : f.minutes, n > 2 ? a[2] : f.seconds, n > 3 ? a[3] : f.ms);
      break;
    case 13:
      result = day * Date::msPerDay + Date::MakeTime(f.hours, first, n > 1 ? a[1] : f.seconds, n > 2 ? a[2] : f.ms);
      break;
    case 14:
      result = day * Date::msPerDay + Date::MakeTime(f.hours, f.minutes, first, n > 1 ? a[1] : f.ms);
      break;
    case 15:
      result = day * Date::msPerDay + Date::MakeTime(f.hours, f.minutes, f.seconds, first);
      break;
    default:
      break;
  }
  if (local) result = Date::UtcFromLocal(player, result);
  return Date::TimeClip(result);
}

}  // namespace

double* DateValueOf(const ScriptObject* object) {
  if (!object || object->ClassKind() != ScriptObject::kClassDate || !object->Native()) return nullptr;
  return reinterpret_cast<double*>(object->Native()->userData);
}

void DateNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  // The constructor and the UTC calculation run before the lookup below because neither needs an
  // existing date value.
  if (index == 256) {
    DateConstruct(call);
    return;
  }
  if (index == 257) {
    double args[7];
    const int32_t count = DateArgs(call, args);
    // The parts are taken as UTC, so no local conversion follows; fewer than two leave the result
    // undefined.
    if (count >= 2) call.result->SetNumber(player->Context(), Date::MakeDate(args, count));
    return;
  }
  double* value = DateValueOf(call.self);
  if (!value) return;
  const double t = *value;
  switch (index) {
    case 16:
      call.result->SetNumber(player->Context(), t);
      return;
    case 17: {
      double args[7];
      const int32_t count = DateArgs(call, args);
      *value = Date::TimeClip(count > 0 ? args[0] : NAN);
      call.result->SetNumber(player->Context(), *value);
      return;
    }
    case 18:
      // UTC minus local, so a zone two hours ahead gives -120.
      call.result->SetNumber(player->Context(),
                             Date::InRange(t) ? (t - Date::LocalTime(player, t)) / Date::msPerMinute : NAN);
      return;
    case 19:
      DateSetText(call, t);
      return;
    case 21:
    case 22:
    case 23:
      return;  // no locale forms: undefined
    default:
      break;
  }
  // Indices from 128 are the UTC forms of the same methods: 133 is field 5, the hours, without the
  // local conversion.
  const bool local = index < 128;
  const uint32_t which = local ? index : index - 128;
  if (which <= 8) {
    double field = NAN;
    if (Date::InRange(t)) field = DateField(Date::FieldsOf(local ? Date::LocalTime(player, t) : t), which);
    call.result->SetNumber(player->Context(), field);
    return;
  }
  // Setter 20 exists in the local form only, so index 148 does nothing.
  if ((which >= 9 && which <= 15) || (local && which == 20)) {
    *value = DateSet(call, which, local, t);
    call.result->SetNumber(player->Context(), *value);
  }
}

}  // namespace plyx
