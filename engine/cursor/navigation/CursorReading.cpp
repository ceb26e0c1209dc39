#include "engine/cursor/navigation/CursorReading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

void ClearBytes(std::span<std::uint8_t> bytes) { std::fill(bytes.begin(), bytes.end(), std::uint8_t{0}); }

// A block entry that was not done: its record cleared, then the status in
// byte 0 and the error code in bytes 1-4.
void MarkEntry(std::span<std::uint8_t> record, std::uint8_t status, std::uint16_t code) {
  ClearBytes(record);
  record[0] = status;
  StoreInt32(record.data() + 1, code);
}

// A block entry's status, the code bytes zero.
void MarkDone(std::span<std::uint8_t> record, std::uint8_t status) {
  record[0] = status;
  StoreInt32(record.data() + 1, 0);
}

constexpr std::uint8_t EntryDone = 0;
constexpr std::uint8_t EntryDeletedOrNotFound = 1;
constexpr std::uint8_t EntryFailed = 2;

// A BLOB field's entry in a field-value list: presence byte, int32 length,
// reference to the data.
constexpr std::size_t BlobValueEntrySize = 9;

// One read hold (TCursorSync::BeginReadHold), ended with the object.
class TSyncReadHold {
 public:
  explicit TSyncReadHold(TCursorSync& sync) : Sync(sync) { Sync.BeginReadHold(); }
  ~TSyncReadHold() { Sync.EndReadHold(); }
  TSyncReadHold(const TSyncReadHold&) = delete;
  TSyncReadHold& operator=(const TSyncReadHold&) = delete;

 private:
  TCursorSync& Sync;
};

// Whether the range holds records, as GetRecordCount answers for a cursor
// without active filters, from the range's inline bounds: the neighbour
// steps, taken only without filters, ask it at every record.
bool RangeHasRecords(const TCursorNavigation& navigation) {
  const std::int32_t first = navigation.RangeFirst();
  const std::int32_t last = navigation.RangeLast();
  return first > 0 && last > 0 && last - first + 1 > 0;
}

}  // namespace

TCursorReading::TCursorReading(const TCursorCore& core, TCursorNavigation& navigation, TCursorBlobs& blobs,
                               TCursorWriting& writing, const TCursorFilters& filters)
    : TCursorCore(core), Navigation(navigation), Blobs(blobs), Writing(writing), Filters(filters) {}

// ---------------------------------------------------------------------------
// Records

void TCursorReading::CopyCurrentRecord(std::span<std::uint8_t> record) const {
  if (record.empty()) return;
  const TRecord& current = State.CurrentRecord();
  const std::size_t length = std::min(record.size(), static_cast<std::size_t>(current.Size()));
  std::memcpy(record.data(), current.Data(), length);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(length), record.end(), std::uint8_t{0});
}

std::uint16_t TCursorReading::GetCurrentRecord(std::span<std::uint8_t> record) {
  TReadBracket bracket(Sync, State);
  const TCursorNavigation& navigation = Navigation;
  std::uint16_t result = 0;
  if (navigation.BeforeFirst() && navigation.AfterLast())
    result = BRISEL_NOCURRREC;
  else if (navigation.BeforeFirst())
    result = BRISEL_BOF;
  else if (navigation.AfterLast())
    result = BRISEL_EOF;
  if (result != 0)
    ClearBytes(record);
  else
    CopyCurrentRecord(record);
  return result;
}

bool TCursorReading::LeafStepAllowed() const {
  return Keys.ActiveIndex() != TCursorState::RecordOrder && !Filters.Filtered();
}

bool TCursorReading::FetchLiveNeighbour(std::int32_t n, bool forward, std::span<std::uint8_t> record, bool fileOrder) {
  // Without calculated fields to compute into the current record first,
  // record takes its copy in the fetch, as CopyCurrentRecord would.
  return Buffers.CopyLiveRecord(n, forward ? 1 : 2, State.CurrentRecord(),
                                Fields.HasCalculatedFields() ? std::span<std::uint8_t>{} : record, fileOrder);
}

