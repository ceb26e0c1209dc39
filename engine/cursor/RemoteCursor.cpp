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

#include "engine/cursor/RemoteCursor.h"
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

TRemoteCursor::TRemoteCursor(TDataCursor& cursor, bool attach) : Cursor(cursor) {
  if (!attach) Unavailable();
}

void TRemoteCursor::Open(bool /*inReply*/) { Unavailable(); }

std::int32_t TRemoteCursor::GetServerVersion() const { Unavailable(); }

void TRemoteCursor::Refresh() { Unavailable(); }

void TRemoteCursor::SetToBegin() { Unavailable(); }

void TRemoteCursor::SetToEnd() { Unavailable(); }

bool TRemoteCursor::SetToRecNo(std::int32_t /*n*/) { Unavailable(); }

void TRemoteCursor::SetRange(bool /*keySources*/, const std::uint8_t* /*low*/, std::int32_t /*lowFieldCount*/,
                             const std::uint8_t* /*high*/, std::int32_t /*highFieldCount*/) {
  Unavailable();
}

void TRemoteCursor::ResetRange() { Unavailable(); }

std::uint16_t TRemoteCursor::GetCurrentRecord(std::span<std::uint8_t> /*record*/, bool /*lock*/) { Unavailable(); }

std::uint16_t TRemoteCursor::GetNextRecord(std::span<std::uint8_t> /*record*/) { Unavailable(); }

std::uint16_t TRemoteCursor::GetPriorRecord(std::span<std::uint8_t> /*record*/) { Unavailable(); }

std::uint16_t TRemoteCursor::CloneCurrentRecord(std::span<std::uint8_t> /*record*/) { Unavailable(); }

