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
//
// The office the program-path lines read, shaped like a user's, is made
// once and kept between runs (UserOffice.h); the offices above are the
// benches' own, made anew in each run's folder.
//
// The program's path. Lines that read the office through the module that
// wrote it are "in-process": their caches and tables are the writer's. A
// user's program opens its data folder anew, in a process of its own,
// through the data module's OpenDatabase (every table shared, the
// program's default caches, a workstation slot taken), and reads with cold
// caches under the locks it shares the folder with. A program-path line
// runs the benchmark program again on the office its own process built,
// as a child that does one piece of work and reports it:
//
//   const TChildWorks Works = {
//       {"grid", {[](const std::string& folder) { Program = std::make_unique<TProgramOffice>(folder); },
//                 [] { return FillFolderGrid(Program->Context(), {}).Rows.size(); }}}};
//   void BM_ProgramFolderGrid(benchmark::State& state) { SetUpEngine(); ChildLine(state, "grid", Folder, Label); }
//   BENCHMARK(BM_ProgramFolderGrid)->Apply(ChildRuns);
//   int main(int argc, char** argv) {
//     if (const int code = RunChildWork(argc, argv, Works); code >= 0) return code;
//     ...
//
// The child opens (the work's Open: the program's OpenDatabase, or SQLite's
// file with its default cache) and then runs the work once. The line's
// time is the work's wall time in the child; "cpu_ms" its CPU time there
// (user and system), "open_ms" the open's wall time, "peak_MB" the child's
// peak resident memory over its life until the work ended (the kernel's
// VmHWM), and "rows" what the work answered. Each repetition is a new child.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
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

// --- the program's path

// The office opened as the program opens it at its start: a data module
// made anew, the engine given the equal cache first (when one is asked
// for), OpenDatabase on the folder, then the deleted-records module; a
// clerk with full rights at the keyboard.
struct TProgramOffice {
  explicit TProgramOffice(const std::string& folder) {
    SetEngineCache(EqualCacheBytes());
    State.DataFolder = folder;
    Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Ui);
    Module->OpenDatabase(State.DataFolder, false);
    if (State.ExitRequested || !Module->TablesOpen) Stop("the program could not open " + folder);
    Deleted = std::make_unique<cartavelo::TDeletedDataMod>(State, Ui);
    State.CurrentUser = "clerk";
    State.AccessRights = cartavelo::UpdateAccessRights;
  }
  cartavelo::TDataContext Context() { return Module->Context(Deleted.get()); }

  cartavelo::TApplicationState State;
  cartavelo::TUiServices Ui;
  std::unique_ptr<cartavelo::TAppDBDataMod> Module;
  std::unique_ptr<cartavelo::TDeletedDataMod> Deleted;
};

// What a child does: opens the office in folder, then runs the work,
// answering the rows it read.
struct TChildWork {
  std::function<void(const std::string& folder)> Open;
  std::function<std::int64_t()> Run;
};
using TChildWorks = std::map<std::string, TChildWork, std::less<>>;

constexpr std::string_view ChildArgument = "--program-path-child=";

inline double CpuSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory ("VmHWM"), in megabytes. A child's
// own: the rusage that wait4 gives counts the spawning process's memory too,
// which the child shared until its exec.
inline double PeakMemoryMB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %lf", &kilobytes) == 1) break;
  std::fclose(status);
  return kilobytes / 1024.0;
}

// In a child (its arguments: "--program-path-child=<work>", the folder, and
// the pipe to report on), runs the work and answers the exit code; -1 in
// the benchmark program itself.
inline int RunChildWork(int argc, char** argv, const TChildWorks& works) {
  if (argc != 4 || std::string_view(argv[1]).substr(0, ChildArgument.size()) != ChildArgument) return -1;
  const auto work = works.find(std::string_view(argv[1]).substr(ChildArgument.size()));
  if (work == works.end()) Stop(std::string("no work ") + argv[1]);
  const int report = std::atoi(argv[3]);
  const auto opening = std::chrono::steady_clock::now();
  work->second.Open(argv[2]);
  const double openSeconds = SecondsSince(opening);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t rows = work->second.Run();
  const double wallSeconds = SecondsSince(start);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  dprintf(report, "%.9f %.9f %.9f %.3f %lld\n", wallSeconds, CpuSecondsOf(after) - CpuSecondsOf(before), openSeconds,
          PeakMemoryMB(), static_cast<long long>(rows));
  ::close(report);
  return 0;
}

