// The condition trees of a query that the WHERE and join analysis fills:
// WHERE (conditions filters can answer table by table), the scan condition
// (conditions over several tables that no join can carry) and the row
// condition (single-table conditions left for each candidate row). Each
// helper ANDs a condition into its tree and marks the tree present.
#pragma once

#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

class TDataQuery;
class TSourceTable;

void AddWhereCondition(TDataQuery& query, std::unique_ptr<TExpToken> condition);
void AddScanCondition(TDataQuery& query, std::unique_ptr<TExpToken> condition);

// Column nodes of table in tree lose their binding, so that table's own
// cursor takes them for its columns (its filters and index choice read
// only unbound columns or their own); RebindColumns gives them back.
void ReleaseColumns(TExpToken* tree, const TSourceTable* table);
void RebindColumns(TExpToken* tree, TSourceTable* table);

// The parts of the AND chain at node, left to right; past the deepest an
// expression may nest, the rest of the chain counts as one part.
void CollectParts(TExpToken* node, std::vector<TExpToken*>& parts, std::size_t depth = 0);

// A condition's optimisation level as the plan writes it.
const char* OptimizeLevelName(int level);

}  // namespace brisel
