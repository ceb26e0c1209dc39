/*
 * Drives the dialog that asks where the data files are, through typed keys, clicks and a scripted
 * folder chooser. The edit feeds DataFolder and the two radio buttons set CreateFiles. OK then
 * either makes the folder or insists that every data file is already in it, and closes with
 * Accepted only if that succeeds. A refusal leaves the dialog open and puts a message in
 * Ui.Messages, where the tests read it.
 */
#include "app/data/forms/NewDBDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/data/DataFolder.h"
#include "tests/app/data/forms/FormsTestSupport.h"

namespace cartavelo {
namespace {

using NewDBDlgTest = testing_support::FormsTest;

TEST_F(NewDBDlgTest, OpensWithTheFolderAndTheReCreateChoice) {
  TfrmNewDBDlg dialog(Ui);
  dialog.SetDataFolder("/srv/cartavelo/data");
  EXPECT_EQ(dialog.windowTitle(), "Create Cartavelo Data Files");
  EXPECT_EQ(dialog.lblMessage->text(), "Cartavelo was unable to locate data files in the selected folder.");
  EXPECT_EQ(dialog.btnCreate->text(), "Re-create the missing data files in the following folder:");
  EXPECT_EQ(dialog.btnFind->text(), "Use existing data files located in the following folder:");
  EXPECT_EQ(dialog.lblLocation->text(), "Where are the data files located?");
  EXPECT_EQ(dialog.txtNewPath->text(), "/srv/cartavelo/data");
  EXPECT_EQ(dialog.DataFolder, "/srv/cartavelo/data");
  EXPECT_FALSE(dialog.Shown);
  // The controls carry their names, for the program's own lookups.
  for (const char* name : {"lblMessage", "imgDialog", "btnCreate", "btnFind", "txtNewPath", "spdBrowse", "cmdOK",
                           "cmdCancel", "lblLocation"}) {
    EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

  // Stands for a caller that left the hourglass on; showing the dialog must take it off so that
  // the user can answer.
  Ui.Busy = true;
  dialog.show();
  EXPECT_TRUE(dialog.Shown);
  EXPECT_FALSE(Ui.Busy);
  EXPECT_TRUE(dialog.btnCreate->isChecked());
  EXPECT_TRUE(dialog.CreateFiles);
  EXPECT_TRUE(dialog.lblLocation->isHidden());
  EXPECT_TRUE(dialog.cmdOK->isDefault());
}

TEST_F(NewDBDlgTest, TheEditAndTheChoiceFollowTheUser) {
  TfrmNewDBDlg dialog(Ui);
  // Some platforms refuse to activate a window. The result is kept so that the arrow-key part is
  // skipped there instead of failing.
  const bool active = ShowActive(dialog);
  QTest::keyClicks(dialog.txtNewPath, "/data/");
  dialog.txtNewPath->insert(QString::fromUtf8("\u00e9"));  // typed as the user's input method would
  // DataFolder holds UTF-8, so the typed letter counts for two bytes: 6 for "/data/" plus 2 makes
  // 8.
  EXPECT_EQ(dialog.DataFolder, "/data/\u00e9");
  dialog.btnFind->click();
  EXPECT_FALSE(dialog.CreateFiles);
  dialog.btnCreate->click();
  EXPECT_TRUE(dialog.CreateFiles);
  // The arrow keys move the choice as well (they move the focus, which
  // needs the window active).
  if (active) {
    dialog.btnCreate->setFocus();
    QTest::keyClick(dialog.btnCreate, Qt::Key_Down);
    EXPECT_TRUE(dialog.btnFind->isChecked());
    EXPECT_FALSE(dialog.CreateFiles);
  }
}

TEST_F(NewDBDlgTest, BrowseStartsAtTheEditAndShowsTheFolderChosen) {
  TfrmNewDBDlg dialog(Ui);
  dialog.SetDataFolder("/start");
  std::vector<QString> starts;
  QString answer = "/chosen/folder";
  // Captures by reference, so changing answer between the clicks changes what the next browse
  // returns.
  dialog.BrowseFolder = [&](QWidget* parent, const QString& start) {
    EXPECT_EQ(parent, &dialog);
    starts.push_back(start);
    return answer;
  };
  dialog.spdBrowse->click();
  EXPECT_EQ(dialog.txtNewPath->text(), "/chosen/folder");
  EXPECT_EQ(dialog.DataFolder, "/chosen/folder");
  answer.clear();  // the user cancels the browse dialog
  dialog.spdBrowse->click();
  EXPECT_EQ(dialog.txtNewPath->text(), "/chosen/folder");
  // The second browse starts at the folder chosen in the first, which shows that the start is read
  // from the edit each time.
  EXPECT_EQ(starts, (std::vector<QString>{"/start", "/chosen/folder"}));
}

// Each OK that must not close the dialog: what the user has in the edit and
// chose, and the message the dialog shows (none: the data-file check's own).
struct TRefusedOk {
  const char* Name;
  std::string Path;  // "<file>" stands for a path under a plain file
  bool UseExisting;
  const char* Heading;
  // Null leaves the wording unchecked, for a message that lists the missing tables.
  const char* Text;
  // True where the path itself is at fault, so the user can correct it at once.
  bool FocusInEdit;
};

TEST_F(NewDBDlgTest, OkThatCannotGoOnKeepsTheDialogOpen) {
  const std::string blocker = Scratch.Path + "plain-file";
  // The temporary stream closes at the end of this statement, so the file is on disk before any
  // dialog looks at it.
  std::ofstream(blocker) << "in the way";
  const TRefusedOk cases[] = {
      {"empty path, re-create", "", false, "Data Folder Path Required",
       "Please select a folder for the Cartavelo data files.", true},
      {"empty path, use existing", "", true, "Data Folder Path Required",
       "Please select a folder for the Cartavelo data files.", true},
      {"folder cannot be made", "<file>/new/data", false, "Create Folder Failure",
       "Cartavelo was unable to create the selected data folder. Please check with your Network Administrator or "
       "try a different folder.",
       true},
      {"a file where the folder should be", "<file>", false, "Create Folder Failure",
       "Cartavelo was unable to create the selected data folder. Please check with your Network Administrator or "
       "try a different folder.",
       true},
      {"use existing on a folder without data files", "<data>", true, "Cartavelo Data Files Missing", nullptr, false},
  };
  for (const TRefusedOk& refused : cases) {
    SCOPED_TRACE(refused.Name);
    // Ui is shared by all the rows while the dialog is new for each, so old messages must go
    // before they are counted.
    Ui.Messages.clear();
    TfrmNewDBDlg dialog(Ui);
    std::string path = refused.Path;
    if (path.starts_with("<file>")) path = blocker + path.substr(6);
    if (path == "<data>") path = DataFolder;
    dialog.SetDataFolder(path);
    const bool active = ShowActive(dialog);
    if (refused.UseExisting) dialog.btnFind->click();
    // Focus starts on OK, so finding it in the edit afterwards means that the dialog moved it
    // there.
    dialog.cmdOK->setFocus();
    dialog.cmdOK->click();

    EXPECT_TRUE(dialog.isVisible());
    // A QDialog's result starts as Rejected, so this only shows that OK did not accept; the
    // visibility check above shows that it did not close either.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    if (refused.Heading != nullptr) {
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, refused.Heading);
      if (refused.Text != nullptr) {
        EXPECT_EQ(Ui.Messages[0].Text, refused.Text);
      }
      EXPECT_EQ(Ui.Messages[0].Kind, mkInformation);
      EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
    }
    if (refused.FocusInEdit) {
      // focusWidget() is known even in an inactive window, whereas hasFocus() needs the window to
      // be active.
      EXPECT_EQ(dialog.focusWidget(), dialog.txtNewPath);
      if (active) {
        EXPECT_TRUE(dialog.txtNewPath->hasFocus());
      }
    }
    EXPECT_EQ(dialog.CreateFiles, !refused.UseExisting);
  }
  // The failed attempts must not have replaced the user's file with a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

// Writes an empty data file for each of tables into folder.
void WriteDataFiles(const std::string& folder, const std::vector<std::string>& tables) {
  // The name is appended directly, so folder must end with a separator. Empty files are enough,
  // because the check goes by presence and not by content.
  for (const std::string& table : tables) std::ofstream(folder + table + ".DAT") << "";
}

TEST_F(NewDBDlgTest, UseExistingClosesOnlyOnAFolderWithEveryDataFile) {
  // In a folder without data files the missing ones are the full list, so the test needs no table
  // names of its own.
  std::vector<std::string> tables = MissingDataFiles(DataFolder);
  // Stops the test here if the list is empty, since back() and pop_back() on an empty vector are
  // undefined.
  ASSERT_FALSE(tables.empty());
  const std::string last = tables.back();
  tables.pop_back();
  WriteDataFiles(DataFolder, tables);

  TfrmNewDBDlg dialog(Ui);
  dialog.SetDataFolder(DataFolder);
  dialog.show();
  dialog.btnFind->click();
  dialog.cmdOK->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo Data Files Missing");
  EXPECT_EQ(Ui.Messages[0].Text, "The following data files were not located in the selected folder: \n\n" + last +
                                     "\n\nPlease try another folder.");

  // Adds the one file that was lacking; the same dialog, still open, must now accept the folder.
  WriteDataFiles(DataFolder, {last});
  dialog.cmdOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.CreateFiles);
  EXPECT_EQ(dialog.DataFolder, DataFolder);
  // Still the one message from the refusal: the successful OK adds none.
  EXPECT_EQ(Ui.Messages.size(), 1u);
}

TEST_F(NewDBDlgTest, TheCheckReportsWhatIsMissingOnlyOnceTheDialogShows) {
  std::vector<std::string> tables = MissingDataFiles(DataFolder);
  // Takes two tables off the list of files to write, so exactly these are missing afterwards.
  tables.erase(std::remove_if(tables.begin(), tables.end(),
                              [](const std::string& table) { return table == "Box" || table == "BoxControl"; }),
               tables.end());
  WriteDataFiles(DataFolder, tables);
  TfrmNewDBDlg dialog(Ui);
  dialog.SetDataFolder(DataFolder);
  // Before the dialog is shown the check still answers false but says nothing, so a caller can use
  // it to decide whether to show the dialog at all.
  EXPECT_FALSE(dialog.CheckDataFiles());
  EXPECT_TRUE(Ui.Messages.empty());
  dialog.show();
  EXPECT_FALSE(dialog.CheckDataFiles());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_NE(Ui.Messages[0].Text.find("Box, BoxControl"), std::string::npos) << Ui.Messages[0].Text;
}

TEST_F(NewDBDlgTest, ReCreateMakesTheFolderWithItsParentsAndCloses) {
  // The first folder lacks its parents too, and the second already exists, which must not count as
  // a failure.
  for (const std::string& folder : {Scratch.Path + "new/deeper/data", DataFolder}) {
    SCOPED_TRACE(folder);
    TfrmNewDBDlg dialog(Ui);
    dialog.SetDataFolder(folder);
    // Showing clears Busy, so the hourglass found at the end of the second pass was set by that
    // pass's OK and not left over from the first.
    dialog.show();
    dialog.cmdOK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(dialog.DataFolder, folder);
    EXPECT_TRUE(dialog.CreateFiles);
    EXPECT_TRUE(Ui.Messages.empty());
    // The caller goes on with the database work under the hourglass.
    EXPECT_TRUE(Ui.Busy);
  }
}

TEST_F(NewDBDlgTest, EnterInTheEditIsOk) {
  TfrmNewDBDlg dialog(Ui);
  ShowActive(dialog);
  dialog.txtNewPath->setFocus();
  // With the edit still empty, the refusal message is the proof that the key reached OK.
  QTest::keyClick(dialog.txtNewPath, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Data Folder Path Required");

  const std::string folder = Scratch.Path + "by/enter";
  dialog.txtNewPath->setText(QString::fromStdString(folder));
  // Key_Enter is the keypad's key and Key_Return the main one; both must work.
  QTest::keyClick(dialog.txtNewPath, Qt::Key_Enter);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(NewDBDlgTest, CancelClosesWithoutMakingAnything) {
  const std::string folder = Scratch.Path + "never/made";
  TfrmNewDBDlg dialog(Ui);
  dialog.SetDataFolder(folder);
  dialog.show();
  dialog.cmdCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  // Looks at the parent rather than the full path, so a half-made folder would be noticed too.
  EXPECT_FALSE(std::filesystem::exists(Scratch.Path + "never"));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(NewDBDlgTest, AnErrorOfTheBrowseDialogIsShownNotThrown) {
  TfrmNewDBDlg dialog(Ui);
  // The error is thrown inside the button's click handler; the dialog has to catch it there and
  // turn it into a message, or it would escape through click() into the test.
  dialog.BrowseFolder = [](QWidget*, const QString&) -> QString { throw std::runtime_error("no file system"); };
  dialog.spdBrowse->click();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Text, "Error: no file system");
  EXPECT_EQ(Ui.Messages[0].Kind, mkNone);
}

}  // namespace
}  // namespace cartavelo
