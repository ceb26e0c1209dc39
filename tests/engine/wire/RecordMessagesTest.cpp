// The messages that carry records: each written then read gives the same
// fields and the same bytes, for empty and long records, BLOB updates and
// contents, and the table description with and without the password a
// newer peer reads; a payload cut inside a field is refused with 15002, a
// field longer than its place or a count past its limit with 11308.
#include "engine/wire/RecordMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using brisel::testing_support::EngineErrorCode;

namespace {

// Holds the record-carrying messages to three promises: what a writer makes, its reader takes
// back; the bytes on the wire stay as they are; and payloads that break a size or a count are
// refused. Cases builds a table of values, each turned into a payload by its writer and paired
// with a closure that reads a payload and writes the result again. The round-trip test hands these
// closures the whole payloads, the cutting test shortened ones. The later tests leave the table
// and work on payloads spelled out byte by byte, on oversized messages and on compact rows.
// Readers are told the cursor's sizes as arguments, so a test chooses them to match or to clash
// with what was written.
constexpr std::size_t RecordSize = 300;
// Differs from RecordSize, so a key and a record taken for each other have the wrong length and do
// not pass unseen.
constexpr std::size_t KeySize = 12;

// Bytes that all differ from their neighbours, so that a field cut short,
// shifted or swapped with another is seen.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The cast wraps at 256: with seed 1 the bytes run 1, 8, 15 up to 253 at index 36, then 4 at
  // index 37. As 7 shares no factor with 256, the pattern repeats only after 256 bytes, so a shift
  // by less than that changes the content.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Another seed than the key's: the record starts 1, 8, 15 and the key 2, 9, 16, so neither is a
// prefix of the other.
const std::vector<std::uint8_t> FullRecord = Bytes(RecordSize, 1);
const std::vector<std::uint8_t> FullKey = Bytes(KeySize, 2);
// A BLOB larger than any one field of the other messages.
const std::vector<std::uint8_t> LongBlob = Bytes(100000, 3);

// A cursor state in which each number is different, so two fields exchanged between writer and
// reader cannot cancel out. The date 46000.25 has an exact binary form, which makes comparing it
// for equality sound.
TCursorStateBlock State() {
  return {.RecNo = 5,
          .PhysicalRecNo = 9,
          .RecordCount = 40,
          .PhysicalRecordCount = 41,
          .LastAutoIncValue = 77,
          .LastUpdated = 46000.25,
          .TotalRecordCount = 42,
          .Position = {.Bookmark = FullKey, .AfterLast = true}};
}

// An integer field and a BLOB field, as a record block's entries follow them.
std::vector<TFieldDefinition> IntegerAndBlob() {
  TFieldDefinition number;
  number.FieldNo = 1;
  number.FieldName = "Box";
  number.DataType = TDataType::Integer;
  number.PhysicalSize = 4;
  number.Offset = 0;
  TFieldDefinition blob;
  blob.FieldNo = 2;
  blob.FieldName = "Scan";
  blob.DataType = TDataType::Blob;
  blob.PhysicalSize = 8;
  // The number starts at 0 and takes five bytes, one leading byte and its four of value, as its
  // entry in ChangeBlock shows; the BLOB therefore begins at 5.
  blob.Offset = 5;
  return {number, blob};
}

// Kept for the whole run because the block change cases hold only a span of it. A span to a local
// vector inside Cases would dangle by the time the closures read.
const std::vector<TFieldDefinition> BlockFields = IntegerAndBlob();

// A BLOB's entry of a record block telling the length of bytes.
TFieldBlockEntry BlobEntry(const std::vector<std::uint8_t>& bytes) {
  // The entry starts as zeros, so the bytes after the length stay 0 and can be compared exactly.
  TFieldBlockEntry entry{.Value = std::vector<std::uint8_t>(BlockBlobEntrySize), .BlobBytes = bytes};
  entry.Value[0] = bytes.empty() ? 0 : 1;
  // The length follows the leading byte, lowest byte first: 100000 is 0x186A0 and is stored as A0
  // 86 01 00 in bytes 1 to 4.
  StoreInt32(entry.Value.data() + 1, static_cast<std::int32_t>(bytes.size()));
  return entry;
}

// A request with one entry for each field of BlockFields, in the same order; a reader given other
// definitions would take the entries for something else. The number's entry is a leading 1 and
// then the value 4 in four bytes.
TChangeRecordBlockRequest ChangeBlock(const std::vector<std::uint8_t>& blob) {
  return {.Record = FullRecord, .Key = FullKey, .Fields = {{.Value = {1, 4, 0, 0, 0}}, BlobEntry(blob)}};
}

// A table of two fields with the primary index only, described by a
// server that sends the password (or not).
TTableDescriptionReply Description() {
  TTableDescriptionReply reply{.ReadOnly = true, .Password = "secret"};
  reply.Table.ReadOnlyMedia = true;
  // Cleared before the count and the mark are stored, since clearing it later would wipe both.
  reply.Table.DataHeader = {};
  // Has to equal the number of definitions put in Fields below, two here, because the reader goes
  // by this count.
  StoreUInt16(reply.Table.DataHeader.data() + DataHeaderOffsets::FieldCount, 2);
  reply.Table.DataHeader[0] = 0x5A;
  // Zero although Indexes gets one entry: the primary index is not counted here.
  reply.Table.IndexHeader[IndexHeaderOffsets::IndexCount] = 0;
  reply.Table.BlobHeader.fill(0x33);
  reply.Table.Fields = IntegerAndBlob();
  TIndexDefinition primary;
  primary.IndexName = "";
  // Four bytes, the PhysicalSize of field 1, which is the only key field.
  primary.KeySize = 4;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  reply.Table.Indexes = {primary};
  reply.Table.TextIndex.IndexName = "Words";
  return reply;
}

// One message: the bytes its writer made of a value, and whether reading
// them gives that value again (by value where the type compares, always by
// the bytes its writer makes of what was read), read to the end.
struct TCase {
  std::string Name;
  std::vector<std::uint8_t> Payload;
  // Takes the payload as an argument instead of using the one above, so the same closure can be
  // given a shortened copy. Input that the reader refuses comes out as an engine error, not as
  // false.
  std::function<bool(std::span<const std::uint8_t>)> ReadsBack;
};

// Makes the payload at once and leaves the reading for later. The closure is called after this
// function has returned, so it captures the value, the writer and the reader by copy; a reference
// capture would outlive what it refers to.
template <class T, class TWrite, class TRead>
TCase WrittenAndRead(std::string name, const T& value, TWrite write, TRead read) {
  const auto bytes = [write](const T& message) {
    TFieldWriter w;
    write(message, w);
    // The deduced return type makes this a copy, which stays valid once the local writer is gone.
    return w.Payload();
  };
  return {std::move(name), bytes(value), [value, bytes, read](std::span<const std::uint8_t> payload) {
            TFieldReader r(payload);
            T got;
            read(got, r);
            // Bytes left over mean that the reader missed a field, even if all it did read is
            // right. Writing the result again then shows a field that was read into the wrong
            // member or lost.
            bool same = r.AtEnd() && bytes(got) == std::vector<std::uint8_t>(payload.begin(), payload.end());
            // A member that is neither written nor read changes no byte, so only this comparison
            // notices it. The constexpr test drops the line for types without operator==, for
            // which it would not compile.
            if constexpr (std::equality_comparable<T>) same = same && got == value;
            return same;
          }};
}

// A message whose writer takes nothing and whose reader takes args.
template <class T, class... TArgs>
TCase Row(std::string name, const T& value, TArgs... args) {
  // The arguments are copied into the reading closure and passed on in their order: RecordSize,
  // KeySize and 3 become Read(r, 300, 12, 3). The writer gets none of them.
  return WrittenAndRead(
      std::move(name), value, [](const T& m, TFieldWriter& w) { m.Write(w); },
      [args...](T& m, TFieldReader& r) { m.Read(r, args...); });
}

TCase Described(std::string name, const TTableDescriptionReply& value, bool withPassword) {
  // The flag is bound into both closures, so the message is written, read and written again in one
  // form. If the two sides disagreed about it, the reader would look for a password that is not
  // there, or leave one over.
  return WrittenAndRead(
      std::move(name), value, [withPassword](const auto& m, TFieldWriter& w) { m.Write(w, withPassword); },
      [withPassword](auto& m, TFieldReader& r) { m.Read(r, withPassword); });
}

std::vector<TCase> Cases() {
  // One BLOB of no bytes with a negative handle and one of 100000 bytes, so both the sign of a
  // handle and the move from an empty BLOB to the next are covered.
  const std::vector<TBlobUpdate> blobs = {{.Handle = -3, .Content = {}}, {.Handle = 12, .Content = LongBlob}};
  // Three records back to back, 900 bytes, with 36 bytes of keys below; the block messages must
  // tell a count of 3 to match them.
  const std::vector<std::uint8_t> threeRecords = Bytes(3 * RecordSize, 4);
  const std::vector<std::uint8_t> threeKeys = Bytes(3 * KeySize, 5);
  // What follows a message's value is what its reader is told. For a block read the last argument
  // is the number of records asked for: 3 when three arrive, and 10 for the answer that brings
  // none.
  return {
      Row("record read", TRecordReply{.Result = 0, .State = State(), .Record = FullRecord}, RecordSize),
      Row("record read past the end", TRecordReply{.Result = 8706, .Record = {}}, RecordSize),
      Row("found with the record", TFoundReply{.Found = true, .State = State(), .Record = FullRecord}, RecordSize),
      Row("a bookmark's answer, without a record", TFoundReply{.State = State()}, RecordSize),
      Row("current record", TGetCurrentRecordRequest{.Record = FullRecord, .Lock = true}, RecordSize),
      Row("current record of a cursor without fields", TGetCurrentRecordRequest{}, std::size_t{0}),
      Row("set to cursor", TSetToCursorRequest{.Other = 7, .OtherPosition = {.Bookmark = FullKey, .BeforeFirst = true}},
          KeySize),
      Row("clone without BLOBs", TCloneRecordReply{.Clone = {.State = State(), .Record = FullRecord}}, RecordSize),
      Row("clone with an empty and a long BLOB",
          TCloneRecordReply{.Clone = {.Record = FullRecord}, .BlobContents = {{}, LongBlob}}, RecordSize),
      Row("append", TAppendRecordRequest{.Record = FullRecord, .Reposition = true}, RecordSize),
      Row("append with BLOBs", TAppendRecordRequest{.Record = FullRecord, .Blobs = blobs}, RecordSize),
      Row("appended", TAppendRecordReply{.State = State(), .RecordNo = 31}),
      Row("appended, told by a server without the record number", TAppendRecordReply{.State = State()}),
      Row("modify", TModifyRecordRequest{.Record = FullRecord, .Unlock = true, .Reposition = false}, RecordSize),
      Row("modify with BLOBs", TModifyRecordRequest{.Record = FullRecord, .Reposition = true, .Blobs = blobs},
          RecordSize),
      Row("block read",
          TReadRecordBlockReply{.Result = 0, .State = State(), .Count = 3, .Records = threeRecords, .Keys = threeKeys},
          RecordSize, KeySize, std::size_t{3}),
      Row("block read of nothing", TReadRecordBlockReply{.Result = 8706}, RecordSize, KeySize, std::size_t{10}),
      Row("block request", TRecordBlockRequest{.Count = 3, .Records = threeRecords, .Keys = threeKeys}, RecordSize,
          KeySize),
      Row("block request of nothing", TRecordBlockRequest{}, RecordSize, KeySize),
      Row("block refreshed", TRefreshRecordBlockReply{.State = State(), .Records = threeRecords, .Keys = threeKeys},
          RecordSize, KeySize, std::size_t{3}),
      Row("block deleted", TDeleteRecordBlockReply{.State = State(), .Done = 2, .Records = threeRecords}, RecordSize,
          std::size_t{3}),
      Row("block change with a long BLOB", ChangeBlock(LongBlob), RecordSize, KeySize,
          std::span<const TFieldDefinition>(BlockFields)),
      Row("block change with an empty BLOB", ChangeBlock({}), RecordSize, KeySize,
          std::span<const TFieldDefinition>(BlockFields)),
      Row("block changed", TChangeRecordBlockReply{.State = State(), .Result = 1, .Record = FullRecord, .Key = FullKey},
          RecordSize, KeySize),
      Described("table description with its password", Description(), true),
      Described("table description for a peer before passwords", Description(), false),
  };
}

// Where each field of a payload ends (a 4-byte count, then that many bytes).
std::vector<bool> FieldEnds(std::span<const std::uint8_t> payload) {
  // One place more than the payload has bytes, because the last field ends at payload.size()
  // itself.
  std::vector<bool> ends(payload.size() + 1, false);
  ends[0] = true;
  for (std::size_t at = 0; at + 4 <= payload.size();) {
    // Hops from count to count. For 1,0,0,0,9,1,0,0,0,1 it goes from 0 to 5 and then to 10, marks
    // both and stops. The payload must come from a writer, since a negative count would not move
    // the position forward properly.
    at += 4 + static_cast<std::size_t>(LoadInt32(payload.data() + at));
    // A count that tells more than is left leads past the end, where there is nothing to mark.
    if (at <= payload.size()) ends[at] = true;
  }
  return ends;
}

}  // namespace

