// Data type and subtype codes of the engine. Field definitions, index keys,
// record values, expression nodes, streams and the remote wire all carry
// these numbers as they stand: none of the values may change.
//
// In memory a code is a TDataType or TSubType, so that a switch that misses
// one is flagged. Each byte layout converts in the one place it is encoded
// or decoded: DataTypeByte writes the byte, DataTypeFromByte reads it and
// refuses a byte that is no code (likewise for subtypes).
#pragma once

#include <cstdint>

namespace brisel {

// Data types of field definitions, record values and expression nodes.
enum class TDataType : std::uint8_t {
  None = 0,  // no type yet: an untyped NULL, a "?" parameter
  String = 1,
  Date = 2,
  Blob = 3,
  Boolean = 4,
  SmallInt = 5,
  Integer = 6,
  Float = 7,
  Bcd = 8,
  Bytes = 9,
  Time = 10,
  Timestamp = 11,
  Word = 12,
  VarBytes = 15,
  LargeInt = 18,
};

// Subtypes refining a data type.
enum class TSubType : std::uint8_t {
  None = 0,
  Money = 21,
  Memo = 22,
  Graphic = 26,
  AutoInc = 29,
  FixedChar = 31,
  WideChar = 32,
  Guid = 50,
  RecordHash = 100,  // the built-in RecordHash field of every record
};

constexpr std::uint8_t DataTypeByte(TDataType type) { return static_cast<std::uint8_t>(type); }
constexpr std::uint8_t SubTypeByte(TSubType subType) { return static_cast<std::uint8_t>(subType); }

// The code a stored byte holds; False, with None, for a byte that is no code.
constexpr bool DataTypeFromByte(std::uint8_t byte, TDataType& type) {
  type = static_cast<TDataType>(byte);
  switch (type) {
    case TDataType::None:
    case TDataType::String:
    case TDataType::Date:
    case TDataType::Blob:
    case TDataType::Boolean:
    case TDataType::SmallInt:
    case TDataType::Integer:
    case TDataType::Float:
    case TDataType::Bcd:
    case TDataType::Bytes:
    case TDataType::Time:
    case TDataType::Timestamp:
    case TDataType::Word:
    case TDataType::VarBytes:
    case TDataType::LargeInt: return true;
  }
  type = TDataType::None;
  return false;
}

constexpr bool SubTypeFromByte(std::uint8_t byte, TSubType& subType) {
  subType = static_cast<TSubType>(byte);
  switch (subType) {
    case TSubType::None:
    case TSubType::Money:
    case TSubType::Memo:
    case TSubType::Graphic:
    case TSubType::AutoInc:
    case TSubType::FixedChar:
    case TSubType::WideChar:
    case TSubType::Guid:
    case TSubType::RecordHash: return true;
  }
  subType = TSubType::None;
  return false;
}

// Size in bytes of a value buffer of the type: what a node or a field of
// that type needs to hold any value of it; 0 for None.
constexpr std::int32_t DataTypeValueSize(TDataType type, TSubType subType) {
  switch (type) {
    case TDataType::String: return subType == TSubType::WideChar ? 256 : subType == TSubType::Guid ? 39 : 513;
    case TDataType::Blob:
    case TDataType::Bytes:
    case TDataType::VarBytes: return 513;
    case TDataType::Date:
    case TDataType::Integer:
    case TDataType::Time: return 4;
    case TDataType::Boolean:
    case TDataType::SmallInt:
    case TDataType::Word: return 2;
    case TDataType::Float:
    case TDataType::Timestamp:
    case TDataType::LargeInt: return 8;
    case TDataType::Bcd: return 34;
    case TDataType::None: return 0;
  }
  return 0;
}

}  // namespace brisel
