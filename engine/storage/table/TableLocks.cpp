// The open table's locks: the lock-file read and write locks that bracket
// every read and write of its files, the check for other processes'
// changes that follows taking one, and the record, table and semaphore
// locks on the data file.
#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

std::vector<std::int32_t> Members(const TRecordsBitmap& set) {
  std::vector<std::int32_t> numbers;
  // Most tables never lock a record or semaphore: their sets never grew.
  if (set.RecordCount() == 0) return numbers;
  for (std::int32_t n = 0; set.FindNext(n, 1);) numbers.push_back(n);
  return numbers;
}

}  // namespace

template <class TTry, class TBeforeRetry>
bool TDataTable::TryWithSessionRetries(TTry&& tryLock, TBeforeRetry&& beforeRetry) {
  const TDataSession& session = GetSession();
  return TryLockWithRetries(session.LockRetryCount(), session.LockWaitTime(), tryLock, beforeRetry);
}

void TDataTable::EnsureHolds(TRecordsBitmap& set, std::int32_t recordNo) {
  if (recordNo <= set.RecordCount()) return;
  std::int64_t count = std::max<std::int64_t>(set.RecordCount(), InitialLockSetSize);
  while (count < recordNo) count *= 2;
  set.SetRecordCount(static_cast<std::int32_t>(std::min<std::int64_t>(count, MaxRecordsBitmapCount)));
}

bool TDataTable::SlotHoldsLocks() const {
  return Slot != nullptr &&
         (Slot->Flags() & (TableLockFlags::ReadLock | TableLockFlags::WriteLock | TableLockFlags::TransLock)) != 0;
}

// ---------------------------------------------------------------------------
// Lock-file locks and change detection

bool TDataTable::ReadLock(bool afterWaitingWriters) {
  if (Slot == nullptr || IsTableLocked) return false;
  if (!Slot->ReadLock(afterWaitingWriters)) return false;
  // A commit writes the data header, its counter moved, before any other
  // byte of the table, and putting a dead commit back writes it after
  // every other (CommitJournal.h): a counter as this table last read it
  // means no commit, finished or left half done, touched the table since,
  // and nothing is left to settle or reload. One small read.
  if (!DataCounterMoved()) return false;
  SettleUnderReadByte();
  return ReloadIfChanged();
}

bool TDataTable::DataCounterMoved() {
  // A header changed here and not yet written is judged by a full read.
  if (!Data->IsOpen() || Data->HeaderModified()) return true;
  std::array<std::uint8_t, 4> counter{};
  Data->ReadAt(TableHeaderOffsets::ChangeCount, counter.data(), static_cast<std::int32_t>(counter.size()), false);
  return LoadUInt32(counter.data()) != Data->GetChangeCount();
}

void TDataTable::SettleUnderReadByte() {
  // The read byte may have been granted by a committer's death: nothing is
  // read before a commit it left half done is put back.
  Owner.SettleInterruptedCommit(
      this, Owner.SettleWaitFor(BRISEL_READLOCK), [this] { Slot->ReadUnlock(); }, [this] { Slot->ReadLock(); });
}

void TDataTable::ReadUnlock() {
  if (Slot == nullptr || IsTableLocked || ReadHolds > 0) return;
  Slot->ReadUnlock();
}

bool TDataTable::BeginReadHold() {
  if (ReadHolds > 0) {
    ++ReadHolds;
    return false;
  }
  auto readLockHeld = [this] { return Slot != nullptr && (Slot->Flags() & TableLockFlags::ReadLock) != 0; };
  const bool heldBefore = readLockHeld();
  bool changed = false;
  try {
    // Kept for a whole statement or filling: a writer already waiting goes
    // first, or readers taking turns could keep it out for good.
    changed = ReadLock(true);
  } catch (...) {
    // Reloading the headers may fail with the byte held.
    if (!heldBefore && readLockHeld()) Slot->ReadUnlock();
    throw;
  }
  ReadHoldTookLock = !heldBefore && readLockHeld();
  ReadHolds = 1;
  return changed;
}

void TDataTable::EndReadHold() {
  if (ReadHolds == 0 || --ReadHolds > 0) return;
  const bool took = ReadHoldTookLock;
  ReadHoldTookLock = false;
  if (took && Slot != nullptr) Slot->ReadUnlock();
}

bool TDataTable::BeginWriteHold() {
  if (WriteHolds > 0) {
    ++WriteHolds;
    return false;
  }
  auto writeLockHeld = [this] { return Slot != nullptr && (Slot->Flags() & TableLockFlags::WriteLock) != 0; };
  const bool heldBefore = writeLockHeld();
  bool changed = false;
  if (!InTrans) {
    try {
      changed = WriteLock();
    } catch (...) {
      // Reloading the headers may fail with the lock held.
      if (!heldBefore && writeLockHeld()) WriteUnlock();
      throw;
    }
  }
  WriteHoldTookLock = !heldBefore && writeLockHeld();
  WriteHolds = 1;
  return changed;
}

