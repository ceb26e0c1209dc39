/*
 * Tests which folder the program takes for its data, which data files a folder lacks, and how
 * missing tables are made under a lock that one workstation holds at a time. The fixture builds a
 * set of tables once per test and copies it into scratch folders, which the tests then damage by
 * removing, renaming or listing files. MissingDataFiles is the common measure: it is asked before,
 * during and after CheckDataFiles and TFolderCreation do their work. A making runs from the
 * constructor through Begin and the creation of tables to Finish, and the file cartavelo.new lists
 * its tables in between. Child processes play the other workstations where locks or races matter.
 */
#include "app/data/DataFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/OsFiles.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/StartingGate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

namespace fs = std::filesystem;

// The same key is used under both registry roots, so the root passed to WriteSetting alone tells
// the user's setting from the machine's.
constexpr std::string_view FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

// The data module is made first: its engine settings (the lock file's name
// among them) hold only when no engine runs yet.
class DataFolderTest : public testing_support::AppDataTest {
 protected:
  // A folder of the test with the program's tables, made once and copied.
  std::string FolderWithTables(std::string_view name) {
    // An empty Template means the tables are not made yet. GoogleTest builds a new fixture for
    // every test, so the template is made at most once per test and not shared between tests.
    if (Template.empty()) {
      Template = Scratch.Path + "template/";
      fs::create_directories(Template);
      CreateTables(Template, false, nullptr);
    }
    const std::string folder = Scratch.Path + std::string(name) + "/";
    fs::create_directories(folder);
    // The copy does not overwrite, so a file already at the target makes it throw. A name must
    // therefore be used once per test, which is why the loops below number their folders.
    for (const auto& entry : fs::directory_iterator(Template)) {
      // The engine's lock file belongs to the folder it was made in.
      if (entry.path().extension() == ".dat" || entry.path().extension() == ".idx" ||
          entry.path().extension() == ".blb")
        fs::copy_file(entry.path(), folder + entry.path().filename().string());
    }
    return folder;
  }

  // A failed assertion here leaves this helper but not the calling test, which runs on with the
  // failure recorded.
  static void WriteSetting(brisel::TRegistryRoot root, const std::string& value) {
    brisel::TRegistry settings(root);
    ASSERT_TRUE(settings.OpenKey(FoldersKey, true));
    settings.WriteString("AppDataDir", value);
  }
  // A missing key and a missing value both give nullopt, while a value that is present but empty
  // gives an empty string. The tests rely on that difference.
  static std::optional<std::string> UsersSetting() {
    brisel::TRegistry settings;
    if (!settings.OpenKeyReadOnly(FoldersKey) || !settings.ValueExists("AppDataDir")) return std::nullopt;
    return settings.ReadString("AppDataDir");
  }

  // State and Ui come from the base class and so exist before the module that is built on them.
  TAppDBDataMod Module{State, Ui};
  std::string Template;
};

// ---------------------------------------------------------------------------
// The folder when the user named none

