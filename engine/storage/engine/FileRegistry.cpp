// The engine's registry of open disk and in-memory files, unique temporary
// names and listing by mask.
#include "engine/storage/engine/FileRegistry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/files/FileLayer.h"

namespace brisel {
namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// The private folders' names in the temporary folder: this, then a random
// suffix.
constexpr std::string_view PrivateFolderPrefix = "brisel-";
using TFileList = std::vector<std::shared_ptr<TBaseFile>>;

// The name without its folder, and without its extension unless asked.
std::string ListedName(std::string_view name, bool withExtension) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!withExtension) {
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
  }
  return std::string(name);
}

// Position of file in list by identity; npos when absent. Never looks
// inside file, which the caller may hold past its registration.
std::size_t PositionOf(const TFileList& list, const TBaseFile* file) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == file) return i;
  return static_cast<std::size_t>(-1);
}

// How many bytes a and b begin with alike. Registered names run to a few
// dozen bytes of folder before they part, so eight are compared at a time.
std::size_t CommonPrefixLength(std::string_view a, std::string_view b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + sizeof(std::uint64_t) <= shorter; at += sizeof(std::uint64_t)) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + at, sizeof x);
      std::memcpy(&y, b.data() + at, sizeof y);
      // The lowest differing bit lies in the first differing byte.
      if (x != y) return at + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (at < shorter && a[at] == b[at]) ++at;
  return at;
}

