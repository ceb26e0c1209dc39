// The folder forms' openers: each runs its form modally over the factory's
// data.
#pragma once

namespace cartavelo {

class TMainDialogs;

void ShowFolderSearch(TMainDialogs& dialogs);
// Create Multiple Folders: true when it ended with OK (the folder list fills
// again).
bool ShowBatchFolders(TMainDialogs& dialogs);
void ShowFolderWizard(TMainDialogs& dialogs);

}  // namespace cartavelo
