// The remote half of a database directory (DirectoryHalf.h): the one place
// where a database on a server is worked on, through the session's link.
//
// Until the remote session exists there is no server to ask: each
// operation raises 11280 naming the database, after what a client does
// first (a backup or restore commits the running transaction). A localOnly
// call asks for the client's own bookkeeping after a server's answer;
// without a server there is none to keep, so it raises as well.
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"

namespace brisel {

class TRemoteDirectory final : public TDirectoryHalf {
 public:
  explicit TRemoteDirectory(TDataDirectory& directory) : Directory(directory) {}

  // The folder is the server's business.
  std::string GetDisplayName() const override { return Directory.Name; }

  bool TableFileExists(const std::string& /*tableName*/, bool /*temporary*/) override { Unavailable(); }
  void GetTableNames(std::vector<std::string>& /*names*/) override { Unavailable(); }

  void StartTransaction(bool /*localOnly*/, const std::vector<std::string>& /*tableNames*/) override { Unavailable(); }
  void Commit(bool /*forceFlush*/, bool /*end*/, bool /*localOnly*/) override { Unavailable(); }
  void Rollback(bool /*localOnly*/) override { Unavailable(); }

  bool Backup(std::string_view /*backupFileName*/, std::string_view /*description*/, std::uint8_t /*compressionLevel*/,
              const std::vector<std::string>& /*tableNames*/, bool /*progressCallback*/,
              bool /*logCallback*/) override {
    Directory.CommitActiveTransaction();
    Unavailable();
  }
  bool GetBackupInfo(std::string_view /*backupFileName*/, std::string& /*description*/, double& /*backupTime*/,
                     std::vector<std::string>& /*tableNames*/) override {
    Unavailable();
  }
  bool Restore(std::string_view /*backupFileName*/, const std::vector<std::string>& /*tableNames*/,
               bool /*progressCallback*/, bool /*logCallback*/) override {
    Directory.CommitActiveTransaction();
    Unavailable();
  }
  // The server names what it reports itself.
  void DoProgress(std::string_view text, std::uint16_t percent) override { Directory.OnProgress(text, percent); }

 private:
  [[noreturn]] void Unavailable() const { RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Directory.Name}); }

  TDataDirectory& Directory;
};

std::unique_ptr<TDirectoryHalf> MakeRemoteDirectoryHalf(TDataDirectory& directory) {
  return std::make_unique<TRemoteDirectory>(directory);
}

}  // namespace brisel
