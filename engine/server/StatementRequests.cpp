// The SQL statement requests: a client makes a statement on one of its
// databases, prepares it, runs it any number of times with parameter
// values, saves a SELECT's result as a table and frees it. The statement
// lives in the session's statement table, under a handle only this session
// can use; it goes with its database handle or the session.
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/server/CursorBlocks.h"
#include "engine/server/DataRequests.h"
#include "engine/server/ServerStatement.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementContext.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/table/DataTable.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/StatementMessages.h"

namespace brisel {

namespace {

// Whether a run's reply tells the client nothing it does not know: an
// INSERT of one row of values affects that row or fails. Only such a run
// may wait on the client's side for the next request that needs a reply.
bool RunsWithoutReply(TQueryStatement& statement) {
  const TDataQuery* query = statement.Query();
  return statement.StatementKind == TStatementKind::Insert && query != nullptr && query->SubQueries.empty();
}

// The most SELECTs a session keeps freed for the request after them.
constexpr std::size_t MaxFreedKept = 16;

// Whether query, or a query inside it, takes one of its tables alone: a
// source named so, or the table its result is made into.
bool TakesTableAlone(const TDataQuery& query) {
  if (!query.Names.TargetTable.empty()) return true;
  for (const auto& table : query.Sources.SourceTables)
    if (table->Exclusive) return true;
  for (const auto& inner : query.SubQueries)
    if (TakesTableAlone(*inner)) return true;
  return false;
}

// Whether a statement's text may take a table alone: it names one to make
// (INTO) or to open alone (EXCLUSIVE). Looked for anywhere in the text,
// names and strings too, so that no such statement is missed.
bool MayTakeTableAlone(std::string_view text) {
  auto has = [&](std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) != text.end();
  };
  return has("INTO") || has("EXCLUSIVE");
}

// The statement's handlers stay this request's only.
struct TStatementEvents {
  TQueryStatement& Statement;
  ~TStatementEvents() {
    Statement.SetQueryProgressHandler({});
    Statement.SetProgressHandler({});
    Statement.SetSteppedProgressHandler({});
    Statement.SetDataLostHandler({});
    Statement.SetLogHandler({});
  }
};

}  // namespace

TServerStatement& TDataRequests::Statement() { return UseStatement(In.UInt()); }

TServerStatement& TDataRequests::UseStatement(std::uint32_t handle) {
  // Every statement request prepares, runs, saves or frees: none may meet
  // one of the same statement, or of the result cursor it owns, waiting
  // below it.
  TServerStatement& entry = Session.Statements.Get(handle);
  Use(&entry, TServerSession::TUse::Alone);
  if (TDataCursor* result = entry.Statement->GetResultCursor()) Use(result, TServerSession::TUse::Alone);
  Use(&entry.Statement->Directory, TServerSession::TUse::Read);
  return entry;
}

void TDataRequests::CreateStatement() { TCreateStatementReply{.Handle = NewStatement()}.Write(Out); }

std::uint32_t TDataRequests::NewStatement() {
  CheckRoom(TServerSession::TRoom::Statement);
  const std::uint32_t directoryHandle = ReadMessage<TCreateStatementRequest>(In).DirectoryHandle;
  TDataDirectory& directory = Session.Directories.Get(directoryHandle);
  // Made whole before it gets a handle: a failure frees it before the
  // error reply.
  auto statement = std::make_shared<TServerStatement>(directory, directoryHandle);
  return Session.Statements.Add(std::move(statement));
}

void TDataRequests::PrepareNewStatement(bool run) {
  const std::uint32_t handle = NewStatement();
  try {
    TCreateStatementReply{.Handle = handle}.Write(Out);
    TServerStatement& entry = UseStatement(handle);
    PrepareStatement(entry);
    if (!run) return;
    // Only a SELECT runs with its prepare: the client knows no other kind
    // before it reads this reply, and runs it by a request of its own.
    const bool runs = entry.Statement->StatementKind == TStatementKind::Select;
    Out.Boolean(runs);
    // Its result cursor, made by the prepare, is this request's alone too.
    if (runs) ExecuteStatement(UseStatement(handle), TRunKind::WithRows);
  } catch (...) {
    // The client learns no handle from an error reply: the statement goes
    // with it.
    if (Session.Statements.Contains(handle)) {
      ForgetResult(Session.Statements.Get(handle));
      Session.Statements.Remove(handle);
    }
    throw;
  }
}

