// The requests on a server's cursor and the blocks they share, one type
// each with its fields: where the client stands, which a request sends
// before work that depends on it, and the cursor's state, which a reply
// sends after work that may move it. A request sends the cursor's handle
// first, which the server reads and checks before the rest.
//
//   TCursorPosition{.Bookmark = bookmark, .AfterLast = true}.Write(w);      // client
//   const auto position = ReadMessage<TCursorPosition>(In, bookmarkSize);   // server
//
// A bookmark has the size of the cursor's: exactly that in a position, at
// most the longest key in a state; anything else raises the codec's error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// A type whose reader takes one size, named size in the list of fields
// (the cursor's record or key size, or the longest it accepts); its writer
// takes nothing.
#define BRISEL_SIZED_WIRE_FIELDS(size, ...)                                                           \
  template <class V>                                                                                  \
  void WireFields(V&& v, std::size_t size) {                                                          \
    v(__VA_ARGS__);                                                                                   \
  }                                                                                                   \
  void Write(::brisel::TFieldWriter& w) const { ::brisel::WriteFields(w, *this, ::brisel::AnySize); } \
  void Read(::brisel::TFieldReader& r, std::size_t size) { ::brisel::ReadFields(r, *this, size); }

// A signed 16-bit number (a field's), as a Word.
struct TSignedWord {
  std::int16_t& Value;
  void Write(TFieldWriter& w) const { w.Word(static_cast<std::uint16_t>(Value)); }
  void Read(TFieldReader& r) const { Value = static_cast<std::int16_t>(r.Word()); }
};
inline TSignedWord SignedWord(std::int16_t& value) { return {value}; }

// Signed 16-bit numbers as one field of exactly their bytes.
template <std::size_t N>
struct TSignedWords {
  std::array<std::int16_t, N>& Numbers;
  void Write(TFieldWriter& w) const {
    std::array<std::uint8_t, 2 * N> bytes{};
    for (std::size_t i = 0; i < N; ++i) StoreInt16(bytes.data() + 2 * i, Numbers[i]);
    w.Field(bytes);
  }
  void Read(TFieldReader& r) const {
    std::array<std::uint8_t, 2 * N> bytes{};
    r.Fixed(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < N; ++i) Numbers[i] = LoadInt16(bytes.data() + 2 * i);
  }
};
template <std::size_t N>
TSignedWords<N> SignedWords(std::array<std::int16_t, N>& numbers) {
  return {numbers};
}

// The client's bookmark, before-first and after-last.
struct TCursorPosition {
  std::vector<std::uint8_t> Bookmark{};
  bool BeforeFirst = false;
  bool AfterLast = false;
  // bookmarkSize: the cursor's, which the bookmark must have.
  BRISEL_SIZED_WIRE_FIELDS(bookmarkSize, Exactly(Bookmark, bookmarkSize), BeforeFirst, AfterLast)
  bool operator==(const TCursorPosition&) const = default;
};

// Record numbers, counts, the last autoinc value, the last update, and
// where the cursor stands.
struct TCursorStateBlock {
  std::int32_t RecNo = 0;
  std::int32_t PhysicalRecNo = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordCount = 0;
  std::int32_t LastAutoIncValue = 0;
  double LastUpdated = 0;
  std::int32_t TotalRecordCount = 0;
  TCursorPosition Position{};
  // maxBookmark: the longest bookmark the reader accepts.
  BRISEL_SIZED_WIRE_FIELDS(maxBookmark, RecNo, PhysicalRecNo, RecordCount, PhysicalRecordCount, LastAutoIncValue,
                           LastUpdated, TotalRecordCount, AtMost(Position.Bookmark, maxBookmark), Position.BeforeFirst,
                           Position.AfterLast)
  bool operator==(const TCursorStateBlock&) const = default;
};

// REQUEST_CREATECURSOR: the database the cursor works in, by its handle;
// the reply is the new cursor's handle.
struct TCreateCursorRequest {
  std::uint32_t Directory = 0;
  BRISEL_WIRE_FIELDS(Directory)
  bool operator==(const TCreateCursorRequest&) const = default;
};
struct TCreateCursorReply {
  std::uint32_t Cursor = 0;
  BRISEL_WIRE_FIELDS(Cursor)
  bool operator==(const TCreateCursorReply&) const = default;
};

// REQUEST_OPENCURSOR, after the handle: the table and how it is opened.
// The reply is the table's description (the first open of the table in
// the session only), the cursor's state and its active index.
struct TOpenCursorRequest {
  std::string TableName{};
  bool Exclusive = false;
  bool ReadOnly = false;
  BRISEL_WIRE_FIELDS(TableName, Exclusive, ReadOnly)
  bool operator==(const TOpenCursorRequest&) const = default;
};

