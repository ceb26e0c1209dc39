#include "util/Dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"

using namespace qsutil;

namespace {

// The result of call, or nothing when it raises the encoder's error, so that
// two calls compare also where both raise.
template <class F>
std::optional<TDateTime> Outcome(F call) {
  try {
    return call();
  } catch (const brisel::EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

// Every day of the calendar, month by month: the parts and the month length
// agree with the engine's decoding of the day and of its month's last day;
// twelve months on is one year on (both raising in year 9999), and the
// differences count either step as whole.
TEST(Dates, EveryDayOfTheCalendar) {
  int failures = 0;
  const auto failed = [&failures](TDateTime date, const std::string& what) {
    ADD_FAILURE() << brisel::FormatDateTime("yyyy-mm-dd", date, brisel::DefaultFormatSettings()) << ": " << what;
    return ++failures >= 10;
  };
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const std::int64_t first = brisel::DayNumberOfDate(year, month, 1);
      const std::int64_t next = brisel::DayNumberOfDate(month == 12 ? year + 1 : year, month % 12 + 1, 1);
      int endYear = 0, endMonth = 0, monthEnd = 0;
      brisel::DecodeDayNumber(next - 1, endYear, endMonth, monthEnd);
      for (std::int64_t dayNumber = first; dayNumber < next; ++dayNumber) {
        const TDateTime date = static_cast<TDateTime>(dayNumber - brisel::DateDelta);
        if (Year(date) != year || Month(date) != month || Day(date) != dayNumber - first + 1) {
          if (failed(date, "parts")) return;
        }
        if (DaysInMonth(date) != monthEnd) {
          if (failed(date,
                     std::to_string(DaysInMonth(date)) + " days, the month ends on day " + std::to_string(monthEnd)))
            return;
        }
        const std::optional<TDateTime> yearOn = Outcome([&] { return AddYears(date, 1); });
        if (Outcome([&] { return AddMonths(date, 12); }) != yearOn) {
          if (failed(date, "twelve months on is not one year on")) return;
        }
        if (yearOn && (MonthDiff(date, *yearOn) != 12 || YearDiff(date, *yearOn) != 1)) {
          if (failed(date, "a year on is not a whole year away")) return;
        }
      }
    }
  }
}
