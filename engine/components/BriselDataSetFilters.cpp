// Filtering, searching and Locate/Lookup of TBriselDataSet: the dataset's
// filter settings become engine filters on its cursor, and searches hand the
// whole key to the cursor in one record buffer.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDataSet.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/FlagScope.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

using enum TDataSetState;

// The only engine error that ResyncOnCursorRecord turns into a false result; any other code is
// passed on to the caller.
constexpr std::uint16_t NoCurrentRecord = 8709;

// Resyncs on the cursor's record; false when the record has gone meanwhile.
bool ResyncOnCursorRecord(TDataSet& dataSet) {
  try {
    // rmExact makes Resync raise an error when the cursor's record cannot be found, instead of
    // settling on a neighbour. The catch below depends on that.
    dataSet.Resync(TResyncMode{TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  } catch (const EBriselEngineError& error) {
    if (error.ErrorCode != NoCurrentRecord) throw;
    return false;
  }
  return true;
}

// A new, inactive expression filter on cursor; none for an empty text.
TFilter* NewExpressionFilter(TDataCursor& cursor, std::string_view text, TFilterOptions options) {
  if (text.empty()) return nullptr;
  // A string_view need not end in a NUL, but AddFilter takes a C string. The copy lives until that
  // call has returned.
  const std::string owned(text);
  return &cursor.AddFilter(nullptr, owned.c_str(), {}, nullptr,
                           {.NoPartialCompare = options.Contains(TFilterOption::foNoPartialCompare),
                            .CaseInsensitive = options.Contains(TFilterOption::foCaseInsensitive),
                            .OwnsExpression = true});
}

// A new, inactive filter that asks judge about each record. Dependent, so
// that it is asked only about records the expression lets through.
TFilter* NewHandlerFilter(TDataCursor& cursor, void* owner, const std::function<bool(const std::uint8_t*)>& judge) {
  // The lambda keeps its own copy of judge, because the callers pass a temporary. Their judges
  // capture the dataset, so the filter must not be asked once the dataset is gone.
  return &cursor.AddFilter(
      owner, nullptr, [judge](void*, std::uint16_t, const std::uint8_t* record, std::int32_t) { return judge(record); },
      nullptr, {.Dependent = true});
}

}  // namespace

// ---------------------------------------------------------------------------
// Filters

void TBriselDataSet::ReleaseFilters() {
  // The handles are copied first because the slots are cleared even when the early return below is
  // taken. The saved pair is included, since a release may come between SaveAndClearFilter and
  // RestoreFilter.
  const std::array<TFilter*, 4> handles{FFuncFilter, FExprFilter, FSavedFilter.FuncFilter, FSavedFilter.ExprFilter};
  FExprFilter = nullptr;
  FFuncFilter = nullptr;
  FSavedFilter.ExprFilter = nullptr;
  FSavedFilter.FuncFilter = nullptr;
  FSearchFiltering = false;
  // A freed cursor takes its filters along; a statement's cursor outlives
  // the opening and may come back at the next one, where these filters
  // would still be in force.
  if (FCursor == nullptr || !FCursorOfStatement) return;
  const TCursorFilters& filters = FCursor->Filters();
  for (TFilter* handle : handles) {
    if (handle == nullptr) continue;
    // A handle is only compared by address with the cursor's own list, so one that the cursor no
    // longer holds is not dropped again. Dropping changes that list, hence the break and a fresh
    // scan for the next handle.
    for (std::size_t n = 0; n < filters.FilterCount(); ++n) {
      if (&filters.FilterAt(n) != handle) continue;
      FCursor->DropFilter(handle, false);
      break;
    }
  }
}

// Builds both filters afresh from the current settings. ReplaceFilter puts them in force only if
// Filtered or FSearchFiltering is already set, so a caller sets its flag first. Without a text or
// a handler the slot ends up null.
void TBriselDataSet::ActivateFilters() {
  if (FCursor == nullptr) return;
  ReplaceFilter(FExprFilter, NewExpressionFilter(*FCursor, Filter(), FilterOptions()));
  TFilter* replacement = nullptr;
  if (OnFilterRecord()) {
    replacement =
        NewHandlerFilter(*FCursor, this, [this](const std::uint8_t* record) { return FilterRecordCallback(record); });
  }
  ReplaceFilter(FFuncFilter, replacement);
}

// The filters stay on the cursor and in their slots, merely inactive; the next ActivateFilters
// replaces them.
void TBriselDataSet::DeactivateFilters() {
  if (FCursor == nullptr) return;
  if (FFuncFilter != nullptr) FCursor->DeactivateFilter(FFuncFilter);
  if (FExprFilter != nullptr) FCursor->DeactivateFilter(FExprFilter);
}

// Drops the filter in slot and stores newFilter, which must be inactive and on FCursor, or null to
// leave the slot empty. With filtering off the new filter is only stored.
void TBriselDataSet::ReplaceFilter(TFilter*& slot, TFilter* newFilter) {
  const bool inForce = Filtered() || FSearchFiltering;
  if (inForce) CursorPosChanged();
  if (slot != nullptr && FCursor != nullptr) FCursor->DropFilter(slot, false);
  slot = newFilter;
  if (inForce && slot != nullptr) FCursor->ActivateFilter(slot);
}

void TBriselDataSet::SetFilterData(std::string_view text, TFilterOptions options) {
  const bool filtering = Active() && Filtered();
  if (filtering) CheckBrowseMode();
  if (FCursor != nullptr && (text != Filter() || options != FilterOptions())) {
    // The new filter is built before ReplaceFilter is entered. If AddFilter throws, the old
    // filter, text and options therefore all stay as they were.
    ReplaceFilter(FExprFilter, NewExpressionFilter(*FCursor, text, options));
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  if (filtering) First();
}

void TBriselDataSet::SetFilterText(std::string_view value) { SetFilterData(value, FilterOptions()); }

void TBriselDataSet::SetFilterOptions(TFilterOptions value) { SetFilterData(Filter(), value); }

void TBriselDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    // The flag is set before ActivateFilters because ReplaceFilter reads Filtered() to decide
    // whether to activate the new filters.
    TDataSet::SetFiltered(value);
    if (value) {
      ActivateFilters();
    } else {
      CursorPosChanged();
      DeactivateFilters();
    }
  }
  // This also runs when the value is unchanged, so setting Filtered again on an open dataset still
  // returns it to the first record.
  First();
}

void TBriselDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  // While no filtering is in force the handler is only stored; ActivateFilters makes its filter
  // when filtering is switched on.
  if (!Active() || !Filtered()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // Read before the move below, after which handler can no longer be relied on to tell.
  const bool assigned = static_cast<bool>(handler);
  TDataSet::SetOnFilterRecord(std::move(handler));
  TFilter* replacement = nullptr;
  if (assigned) {
    replacement =
        NewHandlerFilter(*FCursor, this, [this](const std::uint8_t* record) { return FilterRecordCallback(record); });
  }
  ReplaceFilter(FFuncFilter, replacement);
  First();
}

// Asks the event about one record the cursor is testing. Meanwhile FFilterBuffer points at that
// record and the state is dsFilter; both scopes undo this even when the handler throws. A handler
// that leaves accept alone keeps the record.
bool TBriselDataSet::FilterRecordCallback(const std::uint8_t* record) {
  bool accept = true;
  // The cursor's own record is read through the fields only.
  const TValueScope<TRecordBuffer> lent(FFilterBuffer, const_cast<TRecordBuffer>(record));
  const TTempState filtering(*this, dsFilter);
  // A failing handler ends the filtering: its exception leaves the
  // operation that filters, once, instead of being reported again for
  // every record that follows.
  if (OnFilterRecord()) OnFilterRecord()(this, accept);
  return accept;
}

void TBriselDataSet::SetSearchFiltering(bool on) {
  if (!Active()) return;
  CheckBrowseMode();
  if (on == FSearchFiltering) return;
  // Set before ActivateFilters for the same reason as the flag in SetFiltered. Switching off does
  // not look at Filtered, so this is meant for a dataset that is not filtered, as in FindRecord.
  FSearchFiltering = on;
  if (on) {
    ActivateFilters();
  } else {
    DeactivateFilters();
  }
}

