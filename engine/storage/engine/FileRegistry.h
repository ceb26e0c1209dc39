// The engine's registry of open files: every table, lock and backup file of
// the process is opened here, so that a file exists once per process
// whoever uses it. It also makes unique names for temporary files and lists
// files by mask.
//
// TFileRegistry is the part of the engine object that holds the two lists,
// disk files and in-memory files (inMemory selects one); TEngineFile is its
// chief caller, through TDataEngine:
//
//   std::shared_ptr<TBaseFile> file;
//   std::int32_t h = e.CreateFile(name, false, file, {});   // > 0, or -11013 ...
//   ... file->Write(h, ...) ...
//   e.CloseFile(file.get(), false, h);                                 // 0, or -9218 ...
//
// Results are a handle (1 or more) for create and open, 0 for the others,
// or a negative engine code; nothing here raises.
//
// Safe for concurrent use: each list is sorted by name without letter case
// and guarded by its own section, which every operation on it holds
// throughout; the file objects guard themselves. Names are compared in one
// place, CompareFileNames, and listed by mask in one place,
// FileNameMatchesMask; both go through the engine's UTF-8 case mapping.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/OsFiles.h"

namespace brisel {

class TBaseFile;

// -1, 0 or 1: a and b after trimming blanks (and control characters) at
// both ends, without regard to letter case (CompareShortText).
int CompareFileNames(std::string_view a, std::string_view b);

// name without blanks or control characters at either end, "\" taken as "/":
// the form in which the registry keeps a name.
std::string RegistryFileName(std::string_view name);

// The path of name, handed over from outside, as a file inside folder
// exactly as the registry and then the system layer will open it: the name
// in its registry form (RegistryFileName), checked by PathInsideFolder. The
// path found must be a registry name and a system name as it stands (a link
// may point at a name that ends in blanks, holds "\" or differs in case
// from a file there, which the layers would open in its place): otherwise,
// and for every name PathInsideFolder refuses, nullopt.
std::optional<std::string> RegistryPathInsideFolder(std::string_view folder, std::string_view name);

// The folder part of a registry name with its delimiter; "" for none.
std::string RegistryFolderOf(std::string_view name);

// True when the whole name matches mask, "*" standing for any run of
// characters, without regard to letter case, no escape character
// (WildcardMatch).
bool FileNameMatchesMask(std::string_view name, std::string_view mask);

// The first five characters of the decimal text of threadId: the prefix of
// the process's unique temporary names.
std::string UniqueNamePrefix(std::uint32_t threadId);

// The settings a file takes when it is opened or made (OpenFile,
// CreateFile); a file that is already open keeps those of its first open.
struct TFileOpenFlags {
  // No other handle beside this one; CreateFile always opens exclusively.
  bool Exclusive = false;
  // The last close deletes the file.
  bool Temporary = false;
  bool Hidden = false;
};

class TFileRegistry {
 public:
  TFileRegistry() = default;
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  std::recursive_mutex& DiskFilesSection() { return DiskFilesLock; }
  std::recursive_mutex& MemoryFilesSection() { return MemoryFilesLock; }

