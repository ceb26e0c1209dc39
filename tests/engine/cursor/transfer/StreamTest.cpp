// Table streams: records saved from a cursor's current set and loaded into
// another table, in plain and record mode, with values converted between
// field types; hostile blocks, which are refused with the load's error
// texts and never read past their end; and a client's changes applied in
// server mode, each failure put to the server callback.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/transfer/TableStream.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/SafeObject.h"
#include "tests/engine/cursor/transfer/TransferTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// The order of the fields matters: FillBoxes gives its values by position, and N comes last so
// that a stream of this table ends in a two-byte value, which the conversion test below relies on.
std::vector<TFieldDefinition> BoxFields() {
  return {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
          MakeField("Notes", TDataType::Blob, TSubType::Memo), MakeField("Weight", TDataType::Float),
          MakeField("N", TDataType::SmallInt)};
}

// Three records that cover the ordinary and the edge values: one with every field set, its memo
// 700 bytes long; one with everything null but the ID; and one with an empty but non-null memo, a
// negative zero and the largest SmallInt.
void FillBoxes(TDataCursor& cursor) {
  TTransferDatabase::Append(
      cursor, {Int32Bytes(1), Bytes("first"), Bytes(std::string(700, 'm')), DoubleBytes(2.5), Int16Bytes(-3)});
  TTransferDatabase::Append(cursor, {Int32Bytes(2), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  TTransferDatabase::Append(cursor, {Int32Bytes(3), Bytes("third"), Bytes(""), DoubleBytes(-0.0), Int16Bytes(32767)});
}

// What sets two records apart when their field values are equal. Rows compares values only, so the
// plain and record modes are told apart by comparing these.
struct TRecordIdentity {
  std::int32_t RecordID;
  TMD5Digest Hash;
  friend bool operator==(const TRecordIdentity&, const TRecordIdentity&) = default;
};

// Walks the cursor's current set from its start, in its active order, and so moves the cursor. The
// walk ends at the first nonzero result of GetNextRecord, whether that is the end of the set or an
// error.
std::vector<TRecordIdentity> Identities(TDataCursor& cursor) {
  std::vector<TRecordIdentity> ids;
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) ids.push_back({cursor.GetRecordID(record), cursor.GetRecordHash(record)});
  return ids;
}

TEST(StreamTest, SavedRecordsLoadIntoAnEmptyTableInBothModes) {
  TTransferDatabase db;
  db.CreateTable("Boxes", BoxFields());
  TDataCursor& source = db.Open("Boxes");
  FillBoxes(source);
  // Deleted and re-added records make RecordIDs that a plain append would
  // not give again.
  TTransferDatabase::Append(source, {Int32Bytes(4)});
  TImage record(static_cast<std::size_t>(source.GetRecordSize()), 0);
  source.SetToBegin();
  ASSERT_EQ(source.GetNextRecord(record), 0);
  source.DeleteRecord(record, false);
  TTransferDatabase::Append(source, {Int32Bytes(1), Bytes("first again")});
  const auto rows = TTransferDatabase::Rows(source);

  // The event stays set on the source, so both saves below add to this one list. It is cleared
  // before the last load, whose exact contents are checked.
  std::vector<std::int32_t> progress;
  source.SetProgressEvent([&](std::int32_t percent) { progress.push_back(percent); });
  const std::vector<std::uint8_t> plain = source.SaveToStream(false, TStreamMode::Plain);
  EXPECT_EQ(progress.back(), 100);
  const std::vector<std::uint8_t> withRecords = source.SaveToStream(false, TStreamMode::Records);
  // The stream opens with the signature's MD5 digest, which takes 16 bytes, so the eight-byte
  // version starts at offset 16.
  EXPECT_EQ(LoadInt64(plain.data() + 16), StreamVersion);

  db.CreateTable("Plain", BoxFields());
  TDataCursor& plainCopy = db.Open("Plain");
  plainCopy.LoadFromStream(plain, false, false, TStreamMode::Plain);
  EXPECT_EQ(TTransferDatabase::Rows(plainCopy), rows);
  // The values came over, but a plain load appends new records, so the gaps left in the source's
  // RecordIDs by the delete and the re-add are not repeated.
  EXPECT_NE(Identities(plainCopy), Identities(source));

  db.CreateTable("Exact", BoxFields());
  TDataCursor& exactCopy = db.Open("Exact");
  exactCopy.LoadFromStream(withRecords, false, false, TStreamMode::Records);
  exactCopy.Resynchronize();
  EXPECT_EQ(TTransferDatabase::Rows(exactCopy), rows);
  // Record mode carries each record's RecordID and hash in a prefix before its values, so the copy
  // equals the source in these too, in the same order.
  EXPECT_EQ(Identities(exactCopy), Identities(source));
  // Keeping the stream's RecordIDs is a state of the cursor that must last no longer than the
  // load. The hostile blocks below check the same after loads that fail.
  EXPECT_FALSE(exactCopy.KeepRecordIDs());

  // Nothing to load: only the progress's end.
  progress.clear();
  exactCopy.SetProgressEvent([&](std::int32_t percent) { progress.push_back(percent); });
  exactCopy.LoadFromStream({}, false, false, TStreamMode::Plain);
  EXPECT_EQ(progress, std::vector<std::int32_t>{100});
}

TEST(StreamTest, FieldsMatchByNameAndConvertToTheTablesTypes) {
  TTransferDatabase db;
  db.CreateTable("Boxes", BoxFields());
  TDataCursor& source = db.Open("Boxes");
  FillBoxes(source);
  const std::vector<std::uint8_t> stream = source.SaveToStream(false, TStreamMode::Plain);

  // Other order, a wider string, and the last field wider than the stream's:
  // the last value of the block is shorter than the table's field.
  db.CreateTable("Wide",
                 {MakeField("Weight", TDataType::Float), MakeField("N", TDataType::Integer),
                  MakeField("Notes", TDataType::Blob, TSubType::Memo), MakeField("ID", TDataType::LargeInt),
                  MakeField("Name", TDataType::String, TSubType::None, 30), MakeField("Extra", TDataType::Integer)});
  TDataCursor& wide = db.Open("Wide");
  wide.LoadFromStream(stream, false, false, TStreamMode::Plain);
  const auto rows = TTransferDatabase::Rows(wide);
  ASSERT_EQ(rows.size(), 3u);
  // Values are in the order of the Wide table, not of the stream: the SmallInt -3 keeps its sign
  // as an Integer, the Integer 1 becomes a LargeInt, and Extra, which the stream does not have,
  // stays null.
  EXPECT_EQ(rows[0], (std::vector<TRaw>{DoubleBytes(2.5), Int32Bytes(-3), Bytes(std::string(700, 'm')), Int64Bytes(1),
                                        Bytes("first"), std::nullopt}));
  // This is the block's last value, two bytes in the stream and four in the table. A reader that
  // took the size from the table's field would ask for two bytes more than the block has.
  EXPECT_EQ(rows[2][1], Int32Bytes(32767));

  db.CreateTable("Lacking",
                 {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20)});
  TDataCursor& lacking = db.Open("Lacking");
  // The rule is not the same both ways: a table field missing from the stream is left null, as
  // Extra was above, but a stream field missing from the table, here Notes, Weight and N, refuses
  // the whole stream before a record is added.
  EXPECT_EQ(EngineErrorCode([&] { lacking.LoadFromStream(stream, false, false, TStreamMode::Plain); }),
            BRISEL_OUTOFRANGE);
  EXPECT_EQ(lacking.GetRecordCount(), 0);
}

