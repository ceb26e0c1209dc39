#include "engine/expr/ExpressionEvaluator.h"

#include <string>
#include <string_view>

#include "engine/expr/BuiltinEval.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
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

void EvaluateBinaryNode(TExpToken& node, const TEvaluationContext& context) {
  TExpToken& left = RequiredNode(node.Left, node);
  TExpToken& right = RequiredNode(node.Right, node);
  EvaluateExpression(left, context);
  if (node.Code == TExpCode::And || node.Code == TExpCode::Or) {
    // FALSE AND x and TRUE OR x need no x.
    const bool leftTrue = IsTrueValue(left);
    if (leftTrue == (node.Code == TExpCode::Or)) {
      SetBooleanResult(node, leftTrue);
      return;
    }
  }
  EvaluateExpression(right, context);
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

void EvaluateExpression(TExpToken& token, const TEvaluationContext& context) {
  token.ValueChanged = false;
  switch (token.Kind) {
    case TExpKind::Unary: {
      token.IsNull = false;
      TExpToken& operand = RequiredNode(token.Left, token);
      EvaluateExpression(operand, context);
      EvaluateUnaryOperator(token.Code, operand, token);
      break;
    }
    case TExpKind::Binary:
      token.IsNull = false;
      EvaluateBinaryNode(token, context);
      break;
    case TExpKind::PartialCompare:
      token.IsNull = false;
      EvaluatePartialNode(token, context);
      break;
    case TExpKind::Extended:
      token.IsNull = false;
      EvaluateExtendedNode(token, context);
      break;
    case TExpKind::Column:
      token.IsNull = false;
      if (context.Columns == nullptr) RaiseIllegalColumn(token);
      context.Columns->GetColumnValue(context.RecordContext, token);
      break;
    case TExpKind::Function:
      token.IsNull = false;
      EvaluateBuiltinFunction(token, context);
      break;
    case TExpKind::Constant:  // keeps its value
    case TExpKind::Reserved:
    case TExpKind::None: break;
  }
}

bool EvaluateCondition(TExpToken& token, const TEvaluationContext& context) {
  EvaluateExpression(token, context);
  return IsTrueValue(token);
}

}  // namespace brisel
