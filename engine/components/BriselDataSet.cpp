/*
 * Connects the platform's dataset machinery to one engine cursor: record buffers are filled from
 * it, and edits, bookmarks and key ranges are passed on to it. Opening creates the cursor first;
 * InternalOpen then takes its sizes, binds the fields, lays out the buffers and applies index and
 * filters, in that order. A buffer holds the cursor's record, the calculated fields, the record
 * information and the bookmark one after another, so a new record or bookmark size needs a new
 * layout. The dataset state picks the buffer that field access works on, which lets search keys be
 * filled by ordinary field assignments.
 */
#include "engine/components/BriselDataSet.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/components/BriselBlobStream.h"
#include "engine/components/BriselEngine.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

namespace {

using enum TDataSetState;

// Codes the cursor returns for running off either end. GetRecord turns them into grBOF and grEOF
// instead of treating them as errors.
constexpr std::uint16_t ResultBOF = 8705;
constexpr std::uint16_t ResultEOF = 8706;

// Offsets inside the record information part of a record buffer.
constexpr std::size_t InfoRecordNo = 0;
// The record number is a 32-bit value in bytes 0 to 3, so the flag byte comes right after it.
constexpr std::size_t InfoBookmarkFlag = 4;

// Byte 0 of the key header is the mark that tells a filled key from an empty one; the 32-bit count
// of key fields lies in bytes 4 to 7.
constexpr std::size_t KeyFieldCountOffset = 4;

// A field value's bytes, the common widths copied as one word.
inline void CopyFieldValue(void* to, const std::uint8_t* from, std::uint32_t size) {
  // The source lies behind a presence byte and may be unaligned, which memcpy allows and a typed
  // load would not.
  switch (size) {
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    case 2: std::memcpy(to, from, 2); break;
    default: std::memcpy(to, from, size); break;
  }
}

// Whether a filter of the cursor is active. A remote cursor's filters are
// active on its server: each copy here carries the mark while the cursor's
// own filtered state, which its navigation reads, stays off.
bool AnyFilterActive(const TDataCursor& cursor) {
  const TCursorFilters& filters = cursor.Filters();
  for (std::size_t n = 0; n < filters.FilterCount(); ++n)
    if (filters.FilterAt(n).Active) return true;
  return false;
}

}  // namespace

TBriselDataSet::TBriselDataSet(TComponent* owner) : TBriselBaseDataSet(owner) {}

TBriselDataSet::~TBriselDataSet() {
  // Closed here, while the overrides still exist.
  Destroying();
  try {
    Close();
  } catch (...) {}
  // The update object points back at this dataset and may outlive it, so the link is cut on both
  // sides.
  SetUpdateObject(nullptr);
}

// ---------------------------------------------------------------------------
// Settings

void TBriselDataSet::SetAutoDisplayLabels(bool value) {
  if (FAutoDisplayLabels == value) return;
  FAutoDisplayLabels = value;
  SetDisplayLabels();
}

// Keeps the link two-way and exclusive. The old object forgets this dataset, and a new object is
// first taken from the dataset that holds it; that nested call clears the object's back pointer,
// so the pointer to this dataset must be set after it.
void TBriselDataSet::SetUpdateObject(TBriselDataSetUpdateObject* value) {
  if (value == FUpdateObject) return;
  if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  if (value != nullptr) {
    TBriselDataSet* other = value->GetDataSet();
    if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
    value->SetDataSet(this);
  }
  FUpdateObject = value;
}

void TBriselDataSet::SetDisplayLabels() {
  if (FCursor == nullptr || !FAutoDisplayLabels) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    // Relies on the declaration order of TFieldKind: data fields and the kinds after fkLookup
    // pass, the other kinds up to fkLookup are skipped.
    if (field->FieldKind() != TFieldKind::fkData && field->FieldKind() <= TFieldKind::fkLookup) continue;
    if (field->FieldNo() <= 0) continue;
    const TFieldDefinition& definition = FCursor->GetFieldDef(field->FieldNo());
    if (!definition.Description.empty()) field->SetDisplayLabel(definition.Description);
  }
}

void TBriselDataSet::SetFieldOrigins() {
  if (FCursor == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldKind() != TFieldKind::fkData || field->FieldNo() <= 0) continue;
    field->SetOrigin(FCursor->GetFieldDef(field->FieldNo()).Origin);
  }
}

void TBriselDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

bool TBriselDataSet::ClearFilter() {
  SetFilteredValue(false);
  SetOnFilterRecordValue({});
  SetFilter("");
  SetFilterOptionsValue({});
  // The answer tells whether a range was active and has been dropped; it says nothing about the
  // filter.
  return ResetRange();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TBriselDataSet::OpenCursor(bool infoQuery) {
  // Must come before the base class continues, because InternalOpen uses FCursor without testing
  // it.
  FCursor = CreateCursor();
  if (FCursor == nullptr) DatabaseError("Error creating table handle", this);
  TBriselBaseDataSet::OpenCursor(infoQuery);
}

void TBriselDataSet::CloseCursor() {
  // The base class closes first, while FCursor is still set, and only then is the cursor
  // destroyed. The assignment at the end also covers a statement's cursor, which DestroyCursor
  // leaves untouched.
  TBriselBaseDataSet::CloseCursor();
  DestroyCursor();
  FCursor = nullptr;
}

void TBriselDataSet::DestroyCursor() {
  // A cursor that belongs to a statement is neither closed nor deleted here.
  if (FCursor == nullptr || FCursorOfStatement) return;
  TDataCursor* cursor = FCursor;
  // Cleared before closing, so that a close that throws cannot leave a pointer to a deleted
  // cursor. The object is deleted on both paths, and the error still reaches the caller.
  FCursor = nullptr;
  try {
    cursor->CloseCursor(1);
  } catch (...) {
    delete cursor;
    throw;
  }
  delete cursor;
}

void TBriselDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (FCursor == nullptr) return;
  // The cursor's own list: a live result shows only its columns, in its
  // order, over the records of the whole table.
  const std::int32_t count = FCursor->Fields().FieldCount();
  const bool keepsExtras = KeepsEngineFieldExtras();
  for (std::int32_t fieldNo = 1; fieldNo <= count; ++fieldNo) {
    const TFieldDefinition& definition = FCursor->GetFieldDef(fieldNo);
    // Columns the SQL engine adds for its own use stay out of sight.
    if (definition.HiddenColumn) continue;
    TEngineFieldInfo info = keepsExtras ? GetEngineFieldInfo(definition) : GetEngineFieldType(definition);
    // Field access goes by the position in the cursor's list, which in a
    // result differs from the source table's number.
    info.FieldNo = fieldNo;
    AddFieldDef(info);
  }
}

