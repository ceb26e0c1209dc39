// Reading a SELECT's rows three ways, in the same run, on the same 10,000
// rows: through the query component (the dataset layer: Open, First/Next,
// FieldByName values), through the same statement's raw result cursor
// (TQueryStatement::Execute, then GetNextRecord and GetField), and through
// SQLite's step loop. The dataset layer's cost is the first line over the
// second; the goal is less than 30 % over the raw cursor.
//
// The table: Rows, 10,000 rows of ID integer (primary), K integer
// (scattered) and Name string(20). Both engine lines run one prepared
// statement "SELECT ID, K, Name FROM Rows" per iteration (a canned result,
// no live result asked for) and read every column of every row; SQLite
// steps through the same statement and reads the same columns.
//
// The small-query round: per iteration one SELECT of ten rows by an ID
// range, its text new each time, through its whole life (the query
// component: SQL set, Open, every row read, Close; SQLite: prepare, step,
// finalize), over 1,500 texts.
//
// Every line runs three times with a fixed number of iterations and shows
// the mean, median and spread; after the table, the medians and the
// ratios query / raw cursor and query / SQLite.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/sql/QueryStatement.h"
#include "platform/dataset/Fields.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t RowCount = 10'000;
constexpr const char* SelectText = "SELECT ID, K, Name FROM Rows";

std::string Folder;
TBriselDatabase* Database = nullptr;

std::int32_t KOf(std::int32_t id) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(id) * 2654435761u) % 100'000u);
}
std::string NameOf(std::int32_t id) { return "Name " + std::to_string(id); }

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "%s: the run stops\n", why.c_str());
  std::exit(2);
}

// The engine's side: the components' engine, its default session and one
// database on the folder, with Rows filled through a prepared INSERT.
void SetUpEngine() {
  if (Database != nullptr) return;
  TBriselEngine::NewInstance();
  Database = new TBriselDatabase(&GetDefaultSession());
  Database->SetDatabaseName("Bench");
  Database->SetDirectory(Folder);
  Database->Open();
  Database->Execute("CREATE TABLE Rows (ID INTEGER, K INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  TBriselQuery insert;
  insert.SetDatabaseName("Bench");
  insert.SetSQL("INSERT INTO Rows VALUES (:ID, :K, :Name)");
  insert.PrepareStatement();
  Database->StartTransaction();
  for (std::int32_t id = 1; id <= RowCount; ++id) {
    insert.ParamByName("ID")->SetAsInteger(id);
    insert.ParamByName("K")->SetAsInteger(KOf(id));
    insert.ParamByName("Name")->SetAsString(NameOf(id));
    insert.ExecuteStatement();
  }
  Database->Commit();
  insert.UnprepareStatement();
}

void BM_QueryDataSet(benchmark::State& state) {
  SetUpEngine();
  TBriselQuery query;
  query.SetDatabaseName("Bench");
  query.SetSQL(SelectText);
  query.PrepareStatement();
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    query.Open();
    TField* id = query.FieldByName("ID");
    TField* k = query.FieldByName("K");
    TField* name = query.FieldByName("Name");
    for (query.First(); !query.Eof(); query.Next()) {
      sum += id->AsInteger() + k->AsInteger() + static_cast<std::int64_t>(name->AsString().size());
      ++rows;
    }
    query.Close();
  }
  if (rows != RowCount) Stop("the query read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
}

void BM_RawCursor(benchmark::State& state) {
  SetUpEngine();
  TQueryStatement statement(*Database->DataDirectory());
  statement.Prepare(SelectText, 1, 1);
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  std::vector<std::uint8_t> record;
  std::array<std::uint8_t, 32> value{};
  std::string plan;
  for (auto _ : state) {
    rows = 0;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    record.assign(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      bool isNull = true;
      std::int32_t number = 0;
      cursor->GetField(1, record, isNull, value);
      std::memcpy(&number, value.data(), sizeof number);
      sum += number;
      cursor->GetField(2, record, isNull, value);
      std::memcpy(&number, value.data(), sizeof number);
      sum += number;
      cursor->GetField(3, record, isNull, value);
      sum += static_cast<std::int64_t>(std::strlen(reinterpret_cast<const char*>(value.data())));
      ++rows;
    }
  }
  if (rows != RowCount) Stop("the raw cursor read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
}

constexpr std::int32_t SmallRounds = 1'500;
constexpr std::int32_t SmallRows = 10;

// The text of small round n: ten rows of IDs from a place that moves.
std::string SmallSelect(std::int32_t n) {
  const std::int32_t from = 1 + (n * 97) % (RowCount - SmallRows);
  return "SELECT ID, K, Name FROM Rows WHERE ID >= " + std::to_string(from) + " AND ID < " +
         std::to_string(from + SmallRows);
}

void BM_SmallRound(benchmark::State& state) {
  SetUpEngine();
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    for (std::int32_t n = 0; n < SmallRounds; ++n) {
      TBriselQuery query;
      query.SetDatabaseName("Bench");
      query.SetSQL(SmallSelect(n));
      query.Open();
      rows = 0;
      for (query.First(); !query.Eof(); query.Next()) {
        sum += query.FieldByName("K")->AsInteger();
        ++rows;
      }
      query.Close();
    }
  }
  if (rows != SmallRows) Stop("a small round read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rounds"] = SmallRounds;
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = std::make_unique<TSqliteFile>(Folder + "rows.sqlite", false, 256 << 20);
  Sqlite->Exec("create table rows (id integer primary key, k integer, name varchar(20))");
  Sqlite->Exec("begin");
  {
    TStatement insert(Sqlite->Db, "insert into rows values (?, ?, ?)");
    for (std::int32_t id = 1; id <= RowCount; ++id) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_int(*insert, 2, KOf(id));
      sqlite3_bind_text(*insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      insert.Run();
    }
  }
  Sqlite->Exec("commit");
}

void BM_Sqlite(benchmark::State& state) {
  SetUpSqlite();
  TStatement select(Sqlite->Db, "select id, k, name from rows");
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (select.Step()) {
      sum += sqlite3_column_int(*select, 0) + sqlite3_column_int(*select, 1);
      sum += sqlite3_column_bytes(*select, 2);
      benchmark::DoNotOptimize(sqlite3_column_text(*select, 2));
      ++rows;
    }
  }
  if (rows != RowCount) Stop("SQLite read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
}

void BM_SqliteSmallRound(benchmark::State& state) {
  SetUpSqlite();
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) {
    for (std::int32_t n = 0; n < SmallRounds; ++n) {
      TStatement select(Sqlite->Db, SmallSelect(n).c_str());
      rows = 0;
      while (select.Step()) {
        sum += sqlite3_column_int(*select, 1);
        ++rows;
      }
    }
  }
  if (rows != SmallRows) Stop("a small SQLite round read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rounds"] = SmallRounds;
}
#endif