// CompareFileNames of names without blanks at either end.
int CompareTrimmedFileNames(std::string_view a, std::string_view b) {
  // Names in one list share long beginnings (a folder, a name's prefix):
  // bytes equal in both are equal without case too, so the comparison
  // starts at the first character that differs, at its first byte (a
  // character never spans a byte that starts another, see Utf8CharLength).
  std::size_t same = CommonPrefixLength(a, b);
  const auto continues = [](std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  while (same > 0 && (continues(a, same) || continues(b, same))) --same;
  // Names mostly part at two ASCII letters of different case-free value,
  // which decide as CompareShortText would, without its call.
  if (same < a.size() && same < b.size()) {
    const auto upper = [](unsigned char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    const auto x = static_cast<unsigned char>(a[same]);
    const auto y = static_cast<unsigned char>(b[same]);
    if (x < 0x80 && y < 0x80 && upper(x) != upper(y)) return upper(x) < upper(y) ? -1 : 1;
  }
  return CompareShortText(a.substr(same), b.substr(same));
}

// Where name (a registry name) is registered or would go in the list, and
// whether it is. The caller holds the list's section. Every listed name is
// a registry name too, trimmed already.
bool ListedIn(const TFileList& list, std::string_view name, std::size_t& index) {
  auto it =
      std::lower_bound(list.begin(), list.end(), name, [](const std::shared_ptr<TBaseFile>& f, std::string_view n) {
        return CompareTrimmedFileNames(f->FileName(), n) < 0;
      });
  index = static_cast<std::size_t>(it - list.begin());
  return it != list.end() && CompareTrimmedFileNames((*it)->FileName(), name) == 0;
}

// The file registered as name, or nullptr; index as ListedIn.
std::shared_ptr<TBaseFile> FindIn(const TFileList& list, std::string_view name, std::size_t& index) {
  return ListedIn(list, name, index) ? list[index] : nullptr;
}

// A new file object of the list's kind, named; a temporary memory file
// that leaves memory goes to a file named by diskName.
std::shared_ptr<TBaseFile> NewFileObject(bool inMemory, const std::string& name,
                                         const TMemoryFile::TDiskName& diskName) {
  std::shared_ptr<TBaseFile> file;
  if (inMemory)
    file = std::make_shared<TMemoryFile>(diskName);
  else
    file = std::make_shared<TPhysicalFile>();
  file->SetFileName(name);
  return file;
}

void SetOpenFlags(TBaseFile& file, const TFileOpenFlags& flags) {
  file.SetExclusive(flags.Exclusive);
  file.SetTemporary(flags.Temporary);
  file.SetHidden(flags.Hidden);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

int CompareFileNames(std::string_view a, std::string_view b) {
  return CompareTrimmedFileNames(TrimBlanks(a), TrimBlanks(b));
}

std::string RegistryFileName(std::string_view name) { return NormalizePathDelimiters(TrimBlanks(name)); }

std::optional<std::string> RegistryPathInsideFolder(std::string_view folder, std::string_view name) {
  std::optional<std::string> path = PathInsideFolder(folder, RegistryFileName(name));
  if (!path || RegistryFileName(*path) != *path || OsResolveFileName(*path) != *path) return std::nullopt;
  return path;
}

std::string RegistryFolderOf(std::string_view name) {
  const std::string path = RegistryFileName(name);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FileNameMatchesMask(std::string_view name, std::string_view mask) {
  return WildcardMatch(name, mask, false, std::string_view(), false);
}

std::string UniqueNamePrefix(std::uint32_t threadId) { return std::to_string(threadId).substr(0, 5); }

// ---------------------------------------------------------------------------
// Registry

bool TFileRegistry::FindFile(std::string_view name, bool inMemory, std::size_t& index) {
  const std::string registryName = RegistryFileName(name);
  TGuard guard(FileSection(inMemory));
  return ListedIn(FileList(inMemory), registryName, index);
}

bool TFileRegistry::FileExists(std::string_view name, bool inMemory) {
  std::size_t index = 0;
  if (FindFile(name, inMemory, index)) return true;
  return !inMemory && !TrimBlanks(name).empty() && OsFileExists(RegistryFileName(name));
}

bool TFileRegistry::IsFileOpen(std::string_view name, bool inMemory) {
  const std::string registryName = RegistryFileName(name);
  TGuard guard(FileSection(inMemory));
  std::size_t index = 0;
  const std::shared_ptr<TBaseFile> file = FindIn(FileList(inMemory), registryName, index);
  return file != nullptr && file->OpenCount() > 0;
}

std::int32_t TFileRegistry::CreateFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                                       const TFileOpenFlags& flags) {
  const std::string registryName = RegistryFileName(name);
  if (registryName.empty()) return -BRISEL_OSENOENT;
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  std::size_t index = 0;
  std::shared_ptr<TBaseFile> object = FindIn(list, registryName, index);
  const bool known = object != nullptr;
  if (known && object->OpenCount() > 0) return -BRISEL_OSEACCES;
  if (!known) object = NewFileObject(inMemory, registryName, MemoryDiskName());
  SetOpenFlags(*object, {.Exclusive = true, .Temporary = flags.Temporary, .Hidden = flags.Hidden});
  const std::int32_t handle = object->CreateFile();
  if (handle < 0) return handle;
  if (!known) list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), object);
  file = std::move(object);
  return handle;
}

std::int32_t TFileRegistry::CreateNewFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                                          bool hidden) {
  const std::string registryName = RegistryFileName(name);
  if (registryName.empty()) return -BRISEL_OSENOENT;
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  std::size_t index = 0;
  if (ListedIn(list, registryName, index)) return -BRISEL_OSEACCES;
  std::shared_ptr<TBaseFile> object = NewFileObject(inMemory, registryName, MemoryDiskName());
  SetOpenFlags(*object, {.Exclusive = true, .Hidden = hidden});
  const std::int32_t handle = object->CreateNewFile();
  if (handle < 0) return handle;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), object);
  file = std::move(object);
  return handle;
}

