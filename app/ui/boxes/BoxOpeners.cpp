/*
 * Runs each storage box form modally and turns its result into an answer for the caller. The forms
 * live on the stack, so everything the caller needs is read from them before the opener returns.
 */
#include "app/ui/boxes/BoxOpeners.h"

#include <QApplication>

#include "app/ui/boxes/DlgDestroyFolders.h"
#include "app/ui/boxes/StorageBoxDestroy.h"
#include "app/ui/boxes/StorageBoxRec.h"
#include "app/ui/boxes/StorageBoxRecDestroyed.h"

namespace cartavelo {

TModalResult OpenStorageBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmStorageBox form(dialogs, box, QApplication::activeWindow());
  dialogs.RunModal(form);
  // Anything but mrOk, including a form closed without a button, counts as cancelled.
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult OpenDestroyedBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmDestroyedBox form(dialogs.Context(), box, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult OpenBoxDestroyForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmBoxDestroy form(dialogs.Context(), box, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TDestroyFoldersAnswer AskDestroyFolders(TFormDialogs& dialogs, std::string_view message, std::string_view question,
                                        bool withCancel) {
  TfrmDestroyFolders ask(dialogs.Context(), QApplication::activeWindow());
  ask.SetTexts(message, question);
  ask.ShowCancel(withCancel);
  dialogs.RunModal(ask);
  // Yes and No pass through unchanged; only a dialog closed without a result becomes mrCancel,
  // even when the Cancel button was hidden.
  return {ask.ModalResult == mrNone ? mrCancel : ask.ModalResult, ask.AskAgain};
}

}  // namespace cartavelo
