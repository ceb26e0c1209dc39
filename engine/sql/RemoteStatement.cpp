// The remote half of an SQL statement (StatementHalf.h): the one place
// where a statement of a remote database goes to the server that prepares
// and runs it, one request per operation through the session's link.
//
//   made      REQUEST_CREATESTMT on the directory's handle, or by the
//             first prepare where the server makes and prepares in one
//             request (REQUEST_PREPARENEWSTMT)
//   Prepare   REQUEST_PREPARESTMT: kind, flags, parameter count, the
//             target table (a SELECT: its result cursor)
//   Execute   REQUEST_EXECUTESTMT with the parameter block; the server's
//             progress, data-loss and log callbacks reach the statement's
//             handlers. A SELECT whose prepare reply offers it is run by
//             REQUEST_EXECUTESTMTROWS, whose reply brings the result's
//             first rows: a small result is read without another request.
//             A run whose reply tells nothing (the prepare reply
//             says which: an INSERT of one row of values) inside a
//             transaction, without a plan or progress asked for, is kept
//             by the link to go with the next request that needs a reply
//             (TRemoteSessionLink::DeferRun): its row counts as inserted,
//             and its error comes with that request or the commit
//   freed     REQUEST_FREESTMTNOREPLY, which the server does not answer,
//             or to an older server REQUEST_FREESTMT, sent without waiting
//             for its reply (the link reads it after the next request has
//             gone; errors swallowed: the session may be gone); either
//             frees a SELECT's result cursor too: that cursor's close asks
//             nothing
//
// A transaction statement also starts or ends the directory's transaction
// on this side, as the server reports it, so the directory's own checks
// answer as they do locally.
//
// A SELECT's rows come through its result cursor: the server's cursor,
// attached to a cursor of this side that the statement owns. The prepare
// reply describes it (OpenRemoteResult); a live result lies in the
// database of its source table, which this side opens by its name, any
// other in the server's "Remote_Query". Each run's reply brings its new
// state.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/RemoteCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/StatementContext.h"
#include "engine/sql/StatementHalf.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/StatementMessages.h"

namespace brisel {
namespace {

// The database of a result that is not live: the server's own.
constexpr std::string_view RemoteQueryDatabase = "Remote_Query";
// The bytes of rows a run of a SELECT asks to bring along: as many as a
// block of next records its result cursor reads after them.
constexpr auto RunRowBytes = static_cast<std::int32_t>(RemoteReadAheadBytes);
static_assert(RunRowBytes <= MaxRunRowBytes);

// The result's columns as the server describes them; each calculated
// one's expression is parsed here, as this side evaluates it over the
// record the server sends.
void SetRemoteColumns(TDataCursor& cursor, TResultColumns columns, std::int64_t serverVersion) {
  std::vector<TFieldDefinition> fields;
  std::vector<std::unique_ptr<TExpToken>> trees;
  fields.reserve(columns.Columns.size());
  trees.reserve(columns.Columns.size());
  const TKindNumbering numbering =
      serverVersion <= LastWithOldExpressionKinds ? TKindNumbering::Old : TKindNumbering::Current;
  for (TResultColumn& column : columns.Columns) {
    std::unique_ptr<TExpToken> tree;
    if (column.Definition.Calculated) ReadExpressionTree(column.Expression, tree, numbering);
    fields.push_back(std::move(column.Definition));
    trees.push_back(std::move(tree));
  }
  cursor.SetFieldDefs(fields);
  for (std::size_t i = 0; i < trees.size(); ++i)
    if (trees[i]) cursor.Fields().SetCalculatedExpression(static_cast<std::int32_t>(i) + 1, std::move(trees[i]));
}

class TRemoteStatement final : public TStatementHalf {
 public:
  explicit TRemoteStatement(TQueryStatement& statement) : Statement(statement) {}

