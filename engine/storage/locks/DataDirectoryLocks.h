// The lock file of a database directory and the locks taken on it: how the
// processes that open one database coordinate, through byte-range locks
// only (no server, no shared memory).
//
// The file holds the table slot list (little-endian):
//
//   0   int32   change stamp: +1 at every write of the list (0 never written)
//   4   int32   L = 4 + the bytes of the entries
//   8   L - 4   one entry per slot, slot 1 first: a length byte and the
//               table name (at most 255 bytes; no terminator, no padding)
//
// A table's slot number (1..4096) is its position in the list; the list
// only grows, so a table keeps its slot, and with it its byte ranges, for
// as long as the file exists. The locks are ranges beyond the end of the
// file (LockRanges.h), and this is what each one protects:
//
//   directory band      the slot list: one random byte while reading it
//                       (Open), the whole band while adding a slot
//                       (GetTableLocks); held only for that moment
//   band of a slot      the table's files: a reader holds one random byte
//                       of it, a writer (or a commit) all of it, so readers
//                       exclude a writer but not one another; a writer kept
//                       off the band holds its last byte (never a reader's)
//                       while it waits, and a reader about to keep the
//                       table for a whole statement waits until that byte
//                       is free, so that readers taking turns cannot keep
//                       writers out for good
//   transaction byte    the right to change the table: a writer outside a
//                       transaction takes it before the band; a transaction
//                       holds it for its whole life, so others may still
//                       read the table but not write it
//   transaction region  every transaction byte at once: the database
//                       transaction lock (unrestricted transactions, backup,
//                       restore)
//   write region        every band at once: the database write lock
//                       (committing an unrestricted transaction, restore)
//
// Lock order: a transaction byte before any band; bands are released before
// transaction bytes.
//
// Who shares the folder: workstations coordinate with one another, and a
// server with the workstations of its own lock file's name, through the
// ranges above. A program and a server whose lock files are named apart
// would each take its locks and keep its commit journal where the other
// never looks, so one kind refuses a folder that the other holds under
// another name: each holder keeps a byte of its kind's band (HolderBand) in
// its own lock file for as long as it has the folder open, and looks for
// the other kind's in every other lock file of the folder.
//
// A directory opens its lock file once and asks for a table's slot when it
// opens the table for shared use; the open table locks through the slot:
//
//   TDataDirectoryLocks locks(engine, directory);   // directory: TDirectoryLocksOwner
//   locks.Open();                                    // never raises for a missing or read-only file
//   bool readOnly = locks.LocksDisabled();
//   TDataTableLocks& slot = locks.GetTableLocks("Box");
//   bool tookTransByte = slot.WriteLock(true);       // 10227 when refused
//   ...
//   slot.WriteUnlock(true);
//
// Every file and lock call goes through the lock file's TEngineFile. Waits
// are the engine's: a refused lock is retried after a sleep (retry counts
// and waits from the engine settings; the directory band's are fixed).
// Failures raise engine errors naming the database (GetDatabaseName) and,
// for a slot, its table. Not safe for concurrent use: the directory that
// owns the object serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/files/EngineFile.h"
#include "engine/storage/locks/LockRanges.h"

namespace brisel {

class TDataEngine;
class TDataDirectoryLocks;

// What the lock file needs of its database directory.
class TDirectoryLocksOwner {
 public:
  virtual ~TDirectoryLocksOwner() = default;
  // The directory's folder, ending in the path delimiter ("" for the
  // memory database without a path).
  virtual std::string GetPath() const = 0;
  // The memory database: the lock file is an in-memory file.
  virtual bool IsMemory() const = 0;
  // The database's name in error messages.
  virtual std::string GetDisplayName() const = 0;
  // The folder's tables, named as the directory names open tables (data
  // files without extension, cut to the table-name length), in listing
  // order: a new lock file gives them their slots in that order.
  virtual void GetTableNames(std::vector<std::string>& names) = 0;
};

// Bits of TDataTableLocks::Flags: what this process holds through a slot.
namespace TableLockFlags {
inline constexpr std::uint8_t ReadLock = 1;
inline constexpr std::uint8_t WriteLock = 2;
inline constexpr std::uint8_t TransLock = 4;
}  // namespace TableLockFlags

// One table's slot in the lock file, and the table's read, write and
// transaction locks through it. Made and owned by TDataDirectoryLocks; it
// lives as long as that object. Not safe for concurrent use.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& directoryLocks, std::int32_t slotNumber, std::string tableName);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  TDataDirectoryLocks& DirectoryLocks() const { return Owner; }
  std::int32_t SlotNumber() const { return Slot; }
  const std::string& TableName() const { return Name; }
  std::uint8_t Flags() const { return LockFlags; }
  // The draw p of the read lock held (LockRanges.h).
  std::uint16_t ReadByte() const { return ReadDraw; }