bool TBriselDataSet::AnyFilterInForce() const {
  if (Filtered() || FSearchFiltering) return true;
  if (FCursor == nullptr) return false;
  // The flags alone are not enough: filters set aside by SaveAndClearFilter can still be active on
  // the cursor while both flags are false.
  const TCursorFilters& filters = FCursor->Filters();
  for (std::size_t n = 0; n < filters.FilterCount(); ++n)
    if (filters.FilterAt(n).Active) return true;
  return false;
}

// Sets the filter settings, handles and key buffers aside for RestoreFilter. There is one saved
// set, so a second call before the restore overwrites the first. The filters themselves stay on
// the cursor, neither dropped nor deactivated.
void TBriselDataSet::SaveAndClearFilter() {
  FSavedFilter.Filtered = Filtered();
  FSavedFilter.SearchFiltering = FSearchFiltering;
  FSavedFilter.Text = Filter();
  FSavedFilter.Options = FilterOptions();
  FSavedFilter.ExprFilter = FExprFilter;
  FSavedFilter.FuncFilter = FFuncFilter;
  FExprFilter = nullptr;
  FFuncFilter = nullptr;
  FSearchFiltering = false;
  // The base setters only store the values. This class's own versions would touch the cursor's
  // filters and move to the first record.
  TDataSet::SetFiltered(false);
  TDataSet::SetFilterText("");
  TDataSet::SetFilterOptions({});
  for (int i = 0; i < KeyBufferCount; ++i) {
    auto& buffer = FKeyBuffers[static_cast<std::size_t>(i)];
    FSavedFilter.KeyBuffers[static_cast<std::size_t>(i)] = buffer;
    if (!buffer.empty()) InitKeyBuffer(buffer.data());
  }
}

void TBriselDataSet::RestoreFilter() {
  FExprFilter = FSavedFilter.ExprFilter;
  FFuncFilter = FSavedFilter.FuncFilter;
  FSearchFiltering = FSavedFilter.SearchFiltering;
  TDataSet::SetFilterText(FSavedFilter.Text);
  TDataSet::SetFilterOptions(FSavedFilter.Options);
  TDataSet::SetFiltered(FSavedFilter.Filtered);
  for (int i = 0; i < KeyBufferCount; ++i) {
    auto& saved = FSavedFilter.KeyBuffers[static_cast<std::size_t>(i)];
    auto& buffer = FKeyBuffers[static_cast<std::size_t>(i)];
    // A saved buffer returns only if its size still fits: 40 saved bytes are discarded when the
    // buffer now has 32. An empty one means there was nothing to save.
    if (!saved.empty() && saved.size() == buffer.size()) buffer = saved;
    saved.clear();
  }
  // The range in force is forgotten, so that ApplyRange sets the restored
  // one on the cursor.
  for (TKeyIndex index : {kiCurRangeStart, kiCurRangeEnd}) {
    if (std::uint8_t* buffer = GetKeyBuffer(index)) InitKeyBuffer(buffer);
  }
  FSavedFilter.ExprFilter = nullptr;
  FSavedFilter.FuncFilter = nullptr;
  ApplyRange();
}

// ---------------------------------------------------------------------------
// Searching

bool TBriselDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  FFound = false;
  CursorPosChanged();
  // Puts the cursor on the dataset's current record, so that without restart the search goes on
  // from there.
  UpdateCursorPos();
  // The search obeys the filter settings although the dataset shows all
  // records.
  const bool searchOnly = !Filtered();
  if (searchOnly) SetSearchFiltering(true);
  std::uint16_t code = 0;
  try {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(FRecordSize));
    if (goForward) {
      if (restart) FCursor->SetToBegin();
      code = FCursor->GetNextRecord(record);
    } else {
      if (restart) FCursor->SetToEnd();
      code = FCursor->GetPriorRecord(record);
    }
  } catch (...) {
    if (searchOnly) SetSearchFiltering(false);
    throw;
  }
  // Switched off before the resync, so that the rows read around the found record are not limited
  // by the filter.
  if (searchOnly) SetSearchFiltering(false);
  if (code == 0) FFound = ResyncOnCursorRecord(*this);
  if (FFound) DoAfterScroll();
  return FFound;
}

