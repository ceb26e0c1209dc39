// The cursor's position and how it moves: first and last record, steps of
// n records, the n-th record, a key, a physical record number; finding the
// current record again after another session changed the table; reading
// the record at the position; and the record counts.
//
// A position is a copy of the leaf page that holds the current entry (the
// B-tree part's scratch page), the entry's number in it and its ordinal in
// the whole index; in record order (active index 255) it is a physical
// record number moving over the set of live records. Before-first and
// after-last are flags on top of a position: after SetToBegin the cursor
// rests on the first record with before-first set; both flags with an
// empty position mean the set is empty.
//
//   cursor.SetToBegin();
//   while (cursor.GetNextRecord(record) == 0) ...
//
// Every reading step runs again from its start when a page or record fetch
// reports that another process changed the table (the caches were
// dropped); Skip instead finds its record again and tries once more.
//
// A range (CursorRange.h) limits every move to its keys. Active filters
// (filters/CursorFilters.h) limit it further to their filtered record set:
// moves in index order pass over entries outside it, record order walks
// it, and while the set is small enough to have a sorted key list, index
// order walks the list instead of the leaves.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/cursor/CursorCore.h"
#include "engine/lib/RecordsBitmap.h"

namespace brisel {

class TCursorBTree;
class TCursorBuffers;
class TCursorFields;
class TCursorFilters;
class TCursorKeys;
class TCursorState;
class TCursorSync;
class TDataCursor;
class TBufferedFile;
class TPage;
class TRecord;
enum class TDescent : std::uint8_t;
class TCursorReading;
class TCursorRange;

class TCursorNavigation : TCursorCore {
 public:
  // reading, range: the parts built on this one, made beside it by the
  // cursor and handed this part in turn.
  TCursorNavigation(const TCursorCore& core, TCursorFilters& filters, TCursorReading& reading, TCursorRange& range);
  ~TCursorNavigation();
  TCursorNavigation(const TCursorNavigation&) = delete;
  TCursorNavigation& operator=(const TCursorNavigation&) = delete;

  // Next, prior, bookmarks and record blocks, built on this part.
  TCursorReading& Reading() const { return ReadingPart; }
  // The range on the active index that bounds every move.
  TCursorRange& Range() const { return RangePart; }

  bool BeforeFirst() const { return IsBeforeFirst; }
  bool AfterLast() const { return IsAfterLast; }
  void SetBeforeFirst(bool value) { IsBeforeFirst = value; }
  void SetAfterLast(bool value) { IsAfterLast = value; }
  std::int32_t PhysicalRecordNo() const { return RecordNo; }
  // After an insert: the record the cursor is to find again.
  void SetPhysicalRecordNo(std::int32_t n) { RecordNo = n; }
  std::int32_t RangeFirst() const { return First; }
  std::int32_t RangeLast() const { return Last; }

  // --- counts and numbers

  // The table's active records (the data header's count).
  std::int32_t GetTotalRecordCount() const;
  // Records in the range: 0 when empty.
  std::int32_t GetRecordCount() const;
  // The current record's number within the range; 0 for an empty set and
  // in record order.
  std::int32_t GetRecNo() const;
  // The current record's physical number; 0 for an empty set.
  std::int32_t GetPhysicalRecNo() const;
  bool InTransaction() const;
  // Raises code (nothing for 0) naming the field, the table and the database.
  void RaiseFieldError(std::uint16_t code, std::string_view fieldName) const;

  // --- public positioning (each inside the cursor's read bracket)

  // On the first visible record with before-first set.
  void SetToBegin();
  // On the last visible record with after-last set.
  void SetToEnd();
  // On the n-th record of the range (before-first below 1, after-last
  // beyond the count); true when the cursor stands on that record.
  bool SetToRecNo(std::int32_t n);

  // --- internal positioning (no bracket, no record read)

