// What every stage of a query (sources, analysis, prepare, execution) holds:
// the query it works for, through which it reaches the other stages, and
// references to the query's parts it works on. The query hands them over
// when it makes its stages; a stage owns no part, and lives as long as its
// query. The plan is read-only here: only the stages that make it (prepare
// and the analysis it runs) hold it writable.
//
//   class TSourceRows : TQueryStage { ... };   // sources/SourceRows.h
//
// Not safe for concurrent use (the query's).
#pragma once

namespace brisel {

class TDataCursor;
class TDataQuery;
class TExpToken;
class TJoin;
class TResultField;
class TSourceTable;
class TStatementContext;
struct TQueryExecution;
struct TQueryPlan;
struct TQuerySources;
struct TSelectClauses;
struct TTableOptions;

class TQueryStage {
 public:
  TQueryStage(const TQueryStage&) = delete;
  TQueryStage& operator=(const TQueryStage&) = delete;

 protected:
  explicit TQueryStage(TDataQuery& query);
  ~TQueryStage() = default;

  TDataQuery& Query;
  TStatementContext& Statement;
  TSelectClauses& Select;
  TQuerySources& Sources;
  const TQueryPlan& Plan;
  TQueryExecution& Run;
};

}  // namespace brisel
