// The table cursor: the engine's handle on one table, through which the SQL
// engine, the dataset components and the server read, write, search and
// maintain it.
//
// A cursor belongs to one database directory; while open it shares the
// directory's TDataTable with every other cursor of the process on that
// table, and owns its own position, index choice, range, filters, open
// BLOBs, record work buffers and copy of the field list.
//
//   TDataCursor cursor(directory, false);
//   cursor.SetTableName("Box");
//   cursor.OpenCursor(false, false);
//   ... cursor.GetField(2, record, isNull, value) ...
//   cursor.CloseCursor(1);
//
// The class is what callers see; the work is done by parts behind it
// (CursorParts.h), one per concern, each in its own subfolder, owning its
// state and handed TCursorState and the peers it uses:
//
//   fields/       the field list and field access
//   buffers/      fetching records, pages and BLOB blocks; the free chains
//   keys/         the active index, key building and comparison, B-tree,
//                 choosing, adding and deleting indexes
//   definitions/  definition checks, creating, emptying, renaming and
//                 deleting tables, table information
//   navigation/   position, moving, record counts; reading records,
//                 bookmarks and record blocks; the range on the active
//                 index
//   ranges/       the key range of a condition on the active index
//   writing/      defaults, constraints, inserting, posting, deleting;
//                 record, table and semaphore locks
//
// Features a component does not have yet answer as a table without them
// would (no filter, no BLOB, no text index).
//
// The operations that have a remote half (a server's cursor) go through
// one interface, TCursorHalf (CursorHalf.h): the local one hands them to the
// components above, the remote one (RemoteCursor.cpp) raises 11280 until
// the remote session exists. The components never ask which one runs, and
// nothing here touches a socket.
//
// Not safe for concurrent use: a cursor is used by one thread at a time.
// What it shares with other cursors (the open table, its files and locks)
// is guarded by the table's lock-file and byte-range locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorFlags.h"
#include "engine/cursor/CursorState.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/transfer/ServerCallback.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/SafeObject.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/files/BufferedFile.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

class TCursorHalf;
struct TCursorParts;
class TCursorFields;
class TCursorBuffers;
class TCursorKeys;
class TCursorBTree;
class TCursorDefinitions;
class TCursorNavigation;
class TCursorIndexes;
class TCursorKeyRanges;
class TCursorWriting;
class TCursorTextIndex;
class TLocaleStringList;
class TCursorBlobs;
class TCursorFilters;
class TFilter;
class TCursorTransfer;
struct TTransferOptions;
enum class TStreamMode : std::uint8_t;
class TCursorOptimizer;
class TCursorRebuild;
class TCursorRepair;
class TCursorAlter;
class TCursorUpgrade;
class TExpToken;
class TExpressionBinding;
class TDataEngine;
class TFieldReader;
enum class TConditionOperator : std::uint8_t;
enum class TOptimizeLevel : std::uint8_t;

