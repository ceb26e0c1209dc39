// The remote half of a cursor (CursorHalf.h): the one place where a cursor
// of a remote database does its work, through the server's twin of it.
//
// Until the remote session exists there is no twin to ask: every operation
// first makes the checks a client makes before it sends a request (the
// same the local half makes up front, so that a remote cursor reports them
// alike), then raises 11280 naming the database and the table. localOnly
// calls do this process's share (the cursor's own lists of filters and
// BLOBs) as the local half does.
#include <algorithm>
#include <stdexcept>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

class TRemoteCursor final : public TCursorHalf {
 public:
  TRemoteCursor(TDataCursor& cursor, bool attach) : Cursor(cursor) {
    if (!attach) Unavailable();
  }

  // --- opening

  void Open(bool /*inReply*/) override { Unavailable(); }
  std::int32_t GetServerVersion() const override { Unavailable(); }
  void Refresh() override { Unavailable(); }

  // --- navigation and ranges

  void SetToBegin() override { Unavailable(); }
  void SetToEnd() override { Unavailable(); }
  bool SetToRecNo(std::int32_t /*n*/) override { Unavailable(); }
  void SetRange(bool /*keySources*/, const std::uint8_t* /*low*/, std::int32_t /*lowFieldCount*/,
                const std::uint8_t* /*high*/, std::int32_t /*highFieldCount*/) override {
    Unavailable();
  }
  void ResetRange() override { Unavailable(); }

