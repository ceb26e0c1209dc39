// The database component: names a database (a folder, the in-memory
// database "Memory", or a database on a server) for the datasets of one
// session, holds the engine's open directory while connected, and brackets
// transactions.
//
//   TBriselDatabase* db = new TBriselDatabase(session);
//   db->SetDatabaseName("AppDatabase");
//   db->SetDirectory("/data/folder");
//   db->SetConnected(true);
//   db->StartTransaction();
//   ... db->Commit();   // or db->Rollback()
//   db->OnBackupLog = [](TObject*, std::string_view line) { ... };
//   if (!db->Backup("/backups/app.bkp", "nightly", 6, {"Box", "Folder"})) ...
//
// Name, folder, remote name, session and KeepTablesOpen change only while
// disconnected. A database belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselEvents.h"
#include "platform/dataset/Classes.h"

namespace brisel {

class TBriselParams;
class TBriselQuery;
class TBriselSession;
class TDataDirectory;

class TBriselDatabase : public TComponent {
 public:
  // The owner's session when the owner is a session, else the default one.
  explicit TBriselDatabase(TComponent* owner = nullptr);
  ~TBriselDatabase() override;

  std::string_view ClassName() const override { return "TBriselDatabase"; }
  std::string GetEngineVersion() const;

  bool Connected() const { return OpenDirectory != nullptr; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  const std::string& DatabaseName() const { return DbName; }
  void SetDatabaseName(std::string_view value);
  const std::string& Directory() const { return Folder; }
  void SetDirectory(std::string_view value);
  const std::string& RemoteDatabase() const { return RemoteName; }
  void SetRemoteDatabase(std::string_view value);
  bool KeepConnection() const { return KeepConnected; }
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return KeepTables; }
  void SetKeepTablesOpen(bool value);
  const std::string& SessionName() const { return OfSessionName; }
  void SetSessionName(std::string_view value);
  TBriselSession* Session() const { return OfSession; }

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

  bool InTransaction() const;
  // No tables: the whole database.
  virtual void StartTransaction(const std::vector<std::string>& tables = {});
  virtual void Commit(bool forceFlush = true);
  virtual void Rollback();

  // --- backup and restore of the database's tables (connected only)
  // Both commit an open transaction first, never raise for a failure of a
  // local database (it is logged and the answer is false), and report to
  // the events below while they run: the step is a table file ("Box
  // (data)", "Box (indexes)", "Box (BLOBs)"), its percentage runs from 0 to
  // 100, and the log has one line per stage. An operation reports nothing
  // to an event that is not assigned when it starts.
  bool Backup(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
              const std::vector<std::string>& tableNames);
  // Rebuilds the listed tables of the backup; none of them may be open.
  bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames);
  TSteppedProgressEvent OnBackupProgress;
  TSteppedProgressEvent OnRestoreProgress;
  TLogEvent OnBackupLog;
  TLogEvent OnRestoreLog;

  // The engine directory while connected, else none.
  TDataDirectory* DataDirectory() const { return OpenDirectory; }
  void AttachDirectory(TDataDirectory& directory);

  // Bookkeeping of the session that made or opened this database.
  bool Temporary = false;
  int UserCount = 0;

  // --- datasets bound to the database
  // A dataset that holds this database while it needs it. Disconnecting
  // closes every client; one that still holds the database after closing
  // (a definition or maintenance operation under way) is detached.
  class TClient {
   public:
    virtual void CloseDataSet() = 0;
    // The database went away under the client: forget it without releasing.
    virtual void DatabaseDetached() = 0;

   protected:
    ~TClient() = default;
  };
  void AddClient(TClient* client);
  void RemoveClient(TClient* client);
  const std::vector<TClient*>& Clients() const { return BoundDataSets; }
  // Binds again to the session SessionName names (if there is one) and
  // starts it: for a database made before its named session existed.
  void BindToNamedSession();

  // --- running one statement
  // Runs sql (one statement) on this database, connecting it first, with
  // the values of params for its parameters of the same names; answers the
  // number of rows it affected. A given query is used and left as the
  // statement leaves it (open on a SELECT's result); without one a
  // temporary query runs it.
  std::int32_t Execute(std::string_view sql, const TBriselParams* params = nullptr, TBriselQuery* query = nullptr);

 private:
  void CloseDataSets();
  std::vector<TClient*> BoundDataSets;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void DoConnect();
  void DoDisconnect();
  void CheckInactive() const;
  void CheckActive() const;
  // Binds the session of SessionName; unknownAllowed: a name no session
  // has leaves none bound.
  void BindSession(bool unknownAllowed);
  void CheckUniqueName(std::string_view name);

  TDataDirectory* OpenDirectory = nullptr;
  TBriselSession* OfSession = nullptr;
  std::string DbName;
  std::string Folder;
  std::string RemoteName;
  bool KeepConnected = true;
  bool KeepTables = false;
  bool AttachedDirectory = false;
  std::string OfSessionName;
};

}  // namespace brisel
