#include "engine/lib/TextValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {

namespace {

constexpr std::size_t DateValueSize = 4;
constexpr std::size_t TimeValueSize = 4;
constexpr std::size_t TimestampValueSize = 8;
constexpr std::size_t FloatValueSize = 8;

// ---------------------------------------------------------------------------
// Stored values: explicit little-endian fields.

void StoreInt32(std::span<std::uint8_t> Buffer, std::int32_t Value) { brisel::StoreInt32(Buffer.data(), Value); }

std::int32_t LoadInt32(std::span<const std::uint8_t> Buffer) { return brisel::LoadInt32(Buffer.data()); }

void StoreDouble(std::span<std::uint8_t> Buffer, double Value) { brisel::StoreDouble(Buffer.data(), Value); }

double LoadDouble(std::span<const std::uint8_t> Buffer) { return brisel::LoadDouble(Buffer.data()); }

// The text of a buffer: up to its terminator, or all of it when it has none.
std::string_view BufferText(std::span<const std::uint8_t> Buffer) {
  const auto* Begin = reinterpret_cast<const char*>(Buffer.data());
  return std::string_view(Begin, static_cast<std::size_t>(
                                     std::find(Buffer.begin(), Buffer.end(), std::uint8_t{0}) - Buffer.begin()));
}

// The failure of a value-to-text conversion: an empty text, false.
bool FailWithEmptyText(std::span<std::uint8_t> Buffer) {
  if (!Buffer.empty()) Buffer[0] = 0;
  return false;
}

// Writes Text zero-terminated; when it does not fit, an empty text (where
// the span has room for a terminator) and false.
bool StoreText(std::span<std::uint8_t> Buffer, std::string_view Text) {
  if (Text.size() + 1 > Buffer.size()) return FailWithEmptyText(Buffer);
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  Buffer[Text.size()] = 0;
  return true;
}

// Milliseconds since midnight of a valid clock time.
bool EncodeMilliseconds(int Hour, int Minute, int Second, int MSec, std::int32_t& Milliseconds) {
  TDateTime Time = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MSec, Time)) return false;
  Milliseconds = ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec;
  return true;
}

std::size_t StoredDateTimeSize(TDataType DataType) {
  switch (DataType) {
    case TDataType::Date: return DateValueSize;
    case TDataType::Time: return TimeValueSize;
    case TDataType::Timestamp: return TimestampValueSize;
    default: return 0;
  }
}

// Writes a date, time or timestamp value from its split form.
void StoreDateTimeValue(std::span<std::uint8_t> Buffer, TDataType DataType, const TTimeStamp& Stamp) {
  switch (DataType) {
    case TDataType::Date: StoreInt32(Buffer, Stamp.Date); break;
    case TDataType::Time: StoreInt32(Buffer, Stamp.Time); break;
    default: StoreDouble(Buffer, TimeStampToEngineTimestamp(Stamp));
  }
}

// Reads a stored date, time or timestamp; false for a value no calendar
// date or clock time has.
bool LoadDateTimeValue(std::span<const std::uint8_t> Buffer, TDataType DataType, TTimeStamp& Stamp) {
  switch (DataType) {
    case TDataType::Date:
      Stamp = {0, LoadInt32(Buffer)};
      return Stamp.Date >= MinDayNumber && Stamp.Date <= MaxDayNumber;
    case TDataType::Time:
      Stamp = {LoadInt32(Buffer), DateDelta};
      return Stamp.Time >= 0 && Stamp.Time < MSecsPerDay;
    default:
      return TryEngineTimestampToTimeStamp(LoadDouble(Buffer), Stamp) && Stamp.Date >= MinDayNumber &&
             Stamp.Date <= MaxDayNumber;
  }
}

// Converts the text in Buffer with Parse (text -> split form) and writes the
// value of DataType over it; date-time zero when the text does not convert.
template <typename TParse>
bool ConvertTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType, TParse Parse) {
  const std::size_t Size = StoredDateTimeSize(DataType);
  if (Size == 0) return true;
  if (Buffer.size() < Size) return false;
  TTimeStamp Stamp;
  const bool Converted = Parse(BufferText(Buffer), Stamp);
  if (!Converted) Stamp = {0, DateDelta};
  StoreDateTimeValue(Buffer, DataType, Stamp);
  return Converted;
}

