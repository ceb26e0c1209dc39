// The folder list and the folder search beside SQLite, in the same run, on
// the same data: 10,000 folders, each with one or two label names among
// 2,000, 100 boxes in 3 locations (a folder in every 101st slot in no box).
//
// FillFolderList runs one query for the whole list (the folder's one label
// name and its box come from the same grouped query, never from a query per
// row); FillFolderSearchGrid likewise, with the search text bound as a
// parameter. SQLite runs the same statement text and reads every column of
// every row. The lines run three times and show the mean, median and spread;
// "rows" is the number of rows a fill returned, "queries" the number of
// statements one fill runs.
//
// The lines above read through the module that wrote that small office
// ("in-process", their labels say "benches' office"). BM_ProgramFolderList
// takes the program's path (AppBenchSupport.h) on the office shaped like a
// user's (UserOffice.h: CARTAVELO_BENCH_FOLDERS folders, 100,000 unless set,
// made once and kept under build/bench-office): a child process opens the
// data folder as the program does and fills the whole list once;
// BM_ProgramSqliteFolderList is SQLite's twin on the same rows and indexes,
// a child opening the file anew.
//
// Caches (AppBenchSupport.h): each side's own default (the engine's: 32 KB of
// records and 64 KB of index pages a table, up to 2 MB for each private
// result filled again), or with CARTAVELO_BENCH_CACHE_MB set the same
// megabytes on both sides. Both read rows written and committed before the
// timing, so durability plays no part (SQLite runs with synchronous=OFF).
// Every line's label names both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/TFolder.h"
#include "app/data/UiServices.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "bench/OfficeRows.h"
#include "bench/UserOffice.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr int Folders = 10'000;
constexpr TOfficeSize Office{.Folders = Folders, .Labels = 2'000, .Boxes = 100};

std::string Folder;
// The run's state and the services the data layer reports through: the
// defaults, which ask nothing.
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;

// What both sides' lines run under: nothing is written while timed.
const std::string InProcess =
    "benches' office, " + std::to_string(Folders) + " folders; " + InProcessLabel("read only");

void SetUpEngine() {
  if (Module != nullptr) return;
  Module = NewRecordsOffice(State, Services, Folder, [](auto run) { ForEachOfficeRow(Office, run); });
}

void BM_FillFolderList(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state) rows = cartavelo::FillFolderList(Module->Context(), 0, 0, false, 0).size();
  if (rows != Folders) Stop("the list holds " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
  state.SetLabel(InProcess);
}

void BM_FillFolderSearchGrid(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state)
    rows = cartavelo::FillFolderSearchGrid(Module->Context(), "abbey", "LabelName", 0, 0, 0, "Anywhere").Rows.size();
  if (rows == 0) Stop("the search found nothing");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
  state.SetLabel(InProcess);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = NewSqliteRecordsOffice(Folder + "folders.sqlite", Office);
}

void BM_SqliteFolderList(benchmark::State& state) {
  SetUpSqlite();
  const std::string sql = SqliteFolderList();
  TStatement statement(Sqlite->Db, sql.c_str());
  std::size_t rows = 0;
  for (auto _ : state) rows = StepReadingEveryColumn(statement);
  if (rows != Folders) Stop("SQLite listed " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
  state.SetLabel(InProcess);
}

void BM_SqliteFolderSearch(benchmark::State& state) {
  SetUpSqlite();
  SqliteFolderSearchLine(state, *Sqlite, InProcess);
}
#endif

// --- the program's path

// The child's office.
std::unique_ptr<TProgramOffice> Program;
#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteReader> SqliteProgram;
#endif

const TChildWorks Works = {
    {"folder-list",
     {[](const std::string& folder) { Program = std::make_unique<TProgramOffice>(folder); },
      [] { return static_cast<std::int64_t>(cartavelo::FillFolderList(Program->Context(), 0, 0, false, 0).size()); }}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-folder-list",
     {[](const std::string& folder) { SqliteProgram = std::make_unique<TSqliteReader>(SqliteTwinOf(folder)); },
      [] {
        const std::string sql = SqliteFolderList();
        TStatement statement(SqliteProgram->Db, sql.c_str());
        return static_cast<std::int64_t>(StepReadingEveryColumn(statement));
      }}},
#endif
};

// The program-path lines, on the user-shaped office.
void BM_ProgramFolderList(benchmark::State& state) {
  ChildLine(state, "folder-list", UserOffice().DataFolder, UserOfficeLabel("read only"), UserOffice().Counts.Folders);
}
#if CARTAVELO_BENCH_SQLITE
void BM_ProgramSqliteFolderList(benchmark::State& state) {
  ChildLine(state, "sqlite-folder-list", UserOffice().DataFolder, UserOfficeLabel("read only"),
            UserOffice().Counts.Folders);
}
#endif

}  // namespace

BENCHMARK(BM_FillFolderList)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FillFolderSearchGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderList)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SqliteFolderSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif

BENCHMARK(BM_ProgramFolderList)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_ProgramSqliteFolderList)->Apply(ChildRuns);
#endif

int main(int argc, char** argv) {
  if (const int code = RunUserOfficeMaker(argc, argv); code >= 0) return code;
  if (const int code = RunChildWork(argc, argv, Works); code >= 0) {
    Program.reset();
#if CARTAVELO_BENCH_SQLITE
    SqliteProgram.reset();
#endif
    return code;
  }
  return RunInFolder(argc, argv, "folderlistbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Module.reset();
  });
}
