// Every window of the program, as the picture tour opens it over the sample
// office: no caption of a label, check box, radio or push button, no
// combo box's current text and no grid heading is cut, at the desktop's
// font or one 30 % larger, and no window keeps its texts at a small font
// of its own when the desktop's grows; every grid of rows answers the move
// keys alike.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/models/GridModel.h"
#include "app/ui/tools/ShotSupport.h"
#include "app/ui/tools/WindowTour.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/QSCal.h"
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

// The rows a grid shows selected: the view's selection, or the marks of a
// list that keeps them in its model.
std::vector<int> SelectedRows(const QTableView& grid) {
  std::vector<int> rows;
  for (const QModelIndex& index : grid.selectionModel()->selectedRows()) rows.push_back(index.row());
  if (const auto* model = dynamic_cast<const TGridModel*>(grid.model()); rows.empty() && model != nullptr)
    rows = model->MarkedRows();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Home and End, with or without Ctrl, go to the first and the last row; Page
// Up and Page Down, with or without Ctrl, a page up and down; the selection
// goes with the current row, in every grid of rows the tour shows.
TEST_P(WindowCaptionsTest, EveryGridAnswersTheMoveKeysAlike) {
  // Where the sample office fills a grid with rows enough to move in.
  const std::vector<std::string> withRows = {"main-window", "folder-search", "list-LabelNames", "list-Folders",
                                             "list-BoxLocations"};
  const bool expected = std::find(withRows.begin(), withRows.end(), GetParam()) != withRows.end();
  int grids = 0;
  Tour->Visit(GetParam(), [&](QWidget& window, const std::string& name) {
    TDesktopFontScale::Show(window);
    for (QTableView* grid : window.findChildren<QTableView*>()) {
      // The calendar's cells are days: its keys move by day and week.
      if (!grid->isVisible() || dynamic_cast<TQSCalendar*>(grid) != nullptr) continue;
      const int rows = grid->model()->rowCount();
      if (rows < 3) continue;
      ++grids;
      const std::string where = name + " " + grid->objectName().toStdString();
      // A model that hands its rows to the view a block at a time still
      // ends at its last row.
      const auto* all = dynamic_cast<const TGridModel*>(grid->model());
      const int last = (all != nullptr ? all->Count() : rows) - 1;
      // The page below the first row, as Page Down found it.
      int page = -1;
      struct TMove {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Row;  // -1: a page below the first row
      };
      const TMove moves[] = {
          {Qt::Key_End, Qt::NoModifier, last},         {Qt::Key_Home, Qt::NoModifier, 0},
          {Qt::Key_End, Qt::ControlModifier, last},    {Qt::Key_Home, Qt::ControlModifier, 0},
          {Qt::Key_PageDown, Qt::NoModifier, -1},      {Qt::Key_PageUp, Qt::NoModifier, 0},
          {Qt::Key_PageDown, Qt::ControlModifier, -1}, {Qt::Key_PageUp, Qt::ControlModifier, 0},
      };
      for (const TMove& move : moves) {
        QTest::keyClick(grid, move.Key, move.Modifiers);
        const int row = grid->currentIndex().row();
        const std::string key = where + " key " + QKeySequence(move.Key | move.Modifiers).toString().toStdString();
        if (move.Row >= 0) {
          EXPECT_EQ(row, move.Row) << key;
        } else if (page < 0) {
          page = row;
          EXPECT_GT(page, 0) << key;
        } else {
          EXPECT_EQ(row, page) << key;
        }
        EXPECT_EQ(SelectedRows(*grid), std::vector<int>{row}) << key;
      }
    }
    window.hide();
  });
  if (expected) {
    EXPECT_GT(grids, 0) << "the stop showed no grid of rows";
  }
}

// Two lines pasted into any one-line field of the program land on one line
// (or are refused whole by a field of numbers). A date edit is left out:
// it refuses such a text, as any text out of its format, with a message
// when the user leaves it.
TEST_P(WindowCaptionsTest, EveryOneLineFieldHoldsOneLine) {
  Tour->Visit(GetParam(), [&](QWidget& window, const std::string& name) {
    TDesktopFontScale::Show(window);
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
      if (!edit->isVisible() || !edit->isEnabled() || edit->isReadOnly() || dynamic_cast<TDateEdit*>(edit) != nullptr)
        continue;
      const QString before = edit->text();
      const QSignalBlocker quiet(edit);
      edit->selectAll();
      QApplication::clipboard()->setText("1\n2");
      edit->paste();
      EXPECT_FALSE(edit->text().contains('\n'))
          << name << " " << edit->objectName().toStdString() << " " << edit->parentWidget()->objectName().toStdString();
      edit->setText(before);
    }
    window.hide();
  });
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
