// Opening, refreshing and finding the source tables of a query.
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

TSourceRows::TSourceRows(TDataQuery& query) : TQueryStage(query), TableOptions(query.TableOptions) {}

void TSourceRows::OpenSourceTables() {
  std::uint16_t position = 0;
  for (const auto& table : Sources.SourceTables) {
    // Positions count from 1 in list order, so the driving table gets 1.
    table->JoinPosition = ++position;
    table->Open(Query.RequestLive);
  }
  TSourceTable* first = Query.FirstSourceTable();
  // Comes after the loop because the locale is read through the first table's cursor, once that
  // table has been opened.
  if (first != nullptr && !TableOptions.LocaleGiven) TableOptions.LocaleID = first->Cursor->GetLocaleID();
}

void TSourceRows::OpenFunctionTables() {
  // Opened with false whatever RequestLive says, unlike the source tables.
  for (const auto& table : Sources.FunctionTables) table->Open(false);
}

void TSourceRows::RefreshSourceTables() {
  for (const auto& table : Sources.SourceTables) table->Cursor->Refresh();
  // Every cursor has been refreshed by now, so the row counts in the plan text are taken after the
  // refresh. Without a plan to write, the work ends here.
  if (!Query.GeneratePlan()) return;
  Query.AddPlanLine("Tables Involved");
  Query.AddPlanLine("---------------");
  Query.AddPlanLine();
  for (const auto& table : Sources.SourceTables) {
    Query.AddPlanLine(table->TableName + " (" + table->CorrelationName +
                      (table->Exclusive ? ") table opened exclusive, has " : ") table opened shared, has ") +
                      std::to_string(table->Cursor->GetTotalRecordCount()) + " rows");
  }
  Query.AddPlanLine();
}

void TSourceRows::RefreshFunctionTables() {
  for (const auto& table : Sources.FunctionTables) {
    if (table->Cursor == nullptr) Query.RaiseError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
}

void TSourceRows::AllocRecordBuffers() {
  for (const auto& table : Sources.SourceTables) table->AllocRecordBuffer();
}

TSourceTable* TSourceRows::FindSourceTable(std::string_view tableName, std::string_view columnName,
                                           std::int32_t& fieldNumber, bool allowNoColumn) const {
  // For "*", or an empty name where that is allowed, the table alone is the answer and fieldNumber
  // keeps the value the caller gave it.
  const bool anyColumn = columnName == "*" || (columnName.empty() && allowNoColumn);
  if (!tableName.empty()) {
    TSourceTable* table = Sources.FindSourceTableByName(tableName);
    if (table == nullptr || anyColumn) return table;
    fieldNumber = table->FindFieldNumber(columnName);
    return fieldNumber > 0 ? table : nullptr;
  }
  if (anyColumn) return Query.FirstSourceTable();
  // An unqualified column goes to the first table in list order that has it: if the first and
  // third tables both do, the first wins. Field numbers start at 1, so 0 or less means not found.
  for (const auto& table : Sources.SourceTables) {
    fieldNumber = table->FindFieldNumber(columnName);
    if (fieldNumber > 0) return table.get();
  }
  return nullptr;
}

bool TSourceRows::HasSourceTable(const TSourceTable& table) const {
  for (const auto& source : Sources.SourceTables) {
    // Correlation names take no part, so a table listed under another alias still counts as the
    // same one.
    if (CompareShortText(source->DatabaseName, table.DatabaseName) == 0 &&
        CompareShortText(source->TableName, table.TableName) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace brisel
