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

// Both tables get this many rows, and both benchmarks multiply their iterations by it for the
// rows-per-second figure, so one constant keeps the two rates comparable.
constexpr std::size_t RowCount = 1'000'000;

// The filters, in the engine's syntax and in SQLite's (LIKE made
// case-sensitive there, as the engine's is).
struct TFilter {
  // Engine and Sqlite have to state one condition; when a filter is edited on one side only, the
  // two "matches" counters drift apart and the ratio means nothing.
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
  // Built on the first call and kept, so the engine's table and SQLite's are filled from identical
  // rows.
  static const std::vector<TRow> table = [] {
    std::vector<TRow> rows(RowCount);
    std::uint32_t seed = 2024;
    auto next = [&seed] {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From seed 2024 the
      // state becomes 131874305, and its upper bits give a first draw of 2012.
      seed = seed * 1103515245u + 12345u;
      // Takes bits 16 to 30, a value from 0 to 32767, because the low bits of such a generator
      // repeat after short cycles.
      return (seed >> 16) & 0x7FFF;
    };
    for (TRow& row : rows) {
      // About one row in twenty keeps an empty name, which both loaders treat as NULL. The first
      // draw, 2012, leaves 12, so the first row is named.
      if (next() % 20 != 0) {
        row.Name = std::string(1, static_cast<char>('A' + next() % 6)) + "item" + std::to_string(next() % 100);
      }
      // Gives -5 to 34, so that the filters' quantity tests, Qty < 0 included, both pass and fail.
      // A draw of 57 leaves 17 and becomes 12.
      row.Qty = static_cast<std::int32_t>(next() % 40) - 5;
      row.Price = static_cast<std::int64_t>(next() % 100000) * 100;
      row.Flag = next() % 3 == 0;
    }
    return rows;
  }();
  return table;
}

TMemoryRowSource& Source() {
  // Held by a pointer that is not deleted, so the million rows stay valid until the process ends
  // and no time goes into tearing them down.
  static TMemoryRowSource* const table = [] {
    auto* source = new TMemoryRowSource("Items", {{"Name", TDataType::String, TSubType::None, 31},
                                                  {"Qty", TDataType::Integer},
                                                  {"Price", TDataType::Bcd, TSubType::None, 0, 2},
                                                  {"Flag", TDataType::Boolean}});
    source->Reserve(RowCount);
    for (const TRow& row : Rows()) {
      const std::size_t r = source->AddRow();
      if (!row.Name.empty()) source->SetText(r, 0, row.Name);
      source->SetInteger(r, 1, row.Qty);
      source->SetCurrency(r, 2, row.Price);
      source->SetInteger(r, 3, row.Flag);
    }
    return source;
  }();
  return *table;
}

// Turns one whole filter text into a tree owned by the caller. NextToken reads the first token
// before ParseExpression starts.
std::unique_ptr<TExpToken> ParseFilter(const char* text) {
  TExpressionParser parser;
  parser.SetText(text, 1, 1);
  parser.NextToken();
  auto tree = parser.ParseExpression(ParseFlags::Predicates);
  // Tokens after a complete expression mean only part of the text was parsed; timing that shorter
  // condition would give a wrong comparison, so it throws.
  if (parser.GetTokenKind() != TokenKinds::End) throw std::runtime_error("filter text left over");
  return tree;
}

// The table is built and the filter parsed before the timed loop, leaving only row selection and
// evaluation to be measured.
void BM_FilterEval(benchmark::State& state) {
  TMemoryRowSource& table = Source();
  auto filter = ParseFilter(Filters[state.range(0)].Engine);
  TEvaluationContext context{.Columns = &table};
  std::int64_t matches = 0;
  for (auto _ : state) {
    // Starts again for each pass, so the counter reports the matches of one pass however many
    // iterations run.
    matches = 0;
    for (std::size_t row = 0; row < RowCount; ++row) {
      // The tree and context are reused; only the record changes from row to row.
      context.RecordContext = table.Record(row);
      matches += EvaluateCondition(*filter, context) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RowCount));
}

}  // namespace

#if CARTAVELO_BENCH_SQLITE
#include <sqlite3.h>

namespace {

struct TSqliteDeleter {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

void Check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* SqliteTable() {
  static sqlite3* const db = [] {
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
    Check(sqlite3_exec(raw,
                       "CREATE TABLE items(name TEXT, qty INTEGER, price NUMERIC, flag INTEGER);"
                       "PRAGMA case_sensitive_like = ON; BEGIN;",
                       nullptr, nullptr, nullptr),
          raw);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(raw, "INSERT INTO items VALUES(?, ?, ?, ?)", -1, &insert, nullptr), raw);
    std::unique_ptr<sqlite3_stmt, TSqliteDeleter> guard(insert);
    for (const TRow& row : Rows()) {
      if (row.Name.empty()) {
        sqlite3_bind_null(insert, 1);
      } else {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
        sqlite3_bind_text(insert, 1, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
      }
      sqlite3_bind_int(insert, 2, row.Qty);
      // Converts ten-thousandths to units: 2500000 becomes 250.0.
      sqlite3_bind_double(insert, 3, static_cast<double>(row.Price) / 10000.0);
      sqlite3_bind_int(insert, 4, row.Flag ? 1 : 0);
      Check(sqlite3_step(insert), raw);
      // A stepped statement must be reset before its parameters can be bound again for the next
      // row.
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr), raw);
    return raw;
  }();
  return db;
}

void BM_FilterEvalSqlite(benchmark::State& state) {
  sqlite3* db = SqliteTable();
  const std::string query = std::string("SELECT count(*) FROM items WHERE ") + Filters[state.range(0)].Sqlite;
  sqlite3_stmt* raw = nullptr;
  // Prepared once outside the loop, as the engine's filter is parsed once.
  Check(sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr), db);
  std::unique_ptr<sqlite3_stmt, TSqliteDeleter> statement(raw);
  std::int64_t matches = 0;
  for (auto _ : state) {
    Check(sqlite3_step(raw), db);
    // count(*) yields a single row, and its value has to be read before the reset ends that row.
    matches = sqlite3_column_int64(raw, 0);
    // Without the reset the next step would move past the only row instead of running the query
    // again.
    sqlite3_reset(raw);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RowCount));
}

}  // namespace

BENCHMARK(BM_FilterEvalSqlite)->ArgName("filter")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

// The range 0 to 2 indexes Filters; another filter needs a wider range here and in SQLite's
// registration.
BENCHMARK(BM_FilterEval)->ArgName("filter")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
