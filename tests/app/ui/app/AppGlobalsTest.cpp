// The interface settings as the main window loads and saves them, and the
// export folder check.
#include "app/ui/app/AppGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/TPrefer.h"
#include "app/ui/app/ProgramInfo.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

constexpr const char* Initialization = "\\Software\\Quillan\\Cartavelo\\Initialization";
constexpr const char* StateKeyPath = "\\Software\\Quillan\\Cartavelo\\State";

class InterfacePreferencesTest : public testing_support::AppDataTest {
 protected:
  // The resolution is a setting outside the fixture, so it goes back to 96 here, which also
  // happens when a test stops at a failed assertion.
  ~InterfacePreferencesTest() override { SetScreenDPI(96); }
  static void Write(const char* key, const char* name, const std::string& value) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(key, true));
    settings.WriteString(name, value);
  }
  static std::string Read(const char* key, const char* name) {
    brisel::TRegistry settings;
    if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
    return settings.ReadString(name);
  }
  // Members are made after the base class, so the State and Ui passed here already exist.
  TAppDBDataMod Module{AppDataTest::State, Ui};
};

TEST_F(InterfacePreferencesTest, StoredTextsGiveTheSettings) {
  struct TCase {
    const char* Border;
    const char* ToolBar;
    const char* Backup;
    bool Borders;
    int Style, Prompt;
  };
  // The border text is stored the other way round: "0" means borders, and anything else, even ""
  // or "x", means none. A tool bar of "7" comes back as 3 and a backup setting of "5" as 2, while
  // an empty backup setting gives 1.
  const TCase cases[] = {
      {"0", "0", "0", true, 0, 0},  {"1", "1", "1", false, 1, 1}, {"", "2", "", false, 2, 1},
      {"x", "7", "5", false, 3, 2}, {"0", "3", "2", true, 3, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Border) + c.ToolBar + c.Backup);
    Write(Initialization, "ShowButtonBorder", c.Border);
    Write(Initialization, "ToolBar", c.ToolBar);
    Write(Initialization, "DataBackupSetting", c.Backup);
    // Made anew for each case, after the three values are written, so no case works with the list
    // of the one before.
    TPreferenceListClass preferences(Module.Context());
    TInterfaceSettings settings;
    LoadInterfacePreferences(preferences, Ui, settings);
    EXPECT_EQ(settings.ButtonBorders, c.Borders);
    EXPECT_EQ(settings.ToolBarStyle, c.Style);
    EXPECT_EQ(settings.BackupPromptSetting, c.Prompt);
    EXPECT_TRUE(settings.PrinterMissing) << "the scripted services know no printer";
  }
}

// Grid widths measured at another screen resolution go once; the next save
// records this screen's.
TEST_F(InterfacePreferencesTest, ANewScreenResolutionDropsTheSavedGridStateOnce) {
  Write(StateKeyPath, "MainSettings", "60,180");
  // The saved resolution is 96 and the screen's becomes 120. This difference makes the load below
  // drop MainSettings, and it does so without a message.
  Write(Initialization, "FontSettings", "96");
  SetScreenDPI(120);
  TPreferenceListClass preferences(Module.Context());
  TInterfaceSettings settings;
  LoadInterfacePreferences(preferences, Ui, settings);
  EXPECT_EQ(Read(StateKeyPath, "MainSettings"), "<none>");
  EXPECT_TRUE(Ui.Messages.empty());

  settings.ToolBarStyle = tbSmallIcons;
  settings.ButtonBorders = true;
  // Saving turns the border flag round again, so true is stored as "0". It also stores 120 as the
  // resolution, on which the second load depends.
  EXPECT_TRUE(SaveInterfacePreferences(preferences, settings, "10,20,800,600", "tester"));
  EXPECT_EQ(Read(Initialization, "FontSettings"), "120");
  EXPECT_EQ(Read(Initialization, "ToolBar"), "0");
  EXPECT_EQ(Read(Initialization, "ShowButtonBorder"), "0");
  EXPECT_EQ(Read(Initialization, "StartupState"), "10,20,800,600");

  // The first load removed the value, so it is written again. Stored and current resolution are
  // now both 120, and the load leaves it alone.
  Write(StateKeyPath, "MainSettings", "70,190");
  TPreferenceListClass again(Module.Context());
  LoadInterfacePreferences(again, Ui, settings);
  EXPECT_EQ(Read(StateKeyPath, "MainSettings"), "70,190") << "the same screen keeps the grid state";
}

TEST_F(InterfacePreferencesTest, AnExportFolderIsMadeOnlyWhenTheUserAgrees) {
  const std::string existing = Scratch.Path + "export.csv";
  EXPECT_TRUE(ConfirmExportFolder(Ui, existing));
  EXPECT_TRUE(Ui.Messages.empty());

  // Two folder levels are missing here, so agreeing must create both "a" and "a/b".
  const std::string missing = Scratch.Path + "a/b/export.csv";
  // The answer is queued before the call that asks. After a No not even the upper folder may
  // exist.
  Ui.Answers.push_back(mrNo);
  EXPECT_FALSE(ConfirmExportFolder(Ui, missing));
  EXPECT_FALSE(std::filesystem::exists(Scratch.Path + "a"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Create folder ?");
  EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
  // The same path is asked about again, since the refusal left nothing behind.
  Ui.Answers.push_back(mrYes);
  EXPECT_TRUE(ConfirmExportFolder(Ui, missing));
  EXPECT_TRUE(std::filesystem::is_directory(Scratch.Path + "a/b"));
}

}  // namespace
}  // namespace cartavelo
