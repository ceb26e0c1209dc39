#include "app/data/DBArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/TLabelName.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/components/BriselTypes.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace cartavelo {

using brisel::TBriselTable;
using brisel::TZipArchive;
using brisel::TZipEntry;
using brisel::TZipProgressKind;

namespace {

constexpr std::string_view TableExtensions[] = {".DAT", ".IDX", ".BLB"};
constexpr std::size_t MaxTableNameBytes = 60;
// Longer lists of missing files mean an archive of something else.
constexpr std::size_t MaxMissingListChars = 60;
constexpr std::string_view StagingPrefix = ".restore-";
constexpr std::string_view BackupPrefix = ".backup-";
// Files of a work folder: its lock, the swap's plan and the mark that the
// restored tables are in place for good.
constexpr std::string_view WorkLockName = "lock";
constexpr std::string_view PlanName = "plan";
constexpr std::string_view DoneName = "done";

// A failure of the zip work, with the code and text the messages show.
class EZipWorkError : public std::runtime_error {
 public:
  EZipWorkError(int code, const std::string& message) : std::runtime_error(message), Code(code) {}
  int Code;
};

// The folder is in use by another process: the work stops before anything
// of the folder changed.
class EFolderInUse : public std::runtime_error {
 public:
  EFolderInUse() : std::runtime_error("The data folder is in use") {}
};

// Tables that came out of the archive whole but do not open or verify (or
// could not be brought up to date): the number of their files.
class EUnsoundFiles : public std::runtime_error {
 public:
  explicit EUnsoundFiles(std::int64_t count) : std::runtime_error("Tables that do not verify"), Count(count) {}
  std::int64_t Count;
};

// A table that came out of the archive whole, and was brought up to date,
// but whose columns are not the program's (an office of another version):
// what differs.
class EOtherShape : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user asked the work to stop: it ends without a message, leaving the
// folder and any old archive as they were.
class ECancelled : public std::runtime_error {
 public:
  ECancelled() : std::runtime_error("Cancelled") {}
};

void StopIfAsked(const TDBArchiver& archiver) {
  if (archiver.StopRequested()) throw ECancelled();
}

[[noreturn]] void RaiseZipError(const TZipArchive& zip) {
  if (zip.LastErrorCode() == ZIP_ER_CANCELLED) throw ECancelled();
  throw EZipWorkError(zip.LastErrorCode(), zip.LastErrorMessage());
}

// The zip work of archiver's job: its progress shown, its stop asked.
void FollowArchiver(TZipArchive& zip, TDBArchiver& archiver) {
  zip.OnProgress = [&archiver](TZipProgressKind kind, std::int64_t size) { archiver.ZipProgress(kind, size); };
  zip.ShouldStop = [&archiver] { return archiver.StopRequested(); };
}
[[noreturn]] void RaiseOsError(int code, const std::string& what) {
  throw EZipWorkError(code, what + ": " + std::strerror(errno));
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The name's table part and its extension in upper case, when it has one
// of the three.
bool SplitTableFileName(std::string_view name, std::string& tableName, std::string& extension) {
  if (name.size() < 4) return false;
  const std::string upperExtension = Upper(name.substr(name.size() - 4));
  if (std::find(std::begin(TableExtensions), std::end(TableExtensions), upperExtension) == std::end(TableExtensions))
    return false;
  tableName = std::string(name.substr(0, name.size() - 4));
  extension = upperExtension;
  return true;
}

// The archive's entry names without folder, as the completeness check
// compares them (entries with folders are refused later, by the test).
std::vector<std::string> EntryBaseNames(const std::vector<TZipEntry>& entries) {
  std::vector<std::string> names;
  for (const TZipEntry& entry : entries) {
    const std::size_t slash = entry.Name.find_last_of("/\\");
    names.push_back(Upper(slash == std::string::npos ? entry.Name : entry.Name.substr(slash + 1)));
  }
  return names;
}

std::vector<TBriselTable*> ModuleTables(const TAppDBDataMod& module) {
  std::vector<TBriselTable*> tables;
  for (int i = 0; i < module.ComponentCount(); ++i)
    if (auto* table = dynamic_cast<TBriselTable*>(module.Components(i))) tables.push_back(table);
  return tables;
}

// The data and index files of the module's tables that the archive lacks,
// in upper case and component order, separated by ", ".
std::string MissingTableFiles(const TAppDBDataMod& module, const std::vector<TZipEntry>& entries) {
  const std::vector<std::string> names = EntryBaseNames(entries);
  std::string missing;
  for (const TBriselTable* table : ModuleTables(module)) {
    for (const std::string_view extension : {".DAT", ".IDX"}) {
      const std::string wanted = Upper(table->TableName()) + std::string(extension);
      if (std::find(names.begin(), names.end(), wanted) != names.end()) continue;
      if (!missing.empty()) missing += ", ";
      missing += wanted;
    }
  }
  return missing;
}

// A database component of its own on a folder, on the data module's
// session (so that the session's lock retries apply), connected while it
// lives: for tables opened on a folder apart from the module's tables.
class TFolderDatabase {
 public:
  TFolderDatabase(const TAppDBDataMod& module, const std::string& folder)
      : Database(std::make_unique<brisel::TBriselDatabase>()) {
    static int counter = 0;
    Database->SetDatabaseName("ArchiveWork" + std::to_string(++counter));
    Database->SetSessionName(module.AppSession->SessionName());
    Database->SetDirectory(folder);
    Database->SetKeepConnection(false);
    Database->SetConnected(true);
  }
  ~TFolderDatabase() {
    try {
      Database->SetConnected(false);
    } catch (...) {
      // The folder stays connected until the session ends.
    }
  }
  TFolderDatabase(const TFolderDatabase&) = delete;
  TFolderDatabase& operator=(const TFolderDatabase&) = delete;

  // A table component on the folder, closed.
  std::unique_ptr<TBriselTable> Table(std::string_view tableName, bool exclusive) const {
    auto table = std::make_unique<TBriselTable>();
    table->SetSessionName(Database->SessionName());
    table->SetDatabaseName(Database->DatabaseName());
    table->SetTableName(tableName);
    table->SetExclusive(exclusive);
    return table;
  }

 private:
  std::unique_ptr<brisel::TBriselDatabase> Database;
};

// Whether the folder has a data file of one of the program's tables: no one
// can be using a folder without.
bool HoldsProgramTables(const std::string& folder) {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    std::string tableName, extension;
    if (SplitTableFileName(name, tableName, extension) && extension == ".DAT" && FindAppTable(tableName) != nullptr)
      return true;
  }
  return false;
}

// The tables of the user's records in the folder that hold any, each with
// its count ("Label Names (3 records), Folder Periods (2 records)"); empty
// when there is nothing of the user's to lose. The program's own tables
// (record IDs, preferences) do not count. A table whose data file is there
// but that does not open is listed as unreadable: it may hold data too.
std::string HeldRecords(const TAppDBDataMod& module, const std::string& folder) {
  std::set<std::string> present;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    std::string tableName, extension;
    if (SplitTableFileName(item.path().filename().string(), tableName, extension) && extension == ".DAT")
      present.insert(Upper(tableName));
  }
  const TFolderDatabase database(module, folder);
  std::string held;
  for (const TTableSchema& schema : AppTables()) {
    if (!schema.HasDeletedTwin || !present.contains(Upper(schema.Name))) continue;
    std::string count;
    try {
      auto table = database.Table(schema.Name, false);
      table->Open();
      const std::int32_t records = table->RecordCount();
      table->Close();
      if (records == 0) continue;
      count = std::to_string(records) + (records == 1 ? " record" : " records");
    } catch (const std::exception&) {
      count = "cannot be read";
    }
    if (!held.empty()) held += ", ";
    held += std::string(schema.Description) + " (" + count + ")";
  }
  return held;
}

