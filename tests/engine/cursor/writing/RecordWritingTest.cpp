// Inserting, posting and deleting records through a cursor: every index
// kept in step, unique keys, the change check under both lock protocols,
// autoinc values and RecordIDs, triggers and the record-error handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/WritingTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

// Reads filled and appended side by side in their current order: the same
// count of records, each the same image (RecordID left out unless asked).
void ExpectSameRecords(TDataCursor& filled, TDataCursor& appended, std::int32_t count, bool withRecordIDs) {
  TImage x(static_cast<std::size_t>(filled.GetRecordSize()), 0);
  TImage y(x.size(), 0);
  filled.SetToBegin();
  appended.SetToBegin();
  std::int32_t read = 0;
  for (;;) {
    const std::uint16_t a = filled.GetNextRecord(x);
    const std::uint16_t b = appended.GetNextRecord(y);
    ASSERT_EQ(a, b);
    if (a != 0) break;
    if (!withRecordIDs) std::copy_n(y.begin() + RecordOffsets::RecordID, 4, x.begin() + RecordOffsets::RecordID);
    ASSERT_EQ(x, y) << "record " << read;
    ++read;
  }
  EXPECT_EQ(read, count);
}

TEST(RecordWriting, RandomChangesKeepEveryIndexInStepWithAModel) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  std::mt19937 rng(7);
  // ID -> (group, name)
  std::map<std::int32_t, std::pair<std::int32_t, std::string>> model;
  auto randomName = [&] {
    std::string name;
    for (std::uint32_t i = 0, length = 1 + rng() % 4; i < length; ++i) name += static_cast<char>('a' + rng() % 5);
    return name;
  };
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  for (int step = 0; step < 600; ++step) {
    const std::int32_t id = 1 + static_cast<std::int32_t>(rng() % 200);
    const bool exists = model.count(id) > 0;
    cursor.SetIndexName("ById");
    const std::uint32_t action = rng() % 3;
    if (!exists) {
      const std::int32_t group = static_cast<std::int32_t>(rng() % 9);
      const std::string name = randomName();
      TPeopleTable::Insert(cursor, id, group, name);
      model[id] = {group, name};
    } else if (action == 0) {
      TImage key = TPeopleTable::Person(cursor, id, 0, "");
      ASSERT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
      cursor.DeleteRecord(record, true);
      model.erase(id);
    } else {
      TImage key = TPeopleTable::Person(cursor, id, 0, "");
      ASSERT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
      ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
      const std::int32_t group = static_cast<std::int32_t>(rng() % 9);
      const std::string name = randomName();
      PutInteger(cursor, 2, record, group);
      PutText(cursor, 3, record, name);
      cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
      model[id] = {group, name};
    }
  }
  ExpectIndexesAgree(cursor);

  // Index order against the model, in each index.
  std::vector<std::int32_t> byId;
  for (const auto& [id, value] : model) byId.push_back(id);
  cursor.SetIndexName("ById");
  EXPECT_EQ(IdsInOrder(cursor), byId);
  std::vector<std::int32_t> byGroup = byId;
  // Equal groups keep insertion order by RecordID, which the model does
  // not track: compare the groups' sequence only.
  cursor.SetIndexName("ByGroup");
  std::vector<std::int32_t> groups;
  for (std::int32_t id : IdsInOrder(cursor)) groups.push_back(model.at(id).first);
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
  EXPECT_EQ(groups.size(), model.size());
  cursor.SetIndexName("ByNameDown");
  std::vector<std::string> names;
  for (std::int32_t id : IdsInOrder(cursor)) names.push_back(model.at(id).second);
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(model.size()));
}

TEST(RecordWriting, InsertStampsNumberIdentityHashAndAutoinc) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  std::vector<std::int32_t> numbers;
  for (std::int32_t id = 1; id <= 3; ++id) numbers.push_back(TPeopleTable::Insert(cursor, id * 10, 1, "x"));
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3}));
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // The cursor moved onto the last insert.
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  EXPECT_EQ(IntegerField(cursor, 1, record), 30);
  EXPECT_EQ(cursor.GetRecordID(record), 3);
  EXPECT_EQ(IntegerField(cursor, 4, record), 3);
  EXPECT_TRUE(SameMD5Digest(cursor.GetRecordHash(record), cursor.CalcRecordHash(record)));
  EXPECT_EQ(t.CursorSession().LastAutoIncValue(), 3);
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 3);

  // A given autoinc value is kept and raises the table's last value.
  TImage given = TPeopleTable::Person(cursor, 40, 1, "y");
  PutInteger(cursor, 4, given, 100);
  cursor.AppendRecord(given, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 100);
  TPeopleTable::Insert(cursor, 50, 1, "z");
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  EXPECT_EQ(IntegerField(cursor, 4, record), 101);
}

