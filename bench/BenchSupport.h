// Set-up shared by the benchmarks that run the engine and SQLite side by
// side on disk files: the run's own folder, field and index definitions of
// a new table, the one engine database of the process, a shared cursor on a
// new table, and SQLite's database files and prepared statements.
//
//   TBenchFolder folder("filterbench");
//   TEngineDatabase database(folder.Path, {.DataBytes = 512 << 20});
//   std::unique_ptr<TDataCursor> cursor = CreateSharedCursor(*database.Directory, "Rows", params);
//
// Nothing here is safe for concurrent use; a benchmark runs on one thread.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel::bench_support {

// A new folder under the system's temporary folder, removed with
// everything in it when the object goes. Path ends with '/'.
class TBenchFolder {
 public:
  explicit TBenchFolder(std::string_view prefix) {
    std::string pattern = OsTempDirectory() + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the benchmark folder");
    Path = pattern + "/";
  }
  ~TBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  std::string Path;
};

// Ends the run when a benchmark's figures would be meaningless (a result
// with the wrong rows, a set-up that failed): what a reader would otherwise
// take for a speed.
[[noreturn]] inline void Stop(const std::string& why) {
  std::fprintf(stderr, "%s: the run stops\n", why.c_str());
  std::exit(2);
}

// The benchmark program's run in a new folder of its own (prefix names it):
// folder is set to its path for the benchmarks, reporter (or the console)
// shows the lines, and cleanUp closes what the benchmarks left open before
// the folder goes.
template <typename TCleanUp>
int RunInFolder(int argc, char** argv, std::string_view prefix, std::string& folder,
                benchmark::BenchmarkReporter* reporter, TCleanUp cleanUp) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolder run(prefix);
  folder = run.Path;
  if (reporter != nullptr) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  cleanUp();
  return 0;
}

// A line run three times with a fixed number of iterations, in
// milliseconds, showing the mean, median and spread of the three: the
// machine is shared, and the median is the figure to compare.
template <int iterations>
void Runs(benchmark::internal::Benchmark* line) {
  line->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(3)->DisplayAggregatesOnly(true);
}

// The console table, then a summary of the lines' medians that Summarize
// writes below it. A line is named by its function and its arguments
// ("BM_Get/synced:1"); a line run once gives its one time.
class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median" || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        const std::string& args = run.run_name.args;
        Medians[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    Summarize(GetOutputStream());
  }

 protected:
  virtual void Summarize(std::ostream& out) = 0;

  // The median of the line in its own unit, 0 when it did not run.
  double Median(const std::string& name) const {
    const auto found = Medians.find(name);
    return found == Medians.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> Medians;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Scatters the bits of x (an integer hash), for values spread over a range
// that any run draws alike.
inline std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A field of a new table; offset: where it starts, moved past it.
inline TFieldDefinition Field(std::string_view name, TDataType type, std::uint16_t size, std::int16_t number,
                              std::int32_t& offset) {
  TFieldDefinition field;
  field.FieldName = std::string(name);
  field.DataType = type;
  field.Size = size;
  UpdateFieldPhysicalSize(field);
  UpdateFieldPhysicalScale(field);
  field.FieldNo = number;
  field.Offset = static_cast<std::uint16_t>(offset);
  offset += field.PhysicalSize + 1;
  return field;
}

// An ascending index on one field.
inline TIndexDefinition IndexOn(const TFieldDefinition& field, std::string_view name, bool unique) {
  TIndexDefinition index;
  index.IndexName = std::string(name);
  index.Unique = unique;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = field.FieldNo;
  index.KeySize = static_cast<std::uint16_t>(FieldKeySize(field) + 1 + (unique ? 0 : KeySuffixSize));
  return index;
}

// The engine's cache limits, in bytes and in buffers of each kind.
struct TCacheLimits {
  std::int32_t DataBytes = 256 * 1024 * 1024;
  std::int32_t DataBuffers = 400'000;
  std::int32_t IndexBytes = 256 * 1024 * 1024;
  std::int32_t IndexBuffers = 65'536;
  std::int32_t BlobBytes = 32'768;
  std::int32_t BlobBuffers = 8'192;
};

// One engine, session and database for the whole run: the lock file of a
// folder is the process's, so two engines on one folder would share it.
struct TEngineDatabase {
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;

  TEngineDatabase(const std::string& folder, const TCacheLimits& limits) {
    Engine.SetMaxTableDataBufferSize(limits.DataBytes);
    Engine.SetMaxTableDataBufferCount(limits.DataBuffers);
    Engine.SetMaxTableIndexBufferSize(limits.IndexBytes);
    Engine.SetMaxTableIndexBufferCount(limits.IndexBuffers);
    Engine.SetMaxTableBlobBufferSize(limits.BlobBytes);
    Engine.SetMaxTableBlobBufferCount(limits.BlobBuffers);
    Engine.Activate("bench.lck");
    Session = &Engine.CreateSession();
    Directory = &Session->OpenDirectory("Bench", folder, false);
  }
};

// Creates table name with params and opens a shared (not exclusive) cursor
// on it, so that every operation goes through the real locking path.
inline std::unique_ptr<TDataCursor> CreateSharedCursor(TDataDirectory& directory, const std::string& name,
                                                       const TTableCreateParams& params) {
  TDataTable& table = directory.CreateTable(name, false, params);
  directory.CloseTable(table, {});
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  cursor->SetTableName(name);
  cursor->SetExclusive(false);
  cursor->OpenCursor(false, false);
  return cursor;
}

// --- field values into a record buffer

inline void PutInteger(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::int32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  StoreInt32(bytes.data(), value);
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
}

inline void PutFloat(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, double value) {
  std::array<std::uint8_t, 8> bytes{};
  StoreDouble(bytes.data(), value);
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
}

// text into a string field, cut to the field's size.
inline void PutText(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, std::string_view text,
                    std::uint16_t fieldSize) {
  std::array<std::uint8_t, 256> bytes{};
  const std::size_t size = std::min<std::size_t>(fieldSize, bytes.size() - 1);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
  cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes.data(), size + 1));
}

