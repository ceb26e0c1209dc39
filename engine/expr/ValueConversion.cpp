/*
 * Converts single values between the engine's data types, for record fields, constants and
 * expression nodes. Numbers, dates and times pass through one intermediate form: raw bytes or text
 * are decoded into a TValue, which is then encoded in the destination's layout. ConvertFieldValue
 * does this in place and fails on a value that does not fit, while ConvertConstantValue writes to
 * separate storage and limits numbers to the destination's range, telling through lossy that it
 * did. AssignConvertedValue brings expression nodes to the field conversion over a scratch buffer
 * and turns a failure into NULL.
 */
#include "engine/expr/ValueConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/TextValues.h"

namespace brisel {
namespace {

using DT = TDataType;

// The engine timestamp of the date-time zero, the value a text that is no
// timestamp converts to.
constexpr double ZeroDateTimestamp = static_cast<double>(std::int64_t{DateDelta} * MSecsPerDay);

constexpr bool IsBytesType(TDataType type) { return type == DT::Bytes || type == DT::VarBytes; }

// Both ends belong to the range.
struct TIntegerRange {
  std::int64_t Min;
  std::int64_t Max;
};

// The default serves LargeInt; a type that is no integer would get the 64-bit range too, so
// callers pass integer types only.
constexpr TIntegerRange IntegerRange(TDataType type) {
  switch (type) {
    case DT::SmallInt: return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case DT::Word: return {0, std::numeric_limits<std::uint16_t>::max()};
    case DT::Integer: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  }
}

// A value taken out of its raw layout, so that the buffer it came from can
// be overwritten.
struct TValue {
  // Class tells which of the members below carries the value; the others keep their defaults and
  // mean nothing.
  enum class TClass : std::uint8_t { Integer, Float, Currency, Day, Milliseconds, Timestamp } Class = TClass::Integer;
  bool IsBoolean = false;    // an Integer of 0 or 1 that reads "True" or "False"
  std::int64_t Integer = 0;  // Integer, Day, Milliseconds
  double Float = 0;          // Float, Timestamp
  Currency Money = 0;
};

TValue IntegerValue(std::int64_t v) { return {.Class = TValue::TClass::Integer, .Integer = v}; }

// Reads a fixed-width raw value; False for a malformed BCD record and for
// types that are not fixed-width.
bool DecodeFixed(TDataType type, const std::uint8_t* at, TValue& value) {
  using C = TValue::TClass;
  switch (type) {
    // Any nonzero word counts as true and is folded to 1, so later steps can rely on 0 or 1.
    case DT::Boolean:
      value = IntegerValue(LoadUInt16(at) != 0);
      value.IsBoolean = true;
      return true;
    case DT::SmallInt: value = IntegerValue(LoadInt16(at)); return true;
    // Word is widened without a sign: the bytes FF FF give 65535 here, but -1 when read as a
    // SmallInt.
    case DT::Word: value = IntegerValue(LoadUInt16(at)); return true;
    case DT::Integer: value = IntegerValue(LoadInt32(at)); return true;
    case DT::LargeInt: value = IntegerValue(LoadInt64(at)); return true;
    case DT::Float: value = {.Class = C::Float, .Float = LoadDouble(at)}; return true;
    // The class is set before the digits are read, so after a False the value is half filled and
    // must not be used.
    case DT::Bcd: value = {.Class = C::Currency}; return LoadBcdValue(at, value.Money);
    case DT::Date: value = {.Class = C::Day, .Integer = LoadInt32(at)}; return true;
    case DT::Time: value = {.Class = C::Milliseconds, .Integer = LoadInt32(at)}; return true;
    case DT::Timestamp: value = {.Class = C::Timestamp, .Float = LoadDouble(at)}; return true;
    case DT::None:
    case DT::String:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes: return false;
  }
  return false;
}

// Parses text as the destination type asks.
bool DecodeText(std::string_view text, TDataType destType, TValue& value) {
  using C = TValue::TClass;
  // The destination picks the parser, not the look of the text: "12" becomes a whole number for
  // Integer and a Currency for Bcd.
  switch (destType) {
    case DT::Date: {
      std::int32_t day = 0;
      if (!TryEngineTextToDayNumber(text, day)) return false;
      value = {.Class = C::Day, .Integer = day};
      return true;
    }
    case DT::Time: {
      std::int32_t mSecs = 0;
      if (!TryEngineTextToMilliseconds(text, mSecs)) return false;
      value = {.Class = C::Milliseconds, .Integer = mSecs};
      return true;
    }
    case DT::Timestamp: {
      TTimeStamp stamp;
      if (!TryEngineTextToTimeStamp(text, stamp)) return false;
      value = {.Class = C::Timestamp, .Float = TimeStampToEngineTimestamp(stamp)};
      return true;
    }
    case DT::Boolean: {
      bool b = false;
      if (!TryStrToEngineBoolean(text, b)) return false;
      value = IntegerValue(b);
      return true;
    }
    // The narrower types are parsed as 32-bit numbers too, and their own range is checked only by
    // EncodeValue: "70000" for a Word passes here and is refused there, above 65535.
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer: {
      std::int32_t i = 0;
      if (!TryTextToInt(text, i)) return false;
      value = IntegerValue(i);
      return true;
    }
    case DT::LargeInt: {
      std::int64_t i = 0;
      if (!TryTextToInt64(text, i)) return false;
      value = IntegerValue(i);
      return true;
    }
    case DT::Float: {
      double f = 0;
      if (!TryTextToFloat(text, f)) return false;
      value = {.Class = C::Float, .Float = f};
      return true;
    }
    case DT::Bcd: {
      value = {.Class = C::Currency};
      return TryTextToCurrency(text, value.Money);
    }
    default: return false;
  }
}

// The pairs of different types that ConvertFieldValue converts, besides
// those with a BLOB, Bytes or VarBytes side (handled before).
bool IsConvertedPair(TDataType source, TDataType dest) {
  // The destinations open to a number or a Boolean, String aside. A text source has the date and
  // time types besides.
  const bool numeric = dest == DT::Boolean || IsIntegerType(dest) || dest == DT::Float || dest == DT::Bcd;
  switch (source) {
    case DT::String: return numeric || dest == DT::Date || dest == DT::Time || dest == DT::Timestamp;
    case DT::Boolean:
    case DT::SmallInt:
    case DT::Integer:
    case DT::Word:
    case DT::LargeInt:
    case DT::Float:
    case DT::Bcd: return numeric || dest == DT::String;
    // A day and a time of day have no direct conversion into each other; each goes to text or to a
    // timestamp, and a timestamp gives back either part.
    case DT::Date:
    case DT::Time: return dest == DT::String || dest == DT::Timestamp;
    case DT::Timestamp: return dest == DT::String || dest == DT::Date || dest == DT::Time;
    case DT::None:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes: return false;
  }
  return false;
}

// Splits a timestamp into day and time, refusing days outside the supported range, so that
// TextOfValue formats only dates within it.
bool TimestampParts(double milliseconds, TTimeStamp& stamp) {
  return TryEngineTimestampToTimeStamp(milliseconds, stamp) && stamp.Date >= MinDayNumber && stamp.Date <= MaxDayNumber;
}

// False when a day, time or timestamp lies outside what its text form can show; numbers and
// Booleans always have a text.
bool TextOfValue(const TValue& v, std::string& text) {
  using C = TValue::TClass;
  switch (v.Class) {
    case C::Integer: text = v.IsBoolean ? BooleanToEngineText(v.Integer != 0) : Int64ToText(v.Integer); return true;
    case C::Float: text = FloatToEngineText(v.Float); return true;
    case C::Currency: text = CurrencyToEngineText(v.Money); return true;
    case C::Day:
      if (v.Integer < MinDayNumber || v.Integer > MaxDayNumber) return false;
      text = DayNumberToEngineText(static_cast<std::int32_t>(v.Integer));
      return true;
    case C::Milliseconds:
      // A time runs from 0 up to, but not including, a whole day: MSecsPerDay itself is refused,
      // as it would already be midnight of the next day.
      if (v.Integer < 0 || v.Integer >= MSecsPerDay) return false;
      text = MillisecondsToEngineText(true, static_cast<std::int32_t>(v.Integer));
      return true;
    case C::Timestamp: {
      TTimeStamp stamp;
      if (!TimestampParts(v.Float, stamp)) return false;
      text = TimeStampToEngineText(true, stamp);
      return true;
    }
  }
  return false;
}

// The whole number in v, truncated toward zero.
bool IntegerOfValue(const TValue& v, std::int64_t& out) {
  switch (v.Class) {
    case TValue::TClass::Integer: out = v.Integer; return true;
    case TValue::TClass::Float: return TruncateToInt64(v.Float, out);
    // Integer division drops the decimals toward zero, as the Float case does: with four places
    // -1.5 is held as -15000 and gives -1, not -2.
    case TValue::TClass::Currency: out = v.Money / CurrencyScale; return true;
    default: return false;
  }
}

// False when the number has no currency form; out is then not to be used, and ClampedCurrency puts
// a limit in its place.
bool CurrencyOfValue(const TValue& v, Currency& out) {
  switch (v.Class) {
    case TValue::TClass::Integer: return Int64ToCurrency(v.Integer, out);
    case TValue::TClass::Float: return FloatToCurrency(v.Float, out);
    case TValue::TClass::Currency: out = v.Money; return true;
    default: return false;
  }
}

// Writes v in destType's layout at `at`, destSize bytes already zero. False
// (nothing written) when v does not fit the destination.
bool EncodeValue(const TValue& v, TDataType destType, std::uint8_t* at, std::uint16_t destSize, std::uint8_t scale) {
  using C = TValue::TClass;
  switch (destType) {
    case DT::String: {
      std::string text;
      // The extra byte is the terminator's, so a text of 10 bytes needs a field of 11. A longer
      // text fails instead of being cut, since a number missing its last digits would be another
      // number. The terminator itself is not written: it is one of the bytes the caller zeroed.
      if (!TextOfValue(v, text) || text.size() + 1 > destSize) return false;
      std::memcpy(at, text.data(), text.size());
      return true;
    }
    case DT::Boolean: {
      // The test is made on the unconverted value, so 0.25 is true although its whole part is 0.
      // NaN differs from 0.0 and is true as well.
      const bool nonZero = v.Class == C::Float      ? v.Float != 0.0
                           : v.Class == C::Currency ? v.Money != 0
                                                    : v.Integer != 0;
      StoreUInt16(at, nonZero ? 1 : 0);
      return true;
    }
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer:
    case DT::LargeInt: {
      std::int64_t i = 0;
      const TIntegerRange range = IntegerRange(destType);
      if (!IntegerOfValue(v, i) || i < range.Min || i > range.Max) return false;
      // The cast keeps the two's complement pattern. As i was checked against the type's range,
      // the high bytes left out of a narrower field hold nothing but copies of the sign.
      StoreUIntN(at, static_cast<std::uint64_t>(i), static_cast<std::size_t>(FixedValueWidth(destType)));
      return true;
    }
    case DT::Float: {
      const double f = v.Class == C::Float      ? v.Float
                       : v.Class == C::Currency ? static_cast<double>(CurrencyToFloat(v.Money))
                                                : static_cast<double>(v.Integer);
      StoreDouble(at, f);
      return true;
    }
    case DT::Bcd: {
      Currency money = 0;
      return CurrencyOfValue(v, money) && StoreBcdValue(money, scale, at);
    }
    case DT::Date:
    case DT::Time: {
      // The value of its own kind, or that part of a timestamp.
      const bool day = destType == DT::Date;
      TTimeStamp stamp;
      if (v.Class == (day ? C::Day : C::Milliseconds)) {
        // Nothing is lost in the cast, as days and milliseconds enter a TValue from 32-bit
        // numbers.
        StoreInt32(at, static_cast<std::int32_t>(v.Integer));
      } else if (v.Class == C::Timestamp && TryEngineTimestampToTimeStamp(v.Float, stamp)) {
        StoreInt32(at, day ? stamp.Date : stamp.Time);
      } else {
        return false;
      }
      return true;
    }
    case DT::Timestamp: {
      double ms = 0;
      if (v.Class == C::Timestamp) {
        ms = v.Float;
      } else if (v.Class == C::Day) {
        // A day becomes its midnight. The product is formed in 64 bits because a 32-bit one would
        // overflow after a few weeks' worth of milliseconds: day 30 is already 2,592,000,000.
        ms = static_cast<double>(v.Integer * MSecsPerDay);
      } else if (v.Class == C::Milliseconds) {
        // A time alone has no day, so it takes today's local date; the same input gives another
        // timestamp tomorrow.
        ms = static_cast<double>(std::int64_t{DateTimeToEngineDate(LocalToday())} * MSecsPerDay + v.Integer);
      } else {
        return false;
      }
      StoreDouble(at, ms);
      return true;
    }
    case DT::None:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes: return false;
  }
  return false;
}

// Cuts the text in a String field of sourceSize bytes to destSize bytes
// with its terminator, at a character boundary, zeroing what follows.
void CutTextField(std::uint8_t* at, std::uint16_t sourceSize, std::uint16_t destSize) {
  // With no room even for a terminator, destSize - 1u would wrap to a huge length and the fill
  // below would run from keep back to the start.
  if (destSize == 0) return;
  const auto* chars = reinterpret_cast<const char*>(at);
  // A text that fills its whole field has no terminator, so the search for one stops at the
  // field's size.
  const std::string_view text(chars, strnlen(chars, sourceSize));
  // One byte is kept back for the terminator. With "abcé" (5 bytes) cut to a field of 5, 4 bytes
  // are left, which would split the two-byte é; keep is 3 and the last two bytes become zero.
  const std::size_t keep = Utf8CutLength(text, destSize - 1u);
  std::fill(at + keep, at + destSize, std::uint8_t{0});
}

}  // namespace

// The range is tested before the cast because casting a floating value that does not fit is
// undefined in C++. The upper end is excluded, the largest 64-bit integer being 2^63 - 1. On
// False, whole is left as it was.
bool TruncateToInt64(Extended value, std::int64_t& whole) {
  // -2^63 and 2^63 are exact in a long double; NaN fails both tests.
  if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L)) return false;
  whole = static_cast<std::int64_t>(std::trunc(value));
  return true;
}