[[noreturn]] void RaiseConvertError(std::string_view Text, const char* What) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid " + What);
}

char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

// Position of Word in Text compared without case, or npos.
std::size_t FindNoCase(std::string_view Text, std::string_view Word) {
  if (Word.size() > Text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + Word.size() <= Text.size(); ++i) {
    std::size_t j = 0;
    while (j < Word.size() && UpperAscii(Text[i + j]) == UpperAscii(Word[j])) ++j;
    if (j == Word.size()) return i;
  }
  return std::string_view::npos;
}

// Removes the first AM or PM (in any case) from Text: 1 for AM, 2 for PM,
// 0 when there is none.
int TakeMeridiem(std::string& Text) {
  for (int Kind = 1; Kind <= 2; ++Kind) {
    const std::size_t At = FindNoCase(Text, Kind == 1 ? "AM" : "PM");
    if (At != std::string_view::npos) {
      Text.erase(At, 2);
      return Kind;
    }
  }
  return 0;
}

// Seconds with an optional decimal fraction ("07", "07.5").
bool ParseSeconds(std::string_view Text, int& Second, int& MSec) {
  const std::size_t Point = Text.find('.');
  if (Point != std::string_view::npos && !TryFractionToMilliseconds(Text.substr(Point + 1), MSec)) return false;
  return TryDigitsToInt(Text.substr(0, Point), Second);
}

std::string TwoDigits(int Value) {
  return std::string{static_cast<char>('0' + Value / 10 % 10), static_cast<char>('0' + Value % 10)};
}

// ---------------------------------------------------------------------------
// Formatted family

bool ParseDateFormatted(std::string_view Text, std::string_view DateFormat, const TFormatSettings& Settings,
                        std::int32_t& DayNumber) {
  std::string Fields;
  char Separator = 0;
  char Current = 0;
  for (char C : DateFormat) {
    const char Letter = UpperAscii(C);
    if (Letter == 'D' || Letter == 'M' || Letter == 'Y') {
      if (Letter != Current && Fields.size() < 3) Fields.push_back(Letter);
      Current = Letter;
    } else if (C != ' ' && Separator == 0) {
      Separator = C;
    }
  }
  int Year = -1, Month = -1, Day = -1;
  bool ShortYear = false;
  for (char Field : Fields) {
    const std::size_t End = Separator == 0 ? std::string_view::npos : Text.find(Separator);
    const std::string_view Piece = TrimValueBlanks(Text.substr(0, End));
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    int Number = 0;
    if (!TryDigitsToInt(Piece, Number)) return false;
    switch (Field) {
      case 'D': Day = Number; break;
      case 'M': Month = Number; break;
      default:
        Year = Number;
        ShortYear = Piece.size() <= 2;
    }
  }
  if (ShortYear) Year = ExpandTwoDigitYear(Year, Settings);
  return TryEncodeDayNumber(Year, Month, Day, DayNumber);
}

