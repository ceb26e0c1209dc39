/*
 * Puts a dataset over one table by creating its engine cursor, choosing an index and narrowing the
 * records to keys or ranges. Opening goes through OpenCursor to CreateCursor, which either returns
 * a throwaway cursor for reading definitions or sets FCursor, the cursor that searches and index
 * definition reads then work on. One selector, FIndexSelector with FIndexByFields, is resolved to
 * an index name against FIndexDefs, which are refilled from the table whenever they are marked out
 * of date. The master link drives the same range calls a user can make. Several flags tell
 * definitions read from the table from those changed by hand.
 */
#include "engine/components/BriselTable.h"

#include <array>
#include <memory>

#include "engine/components/BriselEngine.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/FlagScope.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

namespace {

using enum TDataSetState;

// GotoKey turns this one engine error into a false result; other codes go on to the caller.
constexpr std::uint16_t NoCurrentRecord = 8709;

// The name the platform's definitions give an engine field number: the
// built-in fields by their names, a table field by its definition; none
// for a number the cursor does not know.
std::string IndexFieldName(const TDataCursor& cursor, std::int16_t fieldNo) {
  if (fieldNo == RecordIDFieldNo) return "RecordID";
  if (fieldNo == RecordHashFieldNo) return "RecordHash";
  // Table fields are numbered from 1, so with 5 fields the numbers 1 to 5 pass and 0 or 6 give an
  // empty name.
  if (fieldNo < 1 || fieldNo > cursor.GetFieldCount()) return "";
  return cursor.GetFieldDef(fieldNo).FieldName;
}

void AppendName(std::string& list, const std::string& name) {
  // An empty name adds no separator either, so "ID", "" and "Name" make "ID;Name" and an unknown
  // field number leaves no gap in the list.
  if (name.empty()) return;
  if (!list.empty()) list += ';';
  list += name;
}

// One engine index definition as the table's index definition; index 0 is
// the primary index. Key compression and key statistics come along, so
// that definitions read back make the same indexes again.
void ReadIndexDef(const TDataCursor& cursor, std::int32_t indexNo, TBriselIndexDefs& defs) {
  const TIndexDefinition& index = cursor.GetIndexDef(indexNo);
  std::string fields;
  std::string descFields;
  // Key fields named LabelID and ID with only the second descending give Fields "LabelID;ID" and
  // DescFields "ID". MaxKeyFields caps the loop whatever count the definition holds.
  for (std::size_t i = 0; i < index.KeyFieldCount && i < MaxKeyFields; ++i) {
    const std::string name = IndexFieldName(cursor, index.KeyFields[i]);
    AppendName(fields, name);
    if (index.DescFields[i]) AppendName(descFields, name);
  }
  TIndexOptions options;
  if (indexNo == 0) options.Include(TIndexOption::ixPrimary);
  if (index.Unique) options.Include(TIndexOption::ixUnique);
  if (index.Descending) options.Include(TIndexOption::ixDescending);
  if (index.CaseInsensitive) options.Include(TIndexOption::ixCaseInsensitive);
  TBriselIndexDef* def = defs.AddIndexDef();
  def->SetName(index.IndexName);
  def->SetFields(fields);
  def->SetDescFields(descFields);
  def->SetOptions(options);
  def->SetCompression(static_cast<TIndexCompression>(index.Compression));
  def->SetNoKeyStatistics(index.NoKeyStatistics);
}

// Holds one usage flag of a dataset for the duration of a scope.
class TDatabaseUse {
 public:
  TDatabaseUse(TBriselDBDataSet& dataSet, int flag) : DataSet(dataSet), Flag(flag) {
    // A true result means the flag was already held, so this scope does not own it. Uses may
    // therefore nest: only the outermost one clears the flag.
    Owned = !DataSet.SetDatabaseFlag(Flag, true);
  }
  ~TDatabaseUse() {
    if (!Owned) return;
    // An exception leaving a destructor would end the program, so a failure to clear the flag is
    // dropped here.
    try {
      DataSet.SetDatabaseFlag(Flag, false);
    } catch (...) {}
  }
  TDatabaseUse(const TDatabaseUse&) = delete;
  TDatabaseUse& operator=(const TDatabaseUse&) = delete;

 private:
  TBriselDBDataSet& DataSet;
  int Flag;
  bool Owned = false;
};

}  // namespace