bool TCursorReading::FetchAgainstLeaf(std::int32_t n, bool forward, std::span<std::uint8_t> record) {
  // The read-ahead counts the entries the other way from the records
  // while the fetch lasts, however it ends.
  struct TAgainst {
    TCursorNavigation& Navigation;
    explicit TAgainst(TCursorNavigation& navigation) : Navigation(navigation) {
      Navigation.SetLeafAgainstRecords(true);
    }
    ~TAgainst() { Navigation.SetLeafAgainstRecords(false); }
    TAgainst(const TAgainst&) = delete;
    TAgainst& operator=(const TAgainst&) = delete;
  } against(Navigation);
  return FetchLiveNeighbour(n, forward, record, true);
}

void TCursorReading::FinishNeighbourStep(std::span<std::uint8_t> record) {
  // Most cursors have no calculated field: their fetch filled record.
  if (!Fields.HasCalculatedFields()) return;
  Fields.CalcFields(RecordBytes(State.CurrentRecord()));
  CopyCurrentRecord(record);
}

bool TCursorReading::StepWithinLeaf(std::span<std::uint8_t> record, bool forward) {
  TCursorNavigation& navigation = Navigation;
  TCursorBTree& tree = Tree;
  // What the general step checks on its way (Skip's step inside the
  // scratch leaf, then the visible-record search) decides here before
  // anything moves.
  if (navigation.BeforeFirst() || navigation.AfterLast() || Keys.ActiveIndex() == TCursorState::RecordOrder ||
      Filters.Filtered() || navigation.SimulatedChangePending() || !tree.ScratchIsCurrent() ||
      !RangeHasRecords(navigation))
    return false;
  const TPage& leaf = *tree.ScratchPage();
  const std::int32_t from = tree.LeafPosition();
  const std::int32_t position = forward ? from + 1 : from - 1;
  if (!leaf.IsLeaf() || from < 1 || from > leaf.GetKeyCount() || position < 1 || position > leaf.GetKeyCount())
    return false;
  const TCursorRange& range = navigation.Range();
  if (range.RangeActive() &&
      (forward ? range.AboveRange(leaf.GetKeyPtr(position)) : range.BelowRange(leaf.GetKeyPtr(position))))
    return false;
  const std::int32_t n = leaf.GetEntryLink(position);
  TDataTable* table = State.Table();
  if (n <= 0 || table == nullptr || n > table->GetPhysicalRecordCount()) return false;
  // On the entry first, as the general step stands there for its fetch
  // (the read-ahead counts from the position), and back when the step is
  // left to the general way: a fetch that reports a change (which then
  // finds the position again) or a deleted record.
  // Where the entry links the record next to the one stepped from (a
  // result filled in the order of its index, or against it: ordered
  // descending over records stored ascending), the step is one in record
  // order too, in the records' own direction: a run read there ends at
  // the record and holds those the next steps come to, and the read-ahead
  // counts the leaf's entries the step's way and their records the
  // records' way.
  const std::int32_t stepped = leaf.GetEntryLink(from);
  const bool fileOrder = n == stepped + 1 || n == stepped - 1;
  const bool recordsForward = fileOrder ? n > stepped : forward;
  const std::int32_t sequence = tree.SequenceNo();
  tree.SetLeafPosition(position);
  tree.SetSequenceNo(sequence + (forward ? 1 : -1));
  if (!(recordsForward == forward ? FetchLiveNeighbour(n, forward, record, fileOrder)
                                  : FetchAgainstLeaf(n, recordsForward, record))) {
    tree.SetLeafPosition(from);
    tree.SetSequenceNo(sequence);
    return false;
  }
  FinishNeighbourStep(record);
  return true;
}

bool TCursorReading::StepToNeighbour(std::span<std::uint8_t> record, bool forward) {
  TCursorNavigation& navigation = Navigation;
  // What the general step (SkipRecordOrder's probe, then reading the
  // probed record) checks on its way decides here before anything moves.
  // Taken only without filters (StepsByFetching).
  if (navigation.BeforeFirst() || navigation.AfterLast() || navigation.SimulatedChangePending() ||
      !RangeHasRecords(navigation))
    return false;
  TDataTable* table = State.Table();
  const std::int32_t from = navigation.PhysicalRecordNo();
  const std::int32_t n = from + (forward ? 1 : -1);
  if (table == nullptr || from < 1 || n < 1 || n > table->GetPhysicalRecordCount()) return false;
  // Fetched while the position is still the record stepped from, as the
  // probe fetches: the read-ahead counts from there.
  if (!FetchLiveNeighbour(n, forward, record, true)) return false;
  navigation.SetPhysicalRecordNo(n);
  FinishNeighbourStep(record);
  return true;
}