void TDataRequests::PrepareStatement() { PrepareStatement(Statement()); }

void TDataRequests::PrepareStatement(TServerStatement& entry) {
  TQueryStatement& statement = *entry.Statement;
  // A SELECT's first result takes a cursor handle; later ones replace it.
  if (entry.ResultCursorHandle == 0) CheckRoom(TServerSession::TRoom::Handle);
  const std::int64_t version = Connection.ClientVersion();
  const auto request =
      ReadMessage<TPrepareStatementRequest>(In, version, std::size_t{TStatementContext::MaxStatementLength});
  // A table that this statement takes alone would find the freed ones
  // holding it.
  if (!Session.Freed.empty() && MayTakeTableAlone(request.Text)) Session.Freed.clear();
  statement.RequestLive = request.RequestLive;
  statement.SetMaxRowCount(request.MaxRows < 0 ? -1 : request.MaxRows);
  entry.Prepared = false;
  statement.Prepare(request.Text, request.Line, request.Column);
  TPrepareStatementReply{.StatementKind = static_cast<std::uint8_t>(statement.StatementKind),
                         .LiveResult = statement.LiveResult,
                         .ResultIsSourceCursor = statement.ResultIsSourceCursor,
                         .SelectStar = statement.SelectStar,
                         .ParamCount = statement.ParamCount}
      .Write(Out, version);
  if (statement.StatementKind == TStatementKind::Select) {
    WriteStatementResult(entry, true);
    TPreparedSelect{.RunsBringRows = true}.Write(Out, version);
  } else {
    TPreparedTable{.TableName = statement.TableName, .RunsWithoutReply = RunsWithoutReply(statement)}.Write(Out,
                                                                                                            version);
  }
  entry.Prepared = true;
}

void TDataRequests::ExecuteStatement(TRunKind run) { ExecuteStatement(Statement(), run); }

