// Transfers between accounts by several processes at once, while writers are
// killed at random moments, many of them inside a commit (a writer may be
// set to die at its n-th file write). Each transfer is one transaction that
// moves an amount between two accounts (by SQL or through a cursor) and adds
// a ledger row with a memo. Readers check the books inside read
// transactions and read the ledger outside them. The test asks:
//   - no reader ever sees half a transfer: inside a read transaction the
//     balances are what the ledger replays to;
//   - no reader sees a transfer that is later gone: every ledger row read
//     outside a transaction is there at the end, with its memo;
//   - at the end every table verifies and its indexes agree with its
//     records, the balances replay from the ledger exactly, and every
//     transfer a writer saw committed is in the ledger exactly once, with no
//     gap before it.
//
// The count of kills is fixed; CARTAVELO_CRASH_KILLS sets another, for a
// longer run by hand:
//   CARTAVELO_CRASH_KILLS=400 test_engine_sql --gtest_filter='CrashedWriters*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using testing::SelectRows;

constexpr std::int32_t AccountCount = 8;
constexpr std::int32_t OpeningBalance = 1000;
constexpr int WriterCount = 4;
constexpr int ReaderCount = 2;
constexpr int DefaultKills = 60;
// Each reader checks at least this many times, the last after the writers
// have stopped.
constexpr int MinReaderRounds = 5;
const std::vector<std::string> TransferTables = {"Account", "Ledger"};

int KillCount() {
  const char* text = std::getenv("CARTAVELO_CRASH_KILLS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : DefaultKills;
}

// A memo whose text and length follow from its transfer, so that a reader
// can tell a whole one from a torn one.
std::string MemoOf(std::int32_t writer, std::int32_t op) {
  const std::string unit = "w" + std::to_string(writer) + "o" + std::to_string(op) + ".";
  const std::size_t length = 20 + static_cast<std::size_t>(writer * 131 + op * 31) % 900;
  std::string memo;
  while (memo.size() < length) memo += unit;
  memo.resize(length);
  return memo;
}

// The database as a new process opens it: its own engine, with lock waits
// long enough for a handful of processes taking turns. For children, which
// leave with _exit: nothing is freed.
TDataDirectory& ArchiveOfNewProcess(const std::string& folder) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine, 4000);
  TDataSession& session = engine->CreateSession();
  session.SetLockRetryCount(200);
  session.SetLockWaitTime(1);
  return session.OpenDirectory("Archive", folder, false);
}

