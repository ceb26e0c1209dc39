#include "app/ui/main/MainActions.h"

#include "app/ui/main/MainWindow.h"

namespace cartavelo {

namespace {

using R = TNeededRight;

void OpenForm(TfrmMain& window, const char* form) { window.OpenFormCommand(form, "", false); }
void OpenReport(TfrmMain& window, const char* form, const char* key) { window.OpenFormCommand(form, key, false); }

}  // namespace

const std::vector<TMainCommand>& MainCommands() {
  static const std::vector<TMainCommand> commands = {
      {"spdNewBox", "&File", "&New Storage Box...", "&New",
       "New Storage Box| Click to create a new storage box for file folders", R::Change, false, true,
       [](TfrmMain& w) { w.spdRecClick(true); }},
      {"spdEditBox", "&File", "E&dit Storage Box...", "Edi&t",
       "Edit Storage Box| Click to view/edit the contents of the selected storage box", R::View, false, true,
       [](TfrmMain& w) { w.spdRecClick(false); }},
      {"spdFind", "&File", "Search for &Folders...", "&Search",
       "Find Folder| Click to search for a specific folder or folders", R::View, false, true,
       [](TfrmMain& w) { OpenForm(w, "TfrmFolderSearch"); }},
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
         if (w.SampleModeOn())
           w.ResetSampleData();
         else
           w.mnuFileRestoreClick();
       }},
      {"mnuFileExport", "&File", "&Export Data...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmExport"); }},
      {"mnuFileSetup", "&File", "Prin&t Setup...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.FilePrintSetup(); }},
      {"mnuFileReturn", "&File", "Return to &Welcome Screen...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.FileReturnClick(); }},
      {"mnuFileExit", "&File", "E&xit Cartavelo", "", "", R::View, false, false, [](TfrmMain& w) { w.close(); }},
      {"spdFolderWizard", "&Edit", "New File Folder &Wizard...", "F&older",
       "New Folder Wizard| Click to step through the process of creating a new Folder.", R::Change, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmFolderWizard"); }},
      {"mnuEditFileFolders", "&Edit", "&File Folders...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmFolders"); }},
      {"mnuEditFolderLabels", "&Edit", "&Label Names...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmLabelNames"); }},
      {"mnuEditPeriods", "&Edit", "Folder &Periods...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmPeriods"); }},
      {"mnuEditBoxLocations", "&Edit", "&Box Locations...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.OpenFormCommand("TfrmBoxLocations", "", true); }},
      {"mnuEditDocTypes", "&Edit", "&Document Types...", "", "", R::View, false, false,
       [](TfrmMain& w) { w.OpenFormCommand("TfrmDocTypes", "", true); }},
      {"mnuEditLabelCategories", "&Edit", "Label &Name Categories...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmLabelCategories"); }},
      {"mnuEditDocCategories", "&Edit", "Document &Categories...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmDocCategories"); }},
      {"mnuEditUsers", "&Edit", "Cartavelo &Users...", "", "", R::Change, true, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmUsers"); }},
      {"mnuEditPreferences", "&Edit", "&Options...", "", "", R::View, true, false,
       [](TfrmMain& w) { w.mnuEditPreferencesClick(); }},
      {"mnuReportBoxContents", "&Reports", "Box &Contents Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportSelect", "StorageBoxContents"); }},
      {"mnuReportBoxDestroy", "&Reports", "Box &Destruction Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportParameter", "StorageBoxDestroy"); }},
      {"mnuReportBoxLocation", "&Reports", "&Box Location Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportSelect", "StorageBoxLocation"); }},
      {"mnuReportBoxHistory", "&Reports", "Box Check Out/In &History Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportSelect", "StorageBoxHistory"); }},
      {"mnuReportFileFolders", "&Reports", "File &Folders Report...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportSelect", "FileFolders"); }},
      {"mnuReportLabelNames", "&Reports", "Label &Names Report...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenReport(w, "TfrmReportSelect", "LabelNames"); }},
      {"mnuReportBoxLabels", "&Reports", "&Storage Box Labels...", "", "", R::View, true, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmPrintBoxLabels"); }},
      {"mnuReportFolderLabels", "&Reports", "Folder &Labels...", "", "", R::View, false, false,
       [](TfrmMain& w) { OpenForm(w, "TfrmPrintFolderLabels"); }},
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
       [](TfrmMain& w) { OpenForm(w, "TAboutBox"); }},
  };
  return commands;
}

}  // namespace cartavelo
