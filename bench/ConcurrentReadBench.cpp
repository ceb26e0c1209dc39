// An aggregate SELECT while other processes commit: the throughput of one
// reader with 0, 2 and 4 writer processes on the same folder, the engine
// beside SQLite on the same data in the same run.
//
// The table (each side builds it once per process, untimed):
//   Pot  10,000 rows: ID integer (primary, unique), N integer (0 at first).
// The reader's statement, prepared once, run and read per iteration:
//   SELECT SUM(N), COUNT(*) FROM Pot
// which reads every row; since every commit moves an amount from one row to
// another, SUM(N) is 0 in every committed state. An answer with another sum
// or count read across a commit: the line's "wrong" counter counts them.
//
// A writer is a process of its own (forked before the line's timing, with
// its own engine or its own SQLite connection) that commits, until the line
// ends, transactions of two updates: N - a for one row, N + a for another,
// both found by ID. Durability is the same on both sides: the engine's
// commits flush their journal and tables; SQLite runs with its rollback
// journal (journal_mode=TRUNCATE) and synchronous=FULL. Both sides keep a
// reader and a committer apart with file locks: the engine holds the read
// locks of a statement's tables while the statement reads them, SQLite its
// shared lock. A refused lock is tried again every 3 ms on both sides, for
// at most about 100 s (the engine's default lock waits; SQLite with a busy
// handler that does the same, since its own sleeps grow to 100 ms and leave
// a reader behind writers that commit back to back).
//
// The reader's cache is smaller than the table on both sides (64 KB of
// record buffers for the engine, 64 KB of pages for SQLite; the table takes
// about 400 KB), as for a table of some size: a scan reads from the
// operating system's cache on its way, where it may meet a commit.
//
// Every line runs three times with a fixed number of iterations and shows
// the mean, median and spread of the three; the median is the figure to
// compare. A line's "commits/s" counter is the writers' commits per second
// of the reader's time (what the reader leaves them), "wrong" the answers
// of its last repetition that were no committed state. After the table, one
// line per writer count gives both medians and their ratio, engine /
// SQLite.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"

