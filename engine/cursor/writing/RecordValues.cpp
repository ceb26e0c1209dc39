// A new record's defaults and the field constraints: the value texts of the
// table's field definitions turned into stored values, and stored values
// held against their minimum and maximum texts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/Numeric.h"
#include "engine/lib/OsLayer.h"
#include "engine/lib/TextValues.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

// Texts from the field definitions are parsed when they are used. InitRecordDefaults parses each
// default into a small buffer or a string and hands it to the field write. CheckConstraints reads
// the constrained fields back out and lets CheckFieldLimit parse the limit and order the stored
// value against it. Both sides share the date, time, timestamp and 64-bit integer helpers below,
// but the CURRENT_ keywords are looked for only in defaults. The one state kept between calls is
// the list of constrained positions, valid for one definition stamp and field count.
constexpr std::uint8_t MinimumLimit = 1;
constexpr std::uint8_t MaximumLimit = 2;

// Only text is folded, and only its letters a to z, so keyword must be passed in capitals. The
// size test comes first because std::equal is given no end for keyword. A text with blanks around
// the word does not match.
bool SameKeyword(std::string_view text, std::string_view keyword) {
  return text.size() == keyword.size() && std::equal(text.begin(), text.end(), keyword.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

std::int64_t TextToInt64(std::string_view text) {
  std::int64_t value = 0;
  if (!TryTextToInt64(text, value)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// The stored forms of the date and time texts, read without the detour
// through a floating date-time; a text that does not convert raises the
// converter's own error.
std::int32_t DayNumberOfText(std::string_view text) {
  std::int32_t dayNumber = 0;
  // A refusal here is not yet an error: the converter below gets the same text, and its result
  // counts when it accepts it.
  if (TryEngineTextToDayNumber(text, dayNumber)) return dayNumber;
  return DateTimeToEngineDate(StrToEngineDate(text));
}

std::int32_t MillisecondsOfText(std::string_view text) {
  std::int32_t milliseconds = 0;
  if (TryEngineTextToMilliseconds(text, milliseconds)) return milliseconds;
  return DateTimeToEngineTime(StrToEngineTime(text));
}

double EngineTimestampOfText(std::string_view text) {
  TTimeStamp stamp;
  if (TryEngineTextToTimeStamp(text, stamp)) return TimeStampToEngineTimestamp(stamp);
  return DateTimeToEngineTimestamp(StrToEngineDateTime(text));
}

// Text of the table's definitions is UTF-8; a two-byte-character String
// stores UTF-16 units. A malformed byte stands for itself, as the case
// mapping treats it.
std::vector<std::uint8_t> Utf16Bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  auto addUnit = [&bytes](std::uint32_t unit) {
    // Low byte first, the order in which LoadUInt16 takes the units apart again in Utf8OfUtf16.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8CharLength(text, i);
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // ASCII and malformed bytes both become one unit with the byte's own value. Stepping by one
    // here keeps the loop moving even for a length of 0.
    if (length <= 1) {
      addUnit(lead);
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC gives 2, then 0x82, then 0x20AC, stored as AC 20. The following bytes are
    // read without a bounds test, so this relies on Utf8CharLength counting only sequences that
    // lie whole in text.
    std::uint32_t point = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    // Points beyond 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its upper
    // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      addUnit(0xD800 | (point >> 10));
      addUnit(0xDC00 | (point & 0x3FF));
    } else {
      addUnit(point);
    }
    i += length;
  }
  return bytes;
}

// The reverse of Utf16Bytes for a stored field. The text ends at the first zero unit or at the end
// of the field, and an odd last byte is ignored.
std::string Utf8OfUtf16(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Picks the shortest UTF-8 form: 0x20AC is below 0x10000, so it takes three bytes, E2 82 AC.
  auto addPoint = [&text](std::uint32_t point) {
    if (point < 0x80) {
      text.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (point >> 6)));
      text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (point >> 12)));
      text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (point >> 18)));
      text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t unit = LoadUInt16(&bytes[2 * i]);
    if (unit == 0) break;
    // A high half counts as a pair only when a low half follows within the field: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips the low half. An unpaired half
    // falls through and is written as a point of its own.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = LoadUInt16(&bytes[2 * i + 2]);
      if (low >= 0xDC00 && low < 0xE000) {
        addPoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    addPoint(unit);
  }
  return text;
}

