#include "engine/storage/directory/DataDirectory.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

// Frees each registered object; each removes itself from list as it goes.
void FreeMembers(std::vector<TDirectoryMember*>& list) {
  while (!list.empty()) {
    TDirectoryMember* member = list.back();
    delete member;
    if (!list.empty() && list.back() == member) list.pop_back();
  }
}

void RemoveMember(std::vector<TDirectoryMember*>& list, TDirectoryMember* member) {
  auto found = std::find(list.begin(), list.end(), member);
  if (found != list.end()) list.erase(found);
}

const std::string& TempNamePrefix();

// The spare results of every directory of the process together: a place
// each, so that many sessions (a server's) keep no more spares than a few
// sessions would.
constexpr std::int32_t MaxSpareResultsInProcess = 32;
std::atomic<std::int32_t> SpareResultPlaces{0};

bool TakeSpareResultPlace() {
  std::int32_t taken = SpareResultPlaces.load(std::memory_order_relaxed);
  while (taken < MaxSpareResultsInProcess)
    if (SpareResultPlaces.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) return true;
  return false;
}

void GiveSpareResultPlaces(std::size_t count) {
  SpareResultPlaces.fetch_sub(static_cast<std::int32_t>(count), std::memory_order_relaxed);
}

// A name MakeTempTableName gave out on this thread: the prefix, then the
// counter's digits. No other name of the process can be one it gives out
// again while the name's files are kept.
bool IsMadeTempName(std::string_view name) {
  const std::string& prefix = TempNamePrefix();
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view path, std::string_view databaseName)
    : Owner(session),
      Name(CopyLeftChars(databaseName, MaxNameLength)),
      Folder(path),
      MemoryDatabase(IsMemoryDirectory(Name)),
      Half(session.MakeDirectoryHalf(*this)),
      RemoteDatabase(Half->IsRemote()),
      ProcessMemory(Half->IsProcessMemory()) {
  Half->Open();
}

void TDataDirectory::OpenLocal() {
  Locks = std::make_unique<TDataDirectoryLocks>(Engine(), *this);
  Locks->Open();
  IsReadOnly = Locks->LocksDisabled();
  if (!IsMemory()) {
    Journal = std::make_unique<TCommitJournal>(*this);
    // Only a process that may write makes the journal; one that may only
    // read still looks at it for a commit that died.
    if (!IsReadOnly) Journal->Prepare();
  }
}

TDataDirectory::~TDataDirectory() {
  try {
    Rollback(false);
  } catch (const EBriselEngineError&) {
    // The files are as before the transaction: nothing of it was written.
  }
  FreeMembers(Statements);
  FreeMembers(Cursors);
  InTrans = false;
  TransTables.clear();
  GiveSpareResultPlaces(SpareResults.size());
  SpareResults.clear();
  KeptTables.clear();
  Tables.clear();
  Journal.reset();
  Locks.reset();
}

TDataEngine& TDataDirectory::Engine() const { return Owner.Engine(); }
bool TDataDirectory::IsMemory() const { return MemoryDatabase; }

std::string TDataDirectory::GetDisplayName() const { return Half->GetDisplayName(); }

std::uint16_t TDataDirectory::GetProgressStepPercent() const { return Owner.GetProgressStepPercent(); }

void TDataDirectory::RaiseAccessDenied(std::string_view tableName) const {
  RaiseError(BRISEL_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = std::string(tableName)});
}

bool TDataDirectory::Idle() const {
  return References == 0 && !InTrans && Tables.empty() && KeptTables.empty() && TransTables.empty() &&
         Cursors.empty() && Statements.empty();
}

void TDataDirectory::Renew(bool keepTablesOpen) {
  KeepOpen = keepTablesOpen;
  RightsMask = 0x7FF;
  OnProgress = nullptr;
  OnLog = nullptr;
}