void TRemoteCursor::GetBookmark(std::span<std::uint8_t> bookmark) const {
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

bool TRemoteCursor::SetToBookmark(std::span<const std::uint8_t> /*bookmark*/, bool /*nearest*/,
                                  bool /*skipChangeCheck*/) {
  Unavailable();
}

void TRemoteCursor::SetToCursor(TDataCursor& /*other*/) { Unavailable(); }

std::uint16_t TRemoteCursor::ReadFirstRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                                  std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

std::uint16_t TRemoteCursor::ReadNextRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                                 std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

std::uint16_t TRemoteCursor::ReadPriorRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                                  std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

std::uint16_t TRemoteCursor::ReadLastRecordBlock(std::int32_t& /*count*/, std::span<std::uint8_t> /*records*/,
                                                 std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

std::uint16_t TRemoteCursor::ReadAbsoluteRecordBlock(std::int32_t /*sequence*/, std::int32_t& /*count*/,
                                                     std::span<std::uint8_t> /*records*/,
                                                     std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

std::uint16_t TRemoteCursor::ReadBookmarkRecordBlock(std::int32_t /*skipCount*/,
                                                     std::span<const std::uint8_t> /*bookmark*/,
                                                     std::span<std::uint8_t> /*records*/,
                                                     std::span<std::uint8_t> /*bookmarks*/, std::int32_t& /*count*/,
                                                     bool /*keepPosition*/) {
  Unavailable();
}

void TRemoteCursor::RefreshRecordBlock(std::int32_t /*count*/, std::span<std::uint8_t> /*records*/,
                                       std::span<std::uint8_t> /*bookmarks*/) {
  Unavailable();
}

void TRemoteCursor::AddRecordBlock(std::int32_t& /*count*/, std::span<const std::uint8_t> /*fieldValues*/,
                                   std::span<std::uint8_t> /*bookmark*/, std::span<std::uint8_t> /*record*/) {
  Unavailable();
}

void TRemoteCursor::UpdateRecordBlock(std::int32_t& /*count*/, std::span<const std::uint8_t> /*fieldValues*/,
                                      std::span<std::uint8_t> /*bookmark*/, std::span<std::uint8_t> /*record*/) {
  Unavailable();
}

void TRemoteCursor::DeleteRecordBlock(std::int32_t /*count*/, std::int32_t& /*doneCount*/,
                                      std::span<const std::uint8_t> /*bookmarks*/,
                                      std::span<std::uint8_t> /*records*/) {
  Unavailable();
}

void TRemoteCursor::CreateTable(const TTableAttributes& /*attributes*/, TTableDefinition& /*definition*/) {
  Unavailable();
}

void TRemoteCursor::DeleteTable() { Unavailable(); }

void TRemoteCursor::EmptyTable() { Unavailable(); }

void TRemoteCursor::RenameTable(std::string_view /*newName*/) { Unavailable(); }

void TRemoteCursor::GetDataHeader(TTableHeader& /*header*/, std::string& password, std::size_t /*maxPasswordLength*/) {
  password.clear();
  Unavailable();
}

std::int64_t TRemoteCursor::GetTableSize() const {
  if (Cursor.Table() == nullptr) return 0;
  Unavailable();
}

void TRemoteCursor::SetIndexName(std::string_view name) {
  const TCursorKeys& keys = Cursor.Keys();
  if (keys.ActiveIndex() != TDataCursor::RecordOrder && CompareShortText(keys.IndexName(), name) == 0) return;
  Unavailable();
}

bool TRemoteCursor::FindKey(bool /*isKeyBuffer*/, const std::uint8_t* /*keyOrRecord*/,
                            std::span<std::uint8_t> /*record*/, std::int32_t /*fieldCount*/, bool /*nearest*/,
                            std::uint16_t /*partialLength*/) {
  Unavailable();
}

bool TRemoteCursor::Locate(std::uint16_t /*fieldCount*/, std::span<const std::int16_t> /*fieldNumbers*/,
                           std::span<std::uint8_t> /*record*/, std::uint16_t /*partialLength*/,
                           bool /*caseInsensitive*/, const std::uint8_t* /*values*/) {
  Unavailable();
}

void TRemoteCursor::AddPrimaryIndex(TIndexDefinition& definition, bool /*discardSilently*/,
                                    std::uint8_t /*progressWanted*/, std::uint8_t /*dataLostWanted*/) {
  CheckIndexChange(true);
  // The primary index is always unique.
  definition.Unique = true;
  Unavailable();
}

void TRemoteCursor::AddSecondaryIndex(TIndexDefinition& /*definition*/, bool /*discardSilently*/,
                                      std::uint8_t /*progressWanted*/, std::uint8_t /*dataLostWanted*/) {
  CheckIndexChange(true);
  Unavailable();
}

void TRemoteCursor::DeleteIndex(std::string_view /*name*/) {
  CheckIndexChange(false);
  Unavailable();
}

void TRemoteCursor::DeleteAllIndexes() {
  CheckIndexChange(false);
  Unavailable();
}

void TRemoteCursor::AppendRecord(std::span<std::uint8_t> /*record*/, const TInsertFlags& /*flags*/) { Unavailable(); }

void TRemoteCursor::ModifyRecord(std::span<std::uint8_t> /*record*/, const TModifyFlags& /*flags*/) { Unavailable(); }

void TRemoteCursor::CancelRecord() { Unavailable(); }

void TRemoteCursor::DeleteRecord(std::span<std::uint8_t> /*record*/, bool /*reposition*/) { Unavailable(); }

void TRemoteCursor::UnlockRecord(std::int32_t recordNo, bool localOnly) {
  if (!localOnly) Unavailable();
  Cursor.Writing().UnlockRecord(recordNo);
}

void TRemoteCursor::LockTable() { Unavailable(); }

void TRemoteCursor::UnlockTable() { Unavailable(); }

bool TRemoteCursor::LockSemaphore(std::int32_t /*semaphore*/) { Unavailable(); }

bool TRemoteCursor::UnlockSemaphore(std::int32_t /*semaphore*/) { Unavailable(); }

void TRemoteCursor::FlushBuffers(bool /*force*/, bool /*trim*/, bool /*blobHeader*/, bool /*indexHeader*/,
                                 bool /*dataHeader*/) {
  Unavailable();
}

void TRemoteCursor::FlushOSBuffers() { Unavailable(); }

void TRemoteCursor::LoadTextIndexParams() { Unavailable(); }

void TRemoteCursor::SaveTextIndexParams() {
  // Parameters are saved into an open table only.
  if (Cursor.Table() == nullptr) return;
  Unavailable();
}

std::int32_t TRemoteCursor::OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                                     std::uint8_t mode) {
  if (!flags.LocalOnly) Unavailable();
  return Cursor.Blobs().OpenBlob(fieldNo, record, flags, mode);
}

void TRemoteCursor::FreeBlob(std::int32_t /*fieldNo*/, std::span<std::uint8_t> /*record*/, bool /*internal*/,
                             bool /*physical*/) {
  Unavailable();
}

void TRemoteCursor::FreeAllBlobs(bool all, bool localOnly) {
  if (!localOnly) Unavailable();
  Cursor.Blobs().FreeAllBlobs(all);
}

bool TRemoteCursor::SaveModifiedBlobs() { Unavailable(); }

TFilter& TRemoteCursor::AddFilter(void* /*userData*/, const char* text, bool /*noPartialCompare*/,
                                  bool /*caseInsensitive*/, bool /*estimateCosts*/, bool /*dependent*/,
                                  TDataCursor::TFilterCallback callback, bool ownsExpression, TExpToken* tree) {
  // A tree handed over without a text is the cursor's to free.
  const std::unique_ptr<TExpToken> owned(text == nullptr && ownsExpression ? tree : nullptr);
  if (text == nullptr && tree == nullptr && !callback)
    Cursor.RaiseError(BRISEL_INVALIDFILTER,
                      {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
  Unavailable();
}

void TRemoteCursor::DropFilter(TFilter* filter, bool localOnly) {
  if (!localOnly) Unavailable();
  Cursor.Filters().DropFilter(filter);
}

void TRemoteCursor::ActivateFilter(TFilter* /*filter*/) { Unavailable(); }

void TRemoteCursor::DeactivateFilter(TFilter* /*filter*/) { Unavailable(); }

std::int32_t TRemoteCursor::OptimizeTable(std::string_view /*indexName*/, bool /*noBackup*/, bool /*progressWanted*/) {
  CheckRebuild(true);
  Unavailable();
}

void TRemoteCursor::CopyTable(std::string_view /*databaseName*/, std::string_view /*tableName*/, bool /*copyIndexes*/,
                              bool /*progressWanted*/) {
  Cursor.Definitions().CommitBeforeMaintenance();
  Unavailable();
}

bool TRemoteCursor::RepairTable(const TRepairFlags& flags) {
  CheckRebuild(!flags.VerifyOnly);
  Unavailable();
}

bool TRemoteCursor::AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition,
                               bool /*noBackup*/, bool /*progressWanted*/, bool /*dataLostWanted*/) {
  CheckRebuild(true);
  TTableAttributes attributes = givenAttributes;
  attributes.IndexPageSize = (attributes.IndexPageSize + 7) / 8 * 8;
  attributes.BlobBlockSize = (attributes.BlobBlockSize + 7) / 8 * 8;
  TTableDefinition definition = givenDefinition;
  Cursor.Definitions().CheckTableDefinition(attributes, definition, false);
  Unavailable();
}

void TRemoteCursor::UpgradeTable(bool /*logWanted*/, bool /*stepProgressWanted*/) {
  CheckRebuild(true);
  Unavailable();
}

std::int32_t TRemoteCursor::ImportTable(const TTransferOptions& /*options*/) { Unavailable(); }

std::int32_t TRemoteCursor::ExportTable(const TTransferOptions& /*options*/) { Unavailable(); }

std::vector<std::uint8_t> TRemoteCursor::SaveToStream(bool /*progressWanted*/, TStreamMode /*mode*/) { Unavailable(); }

void TRemoteCursor::LoadFromStream(std::span<const std::uint8_t> /*block*/, bool /*further*/, bool /*progressWanted*/,
                                   TStreamMode /*mode*/) {
  Unavailable();
}

void TRemoteCursor::Unavailable() const {
  Cursor.RaiseError(BRISEL_REMOTECONNECT,
                    {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
}

void TRemoteCursor::CheckRebuild(bool writes) const {
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  if (writes) Cursor.Definitions().CheckWritable();
}

void TRemoteCursor::CheckIndexChange(bool withCommit) const {
  if (withCommit) Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckExclusive();
  Cursor.Definitions().CheckWritable();
}

std::unique_ptr<TCursorHalf> MakeRemoteCursorHalf(TDataCursor& cursor, bool attach) {
  return std::make_unique<TRemoteCursor>(cursor, attach);
}

}  // namespace brisel
