/*
 * Implements a dataset whose records live in memory. Rows holds the stored records in order, each
 * with an id; View lists the ids visible now, and Cursor is an index into View that may also stand
 * just before or just after it. GetRecord copies a row into a record buffer, fields read and write
 * that buffer through CurrentBuffer, and InternalPost copies it back into Rows. View is rebuilt
 * after a change to Rows or to the master's record, and only then is Cursor placed again.
 * InternalOpen fixes the buffer layout, so buffers can be allocated only after it.
 */
#include "tests/platform/dataset/MemoryDataSet.h"

#include <algorithm>
#include <cstring>

namespace brisel::testing_support {

namespace {

using enum TDataSetState;

// These bytes come last in a buffer: the column data takes RecordSize bytes, the calculated fields
// CalcFieldsSize() bytes, then four bytes of id and one of flag.
constexpr std::int32_t InfoSize = 5;  // row id, then the bookmark flag

// Gives the bytes a value takes in a record, without the null flag that InternalOpen adds in
// front. An ftString of size 20 needs 21 bytes here and 22 in the record. A type that is not
// listed raises, so a dataset with such a column fails to open.
std::int32_t NativeSize(TFieldType type, std::int32_t size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid: return size + 1;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean: return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint: return 8;
    case TFieldType::ftBCD: return static_cast<std::int32_t>(BcdRecordSize);
    case TFieldType::ftBytes: return size;
    case TFieldType::ftVarBytes: return size + 2;
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic: return 4;  // a handle into the BLOB store
    default: DatabaseError("The memory dataset does not keep this field type");
  }
}

// Folds only the letters A to Z; other bytes stay as they are, whatever the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// A BLOB value as a memory stream; writing marks it, and the destructor
// stores what was written.
class TMemoryBlobStream : public TMemoryStream {
 public:
  TMemoryBlobStream(TMemoryDataSet& dataSet, TField* field, TBlobStreamMode mode,
                    const std::vector<std::uint8_t>& value)
      : DataSet(dataSet), Field(field), Mode(mode) {
    if (!value.empty()) TMemoryStream::Write(value.data(), static_cast<std::int32_t>(value.size()));
    TMemoryStream::Seek(0, TSeekOrigin::soBeginning);
    // A write stream replaces the value even when nothing is written to it.
    Written = mode == TBlobStreamMode::bmWrite;
  }
  // The value reaches the record only here, through the dataset's current buffer. A stream that
  // was written to must therefore be released while the dataset is still editing the same record.
  ~TMemoryBlobStream() override {
    if (Written) DataSet.StoreBlob(Field, Bytes());
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    Written = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(std::int64_t newSize) override {
    if (Mode != TBlobStreamMode::bmRead) Written = true;
    TMemoryStream::SetSize(newSize);
  }

 private:
  TMemoryDataSet& DataSet;
  TField* Field;
  TBlobStreamMode Mode;
  bool Written = false;
};

// The callbacks capture this, so the link must not outlive the dataset; as a member it cannot.
TMemoryDataSet::TMemoryDataSet(TComponent* owner) : TDataSet(owner), MasterLink(this) {
  MasterLink.OnMasterChange = [this] { MasterChanged(); };
  MasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TMemoryDataSet::~TMemoryDataSet() {
  Destroying();
  // Closing has to happen in this destructor, while the overrides it calls and the members they
  // use still exist. In the base destructor, virtual calls no longer reach this class.
  Close();
}

void TMemoryDataSet::SetMasterSource(TDataSource* source) {
  // Checked before the link is touched, so a refused source leaves the former one in place. A null
  // source skips the check and simply detaches the dataset.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError("Circular data links are not allowed", this);
  MasterLink.SetDataSource(source);
}

// ---------------------------------------------------------------------------
// Opening

void TMemoryDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const TMemoryColumn& column : Columns) FieldDefs().Add(column.Name, column.Type, column.Size, column.Required);
}

void TMemoryDataSet::InternalOpen() {
  IsOpen = true;  // the cursor exists before the definitions are read from it
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  Offsets.clear();
  RecordSize = 0;
  // Each column takes one flag byte and then its value. For two ftInteger columns and an ftString
  // of size 20 the offsets are 0, 5 and 10, and RecordSize is 5 + 5 + 22 = 32.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    Offsets.push_back(RecordSize);
    RecordSize += 1 + NativeSize(FieldDefs().Items(i)->DataType(), FieldDefs().Items(i)->Size());
  }
  // Rows outlive a close, so their images are brought to the size computed now. Bytes added at the
  // end are zero, which reads as null.
  for (TRow& row : Rows) row.Image.resize(static_cast<std::size_t>(RecordSize), 0);
  OldImage.assign(static_cast<std::size_t>(RecordSize + CalcFieldsSize() + InfoSize), 0);
  // Needs the fields bound and the offsets filled in, because matching rows against a master reads
  // them through the detail's fields.
  BuildView();
  Cursor = -1;
}

