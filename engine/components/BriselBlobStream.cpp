/*
 * Reads and writes a BLOB field through the dataset's cursor, against the record buffer picked
 * when the stream is constructed. The constructor opens the BLOB unless an earlier edit already
 * holds it, and a pure write stream starts by emptying it. Reads, writes and seeks share one
 * position. The destructor either frees the BLOB or, after a change, leaves it open and announces
 * the change to the dataset.
 */
#include "engine/components/BriselBlobStream.h"

#include <limits>

#include "engine/components/BriselBaseDataSet.h"
#include "engine/components/BriselDataSet.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/lib/EngineError.h"

namespace brisel {

namespace {

using enum TDataSetState;

// Reaches a dataset's exception handling, which the platform keeps for
// the dataset and its own kind.
struct TExceptionRelay : TBriselBaseDataSet {
  // Naming the member through the derived struct satisfies the protected access rule, and the
  // resulting pointer can then be applied to a dataset of another class.
  static void Handle(TDataSet& dataSet) { (dataSet.*(&TExceptionRelay::InternalHandleException))(); }
};

std::int32_t ClampToInt32(std::int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

TBriselBlobStream::TBriselBlobStream(TBlobField* field, TBlobStreamMode mode)
    : Field(field), DataSet(dynamic_cast<TBriselBaseDataSet*>(field->DataSet())) {
  // An early return leaves the stream closed: Read and Write then return 0 and the destructor
  // frees nothing.
  if (DataSet == nullptr || DataSet->Cursor() == nullptr) return;
  FieldNo = static_cast<std::int16_t>(field->FieldNo());
  if (!DataSet->GetActiveRecordBuffer(Buffer)) return;
  // A modified field still has its BLOB open from an earlier write stream, so it is opened again
  // only in the reading states.
  if (ReadingState() || !Field->Modified()) {
    std::uint8_t openMode = TCursorBlobs::ReadMode;
    if (mode != TBlobStreamMode::bmRead) {
      if (Field->ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", {Field->DisplayName()}, DataSet);
      openMode = TCursorBlobs::ReadWriteMode;
      if (!IsEditMode(DataSet->State())) {
        // A table or query edits only after Edit or Insert; the record of a
        // trigger is shown for reading outside its before-events.
        if (dynamic_cast<TBriselDataSet*>(DataSet) != nullptr) {
          DatabaseError("Table is not in edit or insert mode", DataSet);
        }
        openMode = TCursorBlobs::ReadMode;
        // Changing mode as well keeps the truncation below from running on a BLOB opened for
        // reading.
        mode = TBlobStreamMode::bmRead;
      }
    }
    DataSet->Cursor()->OpenBlob(FieldNo, Record(), {.Physical = DataSet->PhysicalFieldNumbers()}, openMode);
  }
  IsOpened = true;
  if (mode != TBlobStreamMode::bmWrite) return;
  try {
    // The position is still 0, so this empties the BLOB and marks the stream modified even if
    // nothing is written afterwards.
    Truncate();
  } catch (...) {
    // No stream is left to give the BLOB back.
    if (!Field->Modified()) DataSet->Cursor()->FreeBlob(FieldNo, Record(), false, DataSet->PhysicalFieldNumbers());
    throw;
  }
}

TBriselBlobStream::~TBriselBlobStream() {
  if (!IsOpened) return;
  try {
    // Must precede the test below: the flag is what keeps an edited BLOB from being freed before
    // the record is posted.
    if (IsModified) Field->SetModified(true);
    if (ReadingState() || !Field->Modified()) {
      DataSet->Cursor()->FreeBlob(FieldNo, Record(), false, DataSet->PhysicalFieldNumbers());
    }
    if (IsModified) DataSet->DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(Field));
  } catch (...) {
    // An exception leaving a destructor would end the program, so one raised by the handler itself
    // is dropped.
    try {
      TExceptionRelay::Handle(*DataSet);
    } catch (...) {}
  }
}

std::span<std::uint8_t> TBriselBlobStream::Record() const {
  return {Buffer, static_cast<std::size_t>(DataSet->Cursor()->GetRecordSize())};
}

bool TBriselBlobStream::ReadingState() const { return DataSet->State() == dsFilter || DataSet->State() == dsOldValue; }

std::int32_t TBriselBlobStream::Read(void* buffer, std::int32_t count) {
  if (!IsOpened || count <= 0) return 0;
  std::int32_t read = 0;
  DataSet->Cursor()->GetBlob(FieldNo, Record(), DataSet->PhysicalFieldNumbers(), read,
                             {static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count)}, StreamPosition);
  // Advances by the bytes the cursor reported, which may differ from count.
  StreamPosition += read;
  return read;
}

std::int32_t TBriselBlobStream::Write(const void* buffer, std::int32_t count) {
  if (!IsOpened) return 0;
  if (count > 0) {
    DataSet->Cursor()->PutBlob(FieldNo, Record(), DataSet->PhysicalFieldNumbers(),
                               {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count)},
                               StreamPosition);
    StreamPosition += count;
  }
  // A zero count stores nothing yet still marks the stream modified.
  IsModified = true;
  return count;
}

std::int64_t TBriselBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: StreamPosition = ClampToInt32(offset); break;
    case TSeekOrigin::soCurrent: StreamPosition = ClampToInt32(StreamPosition + offset); break;
    // The offset is added to the size: with 10 bytes, -4 gives 6 and -20 clamps to 0. A positive
    // offset may land past the end.
    case TSeekOrigin::soEnd: StreamPosition = ClampToInt32(GetBlobSize() + offset); break;
  }
  return StreamPosition;
}

void TBriselBlobStream::SetSize(std::int64_t newSize) {
  if (!IsOpened) return;
  const std::int32_t size = GetBlobSize();
  const std::int32_t wanted = ClampToInt32(newSize);
  if (wanted == size) return;
  if (wanted > size) {
    // Growth is an empty put at the new end: going from 10 to 25 passes no bytes at offset 25.
    DataSet->Cursor()->PutBlob(FieldNo, Record(), DataSet->PhysicalFieldNumbers(), {}, wanted);
  } else {
    DataSet->Cursor()->TruncateBlob(FieldNo, Record(), DataSet->PhysicalFieldNumbers(), wanted);
  }
  IsModified = true;
}

void TBriselBlobStream::Truncate() {
  if (!IsOpened) return;
  DataSet->Cursor()->TruncateBlob(FieldNo, Record(), DataSet->PhysicalFieldNumbers(), StreamPosition);
  IsModified = true;
}

std::int32_t TBriselBlobStream::GetBlobSize() {
  if (!IsOpened) return 0;
  return DataSet->Cursor()->GetBlobSize(FieldNo, Record(), DataSet->PhysicalFieldNumbers());
}

}  // namespace brisel