// The digest a record stores is that of its bytes from the first field on
// with the bytes of each BLOB field (its presence byte and reference) zero:
// on insert and on the post of an edit alike, a record whose BLOB went
// elsewhere digests as one with the same fields that has none, and one
// whose field changed digests anew. The memo lies between two fields, so
// that the bytes left out are not the record's last.
TEST(RecordWriting, TheStoredDigestTakesTheFieldsAndLeavesTheBlobsOut) {
  TPeopleTable t(PeopleWithNotesParams());
  TDataCursor& cursor = t.NewCursor();
  constexpr std::int32_t Notes = 4;
  const auto fieldsDigest = [&](const TImage& record) {
    TImage bytes = record;
    for (const TFieldDefinition& field : cursor.Fields().Defs())
      if (field.DataType == TDataType::Blob)
        std::fill_n(bytes.begin() + field.Offset, field.PhysicalSize + 1, std::uint8_t{0});
    const auto size = static_cast<std::size_t>(cursor.GetRecordSize());
    return MD5DigestOfBuffer(bytes.data() + RecordOffsets::FirstField, size - RecordOffsets::FirstField);
  };
  const auto writeNotes = [&](TImage& record, std::string_view text) {
    cursor.OpenBlob(Notes, record, {}, 2);
    cursor.TruncateBlob(Notes, record, false, 0);
    cursor.PutBlob(Notes, record, false, std::vector<std::uint8_t>(text.begin(), text.end()), 0);
  };
  TImage record = TPeopleTable::Person(cursor, 1, 7, "alike");
  writeNotes(record, "notes of the first person, long enough for several blocks");
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  cursor.FreeBlob(Notes, record, false, false);
  TPeopleTable::Insert(cursor, 2, 7, "alike");

  TImage first(record.size(), 0);
  TImage second(record.size(), 0);
  cursor.SetIndexName("ById");
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(first), 0);
  ASSERT_EQ(cursor.GetNextRecord(second), 0);
  EXPECT_NE(std::vector<std::uint8_t>(first.begin() + RecordOffsets::FirstField, first.end()),
            std::vector<std::uint8_t>(second.begin() + RecordOffsets::FirstField, second.end()));
  EXPECT_EQ(cursor.GetRecordHash(first), fieldsDigest(first));
  EXPECT_EQ(cursor.GetRecordHash(second), fieldsDigest(second));

  // Each edit posted: a field, the memo alone (the digest stays), both.
  struct TEdit {
    std::string Name;
    std::string Notes;
    bool DigestMoves;
  };
  for (const TEdit& edit : {TEdit{"renamed", "", true}, TEdit{"renamed", "other notes", false},
                            TEdit{"again", "notes once more, and longer", true}}) {
    SCOPED_TRACE(edit.Name + " / " + edit.Notes);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    const TMD5Digest before = cursor.GetRecordHash(record);
    ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
    PutText(cursor, 3, record, edit.Name);
    if (!edit.Notes.empty()) writeNotes(record, edit.Notes);
    cursor.ModifyRecord(record, {.Unlock = true});
    if (!edit.Notes.empty()) cursor.FreeBlob(Notes, record, false, false);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(first), 0);
    if (!edit.Notes.empty()) {
      EXPECT_EQ(BlobText(cursor, Notes, first), edit.Notes);
    }
    EXPECT_EQ(cursor.GetRecordHash(first), fieldsDigest(first));
    EXPECT_EQ(cursor.GetRecordHash(first) != before, edit.DigestMoves);
  }
}

TEST(RecordWriting, CountersWrapFromTheLargestValueToOne) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  cursor.Writing().WriteLockAndSync();
  cursor.Table()->SetLastAutoIncValue(INT32_MAX - 1);
  cursor.Table()->SetLastRecordID(INT32_MAX - 1);
  cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true}});
  cursor.Writing().WriteUnlock();
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  // After the largest value comes 1, and then 2: the wrapped value is the
  // table's last one from then on.
  for (std::int32_t expected : {INT32_MAX, 1, 2}) {
    TPeopleTable::Insert(cursor, expected, 1, "a");
    ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
    EXPECT_EQ(IntegerField(cursor, 4, record), expected);
    EXPECT_EQ(cursor.GetRecordID(record), expected);
    EXPECT_EQ(cursor.Buffers().GetLastRecordID(), expected);
    EXPECT_EQ(cursor.GetLastAutoIncValue(), expected);
  }
}

