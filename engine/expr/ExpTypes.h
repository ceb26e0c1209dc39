// Node kinds and operator and function codes of the expression engine
// (data types and subtypes are in engine/lib/DataTypes.h). Every layer that
// builds, checks, evaluates or streams an expression tree uses them; the
// stream form and the remote wire carry their numbers as they stand, so none
// of the values may change.
//
// In memory a kind or code is a TExpKind or TExpCode, so that a switch that
// misses one is flagged. The stream form converts them where a node is
// written and read (ExpKindByte, ExpKindFromByte and the same for codes), and
// refuses a byte that is none.
#pragma once

#include <cstdint>

namespace brisel {

// TExpToken::Kind.
enum class TExpKind : std::uint8_t {
  None = 0,            // a node not filled in yet; in streams, an empty argument entry
  Unary = 1,           // Left
  Binary = 2,          // Left, Right
  PartialCompare = 3,  // Left, Right, CompareLength, CaseInsensitive
  Extended = 4,        // Arguments: [0] the tested value, then operands
  Column = 5,
  Constant = 6,
  Reserved = 7,
  Function = 8,  // Arguments
};

// TExpToken::Code: operators and functions.
enum class TExpCode : std::uint8_t {
  None = 0,
  Equal = 3,     // also IS NULL
  NotEqual = 4,  // also IS NOT NULL
  Greater = 5,
  Less = 6,
  GreaterEqual = 7,
  LessEqual = 8,
  Not = 9,
  And = 10,
  Or = 11,
  Negate = 15,
  Plus = 16,
  Add = 17,  // also ||
  Subtract = 18,
  Multiply = 19,
  Divide = 20,
  Sum = 21,
  RunSum = 22,
  Count = 23,
  Min = 24,
  Max = 25,
  Avg = 26,
  StdDev = 27,
  Like = 28,
  In = 29,
  InSubSelect = 30,
  Upper = 31,
  Lower = 32,
  Between = 33,
  NotBetween = 34,
  NotLike = 35,
  NotIn = 36,
  NotInSubSelect = 37,
  Substring = 38,
  Replace = 39,
  Position = 40,
  Occurs = 41,
  TrimLeading = 42,
  TrimTrailing = 43,
  TrimBoth = 44,
  Length = 45,
  Left = 46,
  Right = 47,
  Repeat = 48,
  Concat = 49,
  Cast = 50,
  ExtractYear = 51,
  ExtractMonth = 52,
  ExtractWeek = 53,
  ExtractDay = 54,
  ExtractDayOfWeek = 55,
  ExtractDayOfYear = 56,
  ExtractHour = 57,
  ExtractMinute = 58,
  ExtractSecond = 59,
  ExtractMSecond = 60,
  YearsFromMSecs = 61,
  DaysFromMSecs = 62,
  HoursFromMSecs = 63,
  MinsFromMSecs = 64,
  SecsFromMSecs = 65,
  MSecsFromMSecs = 66,
  If = 67,
  Coalesce = 68,
  IfNull = 69,
  Abs = 70,
  Round = 71,
  Mod = 72,
  ACos = 73,
  ASin = 74,
  ATan = 75,
  ATan2 = 76,
  Ceiling = 77,
  Cos = 78,
  Cot = 79,
  Degrees = 80,
  Exp = 81,
  Floor = 82,
  Log = 83,
  Log10 = 84,
  Pi = 85,
  Power = 86,
  Radians = 87,
  Rand = 88,
  Sign = 89,
  Sin = 90,
  Sqrt = 91,
  Tan = 92,
  Truncate = 93,
  TextSearch = 94,
  TextOccurs = 95,
  LastAutoInc = 96,
  IdentCurrent = 97,
  CustomFunction = 98,
  CurrentDate = 99,
  CurrentTime = 100,
  CurrentTimestamp = 101,
  CurrentGuid = 102,
  NullIf = 105,
  Case = 106,
  CaseWhenList = 107,
  CaseResultList = 108,
  List = 109,
};

// How far the indexes of a table serve a condition, as the cursor's filter
// optimiser finds it (TExpToken::Plan, and the stream form).
enum class TOptimizeLevel : std::uint8_t {
  None = 0,     // no index serves it
  Partial = 1,  // an index narrows the records to test
  Full = 2,     // the indexes answer it alone
};

constexpr std::uint8_t OptimizeLevelByte(TOptimizeLevel level) { return static_cast<std::uint8_t>(level); }
// False, with None, for a byte that is no level.
constexpr bool OptimizeLevelFromByte(std::uint8_t byte, TOptimizeLevel& level) {
  level = static_cast<TOptimizeLevel>(byte);
  switch (level) {
    case TOptimizeLevel::None:
    case TOptimizeLevel::Partial:
    case TOptimizeLevel::Full: return true;
  }
  level = TOptimizeLevel::None;
  return false;
}

// Peers of version 4.05 and older number the node kinds differently; the
// codes are the same in both numberings.
enum class TKindNumbering : std::uint8_t { Current, Old };

// The byte a stream holds for kind. A tree renumbered for old peers
// (ConvertExpressionToOldKinds) holds old numbers already and is written
// with Current.
std::uint8_t ExpKindByte(TExpKind kind, TKindNumbering numbering = TKindNumbering::Current);
// The kind a stream byte stands for; False, with None, for a byte that is
// no kind in that numbering.
bool ExpKindFromByte(std::uint8_t byte, TExpKind& kind, TKindNumbering numbering = TKindNumbering::Current);

constexpr std::uint8_t ExpCodeByte(TExpCode code) { return static_cast<std::uint8_t>(code); }
// The code a stream byte stands for; False, with None, for a byte that is
// no code.
bool ExpCodeFromByte(std::uint8_t byte, TExpCode& code);

// "=", "<>", ">", "<", ">=" and "<=".
constexpr bool IsComparisonCode(TExpCode code) { return code >= TExpCode::Equal && code <= TExpCode::LessEqual; }
// SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV and LIST.
constexpr bool IsAggregateCode(TExpCode code) {
  return (code >= TExpCode::Sum && code <= TExpCode::StdDev) || code == TExpCode::List;
}
// EXTRACT(YEAR ...) to EXTRACT(MSECOND ...).
constexpr bool IsExtractCode(TExpCode code) {
  return code >= TExpCode::ExtractYear && code <= TExpCode::ExtractMSecond;
}
// YEARSFROMMSECS to MSECSFROMMSECS.
constexpr bool IsIntervalCode(TExpCode code) {
  return code >= TExpCode::YearsFromMSecs && code <= TExpCode::MSecsFromMSecs;
}

}  // namespace brisel