// Removes the files of an engine table in folder.
inline void RemoveEngineTable(const std::string& folder, const std::string& name) {
  for (const char* extension : {".dat", ".idx", ".blb"}) std::remove((folder + name + extension).c_str());
}

}  // namespace brisel::bench_support

#if CARTAVELO_BENCH_SQLITE
#include <sqlite3.h>

namespace brisel::bench_support {

inline void Check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// A prepared statement, reused for every binding.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : Db(db) { Check(sqlite3_prepare_v2(db, sql, -1, &Handle, nullptr), db); }
  ~TStatement() { sqlite3_finalize(Handle); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* operator*() const { return Handle; }
  // Runs a statement that returns no rows, ready for the next binding.
  void Run() {
    Check(sqlite3_step(Handle), Db);
    sqlite3_reset(Handle);
  }
  // True while there is a row to read; after the last, false and ready
  // for the next binding.
  bool Step() {
    const int result = sqlite3_step(Handle);
    if (result == SQLITE_ROW) return true;
    Check(result, Db);
    sqlite3_reset(Handle);
    return false;
  }

 private:
  sqlite3* Db;
  sqlite3_stmt* Handle = nullptr;
};

// An SQLite database file with 4096-byte pages and the cache given (0: its
// default);
// sync: the durable rollback journal (journal_mode=TRUNCATE,
// synchronous=FULL), else journal_mode=MEMORY and synchronous=OFF. The
// file and its journal go with the object.
class TSqliteFile {
 public:
  TSqliteFile(std::string file, bool sync, std::int32_t cacheBytes) : File(std::move(file)) {
    Check(sqlite3_open(File.c_str(), &Db), Db);
    Exec("PRAGMA page_size=4096;");
    // 0 keeps SQLite's own default cache.
    if (cacheBytes > 0) Exec("PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024) + ";");
    Exec(sync ? "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;"
              : "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
  }
  ~TSqliteFile() {
    sqlite3_close(Db);
    for (const char* extension : {"", "-journal"}) std::remove((File + extension).c_str());
  }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;

  void Exec(const std::string& sql) { Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), Db); }

  // The first column of the first row of sql, an integer.
  std::int64_t Integer(const char* sql) {
    TStatement select(Db, sql);
    if (!select.Step()) return 0;
    const std::int64_t value = sqlite3_column_int64(*select, 0);
    while (select.Step()) {}
    return value;
  }

  std::int64_t Bytes() const {
    std::error_code ignored;
    return static_cast<std::int64_t>(std::filesystem::file_size(File, ignored));
  }

  std::string File;
  sqlite3* Db = nullptr;
};

// Steps statement to its end reading every column of every row as text, as
// a grid fill reads them; the number of rows.
inline std::size_t StepReadingEveryColumn(TStatement& statement) {
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (statement.Step()) {
    ++rows;
    for (int column = 0; column < sqlite3_column_count(*statement); ++column) {
      const unsigned char* text = sqlite3_column_text(*statement, column);
      if (text != nullptr) bytes += std::string(reinterpret_cast<const char*>(text)).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  return rows;
}

}  // namespace brisel::bench_support
#endif
