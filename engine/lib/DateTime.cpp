#include "engine/lib/DateTime.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/lib/Numeric.h"

namespace brisel {

namespace {

constexpr std::int64_t FloorDivide(std::int64_t A, std::int64_t B) {
  const std::int64_t Quotient = A / B;
  return (A % B != 0 && ((A < 0) != (B < 0))) ? Quotient - 1 : Quotient;
}

constexpr std::int64_t FloorModulo(std::int64_t A, std::int64_t B) { return A - FloorDivide(A, B) * B; }

bool FitsInt32(std::int64_t Value) {
  return Value >= std::numeric_limits<std::int32_t>::min() && Value <= std::numeric_limits<std::int32_t>::max();
}

// Days from 1970-01-01 of a proleptic Gregorian date (the era-based method:
// 400-year eras of 146,097 days, years starting in March).
std::int64_t DaysFromCivil(std::int64_t Year, int Month, int Day) {
  Year -= Month <= 2;
  const std::int64_t Era = FloorDivide(Year, 400);
  const std::int64_t YearOfEra = Year - Era * 400;
  const std::int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

void CivilFromDays(std::int64_t Days, std::int64_t& Year, int& Month, int& Day) {
  Days += 719468;
  const std::int64_t Era = FloorDivide(Days, 146097);
  const std::int64_t DayOfEra = Days - Era * 146097;
  const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const std::int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = YearOfEra + Era * 400 + (Month <= 2);
}

// Day number of 1970-01-01 minus the days-from-epoch count of it.
constexpr std::int64_t DayNumberOfEpoch = std::int64_t{DateDelta} + UnixDateDelta;

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Prefix.empty() || Text.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i)
    if (LowerAscii(Text[i]) != LowerAscii(Prefix[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view Text, std::string_view Suffix) {
  return Text.size() >= Suffix.size() && StartsWithNoCase(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// ---------------------------------------------------------------------------
// The clock's state: a fixed time while a test clock lives.

std::atomic<bool> ClockFixed{false};
std::atomic<std::int64_t> FixedMicroseconds{0};

std::int64_t MicrosecondsOf(TSystemTime Time) {
  return std::chrono::floor<std::chrono::microseconds>(Time.time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Formatting

struct TDateParts {
  int Year = 0, Month = 0, Day = 0, WeekDay = 1;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

void AppendNumber(std::string& Out, int Value, int Width) {
  const std::string Digits = std::to_string(Value);
  if (static_cast<int>(Digits.size()) < Width) Out.append(static_cast<std::size_t>(Width) - Digits.size(), '0');
  Out += Digits;
}

// Whether a format holds an am/pm specifier, which puts its hours on the
// 12-hour clock.
bool HasMeridiemSpecifier(std::string_view Format) {
  for (std::size_t i = 0; i < Format.size(); ++i) {
    const char C = Format[i];
    if (C == '"' || C == '\'') {
      const std::size_t Close = Format.find(C, i + 1);
      if (Close == std::string_view::npos) return false;
      i = Close;
    } else if (StartsWithNoCase(Format.substr(i), "am/pm") || StartsWithNoCase(Format.substr(i), "a/p") ||
               StartsWithNoCase(Format.substr(i), "ampm")) {
      return true;
    }
  }
  return false;
}

class TDateFormatter {
 public:
  TDateFormatter(const TDateParts& Parts, const TFormatSettings& Settings) : Parts(Parts), Settings(Settings) {}

  void Format(std::string_view Pattern, int Depth, std::string& Out) const {
    // Settings whose formats name each other must not recurse for ever.
    if (Depth > 2) return;
    const bool TwelveHour = HasMeridiemSpecifier(Pattern);
    bool AfterHour = false;
    std::size_t i = 0;
    while (i < Pattern.size()) {
      const char C = Pattern[i];
      const char Letter = LowerAscii(C);
      std::size_t Run = 1;
      while (i + Run < Pattern.size() && LowerAscii(Pattern[i + Run]) == Letter) ++Run;
      switch (Letter) {
        case '"':
        case '\'': {
          const std::size_t Close = Pattern.find(C, i + 1);
          const std::size_t End = Close == std::string_view::npos ? Pattern.size() : Close;
          Out.append(Pattern.substr(i + 1, End - i - 1));
          i = End + 1;
          continue;
        }
        case 'c':
          Run = 1;
          this->Format(Settings.ShortDateFormat, Depth + 1, Out);
          if (Parts.Hour != 0 || Parts.Minute != 0 || Parts.Second != 0 || Parts.MSec != 0) {
            Out.push_back(' ');
            this->Format(Settings.LongTimeFormat, Depth + 1, Out);
          }
          break;
        case 'd':
          Run = std::min<std::size_t>(Run, 6);
          if (Run <= 2) AppendNumber(Out, Parts.Day, static_cast<int>(Run));
          else if (Run == 3) Out += Settings.ShortDayNames[static_cast<std::size_t>(Parts.WeekDay - 1)];
          else if (Run == 4) Out += Settings.LongDayNames[static_cast<std::size_t>(Parts.WeekDay - 1)];
          else this->Format(Run == 5 ? Settings.ShortDateFormat : Settings.LongDateFormat, Depth + 1, Out);
          break;
        case 'y':
          if (Run <= 2) AppendNumber(Out, Parts.Year % 100, 2);
          else AppendNumber(Out, Parts.Year, 4);
          break;
        case 'm':
          if (AfterHour) {
            Run = std::min<std::size_t>(Run, 2);
            AppendNumber(Out, Parts.Minute, static_cast<int>(Run));
          } else {
            Run = std::min<std::size_t>(Run, 4);
            if (Run <= 2) AppendNumber(Out, Parts.Month, static_cast<int>(Run));
            else if (Run == 3) Out += Settings.ShortMonthNames[static_cast<std::size_t>(Parts.Month - 1)];
            else Out += Settings.LongMonthNames[static_cast<std::size_t>(Parts.Month - 1)];
          }
          break;
        case 'n':
          Run = std::min<std::size_t>(Run, 2);
          AppendNumber(Out, Parts.Minute, static_cast<int>(Run));
          break;
        case 'h': {
          Run = std::min<std::size_t>(Run, 2);
          int Hour = Parts.Hour;
          if (TwelveHour) Hour = Hour % 12 == 0 ? 12 : Hour % 12;
          AppendNumber(Out, Hour, static_cast<int>(Run));
          AfterHour = true;
          i += Run;
          continue;
        }
        case 's':
          Run = std::min<std::size_t>(Run, 2);
          AppendNumber(Out, Parts.Second, static_cast<int>(Run));
          break;
        case 'z':
          // One letter: plain milliseconds; more: three digits, so that the
          // text reads back as a decimal fraction of the second.
          AppendNumber(Out, Parts.MSec, Run == 1 ? 1 : 3);
          break;
        case 't':
          Run = std::min<std::size_t>(Run, 2);
          this->Format(Run == 1 ? Settings.ShortTimeFormat : Settings.LongTimeFormat, Depth + 1, Out);
          break;
        case 'a':
          Run = AppendMeridiem(Pattern.substr(i), Out);
          break;
        case '/':
          Run = 1;
          Out += Settings.DateSeparator;
          i += 1;
          continue;
        case ':':
          Run = 1;
          Out += Settings.TimeSeparator;
          i += 1;
          continue;
        default:
          Out.push_back(C);
          i += 1;
          continue;
      }
      AfterHour = false;
      i += Run;
    }
  }

 private:
  // Writes the am/pm specifier at the start of Rest and answers its length;
  // a lone "a" is a plain letter.
  std::size_t AppendMeridiem(std::string_view Rest, std::string& Out) const {
    const bool Pm = Parts.Hour >= 12;
    const bool Lower = Rest[0] == 'a';
    if (StartsWithNoCase(Rest, "am/pm")) {
      Out += Pm ? (Lower ? "pm" : "PM") : (Lower ? "am" : "AM");
      return 5;
    }
    if (StartsWithNoCase(Rest, "a/p")) {
      Out += Pm ? (Lower ? "p" : "P") : (Lower ? "a" : "A");
      return 3;
    }
    if (StartsWithNoCase(Rest, "ampm")) {
      Out += Pm ? Settings.TimePMString : Settings.TimeAMString;
      return 4;
    }
    Out.push_back(Rest[0]);
    return 1;
  }

  const TDateParts& Parts;
  const TFormatSettings& Settings;
};

// ---------------------------------------------------------------------------
// The user's-format parsers

// The order of day, month and year in a short date format, as "DMY", "MDY"
// or "YMD"; month-day-year when the format does not say.
std::string DateOrder(std::string_view ShortDateFormat) {
  std::string Order;
  for (char C : ShortDateFormat) {
    const char Letter = static_cast<char>(LowerAscii(C) - 32);
    if ((Letter == 'D' || Letter == 'M' || Letter == 'Y') && Order.find(Letter) == std::string::npos)
      Order.push_back(Letter);
  }
  return Order.size() == 3 ? Order : "MDY";
}

// Splits Text at every Separator; at most MaxPieces pieces, false for more.
bool SplitPieces(std::string_view Text, std::string_view Separator, std::size_t MaxPieces,
                 std::array<std::string_view, 3>& Pieces, std::size_t& Count) {
  Count = 0;
  while (true) {
    if (Count == MaxPieces) return false;
    const std::size_t At = Separator.empty() ? std::string_view::npos : Text.find(Separator);
    Pieces[Count++] = TrimValueBlanks(Text.substr(0, At));
    if (At == std::string_view::npos) return true;
    Text.remove_prefix(At + Separator.size());
  }
}

int CurrentLocalYear() {
  int Year = 0, Month = 0, Day = 0;
  DecodeDate(LocalNow(), Year, Month, Day);
  return Year;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calendar arithmetic

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInAMonth(int Year, int Month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

std::int64_t DayNumberOfDate(std::int64_t Year, int Month, int Day) {
  return DaysFromCivil(Year, Month, Day) + DayNumberOfEpoch;
}

void DecodeDayNumber(std::int64_t DayNumber, int& Year, int& Month, int& Day) {
  if (DayNumber < MinDayNumber) {
    Year = Month = Day = 0;
    return;
  }
  std::int64_t WideYear = 0;
  CivilFromDays(DayNumber - DayNumberOfEpoch, WideYear, Month, Day);
  Year = static_cast<int>(WideYear);
}

bool TryEncodeDayNumber(int Year, int Month, int Day, std::int32_t& DayNumber) {
  if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInAMonth(Year, Month)) return false;
  DayNumber = static_cast<std::int32_t>(DayNumberOfDate(Year, Month, Day));
  return true;
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
  std::int32_t DayNumber = 0;
  if (!TryEncodeDayNumber(Year, Month, Day, DayNumber)) return false;
  Value = static_cast<TDateTime>(DayNumber - DateDelta);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Value = 0;
  if (!TryEncodeDate(Year, Month, Day, Value)) throw EConvertError("Invalid argument to date encode");
  return Value;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MSec, TDateTime& Value) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 || MSec > 999)
    return false;
  Value = static_cast<TDateTime>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MSec) {
  TDateTime Value = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MSec, Value)) throw EConvertError("Invalid argument to time encode");
  return Value;
}

bool TryFractionToMilliseconds(std::string_view Digits, int& MSec) {
  if (Digits.empty()) return false;
  int Value = 0;
  for (std::size_t i = 0; i < Digits.size(); ++i) {
    if (Digits[i] < '0' || Digits[i] > '9') return false;
    if (i < 3) Value = Value * 10 + (Digits[i] - '0');
  }
  for (std::size_t i = Digits.size(); i < 3; ++i) Value *= 10;
  MSec = Value;
  return true;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  DecodeDayNumber(DateTimeToTimeStamp(Value).Date, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MSec) {
  const std::int32_t Milliseconds = DateTimeToTimeStamp(Value).Time;
  Hour = Milliseconds / 3'600'000;
  Minute = Milliseconds / 60'000 % 60;
  Second = Milliseconds / 1000 % 60;
  MSec = Milliseconds % 1000;
}

int DayOfWeek(TDateTime Value) {
  // Day 1 (0001-01-01) was a Monday.
  return static_cast<int>(FloorModulo(DateTimeToTimeStamp(Value).Date, 7)) + 1;
}

TDateTime DateOf(TDateTime Value) { return TimeStampToDateTime({0, DateTimeToTimeStamp(Value).Date}); }

TDateTime TimeOf(TDateTime Value) {
  return static_cast<TDateTime>(DateTimeToTimeStamp(Value).Time) / MSecsPerDay;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  return TimeStampToDateTime({DateTimeToTimeStamp(Time).Time, DateTimeToTimeStamp(Date).Date});
}

// ---------------------------------------------------------------------------
// Split and stored forms

bool TryDateTimeToTimeStamp(TDateTime Value, TTimeStamp& Stamp) {
  if (!std::isfinite(Value)) return false;
  const long double Milliseconds = std::fabs(static_cast<long double>(Value)) * MSecsPerDay;
  // Far beyond any 32-bit day number, and well inside llround's range.
  if (Milliseconds > 4.0e17L) return false;
  const std::int64_t Total = std::llround(Milliseconds);
  const std::int64_t Days = Total / MSecsPerDay;
  const std::int64_t DayNumber = Value < 0 ? DateDelta - Days : DateDelta + Days;
  if (!FitsInt32(DayNumber)) return false;
  Stamp.Date = static_cast<std::int32_t>(DayNumber);
  Stamp.Time = static_cast<std::int32_t>(Total % MSecsPerDay);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  TTimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) throw EConvertError("Invalid date-time value");
  return Stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
  const std::int64_t Days = std::int64_t{Stamp.Date} - DateDelta;
  const long double Fraction = static_cast<long double>(Stamp.Time) / MSecsPerDay;
  return static_cast<TDateTime>(Days >= 0 ? Days + Fraction : Days - Fraction);
}

double TimeStampToEngineTimestamp(const TTimeStamp& Stamp) {
  return static_cast<double>(std::int64_t{Stamp.Date} * MSecsPerDay + Stamp.Time);
}

bool TryEngineTimestampToTimeStamp(double Milliseconds, TTimeStamp& Stamp) {
  if (!std::isfinite(Milliseconds) || std::fabs(Milliseconds) > 4.0e17) return false;
  const std::int64_t Total = std::llround(Milliseconds);
  const std::int64_t DayNumber = FloorDivide(Total, MSecsPerDay);
  if (!FitsInt32(DayNumber)) return false;
  Stamp.Date = static_cast<std::int32_t>(DayNumber);
  Stamp.Time = static_cast<std::int32_t>(FloorModulo(Total, MSecsPerDay));
  return true;
}

std::int32_t DateTimeToEngineDate(TDateTime Value) { return DateTimeToTimeStamp(Value).Date; }

TDateTime EngineDateToDateTime(std::int32_t DayNumber) { return TimeStampToDateTime({0, DayNumber}); }

std::int32_t DateTimeToEngineTime(TDateTime Value) { return DateTimeToTimeStamp(Value).Time; }

TDateTime EngineTimeToDateTime(std::int32_t Milliseconds) {
  return static_cast<TDateTime>(Milliseconds) / MSecsPerDay;
}

double DateTimeToEngineTimestamp(TDateTime Value) { return TimeStampToEngineTimestamp(DateTimeToTimeStamp(Value)); }

TDateTime EngineTimestampToDateTime(double Milliseconds) {
  TTimeStamp Stamp;
  if (!TryEngineTimestampToTimeStamp(Milliseconds, Stamp)) throw EConvertError("Invalid date-time value");
  return TimeStampToDateTime(Stamp);
}

// ---------------------------------------------------------------------------
// The clock

TSystemTime ClockNow() {
  if (ClockFixed.load(std::memory_order_acquire))
    return TSystemTime(std::chrono::microseconds(FixedMicroseconds.load(std::memory_order_acquire)));
  return std::chrono::system_clock::now();
}

TDateTime OsUtcNow() { return SystemTimeToUtcDateTime(ClockNow()); }

TDateTime LocalNow() { return SystemTimeToLocalDateTime(ClockNow()); }

TDateTime LocalToday() { return DateOf(LocalNow()); }

TDateTime SystemTimeToUtcDateTime(TSystemTime Time) {
  const std::int64_t Milliseconds = std::chrono::floor<std::chrono::milliseconds>(Time.time_since_epoch()).count();
  return TimeStampToDateTime({static_cast<std::int32_t>(FloorModulo(Milliseconds, MSecsPerDay)),
                              static_cast<std::int32_t>(FloorDivide(Milliseconds, MSecsPerDay) + DayNumberOfEpoch)});
}

TDateTime SystemTimeToLocalDateTime(TSystemTime Time) {
  const std::int64_t Milliseconds = std::chrono::floor<std::chrono::milliseconds>(Time.time_since_epoch()).count();
  const std::time_t Seconds = static_cast<std::time_t>(FloorDivide(Milliseconds, 1000));
  std::tm Local{};
  if (localtime_r(&Seconds, &Local) == nullptr) return SystemTimeToUtcDateTime(Time);
  TDateTime Date = 0, TimeOfDay = 0;
  // A leap second reads as the last second of its minute.
  if (!TryEncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Date) ||
      !TryEncodeTime(Local.tm_hour, Local.tm_min, std::min(Local.tm_sec, 59),
                     static_cast<int>(FloorModulo(Milliseconds, 1000)), TimeOfDay))
    return SystemTimeToUtcDateTime(Time);
  return ComposeDateTime(Date, TimeOfDay);
}

TSystemTime UtcDateTimeToSystemTime(TDateTime Value) {
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  const std::int64_t Milliseconds = (Stamp.Date - DayNumberOfEpoch) * MSecsPerDay + Stamp.Time;
  // The system clock counts nanoseconds in 64 bits: about 292 years either
  // side of 1970.
  constexpr auto Limit = std::chrono::floor<std::chrono::milliseconds>(TSystemTime::duration::max()).count();
  if (Milliseconds > Limit || Milliseconds < -Limit) throw EConvertError("Date-time beyond the system clock's range");
  return TSystemTime(std::chrono::milliseconds(Milliseconds));
}

TTestClock::TTestClock(TSystemTime Now)
    : PreviousFixed(ClockFixed.load(std::memory_order_acquire)),
      PreviousMicroseconds(FixedMicroseconds.load(std::memory_order_acquire)) {
  Set(Now);
}

TTestClock::~TTestClock() {
  FixedMicroseconds.store(PreviousMicroseconds, std::memory_order_release);
  ClockFixed.store(PreviousFixed, std::memory_order_release);
}

void TTestClock::Set(TSystemTime Now) {
  FixedMicroseconds.store(MicrosecondsOf(Now), std::memory_order_release);
  ClockFixed.store(true, std::memory_order_release);
}

void TTestClock::Advance(std::chrono::milliseconds Step) {
  FixedMicroseconds.fetch_add(std::chrono::microseconds(Step).count(), std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Format settings and the user's-format conversions

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings Defaults;
  return Defaults;
}

int ExpandTwoDigitYear(int Year, const TFormatSettings& Settings) {
  const int Base = CurrentLocalYear() - Settings.TwoDigitYearCenturyWindow;
  int Result = Base / 100 * 100 + Year;
  if (Settings.TwoDigitYearCenturyWindow > 0 && Result < Base) Result += 100;
  return Result;
}

std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings) {
  TDateParts Parts;
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  DecodeDayNumber(Stamp.Date, Parts.Year, Parts.Month, Parts.Day);
  if (Parts.Month == 0) throw EConvertError("Invalid date-time value");
  Parts.WeekDay = static_cast<int>(FloorModulo(Stamp.Date, 7)) + 1;
  Parts.Hour = Stamp.Time / 3'600'000;
  Parts.Minute = Stamp.Time / 60'000 % 60;
  Parts.Second = Stamp.Time / 1000 % 60;
  Parts.MSec = Stamp.Time % 1000;
  std::string Out;
  TDateFormatter(Parts, Settings).Format(Format.empty() ? std::string_view("c") : Format, 0, Out);
  return Out;
}

bool TryStrToDate(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value) {
  std::array<std::string_view, 3> Pieces;
  std::size_t Count = 0;
  if (!SplitPieces(TrimValueBlanks(Text), Settings.DateSeparator, 3, Pieces, Count) || Count < 2) return false;
  std::string Order = DateOrder(Settings.ShortDateFormat);
  int Numbers[3] = {};
  for (std::size_t i = 0; i < Count; ++i)
    if (!TryDigitsToInt(Pieces[i], Numbers[i])) return false;
  int Year = 0, Month = 0, Day = 0;
  bool ShortYear = false;
  if (Count == 2) {
    Order.erase(Order.find('Y'), 1);
    Year = CurrentLocalYear();
  }
  for (std::size_t i = 0; i < Count; ++i) {
    switch (Order[i]) {
      case 'D': Day = Numbers[i]; break;
      case 'M': Month = Numbers[i]; break;
      default:
        Year = Numbers[i];
        ShortYear = Pieces[i].size() <= 2;
    }
  }
  if (ShortYear) Year = ExpandTwoDigitYear(Year, Settings);
  return TryEncodeDate(Year, Month, Day, Value);
}

bool TryStrToTime(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value) {
  Text = TrimValueBlanks(Text);
  enum { None, Am, Pm } Meridiem = None;
  for (const auto& [Marker, Kind] : {std::pair{std::string_view(Settings.TimeAMString), Am},
                                     std::pair{std::string_view(Settings.TimePMString), Pm},
                                     std::pair{std::string_view("AM"), Am}, std::pair{std::string_view("PM"), Pm}}) {
    if (Marker.empty() || Meridiem != None) continue;
    if (EndsWithNoCase(Text, Marker)) {
      Text = TrimValueBlanks(Text.substr(0, Text.size() - Marker.size()));
      Meridiem = Kind;
    } else if (StartsWithNoCase(Text, Marker)) {
      Text = TrimValueBlanks(Text.substr(Marker.size()));
      Meridiem = Kind;
    }
  }
  std::array<std::string_view, 3> Pieces;
  std::size_t Count = 0;
  if (!SplitPieces(Text, Settings.TimeSeparator, 3, Pieces, Count) || (Count < 2 && Meridiem == None)) return false;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  if (!TryDigitsToInt(Pieces[0], Hour)) return false;
  if (Count >= 2 && !TryDigitsToInt(Pieces[1], Minute)) return false;
  if (Count == 3) {
    std::string_view Seconds = Pieces[2];
    const std::size_t Point =
        Settings.DecimalSeparator.empty() ? std::string_view::npos : Seconds.find(Settings.DecimalSeparator);
    if (Point != std::string_view::npos) {
      if (!TryFractionToMilliseconds(Seconds.substr(Point + Settings.DecimalSeparator.size()), MSec)) return false;
      Seconds = Seconds.substr(0, Point);
    }
    if (!TryDigitsToInt(Seconds, Second)) return false;
  }
  if (Meridiem != None) {
    if (Hour > 12) return false;
    if (Hour == 12) Hour = 0;
    if (Meridiem == Pm) Hour += 12;
  }
  return TryEncodeTime(Hour, Minute, Second, MSec, Value);
}

bool TryStrToDateTime(std::string_view Text, const TFormatSettings& Settings, TDateTime& Value) {
  Text = TrimValueBlanks(Text);
  if (TryStrToDate(Text, Settings, Value) || TryStrToTime(Text, Settings, Value)) return true;
  const std::size_t Blank = Text.find(' ');
  if (Blank == std::string_view::npos) return false;
  TDateTime Date = 0, Time = 0;
  if (!TryStrToDate(Text.substr(0, Blank), Settings, Date) || !TryStrToTime(Text.substr(Blank + 1), Settings, Time))
    return false;
  Value = ComposeDateTime(Date, Time);
  return true;
}

bool IsLocalDateText(std::string_view Text, const TFormatSettings& Settings) {
  TDateTime Value = 0;
  return TryStrToDate(Text, Settings, Value);
}

bool IsLocalTimeText(std::string_view Text, const TFormatSettings& Settings) {
  TDateTime Value = 0;
  return TryStrToTime(Text, Settings, Value);
}

bool IsLocalDateTimeText(std::string_view Text, const TFormatSettings& Settings) {
  TDateTime Value = 0;
  return TryStrToDateTime(Text, Settings, Value);
}

}  // namespace brisel
