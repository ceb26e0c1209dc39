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

TDateTime StrToEngineDate(std::string_view text);
// AM or PM anywhere, in any case, puts the hours on the 12-hour clock.
TDateTime StrToEngineTime(std::string_view text);
// A date, a time, or a date and a time separated by a blank.
TDateTime StrToEngineDateTime(std::string_view text);
bool StrToEngineBoolean(std::string_view text);
double StrToEngineFloat(std::string_view text);
Currency StrToEngineCurrency(std::string_view text);
// NaN and the infinities are no value a float field may hold: stored, they
// would sort after every number and pass comparisons they should fail. For
// them raises the conversion error of StrToEngineFloat, naming text, or the
// value's own text ("NAN", "INF", "-INF") when text is empty; every other
// value passes.
void CheckStorableFloat(double value, std::string_view text = {});

// The same conversions into the stored forms, without raising.
[[nodiscard]] bool TryEngineTextToDayNumber(std::string_view text, std::int32_t& dayNumber);
[[nodiscard]] bool TryEngineTextToMilliseconds(std::string_view text, std::int32_t& milliseconds);
[[nodiscard]] bool TryEngineTextToTimeStamp(std::string_view text, TTimeStamp& stamp);
[[nodiscard]] bool TryStrToEngineBoolean(std::string_view text, bool& value);

std::string DateToEngineText(TDateTime value);
std::string TimeToEngineText(bool twentyFourHour, TDateTime value);
std::string DateTimeToEngineText(bool twentyFourHour, TDateTime value);
std::string DayNumberToEngineText(std::int32_t dayNumber);
std::string MillisecondsToEngineText(bool twentyFourHour, std::int32_t milliseconds);
std::string TimeStampToEngineText(bool twentyFourHour, const TTimeStamp& stamp);
std::string BooleanToEngineText(bool value);
// The text of a float that is shown or compared as text (CAST to a string,
// the text of a value, strings joined in expressions): 15 significant
// digits, so 0.1 + 0.2 reads "0.3"; zero of either sign reads "0".
std::string FloatToEngineText(double value);
// The text of a float that is written to be read back (text export,
// streams): the 15-digit text where it reads back to exactly value, else
// as many digits as exactness takes (at most 17); negative zero is "-0".
std::string FloatToExactEngineText(double value);
std::string CurrencyToEngineText(Currency value);

// Reads the text in buffer as a Date (2), Time (10) or Timestamp (11) and
// writes the stored value over it (day number, milliseconds, engine
// timestamp; little-endian). A text that does not convert writes the value
// of date-time zero and answers false; so does a span too short for the
// value, which writes nothing. Other types: true, nothing changes.
[[nodiscard]] bool ConvertDateTimeTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType);

// ---------------------------------------------------------------------------
// Formatted family

// The settings of the import and export formats: the engine's defaults, with
// "/" and ":" written as they stand (the DATE and TIME options spell their
// own separators).
const TFormatSettings& TransferFormatSettings();

// dateFormat: the letters D, M and Y give the fields, the first other
// character (blanks skipped) the separator; a year of at most two digits is
// widened with the settings' two-digit-year window. Raises EConvertError
// "'%s' is not a valid date".
TDateTime StrToDateFormatted(std::string_view text, std::string_view dateFormat,
                             const TFormatSettings& settings = TransferFormatSettings());
// timeFormat: the letters H, M (or N), S and Z give the fields, the first other
// character the separator; AM or PM followed by M switches to the 12-hour
// clock. A Z field of two or more letters reads its digits as a fraction of
// the second (".5" is 500 ms), a single z as plain milliseconds, each the way
// FormatDateTime writes it. Raises "'%s' is not a valid time".
TDateTime StrToTimeFormatted(std::string_view text, std::string_view timeFormat);
// The text before the first blank is the date, the rest the time. Raises
// "'%s' is not a valid date and time" when either part or format is empty.
TDateTime StrToDateTimeFormatted(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                                 const TFormatSettings& settings = TransferFormatSettings());

// As ConvertDateTimeTextInPlace with the formatted conversions.
[[nodiscard]] bool ConvertFormattedTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType,
                                               std::string_view dateFormat, std::string_view timeFormat,
                                               const TFormatSettings& settings = TransferFormatSettings());
// Writes the text of the stored date, time or timestamp in buffer over it,
// zero-terminated; false with an empty text when the value is invalid or
// its text does not fit. Other types: true, nothing changes.
[[nodiscard]] bool FormatDateTimeValue(std::span<std::uint8_t> buffer, TDataType dataType, std::string_view dateFormat,
                                       std::string_view timeFormat,
                                       const TFormatSettings& settings = TransferFormatSettings());
// Float (7): the text read with decimal as decimal point becomes the 8-byte
// double; BCD (8): the currency value of the text becomes the 34-byte record
// with scale decimals. False with a zero value on failure; other types true.
[[nodiscard]] bool ConvertNumberTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType, std::uint8_t scale,
                                            char decimal);
// The text of the stored float or BCD with decimal as decimal point,
// zero-terminated; false with an empty text on failure.
[[nodiscard]] bool FormatNumberValue(std::span<std::uint8_t> buffer, TDataType dataType, char decimal);

// When decimal is not ".", a "." in the text is refused rather than read as
// a decimal point.
[[nodiscard]] bool TextToFloatWithDecimal(std::string_view text, char decimal, double& value);
[[nodiscard]] bool TextToCurrencyWithDecimal(std::string_view text, char decimal, Currency& value);
// The exact text (FloatToExactEngineText), since exports are read back.
std::string FloatToTextWithDecimal(double value, char decimal);
std::string CurrencyToTextWithDecimal(Currency value, char decimal);

}  // namespace brisel
