// Backup and restore of a database directory's tables.
//
// Backup file (integers little-endian; a short string is a length byte and
// that many bytes, no terminator):
//
//   16     signature digest: the engine's EngineSignature (or the default
//          signature's, which every engine reads)
//   8      engine version, 42900
//   8      time of the backup: local date-time as an IEEE double
//   1+n    description
//   4      table count N
//   N×1+n  table names, as listed for the backup without path and extension
//   then per table, in the order of the names:
//   1+n    data file name (no path, with extension)
//   4      BLOB field count (0: no BLOB file follows)
//   8      data file size, then the data file's compressed image
//   1+n 8  index file name and size, then its image
//   1+n 8  BLOB file name and size, then its image (only with BLOB fields)
//
// Image lengths are not stored: a reader finds an image's end by decoding
// it up to the file size before it. Every count, name and size read is
// checked before use (12036 for anything this engine would not write), and
// the restore reads the whole file once before it writes anything.
//
// The backup being written carries the process number and its own
// extension beside its place, so one that a crash left behind is
// recognisable. A restored table is made as a new table under a generated
// name and replaces the old one as an optimization's copy does: the next
// opener after a crash deletes a half-made one or completes a replacement
// decided.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"

namespace brisel {
namespace {

constexpr std::int64_t BackupEngineVersion = 42900;
// The least one table takes in a backup: its name in the list and an entry
// with two file names, the counts and sizes, and empty images. A table
// count beyond what the file can hold is refused before anything is read.
constexpr std::int64_t MinBytesPerTable = 2 + (2 + 4 + 8) + (2 + 8);
// How many names beside a file are tried before giving up: free ones, and
// creations that lose a free name to someone else.
constexpr int NameAttempts = 1000;
constexpr int CreateAttempts = 16;

constexpr std::string_view BackupWorkExtension = ".tmp";

std::string NowText() { return FormatDateTime("ddddd tt", LocalNow(), DefaultFormatSettings()); }

std::string FileNamePart(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A list entry as the backup names it: without path and data extension.
std::string ListedTableName(std::string_view entry, const TEngineSettings& settings) {
  return ExtractFileNameNoExt(TrimBlanks(entry), settings.TableDataExtension);
}

// A free name beside target: target, the process number, a counter and
// the extension. Only a name nothing has yet is taken, so work files never
// meet another process's.
std::string NameBeside(TDataEngine& engine, bool inMemory, const std::string& target, std::string_view extension) {
  const std::string stem = target + "." + std::to_string(OsCurrentProcessId()) + "-";
  for (int n = 0; n < NameAttempts; ++n) {
    std::string candidate = stem + std::to_string(n) + std::string(extension);
    if (!engine.FileExists(candidate, inMemory)) return candidate;
  }
  RaiseError(BRISEL_OSEACCES, {.TableName = target});
}

// Creates a new file beside target under a free name, exclusively.
void CreateBeside(TEngineFile& file, const std::string& target, std::string_view extension) {
  for (int attempt = 0;; ++attempt) {
    file.SetFileName(NameBeside(file.Engine(), file.InMemory(), target, extension));
    try {
      file.CreateNewFile();
      return;
    } catch (const EBriselEngineError& error) {
      // Someone took the name since it was found free.
      if (error.ErrorCode != BRISEL_OSEACCES || attempt >= CreateAttempts) throw;
    }
  }
}

bool ExistsNamed(TDataEngine& engine, bool inMemory, const std::string& name) {
  TEngineFile file(engine);
  file.SetInMemory(inMemory);
  file.SetFileName(name);
  return file.Exists();
}

// Never raises: for the clean-up of a failure, whose own error is the one
// to report.
void DeleteQuietly(TDataEngine& engine, bool inMemory, const std::string& name) {
  try {
    TEngineFile file(engine);
    file.SetInMemory(inMemory);
    file.SetFileName(name);
    if (file.Exists()) file.DeleteFile();
  } catch (const EBriselEngineError&) {
    // A file too many is left; nothing else.
  }
}

// Holds the database transaction or write lock for a scope. Release gives
// it back and raises its failure; the end of the scope gives back what is
// still held and swallows a failure, which the error that ended the scope
// early outranks.
class TDatabaseLock {
 public:
  TDatabaseLock(TDataDirectoryLocks& locks, bool write) : Locks(locks), Write(write) {
    if (Write)
      Locks.WriteLockAll();
    else
      Locks.TransLockAll();
    Held = true;
  }
  ~TDatabaseLock() {
    try {
      Release();
    } catch (const EBriselEngineError&) {
      // Every range goes with the lock file's last close at the latest.
    }
  }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

  void Release() {
    if (!Held) return;
    Held = false;
    if (Write)
      Locks.WriteUnlockAll();
    else
      Locks.TransUnlockAll();
  }

 private:
  TDataDirectoryLocks& Locks;
  bool Write;
  bool Held = false;
};

// The new backup file, written beside its place and put there only when
// complete: a failure leaves neither a partial file nor a changed earlier
// backup of that name. Deleted unless put in place.
class TBackupTarget {
 public:
  TBackupTarget(TDataEngine& engine, std::string_view backupFileName) : Name(TrimBlanks(backupFileName)), Work(engine) {
    if (Name.empty()) RaiseError(BRISEL_OSENOENT, {.TableName = std::string(backupFileName)});
    CreateBeside(Work, Name, BackupWorkExtension);
  }
  ~TBackupTarget() {
    if (Placed) return;
    try {
      Work.Close();
    } catch (const EBriselEngineError&) {
      // The file goes all the same.
    }
    DeleteQuietly(Work.Engine(), false, Work.FileName());
  }
  TBackupTarget(const TBackupTarget&) = delete;
  TBackupTarget& operator=(const TBackupTarget&) = delete;

  TEngineFile& File() { return Work; }
  // Its bytes on disk and its handle closed well, the file takes its name.
  void Finish() {
    Work.Flush();
    Work.Close();
  }
  void PutInPlace() {
    Work.ReplaceFile(Name);
    Placed = true;
  }

 private:
  std::string Name;
  TEngineFile Work;
  bool Placed = false;
};

// The three files of one table in their order: data, index, BLOBs.
enum class TTableFileKind : int { Data = 0, Index = 1, Blob = 2 };
constexpr int TableFileKinds = 3;

// One table rebuilt from its images as a new table beside it, which then
// replaces it as an optimization's copy does (TDataDirectory::ReplaceTable).
// While the new table is made, the old files are held exclusively, so that
// no session of this or another process writes to them after the restore
// began, and the table is marked as being built, so that a process killed
// meanwhile leaves only the half-made table for the next opener to delete.
// The replacement is decided before the old files are let go: an opener
// from then on completes it first, and one that got the old files open in
// between lets go of them again. A failure before then deletes the new
// table and leaves the old one as it was.
class TTableRebuild {
 public:
  TTableRebuild(TDataDirectory& directory, const std::string& table,
                const std::array<std::string, TableFileKinds>& targets)
      : Directory(directory), Table(table), NewTable(directory.TableNameOf(directory.MakeTempTableName(), false)) {
    TDataEngine& engine = Directory.Engine();
    const TEngineSettings& settings = engine.Settings();
    const std::array<const std::string*, TableFileKinds> extensions = {
        &settings.TableDataExtension, &settings.TableIndexExtension, &settings.TableBlobExtension};
    for (int k = 0; k < TableFileKinds; ++k) {
      TPiece& piece = Pieces[k];
      piece.Target = targets[k];
      // Refused (11013) while anyone has the file open: the table is in use.
      if (ExistsNamed(engine, Directory.IsMemory(), piece.Target)) {
        piece.Held = std::make_unique<TEngineFile>(engine);
        piece.Held->SetInMemory(Directory.IsMemory());
        piece.Held->SetFileName(piece.Target);
        piece.Held->SetExclusive(true);
        piece.Held->Open();
      }
      piece.Made = Directory.GetPath() + NewTable + *extensions[k];
    }
    Build = Directory.MarkTableBuild(Table, NewTable);
  }
  ~TTableRebuild() {
    LetGoOfOldFiles();
    if (Decided) return;
    for (TPiece& piece : Pieces) {
      if (!piece.File) continue;
      try {
        piece.File->Close();
      } catch (const EBriselEngineError&) {
        // The file goes all the same.
      }
      DeleteQuietly(Directory.Engine(), Directory.IsMemory(), piece.File->FileName());
    }
    if (Build) Directory.AbandonTableBuild(std::move(Build), NewTable);
  }
  TTableRebuild(const TTableRebuild&) = delete;
  TTableRebuild& operator=(const TTableRebuild&) = delete;

  const std::string& Target(TTableFileKind kind) const { return Pieces[static_cast<int>(kind)].Target; }

  // The new, empty file that rebuilds kind, open for writing.
  TEngineFile& Make(TTableFileKind kind) {
    TPiece& piece = Pieces[static_cast<int>(kind)];
    piece.File = std::make_unique<TEngineFile>(Directory.Engine());
    piece.File->SetInMemory(Directory.IsMemory());
    piece.File->SetFileName(piece.Made);
    piece.File->CreateNewFile();
    return *piece.File;
  }
  // Its bytes are on disk before its name can stand for the table's file.
  void Finish(TTableFileKind kind) {
    TEngineFile& file = *Pieces[static_cast<int>(kind)].File;
    file.Flush();
    file.Close();
  }

  // A table file without a rebuilt one (a BLOB file the backed-up table
  // did not have) goes as well: the table is as it was backed up. Once the
  // replacement is decided, a failure leaves it to the next opener.
  void PutInPlace() {
    try {
      Directory.ReplaceTable(
          Table, NewTable, false, [this] { LetGoOfOldFiles(); }, &Build);
    } catch (...) {
      // ReplaceTable takes the build's marker once it decides; the memory
      // database's files move at once.
      Decided = Directory.IsMemory() || !Build;
      throw;
    }
    Decided = true;
  }

 private:
  struct TPiece {
    std::string Target;
    std::string Made;                   // the new table's file
    std::unique_ptr<TEngineFile> Held;  // the old file, open exclusively
    std::unique_ptr<TEngineFile> File;
  };

  void LetGoOfOldFiles() noexcept {
    for (TPiece& piece : Pieces) {
      if (!piece.Held) continue;
      try {
        piece.Held->Close();
      } catch (const EBriselEngineError&) {
        // Nothing was written through it.
      }
      piece.Held.reset();
    }
  }

  TDataDirectory& Directory;
  std::string Table;
  std::string NewTable;
  std::array<TPiece, TableFileKinds> Pieces;
  std::unique_ptr<TEngineFile> Build;
  bool Decided = false;
};

}  // namespace

// Writes the backup's integers and short strings at the file's position.
class TBackupWriter {
 public:
  explicit TBackupWriter(TEngineFile& file) : Target(file) {}

