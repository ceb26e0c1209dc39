/*
 * Turns field definitions into their stored records and back, works out how many bytes a field
 * takes, and rewrites record values as index key bytes. The physical size has to be settled first,
 * because the key encoder uses it to bound both the value it reads and the key it writes. Encoding
 * a key yields a status rather than an error, so a search can use a clamped or rounded key, while
 * code that stores the key passes the status to CheckStoredFieldKey. Apart from two constant
 * built-in definitions there is no shared state; results go into the caller's buffers or are
 * returned.
 */
#include "engine/storage/formats/FieldTypes.h"

#include <algorithm>
#include <limits>

#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/lib/Numeric.h"
#include "engine/storage/engine/FileRegistry.h"

namespace brisel {
namespace {

namespace F = FieldDefOffsets;

// Width of the 64-bit integer that stands for a BCD value in a key; the record form is
// BcdRecordSize bytes, so the two sizes must not be mixed up.
constexpr std::uint16_t BcdKeySize = 8;

// Two-byte characters are UTF-16 code units, stored little-endian.
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Maps one unit on its own and keeps it as it is when the result would not fit a single unit.
// Halves of a surrogate pair pass through unchanged, so a text keeps its number of units and can
// be rewritten in place.
char16_t UpperCaseUnit(char16_t unit) {
  if (IsSurrogate(unit)) return unit;
  const char32_t upper = UpperCaseOf(unit);
  return (upper > 0xFFFF || IsSurrogate(upper)) ? unit : static_cast<char16_t>(upper);
}

// Copies the text of a two-byte character string up to and including its
// first zero unit.
void EncodeWideStringKey(std::span<std::uint8_t> value, std::span<std::uint8_t> key, bool caseInsensitive) {
  // Only whole units that fit both spans are handled. A field of Size 3 has 7 bytes: units start
  // at 0, 2 and 4, and the odd last byte is left alone.
  const std::size_t n = std::min(value.size(), key.size());
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    auto unit = static_cast<char16_t>(LoadUInt16(&value[i]));
    if (caseInsensitive) {
      unit = UpperCaseUnit(unit);
      // The upper-cased unit also goes back into value, so the caller's buffer changes along with
      // the key.
      StoreUInt16(&value[i], unit);
    }
    StoreUInt16(&key[i], unit);
    // Stopping after the zero unit keeps leftover bytes behind the terminator out of the key;
    // otherwise equal texts could get different keys.
    if (unit == 0) return;
  }
}

// The text ends at the first zero byte, or at the end of value when there is none. An empty value
// returns early and leaves the key as the caller prepared it.
void EncodeStringKey(std::span<std::uint8_t> value, std::span<std::uint8_t> key, bool caseInsensitive) {
  if (value.empty()) return;
  const auto* begin = value.data();
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, value.size()));
  const std::size_t length = zero ? static_cast<std::size_t>(zero - begin) : value.size();
  // Upper-cases in place. begin points at the same bytes, so the key below is built from the
  // changed text, and length stays valid because the byte count does not change.
  if (caseInsensitive) Utf8UpperCase(reinterpret_cast<char*>(value.data()), length);
  // The text, then zeros (its terminator among them) to the key's end.
  StringToKey(key.data(), key.size(), std::string_view(reinterpret_cast<const char*>(begin), length), false);
}