// REQUEST_SETTORECNO, after the handle: the record number the cursor goes
// to. The reply is the cursor's state.
struct TSetToRecNoRequest {
  std::int32_t RecNo = 0;
  BRISEL_WIRE_FIELDS(RecNo)
  bool operator==(const TSetToRecNoRequest&) const = default;
};

// REQUEST_SETTOBOOKMARK, after the handle (no position: the bookmark is
// where the client goes). The reply is whether the record was found, then
// the cursor's state.
struct TSetToBookmarkRequest {
  std::vector<std::uint8_t> Bookmark{};
  bool Nearest = false;
  bool SkipChangeCheck = false;
  // bookmarkSize: the cursor's, which the bookmark must have.
  BRISEL_SIZED_WIRE_FIELDS(bookmarkSize, Exactly(Bookmark, bookmarkSize), Nearest, SkipChangeCheck)
  bool operator==(const TSetToBookmarkRequest&) const = default;
};

// REQUEST_FIND, after the handle and the position: a key of the active
// index and how much of it counts. The reply is whether it was found, the
// cursor's state and, when asked for, the record.
struct TFindRequest {
  std::vector<std::uint8_t> Key{};
  std::int32_t FieldCount = 0;
  bool Nearest = false;
  std::uint16_t PartialLength = 0;
  bool ReturnRecord = false;
  // keySize: the cursor's bookmark size, which the key must have.
  BRISEL_SIZED_WIRE_FIELDS(keySize, Exactly(Key, keySize), FieldCount, Nearest, PartialLength, ReturnRecord)
  bool operator==(const TFindRequest&) const = default;
};

// REQUEST_LOCATE, after the handle and the position: the fields compared,
// as a count and a list of always 128 field numbers, and a record holding
// the values. The reply is as a find's.
struct TLocateRequest {
  static constexpr std::size_t MaxFields = 128;
  std::uint16_t FieldCount = 0;
  std::array<std::int16_t, MaxFields> FieldNumbers{};
  std::vector<std::uint8_t> Values{};
  bool CaseInsensitive = false;
  std::uint16_t PartialLength = 0;
  bool ReturnRecord = false;
  // recordSize: the cursor's, which the values must have.
  BRISEL_SIZED_WIRE_FIELDS(recordSize, FieldCount, SignedWords(FieldNumbers), Exactly(Values, recordSize),
                           CaseInsensitive, PartialLength, ReturnRecord)
  bool operator==(const TLocateRequest&) const = default;
};

// REQUEST_SETRANGE, after the handle and the position: the low and high
// keys with their field counts, then whether each was given (a request
// without these gave both; a missing one is sent as zeros). The reply is
// the cursor's state.
struct TSetRangeRequest {
  std::vector<std::uint8_t> LowKey{};
  std::int32_t LowFieldCount = 0;
  std::vector<std::uint8_t> HighKey{};
  std::int32_t HighFieldCount = 0;
  bool LowGiven = true;
  bool HighGiven = true;
  // keySize: the cursor's bookmark size, which both keys must have.
  BRISEL_SIZED_WIRE_FIELDS(keySize, Exactly(LowKey, keySize), LowFieldCount, Exactly(HighKey, keySize), HighFieldCount,
                           Tail(LowGiven), Tail(HighGiven))
  bool operator==(const TSetRangeRequest&) const = default;
};

// The BLOB requests, after the handle, name the BLOB by its field and the
// record holding it (of the cursor's record size), and say whether the
// field number is physical. REQUEST_FREEBLOB and REQUEST_GETBLOBSIZE send
// no more; the size's reply is one integer.
struct TBlobFieldRequest {
  std::int16_t FieldNo = 0;
  std::vector<std::uint8_t> Record{};
  bool Physical = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, SignedWord(FieldNo), Exactly(Record, recordSize), Physical)
  bool operator==(const TBlobFieldRequest&) const = default;
};

// REQUEST_OPENBLOB: the opening's mode besides. The reply is the record
// naming the server's opening, then the whole content.
struct TOpenBlobRequest {
  std::int16_t FieldNo = 0;
  std::vector<std::uint8_t> Record{};
  std::uint8_t Mode = 0;
  bool Physical = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, SignedWord(FieldNo), Exactly(Record, recordSize), Mode, Physical)
  bool operator==(const TOpenBlobRequest&) const = default;
};
// A record may come shorter than the cursor's, never longer; the content is
// its length, then its bytes, at most MaxWireBlobBytes.
struct TOpenBlobReply {
  std::vector<std::uint8_t> Record{};
  std::vector<std::uint8_t> Content{};
  BRISEL_SIZED_WIRE_FIELDS(recordSize, AtMost(Record, recordSize), Counted(Content, MaxWireBlobBytes))
  bool operator==(const TOpenBlobReply&) const = default;
};

