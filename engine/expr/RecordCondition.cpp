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
bool IsInteger(TDataType type) { return IsSmallInteger(type) || type == DT::LargeInt; }

// A value of type as an integer, read as the operators read it.
std::int64_t IntegerAt(TDataType type, const std::uint8_t* bytes) {
  switch (type) {
    case DT::SmallInt: return LoadInt16(bytes);
    case DT::Integer:
    case DT::Date: return LoadInt32(bytes);
    case DT::LargeInt: return LoadInt64(bytes);
    default: return LoadUInt16(bytes);
  }
}

// The width of a value of type in the record; 0 outside the subset.
std::size_t ValueWidth(TDataType type) {
  switch (type) {
    case DT::SmallInt:
    case DT::Word:
    case DT::Boolean: return 2;
    case DT::Integer:
    case DT::Date: return 4;
    case DT::LargeInt: return 8;
    default: return 0;
  }
}

bool IsComparison(TExpCode code) { return code >= TExpCode::Equal && code <= TExpCode::LessEqual; }

// "column IS NULL" and "column IS NOT NULL" (an equality with a NULL
// constant, either side) of a column of the compiled types: the column node
// when node is one, else nullptr.
const TExpToken* NullTestColumn(const TExpToken& node) {
  if (node.Kind != TExpKind::Binary || (node.Code != TExpCode::Equal && node.Code != TExpCode::NotEqual) ||
      !node.Left || !node.Right)
    return nullptr;
  const auto nullConstant = [](const TExpToken& side) { return side.Kind == TExpKind::Constant && side.IsNull; };
  const TExpToken* column = nullConstant(*node.Right) ? node.Left.get() : nullptr;
  if (column == nullptr && nullConstant(*node.Left)) column = node.Right.get();
  if (column == nullptr || column->Kind != TExpKind::Column || ValueWidth(column->DataType) == 0) return nullptr;
  return column;
}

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

// A node that no compiling takes, anywhere under tree (each is refused
// when CompileNode reaches it, and a refused node fails the whole tree):
// told by one walk, before any column is looked up or any node made. A
// False answer says nothing.
bool HasRefusedNode(const TExpToken& tree) {
  switch (tree.Kind) {
    case TExpKind::Constant: return tree.IsNull || ValueWidth(tree.DataType) == 0;
    case TExpKind::Column: return ValueWidth(tree.DataType) == 0;
    case TExpKind::Unary: return !tree.Left || HasRefusedNode(*tree.Left);
    case TExpKind::Binary: {
      if (NullTestColumn(tree) != nullptr) return false;
      const TExpCode code = tree.Code;
      const bool known = code == TExpCode::And || code == TExpCode::Or || IsComparison(code) || code == TExpCode::Add ||
                         code == TExpCode::Subtract || code == TExpCode::Multiply;
      return !known || !tree.Left || !tree.Right || HasRefusedNode(*tree.Left) || HasRefusedNode(*tree.Right);
    }
    default: return true;
  }
}

struct TValue {
  std::int64_t Value = 0;
  bool Null = false;
};

inline bool Truth(TValue v) { return !v.Null && v.Value != 0; }
inline TValue Condition(bool holds) { return {holds ? 1 : 0, false}; }

}  // namespace

// One operator, column or constant of a compiled condition: Evaluate
// computes its value for a record, calling its operands' own.
struct TConditionNode {
  TValue (*Evaluate)(const TConditionNode& node, const std::uint8_t* record) = nullptr;
  const TConditionNode* Left = nullptr;
  const TConditionNode* Right = nullptr;
  std::int64_t Constant = 0;
  std::size_t Offset = 0;  // of a column's presence byte
  TExpCode Code = TExpCode::None;
  // The operands by index while the list grows.
  std::uint32_t LeftIndex = 0;
  std::uint32_t RightIndex = 0;
};

