// Conversions between typed values and text, in two families.
//
// The engine's own text forms serve literals, default values and the text of
// values. They are fixed and never depend on regional settings: dates
// "yyyy-mm-dd", times "hh:mm[:ss[.zzz]]" on the 24-hour clock (or 12-hour
// with " AM"/" PM"), "." as decimal point, TRUE and FALSE. Milliseconds are
// written as three digits after the seconds and read as a decimal fraction,
// so ".5" is 500 ms; seconds are written whenever seconds or milliseconds
// are not zero, so every time reads back unchanged.
//
// The formatted family serves table import and export: dates and times with
// the DATE and TIME format patterns and numbers with a given decimal
// character, converted in place in a field buffer. Buffers are spans: a text
// is read up to its terminator or the end of the span, and nothing is written
// that the span cannot hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/lib/DataTypes.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"

namespace brisel {


// ---------------------------------------------------------------------------
// Engine text forms. The StrToEngine... functions raise EConvertError with
// "'%s' is not a valid date", "... time", "... date and time", "... boolean"
// or "... floating point value".

TDateTime StrToEngineDate(std::string_view Text);
// AM or PM anywhere, in any case, puts the hours on the 12-hour clock.
TDateTime StrToEngineTime(std::string_view Text);
// A date, a time, or a date and a time separated by a blank.
TDateTime StrToEngineDateTime(std::string_view Text);
bool StrToEngineBoolean(std::string_view Text);
double StrToEngineFloat(std::string_view Text);
Currency StrToEngineCurrency(std::string_view Text);

// The same conversions into the stored forms, without raising.
[[nodiscard]] bool TryEngineTextToDayNumber(std::string_view Text, std::int32_t& DayNumber);
[[nodiscard]] bool TryEngineTextToMilliseconds(std::string_view Text, std::int32_t& Milliseconds);
[[nodiscard]] bool TryEngineTextToTimeStamp(std::string_view Text, TTimeStamp& Stamp);
[[nodiscard]] bool TryStrToEngineBoolean(std::string_view Text, bool& Value);

std::string DateToEngineText(TDateTime Value);
std::string TimeToEngineText(bool TwentyFourHour, TDateTime Value);
std::string DateTimeToEngineText(bool TwentyFourHour, TDateTime Value);
std::string DayNumberToEngineText(std::int32_t DayNumber);
std::string MillisecondsToEngineText(bool TwentyFourHour, std::int32_t Milliseconds);
std::string TimeStampToEngineText(bool TwentyFourHour, const TTimeStamp& Stamp);
std::string BooleanToEngineText(bool Value);
// The text of a float that is shown or compared as text (CAST to a string,
// the text of a value, strings joined in expressions): 15 significant
// digits, so 0.1 + 0.2 reads "0.3"; zero of either sign reads "0".
std::string FloatToEngineText(double Value);
// The text of a float that is written to be read back (text export,
// streams): the 15-digit text where it reads back to exactly value, else
// as many digits as exactness takes (at most 17); negative zero is "-0".
std::string FloatToExactEngineText(double value);
std::string CurrencyToEngineText(Currency Value);

// Reads the text in Buffer as a Date (2), Time (10) or Timestamp (11) and
// writes the stored value over it (day number, milliseconds, engine
// timestamp; little-endian). A text that does not convert writes the value
// of date-time zero and answers false; so does a span too short for the
// value, which writes nothing. Other types: true, nothing changes.
[[nodiscard]] bool ConvertDateTimeTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType);

// ---------------------------------------------------------------------------
// Formatted family

// The settings of the import and export formats: the engine's defaults, with
// "/" and ":" written as they stand (the DATE and TIME options spell their
// own separators).
const TFormatSettings& TransferFormatSettings();

// DateFormat: the letters D, M and Y give the fields, the first other
// character (blanks skipped) the separator; a year of at most two digits is
// widened with the settings' two-digit-year window. Raises EConvertError
// "'%s' is not a valid date".
TDateTime StrToDateFormatted(std::string_view Text, std::string_view DateFormat,
                             const TFormatSettings& Settings = TransferFormatSettings());
