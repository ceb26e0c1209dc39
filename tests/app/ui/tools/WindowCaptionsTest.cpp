// Every window of the program, as the picture tour opens it over the sample
// office: no caption of a label, check box, radio or push button, no
// combo box's current text and no grid heading is cut, at the desktop's
// font or one 30 % larger, and no window keeps its texts at a small font
// of its own when the desktop's grows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QWidget>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/tools/ShotSupport.h"
#include "app/ui/tools/WindowTour.h"
#include "tests/app/ui/FormCaptions.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

// One sample office and one tour for all stops: the office is the costly
// part under the sanitizers.
class WindowCaptionsTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    Scratch = std::make_unique<brisel::testing_support::TTempFolder>();
    setenv("XDG_CONFIG_HOME", (Scratch->Path + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Scratch->Path + "machine").c_str(), 1);
    setenv("XDG_DATA_HOME", (Scratch->Path + "share").c_str(), 1);
    Ui = std::make_unique<TTourUiServices>();
    Office = std::make_unique<TSampleOffice>(*Ui, Scratch->Path + "data/");
    Tour = std::make_unique<TWindowTour>(*Office, *Ui, Scratch->Path);
  }
  static void TearDownTestSuite() {
    Tour.reset();
    Office.reset();
    Ui.reset();
    Scratch.reset();
  }

  static inline std::unique_ptr<brisel::testing_support::TTempFolder> Scratch;
  static inline std::unique_ptr<TTourUiServices> Ui;
  static inline std::unique_ptr<TSampleOffice> Office;
  static inline std::unique_ptr<TWindowTour> Tour;
};

// Each stop is opened afresh at each font, as the windows open on a desktop
// of that font.
TEST_P(WindowCaptionsTest, NoCaptionIsCutAtTheDesktopsOrALargerFont) {
  for (const double scale : {1.0, 1.3}) {
    const TDesktopFontScale fonts(scale);
    int windows = 0;
    Tour->Visit(GetParam(), [&](QWidget& window, const std::string& name) {
      ++windows;
      TDesktopFontScale::Show(window);
      EXPECT_EQ(testing_support::CutCaptions(window), std::vector<std::string>{}) << name << " at " << scale;
      EXPECT_EQ(testing_support::TextsSmallerThan(window, 0.85 * QApplication::font().pointSizeF()),
                std::vector<std::string>{})
          << name << " at " << scale << ": the window's texts grow with the desktop's font";
      window.hide();
    });
    EXPECT_GT(windows, 0) << "the stop showed no window";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowCaptionsTest, ::testing::ValuesIn(TWindowTour::Stops()),
                         [](const ::testing::TestParamInfo<std::string>& stop) {
                           std::string name;
                           for (const char c : stop.param)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace cartavelo
