// The main window: the storage-box grid under the menus and the tool bar,
// and the commands on the boxes. Every command is one row of the actions
// table (MainActions.cpp): its name, captions, handler and the right it
// needs; the handler runs only through RunCommand, which checks that right
// itself, so a command that changes data refuses a user without update
// access whatever state its controls are in.
//
// Its life: made and shown by the start-up; the first show registers the
// user (FirstActivation) and starts the one-shot timer, whose tick
// (TimerTimer) makes sure no backup or restore runs elsewhere, takes this
// workstation's slot and fills the grid. A start refused there (or a user
// who could not be registered) closes the window without the close work:
// no backup question, nothing saved.
//
//   TfrmMain window(module, deleted, ui);
//   window.Splash = std::move(splash);
//   window.show();
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/BackupGate.h"
#include "app/data/UiServices.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/app/Startup.h"

class QAction;
class QMenu;
class QToolBar;
class QToolButton;

namespace cartavelo {
class TfrmOpeningScreen;
}

namespace cartavelo {

class TAppDBDataMod;
class TBoxGrid;
class TDeletedDataMod;
class TFormDialogs;
class TProgramDialogs;
class TPreferenceListClass;
class TStorageBoxRecClass;
class TStorageBoxAuditRecClass;
class TUiServices;
struct TMainCommand;
class TDataContext;

class TfrmMain : public QMainWindow {
 public:
  // dialogs: the forms the commands open; none: every such form is not
  // available yet.
  TfrmMain(TAppDBDataMod& module, TDeletedDataMod& deleted, TUiServices& ui, TProgramDialogs* dialogs = nullptr,
           QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Restores, raises and activates the window.
  void BringToFront();
  // The splash of the start-up, closed when the start-up work ends.
  std::unique_ptr<QWidget> Splash;
  // Runs once, after the window first showed.
  std::function<void()> OnFirstShown;
  // Runs once, when the box grid shows its first rows (their count) after
  // the start-up tick filled it.
  std::function<void(int rows)> OnFirstGridShown;

  TInterfaceSettings Settings;
  // "0" when maximised, else top, left, client width and height.
  std::string StartupState() const;

  // The user registered (rights and caption set) and the timer started;
  // false when registration failed (the window then closes). Runs on the
  // first show; a test calls it itself.
  bool FirstActivation();
  // The start-up timer's tick: refuses to begin while semaphore 1 of the
  // preferences is held elsewhere, else takes this workstation's slot before
  // it lets semaphore 1 go, then fills the grid.
  void TimerTimer();
  QTimer Timer;
  // Work began (the start-up tick passed).
  bool Started = false;
  // The user could not be registered or the start-up tick refused to begin:
  // the close then skips its work.
  bool StartRefused = false;
  // The session ends (a signal asked): the close asks nothing.
  bool EndRequested = false;
  // Ends the run as a signal asks: a modal window of a command is ended
  // first (the return command's opening screen answers Exit), then the
  // window closes without questions.
  void EndRun();
  // The window is being set up again after a return to the welcome screen
  // (no tutorial, tips or printer notice).
  bool Returning = false;

  // The command by its action name; false when it is unknown, disabled by
  // a missing right, or refused.
  bool RunCommand(std::string_view name);
  // The action of a command ("spdNewBox", "mnuFileBackup", ...), or none.
  QAction* Action(std::string_view name) const;
  bool SampleModeOn() const;
  // Whether the user may change data: update access, nothing less.
  bool CanChange() const;

  // Refills the grid and sets the command states; the rows keep the
  // header's sort.
  void RefreshGrid();
  // Enables the box commands for the selected row(s).
  void UpdateBoxCommands();
  // The caption and the menu items that follow sample mode.
  void ApplySampleMode();

  TBoxGrid* Grid = nullptr;
  QToolBar* pnlToolBack = nullptr;
  QMenu* PopupMenu = nullptr;
  // Deleted boxes exist (the undo command is enabled).
  bool UndoAvailable = false;

  // The handlers of the commands.
  void spdRecClick(bool isNew);
  void spdDeleteClick();
  void spdDestroyClick();
  // Whether a box another user holds opens in its form (view-only) or ends
  // the command.
  enum class TBoxHeldElsewhere { View, Refuse };
  // Loads (unless boxId is 0: a new box), locks and unlocks around show the
  // box; OK refreshes the grid onto it, any other answer returns to row. A
  // box deleted meanwhile is reported with missingText.
  void ShowBoxForm(std::int32_t boxId, int row, const std::function<TModalResult(TStorageBoxRecClass&)>& show,
                   const char* missingText, TBoxHeldElsewhere held);
  void spdCheckOutInClick(bool checkIn);
  void spdUndoClick();
  void spdPrintClick();
  // Runs a form's opener; when it answers true, the box grid is filled again
  // and keeps its selection.
  void OpenFormCommand(const std::function<bool(TFormDialogs&)>& open);
  void mnuHelpTipsClick();
  void mnuEditPreferencesClick();
  // A help page by its context, at the hourglass (contents, tutorial,
  // support, the main screen's page).
  void HelpCommand(std::int32_t helpContext);
  // The questions-and-answers page of the product's web site.
  void mnuHelpFAQClick();
  // The printer set-up; on OK the printer chosen is the one in effect.
  void FilePrintSetup();
  // The tool bar in the style and borders of the settings, with the glyphs
  // of the glyph library (the style's own pictures where it has none).
  void LayoutToolBar();
  // The tool bar's context menu: its items ticked from the settings, and
  // an item's click turned into the style and borders.
  QMenu* ToolBarPopup = nullptr;
  void ToolBarPopupPopup();
  void popToolBarClick(std::string_view item);
  // The tool bar item ("popLargeIcons", ...), or none.
  QAction* PopupItem(std::string_view name) const;

  // The printers of the machine and the default one ("" for none).
  struct TPrinterList {
    std::vector<std::string> Names;
    std::string Default;
  };
  // Seams of the platform's printer services; tests answer in their place.
  // Unset: the installed printers; the platform's printer set-up dialog,
  // answering the printer chosen, or nothing on Cancel.
  std::function<TPrinterList()> ListPrinters;
  std::function<std::optional<std::string>(const std::string& current)> PrinterSetupDialog;
  // Opens a web page; unset: the desktop's browser.
  std::function<void(const std::string& url)> OpenWebPage;
  // The printer a print job starts on: the one named CurrentPrinterName
  // exactly, else the default one.
  std::string JobPrinter() const;

  // The window's place: "0" maximised, else top, left, client width and
  // height; one that lies off every screen is brought back onto the
  // primary one, and a value that is no place gives the default place.
  void RestorePlacement(const std::string& startupState);
  // Backup and restore of the database (MainBackup.cpp).
  void mnuFileBackupClick();
  void mnuFileRestoreClick();
  // The sample mode's restore item: the sample archive unpacked over the
  // sample folder, after semaphore 1 was taken and the user agreed.
  void ResetSampleData();
  // Return to the welcome screen: the opening screen again and, for another
  // folder, its database opened in this window. A folder whose database
  // cannot be opened ends the run: the window closes, nothing runs on the
  // closed database.
  void FileReturnClick();
  // The opening screen of the return command; tests answer in its place.
  // Unset: the program's screen, modal.
  std::function<TOpeningAnswer()> ShowOpeningScreen;

  // Whether a backup or restore may run: semaphore 1 of the preferences
  // taken (Taken), held elsewhere, or taken and given back because another
  // copy holds a workstation slot.
  TBackupCheck TakeBackupSemaphore();
  void ReleaseBackupSemaphore();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildToolBarPopup();
  void ApplyRights();
  void ReloadInterfacePreferences();
  TDataContext Context() const;
  // A preference of "Initialization"; none when missing or empty.
  std::optional<std::string> ReadPreference(std::string_view name) const;
  void WritePreference(std::string_view name, std::string_view value) const;

  TAppDBDataMod& Module;
  TDeletedDataMod& Deleted;
  TUiServices& Ui;
  std::unique_ptr<TProgramDialogs> OwnDialogs;
  TProgramDialogs& Dialogs;
  std::unique_ptr<TPreferenceListClass> InterfacePreferences;
  std::map<std::string, QAction*, std::less<>> Actions;
  std::map<std::string, const TMainCommand*, std::less<>> Commands;
  bool Shown = false;
  bool Closed = false;
  bool Registered = false;
  // The backup question of Return to Welcome Screen and of the close, when
  // the setting asks for it: not again on this folder until the data change
  // (Yes runs the backup, No takes the changes so far as answered for).
  void AskForBackup(const char* heading, const char* text);
  bool BackupAsked = false;
  // The return command's screen while it shows.
  TfrmOpeningScreen* ReturnScreen = nullptr;
  // Modal windows EndRun has ended so far, and how many it ends at most.
  int ModalsEnded = 0;
  static constexpr int MaxModalsEnded = 50;
};

}  // namespace cartavelo