bool ParseTimeFormatted(std::string_view Text, std::string_view TimeFormat, std::int32_t& Milliseconds) {
  std::string Fields;
  std::size_t MSecLetters = 0;
  char Separator = 0;
  char Current = 0;
  bool TwelveHour = false;
  for (std::size_t i = 0; i < TimeFormat.size(); ++i) {
    // "n", which the formatter writes as minutes, reads as minutes too.
    const char Letter = UpperAscii(TimeFormat[i]) == 'N' ? 'M' : UpperAscii(TimeFormat[i]);
    if (Letter == 'A' || Letter == 'P') {
      if (i + 1 < TimeFormat.size() && UpperAscii(TimeFormat[i + 1]) == 'M') {
        TwelveHour = true;
        ++i;
      }
    } else if (Letter == 'H' || Letter == 'M' || Letter == 'S' || Letter == 'Z') {
      if (Letter != Current && Fields.size() < 4) Fields.push_back(Letter);
      if (Letter == 'Z') ++MSecLetters;
      Current = Letter;
    } else if (Letter != ' ' && Separator == 0) {
      Separator = TimeFormat[i];
    }
  }
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int HourOffset = 0;
  for (char Field : Fields) {
    std::size_t End = Separator == 0 ? std::string_view::npos : Text.find(Separator);
    if (End == std::string_view::npos) End = Text.find('.');
    std::string Piece(Text.substr(0, End));
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    if (TwelveHour) {
      if (const int Kind = TakeMeridiem(Piece); Kind != 0) HourOffset = Kind == 2 ? 12 : 0;
    }
    const std::string_view Digits = TrimValueBlanks(Piece);
    bool Read = false;
    switch (Field) {
      case 'H': Read = TryDigitsToInt(Digits, Hour); break;
      case 'M': Read = TryDigitsToInt(Digits, Minute); break;
      case 'S': Read = TryDigitsToInt(Digits, Second); break;
      default: Read = MSecLetters >= 2 ? TryFractionToMilliseconds(Digits, MSec) : TryDigitsToInt(Digits, MSec);
    }
    if (!Read) return false;
  }
  if (TwelveHour) {
    if (Hour == 12 && HourOffset == 0) Hour = 0;
    else if (Hour != 12) Hour += HourOffset;
  }
  return EncodeMilliseconds(Hour, Minute, Second, MSec, Milliseconds);
}

bool ParseDateTimeFormatted(std::string_view Text, std::string_view DateFormat, std::string_view TimeFormat,
                            const TFormatSettings& Settings, TTimeStamp& Stamp) {
  const std::size_t Blank = Text.find(' ');
  if (Blank == std::string_view::npos || DateFormat.empty() || TimeFormat.empty()) return false;
  const std::string_view TimeText = Text.substr(Blank + 1);
  return Blank > 0 && !TimeText.empty() && ParseDateFormatted(Text.substr(0, Blank), DateFormat, Settings, Stamp.Date) &&
         ParseTimeFormatted(TimeText, TimeFormat, Stamp.Time);
}

std::string WithDecimal(std::string Text, char Decimal) {
  std::replace(Text.begin(), Text.end(), '.', Decimal);
  return Text;
}

// The text with Decimal turned into "."; false when it also holds a "."
// that Decimal does not stand for.
bool NormalizeDecimal(std::string_view Text, char Decimal, std::string& Normal) {
  Normal.assign(Text);
  if (Decimal == '.') return true;
  if (Normal.find('.') != std::string::npos) return false;
  std::replace(Normal.begin(), Normal.end(), Decimal, '.');
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine text forms

bool TryEngineTextToDayNumber(std::string_view Text, std::int32_t& DayNumber) {
  Text = TrimValueBlanks(Text);
  std::array<int, 3> Parts{};
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    const std::size_t Dash = i < 2 ? Text.find('-') : std::string_view::npos;
    if (i < 2 && Dash == std::string_view::npos) return false;
    if (!TryDigitsToInt(Text.substr(0, Dash), Parts[i])) return false;
    if (Dash != std::string_view::npos) Text.remove_prefix(Dash + 1);
  }
  return TryEncodeDayNumber(Parts[0], Parts[1], Parts[2], DayNumber);
}

bool TryEngineTextToMilliseconds(std::string_view Text, std::int32_t& Milliseconds) {
  std::string Clock(Text);
  const int Meridiem = TakeMeridiem(Clock);
  std::string_view Rest = TrimValueBlanks(Clock);
  const std::size_t FirstColon = Rest.find(':');
  if (FirstColon == std::string_view::npos) return false;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  if (!TryDigitsToInt(TrimValueBlanks(Rest.substr(0, FirstColon)), Hour)) return false;
  Rest.remove_prefix(FirstColon + 1);
  const std::size_t SecondColon = Rest.find(':');
  if (!TryDigitsToInt(TrimValueBlanks(Rest.substr(0, SecondColon)), Minute)) return false;
  if (SecondColon != std::string_view::npos && !ParseSeconds(TrimValueBlanks(Rest.substr(SecondColon + 1)), Second, MSec))
    return false;
  if (Meridiem == 1 && Hour == 12) Hour = 0;
  if (Meridiem == 2 && Hour != 12) Hour += 12;
  return EncodeMilliseconds(Hour, Minute, Second, MSec, Milliseconds);
}

