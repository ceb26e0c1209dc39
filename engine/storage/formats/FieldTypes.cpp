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

constexpr std::uint16_t BcdKeySize = 8;

// Two-byte characters are UTF-16 code units, stored little-endian.
constexpr bool IsSurrogate(char32_t C) { return C >= 0xD800 && C <= 0xDFFF; }

char16_t UpperCaseUnit(char16_t Unit) {
  if (IsSurrogate(Unit)) return Unit;
  const char32_t upper = UpperCaseOf(Unit);
  return (upper > 0xFFFF || IsSurrogate(upper)) ? Unit : static_cast<char16_t>(upper);
}

// Copies the text of a two-byte character string up to and including its
// first zero unit.
void EncodeWideStringKey(std::span<std::uint8_t> Value, std::span<std::uint8_t> Key, bool CaseInsensitive) {
  const std::size_t n = std::min(Value.size(), Key.size());
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    auto unit = static_cast<char16_t>(LoadUInt16(&Value[i]));
    if (CaseInsensitive) {
      unit = UpperCaseUnit(unit);
      StoreUInt16(&Value[i], unit);
    }
    StoreUInt16(&Key[i], unit);
    if (unit == 0) return;
  }
}

void EncodeStringKey(std::span<std::uint8_t> Value, std::span<std::uint8_t> Key, bool CaseInsensitive) {
  if (Value.empty()) return;
  const auto* begin = Value.data();
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, Value.size()));
  const std::size_t length = zero ? static_cast<std::size_t>(zero - begin) : Value.size();
  if (CaseInsensitive) Utf8UpperCase(reinterpret_cast<char*>(Value.data()), length);
  // The text, then zeros (its terminator among them) to the key's end.
  StringToKey(Key.data(), Key.size(), std::string_view(reinterpret_cast<const char*>(begin), length), false);
}

TFieldKeyStatus EncodeBcdKey(std::span<const std::uint8_t> Value, std::uint8_t* Key) {
  if (Value.size() < BcdRecordSize) {
    Int64ToKey(Key, 0);
    return TFieldKeyStatus::Malformed;
  }
  const TBcd bcd = TBcd::FromBytes(Value.first<BcdRecordSize>());
  Currency value = 0;
  switch (CheckedBcdToCurrency(bcd, value)) {
    case TBcdConversion::Exact:
      Int64ToKey(Key, value);
      return TFieldKeyStatus::Exact;
    case TBcdConversion::Rounded:
      Int64ToKey(Key, value);
      return TFieldKeyStatus::Inexact;
    case TBcdConversion::OutOfRange:
      // The end of the key range keeps the order against every value that
      // does fit, for searches and ranges.
      if (bcd.IsNegative()) {
        Int64ToKey(Key, std::numeric_limits<std::int64_t>::min());
        return TFieldKeyStatus::BelowRange;
      }
      Int64ToKey(Key, std::numeric_limits<std::int64_t>::max());
      return TFieldKeyStatus::AboveRange;
    case TBcdConversion::Malformed:
      break;
  }
  Int64ToKey(Key, 0);
  return TFieldKeyStatus::Malformed;
}