std::int32_t TFileRegistry::OpenFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                                     bool& readOnlyByAttribute, bool& readOnly, const TFileOpenFlags& flags) {
  const std::string registryName = RegistryFileName(name);
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  std::size_t index = 0;
  std::shared_ptr<TBaseFile> object = FindIn(list, registryName, index);
  const bool known = object != nullptr;
  if (known) {
    const bool open = object->OpenCount() > 0;
    if (open && (object->Exclusive() || flags.Exclusive)) return -BRISEL_OSEACCES;
    if (!open) SetOpenFlags(*object, flags);
  } else {
    if (inMemory || registryName.empty()) return -BRISEL_OSENOENT;
    object = NewFileObject(false, registryName, {});
    SetOpenFlags(*object, flags);
  }
  object->SetReadOnly(readOnly);
  const std::int32_t handle = object->OpenFile();
  if (handle < 0) return handle;
  readOnly = object->ReadOnly();
  readOnlyByAttribute = object->ReadOnlyByAttribute();
  if (!known) list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), object);
  file = std::move(object);
  return handle;
}

std::int32_t TFileRegistry::CloseFile(const TBaseFile* file, bool inMemory, std::int32_t handle) {
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  const std::size_t index = PositionOf(list, file);
  if (index >= list.size()) return -BRISEL_OSENOENT;
  const std::shared_ptr<TBaseFile> object = list[index];
  if (object->FindHandle(handle) < 0) return -BRISEL_OSENOENT;
  const bool closed = object->CloseFile(handle);
  if (object->OpenCount() == 0 && (object->Temporary() || !inMemory)) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // A temporary file's bytes are thrown away, whatever its close said.
    if (object->Temporary()) {
      object->DeleteFile();
      return 0;
    }
  }
  return closed ? 0 : -BRISEL_WRITEERR;
}

bool TFileRegistry::ParkFile(const TBaseFile* file, std::int32_t handle) {
  const bool inMemory = file->InMemory();
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  const std::size_t index = PositionOf(list, file);
  if (index >= list.size()) return false;
  if (!list[index]->Park(handle)) return false;
  if (!inMemory) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::int32_t TFileRegistry::ResumeFile(const std::shared_ptr<TBaseFile>& file, std::string_view name,
                                       TResumeShare share) {
  if (file->InMemory()) {
    TGuard guard(FileSection(true));
    std::size_t index = 0;
    // Renaming a memory file renames its object: the object must still be
    // the one the name lists.
    if (FindIn(FileList(true), RegistryFileName(name), index) != file) return -BRISEL_OSENOENT;
    if (file->OpenCount() > 0 && file->Exclusive()) return -BRISEL_OSEACCES;
    // Unopened, the object keeps the flags of the last open, whoever made it.
    if (file->OpenCount() == 0) file->SetExclusive(false);
    return file->Resume(share);
  }
  TGuard guard(FileSection(false));
  TFileList& list = FileList(false);
  std::size_t index = 0;
  // The parked file keeps the name it was listed under, in the registry's
  // form already.
  if (ListedIn(list, file->FileName(), index)) return -BRISEL_OSEACCES;
  const std::int32_t handle = file->Resume(share);
  if (handle < 0) return handle;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), file);
  return handle;
}

std::int32_t TFileRegistry::RenameFile(std::string_view oldName, bool inMemory, std::string_view newName) {
  const std::string from = RegistryFileName(oldName);
  const std::string to = RegistryFileName(newName);
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  std::size_t index = 0;
  if (FindFile(to, inMemory, index)) return -BRISEL_OSEACCES;
  if (!FindFile(from, inMemory, index)) {
    if (inMemory) return -BRISEL_OSENOENT;
    TPhysicalFile file;
    file.SetFileName(from);
    return file.RenameFile(to);
  }
  const std::shared_ptr<TBaseFile> file = list[index];
  if (file->OpenCount() > 0) return -BRISEL_OSEACCES;
  const std::int32_t result = file->RenameFile(to);
  if (result < 0) return result;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  FindFile(to, inMemory, index);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), file);
  return result;
}