namespace brisel {
namespace {

using namespace bench_support;

constexpr std::int32_t RowCount = 10'000;
constexpr std::int32_t CacheBytes = 64 << 10;
constexpr int MaxWriters = 4;

std::string Folder;
std::unique_ptr<TEngineDatabase> Database;

// What the writers and the reader share across fork: the stop signal and
// each writer's commits.
struct TShared {
  std::atomic<int> StopWriters;
  std::atomic<std::int64_t> Commits[MaxWriters];
};
TShared* Shared = nullptr;

std::int64_t TotalCommits(int writers) {
  std::int64_t total = 0;
  for (int i = 0; i < writers; ++i) total += Shared->Commits[i].load();
  return total;
}

// The writers of one line: forked at once and waited for until they have
// committed as often as they are many (one writer may keep another waiting
// for long: neither side's locks are fair among writers); stopped and
// reaped by the destructor.
class TWriters {
 public:
  template <class TBody>
  TWriters(int count, TBody body) : Count(count) {
    Shared->StopWriters = 0;
    for (int i = 0; i < MaxWriters; ++i) Shared->Commits[i] = 0;
    std::fflush(nullptr);
    for (int writer = 0; writer < count; ++writer) {
      const pid_t pid = ::fork();
      if (pid < 0) Stop("cannot start a writer process");
      if (pid == 0) {
        int code = 1;
        try {
          code = body(writer);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "writer %d: %s\n", writer, error.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
      }
      Pids.push_back(pid);
    }
    // Bounded by count, a millisecond apart.
    for (int tries = 0; tries < 60'000; ++tries) {
      if (TotalCommits(count) >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Stop("the writers did not commit");
  }
  ~TWriters() {
    Shared->StopWriters = 1;
    for (pid_t pid : Pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Stop("a writer failed");
    }
  }
  TWriters(const TWriters&) = delete;
  TWriters& operator=(const TWriters&) = delete;

  std::int64_t Commits() const { return TotalCommits(Count); }

 private:
  int Count;
  std::vector<pid_t> Pids;
};

// A transfer's two rows and amount.
struct TTransfer {
  std::int32_t From;
  std::int32_t To;
  std::int32_t Amount;
};

TTransfer NextTransfer(std::mt19937& random) {
  const auto from = static_cast<std::int32_t>(random() % RowCount) + 1;
  auto to = static_cast<std::int32_t>(random() % RowCount) + 1;
  if (to == from) to = from % RowCount + 1;
  return {from, to, static_cast<std::int32_t>(random() % 100) + 1};
}

// --- the engine

void RunEngine(TDataDirectory& directory, const std::string& text) {
  TQueryStatement statement(directory);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
}

bool IsLockWait(std::uint16_t code) {
  return code == BRISEL_READLOCK || code == BRISEL_WRITELOCK || code == BRISEL_TRANSLOCK || code == BRISEL_LOCKED ||
         code == BRISEL_RECLOCKFAILED;
}

int EngineWriter(int writer) {
  // A process of its own: its own engine on the reader's lock file.
  auto* engine = new TDataEngine;
  engine->Activate("bench.lck");
  TDataSession& session = engine->CreateSession();
  TDataDirectory& directory = session.OpenDirectory("Bench", Folder, false);
  std::mt19937 random(static_cast<std::uint32_t>(writer + 1) * 7919u);
  while (Shared->StopWriters.load() == 0) {
    const TTransfer t = NextTransfer(random);
    for (int attempt = 0;; ++attempt) {
      try {
        directory.StartTransaction(false, {"Pot"});
        RunEngine(directory,
                  "UPDATE Pot SET N = N - " + std::to_string(t.Amount) + " WHERE ID = " + std::to_string(t.From));
        RunEngine(directory,
                  "UPDATE Pot SET N = N + " + std::to_string(t.Amount) + " WHERE ID = " + std::to_string(t.To));
        directory.Commit({.ForceFlush = true});
        break;
      } catch (const EBriselEngineError& error) {
        if (directory.InTransaction()) directory.Rollback(false);
        if (!IsLockWait(static_cast<std::uint16_t>(error.ErrorCode)) || attempt >= 100) throw;
      }
    }
    ++Shared->Commits[writer];
  }
  return 0;
}

void SetUpEngine() {
  if (Database != nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  Database = std::make_unique<TEngineDatabase>(Folder, TCacheLimits{.DataBytes = CacheBytes});
  TDataDirectory& directory = *Database->Directory;
  RunEngine(directory, "CREATE TABLE Pot (ID INTEGER, N INTEGER, PRIMARY KEY (ID))");
  directory.StartTransaction(false, {"Pot"});
  for (std::int32_t id = 1; id <= RowCount; ++id)
    RunEngine(directory, "INSERT INTO Pot (ID, N) VALUES (" + std::to_string(id) + ", 0)");
  directory.Commit({.ForceFlush = true});
  std::fprintf(stderr, "engine set-up: %.2f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The integer value of result field n of the cursor's current record.
std::int64_t IntegerOf(TDataCursor& cursor, std::int32_t n, const std::vector<std::uint8_t>& record) {
  const TFieldDefinition& field = cursor.GetFieldDef(n);
  TExpToken node;
  node.FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
  cursor.Fields().GetCalcFieldValue(record, node);
  if (node.IsNull) return 0;
  if (field.DataType == TDataType::LargeInt) return node.GetInt64();
  if (field.DataType == TDataType::Integer || field.DataType == TDataType::SmallInt ||
      field.DataType == TDataType::Word)
    return ReadIntegerValue(field.DataType, node.ValueBytes());
  return static_cast<std::int64_t>(ReadFloatValue(field.DataType, node.ValueBytes()));
}

void BM_EngineSumWhileOthersCommit(benchmark::State& state) {
  SetUpEngine();
  TQueryStatement select(*Database->Directory);
  select.Prepare("SELECT SUM(N), COUNT(*) FROM Pot", 1, 1);
  std::vector<std::uint8_t> record;
  const int writerCount = static_cast<int>(state.range(0));
  TWriters writers(writerCount, EngineWriter);
  const std::int64_t before = writers.Commits();
  std::int64_t wrong = 0;
  for (auto _ : state) {
    std::string plan;
    TDataCursor* cursor = select.Execute({}, false, plan);
    record.assign(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    if (cursor->GetNextRecord(record) != 0) Stop("the engine's SELECT gave no row");
    if (IntegerOf(*cursor, 1, record) != 0 || IntegerOf(*cursor, 2, record) != RowCount) ++wrong;
  }
  state.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(writers.Commits() - before), benchmark::Counter::kIsRate);
  state.counters["wrong"] = static_cast<double>(wrong);
}

// --- SQLite

#if CARTAVELO_BENCH_SQLITE

bool SqliteMade = false;

std::string SqliteFileName() { return Folder + "pot.sqlite"; }

// A connection of its own to the table's file, with the durable rollback
// journal. SQLite's connections must not cross fork: the reader's is
// opened after the writers started and closed before they stop.
class TSqliteConnection {
 public:
  TSqliteConnection() {
    Check(sqlite3_open(SqliteFileName().c_str(), &Db), Db);
    sqlite3_busy_handler(
        Db,
        [](void*, int tries) {
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          return tries < 32768 ? 1 : 0;
        },
        nullptr);
    const std::string settings = "PRAGMA cache_size=-" + std::to_string(CacheBytes / 1024) +
                                 "; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;";
    // Setting the journal mode may meet another connection's commit.
    for (int tries = 0;; ++tries) {
      const int result = sqlite3_exec(Db, settings.c_str(), nullptr, nullptr, nullptr);
      if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) || tries >= 1000) {
        Check(result, Db);
        break;
      }
    }
  }
  ~TSqliteConnection() { sqlite3_close(Db); }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  void Exec(const std::string& sql) { Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), Db); }

  sqlite3* Db = nullptr;
};

// One step of a statement that returns no rows; false when SQLite answers
// busy (after its busy handler gave up, or at once where waiting could
// deadlock).
bool StepUnlessBusy(sqlite3* db, sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED) return false;
  Check(result, db);
  return true;
}

int SqliteWriter(int writer) {
  TSqliteConnection connection;
  sqlite3* db = connection.Db;
  {
    TStatement begin(db, "BEGIN IMMEDIATE");
    TStatement update(db, "UPDATE pot SET n = n + ? WHERE id = ?");
    TStatement commit(db, "COMMIT");
    TStatement rollback(db, "ROLLBACK");
    std::mt19937 random(static_cast<std::uint32_t>(writer + 1) * 7919u);
    while (Shared->StopWriters.load() == 0) {
      const TTransfer t = NextTransfer(random);
      // A transfer that meets a busy answer is tried again, as the engine's
      // writers try again after a lock wait.
      for (;;) {
        if (!StepUnlessBusy(db, *begin)) continue;
        bool done = true;
        for (const auto& [id, change] : {std::pair{t.From, -t.Amount}, std::pair{t.To, t.Amount}}) {
          sqlite3_bind_int(*update, 1, change);
          sqlite3_bind_int(*update, 2, id);
          done = done && StepUnlessBusy(db, *update);
        }
        while (done && !StepUnlessBusy(db, *commit)) {}
        if (done) break;
        StepUnlessBusy(db, *rollback);
      }
      ++Shared->Commits[writer];
    }
  }
  return 0;
}

void SetUpSqlite() {
  if (SqliteMade) return;
  const auto start = std::chrono::steady_clock::now();
  TSqliteConnection connection;
  connection.Exec("PRAGMA page_size=4096; CREATE TABLE pot (id INTEGER PRIMARY KEY, n INTEGER)");
  connection.Exec("BEGIN");
  {
    TStatement insert(connection.Db, "INSERT INTO pot (id, n) VALUES (?, 0)");
    for (std::int32_t id = 1; id <= RowCount; ++id) {
      sqlite3_bind_int(*insert, 1, id);
      insert.Run();
    }
  }
  connection.Exec("COMMIT");
  SqliteMade = true;
  std::fprintf(stderr, "SQLite set-up: %.2f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_SqliteSumWhileOthersCommit(benchmark::State& state) {
  SetUpSqlite();
  const int writerCount = static_cast<int>(state.range(0));
  TWriters writers(writerCount, SqliteWriter);
  TSqliteConnection reader;
  TStatement select(reader.Db, "SELECT SUM(n), COUNT(*) FROM pot");
  const std::int64_t before = writers.Commits();
  std::int64_t wrong = 0;
  for (auto _ : state) {
    // A reader that meets a busy answer (writers come first in SQLite once
    // one waits to commit) asks again.
    int result = SQLITE_BUSY;
    while ((result = sqlite3_step(*select)) == SQLITE_BUSY || result == SQLITE_LOCKED) sqlite3_reset(*select);
    if (result != SQLITE_ROW) Stop("SQLite's SELECT gave no row");
    const std::int64_t sum = sqlite3_column_int64(*select, 0);
    const std::int64_t count = sqlite3_column_int64(*select, 1);
    sqlite3_reset(*select);
    if (sum != 0 || count != RowCount) ++wrong;
  }
  state.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(writers.Commits() - before), benchmark::Counter::kIsRate);
  state.counters["wrong"] = static_cast<double>(wrong);
}

// The console table, then one line per writer count with the ratio of the
// engine's median time to SQLite's.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") Medians[run.run_name.function_name + "/" + run.run_name.args] = run;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    for (const char* writers : {"0", "2", "4"}) {
      const auto engine = Medians.find(std::string("BM_EngineSumWhileOthersCommit/writers:") + writers);
      const auto sqlite = Medians.find(std::string("BM_SqliteSumWhileOthersCommit/writers:") + writers);
      if (engine == Medians.end() || sqlite == Medians.end()) continue;
      const double engineTime = engine->second.GetAdjustedRealTime();
      const double sqliteTime = sqlite->second.GetAdjustedRealTime();
      if (sqliteTime <= 0) continue;
      auto commits = [](const Run& run) {
        const auto counter = run.counters.find("commits/s");
        return counter != run.counters.end() ? static_cast<double>(counter->second) : 0.0;
      };
      char line[200];
      std::snprintf(line, sizeof line,
                    "%s writers  engine %9.3f ms (%6.0f commits/s)  SQLite %9.3f ms (%6.0f commits/s)  "
                    "engine / SQLite %6.2f\n",
                    writers, engineTime, commits(engine->second), sqliteTime, commits(sqlite->second),
                    engineTime / sqliteTime);
      out << line;
    }
  }

 private:
  std::map<std::string, Run> Medians;
};
#endif

void Lines(benchmark::internal::Benchmark* line, int iterations) {
  line->ArgName("writers")->Arg(0)->Arg(2)->Arg(4);
  line->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(3)->DisplayAggregatesOnly(true);
  line->UseRealTime();
}

}  // namespace
}  // namespace brisel

using namespace brisel;

BENCHMARK(BM_EngineSumWhileOthersCommit)->Apply([](benchmark::internal::Benchmark* line) { Lines(line, 300); });
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteSumWhileOthersCommit)->Apply([](benchmark::internal::Benchmark* line) { Lines(line, 300); });
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  void* shared = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) Stop("no shared memory for the writers' counts");
  Shared = new (shared) TShared{};
  TBenchFolder folder("concurrentreadbench");
  Folder = folder.Path;
#if CARTAVELO_BENCH_SQLITE
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#else
  benchmark::RunSpecifiedBenchmarks();
#endif
  benchmark::Shutdown();
  Database.reset();
  return 0;
}
