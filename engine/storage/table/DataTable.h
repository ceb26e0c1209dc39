// One open table as this process sees it: its data, index and BLOB files
// with their caches, its lock-file slot, the record, table and semaphore
// locks it holds, its password, and its part in the directory's
// transaction.
//
// The database directory keeps exactly one TDataTable per table name in use
// and every cursor of the session on the table works through it, so the
// cursors share one cache, one set of locks and one view of uncommitted
// changes. Most operations forward to one of the three files; the table's
// own logic is opening, closing, creating, renaming and deleting the files,
// writing and dropping cached changes, noticing other processes' changes,
// and locking.
//
//   TDataTable& t = directory.OpenTable("Box", "Box", {.CheckHeaders = true});
//   if (t.ReadLock()) ...;               // another process changed it: caches dropped
//   ... t.GetRecordBuffer(...) ...
//   t.ReadUnlock();
//   directory.CloseTable(t, {});
//
// Locks (the table's own, beyond the end of the data file; lock-file locks
// are in DataDirectoryLocks.h):
//
//   record n      DataFileLockTop - n, one byte
//   table         DataFileLockTop - MaxRecordCount, MaxRecordCount bytes
//                 (every record's byte, so it excludes other processes'
//                 record locks)
//   semaphore s   DataFileLockTop - MaxRecordCount - s, one byte (1..1024)
//
// The file layer keeps the ranges each file object holds, so two sessions
// of this process exclude each other exactly as two processes do. Closing
// the files gives back every lock the table holds, the lock-file read and
// write locks included.
//
// A cursor's write of one record (the record, pages in every index, BLOB
// blocks, the headers) is undoable as a whole:
//
//   table.BeginChange();
//   try {
//     ... fetch, change, MarkDirty, header setters ...
//     table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = indexChanged, .Blob = blobWritten}});
//     table.EndChange();
//   } catch (...) {
//     ... release every buffer ...
//     table.UndoChange();                // caches and files as at BeginChange
//     throw;
//   }
//
// On a shared table of a folder that change is also all or nothing when the
// process dies in it: its flushes go through the folder's commit journal
// (CommitJournal.h), and whoever next locks or opens the table rolls back
// what a dead writer left.
//
// A served database's tables are mirrors (TRemoteTable, RemoteTable.h):
// the same interface over the headers and definitions the server
// describes, with no file opened and no lock taken here. The operations
// that differ are the virtual ones below; the rest works on files that are
// simply never open.
//
// Not safe for concurrent use: a table serves its session's thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/lib/RecordsBitmap.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/locks/LockRanges.h"
#include "engine/storage/session/DataPassword.h"
#include "engine/storage/table/TableFlags.h"

namespace brisel {

class TCommitJournal;
class TDataDirectory;
struct TGatheredKeys;
class TDataSession;
class TDataTableLocks;

// What a new table is made of (the caller has normalised the definitions).
struct TTableCreateParams {
  std::vector<TFieldDefinition> Fields;
  TIndexDefinition PrimaryIndex;
  std::vector<TIndexDefinition> SecondaryIndexes;
  // The full-text index; its name is always the system's.
  TIndexDefinition TextIndex = EmptyTextIndexDefinition();
  std::string Description;
  TLocaleId Locale = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t BlobBlockSize = 512;
  std::int32_t IndexPageSize = 4096;
  std::int32_t LastAutoIncValue = 0;
  bool Encrypted = false;
  std::string Password;
  // Temporary tables' files get the file system's temporary flag.
  bool TemporaryAttribute = false;

  friend bool operator==(const TTableCreateParams&, const TTableCreateParams&) = default;
};

// A range of a file's bytes.
struct TFileRange {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

// One file's part in writing a table's cached changes: the ranges the write
// overwrites and the file's size before it; those bytes and that size undo
// the write.
struct TFileWritePlan {
  TEngineFile* File = nullptr;
  std::int64_t OldSize = 0;
  std::vector<TFileRange> Ranges;
};

// The bytes a change's flush overwrites, read before it writes, and the
// file's size before it: the change's own undo, and what the commit journal
// records of the change's first flush.
struct TSavedRange {
  std::int64_t Offset;
  std::vector<std::uint8_t> Bytes;
};
struct TSavedFile {
  TEngineFile* File;
  std::int64_t OldSize;
  std::vector<TSavedRange> Ranges;
};

class TDataTable : public TTableFilesOwner {
 public:
  static constexpr std::int32_t InitialLockSetSize = 8192;
  // The record bytes a transaction takes on the table before it tries to
  // cover every record byte of the table at once (see RecordCover).
  static constexpr std::int32_t RecordCoverThreshold = 1000;

  explicit TDataTable(TDataDirectory& directory);
  // Closes the files, discarding a temporary table's changes.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  TDataDirectory& Directory() const { return Owner; }
  TDataSession& GetSession() const;
  // The directory's display name.
  std::string GetDatabaseName() const;
  // DisplayName, or TableName when that is empty.
  std::string GetDisplayName() const;

  // --- state