// The cursor's names, open flags, work records and maintenance events are
// TCursorState's (CursorState.h), which the parts read; a reading part asks
// for the change check through TCursorSync, which the cursor answers.
class TDataCursor final : public TSafeObject,
                          public TDirectoryMember,
                          public TBufferClient,
                          public TCursorState,
                          public TCursorSync {
 public:
  // Registers the cursor with its directory. attach: a remote result cursor
  // whose server twin is made by its statement.
  TDataCursor(TDataDirectory& directory, bool attach);
  // Closes (close mode 1) and unregisters.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // --- names (the rest of the context is TCursorState's)

  // The file-name part without the data extension, cut to 60 characters;
  // 10031 while open.
  void SetTableName(std::string_view name);
  // The same normalisation; allowed while open.
  void SetDisplayName(std::string_view name);
  std::int32_t GetServerVersion() const;

  // --- opening and closing

  // Opens the table through the directory (unless tableGiven: Table() was
  // set by CreateTable), builds the field list and the work buffers,
  // chooses the index (record order for an SQL source, else the primary)
  // and stands before the first record. Anything failing closes again.
  // inReply: the remote open is part of a reply being read.
  void OpenCursor(bool inReply, bool tableGiven);
  // A result cursor of a remote statement (made with attach) opens on its
  // twin's handle and the rest of the statement's reply, which it reads:
  // the table description when the server sent one, the cursor state and
  // the active index.
  void OpenRemoteResult(std::uint32_t handle, TFieldReader& reply);
  // A remote result cursor whose twin goes with its statement, which is
  // freed next: its close asks the server nothing.
  void LeaveRemoteTwin();
  // Closes the table (closeMode goes to the directory: 1 discards a
  // temporary table's changes) and returns to the constructed state:
  // filters, BLOBs, buffers, field list and event handlers are gone.
  void CloseCursor(std::uint8_t closeMode);

  // --- change detection

  void SaveChangeCounters() override;
  // False for exclusive cursors and read-only media; else whether any of the
  // table's three header counters moved since they were saved.
  bool TableChanged() override;
  // When the table changed: save the counters, recompute range and filters
  // and find the current record again.
  void SyncWithTable() override;
  // At the start of a reading operation's local half.
  void CheckTableChanged() override;
  bool Resynchronize() override;
  void Refresh() override;
  // The table read lock's answer (true: another session changed the table).
  bool CheckForChanges() override;
  // Takes the table read lock and resynchronises when it reports a change,
  // the counters moved, or a callback filter is active.
  void ReadLockAndSync();
  // Keeps the table's read lock from BeginReadHold to the matching
  // EndReadHold (TDataTable::BeginReadHold), whatever the session's change
  // detection, and synchronises the cursor with the state it holds: what
  // the cursor reads and counts in between is one committed state. Nothing
  // may be written to the table meanwhile. Holds nest. TCursorReadHold
  // brackets one.
  void BeginReadHold() override;
  void EndReadHold() noexcept override;
  // Keeps the table's write lock from BeginWriteHold to the matching
  // EndWriteHold (TDataTable::BeginWriteHold) and synchronises the cursor
  // with the table as the lock finds it: a post and the reads after it
  // take the lock once. Holds nest; nothing for a remote table.
  void BeginWriteHold();
  void EndWriteHold() noexcept;

  // --- field access (fields/CursorFields.h; the forwards' bodies are in
  //     DataCursor.cpp). A record buffer is its bytes
  //     (RecordBytes(record) of a TRecord); a value to write is
  //     TFieldValue: its bytes, or std::nullopt for null.

  void GetField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                std::span<std::uint8_t> value) const;
  void PutField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty, bool calculated,
                const std::optional<std::span<const std::uint8_t>>& value);
  void GetPhysicalField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                        std::span<std::uint8_t> value) const;
  void PutPhysicalField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty,
                        const std::optional<std::span<const std::uint8_t>>& value);
  void ReadFieldValue(const TFieldDefinition& definition, std::span<const std::uint8_t> record, bool& isNull,
                      std::span<std::uint8_t> value) const;
  void WriteFieldValue(const TFieldDefinition& definition, std::span<std::uint8_t> record, bool empty, bool calculated,
                       const std::optional<std::span<const std::uint8_t>>& value);
  const TFieldDefinition& GetFieldDef(std::int32_t fieldNo) const;
  const TFieldDefinition& GetPhysicalFieldDef(std::int32_t fieldNo) const;
  const TFieldDefinition& GetFieldDefByPosition(std::int32_t position) const;
  const TFieldDefinition& GetPhysicalFieldDefByPosition(std::int32_t position) const;
  const TFieldDefinition* FindPhysicalFieldDefByNumber(std::int32_t fieldNo) const;
  const TFieldDefinition& GetFieldDefByName(std::string_view name) const;
  bool FieldExists(std::string_view name) const;
  std::int32_t FindPhysicalFieldNumber(std::string_view name) const;
  const TFieldDefinition* GetSourceFieldDef(std::string_view name) const;
  const TIndexDefinition& GetIndexDef(std::int32_t n) const;
  std::int32_t GetRecordSize() const;
  std::int32_t GetFieldCount() const;
  std::int32_t GetBlobFieldCount() const;

  // --- the record buffer's header (buffers/CursorBuffers.h, where the
  //     rest of the table buffer access is: Buffers()). GetLastAutoIncValue,
  //     which also answers for a closed cursor, is with the table
  //     definitions.

  std::uint8_t GetRecordStatus(std::span<const std::uint8_t> record) const;
  std::int32_t GetRecordID(std::span<const std::uint8_t> record) const;
  void SetRecordID(std::span<std::uint8_t> record, std::int32_t recordID) const;
  TMD5Digest GetRecordHash(std::span<const std::uint8_t> record) const;
  void SetRecordHash(std::span<std::uint8_t> record, const TMD5Digest& hash) const;

  // --- keys and B-tree (keys/CursorKeys.h, keys/CursorBTree.h, which have
  //     the rest: Keys(), BTree(); the forwards' bodies are in
  //     DataCursor.cpp)

  TFieldKeyStatus BuildKey(const std::uint8_t* record, std::uint8_t* key) const;
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const;
  void AddKey(const std::uint8_t* key, std::int32_t recordNo);
  bool FindExactKey(const std::uint8_t* key);

  // --- index selection and maintenance (keys/CursorIndexes.h; the
  //     forwards' bodies are in DataCursor.cpp)

  void SetIndexNumber(std::uint8_t n);
  void SetIndexName(std::string_view name);
  std::uint8_t GetSecondaryIndexCount() const;
  bool IsDefaultPrimaryIndex() const;
  bool FindIndexForFields(std::int32_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::uint8_t& indexNo,
                          bool compareDescending, bool caseInsensitive) const;
  bool IndexDefsMatch(const TIndexDefinition& a, const TIndexDefinition& b, bool compareDescending,
                      bool ignoreFieldCount) const;
  bool FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
               std::int32_t fieldCount, bool nearest, std::uint16_t partialLength);
  bool FindRecordByKey(const std::uint8_t* values, std::span<std::uint8_t> record);
  bool SeekKey(const std::uint8_t* values, std::int32_t fieldCount);
  bool Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
              std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values);
  void AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                       std::uint8_t dataLostWanted);
  void AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                         std::uint8_t dataLostWanted);
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();

  // --- table definitions, table files and table information
  //     (definitions/CursorDefinitions.h)

  std::int32_t CalcIndexPageSize(std::span<TFieldDefinition> fields, TIndexSlots& indexes,
                                 std::int32_t secondaryIndexCount) {
    return DefinitionsPart->CalcIndexPageSize(fields, indexes, secondaryIndexCount);
  }
  bool IndexExists(std::string_view name) const { return DefinitionsPart->IndexExists(name); }
  void CreateTable(const TTableAttributes& attributes, TTableDefinition& definition);
  void DeleteTable();
  void EmptyTable();
  void RenameTable(std::string_view newName);
  void GetDataHeader(TTableHeader& header, std::string& password,
                     std::size_t maxPasswordLength = TDataPassword::MaxLength);
  void SetFieldDefs(std::span<const TFieldDefinition> fields) { DefinitionsPart->SetFieldDefs(fields); }
  void SetFieldOrigins() { DefinitionsPart->SetFieldOrigins(); }
  void RedefineIndex(std::int32_t n, const TIndexDefinition& definition) {
    DefinitionsPart->RedefineIndex(n, definition);
  }
  std::int32_t GetIndexPageCount() const { return DefinitionsPart->GetIndexPageCount(); }
  std::string GetDescription() { return DefinitionsPart->GetDescription(); }
  bool GetEncrypted() { return DefinitionsPart->GetEncrypted(); }
  std::string GetPassword() { return DefinitionsPart->GetPassword(); }
  std::int32_t GetLastAutoIncValue() { return DefinitionsPart->GetLastAutoIncValue(); }
  std::int32_t GetBlobBlockSize() { return DefinitionsPart->GetBlobBlockSize(); }
  std::int32_t GetIndexPageSize() { return DefinitionsPart->GetIndexPageSize(); }
  TLocaleId GetLocaleID() { return DefinitionsPart->GetLocaleID(); }
  std::uint16_t GetUserMajorVersion() { return DefinitionsPart->GetUserMajorVersion(); }
  std::uint16_t GetUserMinorVersion() { return DefinitionsPart->GetUserMinorVersion(); }
  std::int64_t GetTableSize() const;

  // --- navigation and reading (navigation/CursorNavigation.h,
  //     navigation/CursorReading.h; the forwards' bodies are in
  //     DataCursor.cpp). Record buffers and bookmarks are
  //     their bytes; an empty record span asks for no copy. 8705, 8706 and
  //     8709 are returned, not raised.

  bool InTransaction() const;
  std::int32_t GetRecNo() const;
  std::int32_t GetPhysicalRecNo() const;
  std::int32_t GetRecordCount() const;
  std::int32_t GetTotalRecordCount() const;
  void RaiseFieldError(std::uint16_t code, std::string_view fieldName) const;
  void SetToBegin();
  void SetToEnd();
  bool SetToRecNo(std::int32_t n);
  void ReadRecordByNumber(std::int32_t n);
  std::int32_t GetReadAheadCount(std::int32_t n, std::uint8_t direction);
  // With lock an edit starts (writing/CursorWriting.h).
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record, bool lock = false);
  std::uint16_t GetNextRecord(std::span<std::uint8_t> record);
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> record);
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> record);
  std::int32_t GetBookmarkSize() const;
  void GetBookmark(std::span<std::uint8_t> bookmark) const;
  void ClearBookmark(std::span<std::uint8_t> bookmark) const;
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck);
  int CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  void RestorePosition(std::span<const std::uint8_t> bookmark, bool beforeFirst, bool afterLast);
  void SetToCursor(TDataCursor& other);
  std::uint16_t ReadRecordsForward(std::int32_t first, std::int32_t& count, std::span<std::uint8_t> records,
                                   std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadRecordsBackward(std::int32_t& count, std::span<std::uint8_t> records, bool moveToFront,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                        std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                        std::int32_t& count, bool keepPosition);
  void RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks);
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record);
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                         std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  void DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount, std::span<const std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records);

  // --- condition key ranges (ranges/CursorKeyRanges.h, which has the rest:
  //     KeyRanges(); the forwards' bodies are in DataCursor.cpp)

  void SetLowestKey(std::uint8_t* key) const;
  void SetHighestKey(std::uint8_t* key) const;

  // --- ranges (navigation/CursorRange.h; the forwards' bodies are in
  //     DataCursor.cpp). Keys are KeySize bytes of the active index.

  void SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount, const std::uint8_t* high,
                std::int32_t highFieldCount);
  void ResetRange();
  bool RangeActive() const;
  const std::uint8_t* RangeStartKey() const;
  const std::uint8_t* RangeEndKey() const;
  void ClearRange();

  // --- record writing (writing/CursorWriting.h; the forwards' bodies are in
  //     DataCursor.cpp). Record buffers are RecordSize bytes.

  void ClearRecordBuffer(std::span<std::uint8_t> record) const;
  void InitRecordDefaults(std::span<std::uint8_t> record);
  TMD5Digest CalcRecordHash(std::span<const std::uint8_t> record) const;
  void AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags);
  void ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags);
  void CancelRecord();
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition);
  void UnlockRecord(std::int32_t recordNo, bool localOnly);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(std::int32_t semaphore);
  bool UnlockSemaphore(std::int32_t semaphore);
  void FlushBuffers(const TFlushFlags& flags);
  void FlushOSBuffers();

  // --- full-text index (textindex/CursorTextIndex.h; the forwards' bodies
  //     are in DataCursor.cpp). Parameters load on first use and are saved
  //     at close when set; texts are UTF-8.

  void LoadTextIndexParams();
  const TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
  void SaveTextIndexParams();
  bool TextSearch(std::string_view fieldName, std::string_view text, std::string_view searchText);
  std::int32_t TextOccurs(std::string_view fieldName, std::string_view text, std::string_view searchText);

  // --- BLOB access (blobs/CursorBlobs.h; the forwards' bodies are in
  //     DataCursor.cpp). A BLOB field is named by its position in
  //     the cursor's field list, or with physical among the table's fields.

  std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                        std::uint8_t mode);
  void GetBlob(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical, std::int32_t& countRead,
               std::span<std::uint8_t> destination, std::int32_t offset);
  void PutBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
               std::span<const std::uint8_t> source, std::int32_t offset);
  void TruncateBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical, std::int32_t newSize);
  std::int32_t GetBlobSize(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical);
  void FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical);
  void FreeAllBlobs(bool all, bool localOnly);
  void FreeUnmodifiedBlobs(std::span<std::uint8_t> record);
  void OpenAllBlobs(std::span<std::uint8_t> record, bool physical);
  void SyncBlobHandles(std::span<std::uint8_t> record, bool takeNew, bool physical);
  bool SaveModifiedBlobs();

  // --- filters (filters/CursorFilters.h; the forwards' bodies are in
  //     DataCursor.cpp). The reference AddFilter gives is the
  //     filter's handle; the cursor owns the filter.

  using TFilterCallback =
      std::function<bool(void* data, std::uint16_t recordLength, const std::uint8_t* record, std::int32_t recordNo)>;
  TFilter& AddFilter(void* userData, const char* text, TFilterCallback callback, TExpToken* tree,
                     const TFilterFlags& flags = {});
  void DropFilter(TFilter* filter, bool localOnly);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  void ApplyFilter(TFilter& filter, TLocaleId locale, TExpressionBinding* columns);
  double GetLastFilterTime() const;

  // --- filter optimisation (filters/FilterOptimizer.h; the forwards'
  //     bodies are in DataCursor.cpp)

  TOptimizeLevel OptimizeExpression(TExpToken& node, bool estimateCosts);
  static TOptimizeLevel AndOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right);
  static TOptimizeLevel OrOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right);

  // --- optimize and copy (rebuild/CursorRebuild.h; the forwards' bodies
  //     close rebuild/CursorRebuild.cpp)

  std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted);
  void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes, bool progressWanted);

  // --- verify and repair (repair/CursorRepair.h; the forwards' bodies close
  //     repair/CursorRepair.cpp)

  bool RepairTable(const TRepairFlags& flags);

  // --- text import and export, table streams (transfer/CursorTransfer.h,
  //     transfer/TableStream.h; the forwards' bodies close
  //     transfer/CursorTransfer.cpp)

  std::int32_t ImportTable(const TTransferOptions& options);
  std::int32_t ExportTable(const TTransferOptions& options);
  std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode);
  void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted, TStreamMode mode);

  // --- alter table (alter/CursorAlter.h; the forwards' bodies close
  //     alter/CursorAlter.cpp)

  bool AlterTable(const TTableAttributes& attributes, const TTableDefinition& definition, const TAlterFlags& flags);
  static bool FieldDefChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);

  // --- upgrade of older tables (upgrade/CursorUpgrade.h; the forwards'
  //     bodies close upgrade/CursorUpgrade.cpp)

  void UpgradeTable(bool logWanted, bool stepProgressWanted);

  // --- components

  TCursorFields& Fields() const { return *FieldsPart; }
  TCursorBuffers& Buffers() const { return *BuffersPart; }
  TCursorKeys& Keys() const { return *KeysPart; }
  TCursorBTree& BTree() const { return *BTreePart; }
  TCursorDefinitions& Definitions() const { return *DefinitionsPart; }
  TCursorNavigation& Navigation() const { return *NavigationPart; }
  TCursorIndexes& Indexes() const { return *IndexesPart; }
  TCursorKeyRanges& KeyRanges() const { return *KeyRangesPart; }
  TCursorWriting& Writing() const { return *WritingPart; }
  TCursorTextIndex& TextIndex() const { return *TextIndexPart; }
  TCursorBlobs& Blobs() const { return *BlobsPart; }
  TCursorFilters& Filters() const { return *FiltersPart; }
  TCursorOptimizer& Optimizer() const { return *OptimizerPart; }
  TCursorRebuild& Rebuild() const { return *RebuildPart; }
  TCursorRepair& Repair() const { return *RepairPart; }
  TCursorTransfer& Transfer() const { return *TransferPart; }
  TCursorAlter& Alter() const { return *AlterPart; }
  TCursorUpgrade& Upgrade() const { return *UpgradePart; }

  // --- what the table's caches ask of the cursor

  bool StrictChangeDetection() const override;
  std::int32_t ReadAheadCount(std::uint8_t direction) override;
  std::int32_t BlobReadAheadCount() override;
  void LogMessage(std::string_view message) override { DoLogMessage(message); }

 private:
  friend class TCursorDefinitions;
  // Repaired definitions may change the record size the work buffers
  // were made for.
  friend class TCursorRepair;
  friend class TLocalCursor;
  friend class TRemoteCursor;

  // The local half of OpenCursor: all that follows the directory's opening
  // of the table.
  void OpenLocal();
  // The remote half's: the field list and work buffers of the table the
  // server described, on the index it stands on.
  void OpenRemote(std::uint8_t activeIndex, bool readOnly);
  void CreateWorkBuffers();
  void FreeWorkBuffers();
  // CloseCursor; forGood (the destructor's close) gives back only what
  // reaches outside the cursor (its table, holds, filters, BLOBs and work
  // buffers) and leaves the parts' own state to their destructors.
  void CloseCursor(std::uint8_t closeMode, bool forGood);

  std::uint32_t DataChangeCount = 0;
  std::uint32_t IndexChangeCount = 0;
  std::uint32_t BlobChangeCount = 0;
  // The table of each open BeginReadHold, innermost last (nullptr: the
  // cursor had no table then).
  std::vector<TDataTable*> ReadHolds;
  // The same for BeginWriteHold.
  std::vector<TDataTable*> WriteHolds;
  // Local or remote, chosen with the directory when the cursor is made:
  // the local half is one of the parts, a remote one is owned here.
  TCursorHalf* Half = nullptr;
  std::unique_ptr<TCursorHalf> RemoteHalf;

  // The parts, made together; the pointers below name them for the
  // front's inline forwards.
  std::unique_ptr<TCursorParts> Parts;
  TCursorFields* const FieldsPart;
  TCursorBuffers* const BuffersPart;
  TCursorKeys* const KeysPart;
  TCursorBTree* const BTreePart;
  TCursorDefinitions* const DefinitionsPart;
  TCursorNavigation* const NavigationPart;
  TCursorIndexes* const IndexesPart;
  TCursorKeyRanges* const KeyRangesPart;
  TCursorWriting* const WritingPart;
  TCursorTextIndex* const TextIndexPart;
  TCursorBlobs* const BlobsPart;
  TCursorFilters* const FiltersPart;
  TCursorOptimizer* const OptimizerPart;
  TCursorRebuild* const RebuildPart;
  TCursorRepair* const RepairPart;
  TCursorTransfer* const TransferPart;
  TCursorAlter* const AlterPart;
  TCursorUpgrade* const UpgradePart;
};

// One TDataCursor::BeginReadHold, ended with the object.
class TCursorReadHold {
 public:
  explicit TCursorReadHold(TDataCursor& cursor) : Cursor(cursor) { Cursor.BeginReadHold(); }
  ~TCursorReadHold() { Cursor.EndReadHold(); }
  TCursorReadHold(const TCursorReadHold&) = delete;
  TCursorReadHold& operator=(const TCursorReadHold&) = delete;

 private:
  TDataCursor& Cursor;
};

}  // namespace brisel
