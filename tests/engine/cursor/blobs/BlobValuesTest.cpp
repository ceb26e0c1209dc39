// BLOB values in expressions: what a filter and a calculated field read
// from a memo or a binary BLOB of a record, stored in the table or still
// open and unposted in the caller's record buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr std::int32_t Notes = 5;
constexpr std::int32_t Photo = 6;
constexpr std::int32_t Packed = 7;
constexpr std::uint8_t ReadWrite = 2;

// The people with a memo, a binary BLOB and a compressed memo; 64-byte
// BLOB blocks (46 data bytes), so that short values already take chains of
// several blocks.
TTableCreateParams BlobParams() {
  TTableCreateParams params = PeopleTableParams();
  std::vector<TFieldDefinition> fields = PeopleFields();
  fields.push_back(MakeField("Notes", TDataType::Blob, TSubType::Memo));
  fields.push_back(MakeField("Photo", TDataType::Blob, TSubType::None));
  TFieldDefinition packed = MakeField("Packed", TDataType::Blob, TSubType::Memo);
  packed.Compression = 6;
  fields.push_back(packed);
  params.Fields = Numbered(std::move(fields));
  params.BlobBlockSize = 64;
  return params;
}

TImage Bytes(std::string_view text) { return TImage(text.begin(), text.end()); }

// Binary bytes with zeros in them, different from block to block.
TImage Binary(std::size_t n) {
  TImage bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 46) % 251);
  return bytes;
}

// Text that compresses well, long enough for several blocks.
std::string Prose(std::size_t n) {
  static const std::string words = "the archive keeps every box of letters in order of arrival ";
  std::string text;
  while (text.size() < n) text += words;
  text.resize(n);
  return text;
}

// Opens record's field read-write and makes value its whole content.
void WriteBlob(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, const TImage& value) {
  cursor.OpenBlob(fieldNo, record, {}, ReadWrite);
  cursor.TruncateBlob(fieldNo, record, false, 0);
  if (!value.empty()) cursor.PutBlob(fieldNo, record, false, value, 0);
}

// Inserts person id with the given BLOB values (nullopt: left null) and
// frees the openings.
void InsertPerson(TDataCursor& cursor, std::int32_t id, const std::vector<std::pair<std::int32_t, TImage>>& blobs) {
  TImage record = TPeopleTable::Person(cursor, id, 1, "n");
  for (const auto& [fieldNo, value] : blobs) WriteBlob(cursor, fieldNo, record, value);
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  for (const auto& [fieldNo, value] : blobs) cursor.FreeBlob(fieldNo, record, false, false);
}

// The record of person id as stored, the cursor on it.
TImage FindPerson(TDataCursor& cursor, std::int32_t id) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetIndexName("ById");
  TImage key = TPeopleTable::Person(cursor, id, 0, "");
  EXPECT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0)) << id;
  return record;
}

struct TColumnValue {
  bool IsNull = false;
  TImage Value;
};

// What an expression's column node over fieldNo receives from record.
TColumnValue ColumnValue(TDataCursor& cursor, std::int32_t fieldNo, std::span<const std::uint8_t> record) {
  TExpToken node;
  node.Kind = TExpKind::Column;
  node.FieldNumber = static_cast<std::uint16_t>(fieldNo);
  cursor.Fields().GetCalcFieldValue(record, node);
  const std::span<const std::uint8_t> bytes = node.ValueBytes();
  return {node.IsNull, TImage(bytes.begin(), bytes.end())};
}

// The IDs that pass a filter text, in ID order.
std::vector<std::int32_t> Passing(TDataCursor& cursor, const char* text) {
  TFilter& filter = cursor.AddFilter(nullptr, text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&filter);
  cursor.SetIndexName("ById");
  std::vector<std::int32_t> ids = IdsInOrder(cursor);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(ids.size())) << text;
  cursor.DropFilter(&filter, false);
  return ids;
}