  void GoFirst();
  void GoLast();
  // n records on (n < 0 backward); past an end the cursor stays on the last
  // record reached with that end's flag set.
  void Skip(std::int32_t n);
  void SetToSequenceNo(std::int32_t n);
  // Record order only; 0 does nothing, other numbers are clamped to the file.
  void SetToPhysicalRecNo(std::int32_t n);
  // Positions on key (KeySize bytes of the active index). Not found: with
  // nearest on the first key above it (after-last on the last key when
  // none is above), without it the position is unchanged. keepEnds: a
  // cursor that stood before the first (after the last) record keeps that
  // flag when the record reached is still the first (last).
  bool SetToKey(const std::uint8_t* key, bool nearest, bool keepEnds);
  // Any record whose key fields equal key's (a non-unique index's RecordID
  // suffix is ignored); the ordinal is not updated.
  bool SetToExactKey(const std::uint8_t* key);
  // Both flags set, no position.
  void SetEmpty();

  // --- the current record

  // Reads the record at the position into the cursor's current record
  // (cleared when there is none) and evaluates its calculated fields.
  // direction: read-ahead 0 none, 1 forward, 2 backward.
  void ReadCurrentRecord(std::uint8_t direction);
  // Reads physical record n into the current record and clears both flags;
  // a number outside the file clears the current record.
  void ReadRecordByNumber(std::int32_t n);
  // Moves off a record that is no longer visible: mode 0 or 1 forward
  // first, mode 2 backward first, then the other way.
  void SettleOnVisibleRecord(std::uint8_t mode);

  // --- after changes

  // Finds the current record again after the table changed and reads it.
  bool ResyncPosition();
  // The same after another cursor or process changed the table, except
  // that a cursor standing at an end stays there: the next step from it
  // finds the first or last record the table holds now, not the neighbour
  // of the one it stood beside.
  bool ResyncKeepingAnEnd();
  void ResyncIndexOrder();
  void ResyncRecordOrder();
  // The range's ordinals, the filters' sets, count and key list from the
  // table as it is now; the set of live records is read again on its next
  // use.
  void RecalcRangeAndFilters();
  // After this cursor changed record recordNo (live: it is in the table
  // now, else it was deleted or never stored): the range's bounds, and in
  // record order the set of records, without a scan.
  // Filtered, the record is tested again and the filtered set, its count
  // and the key list follow.
  void RecalcAfterChange(std::int32_t recordNo, bool live);
  // The range's ordinals alone.
  void CalcRangeBounds();
  // Record order, unfiltered, with the live records not known yet: a step
  // fetches the neighbouring record, and stands on it when it is live.
  bool StepsByFetching() const { return RecordOrder() && !Filtered() && !VisibleBuilt; }
  // Record order over a set already known (the filtered set, or the live
  // records once read): the record of the set next to the position in
  // direction, where Skip(1) or Skip(-1) would come to it. False, with
  // recordNo unchanged, where that step would end the set or needs no set.
  bool NavigatedNeighbour(bool forward, std::int32_t& recordNo) const;
  // Set while a scan reads the table's records in file order: the data
  // file then reads ahead as far as it may.
  void SetScanning(bool value) { Scanning = value; }
  // Set while a step in index order fetches a record whose neighbours in
  // the records' direction lie the other way along the leaf (an index
  // descending over records stored ascending): the read-ahead counts the
  // entries ahead of the step that link those records.
  void SetLeafAgainstRecords(bool value) { LeafAgainstRecords = value; }
  // Closed: no position at all.
  void Clear();

  // --- read-ahead for the data file's misses

  // Records worth reading with the current one, at most n, in direction
  // (1 forward, 2 backward).
  std::int32_t GetReadAheadCount(std::int32_t n, std::uint8_t direction);
  std::int64_t ReadAheadRequests() const { return AheadRequests; }
  std::int64_t ReadAheadSum() const { return AheadSum; }

  // --- test hook

  // Drops the table's caches now and makes the missCount-th fetch from now
  // that misses the cache report that another process changed the table,
  // so that the operations' restart paths run. 0 disarms.
  void SimulateTableChange(std::int32_t missCount);
  // Asked by the cursor on every miss: true when the simulated change is
  // due (the caches are dropped again).
  bool TakeSimulatedChange();
  bool SimulatedChangePending() const { return SimulatedMisses > 0; }