void TDataRequests::ExecuteStatement(TServerStatement& entry, TRunKind run) {
  if (!entry.Prepared) RaiseError(BRISEL_REMOTEINVREQUEST);
  TQueryStatement& statement = *entry.Statement;
  if (run == TRunKind::Deferred && !RunsWithoutReply(statement)) RaiseError(BRISEL_REMOTEINVREQUEST);
  // Rows come from a SELECT's result only, and at most as many bytes as
  // one reply may bring: anything else is refused before the run.
  TRunRowsRequest rows;
  if (run == TRunKind::WithRows) {
    rows = ReadMessage<TRunRowsRequest>(In, Connection.ClientVersion());
    if (statement.StatementKind != TStatementKind::Select || rows.RowBytes < 1 || rows.RowBytes > MaxRunRowBytes)
      RaiseError(BRISEL_REMOTEINVREQUEST);
  }
  // A transaction statement acts on its whole database, as the transaction
  // requests do.
  if (statement.StatementKind == TStatementKind::StartTransaction ||
      statement.StatementKind == TStatementKind::Commit || statement.StatementKind == TStatementKind::Rollback)
    Use(&statement.Directory, TServerSession::TUse::Replace);
  const auto request = ReadMessage<TExecuteStatementRequest>(In, Connection.ClientVersion());
  const TParamBlock& params = request.Params;
  const bool generatePlan = request.GeneratePlan;
  const TStatementEventsWanted& wanted = request.Wanted;

  // What removes rows, tables or indexes, or ends a transaction, frees
  // room: it runs however much the session holds (the copies its changes
  // hold meanwhile count, unrefused); anything else may take more.
  std::optional<TMemoryRefusalsWaived> freeing;
  switch (statement.StatementKind) {
    case TStatementKind::Delete:
    case TStatementKind::EmptyTable:
    case TStatementKind::DropTable:
    case TStatementKind::DropIndex:
    case TStatementKind::Rollback:
    case TStatementKind::Commit: freeing.emplace(); break;
    default: CheckRoom(TServerSession::TRoom::Memory);
  }
  // The file an EXPORT or IMPORT names is a file of the transfer folder,
  // as for the table requests: a client reaches no other file of the
  // server's. A run after the first finds the name it resolved, and is
  // checked again for the file's writer.
  TDataQuery* query = statement.Query();
  std::optional<TTransferUse> transferUse;
  const bool exports = statement.StatementKind == TStatementKind::ExportTable;
  if (query != nullptr && (exports || statement.StatementKind == TStatementKind::ImportTable)) {
    if (query->Names.FileName != entry.TransferFile) {
      entry.TransferName = query->Names.FileName;
      entry.TransferFile = TransferPath(query->Names.FileName);
      query->Names.FileName = entry.TransferFile;
    }
    const TDataDirectory& source =
        query->Run.TargetDirectory != nullptr ? *query->Run.TargetDirectory : statement.Directory;
    transferUse.emplace(Connection.Server.TransferFiles(), entry.TransferFile, entry.TransferName, Session.UserName,
                        exports ? TTransferAccess::Replace : TTransferAccess::Read,
                        TransferWriter(source, TTransferKind::Text));
  }

  TStatementEvents events{statement};
  switch (statement.StatementKind) {
    case TStatementKind::Select:
    case TStatementKind::Insert:
    case TStatementKind::Update:
    case TStatementKind::Delete:
      if (wanted.Progress)
        statement.SetQueryProgressHandler([this](std::int32_t percent, bool& abort) {
          auto answer = Connection.ServerCallback(
              TQueryProgressCallback{.Percent = static_cast<std::uint16_t>(std::clamp(percent, 0, 100)),
                                     .Abort = abort},
              true);
          if (answer) abort = ReadMessage<TBooleanAnswer>(*answer).Value;
        });
      break;
    case TStatementKind::AlterTable:
    case TStatementKind::CreateIndex:
      if (wanted.DataLost)
        statement.SetDataLostHandler(
            [this](std::uint8_t cause, std::string_view context, bool& continueThis, bool& stopAsking) {
              AskAboutLoss(cause, context, continueThis, stopAsking);
            });
      [[fallthrough]];
    case TStatementKind::OptimizeTable:
    case TStatementKind::ExportTable:
    case TStatementKind::ImportTable:
      if (wanted.Progress) statement.SetProgressHandler([this](std::int32_t percent) { ReportPercent(percent); });
      break;
    case TStatementKind::VerifyTable:
    case TStatementKind::RepairTable:
    case TStatementKind::UpgradeTable:
      if (wanted.Progress)
        statement.SetSteppedProgressHandler(
            [this](std::string_view step, std::uint16_t percent) { ReportStep(step, percent); });
      if (wanted.Log) statement.SetLogHandler([this](std::string_view text) { ReportLine(text); });
      break;
    default: break;
  }

  std::string plan;
  statement.Execute({params.Descs, params.Data}, generatePlan, plan);
  TExecuteStatementReply{.ExecutionTime = statement.ExecutionTime, .RowsAffected = statement.RowsAffected, .Plan = plan}
      .Write(Out, generatePlan);
  if (statement.StatementKind == TStatementKind::Select) {
    WriteStatementResult(entry, false, rows.RowBytes, rows.CompactRows ? TRowForm::Compact : TRowForm::Full);
  } else if (statement.StatementKind == TStatementKind::StartTransaction &&
             Connection.ClientVersion() >= FirstWithTransactionTables) {
    std::vector<std::string> tables;
    if (statement.Directory.RestrictedTransaction())
      for (const TDataTable* table : statement.Directory.TransactionTables()) tables.push_back(table->GetTableName());
    Out.List(tables);
  }
}