void TDataDirectory::AddCursor(TDirectoryMember* cursor) { Cursors.push_back(cursor); }
void TDataDirectory::RemoveCursor(TDirectoryMember* cursor) { RemoveMember(Cursors, cursor); }
void TDataDirectory::AddStatement(TDirectoryMember* statement) { Statements.push_back(statement); }
void TDataDirectory::RemoveStatement(TDirectoryMember* statement) { RemoveMember(Statements, statement); }

// ---------------------------------------------------------------------------
// Table names

std::string TDataDirectory::TableNameOf(std::string_view name, bool temporary) const {
  const TEngineSettings& settings = Engine().Settings();
  std::string bare =
      StripFileExt(TrimBlanks(name), temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  // Nothing may lead to a file outside the database folder.
  if (!IsValidTableName(bare)) RaiseAccessDenied(name);
  // No more bytes than the characters kept: nothing to cut.
  if (bare.size() <= MaxNameLength) return bare;
  return CopyLeftChars(bare, MaxNameLength);
}

bool TDataDirectory::FindTable(std::string_view name, std::size_t& index) const {
  const std::string_view wanted = TrimBlanks(name);
  auto at = std::lower_bound(Tables.begin(), Tables.end(), wanted, [](const auto& table, std::string_view key) {
    return CompareShortText(TrimBlanks(table->GetTableName()), key) < 0;
  });
  index = static_cast<std::size_t>(at - Tables.begin());
  return at != Tables.end() && CompareShortText(TrimBlanks((*at)->GetTableName()), wanted) == 0;
}

std::size_t TDataDirectory::IndexOfTable(const TDataTable& table) const {
  auto found = std::find_if(Tables.begin(), Tables.end(), [&](const auto& t) { return t.get() == &table; });
  return static_cast<std::size_t>(found - Tables.begin());
}

void TDataDirectory::FreeTable(std::size_t index) {
  TDataTable* table = Tables[index].get();
  std::erase(TransTables, table);
  // Out of the list before it is freed, so that nothing finds a table
  // whose destructor is running.
  std::unique_ptr<TDataTable> owned = std::move(Tables[index]);
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  owned.reset();
}

bool TDataDirectory::KeepIdleTable(std::size_t index) {
  TDataTable& table = *Tables[index];
  if (KeepOpen || !table.MayPark()) return false;
  TDataEngine& engine = Engine();
  while (!engine.TakeKeptTablePlace(MaxKeptTables)) {
    // Other directories' kept tables are their threads' to free.
    if (KeptTables.empty()) return false;
    KeptTables.erase(KeptTables.begin());
  }
  bool parked = false;
  try {
    parked = table.Park();
  } catch (...) {
    engine.GiveKeptTablePlace();
    throw;
  }
  if (!parked) {
    engine.GiveKeptTablePlace();
    return false;
  }
  KeptTables.push_back(std::move(Tables[index]));
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool TDataDirectory::SpareResult(std::size_t index) {
  // Only a name of the process's own making: another session of the
  // process may give a table any other name, which the spare's files
  // would then hold.
  if (!ProcessMemory || KeepOpen || InTrans || !IsMadeTempName(Tables[index]->GetTableName()) ||
      !Tables[index]->MaySpare())
    return false;
  // The directory's own least recently kept spare gives way when this
  // directory or the process has as many as it may keep.
  if (SpareResults.size() >= MaxSpareResults) {
    SpareResults.pop_back();
    GiveSpareResultPlaces(1);
  }
  while (!TakeSpareResultPlace()) {
    // Other directories' spares are their threads' to free.
    if (SpareResults.empty()) return false;
    SpareResults.pop_back();
    GiveSpareResultPlaces(1);
  }
  std::unique_ptr<TDataTable> table = std::move(Tables[index]);
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  SpareResults.insert(SpareResults.begin(), std::move(table));
  // Failing, the table goes with its temporary files as any other would.
  try {
    SpareResults.front()->Spare();
  } catch (...) {
    SpareResults.erase(SpareResults.begin());
    GiveSpareResultPlaces(1);
    throw;
  }
  return true;
}

std::unique_ptr<TDataTable> TDataDirectory::TakeServingSpare(const TTableCreateParams& params) {
  auto found = std::find_if(SpareResults.begin(), SpareResults.end(),
                            [&](const auto& spare) { return spare->SpareServes(params); });
  if (found == SpareResults.end()) return nullptr;
  std::unique_ptr<TDataTable> table = std::move(*found);
  SpareResults.erase(found);
  GiveSpareResultPlaces(1);
  return table;
}

TDataTable* TDataDirectory::TakeUpSpareResult(const std::string& tableName, std::size_t index,
                                              const TTableCreateParams& params) {
  std::unique_ptr<TDataTable> table = TakeServingSpare(params);
  // A spare that cannot take the name (or fails to) is freed; the create
  // then goes the usual way and reports what that finds.
  if (table == nullptr || !table->TakeUpSpare(tableName)) return nullptr;
  return Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), std::move(table))->get();
}