TEST(StreamTest, StreamsOfTheDefaultSignatureLoadIntoEveryEngine) {
  TTransferDatabase plainEngine;
  TTransferDatabase otherEngine("OTHER SIGNATURE");
  for (TTransferDatabase* db : {&plainEngine, &otherEngine}) {
    db->CreateTable("Boxes", BoxFields());
    FillBoxes(db->Open("Boxes"));
  }
  const auto fromDefault = plainEngine.Cursors[0]->SaveToStream(false, TStreamMode::Plain);
  const auto fromOther = otherEngine.Cursors[0]->SaveToStream(false, TStreamMode::Plain);
  // The engine with its own signature accepts the default one besides, so its three records become
  // six. The other direction, checked next, is refused.
  otherEngine.Cursors[0]->LoadFromStream(fromDefault, false, false, TStreamMode::Plain);
  EXPECT_EQ(otherEngine.Cursors[0]->GetRecordCount(), 6);
  const EBriselEngineError error =
      RaisedEngineError([&] { plainEngine.Cursors[0]->LoadFromStream(fromOther, false, false, TStreamMode::Plain); });
  EXPECT_EQ(error.ErrorCode, BRISEL_LOADSTREAMERROR);
  EXPECT_EQ(error.Detail, StreamBadSignature);
}

