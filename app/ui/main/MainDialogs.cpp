#include "app/ui/main/MainDialogs.h"

#include "app/data/DataErrors.h"
#include "app/data/ProgramFiles.h"
#include "app/output/transfer/EICommon.h"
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
  if (IsReportFormName(formName)) return OpenReportForm(Context(), formName, reportKey);
  if (IsLabelFormName(formName)) return OpenLabelForm(*this, formName);
  NotAvailable();
  return false;
}

bool TMainDialogs::Tips(const TDataContext& context) {
  TfrmTips tips(context, ProgramFolder());
  tips.exec();
  return tips.ShowAtStartup();
}

bool TMainDialogs::Options(const TDataContext& context, TInterfaceSettings& settings) {
  TfrmOutline options(context);
  options.SetToolBarStyle(settings.ToolBarStyle);
  options.SetButtonBorders(settings.ButtonBorders);
  options.SetBackupPromptSetting(settings.BackupPromptSetting);
  if (options.exec() != QDialog::Accepted) return false;
  settings.ToolBarStyle = options.GetToolBarStyle();
  settings.ButtonBorders = options.GetButtonBorders();
  settings.BackupPromptSetting = options.GetBackupPromptSetting();
  return true;
}

}  // namespace cartavelo
