// The file layer: one object per file name and process, shared by every
// engine file that has the file open.
//
// A file object hands out numbered handles (1, 2, 3 ..., never reused), each
// with its own 64-bit position, and gives byte transfers, sizes, byte-range
// locks and thread safety. TMemoryFile keeps the bytes in 64 KB blocks in
// memory (in-memory databases, temporary tables); TPhysicalFile maps every
// operation onto the operating-system layer (engine/lib/OsFiles.h).
//
// Objects are made, shared by name and freed only by the engine's file
// registry (TDataEngine::CreateFile / OpenFile / CloseFile); TEngineFile is
// the one other user. Nothing here raises: failures are a negative engine
// error code (create, open, rename, delete), -1 (transfers) or false.
//
//   std::int32_t h = file.OpenFile();             // > 0, or -11010 ...
//   file.Seek(h, 0, 512);
//   std::int32_t n = file.Read(h, buffer, 1024);  // bytes read, or -1
//
// Every operation holds the object's access section. A caller that needs a
// seek and the transfer after it to be one step holds the section across
// both (BeginAccess / EndAccess; it is re-entrant).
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
#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {

// A file's name and opening flags, set by its owner before the file is
// created or opened (the registry for file objects, the table or caller for
// engine files).
class TFileSettings {
 public:
  const std::string& FileName() const { return Name; }
  void SetFileName(std::string_view value) { Name = std::string(value); }
  bool Exclusive() const { return IsExclusive; }
  void SetExclusive(bool value) { IsExclusive = value; }
  // Opened for reading only; an open that had to fall back to reading sets
  // it itself.
  bool ReadOnly() const { return IsReadOnly; }
  void SetReadOnly(bool value) { IsReadOnly = value; }
  // The disk file carries the read-only attribute (no write permission).
  bool ReadOnlyByAttribute() const { return IsReadOnlyByAttribute; }
  // The registry deletes a temporary file when its last handle closes.
  bool Temporary() const { return IsTemporary; }
  void SetTemporary(bool value) { IsTemporary = value; }
  bool Hidden() const { return IsHidden; }
  void SetHidden(bool value) { IsHidden = value; }

 protected:
  std::string Name;
  bool IsExclusive = false;
  bool IsReadOnly = false;
  bool IsReadOnlyByAttribute = false;
  bool IsTemporary = false;
  bool IsHidden = false;
};

class TBaseFile : public TFileSettings {
 public:
  virtual ~TBaseFile() = default;
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // Read without the access section, so that the registry may ask while
  // another thread holds it.
  std::int32_t OpenCount() const { return HandleCount.load(std::memory_order_acquire); }
  virtual bool InMemory() const = 0;

  // --- operations

