// Adding indexes and building them over the table's records, duplicates of
// a unique index reported and discarded, builds that stop leaving the table
// as it was, and deleting indexes with their pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/ByteOrder.h"
#include "tests/engine/cursor/keys/IndexTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Rows 1..5; codes 10, 20, 10, 30, 20: records 3 and 5 repeat a code.
// Record 3 has a BLOB of three blocks, the others one of one block.
void AddRowsWithRepeatedCodes(TIndexTable& t) {
  const std::int32_t codes[] = {10, 20, 10, 30, 20};
  const char* names[] = {"Ann", "Bob", "Cid", "Dan", "Eve"};
  for (std::int32_t i = 0; i < 5; ++i) t.AddRow(i + 1, names[i], codes[i], i == 2 ? 3 : 1);
}

struct TLost {
  std::int32_t Cause;
  std::string Message;
};

class IndexMaintenance : public ::testing::Test {
 protected:
  TIndexTable T;
  std::vector<std::int32_t> Progress;
  std::vector<TLost> Lost;

  void RecordEvents() {
    T.Cursor().SetProgressEvent([this](std::int32_t percent) { Progress.push_back(percent); });
    T.Cursor().SetDataLostEvent([this](std::int32_t cause, std::string_view message, bool&, bool&) {
      Lost.push_back({cause, std::string(message)});
    });
  }
};

TEST_F(IndexMaintenance, ASecondaryIndexHoldsEveryLiveRecordsKey) {
  for (std::int32_t i = 1; i <= 40; ++i) T.AddRow(i, "n" + std::to_string(i), 1000 - i);
  RecordEvents();
  T.Cursor().SetIndexName("ByName");
  TIndexDefinition byCode = T.IndexOnFields({CodeField}, false, "ByCode");
  T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);

  EXPECT_EQ(byCode.KeySize, 1 + IntegerKeySize + KeySuffixSize);
  EXPECT_EQ(byCode.KeyFieldCount, 1);
  EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 2);
  // The cursor keeps its index and stands before the first record.
  EXPECT_EQ(T.Cursor().Keys().ActiveIndex(), 1);
  EXPECT_TRUE(T.Cursor().Navigation().BeforeFirst());
  const TTreeShape shape = IndexShape(T.Cursor(), 2);
  ASSERT_EQ(shape.Keys.size(), 40u);
  // Codes descend as records ascend: the key order is the record order
  // turned round.
  for (std::size_t i = 0; i < shape.Records.size(); ++i) EXPECT_EQ(shape.Records[i], static_cast<std::int32_t>(40 - i));
  EXPECT_TRUE(Lost.empty());
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), 100);
  for (std::size_t i = 1; i < Progress.size(); ++i) EXPECT_GT(Progress[i], Progress[i - 1]);
  EXPECT_FALSE(PathExists(T.FilePath(".ibk"))) << "the index file's copy is gone";

  // The new index is in the file: a cursor opened again finds it.
  T.Close();
  T.Open();
  T.Cursor().SetIndexName("bycode");
  EXPECT_EQ(IndexShape(T.Cursor(), 2).Keys.size(), 40u);
}

TEST_F(IndexMaintenance, AnEmptyTableGetsAnEmptyIndexWithoutProgress) {
  RecordEvents();
  TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
  T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
  EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 2);
  EXPECT_EQ(T.Table().GetIndexRootPage(2), 0);
  EXPECT_TRUE(Progress.empty());
  // Rows added afterwards go into it as into any other index.
  T.AddRow(1, "Ann", 5);
  EXPECT_EQ(IndexShape(T.Cursor(), 2).Keys, std::vector<TKey>{IntegerKey(5)});
}

TEST_F(IndexMaintenance, ProgressFiresByTheSessionsStep) {
  for (std::int32_t i = 1; i <= 8; ++i) T.AddRow(i, "n", i);
  struct TCase {
    // The session's steps: 100 div steps percent apart (200: every record).
    std::uint16_t Steps;
    std::vector<std::int32_t> Expected;
  };
  // 8 records: 13, 25, 38, 50, 63, 75, 88, 100 percent.
  const TCase cases[] = {{200, {13, 25, 38, 50, 63, 75, 88, 100}}, {3, {38, 75, 100}}, {1, {100}}};
  std::int32_t n = 0;
  for (const TCase& c : cases) {
    T.Cursor().GetSession().SetProgressSteps(c.Steps);
    RecordEvents();
    Progress.clear();
    TIndexDefinition index = T.IndexOnFields({CodeField}, true, "ByCode" + std::to_string(++n));
    T.Cursor().AddSecondaryIndex(index, false, 1, 1);
    EXPECT_EQ(Progress, c.Expected) << c.Steps << " steps";
  }
}

