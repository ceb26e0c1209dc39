// Operations that need a table to themselves (OPTIMIZE, ALTER by a copy or
// by rebuilt indexes, REPAIR, CREATE and DROP INDEX, EMPTY, a restore of
// the table from a backup) run again and
// again while another session inserts into the table, in and out of
// transactions: another session of the same process (as a server's
// sessions are), or a session of another process; in the in-memory
// database, which is the process's own, only the former. An operation refused
// while the table is in use is tried again, and must succeed then. An
// insert is tried again while refused; one refused to the end is not
// saved as far as its writer knows. At the end every row acknowledged to
// the writer is in the table, once (after EMPTY or a restore, every one
// whose insert began once the last of them had ended, and after a restore
// the rows backed up). A statement is refused or done: any other error (a
// table seen half replaced, say) fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SavingWritersSupport.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using testing::SelectRows;

constexpr std::int32_t FirstRows = 200;
// A longer run by hand: CARTAVELO_EXCLUSIVE_ROUNDS=20.
int Rounds() {
  const char* given = std::getenv("CARTAVELO_EXCLUSIVE_ROUNDS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 4;
}
std::int32_t WriterRows() { return 12 * Rounds(); }

// An answer that says "not now": the statement may be tried again.
bool Refused(std::uint16_t code) { return code == BRISEL_OSEACCES || IsLockWait(code); }
bool Refused(const EBriselEngineError& error) { return Refused(static_cast<std::uint16_t>(error.ErrorCode)); }

constexpr int MaxAttempts = 3000;

// A clock that every process of the machine shares.
using TClock = std::chrono::steady_clock;

// Runs text (in a transaction of its own with inTransaction) until it is
// not refused: true when it succeeded, started (when given) then the
// moment its last try began. Any other error fails the test; so do
// MaxAttempts refusals when mustSucceed.
bool RunUntilDone(TDataDirectory& db, const std::string& text, bool inTransaction, bool mustSucceed,
                  TClock::time_point* started = nullptr) {
  for (int attempt = 1;; ++attempt) {
    if (started != nullptr) *started = TClock::now();
    try {
      if (inTransaction) db.StartTransaction(false, {"M"});
      RunStatement(db, text);
      if (inTransaction) db.Commit({.ForceFlush = true});
      return true;
    } catch (const EBriselEngineError& error) {
      if (db.InTransaction()) db.Rollback(false);
      if (!Refused(error) || attempt == MaxAttempts) {
        if (mustSucceed || !Refused(error)) ADD_FAILURE() << text << ": " << error.what();
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Restores table M from backup until the restore is not refused, as
// RunUntilDone runs a statement. A restore logs its failure: the error
// code is read from the log's last line.
bool RestoreUntilDone(TDataDirectory& db, const std::string& backup) {
  std::string last;
  db.SetOnLog([&](std::string_view message) { last = message; });
  for (int attempt = 1;; ++attempt) {
    if (db.Restore(backup, {"M"}, false, false)) return true;
    const std::string marker = "Brisel Engine Error # ";
    const std::size_t at = last.find(marker);
    const auto code = static_cast<std::uint16_t>(
        at == std::string::npos ? 0 : std::strtoul(last.c_str() + at + marker.size(), nullptr, 10));
    if (!Refused(code) || attempt == MaxAttempts) {
      ADD_FAILURE() << "restore: " << last;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The writer's rows, FirstRows + 1 on, one after another; the IDs of those
// acknowledged, a line each with the moment the insert that succeeded
// began, into file acknowledged. A row refused to the end is left: it was
// not saved, as far as its writer knows.
bool InsertRows(TDataDirectory& db, bool inTransaction, const std::string& acknowledged) {
  std::ofstream out(acknowledged);
  for (std::int32_t id = FirstRows + 1; id <= FirstRows + WriterRows(); ++id) {
    TClock::time_point started;
    if (RunUntilDone(db, "INSERT INTO M (ID, V) VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ")",
                     inTransaction, false, &started))
      out << id << ' ' << started.time_since_epoch().count() << std::endl;
  }
  return static_cast<bool>(out);
}

// What an operation leaves of the rows.
enum class TRowsLeft {
  All,
  // Only those whose insert began after it last ended must be there.
  NoneBefore,
  // The rows backed up before the writer began, and those whose insert
  // began after it last ended.
  BackedUp,
};

// An exclusive operation, as the statements it cycles through, or a
// restore from a backup of the table's first rows.
struct TOperation {
  const char* What;
  std::vector<std::string> Statements;
  TRowsLeft Leaves = TRowsLeft::All;
  bool Restores = false;
};

const TOperation Operations[] = {
    {"optimize", {"OPTIMIZE TABLE M", "OPTIMIZE TABLE M ON ByV NOBACKUP"}},
    {"alter by a copy", {"ALTER TABLE M ADD COLUMN X INTEGER", "ALTER TABLE M DROP X"}},
    {"alter by rebuilt indexes", {"ALTER TABLE M REDEFINE V SMALLINT", "ALTER TABLE M REDEFINE V INTEGER"}},
    {"repair", {"REPAIR TABLE M", "REPAIR TABLE M FORCEINDEXREBUILD"}},
    {"index changes", {"CREATE INDEX ByW ON M (W)", "DROP INDEX M.ByW"}},
    {"empty", {"EMPTY TABLE M"}, TRowsLeft::NoneBefore},
    {"restore", {}, TRowsLeft::BackedUp, true},
};

enum class TWriterPlace { SameProcess, OtherProcess };

struct TCase {
  TWriterPlace Place;
  bool InTransaction;
  bool InMemory = false;
};

class ExclusiveOperations : public ::testing::TestWithParam<TCase> {
 protected:
  ExclusiveOperations() {
    ActivateWithShortWaits(Engine, SharedLockRetries);
    Db = &OpenDatabase(Session);
    RunStatement(*Db, "CREATE TABLE M (ID INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (ID))");
    RunStatement(*Db, "CREATE INDEX ByV ON M (V)");
    PutFirstRows();
  }

  // The table holds the first rows alone.
  void PutFirstRows() {
    RunStatement(*Db, "DELETE FROM M");
    Db->StartTransaction(false, {"M"});
    for (std::int32_t id = 1; id <= FirstRows; ++id)
      RunStatement(*Db, "INSERT INTO M (ID, V, W) VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) +
                            ", " + std::to_string(id % 3) + ")");
    Db->Commit({.ForceFlush = true});
  }

  // The database as a session of this process opens it.
  TDataDirectory& OpenDatabase(TDataSession& session) {
    return GetParam().InMemory ? session.OpenDirectory("Memory", "", false)
                               : session.OpenDirectory("Archive", Folder.Path, false);
  }

  // The operation's statements in turn, each until it is not refused.
  void RunOperation(const TOperation& operation) {
    for (int round = 0; round < Rounds(); ++round) {
      if (operation.Restores) {
        if (!RestoreUntilDone(*Db, Backup())) return;
        LastEnd = TClock::now();
      }
      for (const std::string& text : operation.Statements) {
        if (!RunUntilDone(*Db, text, false, true)) return;
        LastEnd = TClock::now();
      }
    }
  }

  // Every row acknowledged to the writer (whose insert began after the
  // operation last ended, for one that takes rows away) is there, and
  // every row there was written by someone (once: ID is the primary key).
  void ExpectEveryAcknowledgedRow(const TOperation& operation) {
    std::set<std::string> rows;
    for (const std::string& row : SelectRows(*Db, "SELECT ID FROM M")) EXPECT_TRUE(rows.insert(row).second) << row;
    std::ifstream in(Acknowledged());
    std::size_t acknowledged = 0;
    std::size_t kept = 0;
    std::size_t lost = 0;
    std::string id;
    for (TClock::rep tick = 0; in >> id >> tick; ++acknowledged) {
      if (operation.Leaves != TRowsLeft::All && TClock::time_point(TClock::duration(tick)) < LastEnd) continue;
      ++kept;
      lost += rows.count(id) == 0 ? 1 : 0;
    }
    EXPECT_GT(acknowledged, static_cast<std::size_t>(WriterRows() / 2));
    EXPECT_EQ(lost, 0u) << "of " << kept << " acknowledged rows";
    if (operation.Leaves != TRowsLeft::NoneBefore) {
      for (std::int32_t first = 1; first <= FirstRows; ++first)
        EXPECT_EQ(rows.count(std::to_string(first)), 1u) << first;
    }
    EXPECT_LE(rows.size(), static_cast<std::size_t>(FirstRows + WriterRows()));
  }

  std::string Acknowledged() const { return Notes.Path + "/acknowledged"; }
  std::string Backup() const { return Notes.Path + "/M.bak"; }

  TTempFolder Notes;
  TTempFolder Folder;
  TDataEngine Engine;
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory* Db = nullptr;
  TClock::time_point LastEnd;
};

TEST_P(ExclusiveOperations, NoAcknowledgedInsertIsLost) {
  const TCase& c = GetParam();
  for (const TOperation& operation : Operations) {
    SCOPED_TRACE(operation.What);
    RunStatement(*Db, "DELETE FROM M WHERE ID > " + std::to_string(FirstRows));
    if (operation.Restores) {
      PutFirstRows();
      ASSERT_TRUE(Db->Backup(Backup(), "", 1, {"M"}, false, false));
    }
    if (c.Place == TWriterPlace::SameProcess) {
      TDataSession& other = Engine.CreateSession();
      TDataDirectory& writerDb = OpenDatabase(other);
      std::thread writer([&] { EXPECT_TRUE(InsertRows(writerDb, c.InTransaction, Acknowledged())); });
      RunOperation(operation);
      writer.join();
      Engine.FreeSession(&other);
    } else {
      const std::string folder = Folder.Path;
      THeldChild writer([folder, inTransaction = c.InTransaction, acknowledged = Acknowledged()] {
        return InsertRows(SharedDatabaseOfNewProcess(folder), inTransaction, acknowledged);
      });
      RunOperation(operation);
      EXPECT_TRUE(writer.Succeeded());
      writer.Release();
    }
    ExpectEveryAcknowledgedRow(operation);
  }
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return std::string(info.param.InMemory ? "InMemory" : "") +
         (info.param.Place == TWriterPlace::SameProcess ? "SameProcess" : "OtherProcess") +
         (info.param.InTransaction ? "InTransactions" : "OutsideTransactions");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ExclusiveOperations,
    ::testing::Values(TCase{TWriterPlace::SameProcess, false}, TCase{TWriterPlace::SameProcess, true},
                      TCase{TWriterPlace::OtherProcess, false}, TCase{TWriterPlace::OtherProcess, true},
                      TCase{TWriterPlace::SameProcess, false, true}, TCase{TWriterPlace::SameProcess, true, true}),
    CaseName);

}  // namespace
}  // namespace brisel