  virtual std::int64_t GetSize();
  // A new handle at position 0 with the size set to 0, or a negative code.
  virtual std::int32_t CreateFile();
  // As CreateFile, but only when no file of the name exists yet: the check
  // and the creation are one step for every process. In memory the
  // registry's list is that check, so it is CreateFile.
  virtual std::int32_t CreateNewFile() { return CreateFile(); }
  // A new handle at position 0, or a negative code.
  virtual std::int32_t OpenFile();
  // An unknown handle is ignored. The last close ends every lock. False
  // when the last close of a file written through this object failed (a
  // network file system may report a lost write only then), with the OS
  // error kept; the handle is gone all the same.
  virtual bool CloseFile(std::int32_t handle);
  virtual std::int32_t RenameFile(std::string_view newName);
  virtual std::int32_t DeleteFile();
  // At the handle's position, which advances by the result. Read: the bytes
  // read (fewer at the end; 0 for an unknown handle or a position before 0
  // or past the end), or -1 on failure. Write: count, or -1 on failure (also
  // for a position before 0 or a file that would outgrow its limit); 0 for
  // an unknown handle. A count of 0 sets the end of the file at the position.
  virtual std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count);
  std::int32_t Write(std::int32_t handle, const void* buffer, std::int32_t count);
  // Seek(handle, 0, offset) then Read, as one step under the access section:
  // the same result and the same position after.
  virtual std::int32_t ReadAt(std::int32_t handle, std::int64_t offset, void* buffer, std::int32_t count);
  // Seek(handle, 0, offset) then Write, as one step under the access
  // section and one look at the handle: the same position after, and
  // Write's result; for an unknown handle 0 at offset 0 and -1 elsewhere
  // (where that Seek's 0 would not be the offset asked).
  std::int32_t WriteAt(std::int32_t handle, std::int64_t offset, const void* buffer, std::int32_t count);
  virtual bool Flush(std::int32_t handle);
  // origin 0 start, 1 current, 2 end; any other origin leaves the position.
  // Positions are not clamped (reads and writes judge them); a move that
  // would overflow leaves the position. The new position; 0 for an unknown
  // handle, -1 when a disk file's size cannot be read.
  virtual std::int64_t Seek(std::int32_t handle, int origin, std::int64_t offset);
  // Locks belong to the object, not to a handle: two handles conflict. They
  // end with the object's last handle.
  // offset below 0, length below 1 and ranges past 2^63 - 1 are refused.
  virtual bool LockRange(std::int64_t offset, std::int64_t length);
  // Releases the lock that starts at offset (memory files ignore length;
  // disk files need the exact range).
  virtual bool UnlockRange(std::int64_t offset, std::int64_t length);
  // Whether LockRange of the range would be granted now; locks nothing.
  virtual bool RangeLockable(std::int64_t offset, std::int64_t length);

  // Drops every handle and lock at once (engine deactivation): later calls
  // find no handle.
  virtual void Discard();

  // Keeping a file for later without holding it open (OsParkFile): handle,
  // the only one, goes, the file's OS handle stays, and the file is shared
  // with no one meanwhile. False, changing nothing, where that cannot be: a
  // file temporary, exclusive, written through this object (its close must
  // report a lost write), holding a lock, or with another handle. A memory
  // file parks its own way (TMemoryFile::Park).
  virtual bool Park(std::int32_t /*handle*/) { return false; }
  // A parked file taken up again, sharing the file as share says
  // (OsResumeFile): a new handle, or a negative code when its name no
  // longer leads to the same file or the sharing rule refuses it (the file
  // then stays parked; freeing the object closes it).
  virtual std::int32_t Resume(TResumeShare share);
  bool Parked() const { return IsParked; }
  // The file's size as the last successful Resume found it, looking that
  // its name still leads to the file; -1 before any.
  std::int64_t SizeAtResume() const { return ResumedSize; }

  void BeginAccess() { Access.lock(); }
  void EndAccess() { Access.unlock(); }
  std::recursive_mutex& AccessSection() { return Access; }

  // Index of the handle in the handle list; -1 when unknown.
  std::int32_t FindHandle(std::int32_t handle) const;
  // Index of the lock that starts at offset, or -(insertion index) - 1.
  std::int32_t FindLock(std::int64_t offset) const;
  // Where a lock of the range would go in Locks; none when the range is
  // malformed or overlaps a held one. Called under LockListSection.
  std::optional<std::size_t> FreeLockSlot(std::int64_t offset, std::int64_t length) const;
  std::size_t LockCount() const;

 protected:
  TBaseFile() = default;

  struct THandleRecord {
    std::int32_t Number;
    std::int64_t Position;
  };
  struct TLockRecord {
    std::int64_t Start;
    std::int64_t End;  // Start + Length - 1
    std::int64_t Length;
  };

  // Adds a handle at position 0; its number, or a negative code when the
  // numbers ran out.
  std::int32_t AddHandle();
  // Removes the handle; false when unknown.
  bool DropHandle(std::int32_t handle);
  THandleRecord* HandleRecord(std::int32_t handle);
  void DropAllHandles();
  // Write's bookkeeping for a found handle: moves its position past count
  // bytes and the size with it (count 0: the size becomes the position);
  // count, or -1 for a negative count or position or an overflowing end.
  std::int32_t AdvanceWrite(THandleRecord& h, std::int32_t count);
  // Write and WriteAt at a found handle's position, under the access
  // section; this bookkeeping alone here.
  virtual std::int32_t WriteFromPosition(THandleRecord& h, const void* buffer, std::int32_t count);

  std::int64_t Size = 0;  // bookkeeping size; disk files ask the OS
  bool IsParked = false;
  std::int64_t ResumedSize = -1;

 private:
  std::recursive_mutex Access;
  mutable std::mutex LockListSection;
  std::vector<TLockRecord> Locks;      // sorted by Start, never overlapping
  std::vector<THandleRecord> Handles;  // sorted by Number
  std::atomic<std::int32_t> HandleCount{0};
  std::int32_t LastHandle = 0;
};

class TPhysicalFile;

// A file whose bytes live in memory, in zero-filled 64 KB blocks. Its size
// stays below 2 GB.
//
// A temporary file (a statement's result, the index that sorts it) whose
// blocks the memory budget will not hold (MemoryBudget.h) moves them to a
// private disk file and goes on there, its handles, size and locks as they
// were; emptied or cut back to one block, it comes back to memory. The
// disk file's size counts against the disk budget beside the memory
// budget: a write that would pass it raises the budget's refusal before it
// changes anything. Other files stay in memory: the writes that grow them
// check the budget before they start.
class TMemoryFile final : public TBaseFile {
 public:
  static constexpr std::int32_t BlockSize = 65536;
  // The largest size: the largest multiple of BlockSize in 32 bits.
  static constexpr std::int64_t MaxSize = 0x7FFF0000;

  // A new name for the disk file of a temporary file that leaves memory,
  // in a folder only this process makes names in; may raise. Without one,
  // every file stays in memory.
  using TDiskName = std::function<std::string()>;

  explicit TMemoryFile(TDiskName diskName = {});
  ~TMemoryFile() override;
  bool InMemory() const override { return true; }

