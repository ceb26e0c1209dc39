// The engine's one date-time core. Every conversion between the platform's
// date-time and the engine's stored forms happens here:
//
//   TDateTime        days since 1899-12-30 (local time) as a double; the
//                    fraction is the time of day, counted forward from
//                    midnight also for days before 1899-12-30 (-1.25 is
//                    1899-12-29 06:00)
//   day number       the stored Date: days since 0001-01-01, that day being 1
//   milliseconds     the stored Time: milliseconds since midnight
//   engine timestamp the stored Timestamp: day number x 86,400,000 plus the
//                    milliseconds, as a double
//   TTimeStamp       the split form: a day number and the milliseconds
//
// The clock: ClockNow() reads the system clock unless a TTestClock fixes it,
// so tests can pin "now" (CURRENT_DATE, two-digit years, stamps).
//
// Format settings travel as a TFormatSettings object, never as process-wide
// state; DefaultFormatSettings() holds the engine's locale-0 defaults.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

using TDateTime = double;

inline constexpr std::int32_t MSecsPerDay = 86'400'000;
inline constexpr std::int32_t SecsPerDay = 86'400;
// Day number of 1899-12-30, the date-time zero.
inline constexpr std::int32_t DateDelta = 693'594;
// The date-time of 1970-01-01, the system clock's epoch.
inline constexpr std::int32_t UnixDateDelta = 25'569;
inline constexpr std::int32_t MinDayNumber = 1;          // 0001-01-01
inline constexpr std::int32_t MaxDayNumber = 3'652'059;  // 9999-12-31

struct TTimeStamp {
  std::int32_t Time = 0;  // milliseconds since midnight
  std::int32_t Date = 0;  // day number
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian)

bool IsLeapYear(int year);
// Days of month in year; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month);
// The day number of any year, month 1..12 and day, without range checks
// (0001-01-01 is 1; earlier dates give 0 or less).
std::int64_t DayNumberOfDate(std::int64_t year, int month, int day);
// Year, month and day of a day number; all 0 for a day number below 1.
void DecodeDayNumber(std::int64_t dayNumber, int& year, int& month, int& day);
// The day number of a valid date of the years 1..9999.
[[nodiscard]] bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber);

[[nodiscard]] bool TryEncodeDate(int year, int month, int day, TDateTime& value);
// Raises EConvertError for an invalid date.
TDateTime EncodeDate(int year, int month, int day);
[[nodiscard]] bool TryEncodeTime(int hour, int minute, int second, int mSec, TDateTime& value);
// Raises EConvertError for an invalid time.
TDateTime EncodeTime(int hour, int minute, int second, int mSec);
// The digits after a decimal point as milliseconds: ".5" is 500, ".05" 50,
// ".005" 5; digits beyond the third are dropped. False unless digits is 1 or
// more decimal digits.
[[nodiscard]] bool TryFractionToMilliseconds(std::string_view digits, int& mSec);
// Year, month and day of value; all 0 before 0001-01-01.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& mSec);
// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime value);
// The date of value at midnight, and its time of day.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// A date plus a time of day; for days before 1899-12-30 the time is
// subtracted, so the result still lies on date's day.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// ---------------------------------------------------------------------------
// Split and stored forms

// False for NaN, infinities and values whose day number leaves 32 bits.
[[nodiscard]] bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp);
// Raises EConvertError where TryDateTimeToTimeStamp answers false.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

double TimeStampToEngineTimestamp(const TTimeStamp& stamp);
// False for a value that is not finite or whose day leaves 32 bits.
[[nodiscard]] bool TryEngineTimestampToTimeStamp(double milliseconds, TTimeStamp& stamp);

std::int32_t DateTimeToEngineDate(TDateTime value);
TDateTime EngineDateToDateTime(std::int32_t dayNumber);
std::int32_t DateTimeToEngineTime(TDateTime value);
TDateTime EngineTimeToDateTime(std::int32_t milliseconds);
double DateTimeToEngineTimestamp(TDateTime value);
// Raises EConvertError where TryEngineTimestampToTimeStamp answers false.
TDateTime EngineTimestampToDateTime(double milliseconds);

