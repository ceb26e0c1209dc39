/*
 * Moves the interface settings between the preference list and TInterfaceSettings, offers to
 * create a missing export folder, and gives tool buttons their pictures and sizes. Loading and
 * saving mirror each other: the texts one writes are those the other decodes, so a changed code
 * has to change in both. The screen density written on saving is compared on the next load to
 * decide whether the stored window state still fits. ApplyToolBarStyle only reads the settings, so
 * it has to run again after they change.
 */
#include "app/ui/app/AppGlobals.h"

#include <QStyle>
#include <QToolButton>
#include <filesystem>
#include <stdexcept>

#include "app/data/TPrefer.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/ProgramInfo.h"
#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

constexpr std::string_view StateKey = "\\Software\\Quillan\\Cartavelo\\State";

}  // namespace

void LoadInterfacePreferences(TPreferenceListClass& preferences, TUiServices& ui, TInterfaceSettings& settings) {
  preferences.Load();
  // The stored value is inverted: "0" turns borders on, and any other text leaves them off.
  // SaveInterfacePreferences writes it the same way round.
  settings.ButtonBorders = preferences.GetValue("ShowButtonBorder") == "0";
  const std::string toolBar = preferences.GetValue("ToolBar");
  settings.ToolBarStyle = toolBar == "0"   ? tbSmallIcons
                          : toolBar == "1" ? tbSmallIconsWithText
                          : toolBar == "2" ? tbLargeIcons
                                           : tbLargeIconsWithText;
  const std::string backup = preferences.GetValue("DataBackupSetting");
  settings.BackupPromptSetting = backup == "0" ? bpAlways : backup == "1" ? bpWhenDataChanged : bpNever;

  const TPrinterFacts printer = ui.PrinterFacts();
  settings.PrinterMissing = printer.Missing;
  // The name is emptied without a printer, so no name from an earlier load stays behind.
  settings.CurrentPrinterName = printer.Missing ? std::string() : printer.Name;
  settings.Landscape = preferences.GetValue("Printer") != "0";

  int fontSettings = 0;
  try {
    // std::stoi throws on an empty or non-numeric text. The 0 set then differs from a real screen
    // density, so a missing value leads to the state key being deleted, just as a changed one
    // does.
    fontSettings = std::stoi(preferences.GetValue("FontSettings"));
  } catch (const std::exception&) {
    fontSettings = 0;
  }
  // Saved at 96 and now running at 120, for example, the key is deleted. KeyExists comes first so
  // that a key that was never made is not reported as a failed deletion.
  if (fontSettings != ScreenDPI()) {
    brisel::TRegistry registry;
    if (registry.KeyExists(StateKey) && !registry.DeleteKey(StateKey))
      ShowOkMessage(ui, "", "Failed to Delete State Key", mkNone);
  }
}

bool SaveInterfacePreferences(TPreferenceListClass& preferences, const TInterfaceSettings& settings,
                              std::string_view startupState, std::string_view userName) {
  preferences.SetValue("ShowButtonBorder", settings.ButtonBorders ? "0" : "1");
  // std::to_string widens the byte to an int, so style 2 is stored as the digit "2" and not as a
  // control character.
  preferences.SetValue("ToolBar", std::to_string(settings.ToolBarStyle));
  preferences.SetValue("DataBackupSetting", std::to_string(settings.BackupPromptSetting));
  // Without a printer the orientation is not set here, which leaves the one stored earlier as it
  // was.
  if (!settings.PrinterMissing) preferences.SetValue("Printer", settings.Landscape ? "1" : "0");
  preferences.SetValue("StartupState", startupState);
  preferences.SetValue("FontSettings", std::to_string(ScreenDPI()));
  if (!preferences.LockAll(userName)) return false;
  const bool saved = preferences.SaveChanged();
  // The locks are released whether or not the save worked, which is why its result is kept in a
  // variable until after this call.
  preferences.UnlockAll(userName);
  return saved;
}

bool ConfirmExportFolder(TUiServices& ui, std::string_view file) {
  const std::filesystem::path folder = std::filesystem::path(std::string(file)).parent_path();
  std::error_code error;
  // A bare name such as "names.txt" has an empty parent path, meaning the working folder, and
  // passes without a question. The error argument keeps a failed check from throwing; it counts as
  // a folder that is not there.
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return true;
  if (ui.ShowMessageDialog("Create folder ?",
                           "The folder you selected for your export file does not exist.  Would you like to create "
                           "this folder?",
                           mkConfirmation, mbYes | mbNo, 0) != mrYes)
    return false;
  std::filesystem::create_directories(folder, error);
  // Judged by looking at the folder again, since create_directories also returns false when there
  // was nothing left to create.
  return !error && std::filesystem::is_directory(folder, error);
}