  std::uint16_t OpenCount() const { return Opens; }
  std::uint16_t UseCount() const { return Uses; }
  const std::string& GetTableName() const { return Name; }
  void SetTableName(std::string_view value) { Name = std::string(value); }
  void SetDisplayName(std::string_view value) { Display = std::string(value); }
  bool FilesOpen() const { return Open; }
  bool Exclusive() const { return IsExclusive; }
  void SetExclusive(bool value) { IsExclusive = value; }
  bool ReadOnly() const { return IsReadOnly; }
  void SetReadOnly(bool value) { IsReadOnly = value; }
  bool ReadOnlyMedia() const { return IsReadOnlyMedia; }
  bool Temporary() const { return IsTemporary; }
  void SetTemporary(bool value) { IsTemporary = value; }
  // The lock-file slot; nullptr for exclusive tables, read-only media and
  // remote tables.
  TDataTableLocks* TableLocks() const { return Slot; }
  bool IndexRecreated() const { return IsIndexRecreated; }
  bool Written() const { return IsWritten; }
  bool TableLocked() const { return IsTableLocked; }
  bool TableUnlockDeferred() const { return IsTableUnlockDeferred; }
  const TDataPassword& Password() const { return TablePassword; }

  TDataFile& DataFile() { return *Data; }
  TIndexFile& IndexFile() { return *Index; }
  TBlobFile& BlobFile() { return *Blob; }
  // The table has BLOB fields and its BLOB file is open.
  bool BlobFileInUse();

  void IncOpenCount() { ++Opens; }
  void DecOpenCount() {
    if (Opens > 0) --Opens;
  }
  void IncUseCount() { ++Uses; }
  void DecUseCount() {
    if (Uses > 0) --Uses;
  }

  // --- files

  // The three file names from the directory's path, the table name and the
  // engine's extensions (temporary ones for a temporary table).
  void SetFileNames(bool temporaryAttribute);
  // Opens the files for one more cursor (unless filesOnly); only the first
  // open touches them. A missing or short index file is made again (empty,
  // IndexRecreated) only when the table is opened exclusively: while other
  // processes may use the table that would wipe a sound index, so a shared
  // open raises the index file's error instead. An exclusive open without
  // header checks (a repair's, which checks them itself) also takes index
  // and BLOB files whose headers hold another version or signature (see
  // TTableFile::SetRepairOpen). Anything failing closes what was opened.
  void OpenFiles(bool filesOnly, bool checkHeaders);
  // One cursor fewer (unless filesOnly); the files close when no cursor, no
  // transaction and no KeepTablesOpen needs them. An exclusive temporary
  // table closed with discardTemporary writes nothing.
  void CloseFiles(bool discardTemporary, bool filesOnly);
  // A table open exclusively whose files another table's take the place
  // of (TDataDirectory::ReplaceTable with takeUpTable): LetGoOfFiles drops
  // the cached blocks unwritten and closes the files; TakeUpFiles opens the
  // files now under the name, headers checked. In between the table counts
  // none of its cursors' opens, which TakeUpFiles gives back: should the
  // files never come back, the cursors' closes free it.
  void LetGoOfFiles();
  void TakeUpFiles();
  // Keeping an idle table (the directory's choice, see
  // TDataDirectory::CloseTable): the files, headers, definitions and cached
  // blocks of a table whose last cursor closes stay in the process, its
  // files parked (TEngineFile::Park: open, but shared with no one and
  // holding no lock), so that the next open of the table costs no file
  // open and no definition decoding. MayPark: the table may be kept so,
  // its last cursor closing: shared, not temporary, encrypted, read-only
  // media or in a transaction. Park releases every lock, as the
  // last close does, and parks the files; false, with the files closed,
  // when one cannot be parked. The next OpenFiles takes the parked files up
  // again only while each name still leads to its parked file and, under
  // the read lock, every header reads as it was kept (else the table opens
  // anew). A kept table holds one of the process's kept-table places
  // (TDataEngine::TakeKeptTablePlace), given back when it opens again or is
  // freed.
  bool MayPark() const;
  bool Park();
  // A kept table's parked files taken up again for a shared open, before
  // OpenFiles counts it: true when they serve, the data file's name then
  // known to lead to the file they hold (TEngineFile::Resume looks, under
  // the sharing lock). False, with them closed, when the table must be
  // opened anew; a failure closes them too.
  bool ResumeKept(bool checkHeaders);
  bool Dormant() const { return IsDormant; }
  // Keeping a spent result table (the directory's choice, see
  // TDataDirectory::CloseTable): a temporary table of the in-memory
  // database, which only this process and only its one cursor could see,
  // need not be made anew for the next result of the same definitions.
  // MaySpare: the table's last cursor is closing it with its changes
  // discarded, and it is such a table, made here by CreateFiles, not
  // encrypted, its files and cached buffers no larger than
  // MaxSpareFileBytes together (emptying keeps buffers aside for the next
  // fill, so that is what a spare holds at most). Spare, only when it
  // may, empties
  // it without writing anything and forgets its cursor; its files stay
  // open under its name (the directory answers for that name as if it
  // were gone). SpareServes: the spare holds exactly the table params
  // make. TakeUpSpare puts its files under the table name and the headers
  // as CreateFiles made them: the table is then what CreateFiles(params)
  // would have made, open, exclusive, with one cursor; false, the files
  // then to be closed, when the registry refuses the name.
  static constexpr std::int64_t MaxSpareFileBytes = std::int64_t{128} << 10;
  bool MaySpare();
  void Spare();
  bool IsSpare() const { return Spared; }
  bool SpareServes(const TTableCreateParams& params) const;
  bool TakeUpSpare(std::string_view name);
  // Makes the three files; the table is left open, exclusive, with one
  // cursor. Any failure deletes what was made.
  void CreateFiles(const TTableCreateParams& params);
  virtual void DeleteFiles();
  // The table's files become targetDirectory's newName (with the backup
  // extensions when toBackup; an existing backup gives way).
  virtual void RenameFiles(TDataDirectory& targetDirectory, std::string_view newName, bool toBackup);
  // Whether the headers are this process's own reading of the files (false
  // for a mirror, which knows only what its server last described).
  virtual bool HeadersFromFiles() const { return true; }

