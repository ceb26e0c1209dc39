// The Options dialog: the settings handed in and read back, the question
// preferences written on Save and never on Cancel, a ticked question that
// forgets its remembered answer, and the main window's tool bar laid out
// again after Save, and the list windows opened afterwards in its style.
#include "app/ui/main/Options.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <optional>

#include "app/ui/app/ProgramInfo.h"
#include "app/ui/lists/RecList.h"
#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

// The question settings are values of this key. A remembered answer sits one level down, as
// DontShow in a subkey named after its question, which is why the tests append "\\DocTypeAsk" and
// the like.
constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";

std::string Setting(const std::string& key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

// ASSERT_TRUE needs a function without a result and leaves only this helper when it fails, so the
// calling test goes on and fails at its own checks.
void SetSetting(const std::string& key, const char* name, const std::string& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(key, true));
  settings.WriteString(name, value);
}

class OptionsTest : public testing_support::MainWindowTest {};

TEST_F(OptionsTest, TheSettingsGoInAndComeBackAsTheListsShowThem) {
  TfrmOutline options(Context());
  struct TCase {
    std::uint8_t Style;
    const char *Icons, *Text;
    std::uint8_t Back;
  };
  // The style counts through the two lists: 2 is added for large icons and 1 for text labels, so 3
  // is large with text. A number past the end, such as 9, shows as the last pair and reads back as
  // 3, because the answer is taken from the lists.
  const TCase cases[] = {{0, "Small Icons", "No Text Labels", 0},
                         {1, "Small Icons", "Show Text Labels", 1},
                         {2, "Large Icons", "No Text Labels", 2},
                         {3, "Large Icons", "Show Text Labels", 3},
                         {9, "Large Icons", "Show Text Labels", 3}};
  for (const TCase& c : cases) {
    options.SetToolBarStyle(c.Style);
    EXPECT_EQ(options.cboIconOption->currentText().toStdString(), c.Icons);
    EXPECT_EQ(options.cboTextOption->currentText().toStdString(), c.Text);
    EXPECT_EQ(options.GetToolBarStyle(), c.Back);
  }
  // The prompt settings 0 to 2 come back unchanged and 7 comes back as 2, again the last choice on
  // offer.
  for (const std::uint8_t prompt : {0, 1, 2, 7}) {
    options.SetBackupPromptSetting(prompt);
    EXPECT_EQ(options.GetBackupPromptSetting(), prompt > 2 ? 2 : prompt);
  }
  for (const bool borders : {true, false}) {
    options.SetButtonBorders(borders);
    EXPECT_EQ(options.GetButtonBorders(), borders);
  }
  // Choosing a page by its name must change the heading and the visible panel together.
  options.ShowPage("Backups");
  EXPECT_EQ(options.lblPreference->text(), "Backups");
  EXPECT_EQ(options.Pages->currentWidget()->objectName(), "Panel3");
}

