// The label plug-in host with the three shipped plug-ins and small test
// plug-ins that misbehave: what the layouts hold, what a scan does with bad
// files, who frees a layout and when a library goes.
#include "app/output/labels/LabelCommon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "tests/app/output/labels/LabelTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using brisel::testing_support::TTempFolder;
namespace fs = std::filesystem;

// Describes one plug-in file. Its layouts differ only in their names, so the measurements stand
// here once, in inches, and Names lists the layouts in index order. Inset serves for both the
// horizontal and the vertical text inset.
struct TExpectedFamily {
  const char* File;
  const char* Version;
  std::int32_t Rows, Columns;
  double LeftMargin, TopMargin, HorizontalPitch, VerticalPitch, LabelWidth, LabelHeight, Inset;
  std::vector<std::string> Names;
};

// Written out as the sheets are printed on their boxes, not built from numbers.
const std::vector<TExpectedFamily>& Families() {
  // The order matters: the tests pair entry p with plug-in p of the scan, so a new family has to
  // go where its file name comes in the scan.
  static const std::vector<TExpectedFamily> families = {
      {"AVSheet13.plg",
       "1.0.0.21",
       5,
       2,
       0.17,
       0.5,
       4.16,
       2,
       4,
       2,
       0.187,
       {"Avery  5163 (2\" x 4\")", "Avery  5263 (2\" x 4\")", "Avery  5513 (2\" x 4\")", "Avery  5523 (2\" x 4\")",
        "Avery  5795 (2\" x 4\")", "Avery  5923 (2\" x 4\")", "Avery  5963 (2\" x 4\")", "Avery  5978 (2\" x 4\")",
        "Avery  8163 (2\" x 4\")", "Avery  8253 (2\" x 4\")", "Avery  8463 (2\" x 4\")", "Avery  8663 (2\" x 4\")",
        "Avery  8763 (2\" x 4\")", "Avery  8923 (2\" x 4\")", "Avery 15163 (2\" x 4\")", "Avery 18163 (2\" x 4\")",
        "Avery 18663 (2\" x 4\")"}},
      {"AVSheet19.plg",
       "1.0.0.17",
       20,
       4,
       0.3,
       0.5,
       2.05,
       0.5,
       1.75,
       0.5,
       0.05,
       {"Avery  5167 (1/2\" x 1-3/4\")", "Avery  5267 (1/2\" x 1-3/4\")", "Avery  5667 (1/2\" x 1-3/4\")",
        "Avery  6267 (1/2\" x 1-3/4\")", "Avery  6504 (1/2\" x 1-3/4\")", "Avery  8167 (1/2\" x 1-3/4\")",
        "Avery  8567 (1/2\" x 1-3/4\")", "Avery  8667 (1/2\" x 1-3/4\")", "Avery 15167 (1/2\" x 1-3/4\")",
        "Avery 15267 (1/2\" x 1-3/4\")", "Avery 18167 (1/2\" x 1-3/4\")", "Avery 18667 (1/2\" x 1-3/4\")"}},
      {"AVSheet99.plg",
       "1.0.0.17",
       15,
       2,
       0.539,
       0.505,
       3.969,
       0.666,
       3.438,
       0.666,
       0.1,
       {"Avery  5066 (2/3\" x 3-7/16\")", "Avery  5166 (2/3\" x 3-7/16\")", "Avery  5266 (2/3\" x 3-7/16\")",
        "Avery  5268 (2/3\" x 3-7/16\")", "Avery  5666 (2/3\" x 3-7/16\")", "Avery  5766 (2/3\" x 3-7/16\")",
        "Avery  5866 (2/3\" x 3-7/16\")", "Avery  5966 (2/3\" x 3-7/16\")", "Avery  6466 (2/3\" x 3-7/16\")",
        "Avery  8166 (2/3\" x 3-7/16\")", "Avery  5366 (2/3\" x 3-7/16\")", "Avery  5368 (2/3\" x 3-7/16\")",
        "Avery  5378 (2/3\" x 3-7/16\")", "Avery  6368 (2/3\" x 3-7/16\")", "Avery  6500 (2/3\" x 3-7/16\")",
        "Avery  6505 (2/3\" x 3-7/16\")", "Avery  6865 (2/3\" x 3-7/16\")", "Avery  8066 (2/3\" x 3-7/16\")",
        "Avery  8366 (2/3\" x 3-7/16\")", "Avery  8478 (2/3\" x 3-7/16\")"}},
  };
  return families;
}