  // --- a cursor's field list between cursors

  // A closing cursor leaves its copy of the definitions here, so that the
  // next cursor's list (TCursorFields::BuildFieldList) is assigned into
  // definitions whose strings have their room already instead of being
  // copied into new ones. Only the room serves: the next list assigns every
  // definition anew from the table's, so nothing of the last cursor's list
  // survives into it. Taking leaves none here; the last one kept wins.
  std::vector<TFieldDefinition> TakeSpareFieldList() { return std::exchange(SpareFieldList, {}); }
  void KeepSpareFieldList(std::vector<TFieldDefinition>&& list) { SpareFieldList = std::move(list); }

  // --- keys gathered from an index between statements

  // A reader that gathered every key of one of the indexes (TFilterMatches)
  // leaves them here for the readers of later statements, which take them
  // only while the index file is as it was when they were gathered (see
  // TGatheredKeys). Forgotten when the files close or the table is parked;
  // the last one kept wins.
  const std::shared_ptr<const TGatheredKeys>& KeptKeys() const { return Gathered; }
  void KeepKeys(std::shared_ptr<const TGatheredKeys> keys) { Gathered = std::move(keys); }

  // --- buffers and headers

  // Writes cached changes: dirty blocks, then headers and definitions; the
  // data header whenever another header was written, so that its change
  // counter moves with every change. In a transaction it only marks the
  // asked headers modified.
  void FlushBuffers(const TTableFlushFlags& flags = {});
  void MarkHeadersModified(const TTableHeaders& headers);
  // Drops every cached block without writing it.
  void DiscardBuffers(const TTableDiscardFlags& flags = {});
  void FlushOSBuffers();
  // What writing the cached changes now overwrites, per open file: every
  // dirty block, changed definitions and the header, as sorted ranges
  // within the file's size and at most maxRangeLength long. Any header
  // written makes the data header written too, so every open file's header
  // is in it. Empty when nothing is to be written.
  std::vector<TFileWritePlan> PlanCachedWrite(std::int64_t maxRangeLength);
  void EmptyFiles();
  void EmptyIndexFile();

  // --- an undoable change (see the example above)

  // Until EndChange or UndoChange no block reaches the disk but through
  // FlushBuffers, which outside a transaction first saves in memory the
  // bytes it overwrites and, when one of its writes fails, puts them back
  // and cuts the files to their old sizes before it rethrows. On a shared
  // table of a folder with a commit journal it saves them in the journal
  // too (taking the journal lock at the change's first flush, 10227 when
  // not had), syncs what it wrote, and EndChange empties the journal, so
  // that a process dying midway leaves the change to be rolled back.
  // UndoChange leaves the caches, the headers (change counters included) and the
  // files as at BeginChange, putting back the disk first when the change's
  // flush wrote; an earlier change still cached (a transaction's, an
  // exclusive table's) stays. A failure to put the disk back is raised
  // after the caches are restored. BeginChange during a change throws
  // std::logic_error; EndChange and UndoChange without one do nothing.
  void BeginChange();
  void EndChange();
  void UndoChange();
  bool ChangeActive() const { return Changing; }

  // --- a savepoint inside the transaction

  // What a statement inside the caller's transaction leaves when it fails:
  // BeginSavepoint marks the table's open files; RollBackToSavepoint takes
  // back every change made since (records, index pages, BLOB blocks, the
  // headers with the record count, the free chains and the counters), the
  // transaction's earlier changes staying; ReleaseSavepoint keeps them.
  // Every change in between is an undoable change (BeginChange ...
  // EndChange), as a cursor's writes are. Outside a transaction, on a
  // table that keeps no before-images (SetChangesUndone below) and without
  // a savepoint, they do nothing; a commit or rollback of the
  // transaction ends the savepoint. BeginSavepoint during a change or a
  // savepoint throws std::logic_error. A RollBackToSavepoint that fails
  // leaves the transaction's cached changes in no known state: its caller
  // rolls the transaction back.
  void BeginSavepoint();
  void ReleaseSavepoint();
  void RollBackToSavepoint();

