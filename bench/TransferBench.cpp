// Export and import through the import/export plug-ins beside SQLite, in the
// same run, on files in the same temporary folder:
//
//   export  every row of "File Folder Details" (100,000 folders, each with
//           one label name) read through the export query, written into the
//           export document and turned into a CSV file by EICommaText.plg;
//           SQLite runs the same joins and writes the same columns as CSV;
//           its second line also syncs the file before closing it, as the
//           plug-in does before it puts its file in place. The export
//           reads its rows a window at a time, so its peak_mb stays flat as
//           the folders grow: CARTAVELO_BENCH_FOLDERS=1000000 runs the same
//           lines over 1,000,000 folders (its set-up takes minutes).
//   program path
//           the export as the wizard runs it, in a fresh process that opened
//           the office through the data module's OpenDatabase (the
//           program's default caches): the fields offered, then every row
//           of "File Folder Details" through EICommaText.plg with the
//           progress bar's count; beside it SQLite in a fresh process of its
//           own writes the same rows as CSV the way "sqlite3 -csv" does, and
//           in its second line also syncs the file as the plug-in does
//           (AppBenchSupport.h: ChildLine). Their peak_MB is the child's
//           whole peak resident memory.
//   import  100,000 new label names from a CSV file (and 1,000,000 with
//           CARTAVELO_BENCH_IMPORT_1M=1: a run of a minute or so): counted,
//           read by the plug-in into the import answer and stored in one
//           transaction; SQLite reads the same file and inserts the same
//           names in one transaction, with a unique index on the
//           upper-cased name.
//
// Every line reports peak_mb: the growth of the process's peak resident
// memory over the run (the heap trimmed and the peak reset before it), so
// that a run whose memory grows with the file shows it. The engine's
// import lines also report table_mb, what the run added to the label-name
// table's files, beside which the peak shows what the transaction kept in
// memory: its changed blocks up to a bound that follows from the cache
// settings, the rest in its spill files until the commit.
//
// Durability: the engine commits with its buffers flushed; SQLite runs with
// synchronous=FULL and a truncated journal. Caches (AppBenchSupport.h): each
// side's own default, or with CARTAVELO_BENCH_CACHE_MB set the same
// megabytes on both sides. Every line's label names both.
//
//   build/release/bin/TransferBench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/UiServices.h"
#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/ExportData.h"
#include "app/output/transfer/ImportData.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"

using namespace brisel::bench_support;

namespace {

// 100,000 folders, or CARTAVELO_BENCH_FOLDERS of them (1000000 for the
// larger run: its set-up takes minutes).
int FolderCount() {
  const char* text = std::getenv("CARTAVELO_BENCH_FOLDERS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}
const int Folders = FolderCount();

// Gives the heap's free pages back and resets the process's peak resident
// size to what it then holds: what earlier lines freed would otherwise be
// reused unseen.
void ResetPeakMemory() {
  malloc_trim(0);
  if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", file);
    std::fclose(file);
  }
}

// A line of /proc/self/status in kB: "VmHWM" (peak) or "VmRSS" (now).
std::int64_t StatusKilobytes(const char* key) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  std::int64_t value = 0;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') value = std::atoll(line + length + 1);
  }
  std::fclose(file);
  return value;
}

// The peak's growth over a run, in MB.
class TPeakMemory {
 public:
  TPeakMemory() {
    ResetPeakMemory();
    Start = StatusKilobytes("VmRSS");
  }
  double GrowthMB() const { return static_cast<double>(StatusKilobytes("VmHWM") - Start) / 1024; }

 private:
  std::int64_t Start = 0;
};

std::string Folder;
cartavelo::TApplicationState State;
cartavelo::TUiServices Ui;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;
std::unique_ptr<cartavelo::TEIPluginListClass> Exporters;
std::unique_ptr<cartavelo::TEIPluginListClass> Importers;

// What both sides' lines run under: the commits sync.
const std::string Label = RunLabel("synced commits");

