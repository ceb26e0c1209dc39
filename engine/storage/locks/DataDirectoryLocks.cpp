#include "engine/storage/locks/DataDirectoryLocks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/OsFiles.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {
namespace {

// Open makes at most this many attempts, this far apart, while the file is
// being made by another process.
constexpr int OpenAttempts = 11;
constexpr std::int32_t OpenRetryWait = 100;

constexpr std::size_t StampSize = 4;
constexpr std::size_t ListHeaderSize = 8;  // stamp and L
constexpr std::size_t MaxEntryName = 255;

void Sleep(std::int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string_view CutName(std::string_view name) { return name.substr(0, Utf8CutLength(name, MaxEntryName)); }

}  // namespace

// ---------------------------------------------------------------------------
// TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& directoryLocks, std::int32_t slotNumber, std::string tableName)
    : Owner(directoryLocks), Slot(slotNumber), Name(std::move(tableName)) {}

void TDataTableLocks::Raise(std::uint16_t code) const {
  RaiseError(code, {.DatabaseName = Owner.GetDatabaseName(), .TableName = Name});
}

bool TDataTableLocks::ReadLock(bool afterWaitingWriters) {
  if (LockFlags & (TableLockFlags::ReadLock | TableLockFlags::WriteLock | TableLockFlags::TransLock)) return false;
  const TEngineSettings& settings = Owner.Engine().Settings();
  if (afterWaitingWriters) {
    // The byte is only looked at, in one call, never locked: held by a
    // waiting writer (or by a committer with its band), it is looked at
    // again after the wait.
    const TLockRange waiting = WaitingWriterByte(Owner.Layout(), Slot);
    if (!TryLockWithRetries(
            settings.TableReadLockRetryCount, settings.TableReadLockWaitTime,
            [&] { return Owner.RangeLockable(waiting.Offset, waiting.Length); }, [] {}))
      Raise(BRISEL_READLOCK);
  }
  if (!Owner.LockRandomByte(ReadDraw, settings.TableReadLockRetryCount, settings.TableReadLockWaitTime,
                            TableBand(Owner.Layout(), Slot).Offset))
    Raise(BRISEL_READLOCK);
  LockFlags |= TableLockFlags::ReadLock;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!(LockFlags & TableLockFlags::ReadLock)) return;
  if (!Owner.UnlockRandomByte(ReadDraw, TableBand(Owner.Layout(), Slot).Offset)) Raise(BRISEL_READUNLOCK);
  LockFlags &= ~TableLockFlags::ReadLock;
}

bool TDataTableLocks::WriteLock(bool withTransByte) {
  if (LockFlags & TableLockFlags::WriteLock) return false;
  const TEngineSettings& settings = Owner.Engine().Settings();
  const TLockRange transByte = TransactionByte(Owner.Layout(), Slot);
  bool tookTransByte = false;
  if (withTransByte && !(LockFlags & TableLockFlags::TransLock)) {
    if (!Owner.LockRange(settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime, transByte.Offset,
                         transByte.Length))
      Raise(BRISEL_WRITELOCK);
    LockFlags |= TableLockFlags::TransLock;
    tookTransByte = true;
  }
  const TLockRange band = TableBand(Owner.Layout(), Slot);
  const TLockRange waiting = WaitingWriterByte(Owner.Layout(), Slot);
  bool marked = false;
  auto unmark = [&] {
    if (marked && Owner.UnlockRange(waiting.Offset, waiting.Length)) marked = false;
  };
  const bool granted = TryLockWithRetries(
      settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime,
      [&] {
        // The band holds the marking byte: it goes first.
        unmark();
        if (!marked && Owner.LockRange(0, 0, band.Offset, band.Length)) return true;
        // Another waiting writer may have marked it already: one mark is
        // enough.
        if (!marked) marked = Owner.LockRange(0, 0, waiting.Offset, waiting.Length);
        return false;
      },
      [] {});
  unmark();
  if (!granted) {
    if (tookTransByte && Owner.UnlockRange(transByte.Offset, transByte.Length)) LockFlags &= ~TableLockFlags::TransLock;
    Raise(BRISEL_WRITELOCK);
  }
  LockFlags |= TableLockFlags::WriteLock;
  return tookTransByte;
}

