// The database directory's operations that have a remote half, behind one
// interface.
//
// A directory is a folder (or the in-memory database) of this process
// (TLocalDirectory, LocalDirectory.cpp: its lock file, journal, table files
// and their markers) or a database on a server (TRemoteDirectory,
// RemoteDirectory.cpp). The session's half makes the directory's
// (TSessionHalf::MakeDirectoryHalf) when the directory is made, and
// TDataDirectory hands each of these operations to it after the checks
// both share (a read-only directory, a transaction already running or none
// to end). Neither the directory nor its tables, cursors and statements
// branch on which it is.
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

#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

class TDataTable;
class TEngineFile;

class TDirectoryHalf {
 public:
  virtual ~TDirectoryHalf() = default;

  // Whether the database is on a server: the answer of the directory's
  // IsRemote, for the fronts that pick their own half by it.
  virtual bool IsRemote() const = 0;
  // The in-memory database of this process, whose tables live nowhere
  // else: the only directory whose idle objects (the directory itself, a
  // spent result table) are kept to serve again.
  virtual bool IsProcessMemory() const = 0;
  // Called once the directory is made: a folder's lock file is opened and
  // its commit journal prepared.
  virtual void Open() = 0;

  // The name errors and events show: the folder, or the database name for
  // a server's database and in a restricted session.
  virtual std::string GetDisplayName() const = 0;

  // --- tables

  // A table object of the directory, not yet open: one over the table's
  // files, or the mirror of a served table.
  virtual std::unique_ptr<TDataTable> MakeTable() = 0;
  // Before the files of the table (its name already checked) are made:
  // locally a commit a dead process left in the journal is put back first;
  // a server's database refuses, no request making table files (11280).
  virtual void PrepareCreate(const std::string& tableName, bool temporary) = 0;
  // Whether the data file of the table (its name already checked) exists.
  virtual bool TableFileExists(const std::string& tableName, bool temporary) = 0;
  virtual void GetTableNames(std::vector<std::string>& names) = 0;

  // --- transactions

  virtual void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) = 0;
  virtual void Commit(const TCommitFlags& flags) = 0;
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

  // --- the markers of a table's replacement or change in place
  //
  // Only a folder's tables have them (TableReplacement.cpp); the in-memory
  // database and a server's database answer that none is there: nullptr
  // for a marker, false for the questions.

  // MarkTableRestore (copiesWhole) and MarkTableCopies.
  virtual std::unique_ptr<TEngineFile> MarkTableRestore(std::string_view name,
                                                        const std::vector<TDataDirectory::TRestoreCopy>& copies,
                                                        bool copiesWhole) = 0;
  virtual std::unique_ptr<TEngineFile> MarkTableBuild(std::string_view name, std::string_view newName) = 0;
  virtual bool ReplacementPending(std::string_view name) = 0;
  // TDataDirectory::FinishTableReplacement and OpenedBeforeReplacement.
  virtual bool FinishTableReplacement(const std::string& tableName) = 0;
  virtual bool OpenedBeforeReplacement(const std::string& tableName, const std::string& missedFile) = 0;
};

std::unique_ptr<TDirectoryHalf> MakeLocalDirectoryHalf(TDataDirectory& directory);
std::unique_ptr<TDirectoryHalf> MakeRemoteDirectoryHalf(TDataDirectory& directory);

}  // namespace brisel
