// Adding, updating and deleting records in blocks, as a server does for its
// clients: each record gets its own result in its buffer (byte 0 status,
// bytes 1-4 an error code), one failing record never stops or undoes the
// others, and a failed record leaves no lock behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/WritingTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

using TValue = std::optional<TImage>;

TImage Int(std::int32_t value) {
  TImage bytes(4, 0);
  StoreInt32(bytes.data(), value);
  return bytes;
}

TImage Text(std::string_view text) { return TImage(text.begin(), text.end()); }

// A field-value list of the cursor's fields: one value per field, nullopt
// for null. A value longer than its field is cut to the field's bytes (a
// string then has no terminator); a BLOB field's entry gets the value's
// length and the offset of its data, which follows the entries.
TImage FieldValues(TDataCursor& cursor, const std::vector<TValue>& values) {
  TImage list;
  TImage blobData;
  std::vector<std::pair<std::size_t, std::size_t>> references;  // entry offset, data offset
  const std::vector<TFieldDefinition>& fields = cursor.Fields().Defs();
  EXPECT_EQ(values.size(), fields.size());
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const TValue& value = n < values.size() ? values[n] : std::nullopt;
    list.push_back(value.has_value() ? 1 : 0);
    if (fields[n].DataType == TDataType::Blob) {
      const std::size_t at = list.size();
      list.resize(at + 8, 0);
      StoreInt32(list.data() + at, value.has_value() ? static_cast<std::int32_t>(value->size()) : 0);
      if (value.has_value()) {
        references.emplace_back(at + 4, blobData.size());
        blobData.insert(blobData.end(), value->begin(), value->end());
      }
      continue;
    }
    const std::size_t at = list.size();
    list.resize(at + fields[n].PhysicalSize, 0);
    if (value.has_value())
      std::copy_n(value->begin(), std::min<std::size_t>(value->size(), fields[n].PhysicalSize), list.begin() + at);
  }
  for (const auto& [entry, data] : references)
    StoreInt32(list.data() + entry, static_cast<std::int32_t>(list.size() + data));
  list.insert(list.end(), blobData.begin(), blobData.end());
  return list;
}

// ID, Grp, Name of a person; Seq (autoinc) null.
TImage PersonValues(TDataCursor& cursor, TValue id, TValue group, TValue name) {
  return FieldValues(cursor, {std::move(id), std::move(group), std::move(name), std::nullopt});
}

struct TEntryResult {
  std::uint8_t Status = 0;
  std::int32_t Code = 0;
  bool operator==(const TEntryResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TEntryResult& result) {
  return out << "status " << int{result.Status} << ", code " << result.Code;
}

TEntryResult ResultOf(std::span<const std::uint8_t> record) { return {record[0], LoadInt32(record.data() + 1)}; }

// An added or updated record (status 0) carries its record number where a
// failed one carries its error code.
TEntryResult Expected(const TEntryResult& result, std::int32_t recordNo) {
  return result.Status == 0 ? TEntryResult{0, recordNo} : result;
}

// A record that failed or was not found is cleared beyond its result.
bool ClearedBeyondResult(std::span<const std::uint8_t> record) {
  return std::all_of(record.begin() + 5, record.end(), [](std::uint8_t b) { return b == 0; });
}

// The stored record of the person with this ID, read through cursor (which
// goes to the ById order); false when there is none.
bool ReadPerson(TDataCursor& cursor, std::int32_t id, TImage& record) {
  cursor.SetIndexName("ById");
  TImage key = TPeopleTable::Person(cursor, id, 0, "");
  record.assign(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  return cursor.FindKey(false, key.data(), record, 1, false, 0);
}

std::string TextField(TDataCursor& cursor, std::int32_t fieldNo, std::span<const std::uint8_t> record,
                      bool* isNull = nullptr) {
  bool null = true;
  TImage value(cursor.GetFieldDef(fieldNo).PhysicalSize, 0);
  cursor.GetField(fieldNo, record, null, value);
  if (isNull != nullptr) *isNull = null;
  return null ? std::string() : std::string(reinterpret_cast<const char*>(value.data()));
}

// One add's or update's buffers, as a client sends them.
struct TBlock {
  explicit TBlock(TDataCursor& cursor)
      : Record(static_cast<std::size_t>(cursor.GetRecordSize()), 0),
        Bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()), 0) {}
  TImage Record;
  TImage Bookmark;
  std::int32_t Count = -1;
};

