/*
 * Converts date, time, timestamp, boolean, float and currency values between text and stored form,
 * in two families: the engine's fixed forms, such as 2024-03-05 and 02:05 PM, and forms steered by
 * a caller's format strings and decimal character. Date and time parsers reduce text to a day
 * number and milliseconds since midnight, the two halves of a TTimeStamp, and leave range checks
 * to the encoding calls at their end. The Try functions and in-place converters report failure as
 * false; the StrTo functions wrap the same parsers and throw EConvertError. In-place functions
 * read their input from the buffer that receives the result, so reading must be finished before
 * the first write.
 */
#include "engine/lib/TextValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {

namespace {

// Bytes each value takes in a buffer: dates and times are 32-bit integers, timestamps and floats
// are doubles.
constexpr std::size_t DateValueSize = 4;
constexpr std::size_t TimeValueSize = 4;
constexpr std::size_t TimestampValueSize = 8;
constexpr std::size_t FloatValueSize = 8;

// ---------------------------------------------------------------------------
// Stored values: explicit little-endian fields.

void StoreInt32(std::span<std::uint8_t> buffer, std::int32_t value) { brisel::StoreInt32(buffer.data(), value); }

// Only the pointer is passed on, so callers must check the span's length first. The brisel::
// prefix is needed because the plain name would find this wrapper, not the function it calls.
std::int32_t LoadInt32(std::span<const std::uint8_t> buffer) { return brisel::LoadInt32(buffer.data()); }

void StoreDouble(std::span<std::uint8_t> buffer, double value) { brisel::StoreDouble(buffer.data(), value); }

double LoadDouble(std::span<const std::uint8_t> buffer) { return brisel::LoadDouble(buffer.data()); }

// The text of a buffer: up to its terminator, or all of it when it has none.
std::string_view BufferText(std::span<const std::uint8_t> buffer) {
  // The view points into the buffer itself and is valid only until the buffer is overwritten.
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  return std::string_view(
      begin, static_cast<std::size_t>(std::find(buffer.begin(), buffer.end(), std::uint8_t{0}) - buffer.begin()));
}

// The failure of a value-to-text conversion: an empty text, false.
bool FailWithEmptyText(std::span<std::uint8_t> buffer) {
  // An empty span has no room even for the terminator.
  if (!buffer.empty()) buffer[0] = 0;
  return false;
}

// Writes text zero-terminated; when it does not fit, an empty text (where
// the span has room for a terminator) and false.
bool StoreText(std::span<std::uint8_t> buffer, std::string_view text) {
  // The terminator takes one more byte: a text of 10 characters needs a buffer of 11.
  if (text.size() + 1 > buffer.size()) return FailWithEmptyText(buffer);
  std::memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

// milliseconds since midnight of a valid clock time.
bool EncodeMilliseconds(int hour, int minute, int second, int mSec, std::int32_t& milliseconds) {
  // The encoded time is dropped; the call serves only to refuse fields outside the clock.
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, mSec, time)) return false;
  // The largest result, for 23:59:59.999, is 86399 * 1000 + 999 = 86399999, well within 32 bits.
  milliseconds = ((hour * 60 + minute) * 60 + second) * 1000 + mSec;
  return true;
}

// A size of 0 marks a type that is no date or time; the converters then leave the buffer alone and
// return true.
std::size_t StoredDateTimeSize(TDataType dataType) {
  switch (dataType) {
    case TDataType::Date: return DateValueSize;
    case TDataType::Time: return TimeValueSize;
    case TDataType::Timestamp: return TimestampValueSize;
    default: return 0;
  }
}

// Writes a date, time or timestamp value from its split form.
void StoreDateTimeValue(std::span<std::uint8_t> buffer, TDataType dataType, const TTimeStamp& stamp) {
  // The default branch can assume a timestamp, since ConvertTextInPlace returns early for types of
  // size 0.
  switch (dataType) {
    case TDataType::Date: StoreInt32(buffer, stamp.Date); break;
    case TDataType::Time: StoreInt32(buffer, stamp.Time); break;
    default: StoreDouble(buffer, TimeStampToEngineTimestamp(stamp));
  }
}