bool TCursorReading::StepInNavigatedSet(std::span<std::uint8_t> record, bool forward) {
  TCursorNavigation& navigation = Navigation;
  if (navigation.BeforeFirst() || navigation.AfterLast() || navigation.SimulatedChangePending()) return false;
  TDataTable* table = State.Table();
  std::int32_t n = 0;
  if (table == nullptr || !navigation.NavigatedNeighbour(forward, n) || n > table->GetPhysicalRecordCount())
    return false;
  // On the record first, as Skip stands there before the read: the
  // read-ahead counts from it. Back when the step is left to the general
  // way.
  const std::int32_t from = navigation.PhysicalRecordNo();
  navigation.SetPhysicalRecordNo(n);
  if (!FetchLiveNeighbour(n, forward, record, true)) {
    navigation.SetPhysicalRecordNo(from);
    return false;
  }
  FinishNeighbourStep(record);
  return true;
}

std::uint16_t TCursorReading::StepRecord(std::span<std::uint8_t> record, bool forward) {
  TCursorNavigation& navigation = Navigation;
  if (LeafStepAllowed()              ? StepWithinLeaf(record, forward)
      : navigation.StepsByFetching() ? StepToNeighbour(record, forward)
                                     : StepInNavigatedSet(record, forward))
    return 0;
  // From an end the step goes to the first (last) record, else one on.
  if (forward ? navigation.BeforeFirst() : navigation.AfterLast()) {
    if (forward)
      navigation.GoFirst();
    else
      navigation.GoLast();
  } else {
    navigation.Skip(forward ? 1 : -1);
  }
  const std::uint8_t direction = forward ? 1 : 2;
  navigation.ReadCurrentRecord(direction);
  navigation.SettleOnVisibleRecord(direction);
  if (forward ? navigation.AfterLast() : navigation.BeforeFirst()) {
    ClearBytes(record);
    return forward ? BRISEL_EOF : BRISEL_BOF;
  }
  CopyCurrentRecord(record);
  return 0;
}

std::uint16_t TCursorReading::GetNextRecord(std::span<std::uint8_t> record) {
  TReadBracket bracket(Sync, State);
  return StepRecord(record, true);
}

std::uint16_t TCursorReading::GetPriorRecord(std::span<std::uint8_t> record) {
  TReadBracket bracket(Sync, State);
  return StepRecord(record, false);
}