// ---------------------------------------------------------------------------
// Adds

TEST(RecordBlockAdd, EachRecordIsAddedOrRefusedOnItsOwn) {
  TPeopleTable t;
  TDataCursor& server = t.NewCursor();
  TPeopleTable::Insert(server, 10, 1, "ten");
  server.SetIndexName("ById");
  struct {
    std::int32_t Id;
    TEntryResult Result;
    std::int32_t Count;
  } const adds[] = {{1, {0, 0}, 1}, {10, {2, BRISEL_KEYVIOL}, 0}, {2, {0, 0}, 1}};
  for (const auto& add : adds) {
    SCOPED_TRACE(add.Id);
    TBlock block(server);
    std::fill(block.Bookmark.begin(), block.Bookmark.end(), std::uint8_t{0xEE});
    server.AddRecordBlock(block.Count, PersonValues(server, Int(add.Id), Int(5), Text("new")), block.Bookmark,
                          block.Record);
    EXPECT_EQ(block.Count, add.Count);
    if (add.Result.Status != 0) {
      EXPECT_EQ(ResultOf(block.Record), add.Result);
      EXPECT_TRUE(ClearedBeyondResult(block.Record));
      continue;
    }
    // The bookmark leads to the new record, which got its autoinc value and
    // a hash of what is stored.
    ASSERT_TRUE(server.SetToBookmark(block.Bookmark, false, false));
    EXPECT_EQ(ResultOf(block.Record), Expected(add.Result, server.GetPhysicalRecNo()));
    TImage stored(block.Record.size(), 0);
    ASSERT_EQ(server.GetCurrentRecord(stored), 0);
    EXPECT_EQ(IntegerField(server, 1, stored), add.Id);
    bool seqNull = true;
    EXPECT_GT(IntegerField(server, 4, stored, &seqNull), 0);
    EXPECT_FALSE(seqNull);
    EXPECT_TRUE(SameMD5Digest(server.GetRecordHash(stored), server.CalcRecordHash(stored)));
  }
  EXPECT_EQ(IdsInOrder(server), (std::vector<std::int32_t>{1, 2, 10}));
  ExpectIndexesAgree(server);
}

// An insert holds no edit, so a failed one must not release the lock of
// the record its cursor stands on: that may be another cursor's edit.
TEST(RecordBlockAdd, AFailedAddLeavesAnotherCursorsEditLocked) {
  TPeopleTable t;
  TDataCursor& server = t.NewCursor();
  TDataCursor& editor = t.NewCursor();
  TPeopleTable::Insert(server, 1, 1, "one");
  const std::int32_t second = TPeopleTable::Insert(server, 2, 1, "two");
  ASSERT_EQ(server.GetPhysicalRecNo(), second);
  TImage image;
  ASSERT_TRUE(ReadPerson(editor, 2, image));
  ASSERT_EQ(editor.GetCurrentRecord(image, true), 0);
  ASSERT_TRUE(t.CursorSession().LockProtocol() == TLockProtocol::Pessimistic);
  ASSERT_TRUE(server.Table()->IsRecordLocked(second));

  TBlock block(server);
  server.AddRecordBlock(block.Count, PersonValues(server, Int(1), Int(1), Text("dup")), block.Bookmark, block.Record);
  EXPECT_EQ(ResultOf(block.Record), (TEntryResult{2, BRISEL_KEYVIOL}));
  EXPECT_TRUE(server.Table()->IsRecordLocked(second)) << "the editor's lock";
  PutText(editor, 3, image, "deux");
  editor.ModifyRecord(image, {.Unlock = true, .Reposition = true});
  EXPECT_FALSE(server.Table()->IsRecordLocked(second));
}

