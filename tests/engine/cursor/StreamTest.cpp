// Table streams: records saved from a cursor's current set and loaded into
// another table, in plain and record mode, with values converted between
// field types; and hostile blocks, which are refused with the load's error
// texts and never read past their end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/transfer/TableStream.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/SafeObject.h"
#include "tests/engine/cursor/TransferTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

// The order matters: FillBoxes appends its values by position. N stands last and is a small
// integer, so the final record's N, two bytes long, ends a plain stream, which the conversion test
// relies on.
std::vector<TFieldDefinition> BoxFields() {
  return {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
          MakeField("Notes", TDataType::Blob, TSubType::Memo), MakeField("Weight", TDataType::Float),
          MakeField("N", TDataType::SmallInt)};
}

// Three records for three situations: every field filled, with a BLOB of 700 bytes; everything but
// the ID null; and values at the edge.
void FillBoxes(TDataCursor& cursor) {
  TTransferDatabase::Append(
      cursor, {Int32Bytes(1), Bytes("first"), Bytes(std::string(700, 'm')), DoubleBytes(2.5), Int16Bytes(-3)});
  TTransferDatabase::Append(cursor, {Int32Bytes(2), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // The empty memo is not null, and a stream must keep the two apart. The largest 16-bit value and
  // the negative zero are compared as bytes, so a lost sign, which a comparison of doubles would
  // let pass, shows up.
  TTransferDatabase::Append(cursor, {Int32Bytes(3), Bytes("third"), Bytes(""), DoubleBytes(-0.0), Int16Bytes(32767)});
}

// What record mode carries over and plain mode does not. Two records with equal field values can
// still differ here.
struct TRecordIdentity {
  std::int32_t RecordID;
  TMD5Digest Hash;
  friend bool operator==(const TRecordIdentity&, const TRecordIdentity&) = default;
};

// Reads from the start until GetNextRecord returns something other than 0, in the cursor's current
// order, and leaves the cursor moved. The cursor must be open, since the buffer takes its size
// from GetRecordSize.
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
  // Deletes the first record and then appends another with ID 1. After five appends and one delete
  // the source holds four records, and their RecordIDs have a gap that the plain copy cannot
  // reproduce; the EXPECT_NE on the identities rests on that.
  TImage record(static_cast<std::size_t>(source.GetRecordSize()), 0);
  source.SetToBegin();
  ASSERT_EQ(source.GetNextRecord(record), 0);
  source.DeleteRecord(record, false);
  TTransferDatabase::Append(source, {Int32Bytes(1), Bytes("first again")});
  const auto rows = TTransferDatabase::Rows(source);

  std::vector<std::int32_t> progress;
  // The event stays set on the source and writes into the local vector, so the vector has to
  // outlive both saves.
  source.SetProgressEvent([&](std::int32_t percent) { progress.push_back(percent); });
  const std::vector<std::uint8_t> plain = source.SaveToStream(false, TStreamMode::Plain);
  EXPECT_EQ(progress.back(), 100);
  const std::vector<std::uint8_t> withRecords = source.SaveToStream(false, TStreamMode::Records);
  // The version comes after the 16 bytes of the MD5 signature, hence offset 16; the field count
  // follows it at 24.
  EXPECT_EQ(LoadInt64(plain.data() + 16), StreamVersion);

  db.CreateTable("Plain", BoxFields());
  TDataCursor& plainCopy = db.Open("Plain");
  plainCopy.LoadFromStream(plain, false, false, TStreamMode::Plain);
  EXPECT_EQ(TTransferDatabase::Rows(plainCopy), rows);
  EXPECT_NE(Identities(plainCopy), Identities(source));

  db.CreateTable("Exact", BoxFields());
  TDataCursor& exactCopy = db.Open("Exact");
  exactCopy.LoadFromStream(withRecords, false, false, TStreamMode::Records);
  exactCopy.Resynchronize();
  EXPECT_EQ(TTransferDatabase::Rows(exactCopy), rows);
  EXPECT_EQ(Identities(exactCopy), Identities(source));
  // Record mode must not stay switched on in the cursor once the load has returned.
  EXPECT_FALSE(exactCopy.KeepRecordIDs());

  // Nothing to load: only the progress's end.
  progress.clear();
  exactCopy.SetProgressEvent([&](std::int32_t percent) { progress.push_back(percent); });
  exactCopy.LoadFromStream({}, false, false, TStreamMode::Plain);
  // Compares the whole vector, so an empty stream has to report 100 exactly once, with no other
  // percentage before it.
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
  // The stream has ID, Name, Notes, Weight, N; the table starts with Weight and N. Only matching
  // by name brings each value to its place, and the expected rows below are in the table's order.
  wide.LoadFromStream(stream, false, false, TStreamMode::Plain);
  const auto rows = TTransferDatabase::Rows(wide);
  ASSERT_EQ(rows.size(), 3u);
  // -3 grows from two bytes to four and keeps its sign, ID 1 becomes eight bytes, and Extra, which
  // the stream does not have, stays null.
  EXPECT_EQ(rows[0], (std::vector<TRaw>{DoubleBytes(2.5), Int32Bytes(-3), Bytes(std::string(700, 'm')), Int64Bytes(1),
                                        Bytes("first"), std::nullopt}));
  // This value is the last two bytes of the block, while the table's field takes four: copying by
  // the table's size would read past the end.
  EXPECT_EQ(rows[2][1], Int32Bytes(32767));

  db.CreateTable("Lacking",
                 {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20)});
  TDataCursor& lacking = db.Open("Lacking");
  // Notes, Weight and N of the stream have no field in this table. The load refuses that as a
  // whole, before the first record, so the count stays 0.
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
  // A load appends: the three records already there and three from the stream make 6. The reverse
  // direction fails, because the default engine does not accept the other signature.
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
  // Every builder method returns the block itself, so that a case reads as one chain in stream
  // order. A braced list of byte values takes this overload and not the vector one.
  TBlock& Raw(std::initializer_list<std::uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes);
    return *this;
  }
  TBlock& Raw(const std::vector<std::uint8_t>& bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Takes an unsigned value because sizes and counts are written with it; the cast keeps the 16
  // bits as they are.
  TBlock& Int16(std::uint16_t value) { return Raw(Int16Bytes(static_cast<std::int16_t>(value))); }
  TBlock& Int32(std::int32_t value) { return Raw(Int32Bytes(value)); }
  TBlock& Int64(std::int64_t value) { return Raw(Int64Bytes(value)); }
  // The digest of the default signature, 16 bytes, which an engine with any other signature
  // accepts too, so a case fails for its own defect and not for the signature.
  TBlock& Signature() {
    const TMD5Digest digest = MD5DigestOfString(DefaultEngineSignature);
    return Raw(std::vector<std::uint8_t>(digest.begin(), digest.end()));
  }
  // Writes the type in one byte, the size in two, a zero byte, the name's length in one byte and
  // then the name: 5 bytes plus the name, so "ID" takes 7. The one-byte length limits a name to
  // 255 characters.
  TBlock& Field(TDataType type, std::uint16_t size, const std::string& name) {
    Raw({static_cast<std::uint8_t>(type)}).Int16(size).Raw({0, static_cast<std::uint8_t>(name.size())});
    return Raw(std::vector<std::uint8_t>(name.begin(), name.end()));
  }
  // The header of the three fields; nameSize is the Name field's physical size.
  TBlock& Header(std::uint16_t nameSize = 21, TDataType notesType = TDataType::Blob) {
    // With the default arguments this is 52 bytes: 16 of signature, 8 of version, 2 of field count
    // and descriptions of 7, 9 and 10 bytes. A Name of 20 characters has a physical size of 21.
    return Signature()
        .Int64(StreamVersion)
        .Int16(3)
        .Field(TDataType::Integer, 4, "ID")
        .Field(TDataType::String, nameSize, "Name")
        .Field(notesType, notesType == TDataType::Blob ? 8 : 4, "Notes");
  }
  TBlock& Good(std::int32_t id) {
    // A sound record of 34 bytes. Each value follows a flag byte of 1 (a 0 means null, with no
    // bytes after it): 4 bytes of ID, 21 of Name, and for the BLOB its length 2 and then "hi".
    return Raw({1}).Int32(id).Raw({1}).Raw(std::vector<std::uint8_t>(21, 'a')).Raw({1}).Int32(2).Raw({'h', 'i'});
  }

  std::vector<std::uint8_t> Bytes;
};

