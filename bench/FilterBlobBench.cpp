// Filters on a table of a million rows and a 10 MB BLOB written and read
// back, through the table cursor against SQLite, in the same run, on the
// same data, both on disk files in a folder of the benchmark's own.
//
// Filters. The table: 1,000,000 rows of ID integer (1..1,000,000, unique),
// Grp integer (100 values), Code integer (1,000 values), Name text of 9
// characters (a 20-character field in the engine), Amount floating point;
// Grp and Code are scattered by two different hashes of the ID, so they are
// independent of each other and of the ID. Indexes on each side: ID
// (the engine's primary index, unique), Grp and Code. Each side builds its
// table once per process, inserting in ID order with a transaction per
// 10,000 rows (untimed; the set-up times go to stderr), and every filter
// line reuses it. The condition is (Grp = 3 OR Grp = 7) AND Code >= 900,
// about 2,000 rows; the set-up counts it on every side and in the rows
// generated, and the run stops when any count differs.
//   EngineFilterIndexed  the condition as written, which the Grp and Code
//       indexes could serve: AddFilter with cost estimation, ActivateFilter,
//       GetRecordCount, DropFilter per iteration. The "level" counter is
//       the filter's optimisation level after activation (0: the set was
//       built by evaluating every record).
//   EngineFilterScan     the same condition with every column written as
//       "Grp + 0", which no index can serve; the same calls.
//   SqliteFilterIndexed  SELECT COUNT(*) with the condition as written,
//       one prepared statement stepped per iteration; the plan SQLite
//       chose goes to stderr.
//   SqliteFilterScan     the "grp + 0" form, which keeps SQLite off its
//       indexes too: a full table scan.
// The engine's cursor is shared (not exclusive), so the filter takes the
// table's read lock; the session's change detection is the default. SQLite
// is a rowid table with id INTEGER NOT NULL UNIQUE (not the rowid alias, so
// the row lives apart from every index, like the engine's record) in the
// normal locking mode, no ANALYZE.
//
// BLOBs. A 10 MB value of text-like bytes (words drawn at random from a
// list of a few hundred, which compresses to about a third), the same
// bytes on both sides. The engine: a table of ID integer (primary, unique)
// and Data, a binary BLOB field; the argument "zlevel" is the field's
// compression (0 stored plain, 1 and 6 compressed at that level) and
// "block" the table's BLOB block size (512, the default, and 8192).
//   EngineBlobWrite  StartTransaction, InitRecordDefaults, the ID,
//       OpenBlob read-write, PutBlob of the whole value, AppendRecord (which
//       writes the BLOB's chain), FreeBlob, Commit: a new record per
//       iteration, after one untimed write (the first write of a run
//       takes its memory from the system). The "storedMB" counter is what
//       one BLOB adds to the table's files.
//   EngineBlobRead   FindKey of the record by ID, OpenBlob read-only (which
//       loads and, compressed, expands the chain), GetBlobSize, GetBlob of
//       the whole value into a buffer, FreeBlob. One untimed read comes
//       first, on both sides; the bytes are compared once after the timing.
// SQLite: a rowid table b(id INTEGER PRIMARY KEY, data BLOB).
//   SqliteBlobWrite/incremental:0  INSERT with the value bound by
//       sqlite3_bind_blob (SQLITE_STATIC), each its own transaction.
//   SqliteBlobWrite/incremental:1  INSERT of zeroblob(size), then
//       sqlite3_blob_open and one sqlite3_blob_write of the whole value,
//       inside one transaction per value.
//   Each after one untimed write, as the engine's.
//   SqliteBlobRead/incremental:0   SELECT data WHERE id = ?,
//       sqlite3_column_blob copied into a buffer.
//   SqliteBlobRead/incremental:1   sqlite3_blob_open on the rowid and one
//       sqlite3_blob_read of the whole value into a buffer.
//
// Durability: an engine transaction commits through the database's commit
// journal (before-image written and fsynced, tables written and fsynced,
// journal emptied and fsynced), so SQLite runs with its durable rollback
// journal: journal_mode=TRUNCATE, synchronous=FULL, 4096-byte pages.
//
// Caches, equal on both sides and each holding everything it reads, so the
// reads measure each side's own code, not the disk: for the filters 1 GB
// (the engine's record buffers and its index pages each, SQLite's pages),
// for the BLOBs 256 MB (the engine's BLOB blocks, SQLite's pages). Every
// line's label names its cache and durability. The BLOB tables live in a
// database (a folder) of their own, so that their transactions do not
// take in the million-row table.
//
// Every line runs three times with a fixed number of iterations and shows
// the mean, median and spread of the three: the machine is shared, and
// the median is the figure to compare. The whole run takes about a
// minute and a half, half of it the two million-row set-ups.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/filters/CursorFilters.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t RowCount = 1'000'000;
constexpr std::int32_t BatchSize = 10'000;
constexpr std::int32_t GroupCount = 100;
constexpr std::int32_t CodeCount = 1'000;
constexpr std::uint16_t NameSize = 20;
constexpr std::int32_t PageSize = 4096;
constexpr std::int32_t BlobSize = 10 * 1024 * 1024;
constexpr std::int32_t FilterCacheBytes = 1024 * 1024 * 1024;
constexpr std::int32_t BlobCacheBytes = 256 * 1024 * 1024;

