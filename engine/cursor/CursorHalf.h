// The cursor's operations that have a remote half, behind one interface.
//
// A cursor works on a table of this process (TLocalCursor, LocalCursor.h:
// the parts of the cursor do the work) or through a server's twin of it
// (TRemoteCursor, RemoteCursor.cpp). TDataCursor picks one when it is made,
// by its directory, and hands each of these operations to it; everything
// else a cursor does (field access, key building, buffers) it does itself,
// the same for both. Below the front nothing asks which half it runs in.
//
//   cursor.GetNextRecord(record);   // -> Half->GetNextRecord(record)
//
// The signatures are the front's (DataCursor.h), whose comments describe
// each operation. An operation with a localOnly flag does only this
// process's share of the work when it is set: the remote half calls it so
// after the server answered. Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"

namespace brisel {

class TCursorHalf {
 public:
  virtual ~TCursorHalf() = default;

  // --- opening (the directory has opened the table; this builds the rest)

  virtual void Open(bool inReply) = 0;
  // A remote result cursor: the twin's handle and the reply its open reads.
  virtual void Attach(std::uint32_t handle, TFieldReader& reply) = 0;
  // The cursor closes its table (before the front lets it go).
  virtual void Close() = 0;
  // A remote result cursor's twin goes with its statement: nothing to ask.
  virtual void LeaveTwin() {}
  virtual std::int32_t GetServerVersion() const = 0;
  virtual void Refresh() = 0;

  // --- position and counts

  virtual std::int32_t GetRecNo() const = 0;
  virtual std::int32_t GetPhysicalRecNo() const = 0;
  virtual std::int32_t GetRecordCount() const = 0;
  virtual std::int32_t GetTotalRecordCount() const = 0;

  // --- navigation and ranges

  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecNo(std::int32_t n) = 0;
  virtual void SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount, const std::uint8_t* high,
                        std::int32_t highFieldCount) = 0;
  virtual void ResetRange() = 0;

  // --- reading and bookmarks

  virtual std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record, bool lock) = 0;
  virtual std::uint16_t GetNextRecord(std::span<std::uint8_t> record) = 0;
  virtual std::uint16_t GetPriorRecord(std::span<std::uint8_t> record) = 0;
  virtual std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> record) = 0;
  virtual void GetBookmark(std::span<std::uint8_t> bookmark) const = 0;
  virtual bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) = 0;
  virtual void SetToCursor(TDataCursor& other) = 0;

  // --- record blocks

  virtual std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                            std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                            std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count,
                                                std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                                std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                                std::int32_t& count, bool keepPosition) = 0;
  virtual void RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                  std::span<std::uint8_t> bookmarks) = 0;
  virtual void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                              std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) = 0;
  virtual void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                 std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) = 0;
  virtual void DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount, std::span<const std::uint8_t> bookmarks,
                                 std::span<std::uint8_t> records) = 0;

  // --- table files and information

  virtual void CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(std::string_view newName) = 0;
  virtual void GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) = 0;
  virtual std::int64_t GetTableSize() const = 0;

  // --- indexes

  virtual void SetIndexNumber(std::uint8_t n) = 0;
  virtual void SetIndexName(std::string_view name) = 0;
  virtual bool FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
                       std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) = 0;
  virtual bool Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                      std::span<std::uint8_t> record, std::uint16_t partialLength, bool caseInsensitive,
                      const std::uint8_t* values) = 0;
  virtual void AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                               std::uint8_t dataLostWanted) = 0;
  virtual void AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                                 std::uint8_t dataLostWanted) = 0;
  virtual void DeleteIndex(std::string_view name) = 0;
  virtual void DeleteAllIndexes() = 0;

  // --- writing and locks

  virtual void AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) = 0;
  virtual void ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) = 0;
  virtual void CancelRecord() = 0;
  virtual void DeleteRecord(std::span<std::uint8_t> record, bool reposition) = 0;
  virtual void UnlockRecord(std::int32_t recordNo, bool localOnly) = 0;
  virtual void LockTable() = 0;
  virtual void UnlockTable() = 0;
  virtual bool LockSemaphore(std::int32_t semaphore) = 0;
  virtual bool UnlockSemaphore(std::int32_t semaphore) = 0;
  virtual void FlushBuffers(const TFlushFlags& flags) = 0;
  virtual void FlushOSBuffers() = 0;

  // --- full-text parameters

  virtual void LoadTextIndexParams() = 0;
  virtual void SaveTextIndexParams() = 0;

  // --- BLOBs

  virtual std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                                std::uint8_t mode) = 0;
  virtual void FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) = 0;
  virtual void FreeAllBlobs(bool all, bool localOnly) = 0;
  virtual bool SaveModifiedBlobs() = 0;

  // --- filters

  virtual TFilter& AddFilter(void* userData, const char* text, TDataCursor::TFilterCallback callback, TExpToken* tree,
                             const TFilterFlags& flags) = 0;
  virtual void DropFilter(TFilter* filter, bool localOnly) = 0;
  virtual void ActivateFilter(TFilter* filter) = 0;
  virtual void DeactivateFilter(TFilter* filter) = 0;

  // --- maintenance

  virtual std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) = 0;
  virtual void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                         bool progressWanted) = 0;
  virtual bool RepairTable(const TRepairFlags& flags) = 0;
  virtual bool AlterTable(const TTableAttributes& attributes, const TTableDefinition& definition,
                          const TAlterFlags& flags) = 0;
  virtual void UpgradeTable(bool logWanted, bool stepProgressWanted) = 0;

  // --- text files and table streams

  virtual std::int32_t ImportTable(const TTransferOptions& options) = 0;
  virtual std::int32_t ExportTable(const TTransferOptions& options) = 0;
  virtual std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode) = 0;
  virtual void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                              TStreamMode mode) = 0;
};

// The half of a cursor of a remote database. Unless attach (a result
// cursor whose twin its statement made), it makes the server's twin first.
std::unique_ptr<TCursorHalf> MakeRemoteCursorHalf(TDataCursor& cursor, bool attach);

}  // namespace brisel
