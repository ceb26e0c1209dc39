// Transactions of a database directory.
//
// A transaction keeps its changes in the tables' caches and writes them at
// commit; a rollback drops the caches and re-reads the headers, so the
// files still hold the state from before. Other processes are kept out by
// the lock file: a restricted transaction holds its tables' transaction
// bytes (taken in ascending slot order), an unrestricted one the whole
// transaction region, so others may read the tables but not write them.
//
// Commit order across processes: transaction bytes (held since the start),
// then the commit journal's lock, then the bands of every table of the
// commit (or the whole write region), held until the journal is emptied.
// So no one reads a table between the first and the last write of a
// commit, and a commit that fails or dies midway is undone from the
// journal (CommitJournal.h).
#include <algorithm>

#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/directory/DirectoryHalf.h"
#include "engine/storage/locks/DataDirectoryLocks.h"

namespace brisel {
namespace {

std::int32_t SlotOrder(const TDataTable* table) {
  return table->TableLocks() != nullptr ? table->TableLocks()->SlotNumber() : 0;
}

}  // namespace

std::vector<TDataTable*> TDataDirectory::TablesOfTransaction() const {
  std::vector<TDataTable*> tables;
  if (Restricted) {
    for (TDataTable* table : TransTables)
      if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  } else {
    for (const auto& table : Tables) tables.push_back(table.get());
  }
  return tables;
}

void TDataDirectory::StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) {
  if (IsReadOnly || InTrans) return;
  Half->StartTransaction(localOnly, tableNames);
}

void TDataDirectory::StartTransactionLocal(const std::vector<std::string>& tableNames) {
  // A commit that a dead process left half done is looked for once the
  // transaction's locks are held (each table's as it joins; the region's
  // below), never before: the wait for them may end with that death.
  if (!tableNames.empty()) {
    Restricted = true;
    std::vector<std::string> names;
    for (const std::string& name : tableNames) names.push_back(TableNameOf(name, false));
    try {
      for (const std::string& name : names)
        if (!TableExists(name, true, false)) OpenTable(name, name, {.PrivateOpen = true, .CheckHeaders = true});
      TransTables.clear();
      for (const auto& table : Tables)
        for (const std::string& name : names)
          if (CompareShortText(table->GetTableName(), name) == 0) TransTables.push_back(table.get());
      std::stable_sort(TransTables.begin(), TransTables.end(),
                       [](const TDataTable* a, const TDataTable* b) { return SlotOrder(a) < SlotOrder(b); });
      for (TDataTable* table : TransTables) table->JoinTransaction();
    } catch (...) {
      for (auto t = TransTables.rbegin(); t != TransTables.rend(); ++t) {
        try {
          (*t)->LeaveTransaction();
        } catch (const EBriselEngineError&) {
          // The first failure is the one to report.
        }
      }
      TransTables.clear();
      CloseTransactionTables();
      Restricted = false;
      throw;
    }
    InTrans = true;
    return;
  }
  Restricted = false;
  Locks->TransLockAll();
  try {
    SettleInterruptedCommit(nullptr, SettleWaitFor(BRISEL_TRANSLOCK), {}, {});
    for (const auto& table : Tables) table->JoinTransaction();
  } catch (...) {
    for (const auto& table : Tables) {
      try {
        table->LeaveTransaction();
      } catch (const EBriselEngineError&) {
        // The first failure is the one to report.
      }
    }
    Locks->TransUnlockAll();
    throw;
  }
  InTrans = true;
}

void TDataDirectory::Commit(const TCommitFlags& flags) {
  if (IsReadOnly || !InTrans) return;
  Half->Commit(flags);
}

void TDataDirectory::CommitLocal(bool forceFlush, bool end) {
  CommitTables(forceFlush, end);
  if (end) {
    InTrans = false;
    CloseTransactionTables();
  }
}

void TDataDirectory::CommitTables(bool forceFlush, bool end) {
  const std::vector<TDataTable*> tables = TablesOfTransaction();
  if (Journal) Journal->Begin();
  std::vector<TDataTableLocks*> bands;
  bool writeRegion = false;
  auto releaseBands = [&] {
    for (TDataTableLocks* slot : bands) slot->WriteUnlock(false);
    bands.clear();
    if (writeRegion) Locks->WriteUnlockAll();
    writeRegion = false;
  };
  try {
    if (Restricted) {
      for (TDataTable* table : tables) {
        TDataTableLocks* slot = table->TableLocks();
        if (slot == nullptr || table->ReadOnly() || (slot->Flags() & TableLockFlags::WriteLock)) continue;
        slot->WriteLock(false);
        bands.push_back(slot);
      }
    } else {
      Locks->WriteLockAll();
      writeRegion = true;
    }
    // Recorded changes reach the disk before the journal is emptied.
    const bool recorded = Journal && Journal->Record(tables);
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) (*t)->CommitTransaction(forceFlush || recorded, end);
    if (recorded) Journal->Finish();
  } catch (...) {
    if (Journal) {
      try {
        Journal->RollBack();
      } catch (const EBriselEngineError&) {
        // The journal stays; the next process to open a table rolls it back.
      }
    }
    try {
      releaseBands();
    } catch (const EBriselEngineError&) {
      // They end with the process at the latest.
    }
    AbandonTransaction(tables);
    throw;
  }
  releaseBands();
  if (end) {
    if (Restricted) {
      for (TDataTable* table : tables)
        if (table->TableLocks() != nullptr && !table->ReadOnly()) table->TableLocks()->TransUnlock();
    } else {
      Locks->TransUnlockAll();
    }
  }
  if (Journal) Journal->End();
}

void TDataDirectory::AbandonTransaction(const std::vector<TDataTable*>& tables) {
  for (TDataTable* table : tables) {
    try {
      table->AbandonTransaction();
      if (Restricted && table->TableLocks() != nullptr && !table->ReadOnly()) table->TableLocks()->TransUnlock();
    } catch (const EBriselEngineError&) {
      // Locks end with the process at the latest; the files are sound.
    }
  }
  try {
    if (!Restricted) Locks->TransUnlockAll();
  } catch (const EBriselEngineError&) {}
  if (Journal) Journal->End();
  InTrans = false;
  CloseTransactionTables();
}

void TDataDirectory::Rollback(bool localOnly) {
  if (IsReadOnly || !InTrans) return;
  Half->Rollback(localOnly);
}

void TDataDirectory::RollbackLocal() {
  if (Restricted) {
    for (auto t = TransTables.rbegin(); t != TransTables.rend(); ++t) (*t)->LeaveTransaction();
  } else {
    for (auto t = Tables.rbegin(); t != Tables.rend(); ++t) (*t)->LeaveTransaction();
    Locks->TransUnlockAll();
  }
  InTrans = false;
  CloseTransactionTables();
}

void TDataDirectory::CommitActiveTransaction() {
  if (InTrans) Commit({.ForceFlush = true});
}

void TDataDirectory::CloseTransactionTables() {
  for (std::size_t i = Tables.size(); i-- > 0;) {
    if (i >= Tables.size() || Tables[i]->OpenCount() > 0) continue;
    CloseTable(*Tables[i], {.DiscardTemporary = true});
  }
  TransTables.clear();
}

}  // namespace brisel