// The caches and durability of the filter lines, for their labels.
constexpr const char* FilterLabel = "1 GB each; read only";

// The condition in the engine's syntax, once so that indexes could serve
// it and once so that none can; SQLite's statements for the same.
constexpr const char* IndexedFilter = "(Grp = 3 OR Grp = 7) AND Code >= 900";
constexpr const char* ScanFilter = "(Grp + 0 = 3 OR Grp + 0 = 7) AND Code + 0 >= 900";
constexpr const char* IndexedCount = "SELECT COUNT(*) FROM t WHERE (grp = 3 OR grp = 7) AND code >= 900";
constexpr const char* ScanCount = "SELECT COUNT(*) FROM t WHERE (grp + 0 = 3 OR grp + 0 = 7) AND code + 0 >= 900";

std::string Folder;

// --- the rows

struct TRow {
  std::int32_t Id = 0;
  std::int32_t Grp = 0;
  std::int32_t Code = 0;
  std::string Name;
  double Amount = 0;
};

TRow RowOf(std::int32_t id) {
  const auto key = static_cast<std::uint32_t>(id);
  char name[16];
  std::snprintf(name, sizeof name, "N%08u", Mix(key ^ 0xA5A5A5A5u) % 100'000'000u);
  return {id, static_cast<std::int32_t>(Mix(key) % GroupCount),
          static_cast<std::int32_t>(Mix(key + 0x9E3779B9u) % CodeCount), name, id * 0.25};
}

// The rows that pass the condition, counted from the generated rows.
std::int32_t ExpectedCount() {
  std::int32_t count = 0;
  for (std::int32_t id = 1; id <= RowCount; ++id) {
    const TRow row = RowOf(id);
    if ((row.Grp == 3 || row.Grp == 7) && row.Code >= 900) ++count;
  }
  return count;
}

// Text-like bytes: words drawn at random from a list of a few hundred,
// each written out of letters, so the value compresses but not to nothing.
const std::vector<std::uint8_t>& BlobValue() {
  static const std::vector<std::uint8_t> value = [] {
    std::mt19937 random(777);
    std::vector<std::string> words(400);
    for (auto& word : words) {
      const std::size_t length = 2 + random() % 9;
      for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + random() % 26);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(BlobSize);
    while (bytes.size() < static_cast<std::size_t>(BlobSize)) {
      const std::string& word = words[random() % words.size()];
      bytes.insert(bytes.end(), word.begin(), word.end());
      bytes.push_back(random() % 12 == 0 ? '\n' : ' ');
    }
    bytes.resize(BlobSize);
    return bytes;
  }();
  return value;
}

// --- the engine

std::unique_ptr<TEngineDatabase> Database;

