// The remote cursor against the database server in a process of its own:
// the same steps on a cursor of the served folder opened locally and on one
// opened through a remote session give the same results, records and
// positions; and the round trips stay few (next records come in blocks, a
// point lookup finds and reads in one request).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/RemoteCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/RecordMessages.h"
#include "tests/engine/remote/ServedDatabaseSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr int BoxRows = 20;

void RunSql(const fs::path& folder, const std::vector<std::string>& sql) {
  if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
  TDataSession& session = GetDataEngine().CreateSession();
  TDataDirectory& directory = session.OpenDirectory("Local", folder.string(), false);
  for (const std::string& text : sql) {
    TQueryStatement statement(directory);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }
  session.CloseDirectory(directory, true);
  GetDataEngine().FreeSession(&session);
}

// A table made by its CREATE statement and its first row, then doubled
// until it holds rows rows (a power of two): each copy's IDs follow on.
void MakeDoubledTable(const fs::path& folder, const std::string& create, const std::string& firstRow,
                      const std::string& table, const std::string& copied, std::int32_t rows) {
  std::vector<std::string> sql = {create, firstRow};
  for (std::int32_t have = 1; have < rows; have *= 2)
    sql.push_back("INSERT INTO " + table + " SELECT ID + " + std::to_string(have) + ", " + copied + " FROM " + table);
  RunSql(folder, sql);
}

class RemoteCursor : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root());
    // Names run against the numbers: the name index has another order.
    std::vector<std::string> sql = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))",
                                    "CREATE INDEX ByName ON Box (Name)"};
    for (int id = 1; id <= BoxRows; ++id)
      sql.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box" + std::to_string(100 - id) +
                    "')");
    RunSql(Root(), sql);
    Served = std::make_unique<TServedDatabase>(Root().string());
    ASSERT_TRUE(Served->Started()) << Served->Errors();
    LocalSession = &GetDataEngine().CreateSession();
    LocalDb = &LocalSession->OpenDirectory("Local", Root().string(), false);
    RemoteDb = &Served->Open(GetDataEngine());
  }
  void TearDown() override {
    Cursors.clear();
    if (LocalSession != nullptr) GetDataEngine().FreeSession(LocalSession);
    Served.reset();
  }

  fs::path Root() const { return fs::path(Folder.Path) / "sales"; }

  TDataCursor& OpenBox(TDataDirectory& db, const char* table = "Box") {
    Cursors.push_back(std::make_unique<TDataCursor>(db, false));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName(table);
    cursor.OpenCursor(false, false);
    return cursor;
  }

  static std::int32_t IdOf(TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
    bool isNull = true;
    std::int32_t id = 0;
    cursor.GetField(1, record, isNull, std::span(reinterpret_cast<std::uint8_t*>(&id), sizeof id));
    return isNull ? -1 : id;
  }

  TTempFolder Folder;
  std::unique_ptr<TServedDatabase> Served;
  TDataSession* LocalSession = nullptr;
  TDataDirectory* LocalDb = nullptr;
  TDataDirectory* RemoteDb = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

// One step on a cursor: what it answers (a result code or a flag) and the
// record it leaves in the buffer.
struct TStep {
  const char* Name;
  std::function<int(TDataCursor&, std::vector<std::uint8_t>&)> Run;
};

std::vector<std::uint8_t> KeyRecord(TDataCursor& cursor, std::int32_t id) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  cursor.ClearRecordBuffer(record);
  cursor.PutField(1, record, false, false, std::span(reinterpret_cast<const std::uint8_t*>(&id), sizeof id));
  return record;
}

// Both cursors take the same steps and must answer alike: the result (a
// code, a flag or an engine error's code), the record, the position, the
// count and the active index.
void ExpectAlike(TDataCursor& local, TDataCursor& remote, const std::vector<TStep>& steps) {
  std::vector<std::uint8_t> localRecord(static_cast<std::size_t>(local.GetRecordSize()));
  std::vector<std::uint8_t> remoteRecord(localRecord.size());
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    std::fill(localRecord.begin(), localRecord.end(), std::uint8_t{0});
    std::fill(remoteRecord.begin(), remoteRecord.end(), std::uint8_t{0});
    const int localAnswer = step.Run(local, localRecord);
    const int remoteAnswer = step.Run(remote, remoteRecord);
    EXPECT_EQ(remoteAnswer, localAnswer);
    EXPECT_EQ(remoteRecord, localRecord);
    EXPECT_EQ(remote.GetRecNo(), local.GetRecNo());
    EXPECT_EQ(remote.GetRecordCount(), local.GetRecordCount());
    EXPECT_EQ(remote.GetPhysicalRecNo(), local.GetPhysicalRecNo());
    EXPECT_EQ(remote.Keys().ActiveIndex(), local.Keys().ActiveIndex());
    EXPECT_EQ(remote.GetBookmarkSize(), local.GetBookmarkSize());
  }
}

TEST_F(RemoteCursor, MovesAndReadsAsALocalCursorDoes) {
  TDataCursor& local = OpenBox(*LocalDb);
  TDataCursor& remote = OpenBox(*RemoteDb);
  EXPECT_TRUE(remote.IsRemote());
  ASSERT_EQ(remote.GetRecordSize(), local.GetRecordSize());
  ASSERT_EQ(remote.GetFieldCount(), local.GetFieldCount());
  EXPECT_EQ(remote.GetBookmarkSize(), local.GetBookmarkSize());

  std::vector<std::uint8_t> bookmark(256);
  auto next = [](TDataCursor& c, std::vector<std::uint8_t>& r) { return int{c.GetNextRecord(r)}; };
  auto prior = [](TDataCursor& c, std::vector<std::uint8_t>& r) { return int{c.GetPriorRecord(r)}; };
  const std::vector<TStep> steps = {
      {"begin",
       [](TDataCursor& c, auto&) {
         c.SetToBegin();
         return 0;
       }},
      {"next 1", next},
      {"next 2", next},
      {"next 3", next},
      {"prior", prior},
      {"current", [](TDataCursor& c, auto& r) { return int{c.GetCurrentRecord(r)}; }},
      {"record number 10", [](TDataCursor& c, auto&) { return int{c.SetToRecNo(10)}; }},
      {"next after a jump", next},
      {"bookmark",
       [&](TDataCursor& c, auto&) {
         c.GetBookmark(bookmark);
         return 0;
       }},
      {"end",
       [](TDataCursor& c, auto&) {
         c.SetToEnd();
         return 0;
       }},
      {"prior from the end", prior},
      {"next past the end", next},
      {"next past the end again", next},
      {"back to the bookmark", [&](TDataCursor& c, auto&) { return int{c.SetToBookmark(bookmark, false, false)}; }},
      {"current at the bookmark", [](TDataCursor& c, auto& r) { return int{c.GetCurrentRecord(r)}; }},
      {"find 7", [](TDataCursor& c, auto& r) { return int{c.FindKey(false, KeyRecord(c, 7).data(), r, 1, false, 0)}; }},
      {"next after find", next},
      {"find 99",
       [](TDataCursor& c, auto& r) { return int{c.FindKey(false, KeyRecord(c, 99).data(), r, 1, false, 0)}; }},
      {"find nearest 0",
       [](TDataCursor& c, auto& r) { return int{c.FindKey(false, KeyRecord(c, 0).data(), r, 1, true, 0)}; }},
      {"by name",
       [](TDataCursor& c, auto&) {
         c.SetIndexName("ByName");
         return 0;
       }},
      {"begin by name",
       [](TDataCursor& c, auto&) {
         c.SetToBegin();
         return 0;
       }},
      {"first by name", next},
      {"second by name", next},
      {"primary again",
       [](TDataCursor& c, auto&) {
         c.SetIndexName("");
         return 0;
       }},
      {"begin before prior",
       [](TDataCursor& c, auto&) {
         c.SetToBegin();
         return 0;
       }},
      {"prior before the first", prior},
  };
  ExpectAlike(local, remote, steps);
  EXPECT_EQ(remote.GetTotalRecordCount(), BoxRows);

  // The table's information comes from the server's files.
  TTableHeader localHeader{};
  TTableHeader remoteHeader{};
  std::string localPassword;
  std::string remotePassword = "kept";
  local.GetDataHeader(localHeader, localPassword);
  remote.GetDataHeader(remoteHeader, remotePassword);
  EXPECT_EQ(remoteHeader, localHeader);
  EXPECT_EQ(remotePassword, localPassword);
  EXPECT_EQ(remote.GetTableSize(), local.GetTableSize());

  // One cursor goes where another stands.
  TDataCursor& other = OpenBox(*RemoteDb);
  ASSERT_TRUE(other.SetToRecNo(6));
  remote.SetToCursor(other);
  std::vector<std::uint8_t> remoteRecord(static_cast<std::size_t>(remote.GetRecordSize()));
  ASSERT_EQ(remote.GetCurrentRecord(remoteRecord), 0);
  EXPECT_EQ(IdOf(remote, remoteRecord), 6);
}