// Reads a stored date, time or timestamp; false for a value no calendar
// date or clock time has.
bool LoadDateTimeValue(std::span<const std::uint8_t> buffer, TDataType dataType, TTimeStamp& stamp) {
  // The half that a type does not store is filled in, midnight for a date and DateDelta for a
  // time, so the caller gets a complete stamp to convert.
  switch (dataType) {
    case TDataType::Date:
      stamp = {0, LoadInt32(buffer)};
      return stamp.Date >= MinDayNumber && stamp.Date <= MaxDayNumber;
    case TDataType::Time: stamp = {LoadInt32(buffer), DateDelta}; return stamp.Time >= 0 && stamp.Time < MSecsPerDay;
    default:
      // The day range is tested only after the conversion has succeeded and filled the stamp.
      return TryEngineTimestampToTimeStamp(LoadDouble(buffer), stamp) && stamp.Date >= MinDayNumber &&
             stamp.Date <= MaxDayNumber;
  }
}

// Converts the text in buffer with parse (text -> split form) and writes the
// value of dataType over it; date-time zero when the text does not convert.
template <typename TParse>
bool ConvertTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType, TParse parse) {
  // The order of these tests matters: another type counts as success, while a buffer too small for
  // the value is a failure that leaves its bytes unchanged.
  const std::size_t size = StoredDateTimeSize(dataType);
  if (size == 0) return true;
  if (buffer.size() < size) return false;
  TTimeStamp stamp;
  // The text lies in the bytes the value will replace, so it is parsed completely before anything
  // is stored.
  const bool converted = parse(BufferText(buffer), stamp);
  // A failed parse may have set one half already, for example a good date followed by a bad time,
  // so both halves are reset.
  if (!converted) stamp = {0, DateDelta};
  StoreDateTimeValue(buffer, dataType, stamp);
  return converted;
}

// Builds messages such as 'abc' is not a valid date. Since it never returns, code after a failed
// check may rely on the parsed value.
[[noreturn]] void RaiseConvertError(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Changes only the letters a to z, whatever the locale; other bytes compare as they are.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Position of word in text compared without case, or npos.
std::size_t FindNoCase(std::string_view text, std::string_view word) {
  // A longer word cannot match; an empty word matches at position 0.
  if (word.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && UpperAscii(text[i + j]) == UpperAscii(word[j])) ++j;
    // j reaches the word's length only when each of its characters matched at i.
    if (j == word.size()) return i;
  }
  return std::string_view::npos;
}

// Removes the first AM or PM (in any case) from text: 1 for AM, 2 for PM,
// 0 when there is none.
int TakeMeridiem(std::string& text) {
  // AM is searched through the whole text before PM. Only the two letters go: "10:30 pm" becomes
  // "10:30 " with result 2, and callers trim the blank that remains.
  for (int kind = 1; kind <= 2; ++kind) {
    const std::size_t at = FindNoCase(text, kind == 1 ? "AM" : "PM");
    if (at != std::string_view::npos) {
      text.erase(at, 2);
      return kind;
    }
  }
  return 0;
}

// Seconds with an optional decimal fraction ("07", "07.5").
bool ParseSeconds(std::string_view text, int& second, int& mSec) {
  // Without a point, mSec keeps the caller's value and substr(0, npos) below passes the whole text
  // as seconds.
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos && !TryFractionToMilliseconds(text.substr(point + 1), mSec)) return false;
  return TryDigitsToInt(text.substr(0, point), second);
}

// Gives the last two decimal digits of a value that is not negative: 7 becomes "07" and 345
// becomes "45". MillisecondsToEngineText relies on the cut for milliseconds.
std::string TwoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// ---------------------------------------------------------------------------
// Formatted family

bool ParseDateFormatted(std::string_view text, std::string_view dateFormat, const TFormatSettings& settings,
                        std::int32_t& dayNumber) {
  // The format is first reduced to its field order and one separator: "MM/dd/yyyy" gives the
  // fields "MDY" and "/". The text is then cut at that separator and its pieces are assigned in
  // that order.
  std::string fields;
  char separator = 0;
  char current = 0;
  for (char c : dateFormat) {
    const char letter = UpperAscii(c);
    if (letter == 'D' || letter == 'M' || letter == 'Y') {
      // A run of the same letter counts as one field, so "d" and "dd" read alike.
      if (letter != current && fields.size() < 3) fields.push_back(letter);
      current = letter;
    } else if (c != ' ' && separator == 0) {
      // Only the first separator is kept, so the text must use that one between its fields.
      separator = c;
    }
  }
  // A field the format does not name stays -1 and reaches TryEncodeDayNumber that way.
  int year = -1, month = -1, day = -1;
  bool shortYear = false;
  for (char field : fields) {
    // Without a separator the first field takes the whole text and later fields get an empty
    // piece.
    const std::size_t end = separator == 0 ? std::string_view::npos : text.find(separator);
    const std::string_view piece = TrimValueBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    int number = 0;
    if (!TryDigitsToInt(piece, number)) return false;
    switch (field) {
      case 'D': day = number; break;
      case 'M': month = number; break;
      // The written length decides, not the value: "24" is a short year, "0024" is taken
      // literally.
      default: year = number; shortYear = piece.size() <= 2;
    }
  }
  if (shortYear) year = ExpandTwoDigitYear(year, settings);
  return TryEncodeDayNumber(year, month, day, dayNumber);
}

