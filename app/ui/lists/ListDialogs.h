// Opens a list window by its class name for the dialog factory's OpenForm:
// the seven reference lists and the folder list.
//
//   if (const auto changed = OpenListForm(*this, formName)) return *changed;
//
// Main thread only.
#pragma once

#include <optional>
#include <string_view>

namespace cartavelo {

class TMainDialogs;

// Shows the list modally; answers whether the main window's box grid must be
// rebuilt (storage boxes' destroy dates changed), or none for a name that is
// no list window.
std::optional<bool> OpenListForm(TMainDialogs& dialogs, std::string_view formName);

}  // namespace cartavelo
