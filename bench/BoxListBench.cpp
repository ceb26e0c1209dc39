// The storage box grid beside SQLite, in the same run, on the same data:
// 10,000 boxes (CARTAVELO_BENCH_BOXES for another count) in 3 locations
// (every 50th box in a location that is gone), every 7th box checked out
// (one in three of them twice), every 5th with a check-out that came back,
// every 11th destroyed.
//
// FillStorageBoxGrid runs one query for the whole grid: the open check-outs
// are joined in and counted, never looked up per box. SQLite runs the same
// statement text and reads every column of every row. The lines run three
// times and show the mean, median and spread; "rows" is the number of rows a
// fill returned, "queries" the number of statements one fill runs (the
// grid's, and the count of deleted boxes).
//
// The lines above read through the module that wrote that office of boxes
// ("in-process", their labels say "benches' office").
// BM_ProgramStorageBoxGrid takes the program's path (AppBenchSupport.h) on
// the office shaped like a user's (UserOffice.h: CARTAVELO_BENCH_FOLDERS
// folders in boxes of 50, 100,000 folders and some 2,000 boxes unless set,
// 3 % of the boxes checked out; made once and kept under
// build/bench-office): a child process opens the data folder as the
// program does and fills the grid once; BM_ProgramSqliteBoxGrid is SQLite's
// twin on the same rows and indexes, a child opening the file anew.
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
#include "app/data/DelDataMod.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "bench/UserOffice.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

// CARTAVELO_BENCH_BOXES for another count: a records office of a million
// folders keeps them in some 50,000 boxes.
int BoxCount() {
  const char* text = std::getenv("CARTAVELO_BENCH_BOXES");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10'000;
}
const int Boxes = BoxCount();

std::string Folder;
// The run's state and the services the data layer reports through: the
// defaults, which ask nothing.
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;
std::unique_ptr<cartavelo::TDeletedDataMod> DeletedModule;

// What both sides' lines run under: nothing is written while timed.
const std::string InProcess = "benches' office, " + std::to_string(Boxes) + " boxes; " + InProcessLabel("read only");

// A date of 2020 to 2026 as SQL text: a cast for our engine, the bare
// text for SQLite (whose dates are texts).
bool CastDates = true;
std::string DateText(int day) {
  const int year = 2020 + day % 7;
  const int month = 1 + day % 12;
  const int dayOfMonth = 1 + day % 28;
  char text[16];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", year, month, dayOfMonth);
  return CastDates ? "CAST(" + std::string(text) + " AS DATE)" : std::string(text);
}

// The rows of the run, as statements with their values spliced in (the
// values are the program's own numbers and names without quotes).
template <typename TRun>
void ForEachRow(TRun run) {
  for (int location = 1; location <= 3; ++location)
    run("INSERT INTO Location (LocationID, LocationDesc, ActiveFlag) VALUES (" + std::to_string(location) + ", 'Room " +
        std::to_string(location) + "', 'Y')");
  int control = 0;
  for (int box = 1; box <= Boxes; ++box) {
    const std::string id = std::to_string(box);
    const int location = box % 50 == 0 ? 9 : box % 3 + 1;
    run("INSERT INTO Box (BoxID, BoxNum, BoxDesc, LocationID, CreateDate, ShreadDate, DateShreaded, Comments) "
        "VALUES (" +
        id + ", 'B" + id + "', 'Box " + id + "', " + std::to_string(location) + ", " + DateText(box) + ", " +
        DateText(box + 3) + ", " + (box % 11 == 0 ? DateText(box + 5) : std::string("NULL")) + ", 'comments of box " +
        id + "')");
    const int open = box % 7 == 0 ? (box % 3 == 0 ? 2 : 1) : 0;
    const int closed = box % 5 == 0 ? 1 : 0;
    for (int i = 0; i < open + closed; ++i) {
      run("INSERT INTO BoxControl (ControlID, BoxID, CheckOutDate, CheckedOutTo, CheckInDate) VALUES (" +
          std::to_string(++control) + ", " + id + ", " + DateText(box + i) + ", 'Ann', " +
          (i < open ? std::string("NULL") : DateText(box + 9)) + ")");
    }
  }
}

void SetUpEngine() {
  if (Module != nullptr) return;
  Module = NewRecordsOffice(State, Services, Folder, [](auto run) { ForEachRow(run); });
  DeletedModule = std::make_unique<cartavelo::TDeletedDataMod>(State, Services);
  State.ProgramDateFormat = "mm/dd/yyyy";
}

