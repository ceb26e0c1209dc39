#include "engine/expr/RecordCondition.h"

#include <limits>

#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {
namespace {

using DT = TDataType;

// The value bytes of a constant as the operators read them: a node without
// a buffer of at least 8 bytes reads as 0.
const std::uint8_t* FixedBytes(const TExpToken& t) {
  static constexpr std::uint8_t zero[8] = {};
  return t.GetBufferSize() >= 8 ? t.GetValue() : zero;
}

bool IsSmallInteger(TDataType type) { return type == DT::SmallInt || type == DT::Integer || type == DT::Word; }

// The width of a value of type in the record; 0 outside the subset.
std::size_t ValueWidth(TDataType type) {
  switch (type) {
    case DT::SmallInt:
    case DT::Word:
    case DT::Boolean: return 2;
    case DT::Integer: return 4;
    default: return 0;
  }
}

bool IsComparison(TExpCode code) { return code >= TExpCode::Equal && code <= TExpCode::LessEqual; }

// The comparisons' NULL rules: NULL equals NULL and nothing else, and is
// neither above nor below anything.
bool CompareWithNull(TExpCode code, bool bothNull) {
  switch (code) {
    case TExpCode::Equal:
    case TExpCode::GreaterEqual:
    case TExpCode::LessEqual: return bothNull;
    case TExpCode::NotEqual: return !bothNull;
    default: return false;
  }
}

}  // namespace

TRecordCondition::TOp TRecordCondition::OpOf(TExpCode code, bool integers) {
  switch (code) {
    case TExpCode::Add: return TOp::Add;
    case TExpCode::Subtract: return TOp::Subtract;
    case TExpCode::Multiply: return TOp::Multiply;
    default: break;
  }
  if (!integers) return TOp::CompareTruth;
  switch (code) {
    case TExpCode::Equal: return TOp::Equal;
    case TExpCode::NotEqual: return TOp::NotEqual;
    case TExpCode::Greater: return TOp::Greater;
    case TExpCode::Less: return TOp::Less;
    case TExpCode::GreaterEqual: return TOp::GreaterEqual;
    default: return TOp::LessEqual;
  }
}

std::uint32_t TRecordCondition::NewSlot() {
  Slots.emplace_back();
  return static_cast<std::uint32_t>(Slots.size() - 1);
}

bool TRecordCondition::Compile(const TExpToken& tree, const TColumnLookup& lookup) {
  Steps.clear();
  Slots.clear();
  TKind kind = TKind::Integer;
  if (!CompileNode(tree, lookup, Result, kind) || Steps.empty()) {
    Steps.clear();
    Slots.clear();
    return false;
  }
  for (TStep& step : Steps) {
    step.LeftSlot = &Slots[step.Left];
    step.RightSlot = &Slots[step.Right];
    step.OutSlot = &Slots[step.Out];
  }
  return true;
}

bool TRecordCondition::CompileSignedConstant(const TExpToken& node, std::uint32_t& slot, TKind& kind) {
  const TExpToken& operand = *node.Left;
  if (operand.Kind != TExpKind::Constant || operand.IsNull || !IsSmallInteger(operand.DataType)) return false;
  const std::uint8_t* bytes = FixedBytes(operand);
  std::int64_t value = operand.DataType == DT::SmallInt  ? LoadInt16(bytes)
                       : operand.DataType == DT::Integer ? LoadInt32(bytes)
                                                         : LoadUInt16(bytes);
  if (node.Code == TExpCode::Negate) {
    // What has no negative in its type is NULL: -(-2^31), -(-32768), and
    // the negative of a Word other than 0.
    value = -value;
    const bool fits = operand.DataType == DT::SmallInt  ? value <= std::numeric_limits<std::int16_t>::max()
                      : operand.DataType == DT::Integer ? value <= std::numeric_limits<std::int32_t>::max()
                                                        : value == 0;
    if (!fits) return false;
  }
  slot = NewSlot();
  Slots[slot].Value = value;
  kind = TKind::Integer;
  return true;
}

