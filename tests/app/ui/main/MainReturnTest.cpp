// The return to the welcome screen and the reset of the sample data: another
// folder opened in the running window and set up again without the
// start's tutorial and tips, the caption following the mode, Exit and a
// signal ending the run through the close, a folder that cannot be opened
// ending it without anything running on the closed database; the sample
// archive unpacked over the sample folder only when no other copy works
// there and the user agreed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <fstream>

#include "app/data/AppState.h"
#include "app/ui/app/Startup.h"
#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

std::string Setting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

void WriteSetting(const char* key, const char* name, const std::string& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(key, true));
  settings.WriteString(name, value);
}

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

class MainReturnTest : public testing_support::MainWindowTest {
 protected:
  MainReturnTest() {
    AddUser("tester", "A");
    State.CurrentUser = "tester";
    State.DataFolder = DataFolder;
    SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
    SaveBox("A-2", "Deeds", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  }
  // The window past its start, answering the return's screen from Answers.
  TfrmMain& OpenReturningWindow() {
    TfrmMain& window = OpenWindow();
    window.ShowOpeningScreen = [this] {
      ++ScreensShown;
      const TOpeningAnswer answer = Answers.front();
      Answers.pop_front();
      if (WhileScreenShows) WhileScreenShows();
      return answer;
    };
    return window;
  }
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }

  std::deque<TOpeningAnswer> Answers;
  std::function<void()> WhileScreenShows;
  int ScreensShown = 0;
};

TEST_F(MainReturnTest, AnotherFolderOpensInThisWindowAndTheSampleChoiceComesBackToTheFirst) {
  WriteSetting(InitializationKey, "ShowTips", "0");
  WriteSetting(InitializationKey, "FirstTime", "N");
  const std::string other = Scratch.Path + "other/";
  TfrmMain& window = OpenReturningWindow();
  Dialogs.Calls.clear();
  ASSERT_EQ(window.Grid->Model->rowCount(), 2);

  Answers = {{TOpeningChoice::DataFolder, other}};
  ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
  EXPECT_EQ(ScreensShown, 1);
  EXPECT_EQ(WithoutSlash(Module->CartaveloDB->Directory()), WithoutSlash(other));
  EXPECT_EQ(State.DataFolder, WithoutSlash(other)) << "stored without its trailing delimiter";
  EXPECT_EQ(Setting(FoldersKey, "AppDataDir"), WithoutSlash(other));
  EXPECT_FALSE(State.SampleMode);
  EXPECT_EQ(window.windowTitle().toStdString(), "Cartavelo");
  // Set up again by the short tick: nothing of the old folder shows meanwhile.
  EXPECT_TRUE(window.Returning);
  EXPECT_TRUE(window.Timer.isActive());
  EXPECT_EQ(window.Timer.interval(), 30);
  EXPECT_EQ(window.Grid->Model->rowCount(), 0);
  EXPECT_FALSE(window.Action("spdEditBox")->isEnabled());
  window.TimerTimer();
  EXPECT_TRUE(window.Started);
  EXPECT_FALSE(window.Returning);
  EXPECT_EQ(window.Grid->Model->rowCount(), 0) << "the new folder holds no boxes";
  EXPECT_TRUE(Dialogs.Calls.empty()) << "no tips after a return";
  EXPECT_TRUE(WorkstationSlot(*Module) != 0);

  // The sample data, kept in the first folder: that folder opens again.
  WriteSetting(FoldersKey, "SampleDataDir", DataFolder);
  Answers = {{TOpeningChoice::SampleData, ""}};
  ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
  window.TimerTimer();
  EXPECT_TRUE(State.SampleMode);
  EXPECT_EQ(window.windowTitle().toStdString(), "Cartavelo - Sample Data");
  EXPECT_EQ(window.Action("mnuFileRestore")->text().toStdString(), "&Reset Sample Data...");
  EXPECT_FALSE(window.Action("mnuFileBackup")->isVisible());
  EXPECT_EQ(Setting(FoldersKey, "SampleDataDir"), WithoutSlash(DataFolder));
  EXPECT_EQ(Setting(FoldersKey, "AppDataDir"), WithoutSlash(other)) << "the user's data folder stays";
  EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"A-1", "A-2"}));
  EXPECT_TRUE(Dialogs.Calls.empty());
}

