// The start-up's branches with the windows and modules scripted, and the
// opening screen as a real window.
#include "app/ui/app/Startup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/app/OpeningScreen.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

std::string Setting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed open leaves only this
// helper; the test that called it records the failure and runs on.
void SetSetting(const char* key, const char* name, const std::string& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(key, true));
  settings.WriteString(name, value);
}

// Records what the start-up asked for, in order; the state is the one the
// start-up runs on, so the scripted failures set its ExitRequested.
class TScriptedHost : public TStartupHost {
 public:
  // Keeps a reference to the state, so the state must outlive the host.
  explicit TScriptedHost(TApplicationState& state) : State(state) {}

  TOpeningAnswer ShowOpeningScreen() override {
    Log.push_back("screen");
    return Answer;
  }
  void ShowSplash() override { Log.push_back("splash"); }
  void CloseSplash() override { Log.push_back("close splash"); }
  std::string DefaultDataFolder() override { return "/default/data"; }
  void OpenDatabase(std::string& folder, bool createIfMissing) override {
    // The folder is logged exactly as it was passed, trailing slash included, and createIfMissing
    // adds a word: "/data/b" with true gives "open /data/b creating".
    Log.push_back("open " + folder + (createIfMissing ? " creating" : ""));
    // The method returns nothing, so the flag is how a failure reaches the start-up. It is set
    // after the log entry, so a failed open still shows in the order of calls.
    if (FailOpen) State.ExitRequested = true;
  }
  void CreateDeletedModule() override {
    Log.push_back("deleted");
    if (FailDeleted) State.ExitRequested = true;
  }

  TApplicationState& State;
  TOpeningAnswer Answer;
  bool FailOpen = false;
  bool FailDeleted = false;
  std::vector<std::string> Log;
};

using ProgramStartupTest = testing_support::AppDataTest;