// Works like ParseDateFormatted, with a 12-hour marker in addition. With "hh:nn ampm" the fields
// are "HM", and "02:30 PM" is cut into "02" and "30 PM"; the marker adds 12 to the hour, giving
// 14:30 or 52200000 milliseconds.
bool ParseTimeFormatted(std::string_view text, std::string_view timeFormat, std::int32_t& milliseconds) {
  std::string fields;
  std::size_t mSecLetters = 0;
  char separator = 0;
  char current = 0;
  bool twelveHour = false;
  for (std::size_t i = 0; i < timeFormat.size(); ++i) {
    // "n", which the formatter writes as minutes, reads as minutes too.
    const char letter = UpperAscii(timeFormat[i]) == 'N' ? 'M' : UpperAscii(timeFormat[i]);
    if (letter == 'A' || letter == 'P') {
      // An A or P counts only with an M after it. Skipping that M keeps it from being read as a
      // minutes field.
      if (i + 1 < timeFormat.size() && UpperAscii(timeFormat[i + 1]) == 'M') {
        twelveHour = true;
        ++i;
      }
    } else if (letter == 'H' || letter == 'M' || letter == 'S' || letter == 'Z') {
      if (letter != current && fields.size() < 4) fields.push_back(letter);
      // The number of Z letters decides below how the milliseconds are read.
      if (letter == 'Z') ++mSecLetters;
      current = letter;
    } else if (letter != ' ' && separator == 0) {
      separator = timeFormat[i];
    }
  }
  // Fields the format does not name stay 0, so "hh:nn" yields a time on the full minute.
  int hour = 0, minute = 0, second = 0, mSec = 0;
  int hourOffset = 0;
  for (char field : fields) {
    // When the separator no longer occurs, a point ends the piece. That parts "07.250" into
    // seconds and milliseconds for a format such as "hh:nn:ss.zzz".
    std::size_t end = separator == 0 ? std::string_view::npos : text.find(separator);
    if (end == std::string_view::npos) end = text.find('.');
    // This is a copy, because TakeMeridiem erases the marker from it.
    std::string piece(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (twelveHour) {
      // The marker may stand in any piece, usually the last, so the offset is kept until all
      // fields are read.
      if (const int kind = TakeMeridiem(piece); kind != 0) hourOffset = kind == 2 ? 12 : 0;
    }
    const std::string_view digits = TrimValueBlanks(piece);
    bool read = false;
    switch (field) {
      case 'H': read = TryDigitsToInt(digits, hour); break;
      case 'M': read = TryDigitsToInt(digits, minute); break;
      case 'S': read = TryDigitsToInt(digits, second); break;
      // With two or more Z letters the digits are a decimal fraction of a second, so "5" means
      // five tenths; with a single Z they are a plain count, 5 milliseconds.
      default: read = mSecLetters >= 2 ? TryFractionToMilliseconds(digits, mSec) : TryDigitsToInt(digits, mSec);
    }
    if (!read) return false;
  }
  // 12 AM becomes 0, 12 PM stays 12 and 2 PM becomes 14. A text without a marker has offset 0 and
  // is treated as AM.
  if (twelveHour) {
    if (hour == 12 && hourOffset == 0)
      hour = 0;
    else if (hour != 12)
      hour += hourOffset;
  }
  // The clock check comes after the 12-hour step, so an hour of 13 with PM arrives here as 25 and
  // is refused.
  return EncodeMilliseconds(hour, minute, second, mSec, milliseconds);
}

bool ParseDateTimeFormatted(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                            const TFormatSettings& settings, TTimeStamp& stamp) {
  // The first blank divides date from time, so the date part cannot contain one; later blanks, as
  // before PM, belong to the time.
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || dateFormat.empty() || timeFormat.empty()) return false;
  const std::string_view timeText = text.substr(blank + 1);
  return blank > 0 && !timeText.empty() &&
         ParseDateFormatted(text.substr(0, blank), dateFormat, settings, stamp.Date) &&
         ParseTimeFormatted(timeText, timeFormat, stamp.Time);
}