namespace {

using TNode = TConditionNode;

inline TValue LeftOf(const TNode& node, const std::uint8_t* record) { return node.Left->Evaluate(*node.Left, record); }
inline TValue RightOf(const TNode& node, const std::uint8_t* record) {
  return node.Right->Evaluate(*node.Right, record);
}
// The right operand of an operator whose right operand is a constant (the
// common "column op constant"): read without a call.
template <bool constantRight>
inline TValue RightOperand(const TNode& node, const std::uint8_t* record) {
  if constexpr (constantRight) {
    return {node.Right->Constant, false};
  } else {
    return RightOf(node, record);
  }
}

// The left operand of an operator whose left operand is an Integer (or
// date) column: read straight from the record, at the place the compiler
// copied into the operator's own node, without a call.
template <bool integerColumnLeft>
inline TValue LeftOperand(const TNode& node, const std::uint8_t* record) {
  if constexpr (integerColumnLeft) {
    return {LoadInt32(record + node.Offset + 1), record[node.Offset] == 0};
  } else {
    return LeftOf(node, record);
  }
}

TValue ConstantValue(const TNode& node, const std::uint8_t*) { return {node.Constant, false}; }

TValue SmallIntColumn(const TNode& node, const std::uint8_t* record) {
  return {LoadInt16(record + node.Offset + 1), record[node.Offset] == 0};
}
TValue WordColumn(const TNode& node, const std::uint8_t* record) {
  return {LoadUInt16(record + node.Offset + 1), record[node.Offset] == 0};
}
TValue IntegerColumn(const TNode& node, const std::uint8_t* record) {
  return {LoadInt32(record + node.Offset + 1), record[node.Offset] == 0};
}
TValue LargeIntColumn(const TNode& node, const std::uint8_t* record) {
  return {LoadInt64(record + node.Offset + 1), record[node.Offset] == 0};
}

// Integers under comparison code, with the NULL rules.
template <TExpCode code, bool constantRight, bool integerColumnLeft>
TValue CompareIntegers(const TNode& node, const std::uint8_t* record) {
  const TValue l = LeftOperand<integerColumnLeft>(node, record);
  const TValue r = RightOperand<constantRight>(node, record);
  if (l.Null || r.Null) return Condition(CompareWithNull(code, l.Null && r.Null));
  switch (code) {
    case TExpCode::Equal: return Condition(l.Value == r.Value);
    case TExpCode::NotEqual: return Condition(l.Value != r.Value);
    case TExpCode::Greater: return Condition(l.Value > r.Value);
    case TExpCode::Less: return Condition(l.Value < r.Value);
    case TExpCode::GreaterEqual: return Condition(l.Value >= r.Value);
    default: return Condition(l.Value <= r.Value);
  }
}

// A Boolean with a Boolean or an integer: equality of their truth, no
// order.
TValue CompareTruths(const TNode& node, const std::uint8_t* record) {
  const TValue l = LeftOf(node, record);
  const TValue r = RightOf(node, record);
  if (l.Null || r.Null) return Condition(CompareWithNull(node.Code, l.Null && r.Null));
  const bool same = (l.Value != 0) == (r.Value != 0);
  return Condition(node.Code == TExpCode::Equal ? same : node.Code == TExpCode::NotEqual && !same);
}

// + - * of integers of at most 32 bits (no 64-bit overflow); NULL for a
// NULL operand and beyond 32 bits.
template <TExpCode code, bool constantRight, bool integerColumnLeft>
TValue Arithmetic(const TNode& node, const std::uint8_t* record) {
  const TValue l = LeftOperand<integerColumnLeft>(node, record);
  const TValue r = RightOperand<constantRight>(node, record);
  const std::int64_t v = code == TExpCode::Add        ? l.Value + r.Value
                         : code == TExpCode::Subtract ? l.Value - r.Value
                                                      : l.Value * r.Value;
  return {v, l.Null || r.Null || v < std::numeric_limits<std::int32_t>::min() ||
                 v > std::numeric_limits<std::int32_t>::max()};
}

using TEvaluate = TValue (*)(const TNode& node, const std::uint8_t* record);

// The function of a comparison or + - * of two integers.
template <bool constantRight, bool integerColumnLeft = false>
TEvaluate IntegerOperator(TExpCode code) {
  switch (code) {
    case TExpCode::Add: return Arithmetic<TExpCode::Add, constantRight, integerColumnLeft>;
    case TExpCode::Subtract: return Arithmetic<TExpCode::Subtract, constantRight, integerColumnLeft>;
    case TExpCode::Multiply: return Arithmetic<TExpCode::Multiply, constantRight, integerColumnLeft>;
    case TExpCode::Equal: return CompareIntegers<TExpCode::Equal, constantRight, integerColumnLeft>;
    case TExpCode::NotEqual: return CompareIntegers<TExpCode::NotEqual, constantRight, integerColumnLeft>;
    case TExpCode::Greater: return CompareIntegers<TExpCode::Greater, constantRight, integerColumnLeft>;
    case TExpCode::Less: return CompareIntegers<TExpCode::Less, constantRight, integerColumnLeft>;
    case TExpCode::GreaterEqual: return CompareIntegers<TExpCode::GreaterEqual, constantRight, integerColumnLeft>;
    default: return CompareIntegers<TExpCode::LessEqual, constantRight, integerColumnLeft>;
  }
}

// + - * with a 64-bit integer: NULL for a NULL operand and on 64-bit
// overflow.
template <TExpCode code, bool constantRight>
TValue LargeArithmetic(const TNode& node, const std::uint8_t* record) {
  const TValue l = LeftOf(node, record);
  const TValue r = RightOperand<constantRight>(node, record);
  std::int64_t v = 0;
  const bool overflow = code == TExpCode::Add        ? __builtin_add_overflow(l.Value, r.Value, &v)
                        : code == TExpCode::Subtract ? __builtin_sub_overflow(l.Value, r.Value, &v)
                                                     : __builtin_mul_overflow(l.Value, r.Value, &v);
  return {v, l.Null || r.Null || overflow};
}

template <bool constantRight>
TEvaluate LargeOperator(TExpCode code) {
  switch (code) {
    case TExpCode::Add: return LargeArithmetic<TExpCode::Add, constantRight>;
    case TExpCode::Subtract: return LargeArithmetic<TExpCode::Subtract, constantRight>;
    default: return LargeArithmetic<TExpCode::Multiply, constantRight>;
  }
}

// A column's NULL test reads its presence byte alone: NULL equals NULL and
// nothing else.
TValue ColumnIsNull(const TNode& node, const std::uint8_t* record) { return Condition(record[node.Offset] == 0); }
TValue ColumnIsNotNull(const TNode& node, const std::uint8_t* record) { return Condition(record[node.Offset] != 0); }

TValue NotValue(const TNode& node, const std::uint8_t* record) { return Condition(!Truth(LeftOf(node, record))); }

// FALSE AND x and TRUE OR x need no x.
TValue AndValue(const TNode& node, const std::uint8_t* record) {
  return Condition(Truth(LeftOf(node, record)) && Truth(RightOf(node, record)));
}
TValue OrValue(const TNode& node, const std::uint8_t* record) {
  return Condition(Truth(LeftOf(node, record)) || Truth(RightOf(node, record)));
}

}  // namespace

