/*
 * Converts date-time values between a double counting days, a stamp of day number and
 * milliseconds, the engine's stored numbers, system clock times and text in the user's format. The
 * stamp is the hub: a double is rounded to whole milliseconds once, on its way into a stamp, and
 * fields are then split off in integer arithmetic. The current time is read through one clock
 * function, which a test clock can hold at a fixed time by way of two atomics shared by the whole
 * process. The formatter walks a pattern over decoded parts, while the parsers split text at the
 * settings' separators and hand the numbers to the checked encoders.
 */
#include "engine/lib/DateTime.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/lib/CaseMap.h"
#include "engine/lib/Numeric.h"

namespace brisel {

namespace {

// C++ division truncates toward zero, so a nonzero remainder with operands of opposite sign takes
// one off. For example -1 / 1000 truncates to 0 but floors to -1, which keeps moments before an
// origin in the unit they belong to.
constexpr std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

// For a positive b the result lies in 0 .. b - 1 even when a is negative: FloorModulo(-1, 1000) is
// 999.
constexpr std::int64_t FloorModulo(std::int64_t a, std::int64_t b) { return a - FloorDivide(a, b) * b; }

bool FitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Days from 1970-01-01 of a proleptic Gregorian date (the era-based method:
// 400-year eras of 146,097 days, years starting in March).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the very end of the shifted year.
  year -= month <= 2;
  const std::int64_t era = FloorDivide(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92 and so
  // on. For 1970-01-01, m is 10 and the day of the year 306; in era 4, year 369, that makes 719468
  // days, which the last line brings to 0.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil: it shifts to the same March-based eras, then peels off era, year,
// month and day in turn.
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = FloorDivide(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days so that a plain division by 365 finds the year. The last term matters
  // on the final day of an era alone: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000
  // would give 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // Undoes the shift of the year for January and February, so month has to be set before this
  // line.
  year = yearOfEra + era * 400 + (month <= 2);
}

// Day number of 1970-01-01 minus the days-from-epoch count of it.
constexpr std::int64_t DayNumberOfEpoch = std::int64_t{DateDelta} + UnixDateDelta;

// Bytes outside A .. Z come back unchanged, those of multi-byte UTF-8 characters included.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // An empty prefix matches nothing, so an empty marker from the settings can never count as
  // found; EndsWithNoCase inherits this.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// ---------------------------------------------------------------------------
// The clock's state: a fixed time while a test clock lives.

std::atomic<bool> ClockFixed{false};
// Microseconds since 1970, meaningful while ClockFixed is true. Set stores it before raising the
// flag, so a reader that sees the flag also sees a time that belongs to it.
std::atomic<std::int64_t> FixedMicroseconds{0};

// Floors rather than truncates, so that times before 1970 also round toward the past.
std::int64_t MicrosecondsOf(TSystemTime time) {
  return std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Formatting

struct TDateParts {
  // WeekDay runs from 1 for Sunday to 7 for Saturday; the formatter uses WeekDay - 1 and Month - 1
  // as indexes into the settings' name arrays, so both must be at least 1.
  int Year = 0, Month = 0, Day = 0, WeekDay = 1;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Pads with zeros up to width but never cuts: 7 in width 2 gives 07, and 123 in width 1 stays 123.
void AppendNumber(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// Whether a format holds an am/pm specifier, which puts its hours on the
// 12-hour clock.
bool HasMeridiemSpecifier(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Quoted text is skipped because an "a/p" inside it is literal. An unclosed quote makes the
    // rest of the format literal, so no specifier can follow.
    if (c == '"' || c == '\'') {
      const std::size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (StartsWithNoCase(format.substr(i), "am/pm") || StartsWithNoCase(format.substr(i), "a/p") ||
               StartsWithNoCase(format.substr(i), "ampm")) {
      return true;
    }
  }
  return false;
}

// Holds references to the parts and settings, so it must not outlive either; FormatDateTime uses
// it as a temporary within one statement.
class TDateFormatter {
 public:
  TDateFormatter(const TDateParts& parts, const TFormatSettings& settings) : Parts(parts), Settings(settings) {}

  void Format(std::string_view pattern, int depth, std::string& out) const {
    // Settings whose formats name each other must not recurse for ever.
    if (depth > 2) return;
    // Decided for each pattern on its own: a nested time format with an am/pm specifier gets the
    // 12-hour clock whatever the outer pattern says.
    const bool twelveHour = HasMeridiemSpecifier(pattern);
    // True from an hour specifier until the next other specifier; it decides whether "m" means
    // minutes or the month. Quoted text, separators and plain characters leave it alone, so
    // "hh:mm" yields minutes and "mm/dd" the month.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
      const char c = pattern[i];
      const char letter = LowerAscii(c);
      std::size_t run = 1;
      while (i + run < pattern.size() && LowerAscii(pattern[i + run]) == letter) ++run;
      switch (letter) {
        case '"':
        case '\'': {
          const std::size_t close = pattern.find(c, i + 1);
          // An unclosed quote takes everything to the end of the pattern as literal text; i then
          // passes the end and the loop stops.
          const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
          out.append(pattern.substr(i + 1, end - i - 1));
          i = end + 1;
          continue;
        }
        case 'c':
          // Consumes one letter at a time, so "cc" writes the value twice.
          run = 1;
          this->Format(Settings.ShortDateFormat, depth + 1, out);
          // At exactly midnight the time is left out and the date stands alone.
          if (Parts.Hour != 0 || Parts.Minute != 0 || Parts.Second != 0 || Parts.MSec != 0) {
            out.push_back(' ');
            this->Format(Settings.LongTimeFormat, depth + 1, out);
          }
          break;
        case 'd':
          // A longer run is split: seven letters write the long date and then, from the one left
          // over, the day number.
          run = std::min<std::size_t>(run, 6);
          if (run <= 2)
            AppendNumber(out, Parts.Day, static_cast<int>(run));
          else if (run == 3)
            out += Settings.ShortDayNames[static_cast<std::size_t>(Parts.WeekDay - 1)];
          else if (run == 4)
            out += Settings.LongDayNames[static_cast<std::size_t>(Parts.WeekDay - 1)];
          else
            this->Format(run == 5 ? Settings.ShortDateFormat : Settings.LongDateFormat, depth + 1, out);
          break;
        case 'y':
          // The run is not capped: one or two letters give two digits, and three or more give a
          // single year of at least four digits.
          if (run <= 2)
            AppendNumber(out, Parts.Year % 100, 2);
          else
            AppendNumber(out, Parts.Year, 4);
          break;
        case 'm':
          if (afterHour) {
            run = std::min<std::size_t>(run, 2);
            AppendNumber(out, Parts.Minute, static_cast<int>(run));
          } else {
            run = std::min<std::size_t>(run, 4);
            if (run <= 2)
              AppendNumber(out, Parts.Month, static_cast<int>(run));
            else if (run == 3)
              out += Settings.ShortMonthNames[static_cast<std::size_t>(Parts.Month - 1)];
            else
              out += Settings.LongMonthNames[static_cast<std::size_t>(Parts.Month - 1)];
          }
          break;
        case 'n':
          run = std::min<std::size_t>(run, 2);
          AppendNumber(out, Parts.Minute, static_cast<int>(run));
          break;
        case 'h': {
          run = std::min<std::size_t>(run, 2);
          int hour = Parts.Hour;
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
          AppendNumber(out, hour, static_cast<int>(run));
          afterHour = true;
          i += run;
          // Skips the reset of afterHour at the end of the loop, which would otherwise turn a
          // following "m" into the month.
          continue;
        }
        case 's':
          run = std::min<std::size_t>(run, 2);
          AppendNumber(out, Parts.Second, static_cast<int>(run));
          break;
        case 'z':
          // One letter: plain milliseconds; more: three digits, so that the
          // text reads back as a decimal fraction of the second.
          AppendNumber(out, Parts.MSec, run == 1 ? 1 : 3);
          break;
        case 't':
          run = std::min<std::size_t>(run, 2);
          this->Format(run == 1 ? Settings.ShortTimeFormat : Settings.LongTimeFormat, depth + 1, out);
          break;
        // The run of equal letters counted above means nothing here; it is replaced by the length
        // of the specifier found, such as 5 for "am/pm".
        case 'a': run = AppendMeridiem(pattern.substr(i), out); break;
        case '/':
          run = 1;
          out += Settings.DateSeparator;
          i += 1;
          continue;
        case ':':
          run = 1;
          out += Settings.TimeSeparator;
          i += 1;
          continue;
        default:
          // One byte is copied per turn, so UTF-8 text passes through whole and repeated
          // characters are all kept.
          out.push_back(c);
          i += 1;
          continue;
      }
      afterHour = false;
      i += run;
    }
  }

 private:
  // Writes the am/pm specifier at the start of rest and answers its length;
  // a lone "a" is a plain letter.
  std::size_t AppendMeridiem(std::string_view rest, std::string& out) const {
    const bool pm = Parts.Hour >= 12;
    // The case of the first letter picks the case of "am/pm" and "a/p" output; "ampm" takes the
    // settings' strings as they are.
    const bool lower = rest[0] == 'a';
    if (StartsWithNoCase(rest, "am/pm")) {
      out += pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM");
      return 5;
    }
    if (StartsWithNoCase(rest, "a/p")) {
      out += pm ? (lower ? "p" : "P") : (lower ? "a" : "A");
      return 3;
    }
    if (StartsWithNoCase(rest, "ampm")) {
      out += pm ? Settings.TimePMString : Settings.TimeAMString;
      return 4;
    }
    out.push_back(rest[0]);
    return 1;
  }

  const TDateParts& Parts;
  const TFormatSettings& Settings;
};

// ---------------------------------------------------------------------------
// The user's-format parsers

// The order of day, month and year in a short date format, as "DMY", "MDY"
// or "YMD"; month-day-year when the format does not say.
std::string DateOrder(std::string_view shortDateFormat) {
  std::string order;
  for (char c : shortDateFormat) {
    // Subtracting 32 from the lower-cased letter gives its capital; a repeated letter counts once,
    // so "dd.MM.yyyy" yields DMY.
    const char letter = static_cast<char>(LowerAscii(c) - 32);
    if ((letter == 'D' || letter == 'M' || letter == 'Y') && order.find(letter) == std::string::npos)
      order.push_back(letter);
  }
  // The result holds D, M and Y once each, and TryStrToDate depends on this when it removes the Y
  // or indexes the string.
  return order.size() == 3 ? order : "MDY";
}

// Splits text at every separator; at most maxPieces pieces, false for more.
bool SplitPieces(std::string_view text, std::string_view separator, std::size_t maxPieces,
                 std::array<std::string_view, 3>& pieces, std::size_t& count) {
  // The pieces are views into the caller's text, and maxPieces must not exceed the array's 3.
  // Adjacent separators give an empty piece, and an empty separator gives the whole text as one
  // piece.
  count = 0;
  while (true) {
    if (count == maxPieces) return false;
    const std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
    pieces[count++] = TrimValueBlanks(text.substr(0, at));
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + separator.size());
  }
}

// Goes through LocalNow, so a test clock also steers how dates without a year and two-digit years
// are read.
int CurrentLocalYear() {
  int year = 0, month = 0, day = 0;
  DecodeDate(LocalNow(), year, month, day);
  return year;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calendar arithmetic

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 makes TryEncodeDayNumber refuse a bad month, since no day from 1 up fits in it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Checks nothing; TryEncodeDayNumber is the form for input that may not be a real date.
std::int64_t DayNumberOfDate(std::int64_t year, int month, int day) {
  return DaysFromCivil(year, month, day) + DayNumberOfEpoch;
}

void DecodeDayNumber(std::int64_t dayNumber, int& year, int& month, int& day) {
  // Day numbers before the supported range decode to all zeros, which FormatDateTime recognizes by
  // the zero month.
  if (dayNumber < MinDayNumber) {
    year = month = day = 0;
    return;
  }
  std::int64_t wideYear = 0;
  CivilFromDays(dayNumber - DayNumberOfEpoch, wideYear, month, day);
  year = static_cast<int>(wideYear);
}

bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInAMonth(year, month)) return false;
  dayNumber = static_cast<std::int32_t>(DayNumberOfDate(year, month, day));
  return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  std::int32_t dayNumber = 0;
  if (!TryEncodeDayNumber(year, month, day, dayNumber)) return false;
  // A day number counts from 0001-01-01 as day 1, a TDateTime from the day whose number is
  // DateDelta.
  value = static_cast<TDateTime>(dayNumber - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value)) throw EConvertError("Invalid argument to date encode");
  return value;
}

bool TryEncodeTime(int hour, int minute, int second, int mSec, TDateTime& value) {
  // Second 60 is refused, so SystemTimeToLocalDateTime lowers a leap second before it calls this.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || mSec < 0 || mSec > 999)
    return false;
  value = static_cast<TDateTime>(((hour * 60 + minute) * 60 + second) * 1000 + mSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int mSec) {
  TDateTime value = 0;
  if (!TryEncodeTime(hour, minute, second, mSec, value)) throw EConvertError("Invalid argument to time encode");
  return value;
}

// Reads the digits as a decimal fraction: "5" is 500 and "25" is 250. Digits past the third are
// checked but cut off without rounding, so "1239" is 123.
bool TryFractionToMilliseconds(std::string_view digits, int& mSec) {
  if (digits.empty()) return false;
  int value = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    if (i < 3) value = value * 10 + (digits[i] - '0');
  }
  for (std::size_t i = digits.size(); i < 3; ++i) value *= 10;
  mSec = value;
  return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  DecodeDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

// For 45,296,789 milliseconds this gives 12:34:56.789.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& mSec) {
  const std::int32_t milliseconds = DateTimeToTimeStamp(value).Time;
  hour = milliseconds / 3'600'000;
  minute = milliseconds / 60'000 % 60;
  second = milliseconds / 1000 % 60;
  mSec = milliseconds % 1000;
}

int DayOfWeek(TDateTime value) {
  // Day 1 (0001-01-01) was a Monday.
  return static_cast<int>(FloorModulo(DateTimeToTimeStamp(value).Date, 7)) + 1;
}

// The stamp's initializer takes the time first and the day second, so the zero here is midnight.
TDateTime DateOf(TDateTime value) { return TimeStampToDateTime({0, DateTimeToTimeStamp(value).Date}); }

TDateTime TimeOf(TDateTime value) { return static_cast<TDateTime>(DateTimeToTimeStamp(value).Time) / MSecsPerDay; }

// Adding the two doubles would go wrong before day zero, where the fraction counts away from zero:
// date -2 at 06:00 is -2.25, not -1.75.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return TimeStampToDateTime({DateTimeToTimeStamp(time).Time, DateTimeToTimeStamp(date).Date});
}

// ---------------------------------------------------------------------------
// Split and stored forms

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  // Must come before the magnitude check, because a NaN compares false with the limit and would
  // slip past it.
  if (!std::isfinite(value)) return false;
  const long double milliseconds = std::fabs(static_cast<long double>(value)) * MSecsPerDay;
  // Far beyond any 32-bit day number, and well inside llround's range.
  if (milliseconds > 4.0e17L) return false;
  // Rounding the whole value before the split lets a time within half a millisecond of midnight
  // carry into the day, so Time never reaches a full day.
  const std::int64_t total = std::llround(milliseconds);
  const std::int64_t days = total / MSecsPerDay;
  // The sign applies to the days alone, and the fraction is a time of day counted forward: -1.25
  // is 06:00 on the day before day zero. Values between -1 and 0 therefore fall on day zero
  // itself, as -0.25 and 0.25 do.
  const std::int64_t dayNumber = value < 0 ? DateDelta - days : DateDelta + days;
  if (!FitsInt32(dayNumber)) return false;
  stamp.Date = static_cast<std::int32_t>(dayNumber);
  stamp.Time = static_cast<std::int32_t>(total % MSecsPerDay);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) throw EConvertError("Invalid date-time value");
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const std::int64_t days = std::int64_t{stamp.Date} - DateDelta;
  const long double fraction = static_cast<long double>(stamp.Time) / MSecsPerDay;
  // Mirrors the split above: before day zero the fraction is subtracted, so that its magnitude
  // still gives the time of day.
  return static_cast<TDateTime>(days >= 0 ? days + fraction : days - fraction);
}