std::uint16_t TCursorReading::CloneCurrentRecord(std::span<std::uint8_t> record) {
  TReadBracket bracket(Sync, State);
  TCursorNavigation& navigation = Navigation;
  navigation.ReadCurrentRecord(0);
  navigation.SettleOnVisibleRecord(0);
  if (navigation.BeforeFirst() && navigation.AfterLast()) return BRISEL_NOCURRREC;
  if (record.empty()) return 0;
  ClearBytes(record);
  const std::span<const std::uint8_t> current = RecordBytes(State.CurrentRecord());
  std::vector<std::uint8_t> value;
  for (std::int32_t n = 1; n <= Fields.FieldCount(); ++n) {
    const TFieldDefinition& definition = Fields.GetFieldDef(n);
    // The built-in fields stay cleared and autoinc fields get a new value
    // when the copy is inserted; a BLOB gets a new BLOB of its own with the
    // same contents.
    if (definition.FieldNo <= 0) continue;
    if (definition.DataType == TDataType::Integer && definition.SubType == TSubType::AutoInc) continue;
    bool isNull = true;
    value.assign(std::max<std::size_t>(definition.PhysicalSize, 1), 0);
    Fields.GetField(n, current, isNull, value);
    if (isNull) continue;
    if (definition.DataType == TDataType::Blob)
      Blobs.CopyBlobValue(n, current, record);
    else
      Fields.PutField(n, record, false, true, std::span<const std::uint8_t>(value));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Bookmarks

std::int32_t TCursorReading::GetBookmarkSize() const {
  return Keys.ActiveIndex() == TCursorState::RecordOrder ? 4 : Keys.KeySize();
}

void TCursorReading::GetBookmark(std::span<std::uint8_t> bookmark) const {
  if (Keys.ActiveIndex() == TCursorState::RecordOrder) {
    if (bookmark.size() < 4) throw std::length_error("bookmark shorter than the cursor's bookmark size");
    StoreInt32(bookmark.data(), Navigation.PhysicalRecordNo());
    return;
  }
  const auto size = static_cast<std::size_t>(Keys.KeySize());
  if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  if (const std::uint8_t* key = Tree.GetCurrentKey())
    std::memcpy(bookmark.data(), key, size);
  else
    ClearBytes(bookmark.first(size));
}

void TCursorReading::ClearBookmark(std::span<std::uint8_t> bookmark) const {
  ClearBytes(bookmark.first(std::min(bookmark.size(), static_cast<std::size_t>(GetBookmarkSize()))));
}

bool TCursorReading::SetToBookmarkUnchecked(std::span<const std::uint8_t> bookmark, bool nearest) {
  TCursorNavigation& navigation = Navigation;
  const auto size = static_cast<std::size_t>(GetBookmarkSize());
  if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  if (Keys.ActiveIndex() == TCursorState::RecordOrder)
    navigation.SetToPhysicalRecNo(LoadInt32(bookmark.data()));
  else
    navigation.SetToKey(bookmark.data(), nearest, false);
  navigation.ReadCurrentRecord(1);
  navigation.SettleOnVisibleRecord(1);
  if (nearest) return true;
  std::array<std::uint8_t, MaxIndexKeySize> reached{};
  GetBookmark(reached);
  return !navigation.BeforeFirst() && !navigation.AfterLast() &&
         CompareBookmarks(std::span<const std::uint8_t>(reached).first(size), bookmark.first(size)) == 0;
}

bool TCursorReading::SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) {
  TReadBracket bracket(Sync, State, !skipChangeCheck);
  return SetToBookmarkUnchecked(bookmark, nearest);
}

int TCursorReading::CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
  if (Keys.ActiveIndex() == TCursorState::RecordOrder)
    return TCursorKeys::CompareRecordNumbers(LoadInt32(a.data()), LoadInt32(b.data()));
  return Keys.CompareKeys(a.data(), b.data(), Keys.KeySize());
}

void TCursorReading::RestorePosition(std::span<const std::uint8_t> bookmark, bool beforeFirst, bool afterLast) {
  if (State.GetPositionRestored()) return;
  TCursorNavigation& navigation = Navigation;
  navigation.SetBeforeFirst(beforeFirst);
  navigation.SetAfterLast(afterLast);
  std::array<std::uint8_t, MaxIndexKeySize> current{};
  GetBookmark(current);
  const auto size = static_cast<std::size_t>(GetBookmarkSize());
  if (CompareBookmarks(std::span<const std::uint8_t>(current).first(size), bookmark.first(size)) != 0)
    SetToBookmark(bookmark, true, false);
  State.SetPositionRestored(true);
}

void TCursorReading::SetToCursor(const TCursorNavigation& other, const TCursorBuffers& otherBuffers) {
  TReadBracket bracket(Sync, State);
  TCursorNavigation& navigation = Navigation;
  bool found = false;
  if (Keys.ActiveIndex() == TCursorState::RecordOrder) {
    const std::int32_t wanted = other.GetPhysicalRecNo();
    navigation.SetToPhysicalRecNo(wanted);
    navigation.ReadCurrentRecord(0);
    navigation.SettleOnVisibleRecord(0);
    found =
        wanted != 0 && navigation.PhysicalRecordNo() == wanted && !navigation.BeforeFirst() && !navigation.AfterLast();
  } else {
    std::array<std::uint8_t, MaxIndexKeySize> key{};
    Keys.BuildKey(otherBuffers.GetCurrentRecordData().data(), key.data());
    found = navigation.SetToKey(key.data(), false, false);
    navigation.ReadCurrentRecord(0);
    navigation.SettleOnVisibleRecord(0);
    const std::uint8_t* current = Tree.GetCurrentKey();
    found = found && current != nullptr && Keys.CompareKeys(current, key.data(), Keys.KeySize()) == 0;
  }
  if (!found) State.RaiseError(BRISEL_RECNOTFOUND);
}

// ---------------------------------------------------------------------------
// Record blocks

