#include "engine/sql/DataQuery.h"

#include <algorithm>

#include "engine/cursor/DataCursor.h"
#include "engine/sql/items/SourceTable.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

TDataQuery::TDataQuery(TStatementContext& statement)
    : Statement(statement), Rows(*this), Analysis(*this), Preparation(*this), Runner(*this) {}

TDataQuery::~TDataQuery() {
  // A read scope holds locks of the tables that go now.
  while (Runner.HasReadScope()) Runner.EndReadScope();
  // Source tables go first: a join's filter lies on another table's cursor.
  // A local cursor of this query's own frees its filters as it goes, so the
  // joins leave them there: dropping each first would only work out that
  // cursor's record set once more.
  const auto ownTable = [this](const TSourceTable* table) {
    return std::any_of(Sources.SourceTables.begin(), Sources.SourceTables.end(),
                       [table](const std::unique_ptr<TSourceTable>& own) { return own.get() == table; });
  };
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      const TSourceTable& joined = *join->Joined;
      if (join->Filter != nullptr && joined.Directory != nullptr && !joined.Directory->IsRemote() && ownTable(&joined))
        join->Filter = nullptr;
    }
  }
  Sources.SourceTables.clear();
  Sources.FunctionTables.clear();
  ReleaseResult();
}

TDataQuery& TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  SubQueries.push_back(std::move(query));
  return *SubQueries.back();
}

TDataQuery& TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) {
  SetQueries.push_back(std::move(query));
  return *SetQueries.back();
}

}  // namespace brisel
