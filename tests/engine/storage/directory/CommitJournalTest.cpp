// A commit is all or nothing across its tables: when a write fails midway,
// when the committing process is killed at any point, and when the journal
// left behind is torn or names files it must not.
#include "engine/storage/directory/CommitJournal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/IndexPage.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/SecondAccount.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

const std::vector<std::string> TableNames = {"Box", "Folder", "Label"};
const std::vector<std::int32_t> RowsBefore = {1, 2};
const std::vector<std::int32_t> RowsAfter = {100, 2, 3, 4};

using TFolderBytes = std::map<std::string, std::map<std::string, TBytes>>;

// The transaction every test commits: a record of each table changed in
// place, two appended to each (with index pages and BLOB blocks).
void ChangeEveryTable(TDataDirectory& db) {
  for (const std::string& name : TableNames) {
    TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
    TLogClient client;
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(table.GetRecordBuffer(&client, 1, buffer, false, 0));
    auto& record = static_cast<TRecord&>(*buffer);
    StoreInt32(record.FieldBytes(table.GetFieldDef(1)).data() + 1, 100);
    record.MarkDirty();
    table.ReleaseRecordBuffer(buffer);
    AppendRow(table, 3);
    AppendRow(table, 4);
  }
}

class CommitJournals : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    for (const std::string& name : TableNames) {
      CreateSampleTable(db, name, name != "Folder");
      TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
      table.WriteLock();
      for (std::int32_t id : RowsBefore) AppendRow(table, id);
      table.FlushBuffers();
      table.WriteUnlock();
      db.CloseTable(table, {});
    }
  }

  // Opens every table in db and reads it as it stands before any commit;
  // with dropBlocks the tables then keep their headers but no block.
  static std::vector<TDataTable*> OpenAndReadTables(TDataDirectory& db, bool dropBlocks) {
    std::vector<TDataTable*> tables;
    for (const std::string& name : TableNames) {
      TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
      table.ReadLock();
      EXPECT_EQ(RowIds(table), RowsBefore);
      table.ReadUnlock();
      if (dropBlocks) table.DiscardBuffers();
      tables.push_back(&table);
    }
    return tables;
  }

  TFolderBytes FolderBytes() const {
    TFolderBytes bytes;
    for (const std::string& name : TableNames) bytes[name] = TableFileBytes(Folder.Path, name);
    return bytes;
  }

  void RestoreFolder(const TFolderBytes& bytes) const {
    for (const auto& [table, files] : bytes)
      for (const auto& [extension, content] : files) WriteWholeFile(Folder / (table + extension), content);
    WriteWholeFile(Folder / "cartavelo.jnl", {});
  }

  // Opens the folder as a new user would (which rolls back a journal left
  // behind) and checks that every table is sound and all of them are
  // wholly before or wholly after the commit. 0 before, 1 after.
  int CheckOutcome(const TFolderBytes& before) {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    std::vector<int> outcomes;
    for (const std::string& name : TableNames) {
      TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
      EXPECT_TRUE(TableVerifiesClean(table)) << name;
      const std::vector<std::int32_t> rows = RowIds(table);
      if (rows == RowsBefore) {
        outcomes.push_back(0);
      } else if (rows == RowsAfter) {
        outcomes.push_back(1);
      } else {
        ADD_FAILURE() << name << " holds neither the rows before nor those after the commit";
        outcomes.push_back(-1);
      }
    }
    for (int outcome : outcomes) EXPECT_EQ(outcome, outcomes.front()) << "some tables committed, others not";
    if (outcomes.front() == 0) {
      EXPECT_TRUE(FolderBytes() == before) << "a rolled-back commit leaves every byte";
    }
    EXPECT_EQ(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
    return outcomes.front();
  }

  TTempFolder Folder;
};

}  // namespace

