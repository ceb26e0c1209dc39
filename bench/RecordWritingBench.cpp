// Whole records through the table cursor against SQLite, in the same run,
// on the same rows, both on disk files in a folder of the benchmark's own.
//
// The table: 100,000 rows of ID integer (unique), Grp integer (100 groups),
// Name text of 9 characters (a 20-character field in the engine),
// Amount floating point, with three indexes on
// each side: ID, Grp and Name. The IDs 1..100,000 are inserted in a
// shuffled order, so every index takes its keys scattered.
//
// The engine: the table's primary index is unique on ID, its secondary
// indexes are on Grp and on Name; 4096-byte index pages. The cursor is
// shared (not exclusive), so every operation goes through the real
// locking path: each change takes its record lock (the transaction holds
// the table), each read its change check. How a read checks is the
// session's change detection, and each reading line runs both ways:
// strict:0 is the default (another process's change is looked for when a
// block must be read from disk, so reads from the cache take no lock),
// strict:1 takes the table read lock and looks at the data header around
// every read, as SQLite does for every statement outside a transaction.
// Rows are written with InitRecordDefaults, PutField and AppendRecord (no
// repositioning, the record hash computed) and read with GetField after
// FindKey or GetNextRecord.
//
// SQLite: a rowid table with id INTEGER NOT NULL UNIQUE (not the rowid
// alias, so that, as in the engine, the row lives apart from every index
// and a lookup by id goes through an index to the row; the rowid is the
// insertion order, like the engine's record numbers), and plain indexes on
// grp and on name; 4096-byte pages, the normal locking mode (a lock per
// statement or transaction, like the shared cursor), prepared statements
// reused for every row. SqliteLookUp runs both ways: oneRead:0 a statement
// (so a lock and a check for other writers) per lookup, oneRead:1 every
// lookup inside one read transaction.
//
// Durability: an engine transaction commits through the database's commit
// journal: the before-image is written and fsynced, the tables are written
// and fsynced, the journal is emptied and fsynced (the session's
// ForceBufferFlush is off, but a journalled commit always flushes). So
// SQLite runs with journal_mode=TRUNCATE and synchronous=FULL, its own
// durable rollback journal. The "NoSync" SQLite lines (journal_mode=MEMORY,
// synchronous=OFF) show what the syncs cost there; the engine has no
// transaction without them.
//
// A change outside a transaction is all or nothing through the same journal
// and as durable as a commit: each insert or post writes and syncs its
// before-image, writes and syncs the table's files and empties the journal.
// EngineInsertNoTransaction and EngineUpdateNoTransaction (a post of one
// scattered row's Amount, found by its ID) stand against
// SqliteInsertAutocommit and SqliteUpdateAutocommit (each statement its own
// transaction, synchronous=FULL), on 1,000 rows (the update on a table of
// 5,000); SqliteInsertAutocommitNoSync shows SQLite's autocommit without its
// syncs.
//
// Both caches hold the whole table and its indexes (256 MB each side), so
// both measure their own code and the syncs, not reading the disk.
//
// Workloads (engine line / SQLite line):
//   Insert     100,000 rows, a transaction per 1,000 rows (StartTransaction
//              and Commit / BEGIN and COMMIT with a prepared INSERT); the
//              MB counter is the size of the table's files afterwards.
//   LookUp     1,000,000 lookups of a scattered ID, each row's four fields
//              read (FindKey on the ID index / SELECT ... WHERE id = ?).
//   Range      10 % of the rows by the Grp index: SetRange on Grp 40..49,
//              then GetNextRecord to the end / WHERE grp BETWEEN 40 AND 49
//              ORDER BY grp, which uses its index.
//   ScanKey    every row in ID order (the ID index / ORDER BY id).
//   ScanRecord every row in record order (record order 255 / a plain
//              table scan, which is rowid order).
//   Delete     every row, a transaction per 1,000 deletes: the engine walks
//              the ID index and deletes the record it stands on; SQLite
//              deletes one row at a time by id (a prepared DELETE ... WHERE
//              id = ?) in ID order. SqliteDeleteAll is one DELETE FROM t.
//   The table a delete empties is filled before, untimed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/OsFaultInjection.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t RowCount = 100'000;
constexpr std::int32_t BatchSize = 1'000;
constexpr std::int32_t LookUpCount = 1'000'000;
constexpr std::int32_t GroupCount = 100;
constexpr std::int32_t LowGroup = 40;
constexpr std::int32_t HighGroup = 49;
constexpr std::int32_t RangeRows = RowCount / GroupCount * (HighGroup - LowGroup + 1);
constexpr std::int32_t PageSize = 4096;
constexpr std::int32_t CacheBytes = 256 * 1024 * 1024;
constexpr std::uint16_t NameSize = 20;
// The rows of the table the updates outside a transaction change.
constexpr std::int32_t UpdateTableRows = 5'000;