  // A private table that only its filler sees and that is thrown away when
  // a fill fails (a SELECT's temporary result while it is built) keeps no
  // before-images: with SetChangesUndone(false), BeginChange starts no
  // change, so a failing change is left half done for the filler to empty.
  void SetChangesUndone(bool value) { UndoesChanges = value; }
  bool ChangesUndone() const { return UndoesChanges; }

  // --- a private result's memory

  // A private result (a statement's result table that no other process or
  // cursor sees) keeps its cached blocks in memory up to budget bytes, all
  // its files together, counted as the cache limits count them (each block
  // with its buffer object): the BLOB cache keeps its own limit, the index cache its own or, where
  // more, the pages its last fill made, within half the budget, and the records take the rest, where
  // that is more than the data cache's own limit. Rows within it are never written out and read back;
  // past it the result spills as any table does. 0 gives the data cache
  // its own limit back. Asked of the open table (a statement asks it, with
  // the engine's MaxResultBufferSize, of a result that outgrew its data
  // cache as it fills it again).
  void KeepResultCached(std::int64_t budget);

  // --- passwords

  void SetPasswordByDigest(const TMD5Digest& check) override;
  // The stored check of the password: its digest enciphered with its own
  // context.
  TMD5Digest SetPasswordByText(std::string_view password);
  TCipherContext* TableCipher() override { return TablePassword.CipherContext(); }
  bool IsEncrypted() const { return Data->IsEncrypted(); }
  std::string GetPassword() const { return std::string(TablePassword.Password()); }
  void InitDataHeader(TLocaleId locale, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                      std::int32_t lastAutoIncValue, std::int32_t blobBlockSize, std::int32_t indexPageSize,
                      std::string_view description, std::string_view password, bool encrypted);

  // --- verification

  // The header checks of the three files (each finding logged), repairing
  // unless verifyOnly. A verification then goes on by the field
  // definitions a repair would leave (in memory only, see
  // TDataFile::TakeRepairedDefinitions): the index checks and the record
  // walk find what a repair will.
  void VerifyFiles(TBufferClient* client, bool verifyOnly, bool& blobOk, bool& indexOk, bool& dataOk);

  // --- lock-file locks and change detection (each nothing and false without
  // a slot or while the table lock is held)

  // True when the lock was taken now and another process had changed the
  // table (the caches were dropped). 10225. afterWaitingWriters: see
  // TDataTableLocks::ReadLock. With the table unchanged it costs the lock
  // and one read of the change counter: a dead commit is looked for only
  // when the counter moved (CommitJournal.h says why that is enough).
  bool ReadLock(bool afterWaitingWriters = false);
  void ReadUnlock();
  // Takes the band, and the transaction byte outside a transaction; true
  // when it took that byte and found the table changed. 10227.
  bool WriteLock();
  // 10228.
  void WriteUnlock();
  // When the data header's change counter on disk moved from the one read
  // last (one read of the counter), re-reads the header, drops every
  // cached block and re-reads the index and BLOB headers. True then.
  bool ReloadIfChanged();
  // With the read byte just taken: returns once no commit that a dead
  // process left half done touches the table (put back, or waited for with
  // the byte let go meanwhile), before anything is read.
  void SettleUnderReadByte();
  // Keeps the read lock from BeginReadHold to the matching EndReadHold, so
  // that every read in between sees one committed state: ReadUnlock does
  // nothing meanwhile. Holds nest; the first takes the lock unless it is
  // held already (then whoever took it gives it back), and the last gives
  // back a lock the first took. Nothing is taken where ReadLock takes
  // nothing (no slot, the table lock, a write lock or transaction byte,
  // which keep writers out by themselves). True when the first took the
  // lock and another process had changed the table (caches dropped). The
  // holder writes nothing to the table meanwhile: its own read byte would
  // keep its write lock out. 10225.
  bool BeginReadHold();
  void EndReadHold();
  bool ReadHeld() const { return ReadHolds > 0; }
  // Keeps the write lock from BeginWriteHold to the matching EndWriteHold,
  // so that a change and the reads that follow it take the lock once:
  // WriteLock and WriteUnlock do nothing meanwhile, nor do read locks (the
  // band keeps writers out). Holds nest like read holds. Nothing is taken
  // inside a transaction, whose changes reach the files at its commit, nor
  // where WriteLock takes nothing. True when the first took the lock and
  // another process had changed the table (caches dropped). The holder
  // waits for no other lock meanwhile (a record lock held elsewhere, a
  // read lock of another table): their holder may be waiting for this
  // band. 10227.
  bool BeginWriteHold();
  void EndWriteHold();

  // --- record, table and semaphore locks (held for the whole process)