TEST_F(CommitJournals, AFailedWriteMidCommitPutsEveryTableBack) {
  const TFolderBytes before = FolderBytes();
  // Each write of the commit fails once in turn, the journal's first, then
  // the tables'; the first skip that lets the commit through ends the loop.
  for (const bool restricted : {false, true}) {
    bool committed = false;
    int failures = 0;
    for (int skip = 0; !committed && skip < 500; ++skip) {
      SCOPED_TRACE((restricted ? "restricted, skip " : "unrestricted, skip ") + std::to_string(skip));
      {
        TDataEngine engine;
        ActivateWithShortWaits(engine);
        TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
        db.StartTransaction(false, restricted ? TableNames : std::vector<std::string>{});
        ChangeEveryTable(db);
        TOsFaultGuard faults(TOsCall::Write, ENOSPC, 1, skip);
        const int code = EngineErrorCode([&] { db.Commit({}); });
        committed = faults.Pending(TOsCall::Write) > 0;
        faults.Clear();
        EXPECT_EQ(code, committed ? 0 : BRISEL_WRITEERR);
        // The transaction is over either way, with every lock released.
        EXPECT_FALSE(db.InTransaction());
        for (std::size_t i = 0; i < db.TableCount(); ++i) {
          EXPECT_FALSE(db.Table(i).InTransaction());
          EXPECT_EQ(RowIds(db.Table(i)), committed ? RowsAfter : RowsBefore) << db.Table(i).GetTableName();
        }
        if (!committed) {
          ++failures;
          EXPECT_TRUE(FolderBytes() == before) << "a failed commit leaves every byte as it was";
        }
        db.StartTransaction(false, {});
        db.Rollback(false);
      }
      EXPECT_EQ(CheckOutcome(before), committed ? 1 : 0);
      if (HasFailure()) return;
      RestoreFolder(before);
    }
    EXPECT_TRUE(committed);
    EXPECT_GT(failures, 20) << "the commit's writes were not all reached";
  }
}

// A change of Box outside a transaction, as a cursor's post makes it: its
// record 1 changed in place and rows 3 and 4 appended, one flush, then the
// change ends; a failure undoes it and raises.
void ChangeBoxAlone(TDataDirectory& db) {
  TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  table.WriteLock();
  table.BeginChange();
  try {
    TLogClient client;
    TBuffer* buffer = nullptr;
    if (!table.GetRecordBuffer(&client, 1, buffer, false, 0)) throw std::runtime_error("record 1 not read");
    auto& record = static_cast<TRecord&>(*buffer);
    StoreInt32(record.FieldBytes(table.GetFieldDef(1)).data() + 1, 100);
    record.MarkDirty();
    table.ReleaseRecordBuffer(buffer);
    AppendRow(table, 3);
    AppendRow(table, 4);
    table.FlushBuffers();
    table.EndChange();
  } catch (...) {
    table.UndoChange();
    table.WriteUnlock();
    throw;
  }
  table.WriteUnlock();
}

// What the caller is told is what stays, also through a power failure: a
// commit is reported done only once no journal the disk may hold can take
// it back. Each sync of a commit (and of a change outside a transaction)
// fails in turn; as a sync that failed may have left the disk without
// anything written since the journal's first sync, the journal as that
// sync left it (the whole before-image) is then put back, and the folder
// opened as a fresh process would. The tables hold the change exactly when
// it was reported done. A cut of the journal that fails after it was
// disarmed is no failure: the commit stands.
TEST_F(CommitJournals, AFailedSyncOrCutOfACommitLeavesNoJournalThatUndoesWhatWasReported) {
  struct TCase {
    const char* Name;
    std::function<void(TDataDirectory&)> Change;
    std::vector<std::string> Tables;
  };
  const TCase cases[] = {
      {"a transaction",
       [](TDataDirectory& db) {
         db.StartTransaction(false, {});
         ChangeEveryTable(db);
         db.Commit({});
       },
       TableNames},
      {"a change outside a transaction", ChangeBoxAlone, {"Box"}},
  };
  const TFolderBytes before = FolderBytes();
  const auto journal = Folder / "cartavelo.jnl";
  for (const TCase& c : cases) {
    // The journal as the commit's first sync put it on disk: a process
    // killed at the next sync leaves it so.
    ASSERT_EQ(RunKillableChild([&] {
                TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
                OsInjectFault(TOsCall::Flush, OsFaultKillsProcess, 1, 1);
                c.Change(db);
              }),
              TChildEnd::Killed)
        << c.Name;
    const TBytes armed = ReadWholeFile(journal);
    ASSERT_GT(armed.size(), 0u) << c.Name;
    RestoreFolder(before);

    for (const TOsCall call : {TOsCall::Flush, TOsCall::Truncate}) {
      bool through = false;
      int failures = 0;
      int reported = 0;
      for (int skip = 0; !through && skip < 100; ++skip) {
        SCOPED_TRACE(std::string(c.Name) + ", call " + std::to_string(static_cast<int>(call)) + ", skip " +
                     std::to_string(skip));
        int code = 0;
        {
          TDataEngine engine;
          ActivateWithShortWaits(engine);
          TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
          TOsFaultGuard faults(call, EIO, 1, skip);
          code = EngineErrorCode([&] { c.Change(db); });
          through = faults.Pending(call) > 0;
          faults.Clear();
          EXPECT_TRUE(code == 0 || code == BRISEL_WRITEERR) << code;
          EXPECT_FALSE(db.InTransaction());
          if (code != 0) {
            ++failures;
            EXPECT_TRUE(FolderBytes() == before) << "a failed commit leaves every byte as it was";
          } else if (!through) {
            ++reported;
          }
        }
        if (call == TOsCall::Flush && !through) WriteWholeFile(journal, armed);
        TDataEngine engine;
        ActivateWithShortWaits(engine);
        TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
        for (const std::string& name : TableNames) {
          TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
          EXPECT_TRUE(TableVerifiesClean(table)) << name;
          const bool changed = code == 0 && std::count(c.Tables.begin(), c.Tables.end(), name) > 0;
          EXPECT_EQ(RowIds(table), changed ? RowsAfter : RowsBefore) << name;
        }
        if (code != 0) {
          EXPECT_TRUE(FolderBytes() == before) << "an undone commit leaves every byte";
        }
        EXPECT_EQ(ReadWholeFile(journal).size(), 0u);
        if (HasFailure()) return;
        RestoreFolder(before);
      }
      ASSERT_TRUE(through);
      if (call == TOsCall::Flush) {
        // Every sync fails the commit, the journal's last one too.
        EXPECT_GT(failures, 2);
        EXPECT_EQ(reported, 0);
      } else {
        EXPECT_EQ(failures, 0);
        EXPECT_GT(reported, 0);
      }
    }
  }
}