TEST_F(RemoteCursor, ReadsNextRecordsInBlocksAndFindsInOneRoundTrip) {
  TDataCursor& remote = OpenBox(*RemoteDb);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(remote.GetRecordSize()));
  remote.SetToBegin();
  std::int64_t before = Served->Requests();
  std::vector<std::int32_t> ids;
  while (remote.GetNextRecord(record) == 0) ids.push_back(IdOf(remote, record));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(BoxRows));
  EXPECT_EQ(Served->Requests() - before, 1) << "the whole table and its end come in one block";

  // A change of position drops the block: the next record is the new
  // position's.
  remote.SetToBegin();
  remote.GetNextRecord(record);
  ASSERT_TRUE(remote.SetToRecNo(15));
  ASSERT_EQ(remote.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(remote, record), 16);

  before = Served->Requests();
  const std::vector<std::uint8_t> key = KeyRecord(remote, 12);
  ASSERT_TRUE(remote.FindKey(false, key.data(), record, 1, false, 0));
  EXPECT_EQ(IdOf(remote, record), 12);
  EXPECT_EQ(Served->Requests() - before, 1) << "a point lookup finds and reads in one request";
}

// A range is one request, as is taking it off; the bounds it sets, the
// count and the position come with the reply or are kept on the client, so
// that RangeStartKey and RangeEndKey answer, with a local cursor's bytes,
// without another.
TEST_F(RemoteCursor, ARangeIsOneRequestAndItsBoundsAnswerWithoutAnother) {
  TDataCursor& local = OpenBox(*LocalDb);
  TDataCursor& remote = OpenBox(*RemoteDb);
  // Box i is named box(100 - i): in the name index the IDs run backwards.
  const auto box = [](TDataCursor& c, std::int32_t id) {
    std::vector<std::uint8_t> record = KeyRecord(c, id);
    const std::string name = "box" + std::to_string(100 - id);
    c.PutField(2, record, false, false, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    return record;
  };
  struct TCase {
    const char* What;
    const char* Index;
    std::int32_t Low;  // 0: no low source
    std::int32_t High;
    std::int32_t Fields;
    std::int32_t Count;
  };
  const TCase cases[] = {
      {"IDs 5 to 12", "", 5, 12, 0, 8},
      {"names of boxes 15 down to 8", "ByName", 15, 8, 1, 8},
      {"names up to box 17's", "ByName", 0, 17, 1, 4},
      {"inverted", "", 12, 5, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    local.SetIndexName(c.Index);
    remote.SetIndexName(c.Index);
    const std::vector<std::uint8_t> low = box(local, c.Low);
    const std::vector<std::uint8_t> high = box(local, c.High);
    const std::uint8_t* lowSource = c.Low == 0 ? nullptr : low.data();
    local.SetRange(false, lowSource, c.Fields, high.data(), c.Fields);
    const std::int64_t before = Served->Requests();
    remote.SetRange(false, lowSource, c.Fields, high.data(), c.Fields);
    const auto size = static_cast<std::size_t>(remote.GetBookmarkSize());
    ASSERT_EQ(size, static_cast<std::size_t>(local.GetBookmarkSize()));
    EXPECT_TRUE(remote.RangeActive());
    EXPECT_EQ(std::vector(remote.RangeStartKey(), remote.RangeStartKey() + size),
              std::vector(local.RangeStartKey(), local.RangeStartKey() + size));
    EXPECT_EQ(std::vector(remote.RangeEndKey(), remote.RangeEndKey() + size),
              std::vector(local.RangeEndKey(), local.RangeEndKey() + size));
    EXPECT_EQ(remote.GetRecordCount(), c.Count);
    EXPECT_EQ(local.GetRecordCount(), c.Count);
    EXPECT_EQ(remote.GetPhysicalRecNo(), local.GetPhysicalRecNo());
    EXPECT_EQ(Served->Requests() - before, 1) << "the range, its count and the position in one request";
    remote.ResetRange();
    local.ResetRange();
    EXPECT_FALSE(remote.RangeActive());
    EXPECT_EQ(std::vector(remote.RangeStartKey(), remote.RangeStartKey() + size), std::vector<std::uint8_t>(size));
    EXPECT_EQ(remote.GetRecordCount(), BoxRows);
    EXPECT_EQ(Served->Requests() - before, 2) << "and one to take it off";
  }
}

TEST_F(RemoteCursor, LivesAsATwinOnTheServer) {
  const std::int64_t made = Served->Requests(REQUEST_CREATECURSOR);
  auto cursor = std::make_unique<TDataCursor>(*RemoteDb, false);
  EXPECT_EQ(Served->Requests(REQUEST_CREATECURSOR), made + 1);
  cursor->SetTableName("Box");
  cursor->OpenCursor(false, false);
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->GetTotalRecordCount(), BoxRows);
  EXPECT_GE(cursor->GetServerVersion(), 40000);
  // A second cursor on the table takes the description this side holds.
  TDataCursor& second = OpenBox(*RemoteDb);
  EXPECT_EQ(second.GetRecordSize(), cursor->GetRecordSize());
  cursor->CloseCursor(1);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(Served->Requests(REQUEST_CLOSECURSOR), 1);
  cursor.reset();
  EXPECT_EQ(Served->Requests(REQUEST_FREECURSOR), 1);

  // A table the server does not have is its error, with its names.
  TDataCursor missing(*RemoteDb, false);
  missing.SetTableName("Nothing");
  const EBriselEngineError error = RaisedEngineError([&] { missing.OpenCursor(false, false); });
  EXPECT_NE(error.ErrorCode, 0);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(fs::exists(fs::path(Folder.Path) / ("Box" + GetDataEngine().Settings().TableDataExtension)));
}

// One read of a record block: its result, count, records and bookmarks.
struct TBlockRead {
  int Result = 0;
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Records;
  std::vector<std::uint8_t> Bookmarks;
  bool operator==(const TBlockRead&) const = default;
};

TEST_F(RemoteCursor, ReadsRecordBlocksAndFiltersAsALocalCursorDoes) {
  TDataCursor& local = OpenBox(*LocalDb);
  TDataCursor& remote = OpenBox(*RemoteDb);
  const auto recordSize = static_cast<std::size_t>(local.GetRecordSize());
  const auto keySize = static_cast<std::size_t>(local.GetBookmarkSize());
  std::vector<std::uint8_t> mark(keySize);
  using TRead = std::function<int(TDataCursor&, std::int32_t&, std::span<std::uint8_t>, std::span<std::uint8_t>)>;
  struct TCase {
    const char* Name;
    TRead Run;
  };
  const std::vector<TCase> reads = {
      {"first", [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadFirstRecordBlock(n, r, b)}; }},
      {"next", [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadNextRecordBlock(n, r, b)}; }},
      {"next to the end", [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadNextRecordBlock(n, r, b)}; }},
      {"last", [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadLastRecordBlock(n, r, b)}; }},
      {"prior", [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadPriorRecordBlock(n, r, b)}; }},
      {"absolute 10",
       [](TDataCursor& c, auto& n, auto r, auto b) { return int{c.ReadAbsoluteRecordBlock(10, n, r, b)}; }},
      {"from a bookmark",
       [&](TDataCursor& c, auto& n, auto r, auto b) {
         std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(keySize), keySize, mark.begin());
         return int{c.ReadBookmarkRecordBlock(1, mark, r, b, n, false)};
       }},
  };
  auto readOn = [&](TDataCursor& cursor, const TCase& read, std::int32_t wanted) {
    TBlockRead block;
    block.Records.assign(recordSize * 8, 0);
    block.Bookmarks.assign(keySize * 8, 0);
    block.Count = wanted;
    block.Result = read.Run(cursor, block.Count, block.Records, block.Bookmarks);
    return block;
  };
  for (const TCase& read : reads) {
    SCOPED_TRACE(read.Name);
    const std::int32_t wanted = std::string(read.Name) == "next to the end" ? 8 : 6;
    const TBlockRead expected = readOn(local, read, wanted);
    const TBlockRead got = readOn(remote, read, wanted);
    EXPECT_EQ(got.Result, expected.Result);
    EXPECT_EQ(got.Count, expected.Count);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(remote.GetRecNo(), local.GetRecNo());
  }

  // The same filters on both: a text, and a callback the server asks this
  // side about, record by record. Each filter shows whether it is active
  // (1 and 2 in the marks) as a local one does.
  std::vector<std::vector<std::int32_t>> seen;
  for (TDataCursor* cursor : {&local, &remote}) {
    TDataCursor& c = *cursor;
    TFilter& above = c.AddFilter(nullptr, "ID > 4", {}, nullptr);
    TFilter& evenOnly = c.AddFilter(
        nullptr, nullptr,
        [&c](void*, std::uint16_t length, const std::uint8_t* record, std::int32_t) {
          return IdOf(c, std::vector<std::uint8_t>(record, record + length)) % 2 == 0;
        },
        nullptr);
    c.ActivateFilter(&above);
    c.ActivateFilter(&evenOnly);
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record(recordSize);
    c.SetToBegin();
    while (c.GetNextRecord(record) == 0) ids.push_back(IdOf(c, record));
    const auto marks = [&] { return (above.Active ? 1 : 0) + (evenOnly.Active ? 2 : 0); };
    ids.push_back(c.GetRecordCount());
    ids.push_back(marks());
    c.DeactivateFilter(&evenOnly);
    ids.push_back(marks());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record), 0);
    ids.push_back(IdOf(c, record));
    c.DropFilter(&evenOnly, false);
    c.DropFilter(&above, false);
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record), 0);
    ids.push_back(IdOf(c, record));
    seen.push_back(ids);
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[0], (std::vector<std::int32_t>{6, 8, 10, 12, 14, 16, 18, 20, 8, 3, 1, 5, 1}));
}

