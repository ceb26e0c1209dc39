// When a scheduled event of the server is due, judged against a given
// moment so that tests can set the clock.
//
//   if (IsEventDue(event, LocalNow())) server.StartScheduledEvent(name);
//   event.PendingRunTime = PendingRunTimeOf(event.Schedule, now);
//
// An event runs only inside its window: its date range and, each day, its
// time-of-day range. Hourly events count hours from the last completed run;
// daily and weekly events count from the start time of the day of that
// run, so a run that takes long does not push the next one back. A monthly
// event runs once on its day: a run completed that day keeps it from
// starting again. Pure functions; safe for concurrent use.
#pragma once

#include "engine/lib/DateTime.h"
#include "engine/server/Configuration.h"

namespace brisel {

bool IsInEventWindow(const TEventSchedule& schedule, TDateTime now);
bool IsEventDue(const TConfigEvent& event, TDateTime now);
// The run time a run starting now records when it completes: now for an
// hourly event; otherwise the start time of today, or of yesterday when
// now is earlier in the day than the start time.
TDateTime PendingRunTimeOf(const TEventSchedule& schedule, TDateTime now);

}  // namespace brisel
