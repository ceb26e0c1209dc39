// The local half of a cursor: each operation goes to the component that
// does the work on this process's table files (CursorHalf.h). It holds no
// state of its own, so the cursor keeps it among its parts (CursorParts.h)
// instead of in an allocation of its own. Only the front's sources include
// this. Not safe for concurrent use (the cursor's).
#pragma once

#include <stdexcept>
#include <utility>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/alter/CursorAlter.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/cursor/repair/CursorRepair.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/upgrade/CursorUpgrade.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/storage/engine/EngineSettings.h"

namespace brisel {

// Results, reference parameters and exceptions of the parts pass through unchanged, since no
// method here catches or translates anything. Navigation and reading are reached through
// references bound in the constructor; the other parts are asked from the cursor's accessors at
// each call, so they need not be in place when this object is made. A new operation belongs in the
// part that does the work, with only its forwarding here.
class TLocalCursor final : public TCursorHalf {
 public:
  // navigation, reading: the cursor's parts, held here so that an operation
  // reaches its part in one step (the front's accessors are not set yet
  // while the parts are made).
  TLocalCursor(TDataCursor& cursor, TCursorNavigation& navigation, TCursorReading& reading)
      : Cursor(cursor), Navigation(navigation), ReadingPart(reading) {}

  // --- opening

  void Open(bool /*inReply*/) override { Cursor.OpenLocal(); }
  // The table opened through Cursor.OpenLocal is not closed by this call; code that closes a
  // cursor can't count on this half to release anything.
  void Close() override {}
  // Throws instead of doing nothing, so that a cursor of the wrong kind shows up at once as a
  // programming error. Neither the handle nor the reply is read before that.
  void Attach(std::uint32_t /*handle*/, TFieldReader& /*reply*/) override {
    throw std::logic_error("a cursor of this process has no server twin to attach");
  }
  // There is no server to ask, so the engine's own version constant stands in and the answer is
  // the same for each local cursor.
  std::int32_t GetServerVersion() const override { return EngineVersionNumber; }
  // The sync that comes with taking the read lock is what does the refreshing. The lock itself is
  // not needed afterwards and is given back at once, so a caller that goes on to read has no lock
  // left over from here.
  void Refresh() override {
    Cursor.ReadLockAndSync();
    Cursor.ReadUnlock();
  }

  // --- position and counts

  std::int32_t GetRecNo() const override { return Navigation.GetRecNo(); }
  std::int32_t GetPhysicalRecNo() const override { return Navigation.GetPhysicalRecNo(); }
  std::int32_t GetRecordCount() const override { return Navigation.GetRecordCount(); }
  std::int32_t GetTotalRecordCount() const override { return Navigation.GetTotalRecordCount(); }

  // --- navigation and ranges

  void SetToBegin() override { Navigation.SetToBegin(); }
  void SetToEnd() override { Navigation.SetToEnd(); }
  bool SetToRecNo(std::int32_t n) override { return Navigation.SetToRecNo(n); }
  void SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount, const std::uint8_t* high,
                std::int32_t highFieldCount) override {
    // The range belongs to the navigation part, which is why it is reached through Navigation and
    // not through an accessor of the cursor. low and high come without a length, so each buffer
    // has to hold what its field count and keySources call for.
    Navigation.Range().SetRange(keySources, low, lowFieldCount, high, highFieldCount);
  }
  void ResetRange() override { Navigation.Range().ResetRange(); }