// Works on its own copy and takes the bytes off the end; count must not be greater than the
// block's size.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t count) {
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
  return bytes;
}

// Detail is only a view, so it has to point to text that outlives the table, such as the Stream...
// constants. RecordsLoaded counts the sound records before the defect, which stay in the table.
struct THostileCase {
  const char* Name;
  std::vector<std::uint8_t> Block;
  std::string_view Detail;
  std::int32_t RecordsLoaded = 0;
  TStreamMode Mode = TStreamMode::Plain;
};

TEST(StreamTest, HostileBlocksAreRefusedWithTheirTextAfterTheSoundRecords) {
  // The cases follow the order of reading: signature, version, field count, descriptions, then
  // flags, values and BLOBs. The cuts are exact. In "a record without its last flag" the second
  // record ends after its null Name, so one record is loaded. With a Name of 41 bytes in the
  // stream, the 25 that remain would fill the table's 21 but not the stream's field. INT_MAX as a
  // BLOB length would overflow a 32-bit sum of position and length.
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
    // A new database for each case, so the record count below holds only what this block loaded.
    TTransferDatabase db;
    db.CreateTable("Boxes",
                   {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
                    MakeField("Notes", TDataType::Blob, TSubType::Memo)});
    TDataCursor& cursor = db.Open("Boxes");
    const EBriselEngineError error = RaisedEngineError([&] { cursor.LoadFromStream(c.Block, false, false, c.Mode); });
    EXPECT_EQ(error.ErrorCode, BRISEL_LOADSTREAMERROR);
    EXPECT_EQ(error.Detail, c.Detail);
    // The cursor is brought up to date with the table first, because the load broke off in the
    // middle.
    cursor.Resynchronize();
    EXPECT_EQ(cursor.GetRecordCount(), c.RecordsLoaded);
    // The record-mode case breaks off within a record's prefix, so this shows that the flag is
    // reset on the error path too.
    EXPECT_FALSE(cursor.KeepRecordIDs());
  }
}

TEST(StreamTest, OldStreamsWithNarrowSizesAndNoHashLoadInRecordMode) {
  TTransferDatabase db;
  db.CreateTable("Boxes",
                 {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20)});
  TDataCursor& cursor = db.Open("Boxes");
  TBlock block;
  // The older description has one byte for the size where TBlock::Field writes two: 6, 4, 0, 2 and
  // then "ID". Name has a size of 6 here, narrower than the table's 21.
  block.Signature().Int64(40100).Int16(2).Raw({6, 4, 0, 2, 'I', 'D'}).Raw({1, 6, 0, 4, 'N', 'a', 'm', 'e'});
  // The record's prefix is two integers and one byte, 9 bytes with no hash among them. The second
  // integer, 41, is the RecordID expected below. Name fills its 6 bytes with "old" and three
  // zeros, and the zeros do not become part of the value.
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
  // The stream brought no hash, so the one stored must be the hash calculated from the loaded
  // record.
  EXPECT_EQ(cursor.GetRecordHash(record), cursor.CalcRecordHash(record));
}

}  // namespace
}  // namespace brisel
