// How records come out of a cursor: the current, next and prior record, a
// copy of the current record for a new one, bookmarks (save a position, go
// back to it, compare two), positioning one cursor on another's record,
// and the record blocks through which a server hands a client several
// records per request, or adds, updates and deletes records for it.
//
// End of set is an answer, not an error: 8705 (before the first record),
// 8706 (after the last) and 8709 (no current record) are returned.
//
//   std::vector<std::uint8_t> record(cursor.GetRecordSize());
//   cursor.SetToBegin();
//   while (cursor.GetNextRecord(record) == 0) ...
//
// A bookmark is the current key of the active index (its key size), or in
// record order the 4-byte physical record number; all zeros is an empty
// one. A record block is two arrays of n entries each: n records of the
// cursor's record size and n bookmarks of the bookmark size, entry 1 first.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <span>

#include "engine/cursor/CursorCore.h"

namespace brisel {

class TCursorBlobs;
class TCursorBTree;
class TCursorBuffers;
class TCursorFields;
class TCursorFilters;
class TCursorKeys;
class TCursorNavigation;
class TCursorState;
class TCursorSync;
class TCursorWriting;

// Built on the navigation part (which makes it) and handed the peers it
// reads and writes through; a record block's changes are writes of the
// writing part, as a server's cursor is always a local one.
class TCursorReading : TCursorCore {
 public:
  TCursorReading(const TCursorCore& core, TCursorNavigation& navigation, TCursorBlobs& blobs, TCursorWriting& writing,
                 const TCursorFilters& filters);
  TCursorReading(const TCursorReading&) = delete;
  TCursorReading& operator=(const TCursorReading&) = delete;

  // --- records (an empty record span: no copy wanted)