std::vector<std::uint8_t> BoxRecord(TDataCursor& cursor, std::int32_t id, const std::string& name) {
  std::vector<std::uint8_t> record = KeyRecord(cursor, id);
  cursor.PutField(2, record, false, false,
                  std::span(reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1));
  return record;
}

std::string NameOf(TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
  bool isNull = true;
  std::vector<std::uint8_t> value(64);
  cursor.GetField(2, record, isNull, value);
  return isNull ? std::string() : std::string(reinterpret_cast<const char*>(value.data()));
}

TEST_F(RemoteCursor, WritesReachTheServersFiles) {
  TDataCursor& remote = OpenBox(*RemoteDb);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(remote.GetRecordSize()));
  for (const std::int32_t id : {21, 22, 23}) {
    std::vector<std::uint8_t> added = BoxRecord(remote, id, "added" + std::to_string(id));
    remote.AppendRecord(added, {});
  }
  EXPECT_EQ(remote.GetTotalRecordCount(), BoxRows + 3);

  // An edit under a record lock, released by the write.
  ASSERT_TRUE(remote.FindKey(false, KeyRecord(remote, 5).data(), record, 1, false, 0));
  ASSERT_EQ(remote.GetCurrentRecord(record, true), 0);
  std::vector<std::uint8_t> changed = BoxRecord(remote, 5, "renamed");
  remote.ModifyRecord(changed, {.Unlock = true});
  // An edit given up.
  ASSERT_TRUE(remote.FindKey(false, KeyRecord(remote, 7).data(), record, 1, false, 0));
  ASSERT_EQ(remote.GetCurrentRecord(record, true), 0);
  remote.CancelRecord();
  ASSERT_TRUE(remote.FindKey(false, KeyRecord(remote, 6).data(), record, 1, false, 0));
  remote.DeleteRecord(record, false);
  EXPECT_EQ(remote.GetTotalRecordCount(), BoxRows + 2);

  remote.LockTable();
  remote.UnlockTable();
  EXPECT_TRUE(remote.LockSemaphore(3));
  EXPECT_TRUE(remote.UnlockSemaphore(3));
  EXPECT_FALSE(remote.UnlockSemaphore(3)) << "a semaphore no longer held";
  remote.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
  remote.FlushOSBuffers();

  // Another session of the server's folder, in this process, sees it all.
  TDataCursor& local = OpenBox(*LocalDb);
  std::vector<std::int32_t> ids;
  std::string name5;
  local.SetToBegin();
  while (local.GetNextRecord(record) == 0) {
    ids.push_back(IdOf(local, record));
    if (ids.back() == 5) name5 = NameOf(local, record);
  }
  std::vector<std::int32_t> expected;
  for (std::int32_t id = 1; id <= BoxRows + 3; ++id)
    if (id != 6) expected.push_back(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(name5, "renamed");
  // The edit's lock is gone: this session locks the record.
  ASSERT_TRUE(local.FindKey(false, KeyRecord(local, 5).data(), record, 1, false, 0));
  EXPECT_EQ(local.GetCurrentRecord(record, true), 0);
  local.CancelRecord();
}

// Rows another session of the folder added since this session last read
// the table: a cursor opened afterwards reads them, whether or not another
// cursor of the session holds the table open meanwhile, in each order.
TEST_F(RemoteCursor, AFreshCursorReadsWhatOthersAddedMeanwhile) {
  struct TCase {
    const char* Name;
    bool HoldOpen;
    const char* Index;
  };
  const TCase cases[] = {
      {"alone, primary order", false, ""},
      {"held open, primary order", true, ""},
      {"held open, name order", true, "ByName"},
      {"alone, name order", false, "ByName"},
  };
  TDataCursor& writer = OpenBox(*LocalDb);
  std::int32_t rows = BoxRows;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDataCursor> holder;
    if (c.HoldOpen) {
      holder = std::make_unique<TDataCursor>(*RemoteDb, false);
      holder->SetTableName("Box");
      holder->OpenCursor(false, false);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(holder->GetRecordSize()));
      holder->SetToBegin();
      while (holder->GetNextRecord(record) == 0) {}
    }
    for (int i = 0; i < 3; ++i) {
      ++rows;
      std::vector<std::uint8_t> added = BoxRecord(writer, rows, "added" + std::to_string(rows));
      writer.AppendRecord(added, {});
    }
    TDataCursor fresh(*RemoteDb, false);
    fresh.SetTableName("Box");
    fresh.OpenCursor(false, false);
    if (*c.Index != 0) fresh.SetIndexName(c.Index);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fresh.GetRecordSize()));
    std::set<std::int32_t> ids;
    fresh.SetToBegin();
    while (fresh.GetNextRecord(record) == 0) EXPECT_TRUE(ids.insert(IdOf(fresh, record)).second);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(fresh.GetTotalRecordCount(), rows);
  }
}

