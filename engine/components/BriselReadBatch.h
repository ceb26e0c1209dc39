// A long read through several datasets under few holds of their tables'
// read locks. Outside a hold, a cache miss on a shared table takes the
// table's read lock (a lock-file call and a read of its change counter) and
// the read's end gives it back: a scan of a million records pays that pair
// thousands of times. A batch holds the read locks of its datasets' tables
// (TDataCursor::BeginReadHold), all taken at once in the order statements
// take theirs, so that each stretch of the read sees one committed state of
// every table for one pair of lock calls a table.
//
//   TBriselReadBatch batch({folders.get(), contents.get()});
//   for (; !folders->Eof(); folders->Next()) {
//     batch.Step();             // every StretchRows rows: locks given back, taken anew
//     ...
//     batch.Release();          // before reading another shared table
//     other->Open(); ...
//   }                           // the end gives them back
//
// It is bounded: every StretchRows steps it gives the locks back and takes
// them anew, after any writer already waiting for one of them, so that a
// writer gets in between stretches; Release gives them back at once (the
// next Step takes them again). Meanwhile the datasets write nothing (their
// own read bytes would keep their write locks out), and nothing reads a
// shared table outside the batch's: a lock taken on another table while
// these are held could wait on a committer that waits on them. Remote and
// private tables hold nothing. Main thread only, like the datasets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace brisel {

class TBriselDataSet;
class TDataCursor;

class TBriselReadBatch {
 public:
  // Rows read in one stretch at most, unless the batch is given another
  // bound: at a few microseconds a row, a writer waits some milliseconds.
  static constexpr std::int32_t StretchRows = 1024;

  // Takes the holds of the datasets' cursors (open datasets; those without
  // a cursor are passed over), for stretches of stretchRows rows. A dataset
  // closed before the batch ends gave its hold back with its cursor; nothing
  // is taken for it again.
  explicit TBriselReadBatch(std::initializer_list<TBriselDataSet*> dataSets, std::int32_t stretchRows = StretchRows);
  ~TBriselReadBatch() { Release(); }
  TBriselReadBatch(const TBriselReadBatch&) = delete;
  TBriselReadBatch& operator=(const TBriselReadBatch&) = delete;

  // One row read: at the stretch's end the holds are given back and taken
  // anew; after Release they are taken again.
  void Step();
  // Gives the holds back until the next Step.
  void Release() noexcept;
  bool Held() const { return IsHeld; }

 private:
  void Take();

  // A dataset and the cursor it had when the batch began.
  struct THeld {
    TBriselDataSet* DataSet;
    TDataCursor* Cursor;
  };
  // In the order the holds are taken.
  std::vector<THeld> DataSets;
  std::int32_t Stretch;
  std::int32_t Rows = 0;
  bool IsHeld = false;
};

}  // namespace brisel