TEST_F(MainReturnTest, TheFolderOpenAlreadyStaysOpenButTheCaptionFollowsTheMode) {
  State.SampleMode = true;
  TfrmMain& window = OpenReturningWindow();
  ASSERT_EQ(window.windowTitle().toStdString(), "Cartavelo - Sample Data");
  const std::int32_t slot = WorkstationSlot(*Module);
  Answers = {{TOpeningChoice::DataFolder, DataFolder}};
  ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
  EXPECT_FALSE(State.SampleMode);
  EXPECT_EQ(window.windowTitle().toStdString(), "Cartavelo");
  EXPECT_EQ(window.Action("mnuFileRestore")->text().toStdString(), "&Restore from Backup...");
  EXPECT_TRUE(window.Action("mnuFileBackup")->isVisible());
  // Not reopened: the same slot, no new start.
  EXPECT_TRUE(Module->TablesOpen);
  EXPECT_EQ(WorkstationSlot(*Module), slot);
  EXPECT_FALSE(window.Timer.isActive());
  EXPECT_EQ(window.Grid->Model->rowCount(), 2);
}

TEST_F(MainReturnTest, ExitOrASignalWhileTheScreenShowsEndsTheRunThroughTheClose) {
  struct TCase {
    const char* Name;
    TOpeningChoice Choice;
    bool Signal;
  };
  const TCase cases[] = {
      {"Exit chosen", TOpeningChoice::Exit, false},
      {"a signal while the screen shows, then a folder chosen", TOpeningChoice::DataFolder, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!Module->TablesOpen) {
      OpenTables(*Module, amShared);
      Module->TablesOpen = true;
    }
    State.ExitRequested = false;
    Ui.Messages.clear();
    TfrmMain& window = OpenReturningWindow();
    window.Settings.BackupPromptSetting = bpNever;
    window.show();
    WhileScreenShows = c.Signal ? std::function<void()>([&window] { window.EndRun(); }) : nullptr;
    Answers = {{c.Choice, Scratch.Path + "never/"}};
    ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
    EXPECT_TRUE(State.ExitRequested);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(Module->TablesOpen) << "the close sequence closed the database";
    EXPECT_FALSE(std::filesystem::exists(Scratch.Path + "never")) << "no folder opened after the end";
    EXPECT_TRUE(Ui.Messages.empty());
    Window.reset();
  }
}

// The backup question comes once for the same changes: answered No at the
// return to the welcome screen, it is not asked again at the exit that
// follows with nothing changed, whatever the setting; a change meanwhile
// asks again.
TEST_F(MainReturnTest, TheBackupQuestionIsNotAskedTwiceWithNothingChangedBetween) {
  struct TCase {
    const char* Name;
    std::uint8_t Prompt;
    bool ChangeBetween;
    std::vector<std::string> Asked;
  };
  const TCase cases[] = {
      {"always, nothing changed", bpAlways, false, {"Backup Cartavelo data ?"}},
      {"when changed, nothing changed since", bpWhenDataChanged, false, {"Backup Cartavelo data ?"}},
      {"always, a change between", bpAlways, true, {"Backup Cartavelo data ?", "Backup data ?"}},
      {"when changed, a change between", bpWhenDataChanged, true, {"Backup Cartavelo data ?", "Backup data ?"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!Module->TablesOpen) {
      OpenTables(*Module, amShared);
      Module->TablesOpen = true;
    }
    TfrmMain& window = OpenReturningWindow();
    window.Settings.BackupPromptSetting = c.Prompt;
    window.show();
    State.DataChanged = true;
    Ui.Messages.clear();
    Ui.Answers = {mrNo, mrNo};
    Answers = {{TOpeningChoice::DataFolder, DataFolder}};
    ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
    ASSERT_TRUE(window.isVisible()) << "the same folder stays open";
    if (c.ChangeBetween) State.DataChanged = true;
    window.close();
    EXPECT_EQ(Headings(), c.Asked);
    Window.reset();
  }
}

TEST_F(MainReturnTest, AFolderThatCannotBeOpenedEndsTheRunWithoutCarryingOn) {
  std::ofstream(Scratch.Path + "plain-file") << "not a folder";
  const std::string unusable = Scratch.Path + "plain-file/data/";
  TfrmMain& window = OpenReturningWindow();
  window.Settings.BackupPromptSetting = bpAlways;
  window.show();
  Ui.Messages.clear();
  Ui.Answers = {mrNo};  // the backup question before the screen
  Answers = {{TOpeningChoice::DataFolder, unusable}};
  ASSERT_TRUE(window.RunCommand("mnuFileReturn"));
  // The module said why and asked for the end; the window closed without a
  // second backup question over the closed database, and nothing started.
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Backup Cartavelo data ?", "Data folder create error"}));
  EXPECT_TRUE(State.ExitRequested);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(Module->TablesOpen);
  EXPECT_FALSE(window.Started);
  EXPECT_FALSE(window.Timer.isActive());
  EXPECT_EQ(window.Grid->Model->rowCount(), 0);
  EXPECT_FALSE(window.Action("spdEditBox")->isEnabled());
  EXPECT_EQ(Setting(FoldersKey, "AppDataDir"), "<none>") << "the unusable folder is not remembered";
  window.TimerTimer();  // a tick that was queued does nothing either
  EXPECT_FALSE(window.Started);
}

// Asked to end while a command's dialog waits, the window ends the dialog
// first and closes once the command is back; a dialog that will not go
// does not keep the run from ending.
TEST_F(MainReturnTest, AnEndWhileACommandsDialogShowsEndsTheDialogThenTheWindow) {
  class TStubbornDialog : public QDialog {
   public:
    using QDialog::QDialog;
    void reject() override {}
  };
  for (const bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "a dialog that refuses" : "a dialog that goes");
    if (!Module->TablesOpen) {
      OpenTables(*Module, amShared);
      Module->TablesOpen = true;
    }
    TfrmMain& window = OpenWindow();
    window.Settings.BackupPromptSetting = bpAlways;
    window.show();
    std::unique_ptr<QDialog> dialog =
        stubborn ? std::make_unique<TStubbornDialog>(&window) : std::make_unique<QDialog>(&window);
    dialog->setModal(true);
    dialog->show();
    ASSERT_EQ(QApplication::activeModalWidget(), dialog.get());
    Ui.Messages.clear();
    window.EndRun();
    EXPECT_TRUE(window.isVisible()) << "not closed under the dialog";
    EXPECT_EQ(dialog->isVisible(), stubborn);
    for (int round = 0; round < 200 && window.isVisible(); ++round) QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(Module->TablesOpen);
    EXPECT_TRUE(Ui.Messages.empty()) << "an ending run asks nothing, not even about a backup";
    dialog.reset();
    Window.reset();
  }
}

