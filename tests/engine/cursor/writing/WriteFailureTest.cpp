// A change that fails after it began writing (a read of an index page, a
// write of the flush, failing in the operating-system layer) leaves the
// table exactly as before: the files byte for byte, the caches, and the
// indexes agreeing with the records without a repair. Each case fails the
// k-th call of one kind, for every k the change makes.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/WritingTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr std::int32_t RecordCount = 300;

struct TFaultCase {
  const char* Name;
  TOsCall Call;
  int Error;
};

const TFaultCase FaultCases[] = {
    {"read", TOsCall::Read, EIO},
    {"write", TOsCall::Write, ENOSPC},
    {"seek", TOsCall::Seek, EIO},
};

// What a change does to the cursor's current record: the three kinds.
enum class TChangeKind { Insert, Post, Delete };

class WriteFailure : public ::testing::TestWithParam<std::tuple<TFaultCase, TChangeKind>> {
 protected:
  void SetUp() override {
    TDataCursor& writer = T.NewCursor();
    for (std::int32_t id = 1; id <= RecordCount; ++id) TPeopleTable::Insert(writer, id * 2, id % 7, Name(id));
  }
  void TearDown() override { OsClearFaults(); }

  static std::string Name(std::int32_t id) { return std::string(1, static_cast<char>('a' + id % 26)) + "x"; }

  // Stands the cursor on ID id and reads the record (for a post, changed:
  // a new ID, group and name so that every index changes).
  static TImage Prepare(TDataCursor& cursor, TChangeKind kind, std::int32_t id) {
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    if (kind == TChangeKind::Insert) return TPeopleTable::Person(cursor, 1001, 3, "new");
    cursor.SetIndexName("ById");
    TImage key = TPeopleTable::Person(cursor, id, 0, "");
    EXPECT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
    if (kind == TChangeKind::Post) {
      EXPECT_EQ(cursor.GetCurrentRecord(record, true), 0);
      PutInteger(cursor, 1, record, 1003);
      PutInteger(cursor, 2, record, 5);
      PutText(cursor, 3, record, "zz");
    }
    return record;
  }

  static void Change(TDataCursor& cursor, TChangeKind kind, TImage& record) {
    switch (kind) {
      case TChangeKind::Insert: cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true}); break;
      case TChangeKind::Post: cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); break;
      case TChangeKind::Delete: cursor.DeleteRecord(record, true); break;
    }
  }

  TPeopleTable T;
};

TEST_P(WriteFailure, EveryFailingCallLeavesTheTableAsItWas) {
  const auto& [fault, kind] = GetParam();
  const auto before = TableFileBytes(T.Folder.Path, "People");
  bool succeeded = false;
  int failures = 0;
  for (int skip = 0; !succeeded && skip < 400; ++skip) {
    SCOPED_TRACE(std::string(fault.Name) + " fault after " + std::to_string(skip) + " calls");
    // A fresh cursor on cold caches, so that the change reads its pages.
    TDataCursor& cursor = T.NewCursor();
    cursor.Writing().DiscardBuffers({.Trim = true, .ReloadHeaders = true, .ReloadIndexDefinitions = true});
    TImage record = Prepare(cursor, kind, 100);
    OsInjectFault(fault.Call, fault.Error, 1, skip);
    try {
      Change(cursor, kind, record);
      // Done: the fault was not met, or met where a failing call is
      // answered without an error.
      succeeded = true;
    } catch (const EBriselEngineError&) {}
    OsClearFaults();
    if (succeeded) break;
    ++failures;
    ASSERT_EQ(TableFileBytes(T.Folder.Path, "People"), before);
    if (kind == TChangeKind::Post) cursor.CancelRecord();
    ExpectIndexesAgree(cursor);
    EXPECT_EQ(cursor.GetRecordCount(), RecordCount);
  }
  ASSERT_TRUE(succeeded) << "the change never got past the fault";
  EXPECT_GT(failures, 0) << "no call of the kind failed the change";
  // The change itself, done once, in full.
  TDataCursor& check = T.NewCursor();
  ExpectIndexesAgree(check);
  EXPECT_EQ(check.GetRecordCount(), RecordCount + (kind == TChangeKind::Insert   ? 1
                                                   : kind == TChangeKind::Delete ? -1
                                                                                 : 0));
}

