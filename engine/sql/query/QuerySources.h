// The tables of a query: the source tables in FROM order, the tables that
// LASTAUTOINC() and IDENT_CURRENT() name, and the JOIN ... ON conditions the
// parser found. Not safe for concurrent use.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/items/SourceTable.h"

namespace brisel {

struct TQuerySources {
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;

  // The first table when name is empty, else the table of that correlation
  // name (without case); nullptr when none.
  TSourceTable* FindSourceTableByName(std::string_view name) const;
  // Another source table than table with the same correlation name
  // (without case), the earliest; nullptr when none.
  TSourceTable* FindDuplicateName(const TSourceTable& table) const;
  TSourceTable* FirstSourceTable() const { return SourceTables.empty() ? nullptr : SourceTables.front().get(); }
};

}  // namespace brisel