TEST(RecordMessages, EachTypeReadsBackWhatItsWriterWrote) {
  for (const TCase& c : Cases()) {
    // All cases share one check, so the name is what tells a failing one from the rest.
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(c.ReadsBack(c.Payload));
  }
}

TEST(RecordMessages, APayloadCutInsideAFieldIsRefusedWithTheCodecsError) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::vector<bool> ends = FieldEnds(c.Payload);
    // A long payload is cut at about a thousand places spread over it.
    const std::size_t step = std::max<std::size_t>(1, c.Payload.size() / 1024);
    // Payloads below 2048 bytes get a step of 1 and are cut at each place; one of 100352 bytes
    // gets 98. Place 0 is left out because it is a boundary, not the inside of a field.
    for (std::size_t cut = 1; cut < c.Payload.size(); cut += step) {
      // A payload that stops between two fields may be a whole message from a peer that leaves out
      // the last ones, so an error is not certain there.
      if (ends[cut]) continue;
      const std::span<const std::uint8_t> shorter(c.Payload.data(), cut);
      // The result of ReadsBack is ignored, as only the error raised on the way counts.
      EXPECT_EQ(EngineErrorCode([&] { c.ReadsBack(shorter); }), 15002) << "cut at " << cut;
    }
  }
}

// Round trips still pass when a writer and its reader change together, which would cut off peers
// already in use. Bytes written out by hand catch that.
TEST(RecordMessages, TheWritesAndTheBlocksKeepTheirBytes) {
  // Older peers read these bytes: a changed BLOB goes as its handle, the
  // pending state 1, its length and, unless empty, its bytes.
  TFieldWriter w;
  TAppendRecordRequest{
      .Record = {9}, .Reposition = true, .Blobs = {{.Handle = 6, .Content = {}}, {.Handle = 2, .Content = {8}}}}
      .Write(w);
  // Each line is a four-byte count, lowest byte first, and then the field: 4,0,0,0 announces an
  // integer of four bytes, 1,0,0,0 a single byte.
  const std::vector<std::uint8_t> append = {
      1, 0, 0, 0, 9,           // record
      1, 0, 0, 0, 1,           // reposition
      4, 0, 0, 0, 2, 0, 0, 0,  // two BLOBs
      4, 0, 0, 0, 6, 0, 0, 0,  // the first's handle
      4, 0, 0, 0, 1, 0, 0, 0,  // pending
      4, 0, 0, 0, 0, 0, 0, 0,  // empty: no bytes follow
      4, 0, 0, 0, 2, 0, 0, 0,  // the second's handle
      4, 0, 0, 0, 1, 0, 0, 0,  // pending
      4, 0, 0, 0, 1, 0, 0, 0,  // one byte
      1, 0, 0, 0, 8,           // the byte
  };
  EXPECT_EQ(w.Payload(), append);
  // A record block's BLOB bytes follow the BLOB's entry.
  w.Clear();
  TChangeRecordBlockRequest{.Record = {1}, .Key = {2}, .Fields = {{.Value = {3}}, BlobEntry({4, 5})}}.Write(w);
  const std::vector<std::uint8_t> change = {
      1, 0, 0, 0, 1, 1, 0, 0, 0, 2, 1, 0, 0, 0, 3,  // record, key, the first field's entry
      9, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0,        // the BLOB's entry
      2, 0, 0, 0, 4, 5,                             // its bytes
  };
  EXPECT_EQ(w.Payload(), change);
}