std::size_t TDataDirectory::FindSpareResult(std::string_view tableName) const {
  const std::string_view wanted = TrimBlanks(tableName);
  auto found = std::find_if(SpareResults.begin(), SpareResults.end(),
                            [&](const auto& spare) { return CompareShortText(spare->GetTableName(), wanted) == 0; });
  return static_cast<std::size_t>(found - SpareResults.begin());
}

void TDataDirectory::DropSpareResult(std::string_view tableName) {
  const std::size_t at = FindSpareResult(tableName);
  if (at >= SpareResults.size()) return;
  SpareResults.erase(SpareResults.begin() + static_cast<std::ptrdiff_t>(at));
  GiveSpareResultPlaces(1);
}

std::unique_ptr<TDataTable> TDataDirectory::TakeKeptTable(const std::string& tableName) {
  const std::string_view wanted = TrimBlanks(tableName);
  auto found = std::find_if(KeptTables.begin(), KeptTables.end(), [&](const auto& table) {
    // A table is mostly named again as it was kept: the same bytes need no
    // comparison of cases.
    const std::string_view kept = TrimBlanks(table->GetTableName());
    return kept == wanted || CompareShortText(kept, wanted) == 0;
  });
  if (found == KeptTables.end()) return nullptr;
  std::unique_ptr<TDataTable> kept = std::move(*found);
  KeptTables.erase(found);
  return kept;
}

void TDataDirectory::CheckNotReadOnly(std::string_view tableName) const {
  if (IsReadOnly) RaiseAccessDenied(tableName);
}

// ---------------------------------------------------------------------------
// Opening and closing