// Runs RunStartup once per row and compares the whole log, so a missing, extra or reordered call
// fails the row.
TEST_F(ProgramStartupTest, TheBranchesFromTheSettingsToTheMainWindow) {
  const std::string documents = Ui.DocumentsFolder();
  // The rows fill these fields by position, so a field added or moved here has to be added or
  // moved in each row.
  struct TCase {
    const char* Name;
    // An empty optional means the value is absent from the registry while the row runs, which is
    // not the same as an empty string.
    std::optional<std::string> ShowScreen, AppDataDir, SampleDataDir;
    TOpeningAnswer Answer;
    bool FailOpen, FailDeleted;
    std::vector<std::string> Log;
    bool Result, SampleMode, ExitRequested;
    // The folder the state ends with and the one left in the settings are separate checks: sample
    // data sets the first to the sample folder and leaves the stored AppDataDir as it was.
    std::string DataFolder;
    std::string StoredAppDataDir;
  };
  using C = TOpeningChoice;
  // The sample folder expected when SampleDataDir is not set; the second row sets it and gets
  // "/samples/" instead.
  const std::string sample = documents + "/Cartavelo/SampleData";
  // With the screen, the splash comes before the database; without it, the database comes first,
  // so a failed open there has no splash to close. A chosen folder is compared without regard to a
  // trailing slash: "/data/a/" against the stored "/data/a" opens without creating, yet is stored
  // as chosen, while "/data/b" is opened with creating.
  const TCase cases[] = {
      {"no setting: the screen, sample data in the documents",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {C::SampleData, ""},
       false,
       false,
       {"screen", "splash", "open " + sample + " creating", "deleted"},
       true,
       true,
       false,
       sample,
       "<none>"},
      {"Y: the screen, the sample folder of the settings",
       "Y",
       "/data/a",
       "/samples/",
       {C::SampleData, ""},
       false,
       false,
       {"screen", "splash", "open /samples/ creating", "deleted"},
       true,
       true,
       false,
       "/samples/",
       "/data/a"},
      {"N: no screen, the folder of the settings",
       "N",
       "/data/a",
       std::nullopt,
       {},
       false,
       false,
       {"open /data/a", "splash", "deleted"},
       true,
       false,
       false,
       "/data/a",
       "/data/a"},
      {"another value skips the screen too; no folder set: the default",
       "yes",
       std::nullopt,
       std::nullopt,
       {},
       false,
       false,
       {"open /default/data", "splash", "deleted"},
       true,
       false,
       false,
       "/default/data",
       "<none>"},
      {"the same folder chosen opens once, without making it",
       "Y",
       "/data/a",
       std::nullopt,
       {C::DataFolder, "/data/a/"},
       false,
       false,
       {"screen", "splash", "open /data/a/", "deleted"},
       true,
       false,
       false,
       "/data/a/",
       "/data/a/"},
      {"another folder chosen is stored and made when missing",
       std::nullopt,
       "/data/a",
       std::nullopt,
       {C::DataFolder, "/data/b"},
       false,
       false,
       {"screen", "splash", "open /data/b creating", "deleted"},
       true,
       false,
       false,
       "/data/b",
       "/data/b"},
      {"exit chosen: nothing opens",
       "Y",
       "/data/a",
       std::nullopt,
       {C::Exit, ""},
       false,
       false,
       {"screen"},
       false,
       false,
       true,
       "/data/a",
       "/data/a"},
      {"a database that fails without the screen ends before the splash",
       "N",
       "/data/a",
       std::nullopt,
       {},
       true,
       false,
       {"open /data/a"},
       false,
       false,
       true,
       "/data/a",
       "/data/a"},
      {"a database that fails after the screen closes the splash",
       "Y",
       "/data/a",
       std::nullopt,
       {C::DataFolder, "/data/b"},
       true,
       false,
       {"screen", "splash", "open /data/b creating", "close splash"},
       false,
       false,
       true,
       "/data/b",
       "/data/b"},
      {"a deleted-records module that fails closes the splash",
       "N",
       "/data/a",
       std::nullopt,
       {},
       false,
       true,
       {"open /data/a", "splash", "deleted", "close splash"},
       false,
       false,
       true,
       "/data/a",
       "/data/a"},
  };
  // The rows share one state and one registry, so each pass clears what the row before it left.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      brisel::TRegistry settings;
      ASSERT_TRUE(settings.OpenKey(InitializationKey, true));
      settings.DeleteValue("ShowSampleScreen");
      ASSERT_TRUE(settings.OpenKey(FoldersKey, true));
      for (const char* name : {"AppDataDir", "SampleDataDir", "AppDir"}) settings.DeleteValue(name);
    }
    if (c.ShowScreen) SetSetting(InitializationKey, "ShowSampleScreen", *c.ShowScreen);
    if (c.AppDataDir) SetSetting(FoldersKey, "AppDataDir", *c.AppDataDir);
    if (c.SampleDataDir) SetSetting(FoldersKey, "SampleDataDir", *c.SampleDataDir);
    // All three flags start true, so a start-up that forgot to reset them would fail the checks
    // below instead of passing on a fresh state.
    State.SampleMode = true;
    State.DataChanged = true;
    State.ExitRequested = true;
    // A new host for each row starts with an empty log.
    TScriptedHost host(State);
    host.Answer = c.Answer;
    host.FailOpen = c.FailOpen;
    host.FailDeleted = c.FailDeleted;

    // The program folder goes in with a trailing slash and is expected in the settings without it.
    EXPECT_EQ(RunStartup(State, Ui, host, "/opt/cartavelo/bin/"), c.Result);

    EXPECT_EQ(host.Log, c.Log);
    EXPECT_EQ(State.SampleMode, c.SampleMode);
    EXPECT_FALSE(State.DataChanged);
    EXPECT_EQ(State.ExitRequested, c.ExitRequested);
    // The folder is set even when the start ends early: after Exit it is the one from the
    // settings, after a failed open the one that was tried.
    EXPECT_EQ(State.DataFolder, c.DataFolder);
    EXPECT_EQ(Setting(FoldersKey, "AppDataDir"), c.StoredAppDataDir);
    // AppDir is written only by a start that reaches the main window; Exit, a failed database and
    // a failed deleted-records module leave it absent.
    EXPECT_EQ(Setting(FoldersKey, "AppDir"), c.Result ? "/opt/cartavelo/bin" : "<none>");
    if (!c.Result) {
      EXPECT_FALSE(Ui.Busy) << "a start that ends gives the cursor back";
    }
  }
}

// --- the opening screen

class OpeningScreenTest : public testing_support::AppDataTest {};

