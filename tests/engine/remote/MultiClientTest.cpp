// Several client processes on one database served by a server process:
// inserts, updates and deletes, alone and in transactions that commit or
// roll back, with each client writing down every change the server
// acknowledged. When the clients are done, another one reads the table
// through the server with a cursor; then the server stops and the folder
// is opened locally: every table verifies, every index agrees with
// its records, every acknowledged change is there exactly once (and read
// so through the server) and no rolled-back one is.
//
// The faults of such a run: the server killed while clients are in their
// transactions (round after round, at random moments), a client killed in
// the middle of its transaction, clients killed at random moments while
// the server serves on, and a connection cut under a client.
//
// The counts are fixed; CARTAVELO_MULTI_CLIENT_OPS and
// CARTAVELO_SERVER_KILLS set others, for a longer run by hand:
//   CARTAVELO_SERVER_KILLS=100 test_engine_remote --gtest_filter='MultiClient*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using testing::SelectRows;
namespace fs = std::filesystem;

constexpr int ClientCount = 8;
constexpr int DefaultOps = 40;
constexpr int DefaultKills = 8;
const std::vector<std::string> Tables = {"Item", "Counter"};

int CountFrom(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : fallback;
}

std::string Number(std::int64_t n) { return std::to_string(n); }

std::int32_t Sql(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// "a | b" rows of two integers, each row as it came (duplicates kept).
std::vector<std::pair<std::int64_t, std::int64_t>> PairsOf(const std::vector<std::string>& rows) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const std::string& row : rows) {
    long long a = 0, b = 0;
    if (std::sscanf(row.c_str(), "%lld | %lld", &a, &b) == 2) pairs.emplace_back(a, b);
  }
  return pairs;
}

// The database as another program on the server's machine opens it, once
// the server has stopped or died: an engine of its own with the server's
// lock file name (the name is what makes two engines see each other's
// locks and commit journal), whose first look finishes or rolls back a
// commit the server left. Every table verifies and its indexes agree with
// its records; check reads what it needs.
void OpenLikeTheServer(TDataEngine& engine) {
  engine.SetTableReadLockWaitTime(1);
  engine.SetTableWriteLockWaitTime(1);
  engine.SetTableTransLockWaitTime(1);
  engine.Activate(TestServerLockFile);
}

