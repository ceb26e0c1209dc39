// UPDATE statements inside the caller's transaction, beside SQLite on the
// same rows in the same run. A statement there that fails is taken back
// whole while the transaction's earlier work stays, so the engine keeps,
// for each block a statement changes that the transaction had changed
// already, a copy of the block as it stood before the statement (SQLite
// keeps its statement journal for the same end).
//
// The table: t, Rows rows (20,000; CARTAVELO_BENCH_ROWS sets another
// number) of id integer (unique primary index), n integer, name
// string(20).
//
//   EngineFirstUpdate   START TRANSACTION; UPDATE t SET n = n + 1 (every
//                       row: blocks the table file holds, nothing to
//                       copy); ROLLBACK. Timed: the UPDATE.
//   EngineSecondUpdate  the same with a second UPDATE of every row after
//                       the first, inside the same transaction: every
//                       block it changes is copied first. Timed: the
//                       second UPDATE.
//   SqliteFirstUpdate,  the same statements between BEGIN and ROLLBACK on
//   SqliteSecondUpdate  an SQLite file.
//
// Caches: each side's default (the engine's changed blocks stay in memory
// up to its spill bound). Nothing is committed, so durability plays no
// part (SQLite runs with synchronous=OFF). Each line runs three times;
// mean, median and spread shown.
//
// On the program's path, a whole table changed in one committed
// transaction: the Folder table of the office shaped like a user's
// (UserOffice.h; CARTAVELO_BENCH_FOLDERS folders, 100,000 unless set) and
// SQLite's twin of it, both copied once per benchmark program into its own
// folder (the made office is only read; the copy takes about 0.15 s at
// 100,000 folders, 1.5 s at 1,000,000, before any timing). Each run is a
// fresh process (AppBenchSupport.h's ChildLine) that opens the copy as the
// program does (the data module's OpenDatabase; SQLite: its file, default
// cache) and then, timed, runs
//
//   ProgramUpdateEveryFolder  START TRANSACTION; UPDATE Folder SET
//                             DocCategoryID = 3 - DocCategoryID (every row,
//                             no index changes); COMMIT
//   SqliteUpdateEveryFolder   the same between BEGIN and COMMIT
//
// The runs follow one another on the same copy: each takes the categories
// back and forth, the rows stay the same size.
//
// Durability alike: the engine's commit writes and syncs its files (the
// program's Commit, force flush on), SQLite's commit syncs through its
// rollback journal (journal_mode=TRUNCATE, synchronous=FULL). cpu_ms is
// the child's CPU time, the figure to compare on a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "bench/UserOffice.h"
#include "engine/sql/QueryStatement.h"

