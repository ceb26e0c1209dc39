// The header control's sections and the grid state it keeps in the
// settings.
#include "app/ui/widgets/QSHeaderDesign.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/app/ProgramInfo.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

// Two groups of tests share one subject. The first drives a TQSHeaderControl on its own, through
// its setters, through mouse events sent to its viewport and through pictures grabbed from it. The
// second, on HeaderStateTest, puts the header beside a grid of four columns and passes their state
// through the registry: text is stored under the State key below ProgramKey, a load function
// applies it to the header and, for widths, to the grid, and a save function writes it back. In a
// loaded state a section is one pixel wider than its column, apart from a last section that fills
// the header.
constexpr const char* ProgramKey = "\\Software\\Quillan\\Cartavelo";

// The calls on section 0 build on each other, since each meets the bounds the one before left. 80
// wide at first, it shrinks to 60 with the maximum. The minimum of 90 is then cut to 60, and
// because both bounds are now 60, the later maximum of 10 is raised to 60 as well. Changing the
// order changes the expected numbers.
TEST(HeaderControlTest, WidthsStayWithinTheirBounds) {
  TQSHeaderControl header;
  header.AddSection("Box", 80);
  header.AddSection("Location", 120);
  header.SetMaxWidth(0, 20000);
  EXPECT_EQ(header.Section(0).MaxWidth, 10000);
  header.SetMinWidth(0, -5);
  EXPECT_EQ(header.Section(0).MinWidth, 0);
  header.SetMaxWidth(0, 60);
  EXPECT_EQ(header.Section(0).Width, 60) << "the width follows a lower maximum";
  header.SetMinWidth(0, 90);
  EXPECT_EQ(header.Section(0).MinWidth, 60) << "a minimum above the maximum is the maximum";
  header.SetMaxWidth(0, 10);
  EXPECT_EQ(header.Section(0).MaxWidth, 60) << "a maximum below the minimum is the minimum";
  header.SetWidth(1, 5000);
  EXPECT_EQ(header.Section(1).Width, 5000);
  EXPECT_EQ(header.sectionSize(1), 5000);

  // A width the user drags past a bound stops at the bound, and the owner
  // hears of the width that stays.
  header.SetMinWidth(1, 30);
  header.SetMaxWidth(1, 200);
  std::vector<int> resized;
  // The handler is attached after SetMaxWidth has already cut the section from 5000 to 200, so
  // that change is not in the list.
  header.OnSectionResize = [&](int index) { resized.push_back(header.Section(index).Width); };
  header.resizeSection(1, 500);
  EXPECT_EQ(header.sectionSize(1), 200);
  header.resizeSection(1, 5);
  EXPECT_EQ(header.sectionSize(1), 30);
  // One entry for two calls: resizing to 500 leaves the section at the 200 it already had and
  // reports nothing, while resizing to 5 ends at the minimum of 30 and is reported with that
  // width, not with 5.
  EXPECT_EQ(resized, (std::vector<int>{30}));
}

// Worked through: 101 over two sections is 50 each, and the odd pixel goes to the first. A fixed
// 40 is taken off 141 first, which leaves the same 101. Of 120 over three, 40 each, a maximum of
// 20 frees 100 for the other two, so 50 each; a minimum of 80 leaves them 40, so 20 each.
TEST(HeaderControlTest, AutoSizeSectionsShareWhatIsLeft) {
  struct TCase {
    const char* Name;
    std::vector<TQSHeaderSection> Sections;
    int Work;
    std::vector<int> Widths;
  };
  const auto fixed = [](int width) {
    TQSHeaderSection section;
    section.Width = width;
    return section;
  };
  const auto shared = [](int minWidth = 0, int maxWidth = 10000) {
    TQSHeaderSection section;
    section.AutoSize = true;
    section.MinWidth = minWidth;
    section.MaxWidth = maxWidth;
    return section;
  };
  const TCase cases[] = {
      {"two share 101", {shared(), shared()}, 101, {51, 50}},
      {"beside a fixed one", {fixed(40), shared(), shared()}, 141, {40, 51, 50}},
      {"one held by its maximum", {shared(), shared(0, 20), shared()}, 120, {50, 20, 50}},
      {"one held by its minimum", {shared(80), shared(), shared()}, 120, {80, 20, 20}},
  };
  // The case is copied because ShareAutoSizeWidths writes the widths into the sections it is
  // given, and the table is const.
  for (TCase c : cases) {
    SCOPED_TRACE(c.Name);
    TQSHeaderControl::ShareAutoSizeWidths(c.Sections, c.Work);
    std::vector<int> widths;
    for (const TQSHeaderSection& section : c.Sections) widths.push_back(section.Width);
    EXPECT_EQ(widths, c.Widths);
  }
}

