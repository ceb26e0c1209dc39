// A statement that fails inside the caller's transaction is taken back
// whole: its rows, index entries and memos, the record count and the
// counters go back to what they were before it, the transaction's earlier
// statements stay for its COMMIT, and a process that dies before the
// COMMIT leaves the table as before the transaction. Run with the fewest
// cached blocks an engine takes, so that the transaction's changed blocks
// spill, and with the spill bound at its least as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/BufferedFile.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing::SelectRows;
using testing_support::EngineErrorCode;
using testing_support::TOsFaultGuard;

using TRows = std::vector<std::string>;

constexpr std::int32_t NoteRows = 40;
const char* const AllNotes = "SELECT ID, N, Body FROM Notes";

// The statements of the caller's transaction before the one that fails:
// a new row, and rows changed with their memos, so that the failing
// statement changes blocks the transaction had changed already.
const char* const EarlierStatements[] = {
    "INSERT INTO Notes VALUES (500, 500, 'the transaction''s own ' || REPEAT('n', 900))",
    "UPDATE Notes SET N = N + 1000, Body = 'earlier ' || REPEAT('e', 700 + ID) WHERE ID <= 10",
    "DELETE FROM Notes WHERE ID = 15",
};

// An engine that caches the fewest blocks of each table file, so that a
// transaction's changed blocks spill past them.
struct TSmallestCachesEngine {
  TDataEngine Engine;
  bool Configured = [this] {
    Engine.SetMaxTableDataBufferSize(1);
    Engine.SetMaxTableDataBufferCount(1);
    Engine.SetMaxTableIndexBufferSize(1);
    Engine.SetMaxTableIndexBufferCount(1);
    Engine.SetMaxTableBlobBufferSize(1);
    Engine.SetMaxTableBlobBufferCount(1);
    testing_support::ActivateWithShortWaits(Engine);
    return true;
  }();
  TDataSession& Session = Engine.CreateSession();

  TDataDirectory& Open(const std::string& folder) { return Session.OpenDirectory("Archive", folder, false); }
};

// Runs text; its RowsAffected.
std::int32_t RunStatement(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// Runs text, which fails: its error code, and in rowsWritten the rows it
// had written when it failed.
int RunFailing(TDataDirectory& db, const std::string& text, std::int32_t& rowsWritten,
               std::optional<TOsCall> failingCall = {}, int skip = 0) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  const int code = EngineErrorCode([&] {
    TOsFaultGuard faults;
    if (failingCall) faults.Inject(*failingCall, EIO, 1, skip);
    statement.Execute({}, false, plan);
  });
  rowsWritten = statement.Query()->Run.RowsAffected;
  return code;
}

// Notes (ID unique, N, Body memo) of rows 1 .. NoteRows, memos of one to
// several BLOB blocks, in folder.
void MakeNotes(const std::string& folder) {
  TSmallestCachesEngine engine;
  TDataDirectory& db = engine.Open(folder);
  RunStatement(db, "CREATE TABLE Numbers (ID INTEGER)");
  for (std::int32_t id = 1; id <= NoteRows; ++id)
    RunStatement(db, "INSERT INTO Numbers VALUES (" + std::to_string(id) + ")");
  RunStatement(db, "CREATE TABLE Notes (ID INTEGER, N INTEGER, Body MEMO)");
  RunStatement(db, "CREATE UNIQUE INDEX ById ON Notes (ID)");
  RunStatement(db, "CREATE INDEX ByN ON Notes (N)");
  RunStatement(db,
               "INSERT INTO Notes SELECT ID, ID * 1 AS NN, 'note ' || CAST(ID AS VARCHAR(10)) || REPEAT('m', ID * 37) "
               "AS Memo FROM Numbers");
}

// The spill bound for one scope.
class TSpillFactor {
 public:
  explicit TSpillFactor(std::int32_t factor) { TBufferedFile::SetSpillFactor(factor); }
  ~TSpillFactor() { TBufferedFile::SetSpillFactor(TBufferedFile::DefaultSpillFactor); }
  TSpillFactor(const TSpillFactor&) = delete;
  TSpillFactor& operator=(const TSpillFactor&) = delete;
};

// Blocks of Notes the transaction has spilled so far, all files together.
std::int64_t SpilledBlocks(TDataDirectory& db) {
  TDataTable& table = db.OpenTable("Notes", "Notes", {.CheckHeaders = true});
  const std::int64_t spilled = table.DataFile().Stats().BlocksSpilled + table.IndexFile().Stats().BlocksSpilled +
                               table.BlobFile().Stats().BlocksSpilled;
  db.CloseTable(table, {});
  return spilled;
}