TEST(RecordWriting, KeepAutoincStoresNullButRaisesTheLastValue) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  TImage first = TPeopleTable::Person(cursor, 1, 1, "a");
  cursor.AppendRecord(first, {.Reposition = true, .KeepAutoInc = true, .ComputeHash = true});
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  bool isNull = false;
  IntegerField(cursor, 4, record, &isNull);
  EXPECT_TRUE(isNull);
  TImage second = TPeopleTable::Person(cursor, 2, 1, "b");
  PutInteger(cursor, 4, second, 42);
  cursor.AppendRecord(second, {.Reposition = true, .KeepAutoInc = true, .ComputeHash = true});
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 42);
}

TEST(RecordWriting, DuplicateKeysAreRefusedNamingTheIndexAndChangeNothing) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  TPeopleTable::Insert(cursor, 1, 1, "a");
  TPeopleTable::Insert(cursor, 2, 1, "b");
  const auto before = TableFileBytes(t.Folder.Path, "People");

  TImage duplicate = TPeopleTable::Person(cursor, 2, 5, "c");
  try {
    cursor.AppendRecord(duplicate, {.Reposition = true, .ComputeHash = true});
    ADD_FAILURE() << "duplicate inserted";
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
    EXPECT_EQ(error.IndexName, "ById");
  }
  EXPECT_EQ(TableFileBytes(t.Folder.Path, "People"), before);

  // A post that keeps its own unique key passes; one that takes another's
  // key is refused.
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetIndexName("ById");
  TImage key = TPeopleTable::Person(cursor, 1, 0, "");
  ASSERT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  PutText(cursor, 3, record, "renamed");
  cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  // The post does not give the caller the new hash: an edit starts from
  // the record as read again.
  EXPECT_EQ(EngineErrorCode([&] { cursor.GetCurrentRecord(record, true); }), BRISEL_KEYORRECDELETED);
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  PutInteger(cursor, 1, record, 2);
  EXPECT_EQ(EngineErrorCode([&] { cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); }),
            BRISEL_KEYVIOL);
  cursor.CancelRecord();
  EXPECT_EQ(IdsInOrder(cursor), (std::vector<std::int32_t>{1, 2}));
  ExpectIndexesAgree(cursor);
}

// A duplicate of the first, a middle or the last key of a leaf that holds
// exactly its block, so that an insert into it would split it: refused,
// with the table's files byte for byte as they were; the next new key goes
// in.
TEST(RecordWriting, ADuplicateAgainstALeafFullToItsBlockChangesNothing) {
  // ById's keys take 5 bytes and their links 4: 112 of them fill the 1011
  // bytes after a 1024-byte page's 13-byte header.
  constexpr std::int32_t Full = (1024 - 13) / 9;
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  for (std::int32_t id = 1; id <= Full; ++id) TPeopleTable::Insert(cursor, id, id % 3, "p" + std::to_string(id));
  for (const std::int32_t id : {1, Full / 2, Full}) {
    SCOPED_TRACE(id);
    const auto before = TableFileBytes(t.Folder.Path, "People");
    TImage duplicate = TPeopleTable::Person(cursor, id, 7, "twin");
    EXPECT_EQ(EngineErrorCode([&] { cursor.AppendRecord(duplicate, {.Reposition = true, .ComputeHash = true}); }),
              BRISEL_KEYVIOL);
    EXPECT_EQ(TableFileBytes(t.Folder.Path, "People"), before);
  }
  TPeopleTable::Insert(cursor, Full + 1, 1, "next");
  std::vector<std::int32_t> ids(static_cast<std::size_t>(Full + 1));
  std::iota(ids.begin(), ids.end(), 1);
  EXPECT_EQ(IdsInOrder(cursor), ids);
  ExpectIndexesAgree(cursor);
}

