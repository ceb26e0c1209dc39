// Rows per second through a table filter: a filter of three to five clauses
// is parsed once and evaluated over one million rows held in memory, read
// through the column-value interface as a cursor supplies them. SQLite runs
// the same condition over the same rows in an in-memory table, so that the
// two figures of one run make a ratio (when SQLite is installed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/MemoryRowSource.h"

using namespace brisel;

namespace {

constexpr std::size_t RowCount = 1'000'000;

// The filters, in the engine's syntax and in SQLite's (LIKE made
// case-sensitive there, as the engine's is).
struct TFilter {
  const char* Engine;
  const char* Sqlite;
};
const TFilter Filters[] = {
    {"Qty > 10 AND Price < 500.5 AND Name LIKE 'A%' AND NOT Flag",
     "qty > 10 AND price < 500.5 AND name LIKE 'A%' AND NOT flag"},
    {"Qty BETWEEN 5 AND 25 AND Name >= 'B' AND Price * Qty >= 1000",
     "qty BETWEEN 5 AND 25 AND name >= 'B' AND price * qty >= 1000"},
    {"UPPER(Name) = 'CITEM42' OR Qty IN (1, 2, 3) OR Price > 990 AND Flag OR Name IS NULL AND Qty < 0",
     "upper(name) = 'CITEM42' OR qty IN (1, 2, 3) OR price > 990 AND flag OR name IS NULL AND qty < 0"},
};

struct TRow {
  std::string Name;  // empty: NULL
  std::int32_t Qty;
  std::int64_t Price;  // ten-thousandths
  bool Flag;
};

// One fixed pseudo-random table.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Table = [] {
    std::vector<TRow> Rows(RowCount);
    std::uint32_t Seed = 2024;
    auto Next = [&Seed] {
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 16) & 0x7FFF;
    };
    for (TRow& Row : Rows) {
      if (Next() % 20 != 0) {
        Row.Name = std::string(1, static_cast<char>('A' + Next() % 6)) + "item" + std::to_string(Next() % 100);
      }
      Row.Qty = static_cast<std::int32_t>(Next() % 40) - 5;
      Row.Price = static_cast<std::int64_t>(Next() % 100000) * 100;
      Row.Flag = Next() % 3 == 0;
    }
    return Rows;
  }();
  return Table;
}

TMemoryRowSource& Source() {
  static TMemoryRowSource* const Table = [] {
    auto* Source = new TMemoryRowSource("Items", {{"Name", TDataType::String, TSubType::None, 31},
                                                  {"Qty", TDataType::Integer},
                                                  {"Price", TDataType::Bcd, TSubType::None, 0, 2},
                                                  {"Flag", TDataType::Boolean}});
    Source->Reserve(RowCount);
    for (const TRow& Row : Rows()) {
      const std::size_t R = Source->AddRow();
      if (!Row.Name.empty()) Source->SetText(R, 0, Row.Name);
      Source->SetInteger(R, 1, Row.Qty);
      Source->SetCurrency(R, 2, Row.Price);
      Source->SetInteger(R, 3, Row.Flag);
    }
    return Source;
  }();
  return *Table;
}

std::unique_ptr<TExpToken> ParseFilter(const char* Text) {
  TExpressionParser Parser;
  Parser.SetText(Text, 1, 1);
  Parser.NextToken();
  auto Tree = Parser.ParseExpression(ParseFlags::Predicates);
  if (Parser.GetTokenKind() != TokenKinds::End) throw std::runtime_error("filter text left over");
  return Tree;
}

void BM_FilterEval(benchmark::State& state) {
  TMemoryRowSource& Table = Source();
  auto Filter = ParseFilter(Filters[state.range(0)].Engine);
  TEvaluationContext Context{.Columns = &Table};
  std::int64_t Matches = 0;
  for (auto _ : state) {
    Matches = 0;
    for (std::size_t Row = 0; Row < RowCount; ++Row) {
      Context.RecordContext = Table.Record(Row);
      Matches += EvaluateCondition(*Filter, Context) ? 1 : 0;
    }
    benchmark::DoNotOptimize(Matches);
  }
  state.counters["matches"] = static_cast<double>(Matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RowCount));
}

}  // namespace

#if CARTAVELO_BENCH_SQLITE
#include <sqlite3.h>

namespace {

struct TSqliteDeleter {
  void operator()(sqlite3* Db) const { sqlite3_close(Db); }
  void operator()(sqlite3_stmt* Statement) const { sqlite3_finalize(Statement); }
};

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
}

sqlite3* SqliteTable() {
  static sqlite3* const Db = [] {
    sqlite3* Raw = nullptr;
    if (sqlite3_open(":memory:", &Raw) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
    Check(sqlite3_exec(Raw, "CREATE TABLE items(name TEXT, qty INTEGER, price NUMERIC, flag INTEGER);"
                            "PRAGMA case_sensitive_like = ON; BEGIN;",
                       nullptr, nullptr, nullptr),
          Raw);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(Raw, "INSERT INTO items VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), Raw);
    std::unique_ptr<sqlite3_stmt, TSqliteDeleter> Guard(Insert);
    for (const TRow& Row : Rows()) {
      if (Row.Name.empty()) {
        sqlite3_bind_null(Insert, 1);
      } else {
        sqlite3_bind_text(Insert, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_TRANSIENT);
      }
      sqlite3_bind_int(Insert, 2, Row.Qty);
      sqlite3_bind_double(Insert, 3, static_cast<double>(Row.Price) / 10000.0);
      sqlite3_bind_int(Insert, 4, Row.Flag ? 1 : 0);
      Check(sqlite3_step(Insert), Raw);
      sqlite3_reset(Insert);
    }
    Check(sqlite3_exec(Raw, "COMMIT;", nullptr, nullptr, nullptr), Raw);
    return Raw;
  }();
  return Db;
}

void BM_FilterEvalSqlite(benchmark::State& state) {
  sqlite3* Db = SqliteTable();
  const std::string Query = std::string("SELECT count(*) FROM items WHERE ") + Filters[state.range(0)].Sqlite;
  sqlite3_stmt* Raw = nullptr;
  Check(sqlite3_prepare_v2(Db, Query.c_str(), -1, &Raw, nullptr), Db);
  std::unique_ptr<sqlite3_stmt, TSqliteDeleter> Statement(Raw);
  std::int64_t Matches = 0;
  for (auto _ : state) {
    Check(sqlite3_step(Raw), Db);
    Matches = sqlite3_column_int64(Raw, 0);
    sqlite3_reset(Raw);
    benchmark::DoNotOptimize(Matches);
  }
  state.counters["matches"] = static_cast<double>(Matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RowCount));
}

}  // namespace

BENCHMARK(BM_FilterEvalSqlite)->ArgName("filter")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_FilterEval)->ArgName("filter")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
