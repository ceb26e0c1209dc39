// Who may back up or restore the data folder, and who may start beside one.
// Semaphore 1 of the preferences table is held while a backup or restore
// runs; every running copy holds a workstation slot on the label-name table
// (TakeWorkstationSlot in TLabelName.h). A backup wants the semaphore and no
// slot held but its own; a copy starting wants the semaphore free for the
// moment it takes its slot, so that no backup can count it out in between.
//
//   if (TakeBackupSemaphore(module) != TBackupCheck::Taken) return;
//   ... write or unpack the archive ...
//   ReleaseBackupSemaphore(module);
//
// Nothing here waits: each lock is tried once.
#pragma once

#include <cstdint>

namespace cartavelo {

class TAppDBDataMod;
class TDeletedDataMod;

enum class TBackupCheck : std::uint8_t { Taken, SemaphoreHeld, OtherCopies };

// Takes the semaphore when no other copy holds a workstation slot; answers
// what stood in the way otherwise (and then holds nothing).
TBackupCheck TakeBackupSemaphore(TAppDBDataMod& module);
// Gives the semaphore back; nothing when the preferences table is closed.
void ReleaseBackupSemaphore(TAppDBDataMod& module);

// Takes this copy's workstation slot under the semaphore. False, holding
// nothing, when a backup or restore holds it.
bool JoinBesideBackups(TAppDBDataMod& module);

// Empties every table of the deleted-records module, so that nothing
// deleted before the data was replaced can be restored into it.
void ForgetDeletedRecords(TDeletedDataMod& deleted);

}  // namespace cartavelo
