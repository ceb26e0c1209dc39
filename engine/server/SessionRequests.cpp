// The requests on a logged-in session itself, its databases and
// transactions, its backups, and what the server tells about itself.
#include <memory>
#include <optional>

#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/server/CursorRequests.h"
#include "engine/server/DataRequests.h"
#include "engine/server/ServerStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/FileRegistry.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"

namespace brisel {

namespace {

// Requests that may add to a database, the session's in-memory one among
// them: refused while that one holds all the session may keep in memory.
// Statements are told by their kind (ExecuteStatement).
bool MayGrowData(std::uint16_t code) {
  switch (code) {
    case REQUEST_RESTORE:
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_CREATETABLE:
    case REQUEST_ALTERTABLE:
    case REQUEST_COPYTABLE:
    case REQUEST_IMPORTTABLE:
    case REQUEST_LOADFROMSTREAM:
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
    case REQUEST_PUTBLOB:
    case REQUEST_SAVERESULT:
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK: return true;
    default: return false;
  }
}

// Requests that free room: they run however much the session holds, the
// copies their changes hold meanwhile counted but not refused.
bool FreesData(std::uint16_t code) {
  switch (code) {
    case REQUEST_DELALLMEMTABLES:
    case REQUEST_CLOSEDATADIR:
    case REQUEST_COMMITTRANS:
    case REQUEST_ROLLBACKTRANS:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_DELETERECORD:
    case REQUEST_DELETERECORDBLOCK:
    case REQUEST_EMPTYTABLE:
    case REQUEST_DELETETABLE:
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_DROPFILTER:
    case REQUEST_FREESTMT:
    case REQUEST_FREESTMTNOREPLY: return true;
    default: return false;
  }
}

// The value of a request of one value, as the client's type writes it (a
// request on a database starts with its handle so).
template <class T>
T ValueOf(TFieldReader& in) {
  return ReadMessage<TValueMessage<T>>(in).Value;
}

}  // namespace

bool TDataConnection::HandleRequest(std::uint16_t code) {
  TFieldWriter& out = Reply();
  switch (code) {
    // An answer to a callback whose wait has ended: a reply to it would sit
    // on the socket ahead of the reply to the client's next request.
    case REQUEST_CALLBACKRESPONSE: NoReply(); return true;
    case REQUEST_GETSERVERNAME: out.Text(Server.Settings().ServerName); return true;
    case REQUEST_GETSERVERDESC: out.Text(Server.Settings().Description); return true;
    case REQUEST_GETDATETIME: out.Double(LocalNow()); return true;
    case REQUEST_GETUTCDATETIME: out.Double(Server.GetUTCDateTime()); return true;
    case REQUEST_GETDBNAMES: out.List(Server.Config().GetDatabaseNames(Bound->UserName, true)); return true;
    case REQUEST_GETPROCNAMES: out.List(Server.Config().GetProcedureNames(Bound->UserName, true)); return true;
    default: {
      // What this request uses stays marked until it ends, however it ends.
      const struct TUsesEnd {
        TServerSession& Session;
        int Level;
        ~TUsesEnd() { Session.EndUses(Level); }
      } uses{*Session(), CallbackDepth()};
      // What the request makes grow in memory counts against the session's budgets as it grows.
      const TMemoryBudgetScope charged(Server.MemoryBudgetOf(uses.Session));
      // The first request after a reconnect learns what the sweep did
      // while the client was away.
      TServerSession& session = uses.Session;
      // The SELECTs freed just before are kept only for a SELECT made and
      // run, or past further frees.
      if (code != REQUEST_PREPARERUNSTMT && code != REQUEST_FREESTMTNOREPLY) session.Freed.clear();
      // A request without a reply leaves that news for the next one.
      if (code != REQUEST_FREESTMTNOREPLY &&
          (session.RollbackUntold || session.TablesClosedUntold || session.MemoryDroppedUntold)) {
        std::string done;
        for (const auto& [untold, what] : {
                 std::pair{&session.RollbackUntold, "transaction was rolled back and its locks freed"},
                 std::pair{&session.TablesClosedUntold,
                           "tables were closed (its cursors must be opened and its statements prepared again)"},
                 std::pair{&session.MemoryDroppedUntold, "in-memory tables were dropped"},
             }) {
          if (!*untold) continue;
          done += done.empty() ? "the session's " : ", and its ";
          done += what;
          *untold = false;
        }
        Refuse(BRISEL_REMOTEUNKNOWN,
               {.ErrorMessage = done + ": its connection was lost for longer than the server waits"});
      }
      return TDataRequests(*this, uses.Session).Handle(code);
    }
  }
}

bool TDataRequests::Handle(std::uint16_t code) {
  std::optional<TMemoryRefusalsWaived> freeing;
  if (MayGrowData(code)) CheckRoom(TServerSession::TRoom::Memory);
  if (FreesData(code)) freeing.emplace();
  switch (code) {
    case REQUEST_SESSIONPARAMS: SessionParams(); return true;
    case REQUEST_DELALLMEMTABLES: DeleteMemoryTables(); return true;
    case REQUEST_GETTABLENAMES: TableNames(); return true;
    case REQUEST_OPENDATADIR: OpenDatabase(); return true;
    case REQUEST_CLOSEDATADIR: CloseDatabase(); return true;
    case REQUEST_ADDPASSWORD: AddPassword(); return true;
    case REQUEST_DELPASSWORD: RemovePassword(); return true;
    case REQUEST_DELALLPASSWORDS: RemoveAllPasswords(); return true;
    case REQUEST_STARTTRANS: StartTransaction(); return true;
    case REQUEST_COMMITTRANS: Commit(); return true;
    case REQUEST_ROLLBACKTRANS: Rollback(); return true;
    case REQUEST_BACKUP: Backup(); return true;
    case REQUEST_BACKUPINFO: BackupInfo(); return true;
    case REQUEST_RESTORE: Restore(); return true;
    case REQUEST_CHANGEPASSWORD: ChangePassword(); return true;
    case REQUEST_GETDBUSER: DatabaseUser(); return true;
    case REQUEST_PROCEDURE: RunProcedure(); return true;
    case REQUEST_CREATESTMT: CreateStatement(); return true;
    case REQUEST_PREPARESTMT: PrepareStatement(); return true;
    case REQUEST_PREPARENEWSTMT: PrepareNewStatement(); return true;
    case REQUEST_PREPARERUNSTMT: PrepareNewStatement(true); return true;
    case REQUEST_EXECUTESTMT: ExecuteStatement(); return true;
    case REQUEST_EXECUTESTMTRUNS: ExecuteStatementRuns(); return true;
    case REQUEST_EXECUTESTMTROWS: ExecuteStatement(TRunKind::WithRows); return true;
    case REQUEST_FREESTMT:
    case REQUEST_FREESTMTNOREPLY: FreeStatement(); return true;
    case REQUEST_SAVERESULT: SaveStatementResult(); return true;
    default: return HandleTableRequest(code) || TCursorRequests(Connection, Session).Handle(code);
  }
}

// --- shared steps

TDataDirectory& TDataRequests::Directory(TServerSession::TUse use) {
  TDataDirectory& directory = Session.Directories.Get(ValueOf<std::uint32_t>(In));
  Use(&directory, use);
  return directory;
}

void TDataRequests::Use(const void* object, TServerSession::TUse use) {
  Session.Use(object, Connection.CallbackDepth(), use);
}

void TDataRequests::CheckRoom(TServerSession::TRoom kind) {
  Session.CheckRoom(kind, Connection.Server.Config().SessionLimits(), Connection.Server.Settings().ServerName);
}

void TDataRequests::CheckRight(TDataDirectory& directory, TDatabaseRight right) {
  CheckDatabaseRight(directory, static_cast<std::uint8_t>(right), Session.UserName,
                     Connection.Server.Settings().ServerName);
}

std::string TDataRequests::TransferPath(const std::string& name) {
  std::optional<std::string> path = RegistryPathInsideFolder(Connection.Server.Settings().TransferFolder, name);
  if (!path || TTransferOwners::IsRecordFile(*path)) RaiseError(BRISEL_REMOTEINVREQUEST);
  return std::move(*path);
}

TTransferWriter TDataRequests::TransferWriter(const TDataDirectory& source, TTransferKind kind) const {
  return {
      .User = Session.UserName, .Database = source.IsMemory() ? std::string() : source.DatabaseName(), .Kind = kind};
}

void TDataRequests::ReportThrough(TDataDirectory& directory, bool progress, bool log) {
  if (progress)
    directory.SetOnProgress([this](std::string_view text, std::uint16_t percent) { ReportStep(text, percent); });
  if (log) directory.SetOnLog([this](std::string_view message) { ReportLine(message); });
}

namespace {

// The directory's events stay this request's only.
struct TDirectoryEvents {
  TDataDirectory& Directory;
  ~TDirectoryEvents() {
    Directory.SetOnProgress({});
    Directory.SetOnLog({});
  }
};

}  // namespace

// --- session and server

void TDataRequests::SessionParams() {
  TDataSession& session = Session.EngineSession();
  const TSessionParams params = ReadMessage<TSessionParamsRequest>(In).Params;
  if (params.LockProtocol > static_cast<std::uint8_t>(TLockProtocol::Optimistic)) RaiseError(BRISEL_REMOTEINVREQUEST);
  session.SetForceBufferFlush(params.ForceBufferFlush);
  session.SetStrictChangeDetection(params.StrictChangeDetection);
  session.SetLockRetryCount(params.LockRetryCount);
  session.SetLockWaitTime(params.LockWaitTime);
  session.SetLockProtocol(static_cast<TLockProtocol>(params.LockProtocol));
  session.SetProgressSteps(params.ProgressSteps);
}

void TDataRequests::DeleteMemoryTables() {
  // The prefix names the client's in-memory database as the client knows
  // it, by its identity; the tables that go are this session's own (its
  // MemoryFolder), never another client's, not even one that claims the
  // same identity.
  const std::string prefix = In.Text();
  const std::string own = Connection.ClientIdentity();
  std::string trimmed = prefix;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  if (own.empty() || !SameFileNameText(trimmed, own)) return;
  const TEngineSettings& settings = Connection.Server.Engine().Settings();
  Session.DeleteMemoryFiles(
      {settings.TableDataExtension, settings.TableDataTempExtension, settings.TableDataUpgradeExtension,
       settings.TableDataBackupExtension, settings.TableIndexExtension, settings.TableIndexTempExtension,
       settings.TableIndexUpgradeExtension, settings.TableIndexBackupExtension, settings.TableBlobExtension,
       settings.TableBlobTempExtension, settings.TableBlobUpgradeExtension, settings.TableBlobBackupExtension});
}

void TDataRequests::AddPassword() { Session.EngineSession().AddPassword(ValueOf<std::string>(In)); }

void TDataRequests::RemovePassword() { Session.EngineSession().RemovePassword(ValueOf<std::string>(In)); }

void TDataRequests::RemoveAllPasswords() { Session.EngineSession().RemoveAllPasswords(); }

void TDataRequests::ChangePassword() {
  const std::string userName = In.Text();
  const std::string password = In.Text();
  if (CompareShortText(userName, Session.UserName) != 0 ||
      !Connection.Server.Config().SetUserPassword(userName, password))
    Connection.Refuse(BRISEL_REMOTENOUSER, {.UserName = userName});
}

void TDataRequests::DatabaseUser() {
  const std::string databaseName = In.Text();
  const std::string userName = In.Text();
  TConfiguration& config = Connection.Server.Config();
  if (CompareShortText(userName, Session.UserName) != 0)
    Connection.Refuse(BRISEL_REMOTENODBUSER, {.UserName = userName, .DatabaseName = databaseName});
  if (!config.GrantTargetExists(TGrantTarget::Database, databaseName))
    Connection.Refuse(BRISEL_REMOTENODB, {.DatabaseName = databaseName});
  std::uint32_t rights = 0;
  if (!config.GetGrant(TGrantTarget::Database, databaseName, userName, rights))
    Connection.Refuse(BRISEL_REMOTENODBUSER, {.UserName = userName, .DatabaseName = databaseName});
  Out.UInt(rights);
}

// --- databases

void TDataRequests::TableNames() {
  std::vector<std::string> names;
  Directory(TServerSession::TUse::Read).GetTableNames(names);
  TValueMessage<std::vector<std::string>>{std::move(names)}.Write(Out);
}

void TDataRequests::OpenDatabase() {
  CheckRoom(TServerSession::TRoom::Handle);
  const auto request = ReadMessage<TOpenDatabaseRequest>(In, Connection.ClientVersion());
  const std::string& name = request.DatabaseName;
  const bool keepTablesOpen = request.KeepTablesOpen;
  TDataSession& session = Session.EngineSession();
  TDataDirectory* directory = nullptr;
  std::uint32_t rights = 0;
  if (SameFileNameText(name, "Memory")) {
    // The session's own in-memory database: no configuration, every right.
    directory = &session.OpenDirectory(name, Session.MemoryFolder(), keepTablesOpen);
    rights = AllRights;
  } else {
    std::string path;
    if (!Connection.Server.Config().GetDatabaseDirectory(Session.UserName, name, path))
      Connection.Refuse(BRISEL_REMOTENODB, {.DatabaseName = name});
    directory = &session.OpenDirectory(name, path, keepTablesOpen, {.MatchName = true});
    rights = Connection.Server.Config().GetDatabaseRights(Session.UserName, name);
  }
  try {
    directory->SetRights(rights);
    // The session's table refers to the engine's directory; the engine
    // frees it with its last reference (REQUEST_CLOSEDATADIR or the
    // session's end), after the handle is gone.
    const std::uint32_t handle = Session.Directories.Add(std::shared_ptr<TDataDirectory>(directory, [](auto*) {}));
    TOpenDatabaseReply{.Handle = handle, .ReadOnly = directory->ReadOnly()}.Write(Out);
  } catch (...) {
    session.CloseDirectory(*directory, true);
    throw;
  }
}

void TDataRequests::CloseDatabase() {
  const std::uint32_t handle = ValueOf<std::uint32_t>(In);
  TDataDirectory& directory = Session.Directories.Get(handle);
  Use(&directory, TServerSession::TUse::Replace);
  // What the client made through this handle ends with it.
  Session.Statements.RemoveIf([&](TServerStatement& s) {
    if (s.DirectoryHandle != handle) return false;
    ForgetResult(s);
    return true;
  });
  Session.Directories.Remove(handle);
  // The directory frees its cursors with its last reference, which need
  // not be this one (a statement of another handle may read its tables and
  // go later): the session's cursors on it go now, while no other handle
  // of the client names it, so that none is freed twice.
  if (Session.Directories.Find([&](const TDataDirectory& held) { return &held == &directory; }) == 0)
    Session.FreeCursorsOf(directory);
  Session.EngineSession().CloseDirectory(directory, true);
}

void TDataRequests::StartTransaction() {
  TDataDirectory& directory = Directory();
  directory.StartTransaction(false, ReadMessage<TStartTransactionRequest>(In, Connection.ClientVersion()).TableNames);
}

void TDataRequests::Commit() {
  TDataDirectory& directory = Directory();
  // The client's end flag goes unheard: the server always ends it.
  directory.Commit({.ForceFlush = ReadMessage<TCommitRequest>(In).ForceFlush});
}

void TDataRequests::Rollback() { Directory().Rollback(false); }

template <class TRequest, class TRun>
void TDataRequests::Transfer(TDatabaseRight right, TTransferAccess access, TRun run) {
  TDataDirectory& directory = Directory();
  CheckRight(directory, right);
  const auto request = ReadMessage<TRequest>(In);
  const std::string file = TransferPath(request.FileName);
  const TTransferUse use(Connection.Server.TransferFiles(), file, request.FileName, Session.UserName, access,
                         TransferWriter(directory, TTransferKind::Backup));
  TDirectoryEvents events{directory};
  ReportThrough(directory, request.Progress, request.Log);
  TValueMessage<bool>{run(directory, request, file)}.Write(Out);
}

void TDataRequests::Backup() {
  Transfer<TBackupRequest>(TDatabaseRight::Backup, TTransferAccess::Replace,
                           [](TDataDirectory& directory, const TBackupRequest& request, const std::string& file) {
                             return directory.Backup(file, request.Description, request.CompressionLevel,
                                                     request.TableNames, request.Progress, request.Log);
                           });
}

void TDataRequests::BackupInfo() {
  TDataDirectory& directory = Directory();
  CheckRight(directory, TDatabaseRight::Restore);
  const std::string name = ValueOf<std::string>(In);
  const std::string file = TransferPath(name);
  const TTransferUse use(Connection.Server.TransferFiles(), file, name, Session.UserName, TTransferAccess::Read);
  TBackupInfoReply info;
  info.Found = directory.GetBackupInfo(file, info.Description, info.BackupTime, info.TableNames);
  info.Write(Out);
}

void TDataRequests::Restore() {
  Transfer<TRestoreRequest>(TDatabaseRight::Restore, TTransferAccess::Read,
                            [](TDataDirectory& directory, const TRestoreRequest& request, const std::string& file) {
                              return directory.Restore(file, request.TableNames, request.Progress, request.Log);
                            });
}

}  // namespace brisel