void TBriselDataSet::InternalOpen() {
  // The cursor's record, computed columns included.
  FRecordSize = FCursor->Fields().RecordSize();
  FBookmarkSize = FCursor->GetBookmarkSize();
  FCanModify = !FCursor->ReadOnly();
  // No field count equals -1, so FreeFieldBuffers looks for BLOB fields again after each open.
  FBlobLookupCount = -1;
  // Marking the definitions as outdated makes Update read them from the new cursor instead of
  // keeping those of the last open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  LoadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  // Remembered so that SetFieldData can skip its search for computed columns in the usual case of
  // a table without them.
  FHasComputedColumns = false;
  for (std::int32_t fieldNo = 1; fieldNo <= FCursor->Fields().FieldCount(); ++fieldNo) {
    if (FCursor->GetFieldDef(fieldNo).Calculated) FHasComputedColumns = true;
  }
  // Follows the creation and binding of the fields, since the size of the calculated fields enters
  // the layout. The record and bookmark sizes were read above, hence no reload.
  SetBufferLayout(false);
  AllocKeyBuffers();
  ApplyIndex();
  if (Filtered()) ActivateFilters();
  // Comes last, so that the start position belongs to the index and filters just applied.
  FCursor->SetToBegin();
}

void TBriselDataSet::InternalClose() {
  FBlobLookupCount = -1;
  // Without places ReadPlacedField declines every field number, so no read can use offsets of a
  // layout that is gone.
  FFieldPlaces.clear();
  ReleaseFilters();
  FreeKeyBuffers();
  // Emptied, its storage kept for the next open's record.
  FOldValues.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // From here on GetIndexField rejects any index until LoadIndexInfo has run for a new cursor.
  FIndexFieldCount = 0;
}

void TBriselDataSet::DoBeforeClose() {
  // A pending edit, insert or key entry is dropped, not posted, before the base class does its
  // part.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TBriselBaseDataSet::DoBeforeClose();
}

void TBriselDataSet::AllocKeyBuffers() {
  const auto size = KeyHeaderSize + static_cast<std::size_t>(FRecordSize);
  try {
    // Sized to exactly one record without calculated fields. The copies made in InternalEdit and
    // DoBeforeDelete rely on this size and do not check it.
    FOldValues.assign(static_cast<std::size_t>(FRecordSize), 0);
    // Every key buffer starts as the first: cleared once, then copied.
    std::vector<std::uint8_t>& first = FKeyBuffers[0];
    first.resize(size);
    InitKeyBuffer(first.data());
    for (std::size_t i = 1; i < FKeyBuffers.size(); ++i) FKeyBuffers[i].assign(first.begin(), first.end());
  } catch (...) {
    // GetKeyBuffer takes an empty vector as a missing buffer, so a half-finished set is emptied
    // entirely.
    FreeKeyBuffers();
    throw;
  }
  // This points into a vector's storage: resizing or freeing the key buffers makes it invalid,
  // which is why FreeKeyBuffers resets it too.
  FKeyBuffer = FKeyBuffers[kiLookup].data();
}

void TBriselDataSet::FreeKeyBuffers() {
  for (int i = 0; i < KeyBufferCount; ++i) {
    FKeyBuffers[static_cast<std::size_t>(i)] = {};
  }
  FKeyBuffer = nullptr;
}

// ---------------------------------------------------------------------------
// Layout and index information

void TBriselDataSet::SetBufferLayout(bool reload) {
  if (reload && FCursor != nullptr) {
    FRecordSize = FCursor->Fields().RecordSize();
    FBookmarkSize = FCursor->GetBookmarkSize();
  }
  // With a record of 100 bytes, 20 bytes of calculated fields and a bookmark of 8, the record
  // information starts at 120, the bookmark at 120 + RecordInfoSize, and the buffer ends 8 bytes
  // later. Buffers allocated for an earlier layout must not be used with the new offsets.
  FRecInfoOfs = FRecordSize + CalcFieldsSize();
  FBookmarkOfs = FRecInfoOfs + static_cast<std::int32_t>(RecordInfoSize);
  FRecordBufSize = FBookmarkOfs + FBookmarkSize;
  SetFieldPlaces();
}

void TBriselDataSet::SetFieldPlaces() {
  FFieldPlaces.clear();
  if (FCursor == nullptr) return;
  const std::int32_t count = FCursor->Fields().FieldCount();
  // Field numbers start at 1, so entry 0 stays unused and a number serves directly as the index; 3
  // fields give 4 entries.
  FFieldPlaces.resize(static_cast<std::size_t>(count) + 1);
  for (std::int32_t fieldNo = 1; fieldNo <= count; ++fieldNo) {
    const TFieldDefinition& definition = FCursor->GetFieldDef(fieldNo);
    // What the cursor's value read (TCursorFields::ReadFieldValue) does for
    // a stored field: a presence byte, then PhysicalSize bytes, inside the
    // record; the other kinds keep its checks and raises.
    const std::size_t end = std::size_t{definition.Offset} + 1 + definition.PhysicalSize;
    // A skipped field keeps size 0, which sends its reads through the cursor. For a field at
    // offset 25 with 4 bytes, end is 25 + 1 + 4 = 30: it gets a place in a record of 30 bytes but
    // not in one of 29.
    if (definition.FieldNo == RecordIDFieldNo || definition.FieldNo == RecordHashFieldNo ||
        definition.DataType == TDataType::Blob || definition.PhysicalSize == 0 ||
        definition.Offset < RecordOffsets::FirstField || end > static_cast<std::size_t>(FRecordSize)) {
      continue;
    }
    FFieldPlaces[static_cast<std::size_t>(fieldNo)] = {definition.Offset, definition.PhysicalSize};
  }
}