// Reads BcdRecordSize bytes from a bare pointer, so the caller must have checked that so many are
// there.
bool LoadBcdValue(const std::uint8_t* at, Currency& money) {
  return BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize>(at, BcdRecordSize), money);
}

bool StoreBcdValue(Currency money, std::uint8_t scale, std::uint8_t* at) {
  // A value that rounds beyond the currency range to fewer places would
  // make a record no reader takes back.
  Currency rounded = 0;
  TBcd bcd;
  // The rounding here only tests the range; CurrencyToBcd receives the unrounded money along with
  // the scale. With a scale of four or more there is nothing to round and the test is skipped.
  if ((scale < CurrencyDecimals && !RoundCurrencyToDecimals(scale, money, rounded)) ||
      !CurrencyToBcd(money, bcd, scale)) {
    return false;
  }
  // The record is written only after both checks, so a False leaves the bytes at `at` unchanged.
  bcd.ToBytes(std::span<std::uint8_t, BcdRecordSize>(at, BcdRecordSize));
  return true;
}

// Zero means that the type has no width of its own, which ConvertConstantValue and ReadFloatValue
// use to turn away texts, bytes and BLOBs.
std::int32_t FixedValueWidth(TDataType dataType) {
  switch (dataType) {
    case DT::String:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes: return 0;
    case DT::None:
    case DT::Date:
    case DT::Boolean:
    case DT::SmallInt:
    case DT::Integer:
    case DT::Float:
    case DT::Bcd:
    case DT::Time:
    case DT::Timestamp:
    case DT::Word:
    case DT::LargeInt: return DataTypeValueSize(dataType, TSubType::None);
  }
  return 0;
}