  ~TRemoteStatement() override {
    // The server frees the result's twin with the statement: its close
    // needs no request of its own.
    if (Handle != 0 && ResultCursor) ResultCursor->LeaveRemoteTwin();
    CloseRemoteResult();
    if (Handle == 0) return;
    try {
      TFieldWriter w;
      w.UInt(Handle);
      const bool answered = Version() < FirstWithPrepareNew;
      Link().Post(answered ? REQUEST_FREESTMT : REQUEST_FREESTMTNOREPLY, w.Payload(), answered);
    } catch (...) {
      // The server frees it with the session in any case.
    }
  }

  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  void Prepare(std::string_view text, std::int32_t line, std::int32_t column) override {
    if (text.size() > TStatementContext::MaxStatementLength) {
      // Refused here with the local half's parse error and place: the
      // server would refuse the request itself, saying less.
      TStatementContext context;
      context.Begin(text, line, column, Statement.Directory.GetDisplayName());
    }
    PrepareWaits = false;
    // A SELECT run at once, which the server has not made yet, goes there
    // with its run: until then it is known to be a SELECT, and no more.
    if (Statement.RunsAtOnce && Handle == 0 && Version() >= FirstWithPrepareRun && DirectoryHandle() != 0 &&
        StartsWithSelect(text)) {
      CloseRemoteResult();
      PreparedText.assign(text);
      PreparedLine = line;
      PreparedColumn = column;
      Statement.StatementKind = TStatementKind::Select;
      Statement.LiveResult = Statement.ResultIsSourceCursor = Statement.SelectStar = false;
      Statement.ParamCount = 0;
      Statement.TableName.clear();
      RunsWithoutReply = RunsBringRows = false;
      PrepareWaits = true;
      return;
    }
    SendPrepare(text, line, column);
  }

  void SendPrepare(std::string_view text, std::int32_t line, std::int32_t column) {
    // A statement the server has not made yet is made by its first
    // prepare, where the server knows that request.
    const bool makes = Handle == 0 && Version() >= FirstWithPrepareNew;
    TFieldWriter w;
    if (makes) {
      WriteNewPrepare(w, text, line, column);
    } else {
      w.UInt(ServerHandle());
      WritePrepare(w, text, line, column);
    }
    const std::vector<std::uint8_t> reply = Call(makes ? REQUEST_PREPARENEWSTMT : REQUEST_PREPARESTMT, w);
    PreparedText.assign(text);
    PreparedLine = line;
    PreparedColumn = column;
    TFieldReader r(reply);
    TakePrepareReply(r, makes);
  }

