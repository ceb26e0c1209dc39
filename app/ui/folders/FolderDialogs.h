// The folder forms' openers: each runs its form modally over the factory's
// data.
#pragma once

#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

// The folder form on a loaded and locked folder.
TModalResult OpenFolderForm(TFormDialogs& dialogs, TFolderRecClass& folder);

void ShowFolderSearch(TFormDialogs& dialogs);
// Create Multiple Folders: true when it ended with OK (the folder list fills
// again).
bool ShowBatchFolders(TFormDialogs& dialogs);
void ShowFolderWizard(TFormDialogs& dialogs);

}  // namespace cartavelo