void TBriselDataSet::LoadIndexInfo() {
  // A count of 0 stays in force for a statement's cursor and for record order. GetIndexField then
  // refuses every index and SetKeyFields raises, as there is no index key to fill.
  FIndexFieldCount = 0;
  FIndexFieldNumbers.fill(0);
  if (FCursor == nullptr || FCursorOfStatement) return;
  const std::uint8_t active = FCursor->Keys().ActiveIndex();
  const TIndexDefinition& index = FCursor->GetIndexDef(active == TDataCursor::RecordOrder ? 0 : active);
  if (active == TDataCursor::RecordOrder) return;
  FIndexFieldCount = std::min<std::int32_t>(index.KeyFieldCount, MaxIndexFields);
  for (std::int32_t i = 0; i < FIndexFieldCount; ++i) {
    FIndexFieldNumbers[static_cast<std::size_t>(i)] = index.KeyFields[static_cast<std::size_t>(i)];
  }
}

void TBriselDataSet::SwitchToIndex(std::string_view indexName) {
  if (FCursor == nullptr) return;
  // The range is expressed in keys of the old index, so it goes before the index changes.
  ResetRange();
  // Puts the cursor on the active record first, because the buffered rows may have left it on
  // another one.
  UpdateCursorPos();
  FCursor->SetIndexName(indexName);
  FIndexFieldCount = 0;
  // The bookmark size can change with the index. The old buffers are given up under the old
  // layout, and new ones are allocated only after SetBufferLayout has computed the new size.
  SetBufListSize(0);
  SetBufferLayout(true);
  try {
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    // Without record buffers the dataset cannot stay open, so it goes inactive and gives up its
    // cursor before the error is passed on.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  LoadIndexInfo();
}

TField* TBriselDataSet::GetIndexField(std::int32_t index) {
  if (index < 0 || index >= FIndexFieldCount) DatabaseError("Field index out of range", this);
  const std::int16_t fieldNo = FIndexFieldNumbers[static_cast<std::size_t>(index)];
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) {
    std::string name;
    // These two numbers are reserved marks, not positions in the cursor's field list, so the names
    // for the message are supplied here instead of being looked up.
    if (fieldNo == RecordIDFieldNo) {
      name = "RecordID";
    } else if (fieldNo == RecordHashFieldNo) {
      name = "RecordHash";
    } else if (FCursor != nullptr && fieldNo > 0) {
      name = FCursor->GetFieldDef(fieldNo).FieldName;
    }
    DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
  }
  return field;
}

void TBriselDataSet::SetIndexField(std::int32_t index, TField* value) { GetIndexField(index)->Assign(value); }

bool TBriselDataSet::GetIsIndexField(TField* field) {
  if (field->FieldNo() <= 0) return false;
  for (std::int32_t i = 0; i < FIndexFieldCount; ++i) {
    if (FIndexFieldNumbers[static_cast<std::size_t>(i)] == field->FieldNo()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Record buffers

TRecordBuffer TBriselDataSet::AllocRecordBuffer() {
  // Each block starts with a header that stores its usable size, and callers get the address
  // behind it. Spares are taken from the end of the list: for a size of 240, a spare with room for
  // 200 is freed and the next one tried, while one with room for 300 is used and still records
  // 300.
  const auto size = static_cast<std::size_t>(FRecordBufSize);
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t room = 0;
  while (FSpareRecordBlockCount > 0 && block == nullptr) {
    block = std::move(FSpareRecordBlocks[--FSpareRecordBlockCount]);
    std::memcpy(&room, block.get(), sizeof room);
    // A spare too small for this layout goes; a larger one serves.
    if (room < size) block.reset();
  }
  if (block == nullptr) {
    block = std::make_unique_for_overwrite<std::uint8_t[]>(RecordBlockHeader + size);
    room = size;
    std::memcpy(block.get(), &room, sizeof room);
  }
  std::uint8_t* buffer = block.release() + RecordBlockHeader;
  // Needed for both sources: a spare holds the bytes of an earlier record, and a new block is
  // allocated uninitialized.
  std::memset(buffer, 0, size);
  return buffer;
}

void TBriselDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  // Steps back over the header to the start of the allocation, so only buffers from
  // AllocRecordBuffer may be passed in. If the spare list is full, the block is freed when this
  // pointer goes out of scope.
  std::unique_ptr<std::uint8_t[]> block(buffer - RecordBlockHeader);
  buffer = nullptr;
  if (FSpareRecordBlockCount < FSpareRecordBlocks.size()) {
    FSpareRecordBlocks[FSpareRecordBlockCount++] = std::move(block);
  }
}

std::int32_t TBriselDataSet::BufferRecNo(TRecordBuffer buffer) const {
  std::int32_t recordNo = 0;
  // The offset depends on the field sizes and need not be a multiple of 4, hence memcpy instead of
  // a typed read.
  std::memcpy(&recordNo, buffer + FRecInfoOfs + InfoRecordNo, sizeof recordNo);
  return recordNo;
}

void TBriselDataSet::SetBufferRecNo(TRecordBuffer buffer, std::int32_t recordNo) const {
  std::memcpy(buffer + FRecInfoOfs + InfoRecordNo, &recordNo, sizeof recordNo);
}

TBookmarkFlag TBriselDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[FRecInfoOfs + InfoBookmarkFlag]);
}

void TBriselDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[FRecInfoOfs + InfoBookmarkFlag] = static_cast<std::uint8_t>(flag);
}

void TBriselDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) {
  data.assign(BookmarkOf(buffer), BookmarkOf(buffer) + FBookmarkSize);
}

void TBriselDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  std::uint8_t* bookmark = BookmarkOf(buffer);
  // Zeroed first because the given bookmark may be shorter: 12 bytes into a 16-byte place leave
  // four zeros, not the tail of an older bookmark. A longer one is cut to FBookmarkSize.
  std::memset(bookmark, 0, static_cast<std::size_t>(FBookmarkSize));
  std::memcpy(bookmark, data.data(), std::min(data.size(), static_cast<std::size_t>(FBookmarkSize)));
}

void TBriselDataSet::InternalInitRecord(TRecordBuffer buffer) {
  if (FCursor != nullptr) FCursor->InitRecordDefaults(RecordPart(buffer));
}

