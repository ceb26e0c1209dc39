/*
 * Runs the forms behind the main window's commands on a data context and interface settings bound
 * from outside. A method builds its form, shows it through RunModal and turns the form's final
 * state into a plain answer, so callers handle no form class.
 */
#include "app/ui/main/MainDialogs.h"

#include "app/data/DataErrors.h"
#include "app/data/ProgramFiles.h"
#include "app/output/transfer/EICommon.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/folders/FolderDialogs.h"
#include "app/ui/main/Options.h"
#include "app/ui/main/Tips.h"
#include "app/ui/transfer/TransferForms.h"

namespace cartavelo {

const TDataContext& TMainDialogs::Context() const {
  if (!BoundContext) throw EDataLayerError("The forms have no data to open on.");
  return *BoundContext;
}

const TInterfaceSettings& TMainDialogs::Settings() const {
  // One shared default object stands in while no settings are bound, so the returned reference
  // stays valid after the call.
  static const TInterfaceSettings defaults;
  return BoundSettings != nullptr ? *BoundSettings : defaults;
}

int TMainDialogs::RunModal(QDialog& form) { return form.exec(); }

void TMainDialogs::NotAvailable() {
  ShowOkMessage(Ui, "Not available", "This command is not available in this version of Cartavelo.", mkInformation);
}

bool TMainDialogs::BatchFolders() { return ShowBatchFolders(*this); }

bool TMainDialogs::ImportWizard() { return OpenImportWizard(*this, Context(), TransferPluginFolder()); }

bool TMainDialogs::CanPrint() { return !Ui.PrinterFacts().Missing; }

bool TMainDialogs::Tips(const TDataContext& context) {
  TfrmTips tips(context, ProgramFolder());
  // The form's result code is not used: however it was closed, the answer is its show-at-startup
  // choice.
  RunModal(tips);
  return tips.ShowAtStartup();
}

bool TMainDialogs::Options(const TDataContext& context, TInterfaceSettings& settings) {
  TfrmOutline options(context);
  options.SetToolBarStyle(settings.ToolBarStyle);
  options.SetButtonBorders(settings.ButtonBorders);
  options.SetBackupPromptSetting(settings.BackupPromptSetting);
  // The form was filled with copies of the three settings. They are written back only after
  // Accepted, so a cancelled dialog leaves the caller's settings as they were.
  if (RunModal(options) != QDialog::Accepted) return false;
  settings.ToolBarStyle = options.GetToolBarStyle();
  settings.ButtonBorders = options.GetButtonBorders();
  settings.BackupPromptSetting = options.GetBackupPromptSetting();
  return true;
}

}  // namespace cartavelo