void TDataTableLocks::WriteUnlock(bool withTransByte) {
  if (LockFlags & TableLockFlags::WriteLock) {
    const TLockRange band = TableBand(Owner.Layout(), Slot);
    if (!Owner.UnlockRange(band.Offset, band.Length)) Raise(BRISEL_WRITEUNLOCK);
    LockFlags &= ~TableLockFlags::WriteLock;
  }
  if (withTransByte && (LockFlags & TableLockFlags::TransLock)) {
    const TLockRange transByte = TransactionByte(Owner.Layout(), Slot);
    if (!Owner.UnlockRange(transByte.Offset, transByte.Length)) Raise(BRISEL_WRITEUNLOCK);
    LockFlags &= ~TableLockFlags::TransLock;
  }
}

bool TDataTableLocks::TransLock() {
  if (LockFlags & TableLockFlags::TransLock) return false;
  const TEngineSettings& settings = Owner.Engine().Settings();
  const TLockRange transByte = TransactionByte(Owner.Layout(), Slot);
  if (!Owner.LockRange(settings.TableTransLockRetryCount, settings.TableTransLockWaitTime, transByte.Offset,
                       transByte.Length))
    Raise(BRISEL_TRANSLOCK);
  LockFlags |= TableLockFlags::TransLock;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (!(LockFlags & TableLockFlags::TransLock)) return;
  const TLockRange transByte = TransactionByte(Owner.Layout(), Slot);
  if (!Owner.UnlockRange(transByte.Offset, transByte.Length)) Raise(BRISEL_TRANSUNLOCK);
  LockFlags &= ~TableLockFlags::TransLock;
}

// ---------------------------------------------------------------------------
// TDataDirectoryLocks: life, errors, primitives

namespace {

// The seed of a directory object's draws. Making a random device asks the
// processor what it offers, which a virtual machine answers slowly; each
// thread makes one for all the directory objects it makes.
std::uint32_t DrawSeed() {
  thread_local std::random_device device;
  return device();
}

}  // namespace

TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, TDirectoryLocksOwner& directory)
    : Owner(engine), Directory(directory), LockFile(engine), Random(DrawSeed()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  while (!Held.empty()) {
    const TLockRange range = Held.back();
    Held.pop_back();
    LockFile.LockRange(false, range.Offset, range.Length);
  }
  Slots.clear();
  try {
    LockFile.Close();
  } catch (...) {
    // Only the slot list is ever written, and it was flushed then.
  }
}

const TLockLayout& TDataDirectoryLocks::Layout() const { return Owner.LockLayout(); }

void TDataDirectoryLocks::Raise(std::uint16_t code, std::string_view tableName) const {
  RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = std::string(tableName)});
}

void TDataDirectoryLocks::RaiseCorrupt(std::uint16_t code) const { Raise(code, LockFile.FileName()); }

std::uint16_t TDataDirectoryLocks::DrawReadByte() {
  std::uniform_int_distribution<int> draw(0, 65534);
  return std::max<std::uint16_t>(1, static_cast<std::uint16_t>(draw(Random)));
}

bool TDataDirectoryLocks::LockRange(std::int32_t retryCount, std::int32_t waitTime, std::int64_t offset,
                                    std::int64_t length) {
  if (Disabled) return true;
  return TryLockWithRetries(
      retryCount, waitTime,
      [&] {
        if (!LockFile.LockRange(true, offset, length)) return false;
        Held.push_back({offset, length});
        return true;
      },
      [] {});
}

bool TDataDirectoryLocks::UnlockRange(std::int64_t offset, std::int64_t length) {
  if (Disabled) return true;
  const TLockRange range{offset, length};
  const auto held = std::find(Held.begin(), Held.end(), range);
  if (held == Held.end() || !LockFile.LockRange(false, offset, length)) return false;
  Held.erase(held);
  return true;
}

bool TDataDirectoryLocks::RangeLockable(std::int64_t offset, std::int64_t length) {
  return Disabled || LockFile.RangeLockable(offset, length);
}

bool TDataDirectoryLocks::LockRandomByte(std::uint16_t& p, std::int32_t retryCount, std::int32_t waitTime,
                                         std::int64_t bandOffset) {
  p = DrawReadByte();
  if (Disabled) return true;
  return TryLockWithRetries(
      retryCount, waitTime,
      [&] {
        const std::int64_t offset = RandomByteOffset(bandOffset, p);
        if (!LockFile.LockRange(true, offset, 1)) return false;
        Held.push_back({offset, 1});
        return true;
      },
      // Another reader may hold this very byte: the next try takes another.
      [&] { p = DrawReadByte(); });
}

