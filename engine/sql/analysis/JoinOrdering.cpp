// The join-order optimisation at execution: the smallest filtered table
// that inner joins reach becomes the driver, unless that makes the join
// conditions less useful to the joined tables' indexes or leaves a join
// condition with columns not yet read; and the description of the joins
// the plan shows before and after.
#include <algorithm>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

// The table that would drive the joins best: the one with the fewest rows
// after the filters among those an inner join reaches (not through a left
// outer join) and not tried yet; nullptr when none may drive.
TSourceTable* SmallestDriverCandidate(TDataQuery& query) {
  const auto& tables = query.Sources.SourceTables;
  // One table with a TableCondition ends the search for all tables, so such a query keeps its join
  // order.
  if (std::any_of(tables.begin(), tables.end(),
                  [](const std::unique_ptr<TSourceTable>& table) { return table->TableCondition != nullptr; })) {
    return nullptr;
  }
  TSourceTable* first = query.FirstSourceTable();
  const std::vector<TSourceTable*>& tried = query.Run.Tried;
  TSourceTable* best = nullptr;
  std::int32_t bestCount = 0;
  for (const auto& each : tables) {
    TSourceTable* table = each.get();
    // The root of a join tree has no joining table and drops out here. So does a table below a
    // left outer join: RerootJoins, asked for inner joins, climbs only inner joins and bare FROM
    // links, and could not bring that table to the top.
    const TSourceTable* joining = query.FindJoiningTable(TJoinType::Inner, table);
    if (joining == nullptr || query.IsJoinedThrough(TJoinType::LeftOuter, joining)) continue;
    if (std::find(tried.begin(), tried.end(), table) != tried.end()) continue;
    // Only a SELECT may give up its first table. In other statements a table whose join tree
    // starts at the first table is passed over, since rerooting that tree would take the first
    // table from the top.
    if (query.StatementKind != TStatementKind::Select && (table == first || query.RootTable(table) == first)) continue;
    const std::int32_t count = table->Cursor->GetRecordCount();
    // The strict comparison keeps the earlier of two equal tables: counts of 40, 10 and 10 choose
    // the second table.
    if (best == nullptr || count < bestCount) {
      best = table;
      bestCount = count;
    }
  }
  return best;
}

// A right outer join gets an empty name, since ResolveRightJoins turns those joins into left outer
// joins at prepare.
const char* JoinTypeName(TJoinType joinType) {
  switch (joinType) {
    case TJoinType::None: return "CARTESIAN JOIN";
    case TJoinType::Inner: return "INNER JOIN";
    case TJoinType::LeftOuter: return "LEFT OUTER JOIN";
    default: return "";
  }
}

}  // namespace

// The candidate must have strictly fewer rows than the present driver; with equal counts the
// declared order stays.
bool TWhereAnalysis::HasSmallerDriver() {
  if (Select.NoJoinOptimize) return false;
  TSourceTable* candidate = SmallestDriverCandidate(Query);
  TSourceTable* first = Query.FirstSourceTable();
  return candidate != nullptr && candidate != first &&
         candidate->Cursor->GetRecordCount() < first->Cursor->GetRecordCount();
}

// Repeats the search of HasSmallerDriver, which gives the same table as long as Run.Tried and the
// row counts have not changed in between. The former driver is returned, moved or not, so that the
// caller can put it back when the new order is refused.
TSourceTable* TWhereAnalysis::PromoteSmallerDriver() {
  TSourceTable* previous = Query.FirstSourceTable();
  TSourceTable* candidate = SmallestDriverCandidate(Query);
  if (candidate != nullptr && candidate->Cursor->GetRecordCount() < previous->Cursor->GetRecordCount()) {
    RerootJoins(TJoinType::Inner, candidate);
    // RerootJoins changes the order of the table list but not the numbers, and
    // JoinConditionsResolvable compares those numbers next.
    NumberSourceTables();
  }
  return previous;
}

void TWhereAnalysis::PromoteDriver(TSourceTable* table) {
  RerootJoins(TJoinType::Inner, table);
  NumberSourceTables();
}

// Each condition may read the joined table and those before it: with the joined table at position
// 2, a column of the table at position 3 fails. ColumnsAvailable also binds the columns it visits,
// so this check changes the conditions too.
bool TWhereAnalysis::JoinConditionsResolvable() {
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      if (join->Condition && !ColumnsAvailable(join->Condition.get(), join->Joined->JoinPosition)) return false;
    }
  }
  return true;
}