const std::vector<std::int32_t>& InsertOrder();

// The i-th ID an update changes: scattered over the first UpdateTableRows
// rows inserted.
std::int32_t UpdatedId(std::int32_t i) {
  return InsertOrder()[(static_cast<std::uint64_t>(i) * 2654435761u) % UpdateTableRows];
}

std::string Folder;

struct TRow {
  std::int32_t Id = 0;
  std::int32_t Grp = 0;
  std::string Name;
  double Amount = 0;
};

TRow RowOf(std::int32_t id) {
  char name[16];
  std::snprintf(name, sizeof name, "N%08u",
                static_cast<unsigned>((static_cast<std::uint64_t>(id) * 2654435761u) % 100'000'000u));
  return {id, id % GroupCount, name, id * 0.25};
}

// The IDs in insertion order, and the IDs the lookups ask for.
const std::vector<std::int32_t>& InsertOrder() {
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> all(RowCount);
    for (std::int32_t i = 0; i < RowCount; ++i) all[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(all.begin(), all.end(), std::mt19937(12345));
    return all;
  }();
  return ids;
}

const std::vector<std::int32_t>& LookUpOrder() {
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> all(LookUpCount);
    std::mt19937 random(54321);
    for (auto& id : all) id = 1 + static_cast<std::int32_t>(random() % RowCount);
    return all;
  }();
  return ids;
}

// What each side adds up from the rows it reads, so that both read every
// field and the row count can be checked.
struct TSum {
  std::int64_t Rows = 0;
  std::int64_t Ids = 0;
  std::int64_t NameBytes = 0;
  double Amounts = 0;

  void Add(std::int32_t id, std::int32_t grp, std::size_t nameLength, double amount) {
    ++Rows;
    Ids += id + grp;
    NameBytes += static_cast<std::int64_t>(nameLength);
    Amounts += amount;
  }
};