// The types' own writers do not check lengths against a cursor, so most of the bad payloads here
// can be made with them. The limit comes in only with the sizes given to ReadMessage.
TEST(RecordMessages, AFieldLongerThanItsPlaceOrACountPastItsLimitIsRefused) {
  const auto payload = [](auto&& write) {
    TFieldWriter w;
    write(w);
    return w.Payload();
  };
  // One byte too many, 301 for 300, so that the bound itself is tested; the key below does the
  // same with 13 for 12.
  const std::vector<std::uint8_t> longRecord(RecordSize + 1, 1);
  const std::vector<std::uint8_t> longKey(KeySize + 1, 1);
  // A BLOB update telling more bytes than follow.
  const std::vector<std::uint8_t> toldMore = payload([&](TFieldWriter& w) {
    w.Field(FullRecord);
    w.Boolean(false);
    w.Int(1);
    w.Int(4);
    w.Int(1);
    w.Int(3);
    w.Field(std::vector<std::uint8_t>{1, 2});
  });
  const std::vector<std::uint8_t> tooManyBlobs = payload([&](TFieldWriter& w) {
    w.Field(FullRecord);
    w.Boolean(false);
    // The payload ends with the count. A reader that accepted it and went on to the first BLOB
    // would run out of bytes and raise 15002, so 11308 shows that the count itself was refused.
    w.Int(MaxBlobUpdates + 1);
  });
  // A block whose records and keys would not fit in a message, refused
  // before anything is made for them.
  const std::vector<std::uint8_t> hugeBlock =
      payload([&](TFieldWriter& w) { w.Int(MaxMessageSize / static_cast<std::int32_t>(RecordSize + KeySize) + 1); });
  TChangeRecordBlockRequest largeBlob = ChangeBlock({});
  // Overwrites only the length in the BLOB's entry, past its leading byte, so the limit is tested
  // without making a BLOB of that size.
  StoreInt32(largeBlob.Fields[1].Value.data() + 1, MaxWireBlobBytes + 1);
  TTableDescriptionReply tooManyFields = Description();
  // Only the header's count is raised while Fields still holds two definitions, so the count is
  // all that is wrong with this description.
  StoreUInt16(tooManyFields.Table.DataHeader.data() + DataHeaderOffsets::FieldCount, MaxFieldCount + 1);
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Payload;
    std::function<void(TFieldReader&)> Read;
  } cases[] = {
      {"a record longer than the cursor's",
       payload([&](TFieldWriter& w) { TGetCurrentRecordRequest{.Record = longRecord}.Write(w); }),
       [](TFieldReader& r) { ReadMessage<TGetCurrentRecordRequest>(r, RecordSize); }},
      {"an appended record shorter than the cursor's", payload([&](TFieldWriter& w) {
         // Two bytes for a record of 300: an appended record must have exactly the cursor's
         // length, so being too short is refused like being too long.
         TAppendRecordRequest{.Record = {1, 2}}.Write(w);
       }),
       [](TFieldReader& r) { ReadMessage<TAppendRecordRequest>(r, RecordSize); }},
      {"a reply's record longer than the cursor's",
       payload([&](TFieldWriter& w) { TRecordReply{.Record = longRecord}.Write(w); }),
       [](TFieldReader& r) { ReadMessage<TRecordReply>(r, RecordSize); }},
      {"a BLOB update telling more bytes than follow", toldMore,
       [](TFieldReader& r) { ReadMessage<TModifyRecordRequest>(r, RecordSize); }},
      {"more BLOB updates than a cursor opens", tooManyBlobs,
       [](TFieldReader& r) { ReadMessage<TAppendRecordRequest>(r, RecordSize); }},
      {"a clone's BLOB past the largest", payload([&](TFieldWriter& w) {
         // A clone's answer begins as a record reply does, so that type's writer makes the front.
         // The BLOB's length then stands alone, and it has to be refused before its bytes are
         // looked for.
         TRecordReply{}.Write(w);
         w.Int(MaxWireBlobBytes + 1);
       }),
       [](TFieldReader& r) { ReadMessage<TCloneRecordReply>(r, RecordSize); }},
      {"a block larger than a message", hugeBlock,
       [](TFieldReader& r) { ReadMessage<TRecordBlockRequest>(r, RecordSize, KeySize); }},
      {"a negative block count", payload([](TFieldWriter& w) { w.Int(-1); }),
       [](TFieldReader& r) { ReadMessage<TRecordBlockRequest>(r, RecordSize, KeySize); }},
      {"a block read's key longer than asked for", payload([&](TFieldWriter& w) {
         // The count and the record are within what was asked for, which leaves the 13-byte key as
         // the only reason to refuse.
         TReadRecordBlockReply{.Count = 1, .Records = FullRecord, .Keys = longKey}.Write(w);
       }),
       [](TFieldReader& r) { ReadMessage<TReadRecordBlockReply>(r, RecordSize, KeySize, std::size_t{1}); }},
      {"a block change's key longer than the cursor's",
       payload([&](TFieldWriter& w) { TChangeRecordBlockRequest{.Record = FullRecord, .Key = longKey}.Write(w); }),
       [](TFieldReader& r) {
         // No definitions are needed, since the request has no entries and its key is read ahead
         // of them.
         ReadMessage<TChangeRecordBlockRequest>(r, RecordSize, KeySize, std::span<const TFieldDefinition>());
       }},
      {"a block change's BLOB past the largest", payload([&](TFieldWriter& w) { largeBlob.Write(w); }),
       [](TFieldReader& r) {
         // The definitions tell the reader that the second entry belongs to a BLOB and so has a
         // length to check.
         ReadMessage<TChangeRecordBlockRequest>(r, RecordSize, KeySize, std::span<const TFieldDefinition>(BlockFields));
       }},
      {"a position on the other cursor past the longest bookmark", payload([&](TFieldWriter& w) {
         TSetToCursorRequest{.Other = 8, .OtherPosition = {.Bookmark = longKey}}.Write(w);
       }),
       [](TFieldReader& r) { ReadMessage<TSetToCursorRequest>(r, KeySize); }},
      {"a description of more fields than a table has", payload([&](TFieldWriter& w) { tooManyFields.Write(w, true); }),
       [](TFieldReader& r) { ReadMessage<TTableDescriptionReply>(r, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldReader r(c.Payload);
    EXPECT_EQ(EngineErrorCode([&] { c.Read(r); }), 11308);
  }
}

namespace {

// A compact row as a server lays one out: the bookmark and the record in
// place, then the head written around them.
std::vector<std::uint8_t> CompactRow(const TCompactRowHead& head, const TRowCounts* counts, bool withRecord) {
  // Room for the largest row, cut down below to what was really used.
  std::vector<std::uint8_t> row(CompactRowRoom(KeySize, RecordSize));
  std::copy(FullKey.begin(), FullKey.end(), row.begin() + CompactRowHeadBytes);
  std::copy(FullRecord.begin(), FullRecord.end(), row.begin() + CompactRowRecordAt(KeySize));
  // A record length of 0 leaves the record out, although its bytes were copied into the buffer
  // just above. The returned length then covers the head, the 12 bytes of the bookmark and the
  // counts if they were given, and resize drops the rest.
  row.resize(FinishCompactRow(row, head, KeySize, counts, withRecord ? RecordSize : 0));
  return row;
}

}  // namespace

TEST(RecordMessages, ACompactRowReadsBackItsHeadCountsBookmarkAndRecord) {
  // Includes a negative count and the largest 32-bit one, so a lost sign or a narrower field would
  // show.
  const TRowCounts counts{.RecordCount = 7,
                          .PhysicalRecordCount = -1,
                          .LastAutoIncValue = 0x7FFFFFFF,
                          .TotalRecordCount = 9,
                          .LastUpdated = 45000.25};
  // Differs from counts in RecordCount, 1 against 7, so it can be told whether the reader wrote to
  // it.
  const TRowCounts before{.RecordCount = 1};
  for (const bool withCounts : {true, false}) {
    for (const bool withRecord : {true, false}) {
      SCOPED_TRACE(std::to_string(withCounts) + std::to_string(withRecord));
      // Both arms are spelled as uint16_t to keep the result in that type; with plain integers it
      // would be an int, which braces refuse to narrow when it is not a constant.
      const TCompactRowHead head{.Result = withRecord ? std::uint16_t{0} : std::uint16_t{8706},
                                 .AfterLast = !withRecord,
                                 .RecNo = -5,
                                 .PhysicalRecNo = 1 << 30};
      const std::vector<std::uint8_t> row = CompactRow(head, withCounts ? &counts : nullptr, withRecord);
      EXPECT_EQ(row.size(), CompactRowHeadBytes + KeySize + (withCounts ? CompactRowCountsBytes : 0) +
                                (withRecord ? RecordSize : 0));
      TRowCounts read = before;
      const TCompactRow back = ReadCompactRow(row, KeySize, RecordSize, read);
      EXPECT_EQ(back.Head, head);
      EXPECT_EQ(back.HasCounts, withCounts);
      EXPECT_EQ(read, withCounts ? counts : before) << "counts not sent stay as they were";
      EXPECT_TRUE(std::ranges::equal(back.Bookmark, FullKey));
      EXPECT_TRUE(std::ranges::equal(back.Record, withRecord ? FullRecord : std::vector<std::uint8_t>{}));
    }
  }
}

TEST(RecordMessages, ACompactRowCutShortWithUnknownFlagsOrTooLongIsRefused) {
  const TRowCounts counts{.RecordCount = 3};
  const std::vector<std::uint8_t> good = CompactRow({.RecNo = 1}, &counts, true);
  // Each change is made to a fresh copy, so a case has its own damage and nothing from the others.
  const auto changed = [&](auto&& change) {
    std::vector<std::uint8_t> row = good;
    change(row);
    return row;
  };
  const auto firstBytes = [&](std::size_t n) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Row;
    // Set for each case so that the intended check is the one that refuses. The bookmark of 0xFFFF
    // bytes is read with a limit of 0xFFFF, which leaves the row's end as the only thing it
    // breaks.
    std::size_t MaxBookmark;
    // The last case keeps the good row and lowers this to 299, so its record of 300 bytes is one
    // too long.
    std::size_t MaxRecord;
  } cases[] = {
      {"an empty row", {}, KeySize, RecordSize},
      {"a head cut short", firstBytes(CompactRowHeadBytes - 1), KeySize, RecordSize},
      {"the counts cut short", firstBytes(CompactRowRecordAt(KeySize) + CompactRowCountsBytes - 1), KeySize,
       RecordSize},
      {"an unknown flag", changed([](auto& row) { row[2] |= 0x80; }), KeySize, RecordSize},
      {"a bookmark longer than the cursor's", changed([](auto& row) { StoreUInt16(row.data() + 11, KeySize + 1); }),
       KeySize, RecordSize},
      {"a bookmark past the row's end", changed([](auto& row) { StoreUInt16(row.data() + 11, 0xFFFF); }), 0xFFFF,
       RecordSize},
      {"a record longer than the cursor's", good, KeySize, RecordSize - 1},
  };
  for (const auto& c : cases) {
    TRowCounts read;
    EXPECT_EQ(EngineErrorCode([&] { ReadCompactRow(c.Row, c.MaxBookmark, c.MaxRecord, read); }),
              BRISEL_REMOTEINVREQUEST)
        << c.Name;
  }
}
