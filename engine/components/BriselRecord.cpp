/*
 * Shows a single record held by the engine as a dataset of one row, working straight on the
 * engine's bytes. TBriselRecord::Bind hands over the cursor and the record buffers, then opens or
 * refreshes the dataset; field reads and writes go through the cursor into those buffers. The
 * buffers are borrowed, so they must stay valid for as long as the dataset uses them, and a record
 * at another address needs a new Bind. Edit begins a change and Release ends it.
 */
#include "engine/components/BriselRecord.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/components/BriselFieldInfo.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "platform/dataset/Fields.h"

namespace brisel {

// ---------------------------------------------------------------------------
// The record dataset

TBriselRecordDataSet::TBriselRecordDataSet(TComponent* owner) : TBriselBaseDataSet(owner) {}

TBriselRecordDataSet::~TBriselRecordDataSet() {
  // Closed here, while InternalClose of this class can still be reached; in a base destructor its
  // override would no longer run.
  Destroying();
  Close();
}

// Only stores what it is given. Field definitions and key data are read in InternalOpen, so a
// change of cursor or numbering needs a close first, as Bind does.
void TBriselRecordDataSet::SetRecord(TDataCursor* cursor, std::int32_t recordNo, bool physical,
                                     std::span<std::uint8_t> record, std::span<std::uint8_t> oldRecord) {
  FCursor = cursor;
  FPhysical = physical;
  RecordNo = recordNo;
  Record = record;
  OldRecord = oldRecord;
}

bool TBriselRecordDataSet::GetActiveRecordBuffer(TRecordBuffer& buffer) {
  buffer = State() == TDataSetState::dsOldValue ? OldRecord.data() : Record.data();
  return true;
}

std::span<std::uint8_t> TBriselRecordDataSet::ActiveBytes() {
  return State() == TDataSetState::dsOldValue ? OldRecord : Record;
}

// The size comes from the field definition, not from the caller: a buffer passed to GetFieldData
// or SetFieldData must have room for PhysicalSize bytes.
std::uint16_t TBriselRecordDataSet::ValueSize(std::int32_t fieldNo) const {
  const TFieldDefinition& definition =
      FPhysical ? FCursor->GetPhysicalFieldDef(fieldNo) : FCursor->GetFieldDef(fieldNo);
  return definition.PhysicalSize;
}

void TBriselRecordDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

void TBriselRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (FCursor == nullptr) return;
  const std::int32_t count = FCursor->GetFieldCount();
  // Field numbers start at 1. FPhysical picks the numbering here and in the value calls, and both
  // must agree or a field would show another one's bytes.
  for (std::int32_t fieldNo = 1; fieldNo <= count; ++fieldNo) {
    const TFieldDefinition& definition =
        FPhysical ? FCursor->GetPhysicalFieldDef(fieldNo) : FCursor->GetFieldDef(fieldNo);
    AddFieldDef(GetEngineFieldInfo(definition));
  }
}

void TBriselRecordDataSet::InternalOpen() {
  if (FCursor == nullptr) return;
  // Marks the definitions as stale, so that Update reads them anew and does not keep those of an
  // earlier cursor.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  std::uint8_t index = FCursor->Keys().ActiveIndex();
  // Record order has no key definition of its own, so index 0 supplies the key data.
  if (index == TDataCursor::RecordOrder) index = 0;
  const TIndexDefinition& key = FCursor->GetIndexDef(index);
  // One bit for each option: a descending, unique, case-sensitive key gives 1 + 4 = 5.
  KeyOptions =
      static_cast<std::uint8_t>((key.Descending ? 1 : 0) | (key.CaseInsensitive ? 2 : 0) | (key.Unique ? 4 : 0));
  KeySize = key.KeySize;
  // Bounded by the array's size, so that a key with more fields can't be copied past its end.
  KeyFieldCount = std::min<std::uint8_t>(key.KeyFieldCount, static_cast<std::uint8_t>(KeyFieldNumbers.size()));
  std::copy_n(key.KeyFields.begin(), KeyFieldCount, KeyFieldNumbers.begin());
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Before the record, so that the first gmNext lands on it.
  Position = 0;
  OpenedOn = FCursor;
}

void TBriselRecordDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  KeyOptions = 0;
  KeySize = 0;
  KeyFieldCount = 0;
  KeyFieldNumbers.fill(0);
  OpenedOn = nullptr;
}

// Every buffer the platform asks for is the engine's record: the dataset
// keeps no copy of its own, so a write is a write to the engine's row.
TRecordBuffer TBriselRecordDataSet::AllocRecordBuffer() { return Record.data(); }

// The bytes belong to the engine, so only the pointer is cleared and nothing is freed.
void TBriselRecordDataSet::FreeRecordBuffer(TRecordBuffer& buffer) { buffer = nullptr; }

// The buffer needs no filling, as it already is the engine's record. Position is 0 before the
// record, 1 on it and 2 after it. From 0, gmNext gives 1 and grOK, then 2 and grEOF, and stays at
// 2; gmPrior from there gives 1 and grOK, then 0 and grBOF.
TGetResult TBriselRecordDataSet::GetRecord(TRecordBuffer, TGetMode mode, bool) {
  if (FCursor == nullptr) DatabaseError("Cannot perform this operation on a closed dataset", this);
  switch (mode) {
    case TGetMode::gmCurrent:
      if (Position == 1) return TGetResult::grOK;
      return Position > 1 ? TGetResult::grEOF : TGetResult::grBOF;
    case TGetMode::gmNext:
      Position = std::min(Position + 1, 2);
      return Position <= 1 ? TGetResult::grOK : TGetResult::grEOF;
    case TGetMode::gmPrior:
      Position = std::max(Position - 1, 0);
      return Position < 1 ? TGetResult::grBOF : TGetResult::grOK;
  }
  return TGetResult::grError;
}

// First and Last fetch from before and after the one record, so that each
// shows it and a further Next or Prior runs off its end.
void TBriselRecordDataSet::InternalFirst() { Position = 0; }

void TBriselRecordDataSet::InternalLast() { Position = 2; }

std::int32_t TBriselRecordDataSet::GetRecordSize() { return FCursor != nullptr ? FCursor->GetRecordSize() : 0; }

bool TBriselRecordDataSet::GetFieldData(std::int32_t fieldNo, void* buffer) {
  if (FCursor == nullptr || fieldNo < 1) return false;
  const std::span<std::uint8_t> record = ActiveBytes();
  if (record.empty()) return false;
  bool isNull = true;
  std::span<std::uint8_t> value;
  // A null buffer leaves the span empty: the call then only tells whether the field holds a value.
  if (buffer != nullptr) value = {static_cast<std::uint8_t*>(buffer), ValueSize(fieldNo)};
  if (FPhysical) {
    FCursor->GetPhysicalField(fieldNo, record, isNull, value);
  } else {
    FCursor->GetField(fieldNo, record, isNull, value);
  }
  return !isNull;
}

bool TBriselRecordDataSet::GetFieldData(TField* field, void* buffer) { return GetFieldData(field->FieldNo(), buffer); }

void TBriselRecordDataSet::SetFieldData(TField* field, const void* buffer) {
  // The bytes written are the engine's own row, so a write outside an edit state is refused before
  // anything is touched.
  if (!IsEditMode(State())) DatabaseError("Dataset not in edit or insert mode", this);
  const std::int32_t fieldNo = field->FieldNo();
  // A field without a positive number has no place in the record: nothing is written for it, but
  // the change event below can still go out.
  if (fieldNo > 0 && FCursor != nullptr) {
    const std::span<std::uint8_t> record = ActiveBytes();
    // Stays empty for a null buffer, so that the cursor is told there is no value instead of being
    // given bytes.
    std::optional<std::span<const std::uint8_t>> value;
    if (buffer != nullptr)
      value = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), ValueSize(fieldNo));
    if (FPhysical) {
      FCursor->PutPhysicalField(fieldNo, record, false, value);
    } else {
      FCursor->PutField(fieldNo, record, false, false, value);
    }
  }
  // Values set while calculating, filtering or working on new values are not announced as edits by
  // the user would be.
  if (State() != TDataSetState::dsCalcFields && State() != TDataSetState::dsFilter &&
      State() != TDataSetState::dsNewValue) {
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
  }
}