// The folder and the name are joined as they are, so the folder must end in a slash. A file of
// that name already there is replaced.
void CopyInto(const std::string& from, const std::string& folder, const std::string& name) {
  fs::copy_file(from, folder + name, fs::copy_options::overwrite_existing);
}

void WriteText(const std::string& path, const std::string& text) { brisel::testing_support::WriteFileText(path, text); }

TEST(LabelPluginHost, ShippedPluginsListEveryLayoutWithItsMeasurements) {
  TLabelPluginListClass plugins;
  EXPECT_TRUE(ScanLabelPlugins(LABEL_PLUGIN_FOLDER, plugins).empty());
  // An ASSERT, because the loop below indexes the plug-ins by family and must not go past the end
  // of the list. The same holds for the layout count further down.
  ASSERT_EQ(plugins.Count(), 3);
  for (std::size_t p = 0; p < Families().size(); ++p) {
    const TExpectedFamily& family = Families()[p];
    const TLabelPluginRecClass& plugin = plugins.GetPlugin(static_cast<std::uint8_t>(p));
    SCOPED_TRACE(family.File);
    EXPECT_EQ(plugin.FileName, family.File);
    EXPECT_EQ(plugin.Version, family.Version);
    ASSERT_EQ(plugin.Layouts.Count(), static_cast<std::int32_t>(family.Names.size()));
    for (std::size_t i = 0; i < family.Names.size(); ++i) {
      const TAVLabelPageLayout& layout = plugin.Layouts.GetLayout(static_cast<std::uint8_t>(i));
      SCOPED_TRACE(family.Names[i]);
      EXPECT_EQ(LayoutName(layout), family.Names[i]);
      EXPECT_EQ(layout.Rows, family.Rows);
      EXPECT_EQ(layout.Columns, family.Columns);
      // The measurements are compared exactly and without a tolerance: the plug-in must hold the
      // very number written in the table, not one that a calculation brings close to it.
      EXPECT_EQ(layout.LeftMargin, family.LeftMargin);
      EXPECT_EQ(layout.TopMargin, family.TopMargin);
      EXPECT_EQ(layout.HorizontalPitch, family.HorizontalPitch);
      EXPECT_EQ(layout.VerticalPitch, family.VerticalPitch);
      EXPECT_EQ(layout.LabelWidth, family.LabelWidth);
      EXPECT_EQ(layout.LabelHeight, family.LabelHeight);
      EXPECT_EQ(layout.HorizontalTextInset, family.Inset);
      EXPECT_EQ(layout.VerticalTextInset, family.Inset);
      EXPECT_EQ(layout.PageHeight, 11.0);
      EXPECT_EQ(layout.PageWidth, 8.5);
      EXPECT_EQ(layout.Unit, 0);
    }
  }
}

TEST(LabelPluginHost, SizeListNamesEveryLayoutByPluginAndLayoutIndex) {
  TLabelPluginListClass plugins;
  ScanLabelPlugins(LABEL_PLUGIN_FOLDER, plugins);
  std::vector<TLabelSizeEntry> sizes = ListLabelSizes(plugins);
  // The plug-ins follow one another without gaps. The first fills entries 0 to 16, so entry 17 is
  // layout 0 of plug-in 1; the third starts at 29, and the last entry, 48, is its layout 19.
  ASSERT_EQ(sizes.size(), 17u + 12 + 20);
  EXPECT_EQ(sizes[0].Name, "Avery  5163 (2\" x 4\")");
  EXPECT_EQ(sizes[17].Name, "Avery  5167 (1/2\" x 1-3/4\")");
  EXPECT_EQ(sizes[17].ID.PluginIndex, 1);
  EXPECT_EQ(sizes[17].ID.LayoutIndex, 0);
  EXPECT_EQ(sizes.back().Name, "Avery  8478 (2/3\" x 3-7/16\")");
  EXPECT_EQ(sizes.back().ID.PluginIndex, 2);
  EXPECT_EQ(sizes.back().ID.LayoutIndex, 19);
}