  // True when the table had changed on disk (caches dropped). 10258 for
  // record 0, a record this process holds, or one not had within the
  // session's retries. False, holding nothing new, while the table lock is
  // held.
  bool LockRecord(std::int32_t recordNo);
  // Deferred to the end of a transaction inside one. 10242 when not held.
  void UnlockRecord(std::int32_t recordNo);
  // Whether this table holds every record byte of the data file at once
  // (RecordCover): its record locks then take and give back no byte.
  bool RecordsCovered() const { return !RecordCover.empty(); }
  bool IsRecordLocked(std::int32_t recordNo) const { return LockedRecords.IsRecordSet(recordNo); }
  bool IsUnlockDeferred(std::int32_t recordNo) const { return DeferredUnlocks.IsRecordSet(recordNo); }
  // 10241 while the table lock or any record lock is held here, or when not
  // had within the retries. Taken again after an unlock deferred in the
  // same transaction, it is held on past the transaction's end.
  bool LockTable();
  // Deferred to the end of a transaction inside one. 10242 when not held.
  void UnlockTable();
  // Never raise: false for a number outside 1..1024 or a refused lock; an
  // unlock also for a semaphore this table does not hold.
  bool LockSemaphore(std::int32_t semaphore);
  bool UnlockSemaphore(std::int32_t semaphore);
  bool IsSemaphoreLocked(std::int32_t semaphore) const { return LockedSemaphores.IsRecordSet(semaphore); }
  // Releases every held record lock and the table lock, or with
  // deferredOnly those whose release waits for the transaction's end.
  void UnlockAll(bool deferredOnly);
  void UnlockAllSemaphores();

  // --- transactions (called by the directory)

  void JoinTransaction();
  void CommitTransaction(bool forceFlush, bool end);
  void LeaveTransaction();
  // After a failed commit: drops the cached changes and the deferred locks;
  // the directory releases the transaction's lock-file locks.
  void AbandonTransaction();

  // --- forwards

  std::int32_t GetRecordCount() const { return Data->GetRecordCount(); }
  void SetRecordCount(std::int32_t value) { Data->SetRecordCount(value); }
  void IncRecordCount() { Data->IncRecordCount(); }
  void DecRecordCount() { Data->DecRecordCount(); }
  std::int32_t GetFieldCount() const { return Data->GetFieldCount(); }
  std::int32_t GetBlobFieldCount() const { return Data->GetBlobFieldCount(); }
  std::int32_t GetPhysicalRecordSize() const { return Data->GetRecordSize(); }
  std::int32_t GetBlobBlockSize() const { return Data->GetBlobBlockSize(); }
  std::int32_t GetIndexPageSize() const { return Data->GetIndexPageSize(); }
  TLocaleId GetLocaleID() const { return Data->GetLocaleID(); }
  std::uint16_t GetUserMajorVersion() const { return Data->GetUserMajorVersion(); }
  std::uint16_t GetUserMinorVersion() const { return Data->GetUserMinorVersion(); }
  std::string GetDescription() const { return Data->GetDescription(); }
  double GetLastUpdated() const { return Data->GetLastUpdated(); }
  const TFieldDefinition& GetFieldDef(std::int32_t position) const { return Data->GetFieldDef(position); }
  const TFieldDefinition* FindFieldDef(std::int32_t fieldNo) const { return Data->FindFieldDef(fieldNo); }
  const TFieldDefinition* FindFieldDefByName(std::string_view name) const { return Data->FindFieldDefByName(name); }
  std::int32_t GetFieldNoByName(std::string_view name) const { return Data->GetFieldPositionByName(name); }
  std::int32_t GetLastRecordID() const { return Data->GetLastRecordID(); }
  void SetLastRecordID(std::int32_t value) { Data->SetLastRecordID(value); }
  std::int32_t NextRecordID() { return Data->NextRecordID(); }
  std::int32_t GetLastAutoIncValue() const { return Data->GetLastAutoIncValue(); }
  void SetLastAutoIncValue(std::int32_t value) { Data->SetLastAutoIncValue(value); }
  std::int32_t NextBlobVersion() { return Data->NextBlobVersion(); }
  std::int32_t GetNextFreeRecord() const { return Data->GetNextFreeRecord(); }
  void SetNextFreeRecord(std::int32_t value) { Data->SetNextFreeRecord(value); }
  std::int32_t GetIndexCount() const { return Index->GetIndexCount(); }
  bool HasRecordIDPrimaryIndex() const { return Index->HasRecordIDPrimaryIndex(); }
  const TIndexDefinition& GetIndexDef(std::int32_t n) const { return Index->GetIndexDefinition(n); }
  // Changes whenever a field or index definition may have: the larger of
  // the two files' stamps, each taken from one rising count, so that a
  // change to either gives a value this table or any other never had.
  std::uint64_t DefinitionStamp() const { return std::max(Data->DefinitionStamp(), Index->DefinitionStamp()); }
  std::int32_t GetIndexRootPage(std::int32_t n) const { return Index->GetRootPage(n); }
  void SetIndexRootPage(std::int32_t n, std::int32_t page) { Index->SetRootPage(n, page); }
  std::uint32_t GetDataChangeCount() { return Data->GetChangeCount(); }
  std::uint32_t GetIndexChangeCount() { return Index->GetChangeCount(); }
  std::uint32_t GetBlobChangeCount() { return BlobFileInUse() ? Blob->GetChangeCount() : 0; }
  std::int32_t GetPhysicalRecordCount() { return Data->GetBlockCount(); }
  // A remote table mirrors its server's count; a local one counts its file.
  void SetPhysicalRecordCount(std::int32_t count) { Data->SetNextRecordNo(count + 1); }
  std::int32_t GetIndexPageCount() { return Index->GetBlockCount(); }
  std::int32_t GetBlobBlockCount() { return BlobFileInUse() ? Blob->GetBlockCount() : 0; }
  std::int64_t GetDataFileSize() { return Data->GetSizeFromBlocks(); }
  std::int64_t GetIndexFileSize() { return Index->GetSizeFromBlocks(); }
  std::int64_t GetBlobFileSize() { return BlobFileInUse() ? Blob->GetSizeFromBlocks() : 0; }
  void GetDataHeader(TTableHeader& dest) const { Data->CopyHeader(dest); }
  void GetIndexHeader(TTableHeader& dest) const { Index->CopyHeader(dest); }
  void GetBlobHeader(TTableHeader& dest) const { Blob->CopyHeader(dest); }
  bool IndexNameExists(std::string_view name) const { return Index->IndexNameExists(name); }
  void RedefineIndex(std::int32_t n, const TIndexDefinition& definition) { Index->RedefineIndex(n, definition); }
  void UpdateIndexDef(std::int32_t n, const TIndexDefinition& definition) {
    Index->UpdateIndexDefinition(n, definition);
  }