void TDataTable::EndWriteHold() {
  if (WriteHolds == 0 || --WriteHolds > 0) return;
  const bool took = WriteHoldTookLock;
  WriteHoldTookLock = false;
  if (took) WriteUnlock();
}

bool TDataTable::WriteLock() {
  if (Slot == nullptr || IsTableLocked) return false;
  // In a transaction the byte is held since the start and keeps other
  // writers out, so nothing can have changed.
  if (!Slot->WriteLock(!InTrans)) return false;
  // A writer never builds on a commit that a dead process left half done;
  // inside a transaction that was settled when its byte was taken.
  if (!InTrans) {
    Owner.SettleInterruptedCommit(
        this, Owner.SettleWaitFor(BRISEL_WRITELOCK), [this] { Slot->WriteUnlock(false); },
        [this] { Slot->WriteLock(false); });
    // The look for changes reads the whole header: a change's flush under
    // this lock saves it before writing it, and need not read it again.
    if (Data->IsOpen() && !Data->HeaderModified() && ReadLockedDataHeader() &&
        LoadUInt32(LockedDataHeader.data() + TableHeaderOffsets::ChangeCount) == Data->GetChangeCount())
      return false;
  }
  return ReloadIfChanged();
}

bool TDataTable::ReadLockedDataHeader() {
  LockedHeaderKnown = false;
  // A file cut short of a header is left to the counter's own read, which
  // raises what it always raised.
  if (Data->ReadAt(0, LockedDataHeader.data(), TableHeaderSize, true) != TableHeaderSize) return false;
  LockedHeaderStamp = Data->WriteStamp();
  LockedHeaderKnown = true;
  return true;
}

const std::uint8_t* TDataTable::KnownDataHeader() const {
  if (!LockedHeaderKnown || Slot == nullptr || (Slot->Flags() & TableLockFlags::WriteLock) == 0 ||
      Data->WriteStamp() != LockedHeaderStamp)
    return nullptr;
  return LockedDataHeader.data();
}

void TDataTable::WriteUnlock() {
  if (Slot == nullptr || IsTableLocked || WriteHolds > 0) return;
  LockedHeaderKnown = false;
  Slot->WriteUnlock(!InTrans);
}