TEST(LabelPluginHost, VersionBlockTextsComeFromThePluginWithTheFixedFallbacks) {
  const std::string folder = LABEL_PLUGIN_FOLDER;
  // The last three rows have three different fallback texts: one for a shipped plug-in asked for
  // Comments, one for a test plug-in asked for its FileVersion, and one for a file that does not
  // exist. They read much alike but are not interchangeable.
  struct TCase {
    std::string Path, Key, Expected;
  } cases[] = {
      {folder + "/AVSheet13.plg", "FileVersion", "1.0.0.21"},
      {folder + "/AVSheet19.plg", "FileDescription", "Cartavelo Label Descriptions"},
      {folder + "/AVSheet99.plg", "FileDescription", "Cartavelo Label Definitions"},
      {folder + "/AVSheet99.plg", "ProductName", "Cartavelo"},
      {folder + "/AVSheet13.plg", "OriginalFilename", "AVSheet13"},
      {folder + "/AVSheet13.plg", "Comments", "Error Retrieving Version Info"},
      {std::string(TEST_PLUGIN_FOLDER) + "/AVTestMany.plg", "FileVersion", "No such Version Info"},
      {folder + "/NoSuchFile.plg", "FileVersion", "No Version Info"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path + " " + c.Key);
    EXPECT_EQ(GetFileVersionText(c.Path, c.Key), c.Expected);
  }
}

TEST(LabelPluginHost, MissingOrEmptyFolderGivesNoLayoutsAndNoMessage) {
  TTempFolder folder;
  TLabelPluginListClass plugins;
  EXPECT_TRUE(ScanLabelPlugins(folder / "missing", plugins).empty());
  EXPECT_TRUE(ScanLabelPlugins(folder.Path, plugins).empty());
  // Both scans used the same list, so this one count covers the missing folder and the empty one.
  EXPECT_EQ(plugins.Count(), 0);
}

// One bad file used to end the scan, and with it both label windows.
TEST(LabelPluginHost, BadFilesAreSkippedWithTheirMessageAndTheScanGoesOn) {
  TTempFolder folder;
  // The folder mixes a text file, two libraries that load but are refused, two good plug-ins and
  // two entries to be passed over. AVSheet13.plg comes after the bad files by name, so it is in
  // the list only if the scan went on past them.
  WriteText(folder / "AVBroken.plg", "not a library");
  CopyInto(std::string(TEST_PLUGIN_FOLDER) + "/AVTestNoList.plg", folder.Path, "AVNoList.plg");
  CopyInto(std::string(TEST_PLUGIN_FOLDER) + "/AVTestOld.plg", folder.Path, "AVOld.plg");
  CopyInto(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet13.plg", folder.Path, "AVSheet13.plg");
  // Copied under a name in other letter case, to show that the mask ignores case and that the list
  // keeps the name as the file has it.
  CopyInto(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet19.plg", folder.Path, "av_lower.PLG");
  CopyInto(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet99.plg", folder.Path, "Sheet99.plg");  // not the mask
  // A folder whose name fits the mask must give neither a plug-in nor a message.
  fs::create_directory(folder / "AVFolder.plg");

  TLabelPluginListClass plugins;
  std::vector<std::string> messages = ScanLabelPlugins(folder.Path, plugins);
  // The messages are expected in file name order. A directory listing promises no order of its
  // own, so this fails if the scan reports files as they happen to come. The double spaces belong
  // to the text.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "An error occurred loading the Label Format plug-in AVBroken.plg.  The LoadLibrary  "
                          "function failed.",
                          "File: AVNoList.plg is not a valid Label Format plug-in.",
                          "File: AVOld.plg is not a valid Label Format plug-in.",
                      }));
  ASSERT_EQ(plugins.Count(), 2);
  EXPECT_EQ(plugins.GetPlugin(0).FileName, "AVSheet13.plg");
  EXPECT_EQ(plugins.GetPlugin(1).FileName, "av_lower.PLG");
  EXPECT_EQ(plugins.GetPlugin(1).Layouts.Count(), 12);
}