template <typename TRun>
void ForEachRow(TRun run) {
  run("INSERT INTO DocCategory (DocCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Finance', 'Y')");
  run("INSERT INTO DocType (DocTypeID, TypeDesc, Retention, RetentionPeriod, DocCategoryID, ActiveFlag) VALUES (1, "
      "'Invoices', 7, 'Y', 1, 'Y')");
  run("INSERT INTO Period (PeriodID, PeriodDesc, ActiveFlag) VALUES (1, '2024', 'Y')");
  for (int i = 1; i <= Folders; ++i) {
    const std::string id = std::to_string(i);
    run("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + id + ", 'Client " + id + ", Ltd', 'Y')");
    run("INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag, "
        "Comments) VALUES (" +
        id + ", 1, 1, 1, 'Folder " + id + "', 0, false, 'notes of folder " + id + "')");
    run("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " + id +
        ", 1, 1, 1)");
  }
}

void SetUpEngine() {
  if (Module != nullptr) return;
  setenv("XDG_CONFIG_HOME", (Folder + "config").c_str(), 1);
  State.CurrentUser = "bench";
  State.ProgramDateFormat = "mm/dd/yyyy";
  Module = NewRecordsOffice(State, Ui, Folder, [](auto run) {
    ForEachRow(run);
    // The next label gets the ID after the ones written above.
    run("INSERT INTO NextID (TableName, NextID) VALUES ('LabelName', " + std::to_string(Folders + 1) + ")");
  });
  for (const cartavelo::TTableSchema& schema : cartavelo::AppTables()) {
    if (brisel::TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
  }
  Exporters = std::make_unique<cartavelo::TEIPluginListClass>();
  Importers = std::make_unique<cartavelo::TEIPluginListClass>();
  cartavelo::LoadEIPlugin("EICommaText.plg", *Exporters, TRANSFER_PLUGIN_FOLDER, "E");
  cartavelo::LoadEIPlugin("EICommaText.plg", *Importers, TRANSFER_PLUGIN_FOLDER, "I");
}

// The bytes of the label-name table's files.
std::int64_t LabelTableBytes() {
  std::int64_t bytes = 0;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(Folder + "LabelName" + extension, error);
    if (!error) bytes += static_cast<std::int64_t>(size);
  }
  return bytes;
}

std::size_t FileLines(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::getc(file)) != EOF;) lines += c == '\n';
  std::fclose(file);
  return lines;
}

// --- the program's path: the export as the wizard runs it, in a process of
// its own that opened the office through OpenDatabase

std::unique_ptr<TProgramOffice> Program;
std::unique_ptr<cartavelo::TEIPluginListClass> ProgramExporters;
std::string ChildFolder;  // the office a child opened

void OpenProgram(const std::string& folder) {
  ChildFolder = folder;
  Program = std::make_unique<TProgramOffice>(folder);
  Program->State.ProgramDateFormat = "mm/dd/yyyy";
  ProgramExporters = std::make_unique<cartavelo::TEIPluginListClass>();
  cartavelo::LoadEIPlugin("EICommaText.plg", *ProgramExporters, TRANSFER_PLUGIN_FOLDER, "E");
}

// The wizard's two steps: the fields offered when the format page is left,
// then the export of every one of them with the progress bar's count; the
// rows the file has.
std::int64_t ProgramExport() {
  const cartavelo::TDataContext context = Program->Context();
  const auto offers = cartavelo::ExportFieldOffers(context, cartavelo::TExportDataSet::FolderDetails, true, false);
  const std::string file = ChildFolder + "program-folders.csv";
  std::int32_t rows = 0;
  std::string error;
  if (cartavelo::RunExport(context, ProgramExporters->Get(0), cartavelo::TExportDataSet::FolderDetails, offers,
                           {file, "", "", true}, {}, error,
                           [&](std::int32_t row, std::int32_t) { rows = row; }) != EI_OK)
    Stop(error);
  return rows;
}