std::int32_t TBriselRecordDataSet::GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer) {
  if (FCursor == nullptr) return 0;
  const std::span<std::uint8_t> record = ActiveBytes();
  std::int32_t size = 0;
  // Opened outside the try block: if opening fails, there is no open blob to free.
  FCursor->OpenBlob(fieldNo, record, {.Physical = FPhysical}, TCursorBlobs::ReadMode);
  try {
    size = FCursor->GetBlobSize(fieldNo, record, FPhysical);
    // The buffer grows but does not shrink. A 200-byte blob read into a 500-byte buffer leaves it
    // at 500, so callers must go by the returned size.
    if (static_cast<std::int32_t>(buffer.size()) < size) buffer.resize(static_cast<std::size_t>(size));
    std::int32_t countRead = 0;
    if (size > 0) {
      FCursor->GetBlob(fieldNo, record, FPhysical, countRead, std::span(buffer).first(static_cast<std::size_t>(size)),
                       0);
    }
  } catch (...) {
    // The blob is freed on this path as well, else a failed read would leave it open in the
    // cursor.
    FCursor->FreeBlob(fieldNo, record, false, FPhysical);
    throw;
  }
  FCursor->FreeBlob(fieldNo, record, false, FPhysical);
  return size;
}

void TBriselRecordDataSet::CloseBlob(TField* field) {
  if (FCursor == nullptr) return;
  FCursor->FreeBlob(field->FieldNo(), ActiveBytes(), false, FPhysical);
}

bool TBriselRecordDataSet::GetIsIndexField(TField* field) {
  const std::int32_t fieldNo = field->FieldNo();
  if (fieldNo <= 0) return false;
  // Only the first KeyFieldCount entries are in use; the rest are not part of the key.
  const auto end = KeyFieldNumbers.begin() + KeyFieldCount;
  return std::find(KeyFieldNumbers.begin(), end, fieldNo) != end;
}

void TBriselRecordDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  // The before-image is the engine's; it is shown, never changed.
  if (state == TDataSetState::dsOldValue) return;
  TBriselBaseDataSet::SetStateFieldValue(state, field, value);
}

// ---------------------------------------------------------------------------
// The record

TBriselRecord::TBriselRecord() : Data(std::make_unique<TBriselRecordDataSet>()) {}

TBriselRecord::~TBriselRecord() = default;

void TBriselRecord::Bind(TDataCursor* cursor, std::int32_t recordNo, bool physical, std::span<std::uint8_t> record,
                         std::span<std::uint8_t> oldRecord) {
  // Another cursor has other fields: the definitions are read again.
  if (Data->Active() && (Data->ShownCursor() != cursor || Data->PhysicalFieldNumbers() != physical)) Data->Close();
  Data->SetRecord(cursor, recordNo, physical, record, oldRecord);
  // With the same cursor and numbering the definitions still hold, so moving to another row of the
  // table needs only a refresh.
  if (Data->Active()) {
    Data->Refresh();
  } else {
    Data->Open();
  }
}

void TBriselRecord::Edit() { Data->Edit(); }

void TBriselRecord::Release() {
  if (!IsEditing()) return;
  // An edit without changes is cancelled, so that no post takes place for it. Outside an edit the
  // method does nothing, so calling it twice does no harm.
  if (Data->Modified()) {
    Data->Post();
  } else {
    Data->Cancel();
  }
}

bool TBriselRecord::IsEditing() const { return Data->State() == TDataSetState::dsEdit; }

// Compares address and size, not contents: an equal record in another buffer is not bound, while
// the same buffer refilled with another row still is.
bool TBriselRecord::IsBoundTo(std::span<const std::uint8_t> record) const {
  return Data->RecordBytes().data() == record.data() && Data->RecordBytes().size() == record.size();
}

}  // namespace brisel
