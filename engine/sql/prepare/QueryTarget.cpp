// Preparing a statement by its kind, the result or target cursor of a query
// and the database it lies in, and saving a SELECT's result as a table.
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

namespace {

// The right of the statement's kind on the database it changes: the
// target of INSERT, UPDATE and DELETE (source table 1), else the database
// of the target table. A session that is not a server's client is allowed
// everything.
void CheckStatementRight(const TDataQuery& query) {
  const std::optional<std::uint8_t> right = StatementRightKind(query.StatementKind);
  if (!right) return;
  const bool changesRows = query.StatementKind == TStatementKind::Insert ||
                           query.StatementKind == TStatementKind::Update ||
                           query.StatementKind == TStatementKind::Delete;
  TDataDirectory* directory = query.Run.TargetDirectory;
  if (changesRows && query.FirstSourceTable() != nullptr) directory = query.FirstSourceTable()->Directory;
  if (directory != nullptr) directory->Session().CheckDatabaseRight(*directory, static_cast<TDatabaseRight>(*right));
}

}  // namespace

TQueryPreparation::TQueryPreparation(TDataQuery& query) : TQueryStage(query), Plan(query.Plan) {}

void TQueryPreparation::Prepare() {
  // The tables (and perhaps the WHERE tree) are new: nothing learnt of the
  // old ones applies.
  Run.WhereReuse.reset();
  for (const auto& query : Query.SubQueries) query->Prepare();
  for (const auto& query : Query.SetQueries) query->Prepare();
  if (IsTableMaintenance(Query.StatementKind)) {
    OpenTarget();
    CheckStatementRight(Query);
    return;
  }
  switch (Query.StatementKind) {
    case TStatementKind::Select: PrepareSelect(); break;
    case TStatementKind::Insert: PrepareInsert(); break;
    case TStatementKind::Update: PrepareUpdate(); break;
    case TStatementKind::Delete: PrepareDelete(); break;
    case TStatementKind::CreateTable: PrepareCreateTable(); break;
    case TStatementKind::AlterTable: PrepareAlterTable(); break;
    case TStatementKind::CreateIndex: PrepareCreateIndex(); break;
    default: break;  // the transaction statements need nothing
  }
  CheckStatementRight(Query);
}

void TQueryPreparation::OpenTarget() {
  ReleaseResult();
  TDataDirectory& own = Statement.GetDirectory();
  TDataSession& session = own.Session();
  const bool temporary = Query.Names.TargetTable.empty();
  std::string tableName;
  if (temporary) {
    // A result nobody named is this process's alone: it lives in memory,
    // never in a folder (the session's private folder may be the data
    // folder, and making and removing files there costs every statement
    // more than its rows). Its name is chosen as the table is made
    // (CreateResultTable).
    Run.TargetDirectory = &session.OpenDirectory("Memory", {}, false);
  } else {
    const TSqlTableName target = ResolveSqlTableName(Query.Names.TargetTable, Statement.Parser.DataFileExtension);
    Run.TargetDirectory = target.DatabaseName.empty()
                              ? &session.ReopenDirectory(own)
                              : &session.OpenNamedDirectory(target.DatabaseName, own.KeepTablesOpen());
    tableName = target.TableName;
  }
  Run.OwnedResultCursor = std::make_unique<TDataCursor>(*Run.TargetDirectory, false);
  Run.ResultCursor = Run.OwnedResultCursor.get();
  TDataCursor& cursor = *Run.ResultCursor;
  if (temporary) {
    cursor.SetTemporary(true);
  } else {
    cursor.SetTableName(tableName);
  }
}

void TQueryPreparation::SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes,
                                   const std::function<void(std::int32_t percent)>& progress) {
  TDataCursor* cursor = Plan.ResultIsSourceCursor ? Query.FirstSourceTable()->Cursor.get() : Run.ResultCursor;
  if (cursor == nullptr || !cursor->IsOpen()) Query.RaiseError("The statement has no result to save");
  // The relay lasts as long as the copy: the cursor outlives this call.
  struct TProgressRelay {
    TDataCursor& Cursor;
    ~TProgressRelay() { Cursor.SetProgressEvent({}); }
  } relay{*cursor};
  if (progress) cursor->SetProgressEvent([&progress](std::int32_t percent) { progress(percent); });
  cursor->CopyTable(databaseName, tableName, copyIndexes, static_cast<bool>(progress));
}

void TQueryPreparation::ReleaseResult() {
  Run.ResultCursor = nullptr;
  // A temporary result table's files go as its cursor closes them.
  Run.OwnedResultCursor.reset();
  if (Run.TargetDirectory != nullptr) {
    TDataDirectory& directory = *Run.TargetDirectory;
    Run.TargetDirectory = nullptr;
    directory.Session().CloseDirectory(directory, false);
  }
}

}  // namespace brisel