// Blocks built byte by byte: a header of (ID integer, Name string(20), Notes
// BLOB) as a stream describes them, then records.
class TBlock {
 public:
  // The building methods append to Bytes and return the block itself, so a stream is written as
  // one chain in the order of its bytes. Nothing is checked here, which lets a case stop or go
  // wrong at any byte.
  TBlock& Raw(std::initializer_list<std::uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes);
    return *this;
  }
  TBlock& Raw(const std::vector<std::uint8_t>& bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  TBlock& Int16(std::uint16_t value) { return Raw(Int16Bytes(static_cast<std::int16_t>(value))); }
  TBlock& Int32(std::int32_t value) { return Raw(Int32Bytes(value)); }
  TBlock& Int64(std::int64_t value) { return Raw(Int64Bytes(value)); }
  // The digest of the default signature, which every engine accepts, so a block that starts with
  // it gets past the signature check and fails at the later place its case is about.
  TBlock& Signature() {
    const TMD5Digest digest = MD5DigestOfString(DefaultEngineSignature);
    return Raw(std::vector<std::uint8_t>(digest.begin(), digest.end()));
  }
  // One field description: a type byte, a two-byte size, a zero scale byte, a byte with the name's
  // length, then the name without a terminator. For "ID" that is 1 + 2 + 1 + 1 + 2 = 7 bytes. The
  // length byte limits names to 255 characters.
  TBlock& Field(TDataType type, std::uint16_t size, const std::string& name) {
    Raw({static_cast<std::uint8_t>(type)}).Int16(size).Raw({0, static_cast<std::uint8_t>(name.size())});
    return Raw(std::vector<std::uint8_t>(name.begin(), name.end()));
  }
  // The header of the three fields; nameSize is the Name field's physical size.
  TBlock& Header(std::uint16_t nameSize = 21, TDataType notesType = TDataType::Blob) {
    // The default of 21 for the name is the physical size of a string(20) field, one more than its
    // declared length. Notes is described with 8 bytes as a BLOB and with 4 as anything else,
    // which fits the Integer that one case passes.
    return Signature()
        .Int64(StreamVersion)
        .Int16(3)
        .Field(TDataType::Integer, 4, "ID")
        .Field(TDataType::String, nameSize, "Name")
        .Field(notesType, notesType == TDataType::Blob ? 8 : 4, "Notes");
  }
  // A sound plain-mode record for the default header. Each value follows a flag byte of 1, and the
  // BLOB has its length before its content, so the record takes 5 + 22 + 7 = 34 bytes. The name
  // fills all its 21 bytes and has no terminating zero.
  TBlock& Good(std::int32_t id) {
    return Raw({1}).Int32(id).Raw({1}).Raw(std::vector<std::uint8_t>(21, 'a')).Raw({1}).Int32(2).Raw({'h', 'i'});
  }

  // Within the class this name hides the helper function Bytes used elsewhere in the tests.
  // Callers copy the vector out of a temporary block in the same expression, before the block is
  // destroyed.
  std::vector<std::uint8_t> Bytes;
};

// Takes the bytes by value, so the caller's block keeps its length. The count must not be larger
// than the block.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t count) {
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
  return bytes;
}

// A block with the error text it must raise. RecordsLoaded is the number of sound records ahead of
// the bad one, which stay in the table: a failed load does not take them out again. Detail is a
// view and needs text that outlives the case.
struct THostileCase {
  const char* Name;
  std::vector<std::uint8_t> Block;
  std::string_view Detail;
  std::int32_t RecordsLoaded = 0;
  TStreamMode Mode = TStreamMode::Plain;
};

