#include "engine/cursor/navigation/CursorNavigation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/FlagScope.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

TCursorNavigation::TCursorNavigation(const TCursorCore& core, TCursorFilters& filters, TCursorReading& reading,
                                     TCursorRange& range)
    : TCursorCore(core), Filters(filters), ReadingPart(reading), RangePart(range) {}

TCursorNavigation::~TCursorNavigation() = default;

bool TCursorNavigation::RecordOrder() const { return Keys.ActiveIndex() == TCursorState::RecordOrder; }

bool TCursorNavigation::Ranged() const { return RangePart.RangeActive() && !RecordOrder(); }

bool TCursorNavigation::Filtered() const { return Filters.Filtered(); }

const TRecordsBitmap& TCursorNavigation::NavigatedSet() {
  if (Filtered()) return Filters.FilterBitmap();
  if (!VisibleBuilt) BuildVisibleRecords();
  return Visible;
}

bool TCursorNavigation::NearestNavigated(std::int32_t& recordNo, bool forward) {
  if (!Filtered() && !VisibleBuilt) return ProbeLiveRecord(recordNo, forward);
  const TRecordsBitmap& set = NavigatedSet();
  std::int32_t at = forward ? std::max(recordNo, 1) - 1 : std::min(recordNo, set.RecordCount()) + 1;
  if (!(forward ? set.FindNext(at, 1) : set.FindPrior(at, 1))) return false;
  recordNo = at;
  return true;
}

bool TCursorNavigation::NavigatedNeighbour(bool forward, std::int32_t& recordNo) const {
  if (!RecordOrder()) return false;
  const bool filtered = Filtered();
  if ((!filtered && !VisibleBuilt) || GetRecordCount() <= 0) return false;
  const TRecordsBitmap& set = filtered ? Filters.FilterBitmap() : Visible;
  std::int32_t at = RecordNo;
  if (!(forward ? set.FindNext(at, 1) : set.FindPrior(at, 1))) return false;
  recordNo = at;
  return true;
}

bool TCursorNavigation::ProbeLiveRecord(std::int32_t& recordNo, bool forward) {
  TDataTable* table = State.Table();
  if (table == nullptr) return false;
  // Past this many deleted records in a row one pass over the file costs
  // less than fetching on one by one.
  constexpr std::int32_t probeLimit = 64;
  const std::int32_t step = forward ? 1 : -1;
  for (;;) {
    const std::int32_t count = table->GetPhysicalRecordCount();
    std::int32_t probed = 0;
    bool restart = false;
    for (std::int32_t n = forward ? std::max(recordNo, 1) : std::min(recordNo, count); n >= 1 && n <= count;
         n += step) {
      if (++probed > probeLimit) {
        BuildVisibleRecords();
        return NearestNavigated(recordNo, forward);
      }
      TRecord* record = nullptr;
      if (!Buffers.GetRecordBuffer(n, true, forward ? 1 : 2, false, record)) {
        restart = true;
        break;
      }
      const bool live = record->GetStatus() != RecordStatus::Deleted;
      Buffers.ReleaseRecordBuffer(record);
      if (live) {
        recordNo = n;
        ProbedRecord = record;
        ProbedNo = n;
        ProbedFile = &table->DataFile();
        ProbedState = ProbedFile->BufferStateCount();
        return true;
      }
    }
    if (!restart) return false;
  }
}

TRecord* TCursorNavigation::TakeProbedRecord(std::int32_t n) {
  TRecord* record = std::exchange(ProbedRecord, nullptr);
  // The count moves on with every change to a buffer of the file and every
  // buffer leaving its cache: unchanged, the buffer is still there and
  // still holds the record the probe saw.
  TDataTable* table = State.Table();
  if (record == nullptr || n != ProbedNo || table == nullptr || &table->DataFile() != ProbedFile ||
      ProbedFile->BufferStateCount() != ProbedState || record->BlockNumber() != n)
    return nullptr;
  return record;
}

bool TCursorNavigation::EntryVisible(const TPage* page, std::int32_t position) const {
  return Filters.FilterBitmap().IsRecordSet(page->GetEntryLink(position));
}

// ---------------------------------------------------------------------------
// Counts and numbers

std::int32_t TCursorNavigation::GetTotalRecordCount() const {
  return State.Table() != nullptr ? State.Table()->GetRecordCount() : 0;
}

std::int32_t TCursorNavigation::GetRecordCount() const {
  if (Filtered()) return Filters.FilteredCount();
  if (First <= 0 || Last <= 0) return 0;
  return Last - First + 1;
}

std::int32_t TCursorNavigation::GetRecNo() const {
  const std::int32_t ordinal = Tree.SequenceNo();
  if (GetRecordCount() == 0 || ordinal == 0) return 0;
  // Filtered, numbers are ordinals in the whole index: the set's members
  // are not contiguous there.
  if (Filtered()) return ordinal;
  return ordinal - First + 1;
}

std::int32_t TCursorNavigation::GetPhysicalRecNo() const {
  if (GetRecordCount() == 0) return 0;
  if (RecordOrder()) return RecordNo;
  const TPage* scratch = Tree.ScratchPage();
  const std::int32_t position = Tree.LeafPosition();
  if (scratch == nullptr || position < 1 || position > scratch->GetKeyCount()) return 0;
  return scratch->GetEntryLink(position);
}

bool TCursorNavigation::InTransaction() const { return State.Table() != nullptr && State.Table()->InTransaction(); }

void TCursorNavigation::RaiseFieldError(std::uint16_t code, std::string_view fieldName) const {
  if (code == 0) return;
  State.RaiseError(code, {.FieldName = std::string(fieldName)});
}

// ---------------------------------------------------------------------------
// Public positioning

