// The folder list window's fill over 100,000 folders (CARTAVELO_BENCH_FOLDERS
// for another count, e.g. 1000000) beside SQLite, in the same run, on the
// same rows: each folder has one or two label names among 10,000, one of 5
// periods and a document type in 2 categories (two types for every 25,000
// folders, so that the label names' unique index holds); every 25th folder
// is destroyed. The rows are written with the data module's flushes
// suspended, in one transaction.
//
// BM_FillFolderGrid is the data layer's read of the whole list
// (FillFolderGrid, no filter: the folders and their contents walked side by
// side in FolderID order); BM_FolderListRefill is what the window does when
// it opens or refills: that read, the rows into the grid model under its
// view, and the sort by the header's column; the filtered lines take one
// period. BM_FolderListByType is the folder list of each document type in
// turn (FillFolderList, one grouped query a type, as the File Folders report
// grouped by type runs it). SQLite runs the grouped statement over the
// folder joins that gives the grid's rows and reads every column of every
// row; it has indexes on the folder's period and document type, as the
// engine's folder table has. The window's line also shows the process's memory
// in the last refill, freed heap handed back to the system first: "rss_MB"
// what it held after the refill (the open database and the list), and
// "refill_MB" the most the refill held above what it started with (the
// kernel's peak, reset before it).
// BM_FolderListFirstScreen is the time from the refill's start until the
// view can draw its first screen: the refill, then the cells of the rows
// the window shows read through the model as the view reads them; the
// first row by name may be any folder's, so the first screen waits for the
// whole read, but the model orders only the rows of its first fetch block.
// BM_FolderListLastRow is the refill and then the last row's cells, as the
// view reads them after scrolling to the end: the first screen's time and
// the rest of the sort, which the model finishes then.
// BM_FileFoldersReportToPdf is the File Folders report grouped by document
// type, every type selected, saved as PDF the way the report window saves
// it (the generator's Save As, Qt's fonts); "report_MB" is the most it held
// above what it started with, "pages" the pages written. It has no SQLite
// side: no tool beside it writes the same pages.
//
// The lines above read through the module that wrote the office
// ("in-process") and run on the benches' office described first, made anew
// each run (their labels say "benches' office"). The "BM_Program..." lines
// take the program's path (AppBenchSupport.h) on the office shaped like a
// user's (UserOffice.h: CARTAVELO_BENCH_FOLDERS folders, 100,000 unless set,
// made once and kept under build/bench-office, with SQLite's twin of the
// same rows and indexes): a child process opens the data folder as the
// program does and reads once. BM_ProgramFolderGrid is the data layer's read
// of the whole grid, BM_ProgramFirstScreen makes the File Folders window
// there and times it to its first screen (peak_MB is that program's memory),
// BM_ProgramFolderListByType the lists of its 13 document types in turn and
// BM_ProgramUnboxedList the Box form's list of the folders in no box (2 % of
// them). The "BM_ProgramSqlite..." lines are SQLite's twins, each in a child
// opening the file anew: the grouped grid statement (for the grid and the
// first screen alike), the list statement of each type, and the list of the
// folders in no box.
//
// Cache and durability: the engine opens its tables in the data folder with
// the program's settings (local files); the caches (AppBenchSupport.h) are
// each side's own default (the engine's: 32 KB of records and 64 KB of index
// pages a table, up to 2 MB for each private result filled again), or with
// CARTAVELO_BENCH_CACHE_MB set the same megabytes on both sides. Both read
// only, after the rows were written and committed (SQLite runs with
// synchronous=OFF and the journal in memory); every line's label names both.
// The lines run three times and show the mean, median and spread; "rows" is
// the number of rows a fill returned. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TFolder.h"
#include "app/data/UiServices.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/Reports.h"
#include "app/ui/lists/Folders.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/models/GridModel.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "bench/OfficeRows.h"
#include "bench/UserOffice.h"
#include "engine/components/BriselDatabase.h"
#include "platform/report/qt/QtReport.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