// Starts at Full and is combined with the level of each join condition, so joins without a
// condition leave it as it is and a query without join conditions counts as Full. Each join also
// keeps its own level, found for the order of the tables at the time of the call.
std::uint8_t TWhereAnalysis::JoinOptimizeLevel() {
  TOptimizeLevel level = TOptimizeLevel::Full;
  const TEvaluationContext context = Query.SourceValues();
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      if (!join->Condition) continue;
      const std::unique_ptr<TExpToken> bound = join->BindCondition(context);
      const TOptimizeLevel conditionLevel = join->Joined->Cursor->OptimizeExpression(*bound, false);
      join->ConditionLevel = OptimizeLevelByte(conditionLevel);
      level = TDataCursor::AndOptimizeLevels(level, conditionLevel);
    }
  }
  return OptimizeLevelByte(level);
}

void TWhereAnalysis::OptimizeJoinOrder() {
  // The level of the joins as declared, which only a reordering is weighed
  // against: found before the first move, and only when there is one.
  std::uint8_t before = 0;
  bool weighed = false;
  const bool plan = Query.GeneratePlan();
  const auto describe = [this] {
    std::string text;
    DescribeJoins(text);
    Query.AddPlanLine(text);
    Query.AddPlanLine();
  };
  if (plan) {
    Query.AddPlanLine("Join Ordering");
    Query.AddPlanLine("-------------");
    Query.AddPlanLine();
    describe();
    for (const TSourceTable* table : Plan.InnerJoinedTables) {
      Query.AddPlanLine("The LEFT OUTER JOIN to the " + table->TableName + " table (" + table->CorrelationName +
                        ") will be executed as an INNER JOIN since the WHERE clause rejects every row without a " +
                        "row of that table");
      Query.AddPlanLine();
    }
    if (!Select.NoJoinOptimize) {
      Query.AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      Query.AddPlanLine(
          "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the joins "
          "in their declared order");
      Query.AddPlanLine();
    }
  }
  bool moved = false;
  bool improved = false;
  Run.Tried.clear();
  // Every round adds one driver to Run.Tried and the search skips those, so there are never more
  // rounds than tables.
  for (std::size_t round = 0; round < Sources.SourceTables.size(); ++round) {
    if (!HasSmallerDriver()) break;
    if (!weighed) {
      before = JoinOptimizeLevel();
      weighed = true;
    }
    moved = true;
    TSourceTable* previous = PromoteSmallerDriver();
    // After the promotion the first table is the candidate just tried.
    Run.Tried.push_back(Query.FirstSourceTable());
    const std::uint8_t after = JoinOptimizeLevel();
    // The new order must not lose index use: from 2 only 2 is accepted, from 1 either 1 or 2, from
    // 0 anything. A move from 2 to 1 is refused even when the new driver has far fewer rows.
    if ((before != 2 || after == 2) && (before != 1 || after != 0) && JoinConditionsResolvable()) {
      improved = true;
      break;
    }
    // Rerooting at the former driver turns the same joins back, so the next round starts from the
    // declared driver and the level in before still applies.
    PromoteDriver(previous);
  }
  if (!plan) return;
  if (improved) {
    Query.AddPlanLine("Optimized Join Ordering");
    Query.AddPlanLine("-----------------------");
    Query.AddPlanLine();
    describe();
  } else if (!moved && Select.NoJoinOptimize) {
    Query.AddPlanLine(
        "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
    Query.AddPlanLine();
  } else {
    // Also written when smaller drivers were tried and each was refused.
    Query.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    Query.AddPlanLine();
  }
}

// Replaces what text held, or leaves it untouched when the query has no source table. The joins
// follow in the order of the table list, so the text shows the order in force at the time of the
// call.
void TWhereAnalysis::DescribeJoins(std::string& text) const {
  const TSourceTable* first = Query.FirstSourceTable();
  if (first == nullptr) return;
  text = "The driver table is the " + first->TableName + " table (" + first->CorrelationName + ")";
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      text += "\r\n\r\n";
      const TSourceTable& joined = *join->Joined;
      const std::string opening = "The " + table->TableName + " table (" + table->CorrelationName +
                                  ") is joined to the " + joined.TableName + " table (" + joined.CorrelationName + ")";
      const std::string expression = opening + " with the " + JoinTypeName(join->JoinType) + " expression:\r\n\r\n";
      if (join->JoinType == TJoinType::None && !join->Condition) {
        text += opening + " with a CARTESIAN JOIN";
      } else if (join->Condition) {
        // The condition and the joined table's own TableCondition are shown as one expression,
        // since both belong to the same join.
        text += expression + ExpressionToText(join->Condition.get());
        if (joined.TableCondition) text += " AND " + ExpressionToText(joined.TableCondition.get());
      } else if (joined.TableCondition) {
        text += expression + ExpressionToText(joined.TableCondition.get());
      }
    }
  }
}

}  // namespace brisel
