// The analysis stage of a query: the WHERE, HAVING and join conditions
// verified, the source tables linked into a join tree and ordered by it,
// the conditions that no join answers split into the plan's scan condition
// (at prepare) and, at every execution, into filters on single tables and
// the run's row condition, and the join order chosen by cost.
//
//   TWhereAnalysis analysis(query);       // the query's own: query.Analysis
//   analysis.ExtractJoinConditions();     // prepare: joins and scan condition
//   analysis.ApplyWhereConditions(true);  // execution: filters, first pass
//
// At prepare it writes the plan (ScanCondition); at execution only the run
// (RowCondition, the applied filters, the reused work). Not safe for
// concurrent use (the query's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/StatementKinds.h"
#include "engine/sql/query/QueryStage.h"

namespace brisel {

class TFilter;
enum class TFilterPlace : std::uint8_t;
struct TWhereReuse;

class TWhereAnalysis : TQueryStage {
 public:
  explicit TWhereAnalysis(TDataQuery& query);

  void ChainSourceTables();
  void AttachJoinExpressions(bool allowUntyped);
  void ResolveRightJoins();
  void VerifyWhereConditions(bool allowUntyped);
  // Prepare, WHERE verified and not yet distributed: every left outer join
  // on the way to a table whose row a part of the WHERE AND chain requires
  // (one that is never true while the table's columns read NULL) becomes an
  // inner join (Plan.InnerJoinedTables lists their tables).
  void InnerJoinRequiredTables();
  void ExtractJoinConditions();
  // HAVING must be Boolean. Without resultColumns only aggregate arguments
  // are bound (to source columns); with it every column is a result column.
  void VerifyHaving(bool resultColumns);
  // Every aggregate call of HAVING becomes the result column that computes
  // it; verify before (VerifyHaving(false)) and after (VerifyHaving(true)).
  void RewriteHaving();
  void SortSourceTables();
  void NumberSourceTables();
  void CheckJoinTargets();
  void VerifyScanCondition(bool allowUntyped);
  void VerifyJoinConditions(bool allowUntyped);
  // Execution, with the statement's parameters bound: the WHERE, scan and
  // join conditions verified again, so that their types follow the
  // parameters'. Skipped when the last verification had parameters of the
  // same kinds, types, sizes and NULLs and the trees are of the simple
  // form whose verification reads nothing else that a run changes: AND,
  // OR, NOT and comparisons of this query's columns and of constants, none
  // of them text or bytes, each parameter an operand of a comparison and
  // left as it was bound (not converted to its other operand's type).
  void VerifyConditionsForParams(bool allowUntyped);
  void FinishJoins();
  void WriteWherePlanHeader();
  void ApplyWhereConditions(bool firstPass);
  // Execution, once the driving table is known: splits the scan condition
  // into the driving table's own parts, tested before its joins (an IN
  // sub-select on an indexed column of it as a filter by the sub-select's
  // keys), and the rest (Run.ScanSplit and its lists).
  void ApplyDrivingConditions();
  // The plan's lines for that split, under the scan expression's title.
  void WriteDrivingConditionLines();
  void OptimizeJoinOrder();
  // The join description of the plan's Join Ordering section.
  void DescribeJoins(std::string& text) const;
  void VerifyJoinExpression(TExpToken* expression, bool allowUntyped);

 private:
  // The steps of the WHERE distribution, the join tree and the join order.
  void AddRowCondition(std::unique_ptr<TExpToken> condition);
  // reuse: the query's (its Run.WhereReuse), for the tree being walked.
  void ApplyConditionNode(bool firstPass, TExpToken* node, TWhereReuse& reuse);
  void ApplyTableCondition(bool firstPass, TExpToken& condition, TSourceTable& table, TWhereReuse& reuse);
  // The steps of ApplyTableCondition, on what they share (the condition,
  // its table and cursor, the run's values, the rewritten tree).
  struct TTableCondition;
  // The plan's lines that show the condition, before the line that says
  // where it goes.
  void WriteConditionLines(const TTableCondition& c);
  // Where the condition goes: filter (activated at place) on the table's
  // cursor, or tree tested on each candidate row for an outer join's
  // target or for any table.
  void UseTableFilter(TTableCondition& c, TFilter& filter, TFilterPlace place);
  void UseOuterJoinRowCondition(const TTableCondition& c, std::unique_ptr<TExpToken> tree);
  void UseCandidateRowCondition(const TTableCondition& c, std::unique_ptr<TExpToken> tree);
  // True when a filter kept from the last run served the condition: by its
  // folded constants, before the rewriting, or by the rewriting's shape.
  bool ReuseFoldedFilter(TTableCondition& c);
  bool ReuseKeptFilter(TTableCondition& c);
  // The cursor plans the rewritten condition: its level.
  void PlanCondition(TTableCondition& c);
  void PlacePlannedCondition(TTableCondition& c, bool outerJoinTarget);
  void PlaceUnplannedCondition(TTableCondition& c, bool outerJoinTarget);
  // part, an IN sub-select test on a column of table, became a filter of
  // table's cursor by the list of the sub-select's keys.
  bool FilterByInKeys(TExpToken& part, TSourceTable& table);
  // True when the node in slot left the WHERE tree (slot is then empty).
  bool ExtractJoinCondition(std::unique_ptr<TExpToken>& slot, TExpToken* parent);
  // The tables that the extraction found for the conditions it left in the
  // WHERE tree, each on one table, kept (Run.WhereReuse) for the first run's
  // distribution: Start forgets those of an earlier extraction, Note keeps
  // node's (tables: TablesOf's answer, one name), Keep ties them to the
  // tree as the extraction left it.
  void StartConditionTables();
  void NoteConditionTable(const TExpToken& node, const std::string& tables);
  void KeepConditionTables();
  TSourceTable* FindJoinSource(TExpToken& condition, const TSourceTable* joined);
  bool ColumnsAvailable(TExpToken* node, std::uint16_t position);
  void RerootJoins(TJoinType joinType, TSourceTable* table);
  void MoveSourceTable(TSourceTable* before, TSourceTable* table, bool insert);
  bool HasSmallerDriver();
  TSourceTable* PromoteSmallerDriver();
  void PromoteDriver(TSourceTable* table);
  bool JoinConditionsResolvable();
  std::uint8_t JoinOptimizeLevel();
  void RewriteHavingNode(std::unique_ptr<TExpToken>& slot);

  // The analysis that prepare runs writes the plan's scan condition.
  TQueryPlan& Plan;
};

}  // namespace brisel