TEST_F(CommitJournals, AProcessKilledAnywhereInACommitLeavesAllOrNothing) {
  const TFolderBytes before = FolderBytes();
  std::mt19937 rng(20261212);
  const TOsCall killPoints[] = {TOsCall::Write, TOsCall::Write, TOsCall::Write, TOsCall::Flush, TOsCall::Truncate};
  int outcomes[2] = {0, 0};
  for (int run = 0; run < 200; ++run) {
    const TOsCall call = killPoints[rng() % std::size(killPoints)];
    const int skip = static_cast<int>(rng() % (call == TOsCall::Write ? 80 : call == TOsCall::Flush ? 16 : 4));
    const bool restricted = run % 2 == 1;
    SCOPED_TRACE("run " + std::to_string(run) + ": call " + std::to_string(static_cast<int>(call)) + ", skip " +
                 std::to_string(skip));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
      db.StartTransaction(false, restricted ? TableNames : std::vector<std::string>{});
      ChangeEveryTable(db);
      OsInjectFault(call, OsFaultKillsProcess, 1, skip);
      db.Commit({});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
    const int outcome = CheckOutcome(before);
    if (outcome >= 0) ++outcomes[outcome];
    if (HasFailure()) return;
    RestoreFolder(before);
  }
  // The kill points reached both sides of the commit.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

// A change outside a transaction that flushes twice (the second flush
// appends to the journal what the first wrote) is all or nothing across
// its files wherever its process dies: in the journal, in either flush's
// table writes or syncs, or at the journal's emptying; also with the
// directory's syncs of changes off, when it makes no sync at all.
TEST_F(CommitJournals, AChangeOutsideATransactionFlushedTwiceAndKilledAnywhereLeavesAllOrNothing) {
  const TFolderBytes before = FolderBytes();
  struct TKillPoint {
    bool Synced;
    TOsCall Call;
  };
  for (const TKillPoint point :
       {TKillPoint{true, TOsCall::Write}, TKillPoint{true, TOsCall::Flush}, TKillPoint{true, TOsCall::Truncate},
        TKillPoint{false, TOsCall::Write}, TKillPoint{false, TOsCall::Truncate}}) {
    const TOsCall call = point.Call;
    bool through = false;
    int outcomes[2] = {0, 0};
    for (int skip = 0; !through && skip < 500; ++skip) {
      SCOPED_TRACE(std::string(point.Synced ? "synced" : "unsynced") + ", call " +
                   std::to_string(static_cast<int>(call)) + ", skip " + std::to_string(skip));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
        TCommitJournal::SetSyncsChanges(db, point.Synced);
        TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
        table.WriteLock();
        const long long syncs = OsFlushCalls();
        OsInjectFault(call, OsFaultKillsProcess, 1, skip);
        table.BeginChange();
        TLogClient client;
        TBuffer* buffer = nullptr;
        if (!table.GetRecordBuffer(&client, 1, buffer, false, 0)) ::_exit(2);
        auto& record = static_cast<TRecord&>(*buffer);
        StoreInt32(record.FieldBytes(table.GetFieldDef(1)).data() + 1, 100);
        record.MarkDirty();
        table.ReleaseRecordBuffer(buffer);
        AppendRow(table, 3);
        table.FlushBuffers();
        AppendRow(table, 4);
        table.FlushBuffers();
        table.EndChange();
        table.WriteUnlock();
        // Syncs off, the change waits for no disk.
        ::_exit(!point.Synced && OsFlushCalls() != syncs ? 3 : 0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the unsynced change synced";
      through = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      ASSERT_TRUE(through || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << "status " << status;
      {
        TDataEngine engine;
        ActivateWithShortWaits(engine);
        TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
        TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
        EXPECT_TRUE(TableVerifiesClean(table));
        const std::vector<std::int32_t> rows = RowIds(table);
        if (through) {
          EXPECT_EQ(rows, RowsAfter);
        }
        if (rows == RowsBefore) {
          ++outcomes[0];
          EXPECT_TRUE(TableFileBytes(Folder.Path, "Box") == before.at("Box")) << "an undone change leaves every byte";
        } else if (rows == RowsAfter) {
          ++outcomes[1];
        } else {
          ADD_FAILURE() << "Box holds neither the rows before nor those after the change";
        }
        EXPECT_EQ(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
      }
      if (HasFailure()) return;
      RestoreFolder(before);
    }
    EXPECT_TRUE(through);
    // The kill points reached both sides of the change; the journal's cut
    // comes once the change stands.
    if (call != TOsCall::Truncate) {
      EXPECT_GT(outcomes[0], 0);
    }
    EXPECT_GT(outcomes[1], 0);
  }
}

// Record n's ID set to id in place, as a cursor's post of an edit that
// keeps every key makes it: one change, one flush, the change's last.
void EditRowInPlace(TDataTable& table, std::int32_t n, std::int32_t id) {
  table.WriteLock();
  table.BeginChange();
  try {
    TLogClient client;
    TBuffer* buffer = nullptr;
    if (!table.GetRecordBuffer(&client, n, buffer, false, 0)) throw std::runtime_error("record not read");
    auto& record = static_cast<TRecord&>(*buffer);
    StoreInt32(record.FieldBytes(table.GetFieldDef(1)).data() + 1, id);
    record.MarkDirty();
    table.ReleaseRecordBuffer(buffer);
    table.FlushBuffers({.ForceHeaders = {.Data = true}, .EndsChange = true});
    table.EndChange();
  } catch (...) {
    table.UndoChange();
    table.WriteUnlock();
    throw;
  }
  table.WriteUnlock();
}

// With the syncs of changes off, a change that writes one record in place
// and the data header needs no journal: its header goes first, then the
// record in one write. Two such changes in a row, the writer killed at
// each of its writes in turn: the journal is never written, each change
// stands whole or not at all, and a reader of another process that had
// the table cached before finds what a process opening the folder anew
// finds (a record written before its header would leave that reader on its
// stale copy).
TEST_F(CommitJournals, AnUnsyncedEditInPlaceGoesWithoutTheJournalAndAKilledWriterLeavesEachEditWholeForEveryReader) {
  const TFolderBytes before = FolderBytes();
  const std::vector<std::vector<std::int32_t>> outcomes = {RowsBefore, {100, 2}, {100, 200}};
  std::vector<int> seen(outcomes.size(), 0);
  const auto journal = Folder / "cartavelo.jnl";
  bool through = false;
  for (int skip = 0; !through && skip < 40; ++skip) {
    SCOPED_TRACE("skip " + std::to_string(skip));
    TDataEngine readerEngine;
    ActivateWithShortWaits(readerEngine);
    TDataDirectory& readerDb = readerEngine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    TDataTable& reader = readerDb.OpenTable("Box", "Box", {.CheckHeaders = true});
    reader.ReadLock();
    ASSERT_EQ(RowIds(reader), RowsBefore);
    reader.ReadUnlock();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
      TCommitJournal::SetSyncsChanges(db, false);
      TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
      const long long syncs = OsFlushCalls();
      OsInjectFault(TOsCall::Write, OsFaultKillsProcess, 1, skip);
      EditRowInPlace(table, 1, 100);
      EditRowInPlace(table, 2, 200);
      ::_exit(OsFlushCalls() != syncs ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the unsynced change synced";
    through = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(through || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << "status " << status;
    EXPECT_EQ(ReadWholeFile(journal).size(), 0u) << "the journal was written";

    reader.ReadLock();
    const std::vector<std::int32_t> cached = RowIds(reader);
    reader.ReadUnlock();
    {
      TDataEngine engine;
      ActivateWithShortWaits(engine);
      TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
      TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
      EXPECT_TRUE(TableVerifiesClean(table));
      const std::vector<std::int32_t> rows = RowIds(table);
      EXPECT_EQ(cached, rows) << "the reader kept a stale copy";
      const auto found = std::find(outcomes.begin(), outcomes.end(), rows);
      if (found == outcomes.end())
        ADD_FAILURE() << "Box holds a change in part";
      else
        ++seen[static_cast<std::size_t>(found - outcomes.begin())];
      if (through) {
        EXPECT_EQ(rows, outcomes.back());
      }
    }
    if (HasFailure()) return;
    readerDb.CloseTable(reader, {});
    RestoreFolder(before);
  }
  EXPECT_TRUE(through);
  for (const int count : seen) EXPECT_GT(count, 0) << "the kill points did not reach every outcome";
}

// Another process changes the table between two unsynced edits in place of
// this one: the second edit builds on the table as that process left it
// (its header read again under the write lock), so nothing of the other's
// change is lost; and a synced edit still goes through the journal.
TEST_F(CommitJournals, AnUnsyncedEditInPlaceAfterAnotherProcessAppendedKeepsWhatThatProcessWrote) {
  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  TCommitJournal::SetSyncsChanges(db, false);
  TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  EditRowInPlace(table, 1, 100);
  ASSERT_EQ(RunKillableChild([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& theirs = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              theirs.WriteLock();
              theirs.BeginChange();
              AppendRow(theirs, 3);
              theirs.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}, .EndsChange = true});
              theirs.EndChange();
              theirs.WriteUnlock();
            }),
            TChildEnd::Finished);
  EditRowInPlace(table, 2, 200);
  TCommitJournal::SetSyncsChanges(db, true);
  // Synced, the same edit is journalled: a process killed at its first
  // sync (the journal's) leaves the journal full.
  ASSERT_EQ(RunKillableChild([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& theirs = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              OsInjectFault(TOsCall::Flush, OsFaultKillsProcess, 1, 0);
              EditRowInPlace(theirs, 2, 300);
            }),
            TChildEnd::Killed);
  EXPECT_GT(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
  db.CloseTable(table, {});
  TDataEngine fresh;
  ActivateWithShortWaits(fresh);
  TDataDirectory& again = fresh.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  TDataTable& box = again.OpenTable("Box", "Box", {.CheckHeaders = true});
  EXPECT_TRUE(TableVerifiesClean(box));
  EXPECT_EQ(RowIds(box), (std::vector<std::int32_t>{100, 200, 3}));
}

TEST_F(CommitJournals, ATornOrForeignJournalChangesNoTable) {
  const TFolderBytes before = FolderBytes();
  // A journal whose header never got written: its commit wrote no table.
  WriteWholeFile(Folder / "cartavelo.jnl", TBytes(200, 0x5A));
  EXPECT_EQ(CheckOutcome(before), 0);

  // A complete journal, edited to name a file outside the folder.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
    db.StartTransaction(false, {});
    ChangeEveryTable(db);
    OsInjectFault(TOsCall::Flush, OsFaultKillsProcess);  // the journal is written, no table yet
    db.Commit({});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  TBytes journal = ReadWholeFile(Folder / "cartavelo.jnl");
  ASSERT_GT(journal.size(), 64u);
  ASSERT_EQ(journal[64], 7);  // "Box.dat"
  std::copy_n("../x.da", 7, journal.begin() + 65);
  // Checksums made to fit, as a forger would.
  StoreUInt32(journal.data() + 20,
              static_cast<std::uint32_t>(crc32(0, journal.data() + 64, static_cast<uInt>(journal.size() - 64))));
  StoreUInt32(journal.data() + 24, static_cast<std::uint32_t>(crc32(0, journal.data(), 24)));
  WriteWholeFile(Folder / "cartavelo.jnl", journal);
  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  EXPECT_NE(EngineErrorCode([&] { db.OpenTable("Box", "Box", {.CheckHeaders = true}); }), 0)
      << "a journal that does not check is refused, never applied in part";
  EXPECT_FALSE(PathExists(Folder / "../x.da"));
  EXPECT_TRUE(FolderBytes() == before);
}

TEST_F(CommitJournals, ALargeCommitKilledAfterItsFirstTableWriteIsRolledBackWhole) {
  // Changed blocks between unchanged ones, and appended ones (which have
  // no before-image): a body of many megabytes in thousands of ranges.
  constexpr std::int32_t Rows = 8000;
  constexpr std::int32_t Appended = 100;
  {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    CreateSampleTable(db, "Item");
    TDataTable& table = db.OpenTable("Item", "Item", {.CheckHeaders = true});
    table.WriteLock();
    for (std::int32_t id = 1; id <= Rows; ++id) AppendRow(table, id);
    table.FlushBuffers();
    table.WriteUnlock();
    db.CloseTable(table, {});
  }
  const std::map<std::string, TBytes> before = TableFileBytes(Folder.Path, "Item");

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
    db.StartTransaction(false, {});
    TDataTable& table = db.OpenTable("Item", "Item", {.CheckHeaders = true});
    TLogClient client;
    TBuffer* buffer = nullptr;
    for (std::int32_t n = 1; n <= Rows; n += 2) {
      if (!table.GetRecordBuffer(&client, n, buffer, false, 0)) ::_exit(2);
      StoreInt32(static_cast<TRecord&>(*buffer).FieldBytes(table.GetFieldDef(1)).data() + 1, Rows + n);
      buffer->MarkDirty();
      table.ReleaseRecordBuffer(buffer);
      if (!table.GetIndexPage(&client, 0, buffer, n)) ::_exit(2);
      static_cast<TPage&>(*buffer).SetNextPage(Rows + n);
      table.ReleaseIndexPage(buffer);
      if (!table.GetBlobBlock(&client, n, buffer, false, 0)) ::_exit(2);
      buffer->Data()[0] ^= 0xFF;
      buffer->MarkDirty();
      table.ReleaseBlobBlock(buffer);
    }
    for (std::int32_t id = 1; id <= Appended; ++id) AppendRow(table, Rows + id);
    // The journal's flush passes; the data file's kills: the journal is
    // complete and the data file written, the index and BLOB files not.
    OsInjectFault(TOsCall::Flush, OsFaultKillsProcess, 1, 1);
    db.Commit({});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_GT(ReadWholeFile(Folder / "cartavelo.jnl").size(), std::size_t{6} << 20);
  EXPECT_TRUE(TableFileBytes(Folder.Path, "Item").at(".dat") != before.at(".dat"))
      << "the commit had begun writing the table";

  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  TDataTable& table = db.OpenTable("Item", "Item", {.CheckHeaders = true});
  EXPECT_TRUE(TableFileBytes(Folder.Path, "Item") == before) << "every byte as before the commit";
  EXPECT_EQ(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
  EXPECT_EQ(table.GetPhysicalRecordCount(), Rows);
}

namespace {

// Commits the change of every table in a new process that dies once the
// journal is complete and the first table written (Label: a commit writes
// its tables last to first), before that table reaches the disk.
void CommitAndDieMidway(const std::string& folder) {
  TDataDirectory& db = DirectoryOfNewProcess(folder);
  db.StartTransaction(false, TableNames);
  ChangeEveryTable(db);
  OsInjectFault(TOsCall::Flush, OsFaultKillsProcess, 1, 1);
  db.Commit({});
}

}  // namespace

// A process whose account may only read the folder can neither take the
// journal's lock nor put a dead commit back: it refuses every table the
// commit touched, saying why, and changes nothing, until a process that may
// write has opened the folder; then it reads the tables as before the commit.
TEST_F(CommitJournals, AReaderThatMayNotWriteTheFolderServesNothingOfACommitThatDied) {
  std::string why;
  const std::optional<TAccount> reader = SecondAccount(why);
  if (!reader) GTEST_SKIP() << why;
  const TFolderBytes before = FolderBytes();
  ASSERT_EQ(RunKillableChild([&] { CommitAndDieMidway(Folder.Path); }), TChildEnd::Killed);
  const TBytes journal = ReadWholeFile(Folder / "cartavelo.jnl");
  ASSERT_GT(journal.size(), 0u) << "the commit had begun";
  const TFolderBytes halfDone = FolderBytes();
  ASSERT_FALSE(halfDone == before) << "the commit had begun writing tables";
  OpenForReading(Folder.Path);

  // Each table as the reader finds it, in a process of the reader's account.
  auto readAsReader = [&](bool refused) {
    InChildProcess([&] {
      ASSERT_TRUE(BecomeAccount(*reader));
      TDataEngine engine;
      ActivateWithShortWaits(engine);
      TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
      EXPECT_TRUE(db.ReadOnly());
      for (const std::string& name : TableNames) {
        std::vector<std::int32_t> rows;
        const std::string message = RaisedMessage([&] {
          TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
          table.ReadLock();
          rows = RowIds(table);
          EXPECT_TRUE(TableVerifiesClean(table)) << name;
          table.ReadUnlock();
          db.CloseTable(table, {});
        });
        if (refused) {
          EXPECT_NE(message.find("holds a commit that a process did not finish"), std::string::npos)
              << name << ": " << message << (message.empty() ? " rows " + std::to_string(rows.size()) : "");
          EXPECT_NE(message.find(db.GetDisplayName()), std::string::npos) << message;
        } else {
          EXPECT_EQ(message, "") << name;
          EXPECT_EQ(rows, RowsBefore) << name;
        }
      }
    });
  };
  readAsReader(true);
  EXPECT_TRUE(FolderBytes() == halfDone) << "the reader changes nothing";
  EXPECT_TRUE(ReadWholeFile(Folder / "cartavelo.jnl") == journal);

  EXPECT_EQ(CheckOutcome(before), 0) << "a process that may write puts the commit back";
  readAsReader(false);
}

// A process that has the tables open, and has read them, reads nothing of a
// commit that died half-written when it next takes a read lock, or the
// table lock (under which it reads without read locks): the commit is put
// back first, so the rows are those from before, and stay so.
TEST_F(CommitJournals, AReaderWithTheTablesOpenReadsNothingOfACommitThatDied) {
  const TFolderBytes before = FolderBytes();
  for (const bool tableLock : {false, true}) {
    SCOPED_TRACE(tableLock ? "the table lock" : "a read lock");
    TDataEngine engine;
    ActivateWithShortWaits(engine, 500);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    const std::vector<TDataTable*> tables = OpenAndReadTables(db, false);
    ASSERT_EQ(RunKillableChild([&] { CommitAndDieMidway(Folder.Path); }), TChildEnd::Killed);
    ASSERT_GT(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u) << "the commit had begun";

    for (TDataTable* table : tables) {
      if (tableLock) {
        table->LockTable();
      } else {
        table->ReadLock();
      }
      EXPECT_EQ(RowIds(*table), RowsBefore) << table->GetTableName();
      EXPECT_TRUE(TableVerifiesClean(*table)) << table->GetTableName();
      if (tableLock) {
        table->UnlockTable();
      } else {
        table->ReadUnlock();
      }
    }
    EXPECT_EQ(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
    EXPECT_TRUE(FolderBytes() == before);
  }
}

// A reader that finds a table's change counter as it last read it reads
// the table without looking at the journal. So a commit must move the
// counter before it writes any other byte of a table, and a process that
// puts a dead commit back must leave the counter moved until every other
// byte of the table is back. Each is killed at each of its writes in turn
// while a reader holds the tables' headers but no block: the reader then
// reads every table wholly as before the commit (or, once the commit got
// through, wholly after it). The same holds for a reader whose tables were
// read, closed and parked: opening one again resumes its files without the
// journal look while its headers read as they were kept.
TEST_F(CommitJournals, AReaderWithOnlyTheHeadersCachedReadsNoTornStateWhereverACommitOrRollbackDies) {
  const TFolderBytes before = FolderBytes();
  for (const auto& [parked, killRollback] :
       {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
    TChildEnd killed = TChildEnd::Killed;
    int kills = 0;
    for (int at = 0; killed == TChildEnd::Killed && at < 200; ++at) {
      SCOPED_TRACE(std::string(parked ? "parked tables, " : "") + (killRollback ? "rollback" : "commit") +
                   " killed at write " + std::to_string(at));
      bool committed = false;
      {
        TDataEngine engine;
        ActivateWithShortWaits(engine, 500);
        TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
        std::vector<TDataTable*> tables = OpenAndReadTables(db, !parked);
        if (parked) {
          for (TDataTable* table : tables) {
            db.CloseTable(*table, {});
            ASSERT_TRUE(table->Dormant()) << table->GetTableName();
          }
        }
        // Without a kill at one of its writes, the commit writes every
        // table and dies at the last of their syncs (the journal's first,
        // then the eight table files'), before its journal is disarmed, for
        // the rollback to be killed.
        const TChildEnd commit = RunKillableChild([&, killRollback = killRollback] {
          TDataDirectory& theirs = DirectoryOfNewProcess(Folder.Path);
          theirs.StartTransaction(false, TableNames);
          ChangeEveryTable(theirs);
          OsInjectFault(killRollback ? TOsCall::Flush : TOsCall::Write, OsFaultKillsProcess, 1, killRollback ? 8 : at);
          theirs.Commit({});
        });
        ASSERT_NE(commit, TChildEnd::Failed);
        killed = commit;
        if (killRollback) {
          ASSERT_EQ(commit, TChildEnd::Killed);
          ASSERT_GT(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);
          killed = RunKillableChild([&] {
            TDataDirectory& theirs = DirectoryOfNewProcess(Folder.Path);
            OsInjectFault(TOsCall::Write, OsFaultKillsProcess, 1, at);
            // Opening a table looks at the journal and puts the commit back.
            theirs.OpenTable(TableNames.front(), TableNames.front(), {.CheckHeaders = true});
          });
          ASSERT_NE(killed, TChildEnd::Failed);
        }
        if (killed == TChildEnd::Killed) ++kills;
        committed = !killRollback && killed == TChildEnd::Finished;
        if (parked) {
          tables.clear();
          for (const std::string& name : TableNames)
            tables.push_back(&db.OpenTable(name, name, {.CheckHeaders = true}));
        }
        for (TDataTable* table : tables) {
          table->ReadLock();
          EXPECT_EQ(RowIds(*table), committed ? RowsAfter : RowsBefore) << table->GetTableName();
          table->ReadUnlock();
        }
        for (TDataTable* table : tables) db.CloseTable(*table, {});
      }
      if (HasFailure()) return;
      if (!committed) {
        EXPECT_TRUE(FolderBytes() == before);
      }
      RestoreFolder(before);
    }
    EXPECT_EQ(killed, TChildEnd::Finished);
    EXPECT_GT(kills, 3) << "killed among its writes";
  }
}

// A transaction that waited for another's transaction bytes while that
// committer died half-way gets the bytes by that death: it reads the tables
// as they were before the dead commit, and its own commit leaves every table
// sound with its change alone.
TEST_F(CommitJournals, ATransactionThatWaitedForACommitterThatDiedStartsFromTheStateBefore) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
    db.StartTransaction(false, TableNames);
    ChangeEveryTable(db);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    // Long enough for the parent to be waiting for the transaction bytes.
    ::usleep(300 * 1000);
    OsInjectFault(TOsCall::Flush, OsFaultKillsProcess, 1, 1);
    db.Commit({});
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  {
    TDataEngine engine;
    ActivateWithShortWaits(engine, 5000);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    db.StartTransaction(false, TableNames);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the bytes came before the committer ended";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    for (const std::string& name : TableNames) {
      TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
      EXPECT_EQ(RowIds(table), RowsBefore) << name;
      AppendRow(table, 7);
    }
    db.Commit({.ForceFlush = true});
  }
  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  for (const std::string& name : TableNames) {
    TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
    EXPECT_TRUE(TableVerifiesClean(table)) << name;
    EXPECT_EQ(RowIds(table), (std::vector<std::int32_t>{1, 2, 7})) << name;
  }
}

// A commit syncs what its crash safety needs and nothing more: the journal
// once before any table is written, each file it wrote once before the
// journal is emptied, and the journal's zeroed header once, so that a
// committed change is not rolled back after a power failure.
TEST_F(CommitJournals, ACommitSyncsTheJournalEachFileItWroteAndTheDisarmedJournalOnce) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Tables;
    long long Syncs;
  };
  // Box and Label have data, index and BLOB files; Folder no BLOB file.
  const TCase cases[] = {
      {"one table", {"Box"}, 1 + 3 + 1},
      {"one table without BLOBs", {"Folder"}, 1 + 2 + 1},
      {"every table", TableNames, 1 + 8 + 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    db.StartTransaction(false, {});
    for (const std::string& name : c.Tables) {
      TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
      AppendRow(table, 7);
    }
    const long long before = OsFlushCalls();
    db.Commit({});
    EXPECT_EQ(OsFlushCalls() - before, c.Syncs);
  }
}

// The first to come to a folder makes its journal, holding it alone for the
// moment between giving it its name and closing it; a writer of another
// process that comes in that moment waits for it instead of being refused.
TEST_F(CommitJournals, AJournalItsMakerStillHoldsIsWaitedForNotRefused) {
  const std::string journal = Folder / "cartavelo.jnl";
  std::filesystem::remove(journal);
  THeldChild maker([&journal] {
    // Held until the release: the engine and the file go with the process.
    auto* engine = new TDataEngine;
    ActivateWithShortWaits(*engine);
    auto* file = new TEngineFile(*engine);
    file->SetFileName(journal);
    file->CreateNewFile();
    return true;
  });
  ASSERT_TRUE(maker.Succeeded());
  std::thread release([&maker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    maker.Release();
  });
  const auto commit = [this] {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    db.StartTransaction(false, {});
    ChangeEveryTable(db);
    db.Commit({});
  };
  EXPECT_NO_THROW(commit());
  release.join();
  EXPECT_EQ(CheckOutcome({}), 1);
}