TEST(StreamTest, HostileBlocksAreRefusedWithTheirTextAfterTheSoundRecords) {
  // The cases go through a stream in reading order: signature, version, field count, descriptions,
  // then records. In a record a flag of 0 means null and no value follows, so {0, 0, 1} leaves ID
  // and Name null and puts the reader at the BLOB length of Notes. In the case without the last
  // flag, Good(1) is loaded, the second record gives ID 2 and a null Name, and the block ends
  // where the flag of Notes should be. One record is left, not two.
  std::vector<THostileCase> cases = {
      {"15 bytes of signature", Cut(TBlock().Signature().Bytes, 1), StreamBadSignature},
      {"a foreign signature", TBlock().Raw(std::vector<std::uint8_t>(16, 7)).Int64(StreamVersion).Int16(0).Bytes,
       StreamBadSignature},
      {"the signature alone", TBlock().Signature().Bytes, StreamBadVersion},
      {"a version beyond the reader's", TBlock().Signature().Int64(StreamVersion + 1).Int16(0).Bytes, StreamBadVersion},
      {"a negative version", TBlock().Signature().Int64(-42900).Int16(0).Bytes, StreamBadVersion},
      {"1025 fields", TBlock().Signature().Int64(StreamVersion).Int16(1025).Bytes, StreamBadFieldCount},
      {"a field count cut short", TBlock().Signature().Int64(StreamVersion).Raw({1}).Bytes, StreamBadFieldCount},
      {"a description cut in its name",
       TBlock().Signature().Int64(StreamVersion).Int16(1).Raw({6, 4, 0, 0, 5, 'I'}).Bytes, StreamBadFieldDefs},
      {"a description of no known type",
       TBlock().Signature().Int64(StreamVersion).Int16(1).Field(TDataType(99), 4, "ID").Bytes, StreamBadFieldDefs},
      {"a record without its last flag", TBlock().Header().Good(1).Raw({1}).Int32(2).Raw({0}).Bytes, StreamBadNullByte,
       1},
      {"a flag of 2", TBlock().Header().Raw({2}).Bytes, StreamBadNullByte},
      {"an integer cut short", TBlock().Header().Good(1).Raw({1, 9, 9}).Bytes, StreamBadValue, 1},
      {"a negative BLOB length", TBlock().Header().Good(1).Raw({0, 0, 1}).Int32(-1).Raw({'x'}).Bytes, StreamBadBlobSize,
       1},
      {"the most negative BLOB length", TBlock().Header().Raw({0, 0, 1}).Int32(INT_MIN).Bytes, StreamBadBlobSize},
      {"a BLOB length cut short", TBlock().Header().Raw({0, 0, 1, 5, 0}).Bytes, StreamBadBlobSize},
      {"a BLOB longer than the block", TBlock().Header().Raw({0, 0, 1}).Int32(3).Raw({'x', 'y'}).Bytes,
       StreamBadBlobValue},
      {"the largest BLOB length", TBlock().Header().Raw({0, 0, 1}).Int32(INT_MAX).Bytes, StreamBadBlobValue},
      {"a stream integer into the table's BLOB", TBlock().Header(21, TDataType::Integer).Raw({0, 0, 1}).Int32(5).Bytes,
       StreamBadValue},
      // The stream's Name is wider than the table's: what remains covers the
      // table's field but not the stream's.
      {"a value shorter than its stream field",
       TBlock().Header(41).Raw({0, 1}).Raw(std::vector<std::uint8_t>(25, 'b')).Bytes, StreamBadValue},
      {"a record prefix cut short", TBlock().Header().Int32(1).Int32(1).Bytes, StreamBadValue, 0, TStreamMode::Records},
  };
  for (const THostileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A database for each case, so the record count below is that of this load alone.
    TTransferDatabase db;
    db.CreateTable("Boxes",
                   {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
                    MakeField("Notes", TDataType::Blob, TSubType::Memo)});
    TDataCursor& cursor = db.Open("Boxes");
    const EBriselEngineError error = RaisedEngineError([&] { cursor.LoadFromStream(c.Block, false, false, c.Mode); });
    EXPECT_EQ(error.ErrorCode, BRISEL_LOADSTREAMERROR);
    EXPECT_EQ(error.Detail, c.Detail);
    cursor.Resynchronize();
    EXPECT_EQ(cursor.GetRecordCount(), c.RecordsLoaded);
    // The case in record mode fails inside a record's prefix, while RecordIDs are being kept. The
    // setting must be undone on that way out as well.
    EXPECT_FALSE(cursor.KeepRecordIDs());
  }
}

TEST(StreamTest, OldStreamsWithNarrowSizesAndNoHashLoadInRecordMode) {
  TTransferDatabase db;
  db.CreateTable("Boxes",
                 {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20)});
  TDataCursor& cursor = db.Open("Boxes");
  TBlock block;
  // In this old version a description gives the size in one byte, so four bytes stand before each
  // name where TBlock::Field writes five. Name is 6 bytes wide here against the table's 21.
  block.Signature().Int64(40100).Int16(2).Raw({6, 4, 0, 2, 'I', 'D'}).Raw({1, 6, 0, 4, 'N', 'a', 'm', 'e'});
  // The old prefix is a record number (7), a RecordID (41) and a status byte (0), with no hash
  // between the last two. Then come the flagged values: 12 for the ID, and "old" padded with zeros
  // to the 6 bytes its description gives.
  block.Int32(7).Int32(41).Raw({0}).Raw({1}).Int32(12).Raw({1, 'o', 'l', 'd', 0, 0, 0});
  cursor.LoadFromStream(block.Bytes, false, false, TStreamMode::Records);
  cursor.Resynchronize();
  const auto rows = TTransferDatabase::Rows(cursor);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<TRaw>{Int32Bytes(12), Bytes("old")}));
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(cursor.GetRecordID(record), 41);
  // The stream had no hash to take over, so the load has to compute it from the values. Otherwise
  // later comparisons against this record's hash would fail.
  EXPECT_EQ(cursor.GetRecordHash(record), cursor.CalcRecordHash(record));
}

// ---------------------------------------------------------------------------
// Server mode

std::vector<TFieldDefinition> TagFields() {
  // ServerBlock writes an ID and a name for each change and describes fields 1 and 2, so these two
  // fields and their order must stay in step with it.
  return {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20)};
}

// A server-mode change: the record it names (0 for a new one), its status
// and its values. A stale change carries a hash the record no longer has
// (another changed it since the client read it); any other change the
// hash its record has.
struct TChange {
  std::int32_t RecordNo;
  std::uint8_t Status;
  std::int32_t Id;
  std::string Name;
  bool Stale = false;
};

// Each record's hash as a client reads it, by record number.
std::map<std::int32_t, TMD5Digest> ClientHashes(TTransferDatabase& db) {
  // Reads through a cursor of its own, so the index, filters and position of the cursor under test
  // are left alone. Record order reaches every record of the table, even those a filter on the
  // other cursor hides.
  TDataCursor& client = db.Open("Tags");
  client.SetIndexNumber(TDataCursor::RecordOrder);
  std::map<std::int32_t, TMD5Digest> hashes;
  TImage record(static_cast<std::size_t>(client.GetRecordSize()), 0);
  client.SetToBegin();
  while (client.GetNextRecord(record) == 0) hashes[client.GetPhysicalRecNo()] = client.GetRecordHash(record);
  return hashes;
}

