// The remote half of a cursor (CursorHalf.h), declared for the files that
// define its operations: RemoteCursor.cpp has the cursor's own requests;
// operations of one kind may live in a file of their own (the table
// maintenance requests in RemoteTableOps.cpp). Internal to the cursor's
// folder.
//
// Every operation is one request through the session's link, built and
// read with the shared steps below:
//
//   TFieldWriter w = Begin();           // the twin's handle
//   WritePosition(w);                   // where the work depends on it
//   w.Int(n);                           // the operation's own fields
//   TFieldReader r = ...Call(REQUEST_SETTORECNO, w, false)...;
//   ReadState(r);                       // after work that may move it
//
// Between requests the client holds the position the last reply gave
// (bookmark, before-first, after-last) and sends it with every request
// that depends on it; the server's twin goes there first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/RemoteRecordBlock.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

class TBlobBuffer;
struct TBlobUpdate;
struct TRecordReply;
struct TFoundReply;

// A block of next or prior records stays near this size, however many
// records that is; each record travels with its result and the cursor
// state (below MaxFetchStateBytes), or from a server that knows them as a
// compact row. A SELECT's run brings as much of its first rows.
inline constexpr std::size_t RemoteReadAheadBytes = 256u << 10;
// A block that reads on where the last one, used up, left off in the same
// direction asks for four times its bytes, up to this: a long read takes
// few requests, and the first block of any read stays small.
inline constexpr std::size_t MaxReadAheadBytes = 1u << 20;

class TRemoteCursor final : public TCursorHalf {
 public:
  TRemoteCursor(TDataCursor& cursor, bool attach);
  // Frees the twin (not a statement's result cursor: its statement's).
  ~TRemoteCursor() override;
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  // --- opening

  void Open(bool inReply) override;
  // Before the open: the reply the open reads. On the open result cursor
  // of a statement that ran again: the state the run's reply carries, read
  // at once (no request), and the result's first rows when the run brought
  // them, which the reads from its start then take.
  void Attach(std::uint32_t handle, TFieldReader& reply) override;
  void Close() override;
  // The close that follows asks nothing: the twin goes with its statement.
  void LeaveTwin() override { Handle = 0; }
  std::int32_t GetServerVersion() const override;
  void Refresh() override;

  // --- position and counts (as the last reply gave them)

  std::int32_t GetRecNo() const override { return State.RecNo; }
  std::int32_t GetPhysicalRecNo() const override { return State.PhysicalRecNo; }
  std::int32_t GetRecordCount() const override { return State.RecordCount; }
  std::int32_t GetTotalRecordCount() const override { return State.TotalRecordCount; }