// The text is taken by value, so the caller's string is unchanged; with a comma, 1.5 becomes 1,5.
std::string WithDecimal(std::string text, char decimal) {
  std::replace(text.begin(), text.end(), '.', decimal);
  return text;
}

// The text with decimal turned into "."; false when it also holds a "."
// that decimal does not stand for.
bool NormalizeDecimal(std::string_view text, char decimal, std::string& normal) {
  normal.assign(text);
  if (decimal == '.') return true;
  // With a comma as decimal, "1,5" becomes "1.5", but "1.234,5" is refused because its point would
  // be mistaken for a decimal one.
  if (normal.find('.') != std::string::npos) return false;
  std::replace(normal.begin(), normal.end(), decimal, '.');
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine text forms

bool TryEngineTextToDayNumber(std::string_view text, std::int32_t& dayNumber) {
  // Reads year, month and day in that order: "2024-03-05" fills parts with 2024, 3 and 5.
  text = TrimValueBlanks(text);
  std::array<int, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the first two parts end at a dash. The day takes all the remaining text, so a further
    // dash is left for the digit check.
    const std::size_t dash = i < 2 ? text.find('-') : std::string_view::npos;
    if (i < 2 && dash == std::string_view::npos) return false;
    if (!TryDigitsToInt(text.substr(0, dash), parts[i])) return false;
    if (dash != std::string_view::npos) text.remove_prefix(dash + 1);
  }
  return TryEncodeDayNumber(parts[0], parts[1], parts[2], dayNumber);
}

bool TryEngineTextToMilliseconds(std::string_view text, std::int32_t& milliseconds) {
  std::string clock(text);
  // The marker is taken out first, so that only digits, colons, a point and blanks should remain
  // for the steps below.
  const int meridiem = TakeMeridiem(clock);
  // rest is a view into clock, which must not change from here on.
  std::string_view rest = TrimValueBlanks(clock);
  const std::size_t firstColon = rest.find(':');
  // One colon is required, so a bare number such as "10" is not a time.
  if (firstColon == std::string_view::npos) return false;
  int hour = 0, minute = 0, second = 0, mSec = 0;
  if (!TryDigitsToInt(TrimValueBlanks(rest.substr(0, firstColon)), hour)) return false;
  rest.remove_prefix(firstColon + 1);
  // Seconds are optional: without a second colon, substr takes all the remaining text as minutes.
  const std::size_t secondColon = rest.find(':');
  if (!TryDigitsToInt(TrimValueBlanks(rest.substr(0, secondColon)), minute)) return false;
  if (secondColon != std::string_view::npos &&
      !ParseSeconds(TrimValueBlanks(rest.substr(secondColon + 1)), second, mSec))
    return false;
  // 12 AM is midnight and 12 PM stays noon. Without a marker the hour is taken as a 24-hour value.
  if (meridiem == 1 && hour == 12) hour = 0;
  if (meridiem == 2 && hour != 12) hour += 12;
  return EncodeMilliseconds(hour, minute, second, mSec, milliseconds);
}

// Accepts a date, a time, or a date and a time parted by a blank. On failure stamp may already
// hold one parsed half.
bool TryEngineTextToTimeStamp(std::string_view text, TTimeStamp& stamp) {
  text = TrimValueBlanks(text);
  const std::size_t blank = text.find(' ');
  // "10:30 PM" is a time on its own, not a date followed by a time.
  if (blank == std::string_view::npos || text.substr(0, blank).find(':') != std::string_view::npos) {
    // A colon marks a time, which gets DateDelta as its date; any other single text is read as a
    // date at midnight.
    if (text.find(':') != std::string_view::npos) {
      stamp.Date = DateDelta;
      return TryEngineTextToMilliseconds(text, stamp.Time);
    }
    stamp.Time = 0;
    return TryEngineTextToDayNumber(text, stamp.Date);
  }
  // Cutting at the first blank keeps the marker with the time: "2024-03-05 2:05 PM" gives the time
  // text "2:05 PM".
  return TryEngineTextToDayNumber(text.substr(0, blank), stamp.Date) &&
         TryEngineTextToMilliseconds(text.substr(blank + 1), stamp.Time);
}

