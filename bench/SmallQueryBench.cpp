// The whole round of a small SELECT — prepare, execute, read every row,
// close — over a set of 1,500 small queries, beside SQLite on a file and
// SQLite in memory (each beside the engine on the same kind of storage), in
// the same run, on the same rows. The figure to read is
// the time per query (the reporter's last lines; goal below 0.3 ms).
//
// The tables: Items, 1,000 rows of ID integer (primary), Grp integer (50
// groups, indexed by ByGrp), Name string(20) and Amount floating point;
// Groups, 50 rows of GrpID integer (primary) and GrpName string(20).
//
// The set: five shapes of 300 queries each, the values spliced into the
// text (so every query is prepared anew, as a form's ad hoc query is): a
// point lookup by ID; a group's rows by the Grp index (20 rows); a group's
// COUNT and SUM; a lookup by ID joined to its group's name; a group's rows
// ordered by Amount, descending. The same text runs on every side; before
// any timing the rows of the whole set are counted on each side and the run
// stops when a count differs.
//
//   EngineQueryRound      the query component, as the program runs one:
//                         SetSQL, Open, First/Next reading every field
//                         AsString, Close.
//   EngineMemoryRound     the same on the engine's in-memory database,
//                         which, like SQLite's, keeps its tables in the
//                         process and shares them with no other.
//   EngineStatementRound  the statement below it: a TQueryStatement made,
//                         prepared, executed, its result cursor read with
//                         GetField for every field, and destroyed.
//   SqliteFileRound       sqlite3_prepare_v2, sqlite3_step reading every
//                         column as text, sqlite3_finalize, on a file.
//   SqliteMemoryRound     the same on an in-memory database.
// The engine's lines count their file syncs per query ("syncs/query"): a
// SELECT writes nothing of the user's, so any sync is the result's own.
//
// Caches (AppBenchSupport.h): each side's own default (the engine's: 32 KB of
// records and 64 KB of index pages a table, up to 2 MB for a private result
// filled again), or with CARTAVELO_BENCH_CACHE_MB set the same megabytes on
// both sides (the tables are small: either way they stay in the caches after
// the first round).
// Nothing is written while timed, so durability plays no part (SQLite runs
// with synchronous=OFF). Every line's label names both. Each line runs three
// times (the engine's once through the set each time, SQLite's 20 times);
// mean, median and spread shown.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/QueryStatement.h"
#include "platform/dataset/Fields.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t ItemCount = 1'000;
constexpr std::int32_t GroupCount = 50;
constexpr int QueriesPerShape = 300;
constexpr int QueryCount = 5 * QueriesPerShape;

std::string Folder;
TBriselDatabase* Database = nullptr;

// What every line runs under: nothing is written while timed.
const std::string Label = RunLabel("read only");

std::int32_t GroupOf(std::int32_t id) { return 1 + static_cast<std::int32_t>((id * 7u) % GroupCount); }
double AmountOf(std::int32_t id) { return static_cast<double>((id * 2654435761u) % 100'000u) / 4.0; }
std::string NameOf(std::int32_t id) { return "Item " + std::to_string(id); }

// The set of queries, in the order they run.
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> texts;
    texts.reserve(QueryCount);
    for (int i = 0; i < QueriesPerShape; ++i) {
      const std::string id = std::to_string(1 + (i * 7919) % ItemCount);
      const std::string group = std::to_string(1 + i % GroupCount);
      texts.push_back("SELECT ID, Name, Amount FROM Items WHERE ID = " + id);
      texts.push_back("SELECT ID, Name FROM Items WHERE Grp = " + group);
      texts.push_back("SELECT COUNT(*), SUM(Amount) FROM Items WHERE Grp = " + group);
      texts.push_back("SELECT I.ID, G.GrpName FROM Items I INNER JOIN Groups G ON I.Grp = G.GrpID WHERE I.ID = " + id);
      texts.push_back("SELECT ID, Amount FROM Items WHERE Grp = " + group + " ORDER BY Amount DESC");
    }
    return texts;
  }();
  return queries;
}

// Both sides give the same rows for the whole set, or the run stops; once,
// before the first timed line.
void CheckRows();

// --- the engine

// The database the in-memory lines run on.
constexpr const char* MemoryDatabase = "Memory";

// The tables, empty, in the named database.
void CreateEngineTables(const char* databaseName) {
  TBriselQuery statement;
  statement.SetDatabaseName(databaseName);
  for (const char* text :
       {"CREATE TABLE Items (ID INTEGER, Grp INTEGER, Name VARCHAR(20), Amount FLOAT, PRIMARY KEY (ID))",
        "CREATE INDEX ByGrp ON Items (Grp)",
        "CREATE TABLE Groups (GrpID INTEGER, GrpName VARCHAR(20), PRIMARY KEY (GrpID))"}) {
    statement.SetSQL(text);
    statement.ExecuteStatement();
  }
}