// Moves the cursor to the first match and reads that record into TempBuffer, but leaves the
// dataset's own rows alone. Locate resyncs afterwards, while Lookup takes its values straight from
// the buffer.
bool TBriselDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.size() > static_cast<std::size_t>(MaxIndexFields)) DatabaseError("Too many fields for locate", this);
  if (fields.empty()) DatabaseError("No fields specified for locate", this);
  for (TField* field : fields) {
    if (field->IsBlob())
      DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {field->FieldName()}, this);
  }
  TRecordBuffer buffer = TempBuffer();
  // With the buffer lent and the state at dsFilter, the assignments to the fields below build the
  // key in this buffer and do not edit the current record.
  const TValueScope<TRecordBuffer> lent(FFilterBuffer, buffer);
  const TTempState filtering(*this, dsFilter);
  FCursor->ClearRecordBuffer(RecordPart(buffer));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A single value fills the first field only. For "A;B" with the value 5, A becomes 5 and B
    // keeps its cleared content, yet both are searched for.
    if (!keyValues.IsArray() && i > 0) break;
    const Variant& value = keyValues.IsArray() ? keyValues[i] : keyValues;
    TField* field = fields[i];
    if (value.IsNull()) {
      field->Clear();
    } else if (dynamic_cast<TLargeintField*>(field) != nullptr) {
      field->SetAsLargeInt(value.AsInt64());
    } else {
      field->SetAsVariant(value);
    }
  }
  std::uint16_t partialLength = 0;
  // Only the last field can match in part, and only if it is a string. For "City;Name" with "Rome"
  // and "Sm" the length is 2, so Name need only begin with "Sm"; 0 asks for whole values.
  if (options.Contains(TLocateOption::loPartialKey) && fields.back()->DataType() == TFieldType::ftString) {
    partialLength = static_cast<std::uint16_t>(fields.back()->AsString().size());
  }
  std::vector<std::int16_t> fieldNumbers;
  for (TField* field : fields) {
    const TFieldDefinition* definition =
        FCursor->FieldExists(field->FieldName()) ? FCursor->GetSourceFieldDef(field->FieldName()) : nullptr;
    if (definition == nullptr) DatabaseErrorFmt("Field '%s' not found", {field->FieldName()}, this);
    fieldNumbers.push_back(definition->FieldNo);
  }
  // The cursor reads the record it finds into the buffer: the key goes
  // from a copy.
  const std::span<std::uint8_t> record = RecordPart(buffer);
  const std::vector<std::uint8_t> values(record.begin(), record.end());
  return FCursor->Locate(static_cast<std::uint16_t>(fields.size()), fieldNumbers, record, partialLength,
                         options.Contains(TLocateOption::loCaseInsensitive), values.data());
}

bool TBriselDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  const bool found = ResyncOnCursorRecord(*this);
  DoAfterScroll();
  return found;
}

// Returns values of the matching record without moving the dataset to it, or Null when there is no
// match.
Variant TBriselDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  if (!LocateRecord(keyFields, keyValues, {})) return Variant::Null();
  TRecordBuffer buffer = TempBuffer();
  const TTempState calculating(*this, dsCalcFields);
  TRecordBuffer savedCalc = CalcBuffer();
  // Calculated fields are worked out into the found record's buffer. The previous buffer must
  // return on both paths, or later calculations would write here.
  SetCalcBuffer(buffer);
  Variant result;
  try {
    GetCalcFields(buffer);
    result = FieldValues(resultFields);
  } catch (...) {
    SetCalcBuffer(savedCalc);
    throw;
  }
  SetCalcBuffer(savedCalc);
  return result;
}

}  // namespace brisel