TBriselTable::TBriselTable(TComponent* owner) : TBriselDBDataSet(owner), FIndexDefs(this), FMasterLink(this) {
  // The callbacks capture this; the link is a member, so it does not outlive the table they point
  // to.
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TBriselTable::~TBriselTable() {
  Destroying();
  try {
    // Closed here and not left to the base destructor, because by then the members and overrides
    // of this class are gone.
    Close();
  } catch (...) {}
}

std::string TBriselTable::GetEngineVersion() const { return std::string(TBriselEngine::EngineVersionText); }

// ---------------------------------------------------------------------------
// The table and how it opens

void TBriselTable::SetTableName(std::string_view value) {
  // While properties are being streamed in, the value is stored as it stands: no path is split
  // off, no inactive check is made and no change event is sent.
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    FTableName = std::string(value);
    return;
  }
  const std::string name = NormalizePathDelimiters(value);
  if (name == FTableName) return;
  CheckInactive();
  if (IsPathName(name)) {
    // "/data/Box" splits at 5 into the folder "/data" and the name "Box". After a colon the colon
    // stays with the folder, so "C:Box" gives "C:" and "Box".
    const std::size_t split = name.find_last_of("/:");
    const std::size_t folderEnd = name[split] == ':' ? split + 1 : split;
    // A table at the root of the file system keeps "/" as its folder.
    SetDatabaseName(folderEnd == 0 ? std::string(1, '/') : name.substr(0, folderEnd));
    FTableName = name.substr(split + 1);
  } else {
    FTableName = name;
  }
  // Marks the field and index definitions out of date, as they described the table named before.
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TBriselTable::SetExclusive(bool value) {
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TBriselTable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

bool TBriselTable::GetCanModify() { return TBriselDBDataSet::GetCanModify() && !FReadOnly; }

void TBriselTable::OpenCursor(bool infoQuery) {
  // Reading the definitions of a closed table needs the table's fields,
  // not its index: the cursor is a shared one and selects none.
  FInfoQuery = infoQuery;
  try {
    TBriselDBDataSet::OpenCursor(infoQuery);
  } catch (...) {
    FInfoQuery = false;
    throw;
  }
  FInfoQuery = false;
}

TDataCursor* TBriselTable::CreateCursor() {
  if (FTableName.empty()) DatabaseError("Missing table name", this);
  // This cursor is not kept in FCursor, and it is opened shared even when the table is set to
  // exclusive.
  if (FInfoQuery) return OpenTempCursor({.Open = true});
  FIndexDefs.SetUpdated(false);
  // FCursor is set before the index is resolved, since that can refresh the index definitions, and
  // UpdateIndexDefs opens a second cursor when FCursor is null.
  FCursor = OpenTableCursor();
  const std::string indexName = ResolveIndexName(FIndexSelector, FIndexByFields);
  if (!indexName.empty()) FCursor->SetIndexName(indexName);
  return FCursor;
}

TDataCursor* TBriselTable::OpenTableCursor() {
  // The unique_ptr frees the cursor if opening raises; after release the caller owns it.
  auto cursor = std::make_unique<TDataCursor>(*Database()->DataDirectory(), false);
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(FExclusive);
  cursor->SetReadOnly(FReadOnly);
  cursor->OpenCursor(false, false);
  // The engine opens a table it cannot write read-only.
  FReadOnly = cursor->ReadOnly();
  return cursor.release();
}

// The caller hands the result back to FreeTempCursor. Without the Open flag the cursor is only set
// up with the table's name and modes.
TDataCursor* TBriselTable::OpenTempCursor(const TTempCursorFlags& flags) {
  auto cursor = std::make_unique<TDataCursor>(*Database()->DataDirectory(), false);
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(flags.Exclusive);
  cursor->SetReadOnly(FReadOnly);
  if (flags.Open) cursor->OpenCursor(false, false);
  return cursor.release();
}

void TBriselTable::FreeTempCursor(TDataCursor* cursor) {
  // Null and the dataset's own cursor are let through, so callers can pass whichever cursor they
  // worked with.
  if (cursor == nullptr || cursor == FCursor) return;
  try {
    if (cursor->IsOpen()) cursor->CloseCursor(1);
  } catch (...) {
    // A failed close still frees the cursor before the error goes on.
    delete cursor;
    throw;
  }
  delete cursor;
}

void TBriselTable::ApplyIndex() {
  // Resolved again, so that an unknown name or field list raises now.
  ResolveIndexName(FIndexSelector, FIndexByFields);
  ApplyMasterRange();
}

// ---------------------------------------------------------------------------
// Definitions

void TBriselTable::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == TDataEvent::dePropertyChange) {
    FieldDefs().SetUpdated(false);
    FIndexDefs.SetUpdated(false);
  }
  TBriselDBDataSet::DataEvent(event, info);
}

