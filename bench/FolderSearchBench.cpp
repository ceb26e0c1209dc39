// The folder search window's "Containing" search over 50,000 folders beside
// SQLite, in the same run, on the same rows: each folder has one or two label
// names among 10,000 (every tenth name holds "Abbey"), 500 boxes in 3
// locations, a folder in every 501st slot in no box (the benches' small
// office, made anew each run; its lines say "benches' office").
//
// BM_FolderSearchWindow is what the user waits for after Search: the window's
// query (the data layer's one grouped statement, the text bound as a
// parameter), the rows into the grid's model and the sort by the header's
// column. BM_FillFolderSearchGrid is the query and row building alone, and
// BM_SqliteFolderSearch runs the same statement text in SQLite and reads
// every column of every row. Both engines read tables written and committed
// before the timing; nothing is written while timed, so durability plays no
// part (SQLite runs with synchronous=OFF). Caches (AppBenchSupport.h): each
// side's own default (the engine's: 32 KB of records and 64 KB of index pages
// a table, up to 2 MB for a private result its statement fills again), or
// with CARTAVELO_BENCH_CACHE_MB set the same megabytes on both sides; every
// line's label names them. Three runs each; mean, median and spread shown;
// "rows" is the number of folders found.
//
// The program-path lines ("BM_Program/...") read the office shaped like a
// user's (UserOffice.h: CARTAVELO_BENCH_FOLDERS folders, 100,000 unless set,
// made once and kept under build/bench-office): a label table grown to
// three names a folder by imports, one name in 50 holding "Abbey", 2 % of
// the folders in no box. Each line is a fresh process opening the data
// folder through the data module's OpenDatabase (the program's default
// caches) or SQLite's twin file (its default cache), doing one piece of
// work (AppBenchSupport.h): the search by label name "Containing" abbey, and
// the Box form's list of unboxed folders (SQLite: the grouped statement the
// list stands for, with the same indexes, its index of folders by box
// among them). Both files were written and committed before, and nothing
// is written while timed. "cpu_ms" is the child's CPU time, the figure to
// compare on a loaded machine.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/TFolder.h"
#include "app/data/UiServices.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/widgets/QSCombo.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "bench/OfficeRows.h"
#include "bench/UserOffice.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr int Folders = 50'000;
constexpr TOfficeSize Office{.Folders = Folders, .Labels = 10'000, .Boxes = 500};

std::string Folder;
cartavelo::TApplicationState State;
cartavelo::TUiServices Services;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;

// What both sides' lines run under: nothing is written while timed.
const std::string Label = "benches' office, " + std::to_string(Folders) + " folders; " + RunLabel("read only");

QApplication& Application() {
  static int argc = 1;
  static char name[] = "FolderSearchBench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *application;
}

void SetUpEngine() {
  if (Module != nullptr) return;
  Module = NewRecordsOffice(State, Services, Folder, [](auto run) { ForEachOfficeRow(Office, run); });
  // The window fills its lists through the module's table components.
  for (const cartavelo::TTableSchema& schema : cartavelo::AppTables()) {
    if (brisel::TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
  }
}

void BM_FolderSearchWindow(benchmark::State& state) {
  Application();
  SetUpEngine();
  cartavelo::TProgramDialogs dialogs(Services);
  dialogs.BindContext(Module->Context());
  cartavelo::TfrmFolderSearch search(dialogs);
  search.FormActivate();
  search.chkName->click();
  search.cboSearchBy->setCurrentIndex(search.cboSearchBy->findText("Label Name"));
  search.cboSearchByChange();
  search.cboName->setCurrentIndex(search.cboName->findText("Containing"));
  search.txtName->setText("abbey");
  for (auto _ : state) search.cmdSearchClick();
  const int rows = search.Model->rowCount();
  if (rows == 0) Stop("the window found nothing");
  state.counters["rows"] = rows;
  state.SetLabel(Label);
}

void BM_FillFolderSearchGrid(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state)
    rows = cartavelo::FillFolderSearchGrid(Module->Context(), "abbey", cartavelo::SearchByLabelName, 0, 0, 0, "Contain")
               .Rows.size();
  if (rows == 0) Stop("the search found nothing");
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(Label);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = NewSqliteRecordsOffice(Folder + "folders.sqlite", Office);
}

void BM_SqliteFolderSearch(benchmark::State& state) {
  SetUpSqlite();
  SqliteFolderSearchLine(state, *Sqlite, Label);
}
#endif

// --- the program's path, on the user's office

std::unique_ptr<TProgramOffice> Program;
#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteReader> SqliteProgram;
#endif

void OpenProgram(const std::string& folder) { Program = std::make_unique<TProgramOffice>(folder); }

#if CARTAVELO_BENCH_SQLITE
void OpenSqlite(const std::string& folder) { SqliteProgram = std::make_unique<TSqliteReader>(SqliteTwinOf(folder)); }

// The rows of sql on the child's SQLite file, every column read; ?1 is
// pattern, when there is one.
std::int64_t SqliteRows(const std::string& sql, const char* pattern = nullptr) {
  TStatement statement(SqliteProgram->Db, sql.c_str());
  if (pattern != nullptr) sqlite3_bind_text(*statement, 1, pattern, -1, SQLITE_STATIC);
  return static_cast<std::int64_t>(StepReadingEveryColumn(statement));
}
#endif

const TChildWorks Works = {
    {"label-search",
     {OpenProgram,
      [] {
        return static_cast<std::int64_t>(cartavelo::FillFolderSearchGrid(Program->Context(), "abbey",
                                                                         cartavelo::SearchByLabelName, 0, 0, 0,
                                                                         "Contain")
                                             .Rows.size());
      }}},
    {"unboxed-list",
     {OpenProgram,
      [] { return static_cast<std::int64_t>(cartavelo::FillFolderList(Program->Context(), 0, 0, true, 0).size()); }}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-label-search", {OpenSqlite, [] { return SqliteRows(SqliteFolderSearch(), "%ABBEY%"); }}},
    {"sqlite-unboxed-list", {OpenSqlite, [] { return SqliteRows(SqliteUnboxedFolderList()); }}},
#endif
};

int UserFoundFolders() { return UserOffice().Counts.AbbeyFolders; }
int UnboxedFolders() { return UserOffice().Counts.Unboxed; }

// A program-path line: work done by a child on the user's office, which
// must answer rows().
void BM_Program(benchmark::State& state, const char* work, int (*rows)()) {
  ChildLine(state, work, UserOffice().DataFolder, UserOfficeLabel("read only"), rows());
}

}  // namespace

BENCHMARK(BM_FolderSearchWindow)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FillFolderSearchGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif
BENCHMARK_CAPTURE(BM_Program, LabelSearch, "label-search", UserFoundFolders)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK_CAPTURE(BM_Program, SqliteLabelSearch, "sqlite-label-search", UserFoundFolders)->Apply(ChildRuns);
#endif
BENCHMARK_CAPTURE(BM_Program, UnboxedList, "unboxed-list", UnboxedFolders)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK_CAPTURE(BM_Program, SqliteUnboxedList, "sqlite-unboxed-list", UnboxedFolders)->Apply(ChildRuns);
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
  return RunInFolder(argc, argv, "foldersearchbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Module.reset();
  });
}
