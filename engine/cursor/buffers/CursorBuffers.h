// How every part of the cursor reaches the table's data and BLOB files:
// fetching and releasing records and BLOB blocks through the open table's
// caches, the files' free chains, the data header's counters and the fixed
// fields at the start of a record buffer. (Index pages, their free chain
// and the B-tree path are keys/CursorBTree.h.)
//
// Two rules every caller depends on: a fetch may answer that another
// process changed the table (the caches are dropped; the caller starts its
// step again), and the free chains are last-in first-out lists threaded
// through the freed blocks themselves. A fetched buffer stays pinned until
// it is released, on every path:
//
//   TRecord* record = nullptr;
//   if (!buffers.GetRecordBuffer(n, false, 0, true, record)) return Restart();
//   ... read or change RecordBytes(*record) ...
//   buffers.ReleaseRecordBuffer(record);
//
// The free-chain operations change the file headers: callers hold the
// table's write lock (inside an insert, post or delete, or an index build).
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/storage/crypto/Md5.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"

namespace brisel {

class TCursorFields;
class TCursorState;
class TDataTable;

// The bytes of a record buffer: a cached record or a cursor's work record.
inline std::span<std::uint8_t> RecordBytes(TBuffer& record) {
  return {record.Data(), static_cast<std::size_t>(record.Size())};
}

class TCursorBuffers {
 public:
  // client: whom the table's caches ask about change detection and read
  // ahead (the cursor).
  TCursorBuffers(const TCursorState& state, TBufferClient& client, const TCursorFields& fields)
      : State(state), Client(client), Fields(fields) {}
  TCursorBuffers(const TCursorBuffers&) = delete;
  TCursorBuffers& operator=(const TCursorBuffers&) = delete;

  // BLOB blocks to read ahead on the current BLOB read.
  std::int32_t BlobReadAhead() const { return ReadAhead; }
  void SetBlobReadAhead(std::int32_t value) { ReadAhead = value; }

  // --- records (every operation but the header accessors needs the cursor
  // open: 8709 while it is closed)

  // A cleared record of the table's record size, outside the cache.
  std::unique_ptr<TRecord> CreateRecordBuffer() const;
  void FreeRecordBuffer(std::unique_ptr<TRecord>& record) const { record.reset(); }
  // Fetches record recordNo. With setNumber a live record (not deleted, not
  // fetched by a private copy) gets its own number in bytes 1-4, which
  // otherwise may hold a free-chain link or a stale number. The buffer's
  // size becomes the cursor's record size. False, with no record, when the
  // table changed (start again).
  bool GetRecordBuffer(std::int32_t recordNo, bool readAheadAllowed, std::uint8_t direction, bool setNumber,
                       TRecord*& record);
  // A reader's fetch of a record it copies out at once (a step to the
  // neighbouring record): record recordNo fetched as GetRecordBuffer with
  // setNumber fetches it (read ahead in direction) and, when live, copied
  // into current (sized to the cursor's record size, its block number
  // recordNo) and into copy as far as both reach, zeros after (nothing for
  // an empty copy), then released. False, nothing written, when the table
  // changed or the record is deleted. With fileOrder (a step in record
  // order) a record not cached comes from the data file's run of records
  // read ahead (TBufferedFile::GetRunImage), as a buffer loaded from it
  // would show it, and the records read ahead take no cached buffers.
  bool CopyLiveRecord(std::int32_t recordNo, std::uint8_t direction, TRecord& current, std::span<std::uint8_t> copy,
                      bool fileOrder = false);
  // Records fetched through GetRecordBuffer or CopyLiveRecord since the
  // cursor was made: how tests see that an answer came from the indexes
  // alone.
  std::int64_t RecordFetchCount() const { return RecordFetches; }
  // Nothing for nullptr.
  void ReleaseRecordBuffer(TRecord* record);
  // The head of the deleted-record chain, or the record after the last
  // when the chain is empty.
  std::int32_t GetNextFreeRecord() const;
  void SetNextFreeRecord(std::int32_t recordNo);
  // Takes the chain's head (or appends a record when the chain is empty)
  // and stamps its number into bytes 1-4. False, with no record, when the
  // table changed.
  bool AllocRecord(TRecord*& record);
  // Marks record deleted and makes it the chain's head. A private copy's
  // cursor only marks it: the copy's slots are never reused.
  void FreeRecord(TRecord& record);

