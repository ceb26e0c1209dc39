/*
 * Keeps the state of one named file, open, closed or parked, and turns negative engine results
 * into raised errors that carry its name. Open and the create methods finish in Attach, which
 * stores the shared file object with its handle. Reads, writes and seeks then go straight to that
 * object, while work on names and compressed images goes through Owner. Closing gives up the
 * object, whereas parking keeps it so that Resume can try to take it up again without a full Open.
 */
#include "engine/storage/files/EngineFile.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {

TEngineFile::TEngineFile(TDataEngine& engine) : Owner(engine) {}

TEngineFile::~TEngineFile() { ReleaseHandle(); }

void TEngineFile::RaiseFileError(std::uint16_t code) const { RaiseError(code, {.TableName = Name}); }

// Results hold either a usable value or a negated error code: -BRISEL_WRITEERR raises
// BRISEL_WRITEERR, while zero or a positive handle passes.
void TEngineFile::CheckResult(std::int32_t result) const {
  if (result < 0) RaiseFileError(static_cast<std::uint16_t>(-result));
}

// The caller picks the code to raise when the file is not open, a read error for a source and a
// write error for a target. The reference does not own the object; File keeps it alive.
TBaseFile& TEngineFile::OpenObject(std::uint16_t code) const {
  if (!Opened || !File) RaiseFileError(code);
  return *File;
}

// --- open, create, close, delete, rename

void TEngineFile::Open() {
  if (Opened) return;
  // Opening starts afresh, so even if it fails there is nothing left for Resume.
  ParkedFile.reset();
  // Exists returns only a bool, so a stale errno from an earlier call would turn a plain missing
  // file into a system error.
  errno = 0;
  if (!Exists()) {
    // A name the system could not look up (an I/O error, no permission) is
    // not a missing file; callers make missing files anew.
    const std::uint16_t code = errno == 0 ? BRISEL_OSENOENT : EngineCodeForOsError(errno);
    EngineErrors().SetPendingOSError(code);
    RaiseFileError(code);
  }
  IsReadOnlyByAttribute = false;
  // The results go into locals first, so a failed open leaves File, FileHandle and IsReadOnly as
  // they were.
  std::shared_ptr<TBaseFile> file;
  bool readOnly = IsReadOnly;
  bool readOnlyByAttribute = false;
  const std::int32_t handle = Owner.OpenFile(Name, IsInMemory, file, readOnlyByAttribute, readOnly,
                                             {.Exclusive = IsExclusive, .Temporary = IsTemporary, .Hidden = IsHidden});
  Attach(std::move(file), handle, readOnly, readOnlyByAttribute);
}

void TEngineFile::CreateFile() {
  ParkedFile.reset();
  // A file with the temporary attribute is always made new.
  if (OnlyNew && !IsTemporary) {
    CreateNewFile();
    return;
  }
  std::shared_ptr<TBaseFile> file;
  const std::int32_t handle = Owner.CreateFile(Name, IsInMemory, file, {.Temporary = IsTemporary, .Hidden = IsHidden});
  Attach(std::move(file), handle, false, false);
}

void TEngineFile::CreateNewFile() {
  std::shared_ptr<TBaseFile> file;
  const std::int32_t handle = Owner.CreateNewFile(Name, IsInMemory, file, IsHidden);
  Attach(std::move(file), handle, false, false);
}

void TEngineFile::Attach(std::shared_ptr<TBaseFile> object, std::int32_t result, bool readOnlyAfter,
                         bool readOnlyByAttributeAfter) {
  // Must come before the assignments: a negative result raises here and never gets stored as a
  // handle.
  CheckResult(result);
  ++Writes;
  File = std::move(object);
  FileHandle = result;
  IsReadOnly = readOnlyAfter;
  IsReadOnlyByAttribute = readOnlyByAttributeAfter;
  Opened = true;
}

