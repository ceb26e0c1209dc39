// The messages on a server's cursor that carry records: the record reads
// and writes, the record-block changes, and the replies holding records
// (reads, clones, block reads) or a table's description. One type each,
// read and written here by both sides, beside the cursor's other requests
// (CursorMessages.h).
//
//   TAppendRecordRequest{.Record = record, .Reposition = true}.Write(w);              // client
//   const auto append = ReadMessage<TAppendRecordRequest>(In, recordSize);           // server
//   TRecordReply{.Result = 0, .State = state, .Record = record}.Write(Out);          // server
//   const auto read = ReadMessage<TRecordReply>(r, recordSize);                      // client
//
// A record a request sends has exactly the cursor's record size, and a key
// exactly its bookmark size; a record or a state's bookmark in a reply is at
// most that long. Anything else raises the codec's error (11308), a payload
// cut short 15002.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/RemoteTable.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/WireFields.h"

namespace brisel {

// The most BLOBs one record write carries, as many as a cursor opens.
inline constexpr std::int32_t MaxBlobUpdates = 128;
// The longest bookmark of a state in a reply: the longest key with its
// record number.
inline constexpr std::size_t MaxStateBookmark = MaxKeyLength + static_cast<std::size_t>(KeySuffixSize);

// The bytes of count entries of entryBytes each (none for a negative count).
inline std::size_t BlockBytes(std::int32_t count, std::size_t entryBytes) {
  return static_cast<std::size_t>(std::max(count, 0)) * entryBytes;
}

// --- wrappers, for the fields of these messages that need more than their type

// The number of entries of a block of entryBytes each, refused (11308)
// when negative or when the block would not fit in a message.
struct TBlockCount {
  std::int32_t& Count;
  std::size_t EntryBytes;
  void Write(TFieldWriter& w) const { w.Int(Count); }
  void Read(TFieldReader& r) const;
};
inline TBlockCount BlockCount(std::int32_t& count, std::size_t entryBytes) { return {count, entryBytes}; }

// A BLOB's bytes: their length, at most MaxWireBlobBytes, then the bytes
// unless there are none.
struct TBlobBytes {
  std::vector<std::uint8_t>& Bytes;
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r) const;
};
inline TBlobBytes BlobBytes(std::vector<std::uint8_t>& bytes) { return {bytes}; }

// BLOBs' bytes, each as TBlobBytes, to the payload's end.
struct TBlobBytesToTheEnd {
  std::vector<std::vector<std::uint8_t>>& Blobs;
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r) const;
};

// Messages of one type: their count, at most max (11308 beyond), then each.
template <class T>
struct TCountedList {
  std::vector<T>& Items;
  std::int32_t Max;
  void Write(TFieldWriter& w) const {
    w.Int(static_cast<std::int32_t>(Items.size()));
    for (const T& item : Items) item.Write(w);
  }
  void Read(TFieldReader& r) const {
    const std::int32_t count = r.Int();
    if (count < 0 || count > Max) RaiseError(BRISEL_REMOTEINVREQUEST);
    Items.resize(static_cast<std::size_t>(count));
    for (T& item : Items) item.Read(r);
  }
};
template <class T>
TCountedList<T> CountedList(std::vector<T>& items, std::int32_t max) {
  return {items, max};
}

// A record read with its result and the cursor's state after the read: the
// reply to REQUEST_GETCURRECORD, one entry of a REQUEST_GETNEXTRECORD's or
// REQUEST_GETPRIORRECORD's reply (up to the first whose result is not 0),
// and the head of a REQUEST_CLONECURRECORD's.
struct TRecordReply {
  std::uint16_t Result = 0;
  TCursorStateBlock State{};
  std::vector<std::uint8_t> Record{};
  // recordSize: the cursor's, the most the record may hold.
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Result, Nested(State, MaxStateBookmark), AtMost(Record, recordSize))
  bool operator==(const TRecordReply&) const = default;
};