// An unbroken count of milliseconds from day number 0, unlike TDateTime, whose fraction changes
// direction below zero. For the years 1 to 9999 the count is an integer that a double holds
// exactly.
double TimeStampToEngineTimestamp(const TTimeStamp& stamp) {
  return static_cast<double>(std::int64_t{stamp.Date} * MSecsPerDay + stamp.Time);
}

bool TryEngineTimestampToTimeStamp(double milliseconds, TTimeStamp& stamp) {
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 4.0e17) return false;
  const std::int64_t total = std::llround(milliseconds);
  // The count is linear, so negative values need floor division: -1 becomes day -1 at
  // 23:59:59.999.
  const std::int64_t dayNumber = FloorDivide(total, MSecsPerDay);
  if (!FitsInt32(dayNumber)) return false;
  stamp.Date = static_cast<std::int32_t>(dayNumber);
  stamp.Time = static_cast<std::int32_t>(FloorModulo(total, MSecsPerDay));
  return true;
}

std::int32_t DateTimeToEngineDate(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

TDateTime EngineDateToDateTime(std::int32_t dayNumber) { return TimeStampToDateTime({0, dayNumber}); }

std::int32_t DateTimeToEngineTime(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

TDateTime EngineTimeToDateTime(std::int32_t milliseconds) { return static_cast<TDateTime>(milliseconds) / MSecsPerDay; }

double DateTimeToEngineTimestamp(TDateTime value) { return TimeStampToEngineTimestamp(DateTimeToTimeStamp(value)); }

TDateTime EngineTimestampToDateTime(double milliseconds) {
  TTimeStamp stamp;
  if (!TryEngineTimestampToTimeStamp(milliseconds, stamp)) throw EConvertError("Invalid date-time value");
  return TimeStampToDateTime(stamp);
}

// ---------------------------------------------------------------------------
// The clock

TSystemTime ClockNow() {
  // The acquire load pairs with the release store in TTestClock::Set.
  if (ClockFixed.load(std::memory_order_acquire))
    return TSystemTime(std::chrono::microseconds(FixedMicroseconds.load(std::memory_order_acquire)));
  return std::chrono::system_clock::now();
}

TDateTime OsUtcNow() { return SystemTimeToUtcDateTime(ClockNow()); }

TDateTime LocalNow() { return SystemTimeToLocalDateTime(ClockNow()); }

TDateTime LocalToday() { return DateOf(LocalNow()); }

TDateTime SystemTimeToUtcDateTime(TSystemTime time) {
  // The floor puts a moment just before 1970 at 23:59:59.999 of 1969-12-31 instead of at the
  // epoch.
  const std::int64_t milliseconds = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return TimeStampToDateTime({static_cast<std::int32_t>(FloorModulo(milliseconds, MSecsPerDay)),
                              static_cast<std::int32_t>(FloorDivide(milliseconds, MSecsPerDay) + DayNumberOfEpoch)});
}

TDateTime SystemTimeToLocalDateTime(TSystemTime time) {
  const std::int64_t milliseconds = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(FloorDivide(milliseconds, 1000));
  std::tm local{};
  // localtime_r fills the caller's buffer, so concurrent calls share no result. If the conversion
  // fails, or its fields do not encode below, the UTC value is returned instead.
  if (localtime_r(&seconds, &local) == nullptr) return SystemTimeToUtcDateTime(time);
  TDateTime date = 0, timeOfDay = 0;
  // A leap second reads as the last second of its minute.
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
      !TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                     static_cast<int>(FloorModulo(milliseconds, 1000)), timeOfDay))
    return SystemTimeToUtcDateTime(time);
  return ComposeDateTime(date, timeOfDay);
}

