// Backup to a zip archive and restore from it, at 100,000 folders (or
// CARTAVELO_BENCH_FOLDERS of them: 1000000 for the larger run), beside
// SQLite doing the same work on the same rows in the same run:
//
//   backup   the program's backup (TDBArchiver::BackupDatabase): the table
//            files copied under the transaction lock, zipped, the archive
//            tested and every copied table verified. SQLite: its online
//            backup into a copy, the copy zipped through the same zip code
//            at the same level, the archive tested, PRAGMA integrity_check
//            and the full-text indexes' own check on the copy.
//   restore  the program's restore (TDBArchiver::RestoreDatabase) of that
//            archive: tested, extracted into a staging folder, every table
//            verified, swapped in. SQLite: the archive tested, extracted,
//            integrity_check and the full-text check, renamed into place.
//
// The office: boxes (one in ten folders' worth, every third with
// comments), label names (one a folder), folders (every fourth with
// comments) and their contents (one label name a folder, two in every
// fifth). The comments of boxes and folders are in their tables' full-text
// indexes. SQLite has the same tables, the same indexes and an FTS5 index
// over each table's comments.
//
// Each line reports wall time and cpu_s, the CPU seconds of every thread of
// the process over the run (the zip work may use several), and the archive's
// size; files_MB is the size of the database's files (on the engine's side
// also by kind: records, indexes with the full-text indexes, BLOBs).
// Durability: both sides sync what they extract; the engine's commits
// flush. Caches (AppBenchSupport.h): each side's own default, or with
// CARTAVELO_BENCH_CACHE_MB the same megabytes on both sides; every line's
// label names both.
//
//   build/release/bin/BackupBench
//   CARTAVELO_BENCH_FOLDERS=1000000 build/release/bin/BackupBench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DBArchive.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "platform/zip/ZipArchive.h"

using namespace brisel::bench_support;
using brisel::TBriselTable;