// The buffer holds the source on entry and the result on return. On False the destination's bytes
// are zero, with two exceptions: a buffer that is too small is not touched, and a text that is no
// date or timestamp leaves the date-time zero.
bool ConvertFieldValue(TDataType sourceType, std::uint16_t sourceSize, std::span<std::uint8_t> buffer,
                       std::uint8_t scale, std::uint16_t destSize, TDataType destType) {
  // The types' own widths count besides the given sizes, because fixed-width loads and stores move
  // the full width whatever sizeof the field the caller states: an Integer takes four bytes even
  // with a destSize of 2.
  const auto needed = static_cast<std::size_t>(
      std::max<std::int32_t>({sourceSize, destSize, FixedValueWidth(sourceType), FixedValueWidth(destType)}));
  if (buffer.size() < needed) return false;
  std::uint8_t* const at = buffer.data();
  auto fail = [&] {
    std::fill(at, at + destSize, std::uint8_t{0});
    return false;
  };

  if (sourceType == destType) {
    // A value of the same type already lies where it belongs; only a String going to a shorter
    // field needs work, to keep its terminator and its last character whole.
    if (sourceType == DT::String && destSize < sourceSize) CutTextField(at, sourceSize, destSize);
    return true;
  }
  if (sourceType == DT::Blob) return true;
  if (IsBytesType(sourceType)) {
    if (destType == DT::Blob) return fail();
    // A shortened value ends in a zero byte, which serves a String destination as terminator: from
    // 10 bytes to 4, at[3] is cleared and three source bytes remain.
    if (destSize < sourceSize && destSize > 0) at[destSize - 1] = 0;
    return true;
  }
  if (IsBytesType(destType)) {
    // The source bytes stay where they are; the destination's further bytes
    // are zero rather than left-overs.
    if (destSize > sourceSize) std::fill(at + sourceSize, at + destSize, std::uint8_t{0});
    return true;
  }
  if (!IsConvertedPair(sourceType, destType)) return fail();

  TValue value;
  if (sourceType == DT::String) {
    const auto* chars = reinterpret_cast<const char*>(at);
    if (!DecodeText(std::string_view(chars, strnlen(chars, sourceSize)), destType, value)) {
      // The order matters: fail() zeroes the destination and would wipe out the date-time zero
      // stored after it. The result is still False, so the caller can tell this default from a
      // converted date.
      fail();
      if (destType == DT::Date) StoreInt32(at, DateDelta);
      if (destType == DT::Timestamp) StoreDouble(at, ZeroDateTimestamp);
      return false;
    }
  } else if (!DecodeFixed(sourceType, at, value)) {
    return fail();
  }
  // The source may be overwritten only now that value holds its own copy. The zeros are what
  // EncodeValue counts on for a text's terminator and padding, and they are what stays behind when
  // it fails.
  std::fill(at, at + std::max<std::int32_t>(destSize, FixedValueWidth(destType)), std::uint8_t{0});
  return EncodeValue(value, destType, at, destSize, scale);
}