// A row another process appended and committed, through the server or
// straight into the folder, alone or in a transaction, is found by key, by
// locate and by a scan on every reader that held the table open (its
// caches full) before the row came, and on a fresh cursor of that table:
// through the server always (its twin reads the files as they are now);
// locally with strict change detection, or after a refresh (without it a
// local table looks at the files only when a block is not in its cache).
TEST_F(RemoteCursor, ARowAppendedElsewhereIsFoundByEveryReaderOfTheOpenTable) {
  // The local readers open the folder as a program beside the server
  // does: an engine with the server's lock file.
  TDataEngine engine;
  engine.Activate(TestServerLockFile);
  TDataSession& strictSession = engine.CreateSession();
  strictSession.SetStrictChangeDetection(true);
  TDataSession& laxSession = engine.CreateSession();
  TDataDirectory& strictDb = strictSession.OpenDirectory("Strict", Root().string(), false);
  TDataDirectory& laxDb = laxSession.OpenDirectory("Lax", Root().string(), false);
  struct TReader {
    const char* Name;
    TDataDirectory* Db;
    bool RefreshFirst;
  };
  const TReader readers[] = {
      {"through the server", RemoteDb, false},
      {"locally, strict change detection", &strictDb, false},
      {"locally, refreshed first", &laxDb, true},
  };
  // Every reader holds the table open with its caches full.
  std::vector<std::unique_ptr<TDataCursor>> holders;
  for (const TReader& reader : readers) {
    holders.push_back(std::make_unique<TDataCursor>(*reader.Db, false));
    TDataCursor& holder = *holders.back();
    holder.SetTableName("Box");
    holder.OpenCursor(false, false);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(holder.GetRecordSize()));
    holder.SetToBegin();
    while (holder.GetNextRecord(record) == 0) {}
    holder.SetIndexName("ByName");
    holder.SetIndexName("");
  }

  struct TWriter {
    const char* Name;
    bool ThroughServer;
    bool InTransaction;
  };
  const TWriter writers[] = {
      {"a client of the server", true, false},
      {"a client of the server, in a transaction", true, true},
      {"a local process", false, false},
      {"a local process, in a transaction", false, true},
  };
  const std::string folder = Root().string();
  const std::uint16_t port = Served->Server.MainPort;
  std::int32_t id = 500;
  for (const TWriter& writer : writers) {
    SCOPED_TRACE(writer.Name);
    ++id;
    const std::string name = "added" + std::to_string(id);
    // Each reader has looked for the row before it comes.
    for (std::size_t i = 0; i < holders.size(); ++i) {
      TDataCursor& holder = *holders[i];
      std::vector<std::uint8_t> record(static_cast<std::size_t>(holder.GetRecordSize()));
      EXPECT_FALSE(holder.FindKey(false, KeyRecord(holder, id).data(), record, 1, false, 0)) << readers[i].Name;
    }
    ASSERT_EQ(InChildProcess([&] {
                TDataEngine childEngine;
                childEngine.Activate(TestServerLockFile);
                TDataSession& session = childEngine.CreateSession();
                if (writer.ThroughServer)
                  StartRemoteSession(session, {.Port = port, .User = "carol", .Password = "pw", .TimeoutMs = 20000});
                TDataDirectory& db = writer.ThroughServer ? session.OpenDirectory("Sales", "", false)
                                                          : session.OpenDirectory("Local", folder, false);
                {
                  TDataCursor cursor(db, false);
                  cursor.SetTableName("Box");
                  cursor.OpenCursor(false, false);
                  if (writer.InTransaction) db.StartTransaction(false, {});
                  std::vector<std::uint8_t> added = BoxRecord(cursor, id, name);
                  cursor.AppendRecord(added, {});
                  if (writer.InTransaction) db.Commit({});
                }
                session.CloseDirectory(db, true);
                childEngine.FreeSession(&session);
              }),
              0);

    for (std::size_t i = 0; i < holders.size(); ++i) {
      const TReader& reader = readers[i];
      SCOPED_TRACE(reader.Name);
      TDataCursor fresh(*reader.Db, false);
      fresh.SetTableName("Box");
      fresh.OpenCursor(false, false);
      for (TDataCursor* cursor : {&fresh, holders[i].get()}) {
        TDataCursor& c = *cursor;
        SCOPED_TRACE(cursor == &fresh ? "a fresh cursor" : "the cursor that held the table open");
        if (reader.RefreshFirst) c.Refresh();
        std::vector<std::uint8_t> record(static_cast<std::size_t>(c.GetRecordSize()));
        EXPECT_TRUE(c.FindKey(false, KeyRecord(c, id).data(), record, 1, false, 0)) << "by key";
        EXPECT_EQ(NameOf(c, record), name);
        std::fill(record.begin(), record.end(), std::uint8_t{0});
        const std::int16_t byId = 1;
        EXPECT_TRUE(c.Locate(1, std::span(&byId, 1), record, 0, false, KeyRecord(c, id).data())) << "by locate";
        EXPECT_EQ(NameOf(c, record), name);
        int seen = 0;
        c.SetToBegin();
        while (c.GetNextRecord(record) == 0) seen += IdOf(c, record) == id ? 1 : 0;
        EXPECT_EQ(seen, 1) << "by a scan";
        EXPECT_EQ(c.GetTotalRecordCount(), BoxRows + (id - 500));
      }
    }
  }
  holders.clear();
  strictSession.CloseDirectory(strictDb, true);
  laxSession.CloseDirectory(laxDb, true);
  engine.FreeSession(&strictSession);
  engine.FreeSession(&laxSession);
}

// An append leaves in the caller's record what a local append leaves there
// (the new record's number), and stores the same record: the same append on
// twin tables, one local and one through the server, in each way of
// appending, gives the same buffers, the same stored records (record ID,
// hash, auto-increment value) and the same cursor state.
TEST_F(RemoteCursor, AnAppendLeavesWhatALocalAppendLeaves) {
  const std::string columns = " (Seq AUTOINC, Name VARCHAR(20), Amount INTEGER, PRIMARY KEY (Seq))";
  RunSql(Root(), {"CREATE TABLE ItemL" + columns, "CREATE TABLE ItemR" + columns,
                  "INSERT INTO ItemL (Name, Amount) VALUES ('first', 1)",
                  "INSERT INTO ItemR (Name, Amount) VALUES ('first', 1)"});
  struct TCase {
    const char* Name;
    bool Reposition;
    bool InTransaction;
    // What the caller's buffer carries in the record number and the
    // auto-increment field before the append.
    std::int32_t GivenRecordNo;
    std::int32_t GivenSeq;
  };
  const TCase cases[] = {
      {"a cleared buffer", false, false, 0, 0},
      {"onto the new record", true, false, 0, 0},
      {"a buffer of another record", false, false, 1, 800},
      {"a buffer of another record, onto the new one", true, false, 7, 900},
      {"in a transaction", false, true, 0, 0},
      {"in a transaction, onto the new record", true, true, 3, 0},
  };
  auto open = [&](TDataDirectory& db, const char* table) -> TDataCursor& {
    Cursors.push_back(std::make_unique<TDataCursor>(db, false));
    TDataCursor& cursor = *Cursors.back();
    cursor.SetTableName(table);
    cursor.OpenCursor(false, false);
    return cursor;
  };
  TDataCursor& local = open(*LocalDb, "ItemL");
  TDataCursor& remote = open(*RemoteDb, "ItemR");
  ASSERT_EQ(remote.GetRecordSize(), local.GetRecordSize());
  const auto size = static_cast<std::size_t>(local.GetRecordSize());
  std::int32_t amount = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++amount;
    struct TSide {
      TDataCursor* Cursor;
      TDataDirectory* Db;
      std::vector<std::uint8_t> Given;
      std::vector<std::uint8_t> Stored;
    };
    TSide sides[] = {{&local, LocalDb, {}, {}}, {&remote, RemoteDb, {}, {}}};
    for (TSide& side : sides) {
      TDataCursor& cursor = *side.Cursor;
      std::vector<std::uint8_t> record(size);
      cursor.ClearRecordBuffer(record);
      const std::string name = "item" + std::to_string(amount);
      cursor.PutField(2, record, false, false,
                      std::span(reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1));
      cursor.PutField(3, record, false, false,
                      std::span(reinterpret_cast<const std::uint8_t*>(&amount), sizeof amount));
      if (c.GivenSeq != 0)
        cursor.PutField(1, record, false, false,
                        std::span(reinterpret_cast<const std::uint8_t*>(&c.GivenSeq), sizeof c.GivenSeq));
      std::memcpy(record.data() + 1, &c.GivenRecordNo, sizeof c.GivenRecordNo);
      if (c.InTransaction) side.Db->StartTransaction(false, {});
      cursor.AppendRecord(record, {.Reposition = c.Reposition, .ComputeHash = true});
      if (c.InTransaction) side.Db->Commit({});
      side.Given = record;
      // The stored record, as the table keeps it: the last in key order.
      side.Stored.assign(size, 0);
      cursor.SetToEnd();
      EXPECT_EQ(cursor.GetPriorRecord(side.Stored), 0);
    }
    const TSide& l = sides[0];
    const TSide& r = sides[1];
    std::int32_t stored = 0;
    std::memcpy(&stored, l.Given.data() + 1, sizeof stored);
    EXPECT_EQ(stored, local.GetPhysicalRecNo()) << "the local append names its record";
    EXPECT_EQ(r.Given, l.Given) << "the caller's record";
    EXPECT_EQ(r.Stored, l.Stored) << "the stored record";
    EXPECT_EQ(remote.GetRecNo(), local.GetRecNo());
    EXPECT_EQ(remote.GetPhysicalRecNo(), local.GetPhysicalRecNo());
    EXPECT_EQ(remote.GetTotalRecordCount(), local.GetTotalRecordCount());
    EXPECT_EQ(remote.GetLastAutoIncValue(), local.GetLastAutoIncValue());
  }
}