TEST_F(DataFolderTest, TheUsersSettingComesFirstThenTheMachinesThenTheSharedDataFolder) {
  struct TCase {
    const char* Name;
    std::optional<std::string> User;
    std::optional<std::string> Machine;
    std::string SpecialFolder;
    std::string Expected;  // the folder; "<shared>" stands for the special folder
    // Compared with an optional, so an empty string here demands a value that exists and is empty.
    // In the "no settings" row the call must therefore leave an empty value behind and must not
    // store the shared folder it returned.
    std::string Written;   // what the user's setting holds afterwards
  };
  // The delimiter row passes the shared folder with a trailing "/" and still expects a single one
  // before Cartavelo. In the last row the user's empty value counts as unset, so the machine's
  // folder is returned and also written to the user's setting.
  const std::vector<TCase> cases = {
      {"no settings", std::nullopt, std::nullopt, "", "<shared>/Cartavelo/Data", ""},
      {"empty settings", "", "", "", "<shared>/Cartavelo/Data", ""},
      {"special folder with a delimiter", std::nullopt, std::nullopt, "/", "<shared>/Cartavelo/Data", ""},
      {"the user's", "/srv/cartavelo/user", "/srv/cartavelo/machine", "", "/srv/cartavelo/user", "/srv/cartavelo/user"},
      {"the machine's", std::nullopt, "/srv/cartavelo/machine", "", "/srv/cartavelo/machine", "/srv/cartavelo/machine"},
      {"an empty user's value leaves the machine's", "", "/srv/cartavelo/machine", "", "/srv/cartavelo/machine",
       "/srv/cartavelo/machine"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Settings left from the row before would decide this one, so both stores are removed first.
    fs::remove_all(Scratch.Path + "config");
    fs::remove_all(Scratch.Path + "machine");
    if (c.User) WriteSetting(brisel::TRegistryRoot::CurrentUser, *c.User);
    if (c.Machine) WriteSetting(brisel::TRegistryRoot::LocalMachine, *c.Machine);
    const std::string shared = Scratch.Path + "share";
    Ui.SpecialFolder = shared + c.SpecialFolder;

    // Matches no expected folder, so a call that leaves its argument untouched fails the row.
    std::string folder = "/left/as/it/was";
    GetAppDataDir(Ui, folder);
    std::string expected = c.Expected;
    // The 8 is the length of "<shared>"; the rest of the expected path stays.
    if (expected.starts_with("<shared>")) expected.replace(0, 8, shared);
    EXPECT_EQ(folder, expected);
    EXPECT_EQ(UsersSetting(), c.Written);
  }
}

// ---------------------------------------------------------------------------
// Which data files a folder lacks

TEST_F(DataFolderTest, MissingFilesAreListedInTheModulesComponentOrder) {
  // The expected order is taken from the module itself, so a table added to it needs no change
  // here. The cast skips components that are not tables.
  std::vector<std::string> moduleTables;
  for (int i = 0; i < Module.ComponentCount(); ++i) {
    if (auto* table = dynamic_cast<brisel::TBriselTable*>(Module.Components(i)))
      moduleTables.push_back(table->TableName());
  }
  EXPECT_EQ(MissingDataFiles(DataFolder), moduleTables) << "an empty folder lacks them all";
  EXPECT_EQ(MissingDataFiles(Scratch.Path + "nowhere/"), moduleTables);
  EXPECT_EQ(MissingDataFiles(Scratch.Path + "nowhere"), moduleTables);
}

TEST_F(DataFolderTest, DataFilesAreFoundWhateverTheirCase) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Removed;   // data files taken away
    std::vector<std::string> Renamed;   // data files written in capitals
    std::vector<std::string> Expected;  // what is missing
  };
  // The result follows the module's order, not that of removal: taking away Users and then
  // Location gives Location, Users. In the last row Folder.idx is still there, yet Folder is
  // missing, because the .dat file decides.
  const std::vector<TCase> cases = {
      {"all there", {}, {}, {}},
      {"capitals", {}, {"Box", "Prefer", "BoxControl"}, {}},
      {"two missing", {"Users", "Location"}, {"Box"}, {"Location", "Users"}},
      {"only an index file left", {"Folder"}, {}, {"Folder"}},
  };
  int folderNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = FolderWithTables("case" + std::to_string(folderNumber++));
    for (const std::string& name : c.Removed) ASSERT_TRUE(fs::remove(folder + name + ".dat"));
    for (const std::string& name : c.Renamed) {
      std::string upper = name;
      // The cast to unsigned char is needed because toupper is undefined for negative char values.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      fs::rename(folder + name + ".dat", folder + upper + ".DAT");
    }
    EXPECT_EQ(MissingDataFiles(folder), c.Expected);
    // The folder given without its delimiter holds the same files.
    EXPECT_EQ(MissingDataFiles(folder.substr(0, folder.size() - 1)), c.Expected);
  }
}

// The name alone is not enough: an entry called Period.dat that is a directory still counts as
// missing.
TEST_F(DataFolderTest, AFolderWithADirectoryInPlaceOfADataFileLacksThatFile) {
  const std::string folder = FolderWithTables("odd");
  ASSERT_TRUE(fs::remove(folder + "Period.dat"));
  fs::create_directory(folder + "Period.dat");
  EXPECT_EQ(MissingDataFiles(folder), std::vector<std::string>{"Period"});
}

// ---------------------------------------------------------------------------
// The check the New Database dialog runs

