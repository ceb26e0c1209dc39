// The folder search window's "Containing" search over 50,000 folders beside
// SQLite, in the same run, on the same rows: each folder has one or two label
// names among 10,000 (every tenth name holds "Abbey"), 500 boxes in 3
// locations, a folder in every 501st slot in no box.
//
// BM_FolderSearchWindow is what the user waits for after Search: the
// window's query (the data layer's one grouped statement, the text bound as
// a parameter), the rows into the grid's model and the sort by the header's
// column. BM_FillFolderSearchGrid is the query and row building alone, and
// BM_SqliteFolderSearch runs the same statement text in SQLite and reads
// every column of every row. Both engines read tables written and committed
// before the timing; nothing is written while timed, so durability plays no
// part: the engine runs with the data module's own session settings, SQLite
// with a 64 MB page cache and synchronous=OFF. Three runs each; mean,
// median and spread shown; "rows" is the number of folders found.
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
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/TFolder.h"
#include "app/data/UiServices.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/widgets/QSCombo.h"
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

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s: the run stops\n", why.c_str());
  std::exit(2);
}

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
  Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Services);
  Module->CartaveloDB->SetDirectory(Folder);
  Module->CartaveloDB->Open();
  cartavelo::CreateTables(Folder, false, nullptr);
  Module->CartaveloDB->StartTransaction();
  ForEachOfficeRow(Office, [](const std::string& sql) { Module->CartaveloDB->Execute(sql); });
  Module->CartaveloDB->Commit();
  // The window fills its lists through the module's table components.
  for (const cartavelo::TTableSchema& schema : cartavelo::AppTables()) {
    if (brisel::TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
  }
}

void BM_FolderSearchWindow(benchmark::State& state) {
  Application();
  SetUpEngine();
  cartavelo::TMainDialogs dialogs(Services);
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
}

void BM_FillFolderSearchGrid(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state)
    rows = cartavelo::FillFolderSearchGrid(Module->Context(), "abbey", cartavelo::SearchByLabelName, 0, 0, 0, "Contain")
               .Rows.size();
  if (rows == 0) Stop("the search found nothing");
  state.counters["rows"] = static_cast<double>(rows);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = std::make_unique<TSqliteFile>(Folder + "folders.sqlite", false, 64 << 20);
  Sqlite->Exec(
      "CREATE TABLE Location (LocationID INTEGER PRIMARY KEY, LocationDesc VARCHAR(50), ActiveFlag VARCHAR(1));"
      "CREATE TABLE Period (PeriodID INTEGER PRIMARY KEY, PeriodDesc VARCHAR(20), ActiveFlag VARCHAR(1));"
      "CREATE TABLE DocCategory (DocCategoryID INTEGER PRIMARY KEY, CategoryDesc VARCHAR(30), ActiveFlag "
      "VARCHAR(1));"
      "CREATE TABLE DocType (DocTypeID INTEGER PRIMARY KEY, TypeDesc VARCHAR(30), Retention FLOAT, RetentionPeriod "
      "VARCHAR(1), DocCategoryID INTEGER, ActiveFlag VARCHAR(1));"
      "CREATE TABLE Box (BoxID INTEGER PRIMARY KEY, BoxNum VARCHAR(10), BoxDesc VARCHAR(50), LocationID INTEGER, "
      "Comments TEXT);"
      "CREATE TABLE LabelName (LabelID INTEGER PRIMARY KEY, LabelName VARCHAR(50), ActiveFlag VARCHAR(1));"
      "CREATE TABLE Folder (FolderID INTEGER PRIMARY KEY, DocCategoryID INTEGER, DocTypeID INTEGER, PeriodID "
      "INTEGER, FolderDesc VARCHAR(50), BoxID INTEGER, ShreadedFlag BOOLEAN, Comments TEXT);"
      "CREATE TABLE FolderContent (FolderID INTEGER NOT NULL, LabelID INTEGER NOT NULL, PeriodID INTEGER, DocTypeID "
      "INTEGER, DocCategoryID INTEGER, PRIMARY KEY (FolderID, LabelID));"
      "CREATE UNIQUE INDEX UniqueCheck ON FolderContent (LabelID, PeriodID, DocTypeID);"
      "CREATE INDEX Contents ON Folder (BoxID);");
  Sqlite->Exec("BEGIN");
  ForEachOfficeRow(Office, [](const std::string& sql) { Sqlite->Exec(sql); });
  Sqlite->Exec("COMMIT");
}

void BM_SqliteFolderSearch(benchmark::State& state) {
  SetUpSqlite();
  const std::string sql =
      "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
      "Max(L.LabelName) as OneLabel, F.BoxID, F.ShreadedFlag, B.BoxNum, B.BoxDesc, Lo.LocationDesc, B.Comments "
      "from Folder F LEFT OUTER JOIN DocType T on F.DocTypeID = T.DocTypeID LEFT OUTER JOIN Period P on F.PeriodID "
      "= P.PeriodID LEFT OUTER JOIN DocCategory D on F.DocCategoryID = D.DocCategoryID LEFT OUTER JOIN FolderContent "
      "C on F.FolderID = C.FolderID LEFT OUTER JOIN LabelName L on C.LabelID = L.LabelID"
      " LEFT OUTER JOIN Box B on F.BoxID = B.BoxID LEFT OUTER JOIN Location Lo on B.LocationID = Lo.LocationID"
      " where F.FolderID in (select C.FolderID from FolderContent C LEFT OUTER JOIN LabelName L on C.LabelID = "
      "L.LabelID where UPPER(L.LabelName) like ?1 ESCAPE '\\') group by 1";
  TStatement statement(Sqlite->Db, sql.c_str());
  sqlite3_bind_text(*statement, 1, "%ABBEY%", -1, SQLITE_STATIC);
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    std::size_t bytes = 0;
    while (statement.Step()) {
      ++rows;
      for (int column = 0; column < sqlite3_column_count(*statement); ++column) {
        const unsigned char* text = sqlite3_column_text(*statement, column);
        if (text != nullptr) bytes += std::string(reinterpret_cast<const char*>(text)).size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  if (rows == 0) Stop("SQLite found nothing");
  state.counters["rows"] = static_cast<double>(rows);
}
#endif

}  // namespace

BENCHMARK(BM_FolderSearchWindow)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FillFolderSearchGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("foldersearchbench");
  Folder = folder.Path;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if CARTAVELO_BENCH_SQLITE
  Sqlite.reset();
#endif
  Module.reset();
  return 0;
}