// A key form that is not exact is refused with the names of the database,
// the table and the index it was built for, whichever index it is in the
// write's loop over the indexes; nothing is written.
TEST(RecordWriting, AKeyThatCannotBeStoredIsRefusedWithItsNames) {
  struct TCase {
    const char* What;
    bool Primary;
    const char* IndexName;
  };
  const TCase cases[] = {
      {"a secondary index", false, "ByAmount"},
      {"the primary index", true, "Primary"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTableCreateParams params = PeopleTableParams();
    params.Fields.push_back(MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2));
    params.Fields = Numbered(params.Fields);
    if (c.Primary) {
      params.PrimaryIndex = IndexOn(params.Fields, {5}, true, KeyCompression::None, {}, false, "");
    } else {
      params.SecondaryIndexes.push_back(
          IndexOn(params.Fields, {5}, false, KeyCompression::None, {}, false, "ByAmount"));
    }
    TPeopleTable t(params);
    TDataCursor& cursor = t.NewCursor();
    const auto before = TableFileBytes(t.Folder.Path, "People");
    TImage bad = TPeopleTable::Person(cursor, 1, 1, "bad");
    std::array<std::uint8_t, BcdRecordSize> malformed{};
    malformed[0] = 99;  // more digits than a BCD holds
    cursor.PutField(5, bad, false, false, std::span<const std::uint8_t>(malformed));
    try {
      cursor.AppendRecord(bad, {.Reposition = true, .ComputeHash = true});
      ADD_FAILURE() << "a key that cannot be stored was stored";
    } catch (const EBriselEngineError& error) {
      EXPECT_EQ(error.ErrorCode, BRISEL_SEARCHCOLREQD);
      EXPECT_EQ(error.IndexName, c.IndexName);
      EXPECT_EQ(error.TableName, cursor.GetDisplayName());
      EXPECT_EQ(error.DatabaseName, cursor.Directory().GetDisplayName());
      EXPECT_FALSE(error.DatabaseName.empty());
    }
    EXPECT_EQ(TableFileBytes(t.Folder.Path, "People"), before);
  }
}

TEST(RecordWriting, DeletedSlotsAreReusedAndCountsFollow) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  for (std::int32_t id = 1; id <= 5; ++id) TPeopleTable::Insert(cursor, id, id % 2, "n");
  cursor.SetIndexName("ById");
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  TImage key = TPeopleTable::Person(cursor, 3, 0, "");
  ASSERT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
  cursor.DeleteRecord(record, true);
  // The cursor stands on the next record.
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  EXPECT_EQ(IntegerField(cursor, 1, record), 4);
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  EXPECT_EQ(TPeopleTable::Insert(cursor, 9, 0, "m"), 3);
  EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 5);
  EXPECT_EQ(IdsInOrder(cursor), (std::vector<std::int32_t>{1, 2, 4, 5, 9}));
  ExpectIndexesAgree(cursor);
}

TEST(RecordWriting, RecordOrderFollowsInsertsAndDeletesWithoutAScan) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  for (std::int32_t id = 1; id <= 4; ++id) TPeopleTable::Insert(cursor, id, 0, "r");
  EXPECT_EQ(IdsInOrder(cursor), (std::vector<std::int32_t>{1, 2, 3, 4}));
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(IdsInOrder(cursor), (std::vector<std::int32_t>{1, 3, 4}));
}

TEST(RecordWriting, WithoutRepositionTheCursorKeepsItsPlace) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  for (std::int32_t id = 10; id <= 30; id += 10) TPeopleTable::Insert(cursor, id, 0, "p");
  cursor.SetIndexName("ById");
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  TImage other = TPeopleTable::Person(cursor, 5, 0, "q");
  cursor.AppendRecord(other, {.ComputeHash = true});
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(IntegerField(cursor, 1, record), 20);
}

// Two cursors of one session edit one record.
class ConcurrentEdits : public ::testing::TestWithParam<TLockProtocol> {};

