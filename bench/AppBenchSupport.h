// What the application benchmarks share: the caches of their two sides, the
// records office they fill through the program's data module, and the same
// tables on SQLite's side.
//
// Caches. By default each side keeps its own default (the engine component's
// limits, SQLite's cache_size of 2 MB); with CARTAVELO_BENCH_CACHE_MB set in
// the environment both get that many megabytes: the engine's data, index and
// BLOB buffers each, with buffer counts high enough that the bytes decide,
// and SQLite its cache_size. The engine's defaults are 32 KB of records,
// 64 KB of index pages and 32 KB of BLOB blocks a table, and for a
// statement's private result (its unnamed result table, which nothing else
// sees) that outgrew its data cache, from its next fill on, up to 2 MB of
// cached blocks, all its files together (TEngineSettings::
// MaxResultBufferSize): its records take what its index and BLOB caches
// leave of the 2 MB, as much as SQLite's whole default cache, and a larger
// result spills. With equal caches the result has them too. Run both ways
// for the default-cache and the equal-cache figures; every line's label
// names the caches it ran with:
//
//   bin/FolderListBench
//   CARTAVELO_BENCH_CACHE_MB=64 bin/FolderListBench
//
// To try other defaults for the engine, CARTAVELO_BENCH_ENGINE_CACHE_KB
// ("data,index", kilobytes a table) gives the engine those limits of
// records and index pages (buffer counts high enough that the bytes
// decide) while SQLite keeps its default; the label says so:
//
//   CARTAVELO_BENCH_ENGINE_CACHE_KB=256,64 bin/FolderListBench
//
// The office:
//
//   Module = NewRecordsOffice(State, Services, Folder, [](auto run) { ForEachRow(run); });
//   Sqlite = NewSqliteOffice(Folder + "office.sqlite", false, "CREATE INDEX ...;",
//                            [](auto run) { ForEachRow(run); });
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"