bool TryEngineTextToTimeStamp(std::string_view Text, TTimeStamp& Stamp) {
  Text = TrimValueBlanks(Text);
  const std::size_t Blank = Text.find(' ');
  // "10:30 PM" is a time on its own, not a date followed by a time.
  if (Blank == std::string_view::npos || Text.substr(0, Blank).find(':') != std::string_view::npos) {
    if (Text.find(':') != std::string_view::npos) {
      Stamp.Date = DateDelta;
      return TryEngineTextToMilliseconds(Text, Stamp.Time);
    }
    Stamp.Time = 0;
    return TryEngineTextToDayNumber(Text, Stamp.Date);
  }
  return TryEngineTextToDayNumber(Text.substr(0, Blank), Stamp.Date) &&
         TryEngineTextToMilliseconds(Text.substr(Blank + 1), Stamp.Time);
}

bool TryStrToEngineBoolean(std::string_view Text, bool& Value) {
  if (Text.size() == 4 && FindNoCase(Text, "TRUE") == 0) {
    Value = true;
    return true;
  }
  if (Text.size() == 5 && FindNoCase(Text, "FALSE") == 0) {
    Value = false;
    return true;
  }
  return false;
}

TDateTime StrToEngineDate(std::string_view Text) {
  std::int32_t DayNumber = 0;
  if (!TryEngineTextToDayNumber(Text, DayNumber)) RaiseConvertError(Text, "date");
  return EngineDateToDateTime(DayNumber);
}

TDateTime StrToEngineTime(std::string_view Text) {
  std::int32_t Milliseconds = 0;
  if (!TryEngineTextToMilliseconds(Text, Milliseconds)) RaiseConvertError(Text, "time");
  return EngineTimeToDateTime(Milliseconds);
}

TDateTime StrToEngineDateTime(std::string_view Text) {
  TTimeStamp Stamp;
  if (!TryEngineTextToTimeStamp(Text, Stamp)) RaiseConvertError(Text, "date and time");
  return TimeStampToDateTime(Stamp);
}

bool StrToEngineBoolean(std::string_view Text) {
  bool Value = false;
  if (!TryStrToEngineBoolean(Text, Value)) RaiseConvertError(Text, "boolean");
  return Value;
}

double StrToEngineFloat(std::string_view Text) {
  double Value = 0;
  if (!TryTextToFloat(Text, Value)) RaiseConvertError(Text, "floating point value");
  return Value;
}

Currency StrToEngineCurrency(std::string_view Text) {
  Currency Value = 0;
  if (!TryTextToCurrency(Text, Value)) RaiseConvertError(Text, "floating point value");
  return Value;
}

std::string DayNumberToEngineText(std::int32_t DayNumber) {
  int Year = 0, Month = 0, Day = 0;
  DecodeDayNumber(DayNumber, Year, Month, Day);
  std::string Text = std::to_string(Year);
  if (Text.size() < 4) Text.insert(0, 4 - Text.size(), '0');
  return Text + '-' + TwoDigits(Month) + '-' + TwoDigits(Day);
}

std::string MillisecondsToEngineText(bool TwentyFourHour, std::int32_t Milliseconds) {
  const int Hour = Milliseconds / 3'600'000;
  const int Minute = Milliseconds / 60'000 % 60;
  const int Second = Milliseconds / 1000 % 60;
  const int MSec = Milliseconds % 1000;
  const int ShownHour = TwentyFourHour ? Hour : (Hour % 12 == 0 ? 12 : Hour % 12);
  std::string Text = TwoDigits(ShownHour) + ':' + TwoDigits(Minute);
  if (Second != 0 || MSec != 0) Text += ':' + TwoDigits(Second);
  if (MSec != 0) {
    Text += '.';
    Text += static_cast<char>('0' + MSec / 100);
    Text += TwoDigits(MSec);
  }
  if (!TwentyFourHour) Text += Hour >= 12 ? " PM" : " AM";
  return Text;
}