TEST_P(ConcurrentEdits, TheSecondWriterOfARecordIsRefused) {
  TPeopleTable t;
  t.CursorSession().SetLockProtocol(GetParam());
  TDataCursor& first = t.NewCursor();
  TDataCursor& second = t.NewCursor();
  TPeopleTable::Insert(first, 1, 1, "one");
  TImage a(static_cast<std::size_t>(first.GetRecordSize()), 0);
  TImage b(a.size(), 0);
  first.SetToBegin();
  ASSERT_EQ(first.GetNextRecord(a), 0);
  second.SetToBegin();
  ASSERT_EQ(second.GetNextRecord(b), 0);

  ASSERT_EQ(first.GetCurrentRecord(a, true), 0);
  if (GetParam() == TLockProtocol::Pessimistic) {
    // The record is locked by the first edit.
    EXPECT_EQ(EngineErrorCode([&] { second.GetCurrentRecord(b, true); }), BRISEL_RECLOCKFAILED);
    PutText(first, 3, a, "uno");
    first.ModifyRecord(a, {.Unlock = true, .Reposition = true});
    // The lock is gone, but the second cursor's image is old now.
    EXPECT_EQ(EngineErrorCode([&] { second.GetCurrentRecord(b, true); }), BRISEL_KEYORRECDELETED);
  } else {
    ASSERT_EQ(second.GetCurrentRecord(b, true), 0);
    PutText(first, 3, a, "uno");
    first.ModifyRecord(a, {.Unlock = true, .Reposition = true});
    PutText(second, 3, b, "eins");
    EXPECT_EQ(EngineErrorCode([&] { second.ModifyRecord(b, {.Unlock = true, .Reposition = true}); }),
              BRISEL_KEYORRECDELETED);
    second.CancelRecord();
  }
  // A delete from an old image is refused as well; from the fresh one it
  // passes.
  EXPECT_EQ(EngineErrorCode([&] { second.DeleteRecord(b, true); }), BRISEL_KEYORRECDELETED);
  ASSERT_EQ(second.GetCurrentRecord(b), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + second.GetFieldDef(3).Offset + 1), "uno");
  second.DeleteRecord(b, true);
  EXPECT_EQ(EngineErrorCode([&] { first.DeleteRecord(a, true); }), BRISEL_KEYORRECDELETED);
  EXPECT_EQ(first.GetRecordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ConcurrentEdits,
                         ::testing::Values(TLockProtocol::Pessimistic, TLockProtocol::Optimistic));

TEST(RecordWriting, EndsAndEmptyTablesAnswerWithoutLocking) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 1);
  EXPECT_EQ(cursor.GetCurrentRecord(record, true), BRISEL_NOCURRREC);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteRecord(record, true); }), BRISEL_NOCURRREC);
  EXPECT_EQ(EngineErrorCode([&] { cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); }),
            BRISEL_NOCURRREC);
  TPeopleTable::Insert(cursor, 1, 1, "a");
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  const TImage stored = record;
  // At an end the cursor still holds the record it rests on: the answer is
  // the end's, and no lock stays behind.
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetCurrentRecord(record, true), BRISEL_BOF);
  EXPECT_FALSE(cursor.Table()->IsRecordLocked(1));
  record = stored;
  cursor.SetToEnd();
  EXPECT_EQ(cursor.GetCurrentRecord(record, true), BRISEL_EOF);
  EXPECT_FALSE(cursor.Table()->IsRecordLocked(1));
}

TEST(RecordWriting, ACancelGivesBackOnlyItsOwnEditsLock) {
  TPeopleTable t;
  TDataCursor& editor = t.NewCursor();
  TDataCursor& other = t.NewCursor();
  TPeopleTable::Insert(editor, 1, 1, "a");
  TImage record(static_cast<std::size_t>(editor.GetRecordSize()), 0);
  ASSERT_EQ(editor.GetCurrentRecord(record), 0);
  ASSERT_EQ(editor.GetCurrentRecord(record, true), 0);
  // The other cursor stands on the same record but edits nothing.
  other.SetToBegin();
  ASSERT_EQ(other.GetNextRecord(record), 0);
  other.CancelRecord();
  EXPECT_TRUE(editor.Table()->IsRecordLocked(1));
  editor.CancelRecord();
  EXPECT_FALSE(editor.Table()->IsRecordLocked(1));
}

TEST(RecordWriting, ReadOnlyCursorsAreRefused) {
  TPeopleTable t;
  TPeopleTable::Insert(t.NewCursor(), 1, 1, "a");
  TDataCursor cursor(*t.Db, false);
  cursor.SetTableName("People");
  cursor.SetReadOnly(true);
  cursor.OpenCursor(false, false);
  TImage record = TPeopleTable::Person(cursor, 2, 1, "b");
  EXPECT_EQ(EngineErrorCode([&] { cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true}); }),
            BRISEL_OSEACCES);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(EngineErrorCode([&] { cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); }),
            BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteRecord(record, true); }), BRISEL_OSEACCES);
}

// What the engine's handlers saw, in order.
struct TEventLog {
  std::vector<std::string> Lines;
};