// A SELECT of one row, prepared once and then run with a key and read from
// its start, takes one round trip a run: the run's reply brings the
// result's state and its rows, and the move to its start asks nothing.
// Against a server that offers no rows with a run, the client goes the old
// way: the run, the move to the first row and one read of the rows. The
// rows and counts are a local session's either way.
TEST_F(RemoteCursor, ASelectOfOneRowTakesOneRoundTripAndThreeWithAnOlderServer) {
  std::vector<TFieldDefinition> descs(1);
  descs[0].DataType = TDataType::Integer;
  descs[0].PhysicalSize = 4;
  for (const bool older : {false, true}) {
    Served->AsOlderServer(older);
    for (const bool live : {true, false}) {
      SCOPED_TRACE(std::string(live ? "live" : "canned") + (older ? ", older server" : ""));
      TQueryStatement local(*LocalDb);
      TQueryStatement remote(*RemoteDb);
      for (TQueryStatement* statement : {&local, &remote}) {
        statement->RequestLive = live;
        statement->Prepare("SELECT ID, Name FROM Box WHERE ID = ?", 1, 1);
      }
      for (const std::int32_t id : {7, 12, 99, 3}) {
        SCOPED_TRACE(id);
        std::vector<std::uint8_t> value(5, 0);
        value[0] = 1;
        std::memcpy(value.data() + 1, &id, sizeof id);
        std::string plan;
        struct TRun {
          std::vector<std::vector<std::uint8_t>> Rows;
          std::int32_t RecordCount = -1;
        };
        auto run = [&](TQueryStatement& statement) {
          TRun result;
          TDataCursor* rows = statement.Execute({descs, value}, false, plan);
          if (rows == nullptr) return result;
          result.RecordCount = rows->GetRecordCount();
          std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
          rows->SetToBegin();
          while (rows->GetNextRecord(record) == 0) result.Rows.push_back(record);
          return result;
        };
        const TRun expected = run(local);
        ASSERT_EQ(expected.Rows.size(), id <= BoxRows ? 1u : 0u);
        const std::int64_t before = Served->Requests();
        const std::int64_t withRows = Served->Requests(REQUEST_EXECUTESTMTROWS);
        const std::int64_t refreshes = Served->Requests(REQUEST_REFRESH);
        const TRun got = run(remote);
        if (older) {
          EXPECT_EQ(Served->Requests() - before, 3) << "the run, the move to the first row, and one read of the rows";
          EXPECT_EQ(Served->Requests(REQUEST_EXECUTESTMTROWS), withRows) << "never asked of an older server";
        } else {
          EXPECT_EQ(Served->Requests() - before, 1) << "the run brings the rows";
          EXPECT_EQ(Served->Requests(REQUEST_EXECUTESTMTROWS), withRows + 1);
        }
        EXPECT_EQ(Served->Requests(REQUEST_REFRESH), refreshes);
        EXPECT_EQ(got.Rows, expected.Rows);
        EXPECT_EQ(got.RecordCount, expected.RecordCount);
      }
    }
  }
}

// A statement of the session that keeps the table open on the server (one
// prepared and run, or one the client let go whose free has yet to come)
// is no cursor of the client's: a cursor opened on the table meanwhile
// gets the table's description with its open, and reads the rows.
TEST_F(RemoteCursor, ACursorOpenedBesideAStatementOnItsTableGetsTheDescription) {
  for (const std::string sql : {"UPDATE Box SET Name = Name WHERE ID = 3", "DELETE FROM Box WHERE ID = 999",
                                "SELECT ID FROM Box WHERE ID < 4"}) {
    SCOPED_TRACE(sql);
    TQueryStatement kept(*RemoteDb);
    kept.RequestLive = false;
    kept.Prepare(sql, 1, 1);
    std::string plan;
    kept.Execute({}, false, plan);
    TDataCursor cursor(*RemoteDb, false);
    cursor.SetTableName("Box");
    cursor.OpenCursor(false, false);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
    std::int32_t rows = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) ++rows;
    EXPECT_EQ(rows, BoxRows);
  }
}

// A SELECT made, prepared, run, read and let go waits for two replies:
// the prepare's, which makes the statement too, and the run's, which brings
// its row; its free goes without a reply and frees the result cursor on the
// server too (no close of its own). Against an older server it is made by
// a request of its own, and its free's reply is read after the next
// request has gone, ahead of that one's: the next statement reads its own
// replies, and the rows are the same.
TEST_F(RemoteCursor, AOneOffSelectWaitsForTwoRepliesAndForNoneOfItsFree) {
  for (const bool older : {false, true}) {
    Served->AsOlderServer(older);
    for (const bool live : {true, false}) {
      SCOPED_TRACE(std::string(live ? "live" : "canned") + (older ? ", older server" : ""));
      for (const std::int32_t id : {7, 8}) {
        const std::int64_t before = Served->Requests();
        const std::int64_t made = Served->Requests(REQUEST_CREATESTMT);
        const std::int64_t unanswered = Served->Posted(REQUEST_FREESTMTNOREPLY);
        const std::int64_t answered = Served->Posted(REQUEST_FREESTMT);
        EXPECT_EQ(OneOffBoxIds(*RemoteDb, id, live), std::vector<std::int32_t>{id});
        if (older) {
          EXPECT_EQ(Served->Requests(REQUEST_CREATESTMT), made + 1);
          EXPECT_EQ(Served->Posted(REQUEST_FREESTMT), answered + 1);
        } else {
          EXPECT_EQ(Served->Requests() - before, 2);
          EXPECT_EQ(Served->Requests(REQUEST_CREATESTMT), made);
          EXPECT_EQ(Served->Posted(REQUEST_FREESTMTNOREPLY), unanswered + 1);
        }
        EXPECT_EQ(Served->Requests(REQUEST_FREESTMT), 0) << "never waited for";
        EXPECT_EQ(Served->Requests(REQUEST_CLOSECURSOR), 0);
      }
    }
  }
  Served->AsOlderServer(false);
}

