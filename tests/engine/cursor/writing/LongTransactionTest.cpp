// A transaction that changes more blocks than its tables' caches may hold
// in memory: the oldest changed blocks wait in a spill file until the
// commit. Its cursors read every row back through every index before the
// commit, the commit stores all of it, a rollback none, and a process
// killed anywhere in its commit leaves all or none.
//
// The kills are counted; CARTAVELO_CRASH_KILLS sets another count:
//   CARTAVELO_CRASH_KILLS=100 test_engine_cursor --gtest_filter='LongTransactions.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr std::int32_t RowsBefore = 40;
// Enough, at the smallest caches, for the data, index and BLOB files each
// to pass their bound several times over.
constexpr std::int32_t RowsAfter = 10000;
constexpr std::int32_t NotesField = 4;

// The smallest caches the engine takes: the bound of a transaction's
// blocks in memory follows from them.
void SmallestCaches(TDataEngine& engine) {
  engine.SetMaxTableDataBufferSize(1);
  engine.SetMaxTableDataBufferCount(1);
  engine.SetMaxTableIndexBufferSize(1);
  engine.SetMaxTableIndexBufferCount(1);
  engine.SetMaxTableBlobBufferSize(1);
  engine.SetMaxTableBlobBufferCount(1);
}

// Person id's name, group and notes: names scattered over the name index,
// notes from none to several BLOB blocks.
std::string NameOf(std::int32_t id) { return "N" + std::to_string(id * 7919 % 100003); }
std::int32_t GroupOf(std::int32_t id) { return id % 7; }
std::string NotesOf(std::int32_t id) {
  return id % 4 == 0 ? std::string()
                     : std::string(static_cast<std::size_t>(id * 9 % 300), static_cast<char>('a' + id % 26));
}

void AppendPeople(TDataCursor& cursor, std::int32_t first, std::int32_t last) {
  for (std::int32_t id = first; id <= last; ++id) {
    TImage record = TPeopleTable::Person(cursor, id, GroupOf(id), NameOf(id));
    const std::string notes = NotesOf(id);
    if (!notes.empty()) {
      cursor.OpenBlob(NotesField, record, {}, 2);
      cursor.PutBlob(NotesField, record, false,
                     std::span(reinterpret_cast<const std::uint8_t*>(notes.data()), notes.size()), 0);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
    if (!notes.empty()) cursor.FreeBlob(NotesField, record, false, false);
  }
}

// People 1 .. count, whole, in ID order and in descending name order, and
// every index agrees with the records.
void ExpectPeople(TDataCursor& cursor, std::int32_t count) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (std::int32_t id = 1; id <= count; ++id) ids[static_cast<std::size_t>(id - 1)] = id;
  cursor.SetIndexName("ById");
  EXPECT_EQ(IdsInOrder(cursor), ids);
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  for (std::int32_t id = 1; cursor.GetNextRecord(record) == 0; ++id) {
    EXPECT_EQ(IntegerField(cursor, 2, record), GroupOf(id)) << id;
    if (BlobText(cursor, NotesField, record) != NotesOf(id)) {
      ADD_FAILURE() << "the notes of " << id;
      break;
    }
  }
  std::sort(ids.begin(), ids.end(), [](std::int32_t a, std::int32_t b) {
    const std::string x = NameOf(a), y = NameOf(b);
    return x > y;
  });
  cursor.SetIndexName("ByNameDown");
  EXPECT_EQ(IdsInOrder(cursor), ids);
  ExpectIndexesAgree(cursor);
}

// The folder as a new process sees it: its own engine. For forked
// children, which leave with _exit, so nothing here is freed.
TDataDirectory& LongTransactionsDirectory(const std::string& folder) {
  auto* engine = new TDataEngine;
  SmallestCaches(*engine);
  ActivateWithShortWaits(*engine);
  TDataSession& session = engine->CreateSession();
  session.SetLockRetryCount(1);
  session.SetLockWaitTime(1);
  return session.OpenDirectory("Archive", folder, false);
}

// People with notes, RowsBefore of them, in a folder of their own.
class LongTransactions : public ::testing::Test {
 protected:
  LongTransactions() : People(PeopleWithNotesParams(), SmallestCaches) {
    TDataCursor& cursor = People.NewCursor();
    AppendPeople(cursor, 1, RowsBefore);
    People.Cursors.clear();
  }

  // A cursor on the table, for a forked child (never freed).
  static TDataCursor& CursorOn(TDataDirectory& directory) {
    auto* cursor = new TDataCursor(directory, false);
    cursor->SetTableName("People");
    cursor->OpenCursor(false, false);
    return *cursor;
  }