  std::int32_t CreateFile() override;
  std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count) override;
  // A memory file stays listed while parked (the list holds its bytes), for
  // others to open as ever: the handle closes, and the registry looks at
  // resume that the name still lists this very object and that no one
  // holds it exclusively (TFileRegistry::ResumeFile).
  bool Park(std::int32_t handle) override;
  std::int32_t Resume(TResumeShare share) override;

  // Grows the allocation to cover newSize (rounded up to whole blocks); 0 or
  // less frees every block (and a disk file). Never shrinks otherwise.
  // Raises the disk budget's refusal, changing nothing, when a temporary
  // file on disk (or going there) would pass it.
  void SetAllocatedSize(std::int64_t newSize);
  // The bytes held in memory: 0 while the blocks are on disk.
  std::int32_t AllocatedSize() const { return Allocated; }
  bool OnDisk() const { return Disk != nullptr; }
  std::int32_t DeleteFile() override;

 private:
  // A freed block goes to a small pool that every memory file of the
  // process draws its new blocks from (a statement's result table makes
  // and frees its blocks each time), uncleared like a new one.
  struct TBlockReturn {
    void operator()(std::uint8_t* block) const noexcept;
  };
  using TBlock = std::unique_ptr<std::uint8_t[], TBlockReturn>;
  // mapNow: its pages mapped at once (a file that grows past its first
  // block fills the next ones soon); else each when first written.
  static TBlock NewBlock(bool mapNow);

  std::int32_t WriteFromPosition(THandleRecord& h, const void* buffer, std::int32_t count) override;

  // Transfers of bytes the file holds; false when the disk file failed.
  bool CopyOut(std::int64_t from, void* buffer, std::int32_t count) const;
  bool CopyIn(std::int64_t to, const void* buffer, std::int32_t count);
  bool ZeroRange(std::int64_t from, std::int64_t to);
  // The blocks go to a new disk file that is to grow to newSize; false,
  // all kept in memory, when it cannot be made or written. Raises the disk
  // budget's refusal, changing nothing, when it would pass it.
  bool MoveToDisk(std::int64_t newSize);
  // The disk file is closed and deleted.
  void DropDisk() noexcept;
  // The disk file cut back to newSize bytes, and their charge with it;
  // when they fit one block and the memory budget holds it, the file comes
  // back to memory. False when the disk file failed.
  bool CutDisk(std::int64_t newSize);

  std::vector<TBlock> Blocks;
  std::int32_t Allocated = 0;
  // The blocks count against the memory budget current when the file took
  // its first (a session's, on a server); a file that is not temporary
  // never refuses to grow: the writes that grow it check the budget before
  // they start.
  TMemoryCharge Charge;
  // The disk file's size, charged to the disk budget current when it was
  // made.
  TMemoryCharge DiskCharge{TBudgetKind::Disk};
  TDiskName DiskName;
  std::unique_ptr<TPhysicalFile> Disk;
  std::int32_t DiskHandle = 0;
};

// A file on disk. One OS handle serves all of the object's handles; each
// handle keeps its own position and transfers are positional, so handles
// never disturb each other.
class TPhysicalFile final : public TBaseFile {
 public:
  TPhysicalFile() = default;
  ~TPhysicalFile() override;
  bool InMemory() const override { return false; }

  std::int64_t GetSize() override;
  // Temporary files are made new (never over an existing file), mode 0600.
  // No create follows a symbolic link planted under the name.
  std::int32_t CreateFile() override;
  // -11013 when the name exists (in any case), mode 0666 less the umask.
  std::int32_t CreateNewFile() override;
  std::int32_t OpenFile() override;
  bool CloseFile(std::int32_t handle) override;
  std::int32_t RenameFile(std::string_view newName) override;
  std::int32_t DeleteFile() override;
  std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count) override;
  // One positional read: no seek of its own, no second look at the handle.
  std::int32_t ReadAt(std::int32_t handle, std::int64_t offset, void* buffer, std::int32_t count) override;
  // Syncs what was written through the object since its last sync; true
  // at once when nothing was.
  bool Flush(std::int32_t handle) override;
  std::int64_t Seek(std::int32_t handle, int origin, std::int64_t offset) override;
  bool LockRange(std::int64_t offset, std::int64_t length) override;
  bool UnlockRange(std::int64_t offset, std::int64_t length) override;
  bool RangeLockable(std::int64_t offset, std::int64_t length) override;
  void Discard() override;
  bool Park(std::int32_t handle) override;
  std::int32_t Resume(TResumeShare share) override;

 private:
  // Takes a handle just created for writing (or InvalidOsHandle with the OS
  // error set) as this file's; the registry handle, or a negative code.
  std::int32_t AdoptCreatedHandle(TOsHandle created);
  std::int32_t WriteFromPosition(THandleRecord& h, const void* buffer, std::int32_t count) override;
  // False when a written file's close failed, with the OS error kept.
  bool CloseOsHandle();

  TOsHandle OsHandle = InvalidOsHandle;
  // The OS handle was opened for reading only.
  bool OsReadOnly = false;
  // Something was written through the OS handle, so its close must succeed.
  bool Written = false;
  // Something may have been written since the last sync that succeeded
  // (or, for a handle just opened, by anyone before): Flush syncs only
  // then, so that a file synced once is not synced again for nothing.
  bool Unsynced = true;
};

}  // namespace brisel