  // --- BLOB blocks (10030 for a table without a BLOB file)

  // Fetches block blockNo, reading up to readAheadCount blocks in direction
  // on a miss. False, with no block, when the table changed.
  bool GetBlobBlock(std::int32_t blockNo, std::uint8_t direction, std::int32_t readAheadCount, TBlock*& block);
  // The smaller of n and the current BLOB read's read-ahead.
  std::int32_t GetBlobReadAheadCount(std::int32_t n) const;
  // Nothing for nullptr.
  void ReleaseBlobBlock(TBlock* block);
  // The head of the free-block chain, or the block after the last when the
  // chain is empty.
  std::int32_t GetNextFreeBlobBlock() const;
  void SetNextFreeBlobBlock(std::int32_t blockNo);
  // Takes the chain's head (or appends a block) and clears it. False, with
  // no block, when the table changed.
  bool AllocBlobBlock(TBlock*& block);
  // Makes block the chain's head, linked to the former head.
  void FreeBlobBlock(TBlock& block);
  // The data bytes of a BLOB block and of an index page: the sizes less
  // their headers.
  std::int32_t GetBlobBlockDataSize() const;
  std::int32_t GetIndexPageDataSize() const;

  // --- the data header's counters

  std::int32_t GetLastRecordID() const;
  void SetLastRecordID(std::int32_t value);
  // The next RecordID (after 2147483647 comes 1).
  std::int32_t NextRecordID();
  std::int32_t GetLastAutoIncValue() const;
  void SetLastAutoIncValue(std::int32_t value);
  std::int32_t NextBlobVersion();
  // The version stamp of a BLOB field's value (after its handle), through
  // the table's definition when physical, else the cursor's field list.
  // 10753 for a field that is no BLOB.
  std::int32_t GetBlobFieldVersion(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical) const;
  void SetBlobFieldVersion(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                           std::int32_t version) const;

  // --- the record buffer's header (bytes 0-24; a shorter buffer throws
  // std::length_error)

  static std::uint8_t GetRecordStatus(std::span<const std::uint8_t> record);
  static void SetRecordStatus(std::span<std::uint8_t> record, std::uint8_t status);
  static std::int32_t GetRecordNo(std::span<const std::uint8_t> record);
  static void SetRecordNo(std::span<std::uint8_t> record, std::int32_t recordNo);
  static std::int32_t GetRecordID(std::span<const std::uint8_t> record);
  static void SetRecordID(std::span<std::uint8_t> record, std::int32_t recordID);
  static TMD5Digest GetRecordHash(std::span<const std::uint8_t> record);
  static void SetRecordHash(std::span<std::uint8_t> record, const TMD5Digest& hash);
  // The cursor's current record.
  std::span<std::uint8_t> GetCurrentRecordData() const;

 private:
  // The open table; 8709 while the cursor is closed.
  TDataTable& OpenTable() const;
  // CopyLiveRecord's copy of record recordNo from its image in the run.
  bool CopyLiveImage(TDataFile& file, const std::uint8_t* image, std::int32_t recordNo, TRecord& current,
                     std::span<std::uint8_t> copy);
  // The open table's BLOB file; 10030 when it has none.
  TBlobFile& BlobFile() const;
  // Where the BLOB field's version stamp lies in a record of recordSize
  // bytes.
  std::size_t BlobVersionOffset(std::int32_t fieldNo, std::size_t recordSize, bool physical) const;

  const TCursorState& State;
  TBufferClient& Client;
  const TCursorFields& Fields;
  std::int32_t ReadAhead = 1;
  std::int64_t RecordFetches = 0;
};

}  // namespace brisel