std::span<std::uint8_t> TCursorReading::RecordEntry(std::span<std::uint8_t> records, std::int32_t n) const {
  const auto size = static_cast<std::size_t>(Fields.RecordSize());
  const std::size_t at = static_cast<std::size_t>(n - 1) * size;
  if (at + size > records.size()) throw std::length_error("record block shorter than its count");
  return records.subspan(at, size);
}

std::span<std::uint8_t> TCursorReading::BookmarkEntry(std::span<std::uint8_t> bookmarks, std::int32_t n) const {
  const auto size = static_cast<std::size_t>(GetBookmarkSize());
  const std::size_t at = static_cast<std::size_t>(n - 1) * size;
  if (at + size > bookmarks.size()) throw std::length_error("bookmark block shorter than its count");
  return bookmarks.subspan(at, size);
}

std::uint16_t TCursorReading::ReadRecordsForward(std::int32_t first, std::int32_t& count,
                                                 std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  if (count < first) {
    count = first - 1;
    return 0;
  }
  TCursorNavigation& navigation = Navigation;
  std::uint16_t result = 0;
  std::int32_t filled = first - 1;
  for (std::int32_t n = first; n <= count; ++n) {
    if (LeafStepAllowed() && StepWithinLeaf({}, true)) {
      CopyCurrentRecord(RecordEntry(records, n));
      GetBookmark(BookmarkEntry(bookmarks, n));
      filled = n;
      continue;
    }
    if (navigation.BeforeFirst())
      navigation.GoFirst();
    else if (!navigation.AfterLast())
      navigation.Skip(1);
    navigation.ReadCurrentRecord(1);
    navigation.SettleOnVisibleRecord(1);
    if (navigation.AfterLast()) {
      ClearBytes(RecordEntry(records, n));
      ClearBytes(BookmarkEntry(bookmarks, n));
      result = BRISEL_EOF;
      break;
    }
    CopyCurrentRecord(RecordEntry(records, n));
    GetBookmark(BookmarkEntry(bookmarks, n));
    filled = n;
  }
  count = filled;
  return result;
}

std::uint16_t TCursorReading::ReadRecordsBackward(std::int32_t& count, std::span<std::uint8_t> records,
                                                  bool moveToFront, std::span<std::uint8_t> bookmarks) {
  TCursorNavigation& navigation = Navigation;
  std::uint16_t result = 0;
  std::int32_t filled = 0;
  for (std::int32_t n = count; n >= 1; --n) {
    if (LeafStepAllowed() && StepWithinLeaf({}, false)) {
      CopyCurrentRecord(RecordEntry(records, n));
      GetBookmark(BookmarkEntry(bookmarks, n));
      ++filled;
      continue;
    }
    if (navigation.AfterLast())
      navigation.GoLast();
    else
      navigation.Skip(-1);
    navigation.ReadCurrentRecord(2);
    navigation.SettleOnVisibleRecord(2);
    if (navigation.BeforeFirst()) {
      ClearBytes(RecordEntry(records, n));
      ClearBytes(BookmarkEntry(bookmarks, n));
      result = BRISEL_BOF;
      break;
    }
    CopyCurrentRecord(RecordEntry(records, n));
    GetBookmark(BookmarkEntry(bookmarks, n));
    ++filled;
  }
  if (filled < count && moveToFront && filled > 0) {
    const std::int32_t from = count - filled + 1;
    for (std::int32_t n = 1; n <= filled; ++n) {
      const auto sourceRecord = RecordEntry(records, from + n - 1);
      std::copy(sourceRecord.begin(), sourceRecord.end(), RecordEntry(records, n).begin());
      const auto sourceBookmark = BookmarkEntry(bookmarks, from + n - 1);
      std::copy(sourceBookmark.begin(), sourceBookmark.end(), BookmarkEntry(bookmarks, n).begin());
    }
  }
  count = filled;
  return result;
}

std::uint16_t TCursorReading::ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                   std::span<std::uint8_t> bookmarks) {
  TReadBracket bracket(Sync, State, true, true);
  Navigation.GoFirst();
  Navigation.Skip(-1);
  return ReadRecordsForward(1, count, records, bookmarks);
}

std::uint16_t TCursorReading::ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  TReadBracket bracket(Sync, State, true, true);
  return ReadRecordsForward(1, count, records, bookmarks);
}

std::uint16_t TCursorReading::ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                   std::span<std::uint8_t> bookmarks) {
  TReadBracket bracket(Sync, State, true, true);
  return ReadRecordsBackward(count, records, true, bookmarks);
}