  TEngineFile& File() { return Target; }
  void Bytes(const void* data, std::size_t count) {
    // A write of nothing would cut the file.
    if (count > 0) Target.Write(data, static_cast<std::int32_t>(count));
  }
  void ShortString(std::string_view text) {
    const std::string kept = CopyLeftChars(text, MaxShortTextLength);
    const auto length = static_cast<std::uint8_t>(kept.size());
    Bytes(&length, 1);
    Bytes(kept.data(), kept.size());
  }
  void Int32(std::int32_t value) {
    std::uint8_t bytes[4];
    StoreInt32(bytes, value);
    Bytes(bytes, sizeof bytes);
  }
  void Int64(std::int64_t value) {
    std::uint8_t bytes[8];
    StoreInt64(bytes, value);
    Bytes(bytes, sizeof bytes);
  }
  void Double(double value) {
    std::uint8_t bytes[8];
    StoreDouble(bytes, value);
    Bytes(bytes, sizeof bytes);
  }

 private:
  TEngineFile& Target;
};

// Reads a backup front to back. Nothing is read past the end of the file:
// a field that would run past it makes the file invalid (12036).
class TBackupReader {
 public:
  explicit TBackupReader(TEngineFile& file) : Source(file), Size(file.GetSize()) {}

  TEngineFile& File() { return Source; }
  std::int64_t Position() { return Source.Seek(1, 0); }
  void MoveTo(std::int64_t position) {
    if (Source.Seek(0, position) != position) Invalid();
  }
  std::int64_t Remaining() { return Size - Position(); }