bool TDataTable::ReloadIfChanged() {
  if (!DataCounterMoved() || !Data->IsOpen() || !Data->HeaderChanged()) return false;
  Data->FreeAllBuffers();
  if (Index->IsOpen()) {
    Index->ReadHeader();
    Index->FreeAllBuffers();
  }
  if (BlobFileInUse()) {
    Blob->ReadHeader();
    Blob->FreeAllBuffers();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Record, table and semaphore locks

bool TDataTable::LockRecord(std::int32_t recordNo) {
  if (IsTableLocked || IsTableUnlockDeferred) return false;
  if (recordNo <= 0 || LockedRecords.IsRecordSet(recordNo)) Raise(BRISEL_RECLOCKFAILED);
  // Room first: a byte once locked is always recorded.
  EnsureHolds(LockedRecords, recordNo);
  // A record whose unlock waits for the transaction's end is held still.
  bool changed = false;
  bool tookByte = false;
  if (!DeferredUnlocks.IsRecordSet(recordNo)) {
    // One the transaction appended, or the next it appends.
    if (InTrans && FirstAppendedRecord > 0 && recordNo >= FirstAppendedRecord &&
        recordNo <= GetPhysicalRecordCount() + 1) {
      EnsureHolds(UnheldRecordLocks, recordNo);
      UnheldRecordLocks.IncludeRecord(recordNo);
    } else if (RecordsCovered()) {
      // The byte is held already (a number beyond the layout's records has
      // none); the look for changes is the same as for a byte taken.
      if (recordNo > LockLayoutFor(Owner.Engine().Settings().LargeFileSupport).MaxRecordCount)
        Raise(BRISEL_RECLOCKFAILED);
      if (!GetSession().StrictChangeDetection()) changed = ReadLock();
    } else {
      changed = TakeRecordLock(recordNo);
      tookByte = true;
    }
  }
  LockedRecords.IncludeRecord(recordNo);
  DeferredUnlocks.ExcludeRecord(recordNo);
  if (tookByte && InTrans && ++RecordBytesTaken >= NextCoverTry && !TryCoverRecords())
    NextCoverTry = RecordBytesTaken > INT32_MAX / 2 ? INT32_MAX : RecordBytesTaken * 2;
  return changed;
}

bool TDataTable::TryCoverRecords() {
  // A mirror of a served table holds no byte here.
  if (Slot == nullptr || !Data->IsOpen()) return false;
  const TLockLayout& layout = LockLayoutFor(Owner.Engine().Settings().LargeFileSupport);
  const auto lastRecord = static_cast<std::int32_t>(layout.MaxRecordCount);
  auto recordBytes = [&](std::int32_t first, std::int32_t last) {
    return TLockRange{layout.DataFileLockTop - last, std::int64_t{last} - first + 1};
  };
  std::vector<TLockRange> cover;
  try {
    // The bytes held: records locked or deferred that took theirs (the two
    // sets never share a record).
    std::vector<std::int32_t> held = Members(LockedRecords);
    const std::vector<std::int32_t> deferred = Members(DeferredUnlocks);
    held.insert(held.end(), deferred.begin(), deferred.end());
    std::erase_if(held, [&](std::int32_t recordNo) { return UnheldRecordLocks.IsRecordSet(recordNo); });
    std::sort(held.begin(), held.end());
    cover.reserve(held.size() * 2 + 1);
    std::int32_t next = 1;
    for (const std::int32_t recordNo : held) {
      if (recordNo > next) cover.push_back(recordBytes(next, recordNo - 1));
      next = recordNo + 1;
    }
    if (next <= lastRecord) cover.push_back(recordBytes(next, lastRecord));
    // The held bytes join the cover last, so that a refusal gives back
    // exactly the ranges taken before it.
    const std::size_t gaps = cover.size();
    for (const std::int32_t recordNo : held) cover.push_back(recordBytes(recordNo, recordNo));
    for (std::size_t taken = 0; taken < gaps; ++taken) {
      if (Data->LockRange(true, cover[taken].Offset, cover[taken].Length)) continue;
      while (taken > 0) {
        --taken;
        // A range that will not be given back stays held until the file
        // closes: more than is needed, never less.
        Data->LockRange(false, cover[taken].Offset, cover[taken].Length);
      }
      return false;
    }
  } catch (const std::bad_alloc&) {
    // Nothing is taken before every list is made.
    return false;
  }
  RecordCover = std::move(cover);
  return true;
}

void TDataTable::ReleaseIdleRecordCover() {
  if (RecordCover.empty() || InTrans || LockedRecords.CountSet() > 0 || DeferredUnlocks.CountSet() > 0) return;
  GiveBackRecordCover();
}

void TDataTable::GiveBackRecordCover() {
  std::vector<TLockRange> kept;
  for (const TLockRange& range : RecordCover)
    if (!Data->LockRange(false, range.Offset, range.Length)) kept.push_back(range);
  RecordCover = std::move(kept);
  if (!RecordCover.empty()) Raise(BRISEL_UNLOCKFAILED);
}

bool TDataTable::TakeRecordLock(std::int32_t recordNo) {
  bool changed = false;
  if (!GetSession().StrictChangeDetection()) changed = ReadLock();
  // The read lock is dropped while waiting, so that a writer holding the
  // record and needing the band can finish.
  bool firstTry = true;
  auto tryLock = [&] {
    if (!firstTry && ReadLock()) changed = true;
    firstTry = false;
    return Data->LockRecord(true, recordNo);
  };
  if (!TryWithSessionRetries(tryLock, [&] { ReadUnlock(); })) Raise(BRISEL_RECLOCKFAILED);
  return changed;
}

void TDataTable::GiveBackRecordLock(std::int32_t recordNo) {
  if (!Data->LockRecord(false, recordNo)) Raise(BRISEL_UNLOCKFAILED);
}

void TDataTable::UnlockRecord(std::int32_t recordNo) {
  DropRecordLock(recordNo);
  ReleaseIdleRecordCover();
}

void TDataTable::DropRecordLock(std::int32_t recordNo) {
  if (IsTableLocked || IsTableUnlockDeferred) return;
  if (recordNo == 0 || (!LockedRecords.IsRecordSet(recordNo) && !DeferredUnlocks.IsRecordSet(recordNo)))
    Raise(BRISEL_UNLOCKFAILED);
  if (InTrans) {
    EnsureHolds(DeferredUnlocks, recordNo);
    DeferredUnlocks.IncludeRecord(recordNo);
    LockedRecords.ExcludeRecord(recordNo);
    return;
  }
  // Under the cover the byte, held or not, is given back with the cover.
  if (UnheldRecordLocks.IsRecordSet(recordNo))
    UnheldRecordLocks.ExcludeRecord(recordNo);
  else if (!RecordsCovered())
    GiveBackRecordLock(recordNo);
  LockedRecords.ExcludeRecord(recordNo);
  DeferredUnlocks.ExcludeRecord(recordNo);
}

void TDataTable::HoldAppendedRecordLocks() {
  FirstAppendedRecord = 0;
  for (std::int32_t recordNo : Members(UnheldRecordLocks)) {
    // Held by an edit, or (a commit that keeps the transaction going) to
    // the transaction's end. A refusal (no other process could have had
    // the record) leaves the lock this table's alone, given back as it
    // was taken.
    const bool held = LockedRecords.IsRecordSet(recordNo) || DeferredUnlocks.IsRecordSet(recordNo);
    // Under the cover its byte is held already.
    if (held && (RecordsCovered() || !Data->LockRecord(true, recordNo))) continue;
    UnheldRecordLocks.ExcludeRecord(recordNo);
  }
}

bool TDataTable::LockTable() {
  if (IsTableLocked || LockedRecords.CountSet() > 0 || DeferredUnlocks.CountSet() > 0) Raise(BRISEL_LOCKED);
  const bool changed = !IsTableUnlockDeferred && TakeTableLock();
  // Taken again inside the transaction, the range still held serves the new
  // lock, and the end of the transaction must not give it back (as a record
  // locked again leaves the deferred ones).
  IsTableLocked = true;
  IsTableUnlockDeferred = false;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!IsTableLocked && !IsTableUnlockDeferred) Raise(BRISEL_UNLOCKFAILED);
  if (InTrans) {
    IsTableUnlockDeferred = true;
    IsTableLocked = false;
    return;
  }
  GiveBackTableLock();
  IsTableLocked = false;
  IsTableUnlockDeferred = false;
}

bool TDataTable::TakeTableLock() {
  if (!TryWithSessionRetries([&] { return Data->LockTable(true); }, [] {})) Raise(BRISEL_LOCKED);
  // A read, write or transaction lock already held has looked, and keeps
  // writers out.
  if (Slot == nullptr || SlotHoldsLocks()) return false;
  // Reads under the table lock take no read byte, so this is their one look
  // for other processes' commits: the byte, taken for a moment, waits for a
  // commit still writing and puts back one that a dead process left half
  // written before anything is read, as it does for every reader.
  bool changed = false;
  try {
    changed = ReadLock();
  } catch (...) {
    if ((Slot->Flags() & TableLockFlags::ReadLock) != 0) Slot->ReadUnlock();
    Data->LockTable(false);
    throw;
  }
  ReadUnlock();
  return changed;
}

void TDataTable::GiveBackTableLock() {
  if (!Data->LockTable(false)) Raise(BRISEL_UNLOCKFAILED);
}

bool TDataTable::LockSemaphore(std::int32_t semaphore) {
  const auto semaphores =
      static_cast<std::int32_t>(LockLayoutFor(Owner.Engine().Settings().LargeFileSupport).MaxSemaphores);
  if (semaphore < 1 || semaphore > semaphores) return false;
  // Room first: a semaphore once locked is always recorded.
  if (LockedSemaphores.RecordCount() < semaphores) LockedSemaphores.SetRecordCount(semaphores);
  if (!TryWithSessionRetries([&] { return Data->LockSemaphore(true, semaphore); }, [] {})) return false;
  LockedSemaphores.IncludeRecord(semaphore);
  return true;
}

bool TDataTable::UnlockSemaphore(std::int32_t semaphore) {
  // The sessions of this process share one OS handle of the data file, so
  // the OS would also give back another session's semaphore: only one this
  // table holds is given back.
  if (!LockedSemaphores.IsRecordSet(semaphore)) return false;
  if (!Data->LockSemaphore(false, semaphore)) return false;
  LockedSemaphores.ExcludeRecord(semaphore);
  return true;
}

void TDataTable::UnlockAll(bool deferredOnly) {
  // Member by member, without listing them first (a transaction that
  // changed a million records holds a million): a drop takes out only the
  // record at hand, and the look for the next starts past it.
  const TRecordsBitmap& set = deferredOnly ? DeferredUnlocks : LockedRecords;
  if (deferredOnly && !InTrans && !IsTableLocked && !IsTableUnlockDeferred && RecordsCovered() &&
      LockedRecords.CountSet() == 0 && UnheldRecordLocks.CountSet() == 0) {
    // Under the cover a dropped lock gives back no byte of its own and
    // touches no other set: the deferred ones go at once, as their drops
    // one by one would leave them.
    DeferredUnlocks.ClearAll();
  } else if (set.RecordCount() > 0) {
    for (std::int32_t recordNo = 0; set.FindNext(recordNo, 1);) DropRecordLock(recordNo);
  }
  if (deferredOnly ? IsTableUnlockDeferred : IsTableLocked) UnlockTable();
  ReleaseIdleRecordCover();
}

void TDataTable::UnlockAllSemaphores() {
  for (std::int32_t semaphore : Members(LockedSemaphores)) UnlockSemaphore(semaphore);
}

}  // namespace brisel