// Only the view and the field bindings go. Rows and Blobs stay, so the next open finds the same
// records.
void TMemoryDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  IsOpen = false;
  View.clear();
}

// ---------------------------------------------------------------------------
// Buffers

TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the buffer, so in a new one each flag byte says null.
  return new std::uint8_t[static_cast<std::size_t>(RecordSize + CalcFieldsSize() + InfoSize)]();
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

std::int32_t TMemoryDataSet::IdOf(TRecordBuffer buffer) const {
  std::int32_t id = 0;
  std::memcpy(&id, buffer + RecordSize + CalcFieldsSize(), sizeof id);
  return id;
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& data) {
  // A bookmark is the four raw bytes of the row id. It names a row and not a position, so it still
  // finds its row after others are inserted or deleted.
  data.assign(buffer + RecordSize + CalcFieldsSize(), buffer + RecordSize + CalcFieldsSize() + 4);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) {
  std::int32_t id = 0;
  // A bookmark of another length, such as an empty one, is stored as id 0.
  if (data.size() == 4) std::memcpy(&id, data.data(), 4);
  std::memcpy(buffer + RecordSize + CalcFieldsSize(), &id, 4);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[RecordSize + CalcFieldsSize() + 4]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[RecordSize + CalcFieldsSize() + 4] = static_cast<std::uint8_t>(flag);
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Zero flags make the columns null. The calculated fields and the bookmark bytes behind them are
  // left alone; ClearCalcFields handles the former.
  std::memset(buffer, 0, static_cast<std::size_t>(RecordSize));
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + RecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// ---------------------------------------------------------------------------
// The cursor

std::int32_t TMemoryDataSet::RowIndexOf(std::int32_t id) const {
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    if (Rows[i].Id == id) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t TMemoryDataSet::ViewIndexOf(std::int32_t id) const {
  const auto found = std::find(View.begin(), View.end(), id);
  return found == View.end() ? -1 : static_cast<std::int32_t>(found - View.begin());
}

// Moves Cursor first and then copies the row it points to. Cursor stays between -1 and the view's
// size: with three rows, gmNext from 2 gives 3 and grEOF, another gmNext stays at 3, and gmPrior
// returns to row 2. On grBOF and grEOF the buffer is not touched.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  const auto size = static_cast<std::int32_t>(View.size());
  switch (mode) {
    case TGetMode::gmNext:
      if (Cursor < size) ++Cursor;
      break;
    case TGetMode::gmPrior:
      if (Cursor >= 0) --Cursor;
      break;
    case TGetMode::gmCurrent: break;
  }
  if (Cursor < 0) return TGetResult::grBOF;
  if (Cursor >= size) return TGetResult::grEOF;
  const TRow& row = Rows[static_cast<std::size_t>(RowIndexOf(View[static_cast<std::size_t>(Cursor)]))];
  std::memcpy(buffer, row.Image.data(), row.Image.size());
  std::memcpy(buffer + RecordSize + CalcFieldsSize(), &row.Id, 4);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  // Comes last, since calculated fields are worked out from the column data just copied.
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  std::int32_t id = 0;
  if (bookmark.size() == 4) std::memcpy(&id, bookmark.data(), 4);
  const std::int32_t index = ViewIndexOf(id);
  // Raised before Cursor is assigned, so a failed jump leaves the position as it was. A row that
  // is stored but hidden by the master link counts as not found too.
  if (index < 0) DatabaseError("Record not found", this);
  Cursor = index;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TBookmark bookmark;
  GetBookmarkData(buffer, bookmark);
  InternalGotoBookmark(bookmark);
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  std::int32_t id = 0;
  if (bookmark.size() != 4) return false;
  std::memcpy(&id, bookmark.data(), 4);
  return ViewIndexOf(id) >= 0;
}

std::int32_t TMemoryDataSet::GetRecordCount() {
  CheckActive();
  return static_cast<std::int32_t>(View.size());
}

std::int32_t TMemoryDataSet::GetRecNo() {
  CheckActive();
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // A record being inserted has no number yet and gives -1, as does an empty dataset. Otherwise
  // numbers start at 1 and count within the view, not within Rows.
  if (buffer == nullptr || IsEmpty() || GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return -1;
  return ViewIndexOf(IdOf(buffer)) + 1;
}

// ---------------------------------------------------------------------------
// Field data

TRecordBuffer TMemoryDataSet::CurrentBuffer() {
  switch (State()) {
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FilterBuffer;
    case dsOldValue: return OldImage.data();
    case dsEdit:
    // An edit or insert goes straight to the active buffer, without asking IsEmpty as the default
    // case does.
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCurValue:
    case dsInternalCalc:
    case dsOpening: return nullptr;
    default: return IsEmpty() ? nullptr : ActiveBuffer();
  }
}

bool TMemoryDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = CurrentBuffer();
  if (record == nullptr) return false;
  const std::uint8_t* slot =
      field->FieldNo() > 0 ? record + ColumnOffset(field->FieldNo()) : record + RecordSize + field->Offset();
  if (slot[0] == 0) return false;
  // Callers may pass a null buffer to learn only whether the field has a value.
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field->DataSize()));
  return true;
}

void TMemoryDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  // dsOldValue is not in this list, so the saved image of a record cannot be written through its
  // fields.
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue) {
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  TRecordBuffer record = CurrentBuffer();
  std::uint8_t* slot;
  if (field->FieldNo() < 1) {
    slot = record + RecordSize + field->Offset();
  } else {
    // While calculated fields are being worked out, only they may be written; a stored column is
    // refused.
    if (state == dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
    }
    // Validation comes before the first write to the slot, so if it raises, the record keeps its
    // former value.
    field->Validate(buffer);
    slot = record + ColumnOffset(field->FieldNo());
  }
  slot[0] = buffer == nullptr ? 0 : 1;
  if (buffer != nullptr) {
    std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field->DataSize()));
  } else {
    // Null clears the old value as well as the flag, so no stale bytes go into the stored image.
    std::memset(slot + 1, 0, static_cast<std::size_t>(field->DataSize()));
  }
  // Calculating, filtering and setting new values stay silent; edits are announced, which is how a
  // linked detail learns of a changed key.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
  }
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != TBlobStreamMode::bmRead && State() != dsEdit && State() != dsInsert) {
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  if (mode != TBlobStreamMode::bmRead && field->ReadOnly()) {
    DatabaseErrorFmt("Field '%s' cannot be modified", {field->DisplayName()}, this);
  }
  std::vector<std::uint8_t> value;
  TRecordBuffer record = CurrentBuffer();
  // bmWrite starts empty because it replaces the value. The other modes start with a copy of the
  // stored one, or empty if the field is null or there is no record.
  if (mode != TBlobStreamMode::bmWrite && record != nullptr) {
    const std::uint8_t* slot = record + ColumnOffset(field->FieldNo());
    if (slot[0] != 0) {
      std::int32_t handle = 0;
      std::memcpy(&handle, slot + 1, sizeof handle);
      value = Blobs[static_cast<std::size_t>(handle)];
    }
  }
  auto stream = std::make_unique<TMemoryBlobStream>(*this, field, mode, value);
  return stream;
}

