#include "engine/expr/ExpressionEvaluator.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/expr/BuiltinEval.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

[[noreturn]] void RaiseIllegalColumn(const TExpToken& column) {
  RaiseError(BRISEL_SQLPARSE,
             {.ErrorMessage = "Internal error: Column \"" + column.ColumnName + "\" specified illegally",
              .ErrorLine = 0,
              .ErrorColumn = 0});
}

// The fast paths below run for every node of a filter on every record; they
// compute exactly what the operators of OperatorEval.cpp compute for the
// shapes they take, and leave every other shape to those operators.

inline void ReadColumnValue(TExpToken& column, const TEvaluationContext& context) {
  column.ValueChanged = false;
  column.IsNull = false;
  if (context.Columns == nullptr) RaiseIllegalColumn(column);
  context.Columns->GetColumnValue(context.RecordContext, column);
}

// An operand evaluated as EvaluateExpression evaluates it, the leaves in
// place: a constant keeps its value (only the evaluation's mark is reset),
// a column is read.
void EvaluateBinaryNode(TExpToken& node, const TEvaluationContext& context);

inline void EvaluateOperand(TExpToken& operand, const TEvaluationContext& context) {
  switch (operand.Kind) {
    case TExpKind::Constant: operand.ValueChanged = false; return;
    case TExpKind::Column: ReadColumnValue(operand, context); return;
    case TExpKind::Binary:
      operand.ValueChanged = false;
      operand.IsNull = false;
      EvaluateBinaryNode(operand, context);
      return;
    default: EvaluateExpression(operand, context); return;
  }
}

inline TExpToken& Operand(const std::unique_ptr<TExpToken>& child, const TExpToken& node) {
  return child ? *child : RequiredNode(child, node);
}

// Fixed-width values are read as the operators read them: a node without
// a buffer of at least 8 bytes reads as 0.
inline const std::uint8_t* FixedValue(const TExpToken& t) {
  static constexpr std::uint8_t zero[8] = {};
  return t.GetBufferSize() >= 8 ? t.GetValue() : zero;
}

inline void StoreBoolean(TExpToken& result, bool value) {
  result.DataType = TDataType::Boolean;
  if (result.GetDataSize() != 2 || result.GetBufferSize() < 2) result.SetDataSize(2);
  StoreUInt16(result.GetValue(), value ? 1 : 0);
}

inline bool IsTrue(const TExpToken& t) {
  if (t.DataType == TDataType::Boolean) return !t.IsNull && LoadUInt16(FixedValue(t)) != 0;
  return IsTrueValue(t);
}

// A non-NULL SmallInt, Integer or Word as a 64-bit integer; false for any
// other value.
inline bool SmallIntegerOf(const TExpToken& t, std::int64_t& value) {
  if (t.IsNull) return false;
  switch (t.DataType) {
    case TDataType::Integer: value = LoadInt32(FixedValue(t)); return true;
    case TDataType::SmallInt: value = LoadInt16(FixedValue(t)); return true;
    case TDataType::Word: value = LoadUInt16(FixedValue(t)); return true;
    default: return false;
  }
}

// A comparison, +, - or * of two non-NULL integers of at most 32 bits:
// the result written as the operators write it. False, nothing written,
// for any other pair or operator, and for a result beyond 32 bits (which
// the operators make NULL).
bool EvaluateIntegerPair(TExpCode code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  std::int64_t a = 0;
  std::int64_t b = 0;
  if (!SmallIntegerOf(left, a) || !SmallIntegerOf(right, b)) return false;
  std::int64_t v = 0;
  switch (code) {
    case TExpCode::Equal: StoreBoolean(result, a == b); return true;
    case TExpCode::NotEqual: StoreBoolean(result, a != b); return true;
    case TExpCode::Greater: StoreBoolean(result, a > b); return true;
    case TExpCode::Less: StoreBoolean(result, a < b); return true;
    case TExpCode::GreaterEqual: StoreBoolean(result, a >= b); return true;
    case TExpCode::LessEqual: StoreBoolean(result, a <= b); return true;
    // Operands of 32 bits: no 64-bit overflow.
    case TExpCode::Add: v = a + b; break;
    case TExpCode::Subtract: v = a - b; break;
    case TExpCode::Multiply: v = a * b; break;
    default: return false;
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  result.DataType = TDataType::Integer;
  if (result.GetDataSize() != 4 || result.GetBufferSize() < 4) result.SetDataSize(4);
  StoreInt32(result.GetValue(), static_cast<std::int32_t>(v));
  return true;
}

void EvaluateBinaryNode(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& left = Operand(node.Left, node);
  TExpToken& right = Operand(node.Right, node);
  EvaluateOperand(left, context);
  if (node.Code == TExpCode::And || node.Code == TExpCode::Or) {
    // FALSE AND x and TRUE OR x need no x; otherwise x decides.
    const bool leftTrue = IsTrue(left);
    if (leftTrue == (node.Code == TExpCode::Or)) {
      StoreBoolean(node, leftTrue);
      return;
    }
    EvaluateOperand(right, context);
    StoreBoolean(node, IsTrue(right));
    return;
  }
  EvaluateOperand(right, context);
  if (EvaluateIntegerPair(node.Code, left, right, node)) return;
  EvaluateBinaryOperator(node.Code, left, right, context.Locale, node);
}

void EvaluatePartialNode(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& left = RequiredNode(node.Left, node);
  TExpToken& right = RequiredNode(node.Right, node);
  EvaluateExpression(left, context);
  EvaluateExpression(right, context);
  if (left.DataType == TDataType::String || left.DataType == TDataType::Blob) {
    EvaluatePartialComparison(node.Code, left, right, node.CompareLength, node.CaseInsensitive, context.Locale, node);
  } else {
    EvaluateBinaryOperator(node.Code, left, right, context.Locale, node);
  }
}

bool EvaluateLike(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& value = RequiredArgument(node, 0);
  TExpToken& pattern = RequiredArgument(node, 1);
  EvaluateExpression(value, context);
  EvaluateExpression(pattern, context);
  char escape = 0;
  if (TExpToken* escapeNode = node.GetArgument(2)) {
    // The parser reads the escape as a primary; only a constant needs no
    // evaluation.
    if (escapeNode->Kind != TExpKind::Constant) EvaluateExpression(*escapeNode, context);
    const std::string_view text = ValueText(*escapeNode);
    if (!text.empty()) escape = text.front();
  }
  if (value.IsNull || pattern.IsNull) return false;
  return LikeMatch(context.Locale, ValueText(value), ValueText(pattern), escape);
}

bool EvaluateInList(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& value = RequiredArgument(node, 0);
  EvaluateExpression(value, context);
  for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
    TExpToken& candidate = RequiredArgument(node, i);
    EvaluateExpression(candidate, context);
    if (CompareValues(TExpCode::Equal, value, candidate, context.Locale)) return true;
  }
  if (!node.ListConstants) return false;
  // List constants are values already: nothing to evaluate. Each is loaded
  // into one node per thread, which a filter's run over many rows reuses
  // instead of making a node (and its value buffer) for every row; nothing
  // evaluates while a comparison runs, so no call reaches it twice.
  thread_local TExpToken candidate;
  const TConstantList& constants = *node.ListConstants;
  for (std::size_t i = 0; i < constants.Size(); ++i) {
    constants.Load(i, candidate);
    if (CompareValues(TExpCode::Equal, value, candidate, context.Locale)) return true;
  }
  return false;
}