  void Bytes(void* buffer, std::int32_t count) {
    if (count > Remaining()) Invalid();
    if (count > 0) Source.Read(buffer, count, false);
  }
  std::string ShortString() {
    std::uint8_t length = 0;
    Bytes(&length, 1);
    std::string text(length, '\0');
    Bytes(text.data(), length);
    return text;
  }
  std::int32_t Int32() {
    std::uint8_t bytes[4];
    Bytes(bytes, sizeof bytes);
    return LoadInt32(bytes);
  }
  std::int64_t Int64() {
    std::uint8_t bytes[8];
    Bytes(bytes, sizeof bytes);
    return LoadInt64(bytes);
  }
  double Double() {
    std::uint8_t bytes[8];
    Bytes(bytes, sizeof bytes);
    return LoadDouble(bytes);
  }

  // The size of a stored file, which its image follows: never negative,
  // never above what the engine allows a table file, and never more than
  // the rest of the backup could restore (a plain copy restores its own
  // length, a compressed chunk of at least 5 bytes at most 64 KB).
  std::int64_t StoredFileSize(std::int64_t maxFileSize) {
    const std::int64_t size = Int64();
    const std::int64_t remaining = Remaining();
    const std::int64_t chunks = remaining / (ImageLengthSize + 1);
    const std::int64_t canHold = chunks > std::numeric_limits<std::int64_t>::max() / ImageChunkSize
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : std::max(remaining, chunks * ImageChunkSize);
    if (size < 0 || size > maxFileSize || size > canHold) Invalid();
    return size;
  }