TSystemTime UtcDateTimeToSystemTime(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  const std::int64_t milliseconds = (stamp.Date - DayNumberOfEpoch) * MSecsPerDay + stamp.Time;
  // The system clock counts nanoseconds in 64 bits: about 292 years either
  // side of 1970.
  constexpr auto limit = std::chrono::floor<std::chrono::milliseconds>(TSystemTime::duration::max()).count();
  // Checked while still in milliseconds, since converting a larger count to the clock's finer unit
  // would overflow.
  if (milliseconds > limit || milliseconds < -limit) throw EConvertError("Date-time beyond the system clock's range");
  return TSystemTime(std::chrono::milliseconds(milliseconds));
}

// Remembers the state it replaces, so test clocks can nest as long as they are destroyed in
// reverse order of creation.
TTestClock::TTestClock(TSystemTime now)
    : PreviousFixed(ClockFixed.load(std::memory_order_acquire)),
      PreviousMicroseconds(FixedMicroseconds.load(std::memory_order_acquire)) {
  Set(now);
}

TTestClock::~TTestClock() {
  FixedMicroseconds.store(PreviousMicroseconds, std::memory_order_release);
  ClockFixed.store(PreviousFixed, std::memory_order_release);
}

void TTestClock::Set(TSystemTime now) {
  FixedMicroseconds.store(MicrosecondsOf(now), std::memory_order_release);
  ClockFixed.store(true, std::memory_order_release);
}

