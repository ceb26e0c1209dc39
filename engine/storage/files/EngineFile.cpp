#include "engine/storage/files/EngineFile.h"

#include <mutex>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {

TEngineFile::TEngineFile(TDataEngine& Engine) : Owner(Engine) {}

TEngineFile::~TEngineFile() { ReleaseHandle(); }

void TEngineFile::RaiseFileError(std::uint16_t Code) const { RaiseError(Code, {.TableName = Name}); }

void TEngineFile::CheckResult(std::int32_t Result) const {
  if (Result < 0) RaiseFileError(static_cast<std::uint16_t>(-Result));
}

TBaseFile& TEngineFile::OpenObject(std::uint16_t Code) const {
  if (!Opened || !File) RaiseFileError(Code);
  return *File;
}

// --- open, create, close, delete, rename

void TEngineFile::Open() {
  if (Opened) return;
  if (!Exists()) RaiseFileError(BRISEL_OSENOENT);
  IsReadOnlyByAttribute = false;
  std::shared_ptr<TBaseFile> file;
  bool readOnly = IsReadOnly;
  bool readOnlyByAttribute = false;
  const std::int32_t handle =
      Owner.OpenFile(Name, IsInMemory, file, readOnlyByAttribute, readOnly, IsExclusive, IsTemporary, IsHidden);
  Attach(std::move(file), handle, readOnly, readOnlyByAttribute);
}

void TEngineFile::CreateFile() {
  std::shared_ptr<TBaseFile> file;
  const std::int32_t handle = Owner.CreateFile(Name, IsInMemory, file, IsTemporary, IsHidden);
  Attach(std::move(file), handle, false, false);
}

void TEngineFile::CreateNewFile() {
  std::shared_ptr<TBaseFile> file;
  const std::int32_t handle = Owner.CreateNewFile(Name, IsInMemory, file, IsHidden);
  Attach(std::move(file), handle, false, false);
}

void TEngineFile::Attach(std::shared_ptr<TBaseFile> Object, std::int32_t Result, bool ReadOnlyAfter,
                         bool ReadOnlyByAttributeAfter) {
  CheckResult(Result);
  File = std::move(Object);
  FileHandle = Result;
  IsReadOnly = ReadOnlyAfter;
  IsReadOnlyByAttribute = ReadOnlyByAttributeAfter;
  Opened = true;
}

std::int32_t TEngineFile::ReleaseHandle() {
  const std::int32_t result = (FileHandle > 0 && File) ? Owner.CloseFile(File.get(), IsInMemory, FileHandle) : 0;
  File.reset();
  FileHandle = 0;
  Opened = false;
  return result;
}

void TEngineFile::Close() {
  // A handle the registry no longer knows (dropped at deactivation) has
  // nothing left to close.
  if (ReleaseHandle() == -BRISEL_WRITEERR) RaiseFileError(BRISEL_WRITEERR);
}

void TEngineFile::DeleteFile() { CheckResult(Owner.DeleteFile(Name, IsInMemory)); }

void TEngineFile::RenameFile(std::string_view NewName) {
  CheckResult(Owner.RenameFile(Name, IsInMemory, NewName));
  Name = std::string(NewName);
}

// --- compressed images

void TEngineFile::CompressToFile(std::string_view TargetName, std::uint8_t Level, const TFileProgress& Progress,
                                 std::uint16_t Step) {
  TBaseFile& source = OpenObject(BRISEL_READERR);
  CheckResult(Owner.CompressToFile(source, FileHandle, IsInMemory, TargetName, Level, Progress, Step));
}

void TEngineFile::DecompressFromFile(std::string_view SourceName, const TFileProgress& Progress, std::uint16_t Step) {
  TBaseFile& target = OpenObject(BRISEL_WRITEERR);
  CheckResult(Owner.DecompressFromFile(target, FileHandle, IsInMemory, SourceName, Progress, Step));
}