// A SELECT whose run follows its prepare at once (a query's statement) goes
// to the server with that run: one reply in all, and the rows and counts a
// local session's, with a parameter too. Its prepare's error comes from
// the run, with the code and message its prepare gives on its own, and a
// run after that tries the prepare again. Another kind of statement, a
// SELECT whose result is asked for before its run, and any statement to an
// older server are prepared by a request of their own.
TEST_F(RemoteCursor, ASelectRunAtOnceTakesItsPrepareToTheServerWithItsRun) {
  std::vector<TFieldDefinition> descs(1);
  descs[0].DataType = TDataType::Integer;
  descs[0].PhysicalSize = 4;
  std::vector<std::uint8_t> key(5, 0);
  key[0] = 1;
  const std::int32_t id = 12;
  std::memcpy(key.data() + 1, &id, sizeof id);
  auto rowsOf = [](TDataCursor* rows) {
    std::vector<std::vector<std::uint8_t>> read;
    if (rows == nullptr) return read;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
    rows->SetToBegin();
    while (rows->GetNextRecord(record) == 0) read.push_back(record);
    return read;
  };
  std::string plan;
  for (const bool older : {false, true}) {
    Served->AsOlderServer(older);
    for (const bool live : {true, false}) {
      for (const bool askFirst : {false, true}) {
        SCOPED_TRACE(std::string(live ? "live" : "canned") + (askFirst ? ", result asked first" : "") +
                     (older ? ", older server" : ""));
        const std::string sql = "  select ID, Name FROM Box WHERE ID >= ?";
        TQueryStatement local(*LocalDb);
        local.RequestLive = live;
        local.Prepare(sql, 1, 1);
        const std::vector<std::vector<std::uint8_t>> expected = rowsOf(local.Execute({descs, key}, false, plan));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(BoxRows - id + 1));
        const std::int64_t before = Served->Requests();
        const std::int64_t made = Served->Requests(REQUEST_PREPARERUNSTMT);
        TQueryStatement remote(*RemoteDb);
        remote.RequestLive = live;
        remote.RunsAtOnce = true;
        remote.Prepare(sql, 1, 1);
        EXPECT_EQ(remote.StatementKind, TStatementKind::Select);
        if (askFirst) {
          EXPECT_NE(remote.GetResultCursor(), nullptr);
        }
        TDataCursor* rows = remote.Execute({descs, key}, false, plan);
        EXPECT_EQ(rowsOf(rows), expected);
        EXPECT_EQ(rows->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(remote.LiveResult, local.LiveResult);
        EXPECT_EQ(remote.ParamCount, 1);
        const bool together = !older && !askFirst;
        EXPECT_EQ(Served->Requests(REQUEST_PREPARERUNSTMT) - made, together ? 1 : 0);
        if (together) {
          EXPECT_EQ(Served->Requests() - before, 1) << "the prepare, the run and the rows in one";
        }
      }
    }
    // Another statement goes its own way.
    const std::int64_t before = Served->Requests();
    TQueryStatement update(*RemoteDb);
    update.RunsAtOnce = true;
    update.Prepare("UPDATE Box SET Name = Name WHERE ID = 3", 1, 1);
    EXPECT_EQ(update.StatementKind, TStatementKind::Update);
    update.Execute({}, false, plan);
    EXPECT_EQ(update.RowsAffected, 1);
    EXPECT_EQ(Served->Requests() - before, older ? 3 : 2);
  }
  Served->AsOlderServer(false);
  for (const std::string sql : {"SELECT * FROM Nowhere", "SELECT ID FROM Box WHERE", "SELECT ID, Nothing FROM Box"}) {
    SCOPED_TRACE(sql);
    TQueryStatement alone(*RemoteDb);
    const EBriselEngineError expected = RaisedEngineError([&] { alone.Prepare(sql, 3, 7); });
    ASSERT_NE(expected.ErrorCode, 0);
    TQueryStatement atOnce(*RemoteDb);
    atOnce.RunsAtOnce = true;
    atOnce.Prepare(sql, 3, 7);
    for (int run = 0; run < 2; ++run) {
      const EBriselEngineError got = RaisedEngineError([&] { atOnce.Execute({}, false, plan); });
      EXPECT_EQ(got.ErrorCode, expected.ErrorCode) << run;
      EXPECT_STREQ(got.what(), expected.what()) << run;
    }
  }
}

// A SELECT of many rows read to its end: the run brings the first block of
// them, and next-record requests the rest, each reply near the size asked
// in bytes (not a number of rows), four times the last block's as the read
// goes on, so that the trips are few however many bytes the rows have. The
// rows come whole and in order, after a move back to the start too.
TEST_F(RemoteCursor, ManyRowsComeInBlocksOfTheirBytes) {
  constexpr std::int32_t Rows = 4096;  // 2^12: a doubled table
  MakeDoubledTable(Root(), "CREATE TABLE Wide (ID INTEGER, Name VARCHAR(200), PRIMARY KEY (ID))",
                   "INSERT INTO Wide VALUES (1, '" + std::string(200, 'n') + "')", "Wide", "Name", Rows);
  TQueryStatement select(*RemoteDb);
  select.Prepare("SELECT ID, Name FROM Wide ORDER BY ID", 1, 1);
  for (const bool fromStartAgain : {false, true}) {
    SCOPED_TRACE(fromStartAgain ? "from the start again" : "after the run");
    const std::size_t first = Served->Exchanges().size();
    std::string plan;
    TDataCursor* rows = fromStartAgain ? select.GetResultCursor() : select.Execute({}, false, plan);
    ASSERT_NE(rows, nullptr);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
    std::int32_t count = 0;
    rows->SetToBegin();
    while (rows->GetNextRecord(record) == 0) {
      ++count;
      ASSERT_EQ(IdOf(*rows, record), count);
    }
    EXPECT_EQ(count, Rows);
    const std::vector<TCountingLink::TExchange> exchanges(
        Served->Exchanges().begin() + static_cast<std::ptrdiff_t>(first), Served->Exchanges().end());
    ASSERT_GE(exchanges.size(), 2u);
    // A record's entry: the record, its bookmark and the cursor state.
    const std::size_t entry = record.size() + static_cast<std::size_t>(rows->GetBookmarkSize()) + MaxFetchStateBytes;
    // The first block of the read is of the base size, each next one that
    // reads on four times the last, up to the most.
    std::size_t asked = RemoteReadAheadBytes;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      SCOPED_TRACE(i);
      const bool run = i == 0 && !fromStartAgain;
      const bool move = i == 0 && fromStartAgain;
      EXPECT_EQ(exchanges[i].Code, run ? REQUEST_EXECUTESTMTROWS : move ? REQUEST_SETTOBEGIN : REQUEST_GETNEXTRECORD);
      if (move) continue;
      bytes += exchanges[i].ReplyBytes;
      // The entry that reaches the size ends the block; a run's reply also
      // has the run's fields and the result's state.
      EXPECT_LE(exchanges[i].ReplyBytes, asked + 2 * entry);
      // The request counts the state at its most; it takes fewer bytes.
      if (i + 1 < exchanges.size()) {
        EXPECT_GE(exchanges[i].ReplyBytes, asked * 3 / 4);
      }
      asked = std::min(asked * 4, MaxReadAheadBytes);
    }
    const std::size_t blocks = exchanges.size() - (fromStartAgain ? 1 : 0);
    EXPECT_LE(blocks, 1 + bytes / (MaxReadAheadBytes * 3 / 4) + 1) << "no more blocks than the rows' bytes need";
  }
}

