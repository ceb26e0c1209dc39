/*
 * Decides whether an event should start at a given moment and which run time it then records.
 * IsEventDue first tests the window, then compares the last run with now by the schedule's kind.
 * PendingRunTimeOf supplies the recorded time, and the monthly test compares with the day of that
 * same value, so the two must keep the same rule.
 */
#include "engine/server/ScheduledEvents.h"

#include <cmath>

#include "engine/lib/Calendar.h"

namespace brisel {

namespace {

// The date-time's time stamp split into day number and milliseconds of the
// day, so that dates and times compare exactly.
std::int32_t DayOf(TDateTime value) { return DateTimeToTimeStamp(value).Date; }
std::int32_t MillisecondsOf(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

}  // namespace

bool IsInEventWindow(const TEventSchedule& schedule, TDateTime now) {
  const std::int32_t time = MillisecondsOf(now);
  const std::int32_t day = DayOf(now);
  // Both ends are included, to the millisecond: with an end time of 17:00, 17:00:00.000 is inside
  // and 17:00:00.001 is not.
  return time >= MillisecondsOf(schedule.StartTime) && time <= MillisecondsOf(schedule.EndTime) &&
         day >= DayOf(schedule.StartDate) && day <= DayOf(schedule.EndDate);
}

bool IsEventDue(const TConfigEvent& event, TDateTime now) {
  const TEventSchedule& s = event.Schedule;
  if (!IsInEventWindow(s, now)) return false;
  switch (static_cast<TEventRunKind>(s.RunKind)) {
    case TEventRunKind::Once: return event.LastRunTime == 0;
    case TEventRunKind::Hourly: return DateTimeDiffHours(event.LastRunTime, now) >= s.Interval;
    case TEventRunKind::Daily: return DateTimeDiffDays(event.LastRunTime, now) >= s.Interval;
    case TEventRunKind::Weekly:
      return DateTimeDiffWeeks(event.LastRunTime, now) >= s.Interval && s.WeekdayFlags[DayOfWeek(now) - 1] != 0;
    case TEventRunKind::Monthly: {
      int year = 0, month = 0, day = 0;
      DecodeDate(now, year, month, day);
      if (s.MonthFlags[month - 1] == 0) return false;
      bool today = false;
      // A plain day of the month; 31 never matches in a month of 30 days.
      if (s.MonthDay >= 1 && s.MonthDay <= 31) {
        today = s.MonthDay == day;
      } else if (s.MonthDay >= FirstWeekdayOfMonth && s.MonthDay <= LastWeekdayOfMonth) {
        today = IsNthWeekdayOfMonth(s.MonthDay, s.Weekday, now);
      }
      // Once on its day: a run completed today (its run time is today's
      // start time) is not started again.
      return today && (event.LastRunTime == 0 || DayOf(event.LastRunTime) != DayOf(PendingRunTimeOf(s, now)));
    }
  }
  // A run kind with no case above is never due.
  return false;
}

TDateTime PendingRunTimeOf(const TEventSchedule& schedule, TDateTime now) {
  if (schedule.RunKind == static_cast<std::uint8_t>(TEventRunKind::Hourly)) return now;
  TTimeStamp stamp = DateTimeToTimeStamp(now);
  // With a start time of 22:00, a now of 01:30 on the 5th gives 22:00 on the 4th.
  if (stamp.Time < MillisecondsOf(schedule.StartTime)) --stamp.Date;
  stamp.Time = MillisecondsOf(schedule.StartTime);
  return TimeStampToDateTime(stamp);
}

}  // namespace brisel
