// The open table's side of a transaction (the directory's side and the
// commit order are described in DirectoryTransactions.cpp). A mirror of a
// served table has no slot and no open file: what is done here for the
// files leaves it as it was, and only its locks' bookkeeping moves.
#include <exception>
#include <stdexcept>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

void TDataTable::JoinTransaction() {
  if (IsReadOnly || InTrans) return;
  if (IsExclusive) FlushBuffers();
  if (Slot != nullptr) {
    // An unrestricted transaction holds every slot's byte already, and
    // settled the journal when it took them.
    if (Owner.RestrictedTransaction()) {
      if (Slot->TransLock()) {
        try {
          // Waiting for the byte may have been waiting for a committer
          // that died: nothing is read before its commit is put back. The
          // byte does not keep that rollback out, so it stays held.
          Owner.SettleInterruptedCommit(this, Owner.SettleWaitFor(BRISEL_TRANSLOCK), {}, {});
          ReloadIfChanged();
        } catch (...) {
          try {
            Slot->TransUnlock();
          } catch (const EBriselEngineError&) {
            // The first failure is the one to report.
          }
          throw;
        }
      }
    } else {
      ReloadIfChanged();
    }
  }
  if (Data->IsOpen()) FirstAppendedRecord = GetPhysicalRecordCount() + 1;
  RecordBytesTaken = 0;
  NextCoverTry = RecordCoverThreshold;
  InTrans = true;
}

void TDataTable::BeginSavepoint() {
  // A table that keeps no before-images is emptied by its filler instead.
  if (IsReadOnly || !InTrans || !UndoesChanges) return;
  if (Changing) throw std::logic_error("a savepoint cannot begin during a change on table " + GetDisplayName());
  const TOpenFiles files = OpenTableFiles();
  try {
    for (TTableFile* file : files) file->BeginSavepoint();
  } catch (...) {
    for (TTableFile* file : files) file->ReleaseSavepoint();
    throw;
  }
}

void TDataTable::ReleaseSavepoint() {
  for (TTableFile* file : OpenTableFiles()) file->ReleaseSavepoint();
}

void TDataTable::RollBackToSavepoint() {
  // In a transaction a change writes nothing, so its undo only restores
  // caches.
  UndoChange();
  std::exception_ptr failure;
  for (TTableFile* file : OpenTableFiles()) {
    try {
      file->RollBackToSavepoint();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitTransaction(bool forceFlush, bool end) {
  if (IsReadOnly || !InTrans) return;
  // A table in a transaction writes nothing: leave it to write.
  InTrans = false;
  try {
    // The data header goes first, its change counter moved: a reader that
    // finds the counter as it last read it may skip the look for a dead
    // commit (TDataTable::ReadLock), so no other byte of the table may
    // change before the counter does. The flush writes it again at its
    // end, with whatever the blocks' writing changed in it.
    if (HasCachedWrites()) Data->WriteHeader(true);
    FlushBuffers({.Trim = end, .OsFlush = forceFlush});
  } catch (...) {
    if (!end) InTrans = true;
    throw;
  }
  if (!end) InTrans = true;
  UnlockAll(true);
  HoldAppendedRecordLocks();
  // A transaction that goes on appends from the records it committed.
  if (InTrans && Data->IsOpen()) FirstAppendedRecord = GetPhysicalRecordCount() + 1;
}

bool TDataTable::HasCachedWrites() {
  if (!Data->IsOpen()) return false;
  auto pending = [](TTableFile& file) { return file.HeaderModified() || file.HasDirtyBlocks(); };
  return pending(*Data) || Data->DefinitionsModified() ||
         (Index->IsOpen() && (pending(*Index) || Index->DefinitionsModified())) || (BlobFileInUse() && pending(*Blob));
}

void TDataTable::LeaveTransaction() {
  if (IsReadOnly || !InTrans) return;
  InTrans = false;
  DiscardBuffers({.Trim = true, .ReloadHeaders = true});
  UnlockAll(true);
  HoldAppendedRecordLocks();
  if (Owner.RestrictedTransaction() && Slot != nullptr) Slot->TransUnlock();
}

void TDataTable::AbandonTransaction() {
  InTrans = false;
  if (IsReadOnly) return;
  DiscardBuffers({.Trim = true, .ReloadHeaders = true});
  UnlockAll(true);
  HoldAppendedRecordLocks();
}

}  // namespace brisel
