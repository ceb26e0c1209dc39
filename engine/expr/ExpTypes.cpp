/*
 * Converts node kinds and operator codes between their in-memory enumerations and the bytes a
 * stream holds. A kind is written through ExpKindByte, which consults OldKindByte for old peers,
 * and read through ExpKindFromByte, which looks for the kind that ExpKindByte would write as that
 * byte, so one table serves both directions. Codes have a single numbering and need only a
 * membership test. No state is kept between calls.
 */
#include "engine/expr/ExpTypes.h"

namespace brisel {

namespace {

// The old numbering: 4 is 12, 5 is 4, 6 is 5, 7 is 6, 8 is 10; it has no
// kinds 7 and 8.
constexpr std::uint8_t NoOldKind = 0xFF;

std::uint8_t OldKindByte(TExpKind kind) {
  switch (kind) {
    case TExpKind::None: return 0;
    case TExpKind::Unary: return 1;
    case TExpKind::Binary: return 2;
    case TExpKind::PartialCompare: return 3;
    case TExpKind::Extended: return 12;
    case TExpKind::Column: return 4;
    case TExpKind::Constant: return 5;
    case TExpKind::Reserved: return 6;
    case TExpKind::Function: return 10;
  }
  // Reached only by a value that is no enumerator, since each one has its case above; no case
  // returns 0xFF, so the mark is unambiguous.
  return NoOldKind;
}

}  // namespace

std::uint8_t ExpKindByte(TExpKind kind, TKindNumbering numbering) {
  // A kind outside the enumeration (a tree renumbered in place) is written
  // as it stands.
  if (numbering == TKindNumbering::Current) return static_cast<std::uint8_t>(kind);
  // A number used in both numberings cannot be told apart here: a Column already renumbered to 4
  // would be taken for Extended and become 12, which is why such a tree needs Current.
  const std::uint8_t old = OldKindByte(kind);
  return old == NoOldKind ? static_cast<std::uint8_t>(kind) : old;
}

bool ExpKindFromByte(std::uint8_t byte, TExpKind& kind, TKindNumbering numbering) {
  // Old byte 4 fails for Extended, which gives 12, and then matches Column. The bound relies on
  // Function being the highest kind and on there being no gaps below it: a gap's number would be
  // accepted as a kind.
  for (std::uint8_t candidate = 0; candidate <= static_cast<std::uint8_t>(TExpKind::Function); ++candidate) {
    kind = static_cast<TExpKind>(candidate);
    if (ExpKindByte(kind, numbering) == byte) return true;
  }
  // The search leaves its last candidate in kind, so without this reset a refused byte, such as 7
  // in the old numbering, would hand back Function.
  kind = TExpKind::None;
  return false;
}

bool ExpCodeFromByte(std::uint8_t byte, TExpCode& code) {
  // The fixed underlying type makes this cast valid for any byte; the switch then decides. Cases
  // are listed singly because the numbering has gaps: 12 to 14, 103 and 104 match none and are
  // refused. A new code needs a case here, or streams that hold it are refused.
  code = static_cast<TExpCode>(byte);
  switch (code) {
    case TExpCode::None:
    case TExpCode::Equal:
    case TExpCode::NotEqual:
    case TExpCode::Greater:
    case TExpCode::Less:
    case TExpCode::GreaterEqual:
    case TExpCode::LessEqual:
    case TExpCode::Not:
    case TExpCode::And:
    case TExpCode::Or:
    case TExpCode::Negate:
    case TExpCode::Plus:
    case TExpCode::Add:
    case TExpCode::Subtract:
    case TExpCode::Multiply:
    case TExpCode::Divide:
    case TExpCode::Sum:
    case TExpCode::RunSum:
    case TExpCode::Count:
    case TExpCode::Min:
    case TExpCode::Max:
    case TExpCode::Avg:
    case TExpCode::StdDev:
    case TExpCode::Like:
    case TExpCode::In:
    case TExpCode::InSubSelect:
    case TExpCode::Upper:
    case TExpCode::Lower:
    case TExpCode::Between:
    case TExpCode::NotBetween:
    case TExpCode::NotLike:
    case TExpCode::NotIn:
    case TExpCode::NotInSubSelect:
    case TExpCode::Substring:
    case TExpCode::Replace:
    case TExpCode::Position:
    case TExpCode::Occurs:
    case TExpCode::TrimLeading:
    case TExpCode::TrimTrailing:
    case TExpCode::TrimBoth:
    case TExpCode::Length:
    case TExpCode::Left:
    case TExpCode::Right:
    case TExpCode::Repeat:
    case TExpCode::Concat:
    case TExpCode::Cast:
    case TExpCode::ExtractYear:
    case TExpCode::ExtractMonth:
    case TExpCode::ExtractWeek:
    case TExpCode::ExtractDay:
    case TExpCode::ExtractDayOfWeek:
    case TExpCode::ExtractDayOfYear:
    case TExpCode::ExtractHour:
    case TExpCode::ExtractMinute:
    case TExpCode::ExtractSecond:
    case TExpCode::ExtractMSecond:
    case TExpCode::YearsFromMSecs:
    case TExpCode::DaysFromMSecs:
    case TExpCode::HoursFromMSecs:
    case TExpCode::MinsFromMSecs:
    case TExpCode::SecsFromMSecs:
    case TExpCode::MSecsFromMSecs:
    case TExpCode::If:
    case TExpCode::Coalesce:
    case TExpCode::IfNull:
    case TExpCode::Abs:
    case TExpCode::Round:
    case TExpCode::Mod:
    case TExpCode::ACos:
    case TExpCode::ASin:
    case TExpCode::ATan:
    case TExpCode::ATan2:
    case TExpCode::Ceiling:
    case TExpCode::Cos:
    case TExpCode::Cot:
    case TExpCode::Degrees:
    case TExpCode::Exp:
    case TExpCode::Floor:
    case TExpCode::Log:
    case TExpCode::Log10:
    case TExpCode::Pi:
    case TExpCode::Power:
    case TExpCode::Radians:
    case TExpCode::Rand:
    case TExpCode::Sign:
    case TExpCode::Sin:
    case TExpCode::Sqrt:
    case TExpCode::Tan:
    case TExpCode::Truncate:
    case TExpCode::TextSearch:
    case TExpCode::TextOccurs:
    case TExpCode::LastAutoInc:
    case TExpCode::IdentCurrent:
    case TExpCode::CustomFunction:
    case TExpCode::CurrentDate:
    case TExpCode::CurrentTime:
    case TExpCode::CurrentTimestamp:
    case TExpCode::CurrentGuid:
    case TExpCode::NullIf:
    case TExpCode::Case:
    case TExpCode::CaseWhenList:
    case TExpCode::CaseResultList:
    case TExpCode::List: return true;
  }
  code = TExpCode::None;
  return false;
}

}  // namespace brisel
