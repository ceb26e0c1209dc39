// Record ID allocation beside SQLite, in the same run: GetNextID
// allocations for the key "Folder" on a data folder whose Folder table holds
// 100,000 rows, and SQLite doing the same per allocation (read the counter
// row, SELECT MAX(id) over a 100,000-row table, write the counter row back,
// each in its own transaction).
//
// Durability, the same on both sides in each variant (the label says which):
//   synced:1    the program's own: each post of the counter row is written
//               and its files synced (the data module flushes the table
//               after every post); SQLite commits each allocation with its
//               durable rollback journal (journal_mode=TRUNCATE,
//               synchronous=FULL). 1,000 allocations.
//   synced:0    the post written to the system without a sync (the data
//               module's flush suspended by TFlushSuspension, as a batch
//               does); SQLite with the journal in memory and
//               synchronous=OFF. 10,000 allocations.
// The "syncs" counter is the engine's file syncs per allocation. The
// summary checks the unsynced line against its goal: no sync at all, and
// within 2x of SQLite's time, wall and CPU; a post that syncs under the
// suspension shows there as a missed goal. The synced line is checked for
// the least syncs a durable post of the counter row needs: the journal's
// before-image, the data file (the row's column is in no index), and the
// disarmed journal; one more shows as a missed goal.
//
// Caches (AppBenchSupport.h): each side's own default, or with
// CARTAVELO_BENCH_CACHE_MB set the same megabytes on both sides.
//
// An allocation runs one floor query, "select max(FolderID) ... from
// Folder". Whether the engine answers it from the primary index or by
// reading every row shows in the floor query's time against the table's
// size: BM_FloorQuery runs it on 1,000 rows (the key "Period") and on
// 100,000 rows (the key "Folder"). The same time for both means the index
// answers; a hundred times more means a scan.
//
// The lines run three times and show the mean, median and spread; after
// the table, the times per allocation and per floor query and the ratios. A control line takes the highest value of a
// column that no index holds, which only a scan can answer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/OsFaultInjection.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t BigTableRows = 100'000;
constexpr std::int32_t SmallTableRows = 1'000;
constexpr int Allocations = 10'000;
constexpr int SyncedAllocations = 1'000;
// The syncs of a durable post of the counter row (see above).
constexpr double SyncsOfADurablePost = 3;

// The label of a line of the durability given: synced or not.
std::string DurabilityLabel(bool synced) { return RunLabel(synced ? "synced" : "unsynced"); }

std::string Folder;
// The run's state and the services the data layer reports through: the
// defaults, which ask nothing.
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;

void FillEngineTable(const char* table, const char* idColumn, std::int32_t rows) {
  Module->CartaveloDB->Execute(std::string("CREATE TABLE ") + table + " (" + idColumn +
                               " INTEGER NOT NULL, Note VARCHAR(20), PRIMARY KEY (" + idColumn + "))");
  TBriselQuery insert;
  insert.SetSessionName(Module->AppSession->SessionName());
  insert.SetDatabaseName(Module->CartaveloDB->DatabaseName());
  insert.SetSQL(std::string("INSERT INTO ") + table + " VALUES (:ID, :Note)");
  insert.PrepareStatement();
  Module->CartaveloDB->StartTransaction();
  for (std::int32_t id = 1; id <= rows; ++id) {
    insert.ParamByName("ID")->SetAsInteger(id);
    insert.ParamByName("Note")->SetAsString("row " + std::to_string(id));
    insert.ExecuteStatement();
  }
  Module->CartaveloDB->Commit();
  insert.UnprepareStatement();
}

// The data module on the folder with NextID, Folder (100,000 rows) and
// Period (1,000 rows).
void SetUpEngine() {
  if (Module != nullptr) return;
  SetEngineCache(EqualCacheBytes());
  Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Services);
  Module->CartaveloDB->SetDirectory(Folder);
  Module->CartaveloDB->Open();
  Module->CartaveloDB->Execute(
      "CREATE TABLE NextID (TableName VARCHAR(15) NOT NULL, NextID INTEGER NOT NULL, PRIMARY KEY (TableName))");
  FillEngineTable("Folder", "FolderID", BigTableRows);
  FillEngineTable("Period", "PeriodID", SmallTableRows);
  Module->tblNextID->Open();
}