// Clears the state whatever CloseFile returns, so a second call closes nothing and returns 0. The
// result is returned rather than raised because the destructor calls this too.
std::int32_t TEngineFile::ReleaseHandle() {
  const std::int32_t result = (FileHandle > 0 && File) ? Owner.CloseFile(File.get(), IsInMemory, FileHandle) : 0;
  File.reset();
  FileHandle = 0;
  Opened = false;
  ++Writes;
  return result;
}

bool TEngineFile::Park() {
  // If the engine refuses to park, nothing has changed and the file stays open.
  if (!Opened || !File || !Owner.ParkFile(File.get(), FileHandle)) return false;
  ParkedFile = std::move(File);
  ++Writes;
  FileHandle = 0;
  Opened = false;
  return true;
}

bool TEngineFile::Resume(TResumeShare share) {
  if (Opened) return true;
  if (!ParkedFile) return false;
  // Moving the object out makes a parked file good for one attempt: if ResumeFile fails, the next
  // Resume returns false and the caller has to use Open.
  std::shared_ptr<TBaseFile> parked = std::move(ParkedFile);
  const std::int32_t handle = Owner.ResumeFile(parked, Name, share);
  if (handle < 0) return false;
  File = std::move(parked);
  ++Writes;
  FileHandle = handle;
  Opened = true;
  return true;
}

void TEngineFile::Close() {
  ParkedFile.reset();
  // A handle the registry no longer knows (dropped at deactivation) has
  // nothing left to close.
  if (ReleaseHandle() == -BRISEL_WRITEERR) RaiseFileError(BRISEL_WRITEERR);
}

void TEngineFile::DeleteFile() { CheckResult(Owner.DeleteFile(Name, IsInMemory)); }

void TEngineFile::RenameFile(std::string_view newName) {
  CheckResult(Owner.RenameFile(Name, IsInMemory, newName));
  // Name changes only after the engine has succeeded, so a failed rename leaves this object on the
  // old name.
  Name = std::string(newName);
}

void TEngineFile::ReplaceFile(std::string_view targetName) {
  CheckResult(Owner.PutFileInPlace(Name, IsInMemory, targetName));
  Name = std::string(targetName);
}

// --- compressed images

void TEngineFile::CompressToFile(std::string_view targetName, std::uint8_t level, const TFileProgress& progress,
                                 std::uint16_t step) {
  TBaseFile& source = OpenObject(BRISEL_READERR);
  CheckResult(Owner.CompressToFile(source, FileHandle, IsInMemory, targetName, level, progress, step));
}

void TEngineFile::DecompressFromFile(std::string_view sourceName, const TFileProgress& progress, std::uint16_t step) {
  TBaseFile& target = OpenObject(BRISEL_WRITEERR);
  // Counted before the call, so the counter moves even if decompression fails halfway.
  ++Writes;
  CheckResult(Owner.DecompressFromFile(target, FileHandle, IsInMemory, sourceName, progress, step));
}

void TEngineFile::CompressInto(TEngineFile& targetFile, std::uint8_t level, const TFileProgress& progress,
                               std::uint16_t step) {
  TBaseFile& source = OpenObject(BRISEL_READERR);
  // Raised through targetFile, so an unopened target is reported under its own name.
  TBaseFile& target = targetFile.OpenObject(BRISEL_WRITEERR);
  CheckResult(Owner.CompressInto(source, FileHandle, target, targetFile.FileHandle, level, progress, step));
}

void TEngineFile::DecompressFrom(TEngineFile& sourceFile, std::int64_t size, const TFileProgress& progress,
                                 std::uint16_t step) {
  TBaseFile& target = OpenObject(BRISEL_WRITEERR);
  ++Writes;
  TBaseFile& source = sourceFile.OpenObject(BRISEL_READERR);
  CheckResult(Owner.DecompressFrom(target, FileHandle, source, sourceFile.FileHandle, size, progress, step));
}

void TEngineFile::SkipCompressed(TEngineFile& sourceFile, std::int64_t size) {
  TBaseFile& source = sourceFile.OpenObject(BRISEL_READERR);
  // Checked through sourceFile so that the error names the file being skipped in; this object
  // supplies only Owner.
  sourceFile.CheckResult(Owner.SkipCompressed(source, sourceFile.FileHandle, size));
}

