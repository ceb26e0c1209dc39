// TQueryStatement: one prepared SQL statement, the engine object behind
// every statement a caller runs. It owns the statement's parser, verifier,
// "?" parameters and plan text (one TStatementContext) and its top query;
// it remembers what prepare learnt (kind, parameter count, table name,
// whether the result is live) and runs the statement with parameter values
// any number of times.
//
//   TQueryStatement statement(directory);
//   statement.Prepare("SELECT * FROM Box WHERE ID = ?", 1, 1);
//   TStatementParams params{descs, values};
//   std::string plan;
//   TDataCursor* rows = statement.Execute(params, false, plan);
//
// The result cursor belongs to the statement's query and stays valid until
// the next Execute or the statement's destruction.
//
// Every operation has a local half (parsed and run in this process) and a
// remote half (a database server runs it), behind one interface,
// TStatementHalf (StatementHalf.h); the remote one (RemoteStatement.cpp)
// sends each operation to the database server over the session's link.
// Nothing here touches a socket.
//
// Not safe for concurrent use: one thread at a time prepares and runs a
// statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/lib/SafeObject.h"
#include "engine/sql/StatementContext.h"
#include "engine/sql/StatementKinds.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

class TDataCursor;
class TDataQuery;
class TDataSession;
class TStatementHalf;

// The values of a statement's "?" parameters: descriptor i describes
// parameter i (data type, subtype, PhysicalSize, Scale, and in Offset where
// its value starts in Data). At each offset stands a presence byte (1 a
// value follows, 0 NULL) and then the value: PhysicalSize bytes, or for a
// BLOB a 32-bit length L followed by the L bytes.
struct TStatementParams {
  std::span<const TFieldDefinition> Descs;
  std::span<const std::uint8_t> Data;
};

// Handlers of what a running statement reports; an empty one is not
// assigned.
using TQueryProgressHandler = std::function<void(std::int32_t percent, bool& abort)>;
using TStatementProgressHandler = std::function<void(std::int32_t percent)>;
using TSteppedProgressHandler = std::function<void(std::string_view step, std::uint16_t percent)>;
using TDataLostHandler =
    std::function<void(std::uint8_t cause, std::string_view context, bool& continueThis, bool& stopAsking)>;
using TStatementLogHandler = std::function<void(std::string_view text)>;

class TQueryStatement;

// A read scope of statement (TQueryStatement::BeginReadScope) for the life
// of the object.
class TStatementReadScope {
 public:
  explicit TStatementReadScope(TQueryStatement& statement);
  ~TStatementReadScope();
  TStatementReadScope(const TStatementReadScope&) = delete;
  TStatementReadScope& operator=(const TStatementReadScope&) = delete;

 private:
  TQueryStatement& Statement;
};

class TQueryStatement final : public TSafeObject, public TDirectoryMember {
 public:
  // Registers the statement with directory.
  explicit TQueryStatement(TDataDirectory& directory);
  // Unregisters; the query goes first (it closes its cursors), then the
  // parser, verifier and plan text.
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory& Directory;
  // Set by the caller before Prepare: ask for a live result of a SELECT.
  bool RequestLive = false;
  // Set by the caller before Prepare: the result of a SELECT is read once,
  // forward, without asking its count, so that a canned result whose rows
  // come in the order they are built may hold a window of them at a time
  // (FetchRows); RowsAffected then counts the rows of the first window. A
  // remote statement holds the whole result.
  bool ForwardOnly = false;
  // Set by the caller before Prepare: Execute follows the prepare at once
  // (a query's statement, made, run and let go). A SELECT of a remote
  // database then goes to the server with its first run, in one request:
  // Prepare only tells its kind, Execute raises the prepare's error.
  bool RunsAtOnce = false;

  // What prepare found.
  TStatementKind StatementKind = TStatementKind::None;
  std::int32_t ParamCount = 0;
  bool LiveResult = false;
  bool ResultIsSourceCursor = false;
  bool SelectStar = false;
  // The table an INSERT, UPDATE or DELETE changes (as written) or that a
  // definition or maintenance statement works on; empty otherwise.
  std::string TableName;

  // What the last execution found.
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;

  std::int32_t GetMaxRowCount() const { return MaxRowCount; }
  // The most rows a SELECT returns (-1: all); a new value takes effect at
  // the next execution.
  void SetMaxRowCount(std::int32_t value);