namespace brisel::bench_support {

// The equal cache in bytes, or 0 for each side's default.
inline std::int32_t EqualCacheBytes() {
  const char* value = std::getenv("CARTAVELO_BENCH_CACHE_MB");
  if (value == nullptr || *value == '\0') return 0;
  const long megabytes = std::strtol(value, nullptr, 10);
  return megabytes > 0 && megabytes <= 1024 ? static_cast<std::int32_t>(megabytes << 20) : 0;
}

// The engine's own limits to try (CARTAVELO_BENCH_ENGINE_CACHE_KB), in
// bytes a table; both 0 when none are given or an equal cache is.
struct TTriedEngineCache {
  std::int32_t DataBytes = 0;
  std::int32_t IndexBytes = 0;
};
inline TTriedEngineCache TriedEngineCache() {
  const char* value = std::getenv("CARTAVELO_BENCH_ENGINE_CACHE_KB");
  if (value == nullptr || EqualCacheBytes() > 0) return {};
  char* rest = nullptr;
  const long data = std::strtol(value, &rest, 10);
  const long index = *rest == ',' ? std::strtol(rest + 1, nullptr, 10) : 0;
  if (data <= 0 || index <= 0 || data > (1 << 20) || index > (1 << 20)) return {};
  return {static_cast<std::int32_t>(data << 10), static_cast<std::int32_t>(index << 10)};
}

// Gives the engine component the equal cache, or the limits to try;
// before the engine is active (its setters refuse a change while it is).
// Nothing without either.
inline void SetEngineCache(std::int32_t bytes) {
  TBriselEngine& engine = GetEngineComponent();
  if (const TTriedEngineCache tried = TriedEngineCache(); bytes <= 0 && tried.DataBytes > 0) {
    engine.SetMaxTableDataBufferSize(tried.DataBytes);
    engine.SetMaxTableDataBufferCount(1'000'000);
    engine.SetMaxTableIndexBufferSize(tried.IndexBytes);
    engine.SetMaxTableIndexBufferCount(1'000'000);
    return;
  }
  if (bytes <= 0) return;
  engine.SetMaxTableDataBufferSize(bytes);
  engine.SetMaxTableDataBufferCount(1'000'000);
  engine.SetMaxTableIndexBufferSize(bytes);
  engine.SetMaxTableIndexBufferCount(1'000'000);
  engine.SetMaxTableBlobBufferSize(bytes);
  engine.SetMaxTableBlobBufferCount(1'000'000);
}

// The caches both sides ran with and the durability given, for a line's
// label: "<caches>; <durability>".
inline std::string RunLabel(std::string_view durability) {
  const std::int32_t bytes = EqualCacheBytes();
  const TTriedEngineCache tried = TriedEngineCache();
  std::string caches = bytes > 0 ? std::to_string(bytes >> 20) + " MB each"
                       : tried.DataBytes > 0
                           ? "engine " + std::to_string(tried.DataBytes >> 10) + " KB records + " +
                                 std::to_string(tried.IndexBytes >> 10) +
                                 " KB index, 2 MB a result; SQLite 2 MB (its default)"
                           : std::string("defaults: engine 32 KB records + 64 KB index, 2 MB a result; SQLite 2 MB");
  return caches + "; " + std::string(durability);
}

// The components' engine anew with the equal cache (when one is asked for),
// and on its default session a database named "Bench" on folder, open; the
// caller frees it with TBriselEngine::FreeInstance().
inline TBriselDatabase* OpenBenchDatabase(const std::string& folder) {
  TBriselEngine::NewInstance();
  SetEngineCache(EqualCacheBytes());
  auto* database = new TBriselDatabase(&GetDefaultSession());
  database->SetDatabaseName("Bench");
  database->SetDirectory(folder);
  database->Open();
  return database;
}

// The program's data module on folder with the application's tables, the
// engine given the equal cache first (when one is asked for), and the rows
// forEachRow hands to its run (SQL statements) written in one transaction,
// with the module's flushes suspended: only the set-up is spared them.
template <typename TForEachRow>
std::unique_ptr<cartavelo::TAppDBDataMod> NewRecordsOffice(cartavelo::TApplicationState& state,
                                                           cartavelo::TUiServices& services, const std::string& folder,
                                                           TForEachRow forEachRow) {
  SetEngineCache(EqualCacheBytes());
  auto module = std::make_unique<cartavelo::TAppDBDataMod>(state, services);
  module->CartaveloDB->SetDirectory(folder);
  module->CartaveloDB->Open();
  cartavelo::CreateTables(folder, false, nullptr);
  cartavelo::TFlushSuspension flushing(*module);
  module->CartaveloDB->StartTransaction();
  cartavelo::TAppDBDataMod& office = *module;
  forEachRow([&office](const std::string& sql) { office.CartaveloDB->Execute(sql); });
  module->CartaveloDB->Commit();
  return module;
}

// The application's tables in SQLite, as far as the benchmarks read them,
// with the folder contents' unique index; each benchmark adds the indexes
// its statements want.
constexpr const char* SqliteOfficeTables =
    "CREATE TABLE Location (LocationID INTEGER PRIMARY KEY, LocationDesc VARCHAR(50), ActiveFlag VARCHAR(1));"
    "CREATE TABLE Period (PeriodID INTEGER PRIMARY KEY, PeriodDesc VARCHAR(20), ActiveFlag VARCHAR(1));"
    "CREATE TABLE DocCategory (DocCategoryID INTEGER PRIMARY KEY, CategoryDesc VARCHAR(30), ActiveFlag VARCHAR(1));"
    "CREATE TABLE DocType (DocTypeID INTEGER PRIMARY KEY, TypeDesc VARCHAR(30), Retention FLOAT, RetentionPeriod "
    "VARCHAR(1), DocCategoryID INTEGER, ActiveFlag VARCHAR(1));"
    "CREATE TABLE Box (BoxID INTEGER PRIMARY KEY, BoxNum VARCHAR(10), BoxDesc VARCHAR(50), LocationID INTEGER, "
    "CreateDate DATE, ShreadDate DATE, DateShreaded DATE, Comments TEXT);"
    "CREATE TABLE BoxControl (ControlID INTEGER PRIMARY KEY, BoxID INTEGER, CheckOutDate DATE, CheckedOutTo "
    "VARCHAR(30), CheckInDate DATE);"
    "CREATE TABLE LabelName (LabelID INTEGER PRIMARY KEY, LabelName VARCHAR(50), LabelCategoryID INTEGER, "
    "ActiveFlag VARCHAR(1));"
    "CREATE TABLE Folder (FolderID INTEGER PRIMARY KEY, DocCategoryID INTEGER, DocTypeID INTEGER, PeriodID "
    "INTEGER, FolderDesc VARCHAR(50), BoxID INTEGER, ShreadedFlag BOOLEAN, Comments TEXT);"
    "CREATE TABLE FolderContent (FolderID INTEGER NOT NULL, LabelID INTEGER NOT NULL, PeriodID INTEGER, DocTypeID "
    "INTEGER, DocCategoryID INTEGER, PRIMARY KEY (FolderID, LabelID));"
    "CREATE UNIQUE INDEX UniqueCheck ON FolderContent (LabelID, PeriodID, DocTypeID);";

#if CARTAVELO_BENCH_SQLITE
// The same office in an SQLite file with the equal cache or SQLite's
// default: the tables above, then indexes (SQL statements), then the rows
// forEachRow hands to its run, in one transaction. sync: the durable
// rollback journal (TSqliteFile).
template <typename TForEachRow>
std::unique_ptr<TSqliteFile> NewSqliteOffice(const std::string& file, bool sync, const char* indexes,
                                             TForEachRow forEachRow) {
  auto sqlite = std::make_unique<TSqliteFile>(file, sync, EqualCacheBytes());
  sqlite->Exec(std::string(SqliteOfficeTables) + indexes);
  sqlite->Exec("BEGIN");
  TSqliteFile& office = *sqlite;
  forEachRow([&office](const std::string& sql) { office.Exec(sql); });
  sqlite->Exec("COMMIT");
  return sqlite;
}
#endif

}  // namespace brisel::bench_support