class SampleResetTest : public MainReturnTest {
 protected:
  SampleResetTest() {
    State.SampleMode = true;
    Module->SampleArchive = CARTAVELO_SAMPLE_PACK;
  }
};

TEST_F(SampleResetTest, TheSampleArchiveReplacesTheDataOnlyWhenTheUserAgrees) {
  const std::int32_t deleted = SaveBox("GONE", "Deleted before the reset", 1, EncodeDate(2024, 1, 31), 0);
  {
    TStorageBoxRecClass box(Context());
    box.BoxID = deleted;
    box.Load();
    ASSERT_TRUE(box.Lock("tester"));
    ASSERT_TRUE(box.Delete("tester", false));
  }
  TfrmMain& window = OpenWindow();
  ASSERT_TRUE(window.Action("spdUndo")->isEnabled());

  Ui.Answers = {mrNo};
  ASSERT_TRUE(window.RunCommand("mnuFileRestore"));
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Reset Sample Data ?"}));
  EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"A-1", "A-2"}));
  // Semaphore 1 went back with the No.
  ASSERT_EQ(window.TakeBackupSemaphore(), TBackupCheck::Taken);
  window.ReleaseBackupSemaphore();

  Ui.Messages.clear();
  Ui.Answers = {mrYes};
  ASSERT_TRUE(window.RunCommand("mnuFileRestore"));
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Reset Sample Data ?", "Sample data restore successful"}));
  const std::vector<std::string> numbers = BoxNumbers();
  EXPECT_GT(numbers.size(), 5u);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), "A-1") + std::count(numbers.begin(), numbers.end(), "GONE"), 0);
  EXPECT_EQ(window.Grid->Model->rowCount(), static_cast<int>(numbers.size()));
  EXPECT_FALSE(window.Action("spdUndo")->isEnabled()) << "nothing deleted before may come back";
  EXPECT_TRUE(Module->TablesOpen);
  EXPECT_NE(WorkstationSlot(*Module), 0) << "the slot is held again on the new tables";
}

TEST_F(SampleResetTest, AnotherCopyOnTheSampleFolderRefusesTheResetBeforeTheQuestion) {
  auto other = StartOtherProcess([this] { return TakeWorkstationSlot(OpenAsAnotherCopy()) != 0; });
  ASSERT_TRUE(other->Succeeded());
  TfrmMain& window = OpenWindow();
  Ui.Messages.clear();
  ASSERT_TRUE(window.RunCommand("mnuFileRestore"));
  ASSERT_EQ(Headings(), (std::vector<std::string>{"Sample data reset unavailable"}));
  EXPECT_EQ(Ui.Messages[0].Text,
            "Other users are currently accessing the Cartavelo Sample Data and you must have exclusive access to "
            "reset it. Please try again later.");
  EXPECT_EQ(BoxNumbers(), (std::vector<std::string>{"A-1", "A-2"}));
  EXPECT_TRUE(other->Release());
}

}  // namespace
}  // namespace cartavelo