// The rows of a fetch's reply in the compact form, which a client asks for
// (TFetchRequest, TRunRowsRequest) when both sides know it: each row one
// field, the counts that stay the same from row to row sent only when they
// change, and no length word per item.
//
//   row:    result (2) | flags (1) | RecNo (4) | PhysicalRecNo (4) |
//           bookmark length (2) | bookmark | [counts] | record
//   flags:  1 before-first, 2 after-last, 4 the counts follow
//   counts: RecordCount, PhysicalRecordCount, LastAutoIncValue,
//           TotalRecordCount (4 each), LastUpdated (8)
//
// The first row of a block carries the counts. A row that could not be
// read (a result other than 0), always the last, has no record. The
// server reads each record straight into its row:
//
//   std::span<std::uint8_t> row = out.BeginField(CompactRowRoom(bookmarkSize, recordSize));
//   result = cursor.GetNextRecord(row.subspan(CompactRowRecordAt(bookmarkSize), recordSize));
//   ... the bookmark at CompactRowHeadBytes ...
//   out.EndField(FinishCompactRow(row, head, bookmarkSize, counts, result == 0 ? recordSize : 0));
struct TRowCounts {
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordCount = 0;
  std::int32_t LastAutoIncValue = 0;
  std::int32_t TotalRecordCount = 0;
  double LastUpdated = 0;
  bool operator==(const TRowCounts&) const = default;
};
struct TCompactRowHead {
  std::uint16_t Result = 0;
  bool BeforeFirst = false;
  bool AfterLast = false;
  std::int32_t RecNo = 0;
  std::int32_t PhysicalRecNo = 0;
  bool operator==(const TCompactRowHead&) const = default;
};
inline constexpr std::size_t CompactRowHeadBytes = 13;
inline constexpr std::size_t CompactRowCountsBytes = 24;
constexpr std::size_t CompactRowRecordAt(std::size_t bookmarkSize) { return CompactRowHeadBytes + bookmarkSize; }
constexpr std::size_t CompactRowRoom(std::size_t bookmarkSize, std::size_t recordSize) {
  return CompactRowRecordAt(bookmarkSize) + CompactRowCountsBytes + recordSize;
}
// Writes the head (and the counts, when given) of a row whose bookmark and
// record (recordSize bytes, 0: none) stand where CompactRowRecordAt says;
// the record moves behind the counts. The row's length.
std::size_t FinishCompactRow(std::span<std::uint8_t> row, const TCompactRowHead& head, std::size_t bookmarkSize,
                             const TRowCounts* counts, std::size_t recordSize);
// One row read back: the counts, when it carries them, go into counts;
// the bookmark and the record are views of the row. A row cut short,
// with unknown flags, or whose bookmark or record is longer than the
// cursor's raises 11308.
struct TCompactRow {
  TCompactRowHead Head;
  bool HasCounts = false;
  std::span<const std::uint8_t> Bookmark;
  std::span<const std::uint8_t> Record;
};
TCompactRow ReadCompactRow(std::span<const std::uint8_t> row, std::size_t maxBookmark, std::size_t maxRecord,
                           TRowCounts& counts);

// The reply to REQUEST_SETTOBOOKMARK, REQUEST_FIND and REQUEST_LOCATE:
// whether the record was found, the cursor's state and, for a find or a
// locate that asks for it, the record.
struct TFoundReply {
  bool Found = false;
  TCursorStateBlock State{};
  std::optional<std::vector<std::uint8_t>> Record{};
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Found, Nested(State, MaxStateBookmark), AtMost(Record, recordSize))
  bool operator==(const TFoundReply&) const = default;
};

// REQUEST_GETCURRECORD, after the handle and the position: the record as
// the client holds it and whether the read locks it. The reply is a
// TRecordReply.
struct TGetCurrentRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Lock = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Exactly(Record, recordSize), Lock)
  bool operator==(const TGetCurrentRecordRequest&) const = default;
};