void TBriselDataSet::InitRecord(TRecordBuffer buffer) {
  TBriselBaseDataSet::InitRecord(buffer);
  // A record not yet stored has no number. The inserted mark also keeps GetCurrentRecord from
  // looking for it in the cursor.
  SetBufferRecNo(buffer, 0);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TBriselDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Zero clears the presence bytes as well, so GetFieldData reports a calculated field as null
  // until it is given a value.
  std::memset(buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// ---------------------------------------------------------------------------
// Fetching

TGetResult TBriselDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (FCursor == nullptr) return TGetResult::grError;
  const std::span<std::uint8_t> record = RecordPart(buffer);
  std::uint16_t code = 0;
  std::exception_ptr raised;
  try {
    switch (mode) {
      case TGetMode::gmCurrent: code = FCursor->GetCurrentRecord(record); break;
      case TGetMode::gmNext:
        code = FCursor->GetNextRecord(record);
        // The end may only be the end of the rows fetched so far. When FetchMoreRows brings more,
        // the read is repeated once, and a second end of file is final.
        if (code == ResultEOF && FetchMoreRows()) code = FCursor->GetNextRecord(record);
        break;
      case TGetMode::gmPrior: code = FCursor->GetPriorRecord(record); break;
    }
  } catch (const std::exception& error) {
    // The exception becomes a code so that thrown and returned results pass through the same
    // switch, where an end of the data is no error. The original is kept to be rethrown with its
    // details.
    code = TEngineErrors::GetExceptionErrorCode(error);
    raised = std::current_exception();
  }
  switch (code) {
    case 0:
      SetBufferRecNo(buffer, FCursor->GetRecNo());
      SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
      FCursor->GetBookmark({BookmarkOf(buffer), static_cast<std::size_t>(FBookmarkSize)});
      // Runs after the record, its number and its bookmark are in place, so that the calculation
      // sees a complete buffer.
      if (CalcFieldsSize() > 0) GetCalcFields(buffer);
      return TGetResult::grOK;
    case ResultBOF: SetBufferRecNo(buffer, FCursor->GetRecNo()); return TGetResult::grBOF;
    case ResultEOF: SetBufferRecNo(buffer, FCursor->GetRecNo()); return TGetResult::grEOF;
    default:
      SetBufferRecNo(buffer, FCursor->GetRecNo());
      // With doCheck off the caller gets only grError. Otherwise a caught exception is raised
      // again unchanged, and a plain code is turned into an error by the cursor.
      if (doCheck) {
        if (raised) std::rethrow_exception(raised);
        FCursor->RaiseFieldError(code, "");
      }
      return TGetResult::grError;
  }
}

bool TBriselDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // Only a record that came from the cursor can be read again; one being inserted has no position
  // there yet.
  if (FCursor == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return FCursor->GetCurrentRecord(RecordPart(buffer)) == 0;
}

std::int32_t TBriselDataSet::GetNextRecords() {
  if (FCursor == nullptr) return TBriselBaseDataSet::GetNextRecords();
  // While the platform fills its buffer list the read-ahead count covers
  // the whole list, so that one cursor request could serve it. The local
  // cursor sizes its reads from the table's cache and does not take the
  // count yet; it is kept for the remote cursor.
  const std::int32_t saved = FReadAheadCount;
  // With 20 buffers a count of 1 becomes 20 for this fill, while a count of 50 set by the caller
  // stays 50. The old value returns on both the normal and the exception path.
  FReadAheadCount = std::max(BufferCount(), saved);
  try {
    const std::int32_t count = TBriselBaseDataSet::GetNextRecords();
    FReadAheadCount = saved;
    return count;
  } catch (...) {
    FReadAheadCount = saved;
    throw;
  }
}

std::int32_t TBriselDataSet::GetPriorRecords() {
  if (FCursor == nullptr) return TBriselBaseDataSet::GetPriorRecords();
  const std::int32_t saved = FReadAheadCount;
  // The same widening as for reading forward, restored on both paths as well.
  FReadAheadCount = std::max(BufferCount(), saved);
  try {
    const std::int32_t count = TBriselBaseDataSet::GetPriorRecords();
    FReadAheadCount = saved;
    return count;
  } catch (...) {
    FReadAheadCount = saved;
    throw;
  }
}

void TBriselDataSet::BeginBufferFill() {
  if (FCursor != nullptr) FCursor->BeginReadHold();
  // A null cursor is pushed too, so that each EndBufferFill takes off the entry of its own
  // BeginBufferFill, also when fills are nested.
  FFillHolds.push_back(FCursor);
}

void TBriselDataSet::EndBufferFill() noexcept {
  if (FFillHolds.empty()) return;
  TDataCursor* cursor = FFillHolds.back();
  FFillHolds.pop_back();
  // The dataset may have been closed or reopened during the fill, which deletes the cursor on the
  // stack. The saved pointer is therefore only compared, and used just when it is still the
  // current cursor.
  if (cursor != nullptr && cursor == FCursor) cursor->EndReadHold();
}

void TBriselDataSet::SetBlockReadSize(std::int32_t value) {
  TBriselBaseDataSet::SetBlockReadSize(value);
  // Ending block reading with a value of 0 leaves the read-ahead count as it was.
  if (value > 0 && value != FReadAheadCount) FReadAheadCount = value;
}

void TBriselDataSet::InternalFirst() {
  if (FCursor != nullptr) FCursor->SetToBegin();
}

void TBriselDataSet::InternalLast() {
  if (FCursor != nullptr) FCursor->SetToEnd();
}

// ---------------------------------------------------------------------------
// Bookmarks and record numbers

void TBriselDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  if (FCursor == nullptr) return;
  FCursor->SetToBookmark(bookmark, false, false);
}

void TBriselDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  if (FCursor == nullptr) return;
  FCursor->SetToBookmark({BookmarkOf(buffer), static_cast<std::size_t>(FBookmarkSize)}, false, false);
}

bool TBriselDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark shorter than the current layout's cannot belong to this cursor's present order and
  // is refused before the cursor reads it.
  if (FCursor == nullptr || bookmark.size() < static_cast<std::size_t>(FBookmarkSize)) return false;
  // The test below really moves the cursor. This marks its position as out of step, so that a
  // later UpdateCursorPos returns it to the active record.
  CursorPosChanged();
  return FCursor->SetToBookmark(bookmark, false, false);
}

std::int32_t TBriselDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts after any filled one, and two empty ones are equal; the cursor is not
  // asked in these cases.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (FCursor == nullptr) return 0;
  const int answer = FCursor->CompareBookmarks(a, b);
  // The cursor's answer 2 counts as equal for the callers.
  return answer == 2 ? 0 : answer;
}