std::string CaseName(const ::testing::TestParamInfo<WriteFailure::ParamType>& info) {
  static const char* const kindNames[] = {"Insert", "Post", "Delete"};
  return std::string(std::get<0>(info.param).Name) + kindNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(AllCalls, WriteFailure,
                         ::testing::Combine(::testing::ValuesIn(FaultCases),
                                            ::testing::Values(TChangeKind::Insert, TChangeKind::Post,
                                                              TChangeKind::Delete)),
                         CaseName);

// A record whose key cannot be stored fails in the middle of the index
// loop, after the record and its first keys were written. The failed
// insert goes and everything before it stays: on a shared table (whose
// changes are on disk), inside a transaction (whose earlier changes are in
// the cache) and on an exclusive table (which writes at its flush).
TEST(WriteFailureKeepsEarlierChanges, OnSharedTransactedAndExclusiveTables) {
  enum class TMode { Shared, Transaction, Exclusive };
  for (const TMode mode : {TMode::Shared, TMode::Transaction, TMode::Exclusive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TTableCreateParams params = PeopleTableParams();
    params.Fields.push_back(MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2));
    params.Fields = Numbered(params.Fields);
    params.SecondaryIndexes.push_back(IndexOn(params.Fields, {5}, false, KeyCompression::None, {}, false, "ByAmount"));
    TPeopleTable t(params);
    TDataCursor& cursor = t.NewCursor(mode == TMode::Exclusive);
    for (std::int32_t id = 1; id <= 50; ++id) TPeopleTable::Insert(cursor, id, id % 3, "base");
    cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
    if (mode == TMode::Transaction) t.CursorDatabase().StartTransaction(false, {});
    for (std::int32_t id = 51; id <= 60; ++id) TPeopleTable::Insert(cursor, id, 1, "early");
    const auto before = TableFileBytes(t.Folder.Path, "People");

    TImage bad = TPeopleTable::Person(cursor, 61, 1, "late");
    std::array<std::uint8_t, BcdRecordSize> malformed{};
    malformed[0] = 99;  // more digits than a BCD holds
    cursor.PutField(5, bad, false, false, std::span<const std::uint8_t>(malformed));
    EXPECT_THROW(cursor.AppendRecord(bad, {.Reposition = true, .ComputeHash = true}), EBriselEngineError);
    EXPECT_EQ(TableFileBytes(t.Folder.Path, "People"), before);
    ExpectIndexesAgree(cursor);

    // The next record takes the slot and the RecordID the failed one had.
    TPeopleTable::Insert(cursor, 62, 2, "next");
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
    EXPECT_EQ(cursor.GetRecordID(record), 61);
    if (mode == TMode::Transaction) t.CursorDatabase().Commit({});
    cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
    cursor.SetIndexName("ById");
    std::vector<std::int32_t> expected;
    for (std::int32_t id = 1; id <= 60; ++id) expected.push_back(id);
    expected.push_back(62);
    EXPECT_EQ(IdsInOrder(cursor), expected);
    ExpectIndexesAgree(cursor);
  }
}

// The index file as the table's cache shows it: its header, and each
// page's entries, header fields and whether it waits to be written.
std::vector<TImage> IndexThroughCache(TDataTable& table) {
  TTableHeader header{};
  table.GetIndexHeader(header);
  std::vector<TImage> view{TImage(header.begin(), header.end())};
  for (std::int32_t n = 1; n <= table.GetIndexPageCount(); ++n) {
    TBuffer* buffer = nullptr;
    if (!table.GetIndexPage(nullptr, 0, buffer, n)) {
      ADD_FAILURE() << "page " << n;
      return view;
    }
    const auto& page = static_cast<const TPage&>(*buffer);
    TImage bytes(page.Data(), page.Data() + page.Size());
    for (const std::int32_t field :
         {std::int32_t{page.GetPageType()}, std::int32_t{page.GetKeyCount()}, page.GetPriorPage(), page.GetNextPage(),
          page.GetUsedSize(), std::int32_t{page.Dirty()}}) {
      bytes.resize(bytes.size() + 4);
      StoreInt32(bytes.data() + bytes.size() - 4, field);
    }
    view.push_back(std::move(bytes));
    table.ReleaseIndexPage(buffer);
  }
  return view;
}

// Inside a transaction whose earlier inserts changed the same pages, an
// insert that fails after its first keys went in puts every index page
// back byte for byte: the branches whose key counts it raised, the leaves
// it inserted into (a compressed one too) and those it split. The failed
// inserts land their keys all over the trees, and now and then in a leaf
// the insert before filled.
TEST(WriteFailureKeepsEarlierChanges, InATransactionEveryIndexPageComesBackByteForByte) {
  TTableCreateParams params = PeopleTableParams();
  params.Fields.push_back(MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2));
  params.Fields = Numbered(params.Fields);
  params.SecondaryIndexes.push_back(IndexOn(params.Fields, {3}, false, KeyCompression::Full, {}, false, "ByName"));
  params.SecondaryIndexes.push_back(IndexOn(params.Fields, {5}, false, KeyCompression::None, {}, false, "ByAmount"));
  TPeopleTable t(params);
  TDataCursor& cursor = t.NewCursor();
  TDataDirectory& db = t.CursorDatabase();
  db.StartTransaction(false, {});
  TDataTable& table = db.OpenTable("People", "People", {.CheckHeaders = true});
  std::array<std::uint8_t, BcdRecordSize> malformed{};
  malformed[0] = 99;  // more digits than a BCD holds: its key, the last built, fails
  constexpr std::int32_t Rows = 300;
  for (std::int32_t id = 1; id <= Rows; ++id) {
    TPeopleTable::Insert(cursor, id * 2, id % 5, "N" + std::to_string(id * 7919 % 1000));
    const std::vector<TImage> before = IndexThroughCache(table);
    TImage bad = TPeopleTable::Person(cursor, id * 2 - 1, id % 3, "N" + std::to_string(id * 104729 % 1000));
    cursor.PutField(5, bad, false, false, std::span<const std::uint8_t>(malformed));
    EXPECT_THROW(cursor.AppendRecord(bad, {.Reposition = true, .ComputeHash = true}), EBriselEngineError);
    ASSERT_TRUE(IndexThroughCache(table) == before) << "the failed insert of ID " << id * 2 - 1;
  }
  EXPECT_GT(table.GetIndexPageCount(), 20) << "trees of a few levels";
  ExpectIndexesAgree(cursor);
  db.Commit({});
  ExpectIndexesAgree(cursor);
  EXPECT_EQ(cursor.GetRecordCount(), Rows);
  EXPECT_TRUE(TableVerifiesClean(table));
  db.CloseTable(table, {});
}