  // --- reading and bookmarks

  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record, bool lock) override {
    // Locking is the writing part's work, so the flag chooses the part: with lock true the record
    // comes through Writing, with false through Reading, whose method has no lock parameter at
    // all. A change to how the current record is read may therefore have to be made in both
    // places.
    if (lock) return Cursor.Writing().GetCurrentRecord(record, true);
    return Reading().GetCurrentRecord(record);
  }
  std::uint16_t GetNextRecord(std::span<std::uint8_t> record) override { return Reading().GetNextRecord(record); }
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> record) override { return Reading().GetPriorRecord(record); }
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> record) override {
    return Reading().CloneCurrentRecord(record);
  }
  // This can be const although the reading part is used through a non-const reference, because
  // Reading() hands one out from a const method.
  void GetBookmark(std::span<std::uint8_t> bookmark) const override { Reading().GetBookmark(bookmark); }
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) override {
    return Reading().SetToBookmark(bookmark, nearest, skipChangeCheck);
  }
  // Works from the other cursor's navigation and buffers, taken through its accessors, so that
  // cursor must be completely made before it is passed in here.
  void SetToCursor(TDataCursor& other) override { Reading().SetToCursor(other.Navigation(), other.Buffers()); }

  // --- record blocks

  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override {
    // count goes by reference through the block reads, so whatever the reading part stores in it
    // reaches the caller directly. The caller has to use the count as it stands after the call.
    return Reading().ReadFirstRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override {
    return Reading().ReadNextRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override {
    return Reading().ReadPriorRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override {
    return Reading().ReadLastRecordBlock(count, records, bookmarks);
  }
  // sequence is handed on as it came, with no range check or adjustment at this level.
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks) override {
    return Reading().ReadAbsoluteRecordBlock(sequence, count, records, bookmarks);
  }
  // bookmark is the input and is not changed, while bookmarks is a buffer to be written. Unlike in
  // the other block reads, count comes after the buffers here, so take care with the argument
  // order.
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                        std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                        std::int32_t& count, bool keepPosition) override {
    return Reading().ReadBookmarkRecordBlock(skipCount, bookmark, records, bookmarks, count, keepPosition);
  }
  void RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                          std::span<std::uint8_t> bookmarks) override {
    Reading().RefreshRecordBlock(count, records, bookmarks);
  }
  // The block operations that add, update and delete go to the reading part as well, not to
  // Writing, which handles the single-record forms. A rule that must hold for each write has to be
  // looked for along both paths.
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record) override {
    Reading().AddRecordBlock(count, fieldValues, bookmark, record);
  }
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                         std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) override {
    Reading().UpdateRecordBlock(count, fieldValues, bookmark, record);
  }
  // count is passed by value and stays the caller's request; progress comes back separately in
  // doneCount.
  void DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount, std::span<const std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records) override {
    Reading().DeleteRecordBlock(count, doneCount, bookmarks, records);
  }

  // --- table files and information

  void CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) override {
    // attributes are read-only, but definition is passed on as modifiable, so a caller should not
    // assume that it is unchanged after the call.
    Cursor.Definitions().CreateTable(attributes, definition);
  }
  void DeleteTable() override { Cursor.Definitions().DeleteTable(); }
  // Emptying goes to the rebuild part, together with OptimizeTable and CopyTable, while creating,
  // deleting and renaming go to Definitions.
  void EmptyTable() override { Cursor.Rebuild().EmptyTable(); }
  void RenameTable(std::string_view newName) override { Cursor.Definitions().RenameTable(newName); }
  void GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) override {
    Cursor.Definitions().GetDataHeader(header, password, maxPasswordLength);
  }
  std::int64_t GetTableSize() const override { return Cursor.Definitions().GetTableSize(); }

  // --- indexes

  void SetIndexNumber(std::uint8_t n) override { Cursor.Indexes().SetIndexNumber(n); }
  void SetIndexName(std::string_view name) override { Cursor.Indexes().SetIndexName(name); }
  // isKeyBuffer must agree with what keyOrRecord points at, because the pointer carries neither a
  // length nor a type that could show a mismatch.
  bool FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
               std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) override {
    return Cursor.Indexes().FindKey(isKeyBuffer, keyOrRecord, record, fieldCount, nearest, partialLength);
  }
  // values is a bare pointer too, so its layout has to follow from fieldCount and fieldNumbers,
  // which the caller must keep in step.
  bool Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
              std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values) override {
    return Cursor.Indexes().Locate(fieldCount, fieldNumbers, record, partialLength, caseInsensitive, values);
  }
  // definition is not const in either of the add methods, so the index part may alter the caller's
  // object.
  void AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                       std::uint8_t dataLostWanted) override {
    Cursor.Indexes().AddPrimaryIndex(definition, discardSilently, progressWanted, dataLostWanted);
  }
  void AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                         std::uint8_t dataLostWanted) override {
    Cursor.Indexes().AddSecondaryIndex(definition, discardSilently, progressWanted, dataLostWanted);
  }
  void DeleteIndex(std::string_view name) override { Cursor.Indexes().DeleteIndex(name); }
  void DeleteAllIndexes() override { Cursor.Indexes().DeleteAllIndexes(); }

  // --- writing and locks

  void AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) override {
    Cursor.Writing().AppendRecord(record, flags);
  }
  void ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) override {
    Cursor.Writing().ModifyRecord(record, flags);
  }
  void CancelRecord() override { Cursor.Writing().CancelRecord(); }
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition) override {
    Cursor.Writing().DeleteRecord(record, reposition);
  }
  // localOnly makes no difference without a server twin: UnlockRecord(5, true) and UnlockRecord(5,
  // false) both become Writing().UnlockRecord(5).
  void UnlockRecord(std::int32_t recordNo, bool /*localOnly*/) override { Cursor.Writing().UnlockRecord(recordNo); }
  void LockTable() override { Cursor.Writing().LockTable(); }
  void UnlockTable() override { Cursor.Writing().UnlockTable(); }
  // The outcome is reported by the return value, unlike with LockTable, which returns nothing;
  // callers have to test it before relying on the semaphore.
  bool LockSemaphore(std::int32_t semaphore) override { return Cursor.Writing().LockSemaphore(semaphore); }
  bool UnlockSemaphore(std::int32_t semaphore) override { return Cursor.Writing().UnlockSemaphore(semaphore); }
  void FlushBuffers(const TFlushFlags& flags) override { Cursor.Writing().FlushBuffers(flags); }
  void FlushOSBuffers() override { Cursor.Writing().FlushOSBuffers(); }

  // --- full-text parameters

  void LoadTextIndexParams() override { Cursor.TextIndex().LoadTextIndexParams(); }
  void SaveTextIndexParams() override { Cursor.TextIndex().SaveTextIndexParams(); }

  // --- BLOBs

  std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                        std::uint8_t mode) override {
    return Cursor.Blobs().OpenBlob(fieldNo, record, flags, mode);
  }
  void FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) override {
    Cursor.Blobs().FreeBlob(fieldNo, record, internal, physical);
  }
  // Only all is passed on; as with UnlockRecord, there is no second half that localOnly could
  // leave out.
  void FreeAllBlobs(bool all, bool /*localOnly*/) override { Cursor.Blobs().FreeAllBlobs(all); }
  bool SaveModifiedBlobs() override { return Cursor.Blobs().SaveModifiedBlobs(); }

  // --- filters

  TFilter& AddFilter(void* userData, const char* text, TDataCursor::TFilterCallback callback, TExpToken* tree,
                     const TFilterFlags& flags) override {
    // callback was received by value, so moving it on spares a second copy of the function object;
    // it must not be used here after this.
    return Cursor.Filters().AddFilter(userData, text, std::move(callback), tree, flags);
  }
  // The filter is named by its pointer, the address of what AddFilter returned, and localOnly is
  // again ignored.
  void DropFilter(TFilter* filter, bool /*localOnly*/) override { Cursor.Filters().DropFilter(filter); }
  void ActivateFilter(TFilter* filter) override { Cursor.Filters().ActivateFilter(filter); }
  void DeactivateFilter(TFilter* filter) override { Cursor.Filters().DeactivateFilter(filter); }

  // --- maintenance

  std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) override {
    return Cursor.Rebuild().OptimizeTable(indexName, noBackup, progressWanted);
  }
  void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                 bool progressWanted) override {
    Cursor.Rebuild().CopyTable(databaseName, tableName, copyIndexes, progressWanted);
  }
  bool RepairTable(const TRepairFlags& flags) override { return Cursor.Repair().RepairTable(flags); }
  bool AlterTable(const TTableAttributes& attributes, const TTableDefinition& definition,
                  const TAlterFlags& flags) override {
    return Cursor.Alter().AlterTable(attributes, definition, flags);
  }
  void UpgradeTable(bool logWanted, bool stepProgressWanted) override {
    Cursor.Upgrade().UpgradeTable(logWanted, stepProgressWanted);
  }

  // --- text files and table streams

  std::int32_t ImportTable(const TTransferOptions& options) override { return Cursor.Transfer().ImportTable(options); }
  std::int32_t ExportTable(const TTransferOptions& options) override { return Cursor.Transfer().ExportTable(options); }
  std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode) override {
    return Cursor.Transfer().SaveToStream(progressWanted, mode);
  }
  // Nothing about earlier blocks is remembered in this class, so further has to be given correctly
  // with each block.
  void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                      TStreamMode mode) override {
    Cursor.Transfer().LoadFromStream(block, further, progressWanted, mode);
  }

 private:
  // A const method may return a modifiable reference because constness does not extend through a
  // reference member. That lets the const and non-const operations share this one accessor.
  TCursorReading& Reading() const { return ReadingPart; }

  // References, not owners: the cursor and both parts must outlive this object, and it can't be
  // assigned or pointed at another cursor later. The constructor only binds them and calls nothing
  // through them, which is what allows it to run while the cursor is still being put together.
  TDataCursor& Cursor;
  TCursorNavigation& Navigation;
  TCursorReading& ReadingPart;
};

}  // namespace brisel