TEST(IndexBuild, DuplicatesOfAUniqueIndexAreReportedAndDiscarded) {
  struct TCase {
    bool Primary;
    // The index built, and the name its duplicate reports give.
    std::uint8_t Built;
    const char* Reported;
  };
  for (const TCase& c : {TCase{false, 2, "ByCode"}, TCase{true, 0, "Primary"}}) {
    SCOPED_TRACE(c.Reported);
    TIndexTable t;
    AddRowsWithRepeatedCodes(t);
    std::vector<std::string> lost;
    t.Cursor().SetDataLostEvent([&](std::int32_t cause, std::string_view message, bool&, bool&) {
      EXPECT_EQ(cause, 1);
      lost.emplace_back(message);
    });
    const std::vector<std::int32_t> freeBefore = t.FreeBlobBlocks();
    TIndexDefinition byCode = t.IndexOnFields({CodeField}, true, c.Primary ? "" : "ByCode");
    if (c.Primary)
      t.Cursor().AddPrimaryIndex(byCode, false, 1, 1);
    else
      t.Cursor().AddSecondaryIndex(byCode, false, 1, 1);

    // The later record of each pair (in physical order) goes, each reported.
    ASSERT_EQ(lost.size(), 2u);
    for (const std::string& message : lost)
      EXPECT_EQ(message, "Duplicate key found in the index '" + std::string(c.Reported) + "' of the table 'Tree'");
    const std::uint8_t expected[] = {RecordStatus::Live, RecordStatus::Live, RecordStatus::Deleted, RecordStatus::Live,
                                     RecordStatus::Deleted};
    for (std::int32_t recordNo = 1; recordNo <= 5; ++recordNo)
      EXPECT_EQ(t.RecordStatusOf(recordNo), expected[recordNo - 1]) << "record " << recordNo;
    EXPECT_EQ(t.Table().GetRecordCount(), 3);

    // Every index holds the kept records only, and the new one keeps the
    // keys of the records that were there first.
    for (std::uint8_t n = 0; n <= t.Cursor().GetSecondaryIndexCount(); ++n) {
      std::vector<std::int32_t> records = IndexShape(t.Cursor(), n).Records;
      std::sort(records.begin(), records.end());
      EXPECT_EQ(records, (std::vector<std::int32_t>{1, 2, 4})) << "index " << int{n};
    }
    EXPECT_EQ(IndexShape(t.Cursor(), c.Built).Keys,
              (std::vector<TKey>{IntegerKey(10), IntegerKey(20), IntegerKey(30)}));

    // Their BLOB chains (three blocks and one) went to the free chain, and
    // the next record taken is a discarded one's slot.
    EXPECT_EQ(t.FreeBlobBlocks().size(), freeBefore.size() + 4);
    EXPECT_EQ(t.Cursor().Buffers().GetNextFreeRecord(), 5);

    // Written and read again, the table says the same.
    t.Close();
    t.Open();
    EXPECT_EQ(t.Table().GetRecordCount(), 3);
    EXPECT_EQ(t.FreeBlobBlocks().size(), freeBefore.size() + 4);
    EXPECT_EQ(IndexShape(t.Cursor(), c.Built).Keys.size(), 3u);
    // A discarded record names none of the freed blocks, which other BLOBs
    // may take.
    const TFieldDefinition& picture = t.Cursor().GetPhysicalFieldDef(PictureField);
    for (const std::int32_t recordNo : {3, 5}) {
      TRecord* record = nullptr;
      ASSERT_TRUE(t.Cursor().Buffers().GetRecordBuffer(recordNo, false, 0, false, record));
      const std::uint8_t* value = record->Data() + picture.Offset;
      const bool referenced = value[0] != 0 && LoadInt32(value + 1) != 0;
      t.Cursor().Buffers().ReleaseRecordBuffer(record);
      EXPECT_FALSE(referenced) << "record " << recordNo;
    }
  }
}