// What one child reported, and its peak resident memory.
struct TChildRun {
  double WallSeconds = 0;
  double CpuSeconds = 0;
  double OpenSeconds = 0;
  double PeakMB = 0;
  long long Rows = 0;
};

// Runs the benchmark program again as a child doing work on folder.
inline TChildRun RunChild(std::string_view work, const std::string& folder) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) Stop("no pipe to a child");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string workArgument = std::string(ChildArgument) + std::string(work);
  std::string folderArgument = folder;
  std::string reportArgument = std::to_string(pipeEnds[1]);
  char* arguments[] = {const_cast<char*>(self.c_str()), workArgument.data(), folderArgument.data(),
                       reportArgument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) Stop("the child did not start");
  std::string reported;
  char bytes[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0;)
    reported.append(bytes, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Stop("the child doing " + std::string(work) + " failed");
  TChildRun run;
  if (std::sscanf(reported.c_str(), "%lf %lf %lf %lf %lld", &run.WallSeconds, &run.CpuSeconds, &run.OpenSeconds,
                  &run.PeakMB, &run.Rows) != 5)
    Stop("the child doing " + std::string(work) + " reported nothing");
  return run;
}

// A program-path line: every iteration a child doing work on folder; the
// time is the child's (ChildRuns sets manual time). expectedRows: what the
// work must answer, or -1 for anything.
inline void ChildLine(benchmark::State& state, std::string_view work, const std::string& folder,
                      const std::string& label, long long expectedRows = -1) {
  TChildRun run;
  for (auto _ : state) {
    run = RunChild(work, folder);
    state.SetIterationTime(run.WallSeconds);
  }
  if (expectedRows >= 0 && run.Rows != expectedRows)
    Stop("the child doing " + std::string(work) + " read " + std::to_string(run.Rows) + " rows");
  state.counters["cpu_ms"] = run.CpuSeconds * 1000.0;
  state.counters["open_ms"] = run.OpenSeconds * 1000.0;
  state.counters["peak_MB"] = run.PeakMB;
  state.counters["rows"] = static_cast<double>(run.Rows);
  state.SetLabel("program path, fresh process; " + label);
}

// A program-path line's runs: one child each, three of them, in
// milliseconds of the child's own timing.
inline void ChildRuns(benchmark::internal::Benchmark* line) {
  line->UseManualTime()->Iterations(1)->Repetitions(3)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

// The label of the lines that read through the module that wrote the
// office: "in-process; " and RunLabel's.
inline std::string InProcessLabel(std::string_view durability) { return "in-process; " + RunLabel(durability); }

#if CARTAVELO_BENCH_SQLITE
// An SQLite file a child reads, as a program of its own would open it: its
// default cache (or the equal one), read only, left in place when closed.
struct TSqliteReader {
  explicit TSqliteReader(const std::string& file) {
    Check(sqlite3_open_v2(file.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr), Db);
    if (const std::int32_t bytes = EqualCacheBytes(); bytes > 0)
      Check(sqlite3_exec(Db, ("PRAGMA cache_size=-" + std::to_string(bytes / 1024) + ";").c_str(), nullptr, nullptr,
                         nullptr),
            Db);
  }
  ~TSqliteReader() { sqlite3_close(Db); }
  TSqliteReader(const TSqliteReader&) = delete;
  TSqliteReader& operator=(const TSqliteReader&) = delete;

  sqlite3* Db = nullptr;
};
#endif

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
