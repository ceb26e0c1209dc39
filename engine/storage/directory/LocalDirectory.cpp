// The local half of a database directory (DirectoryHalf.h): a folder, or
// the in-memory database, of this process, with its lock file, commit
// journal and table markers. The work is the directory's own
// (DataDirectory.cpp, DirectoryTransactions.cpp, DirectoryBackup.cpp,
// TableReplacement.cpp).
#include "engine/lib/EngineStrings.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

class TLocalDirectory final : public TDirectoryHalf {
 public:
  explicit TLocalDirectory(TDataDirectory& directory) : Directory(directory) {}

  bool IsRemote() const override { return false; }
  bool IsProcessMemory() const override { return Directory.IsMemory(); }
  void Open() override { Directory.OpenLocal(); }

  std::string GetDisplayName() const override {
    // A restricted session's user knows the database by its name only.
    if (Directory.Session().IsRestricted()) return Directory.Name;
    return RemoveTrailingPathDelimiter(Directory.Folder);
  }

  bool TableFileExists(const std::string& tableName, bool temporary) override {
    if (!temporary) Directory.FinishTableReplacement(tableName);
    const TEngineSettings& settings = Directory.Engine().Settings();
    return Directory.Engine().FileExists(
        Directory.Folder + tableName + (temporary ? settings.TableDataTempExtension : settings.TableDataExtension),
        Directory.IsMemory());
  }

  std::unique_ptr<TDataTable> MakeTable() override { return std::make_unique<TDataTable>(Directory); }

  void PrepareCreate(const std::string& /*tableName*/, bool temporary) override {
    // The journal names files by name: a commit or change that a dead
    // process left in it is put back before files of that name are made
    // anew, or its before-image would later land in the new table's files.
    if (!temporary) Directory.RecoverInterruptedCommit();
  }

  void GetTableNames(std::vector<std::string>& names) override {
    TDataEngine& engine = Directory.Engine();
    std::vector<std::string> files;
    engine.ListFiles(Directory.IsMemory(), Directory.Folder + "*" + engine.Settings().TableDataExtension, false, files);
    for (const std::string& file : files) names.push_back(CopyLeftChars(file, TDataDirectory::MaxNameLength));
  }

  void StartTransaction(bool /*localOnly*/, const std::vector<std::string>& tableNames) override {
    Directory.StartTransactionLocal(tableNames);
  }
  void Commit(const TCommitFlags& flags) override { Directory.CommitLocal(flags.ForceFlush, !flags.KeepTransaction); }
  void Rollback(bool /*localOnly*/) override { Directory.RollbackLocal(); }

  bool Backup(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
              const std::vector<std::string>& tableNames, bool /*progressCallback*/, bool /*logCallback*/) override {
    return Directory.BackupLogged(backupFileName, description, compressionLevel, tableNames);
  }
  bool GetBackupInfo(std::string_view backupFileName, std::string& description, double& backupTime,
                     std::vector<std::string>& tableNames) override {
    return Directory.GetBackupInfoLocal(backupFileName, description, backupTime, tableNames);
  }
  bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames, bool /*progressCallback*/,
               bool /*logCallback*/) override {
    return Directory.RestoreLogged(backupFileName, tableNames);
  }
  void DoProgress(std::string_view text, std::uint16_t percent) override { Directory.DoProgressLocal(text, percent); }

  std::unique_ptr<TEngineFile> MarkTableRestore(std::string_view name,
                                                const std::vector<TDataDirectory::TRestoreCopy>& copies,
                                                bool copiesWhole) override {
    return Directory.MarkTableRestoreLocal(name, copies, copiesWhole);
  }
  std::unique_ptr<TEngineFile> MarkTableBuild(std::string_view name, std::string_view newName) override {
    return Directory.MarkTableBuildLocal(name, newName);
  }
  bool ReplacementPending(std::string_view name) override { return Directory.ReplacementPendingLocal(name); }
  bool FinishTableReplacement(const std::string& tableName) override {
    return Directory.FinishTableReplacementLocal(tableName);
  }
  bool OpenedBeforeReplacement(const std::string& tableName, const std::string& missedFile) override {
    return Directory.OpenedBeforeReplacementLocal(tableName, missedFile);
  }

 private:
  TDataDirectory& Directory;
};

std::unique_ptr<TDirectoryHalf> MakeLocalDirectoryHalf(TDataDirectory& directory) {
  return std::make_unique<TLocalDirectory>(directory);
}

}  // namespace brisel
