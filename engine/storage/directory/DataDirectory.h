// One database as a session sees it: a folder of table files, the
// in-memory database ("Memory"), or a database a server serves (remote).
//
// The session makes one directory per distinct database it opens and shares
// it among its cursors and statements. The directory owns the database's
// lock file, keeps one shared TDataTable per table in use (sorted by name),
// and carries the database-level operations: listing, creating, renaming,
// deleting and testing tables, transactions, backup and restore.
//
//   TDataDirectory& db = session.OpenDirectory("Archive", "/data/archive", false);
//   TDataTable& box = db.OpenTable("Box", "Box", {.CheckHeaders = true});
//   db.StartTransaction(false, {});
//   ... change box through a cursor ...
//   db.Commit({});
//   db.CloseTable(box, {});
//   session.CloseDirectory(db, false);
//
// Table names are data file names without folder and extension, at most 60
// characters. A name that could reach a file outside the database folder (a
// path delimiter, "..", NUL or another control character) is refused by
// every operation with 11013.
//
// The operations with a remote half go through one interface,
// TDirectoryHalf (DirectoryHalf.h), which the session's half makes when the
// directory is made: the local one works on the folder here, the remote one
// (RemoteDirectory.cpp) asks the database server, makes its tables
// mirrors (RemoteTable.h), and refuses with 11280 what no request carries
// (making table files itself). Not safe for concurrent use: a directory
// serves its session's thread only; other processes are kept in step by
// the lock file and the tables' own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/SafeObject.h"
#include "engine/storage/directory/CommitJournal.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

class TDataSession;
class TDataEngine;
class TEngineFile;
class TDirectoryHalf;
class TBackupReader;
class TBackupWriter;

// A cursor or statement registered with its directory. The directory frees
// those still registered when it is freed; each unregisters itself in its
// destructor.
class TDirectoryMember {
 public:
  virtual ~TDirectoryMember() = default;
};

using TDirectoryProgressHandler = std::function<void(std::string_view text, std::uint16_t percent)>;
using TDirectoryLogHandler = std::function<void(std::string_view message)>;

// How a cursor opens a table of the directory (OpenTable); every switch is
// off unless the call names it. ResultSet and SqlSource are the opening
// cursor's own: they decide the use count and whether the table joins a
// running transaction.
struct TOpenTableFlags {
  bool Exclusive = false;
  bool Temporary = false;
  bool ResultSet = false;
  bool SqlSource = false;
  // The files open without counting a cursor.
  bool PrivateOpen = false;
  bool CheckHeaders = false;
};

// How a cursor closes a table again (CloseTable): the ResultSet, SqlSource
// and PrivateOpen it opened it with.
struct TCloseTableFlags {
  // An exclusive temporary table's files are dropped without being written.
  bool DiscardTemporary = false;
  bool ResultSet = false;
  bool SqlSource = false;
  bool PrivateOpen = false;
};

// A commit of a directory's transaction (Commit).
struct TCommitFlags {
  // The written changes reach the disk before the commit returns.
  bool ForceFlush = false;
  // The transaction goes on after its changes are written, its locks held
  // (a server's database always ends the transaction it commits).
  bool KeepTransaction = false;
  // A remote directory only ends its own record of the transaction; its
  // server is not asked.
  bool LocalOnly = false;
};

class TDataDirectory final : public TSafeObject, public TDirectoryLocksOwner {
 public:
  static constexpr std::size_t MaxNameLength = 60;