TEST_F(IndexMaintenance, EveryDiscardedRecordIsReportedEvenWhenNobodyIsAsked) {
  AddRowsWithRepeatedCodes(T);
  T.AddRow(6, "Fay", 10);
  struct TCase {
    const char* What;
    bool Silently;
    // The handler's answers: go on for all from the first report, or
    // refuse this one (which a silent discard overrules).
    bool ForAll;
    bool Refuse;
  };
  const TCase cases[] = {{"continue for all", false, true, false}, {"silently", true, false, true}};
  std::int32_t n = 0;
  for (const TCase& c : cases) {
    std::int32_t reports = 0;
    T.Cursor().SetDataLostEvent([&](std::int32_t cause, std::string_view, bool& forAll, bool& goOn) {
      EXPECT_EQ(cause, 1);
      ++reports;
      if (c.ForAll) forAll = true;
      if (c.Refuse) goOn = false;
    });
    const std::int32_t before = T.Table().GetRecordCount();
    TIndexDefinition index = T.IndexOnFields({CodeField}, true, "ByCode" + std::to_string(++n));
    T.Cursor().AddSecondaryIndex(index, c.Silently, 1, 1);
    // The first build discards records 3, 5 and 6; the second finds none.
    const std::int32_t expected = n == 1 ? 3 : 0;
    EXPECT_EQ(reports, expected) << c.What;
    EXPECT_EQ(T.Table().GetRecordCount(), before - expected) << c.What;
  }
}

TEST_F(IndexMaintenance, AStoppedBuildLeavesTheTableAsItWas) {
  struct TCase {
    const char* What;
    // Answers the n-th data-lost report; false stops the build.
    std::function<bool(std::int32_t n, bool& forAll)> Answer;
    std::function<void(std::int32_t percent)> OnProgress;
    // An error comes out of the build (else it stops quietly).
    bool Raises;
  };
  const TCase cases[] = {
      {"handler stops at the second duplicate", [](std::int32_t n, bool&) { return n < 2; }, nullptr, false},
      {"handler stops at the first", [](std::int32_t, bool&) { return false; }, nullptr, false},
      {"progress handler fails", [](std::int32_t, bool&) { return true; },
       [](std::int32_t percent) {
         if (percent >= 80) throw std::runtime_error("cancelled");
       },
       true},
      {"engine error after continue for all",
       [](std::int32_t, bool& forAll) {
         forAll = true;
         return true;
       },
       [](std::int32_t percent) {
         if (percent >= 80) RaiseError(BRISEL_INDEXCORRUPT, {});
       },
       true},
      {"handler fails", [](std::int32_t, bool&) -> bool { throw std::runtime_error("handler"); }, nullptr, true},
  };
  AddRowsWithRepeatedCodes(T);
  const std::vector<TBytes> before = T.FileBytes();
  for (const TCase& c : cases) {
    std::int32_t reports = 0;
    T.Cursor().SetDataLostEvent([&](std::int32_t cause, std::string_view, bool& forAll, bool& goOn) {
      if (cause == 1) goOn = c.Answer(++reports, forAll);
    });
    T.Cursor().SetProgressEvent(c.OnProgress);
    T.Cursor().GetSession().SetProgressSteps(200);
    TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
    bool raised = false;
    try {
      T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
    } catch (...) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises) << c.What;
    EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 1) << c.What;
    EXPECT_EQ(T.Table().GetRecordCount(), 5) << c.What;
    const std::vector<TBytes> after = T.FileBytes();
    for (std::size_t file = 0; file < after.size(); ++file)
      EXPECT_EQ(FirstDifference(before[file], after[file]), -1) << c.What << ", file " << file;
    EXPECT_FALSE(PathExists(T.FilePath(".ibk"))) << c.What;
    EXPECT_EQ(IndexShape(T.Cursor(), 1).Keys.size(), 5u) << c.What;
  }
  // The table is as usable as before: the same index builds once allowed.
  T.Cursor().SetDataLostEvent(nullptr);
  T.Cursor().SetProgressEvent(nullptr);
  TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
  T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
  EXPECT_EQ(T.Table().GetRecordCount(), 3);
}