namespace brisel {
namespace {

using namespace bench_support;

std::int32_t Rows() {
  const char* rows = std::getenv("CARTAVELO_BENCH_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 20'000;
}

std::string Folder;
std::unique_ptr<TEngineDatabase> EngineSide;
std::unique_ptr<TSqliteFile> SqliteSide;

void Run(TDataDirectory& directory, const char* text) {
  TQueryStatement statement(directory);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
}

// The engine's database and table, made once for the run.
TEngineDatabase& Engine() {
  if (!EngineSide) {
    auto made = std::make_unique<TEngineDatabase>(
        Folder, TCacheLimits{.DataBytes = 32'768, .DataBuffers = 8'192, .IndexBytes = 65'536, .IndexBuffers = 8'192});
    std::int32_t offset = 25;
    TTableCreateParams params;
    params.Fields = {Field("id", TDataType::Integer, 0, 1, offset), Field("n", TDataType::Integer, 0, 2, offset),
                     Field("name", TDataType::String, 20, 3, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    std::unique_ptr<TDataCursor> cursor = CreateSharedCursor(*made->Directory, "t", params);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    made->Directory->StartTransaction(false, {});
    for (std::int32_t id = 1; id <= Rows(); ++id) {
      cursor->InitRecordDefaults(record);
      PutInteger(*cursor, 1, record, id);
      PutInteger(*cursor, 2, record, id);
      PutText(*cursor, 3, record, "name " + std::to_string(id), 20);
      cursor->AppendRecord(record, {});
    }
    made->Directory->Commit({});
    EngineSide = std::move(made);
  }
  return *EngineSide;
}

void EngineUpdate(benchmark::State& state, bool second) {
  TDataDirectory& directory = *Engine().Directory;
  for (auto _ : state) {
    state.PauseTiming();
    Run(directory, "START TRANSACTION");
    if (second) Run(directory, "UPDATE t SET n = n + 1");
    state.ResumeTiming();
    Run(directory, "UPDATE t SET n = n + 1");
    state.PauseTiming();
    Run(directory, "ROLLBACK");
    state.ResumeTiming();
  }
}

TSqliteFile& Sqlite() {
  if (!SqliteSide) {
    auto made = std::make_unique<TSqliteFile>(Folder + "t.sqlite", false, 0);
    made->Exec("CREATE TABLE t (id INTEGER, n INTEGER, name VARCHAR(20)); CREATE UNIQUE INDEX ById ON t (id);");
    made->Exec("BEGIN");
    TStatement insert(made->Db, "INSERT INTO t VALUES (?, ?, ?)");
    for (std::int32_t id = 1; id <= Rows(); ++id) {
      const std::string name = "name " + std::to_string(id);
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_int(*insert, 2, id);
      sqlite3_bind_text(*insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      insert.Run();
    }
    made->Exec("COMMIT");
    SqliteSide = std::move(made);
  }
  return *SqliteSide;
}

void SqliteUpdate(benchmark::State& state, bool second) {
  TSqliteFile& sqlite = Sqlite();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite.Exec("BEGIN");
    if (second) sqlite.Exec("UPDATE t SET n = n + 1");
    state.ResumeTiming();
    sqlite.Exec("UPDATE t SET n = n + 1");
    state.PauseTiming();
    sqlite.Exec("ROLLBACK");
    state.ResumeTiming();
  }
}

// --- a whole table in one committed transaction, on the program's path

constexpr const char* UpdateEveryFolder = "UPDATE Folder SET DocCategoryID = 3 - DocCategoryID";

// The copy of the user-shaped office's data folder and SQLite's twin that
// the lines change, made on the first call.
const std::string& OfficeCopy() {
  static const std::string data = [] {
    const TUserOffice& office = UserOffice();
    const std::filesystem::path copy = Folder + "office/";
    std::filesystem::create_directories(copy);
    std::filesystem::copy(office.DataFolder, copy / "data", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(office.SqliteFile, copy / "office.sqlite");
    return (copy / "data/").string();
  }();
  return data;
}

const std::string& Label() {
  static const std::string label = UserOfficeLabel("durable commit: the engine's synced, SQLite synchronous=FULL");
  return label;
}

// The child's side.
std::unique_ptr<TProgramOffice> Program;
#if CARTAVELO_BENCH_SQLITE
sqlite3* SqliteProgram = nullptr;
#endif

const TChildWorks Works = {
    {"update-every-folder",
     {[](const std::string& folder) { Program = std::make_unique<TProgramOffice>(folder); },
      [] {
        TBriselDatabase& database = *Program->Module->CartaveloDB;
        database.StartTransaction();
        const std::int32_t rows = database.Execute(UpdateEveryFolder);
        database.Commit();
        return static_cast<std::int64_t>(rows);
      }}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-update-every-folder",
     {[](const std::string& folder) {
        Check(sqlite3_open(SqliteTwinOf(folder).c_str(), &SqliteProgram), SqliteProgram);
        Check(sqlite3_exec(SqliteProgram, "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;", nullptr, nullptr,
                           nullptr),
              SqliteProgram);
      },
      [] {
        for (const char* step : {"BEGIN", UpdateEveryFolder})
          Check(sqlite3_exec(SqliteProgram, step, nullptr, nullptr, nullptr), SqliteProgram);
        const std::int64_t rows = sqlite3_changes(SqliteProgram);
        Check(sqlite3_exec(SqliteProgram, "COMMIT", nullptr, nullptr, nullptr), SqliteProgram);
        return rows;
      }}},
#endif
};

void BM_ProgramUpdateEveryFolder(benchmark::State& state) {
  ChildLine(state, "update-every-folder", OfficeCopy(), Label(), UserOffice().Counts.Folders);
}
#if CARTAVELO_BENCH_SQLITE
void BM_SqliteUpdateEveryFolder(benchmark::State& state) {
  ChildLine(state, "sqlite-update-every-folder", OfficeCopy(), Label(), UserOffice().Counts.Folders);
}
#endif

void BM_EngineFirstUpdate(benchmark::State& state) { EngineUpdate(state, false); }
void BM_EngineSecondUpdate(benchmark::State& state) { EngineUpdate(state, true); }
void BM_SqliteFirstUpdate(benchmark::State& state) { SqliteUpdate(state, false); }
void BM_SqliteSecondUpdate(benchmark::State& state) { SqliteUpdate(state, true); }

BENCHMARK(BM_EngineFirstUpdate)->Apply(Runs<3>);
BENCHMARK(BM_EngineSecondUpdate)->Apply(Runs<3>);
BENCHMARK(BM_SqliteFirstUpdate)->Apply(Runs<3>);
BENCHMARK(BM_SqliteSecondUpdate)->Apply(Runs<3>);
BENCHMARK(BM_ProgramUpdateEveryFolder)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteUpdateEveryFolder)->Apply(ChildRuns);
#endif

}  // namespace
}  // namespace brisel

int main(int argc, char** argv) {
  if (const int code = brisel::bench_support::RunUserOfficeMaker(argc, argv); code >= 0) return code;
  if (const int code = brisel::bench_support::RunChildWork(argc, argv, brisel::Works); code >= 0) {
    brisel::Program.reset();
    return code;
  }
  return brisel::bench_support::RunInFolder(argc, argv, "statementtransaction", brisel::Folder, nullptr, [] {
    brisel::EngineSide.reset();
    brisel::SqliteSide.reset();
  });
}