// Whether a workstation slot (1 to 1024) other than ownSlot is held on the
// open label-name table: another copy of the program runs on the folder. A
// slot is tried without waiting and given back at once.
bool OtherSlotHeld(brisel::TBriselSession& session, TBriselTable& labels, std::int32_t ownSlot) {
  const auto probe = [&] {
    for (std::int32_t slot = 1; slot <= SemaphoreSlotCount; ++slot) {
      if (slot == ownSlot) continue;
      if (!labels.LockSemaphore(slot)) return true;
      labels.UnlockSemaphore(slot);
    }
    return false;
  };
  return WithoutLockRetries(session, probe);
}

// Whether a process (this one included) has one of the program's tables of
// the folder open: each is opened exclusively and closed again. A table that
// is missing or does not open for any other reason is not in use.
bool ProgramTablesInUse(const TFolderDatabase& database) {
  for (const TTableSchema& schema : AppTables()) {
    auto table = database.Table(schema.Name, true);
    try {
      table->Open();
    } catch (const brisel::EBriselEngineError& error) {
      if (error.ErrorCode == brisel::BRISEL_OSEACCES) return true;
    }
  }
  return false;
}

// Whether another copy of the program runs on the folder by its workstation
// slot; ownSlot is this copy's slot on the folder, 0 for none.
bool AnotherCopyRuns(brisel::TBriselSession& session, const TFolderDatabase& database, std::int32_t ownSlot) {
  auto labels = database.Table("LabelName", false);
  try {
    labels->Open();
  } catch (const brisel::EBriselEngineError& error) {
    // A table that another process holds exclusively is in use; a missing
    // one has no slots.
    return error.ErrorCode == brisel::BRISEL_OSEACCES;
  }
  return OtherSlotHeld(session, *labels, ownSlot);
}

// The largest table file the engine keeps: what a data folder can hold of
// one file.
std::uint64_t MaxTableFileBytes() {
  return static_cast<std::uint64_t>(brisel::GetEngineComponent().MaxTableFileSize());
}

// Checks every entry without reading it: an acceptable one has a table
// file's name that no other entry has (case ignored), is stored as the
// program stores files (as it is, or deflated, so that what it expands to
// is bounded by what it takes in the archive) and is no larger than a table
// file can be. Answers each entry's result, in archive order; raises
// EZipWorkError for an archive whose entries share their stored bytes (they
// could expand without bound) or claim more than the file holds.
std::vector<bool> AcceptableEntries(const TZipArchive& zip) {
  if (!zip.EntriesFitInFile())
    throw EZipWorkError(ZIP_ER_INCONS, "The archive's entries overlap or claim more than the file holds");
  const std::vector<TZipEntry> entries = zip.Entries();
  const std::uint64_t maxBytes = MaxTableFileBytes();
  std::map<std::string, int> seen;
  for (const TZipEntry& entry : entries) ++seen[Upper(entry.Name)];
  std::vector<bool> acceptable;
  for (const TZipEntry& entry : entries) {
    const bool known =
        entry.Method == ZIP_CM_DEFLATE || (entry.Method == ZIP_CM_STORE && entry.Size == entry.CompressedSize);
    acceptable.push_back(IsTableFileEntry(entry.Name) && seen[Upper(entry.Name)] == 1 && known &&
                         entry.Size <= maxBytes);
  }
  return acceptable;
}

// Tests every entry: an acceptable one (AcceptableEntries) that reads whole
// with its size and CRC is good; one that is not acceptable is not read at
// all. Answers each entry's result, in archive order.
std::vector<bool> TestEachEntry(TZipArchive& zip, TDBArchiver& archiver) {
  const std::vector<bool> acceptable = AcceptableEntries(zip);
  const std::vector<TZipEntry> entries = zip.Entries();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (acceptable[i]) total += static_cast<std::int64_t>(entries[i].Size);
  archiver.ZipProgress(TZipProgressKind::TotalSize, total);
  const std::vector<bool> good = zip.TestSelected(acceptable);
  StopIfAsked(archiver);
  archiver.ZipProgress(TZipProgressKind::EndOfBatch, 0);
  return good;
}

// The number of good entries (TestEachEntry).
std::int64_t TestArchive(TZipArchive& zip, TDBArchiver& archiver) {
  const std::vector<bool> good = TestEachEntry(zip, archiver);
  return std::count(good.begin(), good.end(), true);
}

