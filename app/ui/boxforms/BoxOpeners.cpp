/*
 * Opens the box forms as free functions, for callers that hold a TFormDialogs. Each function
 * builds its form on the stack over the active window, sets its inputs, hands it to
 * dialogs.RunModal and reads the outcome from the form before it is destroyed. Inputs therefore go
 * in before RunModal and results come out after it.
 */
#include "app/ui/boxforms/BoxOpeners.h"

#include <QApplication>

#include "app/ui/boxforms/CheckOutIn.h"
#include "app/ui/boxforms/DlgDestroyFolders.h"
#include "app/ui/boxforms/FolderFilter.h"
#include "app/ui/boxforms/SelectName.h"
#include "app/ui/boxforms/StorageBoxDestroy.h"
#include "app/ui/boxforms/StorageBoxRec.h"
#include "app/ui/boxforms/StorageBoxRecDestroyed.h"
#include "app/ui/boxforms/UnDelete.h"

namespace cartavelo {

TModalResult OpenStorageBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmStorageBox form(dialogs, box, QApplication::activeWindow());
  dialogs.RunModal(form);
  // Results other than mrOk, mrNone among them, are folded into mrCancel.
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult OpenDestroyedBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmDestroyedBox form(dialogs, box, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult OpenBoxDestroyForm(TFormDialogs& dialogs, TStorageBoxRecClass& box) {
  TfrmBoxDestroy form(dialogs, box, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TDestroyFoldersAnswer AskDestroyFolders(TFormDialogs& dialogs, std::string_view message, std::string_view question,
                                        bool withCancel) {
  TfrmDestroyFolders ask(dialogs, QApplication::activeWindow());
  ask.SetTexts(message, question);
  ask.ShowCancel(withCancel);
  dialogs.RunModal(ask);
  // Here the button chosen matters, so the result passes through as it is, apart from mrNone,
  // which becomes mrCancel.
  return {ask.ModalResult == mrNone ? mrCancel : ask.ModalResult, ask.AskAgain};
}

TModalResult OpenCheckOutInForm(TFormDialogs& dialogs, TStorageBoxAuditRecClass& checkOut) {
  TfrmCheckOutIn form(dialogs, checkOut, QApplication::activeWindow());
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult OpenUnDeleteForm(TFormDialogs& dialogs, char kind) {
  TfrmUnDelete form(dialogs, QApplication::activeWindow());
  // The form must know its kind before it runs.
  form.SetTable(kind);
  dialogs.RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

bool OpenFolderFilter(TFormDialogs& dialogs, TFolderFilterIDs& ids) {
  TfrmFolderFilter filter(dialogs, QApplication::activeWindow());
  filter.SetPeriodID(ids.PeriodID);
  filter.SetDocTypeID(ids.DocTypeID);
  filter.SetDocCategoryID(ids.DocCategoryID);
  dialogs.RunModal(filter);
  // On any result but mrOk the caller's filter keeps its old IDs, and false tells it to change
  // nothing.
  if (filter.ModalResult != mrOk) return false;
  ids = {filter.GetPeriodID(), filter.GetDocTypeID(), filter.GetDocCategoryID()};
  return true;
}

TModalResult OpenNameSelect(TFormDialogs& dialogs, int mode, std::vector<TNameSelectEntry>& names) {
  TfrmNameSelect select(dialogs, QApplication::activeWindow());
  select.SetMode(mode);
  select.Names = names;
  dialogs.RunModal(select);
  // Mode 0 returns the form's list even when the dialog was cancelled, so callers must check the
  // result before using it.
  if (mode == 0) names = select.Names;
  return select.ModalResult == mrNone ? mrCancel : select.ModalResult;
}

}  // namespace cartavelo
