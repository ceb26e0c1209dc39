// The dialog factory's folder forms: the folder form, Create Multiple
// Folders, the new-folder wizard and the folder search.
#include "app/ui/folders/FolderDialogs.h"

#include "app/data/TFolder.h"
#include "app/ui/folders/BatchFolders.h"
#include "app/ui/folders/FolderRec.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/folders/FolderWizard.h"
#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

TModalResult OpenFolderForm(TFormDialogs& dialogs, TFolderRecClass& folder) {
  TfrmFolderRec form(dialogs);
  form.SetFolder(folder);
  const int result = dialogs.RunModal(form);
  return result == mrOk ? mrOk : mrCancel;
}

void ShowFolderSearch(TFormDialogs& dialogs) {
  TfrmFolderSearch search(dialogs);
  dialogs.RunModal(search);
}

bool ShowBatchFolders(TFormDialogs& dialogs) {
  TfrmBatchFolders batch(dialogs);
  return dialogs.RunModal(batch) == mrOk;
}

void ShowFolderWizard(TFormDialogs& dialogs) {
  TfrmFolderWizard wizard(dialogs.Context());
  dialogs.RunModal(wizard);
}

}  // namespace cartavelo
