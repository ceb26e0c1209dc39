// What the data module's flush after every change costs: 1,000 label names
// inserted through tblLabelName (a data folder made with the program's
// schema, every table open shared, as the program opens them) with the
// module flushing after each post, with flushing suspended, and with
// flushing suspended inside one transaction (as batch imports do); and
// 10,000 in one transaction with the module flushing after each post, as
// the program's own batches of folders do (the engine's line counts the
// syncs a row makes: a post flushed after it syncs the journal's
// before-image, the data and index files and the disarmed journal, four
// in all, and a transaction's commit the same four for all its rows). Beside it SQLite inserts the same rows into the
// same columns and indexes: one autocommitted statement per row with synchronous=FULL (each row durable, like the flush
// after each post), the same with synchronous=OFF, and all rows in one transaction with synchronous=FULL (1,000 and
// 10,000 rows). Both write to files in the same temporary folder.
//
//   build/release/bin/AppDataBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/OsFaultInjection.h"

namespace {

using brisel::TBriselTable;
using brisel::bench_support::TBenchFolder;
using cartavelo::TAppDBDataMod;

std::string LabelText(int id) { return "Label name number " + std::to_string(id); }

// mode 0: flush after each post; 1: flushing suspended; 2: flushing
// suspended and all rows in one transaction; 3: flush after each post, all
// rows in one transaction. rows: the rows of each run.
void BM_ModuleLabelInsert(benchmark::State& state) {
  TBenchFolder folder("appdatabench");
  setenv("XDG_CONFIG_HOME", (folder.Path + "config").c_str(), 1);
  cartavelo::TApplicationState appState;
  cartavelo::TUiServices services;
  TAppDBDataMod module(appState, services);
  cartavelo::CreateTables(folder.Path, false, nullptr);
  module.CartaveloDB->SetDirectory(folder.Path);
  cartavelo::OpenTables(module, cartavelo::amShared);
  TBriselTable& labels = *module.tblLabelName;
  const auto mode = state.range(0);
  const auto rows = state.range(1);
  int nextId = 1;
  const long long syncsBefore = brisel::OsFlushCalls();
  for (auto _ : state) {
    std::optional<cartavelo::TFlushSuspension> suspension;
    if (mode == 1 || mode == 2) suspension.emplace(module);
    std::optional<cartavelo::TTransactionScope> transaction;
    if (mode >= 2) transaction.emplace(*module.CartaveloDB);
    for (int row = 0; row < rows; ++row, ++nextId) {
      labels.Append();
      labels.FieldByName("LabelID")->SetAsInteger(nextId);
      labels.FieldByName("LabelName")->SetAsString(LabelText(nextId));
      labels.FieldByName("LabelCategoryID")->SetAsInteger(nextId % 3 + 1);
      labels.FieldByName("ActiveFlag")->SetAsString("Y");
      labels.Post();
    }
    if (transaction) transaction->Commit();
  }
  state.counters["rows"] = static_cast<double>(labels.RecordCount());
  state.counters["syncs_per_row"] =
      static_cast<double>(brisel::OsFlushCalls() - syncsBefore) / static_cast<double>(state.iterations() * rows);
  module.CloseDatabase();
}
BENCHMARK(BM_ModuleLabelInsert)
    ->ArgNames({"mode", "rows"})
    ->Args({0, 1'000})
    ->Args({1, 1'000})
    ->Args({2, 1'000})
    ->Args({3, 10'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#if CARTAVELO_BENCH_SQLITE
using brisel::bench_support::TSqliteFile;
using brisel::bench_support::TStatement;

// mode 0: one autocommitted statement per row, synchronous=FULL; 1: the
// same with synchronous=OFF; 2: all rows in one transaction,
// synchronous=FULL. rows: the rows of each run.
void BM_SqliteLabelInsert(benchmark::State& state) {
  TBenchFolder folder("appdatabench");
  const auto mode = state.range(0);
  const auto rows = state.range(1);
  TSqliteFile file(folder.Path + "labels.db", mode != 1, 8 << 20);
  file.Exec(
      "CREATE TABLE LabelName (LabelID INTEGER PRIMARY KEY, LabelName VARCHAR(50), LabelCategoryID INTEGER, "
      "ActiveFlag CHAR(1), LockedBy VARCHAR(30)); CREATE UNIQUE INDEX Names ON LabelName (LabelName COLLATE NOCASE); "
      "CREATE INDEX Categories ON LabelName (LabelCategoryID);");
  TStatement insert(file.Db,
                    "INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) VALUES (?, ?, ?, 'Y')");
  int nextId = 1;
  for (auto _ : state) {
    if (mode == 2) file.Exec("BEGIN");
    for (int row = 0; row < rows; ++row, ++nextId) {
      const std::string text = LabelText(nextId);
      sqlite3_bind_int(*insert, 1, nextId);
      sqlite3_bind_text(*insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(*insert, 3, nextId % 3 + 1);
      insert.Run();
    }
    if (mode == 2) file.Exec("COMMIT");
  }
  state.counters["rows"] = static_cast<double>(file.Integer("SELECT count(*) FROM LabelName"));
}
BENCHMARK(BM_SqliteLabelInsert)
    ->ArgNames({"mode", "rows"})
    ->Args({0, 1'000})
    ->Args({1, 1'000})
    ->Args({2, 1'000})
    ->Args({2, 10'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

}  // namespace
