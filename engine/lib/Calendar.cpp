#include "engine/lib/Calendar.h"

namespace brisel {

namespace {

// Milliseconds from StartTime to EndTime. Day numbers and milliseconds fit
// 32 bits each, so the 64-bit total is exact over the whole calendar.
std::int64_t ElapsedMilliseconds(TDateTime StartTime, TDateTime EndTime) {
  const TTimeStamp Start = DateTimeToTimeStamp(StartTime);
  const TTimeStamp End = DateTimeToTimeStamp(EndTime);
  return (std::int64_t{End.Date} - Start.Date) * MSecsPerDay + (std::int64_t{End.Time} - Start.Time);
}

std::int64_t DayNumberOf(TDateTime Date) { return DateTimeToTimeStamp(Date).Date; }

int YearOf(std::int64_t DayNumber) {
  int Year = 0, Month = 0, Day = 0;
  DecodeDayNumber(DayNumber, Year, Month, Day);
  return Year;
}

// 1 Monday .. 7 Sunday of a day number (day 1 was a Monday).
std::int32_t IsoWeekdayOf(std::int64_t DayNumber) {
  return static_cast<std::int32_t>(((DayNumber - 1) % 7 + 7) % 7) + 1;
}

std::int64_t IsoWeekOneStartDay(std::int64_t Year) {
  const std::int64_t NewYear = DayNumberOfDate(Year, 1, 1);
  const std::int64_t FirstMonday = NewYear + (8 - IsoWeekdayOf(NewYear)) % 7;
  return FirstMonday - NewYear <= 3 ? FirstMonday : FirstMonday - 7;
}

constexpr std::int64_t MSecsPerHour = 3'600'000;
constexpr std::int64_t MSecsPerMinute = 60'000;

}  // namespace

std::int64_t DateTimeDiffSeconds(TDateTime StartTime, TDateTime EndTime) {
  return ElapsedMilliseconds(StartTime, EndTime) / 1000;
}

std::int64_t DateTimeDiffHours(TDateTime StartTime, TDateTime EndTime) {
  return ElapsedMilliseconds(StartTime, EndTime) / MSecsPerHour;
}

std::int64_t DateTimeDiffDays(TDateTime StartTime, TDateTime EndTime) {
  return ElapsedMilliseconds(StartTime, EndTime) / MSecsPerDay;
}

std::int64_t DateTimeDiffWeeks(TDateTime StartTime, TDateTime EndTime) {
  return ElapsedMilliseconds(StartTime, EndTime) / (std::int64_t{MSecsPerDay} * 7);
}

std::int32_t IsoDayOfWeek(TDateTime Date) { return IsoWeekdayOf(DayNumberOf(Date)); }

std::int64_t DayOfYearNumber(TDateTime Date) {
  const std::int64_t DayNumber = DayNumberOf(Date);
  return DayNumber - DayNumberOfDate(YearOf(DayNumber), 1, 1) + 1;
}

TDateTime IsoWeekOneStart(int Year) { return static_cast<TDateTime>(IsoWeekOneStartDay(Year) - DateDelta); }

std::int32_t IsoWeekNumber(TDateTime Date) {
  const std::int64_t DayNumber = DayNumberOf(Date);
  const int Year = YearOf(DayNumber);
  std::int64_t Start = IsoWeekOneStartDay(Year);
  if (const std::int64_t NextStart = IsoWeekOneStartDay(Year + 1); DayNumber >= NextStart)
    Start = NextStart;
  else if (DayNumber < Start)
    Start = IsoWeekOneStartDay(Year - 1);
  return static_cast<std::int32_t>((DayNumber - Start) / 7 + 1);
}

bool IsNthWeekdayOfMonth(std::uint8_t Occurrence, int Weekday, TDateTime Date) {
  if (Occurrence < FirstWeekdayOfMonth || Occurrence > LastWeekdayOfMonth || Weekday < 1 || Weekday > 7) return false;
  const std::int64_t DayNumber = DayNumberOf(Date);
  int Year = 0, Month = 0, Day = 0;
  DecodeDayNumber(DayNumber, Year, Month, Day);
  if (Month == 0) return false;
  // Weekday counts from Sunday; the day numbers' weekdays from Monday.
  const std::int32_t IsoWeekday = Weekday == 1 ? 7 : Weekday - 1;
  if (IsoWeekdayOf(DayNumber) != IsoWeekday) return false;
  if (Occurrence == LastWeekdayOfMonth) return Day + 7 > DaysInAMonth(Year, Month);
  return (Day - 1) / 7 == Occurrence - FirstWeekdayOfMonth;
}

std::int64_t IntervalYears(std::int64_t Milliseconds) { return Milliseconds / MSecsPerYear; }

std::int64_t IntervalDays(std::int64_t Milliseconds) { return Milliseconds % MSecsPerYear / MSecsPerDay; }

// The units below divide a year evenly, so each remainder after the larger
// units is the remainder by the next larger unit.
std::int64_t IntervalHours(std::int64_t Milliseconds) {
  return Milliseconds % MSecsPerDay / MSecsPerHour;
}

std::int64_t IntervalMinutes(std::int64_t Milliseconds) { return Milliseconds % MSecsPerHour / MSecsPerMinute; }

std::int64_t IntervalSeconds(std::int64_t Milliseconds) { return Milliseconds % MSecsPerMinute / 1000; }

std::int64_t IntervalMilliseconds(std::int64_t Milliseconds) { return Milliseconds % 1000; }

}  // namespace brisel
