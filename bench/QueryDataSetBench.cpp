// Reading a SELECT's rows three ways, in the same run, on the same rows:
// through the query component (the dataset layer: Open, First/Next,
// FieldByName values), through the same statement's raw result cursor
// (TQueryStatement::Execute, then GetNextRecord and GetField), and through
// SQLite's step loop. The dataset layer's cost is the first line over the
// second; the goal is less than 30 % over the raw cursor.
//
// The tables: Rows, 10,000 rows of ID integer (primary), K integer
// (scattered) and Name string(20), and Many, 30,000 rows of the same. The
// engine lines run one prepared statement "SELECT ID, K, Name FROM <table>"
// per iteration (a canned result, no live result asked for) and read every
// column of every row; SQLite steps through the same statement and reads
// the same columns. The lines of Many end in "PastCache".
//
// Caches (AppBenchSupport.h): each side's own default, or with
// CARTAVELO_BENCH_CACHE_MB set the same megabytes on both sides. By default
// a private result filled again may keep 2 MB of cached blocks (from the
// second run of the prepared statement on), each record buffer counted as
// its bytes and its record object: the result of Rows keeps 31 pages of its
// primary index (0.13 MB, more than an index cache's own 64 KB) and all its
// 10,000 records, just within its cache (room for about 10,200); the result
// of Many, three times that, is well past it. Past its cache a result goes out to its file at every fill
// and is read back from there, as a user's result of tens of thousands of
// rows is (SQLite's 2 MB still hold the whole table, about 1 MB). The
// tables themselves are read through their own 32 KB of records and 64 KB
// of index pages (read in record order, their records come from runs read
// ahead into one piece of memory, not from a cached buffer each: the first
// as many as the records' cache would read ahead, each next one twice the
// last, up to 256 KB: TBufferedFile::GetRunImage). The rows are written and
// committed before the timing, so durability plays no part (SQLite runs
// with synchronous=OFF). Every line's label names both.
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

#include "bench/AppBenchSupport.h"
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

// A table of the run: its name on both sides and its rows.
struct TRowTable {
  const char* Name;
  std::int32_t Rows;
  // The label's note of where the engine's result stands to its cache.
  const char* ResultNote;
};
// Just past the 2 MB a private result keeps cached by default.
constexpr TRowTable Rows{"Rows", 10'000, "; the result just within its cache"};
// Three times that: the result spills past its cache and is read back.
constexpr TRowTable Many{"Many", 30'000, "; the result past its cache"};

std::string Folder;
TBriselDatabase* Database = nullptr;

std::int32_t KOf(std::int32_t id) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(id) * 2654435761u) % 100'000u);
}
std::string NameOf(std::int32_t id) { return "Name " + std::to_string(id); }

std::string SelectText(const TRowTable& table) { return std::string("SELECT ID, K, Name FROM ") + table.Name; }

// What every line runs under: nothing is written while timed.
std::string LabelOf(const TRowTable& table) { return RunLabel("read only") + table.ResultNote; }