// ---------------------------------------------------------------------------
// Constants folded to a column's type

namespace {

// v limited to range; lossy set when that changed it.
std::int64_t Clamp(std::int64_t v, const TIntegerRange& range, bool& lossy) {
  if (v < range.Min || v > range.Max) {
    // The flag is only set, never cleared, so the losses of several steps add up;
    // ConvertConstantValue resets it once at its start.
    lossy = true;
    return v < range.Min ? range.Min : range.Max;
  }
  return v;
}

// The whole number in v for an integer destination, truncated toward zero
// and limited to range; False for NaN.
bool ClampedInteger(const TValue& v, const TIntegerRange& range, bool& lossy, std::int64_t& out) {
  switch (v.Class) {
    case TValue::TClass::Integer: out = Clamp(v.Integer, range, lossy); return true;
    case TValue::TClass::Currency:
      // A dropped fraction counts as a loss even within range: 2.5 is held as 25000, leaves a
      // remainder of 5000, and gives 2 with lossy set.
      if (v.Money % CurrencyScale != 0) lossy = true;
      out = Clamp(v.Money / CurrencyScale, range, lossy);
      return true;
    case TValue::TClass::Float: {
      // NaN has to go first: it compares false with both limits and would reach the truncation
      // below.
      if (std::isnan(v.Float)) return false;
      const double whole = std::trunc(v.Float);
      // An infinity equals its own truncation and passes this test; the limit tests below set the
      // flag for it.
      if (whole != v.Float) lossy = true;
      if (whole < static_cast<double>(range.Min)) {
        lossy = true;
        out = range.Min;
      } else if (whole >= static_cast<double>(range.Max) + 1.0) {
        lossy = true;
        out = range.Max;
      } else {
        std::int64_t i = 0;
        // whole lies in the 64-bit range here, so the truncation succeeds.
        if (!TruncateToInt64(whole, i)) return false;
        out = Clamp(i, range, lossy);
      }
      return true;
    }
    default: return false;
  }
}

// The currency value of v limited to the currency range; False for NaN.
bool ClampedCurrency(const TValue& v, bool& lossy, Currency& out) {
  if (CurrencyOfValue(v, out)) return true;
  if (v.Class == TValue::TClass::Float && std::isnan(v.Float)) return false;
  // The conversion failed, so the sign alone decides which limit stands in. Other classes are read
  // through Integer, so v must be a number here, as ConvertConstantValue makes sure.
  const bool negative = v.Class == TValue::TClass::Float ? v.Float < 0 : v.Integer < 0;
  out = negative ? std::numeric_limits<Currency>::min() : std::numeric_limits<Currency>::max();
  lossy = true;
  return true;
}

}  // namespace