TEngineDatabase& EngineDatabase() {
  if (!Database)
    Database = std::make_unique<TEngineDatabase>(Folder, TCacheLimits{.DataBytes = FilterCacheBytes,
                                                                      .DataBuffers = 2 * RowCount,
                                                                      .IndexBytes = FilterCacheBytes,
                                                                      .IndexBuffers = FilterCacheBytes / PageSize,
                                                                      .BlobBytes = BlobCacheBytes,
                                                                      .BlobBuffers = 1 << 20});
  return *Database;
}

class TEngineFilterTable {
 public:
  TEngineFilterTable() {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("Grp", TDataType::Integer, 0, 2, offset),
                     Field("Code", TDataType::Integer, 0, 3, offset),
                     Field("Name", TDataType::String, NameSize, 4, offset),
                     Field("Amount", TDataType::Float, 0, 5, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    params.SecondaryIndexes = {IndexOn(params.Fields[1], "ByGrp", false), IndexOn(params.Fields[2], "ByCode", false)};
    params.IndexPageSize = PageSize;
    Cursor = CreateSharedCursor(*EngineDatabase().Directory, "Rows", params);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Cursor->GetRecordSize()), 0);
    TDataDirectory& directory = Cursor->Directory();
    for (std::int32_t first = 1; first <= RowCount; first += BatchSize) {
      directory.StartTransaction(false, {});
      for (std::int32_t id = first; id < first + BatchSize; ++id) {
        const TRow row = RowOf(id);
        Cursor->InitRecordDefaults(record);
        PutInteger(*Cursor, 1, record, row.Id);
        PutInteger(*Cursor, 2, record, row.Grp);
        PutInteger(*Cursor, 3, record, row.Code);
        PutText(*Cursor, 4, record, row.Name, NameSize);
        PutFloat(*Cursor, 5, record, row.Amount);
        Cursor->AppendRecord(record, {.ComputeHash = true});
      }
      directory.Commit({});
    }
  }

  // The records passing text; level: the filter's optimisation level once
  // active.
  std::int32_t Count(const char* text, std::uint8_t& level) {
    TFilter& filter = Cursor->AddFilter(nullptr, text, {}, nullptr, {.EstimateCosts = true});
    Cursor->ActivateFilter(&filter);
    const std::int32_t count = Cursor->GetRecordCount();
    level = filter.OptimizeLevel;
    Cursor->DropFilter(&filter, false);
    return count;
  }

 private:
  std::unique_ptr<TDataCursor> Cursor;
};