void TCursorNavigation::SetToBegin() {
  TReadBracket bracket(Sync, State);
  GoFirst();
  ReadCurrentRecord(1);
  // The general way: settle forward, step back before the record reached,
  // read it again and settle backward. Where the first record is known to
  // be visible with nothing before it, or the position is empty for good,
  // the state that leaves is set directly.
  if (IsBeforeFirst || IsAfterLast || (Filtered() && Filters.HasActiveCallbackFilter())) {
    // A callback may answer the second asking differently: it is asked.
    if (IsBeforeFirst && IsAfterLast && EmptyForGood()) return;
    SettleOnVisibleRecord(1);
  } else if (IsVisible()) {
    if (NothingBeforePosition()) {
      IsBeforeFirst = true;
      return;
    }
  } else {
    // The first pass of settling forward, the record already asked.
    LeaveInvisible();
    Skip(1);
    ReadCurrentRecord(1);
    SettleOnVisibleRecord(1);
  }
  Skip(-1);
  ReadCurrentRecord(2);
  SettleOnVisibleRecord(2);
}

bool TCursorNavigation::EmptyForGood() const {
  // A step back from an empty position empties it again and reads no
  // record: in record order while the set has no records (with some, it
  // stands before them), in index order unless a key list with members is
  // searched again.
  if (RecordOrder()) return GetRecordCount() <= 0;
  // A key list is in use only filtered and with members.
  return Tree.ScratchPage() != nullptr && !(Filtered() && KeyListInUse());
}

bool TCursorNavigation::NothingBeforePosition() const {
  // GoFirst stood on the first record of the navigated set (record order),
  // on the key list's first member, or on the first entry of the range that
  // the filtered set holds, having passed over those before it: a step back
  // finds none.
  if (RecordOrder() || Filtered()) return true;
  // Unfiltered it stood on the first entry of the range: the scratch copy
  // of its leaf shows whether one lies before it.
  const TPage* scratch = Tree.ScratchPage();
  const std::int32_t position = Tree.LeafPosition();
  if (scratch == nullptr || !Tree.ScratchIsCurrent() || position < 1 || position > scratch->GetKeyCount()) return false;
  if (position == 1) return scratch->GetPriorPage() == 0;
  return Ranged() && RangePart.BelowRange(scratch->GetKeyPtr(position - 1));
}

void TCursorNavigation::SetToEnd() {
  TReadBracket bracket(Sync, State);
  GoLast();
  ReadCurrentRecord(2);
  SettleOnVisibleRecord(2);
  Skip(1);
  ReadCurrentRecord(1);
  SettleOnVisibleRecord(1);
}

bool TCursorNavigation::SetToRecNo(std::int32_t n) {
  TReadBracket bracket(Sync, State);
  SetToSequenceNo(n);
  ReadCurrentRecord(1);
  SettleOnVisibleRecord(1);
  // Record order has no ordinals: the cursor reached the n-th record when
  // it stands on a record with neither flag set.
  if (RecordOrder()) return n >= 1 && !IsBeforeFirst && !IsAfterLast && GetPhysicalRecNo() != 0;
  return GetRecNo() == n;
}

// ---------------------------------------------------------------------------
// Internal positioning

void TCursorNavigation::SetEmpty() {
  Tree.SetSequenceNo(0);
  Tree.SetLeafPosition(0);
  // The range's bounds stay as the table's count gave them: they are the
  // table's, not the position's, and the next change check renews them.
  RecordNo = 0;
  IsBeforeFirst = true;
  IsAfterLast = true;
  TPage* scratch = Tree.ScratchPage();
  if (scratch == nullptr) return;
  // The clear below moves the index file's buffer state count on, and
  // every load, assign, clear or dirty mark of a page of the file since
  // (the header setters mark the page dirty) would have moved it further:
  // unmoved, with the same page, file and index, the page is as that clear
  // left it. What no mark follows (the size, the block number) is looked
  // at.
  const TBufferedFile& file = scratch->Owner();
  const std::uint8_t index = Keys.ActiveIndex();
  if (scratch == ClearedScratch && &file == ClearedFile && file.BufferStateCount() == ClearedScratchState &&
      index == ClearedScratchIndex && scratch->Size() == 0 && scratch->GetKeyCount() == 0 &&
      scratch->BlockNumber() == 0)
    return;
  // Emptied without entries, the page costs the next clear nothing: a
  // lookup that finds nothing comes here for every execution.
  scratch->SetBufferSize(0);
  scratch->Clear(static_cast<std::int8_t>(index));
  scratch->SetBlockNumber(0);
  ClearedScratch = scratch;
  ClearedFile = &file;
  ClearedScratchState = file.BufferStateCount();
  ClearedScratchIndex = index;
}

void TCursorNavigation::StorePosition(TPage* leaf, std::int32_t position, std::int32_t ordinal) {
  Tree.CopyLeafToScratch(*leaf);
  Tree.ReleasePage(leaf);
  Tree.SetLeafPosition(position);
  Tree.SetSequenceNo(ordinal);
}

template <class TChoose>
TDescent TCursorNavigation::DescendOrEmpty(TChoose&& choose, TPage*& leaf, std::int32_t& ordinal,
                                           std::int32_t& position, bool& found) {
  const TDescent descent = Tree.DescendToLeaf(choose, leaf, ordinal, position, found);
  if (descent == TDescent::Empty) SetEmpty();
  return descent;
}

template <class TChoose>
bool TCursorNavigation::TryStandOn(TChoose&& choose) {
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  bool found = false;
  if (const TDescent descent = DescendOrEmpty(choose, leaf, ordinal, position, found); descent != TDescent::Leaf)
    return descent == TDescent::Empty;
  StorePosition(leaf, position, ordinal);
  IsBeforeFirst = false;
  IsAfterLast = false;
  return true;
}

bool TCursorNavigation::TryGoOrdinal(std::int32_t wanted) {
  return TryStandOn([this, wanted](const TPage& page, std::int32_t& o, std::int32_t& p) {
    return Tree.FindOrdinalInPage(page, wanted, o, p);
  });
}

bool TCursorNavigation::TryGoEnd(bool first) {
  if (GetRecordCount() <= 0) {
    SetEmpty();
    return true;
  }
  // The bounds were counted from this tree: the range's ends are ordinals.
  const bool stood = Ranged() ? TryGoOrdinal(first ? First : Last)
                              : TryStandOn([this, first](const TPage& page, std::int32_t& o, std::int32_t& p) {
                                  if (first)
                                    Tree.FindFirstKeyInPage(page, o, p);
                                  else
                                    Tree.FindLastKeyInPage(page, o, p);
                                  return false;
                                });
  if (!stood) return false;
  return !Filtered() || TryAdvanceToVisible(first);
}

