// Node kinds and operator and function codes of the expression engine
// (data types and subtypes are in engine/lib/DataTypes.h). Every layer that builds, checks, evaluates or streams an
// expression tree uses these numbers; the stream form and the remote wire
// carry them as they stand, so none of them may change.
#pragma once

#include <cstdint>

#include "engine/lib/DataTypes.h"

namespace brisel {

// TExpToken::Kind.
namespace ExpKind {
inline constexpr std::uint8_t Unary = 1;           // Left
inline constexpr std::uint8_t Binary = 2;          // Left, Right
inline constexpr std::uint8_t PartialCompare = 3;  // Left, Right, CompareLength, CaseInsensitive
inline constexpr std::uint8_t Extended = 4;        // Arguments: [0] the tested value, then operands
inline constexpr std::uint8_t Column = 5;
inline constexpr std::uint8_t Constant = 6;
inline constexpr std::uint8_t Reserved = 7;
inline constexpr std::uint8_t Function = 8;  // Arguments
}  // namespace ExpKind

// TExpToken::Code: operators and functions.
namespace ExpCode {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Equal = 3;  // also IS NULL
inline constexpr std::uint8_t NotEqual = 4;  // also IS NOT NULL
inline constexpr std::uint8_t Greater = 5;
inline constexpr std::uint8_t Less = 6;
inline constexpr std::uint8_t GreaterEqual = 7;
inline constexpr std::uint8_t LessEqual = 8;
inline constexpr std::uint8_t Not = 9;
inline constexpr std::uint8_t And = 10;
inline constexpr std::uint8_t Or = 11;
inline constexpr std::uint8_t Negate = 15;
inline constexpr std::uint8_t Plus = 16;
inline constexpr std::uint8_t Add = 17;  // also ||
inline constexpr std::uint8_t Subtract = 18;
inline constexpr std::uint8_t Multiply = 19;
inline constexpr std::uint8_t Divide = 20;
inline constexpr std::uint8_t Sum = 21;
inline constexpr std::uint8_t RunSum = 22;
inline constexpr std::uint8_t Count = 23;
inline constexpr std::uint8_t Min = 24;
inline constexpr std::uint8_t Max = 25;
inline constexpr std::uint8_t Avg = 26;
inline constexpr std::uint8_t StdDev = 27;
inline constexpr std::uint8_t Like = 28;
inline constexpr std::uint8_t In = 29;
inline constexpr std::uint8_t InSubSelect = 30;
inline constexpr std::uint8_t Upper = 31;
inline constexpr std::uint8_t Lower = 32;
inline constexpr std::uint8_t Between = 33;
inline constexpr std::uint8_t NotBetween = 34;
inline constexpr std::uint8_t NotLike = 35;
inline constexpr std::uint8_t NotIn = 36;
inline constexpr std::uint8_t NotInSubSelect = 37;
inline constexpr std::uint8_t Substring = 38;
inline constexpr std::uint8_t Replace = 39;
inline constexpr std::uint8_t Position = 40;
inline constexpr std::uint8_t Occurs = 41;
inline constexpr std::uint8_t TrimLeading = 42;
inline constexpr std::uint8_t TrimTrailing = 43;
inline constexpr std::uint8_t TrimBoth = 44;
inline constexpr std::uint8_t Length = 45;
inline constexpr std::uint8_t Left = 46;
inline constexpr std::uint8_t Right = 47;
inline constexpr std::uint8_t Repeat = 48;
inline constexpr std::uint8_t Concat = 49;
inline constexpr std::uint8_t Cast = 50;
inline constexpr std::uint8_t ExtractYear = 51;  // 51..60 YEAR .. MSECOND
inline constexpr std::uint8_t ExtractMSecond = 60;
inline constexpr std::uint8_t YearsFromMSecs = 61;  // 61..66
inline constexpr std::uint8_t MSecsFromMSecs = 66;
inline constexpr std::uint8_t If = 67;
inline constexpr std::uint8_t Coalesce = 68;
inline constexpr std::uint8_t IfNull = 69;
inline constexpr std::uint8_t Abs = 70;
inline constexpr std::uint8_t Round = 71;
inline constexpr std::uint8_t Mod = 72;
inline constexpr std::uint8_t ACos = 73;
inline constexpr std::uint8_t ASin = 74;
inline constexpr std::uint8_t ATan = 75;
inline constexpr std::uint8_t ATan2 = 76;
inline constexpr std::uint8_t Ceiling = 77;
inline constexpr std::uint8_t Cos = 78;
inline constexpr std::uint8_t Cot = 79;
inline constexpr std::uint8_t Degrees = 80;
inline constexpr std::uint8_t Exp = 81;
inline constexpr std::uint8_t Floor = 82;
inline constexpr std::uint8_t Log = 83;
inline constexpr std::uint8_t Log10 = 84;
inline constexpr std::uint8_t Pi = 85;
inline constexpr std::uint8_t Power = 86;
inline constexpr std::uint8_t Radians = 87;
inline constexpr std::uint8_t Rand = 88;
inline constexpr std::uint8_t Sign = 89;
inline constexpr std::uint8_t Sin = 90;
inline constexpr std::uint8_t Sqrt = 91;
inline constexpr std::uint8_t Tan = 92;
inline constexpr std::uint8_t Truncate = 93;
inline constexpr std::uint8_t TextSearch = 94;
inline constexpr std::uint8_t TextOccurs = 95;
inline constexpr std::uint8_t LastAutoInc = 96;
inline constexpr std::uint8_t IdentCurrent = 97;
inline constexpr std::uint8_t CustomFunction = 98;
inline constexpr std::uint8_t CurrentDate = 99;
inline constexpr std::uint8_t CurrentTime = 100;
inline constexpr std::uint8_t CurrentTimestamp = 101;
inline constexpr std::uint8_t CurrentGuid = 102;
inline constexpr std::uint8_t NullIf = 105;
inline constexpr std::uint8_t Case = 106;
inline constexpr std::uint8_t CaseWhenList = 107;
inline constexpr std::uint8_t CaseResultList = 108;
inline constexpr std::uint8_t List = 109;

constexpr bool IsAggregate(std::uint8_t Code) { return (Code >= Sum && Code <= StdDev) || Code == List; }
}  // namespace ExpCode

}  // namespace brisel