template <int iterations>
void Runs(benchmark::internal::Benchmark* line) {
  line->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(3)->DisplayAggregatesOnly(true);
}

// The console table, then the medians and the dataset layer's ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") Medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const auto median = [&](const char* name) {
      const auto found = Medians.find(name);
      return found == Medians.end() ? 0.0 : found->second;
    };
    const double query = median("BM_QueryDataSet");
    const double raw = median("BM_RawCursor");
    const double sqlite = median("BM_Sqlite");
    const double round = median("BM_SmallRound");
    const double sqliteRound = median("BM_SqliteSmallRound");
    char line[200];
    std::snprintf(line, sizeof line, "query %9.3f ms  raw cursor %9.3f ms  SQLite %9.3f ms\n", query, raw, sqlite);
    out << line;
    if (raw > 0) {
      std::snprintf(line, sizeof line, "dataset layer over the raw cursor: %+.1f %% (goal: below +30 %%)\n",
                    (query / raw - 1.0) * 100.0);
      out << line;
    }
    if (sqlite > 0) {
      std::snprintf(line, sizeof line, "query / SQLite %6.2f\n", query / sqlite);
      out << line;
    }
    if (round > 0) {
      std::snprintf(line, sizeof line, "small round %8.4f ms each (goal: below 0.3 ms)", round / SmallRounds);
      out << line;
      if (sqliteRound > 0) {
        std::snprintf(line, sizeof line, ", SQLite %8.4f ms, ratio %6.2f", sqliteRound / SmallRounds,
                      round / sqliteRound);
        out << line;
      }
      out << "\n";
    }
  }

 private:
  std::map<std::string, double> Medians;
};

}  // namespace

BENCHMARK(BM_QueryDataSet)->Apply(Runs<50>);
BENCHMARK(BM_RawCursor)->Apply(Runs<50>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_Sqlite)->Apply(Runs<200>);
#endif
BENCHMARK(BM_SmallRound)->Apply(Runs<2>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteSmallRound)->Apply(Runs<20>);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("querydatasetbench");
  Folder = folder.Path;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
#if CARTAVELO_BENCH_SQLITE
  Sqlite.reset();
#endif
  if (Database != nullptr) TBriselEngine::FreeInstance();
  return 0;
}
