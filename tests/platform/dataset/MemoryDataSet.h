// A small dataset over rows kept in memory, built on the record-buffer
// contract the way the engine's datasets are, so that the tests drive the
// platform base (states, buffers, events) through a real descendant.
//
//   TMemoryDataSet people;
//   people.Columns = {{"ID", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}};
//   people.Open();
//   people.Append(); people.FieldByName("ID")->SetAsInteger(1); people.Post();
//
// Rows keep insertion order (Insert puts the new row before the current
// one). A detail dataset follows MasterSource: it shows the rows whose
// DetailFields equal the master's MasterFields, and a new row takes the
// master's values. OnWrite lets a test make a post or delete fail. BLOB
// columns (memo, binary) are read and written through CreateBlobStream.
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace brisel::testing_support {

struct TMemoryColumn {
  std::string Name;
  TFieldType Type = TFieldType::ftInteger;
  std::int32_t Size = 0;
  bool Required = false;
};

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(TComponent* owner = nullptr);
  ~TMemoryDataSet() override;

  std::vector<TMemoryColumn> Columns;
  // Called before a row is written (ukInsert, ukModify) or removed
  // (ukDelete); an exception stops the write.
  std::function<void(TUpdateKind)> OnWrite;

  void SetMasterSource(TDataSource* source);
  TDataSource* GetDataSource() override { return MasterLink.DataSource(); }
  void SetMasterFields(std::string_view names) { MasterLink.SetFieldNames(names); }
  std::string DetailFields;

  // Rows stored, whatever the master shows.
  std::size_t StoredRowCount() const { return Rows.size(); }
  // Counts of the hooks the base called, for tests of the contract.
  int InternalEditCount = 0;
  int InternalCancelCount = 0;

  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  bool GetFieldData(TField* field, void* buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* field, const void* buffer) override;
  // BLOB columns keep a handle into a store of byte strings; a stream reads
  // the value and, when written, stores a new value as it is destroyed.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  std::int32_t GetRecordSize() override { return RecordSize; }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalFirst() override { Cursor = -1; }
  void InternalLast() override { Cursor = static_cast<std::int32_t>(View.size()); }
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return IsOpen; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void DoOnNewRecord() override;
  std::int32_t GetRecordCount() override;
  std::int32_t GetRecNo() override;

 private:
  struct TRow {
    std::int32_t Id = 0;
    std::vector<std::uint8_t> Image;
  };
  // The buffer field access uses in the current state; none when there is
  // no record to read.
  TRecordBuffer CurrentBuffer();
  std::int32_t ColumnOffset(std::int32_t fieldNo) const { return Offsets[static_cast<std::size_t>(fieldNo - 1)]; }
  std::int32_t IdOf(TRecordBuffer buffer) const;
  std::int32_t RowIndexOf(std::int32_t id) const;
  std::int32_t ViewIndexOf(std::int32_t id) const;
  void BuildView();
  void MasterChanged();
  void MasterDisabled();
  // Whether the row's values of fields equal values (a variant array for
  // several fields), read through the fields in dsFilter state.
  bool RowMatches(const TRow& row, const std::vector<TField*>& fields, const Variant& values, bool caseInsensitive);

  friend class TMemoryBlobStream;
  // Stores value as the BLOB of field in the current buffer (empty: null).
  void StoreBlob(TField* field, const std::vector<std::uint8_t>& value);

  TMasterDataLink MasterLink;
  std::vector<std::vector<std::uint8_t>> Blobs;
  std::vector<TRow> Rows;
  std::vector<std::int32_t> View;  // ids of the rows shown, in order
  std::int32_t Cursor = -1;        // index into View; -1 and View.size() are the cracks
  std::int32_t NextId = 1;
  bool IsOpen = false;
  std::vector<std::int32_t> Offsets;
  std::int32_t RecordSize = 0;
  std::vector<std::uint8_t> OldImage;
  TRecordBuffer FilterBuffer = nullptr;
};

}  // namespace brisel::testing_support