// Builds a server-mode stream as a client would send it. Each change is a 25-byte prefix, made of
// the record number (4), RecordID (4), hash (16) and status (1), followed by the two flagged
// values. The hashes are read when the block is built, so a change made to the table between this
// call and the load would make the block stale.
std::vector<std::uint8_t> ServerBlock(TTransferDatabase& db, TDataCursor& cursor, const std::vector<TChange>& changes) {
  const std::map<std::int32_t, TMD5Digest> hashes = ClientHashes(db);
  std::vector<TStreamField> fields;
  for (std::int32_t fieldNo = 1; fieldNo <= 2; ++fieldNo) {
    const TFieldDefinition& def = cursor.GetFieldDef(fieldNo);
    fields.push_back({static_cast<std::uint8_t>(def.DataType), def.PhysicalSize, def.PhysicalScale, def.FieldName});
  }
  std::vector<std::uint8_t> block;
  // The engine's own digest and the table's own definitions are written, so neither the signature
  // check nor a type conversion can be the reason a change fails.
  WriteStreamHeader(block, cursor.Engine().SignatureDigest(), fields);
  for (const TChange& change : changes) {
    const TImage number = Int32Bytes(change.RecordNo);
    block.insert(block.end(), number.begin(), number.end());
    block.insert(block.end(), 4, 0);
    TMD5Digest hash{};
    // The hash stays all zeros for a new record, for a number the table does not have and for a
    // stale change. Only a change to an existing record read in time gets the hash that matches.
    if (const auto found = hashes.find(change.RecordNo); found != hashes.end() && !change.Stale) hash = found->second;
    block.insert(block.end(), hash.begin(), hash.end());
    block.push_back(change.Status);
    const TImage id = Int32Bytes(change.Id);
    block.push_back(1);
    block.insert(block.end(), id.begin(), id.end());
    // A string value takes its field's whole physical size in the stream, with zeros after the
    // text. The name is copied without a length check, so a test's name must fit that size.
    std::vector<std::uint8_t> name(fields[1].Size, 0);
    std::copy(change.Name.begin(), change.Name.end(), name.begin());
    block.push_back(1);
    block.insert(block.end(), name.begin(), name.end());
  }
  return block;
}

std::vector<std::vector<TRaw>> TagRows(const std::vector<std::pair<std::int32_t, std::string>>& rows) {
  std::vector<std::vector<TRaw>> out;
  for (const auto& [id, name] : rows) out.push_back({Int32Bytes(id), Bytes(name)});
  return out;
}

// The rows in ID order, through the unique index (so that a change that
// left the index behind the records shows).
std::vector<std::vector<TRaw>> RowsById(TDataCursor& cursor) {
  // Leaves ById active on the cursor. A test that goes on to address records by number has to
  // switch back to record order first.
  cursor.SetIndexName("ById");
  return TTransferDatabase::Rows(cursor);
}

// Tags 1 "a", 2 "b", 3 "c" in records 1-3, unique by ID.
TDataCursor& OpenTags(TTransferDatabase& db) {
  // The unique key on field 1 is what makes a second record with the same ID fail with
  // BRISEL_KEYVIOL. The tests below name records by number, so they depend on the order in which
  // the three tags are appended.
  TIndexDefinition byId;
  byId.IndexName = "ById";
  byId.Unique = true;
  byId.KeyFieldCount = 1;
  byId.KeySize = static_cast<std::uint16_t>(FieldKeySize(TagFields()[0]) + 1);
  byId.KeyFields[0] = 1;
  db.CreateTable("Tags", TagFields(), {byId});
  TDataCursor& cursor = db.Open("Tags");
  for (const auto& [id, name] : std::vector<std::pair<std::int32_t, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}})
    TTransferDatabase::Append(cursor, {Int32Bytes(id), Bytes(name)});
  return cursor;
}

// Gives 0 both for an empty span, which is how the callback is told there is no current record,
// and for a null ID. The tests use no tag with ID 0, so 0 can stand for "none".
std::int32_t IdOf(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  if (record.empty()) return 0;
  TImage value(4, 0);
  bool isNull = true;
  cursor.GetField(1, record, isNull, value);
  return isNull ? 0 : LoadInt32(value.data());
}