// The folder's table files, sorted. A table file kept elsewhere through a
// symbolic link is listed by the link's name (what it leads to is read);
// a link that leads to no file is refused, so that no table file is left
// out without a word.
std::vector<std::string> TableFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) RaiseOsError(ZIP_ER_OPEN, folder);
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (!IsTableFileEntry(name)) continue;
    struct stat info {};
    if (stat((folder + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      throw EZipWorkError(ZIP_ER_OPEN, "The table file " + folder + name + " is not a file that can be read");
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A folder of the work's own, made inside the data folder (so that its
// files are renamed into the folder in one step), removed with everything in
// it when the object ends.
//
// The folder holds a file "lock" that the working process keeps locked
// (flock) for as long as it works: a folder whose lock is free was left by a
// process that died, and FinishInterruptedRestores deals with it.
class TWorkFolder {
 public:
  TWorkFolder(const std::string& folder, std::string_view prefix) {
    std::string pattern = folder + std::string(prefix) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) RaiseOsError(ZIP_ER_WRITE, folder);
    Path = WithSlash(pattern);
    Lock = open((Path + std::string(WorkLockName)).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Lock < 0 || flock(Lock, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      RemoveQuietly(Path);
      errno = error;
      RaiseOsError(ZIP_ER_WRITE, Path);
    }
  }
  ~TWorkFolder() {
    if (!Kept) RemoveQuietly(Path);
    if (Lock >= 0) close(Lock);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

  // The folder stays when the object ends (its lock goes), for the next
  // start to deal with.
  void Keep() { Kept = true; }

  std::string Path;  // ends in "/"

 private:
  int Lock = -1;
  bool Kept = false;
};

// Makes what was written in the folder (new names, removed names) last
// through a crash of the machine, not only of the process.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseOsError(ZIP_ER_WRITE, folder);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  errno = error;
  if (result != 0) RaiseOsError(ZIP_ER_WRITE, folder);
}

// Writes a small file whole and durably under its name: through a file of
// another name, renamed over it, so that it exists only complete.
void WriteDurably(const std::string& folder, std::string_view name, const std::string& text) {
  const std::string work = folder + std::string(name) + ".new";
  const int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseOsError(ZIP_ER_WRITE, work);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const int error = errno;
  ok = close(fd) == 0 && ok;
  errno = error;
  if (!ok || rename(work.c_str(), (folder + std::string(name)).c_str()) != 0) RaiseOsError(ZIP_ER_WRITE, work);
  SyncFolder(folder);
}

// The program's table of a table file's name (its schema spelling), or
// none.
const TTableSchema* ProgramTableOf(std::string_view fileName) {
  std::string tableName, extension;
  return SplitTableFileName(fileName, tableName, extension) ? FindAppTable(tableName) : nullptr;
}

// Copies the folder's table files into copies while no other process can
// change a table: each of the program's tables is open here shared, so that
// no one holds it exclusively, and a transaction on the whole database holds
// every table's transaction byte, which every writer needs; readers go on.
// The copies are one consistent set, whatever the other workstations save.
void CopyTablesUnderLock(const TDBArchiver& archiver, const std::string& folder, const std::vector<std::string>& names,
                         const std::string& copies) {
  const TAppDBDataMod& module = archiver.Context.Data;
  brisel::TBriselDatabase& database = *module.CartaveloDB;
  std::vector<std::unique_ptr<TBriselTable>> held;
  for (const std::string& name : names) {
    const TTableSchema* schema = ProgramTableOf(name);
    std::string tableName, extension;
    SplitTableFileName(name, tableName, extension);
    if (schema == nullptr || extension != ".DAT") continue;
    auto table = std::make_unique<TBriselTable>();
    table->SetSessionName(module.AppSession->SessionName());
    table->SetDatabaseName(database.DatabaseName());
    table->SetTableName(schema->Name);
    table->Open();
    held.push_back(std::move(table));
  }
  database.StartTransaction();
  struct TEnd {
    brisel::TBriselDatabase& Database;
    ~TEnd() {
      try {
        if (Database.InTransaction()) Database.Rollback();
      } catch (...) {
        // Nothing was changed; the locks end with the directory at the latest.
      }
    }
  } end{database};
  for (const std::string& name : names) {
    StopIfAsked(archiver);
    std::error_code error;
    std::filesystem::copy_file(folder + name, copies + name, error);
    if (error) throw EZipWorkError(ZIP_ER_READ, folder + name + ": " + error.message());
  }
  for (const std::string& name : names)
    if (archiver.OnTableCopied) archiver.OnTableCopied(copies + name);
}

// The program's tables among the copies that do not verify (a table that
// does not even open fails), in upper case. The tables are verified several
// at once, each exclusively, on worker threads with an engine session of
// their own each (a session is used by one thread at a time); the copies are
// no one else's, so no lock is waited for. The view is asked whether to stop
// while they work, and the work stops between tables.
std::set<std::string> UnsoundTables(const TDBArchiver& archiver, const std::string& copies,
                                    const std::vector<std::string>& names) {
  std::vector<std::string> tables;
  std::set<std::string> listed;
  for (const std::string& name : names) {
    const TTableSchema* schema = ProgramTableOf(name);
    if (schema != nullptr && listed.insert(Upper(schema->Name)).second) tables.emplace_back(schema->Name);
  }
  StopIfAsked(archiver);
  brisel::TDataEngine& engine = brisel::GetEngineComponent().EngineObject();
  const std::size_t threads = std::min(static_cast<std::size_t>(TZipArchive::WorkerThreads()), tables.size());
  std::vector<char> sound(tables.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> running{0};
  const auto verify = [&](brisel::TDataSession& session) {
    try {
      brisel::TDataDirectory& directory = session.OpenDirectory("VerifyCopies", copies, false);
      while (!stop.load()) {
        const std::size_t k = next.fetch_add(1);
        if (k >= tables.size()) break;
        try {
          brisel::TDataCursor cursor(directory, false);
          cursor.SetTableName(tables[k]);
          cursor.SetExclusive(true);
          sound[k] = cursor.RepairTable({.VerifyOnly = true}) ? 1 : 0;
        } catch (...) {
          // Unsound.
        }
      }
      session.CloseDirectory(directory, true);
    } catch (...) {
      // A folder that does not open: its tables stay unsound.
    }
    --running;
  };
  std::vector<brisel::TDataSession*> sessions;
  std::vector<std::thread> pool;
  struct TEnd {
    brisel::TDataEngine& Engine;
    std::vector<brisel::TDataSession*>& Sessions;
    std::vector<std::thread>& Pool;
    std::atomic<bool>& Stop;
    ~TEnd() {
      Stop = true;
      for (std::thread& thread : Pool) thread.join();
      for (const brisel::TDataSession* session : Sessions) Engine.FreeSession(session);
    }
  } end{engine, sessions, pool, stop};
  for (std::size_t n = 0; n < threads; ++n) {
    sessions.push_back(&engine.CreateSession());
    ++running;
    try {
      pool.emplace_back(verify, std::ref(*sessions.back()));
    } catch (const std::system_error&) {
      --running;
      break;
    }
  }
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!stop.load() && archiver.StopRequested()) stop = true;
  }
  if (stop.load()) throw ECancelled();
  std::set<std::string> unsound;
  for (std::size_t k = 0; k < tables.size(); ++k)
    if (sound[k] == 0) unsound.insert(Upper(tables[k]));
  return unsound;
}

// Moves staged table files into a folder, table by table. Every file the
// folder had for a restored table (the BLOB file too, when the table came
// without one) is moved aside into the staging folder first, so that no
// restored data file is ever paired with an old file of its table.
//
// The swap can be undone at every moment, also by another process after
// this one died: before the first move the whole plan is written into the
// staging folder ("plan": the old files to move aside into "old/", the
// staged files to move in and their names in the folder). Every move is a
// rename within one file system, so each file is either where it was or
// where it goes: whoever undoes the swap moves back what moved (a staged
// file that is gone is in the folder; an old file in "old/" came from the
// folder), which may be done again after any interruption. Once the restored
// tables have opened, Commit writes "done": from then on the swap is whole
// and the old files only wait to be deleted with the staging folder.
class TTableSwap {
 public:
  struct TPlan {
    std::vector<std::string> Out;                         // old files of the folder
    std::vector<std::pair<std::string, std::string>> In;  // staged name, name in the folder
  };

  TTableSwap(std::string folder, TWorkFolder& staging, std::function<void()> onStep)
      : Folder(std::move(folder)),
        Work(staging),
        Staging(staging.Path),
        Aside(Staging + "old/"),
        OnStep(std::move(onStep)) {}
  // Undoes a swap that was not committed. Files that could not be moved
  // back stay in the staging folder with the plan, for the next start.
  ~TTableSwap() {
    if (Started && !Committed && !Undo(Folder, Staging, Plan)) Work.Keep();
  }
  TTableSwap(const TTableSwap&) = delete;
  TTableSwap& operator=(const TTableSwap&) = delete;

  void Run(const std::vector<std::string>& stagedNames) {
    if (mkdir(Aside.c_str(), 0700) != 0) RaiseOsError(ZIP_ER_WRITE, Aside);
    // The plan, table by table: the old files aside first (every file of
    // the table, whatever its case on disk), then the new ones in.
    std::map<std::string, std::vector<std::string>> byTable;
    for (const std::string& name : stagedNames) {
      std::string tableName, extension;
      SplitTableFileName(name, tableName, extension);
      byTable[Upper(tableName)].push_back(name);
    }
    std::vector<std::string> present;
    {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Folder.c_str()), closedir);
      if (dir == nullptr) RaiseOsError(ZIP_ER_OPEN, Folder);
      while (const dirent* item = readdir(dir.get())) present.emplace_back(item->d_name);
    }
    std::vector<std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>> tables;
    for (const auto& [upperTable, files] : byTable) {
      std::vector<std::string> old;
      for (const std::string& name : present) {
        std::string tableName, extension;
        if (SplitTableFileName(name, tableName, extension) && Upper(tableName) == upperTable) old.push_back(name);
      }
      std::vector<std::pair<std::string, std::string>> in;
      for (const std::string& name : files) {
        // The case the folder had for the file, so that the engine finds one.
        std::string target = name;
        for (const std::string& was : old)
          if (Upper(was) == Upper(name)) target = was;
        in.emplace_back(name, target);
      }
      Plan.Out.insert(Plan.Out.end(), old.begin(), old.end());
      Plan.In.insert(Plan.In.end(), in.begin(), in.end());
      tables.emplace_back(std::move(old), std::move(in));
    }
    WriteDurably(Staging, PlanName, PlanText(Plan));
    Started = true;
    for (const auto& [old, in] : tables) {
      for (const std::string& name : old) Move(Folder + name, Aside + name);
      for (const auto& [staged, target] : in) Move(Staging + staged, Folder + target);
    }
    SyncFolder(Folder);
  }
  // The restored tables are in place for good.
  void Commit() {
    if (!Started) return;
    WriteDurably(Staging, DoneName, "done\n");
    Committed = true;
  }
  // A step of the work is done (a seam for tests).
  void Step() const {
    if (OnStep) OnStep();
  }

  // Moves back what the plan moved, as far as it got; false (errno set)
  // when a file could not be moved back.
  static bool Undo(const std::string& folder, const std::string& staging, const TPlan& plan) noexcept {
    bool ok = true;
    for (const auto& [staged, target] : plan.In) {
      if (access((staging + staged).c_str(), F_OK) == 0 || access((folder + target).c_str(), F_OK) != 0) continue;
      if (rename((folder + target).c_str(), (staging + staged).c_str()) != 0) ok = false;
    }
    for (const std::string& name : plan.Out) {
      if (access((staging + "old/" + name).c_str(), F_OK) != 0) continue;
      if (rename((staging + "old/" + name).c_str(), (folder + name).c_str()) != 0) ok = false;
    }
    return ok;
  }

  static std::string PlanText(const TPlan& plan) {
    std::string text;
    for (const std::string& name : plan.Out) text += "out\t" + name + "\n";
    for (const auto& [staged, target] : plan.In) text += "in\t" + staged + "\t" + target + "\n";
    return text + "end\n";
  }
  // The plan of a staging folder's file; false for a text that is not one
  // (names are table file names, which hold no tab or line break).
  static bool ReadPlan(const std::string& text, TPlan& plan) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) return false;
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line == "end") return at == text.size();
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) return false;
      const std::string kind = line.substr(0, tab), rest = line.substr(tab + 1);
      if (kind == "out" && IsTableFileEntry(rest)) {
        plan.Out.push_back(rest);
        continue;
      }
      const std::size_t second = rest.find('\t');
      if (kind != "in" || second == std::string::npos) return false;
      plan.In.emplace_back(rest.substr(0, second), rest.substr(second + 1));
      if (!IsTableFileEntry(plan.In.back().first) || !IsTableFileEntry(plan.In.back().second)) return false;
    }
    return false;
  }

 private:
  void Move(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) RaiseOsError(ZIP_ER_RENAME, from);
    Step();
  }

  std::string Folder;
  TWorkFolder& Work;
  std::string Staging;
  std::string Aside;
  std::function<void()> OnStep;
  TPlan Plan;
  bool Started = false;
  bool Committed = false;
};