// Their rows.
void FillEngineTables(const char* databaseName) {
  TBriselQuery insert;
  insert.SetDatabaseName(databaseName);
  for (std::int32_t group = 1; group <= GroupCount; ++group) {
    insert.SetSQL("INSERT INTO Groups VALUES (" + std::to_string(group) + ", 'Group " + std::to_string(group) + "')");
    insert.ExecuteStatement();
  }
  insert.SetSQL("INSERT INTO Items VALUES (:ID, :Grp, :Name, :Amount)");
  insert.PrepareStatement();
  for (std::int32_t id = 1; id <= ItemCount; ++id) {
    insert.ParamByName("ID")->SetAsInteger(id);
    insert.ParamByName("Grp")->SetAsInteger(GroupOf(id));
    insert.ParamByName("Name")->SetAsString(NameOf(id));
    insert.ParamByName("Amount")->SetAsFloat(AmountOf(id));
    insert.ExecuteStatement();
  }
  insert.UnprepareStatement();
}

void SetUpEngine() {
  if (Database != nullptr) return;
  Database = OpenBenchDatabase(Folder);
  CreateEngineTables("Bench");
  Database->StartTransaction();
  FillEngineTables("Bench");
  Database->Commit();
  CreateEngineTables(MemoryDatabase);
  FillEngineTables(MemoryDatabase);
}

// Every query of the set through one query component; the rows read.
std::int64_t EngineQueryRound(TBriselQuery& query) {
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (const std::string& text : Queries()) {
    query.SetSQL(text);
    query.Open();
    const std::int32_t fields = query.FieldCount();
    for (query.First(); !query.Eof(); query.Next()) {
      for (std::int32_t field = 0; field < fields; ++field) bytes += query.Fields()[field]->AsString().size();
      ++rows;
    }
    query.Close();
  }
  benchmark::DoNotOptimize(bytes);
  return rows;
}

// Every query of the set through a statement of its own; the rows read.
std::int64_t EngineStatementRound() {
  std::int64_t rows = 0;
  std::int64_t sum = 0;
  std::vector<std::uint8_t> record;
  std::array<std::uint8_t, 64> value{};
  std::string plan;
  for (const std::string& text : Queries()) {
    TQueryStatement statement(*Database->DataDirectory());
    statement.Prepare(text, 1, 1);
    TDataCursor* cursor = statement.Execute({}, false, plan);
    if (cursor == nullptr) Stop("the engine's SELECT gave no result cursor: " + text);
    record.assign(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    const std::int32_t fields = cursor->GetFieldCount();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      for (std::int32_t field = 1; field <= fields; ++field) {
        bool isNull = true;
        cursor->GetField(field, record, isNull, value);
        sum += value[0];
      }
      ++rows;
    }
  }
  benchmark::DoNotOptimize(sum);
  return rows;
}

void EngineQueryLine(benchmark::State& state, const char* databaseName) {
  CheckRows();
  TBriselQuery query;
  query.SetDatabaseName(databaseName);
  std::int64_t rows = 0;
  const long long syncs = OsFlushCalls();
  for (auto _ : state) rows = EngineQueryRound(query);
  state.counters["syncs/query"] =
      static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(QueryCount * state.iterations());
  state.counters["queries"] = QueryCount;
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(Label);
}

void BM_EngineQueryRound(benchmark::State& state) { EngineQueryLine(state, "Bench"); }
void BM_EngineMemoryRound(benchmark::State& state) { EngineQueryLine(state, MemoryDatabase); }

void BM_EngineStatementRound(benchmark::State& state) {
  CheckRows();
  std::int64_t rows = 0;
  const long long syncs = OsFlushCalls();
  for (auto _ : state) rows = EngineStatementRound();
  state.counters["syncs/query"] =
      static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(QueryCount * state.iterations());
  state.counters["queries"] = QueryCount;
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(Label);
}

// --- SQLite

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> SqliteOnFile;
std::unique_ptr<TSqliteFile> SqliteInMemory;

void FillSqlite(TSqliteFile& sqlite) {
  sqlite.Exec(
      "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Grp INTEGER, Name VARCHAR(20), Amount FLOAT);"
      "CREATE INDEX ByGrp ON Items (Grp);"
      "CREATE TABLE Groups (GrpID INTEGER PRIMARY KEY, GrpName VARCHAR(20));");
  sqlite.Exec("BEGIN");
  for (std::int32_t group = 1; group <= GroupCount; ++group)
    sqlite.Exec("INSERT INTO Groups VALUES (" + std::to_string(group) + ", 'Group " + std::to_string(group) + "')");
  {
    TStatement insert(sqlite.Db, "INSERT INTO Items VALUES (?, ?, ?, ?)");
    for (std::int32_t id = 1; id <= ItemCount; ++id) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_int(*insert, 2, GroupOf(id));
      sqlite3_bind_text(*insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(*insert, 4, AmountOf(id));
      insert.Run();
    }
  }
  sqlite.Exec("COMMIT");
}