// Folds a constant to another fixed-width type; source and dest are separate. True with lossy set
// means that dest holds the nearest value the conversion could give, not the constant itself, so a
// comparison with it may need care. False means that the pair or the value has no conversion.
bool ConvertConstantValue(TDataType sourceType, std::span<const std::uint8_t> source, TDataType destType, bool& lossy,
                          std::span<std::uint8_t> dest, std::uint8_t destScale) {
  lossy = false;
  const std::int32_t sourceWidth = FixedValueWidth(sourceType);
  const std::int32_t destWidth = FixedValueWidth(destType);
  // A width of 0 excludes texts, bytes and BLOBs. Spans longer than the width are accepted, and
  // only the width's bytes are used.
  if (sourceWidth == 0 || destWidth == 0 || source.size() < static_cast<std::size_t>(sourceWidth) ||
      dest.size() < static_cast<std::size_t>(destWidth)) {
    return false;
  }
  if (sourceType == destType) {
    std::copy_n(source.begin(), destWidth, dest.begin());
    return true;
  }
  TValue v;
  if (!DecodeFixed(sourceType, source.data(), v)) return false;
  using C = TValue::TClass;
  // This includes a Boolean source, which DecodeFixed reads as an Integer of 0 or 1.
  const bool fromNumber = v.Class == C::Integer || v.Class == C::Float || v.Class == C::Currency;
  switch (destType) {
    case DT::Date:
    case DT::Timestamp: {
      const bool listed = (destType == DT::Date && sourceType == DT::Timestamp) ||
                          (destType == DT::Timestamp && sourceType == DT::Date);
      // The value is built aside, so that a refused pair leaves dest untouched. EncodeValue
      // expects zeroed bytes, and eight are enough for the double of a timestamp.
      std::array<std::uint8_t, 8> out{};
      if (!listed || !EncodeValue(v, destType, out.data(), static_cast<std::uint16_t>(destWidth), 0)) return false;
      std::copy_n(out.begin(), destWidth, dest.begin());
      return true;
    }
    case DT::Boolean:
      if (!IsIntegerType(sourceType)) return false;
      StoreUInt16(dest.data(), v.Integer != 0 ? 1 : 0);
      return true;
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer:
    case DT::LargeInt: {
      std::int64_t i = 0;
      // Limits instead of failing, unlike a field conversion: a Float of 70000.5 for a Word gives
      // 65535 with lossy set.
      if (!fromNumber || !ClampedInteger(v, IntegerRange(destType), lossy, i)) return false;
      StoreUIntN(dest.data(), static_cast<std::uint64_t>(i), static_cast<std::size_t>(destWidth));
      return true;
    }
    case DT::Float:
      if (!IsIntegerType(sourceType) && sourceType != DT::Bcd) return false;
      StoreDouble(dest.data(), v.Class == C::Currency ? static_cast<double>(CurrencyToFloat(v.Money))
                                                      : static_cast<double>(v.Integer));
      return true;
    case DT::Bcd: {
      Currency money = 0;
      if (!(IsIntegerType(sourceType) || sourceType == DT::Float) || !ClampedCurrency(v, lossy, money)) return false;
      // Fewer places than the currency's four round the value; at the ends
      // of the range it is cut instead, so that it stays a currency value.
      Currency scaled = money;
      if (destScale < CurrencyDecimals && !RoundCurrencyToDecimals(destScale, money, scaled)) {
        scaled = TruncCurrencyToDecimals(destScale, money);
      }
      // The comparison covers rounding and cutting alike: 1.2345 at two places becomes 1.23, held
      // as 12300 instead of 12345, and is marked, while 1.2300 stays unmarked.
      if (scaled != money) lossy = true;
      return StoreBcdValue(scaled, destScale, dest.data());
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Values of expression nodes

std::string_view ValueText(const TExpToken& token) {
  // The stated size is held between 0 and the buffer's, so the view cannot reach past the storage.
  // It points into the token and is good only until that value is changed.
  const auto size = static_cast<std::size_t>(std::clamp(token.GetDataSize(), 0, token.GetBufferSize()));
  // The empty view still points somewhere, so that it can be copied from.
  if (token.IsNull || size == 0) return std::string_view("", 0);
  const auto* chars = reinterpret_cast<const char*>(token.GetValue());
  return {chars, strnlen(chars, size)};
}

// The value bytes are cleared along with setting the flag, so code that reads them without looking
// at IsNull finds zeros, not the former value.
void SetNullValue(TExpToken& token) {
  token.IsNull = true;
  const auto size = static_cast<std::size_t>(std::clamp(token.GetDataSize(), 0, token.GetBufferSize()));
  std::fill_n(token.GetValue(), size, std::uint8_t{0});
}

namespace {

// text into a String node of fixed size: cut at a character boundary to
// leave room for the terminator, zero-padded to the node's size.
void PutFixedText(TExpToken& target, std::string_view text) {
  // The node's size must be set before the call, as it decides how much is written. A size of 0
  // has no place for a terminator, and size - 1 would wrap.
  const auto size = static_cast<std::size_t>(std::max(target.GetDataSize(), 0));
  if (size == 0) return;
  const std::size_t keep = Utf8CutLength(text, size - 1);
  std::copy_n(text.data(), keep, target.GetValue());
  std::fill(target.GetValue() + keep, target.GetValue() + size, std::uint8_t{0});
}

// The size a target without one takes: its type's width, or for texts and
// bytes the larger of a field's and the source's.
std::int32_t TargetSize(const TExpToken& target, const TExpToken& source) {
  if (target.GetDataSize() > 0) return target.GetDataSize();
  const std::int32_t width = FixedValueWidth(target.DataType);
  return width > 0 ? width : std::max(source.GetDataSize(), DataTypeValueSize(target.DataType, target.SubType));
}

}  // namespace

// The branches go from special to general: untyped target, NULL, text into String, raw BLOB copy,
// then the field conversion. There is no result to check; a value that does not convert shows only
// as a NULL target.
void AssignConvertedValue(TExpToken& target, const TExpToken& source) {
  if (&target == &source) return;
  // An untyped target takes the source's value over unconverted, and skips the Boolean step at the
  // end.
  if (target.DataType == DT::None) {
    target.CopyValue(source);
    return;
  }
  if (source.IsNull) {
    if (target.DataType == DT::Blob) target.SetDataSize(1);
    SetNullValue(target);
  } else if (target.DataType == DT::String && (source.DataType == DT::String || source.DataType == DT::Blob)) {
    target.IsNull = false;
    // TargetSize has to be asked first, since it looks at the size the target already has;
    // PutFixedText then fills the size set here.
    target.SetDataSize(TargetSize(target, source));
    PutFixedText(target, ValueText(source));
  } else if (source.DataType == DT::Blob || target.DataType == DT::Blob) {
    target.IsNull = false;
    const std::int32_t size = std::max(source.GetDataSize(), 0);
    target.SetDataSize(size);
    std::copy_n(source.GetValue(), size, target.GetValue());
  } else {
    // ConvertFieldValue works in place; the scratch holds the larger of the
    // two values (a small one on the stack, the common case).
    constexpr std::int32_t maxFieldSize = std::numeric_limits<std::uint16_t>::max();
    // ConvertFieldValue takes 16-bit sizes. Without the limit, 65536 would turn into 0 in the cast
    // below.
    const std::int32_t sourceSize = std::clamp(source.GetDataSize(), 0, maxFieldSize);
    const std::int32_t destSize = std::min(TargetSize(target, source), maxFieldSize);
    const auto scratchSize = static_cast<std::size_t>(
        std::max({sourceSize, destSize, FixedValueWidth(source.DataType), FixedValueWidth(target.DataType)}));
    std::array<std::uint8_t, 1024> small{};
    std::vector<std::uint8_t> large;
    std::span<std::uint8_t> scratch(small);
    if (scratchSize > small.size()) {
      large.resize(scratchSize);
      scratch = large;
    }
    // Both lengths bound the copy, as the scratch may be larger than the source's storage or
    // smaller. What is not copied stays zero, in the array and in the vector alike.
    std::copy_n(source.GetValue(), std::min<std::size_t>(scratchSize, static_cast<std::size_t>(source.GetBufferSize())),
                scratch.begin());
    // The last byte of a String field is the terminator's place, so the parsers find an end even
    // when the source carries none.
    if (source.DataType == DT::String && sourceSize > 0) scratch[static_cast<std::size_t>(sourceSize) - 1] = 0;
    target.SetDataSize(destSize);
    if (ConvertFieldValue(source.DataType, static_cast<std::uint16_t>(sourceSize), scratch, target.Scale,
                          static_cast<std::uint16_t>(destSize), target.DataType)) {
      target.IsNull = false;
      std::copy_n(scratch.begin(), destSize, target.GetValue());
      // Bytes copied into a String of the same size arrive without a terminator, as
      // ConvertFieldValue adds one only when it shortens.
      if (target.DataType == DT::String && destSize > 0) target.GetValue()[destSize - 1] = 0;
    } else {
      SetNullValue(target);
    }
  }
  // A Boolean copied as it stands, or taken from Bytes, can carry any word, so the stored form is
  // made uniform here for every path but the untyped one.
  if (target.DataType == DT::Boolean) target.SetWord(NormalizeBoolean(target.GetWord()));
}

// The data type is not looked at, only the room for a record, so the caller must know that the
// token holds a BCD value.
bool ReadCurrencyValue(const TExpToken& token, Currency& money) {
  return token.GetBufferSize() >= static_cast<std::int32_t>(BcdRecordSize) && LoadBcdValue(token.GetValue(), money);
}

// Gives 0 for whatever is not a number, so a caller cannot tell that from a true zero and has to
// check the type itself if it matters. Boolean is named apart because DecodeFixed would hand it
// over as an Integer.
Extended ReadFloatValue(TDataType dataType, std::span<const std::uint8_t> value) {
  TValue v;
  const std::int32_t width = FixedValueWidth(dataType);
  if (width == 0 || value.size() < static_cast<std::size_t>(width) || dataType == DT::Boolean ||
      !DecodeFixed(dataType, value.data(), v)) {
    return 0;
  }
  switch (v.Class) {
    case TValue::TClass::Integer: return static_cast<Extended>(v.Integer);
    case TValue::TClass::Float: return v.Float;
    case TValue::TClass::Currency: return CurrencyToFloat(v.Money);
    default: return 0;
  }
}

// NULL is not tested; a token cleared by SetNullValue reads as 0 through its zeroed bytes.
Extended ReadFloatValue(const TExpToken& token) {
  return ReadFloatValue(token.DataType, {token.GetValue(), static_cast<std::size_t>(token.GetBufferSize())});
}

// Only integer types are read; a Float or Bcd gives 0, not its whole part.
std::int32_t ReadIntegerValue(TDataType dataType, std::span<const std::uint8_t> value) {
  if (!IsIntegerType(dataType) || value.size() < static_cast<std::size_t>(FixedValueWidth(dataType))) return 0;
  TValue v;
  if (!DecodeFixed(dataType, value.data(), v)) return 0;
  bool lossy = false;
  // A LargeInt beyond 32 bits is limited, not wrapped: 5,000,000,000 gives 2,147,483,647. The loss
  // is not reported.
  return static_cast<std::int32_t>(Clamp(v.Integer, IntegerRange(DT::Integer), lossy));
}

std::int32_t ReadIntegerValue(const TExpToken& token) {
  return ReadIntegerValue(token.DataType, {token.GetValue(), static_cast<std::size_t>(token.GetBufferSize())});
}

}  // namespace brisel
