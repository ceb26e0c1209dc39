// The dialog factory's folder forms: the folder form, Create Multiple
// Folders, the new-folder wizard and the folder search.
#include "app/ui/folders/FolderDialogs.h"

#include "app/data/TFolder.h"
#include "app/ui/folders/BatchFolders.h"
#include "app/ui/folders/FolderRec.h"
#include "app/ui/folders/FolderSearch.h"
#include "app/ui/folders/FolderWizard.h"
#include "app/ui/main/MainDialogs.h"

namespace cartavelo {

TModalResult TMainDialogs::FolderRecord(TFolderRecClass& folder) {
  TfrmFolderRec form(*this);
  form.SetFolder(folder);
  const int result = RunModal(form);
  return result == mrOk ? mrOk : mrCancel;
}

void ShowFolderSearch(TMainDialogs& dialogs) {
  TfrmFolderSearch search(dialogs);
  dialogs.RunModal(search);
}

bool ShowBatchFolders(TMainDialogs& dialogs) {
  TfrmBatchFolders batch(dialogs);
  return dialogs.RunModal(batch) == mrOk;
}

void ShowFolderWizard(TMainDialogs& dialogs) {
  TfrmFolderWizard wizard(dialogs);
  dialogs.RunModal(wizard);
}

}  // namespace cartavelo
