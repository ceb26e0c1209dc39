// The database directory's operations that have a remote half, behind one
// interface.
//
// A directory is a folder (or the in-memory database) of this process
// (TLocalDirectory, LocalDirectory.cpp: its lock file, journal and table
// files) or a database on a server (TRemoteDirectory, RemoteDirectory.cpp).
// TDataDirectory takes the one of its session's type when it is made and
// hands each of these operations to it after the checks both share (a
// read-only directory, a transaction already running or none to end). The
// tables, cursors and statements of the directory never ask which.
//
//   directory.StartTransaction(false, {});   // -> Half->StartTransaction(false, {})
//
// The signatures and contracts are the front's (DataDirectory.h); a
// localOnly flag asks for this process's share of the work only. Not safe
// for concurrent use (the directory's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class TDataDirectory;
class TDataTable;

class TDirectoryHalf {
 public:
  virtual ~TDirectoryHalf() = default;

  // The name errors and events show: the folder, or the database name for
  // a server's database and in a restricted session.
  virtual std::string GetDisplayName() const = 0;

  // --- tables

  // A table object of the directory, not yet open: one over the table's
  // files, or the mirror of a served table.
  virtual std::unique_ptr<TDataTable> MakeTable() = 0;
  // Whether the data file of the table (its name already checked) exists.
  virtual bool TableFileExists(const std::string& tableName, bool temporary) = 0;
  virtual void GetTableNames(std::vector<std::string>& names) = 0;

  // --- transactions

  virtual void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) = 0;
  virtual void Commit(bool forceFlush, bool end, bool localOnly) = 0;
  virtual void Rollback(bool localOnly) = 0;

  // --- backup and restore

  virtual bool Backup(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
                      const std::vector<std::string>& tableNames, bool progressCallback, bool logCallback) = 0;
  virtual bool GetBackupInfo(std::string_view backupFileName, std::string& description, double& backupTime,
                             std::vector<std::string>& tableNames) = 0;
  virtual bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames,
                       bool progressCallback, bool logCallback) = 0;
  // Passes the progress of text on to the directory's handler.
  virtual void DoProgress(std::string_view text, std::uint16_t percent) = 0;
};

std::unique_ptr<TDirectoryHalf> MakeLocalDirectoryHalf(TDataDirectory& directory);
std::unique_ptr<TDirectoryHalf> MakeRemoteDirectoryHalf(TDataDirectory& directory);

}  // namespace brisel
