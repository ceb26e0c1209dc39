// A change through a dataset and the reads that follow it under one hold of
// its table's write lock. Outside a hold, a post takes the table's write
// lock and gives it back, and the dataset's reading of the posted record
// right after takes the read lock and gives it back: two pairs of lock
// calls and a read of the change counter. Within a hold the lock is taken
// once, and what is read meanwhile needs no read lock (the band keeps every
// writer out).
//
//   table.Edit();                         // the record lock, as always
//   table.FieldByName("NextID")->SetAsInteger(next);
//   {
//     TBriselWriteHold hold(table);
//     table.Post();                       // written, journalled, read back
//   }                                     // the lock given back
//
// The holder waits for no other lock meanwhile: not a record lock (take it
// before the hold, as Edit does), nor a read lock of another table, whose
// holder may be waiting for this band. Inside a transaction, or for a
// remote or exclusive table, it holds nothing. Main thread only, like the
// dataset.
#pragma once

namespace brisel {

class TBriselDataSet;
class TDataCursor;

class TBriselWriteHold {
 public:
  // The dataset must be open. 10227 when the lock cannot be had.
  explicit TBriselWriteHold(TBriselDataSet& dataSet);
  ~TBriselWriteHold();
  TBriselWriteHold(const TBriselWriteHold&) = delete;
  TBriselWriteHold& operator=(const TBriselWriteHold&) = delete;

 private:
  TBriselDataSet& DataSet;
  TDataCursor* Cursor;
};

}  // namespace brisel