 private:
  bool RecordOrder() const;
  // Some filter is active.
  bool Filtered() const;
  // The set of records navigated in record order: the filtered set, or
  // without filters the live records (read from the table on first use).
  const TRecordsBitmap& NavigatedSet();
  // Moves recordNo to the nearest record of the navigated set at or beyond
  // it in direction; false, unchanged, when there is none. Without filters
  // and before the live records are known it fetches records from recordNo
  // on instead of reading the whole file.
  bool NearestNavigated(std::int32_t& recordNo, bool forward);
  bool ProbeLiveRecord(std::int32_t& recordNo, bool forward);
  // The record the last probe found live when it is record n and nothing
  // of the data file changed since (its buffer still holds it); else none.
  // Asked once: the answer is forgotten either way.
  TRecord* TakeProbedRecord(std::int32_t n);
  void BuildVisibleRecords();
  // Whether the record of entry position of page is in the filtered set.
  bool EntryVisible(const TPage* page, std::int32_t position) const;
  // Steps (within the range) until an entry in the filtered set; moved
  // tells whether the position was left.
  bool StepVisible(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart, std::int32_t& position,
                   bool& moved);
  // Filtered: from a stored position whose record is not in the filtered
  // set, on to the nearest one that is in the direction given (back the
  // other way with that end's flag when there is none); false on a
  // restart.
  bool TryAdvanceToVisible(bool forward);
  bool TrySetToSequenceNoFiltered(std::int32_t n);
  // The filters keep a key list for the active index: index-order moves
  // walk it. The list forms below answer false when the list went away
  // meanwhile (the tree is walked instead).
  bool KeyListInUse() const;
  // Stands on entry n of the list (restarts rebuild it).
  bool GoListEntry(std::int32_t n);
  bool SkipKeyList(std::int32_t n);
  bool SetToSequenceNoKeyList(std::int32_t n);
  bool SetToKeyList(const std::uint8_t* key, bool nearest, bool& found);
  bool IsVisible();
  // Filtered: the current record left the set; the count and the key
  // list follow.
  void LeaveInvisible();
  void RecalcFiltersAfterChange(std::int32_t recordNo, bool live);
  std::int32_t PageReadAhead(std::int32_t n, std::uint8_t direction) const;
  std::int32_t RecordOrderReadAhead(std::int32_t n, std::uint8_t direction) const;
  // For a read by number: as in record order while the reads go on in file
  // order, else the record alone.
  std::int32_t ByNumberReadAhead(std::int32_t n, std::uint8_t direction);

  // One attempt of GoFirst (first) or GoLast in index order; false when a
  // fetch reported a restart (everything fetched is released).
  bool TryGoEnd(bool first);
  // GoFirst (first) or GoLast in record order.
  void GoEndRecord(bool first);
  // Unranged and unfiltered, the position is the one the last GoLast
  // stood on and nothing of the index file changed since: a descent would
  // come to the same entry with the same ordinal (a step back from the end
  // after SetToEnd).
  bool StandsOnLastEntry() const;
  // After GoFirst: emptied, a step back and a second read would leave the
  // position and the current record as they are.
  bool EmptyForGood() const;
  // After GoFirst stood on a record: no record of the set lies before it.
  bool NothingBeforePosition() const;
  bool TrySetToSequenceNo(std::int32_t n);
  bool TrySetToKey(const std::uint8_t* key, bool nearest, bool& found);
  bool TrySetToExactKey(const std::uint8_t* key, bool& found);
  // A step forward or back within the leaves from a pinned page; on a page
  // change the old page is released. False at the end or on a restart.
  bool StepKey(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart, std::int32_t& position);
  // The same, failing also on an entry past the range's end (moved then
  // tells that the position was left on it, to be stepped back from; it
  // stays false when no step was made).
  bool StepKeyInRange(bool forward, TPage*& page, std::int32_t& ordinal, bool& restart, std::int32_t& position,
                      bool& moved);
  // One entry on from a leaf found by a search; past the range's end back
  // onto its last entry with afterLast set. finished: the caller's
  // attempt ends here (the leaf released), answering the result: true with
  // the set empty, false for a restart.
  bool StepOnOrBackToLast(TPage*& leaf, std::int32_t& ordinal, std::int32_t& position, bool& afterLast, bool& finished);
  // A range is set and bounds index order.
  bool Ranged() const;
  // One attempt at the entry of the given ordinal in the whole index.
  bool TryGoOrdinal(std::int32_t wanted);
  // Descends with choose (BTree's DescendToLeaf); an empty index empties
  // the position.
  template <class TChoose>
  TDescent DescendOrEmpty(TChoose&& choose, TPage*& leaf, std::int32_t& ordinal, std::int32_t& position, bool& found);
  // Stands on the entry that choose leads to; false on a restart.
  template <class TChoose>
  bool TryStandOn(TChoose&& choose);
  // Copies the leaf into the scratch page, stores position and ordinal,
  // and releases the leaf.
  void StorePosition(TPage* leaf, std::int32_t position, std::int32_t ordinal);
  void SkipIndexOrder(std::int32_t n);
  // One step (n = 1 or -1) of an unfiltered cursor to the neighbouring
  // entry inside the leaf the scratch page still copies, within the range;
  // false, nothing moved, when the step needs the leaf itself.
  bool StepInsideScratchLeaf(std::int32_t n);
  void SkipRecordOrder(std::int32_t n);