TRecordCondition::TRecordCondition() = default;
TRecordCondition::~TRecordCondition() = default;

bool TRecordCondition::Compile(const TExpToken& tree, const TColumnLookup& lookup) {
  Nodes.clear();
  Root = nullptr;
  // A filter builds its set (and so compiles) at every run of a prepared
  // statement: a tree that cannot compile costs one walk, not its lookups.
  if (HasRefusedNode(tree)) return false;
  std::uint32_t root = 0;
  TKind kind = TKind::Integer;
  if (!CompileNode(tree, lookup, root, kind)) {
    Nodes.clear();
    return false;
  }
  for (TNode& node : Nodes) {
    node.Left = &Nodes[node.LeftIndex];
    node.Right = &Nodes[node.RightIndex];
  }
  Root = &Nodes[root];
  return true;
}

void TRecordCondition::Clear() {
  Nodes.clear();
  Root = nullptr;
}

bool TRecordCondition::Holds(const std::uint8_t* record) const { return Truth(Root->Evaluate(*Root, record)); }

bool TRecordCondition::CompileSignedConstant(const TExpToken& node, std::uint32_t& index, TKind& kind) {
  const TExpToken& operand = *node.Left;
  if (operand.Kind != TExpKind::Constant || operand.IsNull || !IsInteger(operand.DataType)) return false;
  std::int64_t value = IntegerAt(operand.DataType, FixedBytes(operand));
  if (node.Code == TExpCode::Negate) {
    // What has no negative in its type is NULL: -(-2^63), -(-2^31),
    // -(-32768), and the negative of a Word other than 0.
    if (value == std::numeric_limits<std::int64_t>::min()) return false;
    value = -value;
    const bool fits = operand.DataType == DT::SmallInt  ? value <= std::numeric_limits<std::int16_t>::max()
                      : operand.DataType == DT::Integer ? value <= std::numeric_limits<std::int32_t>::max()
                      : operand.DataType == DT::Word    ? value == 0
                                                        : true;
    if (!fits) return false;
  }
  index = static_cast<std::uint32_t>(Nodes.size());
  Nodes.push_back({.Evaluate = ConstantValue, .Constant = value});
  kind = operand.DataType == DT::LargeInt ? TKind::Large : TKind::Integer;
  return true;
}

