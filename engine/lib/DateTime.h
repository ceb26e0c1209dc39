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

bool IsLeapYear(int Year);
// Days of Month in Year; 0 for a month outside 1..12.
int DaysInAMonth(int Year, int Month);
// The day number of any year, month 1..12 and day, without range checks
// (0001-01-01 is 1; earlier dates give 0 or less).
std::int64_t DayNumberOfDate(std::int64_t Year, int Month, int Day);
// Year, month and day of a day number; all 0 for a day number below 1.
void DecodeDayNumber(std::int64_t DayNumber, int& Year, int& Month, int& Day);
// The day number of a valid date of the years 1..9999.
[[nodiscard]] bool TryEncodeDayNumber(int Year, int Month, int Day, std::int32_t& DayNumber);

[[nodiscard]] bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);
// Raises EConvertError for an invalid date.
TDateTime EncodeDate(int Year, int Month, int Day);
[[nodiscard]] bool TryEncodeTime(int Hour, int Minute, int Second, int MSec, TDateTime& Value);
// Raises EConvertError for an invalid time.
TDateTime EncodeTime(int Hour, int Minute, int Second, int MSec);
// The digits after a decimal point as milliseconds: ".5" is 500, ".05" 50,
// ".005" 5; digits beyond the third are dropped. False unless Digits is 1 or
// more decimal digits.
[[nodiscard]] bool TryFractionToMilliseconds(std::string_view Digits, int& MSec);
// Year, month and day of Value; all 0 before 0001-01-01.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec);
// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime Value);
// The date of Value at midnight, and its time of day.
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);
// A date plus a time of day; for days before 1899-12-30 the time is
// subtracted, so the result still lies on Date's day.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

// ---------------------------------------------------------------------------
// Split and stored forms

// False for NaN, infinities and values whose day number leaves 32 bits.
[[nodiscard]] bool TryDateTimeToTimeStamp(TDateTime Value, TTimeStamp& Stamp);
// Raises EConvertError where TryDateTimeToTimeStamp answers false.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
TDateTime TimeStampToDateTime(const TTimeStamp& Stamp);

double TimeStampToEngineTimestamp(const TTimeStamp& Stamp);
// False for a value that is not finite or whose day leaves 32 bits.
[[nodiscard]] bool TryEngineTimestampToTimeStamp(double Milliseconds, TTimeStamp& Stamp);

std::int32_t DateTimeToEngineDate(TDateTime Value);
TDateTime EngineDateToDateTime(std::int32_t DayNumber);
std::int32_t DateTimeToEngineTime(TDateTime Value);
TDateTime EngineTimeToDateTime(std::int32_t Milliseconds);
double DateTimeToEngineTimestamp(TDateTime Value);
// Raises EConvertError where TryEngineTimestampToTimeStamp answers false.
TDateTime EngineTimestampToDateTime(double Milliseconds);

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

TDateTime SystemTimeToUtcDateTime(TSystemTime Time);
TDateTime SystemTimeToLocalDateTime(TSystemTime Time);
// Raises EConvertError for a date-time the system clock cannot hold (before
// about 1678 or after about 2262).
TSystemTime UtcDateTimeToSystemTime(TDateTime Value);

// Fixes the clock for its lifetime (tests only). Clocks nest; each restores
// what it replaced. Reads from other threads see the fixed time at once.
class TTestClock {
 public:
  explicit TTestClock(TSystemTime Now);
  // A clock fixed at a UTC date-time.
  explicit TTestClock(TDateTime UtcNow) : TTestClock(UtcDateTimeToSystemTime(UtcNow)) {}
  ~TTestClock();
  TTestClock(const TTestClock&) = delete;
  TTestClock& operator=(const TTestClock&) = delete;

  void Set(TSystemTime Now);
  void Advance(std::chrono::milliseconds Step);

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

// A two-digit year widened with Settings' window around the clock's year.
int ExpandTwoDigitYear(int Year, const TFormatSettings& Settings);

// Formats Value with the usual pattern letters, in either case: d dd ddd dddd
// (day, name), ddddd dddddd (short, long date), m mm mmm mmmm (month, or
// minutes right after an hour), yy yyyy, h hh (12-hour when an am/pm
// specifier appears), n nn, s ss, z (milliseconds) zzz (three digits), t tt
// (short, long time), c, am/pm a/p ampm, / and : (the settings' separators),
// and text in quotes. An empty Format means "c".
std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings);

// The user's-format conversions: dates by the order of ShortDateFormat with
// DateSeparator (two numbers take the current year), times as
// h[:mm[:ss[.fraction]]] with TimeSeparator and DecimalSeparator and an
// optional AM or PM text before or after, and a date and a time separated by
// blanks.
[[nodiscard]] bool TryStrToDate(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value);
[[nodiscard]] bool TryStrToTime(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value);
[[nodiscard]] bool TryStrToDateTime(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value);

}  // namespace brisel