TDataTable& TDataDirectory::OpenTable(std::string_view name, std::string_view displayName,
                                      const TOpenTableFlags& flags) {
  const auto [exclusive, temporary, resultSet, sqlSource, privateOpen, checkHeaders] = flags;
  // A replacement in the in-memory database moves the files at once, as
  // far as this open can tell (ReplaceTable).
  std::shared_lock<std::shared_mutex> replacing;
  if (IsMemory() && !temporary) replacing = std::shared_lock(Engine().MemoryReplacementSection());
  const std::string tableName = TableNameOf(name, temporary);
  const bool counted = resultSet == sqlSource;
  // A spare result's files would answer to its old name.
  if (!SpareResults.empty()) DropSpareResult(tableName);
  std::size_t index = 0;
  bool known = FindTable(tableName, index);
  // A kept table for a shared open is taken up before the look for a
  // replacement marker: with its files resumed, the data file's name leads
  // to the file they hold, so no marker under another letter case can be
  // pending (FindReplacementMarker) and only the marker's own name is left
  // to look for. A table whose files do not serve, or whose marker is
  // there, is let go, and the open goes the usual way.
  std::unique_ptr<TDataTable> resumed;
  if (!temporary && !known && !exclusive && !privateOpen) {
    resumed = TakeKeptTable(tableName);
    if (resumed && (!resumed->ResumeKept(checkHeaders) || ReplacementMarkerAsNamed(tableName))) resumed.reset();
  }
  if (!temporary && !resumed && (!known || Tables[index]->OpenCount() == 0)) {
    FinishTableReplacement(tableName);
    // Completing it may have freed an idle object of the table.
    known = FindTable(tableName, index);
  }
  if (known) {
    TDataTable& table = *Tables[index];
    if (privateOpen) return table;
    if (table.OpenCount() > 0 || table.InTransaction() || KeepOpen) {
      const bool idleInTransaction = table.OpenCount() == 0 && table.InTransaction();
      if ((table.Exclusive() || exclusive) && !idleInTransaction) RaiseAccessDenied(table.GetDisplayName());
      table.OpenFiles(false, checkHeaders);
      if (counted) table.IncUseCount();
    } else {
      table.SetExclusive(exclusive);
      table.SetTemporary(temporary);
      table.OpenFiles(false, checkHeaders);
      if (counted) table.IncUseCount();
      if (InTrans && !Restricted && !resultSet) table.JoinTransaction();
    }
    return table;
  }
  std::unique_ptr<TDataTable> table = resumed ? std::move(resumed) : temporary ? nullptr : TakeKeptTable(tableName);
  // A kept table serves a shared open of its own name only; any other open
  // starts from the files.
  if (table && (exclusive || privateOpen)) table.reset();
  // A kept table was looked at for a marker with its files taken up again;
  // files opened anew are looked at once held (see OpenedBeforeReplacement).
  bool freshFiles = !table && !temporary;
  for (int attempt = 1;; ++attempt) {
    if (table) {
      table->SetDisplayName(displayName);
    } else {
      table = Half->MakeTable();
      table->SetTableName(tableName);
      table->SetDisplayName(displayName);
      table->SetExclusive(exclusive);
      table->SetTemporary(temporary);
      table->SetReadOnly(IsReadOnly);
    }
    bool opened = true;
    try {
      table->OpenFiles(privateOpen, checkHeaders);
    } catch (const EBriselEngineError& error) {
      // A file moved aside by a replacement decided meanwhile, or one that
      // a replacement finished meanwhile had not yet put in place: the
      // marker may be gone by now, but then the file is back. Any other
      // failure under the marker of work still running is that work's hold
      // on the table.
      const std::string missed = error.ErrorCode == BRISEL_OSENOENT ? error.TableName : std::string();
      if (temporary || !OpenedBeforeReplacement(tableName, missed)) throw;
      opened = false;
    }
    if (opened && (!freshFiles || !OpenedBeforeReplacement(tableName))) break;
    // Closing lets the replacement's maker move the files.
    table.reset();
    if (attempt >= MaxReplacementWaits) RaiseAccessDenied(displayName);
    // The files opened next are looked at again once held, even when work
    // still running holds the marker now: it may decide its replacement
    // and let go of the table before they are.
    FinishTableReplacement(tableName);
    freshFiles = true;
  }
  if (!privateOpen && counted) table->IncUseCount();
  if (InTrans && !Restricted && !resultSet) table->JoinTransaction();
  return **Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), std::move(table));
}

bool TDataDirectory::OpenedBeforeReplacement(const std::string& tableName, const std::string& missedFile) {
  return Half->OpenedBeforeReplacement(tableName, missedFile);
}

bool TDataDirectory::OpenedBeforeReplacementLocal(const std::string& tableName, const std::string& missedFile) {
  if (IsMemory()) return false;
  if (ReplacementDecided(tableName)) return true;
  // Only a file of this table's in the folder can have been moved in.
  return missedFile.starts_with(Folder) && missedFile.find('/', Folder.size()) == std::string::npos &&
         OsFileExistsAsNamed(missedFile);
}

