// The prepare stage of a query: what a statement needs before it runs,
// decided once and written into the query's plan. A SELECT opens its source
// tables, types and names its result columns, checks ORDER BY, GROUP BY and
// DISTINCT, and chooses a live result (the first source table's own cursor)
// or a result table that it creates; INSERT, UPDATE and DELETE bind their
// assigned columns; the definition statements build the table layer's
// definitions; every other table statement opens its target cursor.
//
//   TQueryPreparation preparation(query);  // the query's own: query.Preparation
//   preparation.Prepare();                // nested queries first, then by kind
//
// Writes the plan and the result cursor; the execution reads both. Not safe
// for concurrent use (the query's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/sql/query/QueryStage.h"

namespace brisel {

class TQueryPreparation : TQueryStage {
 public:
  explicit TQueryPreparation(TDataQuery& query);

  // Prepares the nested queries (sub-selects and operands, depth first),
  // then this statement by its kind: a SELECT opens its tables and lays out
  // its result; the table statements open their target cursor.
  void Prepare();
  // Copies the result of the last SELECT to tableName in databaseName
  // ("Memory", a folder path or a database name), with its indexes when
  // copyIndexes; progress, when a handler is given, goes to it.
  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes,
                  const std::function<void(std::int32_t percent)>& progress = {});
  // Closes and frees the result cursor (only forgets it when it is a source
  // table's) and drops the reference to its database. A temporary result
  // table goes with it.
  void ReleaseResult();
  // The result columns are aggregates only.
  bool IsAggregateOnly() const;
  // The result column a GROUP BY or ORDER BY item names (by table and
  // column, or by column or result name); number receives its result
  // field number. nullptr when none.
  TResultField* FindResultField(bool includeAggregates, std::string_view columnName, std::uint16_t& number,
                                std::string_view tableName) const;
  // The result columns a caller sees: the hidden aggregate columns of
  // expressions over aggregates left out.
  std::size_t VisibleColumnCount() const;
  // Type-checks each value against its column. The execution calls it
  // again once the parameters carry their values.
  void VerifyUpdateValues(bool paramsBound);
  // Forgets the field definitions an earlier prepare built (Plan.FieldDefs).
  void ClearFieldDefs();

 private:
  // The cursor of the statement's target table, not opened: the INTO table
  // or, without one, a temporary table of the in-memory database, which
  // CreateResultTable names as it makes it; for the table statements the
  // table they name.
  void OpenTarget();
  // The SELECT: source tables, result columns, the checks of its clauses,
  // the choice of a live or canned result and the result's layout.
  void PrepareSelect();
  // Types, numbers and names every result column (a "*" becomes the columns
  // it stands for) and checks the column rules of the SELECT. The hidden
  // aggregate columns move from Select.AggregateFields to the end of
  // Select.ResultFields, which owns them from then on; each keeps its own
  // copy of its call, and the expressions over aggregates read them as
  // result columns.
  void ValidateResultColumns();
  // Its steps, in order. Each "*" (not COUNT(*)) becomes the columns it
  // stands for.
  void ExpandStars();
  // Verifies each column's expression and sets its source and result types.
  void TypeResultColumns();
  // Gives each column its source table, field and result numbers and its
  // unique result name; notes whether aggregate and plain columns occur.
  void BindResultColumns();
  // Aggregate columns beside plain ones need a GROUP BY.
  void CheckAggregateColumns();
  // A sub-query of IN has one column; the operands of a UNION, INTERSECT or
  // EXCEPT have as many as this query, of compatible types.
  void CheckColumnCount();
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct();
  // Whether the result can be the first source table's own cursor.
  bool CanBeLive() const;
  // Whether the one aggregate of the result is answered by an index or the
  // record count; the index's number goes to Plan.SingleAggregateIndexNumber.
  bool SingleAggregateByIndex();
  // Whether an index of the first source table gives the ORDER BY order.
  void FindOrderIndex();
  // The field list of a live result: the result columns over the source
  // table's record.
  void SetLiveFieldDefs();
  // Inserts the columns of table (hidden ones left out) as result columns
  // from position + 1 on; position ends at the last one inserted. line and
  // column place their nodes where the "*" stood.
  void ExpandStar(TSourceTable& table, std::size_t& position, std::int32_t line, std::int32_t column);
  // Lays out and creates the result table of a canned SELECT through
  // ResultCursor, which stays open on it.
  void CreateResultTable();
  // Prepare of the three statements; the target is always source table 1.
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  // Binds each assigned column to the target table; "*" (allowed for
  // INSERT only) becomes the target's visible columns. Columns and values
  // must match in number.
  void CheckUpdateFields(bool allowStar);
  // The values of INSERT ... SELECT: one per visible result column of the
  // source SELECT.
  void BuildValuesFromSubQuery();
  // One assigned column per visible field of table, inserted from position
  // on; line and column place their nodes where the "*" stood.
  void ExpandUpdateStar(TSourceTable& table, std::size_t position, std::int32_t line, std::int32_t column);
  // Forgets the index definitions an earlier prepare built (Plan.IndexDefs
  // and Plan.TextIndexDef).
  void ClearIndexDefs();
  // Turn the column and index items into the table layer's definitions.
  // CREATE TABLE builds them from the items alone; CREATE INDEX and ALTER
  // TABLE open the target table exclusively for its current definitions and
  // close it again. ALTER TABLE sets Plan.DefinitionChanged when the table
  // would differ. More fields or indexes than a table holds are refused
  // (9492, 9487) before anything is built past the limit.
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  // The target cursor of CREATE INDEX and ALTER TABLE, set exclusive but
  // not opened, with the definitions of an earlier prepare forgotten.
  TDataCursor& ExclusiveTarget();

  // Prepare makes the plan.
  TQueryPlan& Plan;
};

}  // namespace brisel