void Report(benchmark::State& state, const TSum& sum, std::int64_t rowsWanted) {
  if (sum.Rows != rowsWanted * static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError(("read " + std::to_string(sum.Rows) + " rows").c_str());
  state.SetItemsProcessed(sum.Rows);
}

// --- the engine

std::unique_ptr<TEngineDatabase> Database;

TDataDirectory& EngineDirectory() {
  if (!Database)
    Database = std::make_unique<TEngineDatabase>(Folder, TCacheLimits{.DataBytes = CacheBytes,
                                                                      .DataBuffers = 4 * RowCount,
                                                                      .IndexBytes = CacheBytes,
                                                                      .IndexBuffers = CacheBytes / PageSize});
  return *Database->Directory;
}

class TEngineTable {
 public:
  explicit TEngineTable(std::string name) : Name(std::move(name)) {
    TDataDirectory& directory = EngineDirectory();
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("Grp", TDataType::Integer, 0, 2, offset),
                     Field("Name", TDataType::String, NameSize, 3, offset),
                     Field("Amount", TDataType::Float, 0, 4, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    params.SecondaryIndexes = {IndexOn(params.Fields[1], "ByGrp", false), IndexOn(params.Fields[2], "ByName", false)};
    params.IndexPageSize = PageSize;
    Cursor = CreateSharedCursor(directory, Name, params);
    Record.assign(static_cast<std::size_t>(Cursor->GetRecordSize()), 0);
    Key.assign(static_cast<std::size_t>(Cursor->GetRecordSize()), 0);
  }
  ~TEngineTable() {
    Cursor.reset();
    RemoveEngineTable(Folder, Name);
  }
  TEngineTable(const TEngineTable&) = delete;
  TEngineTable& operator=(const TEngineTable&) = delete;

  // inTransactions: a transaction per BatchSize rows, else each insert on
  // its own, written through to the system (not synced) as it ends.
  void InsertAll(bool inTransactions = true, std::int32_t rowCount = RowCount) {
    TDataDirectory& directory = Cursor->Directory();
    const auto& ids = InsertOrder();
    for (std::int32_t first = 0; first < rowCount; first += BatchSize) {
      if (inTransactions) directory.StartTransaction(false, {});
      for (std::int32_t i = first; i < first + BatchSize; ++i) {
        const TRow row = RowOf(ids[static_cast<std::size_t>(i)]);
        Cursor->InitRecordDefaults(Record);
        PutInteger(*Cursor, 1, Record, row.Id);
        PutInteger(*Cursor, 2, Record, row.Grp);
        PutText(*Cursor, 3, Record, row.Name, NameSize);
        PutFloat(*Cursor, 4, Record, row.Amount);
        Cursor->AppendRecord(Record, {.ComputeHash = true});
      }
      if (inTransactions) directory.Commit({});
    }
  }

  // The table's three files together.
  std::int64_t Bytes() const { return Cursor->GetTableSize(); }

  // count posts outside a transaction, each of one row found by its ID
  // (UpdatedId), its Amount set from run.
  void UpdateEach(std::int32_t count, std::int32_t run) {
    Cursor->SetIndexNumber(0);
    for (std::int32_t i = 0; i < count; ++i) {
      PutInteger(*Cursor, 1, Key, UpdatedId(i));
      if (!Cursor->FindKey(false, Key.data(), Record, 1, false, 0) || Cursor->GetCurrentRecord(Record, true) != 0)
        throw std::runtime_error("a row to update is missing");
      PutFloat(*Cursor, 4, Record, run + i * 0.5);
      Cursor->ModifyRecord(Record, {.Unlock = true});
    }
  }

  void LookUpAll(TSum& sum) {
    Cursor->SetIndexNumber(0);
    for (const std::int32_t id : LookUpOrder()) {
      PutInteger(*Cursor, 1, Key, id);
      if (Cursor->FindKey(false, Key.data(), Record, 1, false, 0)) ReadRow(sum);
    }
  }

  void ScanGroups(TSum& sum) {
    Cursor->SetIndexName("ByGrp");
    PutInteger(*Cursor, 2, Key, LowGroup);
    std::vector<std::uint8_t> high(Key.size(), 0);
    PutInteger(*Cursor, 2, high, HighGroup);
    Cursor->SetRange(false, Key.data(), 1, high.data(), 1);
    ScanToEnd(sum);
    Cursor->ResetRange();
  }

  void ScanIndex(std::uint8_t index, TSum& sum) {
    Cursor->SetIndexNumber(index);
    ScanToEnd(sum);
  }

  // Every record in ID order, a transaction per BatchSize deletes.
  std::int32_t DeleteAll() {
    TDataDirectory& directory = Cursor->Directory();
    Cursor->SetIndexNumber(0);
    Cursor->SetToBegin();
    std::uint16_t status = Cursor->GetNextRecord(Record);
    std::int32_t deleted = 0;
    while (status == 0) {
      directory.StartTransaction(false, {});
      for (std::int32_t i = 0; i < BatchSize && status == 0; ++i) {
        Cursor->DeleteRecord(Record, true);
        ++deleted;
        status = Cursor->GetCurrentRecord(Record);
      }
      directory.Commit({});
    }
    return Cursor->GetRecordCount() == 0 ? deleted : -1;
  }

 private:
  void ReadRow(TSum& sum) {
    bool isNull = false;
    std::array<std::uint8_t, 4> id{};
    std::array<std::uint8_t, 4> grp{};
    std::array<std::uint8_t, NameSize + 1> name{};
    std::array<std::uint8_t, 8> amount{};
    Cursor->GetField(1, Record, isNull, id);
    Cursor->GetField(2, Record, isNull, grp);
    Cursor->GetField(3, Record, isNull, name);
    Cursor->GetField(4, Record, isNull, amount);
    sum.Add(LoadInt32(id.data()), LoadInt32(grp.data()), strnlen(reinterpret_cast<const char*>(name.data()), NameSize),
            LoadDouble(amount.data()));
  }

  void ScanToEnd(TSum& sum) {
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record) == 0) ReadRow(sum);
  }

  std::string Name;
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;
  std::vector<std::uint8_t> Key;
};

// The reading benchmarks' argument: 1 turns on the session's strict change
// detection for the run (each read takes the table read lock and looks at
// the data header, as SQLite does for each statement outside a
// transaction); 0 keeps the default, where another process's change is
// looked for only when a block must be read from disk.
class TChangeDetection {
 public:
  explicit TChangeDetection(const benchmark::State& state) {
    EngineDirectory();
    Database->Session->SetStrictChangeDetection(state.range(0) != 0);
  }
  ~TChangeDetection() { Database->Session->SetStrictChangeDetection(false); }
  TChangeDetection(const TChangeDetection&) = delete;
  TChangeDetection& operator=(const TChangeDetection&) = delete;
};