std::uint16_t TCursorReading::ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  TReadBracket bracket(Sync, State, true, true);
  Navigation.GoLast();
  Navigation.Skip(1);
  return ReadRecordsBackward(count, records, true, bookmarks);
}

std::uint16_t TCursorReading::ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count,
                                                      std::span<std::uint8_t> records,
                                                      std::span<std::uint8_t> bookmarks) {
  TReadBracket bracket(Sync, State, true, true);
  TCursorNavigation& navigation = Navigation;
  // The block's first record is the sequence-th: the cursor goes to the one
  // before it, and the forward read steps onto it.
  const std::int32_t before = sequence - 1;
  if (State.ResultSet() && State.SqlSource()) {
    // A live query result may have no ordinals: walk from the nearer end.
    const std::int32_t total = navigation.GetRecordCount();
    if (before < 1) {
      navigation.GoFirst();
      navigation.Skip(-1);
    } else if (total / 2 < sequence) {
      navigation.GoLast();
      navigation.Skip(before - total);
    } else {
      navigation.GoFirst();
      navigation.Skip(before - 1);
    }
  } else {
    navigation.SetToSequenceNo(before);
    navigation.ReadCurrentRecord(1);
    navigation.SettleOnVisibleRecord(1);
  }
  return ReadRecordsForward(1, count, records, bookmarks);
}

std::uint16_t TCursorReading::ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                                      std::span<std::uint8_t> records,
                                                      std::span<std::uint8_t> bookmarks, std::int32_t& count,
                                                      bool keepPosition) {
  TReadBracket bracket(Sync, State, true, true);
  if (!SetToBookmarkUnchecked(bookmark, false)) {
    count = 0;
    return BRISEL_EOF;
  }
  std::uint16_t result = 0;
  try {
    Navigation.Skip(skipCount - 1);
    Navigation.SetAfterLast(false);
    result = ReadRecordsForward(1, count, records, bookmarks);
  } catch (...) {
    if (keepPosition) SetToBookmarkUnchecked(bookmark, false);
    throw;
  }
  if (keepPosition) SetToBookmarkUnchecked(bookmark, false);
  return result;
}

void TCursorReading::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks) {
  if (!State.GetSession().StrictChangeDetection()) Sync.Refresh();
  // The block comes back as one state, though each record is found anew.
  const TSyncReadHold hold(Sync);
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::span<std::uint8_t> record = RecordEntry(records, n);
    const std::span<std::uint8_t> bookmark = BookmarkEntry(bookmarks, n);
    try {
      if (SetToBookmark(bookmark, false, true)) {
        GetCurrentRecord(record);
        GetBookmark(bookmark);
      } else {
        MarkEntry(record, EntryDeletedOrNotFound, BRISEL_KEYORRECDELETED);
      }
    } catch (const std::exception& error) {
      MarkEntry(record, EntryFailed, TEngineErrors::GetExceptionErrorCode(error));
    }
  }
}

// ---------------------------------------------------------------------------
// Record block changes

std::span<const std::uint8_t> TCursorReading::BookmarkEntry(std::span<const std::uint8_t> bookmarks,
                                                            std::int32_t n) const {
  const auto size = static_cast<std::size_t>(GetBookmarkSize());
  const std::size_t at = static_cast<std::size_t>(n - 1) * size;
  if (at + size > bookmarks.size()) throw std::length_error("bookmark block shorter than its count");
  return bookmarks.subspan(at, size);
}

void TCursorReading::CheckChangeBuffers(std::span<const std::uint8_t> bookmark,
                                        std::span<const std::uint8_t> record) const {
  if (record.size() < static_cast<std::size_t>(Fields.RecordSize()))
    throw std::length_error("record buffer shorter than the cursor's record size");
  if (bookmark.size() < static_cast<std::size_t>(GetBookmarkSize()))
    throw std::length_error("bookmark shorter than the cursor's bookmark size");
}