// ---------------------------------------------------------------------------
// Updates

struct TUpdateCase {
  const char* Name;
  // ID, Grp, Name given for the record of ID 2.
  std::int32_t Id;
  std::int32_t Group;
  const char* Text;
  // What another cursor does after the client read the record.
  std::function<void(TDataCursor& other)> Meanwhile;
  TEntryResult Result;
  std::vector<std::int32_t> IdsAfter;
  // Another cursor still edits (and locks) the record afterwards.
  bool LockedAfter = false;
};

void DeletePerson(TDataCursor& other, std::int32_t id) {
  TImage image;
  ASSERT_TRUE(ReadPerson(other, id, image));
  other.DeleteRecord(image, true);
}

void RenamePerson(TDataCursor& other, std::int32_t id, std::string_view name) {
  TImage image;
  ASSERT_TRUE(ReadPerson(other, id, image));
  ASSERT_EQ(other.GetCurrentRecord(image, true), 0);
  PutText(other, 3, image, name);
  other.ModifyRecord(image, {.Unlock = true, .Reposition = true});
}

void ChangeGroup(TDataCursor& other, std::int32_t id, std::int32_t group) {
  TImage image;
  ASSERT_TRUE(ReadPerson(other, id, image));
  ASSERT_EQ(other.GetCurrentRecord(image, true), 0);
  PutInteger(other, 2, image, group);
  other.ModifyRecord(image, {.Unlock = true, .Reposition = true});
}

void StartEdit(TDataCursor& other, std::int32_t id) {
  TImage image;
  ASSERT_TRUE(ReadPerson(other, id, image));
  ASSERT_EQ(other.GetCurrentRecord(image, true), 0);
}

TEST(RecordBlockUpdate, UpdatesByBookmarkReportEachOutcome) {
  const auto deleteIt = [](TDataCursor& other) { DeletePerson(other, 2); };
  const auto renameIt = [](TDataCursor& other) { RenamePerson(other, 2, "other"); };
  const auto editIt = [](TDataCursor& other) { StartEdit(other, 2); };
  const std::vector<TUpdateCase> cases = {
      {"changes the values", 2, 7, "bee", {}, {0, 0}, {1, 2, 3}},
      {"moves the record in the active index", 5, 2, "b", {}, {0, 0}, {1, 3, 5}},
      {"record deleted meanwhile", 2, 7, "bee", deleteIt, {1, BRISEL_KEYORRECDELETED}, {1, 3}},
      {"record changed meanwhile", 2, 7, "bee", renameIt, {2, BRISEL_KEYORRECDELETED}, {1, 2, 3}},
      {"duplicate key", 3, 7, "bee", {}, {2, BRISEL_KEYVIOL}, {1, 2, 3}},
      {"record under another cursor's edit", 2, 7, "bee", editIt, {2, BRISEL_RECLOCKFAILED}, {1, 2, 3}, true},
  };
  for (const TUpdateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPeopleTable t;
    TDataCursor& server = t.NewCursor();
    TDataCursor& other = t.NewCursor();
    for (std::int32_t id = 1; id <= 3; ++id) TPeopleTable::Insert(server, id, 1, std::string(1, 'a' + id - 1));
    // The client reads ID 2 and keeps its image and bookmark; the server's
    // cursor goes elsewhere, as between requests.
    TBlock block(server);
    ASSERT_TRUE(ReadPerson(server, 2, block.Record));
    const std::int32_t recordNo = server.GetPhysicalRecNo();
    server.GetBookmark(block.Bookmark);
    server.SetToBegin();
    if (c.Meanwhile) c.Meanwhile(other);
    TImage before;
    const bool present = ReadPerson(other, 2, before);

    server.UpdateRecordBlock(block.Count, PersonValues(server, Int(c.Id), Int(c.Group), Text(c.Text)), block.Bookmark,
                             block.Record);
    EXPECT_EQ(ResultOf(block.Record), Expected(c.Result, recordNo));
    EXPECT_EQ(block.Count, c.Result.Status == 0 ? 1 : 0);
    EXPECT_EQ(server.Table()->IsRecordLocked(recordNo), c.LockedAfter);
    TImage stored;
    if (c.Result.Status == 0) {
      // The new bookmark leads to the record as posted.
      ASSERT_TRUE(server.SetToBookmark(block.Bookmark, false, false));
      stored.assign(block.Record.size(), 0);
      ASSERT_EQ(server.GetCurrentRecord(stored), 0);
      EXPECT_EQ(server.GetPhysicalRecNo(), recordNo);
      EXPECT_EQ(IntegerField(server, 1, stored), c.Id);
      EXPECT_EQ(IntegerField(server, 2, stored), c.Group);
      EXPECT_EQ(TextField(server, 3, stored), c.Text);
    } else {
      EXPECT_TRUE(ClearedBeyondResult(block.Record));
      // A refused change leaves the record as it was.
      EXPECT_EQ(ReadPerson(other, 2, stored), present);
      if (present) {
        EXPECT_EQ(stored, before);
      }
    }
    EXPECT_EQ(IdsInOrder(other), c.IdsAfter);
    ExpectIndexesAgree(server);
  }
}