// Writes all eight key bytes on every path, so the caller must have checked that key has room for
// them. The amount counts ten-thousandths: 1.5 gives 15000 and Exact, while a value with a fifth
// significant decimal is rounded and reported as Inexact.
TFieldKeyStatus EncodeBcdKey(std::span<const std::uint8_t> value, std::uint8_t* key) {
  if (value.size() < BcdRecordSize) {
    Int64ToKey(key, 0);
    return TFieldKeyStatus::Malformed;
  }
  const TBcd bcd = TBcd::FromBytes(value.first<BcdRecordSize>());
  Currency amount = 0;
  switch (CheckedBcdToCurrency(bcd, amount)) {
    case TBcdConversion::Exact: Int64ToKey(key, amount); return TFieldKeyStatus::Exact;
    case TBcdConversion::Rounded: Int64ToKey(key, amount); return TFieldKeyStatus::Inexact;
    case TBcdConversion::OutOfRange:
      // The end of the key range keeps the order against every value that
      // does fit, for searches and ranges.
      if (bcd.IsNegative()) {
        // Several values too small to fit share this lowest key, so only the status tells them
        // apart from a value that really encodes to it.
        Int64ToKey(key, std::numeric_limits<std::int64_t>::min());
        return TFieldKeyStatus::BelowRange;
      }
      Int64ToKey(key, std::numeric_limits<std::int64_t>::max());
      return TFieldKeyStatus::AboveRange;
    case TBcdConversion::Malformed: break;
  }
  Int64ToKey(key, 0);
  return TFieldKeyStatus::Malformed;
}

bool IsKeyword(std::string_view text, std::string_view keyword) { return CompareShortText(text, keyword) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Short strings

std::string LoadShortString(std::span<const std::uint8_t> record, std::size_t offset) {
  // Besides avoiding a read past the end, this check keeps the subtraction on the next line from
  // wrapping below zero.
  if (offset >= record.size()) return {};
  // The length byte is limited by the record, not by the field's capacity. At offset 591 of a
  // 768-byte record 176 bytes remain after the length byte, so a length of 255 yields 176
  // characters.
  const std::size_t length = std::min<std::size_t>(record[offset], record.size() - offset - 1);
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), length);
}

// The caller must guarantee that offset + capacity + 1 bytes lie inside record; nothing here
// checks it.
void StoreShortString(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity, std::string_view text) {
  const std::string cut = CopyLeftChars(text, std::min(static_cast<std::int32_t>(capacity), MaxShortTextLength));
  // Clearing the whole field first removes the tail of a longer earlier text, so equal texts
  // always produce equal bytes.
  std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset), capacity + 1, std::uint8_t{0});
  // The length byte counts the bytes left after the cut, which can be fewer than capacity when a
  // multi-byte character would have been split.
  record[offset] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(record.data() + offset + 1, cut.data(), cut.size());
}

// ---------------------------------------------------------------------------
// Field definitions

void EncodeFieldDefinition(const TFieldDefinition& field, std::span<std::uint8_t, FieldDefinitionSize> dest) {
  // The last member ends at byte 691 (591 + 1 + 100), so bytes 692 to 767 are written by this fill
  // alone and stay zero.
  std::fill(dest.begin(), dest.end(), std::uint8_t{0});
  std::uint8_t* p = dest.data();
  StoreInt16(p + F::FieldNo, field.FieldNo);
  StoreShortString(dest, F::FieldName, MaxNameLength, field.FieldName);
  StoreShortString(dest, F::Description, MaxFieldTextLength, field.Description);
  p[F::DataType] = DataTypeByte(field.DataType);
  p[F::SubType] = SubTypeByte(field.SubType);
  StoreUInt16(p + F::Size, field.Size);
  p[F::Scale] = field.Scale;
  StoreUInt16(p + F::PhysicalSize, field.PhysicalSize);
  p[F::PhysicalScale] = field.PhysicalScale;
  StoreUInt16(p + F::Offset, field.Offset);
  p[F::Required] = field.Required ? 1 : 0;
  p[F::CharCase] = field.CharCase;
  StoreShortString(dest, F::MinValue, MaxFieldTextLength, field.MinValue);
  StoreShortString(dest, F::MaxValue, MaxFieldTextLength, field.MaxValue);
  StoreShortString(dest, F::DefaultValue, MaxFieldTextLength, field.DefaultValue);
  p[F::Compression] = field.Compression;
  p[F::Calculated] = field.Calculated ? 1 : 0;
  StoreUInt32(p + F::ExpressionSlot, field.ExpressionSlot);
  p[F::HiddenColumn] = field.HiddenColumn ? 1 : 0;
  StoreShortString(dest, F::Origin, MaxFieldTextLength, field.Origin);
  StoreInt16(p + F::SourceFieldNo, field.SourceFieldNo);
  StoreUInt16(p + F::FoundPosition, field.FoundPosition);
  StoreShortString(dest, F::SourceDatabase, MaxFieldTextLength, field.SourceDatabase);
}

