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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/table/RemoteTable.h"
#include "engine/wire/CursorMessages.h"

namespace brisel {

// The most BLOBs one record write carries, as many as a cursor opens.
inline constexpr std::int32_t MaxBlobUpdates = 128;

// A record read with its result and the cursor's state after the read: the
// reply to REQUEST_GETCURRECORD, one entry of a REQUEST_GETNEXTRECORD's or
// REQUEST_GETPRIORRECORD's reply (up to the first whose result is not 0),
// and the head of a REQUEST_CLONECURRECORD's.
struct TRecordReply {
  std::uint16_t Result = 0;
  TCursorStateBlock State{};
  std::vector<std::uint8_t> Record{};
  void Write(TFieldWriter& w) const;
  // recordSize: the cursor's, the most the record may hold.
  void Read(TFieldReader& r, std::size_t recordSize);
  bool operator==(const TRecordReply&) const = default;
};

// REQUEST_GETCURRECORD, after the handle and the position: the record as
// the client holds it and whether the read locks it. The reply is a
// TRecordReply.
struct TGetCurrentRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Lock = false;
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize);
  bool operator==(const TGetCurrentRecordRequest&) const = default;
};

// REQUEST_SETTOCURSOR, after the handle and the position: the cursor whose
// record this one goes to, by its handle and where the client stands on it.
// The reply is the cursor's state.
struct TSetToCursorRequest {
  std::uint32_t Other = 0;
  TCursorPosition OtherPosition{};
  void Write(TFieldWriter& w) const;
  // bookmarkSizeOf: the bookmark size of the cursor a handle names, which
  // its position must have; the reader checks the handle there.
  void Read(TFieldReader& r, const std::function<std::size_t(std::uint32_t)>& bookmarkSizeOf);
  bool operator==(const TSetToCursorRequest&) const = default;
};

// The reply to REQUEST_CLONECURRECORD: the clone, whose BLOBs the server
// opened for it, then each open BLOB's content in the order of the
// record's BLOB fields, to the reply's end.
struct TCloneRecordReply {
  TRecordReply Clone{};
  std::vector<std::vector<std::uint8_t>> BlobContents{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize);
  bool operator==(const TCloneRecordReply&) const = default;
};

// A BLOB changed with the record a write sends: the server's handle of its
// opening (the client's pending state, always 1, goes between) and the
// whole new content.
struct TBlobUpdate {
  std::int32_t Handle = 0;
  std::vector<std::uint8_t> Content{};
  bool operator==(const TBlobUpdate&) const = default;
};

// REQUEST_APPENDRECORD, after the handle and the position: the record,
// whether the cursor moves to it, and the BLOBs changed with it (their
// count, then each). The reply is a TAppendRecordReply.
struct TAppendRecordRequest {
  std::vector<std::uint8_t> Record{};
  bool Reposition = false;
  std::vector<TBlobUpdate> Blobs{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize);
  bool operator==(const TAppendRecordRequest&) const = default;
};
// The cursor's state and the new record's number (a server that does not
// send it leaves the client's record as it was).
struct TAppendRecordReply {
  TCursorStateBlock State{};
  std::optional<std::int32_t> RecordNo{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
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
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize);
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
  void Write(TFieldWriter& w) const;
  // maxCount: the records asked for; a larger count is taken as that many,
  // and the records and keys hold at most that many of recordSize and keySize.
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::int32_t maxCount);
  bool operator==(const TReadRecordBlockReply&) const = default;
};

// REQUEST_REFRESHRECORDBLOCK and REQUEST_DELETERECORDBLOCK, after the
// handle: a number of records, then that many records and keys of exactly
// the cursor's sizes, a block no longer than a message.
struct TRecordBlockRequest {
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Records{};
  std::vector<std::uint8_t> Keys{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize);
  bool operator==(const TRecordBlockRequest&) const = default;
};
// A refresh's reply: the cursor's state and the records and keys as they
// are now, at most as many as were sent.
struct TRefreshRecordBlockReply {
  TCursorStateBlock State{};
  std::vector<std::uint8_t> Records{};
  std::vector<std::uint8_t> Keys{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::int32_t count);
  bool operator==(const TRefreshRecordBlockReply&) const = default;
};
// A deletion's reply: the cursor's state, the number of records deleted and
// the records with each one's outcome.
struct TDeleteRecordBlockReply {
  TCursorStateBlock State{};
  std::int32_t Done = 0;
  std::vector<std::uint8_t> Records{};
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize, std::int32_t count);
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
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize);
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