TEST(StreamTest, ServerModeInsertsDeletesAndModifiesByRecordNumber) {
  TTransferDatabase db;
  TDataCursor& cursor = OpenTags(db);
  // Taken before the load, since the RecordID of the third record is compared with it afterwards.
  const std::vector<TRecordIdentity> before = Identities(cursor);
  // Number 0 with status 0 inserts tag 4. Number 0 with a deleted status leaves no trace, as the
  // record never reached the table. The other three name records that exist: 2 is deleted, 3 gets
  // a new ID and name, and 1 only a new name.
  cursor.LoadFromStream(ServerBlock(db, cursor,
                                    {{0, 0, 4, "new"},
                                     {0, RecordStatus::Deleted, 5, "never"},
                                     {2, RecordStatus::Deleted, 2, "b"},
                                     {3, RecordStatus::PrivateLive, 30, "changed"},
                                     {1, RecordStatus::Live, 1, "kept"}}),
                        false, false, TStreamMode::Server);
  EXPECT_EQ(RowsById(cursor), TagRows({{1, "kept"}, {4, "new"}, {30, "changed"}}));
  // A replaced record stays the one it was: its RecordID, its number, its
  // status live; its hash follows its values.
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  const TImage third = Int32Bytes(3);
  // In record order a bookmark is the four bytes of the record number, so the switch from ById
  // just above has to come first.
  ASSERT_TRUE(cursor.SetToBookmark(third, false, false));
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 3);
  EXPECT_EQ(cursor.GetRecordID(record), before[2].RecordID);
  EXPECT_EQ(cursor.GetRecordStatus(record), RecordStatus::Live);
  EXPECT_EQ(cursor.GetRecordHash(record), cursor.CalcRecordHash(record));
  // Checks the three records of OpenTags and one number beyond them: the load must release each
  // lock it takes, also when all changes succeed.
  for (std::int32_t recordNo = 1; recordNo <= 4; ++recordNo) EXPECT_FALSE(cursor.Table()->IsRecordLocked(recordNo));
}

// Changes that fail once, each with the error and the table's current
// record the server callback is to see.
struct TFailingChange {
  // Current is the record that the change names, not one it collides with. The duplicate modify of
  // record 3 to ID 1 therefore expects 3, while an insert, which names no record, expects 0.
  const char* What;
  TChange Change;
  TServerRecordKind Kind;
  std::uint16_t Code;
  std::int32_t CurrentId;  // 0: no current record
};

// The two stale changes differ from good ones only in their hash. The duplicate modify has the
// right hash and fails later, at the unique index. Numbers 8 and 9 are beyond the three records,
// so there is nothing to compare a hash with.
const TFailingChange FailingChanges[] = {
    {"duplicate insert", {0, 0, 1, "dup"}, TServerRecordKind::Insert, BRISEL_KEYVIOL, 0},
    {"modify past the file", {9, 2, 7, "gone"}, TServerRecordKind::Modify, BRISEL_RECNOTFOUND, 0},
    {"delete past the file", {8, RecordStatus::Deleted, 8, ""}, TServerRecordKind::Delete, BRISEL_RECNOTFOUND, 0},
    {"stale modify", {2, 2, 20, "mine", true}, TServerRecordKind::Modify, BRISEL_KEYORRECDELETED, 2},
    {"stale delete", {3, RecordStatus::Deleted, 3, "c", true}, TServerRecordKind::Delete, BRISEL_KEYORRECDELETED, 3},
    {"duplicate modify", {3, 2, 1, "dup"}, TServerRecordKind::Modify, BRISEL_KEYVIOL, 3},
};

TEST(StreamTest, ServerModeAsksTheCallbackAboutEachFailedRecordAndFollowsItsAnswer) {
  struct TCase {
    const char* What;
    int Answer;
    bool Raises;
    bool NextApplied;  // the good insert of ID 6 after the failing change
  };
  const TCase cases[] = {
      {"raise", ServerAnswer::Raise, true, false},
      {"abort", ServerAnswer::Abort, false, false},
      {"skip", 7, false, true},
  };
  // Each of the six failures meets each of the three answers, 18 runs in all, every one with a new
  // database because the good insert may change the table.
  for (const TFailingChange& failing : FailingChanges) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", " + failing.What);
      TTransferDatabase db;
      TDataCursor& cursor = OpenTags(db);
      std::vector<TServerRecordKind> asked;
      std::vector<std::uint16_t> errors;
      // The checks run inside the callback, as the record and the current record are handed over
      // there. Both are laid out as table records, so IdOf can read the ID from either one.
      cursor.Transfer().SetServerCallback([&](std::int32_t recordNo, std::vector<std::uint8_t>& record,
                                              TServerRecordKind kind, const EBriselEngineError& error,
                                              std::span<const std::uint8_t> current) {
        EXPECT_EQ(recordNo, failing.Change.RecordNo);
        EXPECT_EQ(IdOf(cursor, record), failing.Change.Id);
        EXPECT_EQ(IdOf(cursor, current), failing.CurrentId);
        asked.push_back(kind);
        errors.push_back(static_cast<std::uint16_t>(error.ErrorCode));
        return c.Answer;
      });
      // The good insert comes after the failing change, so its presence in the table shows whether
      // the load went on.
      const std::vector<std::uint8_t> block = ServerBlock(db, cursor, {failing.Change, {0, 0, 6, "next"}});
      const auto load = [&] { cursor.LoadFromStream(block, false, false, TStreamMode::Server); };
      if (c.Raises)
        EXPECT_EQ(EngineErrorCode(load), failing.Code);
      else
        load();
      // One question and no more: the failing change is not tried again after any of these
      // answers, and the good insert raises none.
      EXPECT_EQ(asked, std::vector<TServerRecordKind>{failing.Kind});
      EXPECT_EQ(errors, std::vector<std::uint16_t>{failing.Code});
      std::vector<std::pair<std::int32_t, std::string>> rows = {{1, "a"}, {2, "b"}, {3, "c"}};
      // Raise and Abort both stop before the second change. They differ only in that Abort returns
      // without an error.
      if (c.NextApplied) rows.emplace_back(6, "next");
      EXPECT_EQ(RowsById(cursor), TagRows(rows));
      // A failed change leaves no record locked behind it.
      for (std::int32_t recordNo = 1; recordNo <= 4; ++recordNo) EXPECT_FALSE(cursor.Table()->IsRecordLocked(recordNo));
    }
  }
}

