// The stream through which a BLOB field of an engine dataset (a table, a
// query or the one-record dataset of a trigger) is read and written in
// place in the engine's record buffer. The platform makes one whenever it
// reads or writes a BLOB field (TDataSet::CreateBlobStream).
//
//   auto stream = dataSet.CreateBlobStream(notes, TBlobStreamMode::bmWrite);
//   stream->WriteBuffer(text.data(), size);   // stored when the record is posted
//
// A write stream marks the field modified when it ends; the BLOB then stays
// open until the record is posted or cancelled.
//
// Belongs to the thread of its dataset; not safe for concurrent use.
#pragma once

#include <cstdint>
#include <span>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"

namespace brisel {

class TBriselBaseDataSet;

class TBriselBlobStream : public TStream {
 public:
  // Raises "Field '%s' cannot be modified" for a writing mode on a
  // read-only field, and "Table is not in edit or insert mode" for one on a
  // table or query that is not editing.
  TBriselBlobStream(TBlobField* field, TBlobStreamMode mode);
  ~TBriselBlobStream() override;
  TBriselBlobStream(const TBriselBlobStream&) = delete;
  TBriselBlobStream& operator=(const TBriselBlobStream&) = delete;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  // Cuts the BLOB at the position.
  void Truncate();
  std::int32_t GetBlobSize();

  bool Opened() const { return IsOpened; }
  bool Modified() const { return IsModified; }

 private:
  std::span<std::uint8_t> Record() const;
  // The filter and old-value states look at a record that is not edited.
  bool ReadingState() const;

  TBlobField* Field;
  TBriselBaseDataSet* DataSet;
  TRecordBuffer Buffer = nullptr;
  std::int16_t FieldNo = 0;
  bool IsOpened = false;
  bool IsModified = false;
  std::int32_t StreamPosition = 0;
};

}  // namespace brisel