// REQUEST_GETBLOB: where the read starts and how much it wants. The reply
// is the bytes read, as an opening's content.
struct TGetBlobRequest {
  std::int16_t FieldNo = 0;
  std::vector<std::uint8_t> Record{};
  std::int32_t Offset = 0;
  std::int32_t Length = 0;
  bool Physical = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, SignedWord(FieldNo), Exactly(Record, recordSize), Offset, Length, Physical)
  bool operator==(const TGetBlobRequest&) const = default;
};
struct TGetBlobReply {
  std::vector<std::uint8_t> Content{};
  BRISEL_WIRE_FIELDS(Counted(Content, MaxWireBlobBytes))
  bool operator==(const TGetBlobReply&) const = default;
};

// REQUEST_PUTBLOB: where the bytes go, then their length and the bytes.
// The reply is the record.
struct TPutBlobRequest {
  std::int16_t FieldNo = 0;
  std::vector<std::uint8_t> Record{};
  std::int32_t Offset = 0;
  std::vector<std::uint8_t> Bytes{};
  bool Physical = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, SignedWord(FieldNo), Exactly(Record, recordSize), Offset,
                           Counted(Bytes, MaxWireBlobBytes), Physical)
  bool operator==(const TPutBlobRequest&) const = default;
};

// REQUEST_TRUNCATEBLOB: the size the BLOB keeps. The reply is the record.
struct TTruncateBlobRequest {
  std::int16_t FieldNo = 0;
  std::vector<std::uint8_t> Record{};
  std::int32_t Size = 0;
  bool Physical = false;
  BRISEL_SIZED_WIRE_FIELDS(recordSize, SignedWord(FieldNo), Exactly(Record, recordSize), Size, Physical)
  bool operator==(const TTruncateBlobRequest&) const = default;
};

// REQUEST_ADDEXPRFILTER, after the handle: the filter's expression tree as
// its stream (its length, then its bytes) and how the filter works. A client
// before FirstWithoutFilterExtra sends one more byte, which means nothing.
// The reply is the filter's handle and how far it can be optimized.
struct TAddExpressionFilterRequest {
  std::vector<std::uint8_t> Expression{};
  bool NoPartialCompare = false;
  bool Dependent = false;
  bool EstimateCosts = false;
  // clientVersion: the sender's.
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    std::uint8_t extra = 0;
    v(Counted(Expression), NoPartialCompare, Dependent, When(clientVersion < FirstWithoutFilterExtra, extra),
      EstimateCosts);
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TAddExpressionFilterRequest&) const = default;
};
struct TAddExpressionFilterReply {
  std::uint32_t Filter = 0;
  std::uint8_t OptimizeLevel = 0;
  BRISEL_WIRE_FIELDS(Filter, OptimizeLevel)
  bool operator==(const TAddExpressionFilterReply&) const = default;
};