#if CARTAVELO_BENCH_SQLITE
class TSqliteFilterTable {
 public:
  TSqliteFilterTable() : Sqlite(Folder + "rows.db", true, FilterCacheBytes) {
    Sqlite.Exec(
        "CREATE TABLE t(id INTEGER NOT NULL UNIQUE, grp INTEGER NOT NULL, code INTEGER NOT NULL, name TEXT NOT NULL,"
        " amount REAL NOT NULL);"
        "CREATE INDEX t_grp ON t(grp); CREATE INDEX t_code ON t(code);");
    TStatement insert(Sqlite.Db, "INSERT INTO t(id, grp, code, name, amount) VALUES(?, ?, ?, ?, ?)");
    for (std::int32_t first = 1; first <= RowCount; first += BatchSize) {
      Sqlite.Exec("BEGIN");
      for (std::int32_t id = first; id < first + BatchSize; ++id) {
        const TRow row = RowOf(id);
        sqlite3_bind_int(*insert, 1, row.Id);
        sqlite3_bind_int(*insert, 2, row.Grp);
        sqlite3_bind_int(*insert, 3, row.Code);
        sqlite3_bind_text(*insert, 4, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(*insert, 5, row.Amount);
        insert.Run();
      }
      Sqlite.Exec("COMMIT");
    }
  }

  std::int32_t Count(const char* sql) { return static_cast<std::int32_t>(Sqlite.Integer(sql)); }

  // What EXPLAIN QUERY PLAN says of sql, one step a line.
  std::string Plan(const char* sql) {
    TStatement explain(Sqlite.Db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
    std::string plan;
    while (explain.Step())
      plan += std::string("  ") + reinterpret_cast<const char*>(sqlite3_column_text(*explain, 3)) + "\n";
    return plan;
  }

 private:
  TSqliteFile Sqlite;
};
#endif

// Both sides' filter tables, built on first use; every count is checked
// against the generated rows once, and the run stops when one differs.
struct TFilterTables {
  std::unique_ptr<TEngineFilterTable> Engine;
#if CARTAVELO_BENCH_SQLITE
  std::unique_ptr<TSqliteFilterTable> Sqlite;
#endif
  std::int32_t Expected = 0;
};

std::unique_ptr<TFilterTables> Tables;

void CheckCount(const char* side, std::int32_t count, std::int32_t expected) {
  if (count == expected) return;
  std::fprintf(stderr, "%s counts %d rows, the generated rows %d: the run stops\n", side, count, expected);
  std::exit(2);
}

TFilterTables& FilterTables() {
  if (Tables) return *Tables;
  Tables = std::make_unique<TFilterTables>();
  Tables->Expected = ExpectedCount();
  auto start = std::chrono::steady_clock::now();
  Tables->Engine = std::make_unique<TEngineFilterTable>();
  std::fprintf(stderr, "engine: %d rows inserted in %.1f s\n", RowCount, SecondsSince(start));
  std::uint8_t level = 0;
  CheckCount("the engine's indexed filter", Tables->Engine->Count(IndexedFilter, level), Tables->Expected);
  CheckCount("the engine's scanning filter", Tables->Engine->Count(ScanFilter, level), Tables->Expected);
#if CARTAVELO_BENCH_SQLITE
  start = std::chrono::steady_clock::now();
  Tables->Sqlite = std::make_unique<TSqliteFilterTable>();
  std::fprintf(stderr, "SQLite: %d rows inserted in %.1f s\n", RowCount, SecondsSince(start));
  CheckCount("SQLite's indexed count", Tables->Sqlite->Count(IndexedCount), Tables->Expected);
  CheckCount("SQLite's scanning count", Tables->Sqlite->Count(ScanCount), Tables->Expected);
  std::fprintf(stderr, "SQLite's plan, as written:\n%sSQLite's plan, + 0:\n%s",
               Tables->Sqlite->Plan(IndexedCount).c_str(), Tables->Sqlite->Plan(ScanCount).c_str());
#endif
  std::fprintf(stderr, "%d rows pass the condition\n", Tables->Expected);
  return *Tables;
}

void EngineFilter(benchmark::State& state, const char* text) {
  TFilterTables& tables = FilterTables();
  std::uint8_t level = 0;
  for (auto _ : state) {
    const std::int32_t count = tables.Engine->Count(text, level);
    if (count != tables.Expected) state.SkipWithError(("counted " + std::to_string(count)).c_str());
  }
  state.counters["level"] = level;
  state.counters["rows"] = tables.Expected;
  state.SetLabel(FilterLabel);
}

void BM_EngineFilterIndexed(benchmark::State& state) { EngineFilter(state, IndexedFilter); }
void BM_EngineFilterScan(benchmark::State& state) { EngineFilter(state, ScanFilter); }

// A table of ID and one BLOB field, in the BLOB database.
class TEngineBlobTable {
 public:
  TEngineBlobTable(std::string name, std::uint8_t compression, std::int32_t blockSize) : Name(std::move(name)) {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("Data", TDataType::Blob, 0, 2, offset)};
    params.Fields[1].Compression = compression;
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    params.IndexPageSize = PageSize;
    params.BlobBlockSize = blockSize;
    Cursor = CreateSharedCursor(BlobDirectory(), Name, params);
    Record.assign(static_cast<std::size_t>(Cursor->GetRecordSize()), 0);
  }
  ~TEngineBlobTable() {
    Cursor.reset();
    RemoveEngineTable(Folder + "blobs/", Name);
  }
  TEngineBlobTable(const TEngineBlobTable&) = delete;
  TEngineBlobTable& operator=(const TEngineBlobTable&) = delete;

  // A new record with value as its BLOB, in a transaction of its own.
  void Insert(std::int32_t id, const std::vector<std::uint8_t>& value) {
    TDataDirectory& directory = Cursor->Directory();
    directory.StartTransaction(false, {});
    Cursor->InitRecordDefaults(Record);
    PutInteger(*Cursor, 1, Record, id);
    Cursor->OpenBlob(2, Record, {}, TCursorBlobs::ReadWriteMode);
    Cursor->PutBlob(2, Record, false, value, 0);
    Cursor->AppendRecord(Record, {.ComputeHash = true});
    Cursor->FreeBlob(2, Record, false, false);
    directory.Commit({});
  }

  // The whole BLOB of record id into value; false when there is no such
  // record or the BLOB is of another size.
  bool Read(std::int32_t id, std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> key(Record.size(), 0);
    PutInteger(*Cursor, 1, key, id);
    if (!Cursor->FindKey(false, key.data(), Record, 1, false, 0)) return false;
    Cursor->OpenBlob(2, Record, {}, TCursorBlobs::ReadMode);
    const std::int32_t size = Cursor->GetBlobSize(2, Record, false);
    value.resize(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    Cursor->GetBlob(2, Record, false, read, value, 0);
    Cursor->FreeBlob(2, Record, false, false);
    return read == size;
  }

  std::int64_t Bytes() const { return Cursor->GetTableSize(); }

 private:
  static TDataDirectory& BlobDirectory() {
    static TDataDirectory* directory = [] {
      std::filesystem::create_directory(Folder + "blobs");
      return &EngineDatabase().Session->OpenDirectory("Blobs", Folder + "blobs/", false);
    }();
    return *directory;
  }

  std::string Name;
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;
};

std::string BlobTableName(const benchmark::State& state, const char* what) {
  return std::string(what) + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1));
}