  TDataCursor* Execute(const TStatementParams& params, bool generatePlan, std::string& plan) override {
    // A prepare that waits for the run goes with it.
    const bool withPrepare = PrepareWaits;
    if (!withPrepare) {
      if (Handle == 0) Unavailable();
      // The server's statement learns its row limit only when prepared: a
      // SELECT whose limit changed since is prepared again first (one more
      // round trip, only then).
      if (Statement.StatementKind == TStatementKind::Select && Statement.GetMaxRowCount() != PreparedMaxRowCount)
        Prepare(PreparedText, PreparedLine, PreparedColumn);
    }
    TFieldWriter w;
    if (withPrepare)
      WriteNewPrepare(w, PreparedText, PreparedLine, PreparedColumn);
    else
      w.UInt(ServerHandle());
    const bool withRows = withPrepare || (Statement.StatementKind == TStatementKind::Select && RunsBringRows);
    if (withRows) TRunRowsRequest{.RowBytes = RunRowBytes, .CompactRows = true}.Write(w, Version());
    plan.clear();
    // Only the parameters the statement has travel (all of them with its
    // prepare: the server ignores those it does not have).
    const std::size_t count = withPrepare
                                  ? params.Descs.size()
                                  : std::min(params.Descs.size(), static_cast<std::size_t>(Statement.ParamCount));
    const bool withPlan = Version() >= FirstWithPlan;
    // The statement's relays do nothing without a handler; the query
    // progress waits for an answer, so it is asked for only when heard.
    const bool progress =
        Statement.StatementKind <= TStatementKind::Delete ? Statement.HasQueryProgressHandler() : true;
    TExecuteStatementRequest::WriteFields(w, Version(), params.Descs.first(count), params.Data, generatePlan,
                                          {.Progress = progress, .DataLost = true, .Log = true});
    TDataDirectory& directory = Statement.Directory;
    if (RunsWithoutReply && !generatePlan && !progress && directory.InTransaction() &&
        Link().DeferRun(DirectoryHandle(), w.Payload())) {
      Statement.ExecutionTime = 0;
      Statement.RowsAffected = 1;
      return nullptr;
    }
    // A transaction's end settles the runs kept for it first: a rollback
    // drops them, a commit sends them, and one of them that failed rolls
    // the transaction back and is raised in the commit's place.
    if (Statement.StatementKind == TStatementKind::Rollback) Link().SettleDeferredRuns(DirectoryHandle(), true);
    if (Statement.StatementKind == TStatementKind::Commit) {
      try {
        Link().SettleDeferredRuns(DirectoryHandle(), false);
      } catch (...) {
        if (directory.InTransaction()) directory.Rollback(true);
        throw;
      }
    }
    std::vector<std::uint8_t> reply;
    try {
      reply = Call(withPrepare ? REQUEST_PREPARERUNSTMT : withRows ? REQUEST_EXECUTESTMTROWS : REQUEST_EXECUTESTMT, w);
    } catch (const EBriselEngineError& error) {
      // The server rolled the whole transaction back: it has ended here too.
      if (error.ErrorCode == BRISEL_TRANSROLLEDBACK && directory.InTransaction()) directory.Rollback(true);
      throw;
    }
    TFieldReader r(reply);
    if (withPrepare) {
      TakePrepareReply(r, true);
      // Not a SELECT after all: prepared, and run now.
      if (!r.Boolean()) return Execute(params, generatePlan, plan);
    }
    auto done = ReadMessage<TExecuteStatementReply>(r, withPlan && generatePlan);
    Statement.ExecutionTime = done.ExecutionTime;
    Statement.RowsAffected = done.RowsAffected;
    plan = std::move(done.Plan);
    switch (Statement.StatementKind) {
      case TStatementKind::StartTransaction: {
        std::vector<std::string> tables;
        if (Version() >= FirstWithTransactionTables) tables = r.List();
        if (!directory.InTransaction()) directory.StartTransaction(true, tables);
        break;
      }
      case TStatementKind::Rollback:
        if (directory.InTransaction()) directory.Rollback(true);
        break;
      case TStatementKind::Commit:
        if (directory.InTransaction()) directory.Commit({.LocalOnly = true});
        break;
      case TStatementKind::Select: return TakeRunResult(r);
      default: break;
    }
    return nullptr;
  }

  TDataCursor* GetResultCursor() const override {
    // A prepare that waits for the run is sent on its own to describe the
    // result (no caller that runs the statement at once asks first).
    if (PrepareWaits) const_cast<TRemoteStatement&>(*this).SendWaitingPrepare();
    if (Handle == 0) DirectoryHandle();
    return ResultCursor.get();
  }

  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes) override {
    TFieldWriter w;
    w.UInt(ServerHandle());
    TSaveResultRequest{.DatabaseName = std::string(databaseName),
                       .TableName = std::string(tableName),
                       .Progress = true,
                       .CopyIndexes = copyIndexes}
        .Write(w);
    Call(REQUEST_SAVERESULT, w);
  }