  // False, with no buffer, when another process had changed the table and
  // every cache was dropped: the caller starts its operation again.
  bool GetRecordBuffer(TBufferClient* client, std::int32_t recordNo, TBuffer*& record, bool readAheadAllowed,
                       std::uint8_t direction) {
    return Data->GetBuffer(client, -1, recordNo, readAheadAllowed, direction, record);
  }
  void ReleaseRecordBuffer(TBuffer* record) { Data->ReleaseBuffer(record); }
  bool GetIndexPage(TBufferClient* client, std::int8_t indexNumber, TBuffer*& page, std::int32_t pageNo) {
    return Index->GetBuffer(client, indexNumber, pageNo, false, 0, page);
  }
  void ReleaseIndexPage(TBuffer* page) { Index->ReleaseBuffer(page); }
  bool GetBlobBlock(TBufferClient* client, std::int32_t blockNo, TBuffer*& block, bool readAheadAllowed,
                    std::uint8_t direction) {
    return Blob->GetBuffer(client, -1, blockNo, readAheadAllowed, direction, block);
  }
  void ReleaseBlobBlock(TBuffer* block) { Blob->ReleaseBuffer(block); }

  // --- what the files ask of their table

  bool InTransaction() const override { return InTrans; }
  bool TableWritten() const override { return IsWritten; }
  void MarkTableWritten() override { IsWritten = true; }
  bool ForceBufferFlush() const override;
  std::string TableName() const override { return GetDisplayName(); }
  std::string DatabaseName() const override { return GetDatabaseName(); }

 protected:
  // The destructor's close: every open and the transaction forgotten, a
  // temporary table's changes discarded, nothing raised. A derived table
  // calls it from its own destructor, so that its own steps close it.
  void CloseForGood() noexcept;
  void SetFilesOpen(bool value) { Open = value; }
  void SetReadOnlyMedia(bool value) {
    IsReadOnlyMedia = value;
    if (value) IsReadOnly = true;
  }

 private:
  // The steps that work on the files (a mirror overrides each; see
  // RemoteTable.h). OpenFirst: OpenFiles of a table not open, its cursor
  // already counted. CloseLast: CloseFiles once nothing keeps the table
  // open. MakeFiles: CreateFiles after the table is counted open.
  virtual void OpenFirst(bool filesOnly, bool checkHeaders);
  virtual void CloseLast(bool discardTemporary);
  virtual void MakeFiles(const TTableCreateParams& params);
  // The file ranges of the record and table locks, after the table's own
  // bookkeeping allowed the lock: TakeRecordLock and TakeTableLock return
  // whether the table had changed on disk (caches dropped) and raise
  // 10258 and 10241 when not had; the releases raise 10242.
  virtual bool TakeRecordLock(std::int32_t recordNo);
  virtual void GiveBackRecordLock(std::int32_t recordNo);
  virtual bool TakeTableLock();
  virtual void GiveBackTableLock();
  // At a transaction's end or commit: record locks still held that took
  // no byte (an edit of an appended record not yet posted, or an unlock
  // deferred past a commit that keeps the transaction going) take it now,
  // when other processes may see the record.
  void HoldAppendedRecordLocks();
  // UnlockRecord, without giving back a cover that nothing needs any more.
  void DropRecordLock(std::int32_t recordNo);
  // Inside a transaction that has taken many record bytes, one try (no
  // wait) to hold the rest of the table's record bytes too: the ranges
  // between the bytes held, taken one by one and given back at the first
  // refusal (another opener's record or table lock lies there). False
  // when refused; the next try waits until twice as many bytes are taken.
  bool TryCoverRecords();
  // Gives back the cover once nothing holds it: outside a transaction,
  // with no record locked or deferred. 10242 when an unlock is refused
  // (the ranges not given back stay held, for a later try).
  void ReleaseIdleRecordCover();
  void GiveBackRecordCover();
  // Raises code naming the table and its database.
  [[noreturn]] void Raise(std::uint16_t code) const;
  // Opens the index file, making it again when the table is exclusive and
  // the file is missing or shorter than its header.
  void OpenIndexFile();
  void CloseOpenFiles();
  // The part of closing that gives back every lock and forgets the open's
  // state; the files stay open.
  void ReleaseOpenState();
  // OpenFiles of a kept table: true when its parked files serve again;
  // false, with them closed, when the table must be opened anew.
  bool ResumeParkedFiles(bool checkHeaders);
  // Closes kept files, parked or not, dropping their cached blocks.
  void DropKeptFiles();
  void SetDormant(bool value);
  // Whether writing the cached changes would write anything (what
  // PlanCachedWrite would list).
  bool HasCachedWrites();
  // FlushBuffers outside a transaction. With dataHeaderWritten the data
  // header went first, its counter moved: it is written again only when it
  // changed since.
  void WriteCachedChanges(const TTableFlushFlags& flags, bool dataHeaderWritten = false);
  // The open files, data file first: at most three, listed without an
  // allocation, since every change of a record asks for them twice.
  class TOpenFiles {
   public:
    void Add(TTableFile* file) { Files[Count++] = file; }
    TTableFile* const* begin() const { return Files.data(); }
    TTableFile* const* end() const { return Files.data() + Count; }

