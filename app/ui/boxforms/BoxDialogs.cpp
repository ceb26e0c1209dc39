// The dialog factory's methods for the forms of this folder: each makes its
// form over the active window, shows it modally and answers its result.
#include <QApplication>

#include "app/ui/boxforms/CheckOutIn.h"
#include "app/ui/boxforms/DlgDestroyFolders.h"
#include "app/ui/boxforms/FolderFilter.h"
#include "app/ui/boxforms/SelectName.h"
#include "app/ui/boxforms/StorageBoxDestroy.h"
#include "app/ui/boxforms/StorageBoxRec.h"
#include "app/ui/boxforms/StorageBoxRecDestroyed.h"
#include "app/ui/boxforms/UnDelete.h"
#include "app/ui/main/MainDialogs.h"

namespace cartavelo {

// The form lives on the stack, so its result has to be read before the method returns and the form
// is destroyed.
TModalResult TMainDialogs::StorageBox(TStorageBoxRecClass& box) {
  TfrmStorageBox form(*this, box, QApplication::activeWindow());
  RunModal(form);
  // Callers can test for mrOk alone: a form closed with mrNone or another result answers mrCancel.
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

// The form keeps a reference to box, so box must stay alive for the whole modal run.
TModalResult TMainDialogs::DestroyedBox(TStorageBoxRecClass& box) {
  TfrmDestroyedBox form(*this, box, QApplication::activeWindow());
  RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult TMainDialogs::BoxDestroy(TStorageBoxRecClass& box) {
  TfrmBoxDestroy form(*this, box, QApplication::activeWindow());
  RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TDestroyFoldersAnswer TMainDialogs::DestroyFolders(std::string_view message, std::string_view question,
                                                   bool withCancel) {
  TfrmDestroyFolders ask(*this, QApplication::activeWindow());
  ask.SetTexts(message, question);
  ask.ShowCancel(withCancel);
  RunModal(ask);
  // A form closed with no result, mrNone, counts as mrCancel; other results pass unchanged.
  // AskAgain is handed back whatever the result was.
  return {ask.ModalResult == mrNone ? mrCancel : ask.ModalResult, ask.AskAgain};
}

TModalResult TMainDialogs::CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool) {
  // The loan's own dates tell the mode.
  TfrmCheckOutIn form(*this, checkOut, QApplication::activeWindow());
  RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

TModalResult TMainDialogs::UnDelete(char kind) {
  TfrmUnDelete form(*this, QApplication::activeWindow());
  // The kind is set before the modal run, so the form has it by the time it is shown.
  form.SetTable(kind);
  RunModal(form);
  return form.ModalResult == mrOk ? mrOk : mrCancel;
}

bool TMainDialogs::FolderFilter(TFolderFilterIDs& ids) {
  TfrmFolderFilter filter(*this, QApplication::activeWindow());
  // The caller's IDs seed the form, so the dialog opens on the filter now in use.
  filter.SetPeriodID(ids.PeriodID);
  filter.SetDocTypeID(ids.DocTypeID);
  filter.SetDocCategoryID(ids.DocCategoryID);
  RunModal(filter);
  // Leaving here keeps ids as the caller passed them; they are overwritten together, after mrOk.
  if (filter.ModalResult != mrOk) return false;
  ids = {filter.GetPeriodID(), filter.GetDocTypeID(), filter.GetDocCategoryID()};
  return true;
}

TModalResult TMainDialogs::NameSelect(int mode, std::vector<TNameSelectEntry>& names) {
  TfrmNameSelect select(*this, QApplication::activeWindow());
  select.SetMode(mode);
  select.Names = names;
  RunModal(select);
  // The form edits its own copy of the list. Mode 0 copies it back whatever the result, even
  // mrCancel; in other modes the caller's list stays as it was.
  if (mode == 0) names = select.Names;
  return select.ModalResult == mrNone ? mrCancel : select.ModalResult;
}

}  // namespace cartavelo
