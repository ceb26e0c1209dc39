// HAVING refers to result columns: every aggregate call in it is replaced
// by the result column that computes the same aggregate.
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

// The first check binds only the arguments of aggregate calls, so the
// rewrite can find the result column of each call; the other columns stay
// unbound and untyped until the second check binds them to result columns.
// Untyped operands are therefore let through the first check only; the
// second one, which decides, rejects them (a NULL constant, say).
void TWhereAnalysis::VerifyHaving(bool resultColumns) {
  if (!Select.HavingTree) return;
  TExpressionVerifier& verifier = Statement.Verifier;
  if (resultColumns) {
    verifier.SetColumnCallback([this](TExpToken& column) { return BindResultColumn(Query, column); });
  } else {
    verifier.SetColumnCallback([this](TExpToken& column) { return BindAggregateArgument(Query, column); });
  }
  const bool allowUntyped = !resultColumns;
  verifier.VerifyExpression(Select.HavingTree.get(), true, allowUntyped);
  verifier.CheckOperandType(*Select.HavingTree, TDataTypeSet{TDataType::Boolean}, allowUntyped, SubTypeSet::SAll);
}

// Only the tree is rewritten; prepare verifies it before (aggregate
// arguments) and after (result columns).
void TWhereAnalysis::RewriteHaving() {
  if (!Select.HavingTree) return;
  RewriteHavingNode(Select.HavingTree);
}

void TWhereAnalysis::RewriteHavingNode(std::unique_ptr<TExpToken>& slot) {
  if (!slot) return;
  TExpToken& node = *slot;
  switch (node.Kind) {
    case TExpKind::Unary: RewriteHavingNode(node.Left); return;
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      RewriteHavingNode(node.Left);
      RewriteHavingNode(node.Right);
      return;
    case TExpKind::Function: break;
    default: return;
  }
  if (!IsAggregateCode(node.Code)) {
    for (auto& argument : node.Arguments) RewriteHavingNode(argument);
    return;
  }
  const TResultField* field = Query.FindResultFieldByExpression(&node);
  if (field == nullptr) {
    Statement.Verifier.RaiseErrorAt(node, "Expression in HAVING clause not found in source columns");
  }
  auto column = std::make_unique<TExpToken>();
  column->Kind = TExpKind::Column;
  column->Text = field->ResultName;
  column->ColumnName = field->ResultName;
  column->FieldNumber = field->ResultFieldNumber;
  column->Query = node.Query;
  column->DataType = field->ResultDataType;
  column->SubType = field->ResultSubType;
  column->SetDataSize(field->ResultSize);
  column->Scale = field->ResultScale;
  column->Line = node.Line;
  column->Column = node.Column;
  column->Parent = node.Parent;
  slot = std::move(column);
}

}  // namespace brisel