TEST(RecordWriting, TriggersSeeTheImagesInOrder) {
  TEventLog log;
  TPeopleTable t(PeopleTableParams(), [&](TDataEngine& engine) {
    engine.SetTriggerHandler([&](TTriggerKind kind, TDataSession&, TDataDirectory*, TDataCursor* cursor,
                                 std::int32_t recordNo, std::span<std::uint8_t> newRecord,
                                 std::span<std::uint8_t> oldRecord) {
      log.Lines.push_back(std::to_string(static_cast<int>(kind)) + " #" + std::to_string(recordNo) + " new " +
                          std::to_string(IntegerField(*cursor, 1, newRecord)) + " old " +
                          std::to_string(IntegerField(*cursor, 1, oldRecord)));
    });
  });
  TDataCursor& cursor = t.NewCursor();
  TPeopleTable::Insert(cursor, 7, 1, "a");
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  PutInteger(cursor, 1, record, 8);
  cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"0 #-1 new 7 old 0", "1 #1 new 7 old 0", "2 #1 new 8 old 7",
                                                 "3 #1 new 8 old 7", "4 #1 new 8 old 8", "5 #1 new 0 old 8"}));

  // No triggers, no calls.
  log.Lines.clear();
  cursor.SetNoTriggers(true);
  TPeopleTable::Insert(cursor, 9, 1, "b");
  EXPECT_TRUE(log.Lines.empty());
}

TEST(RecordWriting, ABeforeTriggerErrorStopsTheChangeWithoutTheHandler) {
  int handlerCalls = 0;
  TPeopleTable t(PeopleTableParams(), [&](TDataEngine& engine) {
    engine.SetTriggerHandler([](TTriggerKind kind, TDataSession&, TDataDirectory*, TDataCursor*, std::int32_t,
                                std::span<std::uint8_t>, std::span<std::uint8_t>) {
      if (kind == TTriggerKind::BeforeInsert) throw std::runtime_error("refused");
    });
    engine.SetRecordErrorHandler([&](TRecordOperation, TDataSession&, TDataDirectory*, TDataCursor*, std::int32_t,
                                     std::span<std::uint8_t>, const std::exception&, TRecordErrorAction& chosen) {
      ++handlerCalls;
      chosen = TRecordErrorAction::Retry;
    });
  });
  TDataCursor& cursor = t.NewCursor();
  TImage record = TPeopleTable::Person(cursor, 1, 1, "a");
  EXPECT_THROW(cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true}), std::runtime_error);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

