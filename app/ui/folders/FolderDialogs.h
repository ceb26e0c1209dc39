// The folder forms that the dialog factory opens by class name: each runs
// its form modally and answers whether the storage-box grid is to be filled
// again.
#pragma once

namespace cartavelo {

class TMainDialogs;

bool ShowFolderSearch(TMainDialogs& dialogs);
// Create Multiple Folders: true when it ended with OK (the folder list fills
// again).
bool ShowBatchFolders(TMainDialogs& dialogs);
bool ShowFolderWizard(TMainDialogs& dialogs);

}  // namespace cartavelo