std::int32_t Run(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// "a | b" rows of two integers.
std::map<std::int32_t, std::int64_t> PairsOf(const std::vector<std::string>& rows) {
  std::map<std::int32_t, std::int64_t> pairs;
  for (const std::string& row : rows) {
    long long key = 0;
    long long value = 0;
    if (std::sscanf(row.c_str(), "%lld | %lld", &key, &value) == 2) pairs[static_cast<std::int32_t>(key)] = value;
  }
  return pairs;
}

// What the ledger says each account holds.
std::map<std::int32_t, std::int64_t> Replayed(const std::map<std::int32_t, std::int64_t>& out,
                                              const std::map<std::int32_t, std::int64_t>& in) {
  std::map<std::int32_t, std::int64_t> balances;
  for (std::int32_t id = 1; id <= AccountCount; ++id) {
    const auto sent = out.find(id);
    const auto received = in.find(id);
    balances[id] =
        OpeningBalance - (sent != out.end() ? sent->second : 0) + (received != in.end() ? received->second : 0);
  }
  return balances;
}

std::map<std::int32_t, std::int64_t> BalancesOf(TDataDirectory& db) {
  return PairsOf(SelectRows(db, "SELECT ID, Balance FROM Account"));
}

std::map<std::int32_t, std::int64_t> LedgerReplay(TDataDirectory& db) {
  return Replayed(PairsOf(SelectRows(db, "SELECT FromID, SUM(Amount) FROM Ledger GROUP BY FromID")),
                  PairsOf(SelectRows(db, "SELECT ToID, SUM(Amount) FROM Ledger GROUP BY ToID")));
}

struct TLedgerRow {
  std::int32_t Writer;
  std::int32_t Op;
  std::string Memo;
};

std::vector<TLedgerRow> LedgerRows(TDataDirectory& db) {
  std::vector<TLedgerRow> rows;
  for (const std::string& row : SelectRows(db, "SELECT Writer, Op, Memo FROM Ledger")) {
    int writer = 0;
    int op = 0;
    int used = 0;
    if (std::sscanf(row.c_str(), "%d | %d | %n", &writer, &op, &used) < 2 || used == 0) {
      rows.push_back({-1, -1, row});
      continue;
    }
    std::string memo = row.substr(static_cast<std::size_t>(used));
    if (memo.size() >= 2 && memo.front() == '\'' && memo.back() == '\'') memo = memo.substr(1, memo.size() - 2);
    rows.push_back({writer, op, std::move(memo)});
  }
  return rows;
}

// The places a run shares: the database, and beside it the writers'
// acknowledgements (one file per writer, an op number a line, written once
// the commit returned), the readers' findings and the stop signal.
struct TRunFolders {
  TTempFolder Database;
  TTempFolder Notes;

  std::string AckFile(int writer) const { return Notes / ("ack-" + std::to_string(writer)); }
  std::string SeenFile(int reader) const { return Notes / ("seen-" + std::to_string(reader)); }
  std::string StopFile() const { return Notes / "stop"; }
  bool StopRequested() const { return ::access(StopFile().c_str(), F_OK) == 0; }
};

void CreateBooks(const std::string& folder) {
  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Archive", folder, false);
  Run(db, "CREATE TABLE Account (ID INTEGER, Balance INTEGER, PRIMARY KEY (ID))");
  Run(db,
      "CREATE TABLE Ledger (Writer INTEGER, Op INTEGER, FromID INTEGER, ToID INTEGER, Amount INTEGER, "
      "Memo MEMO, PRIMARY KEY (Writer, Op))");
  for (std::int32_t id = 1; id <= AccountCount; ++id)
    Run(db, "INSERT INTO Account (ID, Balance) VALUES (" + std::to_string(id) + ", " + std::to_string(OpeningBalance) +
                ")");
}

// Moves amount from one account to another through a cursor.
void MoveByCursor(TDataCursor& accounts, std::int32_t from, std::int32_t to, std::int32_t amount) {
  TImage record(static_cast<std::size_t>(accounts.GetRecordSize()), 0);
  for (const auto& [id, change] : {std::pair{from, -amount}, std::pair{to, amount}}) {
    accounts.SetToBegin();
    bool found = false;
    while (!found && accounts.GetNextRecord(record) == 0) found = IntegerField(accounts, 1, record) == id;
    if (!found) throw std::runtime_error("account " + std::to_string(id) + " is missing");
    if (accounts.GetCurrentRecord(record, true) != 0) throw std::runtime_error("no current account");
    PutInteger(accounts, 2, record, IntegerField(accounts, 2, record) + change);
    accounts.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  }
}

void MoveBySql(TDataDirectory& db, std::int32_t from, std::int32_t to, std::int32_t amount) {
  for (const auto& [id, sign] : {std::pair{from, "-"}, std::pair{to, "+"}}) {
    if (Run(db, "UPDATE Account SET Balance = Balance " + std::string(sign) + " " + std::to_string(amount) +
                    " WHERE ID = " + std::to_string(id)) != 1)
      throw std::runtime_error("account " + std::to_string(id) + " was not changed");
  }
}

// A writer process: transfers until asked to stop, acknowledging each
// committed one. killAtWrite > 0: the process kills itself at that file
// write. 0 when stopped, 1 on an error that is not a lock wait.
int RunWriter(const TRunFolders& run, std::int32_t writer, bool byCursor, int killAtWrite) {
  if (killAtWrite > 0) OsInjectFault(TOsCall::Write, OsFaultKillsProcess, 1, killAtWrite);
  try {
    TDataDirectory& db = ArchiveOfNewProcess(run.Database.Path);
    TDataCursor* accounts = nullptr;
    if (byCursor) {
      accounts = new TDataCursor(db, false);
      accounts->SetTableName("Account");
      accounts->OpenCursor(false, false);
    }
    const int acks = ::open(run.AckFile(writer).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::mt19937 random(static_cast<std::uint32_t>(writer));
    for (std::int32_t op = 1; !run.StopRequested(); ++op) {
      const auto from = static_cast<std::int32_t>(random() % AccountCount) + 1;
      const auto to = static_cast<std::int32_t>((from + random() % (AccountCount - 1)) % AccountCount) + 1;
      const auto amount = static_cast<std::int32_t>(random() % 50) + 1;
      for (int attempt = 0;; ++attempt) {
        try {
          db.StartTransaction(false, TransferTables);
          if (byCursor)
            MoveByCursor(*accounts, from, to, amount);
          else
            MoveBySql(db, from, to, amount);
          Run(db, "INSERT INTO Ledger (Writer, Op, FromID, ToID, Amount, Memo) VALUES (" + std::to_string(writer) +
                      ", " + std::to_string(op) + ", " + std::to_string(from) + ", " + std::to_string(to) + ", " +
                      std::to_string(amount) + ", '" + MemoOf(writer, op) + "')");
          db.Commit({.ForceFlush = true});
          break;
        } catch (const EBriselEngineError& error) {
          if (db.InTransaction()) db.Rollback(false);
          if (!IsLockWait(error.ErrorCode) || attempt >= 100) {
            std::fprintf(stderr, "writer %d, transfer %d: %u %s\n", writer, op, error.ErrorCode, error.what());
            return 1;
          }
        }
      }
      const std::string line = std::to_string(op) + "\n";
      if (::write(acks, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "writer %d: %s\n", writer, error.what());
    return 1;
  }
}

// A reader process: checks the books inside read transactions and reads
// the ledger outside them, until asked to stop; writes the transfers it
// saw to its file. 0 when everything it saw held, 1 otherwise.
int RunReader(const TRunFolders& run, int reader) {
  try {
    TDataDirectory& db = ArchiveOfNewProcess(run.Database.Path);
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    int failures = 0;
    for (int round = 0; round < MinReaderRounds || !run.StopRequested();) {
      try {
        db.StartTransaction(false, TransferTables);
        const auto balances = BalancesOf(db);
        const auto replayed = LedgerReplay(db);
        db.Rollback(false);
        if (balances != replayed) {
          std::fprintf(stderr, "reader %d: the balances are not what the ledger replays to\n", reader);
          ++failures;
        }
        for (const TLedgerRow& row : LedgerRows(db)) {
          if (row.Memo != MemoOf(row.Writer, row.Op)) {
            std::fprintf(stderr, "reader %d: ledger row %d/%d has a torn memo\n", reader, row.Writer, row.Op);
            ++failures;
          }
          seen.insert({row.Writer, row.Op});
        }
        ++round;
      } catch (const EBriselEngineError& error) {
        if (db.InTransaction()) db.Rollback(false);
        if (!IsLockWait(error.ErrorCode)) {
          std::fprintf(stderr, "reader %d: %u %s\n", reader, error.ErrorCode, error.what());
          ++failures;
          break;
        }
      }
    }
    FILE* file = std::fopen(run.SeenFile(reader).c_str(), "w");
    if (file == nullptr) return 1;
    for (const auto& [writer, op] : seen) std::fprintf(file, "%d %d\n", writer, op);
    std::fclose(file);
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reader %d: %s\n", reader, error.what());
    return 1;
  }
}

pid_t Start(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {}
    std::fflush(nullptr);
    ::_exit(code);
  }
  return pid;
}

// Kills whatever children are left when a test ends early.
struct TChildren {
  std::vector<pid_t> Pids;
  ~TChildren() {
    for (pid_t pid : Pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Forget(pid_t pid) { std::erase(Pids, pid); }
};

std::vector<std::int32_t> NumbersIn(const std::string& file) {
  std::vector<std::int32_t> numbers;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    int n = 0;
    while (std::fscanf(f, "%d", &n) == 1) numbers.push_back(n);
    std::fclose(f);
  }
  return numbers;
}

TEST(CrashedWritersTest, TransfersStayWholeWhileWritersDieMidCommit) {
  TRunFolders run;
  CreateBooks(run.Database.Path);
  const int kills = KillCount();
  std::mt19937 random(20261213);

  TChildren children;
  std::vector<pid_t> readers;
  for (int reader = 1; reader <= ReaderCount; ++reader) {
    readers.push_back(Start([&run, reader] { return RunReader(run, reader); }));
    children.Pids.push_back(readers.back());
  }
  std::int32_t lastWriter = 0;
  std::vector<pid_t> writers;
  auto startWriter = [&] {
    const std::int32_t writer = ++lastWriter;
    // Half the writers die at a file write of their own, most often in the
    // middle of a commit; every one may also be killed from here.
    const int killAtWrite = writer % 2 == 0 ? static_cast<int>(random() % 1500) + 50 : 0;
    const bool byCursor = writer % 3 != 0;
    const pid_t pid =
        Start([&run, writer, byCursor, killAtWrite] { return RunWriter(run, writer, byCursor, killAtWrite); });
    children.Pids.push_back(pid);
    return pid;
  };
  for (int i = 0; i < WriterCount; ++i) writers.push_back(startWriter());

  int killed = 0;
  std::vector<std::string> failures;
  auto ended = [&](std::size_t slot, int status) {
    children.Forget(writers[slot]);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed;
    } else {
      failures.push_back("a writer ended with status " + std::to_string(status));
    }
    writers[slot] = startWriter();
  };
  for (int step = 0; killed < kills && failures.empty() && step < kills * 50; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 110));
    for (std::size_t slot = 0; slot < writers.size(); ++slot) {
      int status = 0;
      if (::waitpid(writers[slot], &status, WNOHANG) == writers[slot]) ended(slot, status);
    }
    if (killed >= kills || !failures.empty()) break;
    const std::size_t victim = random() % writers.size();
    ::kill(writers[victim], SIGKILL);
    int status = 0;
    ::waitpid(writers[victim], &status, 0);
    ended(victim, status);
  }
  EXPECT_GE(killed, kills);

  std::FILE* stop = std::fopen(run.StopFile().c_str(), "w");
  ASSERT_NE(stop, nullptr);
  std::fclose(stop);
  for (pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    children.Forget(pid);
    // A writer set to die at a write may still do so on its way out.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      failures.push_back("a writer ended with status " + std::to_string(status));
  }
  for (pid_t pid : readers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    children.Forget(pid);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      failures.push_back("a reader saw what it must not, or failed (status " + std::to_string(status) + ")");
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  // The books as the next process finds them.
  TDataEngine engine;
  ActivateWithShortWaits(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Archive", run.Database.Path, false);
  for (const std::string& table : TransferTables) {
    TDataCursor cursor(db, false);
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    EXPECT_TRUE(cursor.RepairTable({.VerifyOnly = true})) << table << " does not verify";
    cursor.OpenCursor(false, false);
    ExpectIndexesAgree(cursor);
  }
  EXPECT_EQ(BalancesOf(db), LedgerReplay(db));

  std::map<std::int32_t, std::multiset<std::int32_t>> ledger;
  const std::vector<TLedgerRow> rows = LedgerRows(db);
  RecordProperty("kills", killed);
  RecordProperty("transfers", static_cast<int>(rows.size()));
  for (const TLedgerRow& row : rows) {
    ledger[row.Writer].insert(row.Op);
    EXPECT_TRUE(row.Memo == MemoOf(row.Writer, row.Op))
        << "ledger row " << row.Writer << "/" << row.Op << " is torn: " << row.Memo.substr(0, 60);
  }
  for (std::int32_t writer = 1; writer <= lastWriter; ++writer) {
    const std::multiset<std::int32_t>& ops = ledger[writer];
    // Transfers commit in order: 1 .. n, each once, and nothing acknowledged
    // is missing.
    std::int32_t expected = 1;
    for (std::int32_t op : ops) EXPECT_EQ(op, expected++) << "writer " << writer;
    for (std::int32_t op : NumbersIn(run.AckFile(writer)))
      EXPECT_EQ(ops.count(op), 1u) << "writer " << writer << ", acknowledged transfer " << op;
  }
  for (int reader = 1; reader <= ReaderCount; ++reader) {
    const std::vector<std::int32_t> seen = NumbersIn(run.SeenFile(reader));
    for (std::size_t i = 0; i + 1 < seen.size(); i += 2)
      EXPECT_EQ(ledger[seen[i]].count(seen[i + 1]), 1u)
          << "reader " << reader << " saw transfer " << seen[i] << "/" << seen[i + 1] << ", which is gone";
  }
}

}  // namespace
}  // namespace brisel