int FolderCount() {
  const char* text = std::getenv("CARTAVELO_BENCH_FOLDERS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}
const int Folders = FolderCount();
constexpr int Labels = 10'000;
constexpr int FoldersPerBlock = Labels / 2;
// Two document types for every five blocks of folders.
const int DocTypes = ((Folders - 1) / FoldersPerBlock / 5 + 1) * 2;

// The process's resident memory now ("VmRSS") or its peak ("VmHWM") in
// megabytes; ResetPeak starts the peak anew from what the process holds.
double MemoryMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Folder;
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;
std::unique_ptr<cartavelo::TDeletedDataMod> Deleted;
std::unique_ptr<cartavelo::TProgramDialogs> Dialogs;
std::unique_ptr<cartavelo::TfrmFolders> Window;

// What both sides' lines run under: nothing is written while timed.
const std::string InProcess =
    "benches' office, " + std::to_string(Folders) + " folders; " + InProcessLabel("read only");

// The rows, as statements with the program's own values spliced in.
template <typename TRun>
void ForEachRow(TRun run) {
  for (int period = 1; period <= 5; ++period)
    run("INSERT INTO Period (PeriodID, PeriodDesc, ActiveFlag) VALUES (" + std::to_string(period) + ", '" +
        std::to_string(2019 + period) + "', 'Y')");
  run("INSERT INTO DocCategory (DocCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Finance', 'Y')");
  run("INSERT INTO DocCategory (DocCategoryID, CategoryDesc, ActiveFlag) VALUES (2, 'Personnel', 'Y')");
  const char* types[] = {"Invoices", "Receipts", "Contracts", "Personnel Files"};
  for (int type = 1; type <= DocTypes; ++type)
    run("INSERT INTO DocType (DocTypeID, TypeDesc, Retention, RetentionPeriod, DocCategoryID, ActiveFlag) VALUES (" +
        std::to_string(type) + ", '" + types[(type - 1) % 4] + (type > 4 ? " " + std::to_string(type) : "") +
        "', 7, 'Y', " + std::to_string((type - 1) % 4 < 2 ? 1 : 2) + ", 'Y')");
  for (int label = 1; label <= Labels; ++label)
    run("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + std::to_string(label) + ", 'Client " +
        std::to_string((label * 7919) % 100000) + "', 'Y')");
  for (int i = 0; i < Folders; ++i) {
    const std::string id = std::to_string(i + 1);
    // A label holds one folder per period and type, as the contents' unique
    // index wants: the block of 5,000 folders picks them.
    const int block = i / FoldersPerBlock;
    const std::string period = std::to_string(block % 5 + 1);
    const int type = (block / 5) * 2 + i % 2 + 1;
    const std::string category = (type - 1) % 4 < 2 ? "1" : "2";
    run("INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag) VALUES (" +
        id + ", " + category + ", " + std::to_string(type) + ", " + period + ", '" +
        (i % 2 == 0 ? "" : "Folder " + std::to_string((i * 104729) % 1000003)) + "', 0, " +
        (i % 25 == 0 ? "true" : "false") + ")");
    run("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
        std::to_string(i % (Labels / 2) + 1) + ", " + period + ", " + std::to_string(type) + ", " + category + ")");
    if (i % 2 == 1)
      run("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
          std::to_string(Labels / 2 + i % (Labels / 2) + 1) + ", " + period + ", " + std::to_string(type) + ", " +
          category + ")");
  }
}

void SetUpEngine() {
  if (Module != nullptr) return;
  Module = NewRecordsOffice(State, Services, Folder, [](auto run) { ForEachRow(run); });
  Deleted = std::make_unique<cartavelo::TDeletedDataMod>(State, Services);
  State.CurrentUser = "clerk";
  State.AccessRights = cartavelo::UpdateAccessRights;
}

cartavelo::TDataContext Context() { return Module->Context(Deleted.get()); }

void BM_FillFolderGrid(benchmark::State& state) {
  SetUpEngine();
  const cartavelo::TFolderFilter filter{.PeriodID = static_cast<std::int32_t>(state.range(0))};
  std::size_t rows = 0;
  for (auto _ : state) rows = cartavelo::FillFolderGrid(Context(), filter).Rows.size();
  if (rows != static_cast<std::size_t>(filter.PeriodID > 0 ? Folders / 5 : Folders))
    Stop("the grid holds " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(InProcess);
}

// The File Folders window the benchmarks refill, made once on the engine set
// up, filtered to the benchmark's period (0: every folder).
void OpenWindow(const benchmark::State& state) {
  SetUpEngine();
  if (Window == nullptr) {
    Dialogs = std::make_unique<cartavelo::TProgramDialogs>(Services);
    Dialogs->BindContext(Context());
    Window = std::make_unique<cartavelo::TfrmFolders>(*Dialogs, Context());
  }
  Window->Filter = {.PeriodID = static_cast<std::int32_t>(state.range(0))};
}

void BM_FolderListRefill(benchmark::State& state) {
  OpenWindow(state);
  double after = 0;
  double refill = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = MemoryMB("VmRSS");
    ResetPeak();
    Window->Refill();
    refill = MemoryMB("VmHWM") - before;
    malloc_trim(0);
    after = MemoryMB("VmRSS");
  }
  state.counters["rss_MB"] = after;
  state.counters["refill_MB"] = refill;
  const int rows = Window->Model->Count();
  if (rows != (Window->Filter.PeriodID > 0 ? Folders / 5 : Folders))
    Stop("the window shows " + std::to_string(rows) + " folders");
  state.counters["rows"] = rows;
  state.SetLabel(InProcess);
}

// The rows the window shows without scrolling.
constexpr int ScreenRows = 9;

// The window refilled and the cells of its first screen read as the view
// reads them; the characters read.
std::size_t RefillToFirstScreen(cartavelo::TfrmFolders& window) {
  window.Refill();
  std::size_t characters = 0;
  const int rows = std::min(ScreenRows, window.Model->rowCount());
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < window.Model->columnCount(); ++column)
      characters += static_cast<std::size_t>(window.Model->index(row, column).data().toString().size());
  return characters;
}

void BM_FolderListFirstScreen(benchmark::State& state) {
  OpenWindow(state);
  std::size_t characters = 0;
  for (auto _ : state) characters = RefillToFirstScreen(*Window);
  if (characters == 0) Stop("the first screen is empty");
  state.counters["rows"] = Window->Model->Count();
  state.SetLabel(InProcess);
}

void BM_FolderListLastRow(benchmark::State& state) {
  OpenWindow(state);
  std::size_t characters = 0;
  for (auto _ : state) {
    Window->Refill();
    const int last = Window->Model->Count() - 1;
    Window->Model->Fetch(last);
    characters = 0;
    for (int column = 0; column < Window->Model->columnCount(); ++column)
      characters += static_cast<std::size_t>(Window->Model->index(last, column).data().toString().size());
  }
  if (characters == 0) Stop("the last row is empty");
  state.counters["rows"] = Window->Model->Count();
  state.SetLabel(InProcess);
}

// The folder list of each document type in turn, as the File Folders report
// grouped by type reads it: one grouped query a type; the rows of all.
std::size_t FolderListsByType(const cartavelo::TDataContext& context, int types = DocTypes) {
  std::size_t rows = 0;
  for (int type = 1; type <= types; ++type) rows += cartavelo::FillFolderList(context, 0, type, false, 0).size();
  return rows;
}

void BM_FolderListByType(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state) rows = FolderListsByType(Context());
  if (rows != static_cast<std::size_t>(Folders)) Stop("the lists hold " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = DocTypes;
  state.SetLabel(InProcess);
}

// The report window's part with no window: it only counts the pages.
struct TPageCounter : cartavelo::TReportWindows {
  bool ShowSetup(cartavelo::report::TPrintSettings&, std::int32_t) override { return true; }
  cartavelo::report::TPrintResult PrintDocument(const cartavelo::report::TReportDocument&,
                                                const cartavelo::report::TPrintSettings&) override {
    return {};
  }
  void ShowPreview(const cartavelo::report::TReportDocument&) override {}
  bool ShowStatus(std::int32_t page) override {
    Pages = page;
    return true;
  }
  std::int32_t Pages = 0;
};

void BM_FileFoldersReportToPdf(benchmark::State& state) {
  SetUpEngine();
  const std::string path = Folder + "filefolders.pdf";
  double peak = 0;
  TPageCounter windows;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = MemoryMB("VmRSS");
    ResetPeak();
    cartavelo::report::TQtFontMetrics metrics;
    cartavelo::TReportGen generator(metrics);
    generator.SetReportKey("FileFolders");
    generator.FolderGroup = "T";
    cartavelo::TReportSelection selection;
    for (int type = 1; type <= DocTypes; ++type) selection.Add("Type " + std::to_string(type), type);
    cartavelo::SetReport(generator, Context(), selection);
    if (!generator.SaveAs(windows, path, "PDF")) Stop("the report was cancelled");
    peak = MemoryMB("VmHWM") - before;
  }
  state.counters["report_MB"] = peak;
  state.counters["pages"] = windows.Pages;
  state.counters["pdf_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  state.SetLabel(InProcess);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite =
      NewSqliteOffice(Folder + "foldergrid.sqlite", false,
                      "CREATE INDEX FolderPeriod ON Folder (PeriodID); CREATE INDEX FolderType ON Folder (DocTypeID);",
                      [](auto run) { ForEachRow(run); });
}

// SQLite's statement for the grid's rows, of one period (?1) when filtered.
std::string SqliteFolderGrid(bool filtered) {
  return std::string(
             "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, F.ShreadedFlag, Max(L.LabelName) "
             "as OneLabel   from Folder F LEFT OUTER JOIN DocType T on F.DocTypeID = T.DocTypeID LEFT OUTER JOIN "
             "Period P on F.PeriodID = P.PeriodID LEFT OUTER JOIN DocCategory D on F.DocCategoryID = D.DocCategoryID "
             "LEFT OUTER JOIN FolderContent C on F.FolderID = C.FolderID LEFT OUTER JOIN LabelName L on C.LabelID = "
             "L.LabelID") +
         (filtered ? " where F.PeriodID = ?1" : "") + " group by 1";
}

// SQLite's folder list, of one document type (?1) or of the folders in no
// box.
std::string SqliteFolderListWhere(const char* condition) {
  return std::string(
             "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
             "Max(L.LabelName) as OneLabel, F.BoxID") +
         SqliteFolderJoins + " where " + condition + " group by 1";
}
constexpr const char* OfType = "F.DocTypeID = ?1";
constexpr const char* InNoBox = "F.BoxID <= 0";

// The lists of every type in turn with statement (SqliteFolderListWhere(OfType));
// the rows of all.
std::size_t SqliteListsByType(TStatement& statement, int types = DocTypes) {
  std::size_t rows = 0;
  for (int type = 1; type <= types; ++type) {
    sqlite3_bind_int(*statement, 1, type);
    rows += StepReadingEveryColumn(statement);
  }
  return rows;
}

void BM_SqliteFolderGrid(benchmark::State& state) {
  SetUpSqlite();
  const bool filtered = state.range(0) > 0;
  const std::string sql = SqliteFolderGrid(filtered);
  TStatement statement(Sqlite->Db, sql.c_str());
  if (filtered) sqlite3_bind_int(*statement, 1, static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows = StepReadingEveryColumn(statement);
  if (rows != static_cast<std::size_t>(filtered ? Folders / 5 : Folders))
    Stop("SQLite listed " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(InProcess);
}

void BM_SqliteFolderListByType(benchmark::State& state) {
  SetUpSqlite();
  const std::string sql = SqliteFolderListWhere(OfType);
  TStatement statement(Sqlite->Db, sql.c_str());
  std::size_t rows = 0;
  for (auto _ : state) rows = SqliteListsByType(statement);
  if (rows != static_cast<std::size_t>(Folders)) Stop("SQLite listed " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = DocTypes;
  state.SetLabel(InProcess);
}
#endif

// --- the program's path

// The child's office and window.
std::unique_ptr<TProgramOffice> Program;
std::unique_ptr<cartavelo::TProgramDialogs> ProgramDialogs;
#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteReader> SqliteProgram;
#endif

void OpenProgram(const std::string& folder) { Program = std::make_unique<TProgramOffice>(folder); }

// SQLite's twin of the office, opened in the child.
void OpenSqliteProgram(const std::string& folder) {
#if CARTAVELO_BENCH_SQLITE
  SqliteProgram = std::make_unique<TSqliteReader>(SqliteTwinOf(folder));
#else
  (void)folder;
#endif
}

// The rows of SQLite's sql, every column read, in the child.
// byType: once for every document type, as SqliteListsByType.
std::int64_t SqliteProgramRows(const std::string& sql, bool byType) {
#if CARTAVELO_BENCH_SQLITE
  TStatement statement(SqliteProgram->Db, sql.c_str());
  return static_cast<std::int64_t>(byType ? SqliteListsByType(statement, UserDocTypes)
                                          : StepReadingEveryColumn(statement));
#else
  (void)sql;
  (void)byType;
  return 0;
#endif
}

const TChildWorks Works = {
    {"grid",
     {OpenProgram,
      [] { return static_cast<std::int64_t>(cartavelo::FillFolderGrid(Program->Context(), {}).Rows.size()); }}},
    {"first-screen",
     {[](const std::string& folder) {
        OpenProgram(folder);
        ProgramDialogs = std::make_unique<cartavelo::TProgramDialogs>(Program->Ui);
        ProgramDialogs->BindContext(Program->Context());
      },
      [] {
        cartavelo::TfrmFolders window(*ProgramDialogs, Program->Context());
        if (RefillToFirstScreen(window) == 0) Stop("the first screen is empty");
        return static_cast<std::int64_t>(window.Model->Count());
      }}},
    {"by-type",
     {OpenProgram, [] { return static_cast<std::int64_t>(FolderListsByType(Program->Context(), UserDocTypes)); }}},
    {"unboxed",
     {OpenProgram,
      [] { return static_cast<std::int64_t>(cartavelo::FillFolderList(Program->Context(), 0, 0, true, 0).size()); }}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-grid", {OpenSqliteProgram, [] { return SqliteProgramRows(SqliteFolderGrid(false), false); }}},
    {"sqlite-by-type", {OpenSqliteProgram, [] { return SqliteProgramRows(SqliteFolderListWhere(OfType), true); }}},
    {"sqlite-unboxed", {OpenSqliteProgram, [] { return SqliteProgramRows(SqliteFolderListWhere(InNoBox), false); }}},
#endif
};

// The program-path lines, on the user-shaped office.
void ProgramLine(benchmark::State& state, const char* work, int rows) {
  ChildLine(state, work, UserOffice().DataFolder, UserOfficeLabel("read only"), rows);
}
void BM_ProgramFolderGrid(benchmark::State& state) { ProgramLine(state, "grid", UserOffice().Counts.Folders); }
void BM_ProgramFirstScreen(benchmark::State& state) { ProgramLine(state, "first-screen", UserOffice().Counts.Folders); }
void BM_ProgramFolderListByType(benchmark::State& state) {
  ProgramLine(state, "by-type", UserOffice().Counts.Folders);
  state.counters["queries"] = UserDocTypes;
}
void BM_ProgramUnboxedList(benchmark::State& state) { ProgramLine(state, "unboxed", UserOffice().Counts.Unboxed); }
#if CARTAVELO_BENCH_SQLITE
void BM_ProgramSqliteFolderGrid(benchmark::State& state) {
  ProgramLine(state, "sqlite-grid", UserOffice().Counts.Folders);
}
void BM_ProgramSqliteFolderListByType(benchmark::State& state) {
  ProgramLine(state, "sqlite-by-type", UserOffice().Counts.Folders);
  state.counters["queries"] = UserDocTypes;
}
void BM_ProgramSqliteUnboxedList(benchmark::State& state) {
  ProgramLine(state, "sqlite-unboxed", UserOffice().Counts.Unboxed);
}
#endif

}  // namespace

// Argument: the period filtered on, 0 for all folders.
BENCHMARK(BM_FillFolderGrid)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FolderListRefill)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FolderListFirstScreen)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FolderListLastRow)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FolderListByType)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FileFoldersReportToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgramFolderGrid)->Apply(ChildRuns);
BENCHMARK(BM_ProgramFirstScreen)->Apply(ChildRuns);
BENCHMARK(BM_ProgramFolderListByType)->Apply(ChildRuns);
BENCHMARK(BM_ProgramUnboxedList)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_ProgramSqliteFolderGrid)->Apply(ChildRuns);
BENCHMARK(BM_ProgramSqliteFolderListByType)->Apply(ChildRuns);
BENCHMARK(BM_ProgramSqliteUnboxedList)->Apply(ChildRuns);
#endif
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderListByType)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SqliteFolderGrid)
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
#endif

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (const int code = RunUserOfficeMaker(argc, argv); code >= 0) return code;
  QApplication application(argc, argv);
  if (const int code = RunChildWork(argc, argv, Works); code >= 0) {
    ProgramDialogs.reset();
    Program.reset();
#if CARTAVELO_BENCH_SQLITE
    SqliteProgram.reset();
#endif
    return code;
  }
  return RunInFolder(argc, argv, "foldergridbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Window.reset();
    Dialogs.reset();
    Deleted.reset();
    Module.reset();
  });
}