void TDataRequests::ExecuteStatementRuns() {
  const std::vector<std::span<const std::uint8_t>> runs = ReadMessage<TStatementRunsRequest>(In).Runs;
  if (!In.AtEnd()) RaiseError(BRISEL_REMOTEINVREQUEST);
  // A batch with a run whose reply the client must read is refused whole,
  // before any of it runs.
  for (const std::span<const std::uint8_t> run : runs) {
    TFieldReader fields(run);
    const TServerStatement& entry = Session.Statements.Get(fields.UInt());
    if (!entry.Prepared || !RunsWithoutReply(*entry.Statement)) RaiseError(BRISEL_REMOTEINVREQUEST);
  }
  TFieldWriter unread;
  for (const std::span<const std::uint8_t> run : runs) {
    TFieldReader fields(run);
    unread.Clear();
    TDataRequests(Connection, Session, fields, unread).ExecuteStatement(TRunKind::Deferred);
    // Each run marks what it uses as a request of its own would; the marks
    // go with it, so that a long batch does not pile them up.
    Session.EndUses(Connection.CallbackDepth());
  }
}

void TDataRequests::FreeStatement() {
  const std::uint32_t handle = In.UInt();
  ForgetResult(UseStatement(handle));
  std::shared_ptr<TServerStatement> freed = Session.Statements.Remove(handle);
  // The client's next request is here already and waits for nothing this
  // free does: a SELECT's tables may stay open for it (TServerSession::Freed).
  // Its result goes now, as it would with the statement, so that what the
  // session holds in memory and in in-memory tables is what it was.
  const TQueryStatement& statement = *freed->Statement;
  TDataQuery* query = statement.Query();
  if (Connection.CurrentCode == REQUEST_FREESTMTNOREPLY && Connection.NextRequestArrived() &&
      Session.Freed.size() < MaxFreedKept && statement.StatementKind == TStatementKind::Select && query != nullptr &&
      !TakesTableAlone(*query)) {
    query->ReleaseResult();
    Session.Freed.push_back(std::move(freed));
  }
}

void TDataRequests::SaveStatementResult() {
  TServerStatement& entry = Statement();
  TQueryStatement& statement = *entry.Statement;
  const auto request = ReadMessage<TSaveResultRequest>(In);
  CheckedTableName(request.TableName);
  const std::string target = TargetDatabase(request.DatabaseName, statement.Directory);
  if (!entry.Prepared) RaiseError(BRISEL_REMOTEINVREQUEST);
  TStatementEvents events{statement};
  if (request.Progress) statement.SetProgressHandler([this](std::int32_t percent) { ReportPercent(percent); });
  statement.SaveResult(request.TableName, target, request.CopyIndexes);
}