// The exact length together with a match at position 0 means the whole text must be the word, so
// "TRUE " with a trailing blank is refused.
bool TryStrToEngineBoolean(std::string_view text, bool& value) {
  if (text.size() == 4 && FindNoCase(text, "TRUE") == 0) {
    value = true;
    return true;
  }
  if (text.size() == 5 && FindNoCase(text, "FALSE") == 0) {
    value = false;
    return true;
  }
  return false;
}

TDateTime StrToEngineDate(std::string_view text) {
  std::int32_t dayNumber = 0;
  if (!TryEngineTextToDayNumber(text, dayNumber)) RaiseConvertError(text, "date");
  return EngineDateToDateTime(dayNumber);
}

TDateTime StrToEngineTime(std::string_view text) {
  std::int32_t milliseconds = 0;
  if (!TryEngineTextToMilliseconds(text, milliseconds)) RaiseConvertError(text, "time");
  return EngineTimeToDateTime(milliseconds);
}

TDateTime StrToEngineDateTime(std::string_view text) {
  TTimeStamp stamp;
  if (!TryEngineTextToTimeStamp(text, stamp)) RaiseConvertError(text, "date and time");
  return TimeStampToDateTime(stamp);
}

bool StrToEngineBoolean(std::string_view text) {
  bool value = false;
  if (!TryStrToEngineBoolean(text, value)) RaiseConvertError(text, "boolean");
  return value;
}

double StrToEngineFloat(std::string_view text) {
  double value = 0;
  if (!TryTextToFloat(text, value)) RaiseConvertError(text, "floating point value");
  return value;
}

// Refuses infinities and NaN. The message quotes the source text, or the value's own text when the
// caller has none to show.
void CheckStorableFloat(double value, std::string_view text) {
  if (std::isfinite(value)) return;
  if (text.empty()) RaiseConvertError(FloatToText(value), "floating point value");
  RaiseConvertError(text, "floating point value");
}

Currency StrToEngineCurrency(std::string_view text) {
  Currency value = 0;
  if (!TryTextToCurrency(text, value)) RaiseConvertError(text, "floating point value");
  return value;
}

// The year is padded to at least four digits, so year 987 starts with "0987"; longer years are
// kept whole.
std::string DayNumberToEngineText(std::int32_t dayNumber) {
  int year = 0, month = 0, day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  std::string text = std::to_string(year);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text + '-' + TwoDigits(month) + '-' + TwoDigits(day);
}

// 50707045 milliseconds split into 14, 5, 7 and 45, giving "14:05:07.045", or "02:05:07.045 PM" in
// 12-hour form.
std::string MillisecondsToEngineText(bool twentyFourHour, std::int32_t milliseconds) {
  const int hour = milliseconds / 3'600'000;
  const int minute = milliseconds / 60'000 % 60;
  const int second = milliseconds / 1000 % 60;
  const int mSec = milliseconds % 1000;
  // Hours 0 and 12 both show as 12; the AM or PM added at the end tells them apart.
  const int shownHour = twentyFourHour ? hour : (hour % 12 == 0 ? 12 : hour % 12);
  std::string text = TwoDigits(shownHour) + ':' + TwoDigits(minute);
  // Zero seconds are left out unless milliseconds follow, since the fraction needs seconds before
  // it: "10:30", but "10:30:00.250".
  if (second != 0 || mSec != 0) text += ':' + TwoDigits(second);
  if (mSec != 0) {
    text += '.';
    // The hundreds digit is written first and TwoDigits adds the other two, so 45 becomes "045"
    // and keeps its leading zero.
    text += static_cast<char>('0' + mSec / 100);
    text += TwoDigits(mSec);
  }
  if (!twentyFourHour) text += hour >= 12 ? " PM" : " AM";
  return text;
}

std::string TimeStampToEngineText(bool twentyFourHour, const TTimeStamp& stamp) {
  return DayNumberToEngineText(stamp.Date) + ' ' + MillisecondsToEngineText(twentyFourHour, stamp.Time);
}

std::string DateToEngineText(TDateTime value) { return DayNumberToEngineText(DateTimeToTimeStamp(value).Date); }