bool TRecordCondition::CompileNode(const TExpToken& node, const TColumnLookup& lookup, std::uint32_t& slot,
                                   TKind& kind) {
  switch (node.Kind) {
    case TExpKind::Constant: {
      if (node.IsNull || ValueWidth(node.DataType) == 0) return false;
      const std::uint8_t* bytes = FixedBytes(node);
      slot = NewSlot();
      TSlot& value = Slots[slot];
      switch (node.DataType) {
        case DT::SmallInt: value.Value = LoadInt16(bytes); break;
        case DT::Integer: value.Value = LoadInt32(bytes); break;
        default: value.Value = LoadUInt16(bytes); break;
      }
      kind = node.DataType == DT::Boolean ? TKind::Boolean : TKind::Integer;
      return true;
    }
    case TExpKind::Column: {
      const std::size_t width = ValueWidth(node.DataType);
      TColumnPlace place;
      if (width == 0 || !lookup(node, place) || place.Size < width) return false;
      TStep step;
      step.Op = node.DataType == DT::SmallInt  ? TOp::LoadSmallInt
                : node.DataType == DT::Integer ? TOp::LoadInteger
                                               : TOp::LoadWord;
      step.Offset = place.Offset;
      step.Out = slot = NewSlot();
      Steps.push_back(step);
      kind = node.DataType == DT::Boolean ? TKind::Boolean : TKind::Integer;
      return true;
    }
    case TExpKind::Unary: {
      if ((node.Code == TExpCode::Negate || node.Code == TExpCode::Plus) && node.Left)
        return CompileSignedConstant(node, slot, kind);
      if (node.Code != TExpCode::Not || !node.Left) return false;
      std::uint32_t operand = 0;
      TKind operandKind = TKind::Integer;
      if (!CompileNode(*node.Left, lookup, operand, operandKind)) return false;
      TStep step;
      step.Op = TOp::Not;
      step.Left = operand;
      step.Out = slot = NewSlot();
      Steps.push_back(step);
      kind = TKind::Boolean;
      return true;
    }
    case TExpKind::Binary: break;
    default: return false;
  }
  if (!node.Left || !node.Right) return false;
  const TExpCode code = node.Code;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  TKind leftKind = TKind::Integer;
  TKind rightKind = TKind::Integer;
  if (code == TExpCode::And || code == TExpCode::Or) {
    if (!CompileNode(*node.Left, lookup, left, leftKind)) return false;
    slot = NewSlot();
    const std::size_t skip = Steps.size();
    TStep step;
    step.Op = TOp::Skip;
    step.Code = code;
    step.Left = left;
    step.Out = slot;
    Steps.push_back(step);
    if (!CompileNode(*node.Right, lookup, right, rightKind)) return false;
    step.Op = TOp::Truth;
    step.Left = right;
    Steps.push_back(step);
    Steps[skip].Target = static_cast<std::uint32_t>(Steps.size());
    kind = TKind::Boolean;
    return true;
  }
  const bool comparison = IsComparison(code);
  const bool arithmetic = code == TExpCode::Add || code == TExpCode::Subtract || code == TExpCode::Multiply;
  if (!comparison && !arithmetic) return false;
  // A NULL sum keeps the node's earlier type, which a text would make
  // count as a text for the operators above it.
  if (arithmetic && !IsSmallInteger(node.DataType)) return false;
  if (!CompileNode(*node.Left, lookup, left, leftKind) || !CompileNode(*node.Right, lookup, right, rightKind))
    return false;
  const bool integers = leftKind == TKind::Integer && rightKind == TKind::Integer;
  if (arithmetic && !integers) return false;
  TStep step;
  step.Op = OpOf(code, integers);
  step.Code = code;
  step.Left = left;
  step.Right = right;
  step.Out = slot = NewSlot();
  Steps.push_back(step);
  kind = arithmetic ? TKind::Integer : TKind::Boolean;
  return true;
}

bool TRecordCondition::Holds(const std::uint8_t* record) const {
  const auto truth = [](const TSlot& slot) { return !slot.Null && slot.Value != 0; };
  const TStep* const first = Steps.data();
  const TStep* const end = first + Steps.size();
  for (const TStep* step = first; step != end; ++step) {
    TSlot& out = *step->OutSlot;
    const TSlot& l = *step->LeftSlot;
    const TSlot& r = *step->RightSlot;
    const bool anyNull = l.Null || r.Null;
    const bool bothNull = l.Null && r.Null;
    switch (step->Op) {
      case TOp::LoadSmallInt:
        out.Null = record[step->Offset] == 0;
        out.Value = LoadInt16(record + step->Offset + 1);
        continue;
      case TOp::LoadWord:
        out.Null = record[step->Offset] == 0;
        out.Value = LoadUInt16(record + step->Offset + 1);
        continue;
      case TOp::LoadInteger:
        out.Null = record[step->Offset] == 0;
        out.Value = LoadInt32(record + step->Offset + 1);
        continue;
      // NULL equals NULL and nothing else, and is neither above nor below
      // anything.
      case TOp::Equal: out.Value = anyNull ? bothNull : l.Value == r.Value; break;
      case TOp::NotEqual: out.Value = anyNull ? !bothNull : l.Value != r.Value; break;
      case TOp::Greater: out.Value = !anyNull && l.Value > r.Value; break;
      case TOp::Less: out.Value = !anyNull && l.Value < r.Value; break;
      case TOp::GreaterEqual: out.Value = anyNull ? bothNull : l.Value >= r.Value; break;
      case TOp::LessEqual: out.Value = anyNull ? bothNull : l.Value <= r.Value; break;
      case TOp::CompareTruth:
        if (anyNull) {
          out.Value = CompareWithNull(step->Code, bothNull);
        } else {
          // A Boolean with a Boolean or an integer: equality of truth; no
          // order.
          const bool same = (l.Value != 0) == (r.Value != 0);
          out.Value = step->Code == TExpCode::Equal ? same : step->Code == TExpCode::NotEqual && !same;
        }
        break;
      // Operands of at most 32 bits: no 64-bit overflow.
      case TOp::Add:
      case TOp::Subtract:
      case TOp::Multiply: {
        const std::int64_t v = step->Op == TOp::Add        ? l.Value + r.Value
                               : step->Op == TOp::Subtract ? l.Value - r.Value
                                                           : l.Value * r.Value;
        out.Value = v;
        out.Null =
            anyNull || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max();
        continue;
      }
      case TOp::Not: out.Value = !truth(l); break;
      case TOp::Truth: out.Value = truth(l); break;
      case TOp::Skip: {
        const bool decided = truth(l);
        if (decided != (step->Code == TExpCode::Or)) continue;
        out.Value = decided;
        step = first + step->Target - 1;
        break;
      }
    }
    // A condition's value is never NULL.
    out.Null = false;
  }
  return truth(Slots[Result]);
}

}  // namespace brisel