// ---------------------------------------------------------------------------
// Deletes

// Bookmarks are keys in an index order and record numbers in record order.
class RecordBlockDelete : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordBlockDelete, DeletesByBookmarkGoOnPastMissingAndChangedRecords) {
  TPeopleTable t;
  TDataCursor& server = t.NewCursor();
  TDataCursor& other = t.NewCursor();
  for (std::int32_t id = 1; id <= 6; ++id) TPeopleTable::Insert(server, id, 1, "p");
  if (std::string_view(GetParam()) == "record order")
    server.SetIndexNumber(TDataCursor::RecordOrder);
  else
    server.SetIndexName(GetParam());
  // The client has read every record and its bookmark.
  const auto recordSize = static_cast<std::size_t>(server.GetRecordSize());
  const auto bookmarkSize = static_cast<std::size_t>(server.GetBookmarkSize());
  std::int32_t read = 6;
  TImage records(6 * recordSize, 0);
  TImage bookmarks(6 * bookmarkSize, 0);
  ASSERT_EQ(server.ReadFirstRecordBlock(read, records, bookmarks), 0);
  ASSERT_EQ(read, 6);
  // Meanwhile ID 3 goes away and ID 4 changes (not in a key, so that its
  // bookmark still finds it).
  DeletePerson(other, 3);
  ChangeGroup(other, 4, 8);

  // Entries 2 to 5 of what the client read: IDs 2, 3, 4, 5.
  TImage chosenRecords(records.begin() + static_cast<std::ptrdiff_t>(recordSize),
                       records.begin() + static_cast<std::ptrdiff_t>(5 * recordSize));
  const TImage chosenBookmarks(bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize),
                               bookmarks.begin() + static_cast<std::ptrdiff_t>(5 * bookmarkSize));
  ASSERT_EQ(IntegerField(server, 1, std::span<const std::uint8_t>(chosenRecords).first(recordSize)), 2);
  std::int32_t done = -1;
  server.DeleteRecordBlock(4, done, chosenBookmarks, chosenRecords);

  const TEntryResult expected[] = {{1, 0}, {1, BRISEL_KEYORRECDELETED}, {2, BRISEL_KEYORRECDELETED}, {1, 0}};
  for (std::size_t n = 0; n < 4; ++n) {
    const std::span<const std::uint8_t> entry =
        std::span<const std::uint8_t>(chosenRecords).subspan(n * recordSize, recordSize);
    EXPECT_EQ(ResultOf(entry), expected[n]) << "entry " << n + 1;
    if (expected[n].Code != 0) {
      EXPECT_TRUE(ClearedBeyondResult(entry)) << "entry " << n + 1;
    }
  }
  EXPECT_EQ(done, 2);
  // The cursor stands so that the next record read follows the last one
  // deleted.
  TImage next(recordSize, 0);
  ASSERT_EQ(server.GetNextRecord(next), 0);
  EXPECT_EQ(IntegerField(server, 1, next), 6);
  EXPECT_EQ(IdsInOrder(other), (std::vector<std::int32_t>{1, 4, 6}));
  EXPECT_FALSE(server.Table()->IsRecordLocked(4));
  ExpectIndexesAgree(server);
}

