// Data type and subtype codes of the engine. Field definitions, index keys,
// record values, expression nodes, streams and the remote wire all carry
// these numbers as they stand, so none of them may change.
#pragma once

#include <cstdint>

namespace brisel {

// Data types of field definitions, record values and expression nodes.
namespace DataTypes {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t String = 1;
inline constexpr std::uint8_t Date = 2;
inline constexpr std::uint8_t Blob = 3;
inline constexpr std::uint8_t Boolean = 4;
inline constexpr std::uint8_t SmallInt = 5;
inline constexpr std::uint8_t Integer = 6;
inline constexpr std::uint8_t Float = 7;
inline constexpr std::uint8_t Bcd = 8;
inline constexpr std::uint8_t Bytes = 9;
inline constexpr std::uint8_t Time = 10;
inline constexpr std::uint8_t Timestamp = 11;
inline constexpr std::uint8_t Word = 12;
inline constexpr std::uint8_t VarBytes = 15;
inline constexpr std::uint8_t LargeInt = 18;

constexpr bool IsKnown(std::uint8_t Type) { return Type <= Word || Type == VarBytes || Type == LargeInt; }
}  // namespace DataTypes

// Subtypes refining a data type.
namespace SubTypes {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Money = 21;
inline constexpr std::uint8_t Memo = 22;
inline constexpr std::uint8_t Graphic = 26;
inline constexpr std::uint8_t AutoInc = 29;
inline constexpr std::uint8_t FixedChar = 31;
inline constexpr std::uint8_t WideChar = 32;
inline constexpr std::uint8_t Guid = 50;
}  // namespace SubTypes

// Size in bytes of a value buffer of the type: what a node or a field of
// that type needs to hold any value of it; 0 for an unknown type.
constexpr std::int32_t DataTypeValueSize(std::uint8_t Type, std::uint8_t SubType) {
  switch (Type) {
    case DataTypes::String:
      return SubType == SubTypes::WideChar ? 256 : SubType == SubTypes::Guid ? 39 : 513;
    case DataTypes::Blob:
    case DataTypes::Bytes:
    case DataTypes::VarBytes:
      return 513;
    case DataTypes::Date:
    case DataTypes::Integer:
    case DataTypes::Time:
      return 4;
    case DataTypes::Boolean:
    case DataTypes::SmallInt:
    case DataTypes::Word:
      return 2;
    case DataTypes::Float:
    case DataTypes::Timestamp:
    case DataTypes::LargeInt:
      return 8;
    case DataTypes::Bcd:
      return 34;
    default:
      return 0;
  }
}

}  // namespace brisel
