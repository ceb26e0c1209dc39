// The record that trigger and record-error events see: the one row the
// engine is inserting, updating or deleting, shown as a dataset of exactly
// one record. An event handler reads its fields and, before the change,
// writes them; the values go straight into the engine's record buffer, so
// the engine stores what the handler left there.
//
//   record.Bind(cursor, recordNo, true, newImage, oldImage);
//   record.Edit();
//   record.DataSet()->FieldByName("Title")->SetAsString("Filed");
//   record.Release();                      // posts: nothing further is written
//
// The engine component makes one record per cursor and binds it afresh for
// each change. A record belongs to the thread of its cursor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/components/BriselBaseDataSet.h"

namespace brisel {

class TBriselRecordDataSet : public TBriselBaseDataSet {
 public:
  explicit TBriselRecordDataSet(TComponent* owner = nullptr);
  ~TBriselRecordDataSet() override;
  std::string_view ClassName() const override { return "TBriselRecordDataSet"; }

  // Gives the dataset its cursor, numbering, record number and the engine's
  // buffers (both stay the engine's).
  void SetRecord(TDataCursor* cursor, std::int32_t recordNo, bool physical, std::span<std::uint8_t> record,
                 std::span<std::uint8_t> oldRecord);
  // The cursor whose definitions the open dataset shows; none while closed.
  const TDataCursor* ShownCursor() const { return OpenedOn; }
  std::span<std::uint8_t> RecordBytes() const { return Record; }

  bool GetActiveRecordBuffer(TRecordBuffer& buffer) override;

  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(std::int32_t fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::int32_t GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer) override;
  void CloseBlob(TField* field) override;
  bool GetIsIndexField(TField* field) override;
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;

 protected:
  virtual void ClearFieldDefs();

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  std::int32_t GetRecordSize() override;
  std::int32_t GetRecordCount() override { return 1; }
  std::int32_t GetRecNo() override { return RecordNo; }
  bool GetCanModify() override { return true; }

  // The one record has no place to move to: positions and bookmarks are
  // answered by the position counter alone.
  void GetBookmarkData(TRecordBuffer, TBookmark&) override {}
  void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark&) override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalDelete() override {}
  // The values are in the engine's buffer already.
  void InternalPost() override {}

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;

 private:
  // The buffer of the current state as bytes; empty when there is none.
  std::span<std::uint8_t> ActiveBytes();
  std::uint16_t ValueSize(std::int32_t fieldNo) const;

  std::int32_t RecordNo = 0;
  std::span<std::uint8_t> Record;
  std::span<std::uint8_t> OldRecord;
  // 0 before the record, 1 on it, 2 after it.
  std::int32_t Position = 0;
  const TDataCursor* OpenedOn = nullptr;

  // The key of the cursor's index, for GetIsIndexField.
  std::uint8_t KeyOptions = 0;
  std::uint16_t KeySize = 0;
  std::uint8_t KeyFieldCount = 0;
  std::array<std::int16_t, 128> KeyFieldNumbers{};
};

// What a trigger or record-error event receives: the record dataset, made
// with the record and freed with it.
class TBriselRecord : public TObject {
 public:
  TBriselRecord();
  ~TBriselRecord() override;
  TBriselRecord(const TBriselRecord&) = delete;
  TBriselRecord& operator=(const TBriselRecord&) = delete;

  TBriselRecordDataSet* DataSet() const { return Data.get(); }

  // Gives the dataset the record and its buffers, then refreshes it when
  // open (reopening it on another cursor's definitions) or opens it.
  void Bind(TDataCursor* cursor, std::int32_t recordNo, bool physical, std::span<std::uint8_t> record,
            std::span<std::uint8_t> oldRecord);
  void Edit();
  // Ends an edit: posts when modified, else cancels. Nothing when not
  // editing.
  void Release();
  bool IsEditing() const;
  // True when the bound record is these bytes.
  bool IsBoundTo(std::span<const std::uint8_t> record) const;

 private:
  std::unique_ptr<TBriselRecordDataSet> Data;
};

}  // namespace brisel