  [[noreturn]] void Invalid() const { RaiseError(BRISEL_BADSIGNATURE, {.TableName = Source.FileName()}); }

 private:
  TEngineFile& Source;
  std::int64_t Size;
};

namespace {

struct TBackupHeader {
  double Time = 0;
  std::string Description;
  std::vector<std::string> Names;
};

// Reads and checks everything before the table entries.
TBackupHeader ReadBackupHeader(TBackupReader& reader, const TDataEngine& engine) {
  TMD5Digest digest{};
  reader.Bytes(digest.data(), static_cast<std::int32_t>(digest.size()));
  if (!SameMD5Digest(digest, engine.SignatureDigest()) &&
      !SameMD5Digest(digest, MD5DigestOfString(TEngineSettings{}.EngineSignature))) {
    reader.Invalid();
  }
  TBackupHeader header;
  reader.Int64();  // the writer's engine version: every version reads alike
  header.Time = reader.Double();
  if (!std::isfinite(header.Time)) reader.Invalid();
  header.Description = reader.ShortString();
  const std::int32_t count = reader.Int32();
  if (count < 0 || count > reader.Remaining() / MinBytesPerTable) reader.Invalid();
  for (std::int32_t i = 0; i < count; ++i) {
    std::string name = reader.ShortString();
    if (!IsValidTableName(name)) reader.Invalid();
    header.Names.push_back(std::move(name));
  }
  return header;
}

}  // namespace

// ---------------------------------------------------------------------------
// Progress and log

void TDataDirectory::DoProgress(std::string_view text, std::uint16_t percent) {
  if (!OnProgress) return;
  Half->DoProgress(text, percent);
}

void TDataDirectory::DoProgressLocal(std::string_view text, std::uint16_t percent) {
  const std::string name = FileNamePart(text);
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  const TEngineSettings& settings = Engine().Settings();
  std::string_view kind;
  if (CompareShortText(extension, settings.TableDataExtension) == 0)
    kind = " (data)";
  else if (CompareShortText(extension, settings.TableIndexExtension) == 0)
    kind = " (indexes)";
  else if (CompareShortText(extension, settings.TableBlobExtension) == 0)
    kind = " (BLOBs)";
  else
    return;
  OnProgress(name.substr(0, dot) + std::string(kind), percent);
}

void TDataDirectory::DoLog(std::string_view message) {
  if (OnLog) OnLog(message);
}

TFileProgress TDataDirectory::ProgressAs(const std::string& fileName) {
  if (!OnProgress) return {};
  return [this, fileName](std::string_view, std::uint16_t percent) { DoProgress(fileName, percent); };
}

// ---------------------------------------------------------------------------
// Backup

bool TDataDirectory::Backup(std::string_view backupFileName, std::string_view description,
                            std::uint8_t compressionLevel, const std::vector<std::string>& tableNames,
                            bool progressCallback, bool logCallback) {
  return Half->Backup(backupFileName, description, compressionLevel, tableNames, progressCallback, logCallback);
}

bool TDataDirectory::BackupLogged(std::string_view backupFileName, std::string_view description,
                                  std::uint8_t compressionLevel, const std::vector<std::string>& tableNames) {
  try {
    CommitActiveTransaction();
    BackupLocal(backupFileName, description, compressionLevel, tableNames);
    return true;
  } catch (const std::exception& error) {
    DoLog("Error during backup of database " + GetDisplayName() + " - " + error.what());
    return false;
  }
}

void TDataDirectory::BackupLocal(std::string_view backupFileName, std::string_view description,
                                 std::uint8_t compressionLevel, const std::vector<std::string>& tableNames) {
  DoLog("Backup of database " + GetDisplayName() + " started at " + NowText());
  // No other process writes a table from here on; they may go on reading.
  TDatabaseLock transLock(*Locks, false);
  // A commit a dead process left half done is undone before it is copied.
  RecoverInterruptedCommit();

  TBackupTarget target(Engine(), backupFileName);
  DoLog("Backup file " + std::string(backupFileName) + " created");
  TBackupWriter writer(target.File());
  const TMD5Digest& signature = Engine().SignatureDigest();
  writer.Bytes(signature.data(), signature.size());
  writer.Int64(BackupEngineVersion);
  writer.Double(LocalNow());
  writer.ShortString(description);
  writer.Int32(static_cast<std::int32_t>(tableNames.size()));
  for (const std::string& name : tableNames) writer.ShortString(ListedTableName(name, Engine().Settings()));
  for (const std::string& name : tableNames) BackupTable(writer, name, compressionLevel, backupFileName);
  target.Finish();
  transLock.Release();
  target.PutInPlace();
  DoLog("Backup of database " + GetDisplayName() + " completed at " + NowText());
}

void TDataDirectory::BackupTable(TBackupWriter& writer, const std::string& tableName, std::uint8_t compressionLevel,
                                 std::string_view backupFileName) {
  const std::string shown = ListedTableName(tableName, Engine().Settings());
  DoLog("Starting backup of table " + shown);
  TDataTable& table = OpenTable(tableName, tableName, {.CheckHeaders = true});
  try {
    const std::int32_t blobFieldCount = table.GetBlobFieldCount();
    auto copy = [&](TEngineFile& file, std::string_view kind, bool withBlobCount) {
      // Writing the backup over one of its own tables would destroy it.
      if (CompareFileNames(file.FileName(), backupFileName) == 0) RaiseAccessDenied(backupFileName);
      writer.ShortString(FileNamePart(file.FileName()));
      if (withBlobCount) writer.Int32(blobFieldCount);
      // The image holds the whole file, so the size stored is the whole
      // file's: a restore rebuilds exactly that many bytes.
      const std::int64_t size = file.GetSize();
      writer.Int64(size);
      DoLog("Backing up table " + shown + " (" + std::string(kind) + ") " + std::to_string(size) + " bytes");
      file.CompressInto(writer.File(), compressionLevel, ProgressAs(file.FileName()), GetProgressStepPercent());
    };
    copy(table.DataFile(), "data", true);
    copy(table.IndexFile(), "index", false);
    if (blobFieldCount > 0) copy(table.BlobFile(), "BLOBs", false);
    DoLog("Backup of table " + shown + " completed");
  } catch (...) {
    try {
      CloseTable(table, {});
    } catch (const EBriselEngineError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  CloseTable(table, {});
}

// ---------------------------------------------------------------------------
// Backup information

bool TDataDirectory::GetBackupInfo(std::string_view backupFileName, std::string& description, double& backupTime,
                                   std::vector<std::string>& tableNames) {
  tableNames.clear();
  return Half->GetBackupInfo(backupFileName, description, backupTime, tableNames);
}

bool TDataDirectory::GetBackupInfoLocal(std::string_view backupFileName, std::string& description, double& backupTime,
                                        std::vector<std::string>& tableNames) {
  try {
    TEngineFile file(Engine());
    file.SetFileName(backupFileName);
    file.SetExclusive(true);
    file.SetReadOnly(true);
    file.Open();
    TBackupReader reader(file);
    TBackupHeader header = ReadBackupHeader(reader, Engine());
    file.Close();
    description = std::move(header.Description);
    backupTime = header.Time;
    tableNames = std::move(header.Names);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Restore

bool TDataDirectory::Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames,
                             bool progressCallback, bool logCallback) {
  return Half->Restore(backupFileName, tableNames, progressCallback, logCallback);
}

bool TDataDirectory::RestoreLogged(std::string_view backupFileName, const std::vector<std::string>& tableNames) {
  try {
    CommitActiveTransaction();
    RestoreLocal(backupFileName, tableNames);
    return true;
  } catch (const std::exception& error) {
    DoLog("Error during restore of database " + GetDisplayName() + " - " + error.what());
    return false;
  }
}

void TDataDirectory::RestoreLocal(std::string_view backupFileName, const std::vector<std::string>& tableNames) {
  DoLog("Restore of database " + GetDisplayName() + " started at " + NowText());
  CheckNotReadOnly(backupFileName);
  TDatabaseLock transLock(*Locks, false);
  // A journal left by a dead process would later write its old bytes over
  // the restored files: it is rolled back first.
  RecoverInterruptedCommit();

  TEngineFile backup(Engine());
  backup.SetFileName(backupFileName);
  backup.SetExclusive(true);
  backup.SetReadOnly(true);
  backup.Open();
  DoLog("Backup file " + std::string(backupFileName) + " read");
  TBackupReader reader(backup);
  const TBackupHeader header = ReadBackupHeader(reader, Engine());
  const std::int64_t entries = reader.Position();
  // The whole file is read and checked while others may still read the
  // tables; nothing is written unless all of it is sound.
  RestoreEntries(reader, header.Names, tableNames, false);
  reader.MoveTo(entries);
  {
    // No other process reads or writes a table while its files change.
    TDatabaseLock writeLock(*Locks, true);
    RestoreEntries(reader, header.Names, tableNames, true);
    writeLock.Release();
  }
  backup.Close();
  transLock.Release();
  DoLog("Restore of database " + GetDisplayName() + " completed at " + NowText());
}

void TDataDirectory::RestoreEntries(TBackupReader& reader, const std::vector<std::string>& storedNames,
                                    const std::vector<std::string>& tableNames, bool rebuild) {
  const TEngineSettings& settings = Engine().Settings();
  const std::int64_t maxFileSize = Engine().LockLayout().MaxTableFileSize;
  for (const std::string& storedName : storedNames) {
    // The data file names the table: a plain file name of this folder,
    // with the data extension, of the table the list names at this place.
    const std::string dataName = reader.ShortString();
    const std::string table = StripFileExt(dataName, settings.TableDataExtension);
    if (!IsValidTableName(dataName) || table.size() == dataName.size() || !IsValidTableName(table) ||
        table.size() > MaxNameLength || CompareShortText(table, CopyLeftChars(storedName, MaxNameLength)) != 0) {
      reader.Invalid();
    }
    const std::int32_t blobFieldCount = reader.Int32();
    if (blobFieldCount < 0 || blobFieldCount > MaxFieldCount) reader.Invalid();

    const std::string* listed = nullptr;
    for (const std::string& entry : tableNames) {
      if (CompareShortText(ListedTableName(entry, settings), table) == 0) {
        listed = &entry;
        break;
      }
    }
    // A table object of this directory that a cursor uses would keep
    // serving what it cached of the old files: refused. One that nothing
    // uses (kept open, say by the backup just made) is let go first.
    if (rebuild) DropIdleTables(table);
    std::size_t index = 0;
    if (listed != nullptr && FindTable(table, index)) {
      TDataTable& open = *Tables[index];
      if (open.OpenCount() > 0 || open.InTransaction()) RaiseAccessDenied(open.GetDisplayName());
      if (rebuild) FreeTable(index);
    }

    const std::string shown = listed != nullptr ? ListedTableName(*listed, settings) : table;
    const std::array<std::string, TableFileKinds> targets = {Folder + table + settings.TableDataExtension,
                                                             Folder + table + settings.TableIndexExtension,
                                                             Folder + table + settings.TableBlobExtension};
    std::unique_ptr<TTableRebuild> rebuilt;
    if (rebuild && listed != nullptr) {
      DoLog("Starting restore of table " + shown);
      // What dead work left in the table (a restore killed with its new
      // files made, say) is finished or removed first, as any opener does:
      // the new marker would take the dead one's place, and the files it
      // names would stay for good.
      FinishTableReplacement(table);
      rebuilt = std::make_unique<TTableRebuild>(*this, table, targets);
    }
    auto image = [&](TTableFileKind kind, std::string_view label, std::int64_t size) {
      if (!rebuilt) {
        reader.File().SkipCompressed(reader.File(), size);
        return;
      }
      TEngineFile& file = rebuilt->Make(kind);
      DoLog("Restoring table " + shown + " (" + std::string(label) + ") " + std::to_string(size) + " bytes");
      file.DecompressFrom(reader.File(), size, ProgressAs(rebuilt->Target(kind)), GetProgressStepPercent());
      rebuilt->Finish(kind);
    };
    // Index and BLOB files carry the table's name and their own extension.
    auto otherFile = [&](TTableFileKind kind, std::string_view label, const std::string& extension) {
      if (CompareShortText(reader.ShortString(), table + extension) != 0) reader.Invalid();
      image(kind, label, reader.StoredFileSize(maxFileSize));
    };
    image(TTableFileKind::Data, "data", reader.StoredFileSize(maxFileSize));
    otherFile(TTableFileKind::Index, "indexes", settings.TableIndexExtension);
    if (blobFieldCount > 0) otherFile(TTableFileKind::Blob, "BLOBs", settings.TableBlobExtension);
    if (rebuilt) {
      rebuilt->PutInPlace();
      DoLog("Restore of table " + shown + " completed");
    }
  }
  // Nothing this engine writes follows the last table.
  if (reader.Remaining() != 0) reader.Invalid();
}

}  // namespace brisel