  // False at once, taking nothing, while this slot holds any of its locks
  // (a write lock or transaction byte already keeps writers out). Otherwise
  // takes a random byte of the band: true, or 10225 when refused. With
  // afterWaitingWriters (a lock to be kept over many reads), first waits
  // while a writer waits for the band, within the same retries.
  bool ReadLock(bool afterWaitingWriters = false);
  // Releases the read byte when held; 10226 when refused.
  void ReadUnlock();
  // False at once when the write lock is held. With withTransByte, first
  // takes the transaction byte unless held; then the whole band, marking
  // the wait for it on the band's last byte while readers keep it. True
  // exactly when this call took the transaction byte (the table then checks
  // for other processes' changes). 10227 when refused; a transaction byte
  // this call took is given back first.
  bool WriteLock(bool withTransByte);
  // Releases the band when held, then, with withTransByte, the transaction
  // byte when held; 10228 when refused.
  void WriteUnlock(bool withTransByte);
  // False when the transaction byte is held; else takes it: true, or 10229.
  bool TransLock();
  // Releases it when held; 10230 when refused.
  void TransUnlock();

 private:
  friend class TDataDirectoryLocks;

  [[noreturn]] void Raise(std::uint16_t code) const;

  TDataDirectoryLocks& Owner;
  std::int32_t Slot;
  std::string Name;
  std::uint8_t LockFlags = 0;
  std::uint16_t ReadDraw = 0;
};

// The lock file of one local database directory, open for the directory's
// life. Not safe for concurrent use.
class TDataDirectoryLocks {
 public:
  static constexpr std::int32_t MaxSlots = 4096;
  // The directory band's fixed retries and wait (about 100 seconds).
  static constexpr std::int32_t DirectoryLockRetryCount = 32768;
  static constexpr std::int32_t DirectoryLockWaitTime = 3;

  // The engine must be active: its lock layout and lock file name are
  // fixed at activation.
  TDataDirectoryLocks(TDataEngine& engine, TDirectoryLocksOwner& directory);
  // Gives back every range this object still holds, then closes the file.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens the lock file (the directory's path + the engine's LockFileName)
  // and loads the slot list. A missing file is made, exclusively: when
  // another process makes it at the same moment, its file is opened, never
  // replaced. A new file lists the folder's tables. A file that cannot be
  // made or opened, or that this process may only read, sets LocksDisabled
  // and raises nothing. A damaged slot list raises 8961 or 8962 (see
  // GetTableLocks). Then marks the folder as held by this engine's kind
  // (also when LocksDisabled) and refuses a folder that the other kind holds
  // under another lock file name: 10232 for a workstation when a server
  // serves it, 10233 for a server when workstations use it.
  void Open();
  // The slot of a table, found without letter case, or a new slot for a new
  // name (cut to 255 bytes). Reads the list first, so that slots other
  // processes added are known, all under the directory's write lock. 9480
  // when all 4096 slots are taken; nothing is written then. A list that
  // disagrees with the file's length (or has an impossible length) raises
  // 8961, one whose entries run past it, are empty or contradict the slots
  // already known raises 8962, naming the lock file; nothing is changed.
  // std::invalid_argument for an empty name.
  TDataTableLocks& GetTableLocks(std::string_view tableName);