void BM_ExportFoldersCsv(benchmark::State& state) {
  SetUpEngine();
  const cartavelo::TDataContext context = Module->Context();
  const auto offers = cartavelo::ExportFieldOffers(context, cartavelo::TExportDataSet::FolderDetails, true, false);
  const std::string file = Folder + "folders.csv";
  double peak = 0;
  for (auto _ : state) {
    TPeakMemory memory;
    std::string error;
    if (cartavelo::RunExport(context, Exporters->Get(0), cartavelo::TExportDataSet::FolderDetails, offers,
                             {file, "", "", true}, {}, error) != EI_OK)
      Stop(error);
    peak = memory.GrowthMB();
  }
  const std::size_t lines = FileLines(file);
  if (lines != static_cast<std::size_t>(Folders) + 1) Stop("the file has " + std::to_string(lines) + " lines");
  state.counters["rows"] = Folders;
  state.counters["peak_mb"] = peak;
  state.SetLabel(Label);
}

// The export's first half alone: the query's rows into the export document.
void BM_ExportFoldersDocument(benchmark::State& state) {
  SetUpEngine();
  const cartavelo::TDataContext context = Module->Context();
  const auto offers = cartavelo::ExportFieldOffers(context, cartavelo::TExportDataSet::FolderDetails, true, false);
  std::string document;
  for (auto _ : state)
    cartavelo::WriteExportDocumentFor(context, cartavelo::TExportDataSet::FolderDetails, offers,
                                      {Folder + "unused.csv", "", "", true}, {}, document);
  state.counters["bytes"] = static_cast<double>(document.size());
  state.SetLabel(Label);
}

// A CSV file of names new in every run: a title line, then one quoted
// name a line.
std::string WriteNamesFile(const char* side, int run, int names) {
  const std::string file = Folder + side + "-names.csv";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fputs("Name\r\n", out);
  for (int i = 1; i <= names; ++i) std::fprintf(out, "\"Imported %d-%d, Inc.\"\r\n", run, i);
  std::fclose(out);
  return file;
}

void BM_ImportLabelNamesCsv(benchmark::State& state) {
  SetUpEngine();
  const cartavelo::TDataContext context = Module->Context();
  const auto fields = cartavelo::LoadImportFields(context);
  const int names = static_cast<int>(state.range(0));
  static int run = 0;  // names new in every repetition
  double peak = 0;
  double written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = WriteNamesFile("engine", ++run, names);
    const std::int64_t before = LabelTableBytes();
    TPeakMemory memory;
    state.ResumeTiming();
    cartavelo::TImportRun result;
    if (!cartavelo::RunImport(context, Importers->Get(0), fields, {file, "", "", true}, 1, result)) Stop(result.Error);
    if (result.Stored != names)
      Stop("stored " + std::to_string(result.Stored) + ", duplicates " + std::to_string(result.Duplicates.size()));
    peak = memory.GrowthMB();
    written = static_cast<double>(LabelTableBytes() - before) / (1 << 20);
  }
  state.counters["rows"] = names;
  state.counters["peak_mb"] = peak;
  state.counters["table_mb"] = written;
  state.SetLabel(Label);
}

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  Sqlite =
      NewSqliteOffice(Folder + "transfer.sqlite", true, "CREATE UNIQUE INDEX Names ON LabelName (upper(LabelName));",
                      [](auto run) { ForEachRow(run); });
}

void WriteCsvValue(std::FILE* out, const unsigned char* text) {
  if (text == nullptr) return;
  const std::string value(reinterpret_cast<const char*>(text));
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    std::fputs(value.c_str(), out);
    return;
  }
  std::fputc('"', out);
  for (char c : value) {
    if (c == '"') std::fputc('"', out);
    std::fputc(c, out);
  }
  std::fputc('"', out);
}