// Forgets the temporary database a session keeps for a folder that table
// components named by its path, so that nothing of the folder stays open.
void ForgetFolderDatabase(brisel::TBriselSession& session, const std::string& folder) {
  for (const std::string& name : {folder, folder.substr(0, folder.size() - 1)}) {
    brisel::TBriselDatabase* database = session.FindDatabase(name);
    if (database == nullptr || !database->Temporary || database->UserCount > 0) continue;
    try {
      database->SetKeepConnection(false);
      session.CloseDatabase(database);
    } catch (...) {
      // It stays connected until the session ends.
    }
  }
}

// Points the data module's scratch query, which the upgrade steps run
// their statements on, at another folder for the object's life.
class TStatementsOn {
 public:
  TStatementsOn(TAppDBDataMod& module, const std::string& folder)
      : Module(module), Query(*module.qryBlank), WasDatabase(Query.DatabaseName()), Folder(folder) {
    Query.Close();
    Query.UnprepareStatement();
    Query.SetDatabaseName(folder);
  }
  ~TStatementsOn() {
    try {
      Query.Close();
      Query.UnprepareStatement();
      Query.SetDatabaseName(WasDatabase);
    } catch (...) {
      // The query stays on the folder; the module's next opening of the
      // tables gives up its statement.
    }
    ForgetFolderDatabase(*Module.AppSession, Folder);
  }
  TStatementsOn(const TStatementsOn&) = delete;
  TStatementsOn& operator=(const TStatementsOn&) = delete;

 private:
  TAppDBDataMod& Module;
  brisel::TBriselQuery& Query;
  std::string WasDatabase;
  std::string Folder;
};

// How a staged table's columns keep it from serving the program: a column
// of the schema it lacks, or holds as another type or in fewer bytes. Empty
// when it has them all, or cannot be read (the verification then finds it).
std::string ShapeDifference(const std::string& staging, const TTableSchema& schema) {
  try {
    TBriselTable table;
    table.SetDatabaseName(staging);
    table.SetTableName(schema.Name);
    table.EngineFieldDefs().Update();
    for (const TColumnSchema& column : schema.Columns) {
      const std::string place = "the table " + std::string(schema.Name) + " ";
      const int at = table.EngineFieldDefs().IndexOf(column.Name);
      if (at < 0) return place + "has no column " + std::string(column.Name);
      const brisel::TBriselFieldDef& field = *table.EngineFieldDefs().Items(at);
      if (field.DataType() != column.Type || field.Size() < column.Size)
        return place + "holds its column " + std::string(column.Name) + " in another form";
    }
  } catch (const std::exception&) {}
  return {};
}