bool IsKeyword(std::string_view Text, std::string_view Keyword) { return CompareShortText(Text, Keyword) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Short strings

std::string LoadShortString(std::span<const std::uint8_t> Record, std::size_t Offset) {
  if (Offset >= Record.size()) return {};
  const std::size_t length = std::min<std::size_t>(Record[Offset], Record.size() - Offset - 1);
  return std::string(reinterpret_cast<const char*>(Record.data() + Offset + 1), length);
}

void StoreShortString(std::span<std::uint8_t> Record, std::size_t Offset, std::size_t Capacity,
                      std::string_view Text) {
  const std::string cut = CopyLeftChars(Text, std::min(static_cast<std::int32_t>(Capacity), MaxShortTextLength));
  std::fill_n(Record.begin() + static_cast<std::ptrdiff_t>(Offset), Capacity + 1, std::uint8_t{0});
  Record[Offset] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(Record.data() + Offset + 1, cut.data(), cut.size());
}

// ---------------------------------------------------------------------------
// Field definitions

void EncodeFieldDefinition(const TFieldDefinition& Field, std::span<std::uint8_t, FieldDefinitionSize> Dest) {
  std::fill(Dest.begin(), Dest.end(), std::uint8_t{0});
  std::uint8_t* p = Dest.data();
  StoreInt16(p + F::FieldNo, Field.FieldNo);
  StoreShortString(Dest, F::FieldName, MaxNameLength, Field.FieldName);
  StoreShortString(Dest, F::Description, MaxFieldTextLength, Field.Description);
  p[F::DataType] = DataTypeByte(Field.DataType);
  p[F::SubType] = SubTypeByte(Field.SubType);
  StoreUInt16(p + F::Size, Field.Size);
  p[F::Scale] = Field.Scale;
  StoreUInt16(p + F::PhysicalSize, Field.PhysicalSize);
  p[F::PhysicalScale] = Field.PhysicalScale;
  StoreUInt16(p + F::Offset, Field.Offset);
  p[F::Required] = Field.Required ? 1 : 0;
  p[F::CharCase] = Field.CharCase;
  StoreShortString(Dest, F::MinValue, MaxFieldTextLength, Field.MinValue);
  StoreShortString(Dest, F::MaxValue, MaxFieldTextLength, Field.MaxValue);
  StoreShortString(Dest, F::DefaultValue, MaxFieldTextLength, Field.DefaultValue);
  p[F::Compression] = Field.Compression;
  p[F::Calculated] = Field.Calculated ? 1 : 0;
  StoreUInt32(p + F::ExpressionSlot, Field.ExpressionSlot);
  p[F::HiddenColumn] = Field.HiddenColumn ? 1 : 0;
  StoreShortString(Dest, F::Origin, MaxFieldTextLength, Field.Origin);
  StoreInt16(p + F::SourceFieldNo, Field.SourceFieldNo);
  StoreUInt16(p + F::FoundPosition, Field.FoundPosition);
  StoreShortString(Dest, F::SourceDatabase, MaxFieldTextLength, Field.SourceDatabase);
}

TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize> Source) {
  const std::uint8_t* p = Source.data();
  TFieldDefinition f;
  f.FieldNo = LoadInt16(p + F::FieldNo);
  f.FieldName = LoadShortString(Source, F::FieldName);
  f.Description = LoadShortString(Source, F::Description);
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
  f.MinValue = LoadShortString(Source, F::MinValue);
  f.MaxValue = LoadShortString(Source, F::MaxValue);
  f.DefaultValue = LoadShortString(Source, F::DefaultValue);
  f.Compression = p[F::Compression];
  f.Calculated = p[F::Calculated] != 0;
  f.ExpressionSlot = LoadUInt32(p + F::ExpressionSlot);
  f.HiddenColumn = p[F::HiddenColumn] != 0;
  f.Origin = LoadShortString(Source, F::Origin);
  f.SourceFieldNo = LoadInt16(p + F::SourceFieldNo);
  f.FoundPosition = LoadUInt16(p + F::FoundPosition);
  f.SourceDatabase = LoadShortString(Source, F::SourceDatabase);
  return f;
}

const TFieldDefinition& RecordIDFieldDefinition() {
  static const TFieldDefinition field = [] {
    TFieldDefinition f;
    f.FieldNo = RecordIDFieldNo;
    f.FieldName = "RecordID";
    f.DataType = TDataType::Integer;
    f.PhysicalSize = 4;
    f.Offset = 5;
    return f;
  }();
  return field;
}

const TFieldDefinition& RecordHashFieldDefinition() {
  static const TFieldDefinition field = [] {
    TFieldDefinition f;
    f.FieldNo = RecordHashFieldNo;
    f.FieldName = "RecordHash";
    f.DataType = TDataType::Bytes;
    f.SubType = TSubType::RecordHash;
    f.Size = RecordHashSize;
    f.PhysicalSize = RecordHashSize;
    f.Offset = 9;
    return f;
  }();
  return field;
}

// ---------------------------------------------------------------------------
// Sizes

void UpdateFieldPhysicalSize(TFieldDefinition& Field) {
  std::int32_t size = Field.Size;
  switch (Field.DataType) {
    case TDataType::String:
      size = Field.SubType == TSubType::WideChar ? 2 * size + 1 : size + 1;
      break;
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time:
      size = 4;
      break;
    case TDataType::Blob:
    case TDataType::Float:
    case TDataType::Timestamp:
    case TDataType::LargeInt:
      size = 8;
      break;
    case TDataType::Boolean:
    case TDataType::SmallInt:
    case TDataType::Word:
      size = 2;
      break;
    case TDataType::Bcd:
      size = static_cast<std::int32_t>(BcdRecordSize);
      break;
    default:
      break;
  }
  // A damaged declared size must not wrap around into a small one.
  Field.PhysicalSize = static_cast<std::uint16_t>(std::min(size, 65535));
}

void UpdateFieldPhysicalScale(TFieldDefinition& Field) { Field.PhysicalScale = Field.Scale; }

std::uint16_t FieldKeySize(const TFieldDefinition& Field) {
  return Field.DataType == TDataType::Bcd ? BcdKeySize : Field.PhysicalSize;
}

// ---------------------------------------------------------------------------
// Key form