  // The directory band: 10221 / 10222 / 10223 / 10224 when refused.
  void ReadLockDirectory();
  void ReadUnlockDirectory();
  void WriteLockDirectory();
  void WriteUnlockDirectory();
  // The database transaction lock (transaction region): marks (clears) the
  // transaction byte of every slot, also of slots made while it is held, as
  // held; 10229 / 10230 when refused.
  void TransLockAll();
  void TransUnlockAll();
  // The database write lock (write region): marks (clears) every slot's
  // write lock as held, as above; 10229 / 10230 when refused.
  void WriteLockAll();
  void WriteUnlockAll();

  // Whether this object holds a read byte or band of a slot other than
  // except (which may be nullptr): something that keeps the database write
  // lock out.
  bool HoldsBandsBesides(const TDataTableLocks* except) const;

  // The directory's display name, the database of every error raised here.
  std::string GetDatabaseName() const { return Directory.GetDisplayName(); }

  // Set when the file could not be made or opened, or may only be read:
  // every lock and unlock then succeeds at once without touching the file,
  // and the slot list lives in memory only. The directory then treats the
  // database as read-only.
  bool LocksDisabled() const { return Disabled; }
  std::int32_t ChangeStamp() const { return Stamp; }
  std::int32_t SlotCount() const { return static_cast<std::int32_t>(Slots.size()); }
  // Slot number n (1..SlotCount()).
  TDataTableLocks& Slot(std::int32_t n) const { return *Slots.at(static_cast<std::size_t>(n - 1)); }
  const std::string& LockFileName() const { return LockFile.FileName(); }
  TDataEngine& Engine() const { return Owner; }
  const TLockLayout& Layout() const;

  // --- primitives: never raise, true when granted (at once when disabled)

  // Draws p (also when disabled), tries the byte, and after each refusal
  // draws again; gives up after retryCount retries, sleeping waitTime
  // milliseconds between tries. Retry count 0 is one try.
  bool LockRandomByte(std::uint16_t& p, std::int32_t retryCount, std::int32_t waitTime, std::int64_t bandOffset);
  bool UnlockRandomByte(std::uint16_t p, std::int64_t bandOffset);
  // As above, with the same range every try.
  bool LockRange(std::int32_t retryCount, std::int32_t waitTime, std::int64_t offset, std::int64_t length);
  // One try; only a range this object holds, exactly.
  bool UnlockRange(std::int64_t offset, std::int64_t length);
  // Whether LockRange of the range would be granted now (one look, no
  // lock taken).
  bool RangeLockable(std::int64_t offset, std::int64_t length);

 private:
  // Makes the missing file exclusively with the folder's tables as its
  // list; false when the file was not made (someone else's, or it cannot
  // be), leaving the open path to decide.
  bool CreateLockFile();
  // Keeps a byte of this kind's holder band, then raises when the other kind
  // holds the folder (see Open); the byte is given back then.
  void ClaimFolder();
  // Whether some process holds a byte of band in a lock file of the folder
  // other than this one.
  bool HeldInOtherLockFile(const TLockRange& band) const;
  void ReadSlotList();
  void WriteSlotList();
  // The first slot of the name, found without case; nullptr when none.
  TDataTableLocks* FindSlot(std::string_view tableName) const;
  // Appends the next slot.
  void AddSlot(std::string tableName);
  // Sets or clears flag in every slot, and in the slots still to come.
  void MarkAllSlots(std::uint8_t flag, bool held);
  std::uint16_t DrawReadByte();
  [[noreturn]] void Raise(std::uint16_t code, std::string_view tableName = {}) const;
  [[noreturn]] void RaiseCorrupt(std::uint16_t code) const;

  TDataEngine& Owner;
  TDirectoryLocksOwner& Directory;
  TEngineFile LockFile;
  std::int32_t Stamp = 0;
  std::uint16_t DirectoryReadByte = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> Slots;
  bool Disabled = false;
  // The flags that the database transaction and write locks give each slot.
  std::uint8_t DatabaseFlags = 0;
  // The ranges this object holds, so that freeing it gives them back even
  // when another directory object of this process keeps the file open.
  std::vector<TLockRange> Held;
  // Draws the read bytes. A directory object is made for every statement's
  // private result, so the generator is one that seeds in a few steps: the
  // draws only need to differ between readers, not to be unpredictable.
  std::minstd_rand Random;
};

}  // namespace brisel