bool EvaluateBetween(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& value = RequiredArgument(node, 0);
  TExpToken& low = RequiredArgument(node, 1);
  TExpToken& high = RequiredArgument(node, 2);
  EvaluateExpression(value, context);
  EvaluateExpression(low, context);
  EvaluateExpression(high, context);
  return CompareValues(TExpCode::GreaterEqual, value, low, context.Locale) &&
         CompareValues(TExpCode::LessEqual, value, high, context.Locale);
}

void EvaluateExtendedNode(TExpToken& node, const TEvaluationContext& context) {
  bool outcome = false;
  bool negated = false;
  switch (node.Code) {
    case TExpCode::NotLike: negated = true; [[fallthrough]];
    case TExpCode::Like: outcome = EvaluateLike(node, context); break;
    case TExpCode::NotIn: negated = true; [[fallthrough]];
    case TExpCode::In: outcome = EvaluateInList(node, context); break;
    case TExpCode::NotInSubSelect: negated = true; [[fallthrough]];
    case TExpCode::InSubSelect: {
      // The sub-select run evaluates the tested value itself.
      TExpToken& subSelect = RequiredArgument(node, 1);
      if (subSelect.Query == nullptr) RaiseIllegalColumn(subSelect);
      outcome = subSelect.Query->ExecuteInSubQuery(node);
      break;
    }
    case TExpCode::NotBetween: negated = true; [[fallthrough]];
    case TExpCode::Between: outcome = EvaluateBetween(node, context); break;
    default: break;
  }
  SetBooleanResult(node, outcome != negated);
}

}  // namespace

bool TExpressionQuery::ExecuteInSubQuery(TExpToken& inNode) {
  RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Sub-select of \"" + inNode.Text + "\" cannot be run here"});
}

void TExpressionBinding::GetColumnValue(const void* /*RecordContext*/, TExpToken& column) {
  RaiseIllegalColumn(column);
}

namespace {

// The nodes that are neither operators of two operands nor leaves, kept
// out of line so that the frequent kinds' path stays short.
[[gnu::noinline]] void EvaluateOtherNode(TExpToken& token, const TEvaluationContext& context) {
  token.IsNull = false;
  switch (token.Kind) {
    case TExpKind::Unary: {
      TExpToken& operand = RequiredNode(token.Left, token);
      EvaluateExpression(operand, context);
      EvaluateUnaryOperator(token.Code, operand, token);
      break;
    }
    case TExpKind::PartialCompare: EvaluatePartialNode(token, context); break;
    case TExpKind::Extended: EvaluateExtendedNode(token, context); break;
    case TExpKind::Function: EvaluateBuiltinFunction(token, context); break;
    default: break;
  }
}

}  // namespace

void EvaluateExpression(TExpToken& token, const TEvaluationContext& context) {
  switch (token.Kind) {
    case TExpKind::Binary:
      token.ValueChanged = false;
      token.IsNull = false;
      EvaluateBinaryNode(token, context);
      break;
    case TExpKind::Column: ReadColumnValue(token, context); break;
    case TExpKind::Unary:
    case TExpKind::PartialCompare:
    case TExpKind::Extended:
    case TExpKind::Function:
      token.ValueChanged = false;
      EvaluateOtherNode(token, context);
      break;
    default: token.ValueChanged = false; break;  // a constant keeps its value
  }
}

bool EvaluateCondition(TExpToken& token, const TEvaluationContext& context) {
  EvaluateExpression(token, context);
  return IsTrueValue(token);
}

}  // namespace brisel
