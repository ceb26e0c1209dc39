/*
 * Holds the main window's commands as one constant table and the small adapters that its handlers
 * share. A handler receives the window and either calls one of its methods directly or goes
 * through Open, OpenList, OpenLocations or OpenReport. These wrap a form in a function for
 * OpenFormCommand, which supplies the dialogs object and takes back a bool: true when the box grid
 * has to fill again after the form. No state is kept here apart from the table itself, which is
 * built on first use and not changed afterwards.
 */
#include "app/ui/main/MainActions.h"

#include <QApplication>

#include "app/output/transfer/EICommon.h"
#include "app/ui/app/AboutBox.h"
#include "app/ui/folders/FolderDialogs.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/labels/PrintLabels.h"
#include "app/ui/lists/ListDialogs.h"
#include "app/ui/main/MainWindow.h"
#include "app/ui/report/forms/ReportSelect.h"
#include "app/ui/transfer/TransferForms.h"

namespace cartavelo {

namespace {

using R = TNeededRight;
using TList = TReferenceListKind;

// A form that changes nothing the box grid shows.
void Open(TfrmMain& window, void (*open)(TFormDialogs&)) {
  // The pointer is captured by value, so the function object does not depend on this call's
  // arguments. A form that can alter what the grid shows must not be opened through here, since
  // the fixed false would leave old rows standing.
  window.OpenFormCommand([open](TFormDialogs& dialogs) {
    open(dialogs);
    return false;
  });
}
void OpenList(TfrmMain& window, TList kind) {
  // The list's own answer is passed on, so the grid fills again only if OpenReferenceList asks for
  // it.
  window.OpenFormCommand([kind](TFormDialogs& dialogs) { return OpenReferenceList(dialogs, kind); });
}
// The box locations show in the grid: it fills again whatever the list did.
void OpenLocations(TfrmMain& window) {
  // The result of OpenReferenceList is dropped on purpose here, unlike in OpenList: the fixed true
  // takes its place.
  window.OpenFormCommand([](TFormDialogs& dialogs) {
    OpenReferenceList(dialogs, TList::BoxLocations);
    return true;
  });
}
void OpenReport(TfrmMain& window, void (*open)(TFormDialogs&, std::string_view), const char* key) {
  // Only the key's pointer is captured, not its text, and it becomes a string_view when the form
  // opens. The characters must still exist by then, which holds for the string literals that the
  // table passes.
  window.OpenFormCommand([open, key](TFormDialogs& dialogs) {
    open(dialogs, key);
    return false;
  });
}
// Brings the wizard, which also needs the data context and the plug-in folder, to the one-argument
// shape that Open accepts. The folder is looked up each time the command runs.
void OpenExport(TFormDialogs& dialogs) { OpenExportWizard(dialogs, dialogs.Context(), TransferPluginFolder()); }

}  // namespace

void ShowAbout(TFormDialogs& dialogs) {
  // The box lives on the stack, which works because RunModal returns only after it has closed.
  // ShowBuild is set before that, so the build line is there from the start.
  TAboutBox about(QApplication::activeWindow());
  about.ShowBuild = true;
  dialogs.RunModal(about);
}

// The static vector is built on the first call and lasts until the program ends, so callers may
// keep the reference, or pointers to its entries. They get it as const, because every user of the
// table shares this one copy.
const std::vector<TMainCommand>& MainCommands() {
  // The fields go by position, and the two bools are easy to swap: SeparatorBefore comes first,
  // then InPopup. For spdUndo, "R::Change, true, true" means update access, a separator before it
  // and a place in the context menu; spdDelete has "false, true" and so no separator. Handlers
  // must be lambdas without captures, as only those convert to the plain function pointer in
  // TMainCommand. Names are also used as keys elsewhere: AskForBackup runs "mnuFileBackup" by its
  // name, so a renamed entry must be renamed there too.
  static const std::vector<TMainCommand> commands = {
      {"spdNewBox", "&File", "&New Storage Box...", "&New",
       "New Storage Box| Click to create a new storage box for file folders", R::Change, false, true,
       [](TfrmMain& w) { w.spdRecClick(true); }},
      {"spdEditBox", "&File", "E&dit Storage Box...", "Edi&t",
       "Edit Storage Box| Click to view/edit the contents of the selected storage box", R::View, false, true,
       [](TfrmMain& w) { w.spdRecClick(false); }},
      {"spdFind", "&File", "Search for &Folders...", "&Search",
       "Find Folder| Click to search for a specific folder or folders", R::View, false, true,
       [](TfrmMain& w) { Open(w, ShowFolderSearch); }},
      {"spdPrint", "&File", "&Print Storage Box List...", "&Print",
       "Print Storage Box List| Click to print a list of the displayed storage boxes", R::View, false, true,
       [](TfrmMain& w) { w.spdPrintClick(); }},
      {"spdUndo", "&File", "&Undo Delete...", "&UnDo", "Undo Delete| Click to restore a storage box you have deleted",
       R::Change, true, true, [](TfrmMain& w) { w.spdUndoClick(); }},
      {"spdDelete", "&File", "&Delete Storage Box", "&Delete",
       "Delete Storage Box| Click to delete the selected storage boxes", R::Change, false, true,
       [](TfrmMain& w) { w.spdDeleteClick(); }},
      {"spdDestroy", "&File", "Destro&y Storage Box...", "Destro&y",
       "Destroy Storage Box| Click to mark the selected storage boxes as destroyed", R::Change, false, true,
       [](TfrmMain& w) { w.spdDestroyClick(); }},
      {"spdCheckOut", "&File", "Check Out Storage Box...", "C&k Out",
       "Check Out Storage Boxes| Click to check out the selected storage boxes", R::Change, true, true,
       [](TfrmMain& w) { w.spdCheckOutInClick(false); }},
      {"spdCheckIn", "&File", "Check In Storage Box...", "Ck &In",
       "Check In Storage Boxes| Click to check in the selected storage boxes", R::Change, false, true,
       [](TfrmMain& w) { w.spdCheckOutInClick(true); }},
      {"mnuFileBackup", "&File", "&Backup Database...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.mnuFileBackupClick(); }},
      {"mnuFileRestore", "&File", "&Restore from Backup...", "", "", R::Change, false, false,
       [](TfrmMain& w) {
         // One command serves both modes. Sample data is unpacked again from its own archive after
         // a yes/no question, while real data is restored from a backup file that the user picks.
         // The mode is read at each click, because FileReturnClick can change it while the window
         // lives on.
         if (w.SampleModeOn())
           w.ResetSampleData();
         else
           w.mnuFileRestoreClick();
       }},
      {"mnuFileExport", "&File", "&Export Data...", "", "", R::View, false, false,
       [](TfrmMain& w) { Open(w, OpenExport); }},
      {"mnuFileSetup", "&File", "Prin&t Setup...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.FilePrintSetup(); }},
      {"mnuFileReturn", "&File", "Return to &Welcome Screen...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.FileReturnClick(); }},
      {"mnuFileExit", "&File", "E&xit Cartavelo", "", "", R::View, false, false, [](TfrmMain& w) { w.close(); }},
      {"spdFolderWizard", "&Edit", "New File Folder &Wizard...", "F&older",
       "New Folder Wizard| Click to step through the process of creating a new Folder.", R::Change, false, false,
       [](TfrmMain& w) { Open(w, ShowFolderWizard); }},
      {"mnuEditFileFolders", "&Edit", "&File Folders...", "", "", R::View, false, false,
       [](TfrmMain& w) { Open(w, OpenFolderList); }},
      {"mnuEditFolderLabels", "&Edit", "&Label Names...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenList(w, TList::LabelNames); }},
      {"mnuEditPeriods", "&Edit", "Folder &Periods...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenList(w, TList::Periods); }},
      {"mnuEditBoxLocations", "&Edit", "&Box Locations...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenLocations(w); }},
      {"mnuEditDocTypes", "&Edit", "&Document Types...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenList(w, TList::DocTypes); }},
      {"mnuEditLabelCategories", "&Edit", "Label &Name Categories...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenList(w, TList::LabelCategories); }},
      {"mnuEditDocCategories", "&Edit", "Document &Categories...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenList(w, TList::DocCategories); }},
      {"mnuEditUsers", "&Edit", "Cartavelo &Users...", "", "", R::Change, true, false,
       [](TfrmMain& w) { OpenList(w, TList::Users); }},
      {"mnuEditPreferences", "&Edit", "&Options...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.mnuEditPreferencesClick(); }},
      {"mnuReportBoxContents", "&Reports", "Box &Contents Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportSelect, "StorageBoxContents"); }},
      {"mnuReportBoxDestroy", "&Reports", "Box &Destruction Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportParameter, "StorageBoxDestroy"); }},
      {"mnuReportBoxLocation", "&Reports", "&Box Location Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportSelect, "StorageBoxLocation"); }},
      {"mnuReportBoxHistory", "&Reports", "Box Check Out/In &History Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportSelect, "StorageBoxHistory"); }},
      {"mnuReportFileFolders", "&Reports", "File &Folders Report...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportSelect, "FileFolders"); }},
      {"mnuReportLabelNames", "&Reports", "Label &Names Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, OpenReportSelect, "LabelNames"); }},
      {"mnuReportBoxLabels", "&Reports", "&Storage Box Labels...", "", "", R::View, true, false,
       [](TfrmMain& w) { Open(w, OpenBoxLabels); }},
      {"mnuReportFolderLabels", "&Reports", "Folder &Labels...", "", "", R::View, false, false,
       [](TfrmMain& w) { Open(w, OpenFolderLabels); }},
      {"mnuHelpContents", "&Help", "&Contents...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.HelpCommand(0); }},
      // The help pages have one contents page, which lists every topic.
      {"mnuHelpSearch", "&Help", "Search for &Help On...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.HelpCommand(0); }},
      {"mnuHelpQuick", "&Help", "&Cartavelo Tutorial...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.HelpCommand(352000); }},
      {"mnuHelpTips", "&Help", "Ti&p of the Day...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.mnuHelpTipsClick(); }},
      {"mnuHelpFAQ", "&Help", "&Frequently Asked Questions...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.mnuHelpFAQClick(); }},
      {"mnuHelpSupport", "&Help", "&Technical Support...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.HelpCommand(1041); }},
      {"spdHelp", "&Help", "", "He&lp", "Cartavelo Help| Click to display help for the Main Screen", R::View, false,
       false, [](TfrmMain& w) { w.HelpCommand(346000); }},
      {"mnuHelpAbout", "&Help", "&About Cartavelo...", "", "", R::View, true, false,
       [](TfrmMain& w) { Open(w, ShowAbout); }},
  };
  // Returned by reference, so no call after the first builds or copies the entries.
  return commands;
}

}  // namespace cartavelo
