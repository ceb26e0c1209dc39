// The main window's one table of commands: for each its action name, the
// menu it stands in, its caption there, its tool-button caption (empty: no
// tool button), the right it needs and its handler. The window builds its
// menus, tool bar and context menu from the table and runs every command
// through it, checking the right first.
#pragma once

#include <cstdint>
#include <vector>

namespace cartavelo {

class TfrmMain;
class TFormDialogs;

enum class TNeededRight : std::uint8_t {
  View,    // every user
  Change,  // users with update access only
};

struct TMainCommand {
  const char* Name;      // the action's object name
  const char* Menu;      // "&File", "&Edit", "&Reports", "&Help"
  const char* Caption;   // the menu caption
  const char* ToolText;  // the tool button's caption; empty for none
  const char* Hint;      // tool tip|status text; may be empty
  TNeededRight Right;
  bool SeparatorBefore;
  bool InPopup;  // also in the grid's context menu
  void (*Handler)(TfrmMain& window);
};

const std::vector<TMainCommand>& MainCommands();

// The About box with its build line, modal.
void ShowAbout(TFormDialogs& dialogs);

}  // namespace cartavelo