TEST(StreamTest, ServerModeRetriesWithTheRecordTheCallbackCorrected) {
  struct TCase {
    const char* What;
    TChange Change;
    // The client's correction, from its record and the table's current one.
    std::function<void(TDataCursor&, std::vector<std::uint8_t>&, std::span<const std::uint8_t>)> Correct;
    std::vector<std::pair<std::int32_t, std::string>> Rows;
  };
  const TCase cases[] = {
      {"another ID for a duplicate insert",
       {0, 0, 2, "dup"},
       [](TDataCursor& cursor, std::vector<std::uint8_t>& record, std::span<const std::uint8_t>) {
         // The callback gets the record by reference and edits it in place. Retry then applies the
         // edited record, so the insert goes in with ID 10 and no longer collides with tag 2.
         const TImage id = Int32Bytes(10);
         cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(id));
       },
       {{1, "a"}, {2, "b"}, {3, "c"}, {10, "dup"}}},
      {"a stale modify made over the record as it is now",
       {2, 2, 20, "mine", true},
       [](TDataCursor& cursor, std::vector<std::uint8_t>& record, std::span<const std::uint8_t> current) {
         // Taking over the current record's hash says that the client has now seen that state. The
         // client's values are kept, so record 2 turns from tag 2 "b" into tag 20 "mine".
         cursor.SetRecordHash(record, cursor.GetRecordHash(current));
       },
       {{1, "a"}, {3, "c"}, {20, "mine"}}},
      {"a stale delete of the record as it is now",
       {3, RecordStatus::Deleted, 3, "c", true},
       [](TDataCursor& cursor, std::vector<std::uint8_t>& record, std::span<const std::uint8_t> current) {
         cursor.SetRecordHash(record, cursor.GetRecordHash(current));
       },
       {{1, "a"}, {2, "b"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTransferDatabase db;
    TDataCursor& cursor = OpenTags(db);
    int calls = 0;
    cursor.Transfer().SetServerCallback([&](std::int32_t, std::vector<std::uint8_t>& record, TServerRecordKind,
                                            const EBriselEngineError&, std::span<const std::uint8_t> current) {
      ++calls;
      c.Correct(cursor, record, current);
      return ServerAnswer::Retry;
    });
    cursor.LoadFromStream(ServerBlock(db, cursor, {c.Change}), false, false, TStreamMode::Server);
    // The callback answers Retry every time, so a single call shows that the second attempt went
    // through.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(RowsById(cursor), TagRows(c.Rows));
  }
}

TEST(StreamTest, ServerModeAsksAboutARecordAnotherProcessHoldsLocked) {
  TTransferDatabase db;
  TDataCursor& cursor = OpenTags(db);
  THeldChild holder([&] {
    // The cursor is not deleted here, because the lock of its edit must outlast this function. The
    // child process holds it until it is released.
    auto* other = new TDataCursor(DirectoryOfNewProcess(db.Folder.Path), false);
    other->SetTableName("Tags");
    other->OpenCursor(false, false);
    // An edit of record 2 begun there, as a client's.
    other->SetIndexNumber(TDataCursor::RecordOrder);
    const TImage second = Int32Bytes(2);
    TImage record(static_cast<std::size_t>(other->GetRecordSize()), 0);
    // The record is read first and then fetched again with the second argument true, which begins
    // the edit. The last test makes sure the lock is really there, as without it the load below
    // would meet no conflict.
    return other->SetToBookmark(second, false, false) && other->GetCurrentRecord(record, false) == 0 &&
           other->GetCurrentRecord(record, true) == 0 && other->Table()->IsRecordLocked(2);
  });
  ASSERT_TRUE(holder.Succeeded());
  std::vector<std::uint16_t> errors;
  std::vector<std::int32_t> currentIds;
  cursor.Transfer().SetServerCallback([&](std::int32_t, std::vector<std::uint8_t>&, TServerRecordKind kind,
                                          const EBriselEngineError& error, std::span<const std::uint8_t> current) {
    EXPECT_EQ(kind, TServerRecordKind::Modify);
    errors.push_back(static_cast<std::uint16_t>(error.ErrorCode));
    currentIds.push_back(IdOf(cursor, current));
    return 7;
  });
  // The locked record comes first and a free one second, so the test also shows that one lock does
  // not hold up the rest of the block.
  const std::vector<TChange> changes = {{2, 2, 20, "mine"}, {3, RecordStatus::Deleted, 3, "c"}};
  cursor.LoadFromStream(ServerBlock(db, cursor, changes), false, false, TStreamMode::Server);
  EXPECT_EQ(errors, std::vector<std::uint16_t>{BRISEL_RECLOCKFAILED});
  // The lock keeps the record from being changed, not from being read: the callback still gets its
  // current state.
  EXPECT_EQ(currentIds, std::vector<std::int32_t>{2});
  EXPECT_EQ(RowsById(cursor), TagRows({{1, "a"}, {2, "b"}}));

  // Once the other process is gone, the skipped change goes through.
  ASSERT_TRUE(holder.Release());
  // The block is built again with freshly read hashes. The callback is still set, so the unchanged
  // size of errors shows that this time it was not asked.
  cursor.LoadFromStream(ServerBlock(db, cursor, {changes[0]}), false, false, TStreamMode::Server);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(RowsById(cursor), TagRows({{1, "a"}, {20, "mine"}}));
}

TEST(StreamTest, ServerModeSeesEveryRecordAndPutsTheIndexAndFiltersBack) {
  TTransferDatabase db;
  TDataCursor& cursor = OpenTags(db);
  cursor.SetIndexName("ById");
  TFilter& filter = cursor.AddFilter(nullptr, "ID = 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&filter);
  // Read after ById is made active, since this is the value the cursor must return to after each
  // load and save. In between, server mode has to find records by number.
  const std::uint8_t index = cursor.Keys().ActiveIndex();
  // Record 3 is hidden by the filter; the change reaches it all the same.
  cursor.LoadFromStream(ServerBlock(db, cursor, {{3, 2, 3, "seen"}}), false, false, TStreamMode::Server);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), index);
  EXPECT_TRUE(filter.Active);
  EXPECT_EQ(TTransferDatabase::Rows(cursor), TagRows({{1, "a"}}));
  // Also after a load that fails.
  EXPECT_EQ(EngineErrorCode([&] {
              cursor.LoadFromStream(ServerBlock(db, cursor, {{0, 0, 1, "dup"}}), false, false, TStreamMode::Server);
            }),
            BRISEL_KEYVIOL);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), index);
  EXPECT_TRUE(filter.Active);
  cursor.DeactivateFilter(&filter);
  EXPECT_EQ(TTransferDatabase::Rows(cursor), TagRows({{1, "a"}, {2, "b"}, {3, "seen"}}));

  // Saved in server mode: only records of nonzero status, with the prefix,
  // whatever the filter shows.
  cursor.ActivateFilter(&filter);
  // Record 3 was modified by the load above and is still not in this stream, because a replaced
  // record goes back to live status. All that is saved is the header.
  const std::vector<std::uint8_t> none = cursor.SaveToStream(false, TStreamMode::Server);
  TStreamReader reader(none);
  TStreamHeader header;
  // ReadStreamHeader returns the text of what is wrong with the header, so an empty result means
  // it was read.
  EXPECT_TRUE(ReadStreamHeader(reader, cursor.Engine().SignatureDigest(), header).empty());
  EXPECT_TRUE(reader.AtEnd());
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // The filter is turned off to delete the first record in ID order, which is tag 1 in record 1,
  // and on again before the save, so that the save runs under an active filter.
  cursor.DeactivateFilter(&filter);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, false);
  cursor.ActivateFilter(&filter);
  const std::vector<std::uint8_t> deleted = cursor.SaveToStream(false, TStreamMode::Server);
  TStreamReader again(deleted);
  ASSERT_TRUE(ReadStreamHeader(again, cursor.Engine().SignatureDigest(), header).empty());
  std::int32_t recordNo = 0;
  std::span<const std::uint8_t> skippedBytes;
  std::uint8_t status = 0;
  ASSERT_TRUE(again.TakeInt32(recordNo));
  // The prefix has to be read in the order it is written: the record number, then the RecordID and
  // the hash, skipped here as one piece of 4 + 16 bytes, and last the status.
  ASSERT_TRUE(again.Take(4 + sizeof(TMD5Digest), skippedBytes));
  ASSERT_TRUE(again.TakeByte(status));
  EXPECT_EQ(recordNo, 1);
  EXPECT_EQ(status, RecordStatus::Deleted);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), index);
  EXPECT_TRUE(filter.Active);
}

}  // namespace
}  // namespace brisel