std::int32_t TBriselDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are being computed, the record concerned is in the calculation buffer
  // and need not be the active one.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer == nullptr ? 0 : BufferRecNo(buffer);
}

void TBriselDataSet::SetRecNoValue(std::int32_t value) {
  CheckBrowseMode();
  // A move to the present record ends here, without scroll events or a refill of the buffers.
  if (FCursor == nullptr || value == GetRecNo()) return;
  DoBeforeScroll();
  FCursor->SetToRecNo(value);
  // The cursor was moved directly, so the buffers still show the old place until they are filled
  // again around the new one.
  Resync({});
  DoAfterScroll();
}

std::int32_t TBriselDataSet::GetCursorRecordCount() {
  CheckActive();
  if (FCursor == nullptr) return 0;
  TCursorReadHold hold(*FCursor);
  return FCursor->GetRecordCount();
}

std::int32_t TBriselDataSet::GetRecordCount() {
  CheckActive();
  if (FCursor == nullptr) return 0;
  // Counted in one committed state: a count that another process's commit
  // reached halfway (a filter's records counted from two states) is no
  // count of the table at all.
  TCursorReadHold hold(*FCursor);
  if (GetEngineComponent().FilterRecordCounts) return FCursor->GetRecordCount();
  // Reached only with FilterRecordCounts off: a filtered cursor or a statement's cursor then
  // reports the total, not the number of records that pass.
  if (AnyFilterActive(*FCursor) || FCursorOfStatement) return FCursor->GetTotalRecordCount();
  return FCursor->GetRecordCount();
}

bool TBriselDataSet::IsSequenced() {
  // With FilterRecordCounts off an open cursor is enough. With it on, an active filter or a
  // statement's cursor makes the answer false.
  if (!GetEngineComponent().FilterRecordCounts) return FCursor != nullptr;
  return FCursor != nullptr && !AnyFilterActive(*FCursor) && !FCursorOfStatement;
}

// ---------------------------------------------------------------------------
// Field data

bool TBriselDataSet::GetActiveRecordBuffer(TRecordBuffer& buffer) {
  switch (State()) {
    // A key buffer is a header followed by a record image. Skipping the header lets the usual
    // field offsets apply to it.
    case dsSetKey: buffer = FKeyBuffer == nullptr ? nullptr : FKeyBuffer + KeyHeaderSize; break;
    case dsCalcFields: buffer = CalcBuffer(); break;
    case dsFilter: buffer = FFilterBuffer; break;
    case dsOldValue: buffer = FOldValues.empty() ? nullptr : FOldValues.data(); break;
    // These states do not ask IsEmpty as the browsing states below do, because the first record
    // being inserted into an empty table already has a valid active buffer.
    case dsEdit:
    case dsInsert:
    case dsNewValue: buffer = ActiveBuffer(); break;
    case dsInactive:
    case dsBrowse:
    case dsBlockRead: buffer = IsEmpty() ? nullptr : ActiveBuffer(); break;
    default: buffer = nullptr; break;
  }
  return buffer != nullptr;
}

bool TBriselDataSet::ReadField(std::int32_t fieldNo, std::span<const std::uint8_t> record, std::int32_t room,
                               void* buffer) {
  bool present = false;
  // Tries the recorded place first. A false answer means only that the place cannot serve this
  // read, and the cursor then does it with its own checks.
  if (ReadPlacedField(fieldNo, record, room, buffer, present)) return present;
  bool isNull = true;
  // A null buffer asks only whether the field has a value.
  if (buffer == nullptr) {
    FCursor->GetField(fieldNo, record, isNull, {});
    return !isNull;
  }
  const TFieldDefinition& definition = FCursor->GetFieldDef(fieldNo);
  // What the cursor writes: the stored bytes, or a BLOB's handle.
  const std::size_t physical = definition.PhysicalSize;
  // A BLOB field yields a handle, so at least 8 bytes are reserved even when the stored size is
  // smaller.
  const std::size_t needed = definition.DataType == TDataType::Blob ? std::max<std::size_t>(physical, 8) : physical;
  // The definition looked up above serves the read too.
  if (room >= 0 && static_cast<std::size_t>(room) >= needed) {
    FCursor->ReadFieldValue(definition, record, isNull, {static_cast<std::uint8_t*>(buffer), needed});
    return !isNull;
  }
  // The engine's value is wider than the caller's room (a BLOB handle, a
  // wide string): read it whole and hand over what fits.
  if (FFieldScratch.size() < needed) FFieldScratch.resize(needed);
  FCursor->ReadFieldValue(definition, record, isNull, {FFieldScratch.data(), needed});
  if (room > 0) std::memcpy(buffer, FFieldScratch.data(), static_cast<std::size_t>(room));
  return !isNull;
}

bool TBriselDataSet::ReadPlacedField(std::int32_t fieldNo, std::span<const std::uint8_t> record, std::int32_t room,
                                     void* buffer, bool& present) const {
  // The return value tells whether the read was handled here, and present tells whether the field
  // holds a value. Callers must not take false for a null field.
  if (fieldNo <= 0 || static_cast<std::size_t>(fieldNo) >= FFieldPlaces.size()) return false;
  const TFieldPlace place = FFieldPlaces[static_cast<std::size_t>(fieldNo)];
  // Checked against the record passed in as well, since the places were computed for the layout's
  // own record size.
  if (place.Size == 0 || std::size_t{place.Offset} + 1 + place.Size > record.size()) return false;
  if (buffer != nullptr) {
    // Too little room is left to ReadField, which can read the value whole and cut it.
    if (room < 0 || static_cast<std::uint32_t>(room) < place.Size) return false;
    CopyFieldValue(buffer, record.data() + place.Offset + 1, place.Size);
  }
  present = record[place.Offset] != 0;
  return true;
}