// Brings the program's tables among the staged files up to date (when
// asked: an archive of an older version) and verifies each; raises
// EUnsoundFiles with the number of files of the tables that fail, and
// EOtherShape for a table whose columns are still not the program's. Only
// what opened and verified here, with the program's columns, is moved into
// the data folder.
void PrepareStagedTables(const TDBArchiver& archiver, const std::string& staging, bool upgrade) {
  TAppDBDataMod& module = archiver.Context.Data;
  std::set<std::string> unsound;
  if (upgrade) {
    TStatementsOn statements(module, staging);
    for (const std::string& name : TableFilesIn(staging)) {
      const TTableSchema* schema = ProgramTableOf(name);
      std::string tableName, extension;
      SplitTableFileName(name, tableName, extension);
      if (schema == nullptr || extension != ".DAT") continue;
      try {
        UpgradeTableIndexes(module, staging, schema->Name);
        UpgradeTableDescriptions(module, staging, schema->Name);
      } catch (const std::exception&) {
        unsound.insert(Upper(schema->Name));
      }
    }
  }
  std::string otherShape;
  for (const std::string& name : TableFilesIn(staging)) {
    const TTableSchema* schema = ProgramTableOf(name);
    std::string tableName, extension;
    SplitTableFileName(name, tableName, extension);
    if (schema == nullptr || extension != ".DAT" || unsound.contains(Upper(schema->Name))) continue;
    if (otherShape.empty()) otherShape = ShapeDifference(staging, *schema);
  }
  ForgetFolderDatabase(brisel::DefaultSession(), staging);
  if (!otherShape.empty()) throw EOtherShape(otherShape);
  const std::vector<std::string> names = TableFilesIn(staging);
  unsound.merge(UnsoundTables(archiver, staging, names));
  std::int64_t files = 0;
  for (const std::string& name : names) {
    const TTableSchema* schema = ProgramTableOf(name);
    if (schema != nullptr && unsound.contains(Upper(schema->Name))) ++files;
  }
  if (files > 0) throw EUnsoundFiles(files);
}

// Gives each staged table file the permissions and group that the folder's
// file of that name has, else those of the folder's tables (the first data
// file of the program's tables), so that the other accounts that share the
// folder open the restored tables as they opened the old ones. A folder
// without tables leaves the files as the engine would make them. A group
// this account may not give is left as it is.
void TakeFolderAccess(const std::string& folder, const std::string& staging) {
  std::vector<std::string> present;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (dir == nullptr) RaiseOsError(ZIP_ER_OPEN, folder);
    while (const dirent* item = readdir(dir.get()))
      if (IsTableFileEntry(item->d_name)) present.emplace_back(item->d_name);
  }
  std::sort(present.begin(), present.end());
  const auto accessOf = [&](const std::string& name, struct stat& info) {
    return stat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  };
  struct stat common {};
  bool haveCommon = false;
  for (const std::string& name : present) {
    std::string tableName, extension;
    SplitTableFileName(name, tableName, extension);
    if (extension == ".DAT" && FindAppTable(tableName) != nullptr && accessOf(name, common)) {
      haveCommon = true;
      break;
    }
  }
  for (const std::string& name : TableFilesIn(staging)) {
    struct stat wanted = common;
    bool have = haveCommon;
    for (const std::string& was : present) {
      struct stat info {};
      if (Upper(was) == Upper(name) && accessOf(was, info)) {
        wanted = info;
        have = true;
      }
    }
    if (!have) continue;
    const std::string path = staging + name;
    struct stat now {};
    if (stat(path.c_str(), &now) != 0) RaiseOsError(ZIP_ER_WRITE, path);
    if (now.st_gid != wanted.st_gid && chown(path.c_str(), static_cast<uid_t>(-1), wanted.st_gid) != 0 &&
        errno != EPERM)
      RaiseOsError(ZIP_ER_WRITE, path);
    if (chmod(path.c_str(), wanted.st_mode & 0777) != 0) RaiseOsError(ZIP_ER_WRITE, path);
  }
}

// The steps around moving the tables in.
struct TSwapSteps {
  bool Upgrade = false;              // bring the staged tables up to date first
  std::function<void()> Extracted;   // every entry read whole, before the tables are prepared
  std::function<void()> BeforeSwap;  // last checks: what it raises leaves the folder as it was
  // The new tables in place: what it raises puts the old ones back, so it
  // leaves nothing of them open when it raises.
  std::function<void()> AfterSwap;
  std::function<void()> OnStep;  // TDBArchiver::OnSwapStep
};

// Extracts every entry of an archive whose entries are all acceptable
// (AcceptableEntries) into a staging folder made inside folder, prepares
// the tables there, then moves them into folder; on any failure folder is
// left as it was. The staging folder goes in every case. Each entry is read
// once: the program's tables are extracted and the others only tested, each
// checked whole with its size and CRC as it is read; EUnsoundFiles with the
// number of entries that are not.
void ExtractThroughStaging(TZipArchive& zip, const std::string& folder, TDBArchiver& archiver,
                           const TSwapSteps& steps) {
  TWorkFolder work(folder, StagingPrefix);
  const std::string& staging = work.Path;

  // Only the program's tables are written: an archive may name any table
  // file, and the program knows what to do with its own only.
  const std::vector<TZipEntry> entries = zip.Entries();
  std::vector<bool> wanted;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  for (const TZipEntry& entry : entries) {
    total += entry.Size;
    wanted.push_back(ProgramTableOf(entry.Name) != nullptr);
    if (wanted.back()) written += entry.Size;
  }
  struct statvfs space {};
  if (statvfs(staging.c_str(), &space) == 0 &&
      written > static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize))
    throw EZipWorkError(ZIP_ER_WRITE, "Not enough free space in " + folder);

  archiver.ZipProgress(TZipProgressKind::TotalSize, static_cast<std::int64_t>(total));
  std::vector<TZipArchive::TExtraction> extractions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool write = wanted[i];
    // Checked as acceptable already; checked again here, where the name
    // becomes a path.
    if (write && !IsTableFileEntry(entries[i].Name))
      throw EZipWorkError(ZIP_ER_INVAL, "Not a table file: " + entries[i].Name);
    // The stored size is the cap: nothing more of an entry is read.
    extractions.push_back({static_cast<std::int64_t>(i), write ? staging + entries[i].Name : "", entries[i].Size});
  }
  // Made as the engine makes tables; the folder's own mode follows below.
  std::vector<bool> whole;
  if (!zip.ExtractSelected(extractions, whole, 0666)) RaiseZipError(zip);
  const std::int64_t bad = std::count(whole.begin(), whole.end(), false);
  if (bad > 0) throw EUnsoundFiles(bad);
  for (const TZipArchive::TExtraction& extraction : extractions)
    if (archiver.OnFileWritten && !extraction.Path.empty()) archiver.OnFileWritten(extraction.Path);
  archiver.ZipProgress(TZipProgressKind::EndOfBatch, 0);
  if (steps.Extracted) steps.Extracted();
  PrepareStagedTables(archiver, staging, steps.Upgrade);
  TakeFolderAccess(folder, staging);
  // The last moment the work may stop: from here on the folder changes.
  StopIfAsked(archiver);
  if (steps.BeforeSwap) steps.BeforeSwap();
  TTableSwap swap(folder, work, steps.OnStep);
  swap.Run(TableFilesIn(staging));
  if (steps.AfterSwap) steps.AfterSwap();
  swap.Commit();
  try {
    swap.Step();
  } catch (...) {
    // The restore is whole from here on.
  }
}

