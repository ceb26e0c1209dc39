// The data port's requests of a logged-in session, one handler each, chosen
// by the request code: the session's settings and passwords, its
// databases, transactions, backups, and what the server tells about itself
// (SessionRequests.cpp).
//
//   TDataRequests requests(connection, session);
//   if (!requests.Handle(code)) ...   // no handler: the invalid request
//
// A handler reads its fields in order, calls the engine and writes the
// reply's fields; anything it raises becomes the error reply. Handles from
// the wire are looked up in the session's tables only, so a number that is
// not a live object of the kind, of this session, is an invalid request.
// A path from the wire names a file inside the server's transfer folder or
// nothing. Lives for one request, on the connection's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/Connection.h"
#include "engine/server/CursorBlocks.h"

namespace brisel {

struct TServerStatement;
class TDataCursor;

class TDataRequests {
 public:
  TDataRequests(TDataConnection& connection, TServerSession& session)
      : TDataRequests(connection, session, connection.Request(), connection.Reply()) {}

  bool Handle(std::uint16_t code);

 private:
  // One part of a request: its own fields in and out (a statement run of
  // REQUEST_EXECUTESTMTRUNS).
  TDataRequests(TDataConnection& connection, TServerSession& session, TFieldReader& in, TFieldWriter& out)
      : Connection(connection), Session(session), In(in), Out(out) {}

  // --- session and server
  void SessionParams();
  void DeleteMemoryTables();
  void AddPassword();
  void RemovePassword();
  void RemoveAllPasswords();
  void ChangePassword();
  void DatabaseUser();
  // A server procedure the user may run (ProcedureRequests.cpp).
  void RunProcedure();

  // --- databases
  void TableNames();
  void OpenDatabase();
  void CloseDatabase();
  void StartTransaction();
  void Commit();
  void Rollback();
  void Backup();
  void BackupInfo();
  void Restore();

  // --- tables through a cursor (TableRequests.cpp)
  bool HandleTableRequest(std::uint16_t code);
  void CreateTable();
  void AlterTable();
  void RepairTable();
  void UpgradeTable();
  void EmptyTable();
  void DeleteTable();
  void RenameTable();
  void OptimizeTable();
  void CopyTable();
  void TransferTable(bool import);
  void LoadFromStream();
  void SaveToStream();
  void AddIndex(bool primary);
  void DeleteIndex(bool all);
  void TextIndexParams();
  // Reads a cursor handle and checks the right on its database.
  TDataCursor& TableCursor(std::optional<TDatabaseRight> right);
  void RestoreTablePosition(TDataCursor& cursor);  // reads a client position
  void WriteTableState(TDataCursor& cursor);
  // Gives the closed cursor a table name from the request and readies it
  // for maintenance.
  void NameTable(TDataCursor& cursor, const std::string& name);
  // The cursor's events as callbacks while one request runs.
  void ReportPercentOf(TDataCursor& cursor, bool progress);
  void AskAboutDataLoss(TDataCursor& cursor, bool dataLost);
  void AskAboutRecordErrors(TDataCursor& cursor);
  void ReportStepsOf(TDataCursor& cursor, bool progress, bool log);

  // --- SQL statements (StatementRequests.cpp)
  void CreateStatement();
  void PrepareStatement();
  // REQUEST_PREPARENEWSTMT: made and prepared in one request;
  // REQUEST_PREPARERUNSTMT (run): a SELECT run in it too.
  void PrepareNewStatement(bool run = false);
  // Reads the database's handle and makes a statement there; its handle.
  std::uint32_t NewStatement();
  void PrepareStatement(TServerStatement& entry);
  // How a run is asked for: REQUEST_EXECUTESTMT; one run of
  // REQUEST_EXECUTESTMTRUNS, which only a statement whose reply the client
  // need not read may be; REQUEST_EXECUTESTMTROWS, a SELECT's run with its
  // first rows.
  enum class TRunKind { Replied, Deferred, WithRows };
  void ExecuteStatement(TRunKind run = TRunKind::Replied);
  void ExecuteStatement(TServerStatement& entry, TRunKind run);
  void ExecuteStatementRuns();
  void FreeStatement();
  void SaveStatementResult();
  TServerStatement& Statement();  // reads a statement handle
  // The statement of handle, which this request uses alone.
  TServerStatement& UseStatement(std::uint32_t handle);
  // A SELECT's result cursor, after its prepare or its execution; after an
  // execution, rowBytes > 0 brings its first rows up to that many bytes.
  void WriteStatementResult(TServerStatement& entry, bool prepared, std::int32_t rowBytes = 0,
                            TRowForm form = TRowForm::Full);
  // Takes the result cursor's handle out of the session's table.
  void ForgetResult(TServerStatement& entry);
  // A percent-progress callback (not waited for).
  void ReportPercent(std::int32_t percent);
  void ReportStep(std::string_view step, std::int32_t percent);
  void ReportLine(std::string_view line);
  // Asks the client about data an operation would lose; without an answer
  // the operation does not continue.
  void AskAboutLoss(std::uint8_t cause, std::string_view context, bool& continueThis, bool& forAll);

  // --- shared steps
  // Reads a directory handle; the request uses the directory so.
  TDataDirectory& Directory(TServerSession::TUse use = TServerSession::TUse::Replace);
  void Use(const void* object, TServerSession::TUse use);
  void CheckRoom(TServerSession::TRoom kind);
  void CheckRight(TDataDirectory& directory, TDatabaseRight right);
  // The path of a file name from the wire inside the transfer folder, as
  // the file layer will open it (RegistryPathInsideFolder);
  // 11308 for any other name.
  std::string TransferPath(const std::string& name);
  // Who writes a transfer file of source's rows: this session's user.
  TTransferWriter TransferWriter(const TDataDirectory& source, TTransferKind kind) const;
  // The database a copy goes to, checked for the create right: the
  // directory's own for an empty name, the client's in-memory database, or
  // a database of the configuration, whose folder comes back; a name is
  // never taken for a folder. 11294 for a database the user may not see.
  std::string TargetDatabase(const std::string& name, TDataDirectory& own);
  // Fires the directory's progress and log events as callbacks while one
  // request runs.
  void ReportThrough(TDataDirectory& directory, bool progress, bool log);
  // A backup or a restore: the right checked, the request's file found in
  // the transfer folder and used so (TTransferUse), its progress and log
  // sent back while run runs, and run's answer the reply.
  template <class TRequest, class TRun>
  void Transfer(TDatabaseRight right, TTransferAccess access, TRun run);

  TDataConnection& Connection;
  TServerSession& Session;
  TFieldReader& In;
  TFieldWriter& Out;
};

}  // namespace brisel
