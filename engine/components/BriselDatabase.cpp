/*
 * Connects a component to a database directory through an engine session, and runs transactions,
 * backups and single statements on it. Connecting binds the session by name, checks that the
 * database name is unique there, activates the session and opens the directory, which the other
 * operations then use directly. Disconnecting closes the bound datasets first and then the
 * directory, unless it was only attached. Names, folder and the table setting feed into
 * connecting, so changing them needs a closed database; during loading they are stored unchecked,
 * and Loaded binds the session afterwards.
 */
#include "engine/components/BriselDatabase.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

bool SameName(std::string_view a, std::string_view b) { return CompareTextNoCase(a, b) == 0; }

// Input may use either delimiter; this system's is "/".
std::string WithForwardDelimiters(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The result is a view into value, so the text behind it must outlive it. "/data/" gives "data",
// and a text of slashes alone gives an empty view.
std::string_view TrimDelimiters(std::string_view value) {
  while (!value.empty() && value.front() == '/') value.remove_prefix(1);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return value;
}

// The directory's report handlers for one backup or restore: installed for
// the events assigned, removed again at the end of the scope. The directory
// has one pair for both operations and no other user of them.
class TDirectoryReports {
 public:
  // The handlers are copied: one that reassigns its event while it runs
  // changes nothing for the operation under way.
  TDirectoryReports(TDataDirectory& directory, TObject* sender, TSteppedProgressEvent progress, TLogEvent log)
      : Directory(directory) {
    if (progress) {
      Directory.SetOnProgress([sender, progress = std::move(progress)](std::string_view step, std::uint16_t percent) {
        progress(sender, step, percent);
      });
    }
    if (log) {
      Directory.SetOnLog([sender, log = std::move(log)](std::string_view message) { log(sender, message); });
    }
  }
  // Both handlers are cleared, whichever were installed. They hold the sender and must not stay on
  // the directory after the operation.
  ~TDirectoryReports() {
    Directory.SetOnProgress({});
    Directory.SetOnLog({});
  }
  // A copy's destructor would remove the handlers while the operation is still running.
  TDirectoryReports(const TDirectoryReports&) = delete;
  TDirectoryReports& operator=(const TDirectoryReports&) = delete;

 private:
  TDataDirectory& Directory;
};

}  // namespace

TBriselDatabase::TBriselDatabase(TComponent* owner) : TComponent(owner) {
  // An owner that is a session is used directly; any other owner, or none, leads to the default
  // session.
  auto* ownerSession = dynamic_cast<TBriselSession*>(owner);
  OfSession = ownerSession != nullptr ? ownerSession : &GetDefaultSession();
  OfSessionName = OfSession->SessionName();
  OfSession->AddDatabase(this);
  OfSession->FreeNotification(this);
}

TBriselDatabase::~TBriselDatabase() {
  Destroying();
  try {
    // The session is left only after closing, because DoDisconnect needs OfSession to close the
    // directory.
    Close();
  } catch (...) {
    // A destructor cannot report; the engine frees the directory with the session.
  }
  if (OfSession != nullptr) {
    OfSession->RemoveDatabase(this);
    OfSession->RemoveFreeNotification(this);
  }
}

std::string TBriselDatabase::GetEngineVersion() const { return std::string(TBriselEngine::EngineVersionText); }

void TBriselDatabase::CheckInactive() const {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database", this);
}

void TBriselDatabase::CheckActive() const {
  if (!Connected()) DatabaseError("Cannot perform this operation on a closed database", this);
}