// The export's joins and columns on SQLite's side.
constexpr const char* SqliteExportSql =
    "select F.FolderDesc, D.CategoryDesc, T.TypeDesc, T.Retention, T.RetentionPeriod, "
    "P.PeriodDesc, N.LabelName, F.Comments from Folder F left outer join DocCategory D on "
    "F.DocCategoryID = D.DocCategoryID left outer join DocType T on F.DocTypeID = T.DocTypeID "
    "left outer join Period P on F.PeriodID = P.PeriodID left outer join FolderContent FC on "
    "F.FolderID = FC.FolderID left outer join LabelName N on FC.LabelID = N.LabelID";

// The statement's rows written as CSV into file, as "sqlite3 -csv" writes
// them; synced: the file reaches the disk before it is closed. The rows
// written.
std::int64_t SqliteWriteCsv(TStatement& statement, const std::string& file, bool synced) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) Stop("SQLite's file could not be made");
  std::fputs(
      "Folder Name,Doc Category,Doc Type,Retention Period,Retention Code,Folder Period,Label Name,"
      "Folder Comments\r\n",
      out);
  std::int64_t rows = 0;
  while (statement.Step()) {
    for (int column = 0; column < 8; ++column) {
      if (column > 0) std::fputc(',', out);
      WriteCsvValue(out, sqlite3_column_text(*statement, column));
    }
    std::fputs("\r\n", out);
    ++rows;
  }
  if (synced && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) Stop("SQLite's file could not be synced");
  std::fclose(out);
  sqlite3_reset(*statement);
  return rows;
}

// The export's rows written by SQLite as CSV; synced: the file reaches the
// disk before it is closed.
void SqliteExportFoldersCsv(benchmark::State& state, bool synced) {
  SetUpSqlite();
  TStatement statement(Sqlite->Db, SqliteExportSql);
  const std::string file = Folder + "sqlite-folders.csv";
  double peak = 0;
  for (auto _ : state) {
    TPeakMemory memory;
    SqliteWriteCsv(statement, file, synced);
    peak = memory.GrowthMB();
  }
  const std::size_t lines = FileLines(file);
  if (lines != static_cast<std::size_t>(Folders) + 1) Stop("SQLite wrote " + std::to_string(lines) + " lines");
  state.counters["rows"] = Folders;
  state.counters["peak_mb"] = peak;
  state.SetLabel(Label);
}

void BM_SqliteExportFoldersCsv(benchmark::State& state) { SqliteExportFoldersCsv(state, false); }
void BM_SqliteExportFoldersCsvSynced(benchmark::State& state) { SqliteExportFoldersCsv(state, true); }

// Reads the CSV file as the plug-in does (quoted names, doubled quotes)
// and inserts each name.
void BM_SqliteImportLabelNames(benchmark::State& state) {
  SetUpSqlite();
  TStatement insert(Sqlite->Db,
                    "INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) "
                    "VALUES (?1, ?2, 0, 'Y')");
  const int names = static_cast<int>(state.range(0));
  static int run = 0;  // names new in every repetition
  static std::int64_t nextId = Folders + 1;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = WriteNamesFile("sqlite", ++run, names);
    TPeakMemory memory;
    state.ResumeTiming();
    std::FILE* in = std::fopen(file.c_str(), "rb");
    char line[512];
    int stored = 0;
    Sqlite->Exec("BEGIN");
    for (bool title = true; std::fgets(line, sizeof line, in) != nullptr; title = false) {
      if (title) continue;
      std::string name;
      const char* at = line;
      const bool quoted = *at == '"';
      if (quoted) ++at;
      for (; *at != '\0' && *at != '\r' && *at != '\n'; ++at) {
        if (quoted && *at == '"') {
          if (at[1] != '"') break;
          ++at;
        }
        name += *at;
      }
      sqlite3_bind_int64(*insert, 1, nextId++);
      sqlite3_bind_text(*insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      insert.Step();
      sqlite3_reset(*insert);
      ++stored;
    }
    Sqlite->Exec("COMMIT");
    std::fclose(in);
    if (stored != names) Stop("SQLite stored " + std::to_string(stored));
    peak = memory.GrowthMB();
  }
  state.counters["rows"] = names;
  state.counters["peak_mb"] = peak;
  state.SetLabel(Label);
}
#endif

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteReader> SqliteProgram;