void CheckFolderLocally(const std::string& folder, const std::function<void(TDataDirectory&)>& check) {
  TDataEngine engine;
  OpenLikeTheServer(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Local", folder, false);
  for (const std::string& table : Tables) {
    TDataCursor cursor(db, false);
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    EXPECT_TRUE(cursor.RepairTable({.VerifyOnly = true})) << table << " does not verify";
    cursor.OpenCursor(false, false);
    ExpectIndexesAgree(cursor);
  }
  check(db);
  session.CloseDirectory(db, true);
}

void RunLocally(const std::string& folder, const std::vector<std::string>& sql) {
  TDataEngine engine;
  OpenLikeTheServer(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Local", folder, false);
  for (const std::string& text : sql) Sql(db, text);
  session.CloseDirectory(db, true);
}

// Items have no unique key, so that a change applied twice shows as two
// rows rather than as a refused insert.
std::vector<std::string> CreateTables(std::int32_t counters) {
  std::vector<std::string> sql = {
      "CREATE TABLE Item (ID INTEGER, Owner INTEGER, Val INTEGER, Name VARCHAR(30))",
      "CREATE INDEX ByID ON Item (ID)",
      "CREATE INDEX ByOwnerVal ON Item (Owner, Val)",
      "CREATE TABLE Counter (ID INTEGER, N INTEGER, PRIMARY KEY (ID))",
  };
  for (std::int32_t id = 0; id < counters; ++id)
    sql.push_back("INSERT INTO Counter (ID, N) VALUES (" + Number(id) + ", 0)");
  return sql;
}

pid_t Start(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child: %s\n", error.what());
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
  // Waits for each; how many did not end with status 0.
  int WaitAll() {
    int bad = 0;
    for (pid_t pid : Pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++bad;
    }
    Pids.clear();
    return bad;
  }
};

// A log a child appends to: each acknowledged step is written with one
// call once the server's reply came, so what is in it was acknowledged.
class TAckLog {
 public:
  explicit TAckLog(const std::string& name)
      : Handle(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  void Write(const std::string& lines) const {
    if (::write(Handle, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
      throw std::runtime_error("the log could not be written");
  }

 private:
  int Handle;
};

std::vector<std::string> LinesOf(const std::string& name) {
  std::vector<std::string> lines;
  if (FILE* f = std::fopen(name.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    std::fclose(f);
  }
  return lines;
}

// The server, its database "Sales" in the folder's "sales", and a user with
// every right on it; the configuration stays in the folder, so a server
// started again on the folder serves the same.
class MultiClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Data());
    fs::create_directories(fs::path(Notes.Path));
  }

  std::string Data() const { return (fs::path(Folder.Path) / "sales").string() + "/"; }

  // lockTries: the server's tries of a table lock (its engine's default
  // when 0), 3 ms apart.
  void StartServer(bool configure, int lockTries = 0) {
    std::vector<std::string> settings = {"loginstep=10", "sweep=100", "reconnectwait=500"};
    if (lockTries > 0) settings.push_back("locktries=" + Number(lockTries));
    Server = std::make_unique<TServerProcess>(Folder.Path, settings);
    ASSERT_TRUE(Server->Started()) << Server->Errors();
    if (!configure) return;
    ASSERT_EQ(ServeFolderTo(Server->AdminPort, "Sales", Data(), "carol"), "");
  }

  // Dead sessions go a second after their connection did.
  void ShortDeadSessionLifetime() {
    TTestClient admin;
    ASSERT_EQ(admin.Connect(Server->AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
    TFieldWriter w;
    w.Boolean(false);
    w.Word(100);
    w.Word(300);
    w.Word(30);
    w.Word(1);
    w.Word(64);
    w.Text(Folder.Path);
    w.List({"*"});
    w.List({});
    ASSERT_EQ(admin.Call(REQUEST_MODIFYCONFIG, w).Code, 0);
    admin.Drop();
  }

  TRemoteSettings Settings(std::uint16_t port = 0) const {
    return {.Port = port != 0 ? port : Server->MainPort, .User = "carol", .Password = "pw", .TimeoutMs = 20000};
  }

  std::string LogFile(const std::string& name) const { return (fs::path(Notes.Path) / name).string(); }

  TTempFolder Folder;
  TTempFolder Notes;
  std::unique_ptr<TServerProcess> Server;
};

// The sales database as a client process opens it through the server: an
// engine of its own (children leave with _exit: nothing is freed), lock
// waits long enough for eight clients taking turns.
TDataDirectory& SalesOfNewProcess(const TRemoteSettings& settings) {
  auto* engine = new TDataEngine;
  engine->Activate("cartavelo.lck");
  TDataSession& session = engine->CreateSession();
  StartRemoteSession(session, settings);
  session.SetLockRetryCount(50);
  session.SetLockWaitTime(20);
  return session.OpenDirectory("Sales", "", false);
}

// One client's work: single changes and transactions on rows of its own,
// and in every transaction one more count on the shared counter; its
// connection drops now and then between steps; now and then, and at the
// end, it reads its rows back through the server. The log
// lines: "I id val" (inserted), "U id val" (updated), "D id" (deleted),
// "X id" (inserted in a transaction that was rolled back, or by a change
// that failed), "C" (one count), "L" (a lock error, tried again).
int ClientWork(TRemoteSettings settings, const std::string& logName, int client, int ops) {
  // Clients differ in how their messages travel.
  settings.Encryption = client % 2 == 1;
  settings.Compression = static_cast<std::uint8_t>(client % 3 * 3);
  TDataDirectory& db = SalesOfNewProcess(settings);
  auto& link = dynamic_cast<TRemoteConnection&>(*db.Session().RemoteLink());
  const TAckLog log(logName);
  std::mt19937 random(static_cast<std::uint32_t>(client * 7919 + 11));
  std::map<std::int64_t, std::int64_t> mine;  // id -> value, as acknowledged
  std::int64_t nextId = static_cast<std::int64_t>(client) * 100000;
  auto anyOf = [&](const std::map<std::int64_t, std::int64_t>& rows) {
    auto it = rows.begin();
    std::advance(it, static_cast<long>(random() % rows.size()));
    return it->first;
  };
  // One change on rows; the log line it leaves when it lasts.
  auto change = [&](std::map<std::int64_t, std::int64_t>& rows, int kind) -> std::string {
    const std::int64_t value = static_cast<std::int64_t>(random() % 100000);
    if (kind == 0 || rows.empty()) {
      const std::int64_t id = ++nextId;
      if (Sql(db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (" + Number(id) + ", " + Number(client) + ", " +
                      Number(value) + ", 'client " + Number(client) + " row " + Number(id) + "')") != 1)
        throw std::runtime_error("an insert added no row");
      rows[id] = value;
      return "I " + Number(id) + " " + Number(value) + "\n";
    }
    const std::int64_t id = anyOf(rows);
    if (kind == 1) {
      if (Sql(db, "UPDATE Item SET Val = " + Number(value) + " WHERE ID = " + Number(id)) != 1)
        throw std::runtime_error("an update of " + Number(id) + " changed no single row");
      rows[id] = value;
      return "U " + Number(id) + " " + Number(value) + "\n";
    }
    if (Sql(db, "DELETE FROM Item WHERE ID = " + Number(id)) != 1)
      throw std::runtime_error("a delete of " + Number(id) + " removed no single row");
    rows.erase(id);
    return "D " + Number(id) + "\n";
  };
  // Its own rows as a cursor through the server reads them, while the
  // others write theirs: what it was told it changed, nothing more.
  auto ownRowsAsAcknowledged = [&](int op) {
    for (int attempt = 0;; ++attempt) {
      try {
        TDataCursor cursor(db, false);
        cursor.SetTableName("Item");
        cursor.OpenCursor(false, false);
        std::map<std::int64_t, std::int64_t> seen;
        std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record) == 0) {
          if (IntegerField(cursor, 2, record) != client) continue;
          if (!seen.emplace(IntegerField(cursor, 1, record), IntegerField(cursor, 3, record)).second)
            std::fprintf(stderr, "client %d, op %d: a row of its own is read twice\n", client, op);
        }
        if (seen == mine) return true;
        std::fprintf(stderr, "client %d, op %d: its rows read %zu, it was told of %zu\n", client, op, seen.size(),
                     mine.size());
        return false;
      } catch (const EBriselEngineError& error) {
        if (!IsLockWait(error.ErrorCode) || attempt >= 1000) throw;
      }
    }
  };

  for (int op = 0; op < ops; ++op) {
    if (op % 10 == 0 && !ownRowsAsAcknowledged(op)) return 1;
    // Now and then the connection drops between two steps: the next one
    // takes the session up again first.
    if (random() % 8 == 0) link.DropConnection();
    const bool inTransaction = random() % 3 == 0;
    const bool commit = random() % 4 != 0;
    const int steps = inTransaction ? 1 + static_cast<int>(random() % 4) : 1;
    std::vector<int> kinds;
    for (int i = 0; i < steps; ++i) kinds.push_back(static_cast<int>(random() % 3));
    for (int attempt = 0;; ++attempt) {
      std::map<std::int64_t, std::int64_t> rows = mine;
      const std::int64_t idsBefore = nextId;
      try {
        if (!inTransaction) {
          const std::string line = change(rows, kinds[0]);
          mine = rows;
          log.Write(line);
          break;
        }
        db.StartTransaction(false, Tables);
        std::string lines;
        for (int kind : kinds) {
          if (random() % 10 == 0) link.DropConnection();
          lines += change(rows, kind);
        }
        if (Sql(db, "UPDATE Counter SET N = N + 1 WHERE ID = 0") != 1)
          throw std::runtime_error("the counter was not counted");
        if (commit) {
          db.Commit({.ForceFlush = true});
          mine = rows;
          log.Write(lines + "C\n");
        } else {
          db.Rollback(false);
          std::string dropped;
          for (std::int64_t id = idsBefore + 1; id <= nextId; ++id) dropped += "X " + Number(id) + "\n";
          if (!dropped.empty()) log.Write(dropped);
        }
        break;
      } catch (const EBriselEngineError& error) {
        if (db.InTransaction()) db.Rollback(false);
        // Ids are never used twice: those of a failed try are skipped.
        std::string dropped;
        for (std::int64_t id = idsBefore + 1; id <= nextId; ++id) dropped += "X " + Number(id) + "\n";
        if (!dropped.empty()) log.Write(dropped);
        if (!IsLockWait(error.ErrorCode) || attempt >= 1000) {
          std::fprintf(stderr, "client %d, op %d: %u %s\n", client, op, error.ErrorCode, error.what());
          return 1;
        }
        log.Write("L\n");
      }
    }
  }
  return ownRowsAsAcknowledged(ops) ? 0 : 1;
}

// The server waits for a lock as long as its engine's default allows (the
// clients' statements queue there), or gives up after a few tries, so that
// lock errors reach the clients in the middle of their transactions and
// they roll back and try again.
class EightClients : public MultiClient, public ::testing::WithParamInterface<int> {};

TEST_P(EightClients, LeaveEveryAcknowledgedChangeExactlyOnce) {
  RunLocally(Data(), CreateTables(1));
  StartServer(true, GetParam());
  const int ops = CountFrom("CARTAVELO_MULTI_CLIENT_OPS", DefaultOps);
  const TRemoteSettings settings = Settings();
  TChildren children;
  for (int client = 0; client < ClientCount; ++client) {
    const std::string log = LogFile("client-" + Number(client));
    children.Pids.push_back(Start([&, log, client] { return ClientWork(settings, log, client, ops); }));
  }
  EXPECT_EQ(children.WaitAll(), 0) << "clients failed (their reasons are above)";
  // Another client reads the table through the server, with a cursor, once
  // the writers are done: "id val" lines.
  const std::string read = LogFile("read");
  children.Pids.push_back(Start([&] {
    TDataDirectory& db = SalesOfNewProcess(settings);
    TDataCursor cursor(db, false);
    cursor.SetTableName("Item");
    cursor.OpenCursor(false, false);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
    std::string lines;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0)
      lines += Number(IntegerField(cursor, 1, record)) + " " + Number(IntegerField(cursor, 3, record)) + "\n";
    TAckLog(read).Write(lines);
    return 0;
  }));
  EXPECT_EQ(children.WaitAll(), 0) << "the reader failed (its reason is above)";
  EXPECT_EQ(Server->Stop(), 0) << Server->Errors();

  // What the logs say the table holds.
  std::map<std::int64_t, std::int64_t> expected;
  std::set<std::int64_t> rolledBack;
  std::int64_t counts = 0;
  std::int64_t lockErrors = 0;
  for (int client = 0; client < ClientCount; ++client) {
    for (const std::string& line : LinesOf(LogFile("client-" + Number(client)))) {
      long long id = 0, value = 0;
      if (std::sscanf(line.c_str(), "I %lld %lld", &id, &value) == 2 ||
          std::sscanf(line.c_str(), "U %lld %lld", &id, &value) == 2) {
        expected[id] = value;
      } else if (std::sscanf(line.c_str(), "D %lld", &id) == 1) {
        expected.erase(id);
      } else if (std::sscanf(line.c_str(), "X %lld", &id) == 1) {
        rolledBack.insert(id);
      } else if (line == "C") {
        ++counts;
      } else if (line == "L") {
        ++lockErrors;
      } else {
        ADD_FAILURE() << "client " << client << " logged " << line;
      }
    }
  }
  RecordProperty("rows", static_cast<int>(expected.size()));
  RecordProperty("committedTransactions", static_cast<int>(counts));
  RecordProperty("rolledBackInserts", static_cast<int>(rolledBack.size()));
  RecordProperty("lockErrors", static_cast<int>(lockErrors));
  EXPECT_GT(counts, 0);
  EXPECT_FALSE(rolledBack.empty());

  CheckFolderLocally(Data(), [&](TDataDirectory& db) {
    std::map<std::int64_t, std::int64_t> found;
    for (const auto& [id, value] : PairsOf(SelectRows(db, "SELECT ID, Val FROM Item"))) {
      EXPECT_TRUE(found.emplace(id, value).second) << "row " << id << " is there twice";
      EXPECT_EQ(rolledBack.count(id), 0u) << "row " << id << " was rolled back";
    }
    EXPECT_EQ(found, expected);
    std::map<std::int64_t, std::int64_t> remote;
    for (const std::string& line : LinesOf(read)) {
      long long id = 0, value = 0;
      if (std::sscanf(line.c_str(), "%lld %lld", &id, &value) == 2) {
        EXPECT_TRUE(remote.emplace(id, value).second) << "row " << id << " is read twice through the server";
      }
    }
    EXPECT_EQ(remote, expected) << "the rows as a remote cursor reads them";
    const auto counter = PairsOf(SelectRows(db, "SELECT ID, N FROM Counter"));
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter[0].second, counts) << "every committed count once, and none rolled back";
  });
}

INSTANTIATE_TEST_SUITE_P(ServerLockWaits, EightClients, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<int>& tries) {
                           return tries.param == 0 ? std::string("Long") : std::string("Short");
                         });

// Whether an error says the server is gone (or was, for the request).
bool ServerGone(std::uint16_t code) { return code == BRISEL_REMOTECOMMLOST || code == BRISEL_REMOTECONNECT; }

// Ids of a writer's transaction t: four a transaction, of which three used.
std::int64_t KillRoundId(int round, int writer, int t, int k) {
  return ((static_cast<std::int64_t>(round) * ClientCount + writer) * 1000 + t) * 4 + k;
}

// A writer while the server may die: transactions of three rows and three
// counts on the writer's own counter, until the server is gone. The log:
// "P t" before transaction t is committed, "A t" once the commit returned.
int KillRoundWriter(const TRemoteSettings& settings, const std::string& logName, int round, int writer) {
  const TAckLog log(logName);
  TDataDirectory* db = nullptr;
  try {
    db = &SalesOfNewProcess(settings);
  } catch (const EBriselEngineError& error) {
    if (ServerGone(error.ErrorCode)) return 0;
    std::fprintf(stderr, "writer %d of round %d: %u %s\n", writer, round, error.ErrorCode, error.what());
    return 1;
  }
  for (int t = 1; t < 1000; ++t) {
    for (int attempt = 0;; ++attempt) {
      try {
        db->StartTransaction(false, Tables);
        for (int k = 0; k < 3; ++k)
          Sql(*db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (" + Number(KillRoundId(round, writer, t, k)) +
                       ", " + Number(writer) + ", " + Number(t) + ", 'killed server')");
        if (Sql(*db, "UPDATE Counter SET N = N + 3 WHERE ID = " + Number(writer)) != 1)
          throw std::runtime_error("the counter was not counted");
        log.Write("P " + Number(t) + "\n");
        db->Commit({.ForceFlush = true});
        log.Write("A " + Number(t) + "\n");
        break;
      } catch (const EBriselEngineError& error) {
        if (ServerGone(error.ErrorCode)) return 0;
        try {
          if (db->InTransaction()) db->Rollback(false);
        } catch (const EBriselEngineError& again) {
          if (ServerGone(again.ErrorCode)) return 0;
          throw;
        }
        if (!IsLockWait(error.ErrorCode) || attempt >= 1000) {
          std::fprintf(stderr, "writer %d of round %d, transaction %d: %u %s\n", writer, round, t, error.ErrorCode,
                       error.what());
          return 1;
        }
      }
    }
  }
  return 0;
}

struct TWriterRun {
  int Round;
  int Writer;
};
struct TWholeCount {
  int Acknowledged = 0;
  int Unanswered = 0;
};

// What the writers of runs left in the folder, once their server is gone
// or has stopped: every table verifies; each acknowledged transaction is
// there whole, one whose commit had no answer is there whole or not at all,
// nothing of one that never came to its commit is there; and each writer's
// counter counts exactly its rows. The transactions acknowledged and those
// left without an answer.
TWholeCount ExpectWholeTransactions(const std::string& folder, const std::vector<TWriterRun>& runs,
                                    const std::function<std::string(const TWriterRun&)>& logOf) {
  TWholeCount count;
  CheckFolderLocally(folder, [&](TDataDirectory& db) {
    std::map<std::int64_t, std::set<std::int64_t>> transactions;  // id / 4 -> its rows' k
    std::map<std::int64_t, std::int64_t> rowsOf;                  // writer -> rows
    for (const auto& [id, owner] : PairsOf(SelectRows(db, "SELECT ID, Owner FROM Item"))) {
      EXPECT_TRUE(transactions[id / 4].insert(id % 4).second) << "row " << id << " is there twice";
      ++rowsOf[owner];
    }
    for (const auto& [writer, n] : PairsOf(SelectRows(db, "SELECT ID, N FROM Counter")))
      EXPECT_EQ(n, rowsOf[writer]) << "writer " << writer << "'s counter and rows part";
    const std::set<std::int64_t> whole = {0, 1, 2};
    for (const TWriterRun& run : runs) {
      std::set<int> pending, acked;
      for (const std::string& line : LinesOf(logOf(run))) {
        int t = 0;
        if (std::sscanf(line.c_str(), "P %d", &t) == 1) pending.insert(t);
        if (std::sscanf(line.c_str(), "A %d", &t) == 1) acked.insert(t);
      }
      for (int t = 1; t < 1000; ++t) {
        const auto found = transactions.find(KillRoundId(run.Round, run.Writer, t, 0) / 4);
        const bool there = found != transactions.end();
        const std::string which =
            "transaction " + Number(t) + " of writer " + Number(run.Writer) + " in round " + Number(run.Round);
        if (there) {
          EXPECT_EQ(found->second, whole) << which << " is torn";
        }
        if (acked.count(t) != 0) {
          EXPECT_TRUE(there) << "acknowledged " << which << " is lost";
        } else if (pending.count(t) == 0) {
          EXPECT_FALSE(there) << which << " never came to its commit";
        }
      }
      count.Acknowledged += static_cast<int>(acked.size());
      count.Unanswered += static_cast<int>(pending.size() - acked.size());
    }
  });
  return count;
}

// The server is killed while writers are in their transactions, and
// started again on the same folder for the next round. After each kill the
// tables verify; every acknowledged transaction is there whole, one whose
// commit had no answer is there whole or not at all, and nothing of a
// transaction that never came to its commit is; each writer's counter
// counts exactly its rows.
TEST_F(MultiClient, AServerKilledInTheMiddleOfTransactionsLeavesOnlyWholeCommittedOnes) {
  constexpr int Writers = 3;
  RunLocally(Data(), CreateTables(Writers));
  const int kills = CountFrom("CARTAVELO_SERVER_KILLS", DefaultKills);
  std::mt19937 random(20261214);
  int acknowledged = 0;
  int unanswered = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + Number(round));
    StartServer(round == 0);
    const TRemoteSettings settings = Settings();
    TChildren children;
    for (int writer = 0; writer < Writers; ++writer) {
      const std::string log = LogFile("round-" + Number(round) + "-" + Number(writer));
      children.Pids.push_back(Start([&, log, round, writer] { return KillRoundWriter(settings, log, round, writer); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 900));
    Server->Kill();
    ASSERT_EQ(children.WaitAll(), 0) << "writers failed (their reasons are above)";

    std::vector<TWriterRun> runs;
    for (int past = 0; past <= round; ++past)
      for (int writer = 0; writer < Writers; ++writer) runs.push_back({past, writer});
    // The counts are of the whole run: the last round's are the run's.
    const TWholeCount count = ExpectWholeTransactions(Data(), runs, [&](const TWriterRun& run) {
      return LogFile("round-" + Number(run.Round) + "-" + Number(run.Writer));
    });
    acknowledged = count.Acknowledged;
    unanswered = count.Unanswered;
    if (HasFailure()) break;
  }
  RecordProperty("acknowledged", acknowledged);
  RecordProperty("commitsWithoutAnswer", unanswered);
  EXPECT_GT(acknowledged, 0);
}

// A client killed in the middle of its transaction: the server keeps its
// session (a reconnect could take it up), and with it the transaction and
// its lock, until the dead session's lifetime is over; then it rolls the
// transaction back and another client locks and writes the same rows. Of
// the killed client's changes nothing is left.
TEST_F(MultiClient, AClientKilledInItsTransactionLeavesNothingAndItsLockGoesWithItsSession) {
  RunLocally(Data(), CreateTables(1));
  RunLocally(Data(), {"INSERT INTO Item (ID, Owner, Val, Name) VALUES (1, 0, 0, 'first')"});
  // A lock the server cannot get is refused within the client's wait.
  StartServer(true, 100);
  const TRemoteSettings settings = Settings();

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  TChildren killed;
  killed.Pids.push_back(Start([&] {
    TDataDirectory& db = SalesOfNewProcess(settings);
    db.StartTransaction(false, Tables);
    if (Sql(db, "UPDATE Item SET Val = 111, Name = 'killed' WHERE ID = 1") != 1) return 1;
    Sql(db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (2, 0, 111, 'killed')");
    Sql(db, "UPDATE Counter SET N = 111 WHERE ID = 0");
    if (::write(ready[1], "r", 1) != 1) return 1;
    ::pause();
    return 0;
  }));
  ::close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 60000), 1);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the client did not come to its transaction";
  ::close(ready[0]);
  ::kill(killed.Pids[0], SIGKILL);
  ::waitpid(killed.Pids[0], nullptr, 0);
  killed.Pids.clear();

  // Another client's transaction on the same tables: 0 when it committed,
  // 2 when every try met the lock. It logs out at the end, so that its
  // session does not outlive it.
  auto writeSameRows = [&](int tries) {
    TDataDirectory& db = SalesOfNewProcess(settings);
    int result = 2;
    for (int attempt = 0; attempt < tries && result == 2; ++attempt) {
      try {
        db.StartTransaction(false, Tables);
        if (Sql(db, "UPDATE Item SET Val = 222, Name = 'survivor' WHERE ID = 1") != 1) return 1;
        Sql(db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (3, 0, 222, 'survivor')");
        Sql(db, "UPDATE Counter SET N = N + 1 WHERE ID = 0");
        db.Commit({.ForceFlush = true});
        result = 0;
      } catch (const EBriselEngineError& error) {
        if (db.InTransaction()) db.Rollback(false);
        if (!IsLockWait(error.ErrorCode)) {
          std::fprintf(stderr, "survivor: %u %s\n", error.ErrorCode, error.what());
          return 1;
        }
      }
    }
    TDataSession& session = db.Session();
    session.Engine().FreeSession(&session);
    return result;
  };
  TChildren blocked;
  blocked.Pids.push_back(Start([&] { return writeSameRows(1); }));
  int status = 0;
  ::waitpid(blocked.Pids[0], &status, 0);
  blocked.Pids.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the dead session's lock held: " << status;

  ShortDeadSessionLifetime();
  TChildren survivor;
  survivor.Pids.push_back(Start([&] { return writeSameRows(500); }));
  EXPECT_EQ(survivor.WaitAll(), 0) << "the survivor did not get the lock, or failed (its reason is above)";
  int removed = 0;
  for (const std::string& line : Server->LogLines()) removed += line == "1 8 Dead session removed";
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(Server->Stop(), 0) << Server->Errors();

  CheckFolderLocally(Data(), [&](TDataDirectory& db) {
    EXPECT_EQ(SelectRows(db, "SELECT ID, Val, Name FROM Item ORDER BY ID"),
              (std::vector<std::string>{"1 | 222 | 'survivor'", "3 | 222 | 'survivor'"}));
    EXPECT_EQ(SelectRows(db, "SELECT N FROM Counter"), std::vector<std::string>{"1"});
  });
}

// Writers killed at random moments while they work, one after another
// and each replaced by a new one, with the server serving on: a dead
// client's session goes a second after its connection, and its transaction
// with it. Meanwhile the others wait for its lock or go on. At the end every
// acknowledged transaction is there whole, one whose commit had no answer
// whole or not at all, and nothing else.
TEST_F(MultiClient, ClientsKilledAtRandomMomentsLeaveOnlyWholeTransactions) {
  constexpr int Writers = 3;
  RunLocally(Data(), CreateTables(Writers));
  // The server gives up on a lock soon: a writer killed while the server
  // waits for a lock on its behalf would otherwise take that lock after its
  // death and keep it for the dead session's lifetime, and the next one
  // waiting would do the same.
  StartServer(true, 5);
  ShortDeadSessionLifetime();
  const TRemoteSettings settings = Settings();
  const int kills = CountFrom("CARTAVELO_SERVER_KILLS", DefaultKills) * 2;
  std::mt19937 random(20261215);
  std::vector<TWriterRun> runs;
  auto logOf = [&](const TWriterRun& run) { return LogFile("writer-" + Number(run.Round)); };
  TChildren children;
  auto startWriter = [&](int slot) {
    const TWriterRun run{static_cast<int>(runs.size()), slot};
    runs.push_back(run);
    const std::string log = logOf(run);
    return Start([&, log, run] { return KillRoundWriter(settings, log, run.Round, run.Writer); });
  };
  std::vector<pid_t> slots;
  for (int slot = 0; slot < Writers; ++slot) slots.push_back(startWriter(slot));
  children.Pids = slots;
  for (int kill = 0; kill <= kills; ++kill) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 600));
    const std::size_t victims = kill < kills ? 1 : slots.size();
    for (std::size_t v = 0; v < victims; ++v) {
      const std::size_t slot = victims == 1 ? random() % slots.size() : v;
      ::kill(slots[slot], SIGKILL);
      int status = 0;
      ::waitpid(slots[slot], &status, 0);
      std::erase(children.Pids, slots[slot]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "writer " << slot << " ended by itself (" << status << "), its reason is above";
      if (kill < kills) {
        slots[slot] = startWriter(static_cast<int>(slot));
        children.Pids.push_back(slots[slot]);
      }
    }
    if (HasFailure()) break;
  }
  // Every dead session goes, and with it its transaction.
  TTestClient admin;
  ASSERT_EQ(admin.Connect(Server->AdminPort, {.Encrypted = true}), 0);
  ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
  std::int32_t sessions = -1;
  for (int i = 0; i < 3000 && (sessions = admin.Call(REQUEST_GETSESSIONS).Fields().Int()) != 0; ++i) usleep(10000);
  EXPECT_EQ(sessions, 0);
  admin.Drop();
  EXPECT_EQ(Server->Stop(), 0) << Server->Errors();

  const TWholeCount count = ExpectWholeTransactions(Data(), runs, logOf);
  RecordProperty("writers", static_cast<int>(runs.size()));
  RecordProperty("acknowledged", count.Acknowledged);
  RecordProperty("commitsWithoutAnswer", count.Unanswered);
  EXPECT_GT(count.Acknowledged, 0);
}

