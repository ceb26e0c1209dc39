// Backup and restore from the main window: a round trip through the real
// progress window and the zip archive, and the refusals while another
// process holds the backup semaphore or a workstation slot of its own.
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

std::string Setting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

class MainBackupTest : public testing_support::MainWindowTest {
 protected:
  MainBackupTest() { AddUser("tester", "A"); }
  // Copies the headings in the order the messages came, so a test compares the whole list at once
  // and an extra message fails it as much as a missing one.
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }
};

// The restore is proved by what disappears: A-3 is saved after the archive was written, so the
// database must go from three boxes back to two.
TEST_F(MainBackupTest, ABackupThenARestoreBringsTheBoxesBack) {
  SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  SaveBox("A-2", "Deeds", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  const std::string archive = Scratch.Path + "backup.zip";
  TfrmMain& window = OpenWindow();
  // The file dialog is scripted: this path is the answer the command gets, so it has to be in
  // place before the command runs.
  Ui.FileAnswers = {archive};
  ASSERT_TRUE(window.RunCommand("mnuFileBackup"));
  ASSERT_TRUE(brisel::testing_support::PathExists(archive));
  ASSERT_EQ(Ui.FileDialogs.size(), 1u);
  EXPECT_EQ(Ui.FileDialogs[0].Title, "Save Cartavelo Backup File As");
  EXPECT_EQ(Ui.FileDialogs[0].Filter, "Cartavelo Backup (*.zip)|*.zip");
  EXPECT_FALSE(Ui.FileDialogs[0].Open);
  EXPECT_TRUE(Ui.FileDialogs[0].OverwritePrompt);
  EXPECT_EQ(Ui.FileDialogs[0].FileName, "");
  EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\Folders", "LastBackup"), archive);

  SaveBox("A-3", "Later", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  // SaveBox writes the record without going through the window, so the grid needs this to show the
  // third row.
  window.RefreshGrid();
  ASSERT_EQ(window.Grid->Model->rowCount(), 3);
  Ui.Messages.clear();
  Ui.FileAnswers = {archive};
  ASSERT_TRUE(window.RunCommand("mnuFileRestore"));
  EXPECT_EQ(Ui.FileDialogs.back().Title, "Restore Cartavelo from Backup");
  EXPECT_TRUE(Ui.FileDialogs.back().FileMustExist);
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Database restore successful"}));
  EXPECT_EQ(BoxNumbers(), (std::vector<std::string>{"A-1", "A-2"}));
  // No RefreshGrid here, unlike above: the restore command itself has to bring the grid up to
  // date.
  EXPECT_EQ(window.Grid->Model->rowCount(), 2);
  EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\Folders", "LastRestore"), archive);
  // The next backup starts where the last one was written.
  Ui.FileAnswers = {std::nullopt};
  // Choosing no file still counts as a command that ran, and the dialog is recorded all the same,
  // so its proposed name and folder can be looked at.
  ASSERT_TRUE(window.RunCommand("mnuFileBackup"));
  EXPECT_EQ(Ui.FileDialogs.back().FileName, "backup.zip");
  // Scratch.Path ends in a slash and the dialog's folder does not.
  EXPECT_EQ(Ui.FileDialogs.back().InitialFolder + "/", Scratch.Path);
  // Nothing holds the backup semaphore afterwards.
  EXPECT_EQ(window.TakeBackupSemaphore(), TBackupCheck::Taken);
  // The check above took the semaphore itself, so it is given back.
  window.ReleaseBackupSemaphore();
}

TEST_F(MainBackupTest, AnotherProcessHoldingTheSemaphoreOrASlotIsRefusedWithTheTexts) {
  const std::string othersBackup =
      "Other users are currently accessing Cartavelo and you must have exclusive access to backup the database. "
      "Please try again later.";
  const std::string othersRestore =
      "Other users are currently accessing Cartavelo and you must have exclusive access to restore the database. "
      "Please try again later.";
  struct TCase {
    const char* Name;
    bool HoldSemaphore;
    // Only the backup's refusal differs between the cases; the restore gives the same text in
    // both.
    std::string BackupText;
  };
  const TCase cases[] = {
      {"a backup or restore elsewhere", true, "Unable to lock database for Backup.  Please try again later."},
      {"another copy running", false, othersBackup},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The callback's result tells whether the other process really got its semaphore or slot;
    // without that the refusals below would prove nothing.
    auto other = StartOtherProcess([this, hold = c.HoldSemaphore] {
      TAppDBDataMod& module = OpenAsAnotherCopy();
      return hold ? module.tblPreferences->LockSemaphore(1) : TakeWorkstationSlot(module) != 0;
    });
    ASSERT_TRUE(other->Succeeded());
    Ui.Messages.clear();
    Ui.FileDialogs.clear();
    // No dialog should open. The answers are there so that a command which asked after all would
    // get a usable path and be caught by the checks on FileDialogs and never.zip.
    Ui.FileAnswers = {Scratch.Path + "never.zip", Scratch.Path + "never.zip"};
    TfrmMain& window = OpenWindow(!c.HoldSemaphore);
    window.Started = true;  // past the start, whatever its tick said
    // Opening beside another running copy may bring messages of its own; only those of the two
    // commands are counted.
    Ui.Messages.clear();
    ASSERT_TRUE(window.RunCommand("mnuFileBackup"));
    ASSERT_TRUE(window.RunCommand("mnuFileRestore"));
    ASSERT_EQ(Ui.Messages.size(), 2u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Database backup unavailable");
    EXPECT_EQ(Ui.Messages[0].Text, c.BackupText);
    EXPECT_EQ(Ui.Messages[1].Heading, "Database restore unavailable");
    EXPECT_EQ(Ui.Messages[1].Text, othersRestore);
    EXPECT_TRUE(Ui.FileDialogs.empty());
    EXPECT_FALSE(brisel::testing_support::PathExists(Scratch.Path + "never.zip"));
    EXPECT_TRUE(other->Release());
    Window.reset();
  }
}

}  // namespace
}  // namespace cartavelo