// The addition is atomic, so steps from several threads all count; a negative step moves the clock
// back.
void TTestClock::Advance(std::chrono::milliseconds step) {
  FixedMicroseconds.fetch_add(std::chrono::microseconds(step).count(), std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Format settings and the user's-format conversions

const TFormatSettings& DefaultFormatSettings() {
  // Built on the first call, which C++ makes safe between threads, and shared by all later
  // callers.
  static const TFormatSettings defaults;
  return defaults;
}

int ExpandTwoDigitYear(int year, const TFormatSettings& settings) {
  // The base opens a window of a hundred years that the result must fall in. With a current year
  // of 2025 and a window of 50 it is 1975, so 75 gives 1975 while 74 first gives 1974 and moves to
  // 2074. A window of 0 keeps the current century.
  const int base = CurrentLocalYear() - settings.TwoDigitYearCenturyWindow;
  int result = base / 100 * 100 + year;
  if (settings.TwoDigitYearCenturyWindow > 0 && result < base) result += 100;
  return result;
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  TDateParts parts;
  // Date and time come from one stamp, so rounding up at midnight moves both together.
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  DecodeDayNumber(stamp.Date, parts.Year, parts.Month, parts.Day);
  // A zero month would index before the start of the month names.
  if (parts.Month == 0) throw EConvertError("Invalid date-time value");
  parts.WeekDay = static_cast<int>(FloorModulo(stamp.Date, 7)) + 1;
  parts.Hour = stamp.Time / 3'600'000;
  parts.Minute = stamp.Time / 60'000 % 60;
  parts.Second = stamp.Time / 1000 % 60;
  parts.MSec = stamp.Time % 1000;
  std::string out;
  TDateFormatter(parts, settings).Format(format.empty() ? std::string_view("c") : format, 0, out);
  return out;
}

std::string DateEditMask(std::string_view shortDateFormat) {
  // The view below refers to this string, which has to live as long as the loop runs.
  const std::string format = Utf8UpperCase(shortDateFormat);
  const std::string_view rest(format);
  const auto isField = [](char c) { return c == 'D' || c == 'M' || c == 'Y'; };
  std::string mask;
  std::size_t i = 0;
  while (i < rest.size()) {
    // Whole characters: a format may open with a letter of any script.
    const std::string_view field = rest.substr(i, Utf8CharLength(rest, i));
    // Each run becomes a field of fixed width whatever its length, so "M/d/yy" gives "mm/dd/yyyy".
    // Anything other than M or D at this point counts as the year.
    mask += field == "M" ? "mm" : field == "D" ? "dd" : "yyyy";
    while (rest.substr(i, field.size()) == field) i += field.size();
    while (i < rest.size() && !isField(rest[i])) mask.push_back(rest[i++]);
  }
  return mask;
}

bool TryStrToDate(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  if (!SplitPieces(TrimValueBlanks(text), settings.DateSeparator, 3, pieces, count) || count < 2) return false;
  std::string order = DateOrder(settings.ShortDateFormat);
  int numbers[3] = {};
  for (std::size_t i = 0; i < count; ++i)
    if (!TryDigitsToInt(pieces[i], numbers[i])) return false;
  int year = 0, month = 0, day = 0;
  bool shortYear = false;
  if (count == 2) {
    // With two pieces the year is the current one, and the remaining letters keep their order:
    // "24.12" under a DMY format is 24 December.
    order.erase(order.find('Y'), 1);
    year = CurrentLocalYear();
  }
  for (std::size_t i = 0; i < count; ++i) {
    switch (order[i]) {
      case 'D': day = numbers[i]; break;
      case 'M': month = numbers[i]; break;
      // The length of the text decides, not the number: "05" is expanded to a full year, while
      // "0005" means year 5.
      default: year = numbers[i]; shortYear = pieces[i].size() <= 2;
    }
  }
  if (shortYear) year = ExpandTwoDigitYear(year, settings);
  return TryEncodeDate(year, month, day, value);
}

bool TryStrToTime(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  text = TrimValueBlanks(text);
  enum { None, Am, Pm } meridiem = None;
  // Tries the settings' markers first, then plain AM and PM, at the end or the start of the text;
  // the first match is cut off and the others are passed over.
  for (const auto& [marker, kind] :
       {std::pair{std::string_view(settings.TimeAMString), Am}, std::pair{std::string_view(settings.TimePMString), Pm},
        std::pair{std::string_view("AM"), Am}, std::pair{std::string_view("PM"), Pm}}) {
    if (marker.empty() || meridiem != None) continue;
    if (EndsWithNoCase(text, marker)) {
      text = TrimValueBlanks(text.substr(0, text.size() - marker.size()));
      meridiem = kind;
    } else if (StartsWithNoCase(text, marker)) {
      text = TrimValueBlanks(text.substr(marker.size()));
      meridiem = kind;
    }
  }
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  // A single number is a time only with a marker: "5 PM" is accepted, "5" is not.
  if (!SplitPieces(text, settings.TimeSeparator, 3, pieces, count) || (count < 2 && meridiem == None)) return false;
  int hour = 0, minute = 0, second = 0, mSec = 0;
  if (!TryDigitsToInt(pieces[0], hour)) return false;
  if (count >= 2 && !TryDigitsToInt(pieces[1], minute)) return false;
  if (count == 3) {
    std::string_view seconds = pieces[2];
    const std::size_t point =
        settings.DecimalSeparator.empty() ? std::string_view::npos : seconds.find(settings.DecimalSeparator);
    if (point != std::string_view::npos) {
      if (!TryFractionToMilliseconds(seconds.substr(point + settings.DecimalSeparator.size()), mSec)) return false;
      // The fraction is cut off before the seconds are read, so "30.25" gives 30 seconds and 250
      // milliseconds.
      seconds = seconds.substr(0, point);
    }
    if (!TryDigitsToInt(seconds, second)) return false;
  }
  if (meridiem != None) {
    if (hour > 12) return false;
    // 12 AM is hour 0 and 12 PM hour 12, so 12 drops to 0 before the afternoon's 12 hours are
    // added.
    if (hour == 12) hour = 0;
    if (meridiem == Pm) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, mSec, value);
}

bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  text = TrimValueBlanks(text);
  // The whole text is tried before any split, because "5:30 PM" holds a blank yet is a time alone.
  // A lone date stands at midnight, a lone time on day zero.
  if (TryStrToDate(text, settings, value) || TryStrToTime(text, settings, value)) return true;
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  TDateTime date = 0, time = 0;
  // Splitting at the first blank leaves later ones to the time, so a marker as in "24.12.2023 5:30
  // PM" stays with it.
  if (!TryStrToDate(text.substr(0, blank), settings, date) || !TryStrToTime(text.substr(blank + 1), settings, time))
    return false;
  value = ComposeDateTime(date, time);
  return true;
}

// Runs the parser itself and drops the value, so this test accepts exactly the texts that
// TryStrToDate can read; the two below do the same for their parsers.
bool IsLocalDateText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  return TryStrToDate(text, settings, value);
}

bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  return TryStrToTime(text, settings, value);
}

bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  return TryStrToDateTime(text, settings, value);
}

}  // namespace brisel
