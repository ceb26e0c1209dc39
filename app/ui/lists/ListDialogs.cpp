/*
 * Runs the reference record form, the reference lists and the folder list as modal windows owned
 * by the application's active window. Each function builds its window as a local object, runs it
 * through the dialogs factory and takes any result out before the window is destroyed on return.
 */
#include "app/ui/lists/ListDialogs.h"

#include <QApplication>

#include "app/ui/forms/FormDialogs.h"
#include "app/ui/lists/Folders.h"
#include "app/ui/lists/ReferenceLists.h"
#include "app/ui/records/ReferenceRec.h"

namespace cartavelo {

TModalResult OpenReferenceRecordForm(TFormDialogs& dialogs, TSQLRecClass& record, TReferenceFormFlags& flags) {
  std::unique_ptr<TfrmReferenceRec> form =
      MakeReferenceRecordForm(dialogs, record, flags, QApplication::activeWindow());
  // With no form for this record the user is told, and flags keep the values the caller passed.
  if (!form) {
    dialogs.NotAvailable();
    return mrCancel;
  }
  const bool saved = dialogs.RunModal(*form) == QDialog::Accepted;
  // The flags are read back after a cancel too.
  ReadFlags(*form, flags);
  return saved ? mrOk : mrCancel;
}

namespace {

// The list descriptors are keyed by their windows' class names.
std::string_view ReferenceListName(TReferenceListKind kind) {
  // Without a default case the compiler can warn when a new kind has no name here.
  switch (kind) {
    case TReferenceListKind::LabelCategories: return "TfrmLabelCategories";
    case TReferenceListKind::DocTypes: return "TfrmDocTypes";
    case TReferenceListKind::DocCategories: return "TfrmDocCategories";
    case TReferenceListKind::BoxLocations: return "TfrmBoxLocations";
    case TReferenceListKind::LabelNames: return "TfrmLabelNames";
    case TReferenceListKind::Periods: return "TfrmPeriods";
    case TReferenceListKind::Users: return "TfrmUsers";
  }
  return "";
}

}  // namespace

bool OpenReferenceList(TFormDialogs& dialogs, TReferenceListKind kind) {
  std::unique_ptr<TfrmReferenceList> list =
      MakeReferenceList(ReferenceListName(kind), dialogs, dialogs.Context(), QApplication::activeWindow());
  dialogs.RunModal(*list);
  // Only the document types list reports changed boxes; every other kind answers false.
  if (const auto* types = dynamic_cast<const TfrmDocTypes*>(list.get())) return types->BoxesChanged;
  return false;
}

void OpenFolderList(TFormDialogs& dialogs) {
  TfrmFolders folders(dialogs, dialogs.Context(), QApplication::activeWindow());
  dialogs.RunModal(folders);
}

}  // namespace cartavelo