  // The record at the position: 0, 8705 before the first, 8706 after the
  // last, 8709 with no record at all (the buffer cleared unless 0).
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record);
  // 0 or 8706 (buffer cleared).
  std::uint16_t GetNextRecord(std::span<std::uint8_t> record);
  // 0 or 8705 (buffer cleared).
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> record);
  // The current record's field values for a new record: no RecordID, no
  // autoinc values. 0 or 8709.
  std::uint16_t CloneCurrentRecord(std::span<std::uint8_t> record);

  // --- bookmarks

  std::int32_t GetBookmarkSize() const;
  void GetBookmark(std::span<std::uint8_t> bookmark) const;
  void ClearBookmark(std::span<std::uint8_t> bookmark) const;
  // With nearest always true (the cursor stands on the nearest record);
  // without it true when the cursor reached that very bookmark.
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck);
  // -1, 0 or 1 in the active order.
  int CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // A server puts the cursor where its client's twin stands, once per
  // request.
  void RestorePosition(std::span<const std::uint8_t> bookmark, bool beforeFirst, bool afterLast);
  // On the current record of another cursor of the same table (its
  // navigation and buffers); 8710 when it is not there.
  void SetToCursor(const TCursorNavigation& other, const TCursorBuffers& otherBuffers);

  // --- record blocks (server side)

  // Fills entries first..count moving forward; count becomes the last
  // entry filled. 0 or 8706.
  std::uint16_t ReadRecordsForward(std::int32_t first, std::int32_t& count, std::span<std::uint8_t> records,
                                   std::span<std::uint8_t> bookmarks);
  // Fills entries count, count - 1, ... moving backward; count becomes the
  // number filled, moved to the front when moveToFront. 0 or 8705.
  std::uint16_t ReadRecordsBackward(std::int32_t& count, std::span<std::uint8_t> records, bool moveToFront,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks);
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks);
  // From the sequence-th record on.
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks);
  // From skipCount records after the bookmark's record on (0: the record
  // itself); keepPosition returns to the bookmark afterwards. 8706 with
  // count 0 when the bookmark's record is gone.
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                        std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                        std::int32_t& count, bool keepPosition);
  // Reads each entry's record again by its bookmark. Per entry, in the
  // record's byte 0: 0 read (the record and a new bookmark), 1 gone (8708 in
  // bytes 1-4), 2 failed (its error code in bytes 1-4).
  void RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks);

  // --- record block changes (server side)
  //
  // Each record is done on its own: whatever fails for one record is that
  // record's result, never an exception, and the others go on. A result is
  // the record's byte 0 (status) and bytes 1-4 (an engine error code):
  //
  //   0        added or updated (bytes 1-4: the record's number)
  //   1, 0     deleted (a zero code, so that a record number is never
  //            taken for an error)
  //   1, 8708  no record has the bookmark (the record buffer cleared)
  //   2, code  failed with that error (the record buffer cleared)
  //
  // Only what goes wrong outside the records (arrays shorter than their
  // count) raises.
  //
  // A field-value list holds, for each field of the cursor's field list in
  // order, the field's presence byte and its PhysicalSize value bytes (a
  // string need not be terminated: it is cut to the field), or for a BLOB
  // field 9 bytes: presence byte, int32 length, and the uint32 offset in the
  // list where the length bytes of its data lie (after the entries). A BLOB
  // entry that is absent or of length 0 stores an empty BLOB (null); the
  // BLOBs opened to store the values are released afterwards.

  // Stores the list's values into record and inserts it; the cursor moves
  // onto the new record, whose bookmark goes into bookmark. count: 1 when
  // stored, else 0.
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record);
  // Edits the bookmark's record: record is the image the client read (its
  // hash says which version it changes); the stored record goes into it,
  // the list's values over it, and it is posted. bookmark becomes the
  // record's new one. count: 1 when posted, else 0.
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                         std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record);
  // Deletes each entry's record by its bookmark, the entry's record being
  // the image the client read. doneCount: the records deleted. The cursor
  // ends before the record that followed the last one deleted, so that the
  // next record read is that one.
  void DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount, std::span<const std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records);

 private:
  // The next (forward) or prior record into record; 8706 (8705) past the
  // end.
  std::uint16_t StepRecord(std::span<std::uint8_t> record, bool forward);
  // The step of an unfiltered cursor in index order to the neighbouring
  // entry of the leaf its scratch copy still holds, whose record is live:
  // the entry's record read from the buffer cache into the current record
  // and record at once, past the general positioned fetch and the search
  // for a visible record. False, nothing moved, where the step needs the
  // general way (an end, a leaf boundary, the range's end, a filter, a
  // deleted record, a cache that reports a change).
  bool StepWithinLeaf(std::span<std::uint8_t> record, bool forward);
  // Record order and filtered reads never step within a leaf: asked first,
  // they cost a step no call.
  bool LeafStepAllowed() const;
  // The step in record order to the neighbouring record while the live
  // records are not known (TCursorNavigation::StepsByFetching): a live
  // neighbour is fetched once, straight into the current record and
  // record. False, nothing moved, where the step needs the general way
  // (an end, a deleted neighbour, a cache that reports a change).
  bool StepToNeighbour(std::span<std::uint8_t> record, bool forward);
  // The step in record order over a set already known (the filtered set,
  // or the live records once read) to the neighbouring record of the set:
  // fetched once, straight into the current record and record, past Skip's
  // general way and the read after it. False, nothing moved, where the step
  // needs the general way (an end, a deleted record, a cache that reports a
  // change).
  bool StepInNavigatedSet(std::span<std::uint8_t> record, bool forward);
  // The neighbour step's fetch of record n, live, into the current record
  // (its block number set) and, for a cursor without calculated fields,
  // into record; false, the buffer released and nothing written, when the
  // cache reports a change or the record is deleted. fileOrder: a step in
  // record order, whose records read ahead need no cached buffers.
  bool FetchLiveNeighbour(std::int32_t n, bool forward, std::span<std::uint8_t> record, bool fileOrder);
  // FetchLiveNeighbour of a leaf step in record order whose records run
  // against the leaf's entries (forward: the records' direction): the
  // read-ahead meanwhile counts the entries the step's way.
  bool FetchAgainstLeaf(std::int32_t n, bool forward, std::span<std::uint8_t> record);
  // A neighbour step's end: calculated fields, then the copy into record
  // where the fetch did not make it.
  void FinishNeighbourStep(std::span<std::uint8_t> record);
  bool SetToBookmarkUnchecked(std::span<const std::uint8_t> bookmark, bool nearest);
  // Entry n (from 1) of a block's arrays.
  std::span<std::uint8_t> RecordEntry(std::span<std::uint8_t> records, std::int32_t n) const;
  std::span<std::uint8_t> BookmarkEntry(std::span<std::uint8_t> bookmarks, std::int32_t n) const;
  std::span<const std::uint8_t> BookmarkEntry(std::span<const std::uint8_t> bookmarks, std::int32_t n) const;
  // The list's values into record (layout above).
  void StoreFieldValues(std::span<const std::uint8_t> fieldValues, std::span<std::uint8_t> record);
  // The BLOBs of record left open and unchanged by an add or update.
  void ReleaseUnchangedBlobs(std::span<std::uint8_t> record);
  // The buffers of one add or update: record holds a whole record and
  // bookmark a whole bookmark.
  void CheckChangeBuffers(std::span<const std::uint8_t> bookmark, std::span<const std::uint8_t> record) const;
  void CopyCurrentRecord(std::span<std::uint8_t> record) const;

  TCursorNavigation& Navigation;
  TCursorBlobs& Blobs;
  TCursorWriting& Writing;
  const TCursorFilters& Filters;
};

}  // namespace brisel
