#include "engine/storage/table/DataTable.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

// The index file is not there, or shorter than its header (a create cut
// short): nothing on it to lose. A read the system failed carries the OS
// error with it; that file may hold every index of the table, and making
// it again would throw them away.
bool IsMissingOrShort(const EBriselEngineError& error) {
  if (error.ErrorCode == BRISEL_OSENOENT) return error.OSErrorCode == 0 || error.OSErrorCode == BRISEL_OSENOENT;
  return error.ErrorCode == BRISEL_READERR && error.OSErrorCode == 0;
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory) : Owner(directory), TablePassword(directory.Session()) {
  TDataEngine& engine = directory.Engine();
  Data = std::make_unique<TDataFile>(engine, *this);
  Index = std::make_unique<TIndexFile>(engine, *this, *Data);
  Blob = std::make_unique<TBlobFile>(engine, *this, *Data);
  // The lock sets grow as records and semaphores are locked (EnsureHolds,
  // LockSemaphore): most tables (a statement's result, a read-only source)
  // never lock one.
}

TDataTable::~TDataTable() { CloseForGood(); }

void TDataTable::CloseForGood() noexcept {
  SetDormant(false);
  try {
    InTrans = false;
    Opens = 0;
    CloseFiles(true, true);
  } catch (const EBriselEngineError&) {
    // A destructor cannot report. When the flush failed, the files are
    // closed here; a failing close has closed them already.
    if (Open) {
      try {
        CloseOpenFiles();
      } catch (const EBriselEngineError&) {}
    }
  }
}

TDataSession& TDataTable::GetSession() const { return Owner.Session(); }
std::string TDataTable::GetDatabaseName() const { return Owner.GetDisplayName(); }
std::string TDataTable::GetDisplayName() const { return Display.empty() ? Name : Display; }
bool TDataTable::ForceBufferFlush() const { return Owner.Session().ForceBufferFlush(); }

void TDataTable::Raise(std::uint16_t code) const {
  RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetDisplayName()});
}

bool TDataTable::BlobFileInUse() { return Data->GetBlobFieldCount() > 0 && Blob->IsOpen(); }

// ---------------------------------------------------------------------------
// Files

