/*
 * Uses semaphores on two tables as a gate between backups and running copies. A backup locks the
 * gate first and then probes the slots, while a joining copy holds the gate until its slot is
 * taken, so neither can slip past the other.
 */
#include "app/data/BackupGate.h"

#include "app/data/AppDataMod.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/TLabelName.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

namespace {

constexpr std::int32_t BackupSemaphore = 1;

}  // namespace

TBackupCheck TakeBackupSemaphore(TAppDBDataMod& module) {
  brisel::TBriselTable& preferences = *module.tblPreferences;
  brisel::TBriselTable& labels = *module.tblLabelName;
  const std::int32_t own = WorkstationSlot(module);
  return WithoutLockRetries(*module.AppSession, [&] {
    if (!preferences.LockSemaphore(BackupSemaphore)) return TBackupCheck::SemaphoreHeld;
    for (std::int32_t slot = 1; slot <= SemaphoreSlotCount; ++slot) {
      if (slot == own) continue;
      if (!labels.LockSemaphore(slot)) {
        // Gives the gate back, so that a refused backup does not keep copies from starting.
        preferences.UnlockSemaphore(BackupSemaphore);
        return TBackupCheck::OtherCopies;
      }
      // The lock was only a probe; keeping it would occupy a slot a starting copy may need.
      labels.UnlockSemaphore(slot);
    }
    return TBackupCheck::Taken;
  });
}

void ReleaseBackupSemaphore(TAppDBDataMod& module) {
  if (module.tblPreferences->Active()) module.tblPreferences->UnlockSemaphore(BackupSemaphore);
}

bool JoinBesideBackups(TAppDBDataMod& module) {
  brisel::TBriselTable& preferences = *module.tblPreferences;
  if (!WithoutLockRetries(*module.AppSession, [&] { return preferences.LockSemaphore(BackupSemaphore); })) return false;
  TakeWorkstationSlot(module);
  preferences.UnlockSemaphore(BackupSemaphore);
  return true;
}

void ForgetDeletedRecords(TDeletedDataMod& deleted) {
  for (int i = 0; i < deleted.ComponentCount(); ++i) {
    auto* table = dynamic_cast<brisel::TBriselTable*>(deleted.Components(i));
    if (table == nullptr) continue;
    table->Close();
    // The table is closed for the emptying and then reopened for further use.
    table->EmptyTable();
    table->Open();
  }
}

}  // namespace cartavelo