void TCursorReading::StoreFieldValues(std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> record) {
  std::size_t at = 0;
  std::int32_t fieldNo = 0;
  for (const TFieldDefinition& definition : Fields.Defs()) {
    ++fieldNo;
    const bool blob = definition.DataType == TDataType::Blob;
    const std::size_t size = blob ? BlobValueEntrySize : std::size_t{definition.PhysicalSize} + 1;
    if (fieldValues.size() - at < size) throw std::length_error("field-value list shorter than the field list");
    const std::span<const std::uint8_t> entry = fieldValues.subspan(at, size);
    at += size;
    if (blob) {
      const std::int32_t length = LoadInt32(entry.data() + 1);
      if (length < 0) throw std::length_error("negative BLOB length in a field-value list");
      std::span<const std::uint8_t> data;
      if (entry[0] != 0 && length > 0) {
        const std::size_t from = LoadUInt32(entry.data() + 5);
        if (from > fieldValues.size() || fieldValues.size() - from < static_cast<std::size_t>(length))
          throw std::length_error("BLOB data beyond the field-value list");
        data = fieldValues.subspan(from, static_cast<std::size_t>(length));
      }
      Blobs.StoreBlobValue(fieldNo, record, data);
    } else if (entry[0] == 0) {
      Fields.WriteFieldValue(definition, record, true, false, std::nullopt);
    } else {
      Fields.WriteFieldValue(definition, record, false, false, entry.subspan(1));
    }
  }
}

void TCursorReading::AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                    std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  CheckChangeBuffers(bookmark, record);
  count = 0;
  try {
    StoreFieldValues(fieldValues, record);
    Writing.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
    GetBookmark(bookmark);
    count = 1;
    ReleaseUnchangedBlobs(record);
    record[0] = EntryDone;
  } catch (const std::exception& error) {
    // Before the entry is cleared: its fields name the BLOBs.
    ReleaseUnchangedBlobs(record);
    // An insert holds no edit: it released the new record's lock itself.
    // Cancelling here would release the lock of the record the cursor
    // stands on, which may be another cursor's edit.
    MarkEntry(record, EntryFailed, TEngineErrors::GetExceptionErrorCode(error));
  }
}

void TCursorReading::UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                       std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  CheckChangeBuffers(bookmark, record);
  count = 0;
  bool editing = false;
  try {
    if (!SetToBookmark(bookmark, false, true)) {
      MarkEntry(record, EntryDeletedOrNotFound, BRISEL_KEYORRECDELETED);
      return;
    }
    // An edit that does not start (the record changed, or is another
    // cursor's edit) holds nothing: only a started one is cancelled.
    if (const std::uint16_t result = Writing.GetCurrentRecord(record, true); result != 0) State.RaiseError(result);
    editing = true;
    StoreFieldValues(fieldValues, record);
    Writing.ModifyRecord(record, {.Unlock = true, .Reposition = true});
    editing = false;
    GetBookmark(bookmark);
    count = 1;
    ReleaseUnchangedBlobs(record);
    record[0] = EntryDone;
  } catch (const std::exception& error) {
    const std::uint16_t code = TEngineErrors::GetExceptionErrorCode(error);
    ReleaseUnchangedBlobs(record);
    if (editing) {
      try {
        Writing.CancelRecord();
      } catch (const std::exception&) {
        // The record's own error is the one to report.
      }
    }
    MarkEntry(record, EntryFailed, code);
  }
}

void TCursorReading::ReleaseUnchangedBlobs(std::span<std::uint8_t> record) {
  try {
    Blobs.FreeUnmodifiedBlobs(record);
  } catch (const std::exception&) {
    // The entry's outcome is already set; a BLOB left open goes at close.
  }
}

void TCursorReading::DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount,
                                       std::span<const std::uint8_t> bookmarks, std::span<std::uint8_t> records) {
  doneCount = 0;
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::span<std::uint8_t> record = RecordEntry(records, n);
    const std::span<const std::uint8_t> bookmark = BookmarkEntry(bookmarks, n);
    try {
      if (!SetToBookmark(bookmark, false, true)) {
        MarkEntry(record, EntryDeletedOrNotFound, BRISEL_KEYORRECDELETED);
        continue;
      }
      Writing.DeleteRecord(record, true);
      // The delete left the cursor on the following record; one back, so
      // that the client's next read gets that one.
      Navigation.Skip(-1);
      ++doneCount;
      MarkDone(record, EntryDeletedOrNotFound);
    } catch (const std::exception& error) {
      MarkEntry(record, EntryFailed, TEngineErrors::GetExceptionErrorCode(error));
    }
  }
}

}  // namespace brisel