// The n-th write of an index change fails, for n = 0, 1, ... until the
// change gets through: the copies, the new index's pages, the deleted
// records, the freed BLOB blocks and index pages, the moved definitions and
// the headers each fail once. Every failure leaves the table's files as
// they were, and nothing beside them. The cases run in turn on the table
// the one before left.
TEST_F(IndexMaintenance, AFailedWriteAnywhereInAnIndexChangeLeavesTheTableAsItWas) {
  struct TCase {
    const char* What;
    int Error;
    std::function<void(TDataCursor&)> Change;
    // What the table has once the change got through.
    std::int32_t IndexCount;
    std::int32_t RecordCount;
  };
  const TCase cases[] = {
      {"unique index built", ENOSPC,
       [this](TDataCursor& cursor) {
         TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
         cursor.AddSecondaryIndex(byCode, false, 1, 1);
       },
       2, 3},
      {"index dropped", EIO, [](TDataCursor& cursor) { cursor.DeleteIndex("ByName"); }, 1, 3},
      {"every index dropped", EIO, [](TDataCursor& cursor) { cursor.DeleteAllIndexes(); }, 0, 3},
  };
  AddRowsWithRepeatedCodes(T);
  const std::set<std::string> files = FolderFiles(T.Folder.Path);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<TBytes> before = T.FileBytes();
    before[0].erase(before[0].begin(), before[0].begin() + TableHeaderSize);
    const std::int32_t count = T.Cursor().GetSecondaryIndexCount();
    std::int32_t failures = 0;
    bool changed = false;
    for (int skip = 0; skip < 200 && !changed; ++skip) {
      {
        TOsFaultGuard faults(TOsCall::Write, c.Error, 1, skip);
        try {
          c.Change(T.Cursor());
          changed = true;
        } catch (const EBriselEngineError&) {
          ++failures;
        }
      }
      if (changed) break;
      // The data header may have moved its change counter on: other
      // processes then read the table again, as it was.
      std::vector<TBytes> after = T.FileBytes();
      after[0].erase(after[0].begin(), after[0].begin() + TableHeaderSize);
      for (std::size_t file = 0; file < after.size(); ++file)
        EXPECT_EQ(FirstDifference(before[file], after[file]), -1) << "write " << skip << ", file " << file;
      EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), count) << "write " << skip;
      EXPECT_EQ(FolderFiles(T.Folder.Path), files) << "write " << skip;
      if (HasFailure()) return;
    }
    ASSERT_TRUE(changed);
    EXPECT_GT(failures, 3);
    EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), c.IndexCount);
    EXPECT_EQ(T.Table().GetRecordCount(), c.RecordCount);
    EXPECT_EQ(FolderFiles(T.Folder.Path), files);
  }
}

TEST_F(IndexMaintenance, RefusedDefinitionsChangeNothing) {
  T.AddRow(1, "Ann", 1);
  struct TCase {
    const char* What;
    std::vector<std::int16_t> Fields;
    bool Primary;
    std::string Name;
    int Code;
  };
  const TCase cases[] = {
      {"no key field", {}, false, "Empty", BRISEL_INVALIDKEY},
      {"no such field", {9}, false, "Odd", BRISEL_INVALIDIDXDESC},
      {"name taken", {CodeField}, false, "byname", BRISEL_INDEXEXISTS},
      {"BLOB key field", {PictureField}, false, "ByPicture", BRISEL_SEARCHCOLREQD},
  };
  const std::vector<TBytes> before = T.FileBytes();
  for (const TCase& c : cases) {
    TIndexDefinition index = T.IndexOnFields(c.Fields, true, c.Name);
    EXPECT_EQ(EngineErrorCode([&] { T.Cursor().AddSecondaryIndex(index, false, 1, 1); }), c.Code) << c.What;
    EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 1) << c.What;
  }
  // A key too long for three to a 1024-byte page (each name key takes 22).
  TIndexDefinition wide = T.IndexOnFields({NameField}, true, "Wide");
  for (std::size_t i = 0; i < 16; ++i) wide.KeyFields[i] = NameField;
  const EBriselEngineError error = RaisedEngineError([&] { T.Cursor().AddPrimaryIndex(wide, false, 1, 1); });
  EXPECT_EQ(error.ErrorCode, BRISEL_INVALIDKEY);
  EXPECT_EQ(error.IndexName, "Primary");
  EXPECT_TRUE(T.FileBytes() == before);

  // A user-defined primary index cannot be added twice.
  TIndexDefinition byId = T.IndexOnFields({IdField}, true, "");
  T.Cursor().AddPrimaryIndex(byId, false, 1, 1);
  EXPECT_FALSE(T.Cursor().IsDefaultPrimaryIndex());
  TIndexDefinition again = T.IndexOnFields({CodeField}, true, "");
  EXPECT_EQ(EngineErrorCode([&] { T.Cursor().AddPrimaryIndex(again, false, 1, 1); }), BRISEL_PRIMARYKEYREDEFINE);
}