// Two dialogs work on the same stored values: the first is cancelled after its boxes were changed,
// the second is built afresh from the registry and saved. The checks between them show that the
// first left nothing behind.
TEST_F(OptionsTest, SaveWritesTheQuestionsAndForgetsTheirAnswersCancelWritesNothing) {
  // The stored value has two parts. The first, "N", decides whether the box is ticked; the second
  // has to survive a save untouched.
  SetSetting(InitializationKey, "FolderAsk", "N,Y");
  SetSetting(InitializationKey, "DocTypeAsk", "y");
  SetSetting(std::string(InitializationKey) + "\\DocTypeAsk", "DontShow", "1");
  // Both questions start with a remembered answer. Only the first is ticked at the save, so the
  // two show what ticking changes.
  SetSetting(std::string(InitializationKey) + "\\ExplainDelete", "DontShow", "1");
  {
    TfrmOutline options(Context());
    EXPECT_FALSE(options.chkDestroyFolders->isChecked());
    EXPECT_FALSE(options.chkDeleteDocType->isChecked());     // only "Y" ticks it
    EXPECT_TRUE(options.chkDeleteBoxLocation->isChecked());  // missing ticks it
    options.show();
    options.chkDestroyFolders->setChecked(true);
    options.chkDeleteDocType->setChecked(true);
    options.chkDeleteBoxLocation->setChecked(false);
    QTest::mouseClick(options.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(options.result(), QDialog::Rejected);
  }
  EXPECT_EQ(Setting(InitializationKey, "FolderAsk"), "N,Y");
  EXPECT_EQ(Setting(InitializationKey, "DocTypeAsk"), "y");
  EXPECT_EQ(Setting(InitializationKey, "BoxLocationAsk"), "<none>");
  {
    TfrmOutline options(Context());
    options.show();
    options.chkDestroyFolders->setChecked(true);
    options.chkDeleteDocType->setChecked(true);
    options.chkDeleteBoxLocation->setChecked(false);
    options.chkExplainDelete->setChecked(false);
    QTest::mouseClick(options.cmdSave, Qt::LeftButton);
    EXPECT_EQ(options.result(), QDialog::Accepted);
  }
  // Ticking the box turned "N,Y" into "Y,Y": the first part is replaced and the second kept.
  EXPECT_EQ(Setting(InitializationKey, "FolderAsk"), "Y,Y");
  EXPECT_EQ(Setting(InitializationKey, "DocTypeAsk"), "Y");
  EXPECT_EQ(Setting(InitializationKey, "BoxLocationAsk"), "N");
  EXPECT_EQ(Setting(InitializationKey, "ExplainDelete"), "N");
  // This box is not touched by the test. Having no stored value it started ticked, and Save writes
  // it out with the rest.
  EXPECT_EQ(Setting(InitializationKey, "DocCategoryAsk"), "Y");
  // The ticked question asks again; the unticked one keeps its answer.
  EXPECT_EQ(Setting(std::string(InitializationKey) + "\\DocTypeAsk", "DontShow"), "0");
  EXPECT_EQ(Setting(std::string(InitializationKey) + "\\ExplainDelete", "DontShow"), "1");
}

TEST_F(OptionsTest, SavedOptionsLayTheToolBarOutAgain) {
  AddUser("tester", "A");
  TfrmMain& window = OpenWindow();
  // Starts from a copy of the window's settings, so only the fields set below differ when the
  // scripted dialog hands the whole record back.
  TInterfaceSettings chosen = window.Settings;
  chosen.ToolBarStyle = tbSmallIcons;
  chosen.BackupPromptSetting = bpAlways;
  Dialogs.OptionsAnswer = chosen;
  ASSERT_TRUE(window.RunCommand("mnuEditPreferences"));
  EXPECT_EQ(window.pnlToolBack->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(window.pnlToolBack->iconSize(), QSize(16, 16));
  EXPECT_EQ(window.Settings.BackupPromptSetting, bpAlways);
  chosen.ToolBarStyle = tbLargeIconsWithText;
  Dialogs.OptionsAnswer = chosen;
  ASSERT_TRUE(window.RunCommand("mnuEditPreferences"));
  EXPECT_EQ(window.pnlToolBack->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(window.pnlToolBack->iconSize(), QSize(24, 24));
  // Cancel changes nothing.
  Dialogs.OptionsAnswer.reset();
  // With no scripted answer the dialog reports a cancel. The command still counts as run, so the
  // proof lies in the settings, which keep the style of the previous save.
  ASSERT_TRUE(window.RunCommand("mnuEditPreferences"));
  EXPECT_EQ(window.Settings.ToolBarStyle, tbLargeIconsWithText);
}

// The program's factory with the modal loop answered in place: the Options
// dialog is set through its own controls and saved; a list window is shown
// and its tool buttons are recorded as they stand.
class TStylingFactory : public TProgramDialogs {
 public:
  using TProgramDialogs::TProgramDialogs;

  // The values are copied out of the buttons, because the checks run after the command has
  // returned and the list window may be gone by then.
  struct TButton {
    std::string Name;
    QSize Size;
    bool FixedSize;
    Qt::ToolButtonStyle Style;
    QSize IconSize;
    bool HasIcon;
    bool Flat;
  };

  // Tells the forms apart by their type. The Options dialog returns the result its own Save left
  // behind, so the main window sees a real accept; a list window is only looked at and then
  // reported as cancelled, like any other form.
  int RunModal(QDialog& form) override {
    if (auto* options = dynamic_cast<TfrmOutline*>(&form)) {
      options->cboIconOption->setCurrentText(Icons);
      options->cboTextOption->setCurrentText(Text);
      options->chkFlat->setChecked(Borders);
      options->cmdSave->click();
      return form.result();
    }
    if (dynamic_cast<TfrmRecList*>(&form) != nullptr) {
      // The form is shown first, since the layout gives the buttons their final sizes only then.
      form.show();
      Buttons.clear();
      for (QToolButton* button : form.findChildren<QToolButton*>()) {
        // Only buttons carrying a Tag are recorded, which keeps other tool buttons inside the form
        // out of the checks.
        if (!button->property("Tag").isValid()) continue;
        Buttons.push_back({button->objectName().toStdString(), button->size(),
                           button->minimumSize() == button->maximumSize(), button->toolButtonStyle(),
                           button->iconSize(), !button->icon().isNull(), button->autoRaise()});
      }
      form.hide();
    }
    return QDialog::Rejected;
  }

  // The test sets these before it runs the Options command. Borders ticks chkFlat, and despite
  // that name a tick means drawn borders: the buttons are then expected not to be flat.
  QString Icons, Text;
  bool Borders = false;
  std::vector<TButton> Buttons;
};

// Each case saves a style through the real Options dialog and then opens two list windows, so the
// style has to travel through the window's settings to forms created later. The window is built by
// hand because OpenWindow would give it the scripted dialogs instead of this factory.
TEST_F(OptionsTest, TheSavedToolBarStyleStylesTheListWindowsOpenedAfterwards) {
  AddUser("tester", "A");
  TStylingFactory factory(Ui);
  Window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &factory);
  Window->FirstActivation();
  Window->TimerTimer();
  struct TCase {
    const char *Icons, *Text;
    bool Borders;
    int Side;        // a square of this side (at 96 dots to the inch), 0: not square
    int Height;      // else this height, 0: the designed one
    bool Captioned;  // the caption shows beside the picture
    int IconSide;
  } cases[] = {
      {"Small Icons", "No Text Labels", false, 27, 0, false, 16},
      {"Small Icons", "Show Text Labels", true, 0, 40, true, 16},
      {"Large Icons", "No Text Labels", true, 32, 0, false, 24},
      {"Large Icons", "Show Text Labels", false, 0, 0, true, 24},
  };
  // The sides and heights in the table are pixels at 96 dots to the inch, so on another screen
  // setting the test stops here instead of failing button by button.
  ASSERT_EQ(ScreenDPI(), 96);
  for (const TCase& c : cases) {
    factory.Icons = c.Icons;
    factory.Text = c.Text;
    factory.Borders = c.Borders;
    ASSERT_TRUE(Window->RunCommand("mnuEditPreferences"));
    for (const char* list : {"mnuEditPeriods", "mnuEditFileFolders"}) {
      SCOPED_TRACE(std::string(c.Icons) + ", " + c.Text + ", " + list);
      ASSERT_TRUE(Window->RunCommand(list));
      // Guards the loop below, which would pass without checking anything if no button had been
      // recorded.
      ASSERT_GE(factory.Buttons.size(), 6u);
      for (const TStylingFactory::TButton& button : factory.Buttons) {
        SCOPED_TRACE(button.Name);
        // Every button has a picture, the folder list's own Batch among
        // them (drawn by the program when no library holds it).
        EXPECT_TRUE(button.HasIcon);
        EXPECT_EQ(button.Flat, !c.Borders);
        EXPECT_EQ(button.IconSize, QSize(c.IconSide, c.IconSide));
        EXPECT_EQ(button.Style, c.Captioned ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        // Without captions the button is a fixed square, 27 pixels around a 16 pixel icon or 32
        // around one of 24.
        if (c.Side > 0) {
          EXPECT_TRUE(button.FixedSize);
          EXPECT_EQ(button.Size, QSize(c.Side, c.Side));
        } else if (c.Side > 0 || c.Height > 0) {
          EXPECT_EQ(button.Size.height(), c.Side > 0 ? c.Side : c.Height);
        } else {
          // Large icons with captions keep the designed height and may grow with their text, so
          // only a least width of 44 is required.
          EXPECT_FALSE(button.FixedSize);
          EXPECT_GE(button.Size.width(), 44);
        }
      }
    }
  }
}

}  // namespace
}  // namespace cartavelo
