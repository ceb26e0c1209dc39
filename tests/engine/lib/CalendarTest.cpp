/*
 * Checks calendar arithmetic against dates worked out by hand: elapsed time in whole units, ISO
 * weeks, weekdays and days of the year, the nth weekday of a month, and the splitting of
 * intervals. Moments are built with At, which joins a date and a time of day into a TDateTime. The
 * cases sit mostly on edges, such as one millisecond short of a full unit, the turn of a year, and
 * dates before 1899-12-30, where TDateTime values are negative.
 */
#include "engine/lib/Calendar.h"

#include <gtest/gtest.h>

using namespace brisel;

namespace {

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int mSec = 0) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, mSec));
}

}  // namespace

TEST(ElapsedTime, WholeUnitsTruncateTowardZero) {
  // The span is 1.2 seconds and counts as 1, although the seconds shown on the clock differ by 2.
  EXPECT_EQ(DateTimeDiffSeconds(At(2010, 3, 1, 10, 0, 0, 900), At(2010, 3, 1, 10, 0, 2, 100)), 1);
  EXPECT_EQ(DateTimeDiffSeconds(At(2010, 3, 1, 23, 59, 59), At(2010, 3, 2, 0, 0, 1)), 2);
  EXPECT_EQ(DateTimeDiffSeconds(At(2010, 3, 2, 0, 0, 1), At(2010, 3, 1, 23, 59, 59)), -2);
  // 59 minutes are no full hour, even across midnight; the next case adds the missing minute.
  EXPECT_EQ(DateTimeDiffHours(At(2010, 3, 1, 23, 30), At(2010, 3, 2, 0, 29)), 0);
  EXPECT_EQ(DateTimeDiffHours(At(2010, 3, 1, 23, 30), At(2010, 3, 2, 0, 30)), 1);
  EXPECT_EQ(DateTimeDiffDays(At(2010, 3, 1, 12), At(2010, 3, 3, 11, 59, 59, 999)), 1);
  // One day and 23 hours backwards gives -1; rounding down would give -2.
  EXPECT_EQ(DateTimeDiffDays(At(2010, 3, 3, 11), At(2010, 3, 1, 12)), -1);
  EXPECT_EQ(DateTimeDiffWeeks(At(2010, 3, 1), At(2010, 3, 15)), 2);
  EXPECT_EQ(DateTimeDiffWeeks(At(2010, 3, 1), At(2010, 3, 14, 23, 59)), 1);
}

TEST(ElapsedTime, SpansBeyondSixtyEightYearsStayExact) {
  // 100 years hold more seconds than a 32-bit product can.
  EXPECT_EQ(DateTimeDiffSeconds(At(1900, 1, 1), At(2000, 1, 1)), 36524LL * 86400);
  EXPECT_EQ(DateTimeDiffSeconds(At(2000, 1, 1), At(1900, 1, 1)), -36524LL * 86400);
  // The years 1 to 9999 have 3652059 days; the end is one millisecond short of them, which costs a
  // whole second.
  EXPECT_EQ(DateTimeDiffSeconds(At(1, 1, 1), At(9999, 12, 31, 23, 59, 59, 999)), 3652059LL * 86400 - 1);
  EXPECT_EQ(DateTimeDiffHours(At(1, 1, 1), At(9999, 12, 31)), 3652058LL * 24);
  EXPECT_EQ(DateTimeDiffDays(At(1, 1, 1), At(9999, 12, 31)), 3652058);
  EXPECT_EQ(DateTimeDiffWeeks(At(1, 1, 1), At(9999, 12, 31)), 3652058 / 7);
  // Moments on either side of 1899-12-30 count through it.
  EXPECT_EQ(DateTimeDiffSeconds(At(1899, 12, 29, 6), At(1899, 12, 30, 6)), 86400);
  EXPECT_EQ(DateTimeDiffSeconds(At(1899, 12, 29, 18), At(1899, 12, 31, 6)), 129600);
}

