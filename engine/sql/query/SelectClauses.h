// What the SELECT grammar finds in a query: the result columns, the clause
// trees and items, and the flags that later choose how the result is
// built. Parse-time state only; what prepare and execution derive lives in
// TQueryExecution. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/sql/items/StatementItems.h"

namespace brisel {

struct TSelectClauses {
  bool Distinct = false;
  bool SelectStar = false;      // the select list is the single item "*" (or "t.*")
  bool SelectIdentity = false;  // SELECT @@IDENTITY
  bool HasAggregateExpression = false;
  bool HasAvg = false;
  bool HasStdDev = false;
  bool HasRunSum = false;
  bool HasComputedColumns = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool JoinOptimizeCosts = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HavingGiven = false;
  bool HasOrderBy = false;
  bool ImplicitOrderBy = false;  // the first-column order of a sub-select
  bool OrderByNoCase = false;
  // Where ORDER was written, for the checks that prepare makes of the items.
  std::int32_t OrderByLine = 0;
  std::int32_t OrderByColumn = 0;
  bool HasGroupBy = false;
  std::int32_t TopCount = -1;

  std::vector<std::unique_ptr<TResultField>> ResultFields;
  // Hidden aggregate columns of expressions over aggregates, in the order
  // they were found; each shares its node with the expression.
  std::vector<std::unique_ptr<TResultField>> AggregateFields;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  std::unique_ptr<TExpToken> WhereTree;
  std::unique_ptr<TExpToken> HavingTree;

  // The hidden column that an aggregate call node inside an expression
  // stands for; nullptr when node is none.
  TResultField* FindAggregateField(const TExpToken* node) const {
    for (const auto& field : AggregateFields) {
      if (field->Expression() == node) return field.get();
    }
    return nullptr;
  }
};

}  // namespace brisel