std::int32_t TFileRegistry::RenameOpenMemoryFile(const TBaseFile* file, std::string_view newName) {
  const std::string to = RegistryFileName(newName);
  if (to.empty()) return -BRISEL_OSENOENT;
  TGuard guard(MemoryFilesLock);
  TFileList& list = MemoryFiles;
  const std::size_t from = PositionOf(list, file);
  if (from >= list.size()) return -BRISEL_OSENOENT;
  std::size_t index = 0;
  const std::shared_ptr<TBaseFile> holder = FindIn(list, to, index);
  if (holder != nullptr && holder.get() != file) return -BRISEL_OSEACCES;
  const std::shared_ptr<TBaseFile> object = list[from];
  object->SetFileName(to);
  // The list stays sorted: the entry moves from its old place to the new
  // name's, found before the name changed.
  if (index > from) {
    std::rotate(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                list.begin() + static_cast<std::ptrdiff_t>(index));
  } else if (index < from) {
    std::rotate(list.begin() + static_cast<std::ptrdiff_t>(index), list.begin() + static_cast<std::ptrdiff_t>(from),
                list.begin() + static_cast<std::ptrdiff_t>(from) + 1);
  }
  return 0;
}

bool TFileRegistry::HoldsOpenMemoryFile(const TBaseFile* file) {
  TGuard guard(MemoryFilesLock);
  return PositionOf(MemoryFiles, file) < MemoryFiles.size();
}

std::int32_t TFileRegistry::ReplaceDiskFile(std::string_view sourceName, std::string_view targetName) {
  const std::string from = RegistryFileName(sourceName);
  const std::string to = RegistryFileName(targetName);
  TGuard guard(DiskFilesLock);
  std::size_t index = 0;
  // A registered disk file is one that this process holds open.
  if (FindFile(from, false, index) || FindFile(to, false, index)) return -BRISEL_OSEACCES;
  if (!OsReplaceFile(from, to)) return -EngineErrors().SaveOSError();
  return 0;
}

std::int32_t TFileRegistry::PutFileInPlace(std::string_view workName, bool inMemory, std::string_view targetName) {
  // Users of the registry in this process never see the name missing.
  TGuard guard(FileSection(inMemory));
  if (!inMemory) {
    // One rename, so that no crash leaves the name without a file. Only a
    // file written in the private folder for a shared folder on another
    // file system cannot get there in one step.
    const std::int32_t replaced = ReplaceDiskFile(workName, targetName);
    if (replaced != -BRISEL_OSENOTSAM) return replaced;
  }
  std::string aside;
  if (FileExists(targetName, inMemory)) {
    aside = GetUniqueFileName(RegistryFolderOf(targetName), ".tmp", inMemory);
    const std::int32_t moved = RenameFile(targetName, inMemory, aside);
    if (moved < 0) return moved;
  }
  const std::int32_t placed = RenameFile(workName, inMemory, targetName);
  if (placed < 0) {
    if (!aside.empty()) RenameFile(aside, inMemory, targetName);
    return placed;
  }
  // The new file is in place: an old one that will not go is only a file
  // too many, not a reason to call the replacement failed.
  if (!aside.empty()) DeleteFile(aside, inMemory);
  return 0;
}

std::int32_t TFileRegistry::DeleteFile(std::string_view name, bool inMemory) {
  const std::string registryName = RegistryFileName(name);
  TGuard guard(FileSection(inMemory));
  TFileList& list = FileList(inMemory);
  std::size_t index = 0;
  if (!FindFile(registryName, inMemory, index)) {
    if (inMemory) return -BRISEL_OSENOENT;
    TPhysicalFile file;
    file.SetFileName(registryName);
    return file.DeleteFile();
  }
  if (list[index]->OpenCount() > 0) return -BRISEL_OSEACCES;
  const std::int32_t result = list[index]->DeleteFile();
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  return result;
}

void TFileRegistry::ListFiles(bool inMemory, std::string_view mask, bool withExtensions,
                              std::vector<std::string>& list) {
  list.clear();
  if (!inMemory) {
    OsFindFiles(list, RegistryFileName(mask), withExtensions);
    return;
  }
  const std::string registryMask = RegistryFileName(mask);
  TGuard guard(MemoryFilesLock);
  for (const auto& file : MemoryFiles)
    if (FileNameMatchesMask(file->FileName(), registryMask))
      list.push_back(ListedName(file->FileName(), withExtensions));
}

