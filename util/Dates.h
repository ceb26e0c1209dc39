// Date helpers of the utility library (libQSUtil32.so): whole months and
// years between two dates, the parts of a date, month and year arithmetic
// that keeps the day inside the target month, the length of a month, the
// date nearest to a year, month and day that may lie outside the calendar,
// and the date edit mask of the user's locale.
//
// They need no widgets: the library exports them, and the data layer and the
// programs without windows link them directly (target QSDates, on QtCore
// alone), so that a date never drags the widgets in.
//
// Dates are the platform's date-time values (TDateTime, days since
// 1899-12-30), taken apart and built by the engine's date core
// (engine/lib/DateTime.h), so the calendar is the proleptic Gregorian one of
// the years 1 to 9999. Every function takes its argument apart first: a
// value before 0001-01-01 reads as year, month and day 0; a value after
// 9999-12-31, a NaN or an infinity is no date and raises
// brisel::EConvertError. Date results carry no time of day, and a result
// outside the years 1 to 9999 raises brisel::EConvertError: years are
// computed wide, so they never wrap back into the calendar.
//
// The functions keep no state; DateFormat reads the default QLocale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/DateTime.h"
#include "util/UtilExport.h"

namespace qsutil {

using brisel::TDateTime;

// Whole months from date1 to date2, negative when date2 is earlier: the
// difference of the month numbers, corrected by the days. Forward, a day of
// date2 below date1's leaves the last month incomplete, unless date2 is the
// last day of its month (31 January to 28 February 2023 is one month,
// 15 January to 14 February none). Backward, a day of date2 above date1's
// leaves one month fewer.
QSUTIL_EXPORT std::int32_t MonthDiff(TDateTime date1, TDateTime date2);
// Whole years from date1 to date2 by the same rule on month and day
// (10 May 2020 to 9 May 2023 is two years).
QSUTIL_EXPORT std::int32_t YearDiff(TDateTime date1, TDateTime date2);

QSUTIL_EXPORT std::uint16_t Year(TDateTime date);
QSUTIL_EXPORT std::uint16_t Month(TDateTime date);
QSUTIL_EXPORT std::uint16_t Day(TDateTime date);

// date moved by months, its day cut to the length of the target month
// (31 January 2024 plus 1 is 29 February 2024). A value before the calendar
// counts as 1 January of year 0.
QSUTIL_EXPORT TDateTime AddMonths(TDateTime date, std::int32_t months);
// date moved by years; 29 February becomes 28 February in a common year.
QSUTIL_EXPORT TDateTime AddYears(TDateTime date, std::int16_t years);

// 28 to 31. A value before the calendar has month 0 of year 0, a leap year,
// and answers 29, as February would.
QSUTIL_EXPORT std::uint8_t DaysInMonth(TDateTime date);

// The date of year, month and day read leniently: day 0 is the last day of
// the month before, month 0 is December of the year before (so month 0 with
// day 0 is 30 November of the year before), a month above 12 runs on into
// the next years, and a day beyond a 30-day month or February is cut to
// its length. A 31-day month keeps its day: a day above 31 there raises.
// (2023, 14, 31) gives 29 February 2024.
QSUTIL_EXPORT TDateTime NearestValidDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);

// The date edit mask of the default QLocale's short date format, as
// brisel::DateEditMask builds it: "M/d/yy" gives "mm/dd/yyyy". A mask that
// is not the three runs "mm", "dd" and "yyyy" with a separator of more than
// blanks after the first two (the C locale's "d MMM yyyy" would give
// "dd mm yyyy") keeps the order of its runs with "/" between them
// ("dd/mm/yyyy"); one without the three runs gives "mm/dd/yyyy".
QSUTIL_EXPORT std::string DateFormat();

// --- display patterns
//
// The one reading and writing of the dates people see and type (the date
// editors, the date picker, grids and reports). A display pattern is the
// three letter runs "mm", "dd" and "yyyy" in some order with a separator
// after the first and after the second run ("mm/dd/yyyy", "dd.mm.yyyy",
// "yyyy-mm-dd"); its separators stand as written.
//
// A year typed with one or two digits is widened by the engine's own window
// (brisel::ExpandTwoDigitYear with the default settings: the hundred years
// that begin fifty years before the clock's year), so that the whole system
// reads "07" the same way; a test clock moves the window.

// The separators of pattern: the text after the first letter run and the
// text after the second one (either empty when the pattern lacks it).
struct TPatternSeparators {
  std::string First;
  std::string Second;
};
QSUTIL_EXPORT TPatternSeparators PatternSeparators(std::string_view pattern);

// A one- or two-digit year widened to four digits by the engine's window.
QSUTIL_EXPORT int ExpandShortYear(int year);

// Reads text by pattern: the part before the first separator, the part up
// to the second one (looked for in the ten characters after the first) and
// the rest stand for the runs in the pattern's order; a year or month or day
// read from the last part takes at most its first four (two) characters.
// False for a missing separator, a part that is not a number, or a date
// that does not exist.
[[nodiscard]] QSUTIL_EXPORT bool TryParseDisplayDate(std::string_view text, std::string_view pattern, TDateTime& value);

// What a date typed by a user holds. Besides the pattern's own separators
// a user may separate the parts by any one of "/", ".", "-" and a blank,
// whatever the pattern (31.12.2026 and 31 12 2026 read as 31/12/2026 do).
enum class TTypedDateKind : std::uint8_t {
  Date,         // a date of the calendar, in Value
  Empty,        // nothing but blanks and separators
  WrongFormat,  // not three numbers with separators between them
  NoSuchDate,   // three numbers that name no day (13th month, 31 February)
};
struct TTypedDate {
  TTypedDateKind Kind = TTypedDateKind::WrongFormat;
  TDateTime Value = 0;
  int Year = 0, Month = 0, Day = 0;  // as read, for NoSuchDate's message
};
QSUTIL_EXPORT TTypedDate ReadTypedDate(std::string_view text, std::string_view pattern);
// The message of a typed date that names no day: the text and why not.
QSUTIL_EXPORT std::string NoSuchDateMessage(std::string_view text, const TTypedDate& typed);

// value written by pattern, days and months with two digits, years with four.
// Raises brisel::EConvertError for a value outside the calendar.
QSUTIL_EXPORT std::string FormatDisplayDate(TDateTime value, std::string_view pattern);

// FormatDisplayDate with the pattern and its settings made once, for a list
// or grid that writes many dates in one pattern.
class QSUTIL_EXPORT TDisplayDateFormat {
 public:
  explicit TDisplayDateFormat(std::string pattern);
  std::string Format(TDateTime value) const;
  const std::string& Pattern() const { return PatternText; }

 private:
  std::string PatternText;
  brisel::TFormatSettings Settings;
};

// The message of a date that does not read: it names the text and the
// pattern the user is to follow.
QSUTIL_EXPORT std::string InvalidDateMessage(std::string_view text, std::string_view pattern);

// TryParseDisplayDate that raises brisel::EConvertError with
// InvalidDateMessage.
QSUTIL_EXPORT TDateTime TextToDate(std::string_view text, std::string_view pattern);

}  // namespace qsutil