TEST_F(IndexMaintenance, IndexChangesNeedAnExclusiveWritableCursor) {
  T.Close();
  struct TCase {
    const char* What;
    bool Exclusive;
    bool ReadOnly;
    int Code;
  };
  const TCase cases[] = {{"shared", false, false, BRISEL_NEEDEXCLACCESS}, {"read-only", true, true, BRISEL_OSEACCES}};
  for (const TCase& c : cases) {
    TDataCursor cursor(*T.Db, false);
    cursor.SetTableName("Tree");
    cursor.SetExclusive(c.Exclusive);
    cursor.SetReadOnly(c.ReadOnly);
    cursor.OpenCursor(false, false);
    TIndexDefinition index = T.IndexOnFields({CodeField}, true, "ByCode");
    EXPECT_EQ(EngineErrorCode([&] { cursor.AddSecondaryIndex(index, false, 1, 1); }), c.Code) << c.What;
    EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteIndex("ByName"); }), c.Code) << c.What;
    EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteAllIndexes(); }), c.Code) << c.What;
    EXPECT_EQ(cursor.GetSecondaryIndexCount(), 1) << c.What;
  }
}

TEST_F(IndexMaintenance, ADeletedIndexsPagesGoToTheFreeChain) {
  for (std::int32_t i = 1; i <= 60; ++i) T.AddRow(i, "name" + std::to_string(i), i);
  TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
  T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
  T.Cursor().SetIndexName("ByCode");
  const TTreeShape byName = IndexShape(T.Cursor(), 1);
  const TTreeShape codes = IndexShape(T.Cursor(), 2);
  ASSERT_GT(byName.Pages, 1);
  const std::int32_t pages = T.Table().GetIndexPageCount();

  EXPECT_EQ(EngineErrorCode([&] { T.Cursor().DeleteIndex("Nope"); }), BRISEL_INVALIDINDEXNAME);
  T.Cursor().DeleteIndex(" byname ");
  EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 1);
  // ByCode moved down to 1 with its pages; the cursor is on the primary
  // index, before the first record.
  EXPECT_EQ(T.Cursor().Keys().ActiveIndex(), 0);
  EXPECT_TRUE(T.Cursor().Navigation().BeforeFirst());
  T.Cursor().SetIndexNumber(1);
  EXPECT_EQ(T.Cursor().Keys().IndexName(), "ByCode");
  EXPECT_TRUE(IndexShape(T.Cursor(), 1).Keys == codes.Keys);
  // The file keeps its size; the freed pages are taken first by the next
  // index built.
  EXPECT_EQ(T.Table().GetIndexPageCount(), pages);
  TIndexDefinition byName2 = T.IndexOnFields({NameField}, false, "ByName2");
  T.Cursor().AddSecondaryIndex(byName2, false, 1, 1);
  EXPECT_EQ(T.Table().GetIndexPageCount(), pages);
  EXPECT_EQ(IndexShape(T.Cursor(), 2).Keys, byName.Keys);
}