// The table the reading workloads share, filled once.
std::unique_ptr<TEngineTable> EngineRows;

TEngineTable& EngineReadTable() {
  if (!EngineRows) {
    EngineRows = std::make_unique<TEngineTable>("Rows");
    EngineRows->InsertAll();
  }
  return *EngineRows;
}

void BM_EngineInsert(benchmark::State& state) {
  // An open table would join every transaction of the database.
  EngineRows.reset();
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TEngineTable table("Insert" + std::to_string(++run));
      const long long syncs = OsFlushCalls();
      state.ResumeTiming();
      table.InsertAll();
      state.PauseTiming();
      state.counters["syncs/commit"] =
          static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(RowCount / BatchSize);
      state.counters["MB"] = static_cast<double>(table.Bytes()) / (1024 * 1024);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}

// Without transactions every insert writes its changes as it ends; the
// argument is the number of rows.
void BM_EngineInsertNoTransaction(benchmark::State& state) {
  EngineRows.reset();
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TEngineTable table("Single" + std::to_string(++run));
      const long long syncs = OsFlushCalls();
      state.ResumeTiming();
      table.InsertAll(false, static_cast<std::int32_t>(state.range(0)));
      state.PauseTiming();
      state.counters["syncs/row"] = static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(state.range(0));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("256 MB each; synced");
}

void BM_EngineUpdateNoTransaction(benchmark::State& state) {
  EngineRows.reset();
  TEngineTable table("Update");
  table.InsertAll(true, UpdateTableRows);
  const auto count = static_cast<std::int32_t>(state.range(0));
  std::int32_t run = 0;
  for (auto _ : state) {
    const long long syncs = OsFlushCalls();
    table.UpdateEach(count, ++run);
    state.PauseTiming();
    state.counters["syncs/row"] = static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(count);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel("256 MB each; synced");
}

void BM_EngineLookUp(benchmark::State& state) {
  TEngineTable& table = EngineReadTable();
  TChangeDetection detection(state);
  TSum sum;
  for (auto _ : state) table.LookUpAll(sum);
  Report(state, sum, LookUpCount);
}

void BM_EngineRange(benchmark::State& state) {
  TEngineTable& table = EngineReadTable();
  TChangeDetection detection(state);
  TSum sum;
  for (auto _ : state) table.ScanGroups(sum);
  Report(state, sum, RangeRows);
}

void BM_EngineScanKey(benchmark::State& state) {
  TEngineTable& table = EngineReadTable();
  TChangeDetection detection(state);
  TSum sum;
  for (auto _ : state) table.ScanIndex(0, sum);
  Report(state, sum, RowCount);
}

void BM_EngineScanRecord(benchmark::State& state) {
  TEngineTable& table = EngineReadTable();
  TChangeDetection detection(state);
  TSum sum;
  for (auto _ : state) table.ScanIndex(TDataCursor::RecordOrder, sum);
  Report(state, sum, RowCount);
}

void BM_EngineDelete(benchmark::State& state) {
  EngineRows.reset();
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TEngineTable table("Delete" + std::to_string(++run));
      table.InsertAll();
      const long long syncs = OsFlushCalls();
      state.ResumeTiming();
      const std::int32_t deleted = table.DeleteAll();
      state.PauseTiming();
      state.counters["syncs/commit"] =
          static_cast<double>(OsFlushCalls() - syncs) / static_cast<double>(RowCount / BatchSize);
      if (deleted != RowCount) state.SkipWithError(("deleted " + std::to_string(deleted)).c_str());
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
  state.SetLabel("256 MB each; synced commits");
}

}  // namespace

BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EngineInsertNoTransaction)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1'000);
BENCHMARK(BM_EngineUpdateNoTransaction)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1'000);
BENCHMARK(BM_EngineLookUp)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgName("strict")->Arg(0)->Arg(1);
BENCHMARK(BM_EngineRange)->Unit(benchmark::kMillisecond)->Iterations(20)->ArgName("strict")->Arg(0)->Arg(1);
BENCHMARK(BM_EngineScanKey)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("strict")->Arg(0)->Arg(1);
BENCHMARK(BM_EngineScanRecord)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("strict")->Arg(0)->Arg(1);
BENCHMARK(BM_EngineDelete)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- SQLite