// One change that puts many keys into the same pages (the words of one
// text, a batch of keys) keeps of each page by parts no more than the page
// holds, then notes it whole; undone, every index page comes back byte for
// byte, and the transaction's rollback leaves the files as they were. The
// keys go in ever nearer the front of a large leaf that holds them all,
// each moving the entries after it.
TEST(WriteFailureKeepsEarlierChanges, ManyKeysOfOneChangeInOnePageComeBackByteForByte) {
  constexpr std::int32_t PageSize = 8192;
  TTableCreateParams params = PeopleTableParams();
  params.IndexPageSize = PageSize;
  TPeopleTable t(params);
  TDataCursor cursor(*t.Db, false);
  cursor.SetTableName("People");
  cursor.OpenCursor(false, false);
  for (std::int32_t id = 1; id <= 100; ++id) TPeopleTable::Insert(cursor, id, id % 7, "N" + std::to_string(id));
  cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true}});
  const auto files = TableFileBytes(t.Folder.Path, "People");
  t.Db->StartTransaction(false, {});
  TDataTable& table = t.Db->OpenTable("People", "People", {.CheckHeaders = true});
  // Every leaf of ByGroup changed earlier in the transaction.
  for (std::int32_t id = 101; id <= 300; ++id) TPeopleTable::Insert(cursor, id, id % 7, "N" + std::to_string(id));
  const std::vector<TImage> before = IndexThroughCache(table);
  cursor.SetIndexName("ByGroup");
  constexpr std::int32_t Groups = 7;
  std::array<std::array<std::uint8_t, MaxIndexKeySize>, Groups> keys{};
  for (std::int32_t group = 0; group < Groups; ++group)
    cursor.BuildKey(TPeopleTable::Person(cursor, 1, group, "").data(), keys[group].data());
  constexpr std::int32_t Keys = 210;
  table.BeginChange();
  // From the last group to the first: each key goes in before those of the
  // keys before it, so that every part noted starts before the last.
  for (std::int32_t n = Keys; n >= 1; --n) cursor.AddKey(keys[(n - 1) * Groups / Keys].data(), n);
  const std::int32_t pages = table.GetIndexPageCount();
  EXPECT_LE(table.IndexFile().PartNoteBytes(), static_cast<std::size_t>(pages) * PageSize) << pages << " pages";
  table.UndoChange();
  ASSERT_TRUE(IndexThroughCache(table) == before);
  ExpectIndexesAgree(cursor);
  t.Db->Rollback(false);
  t.Db->CloseTable(table, {});
  ExpectIndexesAgree(cursor);
  EXPECT_EQ(cursor.GetRecordCount(), 100);
  EXPECT_EQ(TableFileBytes(t.Folder.Path, "People"), files);
}

}  // namespace
}  // namespace brisel