std::string TimeStampToEngineText(bool TwentyFourHour, const TTimeStamp& Stamp) {
  return DayNumberToEngineText(Stamp.Date) + ' ' + MillisecondsToEngineText(TwentyFourHour, Stamp.Time);
}

std::string DateToEngineText(TDateTime Value) { return DayNumberToEngineText(DateTimeToTimeStamp(Value).Date); }

std::string TimeToEngineText(bool TwentyFourHour, TDateTime Value) {
  return MillisecondsToEngineText(TwentyFourHour, DateTimeToTimeStamp(Value).Time);
}

std::string DateTimeToEngineText(bool TwentyFourHour, TDateTime Value) {
  return TimeStampToEngineText(TwentyFourHour, DateTimeToTimeStamp(Value));
}

std::string BooleanToEngineText(bool Value) { return Value ? "True" : "False"; }

std::string FloatToEngineText(double Value) { return FloatToText(Value); }

std::string FloatToExactEngineText(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Where the text shown reads back exactly, the exported text is the same.
  std::string text = FloatToText(value);
  double back = 0;
  if (TryTextToFloat(text, back) && back == value) return text;
  return FloatToRoundTripText(value);
}

std::string CurrencyToEngineText(Currency Value) { return CurrencyToText(Value); }

bool ConvertDateTimeTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType) {
  return ConvertTextInPlace(Buffer, DataType, [DataType](std::string_view Text, TTimeStamp& Stamp) {
    switch (DataType) {
      case TDataType::Date: return TryEngineTextToDayNumber(Text, Stamp.Date);
      case TDataType::Time: return TryEngineTextToMilliseconds(Text, Stamp.Time);
      default: return TryEngineTextToTimeStamp(Text, Stamp);
    }
  });
}

// ---------------------------------------------------------------------------
// Value-text tests of the engine forms

bool IsBooleanText(std::string_view Text) {
  bool Value = false;
  return TryStrToEngineBoolean(Text, Value);
}

bool IsEngineDateText(std::string_view Text) {
  std::int32_t DayNumber = 0;
  return TryEngineTextToDayNumber(Text, DayNumber);
}

bool IsEngineTimeText(std::string_view Text) {
  std::int32_t Milliseconds = 0;
  return TryEngineTextToMilliseconds(Text, Milliseconds);
}

bool IsEngineDateTimeText(std::string_view Text) {
  TTimeStamp Stamp;
  return TryEngineTextToTimeStamp(Text, Stamp);
}

// ---------------------------------------------------------------------------
// Formatted family

const TFormatSettings& TransferFormatSettings() {
  static const TFormatSettings Settings = [] {
    TFormatSettings Literal;
    Literal.DateSeparator = "/";
    Literal.TimeSeparator = ":";
    return Literal;
  }();
  return Settings;
}

TDateTime StrToDateFormatted(std::string_view Text, std::string_view DateFormat, const TFormatSettings& Settings) {
  std::int32_t DayNumber = 0;
  if (!ParseDateFormatted(Text, DateFormat, Settings, DayNumber)) RaiseConvertError(Text, "date");
  return EngineDateToDateTime(DayNumber);
}

TDateTime StrToTimeFormatted(std::string_view Text, std::string_view TimeFormat) {
  std::int32_t Milliseconds = 0;
  if (!ParseTimeFormatted(Text, TimeFormat, Milliseconds)) RaiseConvertError(Text, "time");
  return EngineTimeToDateTime(Milliseconds);
}

TDateTime StrToDateTimeFormatted(std::string_view Text, std::string_view DateFormat, std::string_view TimeFormat,
                                 const TFormatSettings& Settings) {
  const std::size_t Blank = Text.find(' ');
  const std::string_view DatePart = Text.substr(0, Blank);
  const std::string_view TimePart = Blank == std::string_view::npos ? std::string_view() : Text.substr(Blank + 1);
  if (DatePart.empty() || TimePart.empty() || DateFormat.empty() || TimeFormat.empty())
    RaiseConvertError(Text, "date and time");
  return ComposeDateTime(StrToDateFormatted(DatePart, DateFormat, Settings), StrToTimeFormatted(TimePart, TimeFormat));
}

