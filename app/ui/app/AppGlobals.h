// The interface settings of the run (tool-bar style, button borders, the
// backup prompt, the printer in effect) as the main window loads them when
// it is made and saves them when it closes, the check that an export
// file's folder exists, and the tool-bar style of the list windows.
//
//   TPreferenceListClass preferences(context);
//   TInterfaceSettings settings;
//   LoadInterfacePreferences(preferences, context.Ui, settings);
//   ...
//   SaveInterfacePreferences(preferences, settings, "0", context.State.CurrentUser);
//
// The preferences live in the user's settings (section "Initialization").
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace cartavelo {

class TPreferenceListClass;
class TUiServices;

// The tool-bar styles.
enum TToolBarStyle : std::uint8_t {
  tbSmallIcons = 0,
  tbSmallIconsWithText = 1,
  tbLargeIcons = 2,
  tbLargeIconsWithText = 3,
};

// When to ask for a backup on closing.
enum TBackupPrompt : std::uint8_t {
  bpAlways = 0,
  bpWhenDataChanged = 1,
  bpNever = 2,
};

struct TInterfaceSettings {
  std::uint8_t ToolBarStyle = tbLargeIconsWithText;
  bool ButtonBorders = false;
  std::uint8_t BackupPromptSetting = bpNever;
  bool PrinterMissing = true;
  std::string CurrentPrinterName;
  bool Landscape = false;
};

// Loads the list and reads "ShowButtonBorder" ("0": borders), "ToolBar"
// ("0" to "2", anything else 3), "DataBackupSetting" ("0", "1", anything
// else 2) and "Printer" ("0" portrait, else landscape) with the printer the
// services know (none: PrinterMissing). When "FontSettings" differs from the
// screen's pixels per inch, the saved grid widths and sort orders (the key
// "\Software\Quillan\Cartavelo\State") go, since they were measured on
// another screen; a failed deletion says "Failed to Delete State Key".
void LoadInterfacePreferences(TPreferenceListClass& preferences, TUiServices& ui, TInterfaceSettings& settings);

// Sets the six values ("Printer" only with a printer; "StartupState" as
// given, "FontSettings" the screen's pixels per inch) and saves what changed
// when every preference could be locked for userName. True when saved.
bool SaveInterfacePreferences(TPreferenceListClass& preferences, const TInterfaceSettings& settings,
                              std::string_view startupState, std::string_view userName);

// True when the folder of file exists, or the user agreed to make it and it
// was made (with the folders above it).
bool ConfirmExportFolder(TUiServices& ui, std::string_view file);

// The tool buttons' pictures by button name: the glyph's name without its
// size ("New" for "New16" and "New24"), and the style's own picture shown
// when the glyph library lacks it.
struct TToolGlyph {
  const char* Button;
  const char* Glyph;
  int Fallback;  // a QStyle::StandardPixmap
};
const std::vector<TToolGlyph>& ToolGlyphs();

// The property that numbers the tool buttons of a list window from 1, left
// to right; ApplyToolBarStyle styles the buttons that carry one.
inline constexpr const char* ToolButtonTag = "Tag";

// The property through which one window gives a numbered tool button a
// picture of its own (a glyph name without its size), in place of the one
// ToolGlyphs gives every button of that name: the folder list's New and
// Edit show folders.
inline constexpr const char* ToolButtonGlyph = "Glyph";

// Styles the numbered tool buttons below form by the settings: style 0 a
// ScaleForDPI(27) square with its 16-pixel picture alone, style 1 the small
// picture above the caption ScaleForDPI(40) high, style 2 a ScaleForDPI(32)
// square with the 24-pixel picture alone, style 3 the large picture above
// the caption at the designed size; flat unless ButtonBorders. A button of
// no picture (no glyph property and its name not in ToolGlyphs) keeps its
// caption in every style.
void ApplyToolBarStyle(QWidget& form, const TInterfaceSettings& settings, TUiServices& ui);

}  // namespace cartavelo