// The rows of Notes, sorted.
TRows NotesRows(TDataDirectory& db) {
  TRows rows = SelectRows(db, AllNotes);
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool NotesVerifyClean(TDataDirectory& db) {
  TDataTable& table = db.OpenTable("Notes", "Notes", {.CheckHeaders = true});
  const bool clean = testing_support::TableVerifiesClean(table);
  db.CloseTable(table, {});
  return clean;
}

struct TFailingStatement {
  const char* Text;
  int Code;  // 0: a failing disk read, at the first of its reads that fails it part way
};

// UPDATE and INSERT ... SELECT meet the transaction's own row 500 part
// way; DELETE meets a disk that fails.
const TFailingStatement FailingStatements[] = {
    {"UPDATE Notes SET ID = ID + 480, N = 0, Body = 'moved ' || REPEAT('u', 600)", BRISEL_KEYVIOL},
    {"INSERT INTO Notes SELECT ID + 470 AS NewID, N, Body FROM Notes WHERE ID < 100 ORDER BY NewID", BRISEL_KEYVIOL},
    {"DELETE FROM Notes WHERE ID < 100", 0},
};

class StatementSavepoint : public ::testing::TestWithParam<std::int32_t> {
 protected:
  testing_support::TTempFolder Folder;
};

TEST_P(StatementSavepoint, AFailingStatementIsTakenBackWholeAndTheEarlierOnesCommit) {
  const TSpillFactor spill(GetParam());
  MakeNotes(Folder.Path);
  const auto files = testing_support::FolderBytes(Folder.Path);
  for (const TFailingStatement& failing : FailingStatements) {
    SCOPED_TRACE(failing.Text);
    // A failing read falls at the first of the statement's reads that fails
    // it after it has written a row.
    bool failedPartWay = false;
    for (int skip = 0; !failedPartWay && skip < 64; ++skip) {
      {
        TSmallestCachesEngine engine;
        TDataDirectory& db = engine.Open(Folder.Path);
        RunStatement(db, "START TRANSACTION");
        for (const char* earlier : EarlierStatements) RunStatement(db, earlier);
        const TRows before = NotesRows(db);
        std::int32_t written = 0;
        const int code = failing.Code != 0 ? RunFailing(db, failing.Text, written)
                                           : RunFailing(db, failing.Text, written, TOsCall::Read, skip);
        if (failing.Code != 0) {
          EXPECT_EQ(code, failing.Code);
        }
        failedPartWay = code != 0 && written > 0;
        // Whatever it managed, none of it is left.
        EXPECT_TRUE(db.InTransaction());
        EXPECT_EQ(NotesRows(db), before);
        if (failedPartWay) {
          if (GetParam() == 1) {
            EXPECT_GT(SpilledBlocks(db), 0);
          }
          // The transaction goes on from the state before the statement,
          // and its COMMIT keeps exactly the earlier statements' work.
          EXPECT_EQ(RunStatement(db, "UPDATE Notes SET N = N + 1 WHERE ID = 40"), 1);
          EXPECT_EQ(RunStatement(db, "INSERT INTO Notes VALUES (41, 41, 'after')"), 1);
          RunStatement(db, "COMMIT");
          TRows after = before;
          for (std::string& row : after)
            if (row.starts_with("40 | 40 |")) row.replace(0, 7, "40 | 41");
          after.push_back("41 | 41 | 'after'");
          std::sort(after.begin(), after.end());
          EXPECT_EQ(NotesRows(db), after);
          EXPECT_EQ(SelectRows(db, "SELECT COUNT(*) FROM Notes"), (TRows{std::to_string(after.size())}));
          EXPECT_EQ(SelectRows(db, "SELECT ID FROM Notes WHERE ID >= 470 AND ID < 520"), (TRows{"500"}));
          EXPECT_TRUE(NotesVerifyClean(db));
        }
      }
      testing_support::RestoreFolder(Folder.Path, files);
    }
    EXPECT_TRUE(failedPartWay) << "the statement never failed after writing a row";
  }
}

// With the spill bound at its default the changed blocks stay in memory;
// at its least they spill, and so do the copies a failing statement keeps.
INSTANTIATE_TEST_SUITE_P(SpillBounds, StatementSavepoint,
                         ::testing::Values(TBufferedFile::DefaultSpillFactor, std::int32_t{1}));

// A process killed after a statement failed in its transaction, at any of
// its writes (to the spill files) or after all of them, before the COMMIT,
// leaves the table as it was before the transaction.
TEST(StatementSavepointKilled, AProcessKilledBeforeTheCommitLeavesTheTableAsBeforeTheTransaction) {
  const TSpillFactor spill(1);
  testing_support::TTempFolder folder;
  MakeNotes(folder.Path);
  const auto files = testing_support::TableFileBytes(folder.Path, "Notes");
  TRows rows;
  {
    TSmallestCachesEngine engine;
    rows = NotesRows(engine.Open(folder.Path));
  }
  // Bounded by count: the writes of the run spread over these kill points.
  for (int at = 0; at < 24; at += 3) {
    SCOPED_TRACE(at);
    const testing_support::TChildEnd end = testing_support::RunKillableChild([&] {
      auto* engine = new TSmallestCachesEngine;  // a forked child never frees it
      TDataDirectory& db = engine->Open(folder.Path);
      RunStatement(db, "START TRANSACTION");
      OsInjectFault(TOsCall::Write, OsFaultKillsProcess, 1, at);
      for (const char* earlier : EarlierStatements) RunStatement(db, earlier);
      std::int32_t written = 0;
      RunFailing(db, FailingStatements[0].Text, written);
      std::raise(SIGKILL);
    });
    EXPECT_EQ(end, testing_support::TChildEnd::Killed);
    TSmallestCachesEngine engine;
    TDataDirectory& db = engine.Open(folder.Path);
    EXPECT_EQ(NotesRows(db), rows);
    EXPECT_TRUE(NotesVerifyClean(db));
  }
  EXPECT_EQ(testing_support::TableFileBytes(folder.Path, "Notes"), files);
}

// A statement whose take-back fails (a read of the copies it spilled) would
// leave the caller's transaction half there: the transaction is rolled back
// whole, and the error says so, with the statement's own error, so that
// the caller does not go on as if in it. The failing read is the first one
// after the statement's own, found by halving: earlier ones fail the
// statement itself, and its take-back then succeeds; past the take-back's
// reads the statement fails on its duplicate key alone.
TEST(StatementSavepointLost, ATakeBackThatFailsEndsTheTransactionAndSaysSo) {
  const TSpillFactor spill(1);
  testing_support::TTempFolder folder;
  MakeNotes(folder.Path);
  const auto files = testing_support::FolderBytes(folder.Path);
  TRows original;
  {
    TSmallestCachesEngine engine;
    original = NotesRows(engine.Open(folder.Path));
  }
  // -1 when the read failed inside the statement, 1 when no read failed
  // it or its take-back, 0 when the take-back's did.
  auto runFailingAt = [&](int skip) {
    SCOPED_TRACE(::testing::Message() << "read " << skip << " fails");
    int outcome = 0;
    {
      TSmallestCachesEngine engine;
      TDataDirectory& db = engine.Open(folder.Path);
      RunStatement(db, "START TRANSACTION");
      for (const char* earlier : EarlierStatements) RunStatement(db, earlier);
      TQueryStatement statement(db);
      statement.Prepare(FailingStatements[0].Text, 1, 1);
      int code = 0;
      std::string message;
      {
        TOsFaultGuard faults(TOsCall::Read, EIO, 1, skip);
        try {
          std::string plan;
          statement.Execute({}, false, plan);
        } catch (const EBriselEngineError& error) {
          code = error.ErrorCode;
          message = error.what();
        }
      }
      if (db.InTransaction()) {
        outcome = code == BRISEL_KEYVIOL ? 1 : -1;
      } else {
        EXPECT_EQ(code, BRISEL_TRANSROLLEDBACK) << message;
        EXPECT_NE(message.find("rolled back"), std::string::npos) << message;
        EXPECT_NE(message.find("Duplicate key"), std::string::npos) << message;
        EXPECT_EQ(NotesRows(db), original) << "nothing of the transaction stands";
        EXPECT_TRUE(NotesVerifyClean(db));
      }
    }
    testing_support::RestoreFolder(folder.Path, files);
    return outcome;
  };
  int early = -1;
  int late = 16;
  int outcome = 0;
  while ((outcome = runFailingAt(late)) < 0) {
    early = late;
    late *= 2;
    ASSERT_LT(late, 1 << 16) << "the statement never met its duplicate key";
  }
  while (outcome != 0 && late - early > 1) {
    const int middle = early + (late - early) / 2;
    outcome = runFailingAt(middle);
    (outcome < 0 ? early : late) = middle;
  }
  EXPECT_EQ(outcome, 0) << "no read of the take-back failed";
}

}  // namespace
}  // namespace brisel