void TBriselTable::DefChanged(TDefCollection* defs) {
  // The flag swallows one notice and resets itself, so the next change by hand sets FStoreDefs
  // again.
  if (defs == &FieldDefs() && FFieldDefsReadEnd) {
    FFieldDefsReadEnd = false;
    return;
  }
  if (defs == &FIndexDefs && FIndexDefsReadEnd) {
    FIndexDefsReadEnd = false;
    return;
  }
  if (!FReadingFieldDefs && !FReadingDefs) FStoreDefs = true;
}

void TBriselTable::InternalInitFieldDefs() {
  TFlagScope reading(FReadingFieldDefs);
  TBriselDBDataSet::InternalInitFieldDefs();
  // An update still open here means the collection's notice comes after the reading scope has
  // ended; DefChanged has to be told to expect it.
  FFieldDefsReadEnd = FieldDefs().UpdateCount() > 0;
}

void TBriselTable::ClearFieldDefs() {
  TFlagScope reading(FReadingDefs);
  TBriselDBDataSet::ClearFieldDefs();
  FEngineFields.clear();
  FEngineFieldDefs.Clear();
}

void TBriselTable::AddFieldDef(const TEngineFieldInfo& info) {
  TFlagScope reading(FReadingFieldDefs);
  TBriselDBDataSet::AddFieldDef(info);
  // A field of unknown type still gets an engine field definition below, but EngineFieldInfo finds
  // nothing for it.
  if (info.DataType != TFieldType::ftUnknown) FEngineFields.push_back(info);
  AddEngineFieldDef(info);
}

const TEngineFieldInfo* TBriselTable::EngineFieldInfo(std::string_view fieldName) const {
  for (const TEngineFieldInfo& info : FEngineFields) {
    // Names match without regard to ASCII case. The pointer goes into FEngineFields, so it is good
    // only until fields are added or cleared.
    if (SameTextAscii(info.Name, fieldName)) return &info;
  }
  return nullptr;
}

void TBriselTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  TDatabaseUse use(*this, IndexDefsFlag);
  FieldDefs().Update();
  TDataCursor* cursor = FCursor != nullptr ? FCursor : OpenTempCursor({.Open = true});
  try {
    TFlagScope reading(FReadingDefs);
    FIndexDefs.BeginUpdate();
    try {
      FIndexDefs.Clear();
      // Index 0 is the primary one, hence the inclusive bound: two secondary indexes make three
      // definitions. The namespace is spelled out because the member ReadIndexDef hides the free
      // function.
      for (std::int32_t n = 0; n <= cursor->GetSecondaryIndexCount(); ++n) brisel::ReadIndexDef(*cursor, n, FIndexDefs);
    } catch (...) {
      FIndexDefs.EndUpdate();
      throw;
    }
    // Ends the update while FReadingDefs is still set, so a notice sent from here does not count
    // as a change by hand.
    FIndexDefs.EndUpdate();
    // Set only after a full read, so a failed one is tried again at the next call.
    FIndexDefs.SetUpdated(true);
    FIndexDefsReadEnd = FIndexDefs.UpdateCount() > 0;
  } catch (...) {
    FreeTempCursor(cursor);
    throw;
  }
  FreeTempCursor(cursor);
}

// ---------------------------------------------------------------------------
// Index selection

void TBriselTable::SetIndexName(std::string_view value) { SetIndex(value, false); }

// An empty list turns the by-fields mode off, leaving the same state as an empty IndexName.
void TBriselTable::SetIndexFieldNames(std::string_view value) { SetIndex(value, !value.empty()); }

void TBriselTable::SetIndex(std::string_view value, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (value == FIndexSelector && byFields == FIndexByFields) return;
  if (Active()) {
    // The new selector is resolved and switched to before it is stored, so an error on the way
    // leaves the old one in place.
    const std::string indexName = ResolveIndexName(value, byFields);
    SwitchToIndex(indexName);
    // The master's values apply to the leading fields of the index, so the range is set anew for
    // the index just chosen.
    ApplyMasterRange();
  }
  FIndexSelector = std::string(value);
  FIndexByFields = byFields;
  if (Active()) Resync({});
}

