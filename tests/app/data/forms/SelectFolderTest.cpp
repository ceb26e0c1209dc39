/*
 * Tests the folder dialog by itself, with the fixture's Ui recording messages and the busy state.
 * The folder enters through SetFolder, lives in the edit's text and leaves through GetFolder,
 * whichever button closed the dialog. HelpContext decides which buttons appear on showing, so the
 * tests set it before show(). Browsing and help run through the replaceable callbacks BrowseFolder
 * and ShowHelp, which lets a test give the answer itself.
 */
#include "app/data/forms/SelectFolder.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/app/data/forms/FormsTestSupport.h"

namespace cartavelo {
namespace {

using SelectFolderTest = testing_support::FormsTest;

TEST_F(SelectFolderTest, ShowsThePromptAndTheFolder) {
  TfrmSelectFolder dialog(Ui);
  dialog.SetCaption("Please select the folder for your Sample Data");
  dialog.SetFolder("/home/user/Sample");
  EXPECT_EQ(dialog.windowTitle(), "Select Folder");
  EXPECT_EQ(dialog.lblFolder->text(), "Please select the folder for your Sample Data");
  EXPECT_EQ(dialog.txtFolderPath->text(), "/home/user/Sample");
  EXPECT_EQ(dialog.GetFolder(), "/home/user/Sample");
  EXPECT_EQ(dialog.spdBrowse->text(), "&Browse...");
  EXPECT_EQ(dialog.cmdOK->text(), "&OK");
  EXPECT_EQ(dialog.cmdCancel->text(), "&Cancel");
  EXPECT_EQ(dialog.cmdHelp->text(), "&Help");
  // The object names are part of what is promised: tests below find the controls by them.
  for (const char* name : {"Bevel1", "lblFolder", "txtFolderPath", "spdBrowse", "cmdOK", "cmdCancel", "cmdHelp"}) {
    EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
  }
}

TEST_F(SelectFolderTest, WithoutHelpOnlyOkShowsCentred) {
  struct TCase {
    std::int32_t HelpContext;
    bool OtherButtons;
  };
  for (const TCase& shown : {TCase{0, false}, TCase{140, true}}) {
    SCOPED_TRACE(shown.HelpContext);
    TfrmSelectFolder dialog(Ui);
    dialog.HelpContext = shown.HelpContext;
    // Set beforehand so that the check after show() proves that showing the dialog ends the
    // hourglass.
    Ui.Busy = true;
    dialog.show();
    EXPECT_FALSE(Ui.Busy);
    EXPECT_TRUE(dialog.cmdOK->isVisible());
    EXPECT_EQ(dialog.cmdHelp->isVisible(), shown.OtherButtons);
    EXPECT_EQ(dialog.cmdCancel->isVisible(), shown.OtherButtons);
    const int centre = dialog.cmdOK->geometry().center().x();
    if (shown.OtherButtons) {
      EXPECT_GT(centre, dialog.width() / 2 + dialog.cmdOK->width() / 2);
      EXPECT_LT(dialog.cmdHelp->geometry().right(), dialog.cmdOK->geometry().left());
    } else {
      // QRect::center rounds down, hence the doubled sum. A button 80 wide at x 160 in a dialog
      // 400 wide has its centre at 199, and 2 * 199 + 1 - 400 is -1, within the 2 pixels allowed.
      EXPECT_LE(std::abs(2 * centre + 1 - dialog.width()), 2) << centre << " in " << dialog.width();
    }
  }
}

TEST_F(SelectFolderTest, WithoutAnOwnerItCentresOnTheWorkArea) {
  TfrmSelectFolder dialog(Ui);
  dialog.show();
  const QRect area = dialog.screen()->availableGeometry();
  const QPoint offset = dialog.frameGeometry().center() - area.center();
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

TEST_F(SelectFolderTest, EnterAnywhereClosesWithOkAndTheEditsFolder) {
  for (const char* focused : {"txtFolderPath", "spdBrowse", "cmdCancel", "cmdHelp"}) {
    SCOPED_TRACE(focused);
    TfrmSelectFolder dialog(Ui);
    // Any context but 0 would do; with 0, Cancel and Help are hidden and could not take the focus.
    // Enter on Cancel must still accept, although a focused button in a Qt dialog often takes
    // Enter as its own click.
    dialog.HelpContext = 7;
    dialog.SetFolder("/old");
    ShowActive(dialog);
    dialog.txtFolderPath->setText("/typed/folder");
    QWidget* control = dialog.findChild<QWidget*>(focused);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.GetFolder(), "/typed/folder");
  }
}

TEST_F(SelectFolderTest, TheFolderIsTheEditsTextWhateverTheResult) {
  struct TCase {
    const char* Button;
    int Result;
  };
  for (const TCase& closing : {TCase{"cmdOK", QDialog::Accepted}, TCase{"cmdCancel", QDialog::Rejected}}) {
    SCOPED_TRACE(closing.Button);
    TfrmSelectFolder dialog(Ui);
    dialog.HelpContext = 7;
    dialog.SetFolder("/old");
    dialog.show();
    // The emptied edit comes back as "" even after Cancel, not as "/old", so a caller has to look
    // at the result before using the folder.
    dialog.txtFolderPath->setText("");
    dialog.findChild<QPushButton*>(closing.Button)->click();
    EXPECT_EQ(dialog.result(), closing.Result);
    EXPECT_EQ(dialog.GetFolder(), "");
  }
}

TEST_F(SelectFolderTest, BrowseStartsAtTheEditAndShowsTheFolderChosen) {
  TfrmSelectFolder dialog(Ui);
  dialog.SetFolder("/start");
  std::vector<QString> starts;
  QString answer = "/picked";
  dialog.BrowseFolder = [&](QWidget*, const QString& start) {
    starts.push_back(start);
    return answer;
  };
  dialog.spdBrowse->click();
  // An empty answer is a cancelled picker: the edit keeps "/picked", which was also where the
  // second browse started.
  answer.clear();
  dialog.spdBrowse->click();
  EXPECT_EQ(dialog.txtFolderPath->text(), "/picked");
  EXPECT_EQ(starts, (std::vector<QString>{"/start", "/picked"}));

  // An exception from the picker must end as one message and not escape from the click.
  dialog.BrowseFolder = [](QWidget*, const QString&) -> QString { throw std::runtime_error("no such folder"); };
  dialog.spdBrowse->click();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "");
  EXPECT_EQ(Ui.Messages[0].Text, "Error: no such folder");
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
}

TEST_F(SelectFolderTest, HelpOpensTheFormsTopicUnderTheHourglass) {
  TfrmSelectFolder dialog(Ui);
  dialog.HelpContext = 31;
  std::vector<std::int32_t> topics;
  bool busyWhileOpening = false;
  dialog.ShowHelp = [&](std::int32_t context) {
    topics.push_back(context);
    // Sampled inside the callback, because the hourglass is already gone when click() returns.
    busyWhileOpening = Ui.Busy;
  };
  dialog.show();
  dialog.cmdHelp->click();
  EXPECT_EQ(topics, std::vector<std::int32_t>{31});
  EXPECT_TRUE(busyWhileOpening);
  EXPECT_FALSE(Ui.Busy);
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace cartavelo
