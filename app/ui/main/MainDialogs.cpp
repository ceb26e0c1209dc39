#include "app/ui/main/MainDialogs.h"

#include "app/data/DataErrors.h"
#include "app/data/ProgramFiles.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/main/Options.h"
#include "app/ui/main/Tips.h"

namespace cartavelo {

const TDataContext& TMainDialogs::Context() const {
  if (!BoundContext) throw EDataLayerError("The forms have no data to open on.");
  return *BoundContext;
}

void TMainDialogs::NotAvailable() {
  ShowOkMessage(Ui, "Not available", "This command is not available in this version of Cartavelo.", mkInformation);
}

bool TMainDialogs::OpenForm(std::string_view, std::string_view) {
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

void TMainDialogs::PrintList(std::string_view, const TListPrintout&) { NotAvailable(); }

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