// Keeps semaphore 1 of the preferences table (which tells other copies of
// the program that a backup or restore runs) and this workstation's slot of
// the label-name table held while the module's tables are closed.
//
// How: a semaphore belongs to the table as the session's directory keeps it
// open, which every cursor of the session on that table shares, and it goes
// when the table's last cursor closes. So this object opens a table
// component of its own on each of the two tables, on the module's session,
// before the module's tables close: it takes semaphore 1 (the main window
// may hold it already, then it stays the main window's), and its open
// cursors keep both tables, and so both locks, alive while the module's
// tables are closed. Once the module's tables are open again, it gives back
// semaphore 1 when it took it, and closes its cursors: the module's tables
// keep the locks from then on.
//
// A restore replaces the two tables' files, opens every table exclusively
// just before (to know that no other process has one open), and a lock
// lives on the file it was taken on: the hold lets go before that check and
// takes both locks again on the restored files, the slot by its own number,
// before the module's tables reopen on them.
//
// An object of the main thread, for the length of one operation.
class TSemaphoreHold {
 public:
  explicit TSemaphoreHold(TAppDBDataMod& module) : Module(module), Slot(WorkstationSlot(module)) {
    Preferences = Holder(*module.tblPreferences);
    Labels = Holder(*module.tblLabelName);
    try {
      Preferences->Open();
      Labels->Open();
    } catch (...) {
      // A table that cannot open: the work goes on without the hold, and
      // the module's reopening reports the table.
      LetGo();
      return;
    }
    Took = WithoutLockRetries(*Module.AppSession, [&] { return Preferences->LockSemaphore(PreferencesSemaphore); });
  }
  ~TSemaphoreHold() {
    try {
      if (Took && Preferences->Active()) Preferences->UnlockSemaphore(PreferencesSemaphore);
      LetGo();
      if (SlotLost && Module.tblLabelName->Active()) {
        ReleaseWorkstationSlot(Module);
        TakeWorkstationSlot(Module);
      }
    } catch (...) {
      // The tables reopened without the hold; the next backup or restore
      // checks the semaphores again.
    }
  }
  TSemaphoreHold(const TSemaphoreHold&) = delete;
  TSemaphoreHold& operator=(const TSemaphoreHold&) = delete;

  void LetGo() {
    Preferences->Close();
    Labels->Close();
  }
  // Whether another copy of the program holds a workstation slot.
  bool AnotherCopyRuns() { return Labels->Active() && OtherSlotHeld(*Module.AppSession, *Labels, Slot); }
  // After LetGo: opens both tables again and takes back semaphore 1 (for
  // whoever held it) and the slot.
  void TakeAgain() {
    if (Preferences->Active()) return;
    try {
      Preferences->Open();
      Labels->Open();
    } catch (...) {
      LetGo();
      SlotLost = Slot != 0;
      return;
    }
    WithoutLockRetries(*Module.AppSession, [&] {
      Preferences->LockSemaphore(PreferencesSemaphore);
      if (Slot != 0 && !Labels->LockSemaphore(Slot)) SlotLost = true;
      return 0;
    });
  }

 private:
  static constexpr std::int32_t PreferencesSemaphore = 1;

  std::unique_ptr<TBriselTable> Holder(const TBriselTable& of) const {
    auto table = std::make_unique<TBriselTable>();
    table->SetSessionName(Module.AppSession->SessionName());
    table->SetDatabaseName(Module.CartaveloDB->DatabaseName());
    table->SetTableName(of.TableName());
    return table;
  }

  TAppDBDataMod& Module;
  std::unique_ptr<TBriselTable> Preferences;
  std::unique_ptr<TBriselTable> Labels;
  const std::int32_t Slot;
  bool Took = false;
  bool SlotLost = false;
};

// Empties every deleted-records twin: a twin open exclusively directly, any
// other through an exclusive reopening, left open shared.
void EmptyDeletedTables(const TDataContext& context) {
  if (context.Deleted == nullptr) return;
  for (int i = 0; i < context.Deleted->ComponentCount(); ++i) {
    auto* table = dynamic_cast<TBriselTable*>(context.Deleted->Components(i));
    if (table == nullptr) continue;
    if (table->Active() && table->Exclusive()) {
      table->EmptyTable();
      continue;
    }
    {
      TExclusiveReopen exclusive(context.Data, *table);
      table->EmptyTable();
    }
    if (!table->Active()) table->Open();
  }
}

void ShowRestoreBadFiles(TUiServices& ui, std::int64_t count) {
  ShowOkMessage(ui, "Data restore failed",
                "ERROR: " + std::to_string(count) + " files in your Database" +
                    " Backup file tested as bad! Please select another Database" + " backup file and try again.");
}
void ShowSampleBadFiles(TUiServices& ui, std::int64_t count) {
  ShowOkMessage(ui, "Sample database file error",
                "ERROR: " + std::to_string(count) + " files in your Sample Data" +
                    " file tested as bad! Please re-install Cartavelo to replace" +
                    " the Sample Data file and try again.");
}

void ShowRestoreRefusal(TUiServices& ui) {
  ShowOkMessage(ui, "Database restore unavailable",
                "Other users are currently accessing Cartavelo and you must have exclusive access to restore the "
                "database. Please try again later.",
                mkInformation);
}
void ShowSampleRefusal(TUiServices& ui) {
  ShowOkMessage(ui, "Sample data reset unavailable",
                "Other users are currently accessing the Cartavelo Sample Data and you must have exclusive access to "
                "reset it. Please try again later.",
                mkInformation);
}

std::string ErrorDetails(int code, const std::string& message) { return std::to_string(code) + ": " + message; }

// A name for the new archive beside the target, claimed by creating it.
bool CreateBeside(TZipArchive& zip, const std::string& target, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = target + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    if (zip.Create(path)) return true;
    if (zip.LastErrorCode() != ZIP_ER_EXISTS) return false;
  }
  return false;
}

}  // namespace

