// Preparing INSERT, UPDATE and DELETE: the target (always source table 1)
// and the other source tables opened, the joins and conditions analysed as
// for a SELECT, the assigned columns bound to the target and the values
// checked against them. Every failure is a verifier error (engine error
// 11949) and leaves the statement unprepared.
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

constexpr std::string_view ColumnCountMessage = "The number of columns must match the number of values";
constexpr std::string_view ForeignColumnMessage = "Only columns from the table being updated can be assigned a value";

// The field's definition given to an assigned column and to its node, so
// that the value check and the writers see the column's own type.
void TakeFieldDefinition(TUpdateField& field, TSourceTable& table, const TFieldDefinition& definition) {
  // The field and its node take the same binding: CheckUpdateFields reads the field's DataType to
  // spot Blob columns, while VerifyUpdateValues compares each value with the node.
  field.SourceTable = &table;
  field.TableName = table.CorrelationName;
  field.ColumnName = definition.FieldName;
  field.FieldNumber = static_cast<std::uint16_t>(definition.FieldNo);
  field.DataType = definition.DataType;
  field.SubType = definition.SubType;
  field.Size = definition.Size;
  field.Scale = definition.Scale;
  TExpToken& node = *field.Column;
  node.Binding = &table;
  node.TableName = table.CorrelationName;
  node.ColumnName = definition.FieldName;
  node.FieldNumber = field.FieldNumber;
  node.DataType = definition.DataType;
  node.SubType = definition.SubType;
  // The node's size differs from the field's: a String column of Size 20 gives a node size of 21,
  // while field.Size stays 20. Other types take the physical size. BindSourceColumn sizes its
  // nodes the same way, so both sides of an assignment are measured alike.
  node.SetDataSize(definition.DataType == TDataType::String ? definition.Size + 1 : definition.PhysicalSize);
  node.Scale = definition.Scale;
}

// The joins and conditions of UPDATE and DELETE, in the order a canned
// SELECT analyses its own.
void AnalyseSources(TDataQuery& query) {
  // Opening comes first because binding a column reads its definition from the source table's
  // cursor.
  query.OpenSourceTables();
  query.AllocRecordBuffers();
  query.ChainSourceTables();
  query.AttachJoinExpressions(true);
  query.ResolveRightJoins();
  if (query.Select.HasWhere) {
    query.VerifyWhereConditions(true);
    query.ExtractJoinConditions();
  }
  // The numbering follows the sort, so it is done on the list in its sorted order.
  query.SortSourceTables();
  query.NumberSourceTables();
  query.CheckJoinTargets();
}

// Scan conditions are verified before join conditions, and the WHERE conditions go through the
// extraction a second time once the joins are finished.
void FinishConditions(TDataQuery& query) {
  if (query.Plan.HasScanCondition) query.VerifyScanCondition(true);
  if (query.Select.HasJoins) {
    query.VerifyJoinConditions(true);
    query.FinishJoins();
    if (query.Select.HasWhere) query.ExtractJoinConditions();
  }
}

}  // namespace

// The order matters: the sub-select's values must exist before CheckUpdateFields compares the
// counts, and the columns must be typed before VerifyUpdateValues checks values against them.
void TQueryPreparation::PrepareInsert() {
  Query.OpenSourceTables();
  Query.AllocRecordBuffers();
  if (!Query.SubQueries.empty()) BuildValuesFromSubQuery();
  CheckUpdateFields(true);
  VerifyUpdateValues(true);
  Query.OpenFunctionTables();
}

// The sources are opened and analysed first, because the assigned columns and the columns inside
// the values are both looked up in them.
void TQueryPreparation::PrepareUpdate() {
  AnalyseSources(Query);
  CheckUpdateFields(false);
  VerifyUpdateValues(true);
  FinishConditions(Query);
  Query.OpenFunctionTables();
}

void TQueryPreparation::PrepareDelete() {
  AnalyseSources(Query);
  FinishConditions(Query);
  Query.OpenFunctionTables();
}

// Binds each assigned column to the target, replaces a star by the columns it stands for, and then
// compares the number of columns with the number of values. The count is taken last so that an
// expanded star counts as all its columns.
void TQueryPreparation::CheckUpdateFields(bool allowStar) {
  TExpressionVerifier& verifier = Statement.Verifier;
  auto& fields = Query.Definitions.UpdateFields;
  TSourceTable* target = Query.FirstSourceTable();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TUpdateField& field = *fields[i];
    TExpToken& node = *field.Column;
    std::int32_t fieldNumber = 0;
    TSourceTable* table = Query.FindSourceTable(field.TableName, field.ColumnName, fieldNumber, false);
    if (field.ColumnName == "*") {
      if (!allowStar) verifier.RaiseExpectedKind(node, {TExpKind::Column});
      if (table != target) verifier.RaiseErrorAt(node, ForeignColumnMessage);
      // The position is copied because the erase below destroys the field and, with it, the node
      // that holds it.
      const std::int32_t line = node.Line;
      const std::int32_t column = node.Column;
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
      const std::size_t before = fields.size();
      ExpandUpdateStar(*target, i, line, column);
      // The loop goes on after the columns the star stood for.
      i += fields.size() - before;
      // Steps back for the loop's own increment. With A, *, B and three visible columns, i goes
      // from 1 to 4, then 3, and the loop resumes at 4, which is B. If the star at 0 adds nothing,
      // i wraps and the increment brings it back to 0.
      --i;
      continue;
    }
    // A name that finds no table must be refused first, or it would be reported as a foreign
    // column by the next check.
    if (table == nullptr) verifier.RaiseExpectedKind(node, {TExpKind::Column});
    if (table != target) verifier.RaiseErrorAt(node, ForeignColumnMessage);
    TakeFieldDefinition(field, *table, table->Cursor->GetPhysicalFieldDef(fieldNumber));
  }
  const auto& values = Query.Definitions.UpdateValues;
  if (fields.size() != values.size()) {
    if (fields.empty()) {
      // No column is left to point at, so the error stands at the first value; one exists because
      // the counts differ.
      verifier.RaiseErrorAt(*values.front()->Expression, ColumnCountMessage);
    }
    // With too few columns the error points at the last one, otherwise at the first column without
    // a value: three columns and two values give fields[2], the third.
    const TUpdateField& at = fields.size() < values.size() ? *fields.back() : *fields[values.size()];
    verifier.RaiseErrorAt(*at.Column, ColumnCountMessage);
  }
  Plan.UpdatesBlob = false;
  for (const auto& field : fields) {
    if (field->DataType == TDataType::Blob) Plan.UpdatesBlob = true;
  }
}

