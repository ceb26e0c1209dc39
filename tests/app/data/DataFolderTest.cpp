#include "app/data/DataFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "engine/components/BriselTable.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

// The data module is made first: its engine settings (the lock file's name
// among them) hold only when no engine runs yet.
class DataFolderTest : public testing_support::AppDataTest {
 protected:
  // A folder of the test with the program's tables, made once and copied.
  std::string FolderWithTables(std::string_view name) {
    if (Template.empty()) {
      Template = Scratch.Path + "template/";
      fs::create_directories(Template);
      CreateTables(Template, false, nullptr);
    }
    const std::string folder = Scratch.Path + std::string(name) + "/";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(Template)) {
      // The engine's lock file belongs to the folder it was made in.
      if (entry.path().extension() == ".dat" || entry.path().extension() == ".idx" ||
          entry.path().extension() == ".blb")
        fs::copy_file(entry.path(), folder + entry.path().filename().string());
    }
    return folder;
  }

  static void WriteSetting(brisel::TRegistryRoot root, const std::string& value) {
    brisel::TRegistry settings(root);
    ASSERT_TRUE(settings.OpenKey(FoldersKey, true));
    settings.WriteString("AppDataDir", value);
  }
  static std::optional<std::string> UsersSetting() {
    brisel::TRegistry settings;
    if (!settings.OpenKeyReadOnly(FoldersKey) || !settings.ValueExists("AppDataDir")) return std::nullopt;
    return settings.ReadString("AppDataDir");
  }

  TAppDBDataMod Module;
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
    std::string Written;   // what the user's setting holds afterwards
  };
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
    fs::remove_all(Scratch.Path + "config");
    fs::remove_all(Scratch.Path + "machine");
    if (c.User) WriteSetting(brisel::TRegistryRoot::CurrentUser, *c.User);
    if (c.Machine) WriteSetting(brisel::TRegistryRoot::LocalMachine, *c.Machine);
    const std::string shared = Scratch.Path + "share";
    Ui.SpecialFolder = shared + c.SpecialFolder;

    std::string folder = "/left/as/it/was";
    GetAppDataDir(folder);
    std::string expected = c.Expected;
    if (expected.starts_with("<shared>")) expected.replace(0, 8, shared);
    EXPECT_EQ(folder, expected);
    EXPECT_EQ(UsersSetting(), c.Written);
  }
}

// ---------------------------------------------------------------------------
// Which data files a folder lacks

TEST_F(DataFolderTest, MissingFilesAreListedInTheModulesComponentOrder) {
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
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      fs::rename(folder + name + ".dat", folder + upper + ".DAT");
    }
    EXPECT_EQ(MissingDataFiles(folder), c.Expected);
    // The folder given without its delimiter holds the same files.
    EXPECT_EQ(MissingDataFiles(folder.substr(0, folder.size() - 1)), c.Expected);
  }
}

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
    Ui.Messages.clear();
    const std::string folder = FolderWithTables("check" + std::to_string(folderNumber++));
    for (const std::string& name : c.Removed) ASSERT_TRUE(fs::remove(folder + name + ".dat"));

    EXPECT_EQ(CheckDataFiles(folder, c.DialogShown), c.Passes);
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
  fs::remove(folder + "BoxControl.idx");
  ASSERT_TRUE(CheckDataFiles(folder, false));
  EXPECT_TRUE(fs::exists(folder + "BoxControl.dat"));

  Module.CartaveloDB->SetDirectory(folder);
  Module.CartaveloDB->SetConnected(true);
  Module.tblBoxControl->Open();
  EXPECT_NE(Module.tblBoxControl->FindField("ControlID"), nullptr);
  Module.tblBoxControl->Close();
}

}  // namespace
}  // namespace cartavelo