TEST(LabelPluginHost, LoadRaisesTheMessagesOfOneFile) {
  TTempFolder folder;
  WriteText(folder / "AVEmpty.plg", "");
  TLabelPluginListClass plugins;
  try {
    // Loading one file throws the text that a scan would collect in its messages and go on from.
    LoadLabelPlugin("AVEmpty.plg", plugins, folder.Path);
    // Reached only if nothing was thrown; without it a load that wrongly succeeded would pass the
    // test.
    FAIL() << "loaded an empty file";
  } catch (const EAVLabelError& e) {
    EXPECT_STREQ(e.what(),
                 "An error occurred loading the Label Format plug-in AVEmpty.plg.  The LoadLibrary  function failed.");
  }
  EXPECT_THROW(LoadLabelPlugin("AVTestNoList.plg", plugins, TEST_PLUGIN_FOLDER), EAVLabelError);
  // Neither failure may leave a half-loaded plug-in in the list.
  EXPECT_EQ(plugins.Count(), 0);
}

TEST(LabelPluginHost, MoreThan256LayoutsOrPluginsAreRefusedNotWrapped) {
  TLabelPluginListClass plugins;
  LoadLabelPlugin("AVTestMany.plg", plugins, TEST_PLUGIN_FOLDER);
  const TAVLabelsListClass& layouts = plugins.GetPlugin(0).Layouts;
  // Layout indices are passed as std::uint8_t, so 255 is the last one and 256 would wrap round to
  // 0. Finding "Test 255" and "Test 0" each in its own place shows that no further layout was
  // written over the first.
  ASSERT_EQ(layouts.Count(), 256);
  EXPECT_EQ(LayoutName(layouts.GetLayout(255)), "Test 255");
  EXPECT_EQ(LayoutName(layouts.GetLayout(0)), "Test 0");

  // Counting starts at 1 because AVTestMany.plg already takes the first place. The loop fills the
  // list to its limit, so the next Add must answer -1 and leave the count and plug-in 0 as they
  // were.
  for (int i = 1; i < MaxLabelPlugins; ++i) ASSERT_GE(plugins.Add(std::make_unique<TLabelPluginRecClass>()), 0);
  EXPECT_EQ(plugins.Add(std::make_unique<TLabelPluginRecClass>()), -1);
  EXPECT_EQ(plugins.Count(), 256);
  EXPECT_EQ(plugins.GetPlugin(0).FileName, "AVTestMany.plg");
}

