// The backup and restore commands of the main window. The archive work is
// the progress window's (TfrmDBProgress); these commands decide whether it
// may run: semaphore 1 of the preferences taken here without waiting (no
// other copy backs up or restores), and no workstation slot held but this
// copy's own.
#include <QApplication>
#include <QFileInfo>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/TQ3VUser.h"
#include "app/data/UiServices.h"
#include "app/data/forms/DBProgress.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/main/MainWindow.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

namespace {

constexpr std::int32_t BackupSemaphore = 1;

// A preference of the "Folders" section.
class TFolderPreference {
 public:
  TFolderPreference(const TDataContext& context, std::string_view name) : Preference(context) {
    Preference.SetSource(PreferFolders);
    Preference.PreferID = name;
  }
  std::string Read() { return Preference.Load() ? Preference.Value : std::string(); }
  void Write(std::string_view value, std::string_view user) {
    Preference.SetValue(value);
    Preference.Save(user);
  }

 private:
  TPreferenceRecClass Preference;
};

// The dialog starts at the last file's folder and name, else empty in the
// user's documents.
void StartAt(TFileDialogRequest& request, const std::string& last, TUiServices& ui) {
  if (last.empty()) {
    request.InitialFolder = ui.DocumentsFolder();
    return;
  }
  const QFileInfo file(QString::fromStdString(last));
  request.InitialFolder = file.absolutePath().toStdString();
  request.FileName = file.fileName().toStdString();
}

}  // namespace

TfrmMain::TExclusiveCheck TfrmMain::TakeBackupSemaphore() {
  brisel::TBriselTable& preferences = *Module.tblPreferences;
  brisel::TBriselTable& labels = *Module.tblLabelName;
  const std::int32_t own = WorkstationSlot(Module);
  return WithoutLockRetries(*Module.AppSession, [&] {
    if (!preferences.LockSemaphore(BackupSemaphore)) return TExclusiveCheck::SemaphoreHeld;
    for (std::int32_t slot = 1; slot <= SemaphoreSlotCount; ++slot) {
      if (slot == own) continue;
      if (!labels.LockSemaphore(slot)) {
        preferences.UnlockSemaphore(BackupSemaphore);
        return TExclusiveCheck::OtherCopies;
      }
      labels.UnlockSemaphore(slot);
    }
    return TExclusiveCheck::Taken;
  });
}

void TfrmMain::ReleaseBackupSemaphore() {
  if (Module.tblPreferences->Active()) Module.tblPreferences->UnlockSemaphore(BackupSemaphore);
}

void TfrmMain::mnuFileBackupClick() {
  const TExclusiveCheck check = TakeBackupSemaphore();
  if (check == TExclusiveCheck::SemaphoreHeld) {
    ShowOkMessage(Ui, "Database backup unavailable", "Unable to lock database for Backup.  Please try again later.",
                  mkInformation);
    return;
  }
  if (check == TExclusiveCheck::OtherCopies) {
    ShowOkMessage(Ui, "Database backup unavailable",
                  "Other users are currently accessing Cartavelo and you must have exclusive access to backup the "
                  "database. Please try again later.",
                  mkInformation);
    return;
  }
  TFolderPreference last(Context(), "LastBackup");
  TFileDialogRequest request;
  request.DefaultExtension = "zip";
  request.Filter = "Cartavelo Backup (*.zip)|*.zip";
  request.FilterIndex = 1;
  request.Title = "Save Cartavelo Backup File As";
  request.HideReadOnly = true;
  request.OverwritePrompt = true;
  request.Open = false;
  StartAt(request, last.Read(), Ui);
  const bool chosen = Ui.ExecuteFileDialog(request);
  // The archive work takes semaphore 1 itself, on a table of its own; it is
  // handed over here just before.
  ReleaseBackupSemaphore();
  if (!chosen) return;
  TBusyCursor busy(Ui);
  {
    TfrmDBProgress progress(Context(), this);
    progress.BackupMode = true;
    progress.show();
    progress.BackupDatabase(request.FileName);
  }
  last.Write(request.FileName, Module.State.CurrentUser);
}

void TfrmMain::mnuFileRestoreClick() {
  if (TakeBackupSemaphore() != TExclusiveCheck::Taken) {
    ShowOkMessage(Ui, "Database restore unavailable",
                  "Other users are currently accessing Cartavelo and you must have exclusive access to restore the "
                  "database. Please try again later.",
                  mkInformation);
    return;
  }
  TFolderPreference last(Context(), "LastRestore");
  TFileDialogRequest request;
  request.DefaultExtension = "zip";
  request.Filter = "Cartavelo Backup (*.zip)|*.zip";
  request.FilterIndex = 1;
  request.Title = "Restore Cartavelo from Backup";
  request.HideReadOnly = true;
  request.FileMustExist = true;
  request.Open = true;
  StartAt(request, last.Read(), Ui);
  const bool chosen = Ui.ExecuteFileDialog(request);
  ReleaseBackupSemaphore();
  if (!chosen) return;
  bool succeeded = false;
  {
    TBusyCursor busy(Ui);
    TfrmDBProgress progress(Context(), this);
    progress.RestoreMode = true;
    progress.show();
    progress.RestoreDatabase(request.FileName);
    succeeded = progress.RestoreOK;
  }
  last.Write(request.FileName, Module.State.CurrentUser);
  QApplication::processEvents();
  if (!succeeded) return;
  ReloadInterfacePreferences();
  RefreshGrid();
  Grid->SelectRow(0);
  ShowOkMessage(Ui, "Database restore successful", "Your Cartavelo data was successfully restored.", mkInformation);
  if (!RegisterNetworkUser(Context(), Module.State.CurrentUser)) {
    ShowOkMessage(Ui, "Invalid user",
                  "You are no longer included in the list of valid Cartavelo users.  However, you will still be able "
                  "to make changes until you exit Cartavelo.\r\rPlease make sure you edit the Cartavelo Users to add "
                  "your Network User ID as an Update User before exiting Cartavelo.",
                  mkInformation);
  }
  ApplyRights();
}

}  // namespace cartavelo