// The engine's side: the components' engine, its default session and one
// database on the folder, with both tables filled through a prepared INSERT.
void SetUpEngine() {
  if (Database != nullptr) return;
  Database = OpenBenchDatabase(Folder);
  for (const TRowTable* table : {&Rows, &Many}) {
    Database->Execute(std::string("CREATE TABLE ") + table->Name +
                      " (ID INTEGER, K INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    TBriselQuery insert;
    insert.SetDatabaseName("Bench");
    insert.SetSQL(std::string("INSERT INTO ") + table->Name + " VALUES (:ID, :K, :Name)");
    insert.PrepareStatement();
    Database->StartTransaction();
    for (std::int32_t id = 1; id <= table->Rows; ++id) {
      insert.ParamByName("ID")->SetAsInteger(id);
      insert.ParamByName("K")->SetAsInteger(KOf(id));
      insert.ParamByName("Name")->SetAsString(NameOf(id));
      insert.ExecuteStatement();
    }
    Database->Commit();
    insert.UnprepareStatement();
  }
}

// One timed pass of the query line: open, read every column of every row,
// close. Kept out of line so a profiler can collect this alone
// (valgrind --toggle-collect='*ReadQueryOnce*').
[[gnu::noinline]] std::int32_t ReadQueryOnce(TBriselQuery& query, std::int64_t& sum) {
  std::int32_t rows = 0;
  query.Open();
  TField* id = query.FieldByName("ID");
  TField* k = query.FieldByName("K");
  TField* name = query.FieldByName("Name");
  for (query.First(); !query.Eof(); query.Next()) {
    sum += id->AsInteger() + k->AsInteger() + static_cast<std::int64_t>(name->AsString().size());
    ++rows;
  }
  query.Close();
  return rows;
}

void QueryLine(benchmark::State& state, const TRowTable& table) {
  SetUpEngine();
  TBriselQuery query;
  query.SetDatabaseName("Bench");
  query.SetSQL(SelectText(table));
  query.PrepareStatement();
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (auto _ : state) rows = ReadQueryOnce(query, sum);
  if (rows != table.Rows) Stop("the query read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
  state.SetLabel(LabelOf(table));
}

void RawCursorLine(benchmark::State& state, const TRowTable& table) {
  SetUpEngine();
  TQueryStatement statement(*Database->DataDirectory());
  statement.Prepare(SelectText(table), 1, 1);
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
  if (rows != table.Rows) Stop("the raw cursor read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
  state.SetLabel(LabelOf(table));
}

void BM_QueryDataSet(benchmark::State& state) { QueryLine(state, Rows); }
void BM_RawCursor(benchmark::State& state) { RawCursorLine(state, Rows); }
void BM_QueryDataSetPastCache(benchmark::State& state) { QueryLine(state, Many); }
void BM_RawCursorPastCache(benchmark::State& state) { RawCursorLine(state, Many); }

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite = std::make_unique<TSqliteFile>(Folder + "rows.sqlite", false, EqualCacheBytes());
  for (const TRowTable* table : {&Rows, &Many}) {
    Sqlite->Exec(std::string("create table ") + table->Name + " (id integer primary key, k integer, name varchar(20))");
    Sqlite->Exec("begin");
    {
      TStatement insert(Sqlite->Db, (std::string("insert into ") + table->Name + " values (?, ?, ?)").c_str());
      for (std::int32_t id = 1; id <= table->Rows; ++id) {
        const std::string name = NameOf(id);
        sqlite3_bind_int(*insert, 1, id);
        sqlite3_bind_int(*insert, 2, KOf(id));
        sqlite3_bind_text(*insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        insert.Run();
      }
    }
    Sqlite->Exec("commit");
  }
}

void SqliteLine(benchmark::State& state, const TRowTable& table) {
  SetUpSqlite();
  TStatement select(Sqlite->Db, (std::string("select id, k, name from ") + table.Name).c_str());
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
  if (rows != table.Rows) Stop("SQLite read " + std::to_string(rows) + " rows");
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = rows;
  state.SetLabel(LabelOf(table));
}

void BM_Sqlite(benchmark::State& state) { SqliteLine(state, Rows); }
void BM_SqlitePastCache(benchmark::State& state) { SqliteLine(state, Many); }
#endif

// The console table, then the medians and the dataset layer's ratios, a
// line for each table.
class TRatioReporter : public TMedianReporter {
 protected:
  void Summarize(std::ostream& out) override {
    for (const char* suffix : {"", "PastCache"}) {
      const std::string tail(suffix);
      const double query = Median("BM_QueryDataSet" + tail);
      const double raw = Median("BM_RawCursor" + tail);
      const double sqlite = Median("BM_Sqlite" + tail);
      if (query <= 0 && raw <= 0 && sqlite <= 0) continue;
      char line[200];
      std::snprintf(line, sizeof line, "%-10s query %9.3f ms  raw cursor %9.3f ms  SQLite %9.3f ms\n",
                    tail.empty() ? "Rows" : "Many", query, raw, sqlite);
      out << line;
      if (query > 0 && raw > 0) {
        std::snprintf(line, sizeof line,
                      "           dataset layer over the raw cursor: %+.1f %% (goal: below +30 %%)\n",
                      (query / raw - 1.0) * 100.0);
        out << line;
      }
      if (sqlite > 0) {
        std::snprintf(line, sizeof line, "           query / SQLite %6.2f  raw cursor / SQLite %6.2f\n", query / sqlite,
                      raw / sqlite);
        out << line;
      }
    }
  }
};

}  // namespace

BENCHMARK(BM_QueryDataSet)->Apply(Runs<50>);
BENCHMARK(BM_RawCursor)->Apply(Runs<50>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_Sqlite)->Apply(Runs<200>);
#endif
BENCHMARK(BM_QueryDataSetPastCache)->Apply(Runs<20>);
BENCHMARK(BM_RawCursorPastCache)->Apply(Runs<20>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqlitePastCache)->Apply(Runs<60>);
#endif

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunInFolder(argc, argv, "querydatasetbench", Folder, &reporter, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    if (Database != nullptr) TBriselEngine::FreeInstance();
  });
}