// The sections cover 0 to 99 and 100 to 199, so the clicks at 50 and 150 land in the middle of one
// each. The second has clicking switched off and must stay silent.
TEST(HeaderControlTest, ClicksReachTheOwnerOnlyFromClickableSections) {
  TQSHeaderControl header;
  header.resize(300, 20);
  header.AddSection("Box", 100);
  header.AddSection("Location", 100);
  header.SetAllowClick(1, false);
  header.show();
  std::vector<int> clicked;
  header.OnSectionClick = [&](int index) { clicked.push_back(index); };
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(50, 10));
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(150, 10));
  EXPECT_EQ(clicked, std::vector<int>{0});
}

// Drags with the left button held from one point of the header to another,
// through a point on the way, as the mouse does.
void Move(TQSHeaderControl& header, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
  // The event goes to the viewport, which is the widget that receives the mouse in a Qt item view.
  // A move presses and releases nothing, so its own button is NoButton; the buttons held are a
  // separate argument, and they are what tells a drag from mere hovering.
  QWidget* view = header.viewport();
  QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
}

// Two moves are sent between press and release, one at the halfway point and one at the target, so
// a handler that follows the drag hears of two steps.
void Drag(TQSHeaderControl& header, QPoint from, QPoint to) {
  QTest::mousePress(header.viewport(), Qt::LeftButton, {}, from);
  for (const QPoint at : {(from + to) / 2, to}) Move(header, at, Qt::LeftButton);
  QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, to);
}

// Gives each section as its caption and width, such as "Box 80", and checks on the way that the
// collection, the model's captions and the view's sizes agree at each index. A reorder therefore
// has to change the collection itself; a section moved only in the view would fail the visualIndex
// check.
std::vector<std::string> Sections(const TQSHeaderControl& header) {
  std::vector<std::string> sections;
  for (int i = 0; i < header.SectionCount(); ++i) {
    sections.push_back(header.Section(i).Text.toStdString() + " " + std::to_string(header.Section(i).Width));
    // The view shows the sections in the collection's order.
    EXPECT_EQ(header.visualIndex(i), i);
    EXPECT_EQ(header.model()->headerData(i, Qt::Horizontal).toString(), header.Section(i).Text);
    EXPECT_EQ(header.sectionSize(i), header.Section(i).Width);
  }
  return sections;
}