  // True when the name is registered; index is its position or where it
  // would go.
  bool FindFile(std::string_view name, bool inMemory, std::size_t& index);
  // Registered, or for disk files also present on disk.
  bool FileExists(std::string_view name, bool inMemory);
  // Registered with a handle open.
  bool IsFileOpen(std::string_view name, bool inMemory);
  // Creates (or truncates) and opens exclusively; -11013 when it is open.
  std::int32_t CreateFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                          const TFileOpenFlags& flags);
  // Creates a file that does not exist yet, registered or on disk, and opens
  // it exclusively: a file that another process makes at the same moment is
  // never replaced. -11013 when the name is taken.
  std::int32_t CreateNewFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file, bool hidden);
  // Opens an existing file: -11010 when there is none, -11013 against an
  // exclusive open either way. readOnly goes in and comes back set when the
  // file could only be opened for reading.
  std::int32_t OpenFile(std::string_view name, bool inMemory, std::shared_ptr<TBaseFile>& file,
                        bool& readOnlyByAttribute, bool& readOnly, const TFileOpenFlags& flags);
  // Closes one handle; the last close of a temporary file deletes it, of a
  // disk file unregisters it; an in-memory file keeps its contents, but not
  // its locks. -11010 when the file is not registered or the handle not
  // open; -9218 when the last close of a written file failed (the handle is
  // gone all the same, the OS error kept).
  std::int32_t CloseFile(const TBaseFile* file, bool inMemory, std::int32_t handle);
  // Parks the file's only handle (TBaseFile::Park); a disk file is taken off
  // the list, so that the next open of the name opens it anew, a memory
  // file stays listed (the list holds its bytes). False, with the handle
  // still open, where the file cannot be parked.
  bool ParkFile(const TBaseFile* file, std::int32_t handle);
  // Takes a parked file up again: its new handle, or a negative code when
  // the file refuses (TBaseFile::Resume) or the name it was opened under
  // (name) no longer stands for it: a disk file's name listed meanwhile
  // (someone opened the file anew), a memory file's name listing another
  // object or none (deleted, renamed, made again), or held exclusively.
  std::int32_t ResumeFile(const std::shared_ptr<TBaseFile>& file, std::string_view name, TResumeShare share);
  std::int32_t RenameFile(std::string_view oldName, bool inMemory, std::string_view newName);
  // Gives a registered in-memory file that its holder keeps open (only
  // this process can reach it) another name, or its own again; its contents
  // and handles stay. 0; -11013 when another file has the new name, -11010
  // when the file is not a registered in-memory one (the registry dropped
  // it at deactivation, say).
  std::int32_t RenameOpenMemoryFile(const TBaseFile* file, std::string_view newName);
  // Whether an in-memory file that its holder keeps open is still
  // registered (under the name it has): what RenameOpenMemoryFile to its own
  // name would find, without a look for the name.
  bool HoldsOpenMemoryFile(const TBaseFile* file);
  // Puts the disk file sourceName in the place of targetName in one step
  // (OsReplaceFile): an earlier file of that name, found without case, is
  // replaced, and at every moment the name holds one of the two whole. 0, or
  // -11013 when either file is open (registered here, or open elsewhere),
  // -11025 across file systems, the OS error otherwise; both files stay as
  // they were on failure.
  std::int32_t ReplaceDiskFile(std::string_view sourceName, std::string_view targetName);
  // Puts the closed file workName in the place of targetName, an earlier
  // file of that name giving way: on disk in one step (ReplaceDiskFile); in
  // memory, and on disk across file systems where no such step exists, the
  // earlier file is moved aside first and deleted last, and comes back when
  // workName cannot take its place. 0 or a negative code; -11013 when either
  // file is open.
  std::int32_t PutFileInPlace(std::string_view workName, bool inMemory, std::string_view targetName);
  std::int32_t DeleteFile(std::string_view name, bool inMemory);
  // The names (without folder; without extension unless withExtensions) of
  // the files that match the mask: "*" for any run of characters, no case.
  void ListFiles(bool inMemory, std::string_view mask, bool withExtensions, std::vector<std::string>& list);
  // The folder + the first five digits of the thread's identifier + a
  // counter + the extension: the first such name that nothing registered
  // and no directory entry (a file, a folder, a symbolic link, dangling or
  // not) has. Names meant for a folder other users may write to (any
  // world-writable folder, and the temporary folder) go to the private
  // folder instead.
  std::string GetUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory);
  // The process's private folder for temporary files (mode 0700, made on
  // first use, removed by RemovePrivateTempFolder), ending in "/". Raises
  // the OS error when it cannot be made. Making it also removes the
  // private folders that processes now gone left behind (RemoveAbandonedTempFolders).
  std::string PrivateTempFolder();
  void RemovePrivateTempFolder();
  // Removes the private folders, with their spill and work files, of this
  // user's processes that ended without removing them (killed, say); never
  // one whose process lives. The count removed.
  static int RemoveAbandonedTempFolders();
  std::size_t RegisteredFileCount(bool inMemory);
  // The bytes the in-memory files that match mask hold.
  std::int64_t MemoryFileBytes(std::string_view mask);
  // The process's count of idle tables kept with parked files: a place is
  // taken only while fewer than limit are kept.
  bool TakeKeptTablePlace(std::int32_t limit) {
    std::int32_t kept = KeptTables.load(std::memory_order_relaxed);
    while (kept < limit)
      if (KeptTables.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed)) return true;
    return false;
  }
  void GiveKeptTablePlace() { KeptTables.fetch_sub(1, std::memory_order_relaxed); }
  std::int32_t KeptTableCount() const { return KeptTables.load(std::memory_order_relaxed); }
  // Free every registered file, last first.
  void ClearDiskFiles();
  void ClearMemoryFiles();

 private:
  std::vector<std::shared_ptr<TBaseFile>>& FileList(bool inMemory) { return inMemory ? MemoryFiles : DiskFiles; }
  // Where a temporary memory file goes when it leaves memory: a new name
  // in the private folder.
  std::function<std::string()> MemoryDiskName();
  std::recursive_mutex& FileSection(bool inMemory) { return inMemory ? MemoryFilesLock : DiskFilesLock; }

  std::recursive_mutex DiskFilesLock;
  std::recursive_mutex MemoryFilesLock;
  // Sorted by name (CompareFileNames); shared with the engine files that
  // hold them open, so that dropping the lists never leaves those dangling.
  std::vector<std::shared_ptr<TBaseFile>> DiskFiles;
  std::vector<std::shared_ptr<TBaseFile>> MemoryFiles;
  std::atomic<std::int32_t> KeptTables{0};
  std::string PrivateFolder;             // guarded by DiskFilesLock
  std::uint32_t PrivateFolderOwner = 0;  // the process that made it
  int PrivateFolderMark = -1;            // its owner mark's handle (OsCreateOwnedDirectory)
};

}  // namespace brisel