// Decoding and encoding again need not give back the same bytes for a damaged record: a flag byte
// of 7 reads as true and is written as 1, and an overlong text is kept here but cut when written.
TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize> source) {
  const std::uint8_t* p = source.data();
  TFieldDefinition f;
  f.FieldNo = LoadInt16(p + F::FieldNo);
  f.FieldName = LoadShortString(source, F::FieldName);
  f.Description = LoadShortString(source, F::Description);
  // A byte that is no type reads as None, which the header checks refuse;
  // a byte that is no subtype refines nothing.
  DataTypeFromByte(p[F::DataType], f.DataType);
  SubTypeFromByte(p[F::SubType], f.SubType);
  f.Size = LoadUInt16(p + F::Size);
  f.Scale = p[F::Scale];
  f.PhysicalSize = LoadUInt16(p + F::PhysicalSize);
  f.PhysicalScale = p[F::PhysicalScale];
  f.Offset = LoadUInt16(p + F::Offset);
  f.Required = p[F::Required] != 0;
  f.CharCase = p[F::CharCase];
  f.MinValue = LoadShortString(source, F::MinValue);
  f.MaxValue = LoadShortString(source, F::MaxValue);
  f.DefaultValue = LoadShortString(source, F::DefaultValue);
  f.Compression = p[F::Compression];
  f.Calculated = p[F::Calculated] != 0;
  f.ExpressionSlot = LoadUInt32(p + F::ExpressionSlot);
  f.HiddenColumn = p[F::HiddenColumn] != 0;
  f.Origin = LoadShortString(source, F::Origin);
  f.SourceFieldNo = LoadInt16(p + F::SourceFieldNo);
  f.FoundPosition = LoadUInt16(p + F::FoundPosition);
  f.SourceDatabase = LoadShortString(source, F::SourceDatabase);
  return f;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// Members not named here keep their defaults.
const TFieldDefinition& RecordIDFieldDefinition() {
  static const TFieldDefinition field{.FieldNo = RecordIDFieldNo,
                                      .FieldName = "RecordID",
                                      .DataType = TDataType::Integer,
                                      .PhysicalSize = 4,
                                      .Offset = 5};
  return field;
}

const TFieldDefinition& RecordHashFieldDefinition() {
  static const TFieldDefinition field{.FieldNo = RecordHashFieldNo,
                                      .FieldName = "RecordHash",
                                      .DataType = TDataType::Bytes,
                                      .SubType = TSubType::RecordHash,
                                      .Size = RecordHashSize,
                                      .PhysicalSize = RecordHashSize,
                                      .Offset = 9};
  return field;
}

// ---------------------------------------------------------------------------
// Sizes

void UpdateFieldPhysicalSize(TFieldDefinition& field) {
  // Computed in 32 bits so that the limit at the end sees the true size. A two-byte character
  // field of Size 32768 gives 65537, which would wrap to 1 in 16 bits but is stored as 65535.
  std::int32_t size = field.Size;
  switch (field.DataType) {
    // The extra byte is a single byte for both kinds of text: Size 10 takes 11 bytes, or 21 with
    // two-byte characters.
    case TDataType::String: size = field.SubType == TSubType::WideChar ? 2 * size + 1 : size + 1; break;
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time: size = 4; break;
    case TDataType::Blob:
    case TDataType::Float:
    case TDataType::Timestamp:
    case TDataType::LargeInt: size = 8; break;
    case TDataType::Boolean:
    case TDataType::SmallInt:
    case TDataType::Word: size = 2; break;
    case TDataType::Bcd: size = static_cast<std::int32_t>(BcdRecordSize); break;
    default: break;
  }
  // A damaged declared size must not wrap around into a small one.
  field.PhysicalSize = static_cast<std::uint16_t>(std::min(size, 65535));
}

void UpdateFieldPhysicalScale(TFieldDefinition& field) { field.PhysicalScale = field.Scale; }

// Type, subtype, size and scale must be set before the two update calls, which derive from them.
// The field number and offset stay 0 for the caller to assign, and a long name is not cut until
// the definition is encoded.
TFieldDefinition MakeFieldDefinition(std::string_view name, TDataType type, TSubType subType, std::uint16_t size,
                                     std::uint8_t scale) {
  TFieldDefinition field;
  field.FieldName = std::string(name);
  field.DataType = type;
  field.SubType = subType;
  field.Size = size;
  field.Scale = scale;
  UpdateFieldPhysicalSize(field);
  UpdateFieldPhysicalScale(field);
  return field;
}

// PhysicalSize must already be up to date. A BCD field answers 8 whatever its record size is.
std::uint16_t FieldKeySize(const TFieldDefinition& field) {
  return field.DataType == TDataType::Bcd ? BcdKeySize : field.PhysicalSize;
}

// ---------------------------------------------------------------------------
// Key form

TFieldKeyStatus EncodeFieldKey(const TFieldDefinition& field, std::span<std::uint8_t> value,
                               std::span<std::uint8_t> keyField, TLocaleId, bool caseInsensitive) {
  // Without room for the presence byte, the size minus one below would wrap and subspan(1) would
  // be invalid.
  if (keyField.empty()) return TFieldKeyStatus::Exact;
  // A caller's buffer may be larger than the field; bytes beyond the physical size must not reach
  // the key.
  value = value.first(std::min<std::size_t>(value.size(), field.PhysicalSize));
  // The presence byte at keyField[0] is skipped and left to the caller.
  const std::span<std::uint8_t> key =
      keyField.subspan(1, std::min<std::size_t>(keyField.size() - 1, FieldKeySize(field)));
  // Every fixed-width form needs its whole value and key; a shorter span
  // (a caller's mistake) leaves the key zero.
  auto fits = [&](std::size_t width) { return value.size() >= width && key.size() >= width; };

  switch (field.DataType) {
    case TDataType::String:
      // Upper-casing never changes a text's byte length; every locale maps
      // case the same way.
      if (field.SubType == TSubType::WideChar)
        EncodeWideStringKey(value, key, caseInsensitive);
      else
        EncodeStringKey(value, key, caseInsensitive);
      return TFieldKeyStatus::Exact;
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time:
      // Stored integers are little-endian and would sort wrongly byte by byte: 256 is 00 01 00 00
      // and would come before 1, which is 01 00 00 00. The fixed-width types therefore go through
      // a conversion to key form.
      if (fits(IntegerKeySize)) IntegerToKey(LoadInt32(value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::SmallInt:
      if (fits(SmallIntKeySize)) SmallIntToKey(LoadInt16(value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::Boolean:
    case TDataType::Word:
      if (fits(WordKeySize)) WordToKey(LoadUInt16(value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::Float:
    case TDataType::Timestamp:
      if (fits(FloatKeySize)) FloatToKey(key.data(), LoadDouble(value.data()));
      return TFieldKeyStatus::Exact;
    case TDataType::Bcd:
      // No key byte is written here, but the status is Malformed instead of Exact, so
      // CheckStoredFieldKey refuses the key. A value that is too short is caught in EncodeBcdKey.
      if (key.size() < BcdKeySize) return TFieldKeyStatus::Malformed;
      return EncodeBcdKey(value, key.data());
    case TDataType::LargeInt:
      if (fits(Int64KeySize)) Int64ToKey(key.data(), LoadInt64(value.data()));
      return TFieldKeyStatus::Exact;
    // The remaining types, Bytes, VarBytes and Blob among them, go in as raw bytes, and a shorter
    // value leaves the rest of the key untouched.
    default: std::copy_n(value.begin(), std::min(value.size(), key.size()), key.begin()); return TFieldKeyStatus::Exact;
  }
}

void CheckStoredFieldKey(TFieldKeyStatus status, const TErrorNames& names) {
  switch (status) {
    case TFieldKeyStatus::Exact: return;
    // The cases have no break and rely on RaiseError not returning; otherwise control would run on
    // into the next case.
    case TFieldKeyStatus::BelowRange: RaiseError(BRISEL_MINVALERR, names);
    case TFieldKeyStatus::AboveRange: RaiseError(BRISEL_MAXVALERR, names);
    case TFieldKeyStatus::Inexact:
    case TFieldKeyStatus::Malformed: break;
  }
  RaiseError(BRISEL_SEARCHCOLREQD, names);
}

bool IsValidFieldValueText(std::string_view text, TDataType dataType) {
  // Text and byte types come before the empty check and the switch because they accept anything.
  if (dataType == TDataType::String || dataType == TDataType::Bytes || dataType == TDataType::VarBytes) return true;
  // An empty text passes for every type, even Blob, which refuses all others below.
  if (text.empty()) return true;
  switch (dataType) {
    case TDataType::Blob: return false;
    case TDataType::Date: return IsKeyword(text, "CURRENT_DATE") || IsEngineDateText(text);
    case TDataType::Time: return IsKeyword(text, "CURRENT_TIME") || IsEngineTimeText(text);
    case TDataType::Timestamp:
      // A timestamp also takes a date alone or a time alone, as a keyword or as a literal.
      return IsKeyword(text, "CURRENT_TIMESTAMP") || IsKeyword(text, "CURRENT_DATE") ||
             IsKeyword(text, "CURRENT_TIME") || IsEngineDateText(text) || IsEngineDateTimeText(text) ||
             IsEngineTimeText(text);
    case TDataType::SmallInt: return IsSmallIntText(text);
    case TDataType::Integer: return IsIntegerText(text);
    case TDataType::Word: return IsWordText(text);
    case TDataType::LargeInt: return IsLargeIntText(text);
    case TDataType::Boolean: return IsBooleanText(text);
    case TDataType::Float: return IsFloatText(text);
    case TDataType::Bcd: return IsCurrencyText(text);
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Comparators

int CompareCollationChars(TLocaleId locale, std::string_view c1, std::string_view c2) {
  return CompareLocaleChars(locale, c1, c2);
}

int CompareLocaleNames(std::string_view a, std::string_view b) {
  // The order in which the engine lists its locales: English collation,
  // letter case counting, and names it finds equal by their bytes.
  constexpr TLocaleId english = MakeLocaleId(MakeLanguageId(0x09, 0x01), 0);
  const int c = LocaleCompareStr(english, a, b, false, 0);
  // The byte comparison breaks ties, so 0 comes back only for identical names and two names that
  // collate as equal still have a fixed order.
  return c != 0 ? c : CompareOrdered(a, b);
}

// Shares its rule with CompareDirectoryTableName, so both lists order names alike.
int CompareRegisteredFileName(std::string_view searchName, std::string_view fileName) {
  return CompareFileNames(searchName, fileName);
}

int CompareDirectoryTableName(std::string_view searchName, std::string_view tableName) {
  return CompareFileNames(searchName, tableName);
}

int CompareTableSlotOrder(std::optional<std::int32_t> a, std::optional<std::int32_t> b) noexcept {
  // An absent slot counts as false and sorts before a present one: none against 3 gives -1, and
  // none against none gives 0. Both values are read only after this check.
  if (!a || !b) return CompareOrdered(a.has_value(), b.has_value());
  return CompareOrdered(*a, *b);
}

}  // namespace brisel