bool ConvertFormattedTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType, std::string_view DateFormat,
                                 std::string_view TimeFormat, const TFormatSettings& Settings) {
  return ConvertTextInPlace(Buffer, DataType, [&](std::string_view Text, TTimeStamp& Stamp) {
    switch (DataType) {
      case TDataType::Date: return ParseDateFormatted(Text, DateFormat, Settings, Stamp.Date);
      case TDataType::Time: return ParseTimeFormatted(Text, TimeFormat, Stamp.Time);
      default: return ParseDateTimeFormatted(Text, DateFormat, TimeFormat, Settings, Stamp);
    }
  });
}

bool FormatDateTimeValue(std::span<std::uint8_t> Buffer, TDataType DataType, std::string_view DateFormat,
                         std::string_view TimeFormat, const TFormatSettings& Settings) {
  const std::size_t Size = StoredDateTimeSize(DataType);
  if (Size == 0) return true;
  TTimeStamp Stamp;
  if (Buffer.size() < Size || !LoadDateTimeValue(Buffer, DataType, Stamp)) return FailWithEmptyText(Buffer);
  const TDateTime Value = TimeStampToDateTime(Stamp);
  std::string Text;
  switch (DataType) {
    case TDataType::Date: Text = FormatDateTime(DateFormat, Value, Settings); break;
    case TDataType::Time: Text = FormatDateTime(TimeFormat, Value, Settings); break;
    default:
      Text = FormatDateTime(DateFormat, Value, Settings) + ' ' + FormatDateTime(TimeFormat, Value, Settings);
  }
  return StoreText(Buffer, Text);
}

bool TextToFloatWithDecimal(std::string_view Text, char Decimal, double& Value) {
  std::string Normal;
  return NormalizeDecimal(Text, Decimal, Normal) && TryTextToFloat(Normal, Value);
}

bool TextToCurrencyWithDecimal(std::string_view Text, char Decimal, Currency& Value) {
  std::string Normal;
  return NormalizeDecimal(Text, Decimal, Normal) && TryTextToCurrency(Normal, Value);
}

std::string FloatToTextWithDecimal(double Value, char Decimal) {
  return WithDecimal(FloatToExactEngineText(Value), Decimal);
}

std::string CurrencyToTextWithDecimal(Currency Value, char Decimal) {
  return WithDecimal(CurrencyToText(Value), Decimal);
}

bool ConvertNumberTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType, std::uint8_t Scale,
                              char Decimal) {
  if (DataType == TDataType::Float) {
    if (Buffer.size() < FloatValueSize) return false;
    double Value = 0;
    const bool Converted = TextToFloatWithDecimal(BufferText(Buffer), Decimal, Value);
    StoreDouble(Buffer, Converted ? Value : 0.0);
    return Converted;
  }
  if (DataType == TDataType::Bcd) {
    if (Buffer.size() < BcdRecordSize) return false;
    Currency Value = 0;
    TBcd Bcd;
    const bool Converted =
        TextToCurrencyWithDecimal(BufferText(Buffer), Decimal, Value) && CurrencyToBcd(Value, Bcd, Scale);
    (Converted ? Bcd : TBcd{}).ToBytes(Buffer.first<BcdRecordSize>());
    return Converted;
  }
  return true;
}

bool FormatNumberValue(std::span<std::uint8_t> Buffer, TDataType DataType, char Decimal) {
  if (DataType == TDataType::Float) {
    if (Buffer.size() < FloatValueSize) return FailWithEmptyText(Buffer);
    return StoreText(Buffer, FloatToTextWithDecimal(LoadDouble(Buffer), Decimal));
  }
  if (DataType == TDataType::Bcd) {
    Currency Value = 0;
    if (Buffer.size() < BcdRecordSize ||
        !BcdToCurrency(TBcd::FromBytes(std::span<const std::uint8_t>(Buffer).first<BcdRecordSize>()), Value))
      return FailWithEmptyText(Buffer);
    return StoreText(Buffer, CurrencyToTextWithDecimal(Value, Decimal));
  }
  return true;
}

}  // namespace brisel
