// Date arithmetic of the engine: whole elapsed units between two moments,
// ISO weekdays, days of the year and ISO week numbers, the N-th weekday of a
// month (the server's scheduled events), and the split of a millisecond
// interval into years of 365 days, days, hours, minutes, seconds and
// milliseconds.
//
// Elapsed units are counted from the two moments' time stamps in 64-bit
// integers and truncated toward zero, so they stay exact over any span of
// the calendar; an end before the start gives a negative count.
#pragma once

#include <cstdint>

#include "engine/lib/DateTime.h"

namespace brisel {

std::int64_t DateTimeDiffSeconds(TDateTime startTime, TDateTime endTime);
std::int64_t DateTimeDiffHours(TDateTime startTime, TDateTime endTime);
std::int64_t DateTimeDiffDays(TDateTime startTime, TDateTime endTime);
std::int64_t DateTimeDiffWeeks(TDateTime startTime, TDateTime endTime);

// 1 Monday .. 7 Sunday.
std::int32_t IsoDayOfWeek(TDateTime date);
// 1 for 1 January.
std::int64_t DayOfYearNumber(TDateTime date);
// The Monday that begins ISO week 1 of year.
TDateTime IsoWeekOneStart(int year);
// 1 .. 53 per ISO 8601.
std::int32_t IsoWeekNumber(TDateTime date);

// The occurrence codes that the server's event records keep in their
// day-of-month byte.
inline constexpr std::uint8_t FirstWeekdayOfMonth = 32;
inline constexpr std::uint8_t SecondWeekdayOfMonth = 33;
inline constexpr std::uint8_t ThirdWeekdayOfMonth = 34;
inline constexpr std::uint8_t FourthWeekdayOfMonth = 35;
inline constexpr std::uint8_t LastWeekdayOfMonth = 36;

// True when date's day is that occurrence of weekday (1 Sunday .. 7 Saturday)
// in date's month; false for any other occurrence or weekday.
bool IsNthWeekdayOfMonth(std::uint8_t occurrence, int weekday, TDateTime date);

inline constexpr std::int64_t MSecsPerYear = 31'536'000'000;  // 365 days

std::int64_t IntervalYears(std::int64_t milliseconds);
std::int64_t IntervalDays(std::int64_t milliseconds);
std::int64_t IntervalHours(std::int64_t milliseconds);
std::int64_t IntervalMinutes(std::int64_t milliseconds);
std::int64_t IntervalSeconds(std::int64_t milliseconds);
std::int64_t IntervalMilliseconds(std::int64_t milliseconds);

}  // namespace brisel