// Opens a real screen per row, ends it in one of the ways a user can, and reads the answer from
// Choice and ChosenFolder after it has gone.
TEST_F(OpeningScreenTest, EachChoiceAndEveryOtherCloseAnswers) {
  // The stored folder wins over the "/default/data" given to the constructor, so the label must
  // show this one.
  SetSetting(FoldersKey, "AppDataDir", "/srv/records");
  struct TCase {
    const char* Name;
    std::function<void(TfrmOpeningScreen&)> Act;
    TOpeningChoice Choice;
    std::string Folder;
  };
  const TCase cases[] = {
      {"work with the data", [](TfrmOpeningScreen& s) { QTest::mouseClick(s.lblCurrentData, Qt::LeftButton); },
       TOpeningChoice::DataFolder, "/srv/records"},
      {"sample data", [](TfrmOpeningScreen& s) { QTest::mouseClick(s.lblSampleData, Qt::LeftButton); },
       TOpeningChoice::SampleData, ""},
      {"exit", [](TfrmOpeningScreen& s) { QTest::mouseClick(s.lblExit, Qt::LeftButton); }, TOpeningChoice::Exit, ""},
      {"closed by the window manager", [](TfrmOpeningScreen& s) { s.close(); }, TOpeningChoice::Exit, ""},
      {"Escape", [](TfrmOpeningScreen& s) { QTest::keyClick(&s, Qt::Key_Escape); }, TOpeningChoice::Exit, ""},
      {"a folder changed, then chosen",
       [](TfrmOpeningScreen& s) {
         // Stands in for the folder chooser, so no dialog opens and the click returns at once with
         // a folder.
         s.BrowseFolder = [](QWidget*, const QString&) { return QString("/srv/other"); };
         QTest::mouseClick(s.lblChangeFolder, Qt::LeftButton);
         EXPECT_EQ(s.lblDataFolder->text(), "/srv/other");
         // Changing the folder does not answer the screen; this second click does, and it takes
         // the changed folder.
         QTest::mouseClick(s.lblCurrentData, Qt::LeftButton);
       },
       TOpeningChoice::DataFolder, "/srv/other"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TfrmOpeningScreen screen(Ui, "/default/data");
    screen.open();
    EXPECT_EQ(screen.lblDataFolder->text(), "/srv/records");
    c.Act(screen);
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(screen.Choice, c.Choice);
    EXPECT_EQ(screen.ChosenFolder, c.Folder);
    // With chkDontShow left unticked the value is "Y" after each way out, Exit and Escape
    // included.
    EXPECT_EQ(Setting(InitializationKey, "ShowSampleScreen"), "Y");
  }
  // No row ticked the box, so none may have raised the question about skipping the screen.
  EXPECT_TRUE(Ui.Messages.empty());
}

// Change Folder opens the chooser at the data folder the screen shows; one
// not made yet (a first start) at the nearest folder of its path, never in
// the folder the program was started from.
TEST_F(OpeningScreenTest, ChangeFolderStartsAtTheFolderShown) {
  // Cleaned so that doubled or trailing separators in the scratch path cannot spoil the comparison
  // with the chooser's start folder.
  const QString made = QDir::cleanPath(QString::fromStdString(Scratch.Path + "records"));
  ASSERT_TRUE(QDir().mkpath(made));
  // Each pair is the folder shown and the folder the chooser must start in. In the last, neither
  // Data nor Cartavelo exists below the made folder, so the search climbs two levels to it.
  const std::pair<QString, QString> cases[] = {
      {made, made},
      {made + "/", made},
      {made + "/Cartavelo/Data", made},
  };
  for (const auto& [shown, start] : cases) {
    SCOPED_TRACE(shown.toStdString());
    SetSetting(FoldersKey, "AppDataDir", shown.toStdString());
    TfrmOpeningScreen screen(Ui, "/default/data");
    screen.open();
    // Stays empty if the chooser is never called, which an empty string could not show.
    std::optional<QString> started;
    screen.BrowseFolder = [&](QWidget*, const QString& folder) {
      started = folder;
      // An empty string is the chooser's answer for a cancel.
      return QString();
    };
    QTest::mouseClick(screen.lblChangeFolder, Qt::LeftButton);
    EXPECT_EQ(started, start);
    // The folder itself: the label may show it shortened in the middle.
    EXPECT_EQ(QString::fromStdString(screen.DisplayedFolder), shown) << "a cancelled chooser changes nothing";
    screen.close();
  }
}

// Ticks the box, cancels the question once, then goes through with it, and last opens a second
// screen on the stored choice.
TEST_F(OpeningScreenTest, SkippingTheScreenIsConfirmedAndStored) {
  TfrmOpeningScreen screen(Ui, "/default/data");
  EXPECT_FALSE(screen.chkDontShow->isChecked());
  EXPECT_EQ(screen.DisplayedFolder, "/default/data");
  screen.open();
  screen.chkDontShow->setChecked(true);
  // Queued before the click, because the question is asked and answered while the click is
  // handled.
  Ui.Answers.push_back(mrCancel);
  QTest::mouseClick(screen.lblCurrentData, Qt::LeftButton);
  EXPECT_TRUE(screen.isVisible()) << "Cancel keeps the screen";
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Skip Cartavelo opening screen");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The next time you start Cartavelo, the program will open the data located in \n\n    /default/data\n\n"
            "To access this screen again, select the 'Return to Startup Screen' option from the File menu.");
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK | mbCancel);
  // After Cancel the value is still absent; not even "Y" has been written.
  EXPECT_EQ(Setting(InitializationKey, "ShowSampleScreen"), "<none>");

  // The box is still ticked, so this click asks the question a second time, and this time the
  // screen closes.
  QTest::mouseClick(screen.lblCurrentData, Qt::LeftButton);
  EXPECT_FALSE(screen.isVisible());
  EXPECT_EQ(screen.Choice, TOpeningChoice::DataFolder);
  EXPECT_EQ(Setting(InitializationKey, "ShowSampleScreen"), "N");
  EXPECT_FALSE(OpeningScreenWanted());

  // Shown again (from the File menu): ticked already, no question.
  TfrmOpeningScreen again(Ui, "/default/data");
  // The tick comes from the "N" stored by the first screen.
  EXPECT_TRUE(again.chkDontShow->isChecked());
  again.open();
  QTest::mouseClick(again.lblExit, Qt::LeftButton);
  // The two are the cancelled question and the accepted one; leaving the second screen added none.
  EXPECT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Setting(InitializationKey, "ShowSampleScreen"), "N");
}

}  // namespace
}  // namespace cartavelo