void TCursorNavigation::GoEndRecord(bool first) {
  std::int32_t n = first ? 1 : std::numeric_limits<std::int32_t>::max();
  if (GetRecordCount() <= 0 || !NearestNavigated(n, first)) return SetEmpty();
  IsBeforeFirst = false;
  IsAfterLast = false;
  Tree.SetSequenceNo(0);
  RecordNo = n;
}

void TCursorNavigation::GoFirst() {
  if (RecordOrder()) return GoEndRecord(true);
  // Only a filtered cursor keeps a key list.
  if (Filtered() && KeyListInUse()) {
    if (Filters.KeyListCount() == 0) return SetEmpty();
    if (GoListEntry(0)) return;
  }
  while (!TryGoEnd(true)) RecalcRangeAndFilters();
}

void TCursorNavigation::GoLast() {
  if (RecordOrder()) return GoEndRecord(false);
  if (KeyListInUse() && GoListEntry(Filters.KeyListCount() - 1)) return;
  if (StandsOnLastEntry()) {
    IsBeforeFirst = false;
    IsAfterLast = false;
    return;
  }
  while (!TryGoEnd(false)) RecalcRangeAndFilters();
  LastEntryFile = nullptr;
  if (Filtered() || Ranged() || (IsBeforeFirst && IsAfterLast) || Tree.ScratchPage() == nullptr) return;
  const TBufferedFile& file = Tree.IndexFile();
  LastEntryFile = &file;
  LastEntryState = file.BufferStateCount();
  LastEntryIndex = Keys.ActiveIndex();
  LastEntryLeaf = Tree.LeafPosition();
  LastEntrySequence = Tree.SequenceNo();
}

bool TCursorNavigation::StandsOnLastEntry() const {
  // Every load, clear, assign or dirty mark of a page of the file, and
  // every page leaving its cache, moves the count on: unmoved, the tree is
  // the one the descent went through, its pages are still cached (the
  // descent would ask no one about changes), and the scratch page still
  // holds the leaf it ended on. Steps inside that copy move no count: the
  // leaf position and the ordinal tell them.
  if (LastEntryFile == nullptr || State.Table() == nullptr || Filtered() || Ranged() || GetRecordCount() <= 0)
    return false;
  const TPage* scratch = Tree.ScratchPage();
  const TBufferedFile& file = Tree.IndexFile();
  return scratch != nullptr && &file == LastEntryFile && file.BufferStateCount() == LastEntryState &&
         Keys.ActiveIndex() == LastEntryIndex && Tree.LeafPosition() == LastEntryLeaf &&
         Tree.SequenceNo() == LastEntrySequence && Tree.ScratchIsCurrent() && scratch->IsLeaf() &&
         scratch->GetNextPage() == 0 && LastEntryLeaf == scratch->GetKeyCount();
}

bool TCursorNavigation::StepKey(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart,
                                std::int32_t& position) {
  restart = false;
  if (forward ? position < page->GetKeyCount() : position > 1) {
    position += forward ? 1 : -1;
    ordinal += forward ? 1 : -1;
    return true;
  }
  const std::int32_t neighbourNo = forward ? page->GetNextPage() : page->GetPriorPage();
  if (neighbourNo == 0) return false;
  TPage* neighbour = nullptr;
  if (!Tree.GetIndexPage(neighbourNo, neighbour)) {
    restart = true;
    return false;
  }
  if (neighbour->GetKeyCount() == 0) {
    Tree.ReleasePage(neighbour);
    return false;
  }
  Tree.ReleasePage(page);
  page = neighbour;
  position = forward ? 1 : page->GetKeyCount();
  ordinal += forward ? 1 : -1;
  return true;
}

bool TCursorNavigation::StepKeyInRange(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart,
                                       std::int32_t& position, bool& moved) {
  moved = false;
  if (!StepKey(forward, page, ordinal, restart, position)) return false;
  moved = true;
  if (!Ranged()) return true;
  const std::uint8_t* key = page->GetKeyPtr(position);
  return !(forward ? RangePart.AboveRange(key) : RangePart.BelowRange(key));
}

bool TCursorNavigation::StepOnOrBackToLast(TPage*& leaf, std::int32_t& ordinal, std::int32_t& position, bool& afterLast,
                                           bool& finished) {
  finished = false;
  bool restart = false;
  bool moved = false;
  if (StepKeyInRange(true, leaf, ordinal, restart, position, moved)) return true;
  // Past the range's end: the last key inside it; none there, the set is
  // empty.
  if (!restart && moved && !StepKey(false, leaf, ordinal, restart, position) && !restart) {
    Tree.ReleasePage(leaf);
    SetEmpty();
    finished = true;
    return true;
  }
  if (restart) {
    Tree.ReleasePage(leaf);
    finished = true;
    return false;
  }
  afterLast = true;
  return true;
}

void TCursorNavigation::Skip(std::int32_t n) {
  if (n == 0) return;
  if (RecordOrder())
    SkipRecordOrder(n);
  else if (!KeyListInUse() || !SkipKeyList(n))
    SkipIndexOrder(n);
}

// ---------------------------------------------------------------------------
// The key list of a small filtered set

bool TCursorNavigation::KeyListInUse() const { return !RecordOrder() && Filters.KeyListUsable(); }

bool TCursorNavigation::GoListEntry(std::int32_t n) {
  TCursorFilters& filters = Filters;
  for (;;) {
    if (!KeyListInUse()) return false;
    n = std::clamp(n, 0, filters.KeyListCount() - 1);
    bool found = false;
    // The key's own bytes: the search reads none past them.
    std::array<std::uint8_t, MaxIndexKeySize> key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::memcpy(key.data(), filters.KeyListKey(n), Keys.KeySize());
    if (TrySetToKey(key.data(), false, found)) {
      if (!found) {
        // The list no longer matches the index: nothing to stand on.
        SetEmpty();
        return true;
      }
      IsBeforeFirst = false;
      IsAfterLast = false;
      filters.SetFilterKeyPosition(n);
      return true;
    }
    // Another process changed the table: the sets and the list anew.
    RecalcRangeAndFilters();
  }
}