bool TBriselDataSet::GetFieldData(TField* field, void* buffer) {
  const std::int32_t fieldNo = field->FieldNo();
  // The common read: a stored field of the record shown while browsing.
  if (fieldNo > 0 && State() == dsBrowse) {
    if (IsEmpty() || FCursor == nullptr) return false;
    // A place lies inside the record part of every buffer of the layout it
    // was taken for. The fields read a placed value themselves as this does
    // (TField::BrowsedValue).
    std::uint32_t size = 0;
    // The pointer addresses the presence byte, with the value right behind it. A value wider than
    // the field's room falls through to ReadField.
    if (const std::uint8_t* at = BrowsedValue(fieldNo, size)) {
      if (buffer == nullptr) return at[0] != 0;
      const std::int32_t room = field->DataSize();
      if (room >= 0 && static_cast<std::uint32_t>(room) >= size) {
        CopyFieldValue(buffer, at + 1, size);
        return at[0] != 0;
      }
    }
    return ReadField(fieldNo, RecordPart(ActiveBuffer()), buffer == nullptr ? 0 : field->DataSize(), buffer);
  }
  TRecordBuffer record = nullptr;
  if (!GetActiveRecordBuffer(record)) return false;
  if (field->FieldNo() > 0) {
    if (FCursor == nullptr) return false;
    return ReadField(field->FieldNo(), RecordPart(record), field->DataSize(), buffer);
  }
  const TDataSetState state = State();
  // Calculated fields lie behind the record part, and not every buffer has that area: FOldValues
  // ends with the record. The states that use such buffers are turned away before the address is
  // computed.
  if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsBlockRead) {
    return false;
  }
  const std::uint8_t* part = record + FRecordSize + field->Offset();
  // A presence byte of 0 means null, and the caller's buffer is then left unchanged.
  if (part[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, part + 1, static_cast<std::size_t>(field->DataSize()));
  return true;
}

bool TBriselDataSet::GetFieldData(std::int32_t fieldNo, void* buffer) {
  TField* field = FieldByNumber(fieldNo);
  // A bound field object is preferred because it knows its data size and can read calculated
  // fields; the number alone serves columns without one.
  if (field != nullptr) return GetFieldData(field, buffer);
  TRecordBuffer record = nullptr;
  if (FCursor == nullptr || fieldNo <= 0 || !GetActiveRecordBuffer(record)) return false;
  return ReadField(fieldNo, RecordPart(record), -1, buffer);
}

void TBriselDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsInternalCalc) {
    DatabaseError("Table is not in edit or insert mode", this);
  }
  // During key entry only fields of the active index are accepted, as long as the index has
  // fields. A value elsewhere would not take part in the key.
  if (state == dsSetKey && (field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field)))) {
    DatabaseErrorFmt("Field '%s' is not in the current index", {field->DisplayName()}, this);
  }
  TRecordBuffer record = nullptr;
  if (!GetActiveRecordBuffer(record)) return;
  // Fields without a position in the cursor's list are written straight into the area behind the
  // record: a presence byte, then the value. A null buffer clears just the presence byte.
  if (field->FieldNo() < 1) {
    std::uint8_t* part = record + FRecordSize + field->Offset();
    part[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(part + 1, buffer, static_cast<std::size_t>(field->DataSize()));
  } else {
    // While calculated fields are being computed, only those may be written; the stored record has
    // to stay as it was read.
    if (state == dsCalcFields) DatabaseError("Table is not in edit or insert mode", this);
    // A read-only field still accepts values in key entry and filter states, since these write
    // search values and not the table's record.
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
    }
    // Runs before the record is touched, so a value rejected by an exception leaves the buffer as
    // it was.
    field->Validate(buffer);
    if (field->FieldKind() != TFieldKind::fkInternalCalc && FCursor != nullptr) {
      if (buffer == nullptr) {
        FCursor->PutField(field->FieldNo(), RecordPart(record), false, false, std::nullopt);
      } else {
        FCursor->PutField(
            field->FieldNo(), RecordPart(record), false, false,
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer),
                                          static_cast<std::size_t>(std::max<std::int32_t>(field->DataSize(), 0))));
      }
    }
  }
  if (state == dsSetKey) CountKeyField(field);
  // These states write to buffers other than an ordinary edit's, so no field change is announced.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
  // A computed column follows the fields it is computed from.
  if (field->FieldKind() != TFieldKind::fkData || !FHasComputedColumns) return;
  // Announces every computed column without checking whether it depends on the changed field.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* other = Fields()[i];
    if (other->FieldKind() != TFieldKind::fkData || other->FieldNo() <= 0) continue;
    if (FCursor->GetFieldDef(other->FieldNo()).Calculated) {
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(other));
    }
  }
}

void TBriselDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == dsOldValue) DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
  TBriselBaseDataSet::SetStateFieldValue(state, field, value);
}

// ---------------------------------------------------------------------------
// BLOB fields