// Inserts the target's visible columns from position on, in cursor order. Each new node carries
// the star's line and column, so a later error about such a column points at the star.
void TQueryPreparation::ExpandUpdateStar(TSourceTable& table, std::size_t position, std::int32_t line,
                                         std::int32_t column) {
  auto& fields = Query.Definitions.UpdateFields;
  const TDataCursor& cursor = *table.Cursor;
  const std::int32_t count = cursor.GetFieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    const TFieldDefinition& definition = cursor.GetFieldDef(n);
    if (definition.HiddenColumn) continue;
    auto field = std::make_unique<TUpdateField>(&Query);
    field->Text = definition.FieldName;
    // The node must exist before TakeFieldDefinition, which writes through field.Column.
    field->Column = std::make_unique<TExpToken>();
    field->Column->Kind = TExpKind::Column;
    field->Column->Text = definition.FieldName;
    field->Column->Query = &Query;
    field->Column->Line = line;
    field->Column->Column = column;
    TakeFieldDefinition(*field, table, definition);
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
    ++position;
  }
}

// Turns each visible column of the first sub-query into one value, in select order, so that values
// pair with the assigned columns by position. Hidden columns are left out and do not count.
void TQueryPreparation::BuildValuesFromSubQuery() {
  TDataQuery& source = *Query.SubQueries.front();
  for (const auto& entry : source.Select.ResultFields) {
    const TResultField& column = *entry;
    if (column.Hidden) continue;
    auto value = std::make_unique<TUpdateValue>(&Query);
    value->Text = column.Text;
    const TExpToken* expression = column.Expression();
    if (source.Plan.LiveResult && expression != nullptr) {
      // The value gets its own copy of the tree, and the sub-select keeps its expression.
      value->Expression = CloneExpression(expression);
    } else {
      // A canned result: the value is the result table's column.
      auto node = std::make_unique<TExpToken>();
      node->Kind = TExpKind::Column;
      node->Query = &source;
      node->TableName = column.TableName;
      node->ColumnName = column.ResultName;
      node->Text = column.ResultName;
      node->FieldNumber = column.ResultFieldNumber;
      node->DataType = column.ResultDataType;
      node->SubType = column.ResultSubType;
      node->SetDataSize(column.ResultSize);
      node->Scale = column.ResultScale;
      // The position in the select list is kept for errors; a column without an expression leaves
      // the node's default position.
      if (expression != nullptr) {
        node->Line = expression->Line;
        node->Column = expression->Column;
      }
      value->Expression = std::move(node);
    }
    Query.Definitions.UpdateValues.push_back(std::move(value));
  }
}

// Pairs values and columns by index, which relies on CheckUpdateFields having matched the counts
// and typed the column nodes. UPDATE values may name source columns.
void TQueryPreparation::VerifyUpdateValues(bool /*paramsBound*/) {
  TExpressionVerifier& verifier = Statement.Verifier;
  const bool fromSelect = Query.StatementKind == TStatementKind::Insert && !Query.SubQueries.empty();
  if (Query.StatementKind == TStatementKind::Update) {
    verifier.SetColumnCallback([this](TExpToken& node) { return BindSourceColumn(Query, node); });
  } else {
    // A VALUES list names no column.
    verifier.SetColumnCallback([](TExpToken&) { return false; });
  }
  const auto& fields = Query.Definitions.UpdateFields;
  const auto& values = Query.Definitions.UpdateValues;
  for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    TExpToken* expression = values[i]->Expression.get();
    if (expression == nullptr) continue;
    // Values built from a sub-select are not verified here: they may hold columns, which the
    // INSERT callback would refuse as unknown. Their types are still checked below.
    if (!fromSelect) verifier.VerifyExpression(expression, false, true);
    // NULL and unbound parameters stand for any type.
    const TExpToken& column = *fields[i]->Column;
    // The inference has to come before the compatibility check, which then sees the type taken
    // from the column.
    verifier.InferConstantType(column, *expression);
    verifier.CheckOperandsCompatible(column, *expression, true);
  }
}

}  // namespace brisel