  // Parses and checks text, whose first character stands at line and
  // column of the caller's whole script. A text longer than
  // TStatementContext::MaxStatementLength bytes is refused before it is
  // parsed. A failed prepare leaves the statement unusable.
  void Prepare(std::string_view text, std::int32_t line, std::int32_t column);
  // Runs the prepared statement with params bound to its "?" markers in
  // order (extra descriptors are ignored, missing ones leave the markers as
  // they were). plan receives this execution's plan text when generatePlan,
  // else it is emptied. Answers the result cursor of a SELECT, nullptr for
  // every other kind.
  TDataCursor* Execute(const TStatementParams& params, bool generatePlan, std::string& plan);
  TDataCursor* GetResultCursor() const;
  // A streamed result read to the end of its window: the result cursor's
  // rows become the next ones, the cursor before the first of them. False
  // when no row is left (the result is then empty) or the result is whole
  // (left as it is).
  bool FetchRows();
  // A read scope of a prepared local SELECT (TQueryRunner::BeginReadScope):
  // the executions until the matching EndReadScope read one committed state
  // of the statement's tables without taking their locks or reading their
  // headers each time, and every writer of those tables (of this process
  // too) waits for its end. Scopes nest; a new Prepare or the statement's end closes
  // them. Nothing for other kinds and for a remote database, whose server
  // reads under its own locks. TStatementReadScope holds one for a block.
  void BeginReadScope();
  void EndReadScope() noexcept;
  // Copies the result of the last SELECT to tableName in databaseName
  // (with its indexes when copyIndexes); percent done goes to the progress
  // handler.
  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes);

  TStatementContext& Context() { return *StatementContext; }
  TDataQuery* Query() const { return TopQuery.get(); }

  // --- handlers and their relays (each relay does nothing without one)

  void SetQueryProgressHandler(TQueryProgressHandler handler) { OnQueryProgress = std::move(handler); }
  void SetProgressHandler(TStatementProgressHandler handler) { OnProgress = std::move(handler); }
  void SetSteppedProgressHandler(TSteppedProgressHandler handler) { OnSteppedProgress = std::move(handler); }
  void SetDataLostHandler(TDataLostHandler handler) { OnDataLost = std::move(handler); }
  void SetLogHandler(TStatementLogHandler handler) { OnLog = std::move(handler); }
  bool HasQueryProgressHandler() const { return static_cast<bool>(OnQueryProgress); }

  void DoQueryProgress(std::int32_t percent, bool& abort);
  void DoProgress(std::int32_t percent);
  void DoSteppedProgress(std::string_view step, std::uint16_t percent);
  void DoDataLost(std::uint8_t cause, std::string_view context, bool& continueThis, bool& stopAsking);
  void DoLog(std::string_view text);

  // Raises engine error 11950 ("SQL execution error - %s") naming the
  // statement's database.
  [[noreturn]] void RaiseExecutionError(std::string_view message) const;

  TDataSession& Session() const;
  std::string DatabaseName() const { return Directory.GetDisplayName(); }
  std::uint16_t ProgressStepPercent() const;
  bool IsRemote() const;

 private:
  friend class TLocalStatement;

  // The local halves of Prepare, Execute and SaveResult.
  void PrepareLocal(std::string_view text, std::int32_t line, std::int32_t column);
  TDataCursor* ExecuteLocal(const TStatementParams& params, bool generatePlan, std::string& plan);
  void SaveResultLocal(std::string_view tableName, std::string_view databaseName, bool copyIndexes);
  void BindParams(const TStatementParams& params);

  std::int32_t MaxRowCount = -1;
  // Local or remote, chosen with the directory when the statement is made.
  std::unique_ptr<TStatementHalf> Half;
  // Made with the statement, in it, for a local statement only.
  std::optional<TStatementContext> StatementContext;
  std::unique_ptr<TDataQuery> TopQuery;
  // TopQuery is as the constructor made it (nothing parsed into it, nothing
  // run): the first Prepare parses into it instead of making another.
  bool TopQueryFresh = false;
  TQueryProgressHandler OnQueryProgress;
  TStatementProgressHandler OnProgress;
  TSteppedProgressHandler OnSteppedProgress;
  TDataLostHandler OnDataLost;
  TStatementLogHandler OnLog;
};

}  // namespace brisel