std::int32_t TBriselDataSet::GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer) {
  TRecordBuffer record = nullptr;
  if (FCursor == nullptr || !GetActiveRecordBuffer(record)) return 0;
  const std::span<std::uint8_t> image = RecordPart(record);
  std::int32_t size = 0;
  try {
    size = FCursor->OpenBlob(fieldNo, image, {}, TCursorBlobs::ReadMode);
    if (size > 0) {
      // The buffer only grows. A BLOB of 60 bytes read into a buffer of 100 leaves it at 100, so
      // callers must go by the returned size and not by buffer.size().
      if (static_cast<std::int32_t>(buffer.size()) < size) buffer.resize(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      FCursor->GetBlob(fieldNo, image, false, read, {buffer.data(), static_cast<std::size_t>(size)}, 0);
    }
  } catch (...) {
    // The BLOB opened above is given back on the error path as well as on the normal one.
    FCursor->FreeBlob(fieldNo, image, false, false);
    throw;
  }
  FCursor->FreeBlob(fieldNo, image, false, false);
  return size;
}

void TBriselDataSet::CloseBlob(TField* field) {
  TRecordBuffer record = nullptr;
  if (FCursor == nullptr || !GetActiveRecordBuffer(record)) return;
  FCursor->FreeBlob(field->FieldNo(), RecordPart(record), false, false);
}

// ---------------------------------------------------------------------------
// Editing

void TBriselDataSet::InternalEdit() {
  TRecordBuffer active = ActiveBuffer();
  const std::span<std::uint8_t> record = RecordPart(active);
  std::uint16_t code = 0;
  try {
    code = FCursor->GetCurrentRecord(record, true);
  } catch (const EBriselEngineError&) {
    // The record changed or went: the buffer shows it as it is now, so that
    // the dataset stays in browse mode on the fresh record.
    try {
      // A second failure is swallowed on purpose, so that the caller receives the first error,
      // which explains why editing was refused.
      if (FCursor->GetCurrentRecord(record) == 0) GetCalcFields(active);
    } catch (const EBriselEngineError&) {}
    std::memcpy(FOldValues.data(), record.data(), record.size());
    throw;
  }
  // Taken before the user can change anything; reads in the dsOldValue state come from this copy.
  // RaiseFieldError is also called after success, so it has to return quietly for code 0.
  std::memcpy(FOldValues.data(), record.data(), record.size());
  FCursor->RaiseFieldError(code, "");
}

void TBriselDataSet::DoBeforeDelete() {
  TRecordBuffer active = ActiveBuffer();
  if (active != nullptr && !FOldValues.empty()) {
    // A deletion does not pass through InternalEdit, so the old values are recorded here, before
    // the base class runs its part.
    std::memcpy(FOldValues.data(), active, static_cast<std::size_t>(FRecordSize));
  }
  TBriselBaseDataSet::DoBeforeDelete();
}

void TBriselDataSet::DoOnNewRecord() {
  TRecordBuffer active = ActiveBuffer();
  if (FCopyOnAppend && active != nullptr && FCursor != nullptr) {
    // The record to copy is the cursor's current one, so the cursor is moved to the dataset's
    // position first. The old values get the same copy, whereas an ordinary new record starts with
    // cleared ones.
    UpdateCursorPos();
    FCursor->CloneCurrentRecord(RecordPart(active));
    std::memcpy(FOldValues.data(), active, static_cast<std::size_t>(FRecordSize));
  } else if (FCursor != nullptr && !FOldValues.empty()) {
    FCursor->ClearRecordBuffer(FOldValues);
  }
  // Comes after the copy, so that handlers called from here can still replace copied values.
  TBriselBaseDataSet::DoOnNewRecord();
}

void TBriselDataSet::InternalPost() {
  TBriselBaseDataSet::InternalPost();
  const std::span<std::uint8_t> record = RecordPart(ActiveBuffer());
  if (State() == dsEdit) {
    FCursor->ModifyRecord(record, {.Unlock = true, .Reposition = true});
  } else if (State() == dsInsert) {
    FCursor->AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  }
  // Reached only when the record has been stored. If storing raises, written BLOBs stay open and
  // the user can correct the record and post again.
  FreeFieldBuffers();
}

void TBriselDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  // Where the record goes follows the active index, whatever the caller
  // asked.
  FCursor->AppendRecord(RecordPart(buffer), {.Reposition = true, .ComputeHash = true});
}

void TBriselDataSet::InternalCancel() {
  if (FCursor == nullptr) return;
  // Only an edit has a stored record to give up; an insert has none in the table yet.
  if (State() == dsEdit) FCursor->CancelRecord();
  TRecordBuffer active = ActiveBuffer();
  // Releases the BLOBs that were merely read; FreeFieldBuffers then takes those marked as
  // modified.
  if (active != nullptr) FCursor->FreeUnmodifiedBlobs(RecordPart(active));
  FreeFieldBuffers();
}

void TBriselDataSet::InternalDelete() {
  // Gives back BLOBs opened through the active buffer before the record they belong to disappears.
  InternalCancel();
  FreeFieldBuffers();
  FCursor->DeleteRecord(RecordPart(ActiveBuffer()), true);
}

void TBriselDataSet::FreeFieldBuffers() {
  // A written BLOB stays open from its stream until the record is posted or
  // cancelled; then it is given back, and the next record's BLOBs start
  // unwritten.
  if (FBlobLookupCount != FieldCount()) {
    // The search is repeated only when the field count changes. Opening and closing reset the
    // remembered count, so another set of fields of the same size is examined too.
    FHasBlobField = false;
    for (int i = 0; i < FieldCount() && !FHasBlobField; ++i)
      FHasBlobField = dynamic_cast<TBlobField*>(Fields()[i]) != nullptr;
    FBlobLookupCount = FieldCount();
  }
  if (!FHasBlobField) return;
  for (int i = 0; i < FieldCount(); ++i) {
    auto* blob = dynamic_cast<TBlobField*>(Fields()[i]);
    if (blob == nullptr || !blob->Modified()) continue;
    blob->SetModified(false);
    CloseBlob(blob);
  }
}