void TMemoryDataSet::StoreBlob(TField* field, const std::vector<std::uint8_t>& value) {
  std::uint8_t* slot = CurrentBuffer() + ColumnOffset(field->FieldNo());
  // Each store appends a new entry and never overwrites one. Row images and OldImage that still
  // hold an earlier handle thus keep their value, and cancelling an edit needs no work on Blobs.
  const auto handle = static_cast<std::int32_t>(Blobs.size());
  Blobs.push_back(value);
  // An empty value is stored as null, so the handle written below it is not followed.
  slot[0] = value.empty() ? 0 : 1;
  std::memcpy(slot + 1, &handle, sizeof handle);
  if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(true);
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

// ---------------------------------------------------------------------------
// Editing

void TMemoryDataSet::InternalEdit() {
  ++InternalEditCount;
  // Keeps the record as it was before the edit; dsOldValue reads from this copy. It includes the
  // calculated fields and bookmark bytes, since OldImage has the size of a whole buffer.
  std::memcpy(OldImage.data(), ActiveBuffer(), OldImage.size());
}

void TMemoryDataSet::InternalCancel() { ++InternalCancelCount; }

void TMemoryDataSet::DoOnNewRecord() {
  // A new record has no old values, so all flags are cleared and each field reads as null in
  // dsOldValue.
  std::fill(OldImage.begin(), OldImage.end(), 0);
  if (MasterLink.Active() && !MasterLink.Fields().empty() && !DetailFields.empty()) {
    const std::vector<TField*> details = GetFieldList(DetailFields);
    // Detail and master fields are paired by position. If one list is longer, its extra fields are
    // left unset.
    for (std::size_t i = 0; i < details.size() && i < MasterLink.Fields().size(); ++i) {
      details[i]->Assign(MasterLink.Fields()[i]);
    }
  }
  // Called after the keys are assigned, so that an OnNewRecord handler already sees them and may
  // replace them.
  TDataSet::DoOnNewRecord();
}

void TMemoryDataSet::InternalPost() {
  TDataSet::InternalPost();
  const bool inserting = State() == dsInsert;
  // Runs before Rows is changed, so a handler that raises leaves the stored data as it was.
  if (OnWrite) OnWrite(inserting ? TUpdateKind::ukInsert : TUpdateKind::ukModify);
  TRecordBuffer buffer = ActiveBuffer();
  std::vector<std::uint8_t> image(buffer, buffer + RecordSize);
  std::int32_t id = IdOf(buffer);
  if (inserting) {
    std::int32_t before = -1;
    // For bfInserted the buffer holds the id of the row to insert before, so it must be looked up
    // before id gets its new value. With rows 1, 2, 3 and the next id 4, inserting at row 2 gives
    // 1, 4, 2, 3. Without such a row, the record goes to the end.
    if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfInserted) before = RowIndexOf(id);
    if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfBOF) before = 0;
    id = NextId++;
    const auto position = before < 0 ? Rows.end() : Rows.begin() + before;
    Rows.insert(position, TRow{id, std::move(image)});
  } else {
    Rows[static_cast<std::size_t>(RowIndexOf(id))].Image = std::move(image);
  }
  BuildView();
  const std::int32_t index = ViewIndexOf(id);
  // The posted row may have left the view, for instance when its detail key no longer equals the
  // master's. Cursor then stands before the first row.
  Cursor = index < 0 ? -1 : index;
}

void TMemoryDataSet::InternalDelete() {
  if (OnWrite) OnWrite(TUpdateKind::ukDelete);
  const std::int32_t id = IdOf(ActiveBuffer());
  // Taken before the erase, because afterwards the id is gone. The same index then points to the
  // row that followed; deleting the last of three leaves Cursor at 2, just past the two that
  // remain.
  const std::int32_t index = ViewIndexOf(id);
  Rows.erase(Rows.begin() + RowIndexOf(id));
  BuildView();
  Cursor = std::min(index, static_cast<std::int32_t>(View.size()));
}

// ---------------------------------------------------------------------------
// Searching and master/detail