std::string OrderName(const ::testing::TestParamInfo<const char*>& order) {
  std::string name;
  for (const char* c = order.param; *c != 0; ++c)
    if (*c != ' ') name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordBlockDelete, ::testing::Values("ById", "ByNameDown", "record order"), OrderName);

// ---------------------------------------------------------------------------
// Field-value lists

// Expected value of a field after a round trip: nullopt for null.
struct TRoundTripCase {
  const char* Name;
  std::vector<TValue> Values;
  std::optional<std::int32_t> Id;
  std::optional<std::int32_t> Group;
  std::optional<std::string> Text;
  // Seq: an autoinc value is assigned when null.
  std::optional<std::int32_t> Seq;
};

std::optional<std::int32_t> OptionalInteger(TDataCursor& cursor, std::int32_t fieldNo,
                                            std::span<const std::uint8_t> record) {
  bool isNull = true;
  const std::int32_t value = IntegerField(cursor, fieldNo, record, &isNull);
  return isNull ? std::nullopt : std::optional(value);
}

// The bookmark's record holds the case's values.
void ExpectStored(TDataCursor& cursor, std::span<const std::uint8_t> bookmark, const TRoundTripCase& c) {
  ASSERT_TRUE(cursor.SetToBookmark(bookmark, false, false));
  TImage stored(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(stored), 0);
  EXPECT_EQ(OptionalInteger(cursor, 1, stored), c.Id);
  EXPECT_EQ(OptionalInteger(cursor, 2, stored), c.Group);
  bool isNull = true;
  const std::string text = TextField(cursor, 3, stored, &isNull);
  EXPECT_EQ(isNull ? std::nullopt : std::optional(text), c.Text);
  EXPECT_EQ(OptionalInteger(cursor, 4, stored), c.Seq);
}

TEST(RecordBlockValues, AFieldValueListRoundTripsThroughAddAndUpdate) {
  TPeopleTable t;
  TDataCursor& server = t.NewCursor();
  const std::size_t nameBytes = server.GetFieldDef(3).PhysicalSize;
  const std::string longName(nameBytes + 3, 'x');
  // Seq is autoinc: an add gives a null one the next value (40 is given
  // first, so 41, 42 follow).
  const std::vector<TRoundTripCase> cases = {
      {"all given", {Int(1), Int(-7), Text("Ann"), Int(40)}, 1, -7, "Ann", 40},
      {"nulls", {Int(2), std::nullopt, std::nullopt, std::nullopt}, 2, std::nullopt, std::nullopt, 41},
      // A string that fills its entry has no terminator: it is cut, whole,
      // to what the field holds.
      {"string cut to size",
       {Int(3), Int(0), Text(longName), std::nullopt},
       3,
       0,
       longName.substr(0, nameBytes - 1),
       42},
      {"zero values are not null", {Int(0), Int(0), Text("z"), Int(0)}, 0, 0, "z", 0},
  };
  for (const TRoundTripCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlock block(server);
    server.AddRecordBlock(block.Count, FieldValues(server, c.Values), block.Bookmark, block.Record);
    ASSERT_EQ(ResultOf(block.Record).Status, 0);
    ExpectStored(server, block.Bookmark, c);
  }
  // A list that ends inside its last field fails its record, which stores
  // nothing.
  TImage shortList = FieldValues(server, cases[0].Values);
  shortList.pop_back();
  const std::int32_t recordCount = server.GetRecordCount();
  TBlock refused(server);
  server.AddRecordBlock(refused.Count, shortList, refused.Bookmark, refused.Record);
  EXPECT_EQ(ResultOf(refused.Record), (TEntryResult{2, BRISEL_OSUNKNOWN}));
  EXPECT_EQ(server.GetRecordCount(), recordCount);
  // An update stores every field of the list, a null over a value too; an
  // update hands out no autoinc value.
  for (TRoundTripCase c : cases) {
    SCOPED_TRACE(std::string("update: ") + c.Name);
    TPeopleTable u;
    TDataCursor& updater = u.NewCursor();
    TImage full = TPeopleTable::Person(updater, 9, 9, "full");
    PutInteger(updater, 4, full, 99);
    updater.AppendRecord(full, {.Reposition = true, .ComputeHash = true});
    TBlock block(updater);
    ASSERT_EQ(updater.GetCurrentRecord(block.Record), 0);
    updater.GetBookmark(block.Bookmark);
    updater.UpdateRecordBlock(block.Count, FieldValues(updater, c.Values), block.Bookmark, block.Record);
    ASSERT_EQ(ResultOf(block.Record).Status, 0);
    if (!c.Values[3].has_value()) c.Seq = std::nullopt;
    ExpectStored(updater, block.Bookmark, c);
  }
}