void FinishInterruptedRestores(TUiServices& ui, const std::string& folderName) {
  if (folderName.empty()) return;
  const std::string folder = WithSlash(folderName);
  std::vector<std::string> works;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    std::error_code ignored;
    if ((name.starts_with(StagingPrefix) || name.starts_with(BackupPrefix)) && !item.is_symlink(ignored) &&
        item.is_directory(ignored))
      works.push_back(name);
  }
  std::sort(works.begin(), works.end());
  for (const std::string& name : works) {
    const std::string work = folder + name + "/";
    const int lock = open((work + std::string(WorkLockName)).c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0) {
      // Made this very moment, or left before it was used: only an empty
      // folder goes.
      rmdir(work.c_str());
      continue;
    }
    struct TClose {
      int Fd;
      ~TClose() { close(Fd); }
    } closeLock{lock};
    // Held: the work still runs in another process.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) continue;
    const std::string planPath = work + std::string(PlanName);
    if (name.starts_with(BackupPrefix) || access(planPath.c_str(), F_OK) != 0) {
      // Copies of a backup, or a restore that never touched the folder.
      RemoveQuietly(work);
      continue;
    }
    const std::string shown = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    std::ifstream planFile(planPath, std::ios::binary);
    const std::string planText((std::istreambuf_iterator<char>(planFile)), std::istreambuf_iterator<char>());
    TTableSwap::TPlan plan;
    if (access((work + std::string(DoneName)).c_str(), F_OK) == 0) {
      RemoveQuietly(work);
      ShowOkMessage(ui, "Database restore completed",
                    "A restore of the Cartavelo data files in " + shown +
                        " was interrupted after the restored files were in place. The restore has now been completed.",
                    mkInformation);
    } else if (!TTableSwap::ReadPlan(planText, plan)) {
      ShowOkMessage(
          ui, "Database restore error",
          "A restore of the Cartavelo data files in " + shown +
              " was interrupted, and the record of the files it moved cannot be read. The files are kept in " + work +
              ".",
          mkError);
    } else if (TTableSwap::Undo(folder, work, plan)) {
      try {
        SyncFolder(folder);
      } catch (const EZipWorkError&) {
        // The files are back; only a crash of the machine could undo that.
      }
      RemoveQuietly(work);
      ShowOkMessage(ui, "Database restore undone",
                    "A restore of the Cartavelo data files in " + shown +
                        " was interrupted before it was complete. The data files have been put back as they were "
                        "before the restore.",
                    mkWarning);
    } else {
      ShowOkMessage(ui, "Database restore error",
                    "A restore of the Cartavelo data files in " + shown +
                        " was interrupted, and the files it had moved could not be put back: " + std::strerror(errno) +
                        ". The files are kept in " + work + ".",
                    mkError);
    }
  }
}

bool IsTableFileEntry(std::string_view name) {
  std::string tableName, extension;
  if (!brisel::IsPlainEntryName(name) || !SplitTableFileName(name, tableName, extension)) return false;
  return !tableName.empty() && tableName.size() <= MaxTableNameBytes && tableName.find("..") == std::string::npos;
}

void TDBArchiver::ZipProgress(TZipProgressKind kind, std::int64_t size) {
  switch (kind) {
    case TZipProgressKind::TotalSize:
      TotalSize = size;
      DoneSize = 0;
      if (View != nullptr) View->SetPosition(1);
      break;
    case TZipProgressKind::Update:
      DoneSize += size;
      if (View != nullptr && TotalSize != 0) {
        // Rounded to the nearest, as the platform's MulDiv.
        const std::int64_t position = (DoneSize * 10000 + TotalSize / 2) / TotalSize + 1;
        View->SetPosition(static_cast<std::int32_t>(std::min<std::int64_t>(position, 10001)));
      }
      break;
    case TZipProgressKind::EndOfBatch:
      if (View != nullptr && !SampleCreateMode && !SampleRestoreMode) View->SetPosition(1);
      break;
  }
}

void TDBArchiver::BackupDatabase(const std::string& zipFileName) {
  BackupOK = false;
  Cancelled = false;
  {
    TSemaphoreHold hold(Context.Data);
    OpenTables(Context.Data, amClosed);
    std::string written;
    try {
      const std::string folder = WithSlash(Context.Data.CartaveloDB->Directory());
      TZipArchive zip;
      FollowArchiver(zip, *this);
      // The old archive stays until the new one is complete and tested.
      if (!CreateBeside(zip, zipFileName, written)) {
        written.clear();
        RaiseZipError(zip);
      }
      // The archive is made from copies taken in one go, which the test
      // then verifies table by table.
      const TWorkFolder copies(folder, BackupPrefix);
      const std::vector<std::string> names = TableFilesIn(folder);
      CopyTablesUnderLock(*this, folder, names, copies.Path);
      for (const std::string& name : names)
        if (!zip.AddFile(name, copies.Path + name)) RaiseZipError(zip);
      if (!zip.Close()) RaiseZipError(zip);
      if (OnFileWritten) OnFileWritten(written);

      if (View != nullptr) View->ShowSecondLine();
      TZipArchive test;
      FollowArchiver(test, *this);
      if (!test.Open(written)) RaiseZipError(test);
      const std::int64_t count = test.EntryCount();
      std::vector<bool> sound = TestEachEntry(test, *this);
      const std::vector<TZipEntry> entries = test.Entries();
      test.Close();
      const std::set<std::string> unsound = UnsoundTables(*this, copies.Path, names);
      StopIfAsked(*this);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const TTableSchema* schema = ProgramTableOf(entries[i].Name);
        if (schema != nullptr && unsound.contains(Upper(schema->Name))) sound[i] = false;
      }
      const std::int64_t good = std::count(sound.begin(), sound.end(), true);
      if (good == count) {
        if (rename(written.c_str(), zipFileName.c_str()) != 0) RaiseOsError(ZIP_ER_RENAME, zipFileName);
        written.clear();
        ShowOkMessage(Context.Ui, "Data backup successful",
                      "The Backup archive has been tested and is OK. Your Cartavelo database has been backed up "
                      "successfully.",
                      mkInformation);
        BackupOK = true;
        Context.State.DataChanged = false;
        Context.Ui.SetBusyCursor(true);
      } else {
        ShowOkMessage(Context.Ui, "Data backup failed",
                      "ERROR: " + std::to_string(count - good) + " files" +
                          " in your backup file tested as bad, or were skipped!" +
                          " Please try your Cartavelo Database backup again.");
      }
    } catch (const ECancelled&) {
      Cancelled = true;
    } catch (const EZipWorkError& error) {
      ShowOkMessage(Context.Ui, "Data backup failed",
                    "The following error occurred backing up your Cartavelo Database: \n\n" +
                        ErrorDetails(error.Code, error.what()) + "\n\nPlease try again.");
    } catch (const brisel::EBriselEngineError& error) {
      ShowOkMessage(Context.Ui, "Data backup failed",
                    "The following error occurred backing up your Cartavelo Database: \n\n" +
                        ErrorDetails(error.ErrorCode, error.what()) + "\n\nPlease try again.");
    } catch (const std::exception& error) {
      ShowOkMessage(Context.Ui, "Data backup failed",
                    "The following error occurred backing up your Cartavelo Database: \n\n" +
                        ErrorDetails(0, error.what()) + "\n\nPlease try again.");
    }
    if (!written.empty()) unlink(written.c_str());
    OpenTables(Context.Data, amShared);
  }
}