bool TRecordCondition::CompileNode(const TExpToken& node, const TColumnLookup& lookup, std::uint32_t& index,
                                   TKind& kind) {
  TNode compiled;
  switch (node.Kind) {
    case TExpKind::Constant: {
      if (node.IsNull || ValueWidth(node.DataType) == 0) return false;
      compiled.Evaluate = ConstantValue;
      compiled.Constant = IntegerAt(node.DataType, FixedBytes(node));
      kind = KindOf(node.DataType);
      break;
    }
    case TExpKind::Column: {
      const std::size_t width = ValueWidth(node.DataType);
      TColumnPlace place;
      if (width == 0 || !lookup(node, place) || place.Size < width) return false;
      switch (node.DataType) {
        case DT::SmallInt: compiled.Evaluate = SmallIntColumn; break;
        case DT::Integer:
        case DT::Date: compiled.Evaluate = IntegerColumn; break;
        case DT::LargeInt: compiled.Evaluate = LargeIntColumn; break;
        default: compiled.Evaluate = WordColumn; break;
      }
      compiled.Offset = place.Offset;
      kind = KindOf(node.DataType);
      break;
    }
    case TExpKind::Unary: {
      if ((node.Code == TExpCode::Negate || node.Code == TExpCode::Plus) && node.Left)
        return CompileSignedConstant(node, index, kind);
      TKind operandKind = TKind::Integer;
      if (node.Code != TExpCode::Not || !node.Left || !CompileNode(*node.Left, lookup, compiled.LeftIndex, operandKind))
        return false;
      compiled.Evaluate = NotValue;
      kind = TKind::Boolean;
      break;
    }
    case TExpKind::Binary: {
      const TExpCode code = node.Code;
      if (const TExpToken* column = NullTestColumn(node)) {
        TColumnPlace place;
        if (!lookup(*column, place) || place.Size < ValueWidth(column->DataType)) return false;
        compiled.Evaluate = code == TExpCode::Equal ? ColumnIsNull : ColumnIsNotNull;
        compiled.Offset = place.Offset;
        kind = TKind::Boolean;
        break;
      }
      const bool logical = code == TExpCode::And || code == TExpCode::Or;
      const bool comparison = IsComparison(code);
      const bool arithmetic = code == TExpCode::Add || code == TExpCode::Subtract || code == TExpCode::Multiply;
      if (!node.Left || !node.Right || (!logical && !comparison && !arithmetic)) return false;
      // A NULL sum keeps the node's earlier type, which a text would make
      // count as a text for the operators above it.
      if (arithmetic && !IsInteger(node.DataType)) return false;
      TKind leftKind = TKind::Integer;
      TKind rightKind = TKind::Integer;
      if (!CompileNode(*node.Left, lookup, compiled.LeftIndex, leftKind) ||
          !CompileNode(*node.Right, lookup, compiled.RightIndex, rightKind))
        return false;
      const auto number = [](TKind k) { return k == TKind::Integer || k == TKind::Large; };
      const bool numbers = number(leftKind) && number(rightKind);
      const bool large = leftKind == TKind::Large || rightKind == TKind::Large;
      const bool constantRight = Nodes[compiled.RightIndex].Evaluate == ConstantValue;
      // "Integer column op constant", the common filter form, reads both
      // operands without a call.
      const bool columnWithConstant = constantRight && Nodes[compiled.LeftIndex].Evaluate == IntegerColumn;
      if (columnWithConstant) compiled.Offset = Nodes[compiled.LeftIndex].Offset;
      compiled.Code = code;
      kind = arithmetic ? (large ? TKind::Large : TKind::Integer) : TKind::Boolean;
      if (logical) {
        compiled.Evaluate = code == TExpCode::And ? AndValue : OrValue;
      } else if (arithmetic) {
        if (!numbers) return false;
        compiled.Evaluate = large ? (constantRight ? LargeOperator<true>(code) : LargeOperator<false>(code))
                            : columnWithConstant ? IntegerOperator<true, true>(code)
                            : constantRight      ? IntegerOperator<true>(code)
                                                 : IntegerOperator<false>(code);
      } else if (numbers || (leftKind == TKind::Date && rightKind == TKind::Date)) {
        // Integers of any width compare exactly, and dates by their day.
        compiled.Evaluate = columnWithConstant ? IntegerOperator<true, true>(code)
                            : constantRight    ? IntegerOperator<true>(code)
                                               : IntegerOperator<false>(code);
      } else if ((leftKind == TKind::Boolean && rightKind != TKind::Date) ||
                 (rightKind == TKind::Boolean && leftKind != TKind::Date)) {
        compiled.Evaluate = CompareTruths;
      } else {
        return false;
      }
      break;
    }
    default: return false;
  }
  index = static_cast<std::uint32_t>(Nodes.size());
  Nodes.push_back(compiled);
  return true;
}

}  // namespace brisel