// TimeFormat: the letters H, M (or N), S and Z give the fields, the first other
// character the separator; AM or PM followed by M switches to the 12-hour
// clock. A Z field of two or more letters reads its digits as a fraction of
// the second (".5" is 500 ms), a single z as plain milliseconds, each the way
// FormatDateTime writes it. Raises "'%s' is not a valid time".
TDateTime StrToTimeFormatted(std::string_view Text, std::string_view TimeFormat);
// The text before the first blank is the date, the rest the time. Raises
// "'%s' is not a valid date and time" when either part or format is empty.
TDateTime StrToDateTimeFormatted(std::string_view Text, std::string_view DateFormat, std::string_view TimeFormat,
                                 const TFormatSettings& Settings = TransferFormatSettings());

// As ConvertDateTimeTextInPlace with the formatted conversions.
[[nodiscard]] bool ConvertFormattedTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType,
                                               std::string_view DateFormat, std::string_view TimeFormat,
                                               const TFormatSettings& Settings = TransferFormatSettings());
// Writes the text of the stored date, time or timestamp in Buffer over it,
// zero-terminated; false with an empty text when the value is invalid or
// its text does not fit. Other types: true, nothing changes.
[[nodiscard]] bool FormatDateTimeValue(std::span<std::uint8_t> Buffer, TDataType DataType,
                                       std::string_view DateFormat, std::string_view TimeFormat,
                                       const TFormatSettings& Settings = TransferFormatSettings());
// Float (7): the text read with Decimal as decimal point becomes the 8-byte
// double; BCD (8): the currency value of the text becomes the 34-byte record
// with Scale decimals. False with a zero value on failure; other types true.
[[nodiscard]] bool ConvertNumberTextInPlace(std::span<std::uint8_t> Buffer, TDataType DataType, std::uint8_t Scale,
                                            char Decimal);
// The text of the stored float or BCD with Decimal as decimal point,
// zero-terminated; false with an empty text on failure.
[[nodiscard]] bool FormatNumberValue(std::span<std::uint8_t> Buffer, TDataType DataType, char Decimal);

// When Decimal is not ".", a "." in the text is refused rather than read as
// a decimal point.
[[nodiscard]] bool TextToFloatWithDecimal(std::string_view Text, char Decimal, double& Value);
[[nodiscard]] bool TextToCurrencyWithDecimal(std::string_view Text, char Decimal, Currency& Value);
// The exact text (FloatToExactEngineText), since exports are read back.
std::string FloatToTextWithDecimal(double Value, char Decimal);
std::string CurrencyToTextWithDecimal(Currency Value, char Decimal);

// Other names of the formatted conversions.
[[nodiscard]] inline bool ImportTextToDateTime(std::span<std::uint8_t> Buffer, TDataType DataType,
                                               std::string_view DateFormat, std::string_view TimeFormat) {
  return ConvertFormattedTextInPlace(Buffer, DataType, DateFormat, TimeFormat);
}
[[nodiscard]] inline bool ExportDateTimeToText(std::span<std::uint8_t> Buffer, TDataType DataType,
                                               std::string_view DateFormat, std::string_view TimeFormat) {
  return FormatDateTimeValue(Buffer, DataType, DateFormat, TimeFormat);
}
[[nodiscard]] inline bool ImportTextToNumber(std::span<std::uint8_t> Buffer, TDataType DataType,
                                             std::uint8_t Scale, char Decimal) {
  return ConvertNumberTextInPlace(Buffer, DataType, Scale, Decimal);
}
[[nodiscard]] inline bool ExportNumberToText(std::span<std::uint8_t> Buffer, TDataType DataType, char Decimal) {
  return FormatNumberValue(Buffer, DataType, Decimal);
}

}  // namespace brisel