TEST(CalendarNumbers, IsoWeeks) {
  struct Case {
    int Year, Month, Day, Week;
  };
  // A week belongs to the year that holds its Thursday, so 2010-01-01 is still in week 53 of 2009
  // and 2012-12-31 is already in week 1 of 2013.
  const Case cases[] = {
      {2010, 1, 1, 53},  {2010, 1, 4, 1},   {2012, 12, 31, 1},  {2009, 12, 31, 53}, {2008, 12, 29, 1},
      {2005, 1, 1, 53},  {2021, 1, 3, 53},  {2021, 1, 4, 1},    {2015, 12, 31, 53}, {2016, 1, 3, 53},
      {2018, 12, 31, 1}, {2010, 6, 15, 24}, {9999, 12, 31, 52}, {1, 1, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsoWeekNumber(At(c.Year, c.Month, c.Day, 15)), c.Week) << c.Year << "-" << c.Month << "-" << c.Day;
  // Week one may begin in the previous year, as it does for 2009.
  EXPECT_EQ(IsoWeekOneStart(2009), EncodeDate(2008, 12, 29));
  EXPECT_EQ(IsoWeekOneStart(2010), EncodeDate(2010, 1, 4));
  EXPECT_EQ(IsoWeekOneStart(2018), EncodeDate(2018, 1, 1));
}

TEST(CalendarNumbers, WeekdaysAndDaysOfYear) {
  EXPECT_EQ(IsoDayOfWeek(EncodeDate(2010, 3, 22)), 1);  // Monday
  EXPECT_EQ(IsoDayOfWeek(At(2010, 3, 28, 23, 59)), 7);  // Sunday
  // The day is the part before the point, -1; rounding down to -2 would give the Thursday.
  EXPECT_EQ(IsoDayOfWeek(-1.25), 5);                    // 1899-12-29, a Friday
  EXPECT_EQ(DayOfYearNumber(At(2010, 1, 1, 23)), 1);
  EXPECT_EQ(DayOfYearNumber(EncodeDate(2010, 12, 31)), 365);
  EXPECT_EQ(DayOfYearNumber(EncodeDate(2008, 12, 31)), 366);
  // 31 + 29 + 1 = 61 in a leap year.
  EXPECT_EQ(DayOfYearNumber(EncodeDate(2008, 3, 1)), 61);
}

TEST(CalendarNumbers, NthWeekdayOfMonth) {
  // Weekdays are numbered from Sunday = 1 here, so Friday is 6 and Monday 2, unlike IsoDayOfWeek,
  // where Monday is 1. The Fridays of March 2010 are 5, 12, 19 and 26, which makes the 26th both
  // the fourth and the last.
  const TDateTime friday26 = EncodeDate(2010, 3, 26);
  EXPECT_TRUE(IsNthWeekdayOfMonth(LastWeekdayOfMonth, 6, friday26));
  EXPECT_FALSE(IsNthWeekdayOfMonth(LastWeekdayOfMonth, 6, EncodeDate(2010, 3, 19)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(FourthWeekdayOfMonth, 6, friday26));
  EXPECT_TRUE(IsNthWeekdayOfMonth(SecondWeekdayOfMonth, 2, EncodeDate(2010, 3, 8)));
  EXPECT_FALSE(IsNthWeekdayOfMonth(FirstWeekdayOfMonth, 2, EncodeDate(2010, 3, 8)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(FirstWeekdayOfMonth, 2, EncodeDate(2010, 3, 1)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(ThirdWeekdayOfMonth, 1, EncodeDate(2010, 3, 21)));   // Sunday
  EXPECT_FALSE(IsNthWeekdayOfMonth(SecondWeekdayOfMonth, 3, EncodeDate(2010, 3, 8)));  // not a Tuesday
  EXPECT_TRUE(IsNthWeekdayOfMonth(LastWeekdayOfMonth, 2, EncodeDate(2010, 3, 29)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(LastWeekdayOfMonth, 1, EncodeDate(2010, 2, 28)));
  for (const std::uint8_t occurrence : {0, 1, 31, 37, 255})
    EXPECT_FALSE(IsNthWeekdayOfMonth(occurrence, 6, friday26)) << int(occurrence);
  // Weekdays outside 1 to 7 match no date, and must not wrap round to a valid one.
  for (const int weekday : {0, 8, -1}) EXPECT_FALSE(IsNthWeekdayOfMonth(LastWeekdayOfMonth, weekday, friday26));
}

TEST(Intervals, SplitIntoComponents) {
  struct Case {
    std::int64_t Milliseconds;
    std::int64_t Years, Days, Hours, Minutes, Seconds, MSecs;
  };
  // Each part is what remains after the larger units: 90,061,001 is 86,400,000 + 3,600,000 +
  // 60,000 + 1,000 + 1, one of each. A negative interval has the sign on all its nonzero parts. A
  // year counts as 365 days, so one millisecond less leaves 364 days and 23:59:59.999.
  const Case cases[] = {
      {90'061'001, 0, 1, 1, 1, 1, 1},
      {-90'061'001, 0, -1, -1, -1, -1, -1},
      {2 * MSecsPerYear + 3 * 86'400'000LL + 999, 2, 3, 0, 0, 0, 999},
      {MSecsPerYear - 1, 0, 364, 23, 59, 59, 999},
      {0, 0, 0, 0, 0, 0, 0},
      {INT64_MAX, 292471208, 247, 7, 12, 55, 807},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntervalYears(c.Milliseconds), c.Years) << c.Milliseconds;
    EXPECT_EQ(IntervalDays(c.Milliseconds), c.Days) << c.Milliseconds;
    EXPECT_EQ(IntervalHours(c.Milliseconds), c.Hours) << c.Milliseconds;
    EXPECT_EQ(IntervalMinutes(c.Milliseconds), c.Minutes) << c.Milliseconds;
    EXPECT_EQ(IntervalSeconds(c.Milliseconds), c.Seconds) << c.Milliseconds;
    EXPECT_EQ(IntervalMilliseconds(c.Milliseconds), c.MSecs) << c.Milliseconds;
  }
}