// A row added or removed by another session while a remote cursor reads a
// table in blocks shows in the blocks read after it: the row itself, and
// the counts that come with the block (which the server reads once for
// each block, all of its rows being one committed state of the table).
// Also through a relay that cuts the connection as the first block after
// the change comes: the block asked again on a new connection brings them.
TEST_F(RemoteCursor, AChangeMadeElsewhereDuringAReadShowsInTheBlocksAfterIt) {
  constexpr std::int32_t Rows = 4096;  // 2^12: a doubled table, blocks of ~1,000 rows
  MakeDoubledTable(Root(), "CREATE TABLE Wide (ID INTEGER, Name VARCHAR(200), PRIMARY KEY (ID))",
                   "INSERT INTO Wide VALUES (1, '" + std::string(200, 'n') + "')", "Wide", "Name", Rows);
  // A reply this long is a block of rows.
  constexpr std::size_t BlockReply = 64u << 10;
  std::atomic<bool> armed{false};
  std::atomic<int> cut{0};
  TWireRelay relay(
      Served->Server.MainPort,
      [&](TWireRelay::TDirection direction, const std::vector<std::uint8_t>& message) {
        if (direction != TWireRelay::ToClient || message.size() < BlockReply || !armed.exchange(false))
          return TWireRelay::TFate::Pass;
        ++cut;
        return TWireRelay::TFate::DropAndCut;
      },
      TWireRelay::TPacing::Whole);
  TDataSession& relayed = GetDataEngine().CreateSession();
  struct TFree {
    TDataSession& Session;
    ~TFree() { GetDataEngine().FreeSession(&Session); }
  } freed{relayed};
  auto connection = std::make_unique<TRemoteConnection>(
      relayed, TRemoteSettings{.Port = relay.Port(), .User = "carol", .Password = "pw", .TimeoutMs = 20000});
  connection->Connect();
  connection->Login();
  relayed.SetSessionType(TSessionType::Remote);
  relayed.SetRemoteLink(std::move(connection));
  TDataDirectory& relayedDb = relayed.OpenDirectory("Sales", "", false);

  struct TCase {
    const char* What;
    bool Adds;
    bool Relayed;
  };
  const TCase cases[] = {
      {"a row added after the rows read", true, false},
      {"a row removed after the rows read", false, false},
      {"a row added, the next block's connection cut", true, true},
      {"a row removed, the next block's connection cut", false, true},
  };
  constexpr int ReadBefore = 10;
  std::int32_t rows = Rows;
  std::int32_t added = Rows + 1000;
  std::int32_t removed = Rows;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Its own, gone before the relayed session is.
    TDataCursor reader(c.Relayed ? relayedDb : *RemoteDb, false);
    reader.SetTableName("Wide");
    reader.OpenCursor(false, false);
    TDataCursor& writer = OpenBox(*LocalDb, "Wide");
    std::vector<std::uint8_t> record(static_cast<std::size_t>(reader.GetRecordSize()));
    reader.SetToBegin();
    for (int i = 0; i < ReadBefore; ++i) ASSERT_EQ(reader.GetNextRecord(record), 0);
    ASSERT_EQ(reader.GetTotalRecordCount(), rows);
    const std::size_t blocks = Served->Exchanges().size();
    std::int32_t changed = 0;
    if (c.Adds) {
      changed = ++added;
      std::vector<std::uint8_t> row = BoxRecord(writer, changed, "added");
      writer.AppendRecord(row, {});
      ++rows;
    } else {
      changed = removed--;
      std::vector<std::uint8_t> found(record.size());
      ASSERT_TRUE(writer.FindKey(false, KeyRecord(writer, changed).data(), found, 1, false, 0));
      writer.DeleteRecord(found, false);
      --rows;
    }
    const int cutBefore = cut;
    armed = c.Relayed;
    std::int32_t read = ReadBefore;
    bool seen = false;
    while (reader.GetNextRecord(record) == 0) {
      ++read;
      seen = seen || IdOf(reader, record) == changed;
    }
    if (c.Relayed) {
      EXPECT_EQ(cut, cutBefore + 1) << "the connection was cut as a block came";
    } else {
      EXPECT_GT(Served->Exchanges().size(), blocks) << "the changed row came in a block read after the change";
    }
    EXPECT_EQ(seen, c.Adds);
    EXPECT_EQ(read, rows);
    EXPECT_EQ(reader.GetTotalRecordCount(), rows);
    EXPECT_EQ(reader.GetRecordCount(), rows);
    // The table this side mirrors takes the counts the blocks bring.
    EXPECT_EQ(reader.Table()->GetRecordCount(), rows);
  }
}

// Each row's memo opened, read and freed between the reads of the rows
// costs its own round trip and no more wherever the row lies (the freeing
// goes without a wait): the rows read ahead stay, so the rows travel once,
// in the blocks a read without the memos takes. Of a table, of a SELECT's
// stored memo, of a computed one.
TEST_F(RemoteCursor, AMemoReadBetweenRowsCostsTheSameWhereverTheRowLies) {
  constexpr std::int32_t Rows = 2048;  // 2^11: a doubled table
  MakeDoubledTable(Root(), "CREATE TABLE Note (ID INTEGER, Body MEMO, PRIMARY KEY (ID))",
                   "INSERT INTO Note (ID, Body) VALUES (1, 'note')", "Note", "Body", Rows);
  constexpr std::int32_t MemoField = 2;
  struct TCase {
    const char* Select;  // none: the table's cursor
    bool Numbered;       // the memo reads "note <ID>" (then NULs)
  };
  const TCase cases[] = {{nullptr, false},
                         {"SELECT ID, Body FROM Note ORDER BY ID", false},
                         {"SELECT ID, CAST('note ' || CAST(ID AS VARCHAR(10)) AS MEMO) FROM Note", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Select != nullptr ? c.Select : "table");
    TQueryStatement select(*RemoteDb);
    if (c.Select != nullptr) select.Prepare(c.Select, 1, 1);
    TDataCursor* table = c.Select != nullptr ? nullptr : &OpenBox(*RemoteDb, "Note");
    struct TPass {
      std::int64_t Fetches = 0;
      std::size_t FetchedBytes = 0;
      std::int64_t Requests = 0;
    };
    auto pass = [&](bool memos) {
      const std::size_t first = Served->Exchanges().size();
      std::string plan;
      TDataCursor* rows = table != nullptr ? table : select.Execute({}, false, plan);
      TPass done;
      if (rows == nullptr) return done;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
      std::vector<std::uint8_t> text(64);
      std::int32_t count = 0;
      rows->SetToBegin();
      while (rows->GetNextRecord(record) == 0 && count < Rows) {
        const std::int32_t id = IdOf(*rows, record);
        EXPECT_EQ(id, ++count);
        if (!memos) continue;
        const std::string expected = c.Numbered ? "note " + std::to_string(id) : "note";
        const std::int32_t size = rows->OpenBlob(MemoField, record, {}, TCursorBlobs::ReadMode);
        std::int32_t read = 0;
        rows->GetBlob(MemoField, record, false, read, text, 0);
        EXPECT_EQ(read, size);
        // The computed one is as wide as its text's type.
        std::string got(text.begin(), text.begin() + std::max(read, 0));
        got.erase(got.find_last_not_of('\0') + 1);
        EXPECT_EQ(got, expected);
        rows->FreeBlob(MemoField, record, false, false);
      }
      EXPECT_EQ(count, Rows);
      for (std::size_t i = first; i < Served->Exchanges().size(); ++i) {
        const TCountingLink::TExchange& exchange = Served->Exchanges()[i];
        ++done.Requests;
        if (exchange.Code != REQUEST_GETNEXTRECORD && exchange.Code != REQUEST_EXECUTESTMTROWS) continue;
        ++done.Fetches;
        done.FetchedBytes += exchange.ReplyBytes;
      }
      return done;
    };
    const TPass plain = pass(false);
    const std::int64_t freed = Served->Posted(REQUEST_FREEBLOB);
    const TPass withMemos = pass(true);
    ASSERT_GT(plain.Fetches, 0);
    EXPECT_EQ(withMemos.Fetches, plain.Fetches) << "the rows come in the blocks of a read without the memos";
    EXPECT_LE(withMemos.FetchedBytes, plain.FetchedBytes + 1024) << "each row travels once";
    EXPECT_EQ(withMemos.Requests - plain.Requests, Rows) << "an opening each, waited for";
    EXPECT_EQ(Served->Posted(REQUEST_FREEBLOB) - freed, Rows) << "and a freeing each, not waited for";
  }
}

// The rows of a SELECT read to its end travel without a cursor state
// each: the replies hold little more than the records and their bookmarks.
// From a server acting as one from before compact rows, the same rows and
// positions come with the whole state each.
TEST_F(RemoteCursor, FetchedRowsTravelWithoutACursorStateEachAndAlikeFromAnOlderServer) {
  constexpr std::int32_t Rows = 2048;  // 2^11: a doubled table
  MakeDoubledTable(Root(), "CREATE TABLE Narrow (ID INTEGER, Code VARCHAR(8), PRIMARY KEY (ID))",
                   "INSERT INTO Narrow VALUES (1, 'c')", "Narrow", "Code", Rows);
  struct TRow {
    std::int32_t RecNo = 0;
    std::vector<std::uint8_t> Bookmark;
    std::vector<std::uint8_t> Record;
    bool operator==(const TRow&) const = default;
  };
  std::vector<TRow> read[2];
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older server" : "compact rows");
    Served->AsOlderServer(older);
    TQueryStatement select(*RemoteDb);
    select.Prepare("SELECT ID, Code FROM Narrow ORDER BY ID", 1, 1);
    const std::size_t first = Served->Exchanges().size();
    std::string plan;
    TDataCursor* rows = select.Execute({}, false, plan);
    ASSERT_NE(rows, nullptr);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
    std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(rows->GetBookmarkSize()));
    rows->SetToBegin();
    while (rows->GetNextRecord(record) == 0) {
      rows->GetBookmark(bookmark);
      read[older].push_back({rows->GetRecNo(), bookmark, record});
    }
    ASSERT_EQ(read[older].size(), static_cast<std::size_t>(Rows));
    EXPECT_EQ(IdOf(*rows, read[older].back().Record), Rows);
    std::size_t bytes = 0;
    for (std::size_t i = first; i < Served->Exchanges().size(); ++i) bytes += Served->Exchanges()[i].ReplyBytes;
    const std::size_t rowBytes = record.size() + bookmark.size();
    if (older) {
      EXPECT_GE(bytes, Rows * (rowBytes + 60)) << "the state's items with each row";
    } else {
      EXPECT_LE(bytes, Rows * (rowBytes + CompactRowHeadBytes + 4) + 4096) << "a row's head and its length word";
    }
  }
  Served->AsOlderServer(false);
  EXPECT_EQ(read[0], read[1]);
}

