// The remote half of a database directory (DirectoryHalf.h): the one place
// where a database on a server is worked on, through the session's link
// and the handle the server gave the directory when it opened it.
//
// A directory the server has not opened (its session's link carries no
// databases) raises 11280 naming the database, after what a client does
// first (a backup or restore commits the running transaction). The server
// keeps the transaction; the client keeps only whether one runs, so the
// front's checks answer as they do locally. A localOnly call asks for the
// client's own share after a server's answer: that is the flag alone. The
// client has no lock file, journal or table markers of the database: the
// server keeps them, and answers for them itself.
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/RemoteTable.h"

namespace brisel {

class TRemoteDirectory final : public TDirectoryHalf {
 public:
  explicit TRemoteDirectory(TDataDirectory& directory) : Directory(directory) {}

  bool IsRemote() const override { return true; }
  // A database named "Memory" on a server is the server's.
  bool IsProcessMemory() const override { return false; }
  void Open() override {}

  // The folder is the server's business.
  std::string GetDisplayName() const override { return Directory.Name; }

  // The server's directory answers for its tables; a client makes no
  // temporary tables there.
  bool TableFileExists(const std::string& tableName, bool temporary) override {
    if (temporary) Unavailable();
    return Link().TableExists(Handle(), tableName);
  }
  std::unique_ptr<TDataTable> MakeTable() override { return std::make_unique<TRemoteTable>(Directory); }
  // A database on a server makes its tables through a cursor, which asks
  // the server; here there are no files to make, and a table object
  // without them would pass for a table that does not exist.
  void PrepareCreate(const std::string& /*tableName*/, bool /*temporary*/) override {
    RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Directory.GetDisplayName()});
  }
  void GetTableNames(std::vector<std::string>& names) override { names = Link().TableNames(Handle()); }

  void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) override {
    if (!localOnly) Link().StartTransaction(Handle(), tableNames);
    Directory.InTrans = true;
    Directory.Restricted = !tableNames.empty();
  }
  void Commit(const TCommitFlags& flags) override {
    // The server always ends the transaction it commits.
    if (!flags.LocalOnly) {
      const std::uint32_t handle = Handle();
      try {
        Link().Commit(handle, flags.ForceFlush);
      } catch (...) {
        // A failed commit is rolled back on the server, as it is locally.
        Directory.InTrans = false;
        throw;
      }
    }
    if (!flags.KeepTransaction || !flags.LocalOnly) Directory.InTrans = false;
  }
  void Rollback(bool localOnly) override {
    const std::uint32_t handle = Handle();
    Directory.InTrans = false;
    if (!localOnly) Link().Rollback(handle);
  }

  bool Backup(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
              const std::vector<std::string>& tableNames, bool progressCallback, bool logCallback) override {
    Directory.CommitActiveTransaction();
    return Link().Backup(Handle(), backupFileName, description, compressionLevel, tableNames,
                         Events(progressCallback, logCallback));
  }
  bool GetBackupInfo(std::string_view backupFileName, std::string& description, double& backupTime,
                     std::vector<std::string>& tableNames) override {
    return Link().GetBackupInfo(Handle(), backupFileName, description, backupTime, tableNames);
  }
  bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames, bool progressCallback,
               bool logCallback) override {
    Directory.CommitActiveTransaction();
    return Link().Restore(Handle(), backupFileName, tableNames, Events(progressCallback, logCallback));
  }
  // The server names what it reports itself.
  void DoProgress(std::string_view text, std::uint16_t percent) override { Directory.OnProgress(text, percent); }

  // The server's own opens and renames see to its tables' markers.
  std::unique_ptr<TEngineFile> MarkTableRestore(std::string_view, const std::vector<TDataDirectory::TRestoreCopy>&,
                                                bool) override {
    return nullptr;
  }
  std::unique_ptr<TEngineFile> MarkTableBuild(std::string_view, std::string_view) override { return nullptr; }
  bool ReplacementPending(std::string_view) override { return false; }
  bool FinishTableReplacement(const std::string&) override { return false; }
  bool OpenedBeforeReplacement(const std::string&, const std::string&) override { return false; }

 private:
  [[noreturn]] void Unavailable() const { RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Directory.Name}); }

  std::uint32_t Handle() const {
    if (Directory.RemoteHandle() == 0) Unavailable();
    return Directory.RemoteHandle();
  }
  TRemoteSessionLink& Link() const {
    TRemoteSessionLink* link = Directory.Session().RemoteLink();
    if (link == nullptr || Directory.RemoteHandle() == 0) Unavailable();
    return *link;
  }
  TRemoteSessionLink::TRequestEvents Events(bool progress, bool log) const {
    TRemoteSessionLink::TRequestEvents events;
    if (progress)
      events.Progress = [this](std::string_view text, std::uint16_t percent) { Directory.DoProgress(text, percent); };
    if (log) events.Log = [this](std::string_view message) { Directory.DoLog(message); };
    return events;
  }

  TDataDirectory& Directory;
};

std::unique_ptr<TDirectoryHalf> MakeRemoteDirectoryHalf(TDataDirectory& directory) {
  return std::make_unique<TRemoteDirectory>(directory);
}

}  // namespace brisel