#if CARTAVELO_BENCH_SQLITE
namespace {

// Adds up every row of a SELECT id, grp, name, amount.
void ReadRows(TStatement& select, TSum& sum) {
  while (select.Step())
    sum.Add(sqlite3_column_int(*select, 0), sqlite3_column_int(*select, 1),
            std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(*select, 2))),
            sqlite3_column_double(*select, 3));
}

class TSqliteTable {
 public:
  TSqliteTable(const std::string& name, bool sync) : Sqlite(Folder + name + ".db", sync, CacheBytes), Db(Sqlite.Db) {
    Exec(
        "CREATE TABLE t(id INTEGER NOT NULL UNIQUE, grp INTEGER NOT NULL, name TEXT NOT NULL, amount REAL NOT NULL);"
        "CREATE INDEX t_grp ON t(grp); CREATE INDEX t_name ON t(name);");
  }
  TSqliteTable(const TSqliteTable&) = delete;
  TSqliteTable& operator=(const TSqliteTable&) = delete;

  // inTransactions: a transaction per BatchSize rows, else each INSERT
  // commits on its own.
  void InsertAll(bool inTransactions = true, std::int32_t rowCount = RowCount) {
    TStatement insert(Db, "INSERT INTO t(id, grp, name, amount) VALUES(?, ?, ?, ?)");
    const auto& ids = InsertOrder();
    for (std::int32_t first = 0; first < rowCount; first += BatchSize) {
      if (inTransactions) Exec("BEGIN");
      for (std::int32_t i = first; i < first + BatchSize; ++i) {
        const TRow row = RowOf(ids[static_cast<std::size_t>(i)]);
        sqlite3_bind_int(*insert, 1, row.Id);
        sqlite3_bind_int(*insert, 2, row.Grp);
        sqlite3_bind_text(*insert, 3, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(*insert, 4, row.Amount);
        insert.Run();
      }
      if (inTransactions) Exec("COMMIT");
    }
  }

  // oneRead: every lookup inside one read transaction, so the file is
  // locked and checked for other writers once instead of per statement.
  void LookUpAll(TSum& sum, bool oneRead) {
    if (oneRead) Exec("BEGIN");
    LookUpEach(sum);
    if (oneRead) Exec("COMMIT");
  }

  void LookUpEach(TSum& sum) {
    TStatement select(Db, "SELECT id, grp, name, amount FROM t WHERE id = ?");
    for (const std::int32_t id : LookUpOrder()) {
      sqlite3_bind_int(*select, 1, id);
      ReadRows(select, sum);
    }
  }

  void ScanGroups(TSum& sum) {
    TStatement select(Db, "SELECT id, grp, name, amount FROM t WHERE grp BETWEEN ? AND ? ORDER BY grp");
    sqlite3_bind_int(*select, 1, LowGroup);
    sqlite3_bind_int(*select, 2, HighGroup);
    ReadRows(select, sum);
  }

  void Scan(const char* sql, TSum& sum) {
    TStatement select(Db, sql);
    ReadRows(select, sum);
  }

  // Row by row in ID order, a transaction per BatchSize deletes.
  std::int32_t DeleteAll() {
    TStatement remove(Db, "DELETE FROM t WHERE id = ?");
    for (std::int32_t first = 1; first <= RowCount; first += BatchSize) {
      Exec("BEGIN");
      for (std::int32_t id = first; id < first + BatchSize; ++id) {
        sqlite3_bind_int(*remove, 1, id);
        remove.Run();
      }
      Exec("COMMIT");
    }
    return RowCount - Count();
  }

  std::int64_t Bytes() const { return Sqlite.Bytes(); }

  // As TEngineTable::UpdateEach, each UPDATE its own transaction.
  void UpdateEach(std::int32_t count, std::int32_t run) {
    TStatement update(Db, "UPDATE t SET amount = ? WHERE id = ?");
    for (std::int32_t i = 0; i < count; ++i) {
      sqlite3_bind_double(*update, 1, run + i * 0.5);
      sqlite3_bind_int(*update, 2, UpdatedId(i));
      update.Run();
      if (sqlite3_changes(Db) != 1) throw std::runtime_error("a row to update is missing");
    }
  }

  std::int32_t Count() { return static_cast<std::int32_t>(Sqlite.Integer("SELECT count(*) FROM t")); }

  void Exec(const char* sql) { Sqlite.Exec(sql); }

 private:
  TSqliteFile Sqlite;
  sqlite3* Db;
};

std::unique_ptr<TSqliteTable> SqliteRows;

TSqliteTable& SqliteReadTable() {
  if (!SqliteRows) {
    SqliteRows = std::make_unique<TSqliteTable>("rows", true);
    SqliteRows->InsertAll();
  }
  return *SqliteRows;
}

void SqliteInsert(benchmark::State& state, bool sync) {
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TSqliteTable table("insert" + std::to_string(++run), sync);
      state.ResumeTiming();
      table.InsertAll();
      state.PauseTiming();
      state.counters["MB"] = static_cast<double>(table.Bytes()) / (1024 * 1024);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
}

// Each INSERT its own transaction, synced or not: what the engine's inserts
// without a transaction compare with. The argument is the number of rows.
void SqliteInsertAutocommit(benchmark::State& state, bool sync) {
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TSqliteTable table("single" + std::to_string(++run), sync);
      state.ResumeTiming();
      table.InsertAll(false, static_cast<std::int32_t>(state.range(0)));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  if (sync) state.SetLabel("256 MB each; synced");
}

void BM_SqliteInsertAutocommit(benchmark::State& state) { SqliteInsertAutocommit(state, true); }
void BM_SqliteInsertAutocommitNoSync(benchmark::State& state) { SqliteInsertAutocommit(state, false); }

void BM_SqliteUpdateAutocommit(benchmark::State& state) {
  TSqliteTable table("update", true);
  table.InsertAll(true, UpdateTableRows);
  const auto count = static_cast<std::int32_t>(state.range(0));
  std::int32_t run = 0;
  for (auto _ : state) table.UpdateEach(count, ++run);
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel("256 MB each; synced");
}

void BM_SqliteInsert(benchmark::State& state) { SqliteInsert(state, true); }
void BM_SqliteInsertNoSync(benchmark::State& state) { SqliteInsert(state, false); }

void BM_SqliteLookUp(benchmark::State& state) {
  TSqliteTable& table = SqliteReadTable();
  TSum sum;
  for (auto _ : state) table.LookUpAll(sum, state.range(0) != 0);
  Report(state, sum, LookUpCount);
}

void BM_SqliteRange(benchmark::State& state) {
  TSqliteTable& table = SqliteReadTable();
  TSum sum;
  for (auto _ : state) table.ScanGroups(sum);
  Report(state, sum, RangeRows);
}

void BM_SqliteScanKey(benchmark::State& state) {
  TSqliteTable& table = SqliteReadTable();
  TSum sum;
  for (auto _ : state) table.Scan("SELECT id, grp, name, amount FROM t ORDER BY id", sum);
  Report(state, sum, RowCount);
}

void BM_SqliteScanRecord(benchmark::State& state) {
  TSqliteTable& table = SqliteReadTable();
  TSum sum;
  for (auto _ : state) table.Scan("SELECT id, grp, name, amount FROM t", sum);
  Report(state, sum, RowCount);
}

void SqliteDelete(benchmark::State& state, bool sync, bool all) {
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TSqliteTable table("delete" + std::to_string(++run), sync);
      table.InsertAll();
      state.ResumeTiming();
      std::int32_t deleted = RowCount;
      if (all)
        table.Exec("DELETE FROM t");
      else
        deleted = table.DeleteAll();
      state.PauseTiming();
      if (deleted != RowCount || table.Count() != 0) state.SkipWithError("rows were left");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowCount);
  state.SetLabel(sync ? "256 MB each; synced commits" : "256 MB each; unsynced commits");
}

void BM_SqliteDelete(benchmark::State& state) { SqliteDelete(state, true, false); }
void BM_SqliteDeleteNoSync(benchmark::State& state) { SqliteDelete(state, false, false); }
void BM_SqliteDeleteAll(benchmark::State& state) { SqliteDelete(state, true, true); }

}  // namespace

BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteInsertNoSync)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteInsertAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1'000);
BENCHMARK(BM_SqliteInsertAutocommitNoSync)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1'000);
BENCHMARK(BM_SqliteUpdateAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1'000);
BENCHMARK(BM_SqliteLookUp)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgName("oneRead")->Arg(0)->Arg(1);
BENCHMARK(BM_SqliteRange)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SqliteScanKey)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteScanRecord)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteDelete)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteDeleteNoSync)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder folder("writebench");
  Folder = folder.Path;
  InsertOrder();
  LookUpOrder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  EngineRows.reset();
  Database.reset();
#if CARTAVELO_BENCH_SQLITE
  SqliteRows.reset();
#endif
  return 0;
}