// SQLite's export in a child: its file opened as a program of its own
// opens it, then its rows written as CSV; synced as SqliteWriteCsv.
TChildWork SqliteExportWork(bool synced) {
  return {[](const std::string& folder) {
            ChildFolder = folder;
            SqliteProgram = std::make_unique<TSqliteReader>(folder + "transfer.sqlite");
          },
          [synced] {
            TStatement statement(SqliteProgram->Db, SqliteExportSql);
            return SqliteWriteCsv(statement, ChildFolder + "sqlite-program.csv", synced);
          }};
}
#endif

const TChildWorks Works = {
    {"export", {OpenProgram, ProgramExport}},
#if CARTAVELO_BENCH_SQLITE
    {"sqlite-export", SqliteExportWork(false)},
    {"sqlite-export-synced", SqliteExportWork(true)},
#endif
};

// The office both sides' children read, written before any child runs.
void SetUpBoth() {
  SetUpEngine();
#if CARTAVELO_BENCH_SQLITE
  SetUpSqlite();
#endif
}

void BM_ProgramExportFoldersCsv(benchmark::State& state) {
  SetUpBoth();
  ChildLine(state, "export", Folder, Label, Folders);
  const std::size_t lines = FileLines(Folder + "program-folders.csv");
  if (lines != static_cast<std::size_t>(Folders) + 1) Stop("the file has " + std::to_string(lines) + " lines");
}
#if CARTAVELO_BENCH_SQLITE
void BM_ProgramSqliteExportFoldersCsv(benchmark::State& state) {
  SetUpBoth();
  ChildLine(state, "sqlite-export", Folder, Label, Folders);
  const std::size_t lines = FileLines(Folder + "sqlite-program.csv");
  if (lines != static_cast<std::size_t>(Folders) + 1) Stop("SQLite wrote " + std::to_string(lines) + " lines");
}
void BM_ProgramSqliteExportFoldersCsvSynced(benchmark::State& state) {
  SetUpBoth();
  ChildLine(state, "sqlite-export-synced", Folder, Label, Folders);
}
#endif

}  // namespace

BENCHMARK(BM_ExportFoldersCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ExportFoldersDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
// The import's row counts: 1,000,000 only when asked for. Three runs of
// each, every one importing names new to the growing label table.
void ImportRows(benchmark::internal::Benchmark* line) {
  line->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->Arg(100'000);
  const char* large = std::getenv("CARTAVELO_BENCH_IMPORT_1M");
  if (large != nullptr && std::strcmp(large, "1") == 0) line->Arg(1'000'000);
}

BENCHMARK(BM_ProgramExportFoldersCsv)->Apply(ChildRuns);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_ProgramSqliteExportFoldersCsv)->Apply(ChildRuns);
BENCHMARK(BM_ProgramSqliteExportFoldersCsvSynced)->Apply(ChildRuns);
#endif
BENCHMARK(BM_ImportLabelNamesCsv)->Apply(ImportRows);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteExportFoldersCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteExportFoldersCsvSynced)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteImportLabelNames)->Apply(ImportRows);
#endif

int main(int argc, char** argv) {
  if (const int code = RunChildWork(argc, argv, Works); code >= 0) {
    ProgramExporters.reset();
    Program.reset();
#if CARTAVELO_BENCH_SQLITE
    SqliteProgram.reset();
#endif
    return code;
  }
  return RunInFolder(argc, argv, "transferbench", Folder, nullptr, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Exporters.reset();
    Importers.reset();
    Module.reset();
  });
}