// A relay between the client and the server that can cut every connection
// it carries at once, as a failing network does: neither end is told.
class TCuttingProxy {
 public:
  explicit TCuttingProxy(std::uint16_t serverPort) : ServerPort(serverPort) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Listener, 8) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "the relay has no port";
    Port = ntohs(address.sin_port);
    Acceptor = std::thread([this] { Accept(); });
  }
  ~TCuttingProxy() {
    Stopping = true;
    ::shutdown(Listener, SHUT_RDWR);
    Acceptor.join();
    Cut();
    std::vector<std::thread> relays;
    {
      std::lock_guard guard(Lock);
      relays = std::move(Relays);
    }
    for (std::thread& relay : relays) relay.join();
    ::close(Listener);
  }

  // Cuts every connection it carries now.
  void Cut() {
    std::lock_guard guard(Lock);
    for (int socket : Open) ::shutdown(socket, SHUT_RDWR);
    Open.clear();
  }
  int Connections() const { return Accepted; }

  std::uint16_t Port = 0;

 private:
  void Accept() {
    while (!Stopping) {
      const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(ServerPort);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      ++Accepted;
      std::lock_guard guard(Lock);
      Open.insert(client);
      Open.insert(server);
      Relays.emplace_back([client, server] { Relay(client, server); });
    }
  }
  static void Relay(int a, int b) {
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[65536];
    for (bool open = true; open;) {
      if (::poll(ends, 2, -1) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
        open = n > 0 && ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    ::close(a);
    ::close(b);
  }

  std::uint16_t ServerPort;
  int Listener = -1;
  std::thread Acceptor;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Accepted{0};
  std::mutex Lock;
  std::set<int> Open;
  std::vector<std::thread> Relays;
};

// The network cuts the connection under a client in its transaction: the
// client takes its session up again with its proof, on a new connection,
// and goes on with the same database and the same transaction. A read is
// asked again; a change whose answer did not come is reported, never sent
// twice. The transaction that commits after the cut keeps every change
// made before it, once; the one rolled back after a cut keeps none.
TEST_F(MultiClient, AClientWhoseConnectionIsCutGoesOnWithItsSessionAndTransaction) {
  RunLocally(Data(), CreateTables(1));
  StartServer(true);
  TCuttingProxy proxy(Server->MainPort);
  TDataEngine engine;
  engine.Activate("cartavelo.lck");
  TDataSession& session = engine.CreateSession();
  TRemoteConnection& link = StartRemoteSession(session, Settings(proxy.Port));
  const std::uint32_t serverSession = link.ServerSessionId();
  TDataDirectory& db = session.OpenDirectory("Sales", "", false);
  auto insert = [&](int id) {
    return Sql(db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (" + Number(id) + ", 0, " + Number(id) + ", 'cut')");
  };
  // The insert right after a cut may meet the dead connection (reported,
  // not sent again) or a new one (done): the row is there once or not.
  std::set<int> unknown;
  auto insertAfterCut = [&](int id) {
    const int code = EngineErrorCode([&] { insert(id); });
    if (code == BRISEL_REMOTECOMMLOST) {
      unknown.insert(id);
    } else {
      EXPECT_EQ(code, 0);
    }
  };

  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    const int base = commit ? 10 : 20;
    db.StartTransaction(false, Tables);
    insert(base + 1);
    proxy.Cut();
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Counter", "Item"}));
    EXPECT_TRUE(db.InTransaction());
    insert(base + 2);
    proxy.Cut();
    insertAfterCut(base + 3);
    EXPECT_TRUE(db.InTransaction());
    insert(base + 4);
    if (commit) {
      db.Commit({.ForceFlush = true});
    } else {
      db.Rollback(false);
    }
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(link.ServerSessionId(), serverSession);
  }
  proxy.Cut();
  insertAfterCut(31);
  insert(32);
  EXPECT_GE(proxy.Connections(), 6);
  session.CloseDirectory(db, false);
  engine.FreeSession(&session);
  int reconnects = 0;
  for (const std::string& line : Server->LogLines()) reconnects += line == "0 4 Re-connection accepted";
  EXPECT_EQ(reconnects, proxy.Connections() - 1) << "each new connection took the session up";
  EXPECT_EQ(Server->Stop(), 0) << Server->Errors();

  CheckFolderLocally(Data(), [&](TDataDirectory& local) {
    std::vector<std::string> expected;
    for (const int id : {11, 12, 13, 14, 31, 32})
      if (unknown.count(id) == 0) expected.push_back(Number(id));
    EXPECT_EQ(SelectRows(local, "SELECT ID FROM Item ORDER BY ID"), expected);
  });
}

}  // namespace
}  // namespace brisel
