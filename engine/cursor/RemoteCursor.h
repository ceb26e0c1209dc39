// The remote half of a cursor (CursorHalf.h), declared for the files that
// define its operations: RemoteCursor.cpp has the cursor's own requests;
// operations of one kind may live in a file of their own. Internal to the
// cursor's folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorHalf.h"

namespace brisel {

class TRemoteCursor final : public TCursorHalf {
 public:
  TRemoteCursor(TDataCursor& cursor, bool attach);

  // --- opening

  void Open(bool inReply) override;
  std::int32_t GetServerVersion() const override;
  void Refresh() override;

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
  void FlushBuffers(bool force, bool trim, bool blobHeader, bool indexHeader, bool dataHeader) override;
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

  TFilter& AddFilter(void* userData, const char* text, bool noPartialCompare, bool caseInsensitive, bool estimateCosts,
                     bool dependent, TDataCursor::TFilterCallback callback, bool ownsExpression,
                     TExpToken* tree) override;
  void DropFilter(TFilter* filter, bool localOnly) override;
  void ActivateFilter(TFilter* filter) override;
  void DeactivateFilter(TFilter* filter) override;

  // --- maintenance

  std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted) override;
  void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes,
                 bool progressWanted) override;
  bool RepairTable(const TRepairFlags& flags) override;
  bool AlterTable(const TTableAttributes& givenAttributes, const TTableDefinition& givenDefinition, bool noBackup,
                  bool progressWanted, bool dataLostWanted) override;
  void UpgradeTable(bool logWanted, bool stepProgressWanted) override;

  // --- text files and table streams

  std::int32_t ImportTable(const TTransferOptions& options) override;
  std::int32_t ExportTable(const TTransferOptions& options) override;
  std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode) override;
  void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted,
                      TStreamMode mode) override;

 private:
  // There is no server to take the request yet.
  [[noreturn]] void Unavailable() const;
  // What a client checks before a table is rebuilt: the transaction
  // committed, the cursor closed and exclusive, the table writable.
  void CheckRebuild(bool writes) const;
  // The same before an index is added (withCommit) or deleted on the open
  // cursor.
  void CheckIndexChange(bool withCommit) const;

  TDataCursor& Cursor;
};

}  // namespace brisel