  // Local or remote as the session's half makes it. Opens the lock file of
  // a local directory; the directory is read-only when locking is disabled
  // there.
  TDataDirectory(TDataSession& session, std::string_view path, std::string_view databaseName);
  // Rolls back an active transaction, frees the registered statements and
  // cursors, then the tables, then the lock file.
  ~TDataDirectory() override;
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return Owner; }
  TDataEngine& Engine() const;
  bool IsRemote() const { return RemoteDatabase; }
  // The in-memory database of this process (TDirectoryHalf): an idle object
  // of it may be kept to serve the next open.
  bool IsProcessMemory() const { return ProcessMemory; }
  const std::string& DatabaseName() const { return Name; }
  std::string GetPath() const override { return Folder; }
  bool IsMemory() const override;
  std::string GetDisplayName() const override;
  bool ReadOnly() const { return IsReadOnly; }
  bool KeepTablesOpen() const { return KeepOpen; }
  void SetKeepTablesOpen(bool value) { KeepOpen = value; }
  // What the database server's user may do in the directory (a bit per
  // right, read to restore); set by the server when it opens the directory
  // for a remote client, all rights otherwise.
  std::uint32_t Rights() const { return RightsMask; }
  void SetRights(std::uint32_t value) { RightsMask = value; }
  // The server's number of a remote directory's database; 0 while the
  // server has not opened it (or has closed it).
  std::uint32_t RemoteHandle() const { return ServerHandle; }
  void SetRemoteHandle(std::uint32_t handle, bool readOnly) {
    ServerHandle = handle;
    IsReadOnly = readOnly;
  }
  // nullptr for a remote directory.
  TDataDirectoryLocks* DirectoryLocks() const { return Locks.get(); }
  std::uint16_t RefCount() const { return References; }
  void AddReference() { ++References; }
  void ReleaseReference() {
    if (References > 0) --References;
  }
  std::uint16_t GetProgressStepPercent() const;

  // --- cursors and statements

  void AddCursor(TDirectoryMember* cursor);
  void RemoveCursor(TDirectoryMember* cursor);
  void AddStatement(TDirectoryMember* statement);
  void RemoveStatement(TDirectoryMember* statement);
  std::size_t CursorCount() const { return Cursors.size(); }
  std::size_t StatementCount() const { return Statements.size(); }
  // Nothing of the directory is in use: no reference, table (open, kept or
  // in a transaction), cursor or statement.
  bool Idle() const;
  // What a new object of the directory starts with, where an idle one may
  // differ: its handlers, rights and KeepTablesOpen.
  void Renew(bool keepTablesOpen);

  // --- tables

  // Binary search by trimmed name without letter case; index is the
  // position found or where the name would go.
  bool FindTable(std::string_view name, std::size_t& index) const;
  std::size_t TableCount() const { return Tables.size(); }
  TDataTable& Table(std::size_t index) const { return *Tables.at(index); }
  // The shared table object, its files open for one more cursor. 11013 when
  // exclusive access is involved and the table is in use.
  TDataTable& OpenTable(std::string_view name, std::string_view displayName, const TOpenTableFlags& flags);
  // 11010 when the table object is not this directory's. When its last
  // cursor closes, a shared table (on disk or in the in-memory database) is
  // kept idle, its files parked (TDataTable::Park), for the next open of
  // the name; at most
  // MaxKeptTables such tables per process, this directory's least recently
  // kept giving way first. A kept table is out of the table list: it takes
  // part in nothing until opened again, and it is freed when this directory
  // creates, deletes, renames, replaces or restores the table, opens it
  // exclusively, and when the directory ends.
  //
  // In the in-memory database, a temporary table whose last cursor closes
  // it discarding its changes (a statement's spent result) is kept as a
  // spare when it may be (TDataTable::MaySpare), emptied and under names no
  // table has, at most MaxSpareResults of them, the most recently kept
  // first. Only a result whose name MakeTempTableName generated on this
  // thread may be kept so: any other name could be given to a table of
  // another session of the process while the spare's files still hold it.
  // CreateTable of a temporary table takes up a spare made with the same
  // params instead of making files. A spare is nobody's table: its
  // files keep the name they had, which the process's own names never take
  // again, but every operation of the directory on that name, a listing
  // and TableExists among them, answers as if the table were gone (it is
  // freed first where files are made, opened, renamed or deleted); the
  // spares go when the directory ends.
  void CloseTable(TDataTable& table, const TCloseTableFlags& flags);
  static constexpr std::int32_t MaxKeptTables = 16;
  static constexpr std::size_t MaxSpareResults = 8;
  std::size_t KeptTableCount() const { return KeptTables.size(); }
  std::size_t SpareResultCount() const { return SpareResults.size(); }
  // The new table is left open and exclusive with one cursor. 11013 when
  // read-only or the table is in use.
  TDataTable& CreateTable(std::string_view name, bool temporary, const TTableCreateParams& params);
  // CreateTable of a temporary table under a name the directory chooses: a
  // spare result made with params keeps the name it has, any other table
  // gets a new one (MakeTempTableName's, without the extension). The table
  // answers its name (GetTableName).
  TDataTable& CreateResultTable(const TTableCreateParams& params);
  // The table's files take newName in targetDirectory (with the backup
  // extensions when toBackup); an object kept in the table list carries
  // the new name.
  void RenameTable(std::string_view oldName, TDataDirectory& targetDirectory, std::string_view newName, bool toBackup);
  void DeleteTable(std::string_view name);
  // Puts the files of table newName (closed, complete, flushed) in the place
  // of table name's, whose files are kept under the backup extensions with
  // keepBackup, else deleted. At every moment, a killed process included,
  // the table is the old one or the new one whole: a replacement cut short
  // is completed by whoever next opens, renames or deletes the table.
  // releaseTable lets go of the caller's exclusive open of the table; it
  // runs once the replacement is decided, before any file moves, so that no
  // other session or process writes to the old files after the rebuild read
  // them: whoever opens the table from then on meets the marker and
  // completes the replacement first. build, when given, is the marker
  // MarkTableBuild gave for newName: the replacement is decided in it, and
  // it stays the caller's when the replacement fails before that.
  // takeUpTable, when given, is called with the new files in place and
  // the marker still held (so before any other opener gets to them): the
  // caller's own table object, whose files releaseTable closed while it
  // stayed open for its cursor, opens them.
  void ReplaceTable(std::string_view name, std::string_view newName, bool keepBackup,
                    const std::function<void()>& releaseTable = {}, std::unique_ptr<TEngineFile>* build = nullptr,
                    const std::function<void()>& takeUpTable = {});
  // A replacement of the table was decided and is not complete: its new
  // files belong to the table now, whatever failed.
  bool ReplacementPending(std::string_view name);
  // One copy a change in place keeps of one of the table's files: kind
  // 'd', 'i' or 'b' (data, index, BLOB file) and the copy's path, a file
  // of this folder.
  struct TRestoreCopy {
    char Kind;
    std::string Path;
  };
  // Work that changes a table's own files in place (indexes rebuilt, a
  // repair) first copies them as images and then marks the table with
  // this: from now until ClearTableRestore, a process killed midway leaves
  // the marker, and whoever next opens, renames or deletes the table puts
  // the copies back first and deletes them. The marker names each copy, so
  // that every kind of work keeps the copy names it needs. It stays open
  // and locked in the answer (nullptr in memory or remote, whose files are
  // not this process's to restore): another process finds it held and
  // leaves the files to the work.
  std::unique_ptr<TEngineFile> MarkTableRestore(std::string_view name, const std::vector<TRestoreCopy>& copies);
  // Work that makes its copies under the marker: the marker named copies
  // (each a TableCopyName) is made before the first of them, and a process
  // killed before ConfirmTableCopies leaves it for the next opener to
  // delete the copies with. ConfirmTableCopies, with the copies whole and
  // flushed, makes it the marker MarkTableRestore makes.
  std::unique_ptr<TEngineFile> MarkTableCopies(std::string_view name, const std::vector<TRestoreCopy>& copies);
  void ConfirmTableCopies(TEngineFile& marker);
  // The work is whole and flushed, or its files were put back: the marker
  // goes. The copies stay for the caller to keep or delete, unless
  // deleteCopies: then the marker first stops having them put back, and
  // they are deleted before it goes (a process killed meanwhile leaves the
  // rest to the next opener). The copies of backupKinds ('d', 'i', 'b')
  // are not deleted but become the table's backups, under the names a
  // replacement keeps the old files under ("People.ibk"); one that a
  // process killed meanwhile leaves goes as the others do.
  void ClearTableRestore(std::unique_ptr<TEngineFile> marker, bool deleteCopies = false,
                         std::string_view backupKinds = {});
  // Work that makes table newName (a name MakeTempTableName gave) to
  // replace table name with marks the table with this before it makes the
  // new one: a process killed before ReplaceTable decided the replacement
  // leaves the marker, and whoever next opens, renames or deletes the table
  // deletes what there is of the new one. Held, open and locked, as
  // MarkTableRestore's (nullptr in memory or remote).
  std::unique_ptr<TEngineFile> MarkTableBuild(std::string_view name, std::string_view newName);
  // The work gives the new table up: it is deleted, then the marker.
  void AbandonTableBuild(std::unique_ptr<TEngineFile> marker, std::string_view newName) noexcept;
  // The usual path of a copy of the table's file of kind ('d', 'i' or
  // 'b'): the file's own name followed by its kind's backup extension
  // ("People.dat.dbk").
  std::string TableCopyName(std::string_view name, char kind) const;
  // An open table of the name, or (unless openListOnly) a data file of it.
  bool TableExists(std::string_view name, bool openListOnly, bool temporary);
  // A table name no table or file of this folder has, unique to this
  // process: the thread's number, the process's, a counter.
  std::string MakeTempTableName();
  // The data files of the folder, without extension, in listing order.
  void GetTableNames(std::vector<std::string>& names) override;
  void CheckNotReadOnly(std::string_view tableName) const;

  // The table name of a data file name: extension (the temporary one when
  // asked) removed, cut to 60 characters. 11013 for a name with a path
  // part, "..", NUL or control characters.
  std::string TableNameOf(std::string_view name, bool temporary) const;

  // --- transactions

  bool InTransaction() const { return InTrans; }
  bool RestrictedTransaction() const { return Restricted; }
  const std::vector<TDataTable*>& TransactionTables() const { return TransTables; }
  // Nothing when read-only or already in a transaction. With tables, only
  // those take part (opened for the transaction when no cursor has them).
  void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames);
  // Writes every change of the transaction, all or nothing across its
  // tables (see CommitJournal.h), and ends it, releasing its locks, unless
  // the flags keep it. A commit that fails is rolled back, and the error
  // passes on.
  void Commit(const TCommitFlags& flags);
  void Rollback(bool localOnly);
  void CommitActiveTransaction();
  // Closes the tables that only the transaction kept open.
  void CloseTransactionTables();

  // --- backup and restore (DirectoryBackup.cpp)
  //
  // A local backup or restore never raises: a failure is logged and the
  // result is false. A failed backup leaves no file, and an earlier backup
  // of the name as it was. A restore checks the whole backup file before it
  // writes anything, rebuilds each table beside its files and swaps it in
  // when complete, so a table is either the old one or the restored one. A
  // table that a cursor of this directory has open is refused (11013); an
  // idle table object (KeepTablesOpen) is freed first. A server's database
  // is backed up and restored by its server, which reports through the
  // same handlers (11280 where the session's link carries no databases).

  bool Backup(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
              const std::vector<std::string>& tableNames, bool progressCallback, bool logCallback);
  bool GetBackupInfo(std::string_view backupFileName, std::string& description, double& backupTime,
                     std::vector<std::string>& tableNames);
  bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames, bool progressCallback,
               bool logCallback);
  void SetOnProgress(TDirectoryProgressHandler handler) { OnProgress = std::move(handler); }
  void SetOnLog(TDirectoryLogHandler handler) { OnLog = std::move(handler); }
  // On a local directory text is a file name: it is shown as the table
  // name with " (data)", " (indexes)" or " (BLOBs)" by its extension, and a
  // file of any other extension shows nothing.
  void DoProgress(std::string_view text, std::uint16_t percent);
  void DoLog(std::string_view message);

 private:
  friend class TDataTable;
  friend class TCommitJournal;
  friend class TLocalDirectory;
  friend class TRemoteDirectory;

  // The local halves of the public operations of the same names (after
  // the front's checks).
  void OpenLocal();
  void StartTransactionLocal(const std::vector<std::string>& tableNames);
  void CommitLocal(bool forceFlush, bool end);
  void RollbackLocal();
  bool GetBackupInfoLocal(std::string_view backupFileName, std::string& description, double& backupTime,
                          std::vector<std::string>& tableNames);
  void DoProgressLocal(std::string_view text, std::uint16_t percent);
  // Backup and restore of a local directory with their failures logged.
  bool BackupLogged(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
                    const std::vector<std::string>& tableNames);
  bool RestoreLogged(std::string_view backupFileName, const std::vector<std::string>& tableNames);

  // Rolls back a commit that a dead process left half done (CommitJournal.h).
  void RecoverInterruptedCommit();
  // How long a process that has just gained a lock waits for another
  // process's rollback of a dead commit, and the error when that runs out.
  struct TSettleWait {
    std::int32_t RetryCount = 0;
    std::int32_t WaitTime = 0;
    std::uint16_t ErrorCode = 0;
  };
  // Called holding the lock that has just given the right to read or write
  // table (nullptr: every table of a database-wide transaction), before
  // anything of it is read. Returns once no commit that a dead process left
  // half done touches it: rolls such a commit back, or waits while another
  // process does. release gives up the caller's read byte or band, which
  // would keep the rollback out, and retake takes it again; both may be
  // empty when the caller holds only transaction bytes. True when files
  // were put back. Raises wait.ErrorCode, with the lock given up, when
  // another process's rollback outlasts the wait.
  // The engine's retries and wait for the lock that raises lockError when
  // refused (10225 read, 10227 write, 10229 transaction).
  TSettleWait SettleWaitFor(std::uint16_t lockError) const;
  bool SettleInterruptedCommit(TDataTable* table, const TSettleWait& wait, const std::function<void()>& release,
                               const std::function<void()>& retake);
  // The open file of one of this directory's tables with that name, or
  // nullptr.
  TEngineFile* FindOpenTableFile(const std::string& fileName) const;
  // A journal put these files back: open tables outside a transaction drop
  // what they cached of them.
  void FilesRolledBack(const std::vector<std::string>& fileNames);

  // Backup and restore of a local directory; they raise, the public
  // operations log.
  void BackupLocal(std::string_view backupFileName, std::string_view description, std::uint8_t compressionLevel,
                   const std::vector<std::string>& tableNames);
  void BackupTable(TBackupWriter& writer, const std::string& tableName, std::uint8_t compressionLevel,
                   std::string_view backupFileName);
  void RestoreLocal(std::string_view backupFileName, const std::vector<std::string>& tableNames);
  // Reads the table entries after the backup header; with rebuild, puts
  // the listed tables in place, else only checks every entry.
  void RestoreEntries(TBackupReader& reader, const std::vector<std::string>& storedNames,
                      const std::vector<std::string>& tableNames, bool rebuild);
  // An image copy's progress shown as fileName's; empty without a listener.
  TFileProgress ProgressAs(const std::string& fileName);

  [[noreturn]] void RaiseAccessDenied(std::string_view tableName) const;
  // CreateTable of tableName, a table name already (TableNameOf); a spare
  // result is looked for only with takeSpare.
  TDataTable& CreateNamedTable(const std::string& tableName, bool temporary, const TTableCreateParams& params,
                               bool takeSpare);
  // MakeTempTableName without the extension.
  std::string FreeTempTableName();
  // Completes a replacement of the table that a killed process left half
  // done (or deletes the new table of one not yet decided); nothing when
  // none is pending. True when the marker belongs to work still running
  // (in the table's own files, or building its replacement), which it
  // leaves alone.
  bool FinishTableReplacement(const std::string& tableName);
  // The local halves of the marker operations of the same names, for a
  // folder or the in-memory database.
  std::unique_ptr<TEngineFile> MarkTableRestoreLocal(std::string_view name, const std::vector<TRestoreCopy>& copies,
                                                     bool copiesWhole);
  std::unique_ptr<TEngineFile> MarkTableBuildLocal(std::string_view name, std::string_view newName);
  bool ReplacementPendingLocal(std::string_view name);
  bool FinishTableReplacementLocal(const std::string& tableName);
  bool OpenedBeforeReplacementLocal(const std::string& tableName, const std::string& missedFile);
  // Makes the table's marker with text, open and locked (MarkTableRestore).
  std::unique_ptr<TEngineFile> HoldTableMarker(const std::string& tableName, const std::string& text);
  // With the table's files just opened: whether a replacement was decided
  // after the opener last looked for one. Its maker held the table
  // exclusively until it wrote the marker, so a decided marker found now,
  // with the data file held, is one the files opened may predate: the
  // opener lets go of them and completes the replacement before it opens
  // them again. The marker of work still running leaves the old files to
  // the opener, as the work's own hold on the table decides.
  // With the open failed on missedFile not found: true as well when the
  // file is there now, put in place by a replacement that ended (and took
  // its marker away) between the open's attempt and this look.
  bool OpenedBeforeReplacement(const std::string& tableName, const std::string& missedFile = {});
  // How often one open lets go of the files for a replacement decided
  // meanwhile before it gives up.
  static constexpr int MaxReplacementWaits = 100;
  // Whether tableName has a marker that is not work's still running: a
  // replacement decided, or a dead process's marker to complete.
  bool ReplacementDecided(std::string tableName);
  std::string ReplacementMarkerName(const std::string& tableName) const;
  // Whether the marker is there under the name tableName gives it.
  bool ReplacementMarkerAsNamed(const std::string& tableName) const;
  // tableName as the folder spells its data file (an opener may give it in
  // another letter case); tableName itself when there is no such file.
  std::string TableNameOnDisk(const std::string& tableName) const;
  // Whether tableName has a replacement marker, looked for without listing
  // the folder where the data file answers to the name as given; found
  // under another letter case, tableName becomes the folder's spelling.
  bool FindReplacementMarker(std::string& tableName);
  void RollReplacementForward(const std::string& tableName, const std::string& newName, bool keepBackup,
                              std::string_view newFiles);
  // Puts back every copy the marker names that still exists, then deletes
  // them: a copy that is gone was put back before.
  void RollRestoreBack(const std::string& tableName, const std::vector<TRestoreCopy>& copies);
  // Renames each of copies of kinds that is there under the name
  // TableCopyName gives the table's copy of its kind to the table's backup
  // name of that kind.
  void KeepTableCopies(const std::string& tableName, const std::vector<TRestoreCopy>& copies, std::string_view kinds);
  // Deletes each of copies that is there under the name TableCopyName
  // gives the table's copy of its kind; other names are left alone.
  void DeleteTableCopies(const std::string& tableName, const std::vector<TRestoreCopy>& copies);
  // The table object of the name, its files closed for a rename or delete,
  // or nullptr when there is none (index: where it would go). 11013 while a
  // cursor has it open.
  TDataTable* IdleTableForFiles(const std::string& tableName, std::size_t& index);
  // The object through which a rename or delete reaches the table's files,
  // once a read-only directory is refused and what a dead process left
  // half done is settled: the idle table object (IdleTableForFiles), or a
  // scratch one of the name made in scratch when there is none.
  TDataTable& TableForFiles(const std::string& tableName, std::size_t& index, std::unique_ptr<TDataTable>& scratch);
  // Removes and frees the table object at index.
  void FreeTable(std::size_t index);
  // Parks the table at index and moves it to the kept tables; false, the
  // table still listed, when it is not kept.
  bool KeepIdleTable(std::size_t index);
  // Keeps the table at index as a spare result; false, the table still
  // listed, when it is not kept.
  bool SpareResult(std::size_t index);
  // The first spare result made with params, out of the spares (its place
  // among them given back); nullptr when none serves.
  std::unique_ptr<TDataTable> TakeServingSpare(const TTableCreateParams& params);
  // A spare result made with params, its files under the table name and
  // listed at index; nullptr when none serves.
  TDataTable* TakeUpSpareResult(const std::string& tableName, std::size_t index, const TTableCreateParams& params);
  // Takes the kept table of the name off the kept list; nullptr when none.
  std::unique_ptr<TDataTable> TakeKeptTable(const std::string& tableName);
  // Frees the kept table of the name, if any.
  void DropKeptTable(const std::string& tableName) { TakeKeptTable(tableName).reset(); }
  // Frees the kept table and the spare result of the name, if any.
  void DropIdleTables(const std::string& tableName) {
    DropKeptTable(tableName);
    if (!SpareResults.empty()) DropSpareResult(tableName);
  }
  // The position of the spare result of the name in SpareResults, or
  // SpareResults.size(); and freeing it.
  std::size_t FindSpareResult(std::string_view tableName) const;
  void DropSpareResult(std::string_view tableName);
  // Index of the table object in Tables; Tables.size() when absent.
  std::size_t IndexOfTable(const TDataTable& table) const;
  // Commit and rollback of each table, in the transaction's order.
  std::vector<TDataTable*> TablesOfTransaction() const;
  void CommitTables(bool forceFlush, bool end);
  // After a failed commit: every change is dropped, every lock of the
  // transaction released, and the transaction ends.
  void AbandonTransaction(const std::vector<TDataTable*>& tables);

  TDataSession& Owner;
  std::string Name;
  std::string Folder;
  // Named "Memory": asked on every table open and file name, and the name
  // never changes.
  const bool MemoryDatabase;
  std::unique_ptr<TDirectoryHalf> Half;
  // What the half is, asked on hot paths of the fronts.
  const bool RemoteDatabase;
  const bool ProcessMemory;
  bool IsReadOnly = false;
  bool KeepOpen = false;
  std::uint32_t RightsMask = 0x7FF;
  std::uint32_t ServerHandle = 0;
  std::unique_ptr<TDataDirectoryLocks> Locks;
  // Local folders on disk that this process may write.
  std::unique_ptr<TCommitJournal> Journal;
  std::vector<std::unique_ptr<TDataTable>> Tables;
  // Idle tables kept with parked files, least recently kept first.
  std::vector<std::unique_ptr<TDataTable>> KeptTables;
  // Spent result tables kept for the next result, most recently kept first.
  std::vector<std::unique_ptr<TDataTable>> SpareResults;
  std::vector<TDataTable*> TransTables;
  std::vector<TDirectoryMember*> Cursors;
  std::vector<TDirectoryMember*> Statements;
  std::uint16_t References = 0;
  bool InTrans = false;
  bool Restricted = false;
  std::uint32_t TempNameCounter = 0;
  TDirectoryProgressHandler OnProgress;
  TDirectoryLogHandler OnLog;
};

}  // namespace brisel