   private:
    std::array<TTableFile*, 3> Files{};
    std::size_t Count = 0;
  };
  TOpenFiles OpenTableFiles();
  // PlanCachedWrite, or with forced only the files that WriteCachedChanges
  // with those forced headers writes.
  std::vector<TFileWritePlan> PlanWrite(std::int64_t maxRangeLength, const TTableHeaders* forced);
  // Adds to FlushImage what the coming write (with forced headers)
  // overwrites and it lacks.
  void SaveFlushImage(const TTableHeaders& forced);
  // Writes FlushImage back and cuts the files; every file is tried. The
  // first failure, or nullptr.
  std::exception_ptr RestoreFlushImage();
  // The journal a change's flush records in: the directory's, for a shared
  // table outside a transaction; nullptr when there is none.
  TCommitJournal* ChangeJournal() const;
  // Whether the change's only flush, FlushImage saved, is whole or
  // absent by itself for every other process, whenever this one dies:
  // it writes the data file alone, its header changed only in the change
  // counter and time stamp, and one block that lies within the file and
  // within one page of the system's cache (one write the kernel makes
  // whole). Written header first, such a flush leaves the table as before
  // or moved on to the change, at any point: it needs no journal while
  // its changes are not synced (a power failure may then lose or tear a
  // change in any case).
  bool FlushStandsAlone();
  // Ends the journal's part in the change: emptied when the files stand as
  // it leaves them (kept, or put back), else left for a rollback.
  void EndJournaledChange(bool filesSettled);
  // The open in-memory files renamed to base + their extension; false
  // when the registry refuses one (those before it renamed already).
  bool RenameOpenFiles(const std::string& base);
  // Whether the registry still holds every open in-memory file of the
  // table.
  bool OpenFilesRegistered() const;
  // Grows a record set to hold recordNo.
  static void EnsureHolds(TRecordsBitmap& set, std::int32_t recordNo);
  // Whether the data file's change counter on disk differs from the one
  // this table read last; true also while the header is changed here and
  // not written, or the file is not open (a full look is needed then).
  bool DataCounterMoved();
  // Reads the data file's header as it is on disk into LockedDataHeader
  // (WriteLock, the band held); false, knowing nothing, when the file is
  // shorter than a header.
  bool ReadLockedDataHeader();
  // The data file's header as on disk: what WriteLock read, while its band
  // is held and nothing has been written through the file since; nullptr
  // when not known so.
  const std::uint8_t* KnownDataHeader() const;
  // Whether the slot holds any of its read, write or transaction locks.
  bool SlotHoldsLocks() const;
  // The retry loop of the record, table and semaphore locks, with the
  // session's retry count and wait.
  template <class TTry, class TBeforeRetry>
  bool TryWithSessionRetries(TTry&& tryLock, TBeforeRetry&& beforeRetry);

