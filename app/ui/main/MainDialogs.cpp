#include "app/ui/main/MainDialogs.h"

#include <QApplication>

#include "app/data/DataErrors.h"
#include "app/data/ProgramFiles.h"
#include "app/output/transfer/EICommon.h"
#include "app/ui/app/AboutBox.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/folders/FolderDialogs.h"
#include "app/ui/lists/ListDialogs.h"
#include "app/ui/main/Options.h"
#include "app/ui/main/Tips.h"
#include "app/ui/report/forms/PrintLabels.h"
#include "app/ui/report/forms/ReportSelect.h"
#include "app/ui/transfer/TransferForms.h"

namespace cartavelo {

const TDataContext& TMainDialogs::Context() const {
  if (!BoundContext) throw EDataLayerError("The forms have no data to open on.");
  return *BoundContext;
}

const TInterfaceSettings& TMainDialogs::Settings() const {
  static const TInterfaceSettings defaults;
  return BoundSettings != nullptr ? *BoundSettings : defaults;
}

int TMainDialogs::RunModal(QDialog& form) { return form.exec(); }

void TMainDialogs::NotAvailable() {
  ShowOkMessage(Ui, "Not available", "This command is not available in this version of Cartavelo.", mkInformation);
}

bool TMainDialogs::OpenForm(std::string_view formName, std::string_view reportKey) {
  if (formName == "TfrmFolderSearch") return ShowFolderSearch(*this);
  if (formName == "TfrmBatchFolders") return ShowBatchFolders(*this);
  if (formName == "TfrmFolderWizard") return ShowFolderWizard(*this);
  if (const std::optional<bool> changed = OpenListForm(*this, formName)) return *changed;
  if (formName == "TfrmExport") return OpenExportWizard(*this, Context(), TransferPluginFolder());
  if (formName == "TfrmImport") return OpenImportWizard(*this, Context(), TransferPluginFolder());
  if (IsReportFormName(formName)) return OpenReportForm(*this, formName, reportKey);
  if (IsLabelFormName(formName)) return OpenLabelForm(*this, formName);
  if (formName == "TAboutBox") {
    TAboutBox about(QApplication::activeWindow());
    about.ShowBuild = true;
    RunModal(about);
    return false;
  }
  NotAvailable();
  return false;
}

bool TMainDialogs::CanPrint() { return !Ui.PrinterFacts().Missing; }

bool TMainDialogs::Tips(const TDataContext& context) {
  TfrmTips tips(context, ProgramFolder());
  RunModal(tips);
  return tips.ShowAtStartup();
}

bool TMainDialogs::Options(const TDataContext& context, TInterfaceSettings& settings) {
  TfrmOutline options(context);
  options.SetToolBarStyle(settings.ToolBarStyle);
  options.SetButtonBorders(settings.ButtonBorders);
  options.SetBackupPromptSetting(settings.BackupPromptSetting);
  if (RunModal(options) != QDialog::Accepted) return false;
  settings.ToolBarStyle = options.GetToolBarStyle();
  settings.ButtonBorders = options.GetButtonBorders();
  settings.BackupPromptSetting = options.GetBackupPromptSetting();
  return true;
}

}  // namespace cartavelo