bool TDataDirectoryLocks::UnlockRandomByte(std::uint16_t p, std::int64_t bandOffset) {
  return UnlockRange(RandomByteOffset(bandOffset, p), 1);
}

// ---------------------------------------------------------------------------
// Directory and database locks

void TDataDirectoryLocks::ReadLockDirectory() {
  if (!LockRandomByte(DirectoryReadByte, DirectoryLockRetryCount, DirectoryLockWaitTime,
                      DirectoryBand(Layout()).Offset))
    Raise(BRISEL_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockDirectory() {
  if (!UnlockRandomByte(DirectoryReadByte, DirectoryBand(Layout()).Offset)) Raise(BRISEL_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockDirectory() {
  const TLockRange band = DirectoryBand(Layout());
  if (!LockRange(DirectoryLockRetryCount, DirectoryLockWaitTime, band.Offset, band.Length)) Raise(BRISEL_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockDirectory() {
  const TLockRange band = DirectoryBand(Layout());
  if (!UnlockRange(band.Offset, band.Length)) Raise(BRISEL_LOCKWRITEUNLOCK);
}

void TDataDirectoryLocks::AddSlot(std::string tableName) {
  auto slot = std::make_unique<TDataTableLocks>(*this, SlotCount() + 1, std::move(tableName));
  // The database locks cover every slot, also one made while they are held.
  slot->LockFlags = DatabaseFlags;
  Slots.push_back(std::move(slot));
}

void TDataDirectoryLocks::MarkAllSlots(std::uint8_t flag, bool held) {
  if (held)
    DatabaseFlags |= flag;
  else
    DatabaseFlags &= static_cast<std::uint8_t>(~flag);
  for (const auto& slot : Slots) {
    if (held)
      slot->LockFlags |= flag;
    else
      slot->LockFlags &= static_cast<std::uint8_t>(~flag);
  }
}

void TDataDirectoryLocks::TransLockAll() {
  const TEngineSettings& settings = Owner.Settings();
  const TLockRange region = TransactionRegion(Layout());
  if (!LockRange(settings.TableTransLockRetryCount, settings.TableTransLockWaitTime, region.Offset, region.Length))
    Raise(BRISEL_TRANSLOCK);
  MarkAllSlots(TableLockFlags::TransLock, true);
}

void TDataDirectoryLocks::TransUnlockAll() {
  const TLockRange region = TransactionRegion(Layout());
  if (!UnlockRange(region.Offset, region.Length)) Raise(BRISEL_TRANSUNLOCK);
  MarkAllSlots(TableLockFlags::TransLock, false);
}

void TDataDirectoryLocks::WriteLockAll() {
  const TEngineSettings& settings = Owner.Settings();
  const TLockRange region = WriteRegion(Layout());
  if (!LockRange(settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime, region.Offset, region.Length))
    Raise(BRISEL_TRANSLOCK);
  MarkAllSlots(TableLockFlags::WriteLock, true);
}

bool TDataDirectoryLocks::HoldsBandsBesides(const TDataTableLocks* except) const {
  if (DatabaseFlags & TableLockFlags::WriteLock) return true;
  return std::any_of(Slots.begin(), Slots.end(), [&](const std::unique_ptr<TDataTableLocks>& slot) {
    return slot.get() != except && (slot->Flags() & (TableLockFlags::ReadLock | TableLockFlags::WriteLock)) != 0;
  });
}

void TDataDirectoryLocks::WriteUnlockAll() {
  const TLockRange region = WriteRegion(Layout());
  if (!UnlockRange(region.Offset, region.Length)) Raise(BRISEL_TRANSUNLOCK);
  MarkAllSlots(TableLockFlags::WriteLock, false);
}

// ---------------------------------------------------------------------------
// Opening and the slot list

bool TDataDirectoryLocks::CreateLockFile() {
  // Made exclusively: when another process makes the file at the same
  // moment, ours fails and its list stands. Replacing it would hand out
  // its slots a second time.
  try {
    LockFile.CreateNewFile();
  } catch (const EBriselEngineError&) {
    return false;
  }
  try {
    Stamp = 0;
    std::vector<std::string> names;
    Directory.GetTableNames(names);
    for (const std::string& name : names) {
      const std::string_view kept = CutName(name);
      // A case-sensitive file system may list "Box" and "BOX": one table here.
      if (kept.empty() || SlotCount() >= MaxSlots || FindSlot(kept)) continue;
      AddSlot(std::string(kept));
    }
    WriteSlotList();
    LockFile.Close();
    return true;
  } catch (...) {
    Slots.clear();
    Stamp = 0;
    // A list half written must not stay behind for others to read; a file
    // someone opened meanwhile stays (empty, it reads as a list without
    // slots).
    try {
      LockFile.Close();
      LockFile.DeleteFile();
    } catch (...) {}
    return false;
  }
}

namespace {

bool IsDamage(std::uint16_t code) { return code == BRISEL_HEADERCORRUPT || code == BRISEL_FILECORRUPT; }

}  // namespace

void TDataDirectoryLocks::Open() {
  LockFile.SetFileName(Directory.GetPath() + Owner.LockFileName());
  LockFile.SetInMemory(Directory.IsMemory());
  LockFile.SetHidden(true);
  LockFile.SetExclusive(false);
  Disabled = false;
  // The lock file is the directory's, shared by every session that opens
  // it: the in-memory database's is charged to no session's memory budget
  // (one that made it would hold it for all the others).
  const TMemoryBudgetScope shared(nullptr);
  const bool filled = !LockFile.Exists() && CreateLockFile();
  for (int attempt = 0; attempt < OpenAttempts && LockFile.Exists(); ++attempt) {
    if (attempt > 0) Sleep(OpenRetryWait);
    try {
      if (!LockFile.IsOpen()) {
        LockFile.SetReadOnly(false);
        LockFile.Open();
      }
      // Read-only media, or no right to write the file: a list that cannot
      // be written and locks that could not exclude one another (a file
      // open for reading only takes shared locks).
      Disabled = LockFile.ReadOnly();
      if (filled) break;
      ReadLockDirectory();
      try {
        ReadSlotList();
      } catch (...) {
        try {
          ReadUnlockDirectory();
        } catch (...) {}
        throw;
      }
      ReadUnlockDirectory();
      break;
    } catch (const EBriselEngineError& e) {
      // A damaged list stays damaged; anything else may be a process that
      // holds the file exclusively while it makes it.
      if (IsDamage(static_cast<std::uint16_t>(e.ErrorCode))) throw;
    } catch (...) {}
  }
  if (!LockFile.IsOpen()) {
    Disabled = true;
    return;
  }
  if (!Directory.IsMemory()) ClaimFolder();
}

void TDataDirectoryLocks::ClaimFolder() {
  const bool server = Owner.Settings().ServerMode;
  // Marked before looking: of a server and a workstation that open the
  // folder at the same moment, the later to look finds the other's mark.
  // Taken also on a file this process may only read (a shared lock then):
  // a reader must not be served a server's half-done writes either.
  const TLockRange own = HolderBand(server);
  TLockRange mark{};
  if (!TryLockWithRetries(
          DirectoryLockRetryCount, DirectoryLockWaitTime,
          [&] {
            // Holders of one kind draw apart, as readers of a band do.
            mark = {RandomByteOffset(own.Offset, DrawReadByte()), 1};
            return LockFile.LockRange(true, mark.Offset, mark.Length);
          },
          [] {}))
    Raise(BRISEL_LOCKREADLOCK);
  Held.push_back(mark);
  if (!HeldInOtherLockFile(HolderBand(!server))) return;
  if (LockFile.LockRange(false, mark.Offset, mark.Length)) Held.pop_back();
  Raise(server ? BRISEL_DATABASEINUSE : BRISEL_DATABASESERVED);
}

bool TDataDirectoryLocks::HeldInOtherLockFile(const TLockRange& band) const {
  const std::string folder = Directory.GetPath();
  const std::string& ownName = Owner.LockFileName();
  std::vector<std::string> names;
  // Both kinds' names end so: "brisel.lck" a server's, "cartavelo.lck" the
  // program's.
  if (!OsFindFiles(names, folder + "*.lck", true)) return false;
  for (const std::string& name : names) {
    if (CompareShortText(name, ownName) == 0) continue;
    // Opened only to ask the system about its locks; one this process may
    // not write is asked through a read-only handle, which sees the other
    // kind's marks as long as that kind may write it.
    TOsHandle handle = OsOpenFile(folder + name, {});
    if (handle == InvalidOsHandle && errno == EACCES) handle = OsOpenFile(folder + name, {.ReadOnly = true});
    if (handle == InvalidOsHandle) continue;
    const bool held = !OsRangeLockable(handle, band.Offset, band.Length) && errno == EAGAIN;
    OsCloseFile(handle);
    if (held) return true;
  }
  return false;
}

void TDataDirectoryLocks::ReadSlotList() {
  if (Disabled) return;
  TFileAccess access(LockFile);
  const std::int64_t size = LockFile.GetSize();
  if (size == 0) {
    // Made and never written (its maker stopped): no slots yet. A list that
    // was written never shrinks to nothing.
    if (Stamp != 0 || !Slots.empty()) RaiseCorrupt(BRISEL_HEADERCORRUPT);
    return;
  }
  if (size < static_cast<std::int64_t>(ListHeaderSize)) RaiseCorrupt(BRISEL_HEADERCORRUPT);
  std::uint8_t header[ListHeaderSize];
  LockFile.ReadAt(0, header, StampSize, false);
  const std::int32_t stamp = LoadInt32(header);
  if (stamp == Stamp) return;

  // The list's own length must be possible and agree with the file's.
  LockFile.ReadAt(StampSize, header + StampSize, 4, false);
  const std::int32_t length = LoadInt32(header + StampSize);
  constexpr std::int64_t longest = 4 + MaxSlots * (1 + static_cast<std::int64_t>(MaxEntryName));
  if (length < 4 || length > longest || static_cast<std::int64_t>(StampSize) + length != size)
    RaiseCorrupt(BRISEL_HEADERCORRUPT);
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(length - 4));
  if (!entries.empty()) LockFile.ReadAt(ListHeaderSize, entries.data(), length - 4, false);

  // Each entry by its own length byte, inside the list, and the slots this
  // process knows must be where they were: slots only ever get added.
  std::vector<std::string> added;
  std::int32_t slot = 0;
  for (std::size_t at = 0; at < entries.size();) {
    const std::size_t nameLength = entries[at];
    if (nameLength == 0 || nameLength > entries.size() - at - 1 || ++slot > MaxSlots) RaiseCorrupt(BRISEL_FILECORRUPT);
    const std::string_view name(reinterpret_cast<const char*>(entries.data()) + at + 1, nameLength);
    if (slot <= SlotCount()) {
      if (CompareShortText(Slots[static_cast<std::size_t>(slot - 1)]->TableName(), name) != 0)
        RaiseCorrupt(BRISEL_FILECORRUPT);
    } else {
      added.emplace_back(name);
    }
    at += 1 + nameLength;
  }
  if (slot < SlotCount()) RaiseCorrupt(BRISEL_FILECORRUPT);

  for (std::string& name : added) AddSlot(std::move(name));
  Stamp = stamp;
}

void TDataDirectoryLocks::WriteSlotList() {
  if (Disabled) return;
  TFileAccess access(LockFile);
  std::size_t length = 4;
  for (const auto& slot : Slots) length += slot->TableName().size() + 1;
  std::vector<std::uint8_t> bytes(StampSize + length);
  const std::int32_t stamp = NextCounterValue(Stamp);
  StoreInt32(bytes.data(), stamp);
  StoreInt32(bytes.data() + StampSize, static_cast<std::int32_t>(length));
  std::size_t at = ListHeaderSize;
  for (const auto& slot : Slots) {
    const std::string& name = slot->TableName();
    bytes[at++] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += name.size();
  }
  LockFile.WriteAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  LockFile.Flush();
  Stamp = stamp;
}

TDataTableLocks* TDataDirectoryLocks::FindSlot(std::string_view tableName) const {
  for (const auto& slot : Slots)
    if (CompareShortText(slot->TableName(), tableName) == 0) return slot.get();
  return nullptr;
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view tableName) {
  const std::string_view name = CutName(tableName);
  if (name.empty()) throw std::invalid_argument("a table slot needs a table name");
  WriteLockDirectory();
  TDataTableLocks* found = nullptr;
  try {
    ReadSlotList();
    found = FindSlot(name);
    if (!found) {
      if (SlotCount() >= MaxSlots) Raise(BRISEL_DATABASEFULL);
      AddSlot(std::string(name));
      try {
        WriteSlotList();
      } catch (...) {
        Slots.pop_back();
        throw;
      }
      found = Slots.back().get();
    }
  } catch (...) {
    try {
      WriteUnlockDirectory();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  WriteUnlockDirectory();
  return *found;
}

}  // namespace brisel
