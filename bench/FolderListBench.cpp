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
// Caches (AppBenchCache.h): each side's own default, or with
// CARTAVELO_BENCH_CACHE_MB set the same megabytes on both sides.
#include <benchmark/benchmark.h>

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
#include "bench/AppBenchCache.h"
#include "bench/BenchSupport.h"
#include "bench/OfficeRows.h"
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

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s: the run stops\n", why.c_str());
  std::exit(2);
}

void SetUpEngine() {
  if (Module != nullptr) return;
  SetEngineCache(EqualCacheBytes());
  Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Services);
  Module->CartaveloDB->SetDirectory(Folder);
  Module->CartaveloDB->Open();
  cartavelo::CreateTables(Folder, false, nullptr);
  Module->CartaveloDB->StartTransaction();
  ForEachOfficeRow(Office, [](const std::string& sql) { Module->CartaveloDB->Execute(sql); });
  Module->CartaveloDB->Commit();
}

void BM_FillFolderList(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state) rows = cartavelo::FillFolderList(Module->Context(), 0, 0, false, 0).size();
  if (rows != Folders) Stop("the list holds " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
}

void BM_FillFolderSearchGrid(benchmark::State& state) {
  SetUpEngine();
  std::size_t rows = 0;
  for (auto _ : state)
    rows = cartavelo::FillFolderSearchGrid(Module->Context(), "abbey", "LabelName", 0, 0, 0, "Anywhere").Rows.size();
  if (rows == 0) Stop("the search found nothing");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = std::make_unique<TSqliteFile>(Folder + "folders.sqlite", false, EqualCacheBytes());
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

constexpr const char* SqliteJoins =
    "   from Folder F LEFT OUTER JOIN DocType T on F.DocTypeID = T.DocTypeID LEFT OUTER JOIN Period P on F.PeriodID "
    "= P.PeriodID LEFT OUTER JOIN DocCategory D on F.DocCategoryID = D.DocCategoryID LEFT OUTER JOIN FolderContent "
    "C on F.FolderID = C.FolderID LEFT OUTER JOIN LabelName L on C.LabelID = L.LabelID";

std::size_t RunSqlite(TStatement& statement) {
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (statement.Step()) {
    ++rows;
    for (int column = 0; column < sqlite3_column_count(*statement); ++column) {
      const unsigned char* text = sqlite3_column_text(*statement, column);
      if (text != nullptr) bytes += std::string(reinterpret_cast<const char*>(text)).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  return rows;
}

void BM_SqliteFolderList(benchmark::State& state) {
  SetUpSqlite();
  const std::string sql = std::string(
                              "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, "
                              "Count(C.LabelID) as LabelCount, Max(L.LabelName) as OneLabel, F.BoxID") +
                          SqliteJoins + " group by 1";
  TStatement statement(Sqlite->Db, sql.c_str());
  std::size_t rows = 0;
  for (auto _ : state) rows = RunSqlite(statement);
  if (rows != Folders) Stop("SQLite listed " + std::to_string(rows) + " folders");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
}

void BM_SqliteFolderSearch(benchmark::State& state) {
  SetUpSqlite();
  const std::string sql =
      std::string(
          "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
          "Max(L.LabelName) as OneLabel, F.BoxID, F.ShreadedFlag, B.BoxNum, B.BoxDesc, Lo.LocationDesc, B.Comments") +
      SqliteJoins +
      " LEFT OUTER JOIN Box B on F.BoxID = B.BoxID LEFT OUTER JOIN Location Lo on B.LocationID = Lo.LocationID"
      " where F.FolderID in (select C.FolderID from FolderContent C LEFT OUTER JOIN LabelName L on C.LabelID = "
      "L.LabelID where UPPER(L.LabelName) like ?1 ESCAPE '\\') group by 1";
  TStatement statement(Sqlite->Db, sql.c_str());
  sqlite3_bind_text(*statement, 1, "%ABBEY%", -1, SQLITE_STATIC);
  std::size_t rows = 0;
  for (auto _ : state) rows = RunSqlite(statement);
  if (rows == 0) Stop("SQLite found nothing");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
}
#endif

}  // namespace

BENCHMARK(BM_FillFolderList)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FillFolderSearchGrid)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFolderList)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SqliteFolderSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("folderlistbench");
  Folder = folder.Path;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#if CARTAVELO_BENCH_SQLITE
  Sqlite.reset();
#endif
  Module.reset();
  return 0;
}