// The text a String field's stored bytes hold.
std::string StoredText(const TFieldDefinition& field, std::span<const std::uint8_t> value) {
  if (field.SubType == TSubType::WideChar) return Utf8OfUtf16(value);
  const auto* chars = reinterpret_cast<const char*>(value.data());
  // A text that fills the whole field has no terminating zero, so the search for one is bounded by
  // the field's size.
  return std::string(chars, strnlen(chars, value.size()));
}

// -1, 0 or 1 as value orders before, with or after limit.
template <class T>
int Order(T value, T limit) {
  return value < limit ? -1 : (limit < value ? 1 : 0);
}

// A BCD value beyond the currency range lies beyond every limit on its
// side of zero.
int BcdOrder(const TFieldDefinition& field, std::span<const std::uint8_t> value, std::string_view limit) {
  if (value.size() < BcdRecordSize) throw std::length_error("field value shorter than the field's stored form");
  const TBcd bcd = TBcd::FromBytes(value.first<BcdRecordSize>());
  // Both sides are compared as Currency, so the stored value has to pass through that range first.
  // Malformed bytes raise instead of being ordered.
  Currency amount = 0;
  const TBcdConversion conversion = CheckedBcdToCurrency(bcd, amount);
  if (conversion == TBcdConversion::Malformed)
    throw EConvertError("The stored value of the field '" + field.FieldName + "' is not a valid BCD value");
  // The sign alone decides here: a huge negative value fails a minimum and meets a maximum, a huge
  // positive one the reverse. The limit text is not parsed in this case.
  if (conversion == TBcdConversion::OutOfRange) return bcd.IsNegative() ? -1 : 1;
  return Order(amount, StrToEngineCurrency(limit));
}

}  // namespace

void TCursorWriting::ClearRecordBuffer(std::span<std::uint8_t> record) const {
  // The buffer may be longer than a record; bytes past RecordSize are left as they are.
  const auto size = static_cast<std::size_t>(Fields.RecordSize());
  if (record.size() < size) throw std::length_error("record buffer shorter than the cursor's record size");
  std::fill_n(record.begin(), size, std::uint8_t{0});
}