// The grid's rows, and how many of them show a box checked out.
struct TBoxGridCount {
  std::size_t Rows = 0;
  std::size_t CheckedOut = 0;
};
TBoxGridCount FillBoxGrid(const cartavelo::TDataContext& context) {
  const cartavelo::TGridFill fill = cartavelo::FillStorageBoxGrid(context);
  TBoxGridCount count{.Rows = fill.Rows.size()};
  for (const cartavelo::TGridRow& row : fill.Rows) count.CheckedOut += row.Cells[5] == "Checked Out" ? 1 : 0;
  if (count.CheckedOut == 0) Stop("the grid shows no box checked out");
  return count;
}

void BM_FillStorageBoxGrid(benchmark::State& state) {
  SetUpEngine();
  TBoxGridCount count;
  for (auto _ : state) count = FillBoxGrid(Module->Context(DeletedModule.get()));
  if (count.Rows != static_cast<std::size_t>(Boxes)) Stop("the grid holds " + std::to_string(count.Rows) + " boxes");
  state.counters["rows"] = static_cast<double>(count.Rows);
  state.counters["checked out"] = static_cast<double>(count.CheckedOut);
  state.counters["queries"] = 2;
  state.SetLabel(InProcess);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  CastDates = false;
  Sqlite = NewSqliteOffice(Folder + "boxes.sqlite", false,
                           "CREATE UNIQUE INDEX Boxes ON Box (BoxNum COLLATE NOCASE);"
                           "CREATE INDEX CheckInOut ON BoxControl (BoxID, CheckOutDate);",
                           [](auto run) { ForEachRow(run); });
}

constexpr const char* SqliteBoxGrid =
    "select B.BoxID, BoxNum, BoxDesc, L.LocationDesc, CreateDate, ShreadDate, DateShreaded, Count(C.ControlID) as "
    "OpenCheckOuts from Box B LEFT OUTER JOIN Location L on B.LocationID = L.LocationID LEFT OUTER JOIN BoxControl "
    "C on B.BoxID = C.BoxID and C.CheckInDate is null group by 1";

void BM_SqliteBoxGrid(benchmark::State& state) {
  SetUpSqlite();
  TStatement statement(Sqlite->Db, SqliteBoxGrid);
  std::size_t rows = 0;
  for (auto _ : state) rows = StepReadingEveryColumn(statement);
  if (rows != static_cast<std::size_t>(Boxes)) Stop("SQLite listed " + std::to_string(rows) + " boxes");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
  state.SetLabel(InProcess);
}
#endif

// --- the program's path

// The child's office.
std::unique_ptr<TProgramOffice> Program;
#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteReader> SqliteProgram;
#endif

const TChildWorks Works = {
    {"box-grid",
     {[](const std::string& folder) {
        Program = std::make_unique<TProgramOffice>(folder);
        Program->State.ProgramDateFormat = "mm/dd/yyyy";
      },
      [] { return static_cast<std::int64_t>(FillBoxGrid(Program->Context()).Rows); }}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-box-grid",
     {[](const std::string& folder) { SqliteProgram = std::make_unique<TSqliteReader>(SqliteTwinOf(folder)); },
      [] {
        TStatement statement(SqliteProgram->Db, SqliteBoxGrid);
        return static_cast<std::int64_t>(StepReadingEveryColumn(statement));
      }}},
#endif
};

// The program-path lines, on the user-shaped office.
void BM_ProgramStorageBoxGrid(benchmark::State& state) {
  ChildLine(state, "box-grid", UserOffice().DataFolder, UserOfficeLabel("read only"), UserOffice().Counts.Boxes);
  state.counters["queries"] = 2;
}
#if CARTAVELO_BENCH_SQLITE
void BM_ProgramSqliteBoxGrid(benchmark::State& state) {
  ChildLine(state, "sqlite-box-grid", UserOffice().DataFolder, UserOfficeLabel("read only"), UserOffice().Counts.Boxes);
  state.counters["queries"] = 1;
}
#endif

}  // namespace

BENCHMARK(BM_FillStorageBoxGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteBoxGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif
BENCHMARK(BM_ProgramStorageBoxGrid)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_ProgramSqliteBoxGrid)->Apply(ChildRuns);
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
  return RunInFolder(argc, argv, "boxlistbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    DeletedModule.reset();
    Module.reset();
  });
}