// OnSectionDrag is asked before the move and can refuse it; OnSectionEndDrag follows a move that
// was made, so "end" is missing in the refused case. With no OnSectionDrag handler the move goes
// ahead.
TEST(HeaderControlTest, DraggingASectionReordersOnlyWithDragReorderAndTheOwnersLeave) {
  struct TCase {
    const char* Name;
    bool DragReorder;
    std::optional<bool> Answer;  // of OnSectionDrag; none: no handler
    std::vector<std::string> Order;
    std::vector<std::string> Heard;
  } cases[] = {
      {"no reordering", false, true, {"Box 80", "Location 100", "Period 60"}, {}},
      {"allowed", true, true, {"Location 100", "Period 60", "Box 80"}, {"drag 0 to 2", "end"}},
      {"refused", true, false, {"Box 80", "Location 100", "Period 60"}, {"drag 0 to 2"}},
      {"no handler", true, std::nullopt, {"Location 100", "Period 60", "Box 80"}, {"end"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQSHeaderControl header;
    // The sections take 80 + 100 + 60 = 240 of the 300 pixels. "Box" has its middle at 40 and
    // "Period", from 180 to 239, has its middle at 210, so a drop at 225 is past it and still
    // inside the header.
    header.resize(300, 20);
    header.AddSection("Box", 80);
    header.AddSection("Location", 100);
    header.AddSection("Period", 60);
    header.SetImageIndex(0, 1);
    header.SetDragReorder(c.DragReorder);
    header.show();
    std::vector<std::string> heard;
    if (c.Answer) {
      header.OnSectionDrag = [&](int from, int to) {
        heard.push_back("drag " + std::to_string(from) + " to " + std::to_string(to));
        return *c.Answer;
      };
    }
    header.OnSectionEndDrag = [&] { heard.push_back("end"); };
    // Clicks go into the same list, so a drag that also counted as a click would show up there.
    // That includes the case without reordering, where the list must stay empty.
    header.OnSectionClick = [&](int index) { heard.push_back("click " + std::to_string(index)); };
    // From the middle of "Box" past the middle of "Period".
    Drag(header, QPoint(40, 10), QPoint(225, 10));
    EXPECT_EQ(heard, c.Heard);
    EXPECT_EQ(Sections(header), c.Order);
    // The sort arrow goes with its section.
    const int box = c.Order[0] == "Box 80" ? 0 : 2;
    // The image was set on index 0 before the drag. It has to be found at index 2 after a move,
    // and still at 0 when nothing moved.
    EXPECT_EQ(header.Section(box).ImageIndex, 1);
  }
}

// The width is reported as begin, move and end. Full drag resizes the section during the moves,
// while without it the view keeps the old width until the button is released.
TEST(HeaderControlTest, ADividerDragIsTrackedWithinTheBoundsWithOrWithoutFullDrag) {
  for (const bool fullDrag : {true, false}) {
    SCOPED_TRACE(fullDrag ? "full drag" : "line only");
    TQSHeaderControl header;
    header.resize(300, 20);
    header.AddSection("Box", 80);
    header.AddSection("Location", 100);
    header.SetMaxWidth(0, 120);
    header.SetFullDrag(fullDrag);
    header.show();
    std::vector<std::string> tracked;
    std::vector<int> resized;
    header.OnSectionTrack = [&](int index, int width, TSectionTrackState state) {
      // The tracking state is used as the index, so the order of these words has to match the
      // order of the enumerators.
      static const char* const steps[] = {"begin", "move", "end"};
      tracked.push_back(std::string(steps[state]) + " " + std::to_string(index) + " " + std::to_string(width) +
                        " showing " + std::to_string(header.sectionSize(index)));
    };
    header.OnSectionResize = [&](int index) { resized.push_back(header.Section(index).Width); };
    std::vector<int> clicked;
    header.OnSectionClick = [&](int index) { clicked.push_back(index); };
    // From the divider after "Box" 20 pixels right, then 80 more: past its
    // maximum.
    Drag(header, QPoint(80, 10), QPoint(180, 10));
    // The drag goes from 80 to 180 by way of 130. Halfway the section would be 130 wide and at the
    // target 180, and both are held to the maximum of 120, which gives two equal moves. What
    // differs is the width the view shows during them: 120 with full drag, 80 without.
    const std::vector<std::string> expected =
        fullDrag ? std::vector<std::string>{"begin 0 80 showing 80", "move 0 120 showing 120", "move 0 120 showing 120",
                                            "end 0 120 showing 120"}
                 : std::vector<std::string>{"begin 0 80 showing 80", "move 0 120 showing 80", "move 0 120 showing 80",
                                            "end 0 120 showing 120"};
    EXPECT_EQ(tracked, expected);
    // The owner hears of one resize for the whole drag, although two moves were tracked.
    EXPECT_EQ(resized, std::vector<int>{120});
    EXPECT_EQ(header.Section(0).Width, 120);
    EXPECT_TRUE(clicked.empty());
  }
}

// The drawing is checked by comparing grabbed pictures, so no colour of the bevel or of the
// highlight is written into the test.
TEST(HeaderControlTest, FlatSectionsHaveNoBevelAndHotTrackLightsTheSectionUnderTheMouse) {
  TQSHeaderControl header;
  header.resize(200, 20);
  header.AddSection("Box", 100);
  header.AddSection("Location", 100);
  header.show();
  const QImage buttons = header.grab().toImage();
  header.SetStyle(hsFlat);
  const QImage flat = header.grab().toImage();
  EXPECT_NE(buttons, flat);
  // The face left of the caption is the button colour from top to bottom.
  const QColor face = header.palette().color(QPalette::Button);
  for (int y = 0; y < flat.height(); ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(flat.pixelColor(x, y), face) << x << "," << y;

  for (const bool hot : {false, true}) {
    SCOPED_TRACE(hot ? "hot track" : "no hot track");
    header.SetHotTrack(hot);
    const QImage before = header.grab().toImage();
    Move(header, QPoint(150, 10));
    const QImage over = header.grab().toImage();
    EXPECT_EQ(before.copy(0, 0, 100, 20), over.copy(0, 0, 100, 20)) << "the other section stays";
    // The two pictures of "Location" must differ exactly when hot tracking is on: the comparison
    // yields a bool, and that is compared with the setting.
    EXPECT_EQ(before.copy(100, 0, 100, 20) != over.copy(100, 0, 100, 20), hot);
    Move(header, QPoint(50, 10));
    EXPECT_EQ(header.grab().toImage().copy(100, 0, 100, 20), before.copy(100, 0, 100, 20)) << "left again";
  }
}

// Image 0 points up and image 1 is its mirror below an empty top row. Row r of image 1 equals row
// 6 - r of image 0, so row 1 is the full base of nine pixels and row 5 the single tip.
TEST(HeaderControlTest, TheSortArrowsArePixelTriangles) {
  const std::array<QPixmap, 2> images = BuildSortArrowImages();
  // Opaque pixels per row, rows 0 to 5.
  const std::vector<std::string> up = {".........", "....#....", "...###...", "..#####..", ".#######.", "#########"};
  for (int image = 0; image < 2; ++image) {
    const QImage picture = images[static_cast<std::size_t>(image)].toImage();
    ASSERT_EQ(picture.size(), QSize(9, 6));
    for (int row = 0; row < 6; ++row) {
      std::string line;
      // Only the alpha value decides between a dot and a hash, so the arrows' colour may change
      // without breaking this.
      for (int x = 0; x < 9; ++x) line += qAlpha(picture.pixel(x, row)) > 0 ? '#' : '.';
      const std::string& expected =
          image == 0 ? up[static_cast<std::size_t>(row)] : up[static_cast<std::size_t>(row == 0 ? 0 : 6 - row)];
      EXPECT_EQ(line, expected) << "image " << image << " row " << row;
    }
  }
  TQSHeaderControl header;
  for (const char* text : {"A", "B", "C"}) header.AddSection(text);
  header.SortSection = 2;
  header.SortAscending = false;
  header.ShowSortArrow();
  // ShowSortArrow marks the sorted section alone, with image 1 for descending order; the others
  // hold -1, no image.
  EXPECT_EQ(header.Section(0).ImageIndex, -1);
  EXPECT_EQ(header.Section(2).ImageIndex, 1);
}

// --- the grid state in the settings

class HeaderStateTest : public testing_support::AppDataTest {
 protected:
  // The widths 70, 71, 72 and 73 differ so that a value applied to the wrong column shows. 96 DPI
  // is the scale at which the loaded widths stay as they are.
  HeaderStateTest() {
    SetScreenDPI(96);
    Model.setColumnCount(4);
    Grid.setModel(&Model);
    for (int i = 0; i < 4; ++i) Grid.setColumnWidth(i, 70 + i);
    Header.resize(400, 20);
    for (const char* text : {"Box", "Location", "Stored", "Destroy"}) Header.AddSection(text, 40);
  }
  // The DPI is not part of the fixture's objects, and one test raises it to 120, so it is put back
  // for the tests that follow.
  ~HeaderStateTest() override { SetScreenDPI(96); }
  static void Save(const char* name, const std::string& value) {
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(std::string(ProgramKey) + "\\State", true));
    settings.WriteString(name, value);
  }
  static std::string Saved(const char* name) {
    brisel::TRegistry settings;
    if (!settings.OpenKeyReadOnly(std::string(ProgramKey) + "\\State")) return "<none>";
    return settings.ValueExists(name) ? settings.ReadString(name) : "<none>";
  }
  std::vector<int> SectionWidths() const {
    std::vector<int> widths;
    for (int i = 0; i < Header.SectionCount(); ++i) widths.push_back(Header.Section(i).Width);
    return widths;
  }
  std::vector<int> ColumnWidths() const {
    std::vector<int> widths;
    // A hidden column is given as -1, which no visible column can have as its width.
    for (int i = 0; i < Model.columnCount(); ++i) widths.push_back(Grid.isColumnHidden(i) ? -1 : Grid.columnWidth(i));
    return widths;
  }

  QStandardItemModel Model;
  QTableView Grid;
  TQSHeaderControl Header;
};

// The saved text holds section widths, and the columns come out one less: 60 gives 59. One bad
// entry discards the whole text. The sections then follow the columns as 71, 72 and 73, and the
// last takes 400 - 216 = 184.
TEST_F(HeaderStateTest, SavedWidthsOfThisGridAreTakenAnythingElseIsNothingSaved) {
  struct TCase {
    const char* Name;
    std::optional<std::string> Saved;
    std::vector<int> Sections, Columns;
  };
  // Nothing saved: the columns keep their widths (the last scaled), the
  // sections follow them and the last takes the rest of the header.
  const std::vector<int> designSections = {71, 72, 73, 400 - 71 - 72 - 73};
  const std::vector<int> designColumns = {70, 71, 72, 73};
  const TCase cases[] = {
      {"saved", "60,180,145,90", {60, 180, 145, 90}, {59, 179, 144, 89}},
      {"nothing saved", std::nullopt, designSections, designColumns},
      {"fewer entries than columns", "60,180,145", designSections, designColumns},
      {"more entries than columns", "60,180,145,90,20", designSections, designColumns},
      {"a bad entry", "60,abc,145,90", designSections, designColumns},
      {"an empty entry", "60,,145,90", designSections, designColumns},
      {"a negative entry", "60,-5,145,90", designSections, designColumns},
      {"trailing text", "60,180,145,90x", designSections, designColumns},
      {"a width that hides its caption", "60,0,145,90", designSections, designColumns},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      brisel::TRegistry settings;
      ASSERT_TRUE(settings.OpenKey(std::string(ProgramKey) + "\\State", true));
      // The value of the case before is removed, or the case with nothing saved would read it.
      settings.DeleteValue("MainSettings");
    }
    if (c.Saved) Save("MainSettings", *c.Saved);
    // Loading changes the grid's widths, and the fallback is worked out from them, so they are set
    // back for each case.
    for (int i = 0; i < 4; ++i) Grid.setColumnWidth(i, 70 + i);
    LoadColumnWidths(Header, Grid, ProgramKey, "Main");
    EXPECT_EQ(SectionWidths(), c.Sections);
    EXPECT_EQ(ColumnWidths(), c.Columns);
  }
  SaveColumnWidths(Header, ProgramKey, "Main");
  EXPECT_EQ(Saved("MainSettings"), "71,72,73,184");
  // A column squeezed to nothing is saved wide enough for its caption.
  Header.SetWidth(1, 0);
  SaveColumnWidths(Header, ProgramKey, "Main");
  // Loading refuses a width of 0 as one that hides its caption, so saving must not write it. The
  // section's HeadingWidth is stored instead, and the line below shows that this is more than the
  // bare text.
  EXPECT_EQ(Saved("MainSettings"), "71," + std::to_string(Header.HeadingWidth(1)) + ",73,184");
  EXPECT_GT(Header.HeadingWidth(1), Header.fontMetrics().horizontalAdvance("Location"));
}

// The model has five columns but the header four sections. At 120 DPI the last column with a
// section grows from 80 to 80 * 120 / 96 = 100, and the maximum of 90 then limits it to 89.
TEST_F(HeaderStateTest, ColumnsBeyondTheSectionsAreHiddenAndTheLastScales) {
  Model.setColumnCount(5);
  Grid.setColumnWidth(4, 33);
  SetScreenDPI(120);
  Grid.setColumnWidth(3, 80);
  Header.SetMaxWidth(3, 90);
  LoadColumnWidths(Header, Grid, ProgramKey, "Main");
  EXPECT_TRUE(Grid.isColumnHidden(4)) << "the hidden ID column";
  EXPECT_EQ(Grid.columnWidth(3), 89) << "80 at 120 DPI is 100, held to the section's maximum less one";
}

// The text is the section's index and a flag, where 1 means descending. Index 7 is past the four
// sections, and like text that is no number or has no comma it gives section 0, ascending. An
// empty flag after the comma is accepted and reads as descending.
TEST_F(HeaderStateTest, TheSortStateReadsBackOrFallsToTheFirstSection) {
  struct TCase {
    std::optional<std::string> Saved;
    int Section;
    bool Ascending;
  };
  const TCase cases[] = {
      {"3,1", 3, false}, {"2,0", 2, true}, {std::nullopt, 0, true}, {"7,1", 0, true},
      {"x,1", 0, true},  {"1", 0, true},   {"1,", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Saved.value_or("<none>"));
    {
      brisel::TRegistry settings;
      ASSERT_TRUE(settings.OpenKey(std::string(ProgramKey) + "\\State", true));
      settings.DeleteValue("MainSort");
    }
    if (c.Saved) Save("MainSort", *c.Saved);
    // Section 2, descending, is neither the fallback nor what a case expects, so a load that left
    // the header untouched would fail.
    Header.SortSection = 2;
    Header.SortAscending = false;
    LoadSortState(Header, ProgramKey, "Main");
    EXPECT_EQ(Header.SortSection, c.Section);
    EXPECT_EQ(Header.SortAscending, c.Ascending);
  }
  Header.SortSection = 3;
  Header.SortAscending = false;
  SaveSortState(Header, ProgramKey, "Main");
  EXPECT_EQ(Saved("MainSort"), "3,1");
}

}  // namespace
}  // namespace cartavelo