TEST(LabelPluginHost, FillingTwiceLeavesOneSetAndForeignLayoutsGoThroughTheirOwnClass) {
  TLabelPluginListClass plugins;
  LoadLabelPlugin("AVSheet13.plg", plugins, LABEL_PLUGIN_FOLDER);
  TLabelPluginRecClass& plugin = plugins.GetPlugin(0);
  // Calls the plug-in's exported function directly, a second time, on a list that loading has
  // already filled.
  auto fill = plugin.Library.Symbol<TAVLabelList>("AVLabelList");
  TAVLabelsListHost* variable = plugin.Layouts.Host();
  // The function returns the highest index and not the count: 16 stands for 17 layouts, and the
  // other library's 11 below stands for 12.
  EXPECT_EQ(fill(&variable), 16);
  EXPECT_EQ(plugin.Layouts.Count(), 17);

  // Another library refills the same list: it frees 13's layouts with 13's
  // code; the list then frees its own with its code, while both are loaded.
  std::string error;
  platform::TDynLib other = platform::TDynLib::Load(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet19.plg", error);
  ASSERT_TRUE(other.Loaded()) << error;
  EXPECT_EQ(other.Symbol<TAVLabelList>("AVLabelList")(&variable), 11);
  ASSERT_EQ(plugin.Layouts.Count(), 12);
  EXPECT_EQ(LayoutName(plugin.Layouts.GetLayout(0)), "Avery  5167 (1/2\" x 1-3/4\")");
  // This call is needed here. Locals are destroyed in reverse order, so the second library would
  // go before the plug-in list, and the list would then free that library's layouts with code no
  // longer loaded.
  plugin.Layouts.Clear();
}

TEST(LabelPluginHost, LayoutsAreDestroyedBeforeTheirLibraryUnloads) {
  TTempFolder folder;
  const std::string log = folder / "log";
  // Tells the test plug-in where to write its log. It stays set until after Clear(), because the
  // lines checked below are written while the layouts and the library go away.
  setenv("CARTAVELO_TEST_PLUGIN_LOG", log.c_str(), 1);
  {
    TLabelPluginListClass plugins;
    LoadLabelPlugin("AVTestLogging.plg", plugins, TEST_PLUGIN_FOLDER);
    EXPECT_EQ(plugins.GetPlugin(0).Layouts.Count(), 2);
    plugins.Clear();
  }
  unsetenv("CARTAVELO_TEST_PLUGIN_LOG");
  // One "destroy" for each of the two layouts, and only then "unload". The code that destroys a
  // layout lies in the library, so the other order would jump into memory that is gone.
  EXPECT_EQ(brisel::testing_support::ReadFileText(log), "destroy\ndestroy\nunload\n");
}

TEST(LabelPluginHost, LayoutsAreFreedByTheClassTheyWereAddedWith) {
  TLabelPluginListClass plugins;
  // Nothing is checked after the Clear() below: the test passes if that call gets through without
  // a crash.
  LoadLabelPlugin("AVTestMeddling.plg", plugins, TEST_PLUGIN_FOLDER);
  EXPECT_EQ(plugins.GetPlugin(0).Layouts.Count(), 2);
  plugins.Clear();  // the slots the plug-in wrote afterwards are not followed
}

TEST(LabelPluginHost, LayoutsOutsideAPhysicalLabelSheetAreFound) {
  // Static constants, so the lambdas below can use them without a capture. A lambda that captured
  // would not convert to the plain function pointer in Change.
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double infinity = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Name;
    void (*Change)(TAVLabelPageLayout&);
    bool Sound;
  };
  // With the AVSheet13 measurements, six rows need 0.5 + 6 * 2 = 12.5 inches of an 11 inch page,
  // and three columns need 0.17 + 2 * 4.16 + 4 = 12.49 of 8.5. A pitch of 3 is less than the label
  // width of 4, and two insets of 1 use up the whole label height of 2.
  const std::vector<TCase> cases = {
      {"as printed on the box", [](TAVLabelPageLayout&) {}, true},
      {"in millimetres",
       [](TAVLabelPageLayout& l) {
         // Every length is converted together with the unit, so this is the same sheet, with a
         // page 215.9 wide, and it must stay sound.
         const double mm = 25.4;
         l.LeftMargin *= mm, l.TopMargin *= mm, l.HorizontalPitch *= mm, l.VerticalPitch *= mm;
         l.LabelWidth *= mm, l.LabelHeight *= mm, l.HorizontalTextInset *= mm, l.VerticalTextInset *= mm;
         l.PageHeight *= mm, l.PageWidth *= mm;
         l.Unit = AV_UNIT_MILLIMETRES;
       },
       true},
      {"largest rows and columns", [](TAVLabelPageLayout& l) { l.Rows = l.Columns = INT32_MAX; }, false},
      {"no rows", [](TAVLabelPageLayout& l) { l.Rows = 0; }, false},
      {"negative columns", [](TAVLabelPageLayout& l) { l.Columns = -2; }, false},
      {"one row too many for the page", [](TAVLabelPageLayout& l) { l.Rows = 6; }, false},
      {"one column too many for the page", [](TAVLabelPageLayout& l) { l.Columns = 3; }, false},
      {"margin not a number", [](TAVLabelPageLayout& l) { l.LeftMargin = nan; }, false},
      {"infinite page", [](TAVLabelPageLayout& l) { l.PageHeight = infinity; }, false},
      {"page a hundred feet long", [](TAVLabelPageLayout& l) { l.PageHeight = 1200; }, false},
      {"negative margin", [](TAVLabelPageLayout& l) { l.TopMargin = -0.5; }, false},
      {"labels overlap their neighbours", [](TAVLabelPageLayout& l) { l.HorizontalPitch = 3; }, false},
      {"labels of no width", [](TAVLabelPageLayout& l) { l.LabelWidth = 0; }, false},
      {"insets meet in the middle", [](TAVLabelPageLayout& l) { l.VerticalTextInset = 1; }, false},
      {"a million specks",
       [](TAVLabelPageLayout& l) {
         // This grid would fit the page: 1000 * 0.008 is 8 inches, which with the margins makes
         // 8.17 across and 8.5 down. It is refused all the same, so fitting on the page is not
         // enough by itself.
         l.Rows = l.Columns = 1000;
         l.HorizontalPitch = l.LabelWidth = l.VerticalPitch = l.LabelHeight = 0.008;
         l.HorizontalTextInset = l.VerticalTextInset = 0;
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row starts from a new sound sheet, so only its own change can be the cause of a fault.
    TAVLabelPageLayout layout = testing_support::Sheet13();
    c.Change(layout);
    // An empty text means no fault; otherwise the text names it and is printed if the check fails.
    EXPECT_EQ(LabelLayoutFault(layout).empty(), c.Sound) << LabelLayoutFault(layout);
  }
}

// Such a layout made printing allocate until memory ran out.
TEST(LabelPluginHost, APluginWithALayoutNoSheetCanHoldIsRefusedByName) {
  TLabelPluginListClass plugins;
  try {
    LoadLabelPlugin("AVTestHuge.plg", plugins, TEST_PLUGIN_FOLDER);
    FAIL() << "loaded a layout of 2147483647 rows";
  } catch (const EAVLabelError& e) {
    // The message names the layout and the value at fault as well as the file, so a user can tell
    // which label was refused. 2147483647 is the largest value Rows can hold.
    EXPECT_EQ(std::string(e.what()),
              "File: AVTestHuge.plg is not a valid Label Format plug-in: its layout \"Test 0\" has 2147483647 rows.");
  }
  EXPECT_EQ(plugins.Count(), 0);
}

TEST(LabelPluginHost, ALinkToALibraryElsewhereIsNotLoaded) {
  TTempFolder folder;
  // The link's name fits the mask and its target is a plug-in that loads elsewhere in these tests,
  // so only its being a link keeps it out. It is passed over without a message, and the real file
  // beside it still loads.
  fs::create_symlink(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet13.plg", folder / "AVLinked.plg");
  CopyInto(std::string(LABEL_PLUGIN_FOLDER) + "/AVSheet19.plg", folder.Path, "AVSheet19.plg");
  TLabelPluginListClass plugins;
  EXPECT_TRUE(ScanLabelPlugins(folder.Path, plugins).empty());
  ASSERT_EQ(plugins.Count(), 1);
  EXPECT_EQ(plugins.GetPlugin(0).FileName, "AVSheet19.plg");
}

TEST(LabelPluginHost, FontsAndTextsKeepFourLines) {
  TAVLabelFontClass fonts;
  report::TReportFont bold{"Arial", 12, true};
  fonts.SetFont(4, bold);
  EXPECT_EQ(fonts.GetFont(4), bold);
  EXPECT_EQ(fonts.GetFont(1).Name, "Times New Roman");
  EXPECT_THROW(fonts.GetFont(0), std::out_of_range);
  EXPECT_THROW(fonts.GetFont(5), std::out_of_range);

  TAVLabelTextClass text;
  // A line that was never set reads as empty and does not throw; only a number out of range does.
  EXPECT_EQ(text.GetLine(1), "");
  text.SetLine(4, "Bottom");
  EXPECT_EQ(text.GetLine(4), "Bottom");
  EXPECT_THROW(text.SetLine(5, "x"), std::out_of_range);
}

}  // namespace
}  // namespace cartavelo