void TDataDirectory::CloseTable(TDataTable& table, const TCloseTableFlags& flags) {
  const auto [discardTemporary, resultSet, sqlSource, privateOpen] = flags;
  const std::size_t index = IndexOfTable(table);
  if (index == Tables.size())
    RaiseError(BRISEL_OSENOENT, {.DatabaseName = GetDisplayName(), .TableName = table.GetDisplayName()});
  if (privateOpen) {
    table.CloseFiles(discardTemporary, true);
    if (table.OpenCount() == 0 && !table.InTransaction()) FreeTable(index);
    return;
  }
  if (table.OpenCount() == 1 && !table.InTransaction() && KeepIdleTable(index)) return;
  if (discardTemporary && SpareResult(index)) return;
  if (table.OpenCount() > 0) table.CloseFiles(discardTemporary, false);
  if (table.OpenCount() == 0 && !table.InTransaction() && (!KeepOpen || table.Exclusive()))
    FreeTable(index);
  else if (resultSet == sqlSource)
    table.DecUseCount();
}

// ---------------------------------------------------------------------------
// Creating, renaming, deleting, testing

TDataTable& TDataDirectory::CreateTable(std::string_view name, bool temporary, const TTableCreateParams& params) {
  return CreateNamedTable(TableNameOf(name, temporary), temporary, params, temporary);
}

TDataTable& TDataDirectory::CreateResultTable(const TTableCreateParams& params) {
  // A spare is taken up under the name it has, which only a spare made on
  // this thread holds: no table of the directory has it meanwhile, and the
  // next made name is not looked for. Only the in-memory database of this
  // process keeps spares.
  if (!IsReadOnly && !SpareResults.empty()) {
    // A spare of another field count or another last field cannot serve:
    // only the others are compared with the params whole. Results of a few
    // layouts in turn mostly differ there.
    const std::size_t fieldCount = params.Fields.size();
    const auto found = std::find_if(SpareResults.begin(), SpareResults.end(), [&](const auto& spare) {
      const TDataFile& data = spare->DataFile();
      if (static_cast<std::size_t>(data.GetFieldCount()) != fieldCount) return false;
      if (fieldCount > 0 &&
          data.GetFieldDef(static_cast<std::int32_t>(fieldCount)).FieldName != params.Fields.back().FieldName)
        return false;
      return spare->SpareServes(params);
    });
    if (found != SpareResults.end()) {
      std::unique_ptr<TDataTable> table = std::move(*found);
      SpareResults.erase(found);
      GiveSpareResultPlaces(1);
      const std::string name = table->GetTableName();
      std::size_t index = 0;
      // Otherwise the spare is freed and the table made as any other.
      if (!FindTable(name, index) && table->TakeUpSpare(name))
        return *Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), std::move(table))->get();
    }
  }
  return CreateNamedTable(FreeTempTableName(), true, params, false);
}

TDataTable& TDataDirectory::CreateNamedTable(const std::string& tableName, bool temporary,
                                             const TTableCreateParams& params, bool takeSpare) {
  CheckNotReadOnly(tableName);
  Half->PrepareCreate(tableName, temporary);
  DropKeptTable(tableName);
  std::size_t index = 0;
  TDataTable* table = nullptr;
  std::unique_ptr<TDataTable> made;
  if (FindTable(tableName, index)) {
    table = Tables[index].get();
    if (table->OpenCount() > 0 || table->InTransaction()) RaiseAccessDenied(table->GetDisplayName());
    // An idle object that KeepTablesOpen kept: its old files go first.
    table->CloseFiles(true, true);
  } else {
    if (takeSpare && !SpareResults.empty()) {
      if (TDataTable* spare = TakeUpSpareResult(tableName, index, params)) return *spare;
    }
    // A spare's files would answer to its old name.
    if (!SpareResults.empty()) DropSpareResult(tableName);
    made = Half->MakeTable();
    made->SetTableName(tableName);
    table = made.get();
  }
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  table->CreateFiles(params);
  if (made) Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  return *table;
}

TDataTable& TDataDirectory::TableForFiles(const std::string& tableName, std::size_t& index,
                                          std::unique_ptr<TDataTable>& scratch) {
  CheckNotReadOnly(tableName);
  // As before a table is made: a dead process's journal goes first, so that
  // it never rolls back into a later table of this name.
  RecoverInterruptedCommit();
  FinishTableReplacement(tableName);
  if (TDataTable* kept = IdleTableForFiles(tableName, index)) return *kept;
  scratch = std::make_unique<TDataTable>(*this);
  scratch->SetTableName(tableName);
  return *scratch;
}