TEST_F(IndexMaintenance, DeletingThePrimaryIndexRestoresTheDefaultOne) {
  for (std::int32_t i = 1; i <= 30; ++i) T.AddRow(31 - i, "n", i);
  const std::int32_t pages = T.Table().GetIndexPageCount();
  TIndexDefinition byId = T.IndexOnFields({IdField}, true, "");
  T.Cursor().AddPrimaryIndex(byId, false, 1, 1);
  // The keys on ID are as long as those on RecordID: the new tree takes the
  // pages the default one gave back.
  EXPECT_EQ(T.Table().GetIndexPageCount(), pages);
  EXPECT_FALSE(T.Cursor().IsDefaultPrimaryIndex());
  EXPECT_EQ(T.Cursor().Indexes().GetKeySize(), 1 + IntegerKeySize);
  std::vector<std::int32_t> byIdOrder = IndexShape(T.Cursor(), 0).Records;
  EXPECT_EQ(byIdOrder.front(), 30);
  EXPECT_EQ(byIdOrder.back(), 1);

  T.Cursor().DeleteIndex("");
  EXPECT_TRUE(T.Cursor().IsDefaultPrimaryIndex());
  EXPECT_EQ(T.Cursor().Indexes().GetKeySize(), RecordIDKeyBytes);
  const TTreeShape primary = IndexShape(T.Cursor(), 0);
  ASSERT_EQ(primary.Keys.size(), 30u);
  for (std::size_t i = 0; i < primary.Keys.size(); ++i) {
    EXPECT_EQ(primary.Keys[i], IntegerKey(static_cast<std::int32_t>(i + 1)));
    EXPECT_EQ(primary.Records[i], static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(T.Table().GetRecordCount(), 30);
  EXPECT_EQ(T.Table().GetIndexPageCount(), pages) << "the rebuilt index takes the freed pages";
}

TEST_F(IndexMaintenance, DeleteAllIndexesKeepsADefaultPrimaryIndex) {
  for (std::int32_t i = 1; i <= 10; ++i) T.AddRow(i, "n" + std::to_string(i), i);
  TIndexDefinition byCode = T.IndexOnFields({CodeField}, true, "ByCode");
  T.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
  T.Cursor().SetIndexName("ByCode");
  T.Cursor().Keys().SelectIndex(0);
  const std::int32_t root = T.Cursor().BTree().GetRootPage();
  const TTreeShape primary = IndexShape(T.Cursor(), 0);

  T.Cursor().DeleteAllIndexes();
  EXPECT_EQ(T.Cursor().GetSecondaryIndexCount(), 0);
  EXPECT_EQ(T.Cursor().Keys().ActiveIndex(), 0);
  EXPECT_EQ(T.Cursor().BTree().GetRootPage(), root);
  EXPECT_TRUE(IndexShape(T.Cursor(), 0).Keys == primary.Keys);

  // With a primary index of its own, the table gets the default one back.
  TIndexDefinition byId = T.IndexOnFields({IdField}, true, "");
  T.Cursor().AddPrimaryIndex(byId, false, 1, 1);
  T.Cursor().DeleteAllIndexes();
  EXPECT_TRUE(T.Cursor().IsDefaultPrimaryIndex());
  EXPECT_EQ(IndexShape(T.Cursor(), 0).Keys.size(), 10u);
}

// Every index of the cursor's table holds the key of each of the records
// listed, built by a cursor opened afresh and pointing at the record.
void ExpectRecordsKeyedEverywhere(TIndexTable& t, const std::vector<std::int32_t>& records) {
  t.Close();
  t.Open();
  TDataCursor& cursor = t.Cursor();
  for (std::uint8_t n = 0; n <= cursor.GetSecondaryIndexCount(); ++n) {
    cursor.Keys().SelectIndex(n);
    EXPECT_EQ(IndexShape(cursor, n).Keys.size(), records.size()) << "index " << int{n};
    for (std::int32_t recordNo : records) {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(recordNo, false, 0, true, record));
      TKey key(cursor.Keys().KeySize());
      cursor.BuildKey(record->Data(), key.data());
      cursor.Buffers().ReleaseRecordBuffer(record);
      EXPECT_TRUE(cursor.BTree().KeyPointsToRecord(key.data(), recordNo))
          << "index " << int{n} << ", record " << recordNo;
    }
  }
}

// A write chooses every index in turn and keeps each one's description;
// indexes added, dropped or renumbered between two writes are keyed by
// their definitions then, never by a description kept from before.
TEST(IndexDescriptions, WritesAfterAnIndexChangeKeyEveryIndexByItsDefinitionThen) {
  struct TCase {
    const char* What;
    std::function<void(TIndexTable&)> Change;
  };
  auto addByCode = [](TIndexTable& t) {
    TIndexDefinition byCode = TIndexTable::IndexOnFields({CodeField}, true, "ByCode");
    t.Cursor().AddSecondaryIndex(byCode, false, 1, 1);
  };
  const TCase cases[] = {
      {"index added", addByCode},
      {"index dropped", [](TIndexTable& t) { t.Cursor().DeleteIndex("ByName"); }},
      // ByCode moves down to ByName's number, with another key size.
      {"index renumbered",
       [&](TIndexTable& t) {
         addByCode(t);
         t.Cursor().DeleteIndex("ByName");
       }},
      {"every index dropped", [](TIndexTable& t) { t.Cursor().DeleteAllIndexes(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TIndexTable t;
    TDataCursor& cursor = t.Cursor();
    auto post = [&](std::int32_t id, std::string_view name) {
      TKey image(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
      cursor.PutField(IdField, image, false, false, Int32Value(id));
      cursor.PutField(NameField, image, false, false, TextValue(name));
      cursor.PutField(CodeField, image, false, false, Int32Value(100 + id));
      cursor.AppendRecord(image, {.ComputeHash = true});
    };
    cursor.SetIndexName("ByName");
    post(1, "Ann");
    post(2, "Bob");
    c.Change(t);
    post(3, "Cid");
    post(4, "Dan");
    ExpectRecordsKeyedEverywhere(t, {1, 2, 3, 4});
  }
}

}  // namespace
