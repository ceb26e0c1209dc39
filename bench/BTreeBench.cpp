// One index B-tree against SQLite's in the same run: 1,000,000 random
// 8-byte integer keys inserted into one index, then each looked up again.
//
// The engine: a table with a unique index on one LargeInt field, 4096-byte
// index pages, opened exclusively (no locks) in a folder of the benchmark's
// own; keys are built from a record buffer and added to the tree
// (TDataCursor::BuildKey, AddKey), and the run ends with the table's flush
// and an fsync of its files. SQLite: a WITHOUT ROWID table keyed on the
// integer, 4096-byte pages, the default journal and synchronous=FULL, the
// exclusive locking mode (the file is locked once, as the engine's table is
// opened exclusively once), the keys inserted by one prepared statement in
// one transaction (its commit syncs), looked up by a prepared SELECT. Both
// caches hold the whole tree (256 MB each), so both sides measure their
// tree code, not the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

using namespace brisel;

namespace {

constexpr std::int32_t KeyCount = 1'000'000;
constexpr std::int32_t PageSize = 4096;
constexpr std::int32_t CacheBytes = 256 * 1024 * 1024;

std::string Folder;

// A bijection of the 64-bit numbers that scatters them: distinct keys in a
// random-looking order.
std::int64_t ScatteredKey(std::uint64_t i) {
  std::uint64_t z = i + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::int64_t>(z ^ (z >> 31));
}

const std::vector<std::int64_t>& Keys() {
  static const std::vector<std::int64_t> keys = [] {
    std::vector<std::int64_t> all(KeyCount);
    for (std::int32_t i = 0; i < KeyCount; ++i) all[static_cast<std::size_t>(i)] = ScatteredKey(i);
    return all;
  }();
  return keys;
}

// --- the engine

class TEngineTree {
 public:
  explicit TEngineTree(const std::string& name) {
    Engine.SetMaxTableIndexBufferSize(CacheBytes);
    Engine.SetMaxTableIndexBufferCount(CacheBytes / PageSize);
    Engine.Activate("bench.lck");
    TDataSession& session = Engine.CreateSession();
    TDataDirectory& directory = session.OpenDirectory("Bench", Folder, false);
    TTableCreateParams params;
    TFieldDefinition key;
    key.FieldName = "K";
    key.DataType = TDataType::LargeInt;
    UpdateFieldPhysicalSize(key);
    key.FieldNo = 1;
    key.Offset = RecordOffsets::FirstField;
    params.Fields = {key};
    params.PrimaryIndex.Unique = true;
    params.PrimaryIndex.KeyFieldCount = 1;
    params.PrimaryIndex.KeyFields[0] = 1;
    params.PrimaryIndex.KeySize = static_cast<std::uint16_t>(FieldKeySize(key) + 1);
    params.IndexPageSize = PageSize;
    TDataTable& table = directory.CreateTable(name, false, params);
    directory.CloseTable(table, {});
    Cursor = std::make_unique<TDataCursor>(directory, false);
    Cursor->SetTableName(name);
    Cursor->SetExclusive(true);
    Cursor->OpenCursor(false, false);
    Record.assign(static_cast<std::size_t>(Cursor->Table()->GetPhysicalRecordSize()), 0);
    Key.assign(Cursor->Keys().KeySize(), 0);
  }

  const std::uint8_t* KeyOf(std::int64_t value) {
    Record[RecordOffsets::FirstField] = 1;
    StoreInt64(Record.data() + RecordOffsets::FirstField + 1, value);
    static_cast<void>(Cursor->BuildKey(Record.data(), Key.data()));
    return Key.data();
  }

  void InsertAll() {
    const auto& keys = Keys();
    for (std::int32_t i = 0; i < KeyCount; ++i) Cursor->AddKey(KeyOf(keys[static_cast<std::size_t>(i)]), i + 1);
    Cursor->Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = true});
  }

  std::int32_t LookUpAll() {
    std::int32_t found = 0;
    for (const std::int64_t key : Keys()) found += Cursor->FindExactKey(KeyOf(key)) ? 1 : 0;
    return found;
  }

  std::int32_t Pages() { return Cursor->Table()->GetIndexPageCount(); }

 private:
  TDataEngine Engine;
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;
  std::vector<std::uint8_t> Key;
};

void RemoveTable(const std::string& name) {
  for (const char* extension : {".dat", ".idx", ".blb"}) std::remove((Folder + name + extension).c_str());
}

void BM_EngineInsert(benchmark::State& state) {
  std::int32_t run = 0;
  std::int32_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "Insert" + std::to_string(++run);
    {
      TEngineTree tree(name);
      state.ResumeTiming();
      tree.InsertAll();
      state.PauseTiming();
      pages = tree.Pages();
    }
    RemoveTable(name);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * KeyCount);
  state.counters["pages"] = pages;
}

void BM_EngineLookUp(benchmark::State& state) {
  TEngineTree tree("LookUp");
  tree.InsertAll();
  for (auto _ : state)
    if (tree.LookUpAll() != KeyCount) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * KeyCount);
}

}  // namespace

BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineLookUp)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- SQLite

#if CARTAVELO_BENCH_SQLITE
#include <sqlite3.h>

namespace {

void Check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

class TSqliteTree {
 public:
  explicit TSqliteTree(const std::string& name) : File(Folder + name + ".db") {
    Check(sqlite3_open(File.c_str(), &Db), Db);
    Check(sqlite3_exec(Db,
                       "PRAGMA page_size=4096; PRAGMA cache_size=-262144; PRAGMA synchronous=FULL;"
                       "PRAGMA locking_mode=EXCLUSIVE;"
                       "CREATE TABLE t(k INTEGER PRIMARY KEY) WITHOUT ROWID;",
                       nullptr, nullptr, nullptr),
          Db);
  }
  ~TSqliteTree() {
    sqlite3_close(Db);
    std::remove(File.c_str());
  }
  TSqliteTree(const TSqliteTree&) = delete;
  TSqliteTree& operator=(const TSqliteTree&) = delete;

  void InsertAll() {
    Check(sqlite3_exec(Db, "BEGIN;", nullptr, nullptr, nullptr), Db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?)", -1, &insert, nullptr), Db);
    for (const std::int64_t key : Keys()) {
      sqlite3_bind_int64(insert, 1, key);
      Check(sqlite3_step(insert), Db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(Db, "COMMIT;", nullptr, nullptr, nullptr), Db);
  }

  std::int32_t LookUpAll() {
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(Db, "SELECT 1 FROM t WHERE k = ?", -1, &select, nullptr), Db);
    std::int32_t found = 0;
    for (const std::int64_t key : Keys()) {
      sqlite3_bind_int64(select, 1, key);
      found += sqlite3_step(select) == SQLITE_ROW ? 1 : 0;
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return found;
  }

 private:
  std::string File;
  sqlite3* Db = nullptr;
};

void BM_SqliteInsert(benchmark::State& state) {
  std::int32_t run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TSqliteTree tree("insert" + std::to_string(++run));
      state.ResumeTiming();
      tree.InsertAll();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * KeyCount);
}

void BM_SqliteLookUp(benchmark::State& state) {
  TSqliteTree tree("lookup");
  tree.InsertAll();
  for (auto _ : state)
    if (tree.LookUpAll() != KeyCount) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * KeyCount);
}

}  // namespace

BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteLookUp)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = OsTempDirectory() + "btreebenchXXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create the benchmark folder\n");
    return 1;
  }
  Folder = pattern + "/";
  Keys();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return 0;
}