void TDataTable::SetFileNames(bool temporaryAttribute) {
  const TEngineSettings& settings = Owner.Engine().Settings();
  const std::string base = Owner.GetPath() + Name;
  const bool memory = Owner.IsMemory();
  auto setUp = [&](TEngineFile& file, const std::string& extension) {
    file.SetFileName(base + extension);
    file.SetExclusive(IsExclusive);
    file.SetReadOnly(IsReadOnly);
    file.SetInMemory(memory);
    file.SetTemporary(temporaryAttribute && IsTemporary);
    file.SetCreateOnlyNew(IsTemporary);
  };
  setUp(*Data, IsTemporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  setUp(*Index, IsTemporary ? settings.TableIndexTempExtension : settings.TableIndexExtension);
  setUp(*Blob, IsTemporary ? settings.TableBlobTempExtension : settings.TableBlobExtension);
}

void TDataTable::OpenIndexFile() {
  try {
    Index->Open();
  } catch (const EBriselEngineError& error) {
    // Making the index again while another process may use the table would
    // wipe its sound index: only an exclusive open may.
    if (!IsMissingOrShort(error) || !IsExclusive || IsReadOnly) throw;
    IsIndexRecreated = true;
    Index->Close();
    Index->SetCreateOnlyNew(false);
    Index->CreateFile();
    Index->WriteHeader(true);
    Index->WriteDefinitions(true);
    Index->Close();
    Index->Open();
  }
}

void TDataTable::OpenFiles(bool filesOnly, bool checkHeaders) {
  if (!filesOnly) ++Opens;
  if (Open) return;
  OpenFirst(filesOnly, checkHeaders);
}

void TDataTable::OpenFirst(bool filesOnly, bool checkHeaders) {
  try {
    // Parked files resume without a look for a dead commit: a header as
    // it was kept means none touched the table (ResumeParkedFiles).
    if (IsDormant) {
      SetDormant(false);
      if (ResumeParkedFiles(checkHeaders)) return;
    }
    // A commit that a dead process left half done is undone before the
    // table is read; a shared open looks again once its read byte is held,
    // since the committer may have died while this process waited for it.
    Owner.RecoverInterruptedCommit();
    IsIndexRecreated = false;
    Open = true;
    SetFileNames(true);
    // An exclusive open that leaves the header checks to its caller is a
    // repair's: the index and BLOB files open whatever version or
    // signature their headers hold, for the repair to report and rewrite.
    const bool repairOpen = IsExclusive && !checkHeaders;
    Index->SetRepairOpen(repairOpen);
    Blob->SetRepairOpen(repairOpen);
    Data->Open();
    OpenIndexFile();
    if (Data->GetBlobFieldCount() > 0) Blob->Open();
    IsReadOnly = Data->ReadOnly() || Index->ReadOnly() || (Blob->IsOpen() && Blob->ReadOnly());
    IsReadOnlyMedia =
        Data->ReadOnlyByAttribute() || Index->ReadOnlyByAttribute() || (Blob->IsOpen() && Blob->ReadOnlyByAttribute());
    if (IsReadOnlyMedia) IsReadOnly = true;
    Slot = (IsExclusive || IsReadOnlyMedia) ? nullptr : &Owner.DirectoryLocks()->GetTableLocks(Name);
    const bool locked = Slot != nullptr && Slot->ReadLock();
    try {
      if (locked) SettleUnderReadByte();
      Data->ReadHeader();
      Index->ReadHeader();
      if (Blob->IsOpen()) Blob->ReadHeader();
      if (checkHeaders) {
        Data->CheckHeader();
        if (!IsIndexRecreated) Index->CheckHeader();
        if (Blob->IsOpen()) Blob->CheckHeader();
      }
    } catch (...) {
      if (locked) Slot->ReadUnlock();
      throw;
    }
    if (locked) Slot->ReadUnlock();
  } catch (...) {
    // Closed whatever KeepTablesOpen says: a half-open table is of no use.
    if (!filesOnly) DecOpenCount();
    try {
      CloseOpenFiles();
    } catch (const EBriselEngineError&) {
      // The open's own failure is the one to report.
    }
    throw;
  }
}

void TDataTable::CloseOpenFiles() {
  Gathered.reset();
  ReleaseOpenState();
  Open = false;
  KeptHeadersChecked = false;
  // Every file is closed; the first failure (a write the system lost) is
  // reported afterwards.
  std::exception_ptr failure;
  for (TEngineFile* file : {static_cast<TEngineFile*>(Index.get()), static_cast<TEngineFile*>(Blob.get()),
                            static_cast<TEngineFile*>(Data.get())}) {
    try {
      file->Close();
    } catch (const EBriselEngineError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::ReleaseOpenState() {
  // Each release on its own: one refused unlock must not keep the others
  // (another session of this process shares the file, so its locks would
  // outlive this close).
  auto release = [](auto&& step) {
    try {
      step();
    } catch (const EBriselEngineError&) {
      // The locks end with the files' last close at the latest.
    }
  };
  // Most tables never lock a record or semaphore: sets that never grew
  // hold nothing to give back.
  if (LockedRecords.RecordCount() > 0 || IsTableLocked) release([&] { UnlockAll(false); });
  if (DeferredUnlocks.RecordCount() > 0 || IsTableUnlockDeferred) release([&] { UnlockAll(true); });
  if (LockedSemaphores.RecordCount() > 0) release([&] { UnlockAllSemaphores(); });
  if (RecordsCovered()) release([&] { GiveBackRecordCover(); });
  LockedHeaderKnown = false;
  if (Slot != nullptr) {
    release([&] { Slot->ReadUnlock(); });
    // A writer's transaction byte goes with its band; only the byte of an
    // unrestricted transaction, part of the directory's region, stays with
    // the directory.
    release([&] { Slot->WriteUnlock(!Owner.InTransaction() || Owner.RestrictedTransaction()); });
  }
  LockedRecords.ClearAll();
  DeferredUnlocks.ClearAll();
  UnheldRecordLocks.ClearAll();
  RecordCover.clear();
  FirstAppendedRecord = 0;
  LockedSemaphores.ClearAll();
  IsTableLocked = false;
  IsTableUnlockDeferred = false;
  ReadHolds = 0;
  ReadHoldTookLock = false;
  Slot = nullptr;
  IsIndexRecreated = false;
  IsWritten = false;
  Changing = false;
  FlushImage.clear();
}

bool TDataTable::MayPark() const {
  return Open && !IsDormant && Opens == 1 && !InTrans && !IsExclusive && !IsTemporary && !IsReadOnlyMedia &&
         Slot != nullptr && !Changing && ReadHolds == 0 && !Data->IsEncrypted();
}

bool TDataTable::Park() {
  if (!MayPark()) return false;
  DecOpenCount();
  Uses = 0;
  Gathered.reset();
  TDataTableLocks* slot = Slot;
  ReleaseOpenState();
  // Checked headers stay checked only when kept as they were checked; a
  // header kept as it is needs no copy.
  const bool dataKept = Data->Header() == KeptDataHeader;
  const bool indexKept = Index->Header() == KeptIndexHeader;
  const bool blobKept = !Blob->IsOpen() || Blob->Header() == KeptBlobHeader;
  KeptHeadersChecked = KeptHeadersChecked && dataKept && indexKept && blobKept;
  if (!dataKept) Data->CopyHeader(KeptDataHeader);
  if (!indexKept) Index->CopyHeader(KeptIndexHeader);
  if (!blobKept) Blob->CopyHeader(KeptBlobHeader);
  Open = false;
  // A file that cannot be parked (written through this process, whose
  // close must report a lost write; shared with another session here) is
  // closed as usual, and with it the others.
  if (!Data->Park() || !Index->Park() || (Blob->IsOpen() && !Blob->Park())) {
    DropKeptFiles();
    return false;
  }
  KeptSlot = slot;
  IsDormant = true;
  return true;
}

void TDataTable::SetDormant(bool value) {
  if (IsDormant == value) return;
  IsDormant = value;
  if (!value) Owner.Engine().GiveKeptTablePlace();
}

bool TDataTable::ResumeParkedFiles(bool checkHeaders) {
  const bool blob = Blob->IsParked();
  // What a fresh open reads of the files, read the same way: a header that
  // another process changed in any byte (rows written, the table emptied,
  // its indexes redefined) makes the table open anew, definitions and all.
  // Equal headers mean untouched files through the change counter alone:
  // every header write moves it, emptying does not start it again, and only
  // an undone write, which puts the files back with it, takes it back. The
  // rest of a table emptied and filled again to the same rows within one
  // tick of the clock reads as it did.
  auto sameHeaders = [&] {
    auto same = [](TTableFile& file, const TTableHeader& kept) {
      file.ReadHeader();
      return file.Header() == kept;
    };
    return same(*Data, KeptDataHeader) && same(*Index, KeptIndexHeader) && (!blob || same(*Blob, KeptBlobHeader));
  };
  // No look for a dead commit: one that touched the table wrote its data
  // header first and a rollback puts it back last (CommitJournal.h), so a
  // header as it was kept means none did; one that differs opens the table
  // anew, and that open looks.
  //
  // The headers and sizes are read without the read byte. The sharing lock
  // that Resume takes first keeps out whoever changes a table's definitions
  // or replaces or empties its files (they open it exclusively), so what
  // another process can be doing meanwhile is writing rows under its band.
  // Such a writer writes a file's blocks before its header: headers read
  // now are either the kept ones, and the statement's read lock that
  // follows finds its change by the data header's counter as it finds any
  // other process's, or they differ (a torn read included), and the table
  // opens anew. Only the header checks, which compare headers with sizes,
  // need the two read as one state: they run under the read byte, with the
  // sizes asked again under it.
  //
  // Only the data file takes its sharing lock again. Whoever deletes,
  // renames or replaces a table's files, or opens them exclusively, does so
  // to the data file first and goes no further when that is refused, so
  // the data file's lock keeps the index and BLOB files as they are too,
  // and each of them is only looked at: that its name still leads to it.
  TDataTableLocks* const slot = KeptSlot;
  if (!Data->Resume() || !Index->Resume(TResumeShare::FollowsAnother) ||
      (blob && !Blob->Resume(TResumeShare::FollowsAnother))) {
    DropKeptFiles();
    return false;
  }
  Open = true;
  IsIndexRecreated = false;
  Slot = slot;
  // The sizes each Resume found looking at its file's name, in the order of
  // KeptSizes.
  const std::array<std::int64_t, 3> sizes{Data->SizeAtResume(), Index->SizeAtResume(), blob ? Blob->SizeAtResume() : 0};
  bool same = sameHeaders();
  if (same && checkHeaders && (!KeptHeadersChecked || sizes != KeptSizes)) {
    // Taking the read byte may wait for a writer: the headers are read
    // again once it is held.
    const bool locked = slot != nullptr && slot->ReadLock();
    try {
      const std::array<std::int64_t, 3> lockedSizes{Data->GetSize(), Index->GetSize(), blob ? Blob->GetSize() : 0};
      same = sameHeaders();
      if (same) {
        KeptHeadersChecked = false;
        Data->CheckHeader();
        Index->CheckHeader();
        if (blob) Blob->CheckHeader();
        KeptHeadersChecked = true;
        KeptSizes = lockedSizes;
      }
    } catch (...) {
      if (locked) slot->ReadUnlock();
      throw;
    }
    if (locked) slot->ReadUnlock();
  }
  if (same) return true;
  CloseOpenFiles();
  return false;
}

bool TDataTable::ResumeKept(bool checkHeaders) {
  if (!IsDormant || Open) return false;
  SetDormant(false);
  try {
    return ResumeParkedFiles(checkHeaders);
  } catch (...) {
    try {
      CloseOpenFiles();
    } catch (const EBriselEngineError&) {
      // The resume's own failure is the one to report.
    }
    throw;
  }
}

void TDataTable::DropKeptFiles() {
  Open = false;
  KeptHeadersChecked = false;
  // Every file is closed; the first failure (a write the system lost, in a
  // file that could not be parked) is reported afterwards.
  std::exception_ptr failure;
  for (TTableFile* file : {static_cast<TTableFile*>(Index.get()), static_cast<TTableFile*>(Blob.get()),
                           static_cast<TTableFile*>(Data.get())}) {
    file->FreeAllBuffers();
    try {
      file->Close();
    } catch (const EBriselEngineError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CloseFiles(bool discardTemporary, bool filesOnly) {
  if (!Open) return;
  if (!filesOnly) DecOpenCount();
  if (InTrans) return;
  if (Owner.KeepTablesOpen() && !filesOnly && !IsExclusive) return;
  if (Opens > 0) return;
  CloseLast(discardTemporary);
}

void TDataTable::LetGoOfFiles() {
  HeldOpens = std::exchange(Opens, std::uint16_t{0});
  DiscardBuffers({.Trim = true});
  CloseOpenFiles();
}

void TDataTable::TakeUpFiles() {
  OpenFirst(true, true);
  Opens = std::exchange(HeldOpens, std::uint16_t{0});
}

void TDataTable::CloseLast(bool discardTemporary) {
  if (IsExclusive && !IsReadOnly) {
    if (discardTemporary && IsTemporary)
      DiscardBuffers({.Trim = true});
    else
      FlushBuffers({.Trim = true});
  }
  CloseOpenFiles();
}

void TDataTable::CreateFiles(const TTableCreateParams& params) {
  ++Opens;
  Open = true;
  Spared = false;
  MakeFiles(params);
}

void TDataTable::MakeFiles(const TTableCreateParams& params) {
  try {
    // Only a private table may be spared later; the params are kept for
    // the next result that asks for a table.
    if (IsTemporary && Owner.IsMemory() && !params.Encrypted) {
      if (!Made) Made = std::make_unique<TMadeState>();
      Made->Params = params;
      Made->ServingStamp = 0;
      Made->IndexHeld = 0;
      Made->BlobHeld = 0;
    } else {
      Made.reset();
    }
    SetFileNames(params.TemporaryAttribute);
    Data->CreateFile();
    TMD5Digest check{};
    if (params.Encrypted) {
      GetSession().AddPassword(params.Password);
      check = SetPasswordByText(params.Password);
    }
    Data->InitHeader(params.Locale, params.UserMajorVersion, params.LastAutoIncValue, params.BlobBlockSize,
                     params.IndexPageSize, params.Description, check, params.Encrypted, params.UserMinorVersion);
    Data->SetFieldDefinitions(params.Fields);
    if (Made) Data->CopyHeader(Made->DataHeader);
    Data->WriteHeader(true);
    Data->WriteDefinitions();
    Data->ResetCache();

    Index->CreateFile();
    Index->SetIndexCount(static_cast<std::int32_t>(params.SecondaryIndexes.size()));
    Index->RedefineIndex(0, params.PrimaryIndex);
    for (std::size_t i = 0; i < params.SecondaryIndexes.size(); ++i)
      Index->RedefineIndex(static_cast<std::int32_t>(i + 1), params.SecondaryIndexes[i]);
    Index->RedefineIndex(TextIndexNumber, params.TextIndex);
    if (Made) Index->CopyHeader(Made->IndexHeader);
    Index->WriteHeader(true);
    Index->WriteDefinitions(true);
    Index->ResetCache();

    if (Data->GetBlobFieldCount() > 0) {
      Blob->CreateFile();
      if (Made) Blob->CopyHeader(Made->BlobHeader);
      Blob->WriteHeader(true);
      Blob->ResetCache();
    }
    IsExclusive = true;
  } catch (...) {
    Made.reset();
    for (TEngineFile* file : {static_cast<TEngineFile*>(Blob.get()), static_cast<TEngineFile*>(Index.get()),
                              static_cast<TEngineFile*>(Data.get())}) {
      if (!file->IsOpen()) continue;
      try {
        file->Close();
        file->DeleteFile();
      } catch (const EBriselEngineError&) {
        // The first failure is the one to report.
      }
    }
    DecOpenCount();
    Open = false;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Spare result tables

bool TDataTable::RenameOpenFiles(const std::string& base) {
  const TEngineSettings& settings = Owner.Engine().Settings();
  auto rename = [&](TEngineFile& file, const std::string& extension) {
    if (!file.IsOpen()) return true;
    const std::string name = base + extension;
    if (Owner.Engine().RenameOpenMemoryFile(file.FileObject(), name) < 0) return false;
    file.SetFileName(name);
    return true;
  };
  return rename(*Data, settings.TableDataTempExtension) && rename(*Index, settings.TableIndexTempExtension) &&
         rename(*Blob, settings.TableBlobTempExtension);
}

bool TDataTable::OpenFilesRegistered() const {
  TDataEngine& engine = Owner.Engine();
  for (const TTableFile* file :
       {static_cast<const TTableFile*>(Data.get()), static_cast<const TTableFile*>(Index.get()),
        static_cast<const TTableFile*>(Blob.get())})
    if (file->IsOpen() && !engine.HoldsOpenMemoryFile(file->FileObject())) return false;
  return true;
}

bool TDataTable::MaySpare() {
  if (!Made || Spared || !Open || IsDormant || Opens != 1 || InTrans || !IsExclusive || !IsTemporary || IsReadOnly ||
      !Owner.IsMemory() || Changing || ReadHolds > 0 || Data->IsEncrypted() || !Data->IsOpen() || !Index->IsOpen() ||
      !Data->InMemory())
    return false;
  // What the spare would hold: its files, and its cached buffers, which
  // emptying keeps aside for the next fill.
  std::int64_t bytes = 0;
  for (TTableFile* file : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                           static_cast<TTableFile*>(Blob.get())}) {
    if (file->IsOpen())
      bytes += file->GetSize() + static_cast<std::int64_t>(file->BufferCount()) * file->GetBufferSize();
  }
  return bytes <= MaxSpareFileBytes;
}

void TDataTable::Spare() {
  // The result is thrown away unwritten, as the close would throw it away.
  EmptyFiles();
  ReleaseOpenState();
  Opens = 0;
  Uses = 0;
  UndoesChanges = true;
  Display.clear();
  Spared = true;
}

bool TDataTable::SpareServes(const TTableCreateParams& params) const {
  if (!Spared || !Made || !(Made->Params == params)) return false;
  // The definitions as the files hold them: nothing since made them over.
  if (Data->DefinitionsModified() || Index->DefinitionsModified()) return false;
  if (static_cast<std::size_t>(Data->GetFieldCount()) != params.Fields.size() ||
      static_cast<std::size_t>(Index->GetIndexCount()) != params.SecondaryIndexes.size())
    return false;
  const bool blobFileFits = Blob->IsOpen() == (Data->GetBlobFieldCount() > 0);
  const std::uint64_t stamp = DefinitionStamp();
  if (Made->ServingStamp != 0 && Made->ServingStamp == stamp) return blobFileFits;
  for (std::size_t i = 0; i < params.Fields.size(); ++i)
    if (!(Data->GetFieldDef(static_cast<std::int32_t>(i + 1)) == params.Fields[i])) return false;
  if (!(Index->GetIndexDefinition(0) == params.PrimaryIndex) ||
      !(Index->GetIndexDefinition(TextIndexNumber) == params.TextIndex))
    return false;
  for (std::size_t i = 0; i < params.SecondaryIndexes.size(); ++i)
    if (!(Index->GetIndexDefinition(static_cast<std::int32_t>(i + 1)) == params.SecondaryIndexes[i])) return false;
  // Made points to state outside the table: a const look may note this.
  Made->ServingStamp = stamp;
  return blobFileFits;
}

bool TDataTable::TakeUpSpare(std::string_view name) {
  if (!Spared) return false;
  // Under another name the files are renamed; under its own, the registry
  // must still hold them.
  if (name == GetTableName() ? !OpenFilesRegistered() : !RenameOpenFiles(Owner.GetPath() + std::string(name)))
    return false;
  Spared = false;
  SetTableName(name);
  // The files hold the definitions and nothing after them (Spare emptied
  // them): with the headers CreateFiles wrote, they are what it makes. The
  // index and BLOB headers a result left unwritten are on file still as
  // the last take-up wrote them.
  Data->TakeHeader(Made->DataHeader);
  Data->WriteHeader(true);
  Data->ResetCache();
  Index->TakeHeader(Made->IndexHeader);
  Index->WriteHeaderUnlessHeld(Made->IndexHeld);
  Index->ResetCache();
  if (Blob->IsOpen()) {
    Blob->TakeHeader(Made->BlobHeader);
    Blob->WriteHeaderUnlessHeld(Made->BlobHeld);
    Blob->ResetCache();
  }
  ++Opens;
  return true;
}

void TDataTable::DeleteFiles() {
  // An idle table whose close could not write its changes keeps its files
  // open for a later close; deleted, the changes go with the files.
  if (Open && Opens == 0) {
    try {
      DropKeptFiles();
    } catch (const EBriselEngineError&) {
      // The lost write belongs to files about to go.
    }
  }
  SetFileNames(false);
  Data->DeleteFile();
  Index->DeleteFile();
  if (Blob->Exists()) Blob->DeleteFile();
}

void TDataTable::RenameFiles(TDataDirectory& targetDirectory, std::string_view newName, bool toBackup) {
  SetFileNames(false);
  const TEngineSettings& settings = Owner.Engine().Settings();
  const std::string target = targetDirectory.GetPath() + targetDirectory.TableNameOf(newName, IsTemporary);
  auto move = [&](TEngineFile& file, const std::string& extension, const std::string& backupExtension) {
    const std::string targetName = target + (toBackup ? backupExtension : extension);
    if (toBackup) {
      TEngineFile old(Owner.Engine());
      old.SetFileName(targetName);
      old.SetInMemory(file.InMemory());
      if (old.Exists()) old.DeleteFile();
    }
    if (file.Exists()) file.RenameFile(targetName);
  };
  move(*Data, IsTemporary ? settings.TableDataTempExtension : settings.TableDataExtension,
       settings.TableDataBackupExtension);
  move(*Index, IsTemporary ? settings.TableIndexTempExtension : settings.TableIndexExtension,
       settings.TableIndexBackupExtension);
  move(*Blob, IsTemporary ? settings.TableBlobTempExtension : settings.TableBlobExtension,
       settings.TableBlobBackupExtension);
}

// ---------------------------------------------------------------------------
// A private result's memory

void TDataTable::KeepResultCached(std::int64_t budget) {
  if (!Data->IsOpen()) return;
  const auto held = [](TTableFile& file, std::size_t objectSize) {
    return static_cast<std::int64_t>(file.GetMaxBufferCount()) *
           (static_cast<std::int64_t>(file.GetBufferSize()) + static_cast<std::int64_t>(objectSize));
  };
  std::int64_t left = budget;
  if (Index->IsOpen()) {
    // The index keeps the pages its last fill made where its own limit
    // holds fewer, within half the budget: a result read back through its
    // primary index would otherwise write its pages out and read them back
    // at every run.
    const std::int64_t page = static_cast<std::int64_t>(Index->GetBufferSize()) + sizeof(TPage);
    const std::int64_t pages = budget > 0 ? std::min<std::int64_t>(Index->GetBlockCount(), budget / 2 / page) : 0;
    Index->SetLimitFloor(pages > Index->GetMaxBufferCount() ? static_cast<std::int32_t>(pages) : 0);
    left -= std::max<std::int64_t>(Index->LimitFloor(), Index->GetMaxBufferCount()) * page;
  }
  if (BlobFileInUse()) left -= held(*Blob, sizeof(TBlock));
  std::int32_t count = 0;
  if (left > 0) {
    const auto bytes =
        static_cast<std::int32_t>(std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
    count = TBufferedFile::BufferLimitFor(bytes, std::numeric_limits<std::int32_t>::max(), Data->GetRecordSize(),
                                          static_cast<std::int32_t>(sizeof(TRecord)));
  }
  Data->SetLimitFloor(count);
}

// ---------------------------------------------------------------------------
// Buffers and headers

void TDataTable::FlushBuffers(const TTableFlushFlags& flags) {
  if (IsReadOnly) return;
  if (InTrans) {
    MarkHeadersModified(flags.ForceHeaders);
    return;
  }
  if (!Changing) {
    WriteCachedChanges(flags);
    return;
  }
  // Written blocks turn clean: those dirty before the change must turn
  // dirty again when it is undone.
  for (TTableFile* file : OpenTableFiles()) file->NoteUnfetchedDirtyBlocks();
  const bool firstFlush = FlushImage.empty();
  SaveFlushImage(flags.ForceHeaders);
  TCommitJournal* journal = ChangeJournal();
  const bool synced = journal == nullptr || journal->ChangesSynced();
  // The data header, its change counter moved, goes before any other byte.
  bool headerFirst = false;
  if (journal != nullptr && HasCachedWrites()) {
    if (flags.EndsChange && firstFlush && !synced && FlushStandsAlone()) {
      ChangeUnjournaled = true;
      headerFirst = true;
    } else if (!ChangeJournaled) {
      // The change's first journalled flush has just read what it
      // overwrites (and FlushImage holds what an earlier flush without
      // the journal overwrote): the journal records those bytes rather
      // than reading them again.
      journal->BeginChange();
      ChangeJournaled = true;
      headerFirst = firstFlush || ChangeUnjournaled ? journal->RecordImage(FlushImage) : journal->Record({this});
    } else {
      headerFirst = journal->Record({this});
    }
  }
  try {
    // As in a commit, the data header, its change counter moved, goes
    // before any other byte: a reader that finds the counter as it last
    // read it skips the look for a dead writer (TDataTable::ReadLock).
    if (headerFirst) Data->WriteHeader(true);
    TTableFlushFlags write = flags;
    write.OsFlush = flags.OsFlush || (ChangeJournaled && synced);
    if ((ChangeJournaled || ChangeUnjournaled) && !synced) journal->NoteUnsynced(*this);
    WriteCachedChanges(write, headerFirst);
  } catch (...) {
    // Without a journal nothing better is left when this fails too: the
    // write's own failure is the one to report, and UndoChange tries again.
    if (!RestoreFlushImage()) FlushImage.clear();
    throw;
  }
}

void TDataTable::WriteCachedChanges(const TTableFlushFlags& flags, bool dataHeaderWritten) {
  const bool flushOs = flags.OsFlush || ForceBufferFlush();
  // Blocks, then the header, then the definitions; headerWritten: the
  // header is written (or, coming in true, went first and is written again
  // only when it changed since).
  auto flushFile = [&](TTableFile& file, bool forceHeader, auto&& writeDefinitions, bool& headerWritten) {
    bool wrote = file.WriteDirtyBuffers(false);
    const bool headerBefore = headerWritten;
    headerWritten = file.WriteHeader(!headerBefore && (forceHeader || wrote)) || headerBefore;
    wrote = writeDefinitions() || headerWritten || wrote;
    if (wrote && flushOs) file.Flush();
    if (flags.Trim) file.TrimCache();
  };
  bool indexHeaderWritten = false;
  bool blobHeaderWritten = false;
  if (Data->IsOpen())
    flushFile(
        *Data, flags.ForceHeaders.Data, [&] { return Data->WriteDefinitions(); }, dataHeaderWritten);
  if (Index->IsOpen())
    flushFile(
        *Index, flags.ForceHeaders.Index, [&] { return Index->WriteDefinitions(false); }, indexHeaderWritten);
  if (BlobFileInUse())
    flushFile(
        *Blob, flags.ForceHeaders.Blob, [] { return false; }, blobHeaderWritten);
  // Other processes compare only the data header's change counter.
  if (Data->IsOpen() && !dataHeaderWritten && (indexHeaderWritten || blobHeaderWritten)) {
    Data->WriteHeader(true);
    if (flushOs) Data->Flush();
  }
}

void TDataTable::MarkHeadersModified(const TTableHeaders& headers) {
  if (headers.Data && Data->IsOpen()) Data->MarkHeaderModified();
  if (headers.Index && Index->IsOpen()) Index->MarkHeaderModified();
  if (headers.Blob && BlobFileInUse()) Blob->MarkHeaderModified();
}

void TDataTable::DiscardBuffers(const TTableDiscardFlags& flags) {
  for (TTableFile* file : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                           static_cast<TTableFile*>(Blob.get())}) {
    if (!file->IsOpen()) continue;
    file->FreeAllBuffers();
    if (flags.Trim) file->TrimCache();
    if (flags.ReloadHeaders) file->ReadHeader();
  }
  if (flags.ReloadIndexDefinitions && Index->IsOpen()) Index->ReadDefinitions();
}

void TDataTable::FlushOSBuffers() {
  // Inside a transaction the table writes nothing before the commit, which
  // syncs what it writes: a sync here would only wait for the disk.
  if (IsReadOnly || InTrans || ForceBufferFlush()) return;
  if (Data->IsOpen()) Data->Flush();
  if (Index->IsOpen()) Index->Flush();
  if (Blob->IsOpen()) Blob->Flush();
}

void TDataTable::EmptyFiles() {
  if (Data->IsOpen()) Data->EmptyFile();
  if (Index->IsOpen()) Index->EmptyFile();
  if (BlobFileInUse()) Blob->EmptyFile();
  DiscardBuffers({.Trim = true});
}

void TDataTable::EmptyIndexFile() {
  Index->EmptyFile();
  Index->FreeAllBuffers();
}

// ---------------------------------------------------------------------------
// Passwords

void TDataTable::SetPasswordByDigest(const TMD5Digest& check) {
  TDataSession& session = GetSession();
  const TDataPassword* found = session.FindPasswordByDigest(check);
  while (found == nullptr && session.DoPassword()) found = session.FindPasswordByDigest(check);
  if (found == nullptr) Raise(BRISEL_NOTSUFFTABLERIGHTS);
  TablePassword.Assign(*found);
}

TMD5Digest TDataTable::SetPasswordByText(std::string_view password) {
  TDataSession& session = GetSession();
  const TDataPassword* found = session.FindPassword(password);
  while (found == nullptr && session.DoPassword()) found = session.FindPassword(password);
  if (found == nullptr) Raise(BRISEL_NOTSUFFTABLERIGHTS);
  TablePassword.Assign(*found);
  return MakePasswordCheck(Owner.Engine(), *TablePassword.CipherContext(), TablePassword.Digest());
}

void TDataTable::InitDataHeader(TLocaleId locale, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                                std::int32_t lastAutoIncValue, std::int32_t blobBlockSize, std::int32_t indexPageSize,
                                std::string_view description, std::string_view password, bool encrypted) {
  TMD5Digest check{};
  if (encrypted) check = SetPasswordByText(password);
  Data->InitHeader(locale, userMajorVersion, lastAutoIncValue, blobBlockSize, indexPageSize, description, check,
                   encrypted, userMinorVersion);
}

void TDataTable::VerifyFiles(TBufferClient* client, bool verifyOnly, bool& blobOk, bool& indexOk, bool& dataOk) {
  dataOk = Data->VerifyRepair(client, verifyOnly);
  if (verifyOnly) Data->TakeRepairedDefinitions();
  indexOk = Index->VerifyRepair(client, verifyOnly);
  blobOk = BlobFileInUse() ? Blob->VerifyRepair(client, verifyOnly) : true;
}

}  // namespace brisel
