// How every part of the cursor reaches the table's three files: fetching
// and releasing records, index pages and BLOB blocks through the open
// table's caches, the files' free chains, the data header's counters and
// the fixed fields at the start of a record buffer.
//
// Two rules every caller depends on: a fetch may answer that another
// process changed the table (the caches are dropped; the caller starts its
// step again), and the free chains are last-in first-out lists threaded
// through the freed blocks themselves.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>

namespace brisel {

class TDataCursor;

class TCursorBuffers {
 public:
  explicit TCursorBuffers(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorBuffers(const TCursorBuffers&) = delete;
  TCursorBuffers& operator=(const TCursorBuffers&) = delete;

  // BLOB blocks to read ahead on the current BLOB read.
  std::int32_t BlobReadAhead() const { return ReadAhead; }
  void SetBlobReadAhead(std::int32_t value) { ReadAhead = value; }

 private:
  TDataCursor& Cursor;
  std::int32_t ReadAhead = 1;
};

}  // namespace brisel
