/*
 * Holds what the form openers share: the bound data and settings, the modal loop and the message
 * for a command that cannot run.
 */
#include "app/ui/forms/FormDialogs.h"

#include <QDialog>

#include "app/data/DataErrors.h"
#include "app/ui/app/AppGlobals.h"

namespace cartavelo {

const TDataContext& TFormDialogs::Context() const {
  if (!BoundContext) throw EDataLayerError("The forms have no data to open on.");
  return *BoundContext;
}

const TInterfaceSettings& TFormDialogs::Settings() const {
  // One object for the whole program run, so the reference handed out stays good.
  static const TInterfaceSettings defaults;
  return BoundSettings != nullptr ? *BoundSettings : defaults;
}

int TFormDialogs::RunModal(QDialog& form) { return form.exec(); }

bool TFormDialogs::CanPrint() { return !Ui.PrinterFacts().Missing; }

void TFormDialogs::NotAvailable() {
  ShowOkMessage(Ui, "Not available", "This command is not available in this version of Cartavelo.", mkInformation);
}

}  // namespace cartavelo
