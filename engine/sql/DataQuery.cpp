#include "engine/sql/DataQuery.h"

#include "engine/cursor/DataCursor.h"

namespace brisel {

TDataQuery::TDataQuery(TStatementContext& statement)
    : Statement(statement), Rows(*this), Analysis(*this), Preparation(*this), Runner(*this) {}

TDataQuery::~TDataQuery() {
  // A read scope holds locks of the tables that go now.
  while (Runner.HasReadScope()) Runner.EndReadScope();
  // Source tables go first: a join's filter lies on another table's cursor.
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
