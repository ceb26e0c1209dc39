// The tip of the day window on a tip file of the test's own: where it
// starts, how it steps, what it stores on closing, and that a missing or
// empty file or a stored position that is no tip never fails.
#include "app/ui/main/Tips.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

// The first test writes a tip file and a starting position, works the window by mouse and reads
// the position back once the window is gone. Setting and SetSetting use one registry key that the
// window also reads and writes, so a case has to set its value before the window is built. The
// second test opens several windows in a row, each starting from what the one before stored.
constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";
constexpr const char* Failed = "Failed to load the tip of the day file (Cartavelo.tip).";

std::string Setting(const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(InitializationKey) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

// An empty optional removes the value, so nothing from the case before is left. ASSERT_TRUE ends
// only this helper, not the calling test.
void SetSetting(const char* name, const std::optional<std::string>& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(InitializationKey, true));
  if (value) {
    settings.WriteString(name, *value);
  } else if (settings.ValueExists(name)) {
    settings.DeleteValue(name);
  }
}

class TipsTest : public testing_support::MainWindowTest {};

TEST_F(TipsTest, WhereTheTipsStartHowTheyStepAndWhatClosingStores) {
  struct TCase {
    const char* Name;
    std::optional<std::string> File;  // none: no file
    std::optional<std::string> NextTip;
    std::vector<const char*> Clicks;  // "next", "previous"
    std::string Shown;
    std::string StoredNextTip;
  };
  const std::string four = "One\nTwo\nThree\nFour\n";
  // Positions count from 0 and closing stores the next one: with four tips, 2 shows Three and
  // stores 3, while 3 shows Four and wraps to 0.
  const TCase cases[] = {
      {"stored position", four, "2", {}, "Three", "3"},
      {"closing on index 3 stores 0 when it is the last", four, "3", {}, "Four", "0"},
      {"beyond the last: the first", four, "9", {}, "One", "1"},
      {"negative: the first", four, "-2", {}, "One", "1"},
      {"after the last the first", four, "3", {"next"}, "One", "1"},
      {"before the first the last", four, "0", {"previous"}, "Four", "0"},
      {"no file: the position survives", std::nullopt, "2", {"next", "previous"}, Failed, "2"},
      {"empty file", "", "2", {"next"}, Failed, "2"},
      {"a position that is no number", four, "x", {"next"}, Failed, "x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Scratch.Path + "program";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // An empty string still writes a file of no bytes; the empty optional leaves the folder
    // without one.
    if (c.File) {
      brisel::testing_support::WriteWholeFile(folder + "/Cartavelo.tip",
                                              brisel::testing_support::TBytes(c.File->begin(), c.File->end()));
    }
    SetSetting("NextTip", c.NextTip);
    {
      TfrmTips tips(Context(), folder);
      tips.show();
      for (const char* click : c.Clicks)
        QTest::mouseClick(std::string_view(click) == "next" ? tips.cmdNext : tips.cmdPrevious, Qt::LeftButton);
      EXPECT_EQ(tips.lblTip->text().toStdString(), c.Shown);
      QTest::mouseClick(tips.cmdClose, Qt::LeftButton);
    }
    EXPECT_EQ(Setting("NextTip"), c.StoredNextTip);
  }
}

TEST_F(TipsTest, UntickingShowTipsAtStartupStoresOne) {
  for (const bool tick : {false, true}) {
    TfrmTips tips(Context(), "");
    tips.chkShowTips->setChecked(tick);
    EXPECT_EQ(tips.ShowAtStartup(), tick);
    tips.close();
  }
  // The value is the reverse of the tick: the last round ticked the box and leaves 0.
  EXPECT_EQ(Setting("ShowTips"), "0");
  {
    TfrmTips tips(Context(), "");
    EXPECT_TRUE(tips.chkShowTips->isChecked());
    // No close() follows: the click and the end of the block are enough to store 1.
    QTest::mouseClick(tips.chkShowTips, Qt::LeftButton);
  }
  EXPECT_EQ(Setting("ShowTips"), "1");
  TfrmTips tips(Context(), "");
  EXPECT_FALSE(tips.chkShowTips->isChecked());
}

}  // namespace
}  // namespace cartavelo
