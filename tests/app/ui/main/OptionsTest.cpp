// The Options dialog: the settings handed in and read back, the question
// preferences written on Save and never on Cancel, a ticked question that
// forgets its remembered answer, and the main window's tool bar laid out
// again after Save.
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
#include <optional>

#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";

std::string Setting(const std::string& key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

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
  for (const std::uint8_t prompt : {0, 1, 2, 7}) {
    options.SetBackupPromptSetting(prompt);
    EXPECT_EQ(options.GetBackupPromptSetting(), prompt > 2 ? 2 : prompt);
  }
  for (const bool borders : {true, false}) {
    options.SetButtonBorders(borders);
    EXPECT_EQ(options.GetButtonBorders(), borders);
  }
  options.ShowPage("Backups");
  EXPECT_EQ(options.lblPreference->text(), "Backups");
  EXPECT_EQ(options.Pages->currentWidget()->objectName(), "Panel3");
}

TEST_F(OptionsTest, SaveWritesTheQuestionsAndForgetsTheirAnswersCancelWritesNothing) {
  SetSetting(InitializationKey, "FolderAsk", "N,Y");
  SetSetting(InitializationKey, "DocTypeAsk", "y");
  SetSetting(std::string(InitializationKey) + "\\DocTypeAsk", "DontShow", "1");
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
  EXPECT_EQ(Setting(InitializationKey, "FolderAsk"), "Y,Y");
  EXPECT_EQ(Setting(InitializationKey, "DocTypeAsk"), "Y");
  EXPECT_EQ(Setting(InitializationKey, "BoxLocationAsk"), "N");
  EXPECT_EQ(Setting(InitializationKey, "ExplainDelete"), "N");
  EXPECT_EQ(Setting(InitializationKey, "DocCategoryAsk"), "Y");
  // The ticked question asks again; the unticked one keeps its answer.
  EXPECT_EQ(Setting(std::string(InitializationKey) + "\\DocTypeAsk", "DontShow"), "0");
  EXPECT_EQ(Setting(std::string(InitializationKey) + "\\ExplainDelete", "DontShow"), "1");
}

TEST_F(OptionsTest, SavedOptionsLayTheToolBarOutAgain) {
  AddUser("tester", "A");
  TfrmMain& window = OpenWindow();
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
  ASSERT_TRUE(window.RunCommand("mnuEditPreferences"));
  EXPECT_EQ(window.Settings.ToolBarStyle, tbLargeIconsWithText);
}

}  // namespace
}  // namespace cartavelo
