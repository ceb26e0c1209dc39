// The dialog factory's entries for the list windows and the reference
// record forms.
#include "app/ui/lists/ListDialogs.h"

#include <QApplication>

#include "app/ui/lists/Folders.h"
#include "app/ui/lists/ReferenceLists.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/records/ReferenceRec.h"

namespace cartavelo {

TModalResult TMainDialogs::ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) {
  std::unique_ptr<TfrmReferenceRec> form = MakeReferenceRecordForm(*this, record, flags, QApplication::activeWindow());
  if (!form) {
    NotAvailable();
    return mrCancel;
  }
  const bool saved = RunModal(*form) == QDialog::Accepted;
  ReadFlags(*form, flags);
  return saved ? mrOk : mrCancel;
}

std::optional<bool> OpenListForm(TMainDialogs& dialogs, std::string_view formName) {
  if (formName == "TfrmFolders") {
    TfrmFolders folders(dialogs, dialogs.Context(), QApplication::activeWindow());
    dialogs.RunModal(folders);
    return false;
  }
  std::unique_ptr<TfrmReferenceList> list =
      MakeReferenceList(formName, dialogs, dialogs.Context(), QApplication::activeWindow());
  if (!list) return std::nullopt;
  dialogs.RunModal(*list);
  if (const auto* types = dynamic_cast<const TfrmDocTypes*>(list.get())) return types->BoxesChanged;
  return false;
}

}  // namespace cartavelo
