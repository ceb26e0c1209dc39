/*
 * Converts between the engine's type and subtype bytes and the platform's field types, and fills a
 * field's description from its stored definition. Two switch tables do the translation, one for
 * each direction, and nothing is kept between calls. A definition goes through the
 * engine-to-platform table first; the platform type that comes out then decides what its size
 * means. The two tables are not exact inverses: several types on one side share one type on the
 * other, so a round trip can change a type.
 */
#include "engine/components/BriselFieldInfo.h"

#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

// A subtype with no case here still gives a usable ftString, never ftUnknown.
TFieldType StringFieldType(std::uint8_t subType) {
  switch (static_cast<TSubType>(subType)) {
    case TSubType::FixedChar: return TFieldType::ftFixedChar;
    case TSubType::WideChar: return TFieldType::ftWideString;
    case TSubType::Guid: return TFieldType::ftGuid;
    default: return TFieldType::ftString;
  }
}

// BLOB subtypes 22 to 36 name the kinds of content; the text kinds show as
// memos, the picture kind as a graphic, everything else as raw bytes.
TFieldType BlobFieldType(std::uint8_t subType) {
  // For example, 24 gives ftMemo, while 23 and a subtype outside the range, such as 0, both give
  // ftBlob.
  switch (subType) {
    case 22:
    case 24:
    case 33: return TFieldType::ftMemo;
    case 26: return TFieldType::ftGraphic;
    default: return TFieldType::ftBlob;
  }
}

// Engine type codes beyond those the storage core stores; result columns and
// older definitions can still carry them.
constexpr std::uint8_t UnsignedIntegerType = 13;
// Used only by FieldToEngineType; EngineToFieldType has no case for this name.
constexpr std::uint8_t CursorType = 17;
// This code and those below are case labels next to the TDataType values in EngineToFieldType, so
// each must differ from them or the switch does not compile.
constexpr std::uint8_t UnsignedLargeIntType = 19;
constexpr std::uint8_t AdtType = 20;
constexpr std::uint8_t ArrayType = 21;
constexpr std::uint8_t ReferenceType = 22;
constexpr std::uint8_t DataSetType = 23;

}  // namespace

// The subtype matters only for strings, BLOBs, integers and floats; for the other types it is
// ignored.
TFieldType EngineToFieldType(std::uint8_t engineType, std::uint8_t subType) {
  switch (engineType) {
    case DataTypeByte(TDataType::String): return StringFieldType(subType);
    case DataTypeByte(TDataType::Date): return TFieldType::ftDate;
    case DataTypeByte(TDataType::Blob): return BlobFieldType(subType);
    case DataTypeByte(TDataType::Boolean): return TFieldType::ftBoolean;
    case DataTypeByte(TDataType::SmallInt): return TFieldType::ftSmallint;
    case DataTypeByte(TDataType::Integer):
      return subType == SubTypeByte(TSubType::AutoInc) ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case DataTypeByte(TDataType::Float):
      return subType == SubTypeByte(TSubType::Money) ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case DataTypeByte(TDataType::Bcd): return TFieldType::ftBCD;
    case DataTypeByte(TDataType::Bytes): return TFieldType::ftBytes;
    case DataTypeByte(TDataType::Time): return TFieldType::ftTime;
    case DataTypeByte(TDataType::Timestamp): return TFieldType::ftDateTime;
    case DataTypeByte(TDataType::Word): return TFieldType::ftWord;
    // The unsigned types share the signed field types. Going back, ftInteger gives
    // TDataType::Integer and not 13, so the unsigned code does not survive a round trip; 19 and
    // ftLargeint behave alike.
    case UnsignedIntegerType: return TFieldType::ftInteger;
    case DataTypeByte(TDataType::VarBytes): return TFieldType::ftVarBytes;
    case DataTypeByte(TDataType::LargeInt):
    case UnsignedLargeIntType: return TFieldType::ftLargeint;
    case AdtType: return TFieldType::ftADT;
    case ArrayType: return TFieldType::ftArray;
    case ReferenceType: return TFieldType::ftReference;
    case DataSetType: return TFieldType::ftDataSet;
    default: return TFieldType::ftUnknown;
  }
}