bool TMemoryDataSet::RowMatches(const TRow& row, const std::vector<TField*>& fields, const Variant& values,
                                bool caseInsensitive) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(RecordSize + CalcFieldsSize() + InfoSize), 0);
  std::memcpy(buffer.data(), row.Image.data(), row.Image.size());
  FilterBuffer = buffer.data();
  const TDataSetState saved = SetTempState(dsFilter);
  bool matches = true;
  try {
    for (std::size_t i = 0; i < fields.size() && matches; ++i) {
      // A single field may be given a plain value; with several fields the values must be an array
      // in the same order.
      const Variant expected = fields.size() == 1 && !values.IsArray() ? values : values[i];
      const TField* field = fields[i];
      if (field->IsNull() || VarIsClear(expected)) {
        // Null equals only null. A null key on one side never matches a value on the other.
        matches = field->IsNull() && VarIsClear(expected);
      } else if (field->DataType() == TFieldType::ftString) {
        matches = caseInsensitive ? Lower(field->AsString()) == Lower(expected.AsString())
                                  : field->AsString() == expected.AsString();
      } else {
        // Comparing as floating point lets an integer field holding 2 match a value of 2.0.
        matches = field->AsFloat() == expected.AsFloat();
      }
    }
  } catch (...) {
    // The state must be put back on this path too, or later field reads would still go to the
    // temporary buffer, which is about to be freed.
    RestoreState(saved);
    FilterBuffer = nullptr;
    throw;
  }
  RestoreState(saved);
  FilterBuffer = nullptr;
  return matches;
}

bool TMemoryDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  // Searches the view from its start, so a detail finds only records of the current master.
  // Without a match, Cursor stays put and no scroll event is fired.
  for (std::size_t i = 0; i < View.size(); ++i) {
    const TRow& row = Rows[static_cast<std::size_t>(RowIndexOf(View[i]))];
    if (!RowMatches(row, fields, keyValues, options.Contains(TLocateOption::loCaseInsensitive))) continue;
    DoBeforeScroll();
    Cursor = static_cast<std::int32_t>(i);
    // Reloads the record buffers around the new Cursor; setting Cursor alone would leave the old
    // record active.
    Resync(TResyncMode{TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
    DoAfterScroll();
    return true;
  }
  return false;
}

// Finds a row as Locate does, but case always counts, and neither the position nor the active
// record changes. One result field gives a plain value, several give an array, and no match gives
// Null.
Variant TMemoryDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  const std::vector<TField*> fields = GetFieldList(keyFields);
  const std::vector<TField*> results = GetFieldList(resultFields);
  for (std::int32_t id : View) {
    const TRow& row = Rows[static_cast<std::size_t>(RowIndexOf(id))];
    if (!RowMatches(row, fields, keyValues, false)) continue;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(RecordSize + CalcFieldsSize() + InfoSize), 0);
    std::memcpy(buffer.data(), row.Image.data(), row.Image.size());
    FilterBuffer = buffer.data();
    const TDataSetState saved = SetTempState(dsFilter);
    std::vector<Variant> values;
    // Values are collected while dsFilter is still set, since they are read from the temporary
    // buffer.
    for (const TField* field : results) values.push_back(field->Value());
    RestoreState(saved);
    FilterBuffer = nullptr;
    return values.size() == 1 ? values.front() : Variant::FromArray(std::move(values));
  }
  return Variant::Null();
}

// Lists the visible ids in storage order. Without an active link, or with either field list empty,
// each row is shown. With a master at BoxID 2 and rows for boxes 1, 2, 1, 2, 2, the second, fourth
// and fifth remain. Cursor is not adjusted, so callers must place it themselves.
void TMemoryDataSet::BuildView() {
  View.clear();
  const bool following = MasterLink.Active() && !MasterLink.Fields().empty() && !DetailFields.empty();
  std::vector<TField*> details;
  Variant masterValues;
  if (following) {
    details = GetFieldList(DetailFields);
    std::vector<Variant> values;
    // Read once before the loop. The values come from the master's own current buffer, so a key
    // still being edited counts.
    for (const TField* field : MasterLink.Fields()) values.push_back(field->Value());
    masterValues = Variant::FromArray(std::move(values));
  }
  for (const TRow& row : Rows) {
    if (!following || RowMatches(row, details, masterValues, false)) View.push_back(row.Id);
  }
}

void TMemoryDataSet::MasterChanged() {
  CheckBrowseMode();
  BuildView();
  // The old Cursor is an index into the former view and means nothing in the new one, so the
  // detail starts again at its first record.
  First();
}

void TMemoryDataSet::MasterDisabled() {
  // The master may go away while this dataset is closed, and then there is no view to rebuild.
  if (!Active()) return;
  CheckBrowseMode();
  // The link is no longer active at this point, so this brings back all stored rows.
  BuildView();
  First();
}

}  // namespace brisel::testing_support