// --- transfers

std::int32_t TEngineFile::Read(void* buffer, std::int32_t count, bool allowShortRead) {
  TBaseFile& file = OpenObject(BRISEL_READERR);
  return CheckedRead(file.Read(FileHandle, buffer, count), count, allowShortRead);
}

std::int32_t TEngineFile::CheckedRead(std::int32_t n, std::int32_t count, bool allowShortRead) {
  // A failed read is an error even where a short one is allowed; it
  // carries the system's error, which a short read of a sound file never
  // does (callers tell a cut file from a failing disk by it).
  if (n < 0) RaiseFileError(BRISEL_READERR);
  // With count 4096 and n 1000, the call returns 1000 if short reads are allowed; otherwise it
  // clears the pending system error and raises.
  if (n != count && !allowShortRead) {
    EngineErrors().SetPendingOSError(0);
    RaiseFileError(BRISEL_READERR);
  }
  return n;
}

void TEngineFile::Write(const void* buffer, std::int32_t count) {
  TBaseFile& file = OpenObject(BRISEL_WRITEERR);
  ++Writes;
  // A partial write is a failure too: 500 bytes written out of 512 raises just as a negative
  // result does.
  if (file.Write(FileHandle, buffer, count) != count) RaiseFileError(BRISEL_WRITEERR);
}

void TEngineFile::Flush() {
  if (!Opened || !File) return;
  // Data the OS could not make durable is reported, not dropped.
  if (!File->Flush(FileHandle)) RaiseFileError(BRISEL_WRITEERR);
}

std::int64_t TEngineFile::Seek(int origin, std::int64_t offset) {
  if (!Opened || !File) return 0;
  return File->Seek(FileHandle, origin, offset);
}

std::int64_t TEngineFile::GetSize() {
  if (!Opened || !File) return 0;
  // A size the system could not tell must not pass for one: plans of what
  // a write overwrites and cuts back to old sizes are made from it.
  const std::int64_t size = File->GetSize();
  if (size < 0) RaiseFileError(BRISEL_READERR);
  return size;
}

bool TEngineFile::LockRange(bool lock, std::int64_t offset, std::int64_t length) {
  if (!Opened || !File) return false;
  return lock ? File->LockRange(offset, length) : File->UnlockRange(offset, length);
}

bool TEngineFile::RangeLockable(std::int64_t offset, std::int64_t length) {
  if (!Opened || !File) return false;
  return File->RangeLockable(offset, length);
}

bool TEngineFile::Exists() { return Owner.FileExists(Name, IsInMemory); }

void TEngineFile::BeginFileAccess() {
  // A closed file still pushes a null entry, so each EndFileAccess pops the entry of its own
  // BeginFileAccess. Holding the shared pointer means EndAccess reaches the object that was
  // entered, even if the file was closed or reopened in between.
  std::shared_ptr<TBaseFile> entered = Opened ? File : nullptr;
  if (entered) entered->BeginAccess();
  AccessStack.push_back(std::move(entered));
}

void TEngineFile::EndFileAccess() {
  // A surplus call with no matching begin does nothing.
  if (AccessStack.empty()) return;
  std::shared_ptr<TBaseFile> entered = std::move(AccessStack.back());
  AccessStack.pop_back();
  if (entered) entered->EndAccess();
}

std::int32_t TEngineFile::ReadAt(std::int64_t offset, void* buffer, std::int32_t count, bool allowShortRead) {
  TBaseFile& file = OpenObject(BRISEL_READERR);
  // The offset travels with the call, so no Seek is needed first; short and failed reads follow
  // the same rules as in Read.
  return CheckedRead(file.ReadAt(FileHandle, offset, buffer, count), count, allowShortRead);
}

void TEngineFile::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) {
  TBaseFile& file = OpenObject(BRISEL_WRITEERR);
  ++Writes;
  if (file.WriteAt(FileHandle, offset, buffer, count) != count) RaiseFileError(BRISEL_WRITEERR);
}

}  // namespace brisel