void TBriselDatabase::SetConnected(bool value) {
  // Setting the state already in force fires no events. An exception from a Before event or from
  // the work itself skips the After event.
  if (value == Connected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

// Moves the database to the session named by OfSessionName. With unknownAllowed the lookup may
// leave it without a session, which suits loading and renaming; DoConnect passes false because it
// uses the session at once.
void TBriselDatabase::BindSession(bool unknownAllowed) {
  TBriselSession* session =
      unknownAllowed ? GetEngineComponent().FindSession(OfSessionName) : GetEngineComponent().GetSession(OfSessionName);
  if (session == OfSession) return;
  if (OfSession != nullptr) {
    OfSession->RemoveDatabase(this);
    OfSession->RemoveFreeNotification(this);
  }
  OfSession = session;
  if (OfSession != nullptr) {
    OfSession->AddDatabase(this);
    OfSession->FreeNotification(this);
  }
}

void TBriselDatabase::CheckUniqueName(std::string_view name) {
  if (OfSession == nullptr || name.empty()) return;
  TBriselDatabase* other = nullptr;
  for (int i = 0; i < OfSession->DatabaseCount(); ++i) {
    TBriselDatabase* candidate = OfSession->DatabaseAt(i);
    // The match is only remembered here. Deleting it inside the loop would change the session's
    // list while it is being walked.
    if (candidate != this && SameName(candidate->DatabaseName(), name)) other = candidate;
  }
  if (other == nullptr) return;
  // A temporary database that nobody uses gives way to the new name; any other holder of the name
  // is an error.
  if (!other->Temporary || other->UserCount > 0) DatabaseErrorFmt("Database name '%s' already exists", {name}, this);
  delete other;
}

void TBriselDatabase::DoConnect() {
  if (Connected()) return;
  if (DbName.empty() && !Temporary) DatabaseError("Database name is missing", this);
  // The session comes first because the name is checked among that session's databases, and the
  // engine session is fetched only after SetActive.
  BindSession(false);
  CheckUniqueName(DbName);
  OfSession->SetActive(true);
  TDataSession& engineSession = *OfSession->DataSession();
  if (OfSession->SessionType() == TBriselSessionType::stRemote) {
    OpenDirectory = &engineSession.OpenDirectory(RemoteName, "", KeepTables);
  } else if (SameName(TrimDelimiters(DbName), "Memory")) {
    // GetDatabaseDirectory fills this text, of which at most the first 255 characters are passed
    // on. A shorter one goes whole.
    std::string mapped;
    engineSession.GetDatabaseDirectory("Memory", mapped);
    OpenDirectory = &engineSession.OpenDirectory("Memory", mapped.substr(0, 255), KeepTables);
  } else {
    OpenDirectory = &engineSession.OpenDirectory(TrimDelimiters(DbName), Folder, KeepTables);
  }
  AttachedDirectory = false;
}

void TBriselDatabase::DoDisconnect() {
  if (!Connected()) return;
  // The datasets must close while the directory is still open.
  CloseDataSets();
  // An attached directory was opened elsewhere, so it is only let go here and not closed.
  if (AttachedDirectory) {
    AttachedDirectory = false;
  } else if (OfSession != nullptr && OfSession->DataSession() != nullptr) {
    OfSession->DataSession()->CloseDirectory(*OpenDirectory, false);
  }
  OpenDirectory = nullptr;
  UserCount = 0;
}

// A closed database answers false instead of raising an error.
bool TBriselDatabase::InTransaction() const { return Connected() && OpenDirectory->InTransaction(); }

void TBriselDatabase::StartTransaction(const std::vector<std::string>& tables) {
  CheckActive();
  // Transactions do not nest: a second start raises an error and leaves the running one as it is.
  if (OpenDirectory->InTransaction())
    DatabaseErrorFmt("Database '%s' already has an active transaction", {DbName}, this);
  OpenDirectory->StartTransaction(false, tables);
}

void TBriselDatabase::Commit(bool forceFlush) {
  CheckActive();
  if (!OpenDirectory->InTransaction()) DatabaseErrorFmt("Database '%s' has no active transaction", {DbName}, this);
  OpenDirectory->Commit({.ForceFlush = forceFlush});
}

void TBriselDatabase::Rollback() {
  CheckActive();
  if (!OpenDirectory->InTransaction()) DatabaseErrorFmt("Database '%s' has no active transaction", {DbName}, this);
  OpenDirectory->Rollback(false);
}

// --- backup and restore

bool TBriselDatabase::Backup(std::string_view backupFileName, std::string_view description,
                             std::uint8_t compressionLevel, const std::vector<std::string>& tableNames) {
  CheckActive();
  // Stays in scope until Backup has returned or thrown, so the handlers are in place for the whole
  // operation and gone afterwards.
  TDirectoryReports reports(*OpenDirectory, this, OnBackupProgress, OnBackupLog);
  return OpenDirectory->Backup(backupFileName, description, compressionLevel, tableNames,
                               static_cast<bool>(OnBackupProgress), static_cast<bool>(OnBackupLog));
}

bool TBriselDatabase::Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames) {
  CheckActive();
  TDirectoryReports reports(*OpenDirectory, this, OnRestoreProgress, OnRestoreLog);
  return OpenDirectory->Restore(backupFileName, tableNames, static_cast<bool>(OnRestoreProgress),
                                static_cast<bool>(OnRestoreLog));
}

void TBriselDatabase::SetDatabaseName(std::string_view value) {
  std::string name = WithForwardDelimiters(value);
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    DbName = name;
    return;
  }
  if (name == DbName) return;
  CheckInactive();
  // Backslashes are already converted, so "C:\data" arrives as "C:/data" and is refused, as is
  // "a\b". Temporary databases and names read during loading skip this test.
  if (!name.empty() && !Temporary && name.find_first_of(":/") != std::string::npos) {
    DatabaseErrorFmt("Database name '%s' is not valid", {value}, this);
  }
  CheckUniqueName(name);
  DbName = name;
}