void TDBArchiver::RestoreDatabase(const std::string& zipFileName) {
  RestoreOK = false;
  Cancelled = false;
  std::string missing;
  {
    TSemaphoreHold hold(Context.Data);
    // The files are replaced under every process that has them open: the
    // data layer itself makes sure that no other copy runs, whatever its
    // caller checked.
    if (hold.AnotherCopyRuns()) {
      ShowRestoreRefusal(Context.Ui);
      return;
    }
    OpenTables(Context.Data, amClosed);
    const std::string folder = WithSlash(Context.Data.CartaveloDB->Directory());
    TZipArchive zip;
    FollowArchiver(zip, *this);
    // An archive that cannot be read lists no entries: everything is missing.
    zip.Open(zipFileName);
    missing = MissingTableFiles(Context.Data, zip.Entries());
    if (missing.empty()) {
      try {
        const std::int64_t count = zip.EntryCount();
        const std::vector<bool> acceptable = AcceptableEntries(zip);
        if (std::count(acceptable.begin(), acceptable.end(), true) == count) {
          try {
            TSwapSteps steps;
            // The archive is tested as it is extracted.
            steps.Extracted = [this] {
              if (View != nullptr) View->ShowSecondLine();
            };
            // An archive from an older version is brought up to date before
            // anything of the folder changes.
            steps.Upgrade = true;
            steps.BeforeSwap = [this, &hold, &folder] {
              hold.LetGo();
              if (ProgramTablesInUse(TFolderDatabase(Context.Data, folder))) throw EFolderInUse();
            };
            // The old tables stay until the restored ones have opened here.
            steps.AfterSwap = [this, &hold] {
              try {
                hold.TakeAgain();
                OpenTables(Context.Data, amShared);
                if (OnSwapStep) OnSwapStep();
              } catch (...) {
                hold.LetGo();
                OpenTables(Context.Data, amClosed);
                throw;
              }
            };
            steps.OnStep = OnSwapStep;
            ExtractThroughStaging(zip, folder, *this, steps);
            RestoreOK = true;
          } catch (const ECancelled&) {
            Cancelled = true;
          } catch (const EFolderInUse&) {
            ShowRestoreRefusal(Context.Ui);
          } catch (const EUnsoundFiles& error) {
            ShowRestoreBadFiles(Context.Ui, error.Count);
          } catch (const EOtherShape& error) {
            ShowOkMessage(Context.Ui, "Data restore failed",
                          "ERROR: Your Database Backup file holds tables of another version of Cartavelo that this "
                          "version cannot use: " +
                              std::string(error.what()) +
                              ". Your database was left as it was. Please select another Database backup file and "
                              "try again.");
          } catch (const EZipWorkError& error) {
            ShowOkMessage(Context.Ui, "Data restore failed",
                          "The following error occurred restoring your Cartavelo Database: \n\n" +
                              ErrorDetails(error.Code, error.what()) + "\n\nPlease try again.");
          } catch (const std::exception& error) {
            ShowOkMessage(Context.Ui, "Data restore failed",
                          "The following error occurred restoring your Cartavelo Database: \n\n" +
                              ErrorDetails(zip.LastErrorCode(), error.what()) + "\n\nPlease try again.");
          }
        } else {
          ShowRestoreBadFiles(Context.Ui, count - TestArchive(zip, *this));
        }
      } catch (const ECancelled&) {
        Cancelled = true;
      } catch (const std::exception&) {
        ShowOkMessage(Context.Ui, "Data restore failed",
                      "ERROR: Your Database Backup file appears to have been corrupted. Please select another "
                      "Database Backup file and try again.");
      }
    }
    zip.Close();
    hold.TakeAgain();
    OpenTables(Context.Data, amShared);
  }
  if (!missing.empty()) {
    if (missing.size() > MaxMissingListChars) {
      ShowOkMessage(Context.Ui, "Invalid Cartavelo backup file",
                    "The backup file you selected does not appear to be a Cartavelo Database Backup file. Please "
                    "select another backup file and try again.",
                    mkInformation);
    } else {
      ShowOkMessage(Context.Ui, "Incomplete Cartavelo backup file",
                    "The following database files are missing from your database backup file:\n\n" + missing +
                        "\n\nPlease select another backup file and" + " try again.",
                    mkInformation);
    }
  } else if (RestoreOK) {
    // The deleted rows no longer match the data.
    EmptyDeletedTables(Context);
  }
}

void TDBArchiver::CreateSampleDatabase(const std::string& archive, const std::string& folder) {
  RestoreOK = false;
  Cancelled = false;
  // Unpacking over tables that another copy of the program works on would
  // replace its files under it.
  if (HoldsProgramTables(folder)) {
    const bool ownSlotHere = Context.Data.tblLabelName->Active();
    if (AnotherCopyRuns(*Context.Data.AppSession, TFolderDatabase(Context.Data, folder),
                        ownSlotHere ? WorkstationSlot(Context.Data) : 0)) {
      ShowSampleRefusal(Context.Ui);
      return;
    }
    // The folder the user picked for the sample may hold the office's own
    // records; they go only when the user has read what goes and agreed. A
    // reset of the sample data asked its own question before it came here.
    if (!SampleRestoreMode) {
      const std::string held = HeldRecords(Context.Data, folder);
      if (!held.empty() &&
          !AskYesNo(Context.Ui, "Replace data with Sample Data ?",
                    "The folder " + folder + " already holds Cartavelo data: " + held +
                        ".\r\rCreating the Sample Data there replaces all of its tables with the sample records; the "
                        "data now in the folder is lost.\r\rDo you want to replace it with the Sample Data?"))
        return;
    }
  }
  TZipArchive zip;
  FollowArchiver(zip, *this);
  try {
    if (!zip.Open(archive)) RaiseZipError(zip);
    const std::int64_t count = zip.EntryCount();
    const std::int64_t good = TestArchive(zip, *this);
    if (good == count) {
      try {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        TSwapSteps steps;
        steps.BeforeSwap = [this, &folder] {
          if (HoldsProgramTables(folder) && ProgramTablesInUse(TFolderDatabase(Context.Data, folder)))
            throw EFolderInUse();
        };
        steps.OnStep = OnSwapStep;
        ExtractThroughStaging(zip, WithSlash(folder), *this, steps);
        RestoreOK = true;
      } catch (const ECancelled&) {
        Cancelled = true;
      } catch (const EFolderInUse&) {
        ShowSampleRefusal(Context.Ui);
      } catch (const EUnsoundFiles& error) {
        ShowSampleBadFiles(Context.Ui, error.Count);
      } catch (const EZipWorkError& error) {
        ShowOkMessage(Context.Ui, "Sample database creation error",
                      "The following error occurred creating your Cartavelo Sample "
                      "Database in " +
                          folder + " - " + ErrorDetails(error.Code, error.what()));
      } catch (const std::exception& error) {
        ShowOkMessage(Context.Ui, "Sample database creation error",
                      "The following error occurred creating your Cartavelo Sample "
                      "Database in " +
                          folder + " - " + ErrorDetails(zip.LastErrorCode(), error.what()));
      }
    } else {
      ShowSampleBadFiles(Context.Ui, count - good);
    }
  } catch (const ECancelled&) {
    Cancelled = true;
  } catch (const std::exception&) {
    ShowOkMessage(Context.Ui, "Sample database file error",
                  "ERROR: Your Sample Data file tested as bad! Please re-install Cartavelo to replace the Sample Data "
                  "file and try again.");
  }
  zip.Close();
}

}  // namespace cartavelo