// REQUEST_SETTOCURSOR, after the handle and the position: the cursor whose
// record this one goes to, by its handle and where the client stands on it.
// The reply is the cursor's state.
struct TSetToCursorRequest {
  std::uint32_t Other = 0;
  TCursorPosition OtherPosition{};
  // maxBookmark: the longest bookmark the reader accepts; the other
  // cursor's own size is checked once the handle names it.
  BRISEL_SIZED_WIRE_FIELDS(maxBookmark, Other, AtMost(OtherPosition.Bookmark, maxBookmark), OtherPosition.BeforeFirst,
                           OtherPosition.AfterLast)
  bool operator==(const TSetToCursorRequest&) const = default;
};

// The reply to REQUEST_CLONECURRECORD: the clone, whose BLOBs the server
// opened for it, then each open BLOB's content in the order of the
// record's BLOB fields, to the reply's end.
struct TCloneRecordReply {
  TRecordReply Clone{};
  std::vector<std::vector<std::uint8_t>> BlobContents{};
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Nested(Clone, recordSize), TBlobBytesToTheEnd{BlobContents})
  bool operator==(const TCloneRecordReply&) const = default;
};

// A BLOB changed with the record a write sends: the server's handle of its
// opening (the client's pending state, always 1, goes between) and the
// whole new content.
struct TBlobUpdate {
  std::int32_t Handle = 0;
  std::vector<std::uint8_t> Content{};
  template <class V>
  void WireFields(V&& v) {
    std::int32_t pending = 1;  // read and dropped: the BLOB is modified now
    v(Handle, pending, BlobBytes(Content));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this); }
  void Read(TFieldReader& r) { ReadFields(r, *this); }
  bool operator==(const TBlobUpdate&) const = default;
};

// REQUEST_APPENDRECORD, after the handle and the position: the record,
// whether the cursor moves to it, and the BLOBs changed with it (their
// count, then each). The reply is a TAppendRecordReply.
struct TAppendRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Reposition = false;
  std::vector<TBlobUpdate> Blobs{};
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Exactly(Record, recordSize), Reposition, CountedList(Blobs, MaxBlobUpdates))
  bool operator==(const TAppendRecordRequest&) const = default;
};
// The cursor's state and the new record's number (a server that does not
// send it leaves the client's record as it was).
struct TAppendRecordReply {
  TCursorStateBlock State{};
  std::optional<std::int32_t> RecordNo{};
  BRISEL_WIRE_FIELDS(Nested(State, MaxStateBookmark), RecordNo)
  bool operator==(const TAppendRecordReply&) const = default;
};

// REQUEST_MODIFYRECORD, after the handle and the position: the record,
// whether its lock goes, whether the cursor moves to it, and the BLOBs
// changed with it. The reply is the cursor's state.
struct TModifyRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Unlock = false;
  bool Reposition = false;
  std::vector<TBlobUpdate> Blobs{};
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Exactly(Record, recordSize), Unlock, Reposition,
                           CountedList(Blobs, MaxBlobUpdates))
  bool operator==(const TModifyRecordRequest&) const = default;
};

// The reply to the record-block reads (CursorMessages.h): the result, the
// cursor's state, the number of records read, their records and their
// keys.
struct TReadRecordBlockReply {
  std::uint16_t Result = 0;
  TCursorStateBlock State{};
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Records{};
  std::vector<std::uint8_t> Keys{};
  // maxCount: the records asked for; the records and keys hold at most
  // that many of recordSize and keySize.
  template <class V>
  void WireFields(V&& v, std::size_t recordSize, std::size_t keySize, std::size_t maxCount) {
    v(Result, Nested(State, MaxStateBookmark), Count);
    // More records than were asked for are taken as that many.
    const std::size_t taken = std::min(static_cast<std::size_t>(std::max(Count, 0)), maxCount);
    v(AtMost(Records, taken * recordSize), AtMost(Keys, taken * keySize));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize, AnySize, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::size_t maxCount) {
    ReadFields(r, *this, recordSize, keySize, maxCount);
  }
  bool operator==(const TReadRecordBlockReply&) const = default;
};

