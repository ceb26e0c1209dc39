/*
 * Runs either wizard as a local object inside RunGuarded, so an exception from making or showing
 * it ends there and the wizard is gone before the caller gets its answer.
 */
#include "app/ui/transfer/TransferForms.h"

#include <QApplication>

#include "app/data/forms/FormSupport.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/transfer/ExportWizard.h"
#include "app/ui/transfer/ImportWizard.h"

namespace cartavelo {

bool OpenExportWizard(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder) {
  RunGuarded(context.Ui, [&] {
    TfrmExport wizard(context, pluginFolder, QApplication::activeWindow());
    dialogs.RunModal(wizard);
  });
  return false;
}

bool OpenImportWizard(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder) {
  // Stays false when the constructor throws, as the assignment below is then not reached.
  bool imported = false;
  RunGuarded(context.Ui, [&] {
    TfrmImport wizard(dialogs, context, pluginFolder, QApplication::activeWindow());
    imported = dialogs.RunModal(wizard) == QDialog::Accepted;
  });
  return imported;
}

}  // namespace cartavelo