// REQUEST_ADDCALLBACKFILTER, after the handle: how the filter works (the
// client's extra byte as for an expression). The server asks the client
// about each record; the reply is the filter's handle.
struct TAddCallbackFilterRequest {
  bool Dependent = false;
  bool EstimateCosts = false;
  // clientVersion: the sender's.
  template <class V>
  void WireFields(V&& v, std::int64_t clientVersion) {
    std::uint8_t extra = 0;
    v(Dependent, When(clientVersion < FirstWithoutFilterExtra, extra), EstimateCosts);
  }
  void Write(TFieldWriter& w, std::int64_t clientVersion) const { WriteFields(w, *this, clientVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TAddCallbackFilterRequest&) const = default;
};

// A filter by its handle: the reply that adds a callback filter, and
// REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER and REQUEST_DEACTIVATEFILTER
// after the handle and the position. Their reply is the cursor's state,
// after, for an activation and a client from FirstWithFilterTime, the time
// the filter took.
struct TFilterHandle {
  std::uint32_t Filter = 0;
  BRISEL_WIRE_FIELDS(Filter)
  bool operator==(const TFilterHandle&) const = default;
};

// The record-block reads, after the handle: REQUEST_READFIRSTRECORDBLOCK,
// ...NEXT..., ...PRIOR... and ...LAST... send the number of records wanted
// only; ...ABSOLUTE... the sequence number first; ...BOOKMARK... the
// records skipped, the bookmark and whether the cursor stays where it is
// first. The reply is the result, the cursor's state, the number of
// records read, their records and their bookmarks.
struct TReadRecordBlockRequest {
  std::int32_t Count = 0;
  BRISEL_WIRE_FIELDS(Count)
  bool operator==(const TReadRecordBlockRequest&) const = default;
};
struct TReadAbsoluteRecordBlockRequest {
  std::int32_t Sequence = 0;
  std::int32_t Count = 0;
  BRISEL_WIRE_FIELDS(Sequence, Count)
  bool operator==(const TReadAbsoluteRecordBlockRequest&) const = default;
};
struct TReadBookmarkRecordBlockRequest {
  std::int32_t Skip = 0;
  std::vector<std::uint8_t> Bookmark{};
  bool KeepPosition = false;
  std::int32_t Count = 0;
  // bookmarkSize: the cursor's, which the bookmark must have.
  BRISEL_SIZED_WIRE_FIELDS(bookmarkSize, Skip, Exactly(Bookmark, bookmarkSize), KeepPosition, Count)
  bool operator==(const TReadBookmarkRecordBlockRequest&) const = default;
};

// REQUEST_GETNEXTRECORD and REQUEST_GETPRIORRECORD, after the handle and
// the position: how many records to read ahead, at least one, as a block
// read asks, and (from FirstWithCompactRows) whether the rows come in the
// compact form. The reply is, for each record read, its result, the
// cursor's state and the record, or in the compact form one field per row
// (TCompactRow, RecordMessages.h).
struct TFetchRequest {
  std::int32_t Count = 0;
  bool CompactRows = false;
  // version: the peer's (the server's when written, the client's when read).
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(Count, When(version >= FirstWithCompactRows, Tail(CompactRows)));
  }
  void Write(TFieldWriter& w, std::int64_t version) const { WriteFields(w, *this, version); }
  void Read(TFieldReader& r, std::int64_t version) { ReadFields(r, *this, version); }
  bool operator==(const TFetchRequest&) const = default;
};

// REQUEST_DELETERECORD, after the handle and the position: the record as
// the client holds it and whether the cursor moves to where it stood. The
// reply is the cursor's state.
struct TDeleteRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Reposition = false;
  // recordSize: the cursor's, which the record must have.
  BRISEL_SIZED_WIRE_FIELDS(recordSize, Exactly(Record, recordSize), Reposition)
  bool operator==(const TDeleteRecordRequest&) const = default;
};

// REQUEST_SETINDEXNAME, after the handle and the position: the index the
// cursor takes (empty: record order). The reply is the cursor's state.
struct TSetIndexNameRequest {
  std::string IndexName{};
  BRISEL_WIRE_FIELDS(IndexName)
  bool operator==(const TSetIndexNameRequest&) const = default;
};

// REQUEST_FLUSHBUFFERS, after the handle: how the table's files are
// written, and which headers whether or not they changed.
struct TFlushRequest {
  bool EvenExclusive = false;
  bool Trim = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  BRISEL_WIRE_FIELDS(EvenExclusive, Trim, ForceDataHeader, ForceIndexHeader, ForceBlobHeader)
  bool operator==(const TFlushRequest&) const = default;
};

// REQUEST_UNLOCKRECORD, after the handle and the position.
struct TUnlockRecordRequest {
  std::int32_t RecordNo = 0;
  BRISEL_WIRE_FIELDS(RecordNo)
  bool operator==(const TUnlockRecordRequest&) const = default;
};

// REQUEST_LOCKSEMAPHORE and REQUEST_UNLOCKSEMAPHORE, after the handle;
// the reply is whether the semaphore was locked or released.
struct TSemaphoreRequest {
  std::int32_t Semaphore = 0;
  BRISEL_WIRE_FIELDS(Semaphore)
  bool operator==(const TSemaphoreRequest&) const = default;
};
struct TSemaphoreReply {
  bool Done = false;
  BRISEL_WIRE_FIELDS(Done)
  bool operator==(const TSemaphoreReply&) const = default;
};

// REQUEST_FREEALLBLOBS, after the handle: whether every open BLOB goes,
// or only the engine's own openings.
struct TFreeAllBlobsRequest {
  bool All = false;
  BRISEL_WIRE_FIELDS(All)
  bool operator==(const TFreeAllBlobsRequest&) const = default;
};

}  // namespace brisel