TEST(RecordWriting, TheRecordErrorHandlerFailsAbortsOrRetries) {
  TRecordErrorAction action = TRecordErrorAction::Fail;
  std::vector<std::int32_t> handlerRecordNos;
  TPeopleTable t(PeopleTableParams(), [&](TDataEngine& engine) {
    engine.SetRecordErrorHandler([&](TRecordOperation, TDataSession&, TDataDirectory*, TDataCursor* cursor,
                                     std::int32_t recordNo, std::span<std::uint8_t> buffer, const std::exception&,
                                     TRecordErrorAction& chosen) {
      handlerRecordNos.push_back(recordNo);
      // A retry after fixing the record: a new ID.
      if (action == TRecordErrorAction::Retry) PutInteger(*cursor, 1, buffer, 99);
      chosen = action;
    });
  });
  TDataCursor& cursor = t.NewCursor();
  TPeopleTable::Insert(cursor, 1, 1, "a");
  TImage duplicate = TPeopleTable::Person(cursor, 1, 1, "b");
  EXPECT_EQ(EngineErrorCode([&] { cursor.AppendRecord(duplicate, {.Reposition = true, .ComputeHash = true}); }),
            BRISEL_KEYVIOL);
  action = TRecordErrorAction::Abort;
  EXPECT_THROW(cursor.AppendRecord(duplicate, {.Reposition = true, .ComputeHash = true}), EAbort);
  action = TRecordErrorAction::Retry;
  cursor.AppendRecord(duplicate, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(handlerRecordNos, (std::vector<std::int32_t>{-1, -1, -1}));
  cursor.SetIndexName("ById");
  EXPECT_EQ(IdsInOrder(cursor), (std::vector<std::int32_t>{1, 99}));
}

TEST(RecordWriting, AnAfterTriggerErrorIsRetriedWithoutChangingTwice) {
  int afterCalls = 0;
  int handlerCalls = 0;
  TPeopleTable t(PeopleTableParams(), [&](TDataEngine& engine) {
    engine.SetTriggerHandler([&](TTriggerKind kind, TDataSession&, TDataDirectory*, TDataCursor*, std::int32_t,
                                 std::span<std::uint8_t>, std::span<std::uint8_t>) {
      if (kind == TTriggerKind::AfterInsert && ++afterCalls == 1) throw std::runtime_error("after");
    });
    engine.SetRecordErrorHandler([&](TRecordOperation, TDataSession&, TDataDirectory*, TDataCursor*, std::int32_t,
                                     std::span<std::uint8_t>, const std::exception& error, TRecordErrorAction& chosen) {
      ++handlerCalls;
      EXPECT_STREQ(error.what(), "after");
      chosen = TRecordErrorAction::Retry;
    });
  });
  TDataCursor& cursor = t.NewCursor();
  TImage record = TPeopleTable::Person(cursor, 1, 1, "a");
  cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(afterCalls, 2);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  ExpectIndexesAgree(cursor);
}

TEST(RecordWriting, AnExclusiveCursorSkipsTheChangeCheckAndWritesAtFlush) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor(true);
  const auto before = TableFileBytes(t.Folder.Path, "People");
  TPeopleTable::Insert(cursor, 1, 1, "a");
  // Marked, not written.
  EXPECT_EQ(TableFileBytes(t.Folder.Path, "People").at(".dat"), before.at(".dat"));
  TImage stale(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(stale, true), 0);
  // Any image will do: no one else can have changed the record.
  std::fill(stale.begin() + 9, stale.begin() + 25, std::uint8_t{0xAB});
  cursor.DeleteRecord(stale, true);
  cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
  EXPECT_NE(TableFileBytes(t.Folder.Path, "People").at(".dat"), before.at(".dat"));
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

// Filling an exclusive table (a result table's way) gives the table that
// appending the same records one by one gives: the same records, each
// index holding exactly their keys, in the same order through every index.
// Tables with secondary indexes, and tables whose only index is the
// primary one, in record order or out of it (as a sorted result's).
TEST(RecordFilling, FilledRecordsReadAsAppendedOnesThroughEveryIndex) {
  TTableCreateParams onlyRecordID = PeopleTableParams();
  onlyRecordID.SecondaryIndexes.clear();
  TTableCreateParams onlyIdDown = onlyRecordID;
  onlyIdDown.PrimaryIndex = IndexOn(onlyIdDown.Fields, {1}, true, KeyCompression::None, {true}, false, "");
  struct TShape {
    std::string What;
    TTableCreateParams Params;
  };
  const TShape shapes[] = {
      {"secondary indexes", PeopleTableParams()},
      {"only the primary index on RecordID", onlyRecordID},
      {"only a primary index by ID, descending", onlyIdDown},
  };
  for (const TShape& shape : shapes) {
    // Counts around the points where the kept keys' room grows.
    for (const std::int32_t count : {1, 2, 3, 17, 300}) {
      SCOPED_TRACE(shape.What + ", " + std::to_string(count));
      TPeopleTable filledTable(shape.Params);
      TPeopleTable appendedTable(shape.Params);
      TDataCursor& filled = filledTable.NewCursor(true);
      TDataCursor& appended = appendedTable.NewCursor(true);
      // A result table keeps no before-images.
      filled.Table()->SetChangesUndone(false);
      ASSERT_TRUE(filled.Writing().CanFill());
      std::vector<std::int32_t> recordNos;
      for (std::int32_t n = 0; n < count; ++n) {
        // IDs and names out of every index's order; groups repeat.
        const std::int32_t id = 1 + (n * 7919) % 1000;
        const std::string name = n % 5 == 0 ? std::string() : "n" + std::to_string((n * 31) % 97);
        TImage a = TPeopleTable::Person(filled, id, n % 4, name);
        TImage b = a;
        // One record stored while the cursor has another index chosen: its
        // keys are still each index's own.
        const bool otherChosen = n == count / 2;
        if (otherChosen) filled.Keys().SelectIndex(static_cast<std::uint8_t>(filled.GetSecondaryIndexCount()));
        filled.Writing().FillRecord(a);
        if (otherChosen) filled.Keys().SelectIndex(0);
        appended.AppendRecord(b, {.KeepAutoInc = true, .SkipUniqueCheck = true});
        recordNos.push_back(LoadInt32(a.data() + 1));
        EXPECT_EQ(recordNos.back(), LoadInt32(b.data() + 1)) << "the new record's number is handed back";
      }
      filled.Writing().IndexFilledRecords();
      ExpectIndexesAgree(filled);
      EXPECT_EQ(filled.GetRecordCount(), count);
      for (std::uint8_t index = 0; index <= filled.GetSecondaryIndexCount(); ++index) {
        SCOPED_TRACE(int{index});
        filled.SetIndexNumber(index);
        appended.SetIndexNumber(index);
        // The whole images, RecordID and autoinc value included.
        ExpectSameRecords(filled, appended, count, true);
      }
    }
  }
}

// A result table is emptied and filled again at every run of its
// statement, and its slots then come from buffers that held the last
// run's records (kept aside by the emptying, or replaced once the cache is
// full): nothing of those may show through the new records, whether they
// are shorter (empty names after long ones) or handed over shorter than
// the record.
TEST(RecordFilling, ARefilledTableShowsNothingOfItsEarlierRecords) {
  for (const bool beyondCache : {false, true}) {
    SCOPED_TRACE(beyondCache);
    TPeopleTable filledTable;
    TPeopleTable appendedTable;
    TDataCursor& filled = filledTable.NewCursor(true);
    TDataCursor& appended = appendedTable.NewCursor(true);
    filled.Table()->SetChangesUndone(false);
    const std::int32_t limit = filled.Table()->DataFile().BufferLimit();
    const std::int32_t count = beyondCache ? 2 * limit + 7 : limit / 2;
    // Every field present and every byte of the name's used.
    for (std::int32_t n = 0; n < count; ++n) {
      TImage a = TPeopleTable::Person(filled, 1 + n, n, "wwwwwww");
      PutInteger(filled, 4, a, 1000 + n);
      filled.Writing().FillRecord(a);
    }
    filled.Writing().IndexFilledRecords();
    filled.EmptyTable();
    ASSERT_TRUE(filled.Writing().CanFill());
    for (std::int32_t n = 0; n < count; ++n) {
      TImage a = TPeopleTable::Person(filled, 1 + (n * 7919) % 1000, n % 4, n % 3 == 0 ? "" : "m");
      // Every other image ends inside the record's last field (null).
      if (n % 2 == 1) a.erase(a.end() - 3, a.end());
      TImage b = a;
      filled.Writing().FillRecord(a);
      appended.AppendRecord(b, {.KeepAutoInc = true, .SkipUniqueCheck = true});
    }
    filled.Writing().IndexFilledRecords();
    ExpectIndexesAgree(filled);
    // The RecordIDs go on from the first fill's.
    ExpectSameRecords(filled, appended, count, false);
  }
}

// A fill that outgrows the data cache writes back the records still dirty
// at its end (else they would stay cached through a read of the whole
// table, which replaces clean buffers only); one the cache holds writes
// nothing. Either reads back the records it stored, the table's cache
// dropped first.
TEST(RecordFilling, AFillLargerThanTheDataCacheEndsWithEveryRecordWritten) {
  for (const bool beyondCache : {false, true}) {
    SCOPED_TRACE(beyondCache);
    TPeopleTable t;
    TDataCursor& cursor = t.NewCursor(true);
    cursor.Table()->SetChangesUndone(false);
    TDataFile& file = cursor.Table()->DataFile();
    const std::int32_t limit = file.BufferLimit();
    const std::int32_t count = beyondCache ? 2 * limit + 7 : limit / 2;
    const auto before = TableFileBytes(t.Folder.Path, "People").at(".dat");
    // Each record's number, to the n that made it (its group).
    std::map<std::int32_t, std::int32_t> stored;
    const auto idOf = [](std::int32_t n) { return 1 + (n * 7919) % 1000; };
    for (std::int32_t n = 0; n < count; ++n) {
      TImage a = TPeopleTable::Person(cursor, idOf(n), n, "n" + std::to_string(n));
      cursor.Writing().FillRecord(a);
      stored[LoadInt32(a.data() + 1)] = n;
    }
    cursor.Writing().IndexFilledRecords();
    if (beyondCache) {
      EXPECT_TRUE(file.DirtyBlocks().empty());
    } else {
      EXPECT_EQ(file.DirtyBlocks().size(), static_cast<std::size_t>(count));
      EXPECT_EQ(TableFileBytes(t.Folder.Path, "People").at(".dat"), before) << "nothing written";
    }
    cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
    file.FreeAllBuffers();
    TImage x(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    std::int32_t read = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(x) == 0) {
      const auto it = stored.find(LoadInt32(x.data() + 1));
      ASSERT_NE(it, stored.end());
      EXPECT_EQ(IntegerField(cursor, 2, x), it->second);
      EXPECT_EQ(IntegerField(cursor, 1, x), idOf(it->second));
      ++read;
    }
    EXPECT_EQ(read, count);
  }
}

}  // namespace
}  // namespace brisel