void TDataRequests::WriteStatementResult(TServerStatement& entry, bool prepared, std::int32_t rowBytes, TRowForm form) {
  TQueryStatement& statement = *entry.Statement;
  TDataCursor* cursor = statement.GetResultCursor();
  if (cursor == nullptr || !cursor->IsOpen()) RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "no result cursor"});
  TDataDirectory& directory = cursor->Directory();
  const bool live = statement.LiveResult;
  const bool memory = IsMemoryDirectory(directory.DatabaseName());
  directory.SetRights(live && !memory
                          ? Connection.Server.Config().GetDatabaseRights(Session.UserName, directory.DatabaseName())
                          : AllRights);
  if (!prepared) {
    Out.UInt(directory.Rights());
    if (rowBytes == 0) {
      WriteCursorState(Out, *cursor);
      return;
    }
    // The result's first rows: it stands before its first row, as the
    // client's move there would put it, and the rows follow from there.
    TCursorReadHold hold(*cursor);
    cursor->SetToBegin();
    WriteCursorState(Out, *cursor);
    // Written in place: the reply's buffer keeps its size from request to
    // request, where a buffer of their own would grow for each.
    const std::size_t rows = Out.BeginEnclosingField();
    WriteFetchedRecords(Out, *cursor, true, std::numeric_limits<std::int32_t>::max(),
                        static_cast<std::size_t>(rowBytes), form);
    Out.EndEnclosingField(rows);
    return;
  }
  // The client works with the result through the cursor requests: the
  // cursor gets a handle of this session, which goes before the statement
  // does (the statement owns the cursor).
  ForgetResult(entry);
  entry.ResultCursorHandle = Session.Cursors.Add(std::shared_ptr<TDataCursor>(cursor, [](auto*) {}));
  if (live) {
    Out.Text(directory.DatabaseName());
    if (Connection.ClientVersion() >= FirstWithResultDirectory) {
      // The client names the result's database by a handle. When it holds
      // one for that database already, that one: the client keeps the
      // handle it has and ignores another, so a new reference for each
      // prepare would stay with the session to its end. Otherwise a new
      // one, a reference of the client's own that its close gives back.
      entry.ResultDirectoryHandle =
          Session.Directories.Find([&](const TDataDirectory& held) { return &held == &directory; });
      if (entry.ResultDirectoryHandle == 0) {
        TDataDirectory& opened = Session.EngineSession().OpenDirectory(directory.DatabaseName(), directory.GetPath(),
                                                                       directory.KeepTablesOpen(), {.MatchName = true});
        try {
          entry.ResultDirectoryHandle = Session.Directories.Add(std::shared_ptr<TDataDirectory>(&opened, [](auto*) {}));
        } catch (...) {
          Session.EngineSession().CloseDirectory(opened, true);
          throw;
        }
      }
      Out.UInt(entry.ResultDirectoryHandle);
    }
  }
  TResultCursorHeader{.CursorHandle = entry.ResultCursorHandle,
                      .TableName = cursor->TableName(),
                      .Exclusive = cursor->Exclusive(),
                      .Temporary = cursor->Temporary(),
                      .ReadOnly = cursor->ReadOnly(),
                      .ResultSet = cursor->ResultSet()}
      .Write(Out);
  if (!live || Session.OnlyClientOpen(*cursor)) {
    const std::uint32_t changeRights =
        RightBit(TDatabaseRight::Insert) | RightBit(TDatabaseRight::Update) | RightBit(TDatabaseRight::Delete);
    WriteTableDescription(Out, *cursor, (directory.Rights() & changeRights) == 0,
                          Connection.ClientVersion() >= FirstWithTablePassword);
  }
  WriteCursorState(Out, *cursor);
  Out.Byte(cursor->Keys().ActiveIndex());
  if (!live || statement.SelectStar) return;
  // The result's own columns, which need not be the table's.
  const std::int32_t count = cursor->Fields().FieldCount();
  TResultColumns columns;
  columns.Columns.reserve(static_cast<std::size_t>(count));
  for (std::int32_t position = 1; position <= count; ++position) {
    TResultColumn& column = columns.Columns.emplace_back();
    column.Definition = cursor->GetFieldDefByPosition(position);
    // The slot is this process's own; the tree itself follows.
    column.Definition.ExpressionSlot = 0;
    if (!column.Definition.Calculated) continue;
    std::unique_ptr<TExpToken> tree = CloneExpression(cursor->Fields().CalculatedExpression(position));
    if (tree && Connection.ClientVersion() <= LastWithOldExpressionKinds) ConvertExpressionToOldKinds(tree.get());
    column.Expression = WriteExpressionTree(tree.get());
  }
  columns.Write(Out);
}

void TDataRequests::ForgetResult(TServerStatement& entry) {
  if (entry.ResultCursorHandle != 0 && Session.Cursors.Contains(entry.ResultCursorHandle))
    Session.Cursors.Remove(entry.ResultCursorHandle);
  entry.ResultCursorHandle = 0;
}

void TDataRequests::ReportPercent(std::int32_t percent) {
  Connection.ServerCallback(TProgressCallback{.Percent = static_cast<std::uint16_t>(std::clamp(percent, 0, 100))},
                            false);
}

void TDataRequests::ReportStep(std::string_view step, std::int32_t percent) {
  Connection.ServerCallback(
      TSteppedProgressCallback{.Step = std::string(step), .Percent = static_cast<std::uint16_t>(percent)}, false);
}

void TDataRequests::ReportLine(std::string_view line) {
  Connection.ServerCallback(TLogLineCallback{.Line = std::string(line)}, false);
}

void TDataRequests::AskAboutLoss(std::uint8_t cause, std::string_view context, bool& continueThis, bool& forAll) {
  auto answer = Connection.ServerCallback(
      TDataLostCallback{
          .Cause = cause, .Context = std::string(context), .ContinueThis = continueThis, .ForAll = forAll},
      true);
  if (!answer) {
    continueThis = false;
    return;
  }
  const auto told = ReadMessage<TDataLostAnswer>(*answer);
  continueThis = told.ContinueThis;
  forAll = told.ForAll;
}

}  // namespace brisel