// Arguments: synced, and the allocations one iteration makes.
void BM_GetNextID(benchmark::State& state) {
  SetUpEngine();
  const bool synced = state.range(0) != 0;
  const auto allocations = static_cast<int>(state.range(1));
  std::optional<cartavelo::TFlushSuspension> suspension;
  if (!synced) suspension.emplace(*Module);
  std::int32_t last = 0;
  const long long syncs = OsFlushCalls();
  for (auto _ : state) {
    for (int i = 0; i < allocations; ++i) last = cartavelo::GetNextID(*Module, "Folder");
  }
  state.counters["syncs"] = static_cast<double>(OsFlushCalls() - syncs) /
                            static_cast<double>(allocations * static_cast<long long>(state.iterations()));
  suspension.reset();
  if (last <= BigTableRows) Stop("GetNextID answered " + std::to_string(last));
  state.counters["allocations"] = allocations;
  state.SetLabel(DurabilityLabel(synced));
}

// One floor query on the table of range(0) rows.
void BM_FloorQuery(benchmark::State& state) {
  SetUpEngine();
  const bool big = state.range(0) == BigTableRows;
  const char* key = big ? "Folder" : "Period";
  std::int32_t floor = 0;
  for (auto _ : state) floor = cartavelo::GetIDFloor(*Module, key);
  if (floor != state.range(0) + 1) Stop("the floor of " + std::string(key) + " is " + std::to_string(floor));
}

// The control: the highest value of a column no index holds, which only a
// scan of every row can answer, on the table of range(0) rows.
void BM_MaxOfUnindexedColumn(benchmark::State& state) {
  SetUpEngine();
  const bool big = state.range(0) == BigTableRows;
  TBriselQuery query;
  query.SetSessionName(Module->AppSession->SessionName());
  query.SetDatabaseName(Module->CartaveloDB->DatabaseName());
  query.SetSQL(big ? "select max(Note) as MaxNote from Folder" : "select max(Note) as MaxNote from Period");
  std::string highest;
  for (auto _ : state) {
    query.Open();
    highest = query.FieldByName("MaxNote")->AsString();
    query.Close();
  }
  if (highest.empty()) Stop("no highest note");
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = std::make_unique<TSqliteFile>(Folder + "ids.sqlite", false, EqualCacheBytes());
  Sqlite->Exec("create table nextid (tablename varchar(15) primary key, nextid integer not null)");
  Sqlite->Exec("create table folder (folderid integer primary key, note varchar(20))");
  Sqlite->Exec("begin");
  {
    TStatement insert(Sqlite->Db, "insert into folder values (?, ?)");
    for (std::int32_t id = 1; id <= BigTableRows; ++id) {
      const std::string note = "row " + std::to_string(id);
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_text(*insert, 2, note.c_str(), -1, SQLITE_TRANSIENT);
      insert.Run();
    }
  }
  Sqlite->Exec("commit");
}

