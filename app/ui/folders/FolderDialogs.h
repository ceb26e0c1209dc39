// The folder forms that the dialog factory opens by class name: each runs
// its form modally and answers whether the storage-box grid is to be filled
// again.
#pragma once

namespace cartavelo {

class TMainDialogs;

bool ShowFolderSearch(TMainDialogs& dialogs);

}  // namespace cartavelo