void TBriselDatabase::SetDirectory(std::string_view value) {
  // Trailing slashes are dropped, but a lone "/" stays: "\data\" becomes "/data".
  std::string folder = WithForwardDelimiters(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    Folder = folder;
    return;
  }
  if (folder == Folder) return;
  CheckInactive();
  Folder = folder;
}

void TBriselDatabase::SetRemoteDatabase(std::string_view value) {
  // The trimmed view points into a temporary string. It is copied into name within the same
  // expression, before that string is destroyed.
  std::string name(TrimDelimiters(WithForwardDelimiters(value)));
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    RemoteName = name;
    return;
  }
  if (name == RemoteName) return;
  CheckInactive();
  RemoteName = name;
}

void TBriselDatabase::SetKeepConnection(bool value) {
  KeepConnected = value;
  // With no dataset using the database, nothing else would close a connection that is no longer to
  // be kept.
  if (!value && UserCount == 0 && !ComponentState().Contains(TComponentStateFlag::csReading)) Close();
}

void TBriselDatabase::SetKeepTablesOpen(bool value) {
  if (value == KeepTables) return;
  // The setting is handed over when the directory is opened, so a change would not reach one that
  // is already open.
  if (!ComponentState().Contains(TComponentStateFlag::csReading)) CheckInactive();
  KeepTables = value;
}

void TBriselDatabase::SetSessionName(std::string_view value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    OfSessionName = value;
    return;
  }
  if (value == OfSessionName) return;
  CheckInactive();
  OfSessionName = value;
  BindSession(true);
}

// Takes over a directory opened elsewhere, along with its name and path, without going through
// DoConnect or its events. The caller keeps ownership.
void TBriselDatabase::AttachDirectory(TDataDirectory& directory) {
  OpenDirectory = &directory;
  AttachedDirectory = true;
  DbName = directory.DatabaseName();
  Folder = directory.GetPath();
}

void TBriselDatabase::Loaded() {
  TComponent::Loaded();
  BindSession(true);
}

// When the session goes away, all links to it and its directory are forgotten without a
// disconnect, so later calls cannot reach freed objects.
void TBriselDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove || component != OfSession) return;
  // The engine frees the directories with the engine session.
  OpenDirectory = nullptr;
  AttachedDirectory = false;
  UserCount = 0;
  OfSession = nullptr;
  OfSessionName.clear();
}

// --- datasets bound to the database

void TBriselDatabase::AddClient(TClient* client) {
  // A dataset is listed once however often it registers.
  if (std::find(BoundDataSets.begin(), BoundDataSets.end(), client) == BoundDataSets.end()) {
    BoundDataSets.push_back(client);
  }
}

void TBriselDatabase::RemoveClient(TClient* client) {
  BoundDataSets.erase(std::remove(BoundDataSets.begin(), BoundDataSets.end(), client), BoundDataSets.end());
}

void TBriselDatabase::BindToNamedSession() {
  BindSession(true);
  if (OfSession != nullptr) OfSession->SetActive(true);
}

void TBriselDatabase::CloseDataSets() {
  // Each closing dataset gives its use back to the session; one use more
  // keeps the session from closing or freeing this database meanwhile.
  ++UserCount;
  try {
    // The last entry is read anew each time because closing a dataset may take it off the list.
    // The loop relies on the list getting shorter with each round.
    while (!BoundDataSets.empty()) {
      TClient* client = BoundDataSets.back();
      client->CloseDataSet();
      // If the dataset has not removed itself, it is taken off here and told so. Otherwise it is
      // not touched again.
      if (!BoundDataSets.empty() && BoundDataSets.back() == client) {
        BoundDataSets.pop_back();
        client->DatabaseDetached();
      }
    }
  } catch (...) {
    --UserCount;
    throw;
  }
  --UserCount;
}

// --- running one statement

std::int32_t TBriselDatabase::Execute(std::string_view sql, const TBriselParams* params, TBriselQuery* query) {
  SetConnected(true);
  // Owns the query made when the caller passes none. It lives until the row count has been read
  // for the return value.
  std::unique_ptr<TBriselQuery> temporary;
  if (query == nullptr) {
    temporary = std::make_unique<TBriselQuery>();
    query = temporary.get();
  }
  // A caller's query is closed and bound to this session and database, and it keeps the new SQL
  // afterwards. With null params its own parameters are not replaced here.
  query->Close();
  query->SetSessionName(SessionName());
  query->SetDatabaseName(DatabaseName());
  query->SetSQL(sql);
  if (params != nullptr) query->SetParams(*params);
  query->ExecuteStatement();
  return query->RowsAffected();
}

}  // namespace brisel