  // --- navigation and ranges

  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecNo(std::int32_t n) override;
  void SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount, const std::uint8_t* high,
                std::int32_t highFieldCount) override;
  void ResetRange() override;

  // --- reading and bookmarks

  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record, bool lock) override;
  std::uint16_t GetNextRecord(std::span<std::uint8_t> record) override;
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> record) override;
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> record) override;
  void GetBookmark(std::span<std::uint8_t> bookmark) const override;
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) override;
  void SetToCursor(TDataCursor& other) override;

  // --- record blocks

  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks) override;
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                        std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                        std::int32_t& count, bool keepPosition) override;
  void RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                          std::span<std::uint8_t> bookmarks) override;
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record) override;
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                         std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) override;
  void DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount, std::span<const std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records) override;

  // --- table files and information

  void CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(std::string_view newName) override;
  void GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) override;
  std::int64_t GetTableSize() const override;

  // --- indexes

  void SetIndexNumber(std::uint8_t n) override;
  void SetIndexName(std::string_view name) override;
  bool FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
               std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) override;
  bool Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
              std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values) override;
  void AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                       std::uint8_t dataLostWanted) override;
  void AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                         std::uint8_t dataLostWanted) override;
  void DeleteIndex(std::string_view name) override;
  void DeleteAllIndexes() override;

  // --- writing and locks

  void AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) override;
  void ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) override;
  void CancelRecord() override;
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition) override;
  void UnlockRecord(std::int32_t recordNo, bool localOnly) override;
  void LockTable() override;
  void UnlockTable() override;
  bool LockSemaphore(std::int32_t semaphore) override;
  bool UnlockSemaphore(std::int32_t semaphore) override;
  void FlushBuffers(const TFlushFlags& flags) override;
  void FlushOSBuffers() override;

  // --- full-text parameters

  void LoadTextIndexParams() override;
  void SaveTextIndexParams() override;

  // --- BLOBs

  std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                        std::uint8_t mode) override;
  void FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) override;
  void FreeAllBlobs(bool all, bool localOnly) override;
  bool SaveModifiedBlobs() override;

  // --- filters

  TFilter& AddFilter(void* userData, const char* text, TDataCursor::TFilterCallback callback, TExpToken* tree,
                     const TFilterFlags& flags) override;
  void DropFilter(TFilter* filter, bool localOnly) override;
  void ActivateFilter(TFilter* filter) override;
  void DeactivateFilter(TFilter* filter) override;

  // --- maintenance

  std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) override;
  void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                 bool progressWanted) override;
  bool RepairTable(const TRepairFlags& flags) override;
  bool AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition,
                  const TAlterFlags& flags) override;
  void UpgradeTable(bool logWanted, bool stepProgressWanted) override;

  // --- text files and table streams

  std::int32_t ImportTable(const TTransferOptions& options) override;
  std::int32_t ExportTable(const TTransferOptions& options) override;
  std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode) override;
  void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                      TStreamMode mode) override;

 private:
  // --- the shared steps of every request

  // 11280 naming the database and the table: no server twin to ask.
  [[noreturn]] void Unavailable() const;
  TRemoteSessionLink& Link() const;
  // A request's fields, starting with the twin's handle.
  TFieldWriter Begin() const;
  // The position the client holds: bookmark, before-first, after-last;
  // the twin is brought there.
  TCursorPosition TwinPosition();
  void WritePosition(TFieldWriter& w);
  // One exchange; changesData: the request is never sent twice. The
  // server's questions meanwhile are answered by Callback. Any request
  // drops the kept record block (the caller keeps a new one after).
  std::vector<std::uint8_t> Call(std::uint16_t code, const TFieldWriter& fields, bool changesData);
  // The same for a request that neither moves the twin nor changes a row
  // (a BLOB's opening or freeing): the kept block stays, and a read
  // between its rows costs the same wherever in the block it falls.
  std::vector<std::uint8_t> CallBesideBlock(std::uint16_t code, const TFieldWriter& fields, bool changesData = false);
  TRemoteSessionLink::TCallbackAnswer Callback(std::uint16_t kind, std::span<const std::uint8_t> fields);
  // The cursor state that ends a reply where the twin may have moved.
  void ReadState(TFieldReader& r);
  void TakeState(TCursorStateBlock state);
  // What the cursor's parts mirror of State (withCounts false: of its
  // position only).
  void ApplyState(bool withCounts = true);
  // Whether the server sends a fetch's rows in the compact form when asked.
  bool CompactRows() const;
  // Keeps the rows of a next request's reply (or a run's first rows).
  void KeepBlock(std::vector<std::uint8_t> rows, std::uint16_t code, bool compact);
  // The next kept row's state and record (a row that could not be read
  // leaves record as it was); its result.
  std::uint16_t TakeCompactRow(std::span<std::uint8_t> record);
  // A find's, locate's or bookmark's reply, its state taken.
  TFoundReply TakeFoundReply(const std::vector<std::uint8_t>& reply);
  // The state and the record of a record read; its result.
  std::uint16_t TakeRecordReply(TRecordReply reply, std::span<std::uint8_t> record);
  // After an append or a modify: the session's last autoinc value.
  void KeepLastAutoIncValue();
  // The table description (when the reply starts with one), the state
  // and the active index of an open or an attachment.
  void ReadOpenReply(TFieldReader& r);
  // The record as the server knows it: of the cursor's size, its open
  // BLOBs named by the server's handles.
  std::vector<std::uint8_t> ServedRecord(std::span<const std::uint8_t> record) const;
  // The BLOBs open on this side that record names and that were changed
  // (refused when the server holds no opening of one, or one is too large).
  std::vector<TBlobBuffer*> ChangedBlobs(std::span<const std::uint8_t> record) const;
  // A write's call; a refusal because the record is gone first takes the
  // server's counts.
  std::vector<std::uint8_t> CallRefreshingIfGone(std::uint16_t code, const TFieldWriter& w);
  // The changed BLOBs as an insert or an edit sends them.
  static std::vector<TBlobUpdate> BlobUpdates(const std::vector<TBlobBuffer*>& changed);
  // After the write that carried them: no longer changed.
  static void BlobsSaved(const std::vector<TBlobBuffer*>& changed);
  // A record of the reply into record: cut to its size or filled with 0.
  static void CopyRecord(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> record);
  // Next or prior record, from the kept block when it holds the answer.
  std::uint16_t Fetch(std::uint16_t code, std::span<std::uint8_t> record);
  std::int32_t RecordSize() const;
  // A read of a record block: request writes the code's request for the
  // count wanted (none: the count only).
  std::uint16_t ReadBlock(std::uint16_t code, const std::function<void(TFieldWriter&, std::int32_t)>& request,
                          std::int32_t& count, std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks);
  // A refresh's or deletion's request: count records and their bookmarks
  // (std::length_error when the spans hold fewer).
  TFieldWriter BlockRequest(std::int32_t count, std::span<const std::uint8_t> records,
                            std::span<const std::uint8_t> bookmarks) const;
  // An insert or update of a record block.
  void ChangeBlock(std::uint16_t code, std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                   std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  // Drops, activates or deactivates the server's filter of filter.
  void FilterRequest(std::uint16_t code, const TFilter* filter);

  // --- the steps of the table operations (RemoteTableOps.cpp)

  // What a client checks before a table is rebuilt: the transaction
  // committed, the cursor closed and exclusive, the table writable.
  void CheckRebuild(bool writes) const;
  // The same before an index is added (withCommit) or deleted on the open
  // cursor.
  void CheckIndexChange(bool withCommit) const;
  // A request's fields up to the position the client holds.
  TFieldWriter PositionRequest();
  // A semaphore locked or released on the server: whether it was.
  bool SemaphoreCall(std::uint16_t code, std::int32_t semaphore);
  void ReadStateOf(const std::vector<std::uint8_t>& reply);
  void AddIndex(std::uint16_t code, const TIndexDefinition& definition, bool progress, bool dataLost);
  std::int32_t TransferTable(std::uint16_t code, const TTransferOptions& options);
  // A stream load's exchange, and the cursor's answer about a record the
  // server could not apply.
  std::vector<std::uint8_t> LoadCall(const TFieldWriter& fields);
  std::vector<std::uint8_t> RecordErrorAnswer(TFieldReader& r);

  TDataCursor& Cursor;
  std::uint32_t Handle = 0;
  bool Attached = false;
  // The statement reply an attached cursor's open reads.
  TFieldReader* PendingReply = nullptr;
  // The kept reply of a next or prior request, and that request's code.
  TRemoteRecordBlock Block;
  std::uint16_t BlockCode = 0;
  // The bytes the kept block was asked for.
  std::size_t AskedBytes = RemoteReadAheadBytes;
  // The kept rows are compact ones, and the counts the last of them gave.
  bool BlockCompact = false;
  std::optional<TRowCounts> BlockCounts;
  // The twin read ahead of the client: a request without the client's
  // position must bring it back first.
  bool TwinAhead = false;
  // The kept block is a run's first rows, none of them read yet: the
  // cursor stands before the first row, and a move there asks nothing.
  bool BlockFromBegin = false;
  // The server's handle of each filter this side keeps.
  std::map<const TFilter*, std::uint32_t> FilterHandles;
  // The cursor state of the last reply; a closed cursor's stands before
  // the first record of none.
  static TCursorStateBlock ClosedState() { return {.Position = {.BeforeFirst = true}}; }
  TCursorStateBlock State = ClosedState();
};

}  // namespace brisel
