#include "engine/expr/ExpressionEvaluator.h"

#include <string>
#include <string_view>

#include "engine/expr/BuiltinEval.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

[[noreturn]] void RaiseIllegalColumn(const TExpToken& Column) {
  RaiseError(BRISEL_SQLPARSE,
             {.ErrorMessage = "Internal error: Column \"" + Column.ColumnName + "\" specified illegally",
              .ErrorLine = 0,
              .ErrorColumn = 0});
}

void EvaluateBinaryNode(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Left = RequiredNode(Node.Left, Node);
  TExpToken& Right = RequiredNode(Node.Right, Node);
  EvaluateExpression(Left, Context);
  if (Node.Code == TExpCode::And || Node.Code == TExpCode::Or) {
    // FALSE AND x and TRUE OR x need no x.
    const bool LeftTrue = IsTrueValue(Left);
    if (LeftTrue == (Node.Code == TExpCode::Or)) {
      SetBooleanResult(Node, LeftTrue);
      return;
    }
  }
  EvaluateExpression(Right, Context);
  EvaluateBinaryOperator(Node.Code, Left, Right, Context.Locale, Node);
}

void EvaluatePartialNode(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Left = RequiredNode(Node.Left, Node);
  TExpToken& Right = RequiredNode(Node.Right, Node);
  EvaluateExpression(Left, Context);
  EvaluateExpression(Right, Context);
  if (Left.DataType == TDataType::String || Left.DataType == TDataType::Blob) {
    EvaluatePartialComparison(Node.Code, Left, Right, Node.CompareLength, Node.CaseInsensitive, Context.Locale, Node);
  } else {
    EvaluateBinaryOperator(Node.Code, Left, Right, Context.Locale, Node);
  }
}

bool EvaluateLike(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Value = RequiredArgument(Node, 0);
  TExpToken& Pattern = RequiredArgument(Node, 1);
  EvaluateExpression(Value, Context);
  EvaluateExpression(Pattern, Context);
  char Escape = 0;
  if (TExpToken* EscapeNode = Node.GetArgument(2)) {
    // The parser reads the escape as a primary; only a constant needs no
    // evaluation.
    if (EscapeNode->Kind != TExpKind::Constant) EvaluateExpression(*EscapeNode, Context);
    const std::string_view Text = ValueText(*EscapeNode);
    if (!Text.empty()) Escape = Text.front();
  }
  if (Value.IsNull || Pattern.IsNull) return false;
  return LikeMatch(Context.Locale, ValueText(Value), ValueText(Pattern), Escape);
}

bool EvaluateInList(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Value = RequiredArgument(Node, 0);
  EvaluateExpression(Value, Context);
  for (std::size_t i = 1; i < Node.ArgumentCount(); ++i) {
    TExpToken& Candidate = RequiredArgument(Node, i);
    EvaluateExpression(Candidate, Context);
    if (CompareValues(TExpCode::Equal, Value, Candidate, Context.Locale)) return true;
  }
  return false;
}

bool EvaluateBetween(TExpToken& Node, const TEvaluationContext& Context) {
  TExpToken& Value = RequiredArgument(Node, 0);
  TExpToken& Low = RequiredArgument(Node, 1);
  TExpToken& High = RequiredArgument(Node, 2);
  EvaluateExpression(Value, Context);
  EvaluateExpression(Low, Context);
  EvaluateExpression(High, Context);
  return CompareValues(TExpCode::GreaterEqual, Value, Low, Context.Locale) &&
         CompareValues(TExpCode::LessEqual, Value, High, Context.Locale);
}

void EvaluateExtendedNode(TExpToken& Node, const TEvaluationContext& Context) {
  bool Outcome = false;
  bool Negated = false;
  switch (Node.Code) {
    case TExpCode::NotLike:
      Negated = true;
      [[fallthrough]];
    case TExpCode::Like:
      Outcome = EvaluateLike(Node, Context);
      break;
    case TExpCode::NotIn:
      Negated = true;
      [[fallthrough]];
    case TExpCode::In:
      Outcome = EvaluateInList(Node, Context);
      break;
    case TExpCode::NotInSubSelect:
      Negated = true;
      [[fallthrough]];
    case TExpCode::InSubSelect: {
      // The sub-select run evaluates the tested value itself.
      TExpToken& SubSelect = RequiredArgument(Node, 1);
      if (SubSelect.Query == nullptr) RaiseIllegalColumn(SubSelect);
      Outcome = SubSelect.Query->ExecuteInSubQuery(Node);
      break;
    }
    case TExpCode::NotBetween:
      Negated = true;
      [[fallthrough]];
    case TExpCode::Between:
      Outcome = EvaluateBetween(Node, Context);
      break;
    default:
      break;
  }
  SetBooleanResult(Node, Outcome != Negated);
}

}  // namespace

bool TExpressionQuery::ExecuteInSubQuery(TExpToken& InNode) {
  RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "Sub-select of \"" + InNode.Text + "\" cannot be run here"});
}

void TExpressionBinding::GetColumnValue(const void* /*RecordContext*/, TExpToken& Column) { RaiseIllegalColumn(Column); }

void EvaluateExpression(TExpToken& Token, const TEvaluationContext& Context) {
  Token.ValueChanged = false;
  switch (Token.Kind) {
    case TExpKind::Unary: {
      Token.IsNull = false;
      TExpToken& Operand = RequiredNode(Token.Left, Token);
      EvaluateExpression(Operand, Context);
      EvaluateUnaryOperator(Token.Code, Operand, Token);
      break;
    }
    case TExpKind::Binary:
      Token.IsNull = false;
      EvaluateBinaryNode(Token, Context);
      break;
    case TExpKind::PartialCompare:
      Token.IsNull = false;
      EvaluatePartialNode(Token, Context);
      break;
    case TExpKind::Extended:
      Token.IsNull = false;
      EvaluateExtendedNode(Token, Context);
      break;
    case TExpKind::Column:
      Token.IsNull = false;
      if (Context.Columns == nullptr) RaiseIllegalColumn(Token);
      Context.Columns->GetColumnValue(Context.RecordContext, Token);
      break;
    case TExpKind::Function:
      Token.IsNull = false;
      EvaluateBuiltinFunction(Token, Context);
      break;
    case TExpKind::Constant:  // keeps its value
    case TExpKind::Reserved:
    case TExpKind::None:
      break;
  }
}

bool EvaluateCondition(TExpToken& Token, const TEvaluationContext& Context) {
  EvaluateExpression(Token, Context);
  return IsTrueValue(Token);
}

}  // namespace brisel