TEST(BlobValues, AColumnReadsTheWholeStoredValue) {
  TPeopleTable t(BlobParams());
  TDataCursor& c = t.NewCursor();
  struct TCase {
    const char* Name;
    std::int32_t Field;
    // nullopt: never written.
    std::optional<TImage> Value;
  };
  const TImage small = Bytes("a box");
  const TImage longText = Bytes(Prose(300));
  const std::vector<TCase> cases = {
      {"null memo", Notes, std::nullopt},
      {"null binary", Photo, std::nullopt},
      {"empty memo", Notes, TImage{}},
      {"empty binary", Photo, TImage{}},
      {"small memo", Notes, small},
      {"small binary", Photo, Binary(5)},
      {"memo of several blocks", Notes, longText},
      {"binary of several blocks", Photo, Binary(200)},
      {"compressed memo", Packed, longText},
      {"compressed memo, small", Packed, small},
  };
  std::int32_t id = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ++id;
    if (test.Value)
      InsertPerson(c, id, {{test.Field, *test.Value}});
    else
      InsertPerson(c, id, {});
    const TImage record = FindPerson(c, id);
    const TColumnValue got = ColumnValue(c, test.Field, record);
    const TImage data = test.Value.value_or(TImage{});
    EXPECT_EQ(got.IsNull, data.empty());
    // A memo is a text that ends with a zero byte.
    TImage expected = data;
    if (test.Field != Photo) expected.push_back(0);
    EXPECT_EQ(got.Value, expected);
    EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U) << "the reading's opening is freed";
    EXPECT_EQ(FindPerson(c, id), record) << "the record keeps its stored handles";
  }
}

TEST(BlobValues, FiltersReadMemosRecordByRecord) {
  TPeopleTable t(BlobParams());
  TDataCursor& c = t.NewCursor();
  const std::string far = Prose(250) + " with a box at the end";
  InsertPerson(c, 1, {{Notes, Bytes("a box of letters")}, {Packed, Bytes(far)}});
  InsertPerson(c, 2, {{Notes, Bytes(far)}, {Photo, Binary(100)}});
  InsertPerson(c, 3, {{Notes, Bytes("crates only")}, {Packed, Bytes("small box")}});
  InsertPerson(c, 4, {});
  InsertPerson(c, 5, {{Notes, Bytes("BOX")}, {Photo, TImage{}}});
  struct TCase {
    const char* Filter;
    std::vector<std::int32_t> Ids;
  };
  const std::vector<TCase> cases = {
      {"Notes LIKE '%box%'", {1, 2}},
      {"Notes LIKE '%end'", {2}},
      {"Packed LIKE '%box%'", {1, 3}},
      {"Notes = 'BOX'", {5}},
      {"Notes IS NULL", {4}},
      {"Photo IS NULL", {1, 3, 4, 5}},
      {"Notes LIKE '%box%' AND Photo IS NOT NULL", {2}},
  };
  for (const TCase& test : cases) EXPECT_EQ(Passing(c, test.Filter), test.Ids) << test.Filter;
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);

  // The cursor's own writes move a record into or out of an active
  // filter's set by its memo.
  TFilter& filter =
      c.AddFilter(nullptr, "Notes LIKE '%box%'", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  c.ActivateFilter(&filter);
  TImage record = FindPerson(c, 1);
  ASSERT_EQ(c.GetCurrentRecord(record, true), 0);
  WriteBlob(c, Notes, record, Bytes("letters"));
  c.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  c.FreeBlob(Notes, record, false, false);
  InsertPerson(c, 6, {{Notes, Bytes(Prose(100) + " box")}});
  InsertPerson(c, 7, {{Notes, Bytes("crates")}});
  c.SetIndexName("ById");
  EXPECT_EQ(IdsInOrder(c), (std::vector<std::int32_t>{2, 6}));
  EXPECT_EQ(c.GetRecordCount(), 2);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);
}