std::string TimeToEngineText(bool twentyFourHour, TDateTime value) {
  return MillisecondsToEngineText(twentyFourHour, DateTimeToTimeStamp(value).Time);
}

std::string DateTimeToEngineText(bool twentyFourHour, TDateTime value) {
  return TimeStampToEngineText(twentyFourHour, DateTimeToTimeStamp(value));
}

std::string BooleanToEngineText(bool value) { return value ? "True" : "False"; }

std::string FloatToEngineText(double value) { return FloatToText(value); }

std::string FloatToExactEngineText(double value) {
  // Zero is handled apart because -0 and 0 compare equal, so the read-back test below could not
  // notice a lost sign.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Where the text shown reads back exactly, the exported text is the same.
  std::string text = FloatToText(value);
  double back = 0;
  // A NaN never equals itself, so it fails this test and goes to FloatToRoundTripText.
  if (TryTextToFloat(text, back) && back == value) return text;
  return FloatToRoundTripText(value);
}

std::string CurrencyToEngineText(Currency value) { return CurrencyToText(value); }

bool ConvertDateTimeTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType) {
  // For a date or time the parser sets only the half of the stamp that is stored afterwards.
  return ConvertTextInPlace(buffer, dataType, [dataType](std::string_view text, TTimeStamp& stamp) {
    switch (dataType) {
      case TDataType::Date: return TryEngineTextToDayNumber(text, stamp.Date);
      case TDataType::Time: return TryEngineTextToMilliseconds(text, stamp.Time);
      default: return TryEngineTextToTimeStamp(text, stamp);
    }
  });
}

// ---------------------------------------------------------------------------
// Value-text tests of the engine forms

bool IsBooleanText(std::string_view text) {
  // Like the three tests below, this runs the real parser and drops the value, so test and
  // conversion accept the same texts.
  bool value = false;
  return TryStrToEngineBoolean(text, value);
}

bool IsEngineDateText(std::string_view text) {
  std::int32_t dayNumber = 0;
  return TryEngineTextToDayNumber(text, dayNumber);
}

bool IsEngineTimeText(std::string_view text) {
  std::int32_t milliseconds = 0;
  return TryEngineTextToMilliseconds(text, milliseconds);
}

bool IsEngineDateTimeText(std::string_view text) {
  TTimeStamp stamp;
  return TryEngineTextToTimeStamp(text, stamp);
}

// ---------------------------------------------------------------------------
// Formatted family

const TFormatSettings& TransferFormatSettings() {
  // Built once on first use, even when several threads arrive together. Fields other than the two
  // separators keep the defaults of TFormatSettings.
  static const TFormatSettings settings = [] {
    TFormatSettings literal;
    literal.DateSeparator = "/";
    literal.TimeSeparator = ":";
    return literal;
  }();
  return settings;
}

TDateTime StrToDateFormatted(std::string_view text, std::string_view dateFormat, const TFormatSettings& settings) {
  std::int32_t dayNumber = 0;
  if (!ParseDateFormatted(text, dateFormat, settings, dayNumber)) RaiseConvertError(text, "date");
  return EngineDateToDateTime(dayNumber);
}

TDateTime StrToTimeFormatted(std::string_view text, std::string_view timeFormat) {
  std::int32_t milliseconds = 0;
  if (!ParseTimeFormatted(text, timeFormat, milliseconds)) RaiseConvertError(text, "time");
  return EngineTimeToDateTime(milliseconds);
}

TDateTime StrToDateTimeFormatted(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                                 const TFormatSettings& settings) {
  const std::size_t blank = text.find(' ');
  const std::string_view datePart = text.substr(0, blank);
  const std::string_view timePart = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  // A missing half is reported with the whole text. When both halves are present, a bad one is
  // reported on its own by the date or time function called below.
  if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty())
    RaiseConvertError(text, "date and time");
  return ComposeDateTime(StrToDateFormatted(datePart, dateFormat, settings), StrToTimeFormatted(timePart, timeFormat));
}

bool ConvertFormattedTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType, std::string_view dateFormat,
                                 std::string_view timeFormat, const TFormatSettings& settings) {
  // Capturing by reference is sound because ConvertTextInPlace calls the parser before it returns
  // and does not keep it.
  return ConvertTextInPlace(buffer, dataType, [&](std::string_view text, TTimeStamp& stamp) {
    switch (dataType) {
      case TDataType::Date: return ParseDateFormatted(text, dateFormat, settings, stamp.Date);
      case TDataType::Time: return ParseTimeFormatted(text, timeFormat, stamp.Time);
      default: return ParseDateTimeFormatted(text, dateFormat, timeFormat, settings, stamp);
    }
  });
}

