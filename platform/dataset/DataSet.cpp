/*
 * Keeps a sliding window of record buffers over a cursor that derived classes supply through the
 * Internal methods and GetRecord, and tells attached controls what changed. Navigation moves
 * FActiveRecord inside the window and reads past its edge when needed; FCurrentRecord remembers
 * which buffer the cursor stands on, so cursor operations must be preceded by UpdateCursorPos.
 * Edits run from browse state through Edit, Insert or Append to Post or Cancel, after which Resync
 * rebuilds the window around the cursor. Events travel from dataset to data source to data link,
 * where a master link passes them on to a detail dataset.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/lib/Bcd.h"
#include "engine/lib/DateTime.h"

namespace brisel {

namespace {

using enum TDataSetState;
using enum TDataEvent;

// Upper bound of the window; the buffer list itself can hold one more, the spare.
constexpr std::int32_t MaxBufferCount = 1024;

// Strips spaces but no tabs or line ends, and returns a view into the caller's text, so that text
// must outlive the result. Text of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// These types may stand in for one another in FieldFitsDef, and CreateFields gives them their size
// from the definition.
bool IsStringType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftGuid;
}

// Whether a field of fieldType can show a column defined as defType.
bool FieldFitsDef(TFieldType fieldType, TFieldType defType) {
  // The test is symmetric within each group: an ftInteger field fits an ftAutoInc column and the
  // other way round, while ftString against ftMemo is refused.
  if (fieldType == defType) return true;
  if (IsStringType(fieldType) && IsStringType(defType)) return true;
  const auto integerLike = [](TFieldType type) {
    return type == TFieldType::ftInteger || type == TFieldType::ftAutoInc;
  };
  if (integerLike(fieldType) && integerLike(defType)) return true;
  const auto memoLike = [](TFieldType type) { return type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo; };
  return memoLike(fieldType) && memoLike(defType);
}

}  // namespace

// Scoped hold on the dataset for a run of reads: the destructor ends it even when a read throws.
// Code that notifies listeners ends the hold first.
class TDataSet::TBufferFill {
 public:
  explicit TBufferFill(TDataSet& dataSet) : DataSet(dataSet) { DataSet.BeginBufferFill(); }
  ~TBufferFill() { DataSet.EndBufferFill(); }
  // A copy would call EndBufferFill a second time for one BeginBufferFill.
  TBufferFill(const TBufferFill&) = delete;
  TBufferFill& operator=(const TBufferFill&) = delete;

 private:
  TDataSet& DataSet;
};

// dsSetKey counts as well, so ClearFields also works on key values being entered.
bool IsEditMode(TDataSetState state) { return state == dsEdit || state == dsInsert || state == dsSetKey; }

// ---------------------------------------------------------------------------
// Opening and closing

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), FFields(this), FFieldDefs(this) {}

TDataSet::~TDataSet() {
  Destroying();
  // Detached without SetDataSet, which would ask this half-destroyed object
  // for its buffer count.
  const std::vector<TDataSource*> sources = std::move(FDataSources);
  FDataSources.clear();
  for (TDataSource* source : sources) {
    // With the pointer cleared first, UpdateState computes dsInactive without asking this object
    // for its state, and the links are told to let go.
    source->FDataSet = nullptr;
    source->UpdateState();
  }
  DestroyFields();
  // Counts down so that removing an entry does not shift the ones still to be visited.
  for (int i = FFields.Count() - 1; i >= 0; --i) FFields.Remove(FFields[i]);
}

// Opening runs events, cursor, state, events in that order; closing mirrors it. Setting the value
// it already has does nothing and fires no events.
void TDataSet::SetActive(bool value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    // While properties are being streamed in, the others may not be set yet, so the wish is stored
    // and Loaded carries it out.
    FStreamedActive = value;
    return;
  }
  if (Active() == value) return;
  // A dataset under destruction closes without the close events, whose handlers could otherwise
  // reach a half-destroyed object.
  const bool destroying = ComponentState().Contains(TComponentStateFlag::csDestroying);
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // A failed open is undone completely before the exception goes on: state first, then buffers
      // and cursor. Neither AfterOpen nor a close event fires.
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!destroying) DoBeforeClose();
    // The state changes before the buffers go, so that links (unless controls are disabled) become
    // inactive while the records they show still exist.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  // The base call comes first, because SetActive would merely store the value again if csReading
  // were still set.
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// With infoQuery the field definitions are read and nothing else: no buffers are allocated and no
// record is fetched. InitFieldDefs uses this on a closed dataset.
void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Must be noted before InternalOpen, since fields created during the open would make the count
  // nonzero.
  FDefaultFields = FieldCount() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // Sizes the window to the attached links and reads the first records into it. CloseCursor left
  // FBufferCount at 0, so SetBufferCount does not take its early return here.
  UpdateBufferCount();
  // Reading the first record cleared FBOF in ActivateBuffers, so it is set again afterwards.
  FBOF = true;
  // Set last, because the buffer allocation and the reads above each clear it. While it holds,
  // First can skip reading again.
  FOpenFillKept = true;
}

// Also cleans up after an open that failed halfway. The record buffers are freed before
// InternalClose, while the cursor's own structures are still there.
void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  FOpenFillKept = false;
  ClearBuffers();
  SetBufListSize(0);
  // Zero differs from every clamped count, so the next open is sure to allocate and fill.
  FBufferCount = 0;
  InternalClose();
  FDefaultFields = false;
  // It may point at one of the buffers just freed.
  FCalcBuffer = nullptr;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// Settles pending edits before anything that moves or rereads: a changed record is posted, an
// untouched one cancelled. Both may throw, in which case the caller's operation does not start.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Makes the links write what their controls hold into the fields. That can set FModified, so
      // the flag is tested only afterwards.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  // dsBrowse is exempt because SetActive enters it right after the opening fill, whose result must
  // stay marked as fresh.
  if (value != dsBrowse) FOpenFillKept = false;
  FState = value;
  // A real change of state starts with a clean record; setting the same state again returned above
  // and keeps the flag.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches state silently: no event is sent, FModified survives, and the raised FDisableCount
// mutes the sources meanwhile. Pass the returned state to RestoreState to balance the count.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState previous = FState;
  FOpenFillKept = false;
  FState = value;
  ++FDisableCount;
  return previous;
}

// Lowers the count directly instead of through EnableControls, so listeners get no refresh for a
// state they never saw.
void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  --FDisableCount;
}

// ---------------------------------------------------------------------------
// The buffer list

void TDataSet::SetBufListSize(std::int32_t value) {
  FOpenFillKept = false;
  // A negative size counts as zero. Shrinking frees from the back, so callers must first move the
  // records they want to keep to the front.
  const auto size = static_cast<std::size_t>(std::max(value, 0));
  while (FBuffers.size() > size) {
    TRecordBuffer buffer = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (FBuffers.size() < size) FBuffers.push_back(AllocRecordBuffer());
}

// Resizes the window without losing the active record. The count is clamped to 1 through
// MaxBufferCount, then further records are read if there is room.
void TDataSet::SetBufferCount(std::int32_t value) {
  value = std::clamp(value, 1, MaxBufferCount);
  if (value == FBufferCount) return;
  if (FRecordCount > value) {
    // Keep the active record: drop records from the front until it fits.
    const std::int32_t drop = std::max(0, FActiveRecord - value + 1);
    for (std::int32_t i = 0; i < drop; ++i) MoveBuffer(0, FRecordCount - 1);
    FActiveRecord -= drop;
    FRecordCount = value;
    // The buffer indexes have shifted, so the remembered cursor position no longer names the right
    // buffer.
    CursorPosChanged();
  }
  // One buffer more than the window: the spare at index FRecordCount receives the next read, so a
  // failed fetch leaves the visible records untouched.
  SetBufListSize(value + 1);
  FBufferCount = value;
  if (IsCursorOpen()) {
    TBufferFill fill(*this);
    // Fills forward first; earlier records are read only if the data ends before the window is
    // full.
    GetNextRecords();
    if (FRecordCount < FBufferCount) GetPriorRecords();
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The window must serve the most demanding link; with no links it still holds one record.
  std::int32_t count = 1;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
  }
  SetBufferCount(count);
}

// Makes the window empty but keeps the buffers allocated. Both end flags are true, as for an empty
// dataset, and -1 means that no buffer matches the cursor.
void TDataSet::ClearBuffers() {
  FOpenFillKept = false;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Turns an empty window into one holding the single record in buffer 0. It clears both end flags,
// so a caller that knows it stands at an end must set its flag afterwards.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FEOF = false;
  FBOF = false;
}

namespace {

// A move of more than one step: the buffers between shift by one.
[[gnu::noinline]] void RotateBuffer(std::vector<TRecordBuffer>& buffers, std::int32_t curIndex, std::int32_t newIndex) {
  // Only the buffer handles change places, not the records. From A B C D, moving 0 to 3 gives B C
  // D A, and moving 3 to 0 gives D A B C.
  const auto from = buffers.begin() + curIndex;
  const auto to = buffers.begin() + newIndex;
  if (curIndex < newIndex) {
    std::rotate(from, from + 1, to + 1);
  } else {
    std::rotate(to, from, from + 1);
  }
}

}  // namespace

// Inline: every read past the buffered records moves one.
inline void TDataSet::MoveBuffer(std::int32_t curIndex, std::int32_t newIndex) {
  // Happens when the window is empty and the spare is buffer 0 itself, as for Insert into an empty
  // dataset.
  if (curIndex == newIndex) return;
  // A one-step move (a window of one record and its spare, the common
  // forward read) is a swap.
  if (curIndex - newIndex == 1 || newIndex - curIndex == 1) {
    std::swap(FBuffers[static_cast<std::size_t>(curIndex)], FBuffers[static_cast<std::size_t>(newIndex)]);
    return;
  }
  RotateBuffer(FBuffers, curIndex, newIndex);
}

void TDataSet::SetActiveRecord(std::int32_t index) {
  // An index outside the window is ignored; 0 is accepted even when empty. The cursor stays where
  // it is until UpdateCursorPos.
  if (index >= 0 && index < std::max(FRecordCount, 1)) FActiveRecord = index;
}

// Brings the cursor to the record in the given buffer and does nothing if it is there already. The
// buffer's bookmark flag decides how to get there.
void TDataSet::SetCurrentRecord(std::int32_t index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    // An inserted buffer carries the bookmark of the record it went in
    // before; the cursor goes there, since it may stand anywhere the
    // read-ahead of several buffers left it.
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  // Noted only after the move succeeded, so an exception does not leave a position that was never
  // reached.
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  // Steps inside the window change FActiveRecord alone; this lets the cursor catch up before an
  // operation that works on the cursor's record.
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads one record behind the window into the spare buffer. A window with room grows by one; a
// full one slides, dropping its first record.
bool TDataSet::GetNextRecord() {
  FOpenFillKept = false;
  TGetMode mode = TGetMode::gmNext;
  if (FRecordCount > 0) {
    // Reading on, the cursor mostly stands on the last record read already.
    if (FCurrentRecord != FRecordCount - 1) SetCurrentRecord(FRecordCount - 1);
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
      mode = TGetMode::gmCurrent;
    }
  }
  const bool fetched = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], mode, true) == TGetResult::grOK;
  if (fetched) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // In a full window A B C with D read into the spare, the order becomes B C D A: A's buffer
      // is the new spare. FActiveRecord is left alone, so the same index now names the following
      // record.
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // After a failed read the cursor may stand past the end, matching no buffer.
    CursorPosChanged();
  }
  return fetched;
}

// Mirror image of GetNextRecord: the record before the window is read into the spare, which then
// moves to the front.
bool TDataSet::GetPriorRecord() {
  FOpenFillKept = false;
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool fetched =
      GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (fetched) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // The records moved back by one, so the index follows to keep the same record active. In a
        // full window the last record drops into the spare slot and the index stays, now naming
        // the record before.
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return fetched;
}

std::int32_t TDataSet::GetNextRecords() {
  // Reads until the window is full or a fetch fails, and returns how many records were added.
  std::int32_t count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

std::int32_t TDataSet::GetPriorRecords() {
  // Each record added in front raises FActiveRecord, so the active record stays the same
  // throughout.
  std::int32_t count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Nothing moved, changed or read since the open filled the buffers from
  // the first record, and the records cannot have changed: reading them
  // again would give the same buffers.
  if (FOpenFillKept && FState == dsBrowse && FBOF && FActiveRecord == 0 && FCalcFieldsSize == 0 &&
      RecordsFixedSinceOpen()) {
    // The notifications still go out, so listeners see the same calls as after a real reread.
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
    return;
  }
  FillFromEnd(FBOF, [this] {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  });
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  // The first read puts the last record in the window and makes it active; the others go in front
  // of it. With a window of three the active index ends at 2.
  FillFromEnd(FEOF, [this] {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  });
}

// Common part of First and Last: empties the window, lets read refill it from one end, then
// notifies. atEnd refers to FBOF or FEOF itself, not to a copy.
void TDataSet::FillFromEnd(bool& atEnd, const std::function<void()>& read) {
  ClearBuffers();
  try {
    // The inner scope ends the hold before any listener runs, also when read throws.
    TBufferFill fill(*this);
    read();
  } catch (...) {
    // The old records are gone even though the read failed, so the flag is set and controls are
    // told to redraw before the exception goes on.
    atEnd = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Must follow the read, because ActivateBuffers clears both flags on the first record.
  atEnd = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Steps through buffered records and reads when it reaches the window's edge. Returns the signed
// number of steps made, which falls short of distance at either end of the data.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FOpenFillKept = false;
    FBOF = false;
    FEOF = false;
    // Counts how far the window slid over the data: down by one for each forward read into a full
    // window, up by one for each backward read. Reads that merely enlarge the window do not count.
    std::int32_t scrollCount = 0;
    const std::int32_t oldRecordCount = FRecordCount;
    // Only a move past the buffered records reads.
    std::optional<TBufferFill> fill;
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const std::int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          // Several reads share one hold so that they see one committed
          // state. A last step with no read before it reads one record and
          // needs no hold beyond the read's own, unless calculated fields
          // read further while the record is fetched.
          if (!fill && (distance > 1 || FCalcFieldsSize > 0)) fill.emplace(*this);
          if (!GetNextRecord()) {
            // Set when a read finds nothing more, not on reaching the last record: landing on the
            // last record leaves FEOF false, and the next step sets it.
            FEOF = true;
            break;
          }
          scrollCount -= shift;
          // If the window grew, the new record is one index further. If it slid, the active index
          // is already the last and names the new record.
          if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const std::int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!fill && (distance < -1 || FCalcFieldsSize > 0)) fill.emplace(*this);
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          scrollCount += shift;
          // In a window that grew, GetPriorRecord raised the index to 1 to keep the old record
          // active; stepping back to 0 selects the one just read.
          if (FActiveRecord > 0) --FActiveRecord;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // Records already read have changed the window, so listeners are told even on failure, once
      // the hold is over.
      fill.reset();
      DataEvent(deDataSetChange, 0);
      throw;
    }
    fill.reset();
    // A grown window needs a full redraw; with the same number of records, controls can scroll by
    // the distance the window slid.
    if (FRecordCount != oldRecordCount) {
      DataEvent(deDataSetChange, 0);
    } else {
      DataEvent(deDataSetScroll, scrollCount);
    }
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the window around the cursor's record, as needed after any change to the data or a
// jump. The cursor must already stand at the wanted place.
void TDataSet::Resync(TResyncMode mode) {
  FOpenFillKept = false;
  // Held in an optional so that it can be ended early, before each notification below.
  std::optional<TBufferFill> fill(std::in_place, *this);
  TRecordBuffer spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  // An exact resync fails if the record is gone. Otherwise the current record is tried, then the
  // next, then the prior, so that after a deletion a neighbour takes over.
  if (mode.Contains(TResyncModeFlag::rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    // No record was found in either direction: the dataset is empty, which is not an error here.
    ClearBuffers();
    fill.reset();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Number of records wanted in front of the active one. Centred in a window of 9 that is (9 - 1)
  // / 2 = 4; otherwise the active record keeps its old row.
  std::int32_t count = mode.Contains(TResyncModeFlag::rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  FCurrentRecord = 0;
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Fills the rest behind the record and, if the data ends too soon, uses the remaining room for
    // earlier records.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    fill.reset();
    DataEvent(deDataSetChange, 0);
    throw;
  }
  fill.reset();
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  DoBeforeRefresh();
  CheckBrowseMode();
  // InternalRefresh and the Resync after it work from the cursor, which may still stand elsewhere
  // after moves inside the window.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoAfterRefresh();
}

// ---------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() {
  // Stays empty in other states, for an empty window and for a record not yet stored, because
  // those have no position to return to. GotoBookmark ignores an empty bookmark.
  TBookmark bookmark;
  if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert) && FRecordCount > 0 &&
      GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    GetBookmarkData(ActiveBuffer(), bookmark);
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // InternalGotoBookmark moves only the cursor; the window is reloaded here. With rmExact a
  // missing record raises an error instead of landing on a neighbour.
  Resync(TResyncMode{TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

std::int32_t TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks equal each other and sort after all others; the rest follow the order of their
  // contents.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
  // Runs a cursor operation and repeats it for as long as the error handler asks for a retry.
  // Without a handler the action stays daFail and the error goes to the caller; daAbort replaces
  // it with EAbort.
  for (;;) {
    try {
      // Inside the loop, because the failed attempt or the handler may have moved the cursor.
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = TDataAction::daFail;
      if (errorEvent) errorEvent(this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // There is no record to edit, so a new one is started; Insert does its own checks.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // Runs before the state changes, so if it is refused the dataset stays in browse state.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  // All checks and the events that can veto come before any buffer is touched. CheckBrowseMode may
  // itself post and rebuild the window, so indexes must be read after this call.
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state comes first so that OnNewRecord handlers can assign default values.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Takes the cursor back to where the new record was placed, so that Resync rebuilds the window
    // there without it.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Defaults assigned by OnNewRecord do not count as changes: CheckBrowseMode will cancel a new
  // record that the user left untouched rather than post it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Callers replace this flag when the record goes to an end of the data instead of before an
  // existing record.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Must be taken before the buffers move, while the active buffer still holds the existing
  // record.
  const TBookmark oldCurrent = GetBookmark();
  // The spare slips in at the active index and the records from there on move back by one. In a
  // full window A B C with B active this gives A, new, B, and C drops into the spare slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (FRecordCount == 0) {
    // With no record to stand before, the position is given as the start of the data.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  } else {
    // Ties the new record to the one it displaced, which is where SetCurrentRecord later sends the
    // cursor.
    SetBookmarkData(buffer, oldCurrent);
  }
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is built anew around the end of the data, with the new record in buffer 0. FEOF
  // stays true from here, while FBOF is cleared below.
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  FRecordCount = 1;
  FBOF = false;
  {
    TBufferFill fill(*this);
    // The bfEOF flag makes the first of these reads start from InternalLast, so the last stored
    // records land in front of the new one.
    GetPriorRecords();
  }
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (FState == dsInactive || FState == dsBrowse || FState == dsOldValue || FState == dsCurValue ||
      FState == dsBlockRead || FState == dsOpening) {
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  // Collects the controls' pending input and throws in browse or inactive state. States such as
  // dsSetKey get past it and return on the next line.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  // Reached only if the record was stored; a failed post leaves the dataset in its edit state with
  // the input intact.
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

// Called through CheckOperation, so a missing value also reaches OnPostError.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* field = FFields[i];
    // Read-only and calculated fields are passed over, since the user could not fill them in.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData && field->IsNull()) {
      DatabaseErrorFmt("Field '%s' must have a value", {field->DisplayName()});
    }
  }
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Remembered now because SetState changes it. Dropping a new record makes another one active,
  // which counts as a scroll; cancelling an edit does not.
  const bool doScroll = FState == dsInsert;
  if (doScroll) DoBeforeScroll();
  // For a new record this goes to the record it was inserted before, so Resync ends up there.
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (doScroll) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    // A record still being inserted is not in the data yet, so discarding it is enough; no delete
    // events fire.
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  // The cursor's record is gone, so Resync settles on what it finds there, going forward before it
  // goes back.
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (!IsEditMode(FState)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deCheckBrowseMode, 0);
  for (int i = 0; i < FFields.Count(); ++i) {
    if (FFields[i]->FieldKind() == TFieldKind::fkData) FFields[i]->Clear();
  }
}

// ---------------------------------------------------------------------------
// Searching

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

// Null for datasets that cannot search; CalcLookupValue then stores Null in the lookup field.
Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) { return Variant::Null(); }

// ---------------------------------------------------------------------------
// Fields

std::unique_ptr<TField> TDataSet::GetFieldClass(TFieldType type) { return CreateFieldForType(type); }

// Builds one field for each usable definition. Hidden columns, unknown types and types with no
// field class are skipped without an error.
void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef* def = FFieldDefs.Items(i);
    if (def->DataType() == TFieldType::ftUnknown || def->Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
    std::unique_ptr<TField> field = GetFieldClass(def->DataType());
    if (field == nullptr) continue;
    field->SetFieldName(def->Name());
    // For these types the length comes from the definition; other types keep the size their field
    // class gives them.
    if (IsStringType(def->DataType()) || def->DataType() == TFieldType::ftBytes ||
        def->DataType() == TFieldType::ftVarBytes || def->DataType() == TFieldType::ftBCD || field->IsBlob()) {
      field->SetSize(def->Size());
    }
    field->SetRequired(def->Required());
    field->SetReadOnly(def->Attributes().Contains(TFieldAttribute::faReadonly));
    field->SetDataSet(this);
    // The list owns the field from here on. If an earlier step throws, the local pointer still
    // owns it and destroys it.
    DefaultFieldObjects.push_back(std::move(field));
  }
}

// Destroys the fields that CreateFields made, newest first; fields attached by others are not in
// this list.
void TDataSet::DestroyFields() {
  while (!DefaultFieldObjects.empty()) DefaultFieldObjects.pop_back();
}

// Connects fields to their columns, or resets them when binding is false. Calculated and lookup
// fields have no column and get a place in the calculation area instead.
void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* field = FFields[i];
    if (!binding) {
      field->Number = 0;
      field->CalcOffset = 0;
      continue;
    }
    if (field->FieldKind() == TFieldKind::fkCalculated || field->FieldKind() == TFieldKind::fkLookup) {
      field->Number = -1;
      field->CalcOffset = FCalcFieldsSize;
      // Each takes one byte beyond its data. Fields of 4 and 8 bytes get offsets 0 and 5 and make
      // the area 14 bytes long.
      FCalcFieldsSize += field->DataSize() + 1;
      continue;
    }
    const TFieldDef* def = FFieldDefs.Find(field->FieldName());
    if (!FieldFitsDef(field->DataType(), def->DataType())) {
      DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                       {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def->DataType())}, this);
    }
    field->Number = def->FieldNo();
  }
}

// Splits names at semicolons, so "A; B;" gives A and B: blanks around names and empty parts are
// dropped. The order of the names is kept, which matters for matching keys with values.
std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> fields;
  while (!fieldNames.empty()) {
    const std::size_t split = fieldNames.find(';');
    const std::string_view name = TrimBlanks(fieldNames.substr(0, split));
    if (!name.empty()) fields.push_back(FieldByName(name));
    if (split == std::string_view::npos) break;
    fieldNames.remove_prefix(split + 1);
  }
  return fields;
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  const std::vector<TField*> fields = GetFieldList(fieldNames);
  // One name gives a plain value, several give an array in the order of the names, and an empty
  // list gives an empty array.
  if (fields.size() == 1) return fields.front()->Value();
  std::vector<Variant> values;
  for (const TField* field : fields) values.push_back(field->Value());
  return Variant::FromArray(std::move(values));
}

void TDataSet::InitFieldDefs() {
  // An open cursor is used as it is and stays open; a closed one is opened for the definitions
  // alone and closed again, also on failure.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(std::int32_t, void*) { return false; }

void TDataSet::SetFieldData(TField*, const void*) {}

namespace {

// A date or a time of day between a TDateTime and the engine's int32 form
// (a day number, milliseconds): toEngine one way, fromEngine the other.
void ConvertDateTimePart(const void* source, void* dest, bool toNative, std::int32_t (*toEngine)(TDateTime),
                         TDateTime (*fromEngine)(std::int32_t)) {
  if (toNative) {
    TDateTime value = 0;
    // Copied bytewise because record buffers give no guarantee of alignment. The native form takes
    // 4 bytes in dest.
    std::memcpy(&value, source, sizeof value);
    const std::int32_t stored = toEngine(value);
    std::memcpy(dest, &stored, sizeof stored);
  } else {
    std::int32_t stored = 0;
    std::memcpy(&stored, source, sizeof stored);
    const TDateTime value = fromEngine(stored);
    std::memcpy(dest, &value, sizeof value);
  }
}

}  // namespace

// Translates a field value to the record's form (toNative) or back. source and dest must not
// overlap, because the default case copies directly between them.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case TFieldType::ftDate:
      ConvertDateTimePart(source, dest, toNative, DateTimeToEngineDate, EngineDateToDateTime);
      return;
    case TFieldType::ftTime:
      ConvertDateTimePart(source, dest, toNative, DateTimeToEngineTime, EngineTimeToDateTime);
      return;
    case TFieldType::ftDateTime: {
      double value = 0;
      std::memcpy(&value, source, sizeof value);
      const double converted = toNative ? DateTimeToEngineTimestamp(value) : EngineTimestampToDateTime(value);
      std::memcpy(dest, &converted, sizeof converted);
      return;
    }
    case TFieldType::ftBCD: {
      std::array<std::uint8_t, BcdRecordSize> bytes{};
      Currency value = 0;
      if (toNative) {
        std::memcpy(&value, source, sizeof value);
        // Limits the number of decimals to 0 through 4: a field size of 6 is written with 4.
        const auto decimals = static_cast<std::uint8_t>(std::clamp(field->Size(), 0, 4));
        // Checked before dest is written, so an overflow leaves the record as it was.
        if (!CurrencyToBcdBytes(value, bytes, decimals)) {
          DatabaseErrorFmt("BCD overflow for field '%s'", {field->DisplayName()}, this);
        }
        std::memcpy(dest, bytes.data(), bytes.size());
      } else {
        std::memcpy(bytes.data(), source, bytes.size());
        if (!BcdBytesToCurrency(bytes, value))
          DatabaseErrorFmt("BCD overflow for field '%s'", {field->DisplayName()}, this);
        std::memcpy(dest, &value, sizeof value);
      }
      return;
    }
    default: std::memcpy(dest, source, static_cast<std::size_t>(field->DataSize())); return;
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

std::int32_t TDataSet::GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer) {
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) return 0;
  std::unique_ptr<TStream> stream = CreateBlobStream(field, TBlobStreamMode::bmRead);
  if (stream == nullptr) return 0;
  const auto size = static_cast<std::int32_t>(stream->Size());
  // The buffer grows when needed but never shrinks, so callers must go by the returned size and
  // not by the vector's. A missing field or stream gives 0.
  if (static_cast<std::int32_t>(buffer.size()) < size) buffer.resize(static_cast<std::size_t>(size));
  stream->SetPosition(0);
  if (size > 0) stream->ReadBuffer(buffer.data(), size);
  return size;
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // Lives until the result has been computed, so the field is read as the given state sees it,
  // without events to the controls.
  const TTempState temporary(*this, state);
  return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  const TTempState temporary(*this, state);
  field->SetValue(value);
}

// ---------------------------------------------------------------------------
// Calculated and lookup fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0 || buffer == nullptr) return;
  const TDataSetState saved = FState;
  // Assigned directly, since SetState would notify the sources and clear FModified in the middle
  // of an edit.
  FState = dsCalcFields;
  try {
    FCalcBuffer = buffer;
    // A field that the handler does not set this time must not keep its previous value.
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    FState = saved;
    throw;
  }
  FState = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  FCalcBuffer = buffer;
  if (FState != dsInternalCalc) {
    for (int i = 0; i < FFields.Count(); ++i) {
      // Lookup fields are filled before the event, so an OnCalcFields handler can use their
      // values.
      if (FFields[i]->FieldKind() == TFieldKind::fkLookup) CalcLookupValue(FFields[i]);
    }
  }
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet;
  // With an incomplete definition or a closed lookup dataset the field keeps the blank that
  // GetCalcFields gave it.
  if (lookup == nullptr || !lookup->Active() || field->KeyFields.empty() || field->LookupKeyFields.empty()) return;
  const Variant keys = FieldValues(field->KeyFields);
  field->SetValue(lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField));
}

void TDataSet::UpdateCalcFields() {
  if (FState != dsSetKey && FAutoCalcFields && FCalcFieldsSize > 0) GetCalcFields(ActiveBuffer());
}

void TDataSet::DoOnCalcFields() {
  if (OnCalcFields) OnCalcFields(this);
}

// ---------------------------------------------------------------------------
// Events and data sources

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  // The dataset's own bookkeeping comes first and happens even while controls are disabled; only
  // the passing on depends on FDisableCount.
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      // Calculated and lookup fields are left out: writing to them neither marks the record as
      // modified nor starts another calculation.
      if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc) {
        FModified = true;
        UpdateCalcFields();
      }
      field->Change();
      break;
    }
    case dePropertyChange: FFieldDefs.SetUpdated(false); break;
    default: break;
  }
  if (FDisableCount == 0) {
    if (!FDataSources.empty()) NotifyDataSources(event, info);
  } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
    // Other events are dropped while disabled, but after a close or layout change a plain data
    // refresh would not do, so EnableControls sends the stronger event.
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::NotifyDataSources(TDataEvent event, std::intptr_t info) {
  if (FDataSources.empty()) return;
  // Works on a copy, so a handler that attaches or detaches a source does not invalidate the loop.
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state to compare with; nested calls just count.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored. When the count returns to 0, the muted events are made up for by at
  // most two: one for a changed state and one for the data.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    // If the dataset was closed before or is closed now, the state event above already covers it.
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) {
  // Follows the chain of masters upwards, from a source to its dataset to the source that dataset
  // depends on, and reports whether it leads here.
  while (dataSource != nullptr) {
    TDataSet* dataSet = dataSource->DataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) return true;
    dataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

void TDataSet::SetBlockReadSize(std::int32_t value) { FBlockReadSize = value; }

void TDataSet::AddDataSource(TDataSource* dataSource) {
  FDataSources.push_back(dataSource);
  // The links of the new source may want a larger window than the present one.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), dataSource), FDataSources.end());
  UpdateBufferCount();
}

void TDataSet::SetFilterText(std::string_view value) { FFilterText = std::string(value); }
void TDataSet::SetFiltered(bool value) { FFiltered = value; }
void TDataSet::SetFilterOptions(TFilterOptions value) { FFilterOptions = value; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }

// Defines a method that calls the event of that name if a handler is set and does nothing
// otherwise.
#define BRISEL_DATASET_EVENT(Method, Event) \
  void TDataSet::Method() {                 \
    if (Event) Event(this);                 \
  }
BRISEL_DATASET_EVENT(DoBeforeOpen, BeforeOpen)
BRISEL_DATASET_EVENT(DoAfterOpen, AfterOpen)
BRISEL_DATASET_EVENT(DoBeforeClose, BeforeClose)
BRISEL_DATASET_EVENT(DoAfterClose, AfterClose)
BRISEL_DATASET_EVENT(DoBeforeInsert, BeforeInsert)
BRISEL_DATASET_EVENT(DoAfterInsert, AfterInsert)
BRISEL_DATASET_EVENT(DoBeforeEdit, BeforeEdit)
BRISEL_DATASET_EVENT(DoAfterEdit, AfterEdit)
BRISEL_DATASET_EVENT(DoBeforePost, BeforePost)
BRISEL_DATASET_EVENT(DoAfterPost, AfterPost)
BRISEL_DATASET_EVENT(DoBeforeCancel, BeforeCancel)
BRISEL_DATASET_EVENT(DoAfterCancel, AfterCancel)
BRISEL_DATASET_EVENT(DoBeforeDelete, BeforeDelete)
BRISEL_DATASET_EVENT(DoAfterDelete, AfterDelete)
BRISEL_DATASET_EVENT(DoBeforeScroll, BeforeScroll)
BRISEL_DATASET_EVENT(DoAfterScroll, AfterScroll)
BRISEL_DATASET_EVENT(DoBeforeRefresh, BeforeRefresh)
BRISEL_DATASET_EVENT(DoAfterRefresh, AfterRefresh)
BRISEL_DATASET_EVENT(DoOnNewRecord, OnNewRecord)
#undef BRISEL_DATASET_EVENT

// ---------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Detaching a link removes it from FDataLinks, which is what ends the loop. Links go before the
  // dataset, so they see the source become inactive.
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Rejects a dataset whose chain of masters already leads to this source, as the walks in both
  // IsLinkedTo methods would never end on a cycle.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError("Circular data links are not allowed", this);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet != nullptr) FDataSet->AddDataSource(this);
  // Comes after AddDataSource, so the window already has its new size when the links become
  // active.
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::Edit() {
  // UpdateState gives dsBrowse only when a dataset is attached, so FDataSet needs no test here.
  if (AutoEdit && FState == dsBrowse) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) {
  while (dataSet != nullptr) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TDataSource::UpdateState() {
  // A disabled source looks to its links just like one without a dataset.
  const TDataSetState state = FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
  if (state == FState) return;
  // Stored before the links are told, because they read the state from here.
  FState = state;
  NotifyLinkTypes(deUpdateState, 0, true);
  NotifyLinkTypes(deUpdateState, 0, false);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Links of an inactive source hear of nothing but state changes.
  if (FState == dsInactive) return;
  NotifyLinkTypes(event, info, true);
  NotifyLinkTypes(event, info, false);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // info is a field pointer only for deFieldChange; for the other events it is a number and
      // must not be cast.
      if (OnDataChange) OnDataChange(this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinkTypes(TDataEvent event, std::intptr_t info, bool visualControls) {
  // Copied because a link may detach itself while being notified. Links are called newest first,
  // and DataEvent and UpdateState serve visual ones before the rest.
  const std::vector<TDataLink*> links = FDataLinks;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    if ((*link)->VisualControl == visualControls) (*link)->DataEvent(event, info);
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  // The link passes through inactive, so that a follower drops what it took
  // from the old dataset (a master link's fields) before it meets the new one.
  if (FDataSource != nullptr) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
    UpdateState();
  }
  FDataSource = dataSource;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  // AddDataLink has enlarged the window by now, so the range is computed from the final active
  // index.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return FDataSource == nullptr ? nullptr : FDataSource->DataSet(); }

void TDataLink::SetBufferCount(std::int32_t value) {
  // Counts below 1 are ignored rather than raised to 1.
  if (value < 1 || value == FBufferCount) return;
  FBufferCount = value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
  if (FActive) UpdateRange();
}

std::int32_t TDataLink::ActiveRecord() const {
  if (FDataSource == nullptr || FDataSource->State() == dsSetKey) return 0;
  // Turns the dataset's index into a row of this link: active index 7 with FFirstRecord 5 is row
  // 2. SetActiveRecord adds the offset back.
  return DataSet()->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(std::int32_t value) {
  if (FDataSource != nullptr && FDataSource->State() != dsSetKey) DataSet()->SetActiveRecord(value + FFirstRecord);
}

bool TDataLink::Edit() {
  if (FDataSource != nullptr) FDataSource->Edit();
  // The state event sent by the dataset has updated FEditing by now. A link marked ReadOnly
  // answers false even if the dataset did enter edit state.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // Writing the control's text raises deFieldChange, and this flag keeps DataEvent from sending it
  // back to the control that is writing.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  // Activation comes before editing, so EditingChanged finds the link already active.
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  SetEditing(FDataSource != nullptr &&
             (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert || FDataSource->State() == dsSetKey) &&
             !ReadOnly);
}

void TDataLink::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  if (value) {
    // The range must be right before ActiveChanged, where a control may start reading rows.
    UpdateRange();
  } else {
    FFirstRecord = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  const std::int32_t active = DataSet() == nullptr ? 0 : DataSet()->ActiveRecord();
  // Puts the active record on the link's last row at most: index 7 with 3 rows gives 5, and index
  // 1 gives 0.
  FFirstRecord = std::max(0, active - FBufferCount + 1);
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Until it is active, a link takes notice of state changes alone.
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      std::int32_t count = 0;
      if (FDataSource->State() != dsSetKey) {
        const std::int32_t active = DataSet()->ActiveRecord();
        std::int32_t first = FFirstRecord + (event == deDataSetScroll ? static_cast<std::int32_t>(info) : 0);
        // Shifts the rows just far enough to show the active record: with 3 rows from 2 and active
        // index 6, first becomes 4.
        if (active > first + FBufferCount - 1) first = active - FBufferCount + 1;
        if (active < first) first = active;
        first = std::max(first, 0);
        count = FFirstRecord - first;
        FFirstRecord = first;
      }
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(count);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// TMasterDataLink

void TMasterDataLink::SetFieldNames(std::string_view value) {
  if (value == FFieldNames) return;
  FFieldNames = std::string(value);
  ActiveChanged();
}

// Resolves the master field names anew and tells the detail side whether a usable link exists.
// Names are looked up only while the master is open, as a closed one may have no fields.
void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      // A wrong name leaves no half-built list behind.
      FFields.clear();
      throw;
    }
  }
  // A closed or dying detail dataset has nothing to refilter.
  if (FDataSet->Active() && !FDataSet->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Settles the detail's pending edit before the master leaves or changes the record it belongs
  // to.
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // A null field means that the whole record may have changed. A change to one field matters only
  // if the link is built on it, which spares the detail needless rereads.
  if (DataSource()->State() != dsSetKey && FDataSet->Active() && !FFields.empty() &&
      (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) && OnMasterChange) {
    OnMasterChange();
  }
}

}  // namespace brisel