void BM_EngineBlobWrite(benchmark::State& state) {
  const auto& value = BlobValue();
  TEngineBlobTable table(BlobTableName(state, "Write"), static_cast<std::uint8_t>(state.range(0)),
                         static_cast<std::int32_t>(state.range(1)));
  // The first write of a run takes its memory from the system; the lines
  // measure the writes after it.
  table.Insert(0, value);
  const std::int64_t before = table.Bytes();
  std::int32_t id = 0;
  for (auto _ : state) table.Insert(++id, value);
  state.counters["storedMB"] = static_cast<double>(table.Bytes() - before) / id / (1024 * 1024);
  state.SetBytesProcessed(state.iterations() * BlobSize);
}

void BM_EngineBlobRead(benchmark::State& state) {
  const auto& value = BlobValue();
  TEngineBlobTable table(BlobTableName(state, "Read"), static_cast<std::uint8_t>(state.range(0)),
                         static_cast<std::int32_t>(state.range(1)));
  table.Insert(1, value);
  std::vector<std::uint8_t> read;
  table.Read(1, read);
  for (auto _ : state)
    if (!table.Read(1, read)) state.SkipWithError("the BLOB was not read whole");
  if (read != value) state.SkipWithError("the BLOB read back differs");
  state.SetBytesProcessed(state.iterations() * BlobSize);
}

}  // namespace

// --- SQLite

#if CARTAVELO_BENCH_SQLITE
namespace {

void SqliteFilter(benchmark::State& state, const char* sql) {
  TFilterTables& tables = FilterTables();
  for (auto _ : state) {
    const std::int32_t count = tables.Sqlite->Count(sql);
    if (count != tables.Expected) state.SkipWithError(("counted " + std::to_string(count)).c_str());
  }
  state.counters["rows"] = tables.Expected;
  state.SetLabel(FilterLabel);
}

void BM_SqliteFilterIndexed(benchmark::State& state) { SqliteFilter(state, IndexedCount); }
void BM_SqliteFilterScan(benchmark::State& state) { SqliteFilter(state, ScanCount); }

class TSqliteBlobTable {
 public:
  explicit TSqliteBlobTable(const std::string& name) : Sqlite(Folder + name + ".db", true, BlobCacheBytes) {
    Sqlite.Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  }

