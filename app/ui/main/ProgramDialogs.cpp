/*
 * Answers each request for a form by handing it to that form's opener function, usually with this
 * object as the first argument, and returns the opener's result unchanged. Callers therefore
 * depend on this one class instead of on the separate form headers. Tips and Options differ: they
 * build their form here on the stack, run it with RunModal and read the outcome from its controls
 * before it is destroyed.
 */
#include "app/ui/main/ProgramDialogs.h"

#include "app/data/ProgramFiles.h"
#include "app/output/transfer/EICommon.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/boxes/BoxOpeners.h"
#include "app/ui/checkout/CheckOutIn.h"
#include "app/ui/folders/FolderDialogs.h"
#include "app/ui/folders/FolderFilter.h"
#include "app/ui/labels/SelectName.h"
#include "app/ui/lists/ListDialogs.h"
#include "app/ui/lists/UnDelete.h"
#include "app/ui/main/Options.h"
#include "app/ui/main/Tips.h"
#include "app/ui/report/forms/ReportDialogs.h"
#include "app/ui/transfer/TransferForms.h"

namespace cartavelo {

TModalResult TProgramDialogs::StorageBox(TStorageBoxRecClass& box) { return OpenStorageBoxForm(*this, box); }

TModalResult TProgramDialogs::DestroyedBox(TStorageBoxRecClass& box) { return OpenDestroyedBoxForm(*this, box); }

TModalResult TProgramDialogs::BoxDestroy(TStorageBoxRecClass& box) { return OpenBoxDestroyForm(*this, box); }

TDestroyFoldersAnswer TProgramDialogs::DestroyFolders(std::string_view message, std::string_view question,
                                                      bool withCancel) {
  return AskDestroyFolders(*this, message, question, withCancel);
}

TModalResult TProgramDialogs::CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool) {
  return OpenCheckOutInForm(*this, checkOut);
}

TModalResult TProgramDialogs::UnDelete(char kind) { return OpenUnDeleteForm(*this, kind); }

TModalResult TProgramDialogs::ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) {
  return OpenReferenceRecordForm(*this, record, flags);
}

bool TProgramDialogs::BatchFolders() { return ShowBatchFolders(*this); }

// The wizard is also given the data context and the plug-in folder, both looked up anew on each
// call.
bool TProgramDialogs::ImportWizard() { return OpenImportWizard(*this, Context(), TransferPluginFolder()); }

TModalResult TProgramDialogs::FolderRecord(TFolderRecClass& folder) { return OpenFolderForm(*this, folder); }

bool TProgramDialogs::FolderFilter(TFolderFilterIDs& ids) { return OpenFolderFilter(*this, ids); }

TModalResult TProgramDialogs::NameSelect(int mode, std::vector<TNameSelectEntry>& names) {
  return OpenNameSelect(*this, mode, names);
}

// Printing is output with an empty destination, so a change in OutputList reaches this call too.
void TProgramDialogs::PrintList(std::string_view reportKey, const TListPrintout& printout) {
  OutputList(reportKey, printout, {});
}

void TProgramDialogs::OutputList(std::string_view reportKey, const TListPrintout& printout,
                                 const TReportDestination& destination) {
  OutputListReport(*this, reportKey, printout, destination);
}

void TProgramDialogs::PrintRecord(std::string_view reportKey, std::string_view text, std::int32_t id) {
  PrintRecordReport(*this, reportKey, text, id);
}

void TProgramDialogs::PrintFolderLabels(const std::vector<TFolderLabelEntry>& folders, const TFolderFilterIDs& filter) {
  OpenFolderLabelsOn(*this, folders, filter);
}

// The answer is the form's show-at-startup state once the window has closed, and it is returned
// however the user closed it.
bool TProgramDialogs::Tips(const TDataContext& context) {
  TfrmTips tips(context, ProgramFolder());
  RunModal(tips);
  return tips.ShowAtStartup();
}

// The settings are copied into the dialog before it runs and copied back only on acceptance. The
// question boxes don't pass through here, since the dialog stores them itself when it is accepted.
bool TProgramDialogs::Options(const TDataContext& context, TInterfaceSettings& settings) {
  TfrmOutline options(context);
  options.SetToolBarStyle(settings.ToolBarStyle);
  options.SetButtonBorders(settings.ButtonBorders);
  options.SetBackupPromptSetting(settings.BackupPromptSetting);
  // Any other way out, such as Cancel or Escape, leaves the caller's settings untouched, and false
  // tells it that there is nothing to apply.
  if (RunModal(options) != QDialog::Accepted) return false;
  // Reading the controls after the dialog has closed works because the form lives until this
  // function returns.
  settings.ToolBarStyle = options.GetToolBarStyle();
  settings.ButtonBorders = options.GetButtonBorders();
  settings.BackupPromptSetting = options.GetBackupPromptSetting();
  return true;
}

}  // namespace cartavelo