bool FormatDateTimeValue(std::span<std::uint8_t> buffer, TDataType dataType, std::string_view dateFormat,
                         std::string_view timeFormat, const TFormatSettings& settings) {
  const std::size_t size = StoredDateTimeSize(dataType);
  if (size == 0) return true;
  TTimeStamp stamp;
  // The value is loaded into stamp before the text overwrites its bytes. A short buffer or an
  // impossible value leaves an empty text.
  if (buffer.size() < size || !LoadDateTimeValue(buffer, dataType, stamp)) return FailWithEmptyText(buffer);
  const TDateTime value = TimeStampToDateTime(stamp);
  std::string text;
  switch (dataType) {
    case TDataType::Date: text = FormatDateTime(dateFormat, value, settings); break;
    case TDataType::Time: text = FormatDateTime(timeFormat, value, settings); break;
    default: text = FormatDateTime(dateFormat, value, settings) + ' ' + FormatDateTime(timeFormat, value, settings);
  }
  // The buffer must hold the text, not just the value: a date stored in 4 bytes needs 11 for
  // "2024-03-05" and its terminator.
  return StoreText(buffer, text);
}

bool TextToFloatWithDecimal(std::string_view text, char decimal, double& value) {
  std::string normal;
  // value is parsed only from a text whose decimal character was accepted.
  return NormalizeDecimal(text, decimal, normal) && TryTextToFloat(normal, value);
}

bool TextToCurrencyWithDecimal(std::string_view text, char decimal, Currency& value) {
  std::string normal;
  return NormalizeDecimal(text, decimal, normal) && TryTextToCurrency(normal, value);
}

std::string FloatToTextWithDecimal(double value, char decimal) {
  // The exact form is used, so the text keeps the value's full precision; only its point is
  // exchanged.
  return WithDecimal(FloatToExactEngineText(value), decimal);
}

std::string CurrencyToTextWithDecimal(Currency value, char decimal) {
  return WithDecimal(CurrencyToText(value), decimal);
}

bool ConvertNumberTextInPlace(std::span<std::uint8_t> buffer, TDataType dataType, std::uint8_t scale, char decimal) {
  if (dataType == TDataType::Float) {
    if (buffer.size() < FloatValueSize) return false;
    double value = 0;
    // The parsed number goes to a local first, because the text still occupies the bytes that
    // StoreDouble writes. A failed conversion stores 0.
    const bool converted = TextToFloatWithDecimal(BufferText(buffer), decimal, value);
    StoreDouble(buffer, converted ? value : 0.0);
    return converted;
  }
  if (dataType == TDataType::Bcd) {
    if (buffer.size() < BcdRecordSize) return false;
    Currency value = 0;
    TBcd bcd;
    // The text passes through Currency on its way to BCD, and scale is applied in the second step.
    // If either step fails, a default TBcd is stored instead.
    const bool converted =
        TextToCurrencyWithDecimal(BufferText(buffer), decimal, value) && CurrencyToBcd(value, bcd, scale);
    (converted ? bcd : TBcd{}).ToBytes(buffer.first<BcdRecordSize>());
    return converted;
  }
  // Other types need no conversion, so the untouched buffer counts as success.
  return true;
}

bool FormatNumberValue(std::span<std::uint8_t> buffer, TDataType dataType, char decimal) {
  if (dataType == TDataType::Float) {
    if (buffer.size() < FloatValueSize) return FailWithEmptyText(buffer);
    return StoreText(buffer, FloatToTextWithDecimal(LoadDouble(buffer), decimal));
  }
  if (dataType == TDataType::Bcd) {
    Currency value = 0;
    // The size is tested first because first<BcdRecordSize>() requires a span at least that long.
    if (buffer.size() < BcdRecordSize ||
        !BcdToCurrency(TBcd::FromBytes(std::span<const std::uint8_t>(buffer).first<BcdRecordSize>()), value))
      return FailWithEmptyText(buffer);
    return StoreText(buffer, CurrencyToTextWithDecimal(value, decimal));
  }
  return true;
}

}  // namespace brisel
