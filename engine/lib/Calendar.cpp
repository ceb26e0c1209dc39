/*
 * Computes elapsed time, ISO weeks, weekday positions in a month and the parts of a millisecond
 * interval. Date-times are first turned into whole day numbers and milliseconds, so the arithmetic
 * after that is exact integer work. The week functions share one rule for where week 1 starts, and
 * the interval functions each take one unit out of the same total.
 */
#include "engine/lib/Calendar.h"

namespace brisel {

namespace {

// Milliseconds from startTime to endTime. Day numbers and milliseconds fit
// 32 bits each, so the 64-bit total is exact over the whole calendar.
std::int64_t ElapsedMilliseconds(TDateTime startTime, TDateTime endTime) {
  const TTimeStamp start = DateTimeToTimeStamp(startTime);
  const TTimeStamp end = DateTimeToTimeStamp(endTime);
  return (std::int64_t{end.Date} - start.Date) * MSecsPerDay + (std::int64_t{end.Time} - start.Time);
}

std::int64_t DayNumberOf(TDateTime date) { return DateTimeToTimeStamp(date).Date; }

int YearOf(std::int64_t dayNumber) {
  int year = 0, month = 0, day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  return year;
}

// 1 Monday .. 7 Sunday of a day number (day 1 was a Monday).
std::int32_t IsoWeekdayOf(std::int64_t dayNumber) {
  // Adding 7 before the second remainder keeps day numbers below 1 in range: day 0 gives 6, then
  // 7, a Sunday.
  return static_cast<std::int32_t>(((dayNumber - 1) % 7 + 7) % 7) + 1;
}

// Week 1 is the Monday-based week holding 4 January. If 1 January is a Friday, the first Monday is
// 3 days on and starts it; if a Thursday, 4 days on, so the week began 3 days before the new year.
std::int64_t IsoWeekOneStartDay(std::int64_t year) {
  const std::int64_t newYear = DayNumberOfDate(year, 1, 1);
  const std::int64_t firstMonday = newYear + (8 - IsoWeekdayOf(newYear)) % 7;
  return firstMonday - newYear <= 3 ? firstMonday : firstMonday - 7;
}

constexpr std::int64_t MSecsPerHour = 3'600'000;
constexpr std::int64_t MSecsPerMinute = 60'000;

}  // namespace

std::int64_t DateTimeDiffSeconds(TDateTime startTime, TDateTime endTime) {
  // Division truncates toward zero, here and in the differences below: -1500 ms is -1 second, and
  // 23 hours across midnight are 0 days.
  return ElapsedMilliseconds(startTime, endTime) / 1000;
}

std::int64_t DateTimeDiffHours(TDateTime startTime, TDateTime endTime) {
  return ElapsedMilliseconds(startTime, endTime) / MSecsPerHour;
}

std::int64_t DateTimeDiffDays(TDateTime startTime, TDateTime endTime) {
  return ElapsedMilliseconds(startTime, endTime) / MSecsPerDay;
}

std::int64_t DateTimeDiffWeeks(TDateTime startTime, TDateTime endTime) {
  return ElapsedMilliseconds(startTime, endTime) / (std::int64_t{MSecsPerDay} * 7);
}

std::int32_t IsoDayOfWeek(TDateTime date) { return IsoWeekdayOf(DayNumberOf(date)); }

std::int64_t DayOfYearNumber(TDateTime date) {
  const std::int64_t dayNumber = DayNumberOf(date);
  return dayNumber - DayNumberOfDate(YearOf(dayNumber), 1, 1) + 1;
}

TDateTime IsoWeekOneStart(int year) { return static_cast<TDateTime>(IsoWeekOneStartDay(year) - DateDelta); }

std::int32_t IsoWeekNumber(TDateTime date) {
  const std::int64_t dayNumber = DayNumberOf(date);
  const int year = YearOf(dayNumber);
  std::int64_t start = IsoWeekOneStartDay(year);
  // Late December may belong to the next year's week 1 and early January to the old year's last
  // week. 2021-01-01 precedes its year's start of 4 January, so it counts from 2019-12-30: 368 / 7
  // + 1 is week 53.
  if (const std::int64_t nextStart = IsoWeekOneStartDay(year + 1); dayNumber >= nextStart)
    start = nextStart;
  else if (dayNumber < start)
    start = IsoWeekOneStartDay(year - 1);
  return static_cast<std::int32_t>((dayNumber - start) / 7 + 1);
}

bool IsNthWeekdayOfMonth(std::uint8_t occurrence, int weekday, TDateTime date) {
  if (occurrence < FirstWeekdayOfMonth || occurrence > LastWeekdayOfMonth || weekday < 1 || weekday > 7) return false;
  const std::int64_t dayNumber = DayNumberOf(date);
  int year = 0, month = 0, day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  // Month 0 is taken as no date, before DaysInAMonth could be asked about it.
  if (month == 0) return false;
  // weekday counts from Sunday; the day numbers' weekdays from Monday.
  const std::int32_t isoWeekday = weekday == 1 ? 7 : weekday - 1;
  if (IsoWeekdayOf(dayNumber) != isoWeekday) return false;
  // The last one has no same weekday a week later: in a 31-day month, days 25 to 31.
  if (occurrence == LastWeekdayOfMonth) return day + 7 > DaysInAMonth(year, month);
  // Days 1 to 7 give 0, days 8 to 14 give 1, whatever weekday the month starts on.
  return (day - 1) / 7 == occurrence - FirstWeekdayOfMonth;
}

std::int64_t IntervalYears(std::int64_t milliseconds) { return milliseconds / MSecsPerYear; }

// Each part keeps the sign of the interval. For 3,725,004 ms the functions below give 1 hour, 2
// minutes, 5 seconds and 4 milliseconds.
std::int64_t IntervalDays(std::int64_t milliseconds) { return milliseconds % MSecsPerYear / MSecsPerDay; }

// The units below divide a year evenly, so each remainder after the larger
// units is the remainder by the next larger unit.
std::int64_t IntervalHours(std::int64_t milliseconds) { return milliseconds % MSecsPerDay / MSecsPerHour; }

std::int64_t IntervalMinutes(std::int64_t milliseconds) { return milliseconds % MSecsPerHour / MSecsPerMinute; }

std::int64_t IntervalSeconds(std::int64_t milliseconds) { return milliseconds % MSecsPerMinute / 1000; }

std::int64_t IntervalMilliseconds(std::int64_t milliseconds) { return milliseconds % 1000; }

}  // namespace brisel