bool TCursorNavigation::SkipKeyList(std::int32_t n) {
  TCursorFilters& filters = Filters;
  const std::int32_t count = filters.KeyListCount();
  if (count == 0) {
    SetEmpty();
    return true;
  }
  // Where the position is in the list: by its key, so that a position
  // reached without the list (a bookmark, an exact key) counts too.
  std::int32_t at = filters.FilterKeyPosition();
  bool member = true;
  if (const std::uint8_t* current = Tree.GetCurrentKey(); current != nullptr)
    member = filters.FindFilterKey(current, at);
  // Off the list, at is the next member: a step forward reaches it.
  std::int32_t target = member || n < 0 ? at + n : at + n - 1;
  bool beforeFirst = false;
  bool afterLast = false;
  if (target < 0) {
    target = 0;
    beforeFirst = true;
  } else if (target > count - 1) {
    target = count - 1;
    afterLast = true;
  }
  if (!GoListEntry(target)) return false;
  if (IsBeforeFirst && IsAfterLast) return true;
  IsBeforeFirst = beforeFirst;
  IsAfterLast = afterLast;
  return true;
}

bool TCursorNavigation::SetToSequenceNoKeyList(std::int32_t n) {
  TCursorFilters& filters = Filters;
  const std::int32_t count = filters.KeyListCount();
  if (count == 0) {
    SetEmpty();
    return true;
  }
  // The first member whose ordinal is n or more, by bisection; each probe
  // stands on its entry to learn its ordinal.
  std::int32_t low = 0;
  std::int32_t high = count - 1;
  std::int32_t reached = count;
  while (low <= high) {
    const std::int32_t middle = (low + high) / 2;
    if (!GoListEntry(middle)) return false;
    if (IsBeforeFirst && IsAfterLast) return true;
    if (Tree.SequenceNo() >= n) {
      reached = middle;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  if (reached == count) {
    if (!GoListEntry(count - 1)) return false;
    if (!(IsBeforeFirst && IsAfterLast)) IsAfterLast = true;
    return true;
  }
  if (!GoListEntry(reached)) return false;
  if (reached == 0 && Tree.SequenceNo() > n && !(IsBeforeFirst && IsAfterLast)) IsBeforeFirst = true;
  return true;
}

bool TCursorNavigation::SetToKeyList(const std::uint8_t* key, bool nearest, bool& found) {
  TCursorFilters& filters = Filters;
  const std::int32_t count = filters.KeyListCount();
  std::int32_t at = 0;
  found = filters.FindFilterKey(key, at);
  if (found) return GoListEntry(at);
  if (!nearest) return true;
  if (count == 0) {
    SetEmpty();
    return true;
  }
  if (at < count) return GoListEntry(at);
  if (!GoListEntry(count - 1)) return false;
  if (!(IsBeforeFirst && IsAfterLast)) IsAfterLast = true;
  return true;
}

void TCursorNavigation::SkipRecordOrder(std::int32_t n) {
  if (GetRecordCount() <= 0) return SetEmpty();
  std::int32_t at = RecordNo;
  // One step fetches on to the neighbour while the live records are not
  // known: a walk then never reads the file twice.
  const bool neighbour = (n == 1 || n == -1) && !Filtered() && !VisibleBuilt;
  if (neighbour) {
    at = RecordNo + n;
    if (at >= 1 && NearestNavigated(at, n > 0)) {
      RecordNo = at;
      IsBeforeFirst = false;
      IsAfterLast = false;
    } else {
      IsBeforeFirst = n < 0;
      IsAfterLast = n > 0;
    }
  } else if (n < 0) {
    if (NavigatedSet().FindPrior(at, -n)) {
      RecordNo = at;
      IsBeforeFirst = false;
      IsAfterLast = false;
    } else {
      IsBeforeFirst = true;
      IsAfterLast = false;
    }
  } else if (NavigatedSet().FindNext(at, n)) {
    RecordNo = at;
    IsBeforeFirst = false;
    IsAfterLast = false;
  } else {
    IsAfterLast = true;
    IsBeforeFirst = false;
  }
}

bool TCursorNavigation::StepInsideScratchLeaf(std::int32_t n) {
  TCursorBTree& tree = Tree;
  if ((n != 1 && n != -1) || Filtered() || GetRecordCount() <= 0 || !tree.ScratchIsCurrent()) return false;
  const TPage& leaf = *tree.ScratchPage();
  const std::int32_t count = leaf.GetKeyCount();
  const std::int32_t from = tree.LeafPosition();
  const std::int32_t position = from + n;
  if (!leaf.IsLeaf() || from < 1 || from > count || position < 1 || position > count) return false;
  if (Ranged() &&
      (n > 0 ? RangePart.AboveRange(leaf.GetKeyPtr(position)) : RangePart.BelowRange(leaf.GetKeyPtr(position)))) {
    return false;
  }
  tree.SetLeafPosition(position);
  tree.SetSequenceNo(tree.SequenceNo() + n);
  IsBeforeFirst = false;
  IsAfterLast = false;
  return true;
}

void TCursorNavigation::SkipIndexOrder(std::int32_t n) {
  TCursorBTree& tree = Tree;
  // A step to the neighbouring entry of the same leaf reads the scratch
  // copy while it is still the leaf's: no fetch of the leaf, no copy back.
  if (StepInsideScratchLeaf(n)) return;
  for (;;) {
    if (GetRecordCount() <= 0) return SetEmpty();
    const std::int32_t pageNo = tree.ScratchPage()->BlockNumber();
    // No leaf: no position to step from.
    if (pageNo <= 0) return SetEmpty();
    TPage* page = nullptr;
    bool refind = false;
    if (!tree.GetIndexPage(pageNo, page)) {
      refind = true;
    } else if (!page->IsLeaf() || page->GetKeyCount() == 0) {
      tree.ReleasePage(page);
      refind = true;
    }
    if (refind) {
      // The leaf was dropped or changed under the cursor: find the entry it
      // stood on again, by the key kept in the scratch copy.
      RecalcRangeAndFilters();
      const std::uint8_t* current = tree.GetCurrentKey();
      if (current == nullptr) {
        ResyncIndexOrder();
        if (tree.ScratchPage()->BlockNumber() <= 0) return SetEmpty();
      } else {
        std::array<std::uint8_t, MaxIndexKeySize> key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        std::memcpy(key.data(), current, Keys.KeySize());
        const bool beforeFirst = IsBeforeFirst;
        const bool afterLast = IsAfterLast;
        SetToKey(key.data(), true, false);
        IsBeforeFirst = beforeFirst;
        IsAfterLast = afterLast;
      }
      continue;
    }
    std::int32_t position = std::clamp<std::int32_t>(tree.LeafPosition(), 1, page->GetKeyCount());
    std::int32_t ordinal = tree.SequenceNo();
    bool restart = false;
    bool stepped = true;
    bool moved = false;
    const bool filtered = Filtered();
    for (std::int32_t i = 0; i < (n < 0 ? -n : n) && stepped; ++i) {
      if (filtered)
        stepped = StepVisible(n > 0, page, ordinal, restart, position, moved);
      else
        stepped = StepKeyInRange(n > 0, page, ordinal, restart, position, moved);
    }
    if (filtered && !stepped && !restart && (moved || !EntryVisible(page, position))) {
      // Back to the last record of the set on the way.
      bool back = false;
      if (!StepVisible(n < 0, page, ordinal, restart, position, back) && !restart) {
        tree.ReleasePage(page);
        return SetEmpty();
      }
    } else if (!filtered && !stepped && !restart && moved) {
      // Past the range's end: back to the last entry inside it.
      const bool back = StepKey(n < 0, page, ordinal, restart, position);
      if (!back && !restart) {
        tree.ReleasePage(page);
        return SetEmpty();
      }
    }
    if (!stepped && restart) {
      tree.ReleasePage(page);
      // Start again from the same entry: its leaf is fetched anew.
      RecalcRangeAndFilters();
      continue;
    }
    StorePosition(page, position, ordinal);
    if (stepped) {
      IsBeforeFirst = false;
      IsAfterLast = false;
    } else {
      IsAfterLast = n > 0;
      IsBeforeFirst = n < 0;
    }
    return;
  }
}

bool TCursorNavigation::TrySetToSequenceNo(std::int32_t n) {
  if (GetRecordCount() <= 0) {
    SetEmpty();
    return true;
  }
  if (n < 1) {
    if (!TryGoEnd(true)) return false;
    IsBeforeFirst = true;
    IsAfterLast = false;
    return true;
  }
  if (n > GetRecordCount()) {
    if (!TryGoEnd(false)) return false;
    IsBeforeFirst = false;
    IsAfterLast = true;
    return true;
  }
  const std::int32_t wanted = n + First - 1;
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  bool found = false;
  const auto byOrdinal = [this, wanted](const TPage& page, std::int32_t& o, std::int32_t& p) {
    return Tree.FindOrdinalInPage(page, wanted, o, p);
  };
  if (const TDescent descent = DescendOrEmpty(byOrdinal, leaf, ordinal, position, found); descent != TDescent::Leaf)
    return descent == TDescent::Empty;
  bool afterLast = false;
  if (!found && ordinal < wanted) {
    bool finished = false;
    const bool done = StepOnOrBackToLast(leaf, ordinal, position, afterLast, finished);
    if (finished) return done;
  }
  StorePosition(leaf, position, ordinal);
  IsBeforeFirst = false;
  IsAfterLast = afterLast;
  return true;
}

void TCursorNavigation::SetToSequenceNo(std::int32_t n) {
  if (RecordOrder()) {
    if (GetRecordCount() <= 0) return SetEmpty();
    if (n < 1) {
      GoFirst();
      IsBeforeFirst = true;
      return;
    }
    std::int32_t at = 0;
    if (!NavigatedSet().FindNext(at, n)) {
      GoLast();
      IsAfterLast = true;
      return;
    }
    IsBeforeFirst = false;
    IsAfterLast = false;
    Tree.SetSequenceNo(0);
    RecordNo = at;
    return;
  }
  if (KeyListInUse() && SetToSequenceNoKeyList(n)) return;
  while (!(Filtered() ? TrySetToSequenceNoFiltered(n) : TrySetToSequenceNo(n))) RecalcRangeAndFilters();
}

bool TCursorNavigation::TrySetToSequenceNoFiltered(std::int32_t n) {
  if (GetRecordCount() <= 0) {
    SetEmpty();
    return true;
  }
  if (!TryGoEnd(true)) return false;
  if (IsBeforeFirst && IsAfterLast) return true;
  if (n < Tree.SequenceNo()) {
    IsBeforeFirst = true;
    IsAfterLast = false;
    return true;
  }
  if (!TryGoEnd(false)) return false;
  if (n > Tree.SequenceNo()) {
    IsBeforeFirst = false;
    IsAfterLast = true;
    return true;
  }
  // Between the set's first and last ordinals: the entry of ordinal n, or
  // the next one in the set.
  if (!TryGoOrdinal(n)) return false;
  return TryAdvanceToVisible(true);
}

bool TCursorNavigation::StepVisible(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart,
                                    std::int32_t& position, bool& moved) {
  moved = false;
  for (;;) {
    bool step = false;
    const bool ok = StepKeyInRange(forward, page, ordinal, restart, position, step);
    moved = moved || step;
    if (!ok) return false;
    if (EntryVisible(page, position)) return true;
  }
}

bool TCursorNavigation::TryAdvanceToVisible(bool forward) {
  TCursorBTree& tree = Tree;
  const std::int32_t pageNo = tree.ScratchPage()->BlockNumber();
  if (pageNo <= 0) return true;
  TPage* page = nullptr;
  if (!tree.GetIndexPage(pageNo, page)) return false;
  if (!page->IsLeaf() || page->GetKeyCount() == 0) {
    tree.ReleasePage(page);
    return false;
  }
  std::int32_t position = std::clamp<std::int32_t>(tree.LeafPosition(), 1, page->GetKeyCount());
  std::int32_t ordinal = tree.SequenceNo();
  // An entry past the range's end (a nearest search's) is not the set's.
  const bool inside = !Ranged() || RangePart.InRange(page->GetKeyPtr(position));
  if (inside && EntryVisible(page, position)) {
    tree.ReleasePage(page);
    return true;
  }
  bool restart = false;
  bool moved = false;
  bool beforeFirst = false;
  bool afterLast = false;
  if (!StepVisible(forward, page, ordinal, restart, position, moved)) {
    if (restart) {
      tree.ReleasePage(page);
      return false;
    }
    if (!StepVisible(!forward, page, ordinal, restart, position, moved)) {
      tree.ReleasePage(page);
      if (restart) return false;
      SetEmpty();
      return true;
    }
    (forward ? afterLast : beforeFirst) = true;
  }
  StorePosition(page, position, ordinal);
  IsBeforeFirst = beforeFirst;
  IsAfterLast = afterLast;
  return true;
}

void TCursorNavigation::SetToPhysicalRecNo(std::int32_t n) {
  if (!RecordOrder() || n == 0) return;
  IsBeforeFirst = false;
  IsAfterLast = false;
  Tree.SetSequenceNo(0);
  const std::int32_t count = State.Table() != nullptr ? State.Table()->GetPhysicalRecordCount() : 0;
  RecordNo = std::clamp(n, 1, std::max(1, count));
  ResyncRecordOrder();
}

bool TCursorNavigation::TrySetToKey(const std::uint8_t* key, bool nearest, bool& found) {
  found = false;
  if (GetRecordCount() <= 0) {
    SetEmpty();
    return true;
  }
  const bool ranged = Ranged();
  if (ranged && RangePart.BelowRange(key)) return TryGoEnd(true);
  if (ranged && RangePart.AboveRange(key)) return TryGoEnd(false);
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  const std::uint8_t* highKey = RangePart.RangeEndKey();
  const auto byKey = [this, key, nearest, ranged, highKey](const TPage& page, std::int32_t& o, std::int32_t& p) {
    if (ranged) return Tree.FindKeyInPageInRange(page, key, nearest, highKey, o, p);
    return Tree.FindKeyInPageCounting(page, key, nearest, o, p);
  };
  if (const TDescent descent = DescendOrEmpty(byKey, leaf, ordinal, position, found); descent != TDescent::Leaf)
    return descent == TDescent::Empty;
  bool afterLast = false;
  if (!found) {
    if (!nearest) {
      Tree.ReleasePage(leaf);
      return true;
    }
    if (Keys.CompareKeys(leaf->GetKeyPtr(position), key, Keys.KeySize()) < 0) {
      bool finished = false;
      const bool done = StepOnOrBackToLast(leaf, ordinal, position, afterLast, finished);
      if (finished) return done;
    }
  }
  StorePosition(leaf, position, ordinal);
  IsBeforeFirst = false;
  IsAfterLast = afterLast;
  if (!Filtered()) return true;
  const TPage* scratch = Tree.ScratchPage();
  if (found && !EntryVisible(scratch, Tree.LeafPosition())) found = false;
  if (afterLast) {
    // Past the last key: the set's last record, keeping after-last.
    if (!TryAdvanceToVisible(false)) return false;
    if (!(IsBeforeFirst && IsAfterLast)) {
      IsBeforeFirst = false;
      IsAfterLast = true;
    }
    return true;
  }
  return TryAdvanceToVisible(true);
}

bool TCursorNavigation::SetToKey(const std::uint8_t* key, bool nearest, bool keepEnds) {
  if (RecordOrder()) return false;
  const bool beforeFirst = IsBeforeFirst;
  const bool afterLast = IsAfterLast;
  bool found = false;
  if (!KeyListInUse() || !SetToKeyList(key, nearest, found))
    while (!TrySetToKey(key, nearest, found)) RecalcRangeAndFilters();
  const bool positioned = Tree.ScratchPage()->BlockNumber() > 0;
  if (keepEnds && positioned && (found || nearest)) {
    if (beforeFirst) {
      Skip(-1);
      if (!IsBeforeFirst) Skip(1);
    }
    if (afterLast) {
      Skip(1);
      if (!IsAfterLast) Skip(-1);
    }
  }
  return found;
}

bool TCursorNavigation::TrySetToExactKey(const std::uint8_t* key, bool& found) {
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  const std::int32_t length = Keys.KeySize() - (Keys.Unique() ? 0 : KeySuffixSize);
  const auto exact = [this, key, length](const TPage& page, std::int32_t&, std::int32_t& p) {
    return Tree.FindExactKeyInPage(page, key, length, p);
  };
  if (const TDescent descent = DescendOrEmpty(exact, leaf, ordinal, position, found); descent != TDescent::Leaf)
    return descent == TDescent::Empty;
  if (!found) {
    Tree.ReleasePage(leaf);
    return true;
  }
  StorePosition(leaf, position, Tree.SequenceNo());
  IsBeforeFirst = false;
  IsAfterLast = false;
  return true;
}

bool TCursorNavigation::SetToExactKey(const std::uint8_t* key) {
  if (RecordOrder()) return false;
  bool found = false;
  while (!TrySetToExactKey(key, found)) RecalcRangeAndFilters();
  return found;
}

// ---------------------------------------------------------------------------
// The current record

namespace {

void LoadRecord(const TCursorState& state, TCursorFields& fields, TCursorBuffers& buffers, std::int32_t n,
                std::uint8_t direction, TRecord* probed = nullptr) {
  TRecord& current = state.CurrentRecord();
  const std::int32_t size = fields.RecordSize();
  current.SetBufferSize(size);
  // A number past the file's end would append a record: no record there.
  if (n > 0 && n <= state.Table()->GetPhysicalRecordCount()) {
    if (probed != nullptr) {
      // Live when probed and unchanged since: what the fetch below would
      // do to it, without the fetch.
      if (!state.PrivateCopy()) probed->SetRecordNo(n);
      probed->SetBufferSize(size);
      std::memcpy(current.Data(), probed->Data(), static_cast<std::size_t>(size));
    } else {
      TRecord* record = nullptr;
      while (!buffers.GetRecordBuffer(n, true, direction, true, record)) {}
      std::memcpy(current.Data(), record->Data(), static_cast<std::size_t>(std::min(size, record->Size())));
      buffers.ReleaseRecordBuffer(record);
    }
    current.SetBlockNumber(n);
  } else {
    std::fill_n(current.Data(), current.Size(), std::uint8_t{0});
    current.SetBlockNumber(0);
  }
  fields.CalcFields(RecordBytes(current));
}

}  // namespace

void TCursorNavigation::ReadCurrentRecord(std::uint8_t direction) {
  const std::int32_t n = GetPhysicalRecNo();
  LoadRecord(State, Fields, Buffers, n, direction, TakeProbedRecord(n));
}

void TCursorNavigation::ReadRecordByNumber(std::int32_t n) {
  if (n >= 1 && n <= State.Table()->GetPhysicalRecordCount()) {
    RecordNo = n;
    // The records after it in the file, whatever index the cursor is on: a
    // reader by number has no index neighbours.
    const TFlagScope byNumber(ReadingByNumber);
    LoadRecord(State, Fields, Buffers, n, 1);
    LastByNumber = n;
    IsBeforeFirst = false;
    IsAfterLast = false;
  } else {
    LoadRecord(State, Fields, Buffers, 0, 0);
  }
}

bool TCursorNavigation::IsVisible() {
  if (RecordOrder()) return true;
  const TRecord& current = State.CurrentRecord();
  if (current.BlockNumber() == 0) return false;
  // Filtered, the record is asked again: another session's change or a
  // callback's changed mind shows here, and the sets learn of it.
  if (Filtered()) return Filters.RecordPassesFilters(current.BlockNumber(), current.Data());
  return current.GetStatus() != RecordStatus::Deleted;
}

void TCursorNavigation::LeaveInvisible() {
  if (!Filtered()) return;
  Filters.RecountFilteredRecords();
  Filters.RemoveFromFilterKeyList(State.CurrentRecord().BlockNumber());
}

void TCursorNavigation::SettleOnVisibleRecord(std::uint8_t mode) {
  const bool forwardFirst = mode != 2;
  const std::int32_t firstStep = forwardFirst ? 1 : -1;
  const std::uint8_t firstDirection = forwardFirst ? mode : 2;
  const std::uint8_t secondDirection = forwardFirst ? 2 : 1;
  const auto firstEnd = [&] { return forwardFirst ? IsAfterLast : IsBeforeFirst; };
  const auto secondEnd = [&] { return forwardFirst ? IsBeforeFirst : IsAfterLast; };
  while (!firstEnd()) {
    if (IsVisible()) return;
    LeaveInvisible();
    Skip(firstStep);
    ReadCurrentRecord(firstDirection);
  }
  while (!secondEnd()) {
    if (IsVisible()) {
      // Resting on the record nearest to the end the first pass ran into.
      if (forwardFirst)
        IsAfterLast = true;
      else
        IsBeforeFirst = true;
      return;
    }
    LeaveInvisible();
    Skip(-firstStep);
    ReadCurrentRecord(secondDirection);
  }
  IsBeforeFirst = true;
  IsAfterLast = true;
}

// ---------------------------------------------------------------------------
// After changes

bool TCursorNavigation::ResyncPosition() {
  if (RecordOrder()) {
    Tree.SetSequenceNo(0);
    ResyncRecordOrder();
  } else {
    ResyncIndexOrder();
  }
  ReadCurrentRecord(0);
  SettleOnVisibleRecord(0);
  return true;
}

bool TCursorNavigation::ResyncKeepingAnEnd() {
  const bool afterLast = IsAfterLast && !IsBeforeFirst;
  const bool beforeFirst = IsBeforeFirst && !IsAfterLast;
  ResyncPosition();
  // Emptied, the cursor stays empty.
  if ((afterLast || beforeFirst) && !(IsBeforeFirst && IsAfterLast)) {
    IsAfterLast = afterLast;
    IsBeforeFirst = beforeFirst;
  }
  return true;
}

void TCursorNavigation::ResyncRecordOrder() {
  if (GetRecordCount() <= 0) return SetEmpty();
  std::int32_t at = RecordNo;
  if (NearestNavigated(at, true)) {
    RecordNo = at;
    return;
  }
  at = RecordNo;
  if (at >= 1 && NearestNavigated(at, false)) {
    RecordNo = at;
    return;
  }
  SetEmpty();
}

void TCursorNavigation::ResyncIndexOrder() {
  if (GetRecordCount() <= 0) return SetEmpty();
  // BuildKey writes every byte of the key, and the search reads no more.
  std::array<std::uint8_t, MaxIndexKeySize> key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Keys.BuildKey(State.CurrentRecord().Data(), key.data());
  SetToKey(key.data(), true, true);
}

void TCursorNavigation::CalcRangeBounds() { RangePart.CalcRangeBounds(First, Last); }

void TCursorNavigation::RecalcRangeAndFilters() {
  RangePart.CalcRangeBounds(First, Last);
  if (State.IsOpen() && Filtered()) {
    TCursorFilters& filters = Filters;
    filters.RebuildAllFilters();
    filters.RecountFilteredRecords();
    filters.BuildFilterKeyList();
  }
  // The live records are read again only when a move needs them.
  VisibleBuilt = false;
}

void TCursorNavigation::RecalcFiltersAfterChange(std::int32_t recordNo, bool live) {
  TCursorFilters& filters = Filters;
  if (!State.IsOpen() || !Filtered() || recordNo <= 0) return;
  if (!live) {
    filters.FilterRecordDeleted(recordNo);
    filters.RecountFilteredRecords();
    filters.RemoveFromFilterKeyList(recordNo);
    return;
  }
  TRecord* record = nullptr;
  if (!Buffers.GetRecordBuffer(recordNo, false, 0, true, record) &&
      !Buffers.GetRecordBuffer(recordNo, false, 0, true, record)) {
    // The table changed under the write: the next change check rebuilds
    // every set.
    return;
  }
  std::vector<std::uint8_t> image(record->Data(), record->Data() + record->Size());
  Buffers.ReleaseRecordBuffer(record);
  filters.FilterRecordChanged(recordNo, image.data());
  filters.RecountFilteredRecords();
  filters.UpdateFilterKeyList(recordNo, image.data());
}

void TCursorNavigation::RecalcAfterChange(std::int32_t recordNo, bool live) {
  RangePart.CalcRangeBounds(First, Last);
  RecalcFiltersAfterChange(recordNo, live);
  if (!State.IsOpen() || !VisibleBuilt || recordNo <= 0) return;
  // Outside record order the set is not kept up: built again when needed.
  if (!RecordOrder()) {
    VisibleBuilt = false;
    return;
  }
  if (recordNo > Visible.RecordCount()) {
    if (!live) return;
    Visible.SetRecordCount(std::max(recordNo, State.Table()->GetPhysicalRecordCount()));
  }
  if (live)
    Visible.IncludeRecord(recordNo);
  else
    Visible.ExcludeRecord(recordNo);
}

void TCursorNavigation::BuildVisibleRecords() {
  TDataTable* table = State.Table();
  if (table == nullptr) return;
  VisibleBuilt = false;
  const TFlagScope scan(Scanning);
  for (bool complete = false; !complete;) {
    const std::int32_t count = table->GetPhysicalRecordCount();
    Visible.SetRecordCount(count);
    Visible.ClearAll();
    complete = true;
    for (std::int32_t n = 1; n <= count && complete; ++n) {
      TRecord* record = nullptr;
      if (!Buffers.GetRecordBuffer(n, true, 1, false, record)) {
        complete = false;
        break;
      }
      if (record->GetStatus() != RecordStatus::Deleted) Visible.IncludeRecord(n);
      Buffers.ReleaseRecordBuffer(record);
    }
  }
  VisibleBuilt = true;
}

void TCursorNavigation::Clear() {
  IsBeforeFirst = false;
  IsAfterLast = false;
  RecordNo = 0;
  First = 0;
  Last = 0;
  RangePart.ClearRange();
  Visible.SetRecordCount(0);
  VisibleBuilt = false;
  LastByNumber = 0;
  ByNumberAheadEnd = 0;
  SimulatedMisses = 0;
  Filters.Clear();
}

// ---------------------------------------------------------------------------
// Read-ahead

std::int32_t TCursorNavigation::GetReadAheadCount(std::int32_t n, std::uint8_t direction) {
  std::int32_t count = 1;
  if (Scanning)
    count = n;
  else if (ReadingByNumber)
    count = ByNumberReadAhead(n, direction);
  else if (RecordOrder())
    count = RecordOrderReadAhead(n, direction);
  else
    count = PageReadAhead(n, direction);
  count = std::max(1, count);
  ++AheadRequests;
  AheadSum += count;
  return count;
}

std::int32_t TCursorNavigation::ByNumberReadAhead(std::int32_t n, std::uint8_t direction) {
  // Reads by number in file order (a table joined in its own order, a
  // result read from its start) go on where the last one stopped, or a
  // short gap further: the records after it are read with it. A read
  // anywhere else (a keyed join's random match) loads its record alone,
  // and forgets the last read-ahead: only a run in order earns one.
  const std::int32_t reached = std::max(LastByNumber, ByNumberAheadEnd);
  const bool inOrder = LastByNumber >= 1 && RecordNo > LastByNumber && RecordNo - reached <= n / 4 + 1;
  if (!inOrder) {
    ByNumberAheadEnd = 0;
    return 1;
  }
  const std::int32_t count = std::max(1, RecordOrderReadAhead(n, direction));
  ByNumberAheadEnd = RecordNo + count - 1;
  return count;
}

std::int32_t TCursorNavigation::PageReadAhead(std::int32_t n, std::uint8_t direction) const {
  const TPage* scratch = Tree.ScratchPage();
  const std::int32_t position = Tree.LeafPosition();
  if (scratch == nullptr || position < 1 || position > scratch->GetKeyCount()) return 1;
  // The records' step, and the entries' step that comes to them.
  const std::int32_t step = direction == 1 ? 1 : -1;
  const std::int32_t entryStep = LeafAgainstRecords ? -step : step;
  const std::int32_t start = scratch->GetEntryLink(position);
  std::int32_t count = 1;
  for (std::int32_t at = position + entryStep; count < n && at >= 1 && at <= scratch->GetKeyCount(); at += entryStep) {
    if (scratch->GetEntryLink(at) != start + step * count) break;
    ++count;
  }
  return count;
}

std::int32_t TCursorNavigation::RecordOrderReadAhead(std::int32_t n, std::uint8_t direction) const {
  // Short gaps of records outside the set are read through: one transfer
  // costs less than several.
  if (RecordNo < 1) return 1;
  const std::int32_t step = direction == 1 ? 1 : -1;
  // The live records not known yet: straight on as far as asked.
  if (!Filtered() && !VisibleBuilt) return n;
  const std::int32_t gapLimit = n / 4 + 1;
  std::int32_t reached = RecordNo;
  std::int32_t gap = 0;
  const TRecordsBitmap& set = Filtered() ? Filters.FilterBitmap() : Visible;
  for (std::int32_t at = RecordNo + step; at >= 1 && at <= set.RecordCount(); at += step) {
    if ((at - RecordNo) * step + 1 > n) break;
    if (set.IsRecordSet(at)) {
      reached = at;
      gap = 0;
    } else if (++gap > gapLimit) {
      break;
    }
  }
  return (reached - RecordNo) * step + 1;
}

// ---------------------------------------------------------------------------
// Test hook

void TCursorNavigation::SimulateTableChange(std::int32_t missCount) {
  SimulatedMisses = std::max(0, missCount);
  if (SimulatedMisses > 0 && State.Table() != nullptr) State.Table()->DiscardBuffers();
}

bool TCursorNavigation::TakeSimulatedChange() {
  if (SimulatedMisses == 0 || --SimulatedMisses > 0) return false;
  State.Table()->DiscardBuffers();
  return true;
}

// ---------------------------------------------------------------------------
// The read bracket

TReadBracket::TReadBracket(TCursorSync& sync, TCursorState& state, bool check, bool hold) : Sync(sync), State(state) {
  if (hold) {
    Sync.BeginReadHold();
    Held = Active = true;
    return;
  }
  if (!check) return;
  Sync.CheckTableChanged();
  Active = true;
}

TReadBracket::~TReadBracket() {
  if (Held) Sync.EndReadHold();
  if (!Active) return;
  try {
    State.ReadUnlock();
  } catch (const EBriselEngineError&) {
    // The operation's own outcome is what the caller sees.
  }
}

}  // namespace brisel
