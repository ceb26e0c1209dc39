// The cursor's position: before the first or after the last record, the
// current record's physical number, and the bounds of the range in the
// active index's order.
//
// Ranges and filters come with their own parts; until then the range is
// the whole table and no record is filtered out.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>

namespace brisel {

class TDataCursor;

class TCursorNavigation {
 public:
  explicit TCursorNavigation(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorNavigation(const TCursorNavigation&) = delete;
  TCursorNavigation& operator=(const TCursorNavigation&) = delete;

  bool BeforeFirst() const { return IsBeforeFirst; }
  bool AfterLast() const { return IsAfterLast; }
  std::int32_t PhysicalRecordNo() const { return RecordNo; }
  std::int32_t RangeFirst() const { return First; }
  std::int32_t RangeLast() const { return Last; }

  // The table's active records.
  std::int32_t GetTotalRecordCount() const;
  // Before the first record of the range: no current record.
  void SetToBegin();
  // The range's sequence bounds from the table as it is now.
  void RecalcRangeAndFilters();
  // Finds the current record again after the table changed; true when the
  // cursor still has its position (always, while it stands before the
  // first record).
  bool ResyncPosition();
  // Closed: no position at all.
  void Clear();

 private:
  TDataCursor& Cursor;
  bool IsBeforeFirst = false;
  bool IsAfterLast = false;
  std::int32_t RecordNo = 0;
  std::int32_t First = 0;
  std::int32_t Last = 0;
};

}  // namespace brisel