void TBriselDataSet::Post() {
  TBriselBaseDataSet::Post();
  // In dsSetKey nothing goes to the table: Post ends key entry by keeping the key buffer, and
  // Cancel by putting back the saved one.
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TBriselDataSet::Cancel() {
  TBriselBaseDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

void TBriselDataSet::InternalRefresh() {
  if (FCursor != nullptr) FCursor->Refresh();
}

void TBriselDataSet::FlushBuffers() {
  CheckActive();
  if (FCursor == nullptr) return;
  if (FCursor->Exclusive() && !FCursor->InTransaction())
    FCursor->FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
  // Runs in either case and after the engine's own flush, so that it covers what was just handed
  // to the operating system.
  FCursor->FlushOSBuffers();
}

// ---------------------------------------------------------------------------
// Key buffers

std::uint8_t* TBriselDataSet::GetKeyBuffer(std::int32_t index) {
  if (index < 0 || index >= KeyBufferCount) return nullptr;
  std::vector<std::uint8_t>& buffer = FKeyBuffers[static_cast<std::size_t>(index)];
  // Key buffers exist only while the dataset is open; before that the answer is null, which
  // callers have to check.
  return buffer.empty() ? nullptr : buffer.data();
}

std::int32_t TBriselDataSet::KeyFieldCount(const std::uint8_t* keyBuffer) {
  std::int32_t count = 0;
  std::memcpy(&count, keyBuffer + KeyFieldCountOffset, sizeof count);
  return count;
}

void TBriselDataSet::SetKeyFieldCount(std::uint8_t* keyBuffer, std::int32_t count) {
  std::memcpy(keyBuffer + KeyFieldCountOffset, &count, sizeof count);
}

void TBriselDataSet::CountKeyField(TField* field) {
  // A key counts the index fields up to the last one given a value; the
  // cursor compares those only, so a key of the leading fields takes every
  // record that has them.
  if (FKeyBuffer == nullptr) return;
  for (std::int32_t i = 0; i < FIndexFieldCount; ++i) {
    if (FIndexFieldNumbers[static_cast<std::size_t>(i)] != field->FieldNo()) continue;
    // The count only rises. With index fields 3, 7 and 9, a value for 9 sets it to 3, and a later
    // value for 3 leaves it there. A field outside the index changes nothing.
    if (KeyFieldCount(FKeyBuffer) <= i) SetKeyFieldCount(FKeyBuffer, i + 1);
    return;
  }
}

void TBriselDataSet::InitKeyBuffer(std::uint8_t* buffer) {
  // The zeroed header means an unmodified key with no fields counted. The record part is then
  // cleared by the cursor, which knows how an empty record looks.
  std::memset(buffer, 0, KeyHeaderSize + static_cast<std::size_t>(FRecordSize));
  if (FCursor != nullptr) FCursor->ClearRecordBuffer({buffer + KeyHeaderSize, static_cast<std::size_t>(FRecordSize)});
}

void TBriselDataSet::SetKeyBuffer(std::int32_t index, bool clear) {
  CheckBrowseMode();
  FKeyBuffer = GetKeyBuffer(index);
  if (FKeyBuffer == nullptr) DatabaseError("Key buffer index out of range", this);
  // Saved before the optional clearing, so that Cancel also brings back a key this call wiped.
  std::memcpy(GetKeyBuffer(kiSave), FKeyBuffer, KeyHeaderSize + static_cast<std::size_t>(FRecordSize));
  if (clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // Takes the mark over from the buffer, so that posting without further changes does not turn a
  // filled key into an empty one.
  SetModified(KeyModified(FKeyBuffer));
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TBriselDataSet::PostKeyBuffer(bool commit) {
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (commit) {
    // ApplyRange reads this byte to decide whether an end of the range has a key or is open.
    FKeyBuffer[0] = Modified() ? 1 : 0;
  } else {
    std::memcpy(FKeyBuffer, GetKeyBuffer(kiSave), KeyHeaderSize + static_cast<std::size_t>(FRecordSize));
  }
  SetState(dsBrowse);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TBriselDataSet::SetKeyFields(std::int32_t index, std::span<const Variant> values, std::int32_t highIndex) {
  if (FIndexFieldCount == 0) DatabaseError("No fields defined for the current index", this);
  {
    // The temporary state directs the field assignments below into FKeyBuffer and ends with this
    // block, also when an assignment throws.
    const TTempState keys(*this, dsSetKey);
    FKeyBuffer = GetKeyBuffer(index);
    if (FKeyBuffer == nullptr) DatabaseError("Key buffer index out of range", this);
    InitKeyBuffer(FKeyBuffer);
    // highIndex is inclusive: a value of 1 fills index fields 0 and 1, so values must hold at
    // least two entries. An index beyond the key makes GetIndexField raise.
    for (std::int32_t i = 0; i <= highIndex; ++i) {
      TField* field = GetIndexField(i);
      const Variant& value = values[static_cast<std::size_t>(i)];
      // A 64-bit integer goes straight into a large integer field, without the general conversion.
      if (value.VarType() == TVarType::varInt64 && dynamic_cast<TLargeintField*>(field) != nullptr) {
        field->SetAsLargeInt(value.AsInt64());
      } else {
        field->AssignValue(value);
      }
    }
    // Set outright, so that the count covers all the given values whatever the single assignments
    // counted.
    SetKeyFieldCount(FKeyBuffer, highIndex + 1);
    FKeyBuffer[0] = Modified() ? 1 : 0;
  }
}

void TBriselDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  {
    const TTempState keys(*this, dsSetKey);
    FKeyBuffer = GetKeyBuffer(kiRangeStart);
    InitKeyBuffer(FKeyBuffer);
    // Marked as filled by hand, so that the link always gives a closed range and never an open
    // end.
    FKeyBuffer[0] = 1;
    for (std::size_t i = 0; i < masterFields.size(); ++i) {
      GetIndexField(static_cast<std::int32_t>(i))->Assign(masterFields[i]);
    }
    SetKeyFieldCount(FKeyBuffer, static_cast<std::int32_t>(masterFields.size()));
  }
  // Both ends get the same key, so only records that match the master's values remain. With two
  // master fields the count is 2, and further index fields stay free.
  std::memcpy(GetKeyBuffer(kiRangeEnd), GetKeyBuffer(kiRangeStart),
              KeyHeaderSize + static_cast<std::size_t>(FRecordSize));
}

bool TBriselDataSet::ApplyRange() {
  if (FCursor == nullptr || GetKeyBuffer(kiRangeStart) == nullptr) return false;
  const std::size_t size = KeyHeaderSize + static_cast<std::size_t>(FRecordSize);
  const std::uint8_t* start = GetKeyBuffer(kiRangeStart);
  const std::uint8_t* end = GetKeyBuffer(kiRangeEnd);
  // Header and record are compared with the range last applied. When both ends are the same, false
  // tells the caller that nothing moved.
  if (std::memcmp(start, GetKeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(end, GetKeyBuffer(kiCurRangeEnd), size) == 0) {
    return false;
  }
  std::array<std::uint8_t, MaxIndexKeySize> low{};
  std::array<std::uint8_t, MaxIndexKeySize> high{};
  // An end without a key is open: the lowest or highest key of the index.
  if (KeyModified(start)) {
    FCursor->BuildKey(start + KeyHeaderSize, low.data());
  } else {
    FCursor->SetLowestKey(low.data());
  }
  if (KeyModified(end)) {
    FCursor->BuildKey(end + KeyHeaderSize, high.data());
  } else {
    FCursor->SetHighestKey(high.data());
  }
  // An open end passes a count of 0. A filled one passes its own count, so a key of 2 fields in an
  // index of 3 is compared on those 2 only.
  FCursor->SetRange(true, low.data(), KeyModified(start) ? KeyFieldCount(start) : 0, high.data(),
                    KeyModified(end) ? KeyFieldCount(end) : 0);
  // Remembered only after SetRange has succeeded, so that a failed attempt is not taken for the
  // active range next time.
  std::memcpy(GetKeyBuffer(kiCurRangeStart), start, size);
  std::memcpy(GetKeyBuffer(kiCurRangeEnd), end, size);
  return true;
}

bool TBriselDataSet::ResetRange() {
  if (FCursor == nullptr || !FCursor->RangeActive()) return false;
  FCursor->ResetRange();
  for (TKeyIndex index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) {
    // The applied copies are cleared along with the entered keys; otherwise entering the same
    // range again would look unchanged to ApplyRange and be skipped. The lookup and save buffers
    // keep their contents.
    if (std::uint8_t* buffer = GetKeyBuffer(index)) InitKeyBuffer(buffer);
  }
  return true;
}

}  // namespace brisel
