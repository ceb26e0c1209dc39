// The data port's requests on a session's cursors: making, opening and
// freeing them, moving, reading and writing records, BLOBs, filters,
// ranges, locks and the record blocks of read-ahead and write-behind
// (CursorRequests.cpp).
//
//   if (TCursorRequests(connection, session).Handle(code)) ...
//
// Every request names the cursor by a handle of the caller's session
// (anything else is the invalid request, 11308); work that reads records
// needs the read right on the cursor's database, work that changes them
// the insert, update or delete right. Lives for one request, on the
// connection's thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/server/Connection.h"

namespace brisel {

class TFilter;
struct TBlobUpdate;

class TCursorRequests {
 public:
  TCursorRequests(TDataConnection& connection, TServerSession& session)
      : Connection(connection), Session(session), In(connection.Request()), Out(connection.Reply()) {}

  bool Handle(std::uint16_t code);

 private:
  // --- cursors and table information
  void CreateCursor();
  void OpenCursor();
  void CloseCursor();
  void FreeCursor();
  void DataHeader();
  void TableExists();
  void TableSize();

  // --- navigation, searches and ranges
  void SetIndexName();
  void Move(std::uint16_t code);  // to the beginning, the end, a record number
  void SetToCursor();
  void Refresh();
  void SetToBookmark();
  void Find();
  void Locate();
  void SetRange();
  void ResetRange();

  // --- reading
  void CurrentRecord();
  void CloneRecord();
  void Fetch(bool forward);

  // --- writing and locks
  void AppendRecord();
  void ModifyRecord();
  void DeleteRecord();
  void Flush();
  void LockTable();
  void UnlockRecord();
  void Semaphore(bool lock);

  // --- BLOBs
  void OpenBlob();
  void FreeBlob();
  void GetBlob();
  void PutBlob();
  void TruncateBlob();
  void BlobSize();

  // --- filters
  void AddExpressionFilter();
  void AddCallbackFilter();
  void FilterRequest(std::uint16_t code);  // drop, activate, deactivate

  // --- record blocks
  void ReadRecordBlock(std::uint16_t code);
  void RefreshRecordBlock();
  void ChangeRecordBlock(bool add);
  void DeleteRecordBlock();

  // --- shared steps
  TDataCursor& Cursor();     // reads a cursor handle; the cursor must have its table open
  TDataCursor& AnyCursor();  // reads a cursor handle, open or not
  TDataCursor& AnyCursor(std::uint32_t handle);
  // Reads a cursor handle and the client position, restored on it.
  TDataCursor& PositionedCursor();
  void CheckRight(const TDataCursor& cursor, TDatabaseRight right);
  // The reply of a find or a locate: whether it found, the state and,
  // withRecord, the record.
  void WriteFound(TDataCursor& cursor, bool found, bool withRecord, std::vector<std::uint8_t> record);
  // The changed BLOBs sent with an insert or an edit, stored into the
  // cursor's open BLOBs and record's BLOB fields.
  void TakeBlobUpdates(TDataCursor& cursor, const std::vector<TBlobUpdate>& blobs, std::span<std::uint8_t> record);
  TFilter& Filter(TDataCursor& cursor, std::uint32_t handle);
  std::uint32_t AddFilterHandle(TFilter& filter);
  // Refuses a new handle beyond the session's limit.
  void CheckRoom();

  TDataConnection& Connection;
  TServerSession& Session;
  TFieldReader& In;
  TFieldWriter& Out;
};

}  // namespace brisel