  // Opens the folder (the table's own by default) afresh, which puts back
  // a commit that died midway, and checks that the table holds the rows
  // before or those after, whole and verifying clean: 0 before, 1 after,
  // -1 neither.
  int Outcome(const std::string& folder = {}) {
    TDataEngine engine;
    SmallestCaches(engine);
    ActivateWithShortWaits(engine);
    TDataDirectory& db =
        engine.CreateSession().OpenDirectory("Archive", folder.empty() ? People.Folder.Path : folder, false);
    int outcome = -1;
    {
      TDataCursor cursor(db, false);
      cursor.SetTableName("People");
      cursor.OpenCursor(false, false);
      const std::int32_t count = cursor.GetRecordCount();
      outcome = count == RowsBefore ? 0 : count == RowsAfter ? 1 : -1;
      if (outcome < 0) ADD_FAILURE() << count << " rows: neither those before nor those after";
      ExpectPeople(cursor, count);
    }
    TDataTable& table = db.OpenTable("People", "People", {.CheckHeaders = true});
    EXPECT_TRUE(TableVerifiesClean(table));
    db.CloseTable(table, {});
    return outcome;
  }

  TPeopleTable People;
};

TEST_F(LongTransactions, ReadTheirOwnRowsThroughEveryIndexAndCommitAllOrRollBackAll) {
  const std::map<std::string, TBytes> before = FolderBytes(People.Folder.Path);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TDataCursor& cursor = People.NewCursor();
    TDataDirectory& db = *People.Db;
    db.StartTransaction(false, {});
    AppendPeople(cursor, RowsBefore + 1, RowsAfter);
    TDataTable& table = db.OpenTable("People", "People", {.CheckHeaders = true});
    for (TTableFile* file : {static_cast<TTableFile*>(&table.DataFile()), static_cast<TTableFile*>(&table.IndexFile()),
                             static_cast<TTableFile*>(&table.BlobFile())}) {
      EXPECT_GT(file->Stats().BlocksSpilled, 0) << file->FileName();
      EXPECT_GT(file->SpilledBlockCount(), 0) << file->FileName();
      EXPECT_LE(file->BufferCount(), file->GetMaxBufferCount() * TBufferedFile::SpillFactor() + 64) << file->FileName();
    }
    // Read back while most of the rows lie in the spill files.
    ExpectPeople(cursor, RowsAfter);
    EXPECT_GT(table.DataFile().Stats().SpillReads, 0);
    EXPECT_GT(table.IndexFile().Stats().SpillReads, 0);
    if (commit) {
      db.Commit({.ForceFlush = true});
    } else {
      db.Rollback(false);
      EXPECT_TRUE(FolderBytes(People.Folder.Path) == before) << "the table files as they were";
    }
    for (TTableFile* file : {static_cast<TTableFile*>(&table.DataFile()), static_cast<TTableFile*>(&table.IndexFile()),
                             static_cast<TTableFile*>(&table.BlobFile())})
      EXPECT_EQ(file->SpilledBlockCount(), 0) << file->FileName();
    db.CloseTable(table, {});
    ExpectPeople(cursor, commit ? RowsAfter : RowsBefore);
    People.Cursors.clear();
    EXPECT_EQ(Outcome(), commit ? 1 : 0);
    if (HasFailure()) return;
    RestoreFolder(People.Folder.Path, before);
  }
}

// A transaction whose blocks spilled and were then taken back and changed
// again (the name index's pages take new names all over) commits them in
// their latest content: the table verifies, and the engine's backup of it
// restores elsewhere as a table that verifies and holds every row.
TEST_F(LongTransactions, BlocksChangedAgainAfterTheySpilledCommitWholeAndBackUpSound) {
  // The spill bound at its least, so that this transaction's index pages
  // spill and are read back to be changed again.
  struct TSpillSoon {
    TSpillSoon() { TBufferedFile::SetSpillFactor(1); }
    ~TSpillSoon() { TBufferedFile::SetSpillFactor(TBufferedFile::DefaultSpillFactor); }
  } spillSoon;
  TDataCursor& cursor = People.NewCursor();
  TDataDirectory& db = *People.Db;
  db.StartTransaction(false, {});
  AppendPeople(cursor, RowsBefore + 1, RowsAfter);
  TDataTable& table = db.OpenTable("People", "People", {.CheckHeaders = true});
  EXPECT_GT(table.IndexFile().Stats().SpillReads, 0) << "no spilled page was changed again";
  db.Commit({.ForceFlush = true});
  db.CloseTable(table, {});
  People.Cursors.clear();
  EXPECT_EQ(Outcome(), 1);

  TTempFolder elsewhere;
  const std::string backup = elsewhere.Path + "people.bak";
  ASSERT_TRUE(db.Backup(backup, "long transaction", 1, {"People"}, false, false));
  const std::string copy = elsewhere.Path + "copy/";
  std::filesystem::create_directories(copy);
  {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& restored = engine.CreateSession().OpenDirectory("Copy", copy, false);
    ASSERT_TRUE(restored.Restore(backup, {"People"}, false, false));
  }
  EXPECT_EQ(Outcome(copy), 1);
}