const std::vector<TToolGlyph>& ToolGlyphs() {
  // Built on the first call and kept for the whole run, so callers may hold on to the reference.
  static const std::vector<TToolGlyph> glyphs = {
      {"spdNewRec", "New", QStyle::SP_FileIcon},
      {"spdEdit", "Edit", QStyle::SP_FileDialogDetailedView},
      {"spdPrint", "Print", QStyle::SP_DialogSaveButton},
      {"spdUndo", "Undo", QStyle::SP_ArrowBack},
      {"spdDelete", "Delete", QStyle::SP_TrashIcon},
      {"spdDestroy", "Destroy", QStyle::SP_DialogDiscardButton},
      {"spdFolderWizard", "FolderWiz", QStyle::SP_FileDialogNewFolder},
      {"spdCheckOut", "CheckOut", QStyle::SP_ArrowRight},
      {"spdCheckIn", "CheckIn", QStyle::SP_ArrowLeft},
      {"spdNewBox", "NewBox", QStyle::SP_FileIcon},
      {"spdEditBox", "EditBox", QStyle::SP_FileDialogDetailedView},
      {"spdHelp", "Help", QStyle::SP_DialogHelpButton},
      {"spdDate", "Dates", QStyle::SP_FileDialogInfoView},
      {"spdFilter", "Filter", QStyle::SP_FileDialogListView},
      {"spdFind", "Find", QStyle::SP_FileDialogContentsView},
  };
  return glyphs;
}

void ApplyToolBarStyle(QWidget& form, const TInterfaceSettings& settings, TUiServices& ui) {
  const std::uint8_t style = settings.ToolBarStyle;
  const bool large = style == tbLargeIcons || style == tbLargeIconsWithText;
  const std::string suffix = large ? "24" : "16";
  std::vector<QToolButton*> buttons;
  // A button without the property reads as 0 and is left alone.
  for (QToolButton* button : form.findChildren<QToolButton*>())
    if (button->property(ToolButtonTag).toInt() > 0) buttons.push_back(button);
  TGlyphs glyphs;
  {
    // The library is held only while the pictures are copied out of it.
    const std::string library = ToolbarGlyphLibrary(ui.ColorDepth());
    for (const TToolGlyph& tool : ToolGlyphs()) {
      TGlyphs one = TakeGlyphs(library, {std::string(tool.Glyph) + suffix});
      glyphs.merge(one);
    }
    // Pictures that buttons name for themselves need not be in the table, so they are fetched
    // separately, with the same size suffix: "New" becomes "New24" in the large styles.
    for (QToolButton* button : buttons) {
      const QString own = button->property(ToolButtonGlyph).toString();
      if (own.isEmpty()) continue;
      TGlyphs one = TakeGlyphs(library, {own.toStdString() + suffix});
      glyphs.merge(one);
    }
  }
  const int pictureSize = large ? 24 : 16;
  for (QToolButton* button : buttons) {
    const std::string name = button->objectName().toStdString();
    bool pictured = false;
    if (const QString own = button->property(ToolButtonGlyph).toString(); !own.isEmpty()) {
      // When the button's own picture is missing, pictured stays false and the table below is
      // tried by the button's name.
      if (const QPixmap& glyph = glyphs[own.toStdString() + suffix]; !glyph.isNull()) {
        button->setIcon(QIcon(glyph));
        pictured = true;
      }
    }
    for (const TToolGlyph& tool : ToolGlyphs()) {
      if (pictured || name != tool.Button) continue;
      const QPixmap& glyph = glyphs[std::string(tool.Glyph) + suffix];
      // A name found in the table counts as pictured even if the library lacks its glyph, because
      // the style's standard icon takes its place.
      button->setIcon(glyph.isNull() ? form.style()->standardIcon(static_cast<QStyle::StandardPixmap>(tool.Fallback))
                                     : QIcon(glyph));
      pictured = true;
    }
    button->setIconSize(QSize(pictureSize, pictureSize));
    // A button with no picture gets its caption in the icon-only styles too, as it would otherwise
    // show nothing.
    const bool captioned = style == tbSmallIconsWithText || style == tbLargeIconsWithText || !pictured;
    button->setToolButtonStyle(captioned ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    if (style == tbSmallIcons || style == tbLargeIcons) {
      const int side = ScaleForDPI(style == tbSmallIcons ? 27 : 32);
      // A captioned button (no picture) keeps the width its caption needs.
      if (pictured) {
        button->setMinimumWidth(0);
        button->setFixedSize(side, side);
      } else {
        button->setFixedHeight(side);
      }
    } else if (style == tbSmallIconsWithText) {
      button->setFixedHeight(ScaleForDPI(40));
    }
    // Auto-raise draws a button flat until the mouse is over it, hence the negation.
    button->setAutoRaise(!settings.ButtonBorders);
  }
}

}  // namespace cartavelo