// Arguments: synced, and the allocations one iteration makes.
void BM_Sqlite(benchmark::State& state) {
  SetUpSqlite();
  const bool synced = state.range(0) != 0;
  const auto allocations = static_cast<int>(state.range(1));
  Sqlite->Exec(synced ? "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;"
                      : "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
  TStatement counter(Sqlite->Db, "select nextid from nextid where tablename = 'Folder'");
  TStatement highest(Sqlite->Db, "select max(folderid) from folder");
  TStatement update(Sqlite->Db, "update nextid set nextid = ? where tablename = 'Folder'");
  TStatement insert(Sqlite->Db, "insert into nextid values ('Folder', ?)");
  std::int64_t last = 0;
  for (auto _ : state) {
    for (int i = 0; i < allocations; ++i) {
      Sqlite->Exec("begin");
      std::int64_t next = 0;
      bool found = false;
      while (counter.Step()) {
        next = sqlite3_column_int64(*counter, 0);
        found = true;
      }
      std::int64_t floor = 1;
      while (highest.Step()) floor = sqlite3_column_int64(*highest, 0) + 1;
      if (floor > next) next = floor;
      TStatement& write = found ? update : insert;
      sqlite3_bind_int64(*write, 1, next + 1);
      write.Run();
      Sqlite->Exec("commit");
      last = next;
    }
  }
  if (last <= BigTableRows) Stop("SQLite answered " + std::to_string(last));
  state.counters["allocations"] = allocations;
  state.SetLabel(DurabilityLabel(synced));
}
#endif

// The console table, then the medians per allocation and per floor query.
class TRatioReporter : public TMedianReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      CpuMedians[name] = run.GetAdjustedCPUTime();
      if (const auto syncs = run.counters.find("syncs"); syncs != run.counters.end()) Syncs[name] = syncs->second;
    }
    TMedianReporter::ReportRuns(runs);
  }

 protected:
  void Summarize(std::ostream& out) override {
    // The allocation lines run in milliseconds, the floor queries in microseconds.
    char line[200];
    for (const bool synced : {true, false}) {
      const int allocations = synced ? SyncedAllocations : Allocations;
      const std::string args =
          std::string("/synced:") + (synced ? "1" : "0") + "/allocations:" + std::to_string(allocations);
      const double engine = Median("BM_GetNextID" + args) * 1000.0 / allocations;
      const double sqlite = Median("BM_Sqlite" + args) * 1000.0 / allocations;
      const double engineCpu = CpuOf("BM_GetNextID" + args) * 1000.0 / allocations;
      const double sqliteCpu = CpuOf("BM_Sqlite" + args) * 1000.0 / allocations;
      const double syncs = Syncs.contains("BM_GetNextID" + args) ? Syncs["BM_GetNextID" + args] : -1.0;
      std::snprintf(line, sizeof line,
                    "per allocation, %-8s: engine %9.2f us (CPU %9.2f)  SQLite %9.2f us (CPU %9.2f)  syncs %.2f",
                    synced ? "synced" : "unsynced", engine, engineCpu, sqlite, sqliteCpu, syncs);
      out << line;
      if (sqlite > 0 && sqliteCpu > 0) {
        std::snprintf(line, sizeof line, "  (engine / SQLite %6.1f, CPU %6.1f)", engine / sqlite,
                      engineCpu / sqliteCpu);
        out << line;
        // Syncing suspended, an allocation waits for no disk: it stays near
        // SQLite's unsynced time and makes no sync at all. Synced, it makes
        // no sync its durability does not need.
        if (!synced) {
          const bool met = syncs == 0.0 && engine / sqlite <= 2.0 && engineCpu / sqliteCpu <= 2.0;
          out << (met ? "  goal met" : "  GOAL MISSED (0 syncs, within 2x)");
        } else {
          out << (syncs == SyncsOfADurablePost ? "  goal met" : "  GOAL MISSED (3 syncs)");
        }
      }
      out << "\n";
    }
    const double small = Median("BM_FloorQuery/1000");
    const double big = Median("BM_FloorQuery/100000");
    const double scanSmall = Median("BM_MaxOfUnindexedColumn/1000");
    const double scanBig = Median("BM_MaxOfUnindexedColumn/100000");
    std::snprintf(line, sizeof line, "floor query: 1,000 rows %9.2f us  100,000 rows %9.2f us", small, big);
    out << line;
    if (small > 0) {
      std::snprintf(line, sizeof line, "  (x %.1f for 100 times the rows: %s)\n", big / small,
                    big / small < 3.0 ? "answered from the index" : "the rows are scanned");
      out << line;
    }
    std::snprintf(line, sizeof line, "max of an unindexed column: 1,000 rows %9.2f us  100,000 rows %9.2f us\n",
                  scanSmall, scanBig);
    out << line;
  }

 private:
  double CpuOf(const std::string& name) const {
    const auto found = CpuMedians.find(name);
    return found == CpuMedians.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> CpuMedians;
  std::map<std::string, double> Syncs;
};

}  // namespace

BENCHMARK(BM_FloorQuery)
    ->Arg(SmallTableRows)
    ->Arg(BigTableRows)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_MaxOfUnindexedColumn)
    ->Arg(SmallTableRows)
    ->Arg(BigTableRows)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
// Each allocation runs its floor query; the synced lines make fewer, each
// waiting for the disk.
void AllocationRuns(benchmark::internal::Benchmark* line) {
  line->ArgNames({"synced", "allocations"})
      ->Args({1, SyncedAllocations})
      ->Args({0, Allocations})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->DisplayAggregatesOnly(true);
}
BENCHMARK(BM_GetNextID)->Apply(AllocationRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_Sqlite)->Apply(AllocationRuns);
#endif

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunInFolder(argc, argv, "nextidbench", Folder, &reporter, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Module.reset();
  });
}