TEST_F(DataFolderTest, OnlyAMissingBoxControlIsCreatedAndOnlyBeforeTheDialogShows) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Removed;
    bool DialogShown;
    bool Passes;
    std::string Listed;  // the list in the message; empty: no message
    std::vector<std::string> MissingAfter;
  };
  // A lone missing BoxControl is made before the dialog shows, but once it is showing the check
  // fails and names it. With Box missing as well, nothing is made, so both are still missing
  // afterwards. Before the dialog shows, a failure gives no message.
  const std::vector<TCase> cases = {
      {"complete, before", {}, false, true, "", {}},
      {"complete, showing", {}, true, true, "", {}},
      {"BoxControl, before", {"BoxControl"}, false, true, "", {}},
      {"BoxControl, showing", {"BoxControl"}, true, false, "BoxControl", {"BoxControl"}},
      {"BoxControl and Box, before", {"BoxControl", "Box"}, false, false, "", {"Box", "BoxControl"}},
      {"Box, before", {"Box"}, false, false, "", {"Box"}},
      {"three, showing",
       {"Users", "DocType", "NextID"},
       true,
       false,
       "DocType, NextID, Users",
       {"DocType", "NextID", "Users"}},
  };
  int folderNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Ui is shared by all rows, and the count of one message below holds only if it starts empty.
    Ui.Messages.clear();
    const std::string folder = FolderWithTables("check" + std::to_string(folderNumber++));
    for (const std::string& name : c.Removed) ASSERT_TRUE(fs::remove(folder + name + ".dat"));

    EXPECT_EQ(CheckDataFiles(Ui, folder, c.DialogShown), c.Passes);
    // Shows what the check did to the folder: a table it created is gone from this list, and a
    // refused folder lacks exactly what it lacked before.
    EXPECT_EQ(MissingDataFiles(folder), c.MissingAfter);
    if (c.Listed.empty()) {
      EXPECT_TRUE(Ui.Messages.empty());
    } else {
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo Data Files Missing");
      EXPECT_EQ(Ui.Messages[0].Text, "The following data files were not located in the selected folder: \n\n" +
                                         c.Listed + "\n\nPlease try another folder.");
      EXPECT_EQ(Ui.Messages[0].Kind, mkInformation);
      EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
    }
  }
}

TEST_F(DataFolderTest, TheBoxControlTableMadeByTheCheckOpensWithItsColumns) {
  const std::string folder = FolderWithTables("upgrade");
  ASSERT_TRUE(fs::remove(folder + "BoxControl.dat"));
  // The result is not asserted, since remove returns false without an error when there is no index
  // file.
  fs::remove(folder + "BoxControl.idx");
  ASSERT_TRUE(CheckDataFiles(Ui, folder, false));
  EXPECT_TRUE(fs::exists(folder + "BoxControl.dat"));

  Module.CartaveloDB->SetDirectory(folder);
  Module.CartaveloDB->SetConnected(true);
  Module.tblBoxControl->Open();
  // Opening the table and finding a column proves that the check made a real table, not just a
  // file with the right name.
  EXPECT_NE(Module.tblBoxControl->FindField("ControlID"), nullptr);
  Module.tblBoxControl->Close();
}

// ---------------------------------------------------------------------------
// Making tables as one workstation's work

TEST_F(DataFolderTest, TablesListedByAMakingThatDidNotFinishAreMissingUntilTheNextMakingCompletes) {
  const std::string folder = FolderWithTables("unfinished");
  // The list holds one table name per line. Both tables have their files here, so the list alone
  // makes them missing.
  brisel::testing_support::WriteFileText(folder + "cartavelo.new", "Users\nFolder\n");
  EXPECT_EQ(UnfinishedTables(folder), (std::vector<std::string>{"Users", "Folder"}));
  EXPECT_EQ(MissingDataFiles(folder), (std::vector<std::string>{"Folder", "Users"}));
  EXPECT_FALSE(CheckDataFiles(Ui, folder, false)) << "not a folder lacking only BoxControl";
  EXPECT_FALSE(CheckDataFiles(Ui, folder, true));
  // Two checks have failed by now, but the one made before the dialog shows is silent, so a single
  // message is expected.
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_NE(Ui.Messages[0].Text.find("\n\nFolder, Users\n\n"), std::string::npos) << Ui.Messages[0].Text;

  // The next making lists its own tables beside those and drops what is
  // left of all of them; the other tables stay as they are.
  const auto period = fs::last_write_time(folder + "Period.dat");
  TFolderCreation creation(folder);
  ASSERT_EQ(creation.State(), TFolderCreation::Held);
  ASSERT_TRUE(fs::remove(folder + "Location.dat"));
  // Location.dat is already gone, so its index is a leftover that Begin must drop. The new name
  // goes after the two already listed, giving Users, Folder, Location.
  creation.Begin({"Location"});
  EXPECT_EQ(UnfinishedTables(folder), (std::vector<std::string>{"Users", "Folder", "Location"}));
  for (const char* file : {"Users.dat", "Users.idx", "Folder.dat", "Folder.idx", "Folder.blb", "Location.idx"})
    EXPECT_FALSE(fs::exists(folder + file)) << file;
  // An unchanged write time shows that Period, which is not listed, was neither rewritten nor made
  // again.
  EXPECT_EQ(fs::last_write_time(folder + "Period.dat"), period);
  EXPECT_TRUE(fs::exists(folder + "Box.dat"));

  CreateTables(folder, false, nullptr);
  EXPECT_EQ(MissingDataFiles(folder), (std::vector<std::string>{"Folder", "Location", "Users"}))
      << "made, but not complete until the making says so";
  // Finish removes the list, and with it the last reason to count the three tables as missing.
  creation.Finish();
  EXPECT_TRUE(MissingDataFiles(folder).empty());
  EXPECT_TRUE(UnfinishedTables(folder).empty());
  EXPECT_FALSE(fs::exists(folder + "cartavelo.new"));
}