  TCursorFilters& Filters;
  TCursorReading& ReadingPart;
  TCursorRange& RangePart;
  bool IsBeforeFirst = false;
  bool IsAfterLast = false;
  std::int32_t RecordNo = 0;
  std::int32_t First = 0;
  std::int32_t Last = 0;
  // Record order: the physical records navigated, valid while VisibleBuilt.
  // Opening, an index switch and a change check only drop it: a first or
  // last record, or finding the current one again, needs a few fetches,
  // while building it reads every record of the file.
  TRecordsBitmap Visible;
  bool VisibleBuilt = false;
  // The live record the last probe found, its data file and that file's
  // buffer state count at the time: reading it as the current record right
  // after costs no second fetch.
  TRecord* ProbedRecord = nullptr;
  std::int32_t ProbedNo = 0;
  const TBufferedFile* ProbedFile = nullptr;
  std::uint64_t ProbedState = 0;
  std::int64_t AheadRequests = 0;
  std::int64_t AheadSum = 0;
  // Read-ahead asked while the live records are scanned in file order.
  bool Scanning = false;
  // Read-ahead asked for a leaf step against the records (above).
  bool LeafAgainstRecords = false;
  // Read-ahead asked for a record read by its number (ReadRecordByNumber):
  // as in record order while such reads go on in file order.
  bool ReadingByNumber = false;
  // The record the last read by number read, and the last record its run
  // in file order has read ahead to (0: none).
  std::int32_t LastByNumber = 0;
  std::int32_t ByNumberAheadEnd = 0;
  std::int32_t SimulatedMisses = 0;
  // The scratch page SetEmpty cleared last, its file, the file's buffer
  // state count right after and the index it was cleared for.
  const TPage* ClearedScratch = nullptr;
  const TBufferedFile* ClearedFile = nullptr;
  std::uint64_t ClearedScratchState = 0;
  std::uint8_t ClearedScratchIndex = 0;
  // Where the last GoLast without range or filters stood: the index file,
  // its buffer state count right after, the index, the leaf position and
  // the ordinal.
  const TBufferedFile* LastEntryFile = nullptr;
  std::uint64_t LastEntryState = 0;
  std::uint8_t LastEntryIndex = 0;
  std::int32_t LastEntryLeaf = 0;
  std::int32_t LastEntrySequence = 0;
};

// The read bracket of a reading operation: the change check at the start
// (resynchronising when another session changed the table), the table's
// read lock released at the end on every path. Without check, neither.
// With hold, the lock is taken at the start and kept to the end
// (TDataCursor::BeginReadHold), for an operation that reads many records
// and answers them as one state.
class TReadBracket {
 public:
  explicit TReadBracket(TDataCursor& cursor, bool check = true, bool hold = false);
  TReadBracket(TCursorSync& sync, TCursorState& state, bool check = true, bool hold = false);
  ~TReadBracket();
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TCursorSync& Sync;
  TCursorState& State;
  bool Active = false;
  bool Held = false;
};

}  // namespace brisel
