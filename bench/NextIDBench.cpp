// Record ID allocation beside SQLite, in the same run: 10,000 GetNextID
// allocations for the key "Folder" on a data folder whose Folder table holds
// 100,000 rows, and SQLite doing the same per allocation (read the counter
// row, SELECT MAX(id) over a 100,000-row table, write the counter row back,
// each in its own transaction, journal in memory and no sync).
//
// An allocation runs one floor query, "select max(FolderID) ... from
// Folder". Whether the engine answers it from the primary index or by
// reading every row shows in the floor query's time against the table's
// size: BM_FloorQuery runs it on 1,000 rows (the key "Period") and on
// 100,000 rows (the key "Folder"). The same time for both means the index
// answers; a hundred times more means a scan.
//
// The lines but the engine's allocations run three times and show the mean,
// median and spread; after the table, the times per allocation and per
// floor query and the ratios. A control line takes the highest value of a
// column that no index holds, which only a scan can answer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t BigTableRows = 100'000;
constexpr std::int32_t SmallTableRows = 1'000;
constexpr int Allocations = 10'000;

std::string Folder;
// The run's state and the services the data layer reports through: the
// defaults, which ask nothing.
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s: the run stops\n", why.c_str());
  std::exit(2);
}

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
  Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Services);
  Module->CartaveloDB->SetDirectory(Folder);
  Module->CartaveloDB->Open();
  Module->CartaveloDB->Execute(
      "CREATE TABLE NextID (TableName VARCHAR(15) NOT NULL, NextID INTEGER NOT NULL, PRIMARY KEY (TableName))");
  FillEngineTable("Folder", "FolderID", BigTableRows);
  FillEngineTable("Period", "PeriodID", SmallTableRows);
  Module->tblNextID->Open();
}

void BM_GetNextID(benchmark::State& state) {
  SetUpEngine();
  std::int32_t last = 0;
  for (auto _ : state) {
    for (int i = 0; i < Allocations; ++i) last = cartavelo::GetNextID(*Module, "Folder");
  }
  if (last <= BigTableRows) Stop("GetNextID answered " + std::to_string(last));
  state.counters["allocations"] = Allocations;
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
  Sqlite = std::make_unique<TSqliteFile>(Folder + "ids.sqlite", false, 64 << 20);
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

void BM_Sqlite(benchmark::State& state) {
  SetUpSqlite();
  TStatement counter(Sqlite->Db, "select nextid from nextid where tablename = 'Folder'");
  TStatement highest(Sqlite->Db, "select max(folderid) from folder");
  TStatement update(Sqlite->Db, "update nextid set nextid = ? where tablename = 'Folder'");
  TStatement insert(Sqlite->Db, "insert into nextid values ('Folder', ?)");
  std::int64_t last = 0;
  for (auto _ : state) {
    for (int i = 0; i < Allocations; ++i) {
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
  state.counters["allocations"] = Allocations;
}
#endif

// The console table, then the medians per allocation and per floor query.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The median of repeated lines; the one run of a line that runs once.
      if (run.aggregate_name == "median" || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        const std::string& args = run.run_name.args;
        Medians[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const auto median = [&](const std::string& name) {
      const auto found = Medians.find(name);
      return found == Medians.end() ? 0.0 : found->second;
    };
    // The allocation lines run in milliseconds, the floor queries in microseconds.
    const double engine = median("BM_GetNextID") * 1000.0 / Allocations;
    const double sqlite = median("BM_Sqlite") * 1000.0 / Allocations;
    const double small = median("BM_FloorQuery/1000");
    const double big = median("BM_FloorQuery/100000");
    const double scanSmall = median("BM_MaxOfUnindexedColumn/1000");
    const double scanBig = median("BM_MaxOfUnindexedColumn/100000");
    char line[200];
    std::snprintf(line, sizeof line, "per allocation: engine %9.2f us  SQLite %9.2f us", engine, sqlite);
    out << line;
    if (sqlite > 0) {
      std::snprintf(line, sizeof line, "  (engine / SQLite %6.1f)", engine / sqlite);
      out << line;
    }
    std::snprintf(line, sizeof line, "\nfloor query: 1,000 rows %9.2f us  100,000 rows %9.2f us", small, big);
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
  std::map<std::string, double> Medians;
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
// Each allocation runs its floor query: one run of 10,000 takes minutes.
BENCHMARK(BM_GetNextID)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("nextidbench");
  Folder = folder.Path;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
#if CARTAVELO_BENCH_SQLITE
  Sqlite.reset();
#endif
  Module.reset();
  return 0;
}