// People with a memo field Notes between Name and Seq, so that a BLOB
// entry of the wrong size would misplace Seq's value.
TTableCreateParams PeopleWithNotesParams() {
  TTableCreateParams params = PeopleTableParams();
  std::vector<TFieldDefinition> fields = PeopleFields();
  fields.insert(fields.begin() + 3, MakeField("Notes", TDataType::Blob, TSubType::Memo));
  params.Fields = Numbered(std::move(fields));
  return params;
}

// The notes of the person in stored (a record read from the table).
TImage StoredNotes(TDataCursor& cursor, TImage stored) {
  cursor.OpenBlob(4, stored, {}, 1);
  TImage notes(static_cast<std::size_t>(cursor.GetBlobSize(4, stored, false)));
  std::int32_t read = 0;
  cursor.GetBlob(4, stored, false, read, notes, 0);
  cursor.FreeBlob(4, stored, false, false);
  return notes;
}

// A BLOB's data is stored with its record, an empty or absent one as null;
// the BLOBs the block opened for it are released again, whether the record
// was stored or failed.
TEST(RecordBlockValues, BlobsAreStoredWithTheirData) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& server = t.NewCursor();
  server.SetIndexName("ById");
  const TImage longNotes(3000, 'q');
  struct {
    const char* Name;
    std::int32_t Id;
    TValue Notes;
    TEntryResult Result;
  } const adds[] = {
      {"null", 1, std::nullopt, {0, 0}},
      {"empty", 2, TImage{}, {0, 0}},
      {"with data", 3, Text("hello"), {0, 0}},
      {"longer than a block", 4, longNotes, {0, 0}},
      {"duplicate", 3, Text("other"), {2, BRISEL_KEYVIOL}},
  };
  for (const auto& add : adds) {
    SCOPED_TRACE(add.Name);
    TBlock block(server);
    server.AddRecordBlock(block.Count,
                          FieldValues(server, {Int(add.Id), Int(1), Text("n"), add.Notes, Int(70 + add.Id)}),
                          block.Bookmark, block.Record);
    EXPECT_EQ(server.Blobs().OpenBlobCount(), 0u);
    EXPECT_EQ(ResultOf(block.Record).Status, add.Result.Status);
    if (add.Result.Status != 0) {
      EXPECT_EQ(ResultOf(block.Record), add.Result);
      continue;
    }
    ASSERT_TRUE(server.SetToBookmark(block.Bookmark, false, false));
    TImage stored(block.Record.size(), 0);
    ASSERT_EQ(server.GetCurrentRecord(stored), 0);
    bool isNull = false;
    server.GetField(4, stored, isNull, {});
    const bool empty = !add.Notes.has_value() || add.Notes->empty();
    EXPECT_EQ(isNull, empty);
    EXPECT_EQ(StoredNotes(server, stored), empty ? TImage{} : *add.Notes);
    EXPECT_EQ(IntegerField(server, 5, stored), 70 + add.Id);
  }
  EXPECT_EQ(IdsInOrder(server), (std::vector<std::int32_t>{1, 2, 3, 4}));

  // An update replaces the data; one that fails leaves the record as it
  // was, unlocked.
  const struct {
    const char* Name;
    std::int32_t NewId;
    TValue Notes;
    TEntryResult Result;
  } updates[] = {
      {"new data", 4, Text("data"), {0, 0}},
      {"duplicate key", 1, Text("lost"), {2, BRISEL_KEYVIOL}},
      {"to null", 4, std::nullopt, {0, 0}},
  };
  for (const auto& update : updates) {
    SCOPED_TRACE(update.Name);
    TBlock block(server);
    ASSERT_TRUE(ReadPerson(server, 4, block.Record));
    const TImage before = block.Record;
    const TImage notesBefore = StoredNotes(server, before);
    const std::int32_t recordNo = server.GetPhysicalRecNo();
    server.GetBookmark(block.Bookmark);
    server.UpdateRecordBlock(block.Count,
                             FieldValues(server, {Int(update.NewId), Int(2), Text("m"), update.Notes, Int(9)}),
                             block.Bookmark, block.Record);
    EXPECT_EQ(ResultOf(block.Record), Expected(update.Result, recordNo));
    EXPECT_EQ(server.Blobs().OpenBlobCount(), 0u);
    EXPECT_FALSE(server.Table()->IsRecordLocked(recordNo));
    TImage stored;
    ASSERT_TRUE(ReadPerson(server, 4, stored));
    if (update.Result.Status != 0) {
      EXPECT_EQ(stored, before);
      EXPECT_EQ(StoredNotes(server, stored), notesBefore);
    } else {
      EXPECT_EQ(StoredNotes(server, stored), update.Notes.value_or(TImage{}));
    }
  }
  ExpectIndexesAgree(server);
}