TEST(BlobValues, ReadingLeavesTheCallersOpenBlobAsItWas) {
  TPeopleTable t(BlobParams());
  TDataCursor& c = t.NewCursor();
  InsertPerson(c, 1, {{Notes, Bytes(Prose(120))}});
  TImage record = FindPerson(c, 1);
  // The caller's edit, not posted: open twice, changed.
  c.OpenBlob(Notes, record, {}, ReadWrite);
  c.OpenBlob(Notes, record, {}, ReadWrite);
  c.PutBlob(Notes, record, false, Bytes("BOX"), 0);
  const TImage before = record;
  const std::int32_t size = c.GetBlobSize(Notes, record, false);

  const TColumnValue got = ColumnValue(c, Notes, record);
  TImage expected = Bytes("BOX" + Prose(120).substr(3));
  expected.push_back(0);
  EXPECT_EQ(got.Value, expected) << "the value as the caller has it now";
  TFilter& filter =
      c.AddFilter(nullptr, "Notes LIKE 'BOX%'", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  c.ActivateFilter(&filter);
  EXPECT_TRUE(c.Filters().RecordPassesFilters(1, record.data()));

  EXPECT_EQ(record, before) << "the field keeps the open handle";
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 1U);
  EXPECT_EQ(c.GetBlobSize(Notes, record, false), size);
  // Still counted twice: the first free leaves it open, the second closes
  // it and gives the field its stored handle back.
  c.FreeBlob(Notes, record, false, false);
  EXPECT_EQ(c.GetBlobSize(Notes, record, false), size);
  c.FreeBlob(Notes, record, false, false);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);
  c.DropFilter(&filter, false);
  const TImage stored = FindPerson(c, 1);
  EXPECT_EQ(std::memcmp(record.data() + c.GetFieldDef(Notes).Offset, stored.data() + c.GetFieldDef(Notes).Offset, 9),
            0);
}

TEST(BlobValues, AHandleThatDesignatesNoOpenBlobIsRefused) {
  TPeopleTable t(BlobParams());
  TDataCursor& c = t.NewCursor();
  InsertPerson(c, 1, {{Notes, Bytes("text")}});
  TImage record = FindPerson(c, 1);
  StoreInt32(record.data() + c.GetFieldDef(Notes).Offset + 1, -77);
  const TImage before = record;
  EXPECT_EQ(EngineErrorCode([&] { ColumnValue(c, Notes, record); }), BRISEL_INVALIDBLOBOFFSET);
  EXPECT_EQ(record, before);
  EXPECT_EQ(c.Blobs().OpenBlobCount(), 0U);
}

// Values written one after the other lie in consecutive blocks: read back
// in the same order from a cold cache, a run of them comes in one read of
// the BLOB file, not one read per value.
TEST(BlobValues, ValuesReadInTheOrderWrittenComeInRunsOfBlocks) {
  TPeopleTable t(BlobParams());
  TDataCursor& c = t.NewCursor();
  constexpr std::int32_t Count = 400;
  const auto note = [](std::int32_t id) { return Bytes("note " + std::to_string(id)); };
  for (std::int32_t id = 1; id <= Count; ++id) InsertPerson(c, id, {{Notes, note(id)}});
  TBlobFile& blobs = c.Table()->BlobFile();
  blobs.WriteDirtyBuffers(false);
  blobs.FreeAllBuffers();
  const std::int64_t before = blobs.Stats().DiskReads;
  c.SetIndexName("ById");
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  c.SetToBegin();
  std::int32_t id = 0;
  while (c.GetNextRecord(record) == 0) {
    ++id;
    ASSERT_EQ(IntegerField(c, 1, record), id);
    TImage expected = note(id);
    expected.push_back(0);
    ASSERT_EQ(ColumnValue(c, Notes, record).Value, expected) << id;
  }
  EXPECT_EQ(id, Count);
  const std::int64_t reads = blobs.Stats().DiskReads - before;
  EXPECT_GE(reads, 1);
  EXPECT_LE(reads, Count / 4);
}

}  // namespace
}  // namespace brisel