TSqliteFile& Sqlite(bool inMemory) {
  std::unique_ptr<TSqliteFile>& sqlite = inMemory ? SqliteInMemory : SqliteOnFile;
  if (sqlite == nullptr) {
    sqlite = std::make_unique<TSqliteFile>(inMemory ? std::string(":memory:") : Folder + "small.sqlite", false,
                                           EqualCacheBytes());
    FillSqlite(*sqlite);
  }
  return *sqlite;
}

// Every query of the set prepared, stepped and finalized; the rows read.
std::int64_t SqliteRound(sqlite3* db) {
  std::int64_t rows = 0;
  for (const std::string& text : Queries()) {
    TStatement statement(db, text.c_str());
    rows += static_cast<std::int64_t>(StepReadingEveryColumn(statement));
  }
  return rows;
}

void SqliteLine(benchmark::State& state, bool inMemory) {
  CheckRows();
  sqlite3* db = Sqlite(inMemory).Db;
  std::int64_t rows = 0;
  for (auto _ : state) rows = SqliteRound(db);
  state.counters["queries"] = QueryCount;
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(Label);
}

void BM_SqliteFileRound(benchmark::State& state) { SqliteLine(state, false); }
void BM_SqliteMemoryRound(benchmark::State& state) { SqliteLine(state, true); }
#endif

void CheckRows() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  SetUpEngine();
  TBriselQuery query;
  query.SetDatabaseName("Bench");
  const std::int64_t component = EngineQueryRound(query);
  const std::int64_t statement = EngineStatementRound();
  if (component != statement)
    Stop("the query component reads " + std::to_string(component) + " rows, the statement " +
         std::to_string(statement));
  query.SetDatabaseName(MemoryDatabase);
  const std::int64_t memory = EngineQueryRound(query);
  if (component != memory)
    Stop("the engine reads " + std::to_string(component) + " rows on file, " + std::to_string(memory) + " in memory");
#if CARTAVELO_BENCH_SQLITE
  for (const bool inMemory : {false, true}) {
    const std::int64_t sqlite = SqliteRound(Sqlite(inMemory).Db);
    if (sqlite != component)
      Stop("the engine reads " + std::to_string(component) + " rows, SQLite " + std::to_string(sqlite));
  }
#endif
  std::fprintf(stderr, "the set of %d queries reads %lld rows on every side\n", QueryCount,
               static_cast<long long>(component));
}

// The console table, then every line's median time per query and the
// engine's over SQLite's.
class TPerQueryReporter : public TMedianReporter {
 protected:
  void Summarize(std::ostream& out) override {
    const auto perQuery = [&](const char* name) { return Median(name) / QueryCount; };
    const double component = perQuery("BM_EngineQueryRound");
    const double inMemory = perQuery("BM_EngineMemoryRound");
    const double statement = perQuery("BM_EngineStatementRound");
    const double file = perQuery("BM_SqliteFileRound");
    const double memory = perQuery("BM_SqliteMemoryRound");
    char line[240];
    std::snprintf(line, sizeof line,
                  "per query: component %.4f ms  in memory %.4f ms  statement %.4f ms  SQLite file %.4f ms  "
                  "SQLite memory %.4f ms (goal: below 0.3 ms)\n",
                  component, inMemory, statement, file, memory);
    out << line;
    if (file > 0 && memory > 0) {
      std::snprintf(line, sizeof line, "component / SQLite file %.2f  in memory / SQLite memory %.2f\n",
                    component / file, inMemory / memory);
      out << line;
    }
  }
};

}  // namespace

BENCHMARK(BM_EngineQueryRound)->Apply(Runs<1>);
BENCHMARK(BM_EngineMemoryRound)->Apply(Runs<1>);
BENCHMARK(BM_EngineStatementRound)->Apply(Runs<1>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFileRound)->Apply(Runs<20>);
BENCHMARK(BM_SqliteMemoryRound)->Apply(Runs<20>);
#endif

int main(int argc, char** argv) {
  TPerQueryReporter reporter;
  return RunInFolder(argc, argv, "smallquerybench", Folder, &reporter, [] {
#if CARTAVELO_BENCH_SQLITE
    SqliteInMemory.reset();
    SqliteOnFile.reset();
#endif
    if (Database != nullptr) TBriselEngine::FreeInstance();
  });
}