 private:
  [[noreturn]] void Unavailable() const {
    RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Statement.Directory.GetDisplayName()});
  }

  TRemoteSessionLink& Link() const {
    TRemoteSessionLink* link = Statement.Directory.Session().RemoteLink();
    if (link == nullptr) Unavailable();
    return *link;
  }
  std::uint32_t DirectoryHandle() const {
    if (Statement.Directory.RemoteHandle() == 0) Unavailable();
    return Statement.Directory.RemoteHandle();
  }
  std::int64_t Version() const { return Link().ServerVersion(); }
  // The server's statement, made on first use: a statement that is never
  // prepared costs no request.
  std::uint32_t ServerHandle() {
    if (PrepareWaits) SendWaitingPrepare();
    if (Handle != 0) return Handle;
    TFieldWriter w;
    TCreateStatementRequest{.DirectoryHandle = DirectoryHandle()}.Write(w);
    const std::vector<std::uint8_t> reply = Call(REQUEST_CREATESTMT, w);
    TFieldReader r(reply);
    Handle = ReadMessage<TCreateStatementReply>(r).Handle;
    return Handle;
  }

  // Whether text starts with the keyword SELECT, which makes it a SELECT
  // (a text the server cannot parse fails its prepare either way).
  static bool StartsWithSelect(std::string_view text) {
    constexpr std::string_view Keyword = "SELECT";
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text.size() - start < Keyword.size()) return false;
    for (std::size_t i = 0; i < Keyword.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[start + i])) != Keyword[i]) return false;
    if (text.size() == start + Keyword.size()) return true;
    const auto next = static_cast<unsigned char>(text[start + Keyword.size()]);
    return std::isalnum(next) == 0 && next != '_';
  }

  // A REQUEST_PREPARESTMT's fields after the handle.
  void WritePrepare(TFieldWriter& w, std::string_view text, std::int32_t line, std::int32_t column) const {
    TPrepareStatementRequest{.Text = std::string(text),
                             .RequestLive = Statement.RequestLive,
                             .MaxRows = Statement.GetMaxRowCount(),
                             .Line = line,
                             .Column = column}
        .Write(w, Version());
  }
  // A REQUEST_PREPARENEWSTMT's fields.
  void WriteNewPrepare(TFieldWriter& w, std::string_view text, std::int32_t line, std::int32_t column) const {
    TCreateStatementRequest{.DirectoryHandle = DirectoryHandle()}.Write(w);
    WritePrepare(w, text, line, column);
  }

  // The prepare's reply (after the new statement's handle when it made
  // one): what the statement is, and a SELECT's result.
  void TakePrepareReply(TFieldReader& r, bool made) {
    if (made) Handle = ReadMessage<TCreateStatementReply>(r).Handle;
    PrepareWaits = false;
    PreparedMaxRowCount = Statement.GetMaxRowCount();
    const auto prepared = ReadMessage<TPrepareStatementReply>(r, Version());
    Statement.StatementKind = static_cast<TStatementKind>(prepared.StatementKind);
    Statement.LiveResult = prepared.LiveResult;
    Statement.ResultIsSourceCursor = prepared.ResultIsSourceCursor;
    Statement.SelectStar = prepared.SelectStar;
    Statement.ParamCount = prepared.ParamCount;
    Statement.TableName.clear();
    RunsWithoutReply = false;
    RunsBringRows = false;
    CloseRemoteResult();
    if (Statement.StatementKind == TStatementKind::Select) {
      OpenRemoteResult(r);
      RunsBringRows = ReadMessage<TPreparedSelect>(r).RunsBringRows;
      return;
    }
    const auto table = ReadMessage<TPreparedTable>(r, Version());
    Statement.TableName = table.TableName;
    RunsWithoutReply = table.RunsWithoutReply;
  }

  // The prepare that waited for a run, sent without it.
  void SendWaitingPrepare() {
    PrepareWaits = false;
    const std::string text = PreparedText;
    SendPrepare(text, PreparedLine, PreparedColumn);
  }

  // Every statement request may change the server's state: none is sent
  // twice.
  std::vector<std::uint8_t> Call(std::uint16_t code, const TFieldWriter& fields) {
    return Link().Request(
        code, fields.Payload(), true,
        [this](std::uint16_t kind, std::span<const std::uint8_t> payload) { return Callback(kind, payload); });
  }

  TRemoteSessionLink::TCallbackAnswer Callback(std::uint16_t kind, std::span<const std::uint8_t> payload) {
    return HearCallback(
        kind, payload,
        THearers{[this](const TProgressCallback& m) { Statement.DoProgress(m.Percent); },
                 [this](TQueryProgressCallback& m) { Statement.DoQueryProgress(m.Percent, m.Abort); },
                 [this](const TSteppedProgressCallback& m) { Statement.DoSteppedProgress(m.Step, m.Percent); },
                 [this](const TLogLineCallback& m) { Statement.DoLog(m.Line); },
                 // The second flag is the statement's "stop asking".
                 [this](TDataLostCallback& m) { Statement.DoDataLost(m.Cause, m.Context, m.ContinueThis, m.ForAll); }});
  }

  // The prepare reply's description of a SELECT's result: its database,
  // the server's cursor and, for a live result, its columns.
  //
  // The server names a database by its name alone; the client's object of
  // it is looked up by the folder of the statement's own database too, as
  // that one was opened. The process's working folder (what no folder at
  // all would stand for) may have changed since: a live result in the
  // statement's database is then still the statement's own object, never
  // a second one whose close would give back the handle that object holds.
  void OpenRemoteResult(TFieldReader& r) {
    TDataSession& session = Statement.Directory.Session();
    const std::string& folder = Statement.Directory.GetPath();
    if (Statement.LiveResult) {
      const std::string database = r.Text();
      ResultDirectory = &session.OpenDirectory(database, folder, false, {.NameGivenOnly = true});
      if (Version() >= FirstWithResultDirectory) {
        const std::uint32_t handle = r.UInt();
        if (ResultDirectory->RemoteHandle() == 0) ResultDirectory->SetRemoteHandle(handle, false);
      }
    } else {
      ResultDirectory = &session.OpenDirectory(RemoteQueryDatabase, folder, false, {.NameGivenOnly = true});
    }
    try {
      ResultCursor = std::make_unique<TDataCursor>(*ResultDirectory, true);
      const auto header = ReadMessage<TResultCursorHeader>(r);
      if (header.CursorHandle == 0) RaiseError(BRISEL_REMOTEINVREQUEST);
      ResultHandle = header.CursorHandle;
      ResultCursor->SetTableName(header.TableName);
      ResultCursor->SetExclusive(header.Exclusive);
      ResultCursor->SetTemporary(header.Temporary);
      ResultCursor->SetReadOnly(header.ReadOnly);
      ResultCursor->SetResultSet(header.ResultSet);
      ResultCursor->OpenRemoteResult(ResultHandle, r);
      if (!Statement.LiveResult) return;
      if (Statement.SelectStar) {
        ResultCursor->SetFieldOrigins();
      } else {
        SetRemoteColumns(*ResultCursor, ReadMessage<TResultColumns>(r), Version());
      }
    } catch (...) {
      CloseRemoteResult();
      throw;
    }
  }

  // After a run the result holds other rows: its state is the one the
  // run's reply carries after the result database's rights (a server that
  // sends none is asked), and what this side kept of the earlier rows goes.
  TDataCursor* TakeRunResult(TFieldReader& r) {
    if (!ResultCursor) Unavailable();
    ResultCursor->FreeAllBlobs(true, true);
    if (r.AtEnd()) {
      ResultCursor->Refresh();
    } else {
      r.UInt();
      ResultCursor->OpenRemoteResult(ResultHandle, r);
    }
    return ResultCursor.get();
  }

  void CloseRemoteResult() noexcept {
    ResultHandle = 0;
    try {
      ResultCursor.reset();
    } catch (...) {
      // The server's twin goes with its statement in any case.
    }
    if (ResultDirectory == nullptr) return;
    TDataDirectory& directory = *ResultDirectory;
    ResultDirectory = nullptr;
    try {
      directory.Session().CloseDirectory(directory, false);
    } catch (...) {
      // Given back with the session in any case.
    }
  }

  TQueryStatement& Statement;
  std::uint32_t Handle = 0;
  // What the server's statement was last prepared with.
  std::string PreparedText;
  std::int32_t PreparedLine = 0;
  std::int32_t PreparedColumn = 0;
  std::int32_t PreparedMaxRowCount = -1;
  // Prepared as a SELECT run at once: the server has yet to see it, and
  // makes, prepares and runs it with its first run.
  bool PrepareWaits = false;
  // The server said a run's reply tells nothing the caller does not know.
  bool RunsWithoutReply = false;
  // The server said a run's reply may bring the result's first rows.
  bool RunsBringRows = false;
  // The SELECT's result, owned here (remote only).
  TDataDirectory* ResultDirectory = nullptr;
  std::unique_ptr<TDataCursor> ResultCursor;
  // Its twin's handle on the server.
  std::uint32_t ResultHandle = 0;
};

}  // namespace

std::unique_ptr<TStatementHalf> MakeRemoteStatementHalf(TQueryStatement& statement) {
  return std::make_unique<TRemoteStatement>(statement);
}

}  // namespace brisel