namespace {

int FolderCount() {
  const char* text = std::getenv("CARTAVELO_BENCH_FOLDERS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}
const int Folders = FolderCount();

const std::string Label = RunLabel("extracted files synced, commits flushed");

// CPU seconds of the whole process, every thread.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double FileMB(const std::string& path) {
  std::error_code ignored;
  return static_cast<double>(std::filesystem::file_size(path, ignored)) / (1 << 20);
}

// The megabytes of the folder's files whose names end in extension (all
// of them for an empty one).
double FolderMB(const std::string& folder, std::string_view extension = "") {
  std::uint64_t bytes = 0;
  std::error_code ignored;
  for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
    if (item.is_regular_file(ignored) && item.path().filename().string().ends_with(extension))
      bytes += item.file_size(ignored);
  return static_cast<double>(bytes) / (1 << 20);
}

// The rows of the office, the same on both sides.
struct TFolderRow {
  int ID, Box, Period, Type;
  std::string Desc, Comments;
};
TFolderRow FolderRow(int id) {
  return {id,
          id % (Folders / 10 + 1),
          id % 5 + 1,
          id % 12 + 1,
          "Folder " + std::to_string(id),
          id % 4 == 0 ? "Kept with the originals of folder " + std::to_string(id) : std::string()};
}
std::string LabelNameOf(int id) { return "Customer " + std::to_string(id) + (id % 7 == 0 ? " Holdings" : " Ltd"); }
int BoxCount() { return Folders / 10; }

std::string Folder;
cartavelo::TApplicationState State;
cartavelo::TUiServices Ui;
std::unique_ptr<cartavelo::TAppDBDataMod> Module;
std::string EngineFolder;
std::string EngineArchive;

void FillEngine(cartavelo::TAppDBDataMod& module) {
  cartavelo::TFlushSuspension suspension(module);
  cartavelo::TTransactionScope transaction(*module.CartaveloDB);
  auto row = [](TBriselTable& table, std::initializer_list<std::pair<const char*, std::string>> values) {
    table.Append();
    for (const auto& [name, value] : values) table.FieldByName(name)->SetAsString(value);
    table.Post();
  };
  for (int i = 1; i <= 5; ++i)
    row(*module.tblPeriod, {{"PeriodID", std::to_string(i)}, {"PeriodDesc", std::to_string(2020 + i)}});
  row(*module.tblDocCategory, {{"DocCategoryID", "1"}, {"CategoryDesc", "Finance"}, {"ActiveFlag", "Y"}});
  for (int i = 1; i <= 12; ++i)
    row(*module.tblDocType, {{"DocTypeID", std::to_string(i)},
                             {"TypeDesc", "Document type " + std::to_string(i)},
                             {"Retention", "7"},
                             {"RetentionPeriod", "Y"},
                             {"DocCategoryID", "1"},
                             {"ActiveFlag", "Y"}});
  for (int box = 1; box <= BoxCount(); ++box) {
    TBriselTable& boxes = *module.tblBox;
    boxes.Append();
    boxes.FieldByName("BoxID")->SetAsInteger(box);
    boxes.FieldByName("BoxNum")->SetAsString("BX-" + std::to_string(box));
    boxes.FieldByName("BoxDesc")->SetAsString("Records of department " + std::to_string(box % 97));
    boxes.FieldByName("LocationID")->SetAsInteger(box % 20 + 1);
    if (box % 3 == 0) boxes.FieldByName("Comments")->SetAsString("Kept on the lower shelf; ask before moving.");
    boxes.Post();
  }
  for (int id = 1; id <= Folders; ++id) {
    const TFolderRow folder = FolderRow(id);
    TBriselTable& folders = *module.tblFolder;
    folders.Append();
    folders.FieldByName("FolderID")->SetAsInteger(id);
    folders.FieldByName("DocCategoryID")->SetAsInteger(1);
    folders.FieldByName("DocTypeID")->SetAsInteger(folder.Type);
    folders.FieldByName("PeriodID")->SetAsInteger(folder.Period);
    folders.FieldByName("FolderDesc")->SetAsString(folder.Desc);
    folders.FieldByName("BoxID")->SetAsInteger(folder.Box);
    folders.FieldByName("ShreadedFlag")->SetAsBoolean(false);
    if (!folder.Comments.empty()) folders.FieldByName("Comments")->SetAsString(folder.Comments);
    folders.Post();
    row(*module.tblLabelName, {{"LabelID", std::to_string(id)}, {"LabelName", LabelNameOf(id)}, {"ActiveFlag", "Y"}});
    for (int n = 0; n < (id % 5 == 0 ? 2 : 1); ++n) {
      TBriselTable& contents = *module.tblFolderContent;
      contents.Append();
      contents.FieldByName("FolderID")->SetAsInteger(id);
      contents.FieldByName("LabelID")->SetAsInteger(n == 0 ? id : id % Folders + 1);
      contents.FieldByName("PeriodID")->SetAsInteger(folder.Period);
      contents.FieldByName("DocTypeID")->SetAsInteger(folder.Type + 12 * n);
      contents.FieldByName("DocCategoryID")->SetAsInteger(1);
      contents.Post();
    }
  }
  transaction.Commit();
}

void SetUpEngine() {
  if (Module != nullptr) return;
  setenv("XDG_CONFIG_HOME", (Folder + "config").c_str(), 1);
  State.CurrentUser = "bench";
  State.ProgramDateFormat = "mm/dd/yyyy";
  EngineFolder = Folder + "engine/";
  std::filesystem::create_directories(EngineFolder);
  SetEngineCache(EqualCacheBytes());
  Module = std::make_unique<cartavelo::TAppDBDataMod>(State, Ui);
  Module->CartaveloDB->SetDirectory(EngineFolder);
  Module->CartaveloDB->Open();
  cartavelo::CreateTables(EngineFolder, false, nullptr);
  cartavelo::OpenTables(*Module, cartavelo::amShared);
  const auto started = std::chrono::steady_clock::now();
  FillEngine(*Module);
  std::fprintf(stderr, "engine office of %d folders written in %.1f s\n", Folders,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Closes the office's tables and ends its data module: before the run's
// folder goes, and before a run that stops, whose exit would otherwise end
// the module after the engine it stands on.
void CloseEngine() {
  if (Module == nullptr) return;
  cartavelo::OpenTables(*Module, cartavelo::amClosed);
  Module.reset();
}

// Every stop of this program's runs: the office closed first.
[[noreturn]] void StopRun(const std::string& why) {
  CloseEngine();
  Stop(why);
}

void BM_Backup(benchmark::State& state) {
  SetUpEngine();
  EngineArchive = Folder + "engine.zip";
  bool ok = false;
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    cartavelo::TDBArchiver archiver(Module->Context());
    archiver.BackupDatabase(EngineArchive);
    ok = archiver.BackupOK;
  }
  if (!ok) StopRun("the backup failed");
  state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
  state.counters["zip_MB"] = FileMB(EngineArchive);
  state.counters["files_MB"] = FolderMB(EngineFolder);
  state.counters["dat_MB"] = FolderMB(EngineFolder, ".dat");
  state.counters["idx_MB"] = FolderMB(EngineFolder, ".idx");
  state.counters["blb_MB"] = FolderMB(EngineFolder, ".blb");
  state.counters["folders"] = Folders;
  state.SetLabel(Label);
}
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Restore(benchmark::State& state) {
  SetUpEngine();
  if (EngineArchive.empty()) StopRun("the restore needs the backup's archive");
  bool ok = false;
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    cartavelo::TDBArchiver archiver(Module->Context());
    archiver.RestoreDatabase(EngineArchive);
    ok = archiver.RestoreOK;
  }
  if (!ok) StopRun("the restore failed");
  if (Module->tblFolder->RecordCount() != Folders) StopRun("the restored office lacks folders");
  state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
  state.counters["zip_MB"] = FileMB(EngineArchive);
  state.counters["folders"] = Folders;
  state.SetLabel(Label);
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

#if CARTAVELO_BENCH_SQLITE
std::unique_ptr<TSqliteFile> Sqlite;
std::string SqliteArchive;

void SetUpSqlite() {
  if (Sqlite != nullptr) return;
  const std::string sqliteFolder = Folder + "sqlite/";
  std::filesystem::create_directories(sqliteFolder);
  Sqlite = std::make_unique<TSqliteFile>(sqliteFolder + "office.sqlite", true, EqualCacheBytes());
  Sqlite->Exec(std::string(SqliteOfficeTables) +
               "CREATE UNIQUE INDEX Boxes ON Box (BoxNum COLLATE NOCASE);"
               "CREATE UNIQUE INDEX Docs ON DocType (TypeDesc COLLATE NOCASE);"
               "CREATE INDEX DocTypeCategory ON DocType (DocCategoryID);"
               "CREATE UNIQUE INDEX Categories ON DocCategory (CategoryDesc COLLATE NOCASE);"
               "CREATE UNIQUE INDEX FolderPeriod ON Folder (FolderID, PeriodID);"
               "CREATE INDEX Contents ON Folder (BoxID);"
               "CREATE UNIQUE INDEX Names ON LabelName (LabelName COLLATE NOCASE);"
               "CREATE INDEX LabelCategories ON LabelName (LabelCategoryID);"
               "CREATE VIRTUAL TABLE FolderWords USING fts5(Comments, content='Folder', content_rowid='FolderID');"
               "CREATE VIRTUAL TABLE BoxWords USING fts5(Comments, content='Box', content_rowid='BoxID');");
  const auto started = std::chrono::steady_clock::now();
  Sqlite->Exec("BEGIN");
  for (int i = 1; i <= 5; ++i)
    Sqlite->Exec("INSERT INTO Period (PeriodID, PeriodDesc) VALUES (" + std::to_string(i) + ", '" +
                 std::to_string(2020 + i) + "')");
  Sqlite->Exec("INSERT INTO DocCategory VALUES (1, 'Finance', 'Y')");
  for (int i = 1; i <= 12; ++i)
    Sqlite->Exec("INSERT INTO DocType VALUES (" + std::to_string(i) + ", 'Document type " + std::to_string(i) +
                 "', 7, 'Y', 1, 'Y')");
  {
    TStatement box(Sqlite->Db, "INSERT INTO Box (BoxID, BoxNum, BoxDesc, LocationID, Comments) VALUES (?, ?, ?, ?, ?)");
    for (int id = 1; id <= BoxCount(); ++id) {
      const std::string number = "BX-" + std::to_string(id), desc = "Records of department " + std::to_string(id % 97);
      sqlite3_bind_int(*box, 1, id);
      sqlite3_bind_text(*box, 2, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(*box, 3, desc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(*box, 4, id % 20 + 1);
      if (id % 3 == 0)
        sqlite3_bind_text(*box, 5, "Kept on the lower shelf; ask before moving.", -1, SQLITE_STATIC);
      else
        sqlite3_bind_null(*box, 5);
      box.Run();
    }
    TStatement folder(Sqlite->Db,
                      "INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, "
                      "ShreadedFlag, Comments) VALUES (?, 1, ?, ?, ?, ?, 0, ?)");
    TStatement label(Sqlite->Db, "INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (?, ?, 'Y')");
    TStatement content(Sqlite->Db,
                       "INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (?, "
                       "?, ?, ?, 1)");
    for (int id = 1; id <= Folders; ++id) {
      const TFolderRow row = FolderRow(id);
      sqlite3_bind_int(*folder, 1, id);
      sqlite3_bind_int(*folder, 2, row.Type);
      sqlite3_bind_int(*folder, 3, row.Period);
      sqlite3_bind_text(*folder, 4, row.Desc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(*folder, 5, row.Box);
      if (row.Comments.empty())
        sqlite3_bind_null(*folder, 6);
      else
        sqlite3_bind_text(*folder, 6, row.Comments.c_str(), -1, SQLITE_TRANSIENT);
      folder.Run();
      const std::string name = LabelNameOf(id);
      sqlite3_bind_int(*label, 1, id);
      sqlite3_bind_text(*label, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      label.Run();
      for (int n = 0; n < (id % 5 == 0 ? 2 : 1); ++n) {
        sqlite3_bind_int(*content, 1, id);
        sqlite3_bind_int(*content, 2, n == 0 ? id : id % Folders + 1);
        sqlite3_bind_int(*content, 3, row.Period);
        sqlite3_bind_int(*content, 4, row.Type + 12 * n);
        content.Run();
      }
    }
  }
  Sqlite->Exec("INSERT INTO FolderWords (FolderWords) VALUES ('rebuild')");
  Sqlite->Exec("INSERT INTO BoxWords (BoxWords) VALUES ('rebuild')");
  Sqlite->Exec("COMMIT");
  std::fprintf(stderr, "SQLite office of %d folders written in %.1f s\n", Folders,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// What SQLite's side checks of a database file: the file's own check and
// the full-text indexes'.
void CheckSqliteFile(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  const std::int32_t cache = EqualCacheBytes();
  if (cache > 0)
    Check(sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(cache / 1024)).c_str(), nullptr, nullptr, nullptr),
          db);
  {
    TStatement check(db, "PRAGMA integrity_check");
    if (!check.Step() || std::string(reinterpret_cast<const char*>(sqlite3_column_text(*check, 0))) != "ok")
      StopRun("SQLite's copy does not check");
    while (check.Step()) {}
  }
  for (const char* check : {"INSERT INTO FolderWords (FolderWords) VALUES ('integrity-check')",
                            "INSERT INTO BoxWords (BoxWords) VALUES ('integrity-check')"})
    Check(sqlite3_exec(db, check, nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

void BM_SqliteBackup(benchmark::State& state) {
  SetUpSqlite();
  SqliteArchive = Folder + "sqlite.zip";
  const std::string copy = Folder + "sqlite/copy.sqlite";
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    std::remove(copy.c_str());
    std::remove(SqliteArchive.c_str());
    sqlite3* target = nullptr;
    Check(sqlite3_open(copy.c_str(), &target), target);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", Sqlite->Db, "main");
    if (backup == nullptr) StopRun("SQLite's backup does not start");
    sqlite3_backup_step(backup, -1);
    Check(sqlite3_backup_finish(backup), target);
    sqlite3_close(target);
    brisel::TZipArchive zip;
    if (!zip.Create(SqliteArchive) || !zip.AddFile("office.sqlite", copy) || !zip.Close())
      StopRun("SQLite's archive: " + zip.LastErrorMessage());
    brisel::TZipArchive test;
    if (!test.Open(SqliteArchive) || test.TestEntries() != 1) StopRun("SQLite's archive does not test");
    test.Close();
    CheckSqliteFile(copy);
  }
  state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
  state.counters["zip_MB"] = FileMB(SqliteArchive);
  state.counters["files_MB"] = FileMB(Sqlite->File);
  state.counters["folders"] = Folders;
  state.SetLabel(Label);
}
BENCHMARK(BM_SqliteBackup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SqliteRestore(benchmark::State& state) {
  SetUpSqlite();
  if (SqliteArchive.empty()) StopRun("the restore needs the backup's archive");
  const std::string staged = Folder + "sqlite/restored.sqlite", target = Folder + "sqlite/office-restored.sqlite";
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    std::remove(staged.c_str());
    brisel::TZipArchive zip;
    if (!zip.Open(SqliteArchive) || zip.TestEntries() != 1) StopRun("SQLite's archive does not test");
    if (!zip.ExtractEntry(0, staged, UINT64_MAX)) StopRun("SQLite's archive does not extract");
    zip.Close();
    CheckSqliteFile(staged);
    if (std::rename(staged.c_str(), target.c_str()) != 0) StopRun("SQLite's restored file does not move in");
  }
  state.counters["cpu_s"] = ProcessCpuSeconds() - cpu;
  state.counters["zip_MB"] = FileMB(SqliteArchive);
  state.counters["folders"] = Folders;
  state.SetLabel(Label);
}
BENCHMARK(BM_SqliteRestore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  return RunInFolder(argc, argv, "backupbench", Folder, nullptr, [] {
    CloseEngine();
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
  });
}