  TDataDirectory& Owner;
  std::uint16_t Opens = 0;
  // The opens a table whose files were let go of gives back when it takes
  // them up (LetGoOfFiles).
  std::uint16_t HeldOpens = 0;
  std::uint16_t Uses = 0;
  std::string Name;
  std::string Display;
  bool Open = false;
  bool IsExclusive = false;
  bool IsReadOnly = false;
  bool IsReadOnlyMedia = false;
  bool IsTemporary = false;
  TDataTableLocks* Slot = nullptr;
  TRecordsBitmap LockedRecords;
  TRecordsBitmap DeferredUnlocks;
  // Inside a transaction, the records from this number on are ones it
  // appended, which no other process sees before the commit (nor can
  // append: the transaction holds the table's transaction byte). Their
  // locks, and that of the record it appends next, are this table's
  // bookkeeping alone until the transaction ends,
  // so that a transaction appending a million records makes no lock call
  // (nor lock entry) per record. 0 outside a transaction.
  std::int32_t FirstAppendedRecord = 0;
  // The records locked without their byte of the data file.
  TRecordsBitmap UnheldRecordLocks;
  // Held ranges of the data file that together hold every record byte, as
  // the table lock's range would, so that other openers are kept from every
  // record: the record bytes held when the cover was taken and the ranges
  // between them. Empty when not covered. Taken by a transaction that has
  // locked many records (an UPDATE of a whole table takes no byte per
  // record then, and gives back a few ranges at its end instead of a byte
  // per record); held until its end, and past it while a record stays
  // locked. While covered, record locks are this table's bookkeeping alone.
  std::vector<TLockRange> RecordCover;
  // Record bytes taken since the table joined the transaction, and the
  // count at which the next cover is tried.
  std::int32_t RecordBytesTaken = 0;
  std::int32_t NextCoverTry = RecordCoverThreshold;
  bool IsTableLocked = false;
  bool IsTableUnlockDeferred = false;
  // BeginReadHold's nesting, and whether the outermost took the read lock.
  std::int32_t ReadHolds = 0;
  bool ReadHoldTookLock = false;
  // The same for BeginWriteHold.
  std::int32_t WriteHolds = 0;
  bool WriteHoldTookLock = false;
  TRecordsBitmap LockedSemaphores;
  std::unique_ptr<TDataFile> Data;
  std::unique_ptr<TIndexFile> Index;
  std::unique_ptr<TBlobFile> Blob;
  bool IsIndexRecreated = false;
  bool InTrans = false;
  bool IsWritten = false;
  TDataPassword TablePassword;

  bool Changing = false;
  bool UndoesChanges = true;
  // A kept idle table: its parked files, its lock-file slot and the
  // headers as they were when it was kept.
  bool IsDormant = false;
  TDataTableLocks* KeptSlot = nullptr;
  TTableHeader KeptDataHeader{};
  TTableHeader KeptIndexHeader{};
  TTableHeader KeptBlobHeader{};
  // The kept headers passed the header checks of a resume, the files then
  // of KeptSizes bytes (data, index, BLOB): what the checks read is the
  // headers, the sizes and the definitions decoded with the files, so a
  // later resume of the same files that finds all of them as they were
  // would pass them again. Forgotten when the files close and when the
  // table is kept with other headers.
  bool KeptHeadersChecked = false;
  std::array<std::int64_t, 3> KeptSizes{};
  // The data header WriteLock read under the band, and the data file's
  // WriteStamp then (see KnownDataHeader).
  bool LockedHeaderKnown = false;
  std::uint64_t LockedHeaderStamp = 0;
  TTableHeader LockedDataHeader{};
  // The disk before the change's flush wrote.
  std::vector<TSavedFile> FlushImage;
  // The change's flushes are in the directory's journal, whose lock this
  // table holds until the change ends.
  bool ChangeJournaled = false;
  // The change's first flush stood alone and went without the journal
  // (FlushStandsAlone): a later flush journals the whole change.
  bool ChangeUnjournaled = false;
  // What CreateFiles made of a table that may be spared: its params and
  // each file's header as it was about to be written first.
  struct TMadeState {
    TTableCreateParams Params;
    TTableHeader DataHeader{};
    TTableHeader IndexHeader{};
    TTableHeader BlobHeader{};
    // The DefinitionStamp under which the files' definitions were last
    // found to be Params' own (0: not yet): while it stands, nothing has
    // changed them, and a spare need not compare them again.
    std::uint64_t ServingStamp = 0;
    // The index and BLOB files' WriteStamps after a take-up last wrote
    // their headers (0: not yet); the data header is stamped with the time
    // and written at every take-up.
    std::uint64_t IndexHeld = 0;
    std::uint64_t BlobHeld = 0;
  };
  std::unique_ptr<TMadeState> Made;
  bool Spared = false;
  std::vector<TFieldDefinition> SpareFieldList;
  std::shared_ptr<const TGatheredKeys> Gathered;
};

// One undoable change of an open table: begun on construction, undone
// when the scope ends without Keep(), so that a change failing midway
// leaves the table as it was. Every buffer the change fetched is released
// before the scope ends. Not safe for concurrent use (the table's).
class TTableChangeScope {
 public:
  explicit TTableChangeScope(TDataTable& table) : Table(table) { Table.BeginChange(); }
  ~TTableChangeScope() {
    if (Kept) return;
    try {
      Table.UndoChange();
    } catch (...) {
      // The change's own error is the one reported; a table whose undo
      // failed is left to verify and repair.
    }
  }
  TTableChangeScope(const TTableChangeScope&) = delete;
  TTableChangeScope& operator=(const TTableChangeScope&) = delete;
  // The change stands.
  void Keep() {
    Table.EndChange();
    Kept = true;
  }

 private:
  TDataTable& Table;
  bool Kept = false;
};

}  // namespace brisel