// Several platform types may give the same pair, so the exact platform type cannot always be
// recovered from what is stored.
TEngineTypePair FieldToEngineType(TFieldType type) {
  constexpr auto pair = [](TDataType engineType, TSubType subType = TSubType::None) {
    return TEngineTypePair{DataTypeByte(engineType), SubTypeByte(subType)};
  };
  switch (type) {
    case TFieldType::ftString: return pair(TDataType::String);
    case TFieldType::ftFixedChar: return pair(TDataType::String, TSubType::FixedChar);
    case TFieldType::ftWideString: return pair(TDataType::String, TSubType::WideChar);
    case TFieldType::ftGuid: return pair(TDataType::String, TSubType::Guid);
    case TFieldType::ftDate: return pair(TDataType::Date);
    case TFieldType::ftBlob:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    // These six types all become a BLOB without a subtype, which drops the difference between
    // them.
    case TFieldType::ftOraClob: return pair(TDataType::Blob);
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: return pair(TDataType::Blob, TSubType::Memo);
    case TFieldType::ftGraphic: return pair(TDataType::Blob, TSubType::Graphic);
    case TFieldType::ftBoolean: return pair(TDataType::Boolean);
    case TFieldType::ftSmallint: return pair(TDataType::SmallInt);
    case TFieldType::ftInteger: return pair(TDataType::Integer);
    case TFieldType::ftAutoInc: return pair(TDataType::Integer, TSubType::AutoInc);
    case TFieldType::ftFloat: return pair(TDataType::Float);
    case TFieldType::ftCurrency: return pair(TDataType::Float, TSubType::Money);
    case TFieldType::ftBCD: return pair(TDataType::Bcd);
    case TFieldType::ftBytes: return pair(TDataType::Bytes);
    case TFieldType::ftTime: return pair(TDataType::Time);
    case TFieldType::ftDateTime: return pair(TDataType::Timestamp);
    case TFieldType::ftWord: return pair(TDataType::Word);
    case TFieldType::ftVarBytes: return pair(TDataType::VarBytes);
    // Written as a plain pair because the code is a local constant, not a TDataType that the
    // lambda could take.
    case TFieldType::ftCursor: return {CursorType, 0};
    case TFieldType::ftLargeint: return pair(TDataType::LargeInt);
    case TFieldType::ftADT: return {AdtType, 0};
    case TFieldType::ftArray: return {ArrayType, 0};
    case TFieldType::ftReference: return {ReferenceType, 0};
    case TFieldType::ftDataSet: return {DataSetType, 0};
    // The empty braces take the struct's defaults, so Type and SubType are both 0.
    default: return {};
  }
}

TEngineFieldInfo GetEngineFieldType(const TFieldDefinition& field) {
  TEngineFieldInfo info;
  info.FieldNo = field.FieldNo;
  info.Name = field.FieldName;
  info.DataType = EngineToFieldType(DataTypeByte(field.DataType), SubTypeByte(field.SubType));
  // Switches on the translated type, so DataType must be set first. Every string subtype has to be
  // listed here, or its length would be reported as 0.
  switch (info.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: info.Size = field.Size; break;
    // A BCD field with Scale 4 reports Size 4, whatever its own Size says.
    case TFieldType::ftBCD: info.Size = field.Scale; break;
    default: info.Size = 0; break;
  }
  info.Required = field.Required;
  return info;
}

// Starts from GetEngineFieldType so that the shared members are worked out in one place.
TEngineFieldInfo GetEngineFieldInfo(const TFieldDefinition& field) {
  TEngineFieldInfo info = GetEngineFieldType(field);
  info.DefaultValue = field.DefaultValue;
  info.MinValue = field.MinValue;
  info.MaxValue = field.MaxValue;
  info.Description = field.Description;
  // The cast relies on TFieldCharCase keeping the values 0 to 2; a stored 3 or more becomes
  // fcNoChange instead of an enum value without a name.
  info.CharCase = field.CharCase <= 2 ? static_cast<TFieldCharCase>(field.CharCase) : TFieldCharCase::fcNoChange;
  info.Compression = field.Compression;
  return info;
}

}  // namespace brisel
