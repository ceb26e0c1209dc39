// The openers of the storage box forms: each makes its form over the active
// window, shows it modally through the dialogs' modal loop and answers its
// result. The caller loads and locks the record and frees it afterwards.
//
//   if (OpenStorageBoxForm(dialogs, box) == mrOk) ...   // saved
//
// Main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

// The storage box form (New, Edit) and the view of a destroyed box.
TModalResult OpenStorageBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box);
TModalResult OpenDestroyedBoxForm(TFormDialogs& dialogs, TStorageBoxRecClass& box);
TModalResult OpenBoxDestroyForm(TFormDialogs& dialogs, TStorageBoxRecClass& box);
// The question of destroying against deleting, or of deleting a destroyed
// box's folders; Cancel is offered when withCancel.
TDestroyFoldersAnswer AskDestroyFolders(TFormDialogs& dialogs, std::string_view message, std::string_view question,
                                        bool withCancel);

}  // namespace cartavelo