std::string TFileRegistry::GetUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory) {
  std::string folder = AddTrailingPathDelimiter(directory);
  // Predictable names in a folder other users may write to invite races and
  // planted files: they are made only inside this process's own folder.
  if (!inMemory && OsIsSharedDirectory(folder)) folder = PrivateTempFolder();
  const std::string prefix = folder + UniqueNamePrefix(OsCurrentThreadId());
  for (std::uint64_t i = 0;; ++i) {
    std::string candidate = prefix + std::to_string(i) + std::string(extension);
    std::size_t index = 0;
    // Any entry takes a name: a folder, or a link that points nowhere yet.
    if (!FindFile(candidate, inMemory, index) && (inMemory || !OsNameInUse(candidate))) return candidate;
  }
}

std::function<std::string()> TFileRegistry::MemoryDiskName() {
  return [this] { return GetUniqueFileName(PrivateTempFolder(), ".mem", false); };
}

std::string TFileRegistry::PrivateTempFolder() {
  TGuard guard(DiskFilesLock);
  const std::uint32_t process = OsCurrentProcessId();
  // A forked child does not share its parent's folder (nor removes it).
  if (!PrivateFolder.empty() && PrivateFolderOwner == process) return PrivateFolder;
  // The parent's mark handle stays the parent's: only the child's own
  // handle ends with the child.
  int mark = -1;
  std::string folder = OsCreateOwnedDirectory(OsTempDirectory(), PrivateFolderPrefix, mark);
  if (folder.empty()) RaiseError(OsErrorToEngineError(), {.TableName = OsTempDirectory()});
  PrivateFolder = std::move(folder);
  PrivateFolderOwner = process;
  PrivateFolderMark = mark;
  // A process that never ends cleanly (killed, or its machine lost) leaves
  // its folder: the next that makes one clears them away.
  RemoveAbandonedTempFolders();
  return PrivateFolder;
}

void TFileRegistry::RemovePrivateTempFolder() {
  TGuard guard(DiskFilesLock);
  if (PrivateFolder.empty()) return;
  if (PrivateFolderOwner == OsCurrentProcessId()) {
    std::vector<std::string> names;
    OsFindFiles(names, PrivateFolder + "*", true);
    for (const std::string& name : names) OsDeleteFile(PrivateFolder + name);
    OsReleaseOwnedDirectory(PrivateFolder, PrivateFolderMark);
    OsRemoveDirectory(PrivateFolder);
  }
  PrivateFolder.clear();
  PrivateFolderMark = -1;
}

int TFileRegistry::RemoveAbandonedTempFolders() {
  return OsRemoveAbandonedDirectories(OsTempDirectory(), PrivateFolderPrefix);
}

std::int64_t TFileRegistry::MemoryFileBytes(std::string_view mask) {
  const std::string registryMask = RegistryFileName(mask);
  TGuard guard(MemoryFilesLock);
  std::int64_t bytes = 0;
  for (const auto& file : MemoryFiles)
    if (FileNameMatchesMask(file->FileName(), registryMask))
      bytes += static_cast<const TMemoryFile&>(*file).AllocatedSize();
  return bytes;
}

std::size_t TFileRegistry::RegisteredFileCount(bool inMemory) {
  TGuard guard(FileSection(inMemory));
  return FileList(inMemory).size();
}

void TFileRegistry::ClearDiskFiles() {
  TGuard guard(DiskFilesLock);
  while (!DiskFiles.empty()) {
    const std::shared_ptr<TBaseFile> file = std::move(DiskFiles.back());
    DiskFiles.pop_back();
    file->Discard();
    if (file->Temporary()) file->DeleteFile();
  }
}

void TFileRegistry::ClearMemoryFiles() {
  TGuard guard(MemoryFilesLock);
  while (!MemoryFiles.empty()) {
    MemoryFiles.back()->Discard();
    MemoryFiles.pop_back();
  }
}

}  // namespace brisel
