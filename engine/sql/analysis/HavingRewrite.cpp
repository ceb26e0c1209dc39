// HAVING refers to result columns: every aggregate call in it is replaced
// by the result column that computes the same aggregate.
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

// Until the result-column callbacks exist the HAVING tree is not verified
// here; prepare verifies it with them.
void TDataQuery::VerifyHaving(bool /*resultColumns*/) {}

void TDataQuery::RewriteHaving() {
  if (!Select.HavingTree) return;
  VerifyHaving(false);
  RewriteHavingNode(Select.HavingTree);
  VerifyHaving(true);
}

void TDataQuery::RewriteHavingNode(std::unique_ptr<TExpToken>& slot) {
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
  const TResultField* field = FindResultFieldByExpression(&node);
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
