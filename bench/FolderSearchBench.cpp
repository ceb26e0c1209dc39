// The folder search window's "Containing" search over 50,000 folders beside
// SQLite, in the same run, on the same rows: each folder has one or two label
// names among 10,000 (every tenth name holds "Abbey"), 500 boxes in 3
// locations, a folder in every 501st slot in no box.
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
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
const std::string Label = RunLabel("read only");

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

}  // namespace

BENCHMARK(BM_FolderSearchWindow)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FillFolderSearchGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif

int main(int argc, char** argv) {
  return RunInFolder(argc, argv, "foldersearchbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Module.reset();
  });
}