// ---------------------------------------------------------------------------
// The clock

using TSystemTime = std::chrono::system_clock::time_point;

// Now, from the system clock or the innermost live TTestClock.
TSystemTime ClockNow();
// The current UTC time as a date-time.
TDateTime OsUtcNow();
// The current local date and time, and today's local date.
TDateTime LocalNow();
TDateTime LocalToday();

TDateTime SystemTimeToUtcDateTime(TSystemTime time);
TDateTime SystemTimeToLocalDateTime(TSystemTime time);
// Raises EConvertError for a date-time the system clock cannot hold (before
// about 1678 or after about 2262).
TSystemTime UtcDateTimeToSystemTime(TDateTime value);

// Fixes the clock for its lifetime (tests only). Clocks nest; each restores
// what it replaced. Reads from other threads see the fixed time at once.
class TTestClock {
 public:
  explicit TTestClock(TSystemTime now);
  // A clock fixed at a UTC date-time.
  explicit TTestClock(TDateTime utcNow) : TTestClock(UtcDateTimeToSystemTime(utcNow)) {}
  ~TTestClock();
  TTestClock(const TTestClock&) = delete;
  TTestClock& operator=(const TTestClock&) = delete;

  void Set(TSystemTime now);
  void Advance(std::chrono::milliseconds step);

 private:
  bool PreviousFixed;
  std::int64_t PreviousMicroseconds;
};

// ---------------------------------------------------------------------------
// Format settings and the user's-format conversions

struct TFormatSettings {
  std::string CurrencyString;
  std::uint8_t CurrencyFormat = 0;
  std::uint8_t NegCurrFormat = 0;
  std::string ThousandSeparator = ",";
  std::string DecimalSeparator = ".";
  std::uint8_t CurrencyDecimals = 2;
  std::string DateSeparator = "-";
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  std::string TimeSeparator = ":";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm:ss";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Two-digit years fall into the hundred years that start this many years
  // before the current one (0: the current century).
  int TwoDigitYearCenturyWindow = 50;
};

// The engine's locale-0 settings.
const TFormatSettings& DefaultFormatSettings();

// A two-digit year widened with settings' window around the clock's year.
int ExpandTwoDigitYear(int year, const TFormatSettings& settings);

// Formats value with the usual pattern letters, in either case: d dd ddd dddd
// (day, name), ddddd dddddd (short, long date), m mm mmm mmmm (month, or
// minutes right after an hour), yy yyyy, h hh (12-hour when an am/pm
// specifier appears), n nn, s ss, z (milliseconds) zzz (three digits), t tt
// (short, long time), c, am/pm a/p ampm, / and : (the settings' separators),
// and text in quotes. An empty format means "c".
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);

// The display pattern that a locale's short date format asks for, written
// with the letters FormatDateTime reads: every run of d, M or y (either case)
// becomes dd, mm or yyyy, and the text between the runs is kept, upper-cased.
// "M/d/yyyy" gives "mm/dd/yyyy", "dd.MM.yy" gives "dd.mm.yyyy". Dates then
// always show two-digit days and months and four-digit years, so the pattern
// doubles as the edit mask of the date editors. A format that opens with
// anything but d or m counts that opening run as the year.
std::string DateEditMask(std::string_view shortDateFormat);

// The user's-format conversions: dates by the order of ShortDateFormat with
// DateSeparator (two numbers take the current year), times as
// h[:mm[:ss[.fraction]]] with TimeSeparator and DecimalSeparator and an
// optional AM or PM text before or after, and a date and a time separated by
// blanks.
[[nodiscard]] bool TryStrToDate(std::string_view text, const TFormatSettings& settings, TDateTime& value);
[[nodiscard]] bool TryStrToTime(std::string_view text, const TFormatSettings& settings, TDateTime& value);
[[nodiscard]] bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value);

}  // namespace brisel