void TCursorWriting::InitRecordDefaults(std::span<std::uint8_t> record) {
  ClearRecordBuffer(record);
  TCursorFields& fields = Fields;
  // The buffer is already cleared at this point, so a table without defaults still yields a record
  // of nulls.
  if (!fields.HasDefaults()) return;
  // One reading of the clock, so that every field of the record gets the
  // same moment.
  bool haveNow = false;
  TTimeStamp now;
  // The clock is read only when a keyword first asks for it; later keywords in the same record get
  // the kept value.
  auto readNow = [&]() -> const TTimeStamp& {
    if (!haveNow) now = DateTimeToTimeStamp(LocalNow());
    haveNow = true;
    return now;
  };

  const std::int32_t count = fields.GetFieldCount();
  for (std::int32_t position = 1; position <= count; ++position) {
    const TFieldDefinition& field = fields.GetPhysicalFieldDefByPosition(position);
    const std::string_view text = field.DefaultValue;
    // Skipped fields keep the null that clearing gave them.
    if (text.empty() || field.DataType == TDataType::Blob) continue;
    // Large enough for every stored form below; the field write takes its
    // PhysicalSize bytes.
    std::array<std::uint8_t, BcdRecordSize> bytes{};
    std::string stringValue;
    // Each type tests only the keywords that make sense for it. Any other text, a keyword of
    // another type included, goes to that type's converter.
    switch (field.DataType) {
      case TDataType::String:
        // Unlike the clock, the GUID is not shared: two fields with this default each call
        // NewGuidText.
        stringValue = SameKeyword(text, "CURRENT_GUID") ? NewGuidText() : std::string(text);
        break;
      case TDataType::Date:
        StoreInt32(bytes.data(), SameKeyword(text, "CURRENT_DATE") ? readNow().Date : DayNumberOfText(text));
        break;
      case TDataType::Boolean: StoreUInt16(bytes.data(), StrToEngineBoolean(text) ? 1 : 0); break;
      case TDataType::SmallInt:
      // One 16-bit store serves both types, since only the reader decides on the sign: -1 for a
      // SmallInt and 65535 for a Word are both FF FF.
      case TDataType::Word: StoreUInt16(bytes.data(), static_cast<std::uint16_t>(TextToInt(text))); break;
      case TDataType::Integer: StoreInt32(bytes.data(), TextToInt(text)); break;
      case TDataType::Float: StoreDouble(bytes.data(), StrToEngineFloat(text)); break;
      case TDataType::Bcd:
        // The field's Scale is passed along, so a text that parses as currency can still be
        // refused for this field, and that refusal is raised as a conversion error.
        if (!CurrencyToBcdBytes(StrToEngineCurrency(text), bytes, field.Scale))
          throw EConvertError("'" + std::string(text) + "' is not a valid value with " + std::to_string(field.Scale) +
                              " decimals");
        break;
      case TDataType::Time:
        StoreInt32(bytes.data(), SameKeyword(text, "CURRENT_TIME") ? readNow().Time : MillisecondsOfText(text));
        break;
      case TDataType::Timestamp: {
        double stamp = 0;
        // CURRENT_DATE becomes midnight of the current day, as its time part is 0.
        if (SameKeyword(text, "CURRENT_TIMESTAMP"))
          stamp = TimeStampToEngineTimestamp(readNow());
        else if (SameKeyword(text, "CURRENT_DATE"))
          stamp = TimeStampToEngineTimestamp({.Time = 0, .Date = readNow().Date});
        else if (SameKeyword(text, "CURRENT_TIME"))
          // A time on its own lies on the day of date-time zero, as a time
          // text read as a timestamp does.
          stamp = TimeStampToEngineTimestamp({.Time = readNow().Time, .Date = DateDelta});
        else
          stamp = EngineTimestampOfText(text);
        StoreDouble(bytes.data(), stamp);
        break;
      }
      case TDataType::LargeInt: StoreInt64(bytes.data(), TextToInt64(text)); break;
      default:
        // No stored form is defined for the other types: the field stays
        // null.
        continue;
    }
    // String cases leave their result in stringValue and the others in bytes, so the type decides
    // which one is written. Wide strings are turned into UTF-16 units first.
    if (field.DataType != TDataType::String) {
      fields.WriteFieldValue(field, record, false, false, std::span<const std::uint8_t>(bytes));
    } else if (field.SubType == TSubType::WideChar) {
      const std::vector<std::uint8_t> units = Utf16Bytes(stringValue);
      fields.WriteFieldValue(field, record, false, false, std::span<const std::uint8_t>(units));
    } else {
      fields.WriteFieldValue(field, record, false, false, TextValue(stringValue));
    }
  }
}

// Fields are checked in position order and the first failure raises, so later fields are not
// looked at. The record itself is not changed.
void TCursorWriting::CheckConstraints(std::span<const std::uint8_t> record) const {
  const TCursorFields& fields = Fields;
  if (!fields.HasConstraints()) return;
  if (State.Table() == nullptr) return;
  const std::int32_t count = fields.GetFieldCount();
  const std::uint64_t stamp = State.Table()->DefinitionStamp();
  // A stamp of 0 means nothing is cached, so it forces a rebuild. With stamp 5 and 12 fields, the
  // first post fills the list and later posts reuse it until either number changes.
  if (ConstraintsStamp == 0 || ConstraintsStamp != stamp || ConstraintsFieldCount != count) {
    ConstrainedPositions.clear();
    for (std::int32_t position = 1; position <= count; ++position) {
      const TFieldDefinition& field = fields.GetPhysicalFieldDefByPosition(position);
      if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty())
        ConstrainedPositions.push_back(position);
    }
    // The stamp and count are set only once the list is complete. If the loop above throws, the
    // old pair stays and the next check under the new definitions builds the list again.
    ConstraintsStamp = stamp;
    ConstraintsFieldCount = count;
  }
  // Most values fit the buffer on the stack; a wider one takes the vector.
  std::array<std::uint8_t, 64> shortValue;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::vector<std::uint8_t> longValue;
  for (const std::int32_t position : ConstrainedPositions) {
    const TFieldDefinition& field = fields.GetPhysicalFieldDefByPosition(position);
    if (field.MinValue.empty() && field.MaxValue.empty()) {
      // Only required: the presence byte answers, no value is read.
      bool isNull = false;
      fields.ReadFieldValue(field, record, isNull, {});
      if (isNull) State.RaiseError(BRISEL_REQDERR, {.FieldName = field.FieldName});
      continue;
    }
    std::span<std::uint8_t> value;
    // A field of 64 bytes still uses the stack and one of 65 takes the vector, which is reused for
    // later wide fields of the same record.
    if (field.PhysicalSize <= shortValue.size()) {
      value = std::span<std::uint8_t>(shortValue).first(field.PhysicalSize);
    } else {
      longValue.resize(field.PhysicalSize);
      value = longValue;
    }
    // The buffers are shared between fields and shortValue starts uninitialised, so bytes the read
    // does not write must not hold an earlier field's value.
    std::fill(value.begin(), value.end(), std::uint8_t{0});
    bool isNull = false;
    fields.ReadFieldValue(field, record, isNull, value);
    // Null is tested before the limits, so an empty required String reports the missing value
    // rather than its minimum.
    if (field.Required && isNull) State.RaiseError(BRISEL_REQDERR, {.FieldName = field.FieldName});
    // A null String is compared as the empty text, so that a minimum can
    // demand a text; other null values have no order.
    if (isNull && field.DataType != TDataType::String) continue;
    // Zeros make StoredText return the empty text, whatever the read left in the buffer.
    if (isNull) std::fill(value.begin(), value.end(), std::uint8_t{0});
    // The minimum goes first: a value that breaks both limits is reported as below the minimum.
    if (!field.MinValue.empty() && !CheckFieldLimit(field.MinValue, MinimumLimit, field, value))
      State.RaiseError(BRISEL_MINVALERR, {.FieldName = field.FieldName});
    if (!field.MaxValue.empty() && !CheckFieldLimit(field.MaxValue, MaximumLimit, field, value))
      State.RaiseError(BRISEL_MAXVALERR, {.FieldName = field.FieldName});
  }
}