  // incremental: a zeroblob inserted, then written through the BLOB
  // handle, in one transaction; else the value bound to the INSERT.
  void Insert(std::int32_t id, const std::vector<std::uint8_t>& value, bool incremental) {
    if (!incremental) {
      TStatement insert(Sqlite.Db, "INSERT INTO b(id, data) VALUES(?, ?)");
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_blob(*insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      insert.Run();
      return;
    }
    Sqlite.Exec("BEGIN");
    TStatement insert(Sqlite.Db, "INSERT INTO b(id, data) VALUES(?, zeroblob(?))");
    sqlite3_bind_int(*insert, 1, id);
    sqlite3_bind_int(*insert, 2, static_cast<int>(value.size()));
    insert.Run();
    sqlite3_blob* blob = nullptr;
    Check(sqlite3_blob_open(Sqlite.Db, "main", "b", "data", id, 1, &blob), Sqlite.Db);
    Check(sqlite3_blob_write(blob, value.data(), static_cast<int>(value.size()), 0), Sqlite.Db);
    Check(sqlite3_blob_close(blob), Sqlite.Db);
    Sqlite.Exec("COMMIT");
  }

  bool Read(std::int32_t id, std::vector<std::uint8_t>& value, bool incremental) {
    if (!incremental) {
      TStatement select(Sqlite.Db, "SELECT data FROM b WHERE id = ?");
      sqlite3_bind_int(*select, 1, id);
      if (!select.Step()) return false;
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(*select, 0));
      value.assign(bytes, bytes + sqlite3_column_bytes(*select, 0));
      return true;
    }
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(Sqlite.Db, "main", "b", "data", id, 0, &blob) != SQLITE_OK) return false;
    value.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
    const int result = sqlite3_blob_read(blob, value.data(), static_cast<int>(value.size()), 0);
    sqlite3_blob_close(blob);
    return result == SQLITE_OK;
  }

  std::int64_t Bytes() const { return Sqlite.Bytes(); }

 private:
  TSqliteFile Sqlite;
};

void BM_SqliteBlobWrite(benchmark::State& state) {
  const auto& value = BlobValue();
  const bool incremental = state.range(0) != 0;
  TSqliteBlobTable table("write" + std::to_string(state.range(0)));
  table.Insert(0, value, incremental);
  const std::int64_t before = table.Bytes();
  std::int32_t id = 0;
  for (auto _ : state) table.Insert(++id, value, incremental);
  state.counters["storedMB"] = static_cast<double>(table.Bytes() - before) / id / (1024 * 1024);
  state.SetBytesProcessed(state.iterations() * BlobSize);
}

void BM_SqliteBlobRead(benchmark::State& state) {
  const auto& value = BlobValue();
  const bool incremental = state.range(0) != 0;
  TSqliteBlobTable table("read" + std::to_string(state.range(0)));
  table.Insert(1, value, false);
  std::vector<std::uint8_t> read;
  table.Read(1, read, incremental);
  for (auto _ : state)
    if (!table.Read(1, read, incremental)) state.SkipWithError("the BLOB was not read");
  if (read != value) state.SkipWithError("the BLOB read back differs");
  state.SetBytesProcessed(state.iterations() * BlobSize);
}

}  // namespace
#endif

// The lines run in this order: the BLOB lines first, before the million-row
// tables fill the memory, each engine line beside SQLite's.
namespace {}  // namespace

BENCHMARK(BM_EngineBlobWrite)->Apply(Runs<10>)->ArgNames({"zlevel", "block"})->ArgsProduct({{0, 1, 6}, {512, 8192}});
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteBlobWrite)->Apply(Runs<10>)->ArgName("incremental")->Arg(0)->Arg(1);
#endif
BENCHMARK(BM_EngineBlobRead)->Apply(Runs<20>)->ArgNames({"zlevel", "block"})->ArgsProduct({{0, 1, 6}, {512, 8192}});
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteBlobRead)->Apply(Runs<20>)->ArgName("incremental")->Arg(0)->Arg(1);
#endif
BENCHMARK(BM_EngineFilterIndexed)->Apply(Runs<10>);
BENCHMARK(BM_EngineFilterScan)->Apply(Runs<10>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteFilterIndexed)->Apply(Runs<10>);
BENCHMARK(BM_SqliteFilterScan)->Apply(Runs<10>);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("filterblobbench");
  Folder = folder.Path;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Tables.reset();
  Database.reset();
  return 0;
}