TDataTable* TDataDirectory::IdleTableForFiles(const std::string& tableName, std::size_t& index) {
  DropIdleTables(tableName);
  if (!FindTable(tableName, index)) return nullptr;
  TDataTable& table = *Tables[index];
  if (table.OpenCount() > 0) RaiseAccessDenied(table.GetDisplayName());
  if (KeepOpen) {
    // Only KeepTablesOpen holds the files: close them for the operation.
    KeepOpen = false;
    try {
      table.CloseFiles(true, true);
    } catch (...) {
      KeepOpen = true;
      throw;
    }
    KeepOpen = true;
  }
  return &table;
}

void TDataDirectory::RenameTable(std::string_view oldName, TDataDirectory& targetDirectory, std::string_view newName,
                                 bool toBackup) {
  const std::string tableName = TableNameOf(oldName, false);
  const std::string targetName = targetDirectory.TableNameOf(newName, false);
  std::size_t index = 0;
  std::unique_ptr<TDataTable> scratch;
  TableForFiles(tableName, index, scratch).RenameFiles(targetDirectory, targetName, toBackup);
  if (scratch) return;
  // The object keeps serving the table under its new name (or, moved to
  // another directory or to backup names, serves nothing any more).
  std::unique_ptr<TDataTable> owned = std::move(Tables[index]);
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  if (&targetDirectory != this || toBackup) return;
  owned->SetTableName(targetName);
  owned->SetDisplayName({});
  std::size_t newIndex = 0;
  if (!FindTable(targetName, newIndex))
    Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(newIndex), std::move(owned));
}

void TDataDirectory::DeleteTable(std::string_view name) {
  const std::string tableName = TableNameOf(name, false);
  std::size_t index = 0;
  std::unique_ptr<TDataTable> scratch;
  TableForFiles(tableName, index, scratch).DeleteFiles();
  if (!scratch) FreeTable(index);
}

bool TDataDirectory::TableExists(std::string_view name, bool openListOnly, bool temporary) {
  const std::string tableName = TableNameOf(name, temporary);
  std::size_t index = 0;
  if (FindTable(tableName, index)) return true;
  if (openListOnly) return false;
  if (!SpareResults.empty() && FindSpareResult(tableName) < SpareResults.size()) return false;
  return Half->TableFileExists(tableName, temporary);
}

namespace {

// Counts the forks this process has made children by, as seen in each child:
// a child's one thread made the name prefix its parent's thread cached, so a
// changed count makes the prefix again.
std::atomic<std::uint32_t> ForkGeneration{0};

void CountFork() { ForkGeneration.fetch_add(1, std::memory_order_relaxed); }

// "<thread>_<process>_" for the calling thread, asked of the system once per
// thread (and again after a fork) rather than for every temporary table.
const std::string& TempNamePrefix() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, CountFork);
    return true;
  }();
  (void)registered;
  thread_local std::string prefix;
  thread_local std::uint32_t generation = 0;
  const std::uint32_t now = ForkGeneration.load(std::memory_order_relaxed);
  if (prefix.empty() || generation != now) {
    prefix = CopyLeftChars(std::to_string(OsCurrentThreadId()), 5) + "_" + std::to_string(OsCurrentProcessId()) + "_";
    generation = now;
  }
  return prefix;
}

}  // namespace

std::string TDataDirectory::MakeTempTableName() { return FreeTempTableName() + Engine().Settings().TableDataExtension; }

std::string TDataDirectory::FreeTempTableName() {
  // Another workstation sharing the folder may run a thread of the same
  // number; the process number and the exclusive creation of temporary
  // tables keep the names apart.
  // A spare result's name is taken: its files are still there.
  const std::string& prefix = TempNamePrefix();
  for (;;) {
    std::string candidate = prefix + std::to_string(TempNameCounter++);
    std::size_t index = 0;
    if (!FindTable(candidate, index) && !Half->TableFileExists(candidate, true)) return candidate;
  }
}

