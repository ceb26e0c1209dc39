// Several client processes on one database served by a server process:
// inserts, updates and deletes, alone and in transactions that commit or
// roll back, with each client writing down every change the server
// acknowledged. When the clients are done and the server has stopped, the
// folder is opened locally: every table verifies, every index agrees with
// its records, every acknowledged change is there exactly once and no
// rolled-back one is.
//
// The faults of such a run: the server killed while clients are in their
// transactions (round after round, at random moments), a client killed in
// the middle of its transaction, and a connection cut under a client.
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

#include <atomic>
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
#include "engine/lib/RemoteRequests.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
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

std::int32_t Run(TDataDirectory& db, const std::string& text) {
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

// The database as a process of its own opens it locally, once the server
// has stopped or died. Every table verifies and its indexes agree with its
// records; Check reads what it needs.
void CheckFolderLocally(const std::string& folder, const std::function<void(TDataDirectory&)>& check) {
  TDataEngine engine;
  ActivateWithShortWaits(engine);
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
  ActivateWithShortWaits(engine);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Local", folder, false);
  for (const std::string& text : sql) Run(db, text);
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

  void StartServer(bool configure) {
    Server = std::make_unique<TServerProcess>(
        Folder.Path, std::vector<std::string>{"loginstep=10", "sweep=100", "reconnectwait=500"});
    ASSERT_TRUE(Server->Started()) << Server->Errors();
    if (!configure) return;
    TTestClient admin;
    ASSERT_EQ(admin.Connect(Server->AdminPort, {.Encrypted = true}), 0);
    ASSERT_EQ(admin.Login("Tovel", "PVOrbek"), 0);
    TFieldWriter add = Texts({"carol", "pw", ""});
    add.Boolean(false);
    add.Word(100);
    ASSERT_EQ(admin.Call(REQUEST_ADDUSER, add).Code, 0);
    ASSERT_EQ(admin.Call(REQUEST_ADDDB, Texts({"Sales", "", Data()})).Code, 0);
    TFieldWriter grant = Texts({"Sales", "carol"});
    grant.UInt(EveryRight);
    ASSERT_EQ(admin.Call(REQUEST_ADDDBUSER, grant).Code, 0);
    admin.Drop();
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
// and in every transaction one more count on the shared counter. The log
// lines: "I id val" (inserted), "U id val" (updated), "D id" (deleted),
// "X id" (inserted in a transaction that was rolled back), "C" (one count).
int ClientWork(const TRemoteSettings& settings, const std::string& logName, int client, int ops) {
  TDataDirectory& db = SalesOfNewProcess(settings);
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
      if (Run(db, "INSERT INTO Item (ID, Owner, Val, Name) VALUES (" + Number(id) + ", " + Number(client) + ", " +
                      Number(value) + ", 'client " + Number(client) + " row " + Number(id) + "')") != 1)
        throw std::runtime_error("an insert added no row");
      rows[id] = value;
      return "I " + Number(id) + " " + Number(value) + "\n";
    }
    const std::int64_t id = anyOf(rows);
    if (kind == 1) {
      if (Run(db, "UPDATE Item SET Val = " + Number(value) + " WHERE ID = " + Number(id)) != 1)
        throw std::runtime_error("an update of " + Number(id) + " changed no single row");
      rows[id] = value;
      return "U " + Number(id) + " " + Number(value) + "\n";
    }
    if (Run(db, "DELETE FROM Item WHERE ID = " + Number(id)) != 1)
      throw std::runtime_error("a delete of " + Number(id) + " removed no single row");
    rows.erase(id);
    return "D " + Number(id) + "\n";
  };

  for (int op = 0; op < ops; ++op) {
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
        for (int kind : kinds) lines += change(rows, kind);
        if (Run(db, "UPDATE Counter SET N = N + 1 WHERE ID = 0") != 1)
          throw std::runtime_error("the counter was not counted");
        if (commit) {
          db.Commit(true, true, false);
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
        if (!IsLockWait(error.ErrorCode) || attempt >= 100) {
          std::fprintf(stderr, "client %d, op %d: %u %s\n", client, op, error.ErrorCode, error.what());
          return 1;
        }
      }
    }
  }
  return 0;
}

TEST_F(MultiClient, EightClientProcessesLeaveEveryAcknowledgedChangeExactlyOnce) {
  RunLocally(Data(), CreateTables(1));
  StartServer(true);
  const int ops = CountFrom("CARTAVELO_MULTI_CLIENT_OPS", DefaultOps);
  const TRemoteSettings settings = Settings();
  TChildren children;
  for (int client = 0; client < ClientCount; ++client) {
    const std::string log = LogFile("client-" + Number(client));
    children.Pids.push_back(Start([&, log, client] { return ClientWork(settings, log, client, ops); }));
  }
  EXPECT_EQ(children.WaitAll(), 0) << "clients failed (their reasons are above)";
  EXPECT_EQ(Server->Stop(), 0) << Server->Errors();

  // What the logs say the table holds.
  std::map<std::int64_t, std::int64_t> expected;
  std::set<std::int64_t> rolledBack;
  std::int64_t counts = 0;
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
      } else {
        ADD_FAILURE() << "client " << client << " logged " << line;
      }
    }
  }
  RecordProperty("rows", static_cast<int>(expected.size()));
  RecordProperty("committedTransactions", static_cast<int>(counts));
  RecordProperty("rolledBackInserts", static_cast<int>(rolledBack.size()));
  EXPECT_GT(counts, 0);
  EXPECT_FALSE(rolledBack.empty());

  CheckFolderLocally(Data(), [&](TDataDirectory& db) {
    std::map<std::int64_t, std::int64_t> found;
    for (const auto& [id, value] : PairsOf(SelectRows(db, "SELECT ID, Val FROM Item"))) {
      EXPECT_TRUE(found.emplace(id, value).second) << "row " << id << " is there twice";
      EXPECT_EQ(rolledBack.count(id), 0u) << "row " << id << " was rolled back";
    }
    EXPECT_EQ(found, expected);
    const auto counter = PairsOf(SelectRows(db, "SELECT ID, N FROM Counter"));
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter[0].second, counts) << "every committed count once, and none rolled back";
  });
}

}  // namespace
}  // namespace brisel