  // --- reading and bookmarks

  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> /*record*/, bool /*lock*/) override { Unavailable(); }
  std::uint16_t GetNextRecord(std::span<std::uint8_t> /*record*/) override { Unavailable(); }
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> /*record*/) override { Unavailable(); }
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> /*record*/) override { Unavailable(); }
  void GetBookmark(std::span<std::uint8_t> bookmark) const override {
    // In record order a bookmark is the record number the client holds;
    // only a key comes from the server.
    const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
    if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
    std::fill(bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
    if (Cursor.Keys().ActiveIndex() == TDataCursor::RecordOrder) {
      StoreInt32(bookmark.data(), Cursor.Navigation().PhysicalRecordNo());
      return;
    }
    Unavailable();
  }
  bool SetToBookmark(std::span<const std::uint8_t> /*bookmark*/, bool /*nearest*/, bool /*skipChangeCheck*/) override {
    Unavailable();
  }
  void SetToCursor(TDataCursor& /*other*/) override { Unavailable(); }

  // --- record blocks

  std::uint16_t ReadFirstRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                     std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  std::uint16_t ReadNextRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                    std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  std::uint16_t ReadPriorRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                     std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  std::uint16_t ReadLastRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                    std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t /*sequence*/, std::int32_t& /*count*/,
                                        std::span<std::uint8_t> /*records*/,
                                        std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t /*skipCount*/, std::span<const std::uint8_t> /*bookmark*/,
                                        std::span<std::uint8_t> /*records*/, std::span<std::uint8_t> /*bookmarks*/,
                                        std::int32_t& /*count*/, bool /*keepPosition*/) override {
    Unavailable();
  }
  void RefreshRecordBlock(std::int32_t /*count*/, std::span<std::uint8_t> /*records*/,
                          std::span<std::uint8_t> /*bookmarks*/) override {
    Unavailable();
  }
  void AddRecordBlock(std::int32_t& /*count*/, std::span<const std::uint8_t> /*fieldValues*/,
                      std::span<std::uint8_t> /*bookmark*/, std::span<std::uint8_t> /*record*/) override {
    Unavailable();
  }
  void UpdateRecordBlock(std::int32_t& /*count*/, std::span<const std::uint8_t> /*fieldValues*/,
                         std::span<std::uint8_t> /*bookmark*/, std::span<std::uint8_t> /*record*/) override {
    Unavailable();
  }
  void DeleteRecordBlock(std::int32_t /*count*/, std::int32_t& /*doneCount*/,
                         std::span<const std::uint8_t> /*bookmarks*/, std::span<std::uint8_t> /*records*/) override {
    Unavailable();
  }

  // --- table files and information

  void CreateTable(const TTableAttributes& /*attributes*/, TTableDefinition& /*definition*/) override { Unavailable(); }
  void DeleteTable() override { Unavailable(); }
  void EmptyTable() override { Unavailable(); }
  void RenameTable(std::string_view /*newName*/) override { Unavailable(); }
  void GetDataHeader(TTableHeader& /*header*/, std::string& password, std::size_t /*maxPasswordLength*/) override {
    password.clear();
    Unavailable();
  }
  std::int64_t GetTableSize() const override {
    if (Cursor.Table() == nullptr) return 0;
    Unavailable();
  }

  // --- indexes

  void SetIndexName(std::string_view name) override {
    const TCursorKeys& keys = Cursor.Keys();
    if (keys.ActiveIndex() != TDataCursor::RecordOrder && CompareShortText(keys.IndexName(), name) == 0) return;
    Unavailable();
  }
  bool FindKey(bool /*isKeyBuffer*/, const std::uint8_t* /*keyOrRecord*/, std::span<std::uint8_t> /*record*/,
               std::int32_t /*fieldCount*/, bool /*nearest*/, std::uint16_t /*partialLength*/) override {
    Unavailable();
  }
  bool Locate(std::uint16_t /*fieldCount*/, std::span<const std::int16_t> /*fieldNumbers*/,
              std::span<std::uint8_t> /*record*/, std::uint16_t /*partialLength*/, bool /*caseInsensitive*/,
              const std::uint8_t* /*values*/) override {
    Unavailable();
  }
  void AddPrimaryIndex(TIndexDefinition& definition, bool /*discardSilently*/, std::uint8_t /*progressWanted*/,
                       std::uint8_t /*dataLostWanted*/) override {
    CheckIndexChange(true);
    // The primary index is always unique.
    definition.Unique = true;
    Unavailable();
  }
  void AddSecondaryIndex(TIndexDefinition& /*definition*/, bool /*discardSilently*/, std::uint8_t /*progressWanted*/,
                         std::uint8_t /*dataLostWanted*/) override {
    CheckIndexChange(true);
    Unavailable();
  }
  void DeleteIndex(std::string_view /*name*/) override {
    CheckIndexChange(false);
    Unavailable();
  }
  void DeleteAllIndexes() override {
    CheckIndexChange(false);
    Unavailable();
  }

  // --- writing and locks

  void AppendRecord(std::span<std::uint8_t> /*record*/, const TInsertFlags& /*flags*/) override { Unavailable(); }
  void ModifyRecord(std::span<std::uint8_t> /*record*/, const TModifyFlags& /*flags*/) override { Unavailable(); }
  void CancelRecord() override { Unavailable(); }
  void DeleteRecord(std::span<std::uint8_t> /*record*/, bool /*reposition*/) override { Unavailable(); }
  void UnlockRecord(std::int32_t recordNo, bool localOnly) override {
    if (!localOnly) Unavailable();
    Cursor.Writing().UnlockRecord(recordNo);
  }
  void LockTable() override { Unavailable(); }
  void UnlockTable() override { Unavailable(); }
  bool LockSemaphore(std::int32_t /*semaphore*/) override { Unavailable(); }
  bool UnlockSemaphore(std::int32_t /*semaphore*/) override { Unavailable(); }
  void FlushBuffers(bool /*force*/, bool /*trim*/, bool /*blobHeader*/, bool /*indexHeader*/,
                    bool /*dataHeader*/) override {
    Unavailable();
  }
  void FlushOSBuffers() override { Unavailable(); }

  // --- full-text parameters

  void LoadTextIndexParams() override { Unavailable(); }
  void SaveTextIndexParams() override {
    // Parameters are saved into an open table only.
    if (Cursor.Table() == nullptr) return;
    Unavailable();
  }

  // --- BLOBs

  std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                        std::uint8_t mode) override {
    if (!flags.LocalOnly) Unavailable();
    return Cursor.Blobs().OpenBlob(fieldNo, record, flags, mode);
  }
  void FreeBlob(std::int32_t /*fieldNo*/, std::span<std::uint8_t> /*record*/, bool /*internal*/,
                bool /*physical*/) override {
    Unavailable();
  }
  void FreeAllBlobs(bool all, bool localOnly) override {
    if (!localOnly) Unavailable();
    Cursor.Blobs().FreeAllBlobs(all);
  }
  bool SaveModifiedBlobs() override { Unavailable(); }

  // --- filters

  TFilter& AddFilter(void* /*userData*/, const char* text, bool /*noPartialCompare*/, bool /*caseInsensitive*/,
                     bool /*estimateCosts*/, bool /*dependent*/, TDataCursor::TFilterCallback callback,
                     bool ownsExpression, TExpToken* tree) override {
    // A tree handed over without a text is the cursor's to free.
    const std::unique_ptr<TExpToken> owned(text == nullptr && ownsExpression ? tree : nullptr);
    if (text == nullptr && tree == nullptr && !callback)
      Cursor.RaiseError(BRISEL_INVALIDFILTER,
                        {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
    Unavailable();
  }
  void DropFilter(TFilter* filter, bool localOnly) override {
    if (!localOnly) Unavailable();
    Cursor.Filters().DropFilter(filter);
  }
  void ActivateFilter(TFilter* /*filter*/) override { Unavailable(); }
  void DeactivateFilter(TFilter* /*filter*/) override { Unavailable(); }

  // --- maintenance

  std::int32_t OptimizeTable(std::string_view /*indexName*/, bool /*noBackup*/, bool /*progressWanted*/) override {
    CheckRebuild(true);
    Unavailable();
  }
  void CopyTable(std::string_view /*databaseName*/, std::string_view /*tableName*/, bool /*copyIndexes*/,
                 bool /*progressWanted*/) override {
    Cursor.Definitions().CommitBeforeMaintenance();
    Unavailable();
  }
  bool RepairTable(const TRepairFlags& flags) override {
    CheckRebuild(!flags.VerifyOnly);
    Unavailable();
  }
  bool AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition, bool /*noBackup*/,
                  bool /*progressWanted*/, bool /*dataLostWanted*/) override {
    CheckRebuild(true);
    TTableAttributes attributes = givenAttributes;
    attributes.IndexPageSize = (attributes.IndexPageSize + 7) / 8 * 8;
    attributes.BlobBlockSize = (attributes.BlobBlockSize + 7) / 8 * 8;
    TTableDefinition definition = givenDefinition;
    Cursor.Definitions().CheckTableDefinition(attributes, definition, false);
    Unavailable();
  }
  void UpgradeTable(bool /*logWanted*/, bool /*stepProgressWanted*/) override {
    CheckRebuild(true);
    Unavailable();
  }

  // --- text files and table streams

  std::int32_t ImportTable(const TTransferOptions& /*options*/) override { Unavailable(); }
  std::int32_t ExportTable(const TTransferOptions& /*options*/) override { Unavailable(); }
  std::vector<std::uint8_t> SaveToStream(bool /*progressWanted*/, TStreamMode /*mode*/) override { Unavailable(); }
  void LoadFromStream(std::span<const std::uint8_t> /*block*/, bool /*further*/, bool /*progressWanted*/,
                      TStreamMode /*mode*/) override {
    Unavailable();
  }

 private:
  // There is no server to take the request yet.
  [[noreturn]] void Unavailable() const {
    Cursor.RaiseError(BRISEL_REMOTECONNECT,
                      {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
  }
  // What a client checks before a table is rebuilt: the transaction
  // committed, the cursor closed and exclusive, the table writable.
  void CheckRebuild(bool writes) const {
    Cursor.Definitions().CommitBeforeMaintenance();
    Cursor.Definitions().CheckClosed();
    Cursor.Definitions().CheckExclusive();
    if (writes) Cursor.Definitions().CheckWritable();
  }
  // The same before an index is added (withCommit) or deleted on the open
  // cursor.
  void CheckIndexChange(bool withCommit) const {
    if (withCommit) Cursor.Definitions().CommitBeforeMaintenance();
    Cursor.Definitions().CheckExclusive();
    Cursor.Definitions().CheckWritable();
  }

  TDataCursor& Cursor;
};

}  // namespace

std::unique_ptr<TCursorHalf> MakeRemoteCursorHalf(TDataCursor& cursor, bool attach) {
  return std::make_unique<TRemoteCursor>(cursor, attach);
}

}  // namespace brisel