// REQUEST_REFRESHRECORDBLOCK and REQUEST_DELETERECORDBLOCK, after the
// handle: a number of records, then that many records and keys of exactly
// the cursor's sizes, a block no longer than a message.
struct TRecordBlockRequest {
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Records{};
  std::vector<std::uint8_t> Keys{};
  template <class V>
  void WireFields(V&& v, std::size_t recordSize, std::size_t keySize) {
    v(BlockCount(Count, recordSize + keySize));
    v(Exactly(Records, BlockBytes(Count, recordSize)), Exactly(Keys, BlockBytes(Count, keySize)));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize) { ReadFields(r, *this, recordSize, keySize); }
  bool operator==(const TRecordBlockRequest&) const = default;
};
// A refresh's reply: the cursor's state and the records and keys as they
// are now, at most as many as were sent.
struct TRefreshRecordBlockReply {
  TCursorStateBlock State{};
  std::vector<std::uint8_t> Records{};
  std::vector<std::uint8_t> Keys{};
  template <class V>
  void WireFields(V&& v, std::size_t recordSize, std::size_t keySize, std::size_t count) {
    v(Nested(State, MaxStateBookmark), AtMost(Records, count * recordSize), AtMost(Keys, count * keySize));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize, AnySize, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::size_t count) {
    ReadFields(r, *this, recordSize, keySize, count);
  }
  bool operator==(const TRefreshRecordBlockReply&) const = default;
};
// A deletion's reply: the cursor's state, the number of records deleted and
// the records with each one's outcome.
struct TDeleteRecordBlockReply {
  TCursorStateBlock State{};
  std::int32_t Done = 0;
  std::vector<std::uint8_t> Records{};
  template <class V>
  void WireFields(V&& v, std::size_t recordSize, std::size_t count) {
    v(Nested(State, MaxStateBookmark), Done, AtMost(Records, count * recordSize));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t count) { ReadFields(r, *this, recordSize, count); }
  bool operator==(const TDeleteRecordBlockReply&) const = default;
};

// One field's entry of a record block's field values: the presence byte
// and the value, or for a BLOB (BlockBlobEntrySize bytes) the presence
// byte, the bytes' length and a slot for where they stand, then the bytes
// as a field of their own.
struct TFieldBlockEntry {
  std::vector<std::uint8_t> Value{};
  std::optional<std::vector<std::uint8_t>> BlobBytes{};
  bool operator==(const TFieldBlockEntry&) const = default;
};

// REQUEST_ADDRECORDBLOCK and REQUEST_UPDATERECORDBLOCK, after the handle:
// the record and the key of the entry, exactly the cursor's sizes, then
// each field's entry in the order of the cursor's fields.
struct TChangeRecordBlockRequest {
  std::vector<std::uint8_t> Record{};
  std::vector<std::uint8_t> Key{};
  std::vector<TFieldBlockEntry> Fields{};
  void Write(TFieldWriter& w) const;
  // fields: the cursor's, whose sizes the entries have.
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::span<const TFieldDefinition> fields);
  bool operator==(const TChangeRecordBlockRequest&) const = default;
};
// The cursor's state, the outcome, and the entry's record and key.
struct TChangeRecordBlockReply {
  TCursorStateBlock State{};
  std::int32_t Result = 0;
  std::vector<std::uint8_t> Record{};
  std::vector<std::uint8_t> Key{};
  template <class V>
  void WireFields(V&& v, std::size_t recordSize, std::size_t keySize) {
    v(Nested(State, MaxStateBookmark), Result, AtMost(Record, recordSize), AtMost(Key, keySize));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize) { ReadFields(r, *this, recordSize, keySize); }
  bool operator==(const TChangeRecordBlockReply&) const = default;
};

// What a REQUEST_OPENCURSOR's reply tells first about a table the session
// opens for the first time: whether the user may change it, the table (the
// medium's read-only flag, the data header, the field definitions the
// header counts, the index header, the primary and secondary index
// definitions it counts, the full-text index's and the BLOB header) and,
// from FirstWithTablePassword, the table's password after the data header.
struct TTableDescriptionReply {
  bool ReadOnly = false;
  TRemoteTableDescription Table{};
  std::string Password{};
  // withPassword: the peer is from FirstWithTablePassword.
  void Write(TFieldWriter& w, bool withPassword) const;
  void Read(TFieldReader& r, bool withPassword);
};

}  // namespace brisel