TFieldKeyStatus EncodeFieldKey(const TFieldDefinition& Field, std::span<std::uint8_t> Value,
                               std::span<std::uint8_t> KeyField, TLocaleId, bool CaseInsensitive) {
  if (KeyField.empty()) return TFieldKeyStatus::Exact;
  Value = Value.first(std::min<std::size_t>(Value.size(), Field.PhysicalSize));
  const std::span<std::uint8_t> key =
      KeyField.subspan(1, std::min<std::size_t>(KeyField.size() - 1, FieldKeySize(Field)));
  // Every fixed-width form needs its whole value and key; a shorter span
  // (a caller's mistake) leaves the key zero.
  auto fits = [&](std::size_t Width) { return Value.size() >= Width && key.size() >= Width; };

  switch (Field.DataType) {
    case TDataType::String:
      // Upper-casing never changes a text's byte length; every locale maps
      // case the same way.
      if (Field.SubType == TSubType::WideChar)
        EncodeWideStringKey(Value, key, CaseInsensitive);
      else
        EncodeStringKey(Value, key, CaseInsensitive);
      return TFieldKeyStatus::Exact;
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time:
      if (fits(IntegerKeySize)) IntegerToKey(LoadInt32(Value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::SmallInt:
      if (fits(SmallIntKeySize)) SmallIntToKey(LoadInt16(Value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::Boolean:
    case TDataType::Word:
      if (fits(WordKeySize)) WordToKey(LoadUInt16(Value.data()), key.data());
      return TFieldKeyStatus::Exact;
    case TDataType::Float:
    case TDataType::Timestamp:
      if (fits(FloatKeySize)) FloatToKey(key.data(), LoadDouble(Value.data()));
      return TFieldKeyStatus::Exact;
    case TDataType::Bcd:
      if (key.size() < BcdKeySize) return TFieldKeyStatus::Malformed;
      return EncodeBcdKey(Value, key.data());
    case TDataType::LargeInt:
      if (fits(Int64KeySize)) Int64ToKey(key.data(), LoadInt64(Value.data()));
      return TFieldKeyStatus::Exact;
    default:
      std::copy_n(Value.begin(), std::min(Value.size(), key.size()), key.begin());
      return TFieldKeyStatus::Exact;
  }
}

void CheckStoredFieldKey(TFieldKeyStatus Status, const TErrorNames& Names) {
  switch (Status) {
    case TFieldKeyStatus::Exact:
      return;
    case TFieldKeyStatus::BelowRange:
      RaiseError(BRISEL_MINVALERR, Names);
    case TFieldKeyStatus::AboveRange:
      RaiseError(BRISEL_MAXVALERR, Names);
    case TFieldKeyStatus::Inexact:
    case TFieldKeyStatus::Malformed:
      break;
  }
  RaiseError(BRISEL_SEARCHCOLREQD, Names);
}

bool IsValidFieldValueText(std::string_view Text, TDataType DataType) {
  if (DataType == TDataType::String || DataType == TDataType::Bytes || DataType == TDataType::VarBytes) return true;
  if (Text.empty()) return true;
  switch (DataType) {
    case TDataType::Blob:
      return false;
    case TDataType::Date:
      return IsKeyword(Text, "CURRENT_DATE") || IsEngineDateText(Text);
    case TDataType::Time:
      return IsKeyword(Text, "CURRENT_TIME") || IsEngineTimeText(Text);
    case TDataType::Timestamp:
      return IsKeyword(Text, "CURRENT_TIMESTAMP") || IsKeyword(Text, "CURRENT_DATE") ||
             IsKeyword(Text, "CURRENT_TIME") || IsEngineDateText(Text) || IsEngineDateTimeText(Text) ||
             IsEngineTimeText(Text);
    case TDataType::SmallInt:
      return IsSmallIntText(Text);
    case TDataType::Integer:
      return IsIntegerText(Text);
    case TDataType::Word:
      return IsWordText(Text);
    case TDataType::LargeInt:
      return IsLargeIntText(Text);
    case TDataType::Boolean:
      return IsBooleanText(Text);
    case TDataType::Float:
      return IsFloatText(Text);
    case TDataType::Bcd:
      return IsCurrencyText(Text);
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Comparators

int CompareCollationChars(TLocaleId Locale, std::string_view C1, std::string_view C2) {
  return CompareLocaleChars(Locale, C1, C2);
}

int CompareLocaleNames(std::string_view A, std::string_view B) {
  // The order in which the engine lists its locales: English collation,
  // letter case counting, and names it finds equal by their bytes.
  constexpr TLocaleId English = MakeLocaleId(MakeLanguageId(0x09, 0x01), 0);
  const int c = LocaleCompareStr(English, A, B, false, 0);
  return c != 0 ? c : CompareOrdered(A, B);
}

int CompareRegisteredFileName(std::string_view SearchName, std::string_view FileName) {
  return CompareFileNames(SearchName, FileName);
}

int CompareDirectoryTableName(std::string_view SearchName, std::string_view TableName) {
  return CompareFileNames(SearchName, TableName);
}

int CompareTableSlotOrder(std::optional<std::int32_t> A, std::optional<std::int32_t> B) noexcept {
  if (!A || !B) return CompareOrdered(A.has_value(), B.has_value());
  return CompareOrdered(*A, *B);
}

}  // namespace brisel