void TDataDirectory::GetTableNames(std::vector<std::string>& names) {
  names.clear();
  Half->GetTableNames(names);
  if (!SpareResults.empty())
    std::erase_if(names, [&](const std::string& name) { return FindSpareResult(name) < SpareResults.size(); });
}

// ---------------------------------------------------------------------------
// Commit journal

void TDataDirectory::RecoverInterruptedCommit() {
  // A process that may only read cannot put anything back; it refuses what
  // a dead commit touched when it takes its read lock.
  if (Journal && !IsReadOnly) Journal->RecoverIfHot();
}

TDataDirectory::TSettleWait TDataDirectory::SettleWaitFor(std::uint16_t lockError) const {
  const TEngineSettings& settings = Engine().Settings();
  switch (lockError) {
    case BRISEL_READLOCK: return {settings.TableReadLockRetryCount, settings.TableReadLockWaitTime, lockError};
    case BRISEL_WRITELOCK: return {settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime, lockError};
    default: return {settings.TableTransLockRetryCount, settings.TableTransLockWaitTime, lockError};
  }
}

bool TDataDirectory::SettleInterruptedCommit(TDataTable* table, const TSettleWait& wait,
                                             const std::function<void()>& release,
                                             const std::function<void()>& retake) {
  if (!Journal) return false;
  bool rolledBack = false;
  auto letGo = [&] {
    if (release) release();
  };
  auto takeAgain = [&] {
    if (retake) retake();
  };
  for (std::int32_t retries = 0;;) {
    switch (IsReadOnly ? Journal->CheckWithoutWriting(table) : Journal->Check(table)) {
      case TCommitJournal::TCheck::Clear: return rolledBack;
      case TCommitJournal::TCheck::Orphaned:
        letGo();
        // Reading on would serve the dead commit's writes, and this process
        // cannot undo them.
        if (IsReadOnly)
          RaiseError(BRISEL_COMMITUNFINISHED,
                     {.DatabaseName = GetDisplayName(), .TableName = table ? table->GetTableName() : std::string()});
        Journal->RecoverHeld();
        rolledBack = true;
        takeAgain();
        break;
      case TCommitJournal::TCheck::Busy:
        letGo();
        if (++retries > wait.RetryCount)
          RaiseError(wait.ErrorCode,
                     {.DatabaseName = GetDisplayName(), .TableName = table ? table->GetTableName() : std::string()});
        if (wait.WaitTime > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait.WaitTime));
        takeAgain();
        break;
    }
  }
}

TEngineFile* TDataDirectory::FindOpenTableFile(const std::string& fileName) const {
  for (const auto& table : Tables)
    for (TEngineFile* file :
         {static_cast<TEngineFile*>(&table->DataFile()), static_cast<TEngineFile*>(&table->IndexFile()),
          static_cast<TEngineFile*>(&table->BlobFile())})
      if (file->IsOpen() && CompareShortText(file->FileName(), fileName) == 0) return file;
  return nullptr;
}

void TDataDirectory::FilesRolledBack(const std::vector<std::string>& fileNames) {
  for (const auto& table : Tables) {
    if (!table->FilesOpen() || table->InTransaction()) continue;
    const std::string& dataName = table->DataFile().FileName();
    if (std::none_of(fileNames.begin(), fileNames.end(),
                     [&](const std::string& name) { return CompareShortText(name, dataName) == 0; }))
      continue;
    table->DiscardBuffers({.Trim = true, .ReloadHeaders = true, .ReloadIndexDefinitions = true});
  }
  // Kept tables would find their headers put back as they were; they open
  // anew all the same.
  std::erase_if(KeptTables, [&](const auto& table) {
    const std::string& dataName = table->DataFile().FileName();
    return std::any_of(fileNames.begin(), fileNames.end(),
                       [&](const std::string& name) { return CompareShortText(name, dataName) == 0; });
  });
}

}  // namespace brisel