// A copy of the current record gets BLOBs of its own with the same
// contents: inserting it and then changing the original's notes leaves the
// copy's as they were.
TEST(RecordBlockValues, CloneCopiesBlobContents) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& cursor = t.NewCursor();
  TBlock block(cursor);
  cursor.AddRecordBlock(block.Count, FieldValues(cursor, {Int(1), Int(1), Text("a"), TImage(2000, 'o'), Int(1)}),
                        block.Bookmark, block.Record);
  ASSERT_EQ(ResultOf(block.Record).Status, 0);
  TImage original;
  ASSERT_TRUE(ReadPerson(cursor, 1, original));
  TImage copy(original.size(), 0);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  EXPECT_EQ(cursor.GetBlobSize(4, copy, false), 2000);
  PutInteger(cursor, 1, copy, 2);
  cursor.AppendRecord(copy, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u);

  TBlock change(cursor);
  ASSERT_TRUE(ReadPerson(cursor, 1, change.Record));
  cursor.GetBookmark(change.Bookmark);
  cursor.UpdateRecordBlock(change.Count, FieldValues(cursor, {Int(1), Int(1), Text("a"), Text("new"), Int(1)}),
                           change.Bookmark, change.Record);
  ASSERT_EQ(ResultOf(change.Record).Status, 0);
  TImage stored;
  ASSERT_TRUE(ReadPerson(cursor, 2, stored));
  EXPECT_EQ(StoredNotes(cursor, stored), TImage(2000, 'o'));
  ASSERT_TRUE(ReadPerson(cursor, 1, stored));
  EXPECT_EQ(StoredNotes(cursor, stored), Text("new"));
}

}  // namespace
}  // namespace brisel