bool TCursorWriting::CheckFieldLimit(std::string_view limit, std::uint8_t kind, const TFieldDefinition& field,
                                     std::span<const std::uint8_t> value) const {
  if (kind != MinimumLimit && kind != MaximumLimit) return true;
  // Each load below reads a fixed number of bytes, so the span's length is tested before its
  // pointer is handed out.
  auto need = [&value](std::size_t size) {
    if (value.size() < size) throw std::length_error("field value shorter than the field's stored form");
    return value.data();
  };
  int order = 0;
  switch (field.DataType) {
    case TDataType::String: order = LocaleCompareStr(Fields.Locale(), StoredText(field, value), limit, false, 0); break;
    case TDataType::Date: order = Order(LoadInt32(need(4)), DayNumberOfText(limit)); break;
    // True maps to 0 and false to 1 on both sides. A maximum of true therefore admits only true
    // (false gives 1 against 0), and a minimum of false admits only false.
    case TDataType::Boolean:
      // True orders before false.
      order = Order(LoadUInt16(need(2)) == 0 ? 1 : 0, StrToEngineBoolean(limit) ? 0 : 1);
      break;
    // The value is widened rather than the limit narrowed, so a limit outside 16 bits keeps its
    // meaning: every SmallInt lies below a maximum of 40000.
    case TDataType::SmallInt: order = Order<std::int32_t>(LoadInt16(need(2)), TextToInt(limit)); break;
    // Read unsigned and compared in 64 bits, so FF FF is 65535 and a limit of -1 still lies below
    // every Word.
    case TDataType::Word: order = Order<std::int64_t>(LoadUInt16(need(2)), TextToInt(limit)); break;
    case TDataType::Integer: order = Order(LoadInt32(need(4)), TextToInt(limit)); break;
    case TDataType::Float: order = Order(LoadDouble(need(8)), StrToEngineFloat(limit)); break;
    case TDataType::Bcd: order = BcdOrder(field, value, limit); break;
    case TDataType::Time: order = Order(LoadInt32(need(4)), MillisecondsOfText(limit)); break;
    case TDataType::Timestamp: order = Order(LoadDouble(need(8)), EngineTimestampOfText(limit)); break;
    case TDataType::LargeInt: order = Order(LoadInt64(need(8)), TextToInt64(limit)); break;
    // The limit text is not even parsed for these types.
    default: return true;
  }
  // Limits are inclusive: an Integer 5 with a limit of 5 gives order 0, which meets it as a
  // minimum and as a maximum.
  return kind == MinimumLimit ? order >= 0 : order <= 0;
}

}  // namespace brisel
