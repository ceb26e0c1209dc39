// Feeds hostile SQL text to the statement parser: the tokenizer, the
// statement-kind recognition and the grammar of every statement family with
// its expressions, sub-selects and set operations. Every refusal must be an SQL parse error
// or the refusal of a table name; whatever parses must hold together (every
// nested query knows its outer query, every item its tree), and freeing it
// must leave nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementContext.h"
#include "engine/sql/grammar/SqlGrammar.h"

namespace {

using namespace brisel;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckIndex(const TCreateIndex& index) {
  for (const auto& column : index.Columns) Check(column->Column != nullptr && !column->ColumnName.empty());
}

// What the grammars of the statements other than SELECT leave behind.
void CheckDefinitions(const TDataQuery& query) {
  const TDefinitionItems& items = query.Definitions;
  for (const auto& field : items.UpdateFields) Check(field->Column != nullptr && !field->ColumnName.empty());
  for (const auto& value : items.UpdateValues) Check(value->Expression != nullptr);
  for (const auto& field : items.CreateFields) Check(field->NameNode != nullptr);
  for (const auto& index : items.CreateIndexes) CheckIndex(*index);
  if (items.TextIndex) CheckIndex(*items.TextIndex);
  switch (query.StatementKind) {
    case TStatementKind::Insert:
      Check(query.Sources.SourceTables.size() == 1 && !items.UpdateFields.empty());
      Check(items.UpdateValues.empty() ==
            (query.SubQueries.size() == 1 && query.SubQueries[0]->QueryRole == TQueryRole::InsertSource));
      break;
    case TStatementKind::Update:
      Check(!items.UpdateFields.empty() && items.UpdateFields.size() == items.UpdateValues.size());
      break;
    case TStatementKind::CreateIndex: Check(items.CreateIndexes.size() == 1); break;
    default: break;
  }
  if (query.TableOptions.PasswordTextLength > 0) {
    Check(query.StatementText.find(MaskedPassword) != std::string::npos);
  }
}

void CheckQuery(const TDataQuery& query, const TDataQuery* outer) {
  Check(query.OuterQuery == outer);
  Check(outer == nullptr || query.StatementKind == TStatementKind::Select);
  Check(query.StatementKind != TStatementKind::None);
  CheckDefinitions(query);
  const TSelectClauses& select = query.Select;
  Check(query.StatementKind != TStatementKind::Select || select.SelectIdentity || !select.ResultFields.empty());
  for (const auto& field : select.ResultFields) {
    Check(field->Expression() != nullptr);
    (void)ExpressionToText(field->Expression());
  }
  for (const auto& hidden : select.AggregateFields) Check(hidden->Hidden && hidden->Expression() != nullptr);
  Check(select.SelectStar == (select.ResultFields.size() == 1 && select.ResultFields[0]->ColumnName == "*"));
  Check(select.HasWhere == (select.WhereTree != nullptr));
  Check(!select.ImplicitOrderBy || select.OrderByFields.size() == 1);
  for (std::size_t i = 0; i < query.Sources.SourceTables.size(); ++i) {
    const TSourceTable& table = *query.Sources.SourceTables[i];
    Check(table.TableNumber == i + 1);
    Check(!table.TableName.empty() && !table.CorrelationName.empty());
  }
  for (const auto& join : query.Sources.JoinExpressions) Check(join->Joined != nullptr && join->Condition != nullptr);
  for (const auto& sub : query.SubQueries) {
    Check(sub->QueryRole == TQueryRole::SubSelect ||
          (sub->QueryRole == TQueryRole::InsertSource && query.StatementKind == TStatementKind::Insert));
    CheckQuery(*sub, &query);
  }
  for (const auto& operand : query.SetQueries) {
    Check(operand->SetOperation != TSetOperation::None);
    CheckQuery(*operand, &query);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TStatementContext statement;
  TDataQuery query(statement);
  try {
    query.ParseStatement(text);
  } catch (const EBriselEngineError& e) {
    Check(e.ErrorCode == BRISEL_SQLPARSE || e.ErrorCode == BRISEL_OSEACCES);
    return 0;
  }
  CheckQuery(query, nullptr);
  return 0;
}