std::string TBriselTable::ResolveIndexName(std::string_view selector, bool byFields) {
  // An empty selector returns before the definitions are touched, so the primary index needs no
  // refresh here.
  if (selector.empty()) return "";
  FIndexDefs.Update();
  if (!byFields) return std::string(selector);
  return FIndexDefs.FindIndexForFields(selector)->Name();
}

// ---------------------------------------------------------------------------
// Key search

bool TBriselTable::FindKeyValues(std::span<const Variant> values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values, static_cast<std::int32_t>(values.size()) - 1);
  return GotoKey();
}

bool TBriselTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  const std::uint8_t* keyBuffer = GetKeyBuffer(kiLookup);
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  // The values start behind the key buffer's header. The header's field count goes to FindKey,
  // which lets a key with fewer values match on the leading fields.
  FCursor->BuildKey(keyBuffer + KeyHeaderSize, key.data());
  if (!FCursor->FindKey(true, key.data(), {}, KeyFieldCount(keyBuffer), false, 0)) return false;
  try {
    Resync(TResyncMode{TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  } catch (const EBriselEngineError& error) {
    // The key was found but its record could not be made current, which counts as not found.
    // DoAfterScroll is then not called.
    if (error.ErrorCode != NoCurrentRecord) throw;
    return false;
  }
  DoAfterScroll();
  return true;
}

// ---------------------------------------------------------------------------
// Ranges

void TBriselTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }

void TBriselTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }

void TBriselTable::ApplyRange() {
  CheckBrowseMode();
  // The base call tells whether the range changed; an unchanged range leaves the current record
  // alone.
  if (TBriselDBDataSet::ApplyRange()) First();
}

void TBriselTable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the current record before the range goes, so that Resync reads around that
  // record.
  UpdateCursorPos();
  if (ResetRange()) Resync({});
}

// ---------------------------------------------------------------------------
// Master and detail

void TBriselTable::SetMasterSource(TDataSource* value) {
  // Null is accepted and unlinks the table.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError("Circular data links are not allowed", this);
  FMasterLink.SetDataSource(value);
}

void TBriselTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(FMasterLink.Fields());
  ApplyRange();
}

void TBriselTable::MasterDisabled() { CancelRange(); }

void TBriselTable::ApplyMasterRange() {
  if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
  SetLinkRanges(FMasterLink.Fields());
  // The base version is called so that First does not run; SetIndex resyncs afterwards and keeps
  // its place.
  TBriselDBDataSet::ApplyRange();
}

void TBriselTable::DoOnNewRecord() {
  // The master's key goes in before OnNewRecord, so the handler sees it.
  if (FMasterLink.Active()) {
    const std::vector<TField*>& masterFields = FMasterLink.Fields();
    for (std::size_t i = 0; i < masterFields.size(); ++i) {
      // Fields pair by position: the first master field fills the first index field, whatever
      // their names.
      SetIndexField(static_cast<std::int32_t>(i), masterFields[i]);
    }
  }
  TBriselDBDataSet::DoOnNewRecord();
}

void TBriselTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  masterFields = source->DataSet()->GetFieldList(MasterFields());
  UpdateIndexDefs();
  const TIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    // The index comes from the name, else from the field list, else it is the primary one. If none
    // is found, detailFields stays empty while masterFields is already filled.
    index = FIndexDefs.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = FIndexDefs.GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < FIndexDefs.Count() && index == nullptr; ++i) {
      if (FIndexDefs.Items(i)->Options().Contains(TIndexOption::ixPrimary)) index = FIndexDefs.Items(i);
    }
  }
  if (index != nullptr) detailFields = GetFieldList(index->Fields());
}

// ---------------------------------------------------------------------------
// Filters

void TBriselTable::SaveAndClearFilter() {
  TBriselDBDataSet::SaveAndClearFilter();
  // There is one slot for the saved link, so each save needs its restore: a second save would keep
  // the link already cleared. The saved source is a plain pointer and must live until then.
  FSavedMasterFields = MasterFields();
  FSavedMasterSource = MasterSource();
  FMasterLink.SetFieldNames("");
  FMasterLink.SetDataSource(nullptr);
}

void TBriselTable::RestoreFilter() {
  TBriselDBDataSet::RestoreFilter();
  FMasterLink.SetDataSource(FSavedMasterSource);
  FMasterLink.SetFieldNames(FSavedMasterFields);
  FSavedMasterSource = nullptr;
  FSavedMasterFields.clear();
}

}  // namespace brisel