void TEngineFile::CompressInto(TEngineFile& Target, std::uint8_t Level, const TFileProgress& Progress,
                               std::uint16_t Step) {
  TBaseFile& source = OpenObject(BRISEL_READERR);
  TBaseFile& target = Target.OpenObject(BRISEL_WRITEERR);
  CheckResult(Owner.CompressInto(source, FileHandle, target, Target.FileHandle, Level, Progress, Step));
}

void TEngineFile::DecompressFrom(TEngineFile& Source, std::int64_t Size, const TFileProgress& Progress,
                                 std::uint16_t Step) {
  TBaseFile& target = OpenObject(BRISEL_WRITEERR);
  TBaseFile& source = Source.OpenObject(BRISEL_READERR);
  CheckResult(Owner.DecompressFrom(target, FileHandle, source, Source.FileHandle, Size, Progress, Step));
}

void TEngineFile::SkipCompressed(TEngineFile& Source, std::int64_t Size) {
  TBaseFile& source = Source.OpenObject(BRISEL_READERR);
  Source.CheckResult(Owner.SkipCompressed(source, Source.FileHandle, Size));
}

// --- transfers

std::int32_t TEngineFile::Read(void* Buffer, std::int32_t Count, bool AllowShortRead) {
  TBaseFile& file = OpenObject(BRISEL_READERR);
  const std::int32_t n = file.Read(FileHandle, Buffer, Count);
  // A failed read is an error even where a short one is allowed.
  if (n < 0 || (n != Count && !AllowShortRead)) RaiseFileError(BRISEL_READERR);
  return n;
}

void TEngineFile::Write(const void* Buffer, std::int32_t Count) {
  TBaseFile& file = OpenObject(BRISEL_WRITEERR);
  if (file.Write(FileHandle, Buffer, Count) != Count) RaiseFileError(BRISEL_WRITEERR);
}

void TEngineFile::Flush() {
  if (!Opened || !File) return;
  // Data the OS could not make durable is reported, not dropped.
  if (!File->Flush(FileHandle)) RaiseFileError(BRISEL_WRITEERR);
}

std::int64_t TEngineFile::Seek(int Origin, std::int64_t Offset) {
  if (!Opened || !File) return 0;
  return File->Seek(FileHandle, Origin, Offset);
}

std::int64_t TEngineFile::GetSize() {
  if (!Opened || !File) return 0;
  return File->GetSize();
}

bool TEngineFile::LockRange(bool Lock, std::int64_t Offset, std::int64_t Length) {
  if (!Opened || !File) return false;
  return Lock ? File->LockRange(Offset, Length) : File->UnlockRange(Offset, Length);
}

bool TEngineFile::Exists() { return Owner.FileExists(Name, IsInMemory); }

void TEngineFile::BeginFileAccess() {
  std::shared_ptr<TBaseFile> entered = Opened ? File : nullptr;
  if (entered) entered->BeginAccess();
  AccessStack.push_back(std::move(entered));
}

void TEngineFile::EndFileAccess() {
  if (AccessStack.empty()) return;
  std::shared_ptr<TBaseFile> entered = std::move(AccessStack.back());
  AccessStack.pop_back();
  if (entered) entered->EndAccess();
}

std::int32_t TEngineFile::ReadAt(std::int64_t Offset, void* Buffer, std::int32_t Count, bool AllowShortRead) {
  TBaseFile& file = OpenObject(BRISEL_READERR);
  std::lock_guard access(file.AccessSection());
  if (file.Seek(FileHandle, 0, Offset) != Offset) RaiseFileError(BRISEL_READERR);
  return Read(Buffer, Count, AllowShortRead);
}

void TEngineFile::WriteAt(std::int64_t Offset, const void* Buffer, std::int32_t Count) {
  TBaseFile& file = OpenObject(BRISEL_WRITEERR);
  std::lock_guard access(file.AccessSection());
  if (file.Seek(FileHandle, 0, Offset) != Offset) RaiseFileError(BRISEL_WRITEERR);
  Write(Buffer, Count);
}

}  // namespace brisel
