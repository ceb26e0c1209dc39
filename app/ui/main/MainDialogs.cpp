#include "app/ui/main/MainDialogs.h"

#include "app/data/DataErrors.h"
#include "app/data/ProgramFiles.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/main/Options.h"
#include "app/ui/main/Tips.h"
#include "app/ui/report/forms/PrintLabels.h"
#include "app/ui/report/forms/ReportSelect.h"

namespace cartavelo {

const TDataContext& TMainDialogs::Context() const {
  if (!BoundContext) throw EDataLayerError("The forms have no data to open on.");
  return *BoundContext;
}

void TMainDialogs::NotAvailable() {
  ShowOkMessage(Ui, "Not available", "This command is not available in this version of Cartavelo.", mkInformation);
}

TModalResult TMainDialogs::StorageBox(TStorageBoxRecClass&) {
  NotAvailable();
  return mrCancel;
}

TModalResult TMainDialogs::DestroyedBox(TStorageBoxRecClass&) {
  NotAvailable();
  return mrCancel;
}

TModalResult TMainDialogs::BoxDestroy(TStorageBoxRecClass&) {
  NotAvailable();
  return mrCancel;
}

TDestroyFoldersAnswer TMainDialogs::DestroyFolders(std::string_view message, std::string_view question,
                                                   bool withCancel) {
  // Until its own form exists the question is asked as a plain message;
  // it has no "do not ask again" box, so asking goes on.
  const std::string text = std::string(message) + "\r\r" + std::string(question);
  const TModalResult result = Ui.ShowMessageDialog(
      "Cartavelo", text, mkConfirmation, static_cast<std::uint16_t>(mbYes | mbNo | (withCancel ? mbCancel : 0)), 0);
  return {result, true};
}

TModalResult TMainDialogs::CheckOutIn(TStorageBoxAuditRecClass&, bool) {
  NotAvailable();
  return mrCancel;
}

TModalResult TMainDialogs::UnDelete(char) {
  NotAvailable();
  return mrCancel;
}

bool TMainDialogs::OpenForm(std::string_view formName, std::string_view reportKey) {
  if (IsReportFormName(formName)) return OpenReportForm(Context(), formName, reportKey);
  if (IsLabelFormName(formName)) return OpenLabelForm(*this, formName);
  NotAvailable();
  return false;
}

TModalResult TMainDialogs::ReferenceRecord(TSQLRecClass&, TReferenceFormFlags&) {
  NotAvailable();
  return mrCancel;
}

TModalResult TMainDialogs::FolderRecord(TFolderRecClass&) {
  NotAvailable();
  return mrCancel;
}

bool TMainDialogs::FolderFilter(TFolderFilterIDs&) {
  NotAvailable();
  return false;
}

TModalResult TMainDialogs::NameSelect(int, std::vector<TNameSelectEntry>&) {
  NotAvailable();
  return mrCancel;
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