// A record another process changed after the server's twin read it (its
// caches full) is read as it is now by each single-record request.
TEST_F(RemoteCursor, ARecordChangedElsewhereIsReadAsItIsNow) {
  using TRead = std::function<void(TDataCursor&, std::vector<std::uint8_t>&)>;
  struct TCase {
    const char* Name;
    TRead Read;
  };
  const TCase cases[] = {
      {"the current record", [](TDataCursor& c, auto& r) { EXPECT_EQ(c.GetCurrentRecord(r), 0); }},
      {"a clone of the current record", [](TDataCursor& c, auto& r) { EXPECT_EQ(c.CloneCurrentRecord(r), 0); }},
      {"by key",
       [](TDataCursor& c, auto& r) { EXPECT_TRUE(c.FindKey(false, KeyRecord(c, 5).data(), r, 1, false, 0)); }},
      {"by locate",
       [](TDataCursor& c, auto& r) {
         const std::int16_t byId = 1;
         EXPECT_TRUE(c.Locate(1, std::span(&byId, 1), r, 0, false, KeyRecord(c, 5).data()));
       }},
  };
  TDataCursor& remote = OpenBox(*RemoteDb);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(remote.GetRecordSize()));
  const std::string folder = Root().string();
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "changed" + std::to_string(++round);
    ASSERT_TRUE(remote.FindKey(false, KeyRecord(remote, 5).data(), record, 1, false, 0));
    ASSERT_EQ(remote.GetCurrentRecord(record), 0);
    ASSERT_NE(NameOf(remote, record), name);
    ASSERT_EQ(InChildProcess([&] {
                TDataEngine engine;
                engine.Activate(TestServerLockFile);
                TDataSession& session = engine.CreateSession();
                TDataDirectory& db = session.OpenDirectory("Local", folder, false);
                {
                  TDataCursor cursor(db, false);
                  cursor.SetTableName("Box");
                  cursor.OpenCursor(false, false);
                  std::vector<std::uint8_t> current(static_cast<std::size_t>(cursor.GetRecordSize()));
                  if (!cursor.FindKey(false, KeyRecord(cursor, 5).data(), current, 1, false, 0)) std::abort();
                  cursor.GetCurrentRecord(current, true);
                  std::vector<std::uint8_t> changed = BoxRecord(cursor, 5, name);
                  cursor.ModifyRecord(changed, {.Unlock = true});
                }
                session.CloseDirectory(db, true);
                engine.FreeSession(&session);
              }),
              0);
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    c.Read(remote, record);
    EXPECT_EQ(NameOf(remote, record), name);
    EXPECT_EQ(IdOf(remote, record), 5);
  }
}

TEST_F(RemoteCursor, AnIndexChosenByNumberIsTheServersTooAndRecordOrderIsRefusedWithoutHarm) {
  TDataCursor& local = OpenBox(*LocalDb);
  TDataCursor& remote = OpenBox(*RemoteDb);
  std::vector<std::uint8_t> bookmark(256);
  auto next = [](TDataCursor& c, std::vector<std::uint8_t>& r) { return int{c.GetNextRecord(r)}; };
  auto prior = [](TDataCursor& c, std::vector<std::uint8_t>& r) { return int{c.GetPriorRecord(r)}; };
  auto current = [](TDataCursor& c, std::vector<std::uint8_t>& r) { return int{c.GetCurrentRecord(r)}; };
  auto index = [](std::uint8_t n) {
    return [n](TDataCursor& c, std::vector<std::uint8_t>&) { return EngineErrorCode([&] { c.SetIndexNumber(n); }); };
  };
  auto begin = [](TDataCursor& c, std::vector<std::uint8_t>&) {
    c.SetToBegin();
    return 0;
  };
  auto findName = [](TDataCursor& c, std::vector<std::uint8_t>& r) {
    return int{c.FindKey(false, BoxRecord(c, 0, "box93").data(), r, 1, false, 0)};
  };
  auto findId = [](TDataCursor& c, std::vector<std::uint8_t>& r) {
    return int{c.FindKey(false, KeyRecord(c, 7).data(), r, 1, false, 0)};
  };

  // Any index is chosen by number on the server's cursor as well: the
  // positions sent after it are that index's keys.
  ExpectAlike(
      local, remote,
      {
          {"the name index by number", index(1)},
          {"begin by name", begin},
          {"first by name", next},
          {"second by name", next},
          {"record number 5 by name", [](TDataCursor& c, auto&) { return int{c.SetToRecNo(5)}; }},
          {"next after the jump", next},
          {"bookmark by name",
           [&](TDataCursor& c, auto&) {
             c.GetBookmark(bookmark);
             return 0;
           }},
          {"the same index again", index(1)},
          {"next on the same index", next},
          {"an index that is not there", index(2)},
          {"next after the wrong index", next},
          {"find by name", findName},
          {"next after the name", next},
          {"the primary index by number", index(0)},
          {"current on the primary index", current},
          {"find by number", findId},
          {"next after the number", next},
          {"the name index once more", index(1)},
          {"back to the bookmark", [&](TDataCursor& c, auto&) { return int{c.SetToBookmark(bookmark, false, false)}; }},
          {"current at the bookmark", current},
      });

  // Record order has no request: the remote cursor refuses it and stays on
  // its index, where it stood.
  std::vector<std::uint8_t> before(static_cast<std::size_t>(remote.GetRecordSize()));
  ASSERT_EQ(remote.GetCurrentRecord(before), 0);
  const std::int32_t recNo = remote.GetRecNo();
  const EBriselEngineError error = RaisedEngineError([&] { remote.SetIndexNumber(TDataCursor::RecordOrder); });
  EXPECT_EQ(error.ErrorCode, BRISEL_REMOTECONNECT);
  EXPECT_EQ(error.TableName, "Box");
  EXPECT_EQ(remote.Keys().ActiveIndex(), 1);
  EXPECT_EQ(remote.GetRecNo(), recNo);
  std::vector<std::uint8_t> after(before.size());
  ASSERT_EQ(remote.GetCurrentRecord(after), 0);
  EXPECT_EQ(after, before);

  // And every step after it still agrees with the local cursor.
  ExpectAlike(local, remote,
              {
                  {"current after the refusal", current},
                  {"next after the refusal", next},
                  {"prior after the refusal", prior},
                  {"find by name after the refusal", findName},
                  {"next after finding", next},
                  {"bookmark after the refusal",
                   [&](TDataCursor& c, auto&) {
                     c.GetBookmark(bookmark);
                     return 0;
                   }},
                  {"end",
                   [](TDataCursor& c, auto&) {
                     c.SetToEnd();
                     return 0;
                   }},
                  {"prior from the end", prior},
                  {"back to the new bookmark",
                   [&](TDataCursor& c, auto&) { return int{c.SetToBookmark(bookmark, false, false)}; }},
                  {"current at the new bookmark", current},
                  {"the primary index by name",
                   [](TDataCursor& c, auto&) {
                     c.SetIndexName("");
                     return 0;
                   }},
                  {"find by number after the refusal", findId},
                  {"prior after the number", prior},
              });
  EXPECT_EQ(remote.GetRecordCount(), local.GetRecordCount());
}

}  // namespace
}  // namespace brisel