// The code another process's record lock on People meets: 0 when it got
// the lock (given back as its process ends).
int LockInAnotherProcess(const std::string& folder, std::int32_t recordNo) {
  return InChildProcess([&] {
    TDataDirectory& db = LongTransactionsDirectory(folder);
    TDataTable& table = db.OpenTable("People", "People", {.CheckHeaders = true});
    return EngineErrorCode([&] { table.LockRecord(recordNo); });
  });
}

TEST_F(LongTransactions, AppendWithoutALockCallPerRecordAndLockWhatAnEditStillHoldsAtTheCommit) {
  constexpr std::int32_t Appended = 300;
  People.CursorSession().SetLockProtocol(TLockProtocol::Pessimistic);
  TDataCursor& cursor = People.NewCursor();
  TDataDirectory& db = *People.Db;
  db.StartTransaction(false, {});
  {
    // No other process sees the records a transaction appends, nor can
    // append any: their locks need no lock call, which here would fail.
    const TOsFaultGuard faults(TOsCall::Lock, EIO, 1 << 30);
    EXPECT_EQ(EngineErrorCode([&] { AppendPeople(cursor, RowsBefore + 1, RowsBefore + Appended); }), 0);
  }
  // An edit of an appended record, still open at the commit.
  const std::int32_t edited = RowsBefore + 7;
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToRecNo(edited);
  ASSERT_EQ(cursor.GetCurrentRecord(record, false), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  db.Commit({.ForceFlush = true});
  EXPECT_EQ(LockInAnotherProcess(People.Folder.Path, edited), BRISEL_RECLOCKFAILED);
  EXPECT_EQ(LockInAnotherProcess(People.Folder.Path, edited + 1), 0);
  EXPECT_EQ(LockInAnotherProcess(People.Folder.Path, RowsBefore + Appended), 0);
  cursor.CancelRecord();
  EXPECT_EQ(LockInAnotherProcess(People.Folder.Path, edited), 0);
  ExpectPeople(cursor, RowsBefore + Appended);
}

int KillCount() {
  const char* text = std::getenv("CARTAVELO_CRASH_KILLS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 5;
}

TEST_F(LongTransactions, AProcessKilledAnywhereInTheCommitLeavesAllOrNothing) {
  const std::map<std::string, TBytes> before = FolderBytes(People.Folder.Path);
  std::mt19937 rng(20261217);
  // The commit reads the spilled blocks back, writes the journal and the
  // tables, syncs them and empties the journal.
  const TOsCall killPoints[] = {TOsCall::Write, TOsCall::Read, TOsCall::Flush, TOsCall::Truncate};
  int outcomes[2] = {0, 0};
  const int kills = KillCount();
  for (int run = 0; run < kills; ++run) {
    // The first run dies once the journal is whole and the first table
    // file written; the others anywhere.
    const TOsCall call = run == 0 ? TOsCall::Flush : killPoints[rng() % std::size(killPoints)];
    const int skip = run == 0 ? 1 : static_cast<int>(rng() % (call == TOsCall::Flush ? 6 : 40));
    SCOPED_TRACE("run " + std::to_string(run) + ": call " + std::to_string(static_cast<int>(call)) + ", skip " +
                 std::to_string(skip));
    const TChildEnd end = RunKillableChild([&] {
      TDataDirectory& db = LongTransactionsDirectory(People.Folder.Path);
      TDataCursor& cursor = CursorOn(db);
      db.StartTransaction(false, {});
      AppendPeople(cursor, RowsBefore + 1, RowsAfter);
      OsInjectFault(call, OsFaultKillsProcess, 1, skip);
      db.Commit({});
    });
    ASSERT_NE(end, TChildEnd::Failed);
    const int outcome = Outcome();
    if (run == 0) {
      EXPECT_EQ(outcome, 0) << "a commit killed after its first table write is put back";
    }
    if (outcome >= 0) ++outcomes[outcome];
    if (HasFailure()) return;
    RestoreFolder(People.Folder.Path, before);
  }
  EXPECT_GT(outcomes[0], 0);
}

}  // namespace
}  // namespace brisel
