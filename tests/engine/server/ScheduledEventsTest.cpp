// When scheduled events fall due, judged against moments the test sets,
// and the run times a completed run records.
#include "engine/server/ScheduledEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/DateTime.h"

namespace brisel {
namespace {

// Moments count in days, with the time as a fraction, so a date and a time simply add up: noon is
// the date plus 0.5.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// Interval, month day and the weekday and month flags keep their defaults until a test sets the
// ones its kind uses. The kinds are 0 once, 1 hourly, 2 daily, 3 weekly and 4 monthly.
TEventSchedule Window(std::uint8_t kind, int fromHour, int toHour) {
  TEventSchedule s;
  s.RunKind = kind;
  s.StartDate = EncodeDate(2026, 1, 1);
  s.EndDate = EncodeDate(2026, 12, 31);
  s.StartTime = EncodeTime(fromHour, 0, 0, 0);
  s.EndTime = EncodeTime(toHour, 0, 0, 0);
  return s;
}

TEST(ScheduledEvents, TheScheduleTableDecidesWhenEachKindIsDue) {
  TEventSchedule once = Window(0, 2, 3);
  TEventSchedule hourly = Window(1, 8, 18);
  hourly.Interval = 2;
  TEventSchedule daily = Window(2, 2, 23);
  daily.Interval = 1;
  TEventSchedule weekly = Window(3, 0, 23);
  weekly.Interval = 1;
  weekly.WeekdayFlags = {0, 1, 0, 0, 1, 0, 0};  // Monday and Thursday
  TEventSchedule day31 = Window(4, 0, 23);
  day31.MonthDay = 31;
  day31.MonthFlags.fill(1);
  TEventSchedule secondTuesday = Window(4, 0, 23);
  // Up to 31 a month day is a date. Above that, 33 picks the second and 36 the last of the month's
  // days that fall on Weekday; 37 is past the known values.
  secondTuesday.MonthDay = 33;
  // Weekday counts from 1 for Sunday, so 3 is Tuesday and 6 Friday, whereas WeekdayFlags is
  // indexed from 0 for Sunday.
  secondTuesday.Weekday = 3;
  secondTuesday.MonthFlags.fill(1);
  TEventSchedule lastFriday = secondTuesday;
  lastFriday.MonthDay = 36;
  lastFriday.Weekday = 6;
  TEventSchedule notInMarch = secondTuesday;
  // Indexed from 0 for January, so 2 takes March out.
  notInMarch.MonthFlags[2] = 0;
  TEventSchedule backwards = Window(2, 5, 4);
  TEventSchedule badKind = Window(9, 0, 23);
  TEventSchedule badMonthDay = Window(4, 0, 23);
  badMonthDay.MonthDay = 37;
  badMonthDay.MonthFlags.fill(1);

  struct TCase {
    const char* What;
    // A reference, so the schedules above must outlive the table.
    const TEventSchedule& Schedule;
    TDateTime LastRun;
    TDateTime Now;
    bool Due;
  };
  // A last run of 0 stands for an event that has never completed. Two hours after 08:00:30 is
  // 10:00:30, so 10:00:29 is a second short. With an interval of 1 a weekly event does not run
  // twice in a week, even on another flagged day: after Monday 2 March, Thursday the 5th is
  // refused and Monday the 9th is due. January 2026 has Fridays on 2, 9, 16, 23 and 30, so the
  // 23rd is the fourth but not the last.
  const TCase cases[] = {
      {"once, before its window", once, 0, At(2026, 3, 2, 1, 59), false},
      {"once, in its window", once, 0, At(2026, 3, 2, 2, 0, 30), true},
      {"once, after its window", once, 0, At(2026, 3, 2, 3, 0, 30), false},
      {"once, completed", once, At(2026, 3, 2, 2, 0), At(2026, 3, 3, 2, 30), false},
      {"once, after its end date", once, 0, At(2027, 1, 1, 2, 30), false},
      {"once, before its start date", once, 0, At(2025, 12, 31, 2, 30), false},
      {"hourly, 1:59 after", hourly, At(2026, 3, 2, 8, 0, 30), At(2026, 3, 2, 10, 0, 29), false},
      {"hourly, 2:00 after", hourly, At(2026, 3, 2, 8, 0, 30), At(2026, 3, 2, 10, 0, 30), true},
      {"hourly, after the window", hourly, At(2026, 3, 2, 8, 0, 30), At(2026, 3, 2, 18, 1), false},
      {"daily, same day", daily, At(2026, 3, 2, 2, 0), At(2026, 3, 2, 22, 0), false},
      {"daily, next day before start", daily, At(2026, 3, 2, 2, 0), At(2026, 3, 3, 1, 59), false},
      {"daily, next day at start", daily, At(2026, 3, 2, 2, 0), At(2026, 3, 3, 2, 0, 10), true},
      {"weekly, Thursday after Monday", weekly, At(2026, 3, 2, 0, 0), At(2026, 3, 5, 12, 0), false},
      {"weekly, next Monday", weekly, At(2026, 3, 2, 0, 0), At(2026, 3, 9, 12, 0), true},
      {"weekly, a Tuesday", weekly, At(2026, 3, 2, 0, 0), At(2026, 3, 10, 12, 0), false},
      {"monthly day 31, in March", day31, 0, At(2026, 3, 31, 12, 0), true},
      {"monthly day 31, April has 30", day31, 0, At(2026, 4, 30, 12, 0), false},
      {"second Tuesday", secondTuesday, 0, At(2026, 3, 10, 12, 0), true},
      {"first Tuesday", secondTuesday, 0, At(2026, 3, 3, 12, 0), false},
      {"third Tuesday", secondTuesday, 0, At(2026, 3, 17, 12, 0), false},
      {"second Wednesday", secondTuesday, 0, At(2026, 3, 11, 12, 0), false},
      {"last Friday", lastFriday, 0, At(2026, 3, 27, 12, 0), true},
      {"fourth but not last Friday", lastFriday, 0, At(2026, 1, 23, 12, 0), false},
      {"month not selected", notInMarch, 0, At(2026, 3, 10, 12, 0), false},
      {"end time before start time", backwards, 0, At(2026, 3, 10, 4, 30), false},
      {"unknown kind", badKind, 0, At(2026, 3, 10, 12, 0), false},
      {"unknown month day", badMonthDay, 0, At(2026, 3, 10, 12, 0), false},
  };
  for (const TCase& c : cases) {
    TConfigEvent event;
    event.Schedule = c.Schedule;
    event.LastRunTime = c.LastRun;
    EXPECT_EQ(IsEventDue(event, c.Now), c.Due) << c.What;
  }
}

TEST(ScheduledEvents, ACompletedRunRecordsTheStartTimeOfItsDayOrTheMomentForHourlyEvents) {
  const TEventSchedule daily = Window(2, 2, 23);
  const TEventSchedule hourly = Window(1, 8, 18);
  struct TCase {
    const TEventSchedule& Schedule;
    TDateTime Now;
    TDateTime Recorded;
  };
  // A daily run checked at 02:00:40 is put down as 02:00:00, so a late check does not push the
  // next day's run back. An hourly event keeps the seconds, because its next run is measured from
  // that moment.
  const TCase cases[] = {
      {daily, At(2026, 3, 2, 2, 0, 40), At(2026, 3, 2, 2, 0)},
      {daily, At(2026, 3, 2, 1, 0), At(2026, 3, 1, 2, 0)},  // before the start time: yesterday's
      {hourly, At(2026, 3, 2, 8, 0, 30), At(2026, 3, 2, 8, 0, 30)},
  };
  for (const TCase& c : cases) {
    // Compared as time stamps, since moments reached by different sums can differ in the last bits
    // of a double.
    EXPECT_EQ(DateTimeToTimeStamp(PendingRunTimeOf(c.Schedule, c.Now)), DateTimeToTimeStamp(c.Recorded));
  }
}

// Checks every minute from start for the given number of minutes, running
// each due event to completion (or not) as the server's event thread does;
// the minutes at which runs started.
std::vector<int> Runs(TConfiguration& config, const std::string& name, TDateTime start, int count, bool completes) {
  std::vector<int> minutes;
  for (int minute = 0; minute < count; ++minute) {
    // Check 120 falls two hours after start. The divisor must be a floating one: whole-number
    // division would give 0 for the entire first day.
    const TDateTime now = start + minute / 1440.0;
    TConfigEvent event;
    // Read afresh at each check, so that a run recorded by an earlier check counts here.
    if (!config.GetEvent(name, event) || event.Running || !IsEventDue(event, now)) continue;
    minutes.push_back(minute);
    // EventCompleted takes no moment, so the simulated time of the run has to reach the
    // configuration here first.
    EXPECT_TRUE(config.SetEventRunning(name, true, now));
    if (completes) {
      EXPECT_TRUE(config.EventCompleted(name));
    }
    // Cleared whether or not the run completed. Left set, it would make the check above skip every
    // later minute, and the failing event would start once instead of 60 times.
    EXPECT_TRUE(config.SetEventRunning(name, false, now));
  }
  return minutes;
}

TEST(ScheduledEvents, ChecksEveryMinuteStartEachKindAsOftenAsItsScheduleSays) {
  TConfiguration config;
  config.SetDefaults();
  TEventSchedule once = Window(0, 2, 3);
  ASSERT_TRUE(config.AddEvent("once", "", once));
  TEventSchedule daily = Window(2, 2, 23);
  daily.Interval = 1;
  ASSERT_TRUE(config.AddEvent("daily", "", daily));
  TEventSchedule monthly = Window(4, 0, 23);
  monthly.MonthDay = 2;
  monthly.MonthFlags.fill(1);
  ASSERT_TRUE(config.AddEvent("monthly", "", monthly));
  TEventSchedule failing = Window(0, 2, 3);
  ASSERT_TRUE(config.AddEvent("failing", "", failing));

  // At 20 seconds past the minute no check lands exactly on the edge of a window. Check 120 is at
  // 02:00:20, the first inside a window from 02:00 to 03:00, and check 180 at 03:00:20 is already
  // outside it.
  const TDateTime start = At(2026, 3, 2, 0, 0, 20);
  // Completed once at 02:00 and never again.
  EXPECT_EQ(Runs(config, "once", start, 2 * 1440, true), std::vector<int>{120});
  // Daily at 02:00 each day, however the checks fall.
  EXPECT_EQ(Runs(config, "daily", start, 3 * 1440, true), (std::vector<int>{120, 1440 + 120, 2880 + 120}));
  // Monthly: once on its day, although the day's checks keep finding it
  // in its window; again a month later.
  EXPECT_EQ(Runs(config, "monthly", start - 1, 3 * 1440, true), std::vector<int>{1440});
  // A once event whose runs never complete starts at every check of its
  // window.
  EXPECT_EQ(Runs(config, "failing", start, 1440, false).size(), 60u);  // 02:00:20 to 02:59:20
  TConfigEvent event;
  ASSERT_TRUE(config.GetEvent("daily", event));
  // The third daily run started at 02:00:20, yet the schedule's 02:00:00 is what was recorded.
  EXPECT_EQ(DateTimeToTimeStamp(event.LastRunTime), DateTimeToTimeStamp(At(2026, 3, 4, 2, 0)));
  EXPECT_FALSE(config.SetEventRunning("missing", true, start));
  EXPECT_FALSE(config.EventCompleted("missing"));
}

}  // namespace
}  // namespace brisel
