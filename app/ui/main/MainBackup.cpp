// The backup and restore commands of the main window, the reset of the
// sample data and the return to the welcome screen. The archive work is
// the progress window's (TfrmDBProgress); these commands decide whether it
// may run: semaphore 1 of the preferences taken here without waiting (no
// other copy backs up or restores), and no workstation slot held but this
// copy's own.
#include <QApplication>
#include <QFileInfo>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/BackupGate.h"
#include "app/data/DataFolder.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/TQ3VUser.h"
#include "app/data/UiServices.h"
#include "app/data/forms/DBProgress.h"
#include "app/ui/app/OpeningScreen.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/main/MainWindow.h"
#include "app/ui/models/GridModel.h"

namespace cartavelo {

namespace {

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

// The dialog over backup archives: saving one asks before overwriting,
// opening one wants it to exist.
TFileDialogRequest BackupFileRequest(const char* title, bool open, const std::string& last, TUiServices& ui) {
  TFileDialogRequest request;
  request.DefaultExtension = "zip";
  request.Filter = "Cartavelo Backup (*.zip)|*.zip";
  request.FilterIndex = 1;
  request.Title = title;
  request.HideReadOnly = true;
  request.OverwritePrompt = !open;
  request.FileMustExist = open;
  request.Open = open;
  StartAt(request, last, ui);
  return request;
}

bool SameFolder(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return a == b;
}

}  // namespace

TBackupCheck TfrmMain::TakeBackupSemaphore() { return cartavelo::TakeBackupSemaphore(Module); }

void TfrmMain::ReleaseBackupSemaphore() { cartavelo::ReleaseBackupSemaphore(Module); }

void TfrmMain::mnuFileBackupClick() {
  const TBackupCheck check = TakeBackupSemaphore();
  if (check == TBackupCheck::SemaphoreHeld) {
    ShowOkMessage(Ui, "Database backup unavailable", "Unable to lock database for Backup.  Please try again later.",
                  mkInformation);
    return;
  }
  if (check == TBackupCheck::OtherCopies) {
    ShowOkMessage(Ui, "Database backup unavailable",
                  "Other users are currently accessing Cartavelo and you must have exclusive access to backup the "
                  "database. Please try again later.",
                  mkInformation);
    return;
  }
  TFolderPreference last(Context(), "LastBackup");
  TFileDialogRequest request = BackupFileRequest("Save Cartavelo Backup File As", false, last.Read(), Ui);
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
  if (TakeBackupSemaphore() != TBackupCheck::Taken) {
    ShowOkMessage(Ui, "Database restore unavailable",
                  "Other users are currently accessing Cartavelo and you must have exclusive access to restore the "
                  "database. Please try again later.",
                  mkInformation);
    return;
  }
  TFolderPreference last(Context(), "LastRestore");
  TFileDialogRequest request = BackupFileRequest("Restore Cartavelo from Backup", true, last.Read(), Ui);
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

void TfrmMain::ResetSampleData() {
  // Unpacking replaces the tables under every copy that has them open, and
  // it throws away whatever the user did to the sample data: another copy
  // on the folder refuses it, semaphore 1 keeps new starts out while the
  // user decides, and the user is asked first.
  if (TakeBackupSemaphore() != TBackupCheck::Taken) {
    ShowOkMessage(Ui, "Sample data reset unavailable",
                  "Other users are currently accessing the Cartavelo Sample Data and you must have exclusive access to "
                  "reset it. Please try again later.",
                  mkInformation);
    return;
  }
  if (!AskYesNo(Ui, "Reset Sample Data ?",
                "Resetting the sample data replaces the sample records, with every change made to them, by the "
                "original sample data.\r\rDo you want to reset the sample data now?")) {
    ReleaseBackupSemaphore();
    Ui.SetBusyCursor(false);
    return;
  }
  TBusyCursor busy(Ui);
  bool succeeded = false;
  {
    TfrmDBProgress progress(Context(), this);
    progress.SampleRestoreMode = true;
    progress.show();
    // The unpacking checks for other copies itself, on closed tables.
    ReleaseBackupSemaphore();
    ReleaseWorkstationSlot(Module);
    OpenTables(Module, amClosed);
    try {
      progress.CreateSampleDatabase(
          Module.SampleArchive.empty() ? FindProgramFile("DemoDataPack.zip") : Module.SampleArchive,
          Module.State.DataFolder);
    } catch (...) {
      OpenTables(Module, amShared);
      TakeWorkstationSlot(Module);
      throw;
    }
    OpenTables(Module, amShared);
    TakeWorkstationSlot(Module);
    succeeded = progress.RestoreOK;
  }
  if (!succeeded) return;
  // Nothing deleted before the reset may come back into the fresh data.
  ForgetDeletedRecords(Deleted);
  ReloadInterfacePreferences();
  RefreshGrid();
  Grid->SelectRow(0);
  UpdateBoxCommands();
  Ui.SetBusyCursor(false);
  ShowOkMessage(Ui, "Sample data restore successful", "Your Cartavelo Sample data was successfully restored.",
                mkInformation);
}

void TfrmMain::AskForBackup(const char* heading, const char* text) {
  TApplicationState& state = Module.State;
  const std::uint8_t prompt = Settings.BackupPromptSetting;
  if (prompt != bpAlways && !(prompt == bpWhenDataChanged && state.DataChanged)) return;
  if (state.SampleMode || (BackupAsked && !state.DataChanged)) return;
  BackupAsked = true;
  if (Ui.ShowMessageDialog(heading, text, mkConfirmation, mbYes | mbNo, 0) == mrYes) {
    // A backup that is made clears the changes; one that is not leaves them
    // for the next question.
    RunCommand("mnuFileBackup");
  } else {
    // The user has answered for the changes so far.
    state.DataChanged = false;
  }
}

void TfrmMain::FileReturnClick() {
  TApplicationState& state = Module.State;
  if (state.SampleMode) state.DataChanged = false;
  AskForBackup("Backup Cartavelo data ?",
               "Changes were detected in your information. Would you like to backup your Data now?");

  hide();
  TOpeningAnswer answer;
  if (ShowOpeningScreen) {
    answer = ShowOpeningScreen();
  } else {
    std::string defaultFolder;
    GetAppDataDir(Ui, defaultFolder);
    TfrmOpeningScreen screen(Ui, defaultFolder, this);
    ReturnScreen = &screen;
    Ui.SetBusyCursor(false);
    screen.exec();
    ReturnScreen = nullptr;
    answer = {screen.Choice, screen.ChosenFolder};
  }
  Ui.SetBusyCursor(true);
  if (EndRequested || answer.Choice == TOpeningChoice::Exit) {
    state.ExitRequested = true;
    close();
    return;
  }
  std::string folder;
  if (answer.Choice == TOpeningChoice::DataFolder) {
    state.SampleMode = false;
    folder = answer.Folder;
  } else {
    TFolderPreference sampleFolder(Context(), "SampleDataDir");
    folder = sampleFolder.Read();
    if (folder.empty()) folder = Ui.DocumentsFolder() + "/Cartavelo/SampleData";
    state.SampleMode = true;
  }
  show();
  if (SameFolder(folder, state.DataFolder)) {
    // The open database stays; the caption and the menus follow the mode
    // the user chose all the same.
    ApplySampleMode();
    Ui.SetBusyCursor(false);
    return;
  }

  // From here until the start-up tick nothing of the old folder may show
  // or be acted on.
  Timer.stop();
  Started = false;
  Registered = false;
  // Another folder's data: its backup is a question of its own.
  BackupAsked = false;
  Grid->Refill({});
  UndoAvailable = false;
  UpdateBoxCommands();
  Returning = true;
  state.DataFolder = folder;
  state.ExitRequested = false;
  Module.CloseDatabase();
  Module.OpenDatabase(state.DataFolder, true);
  if (state.ExitRequested || !Module.TablesOpen) {
    // The module has told the user why. The run ends here: the window does
    // not carry on over a closed database.
    Returning = false;
    Ui.SetBusyCursor(false);
    close();
    return;
  }
  repaint();
  while (state.DataFolder.size() > 1 && state.DataFolder.back() == '/') state.DataFolder.pop_back();
  TFolderPreference(Context(), state.SampleMode ? "SampleDataDir" : "AppDataDir")
      .Write(state.DataFolder, state.CurrentUser);
  Timer.setInterval(30);
  if (FirstActivation()) BringToFront();
  Ui.SetBusyCursor(false);
}

}  // namespace cartavelo