// A workstation that keeps a table between statements holds only its data
// file's share: a listed table whose data file is held stays whole.
TEST_F(DataFolderTest, AnUnfinishedTableThatAWorkstationHoldsByItsDataFileStaysWhole) {
  const std::string folder = FolderWithTables("held");
  brisel::testing_support::WriteFileText(folder + "cartavelo.new", "Users\nFolder\n");
  // The child opens the data file and does not close it, so the handle lasts until the child is
  // released.
  brisel::testing_support::THeldChild holder(
      [&] { return brisel::OsOpenFile(folder + "Users.dat", {}) != brisel::InvalidOsHandle; });
  ASSERT_TRUE(holder.Succeeded());
  TFolderCreation creation(folder);
  ASSERT_EQ(creation.State(), TFolderCreation::Held);
  // A making with no tables of its own still clears what earlier ones left: Folder loses its three
  // files, while Users keeps its index as well as the held data file.
  creation.Begin({});
  for (const char* file : {"Users.dat", "Users.idx"}) EXPECT_TRUE(fs::exists(folder + file)) << file;
  for (const char* file : {"Folder.dat", "Folder.idx", "Folder.blb"}) EXPECT_FALSE(fs::exists(folder + file)) << file;
  ASSERT_TRUE(holder.Release());
  creation.Finish();
}

TEST_F(DataFolderTest, WorkstationsFindingBoxControlMissingAtOnceMakeItOnceAndAllPass) {
  // A race may not show in a single run, so it is repeated with a fresh folder each round.
  constexpr int Rounds = 6;
  constexpr int Workstations = 3;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = FolderWithTables("older" + std::to_string(round));
    ASSERT_TRUE(fs::remove(folder + "BoxControl.dat"));
    fs::remove(folder + "BoxControl.idx");
    // The gate lets the workstations go together once all have arrived. Without it the first could
    // finish the table before the others look, and nothing would be contested.
    testing_support::TStartingGate gate(Workstations);
    std::vector<std::unique_ptr<brisel::testing_support::THeldChild>> workstations;
    for (int w = 0; w < Workstations; ++w) {
      workstations.push_back(std::make_unique<brisel::testing_support::THeldChild>([&] {
        if (!gate.ArriveAndWait()) return false;
        return CheckDataFiles(Ui, folder, false);
      }));
    }
    ASSERT_TRUE(gate.Open());
    for (auto& workstation : workstations) EXPECT_TRUE(workstation->Succeeded());
    // Ends the child processes before the folder is examined.
    workstations.clear();
    EXPECT_TRUE(MissingDataFiles(folder).empty());
    EXPECT_TRUE(Ui.Messages.empty());
  }
}

TEST_F(DataFolderTest, AMakingWaitsForAnotherWorkstationsMakingAndGivesUpAfterItsTries) {
  const std::string folder = Scratch.Path + "busy/";
  fs::create_directories(folder);
  {
    brisel::testing_support::THeldChild other([&] {
      // Held until the child is released.
      auto* making = new TFolderCreation(folder, 1);
      return making->State() == TFolderCreation::Held;
    });
    ASSERT_TRUE(other.Succeeded());
    // Three tries against a lock that stays held end in Busy. Begin on such an object must do
    // nothing, so Box does not get into the list.
    TFolderCreation refused(folder, 3);
    EXPECT_EQ(refused.State(), TFolderCreation::Busy);
    refused.Begin({"Box"});
    EXPECT_TRUE(UnfinishedTables(folder).empty()) << "nothing done without the lock";
    ASSERT_TRUE(other.Release());
  }
  // A single try is enough, because the child has ended and the lock is free at once.
  TFolderCreation after(folder, 1);
  EXPECT_EQ(after.State(), TFolderCreation::Held) << "the lock went with the other workstation";
  // With so many tries, any waiting on the absent folder would show as a test that hardly ends.
  EXPECT_EQ(TFolderCreation(Scratch.Path + "nowhere/", 1000000).State(), TFolderCreation::Unavailable)
      << "no waiting for a folder that is not there";
}

}  // namespace
}  // namespace cartavelo
