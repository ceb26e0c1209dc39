// The report preview window: page moves and their states, zoom and page
// clamps from buttons, letters and the edit boxes, Save writing the chosen
// format, and printing only where a printer is.
#include "app/ui/report/QSFormPreview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "platform/report/ReportSnapshot.h"
#include "tests/app/ui/report/ReportWindowsTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using testing_support::Pages;
using testing_support::TRecordingUiServices;

// The search runs by object name through every level of the form's children, so renaming an action
// in the form breaks these tests, and the failure prints the name that was not found.
QAction* Action(QWidget& form, const char* name) {
  QAction* action = form.findChild<QAction*>(name);
  EXPECT_NE(action, nullptr) << name;
  return action;
}

QLineEdit* Edit(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }

// A shown preview over a report of the given number of pages. Ui records messages and file dialogs
// instead of opening them, so a test can read them back after driving the form.
struct TPreviewFixture {
  explicit TPreviewFixture(int pages, TPreviewOptions options = {})
      : Document(Pages(pages)), Form(Ui, Document, options) {
    // A fixed window size fixes the room the page is shown in, which the scrolling and page width
    // tests depend on.
    Form.resize(800, 600);
    Form.show();
  }
  // The states stand in the order First, Previous, Next, Last, so {false, false, true, true} is
  // the first page of several and {true, true, false, false} the last.
  std::vector<bool> MoveStates() {
    return {Action(Form, "actnPage_First")->isEnabled(), Action(Form, "actnPage_Previous")->isEnabled(),
            Action(Form, "actnPage_Next")->isEnabled(), Action(Form, "actnPage_Last")->isEnabled()};
  }
  // Members are built in the order they are declared and destroyed in reverse. Form takes Ui and
  // Document in its constructor, so both must stay above it.
  TRecordingUiServices Ui;
  report::TReportDocument Document;
  TQSPreviewForm Form;
};

// The only page is both first and last, so neither direction has anywhere to go. Page Down is
// pressed repeatedly because a first press may only scroll; the later ones then ask for a next
// page at the bottom.
TEST(QSFormPreview, OnePageReportDisablesEveryMoveAndLettersDoNothing) {
  TPreviewFixture f(1);
  EXPECT_EQ(f.MoveStates(), (std::vector<bool>{false, false, false, false}));
  QTest::keyClick(&f.Form, Qt::Key_N);
  QTest::keyClick(&f.Form, Qt::Key_P);
  QTest::keyClick(&f.Form, Qt::Key_PageDown);
  QTest::keyClick(&f.Form, Qt::Key_PageDown);
  QTest::keyClick(&f.Form, Qt::Key_PageDown);
  EXPECT_EQ(f.Form.CurrentPage(), 1);
  EXPECT_EQ(f.Form.findChild<QLabel*>("PageLabel")->text(), "of 1");
}

// The steps share one form and each starts on the page the step before it left, so their order
// matters. Inserting or moving one changes what the following ones should expect.
TEST(QSFormPreview, MovesFollowButtonsLettersAndKeys) {
  TPreviewFixture f(3);
  // Do runs first, then Page and States are compared with the form. The empty first Do checks the
  // state the window opens in, and the second N, pressed on page 3, checks that the last page
  // holds.
  struct TStep {
    std::function<void()> Do;
    std::int32_t Page;
    std::vector<bool> States;
  } steps[] = {
      {[] {}, 1, {false, false, true, true}},
      {[&] { QTest::keyClick(&f.Form, Qt::Key_N); }, 2, {true, true, true, true}},
      {[&] { QTest::keyClick(&f.Form, Qt::Key_E); }, 3, {true, true, false, false}},
      {[&] { QTest::keyClick(&f.Form, Qt::Key_N); }, 3, {true, true, false, false}},
      {[&] { f.Form.findChild<QToolButton*>("SBFirstPage")->click(); }, 1, {false, false, true, true}},
      {[&] { Action(f.Form, "actnPage_Last")->trigger(); }, 3, {true, true, false, false}},
      {[&] { QTest::keyClick(&f.Form, Qt::Key_P); }, 2, {true, true, true, true}},
      {[&] { QTest::keyClick(&f.Form, Qt::Key_B); }, 1, {false, false, true, true}},
  };
  int number = 0;
  for (const TStep& step : steps) {
    step.Do();
    EXPECT_EQ(f.Form.CurrentPage(), step.Page) << "step " << number;
    EXPECT_EQ(f.MoveStates(), step.States) << "step " << number;
    ++number;
  }
  // The last step left page 1, so this is a real move, and the status bar, the page box and the
  // label must all follow a call made from code as well.
  f.Form.GotoPage(2);
  EXPECT_EQ(f.Form.findChild<QStatusBar*>("sbarMain")->currentMessage(), "Page 2 of 3");
  EXPECT_EQ(Edit(f.Form, "PageEdit")->text(), "2");
  EXPECT_EQ(f.Form.findChild<QLabel*>("PageLabel")->text(), "of 3");
}

// Too large or zero answers are clamped, negative ones are ignored. With four pages and page 2
// shown, 99 goes to 4 and 0 to 1, while -2 and a cancelled question both stay on 2.
TEST(QSFormPreview, GoToPageTakesANumberThatIsNotNegative) {
  struct TCase {
    std::optional<std::int32_t> Answer;
    std::int32_t Page;
  } cases[] = {{3, 3}, {0, 1}, {99, 4}, {-2, 2}, {std::nullopt, 2}};
  for (const TCase& c : cases) {
    TPreviewFixture f(4);
    f.Form.GotoPage(2);
    // Zero is no page number, so finding 2 here afterwards proves that AskPage was called and was
    // offered the current page.
    std::int32_t offered = 0;
    f.Form.AskPage = [&](std::int32_t current) {
      offered = current;
      return c.Answer;
    };
    Action(f.Form, "actnPage_GotoPage")->trigger();
    EXPECT_EQ(offered, 2);
    // A cancelled answer has no number to print, so -999 marks that case in a failure message.
    EXPECT_EQ(f.Form.CurrentPage(), c.Page) << c.Answer.value_or(-999);
  }
}

TEST(QSFormPreview, PageKeysScrollThenTurnThePage) {
  TPreviewFixture f(2);
  // At 200 the page is taller than its scroll box. Without that, Page Down would have nothing to
  // scroll and the test would only see page turns.
  f.Form.SetZoom(200);
  QScrollBar* bar = f.Form.findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar();
  // Stops the test here, as every later check on the bar's value would pass or fail for no reason
  // if top and bottom were the same.
  ASSERT_GT(bar->maximum(), 0);
  // Page Down scrolls a box at a time; past the bottom the next page opens at its top.
  int presses = 0;
  // The limit of 100 presses ends the loop when the page never turns, so that the test fails at
  // the page check below instead of hanging.
  while (f.Form.CurrentPage() == 1 && presses < 100) {
    QTest::keyClick(&f.Form, Qt::Key_PageDown);
    ++presses;
  }
  // More than one press means that the first one scrolled within page 1 and did not turn it.
  EXPECT_GT(presses, 1);
  EXPECT_EQ(f.Form.CurrentPage(), 2);
  EXPECT_EQ(bar->value(), 0);
  // At the top of page 2, Page Up opens page 1 at its bottom.
  QTest::keyClick(&f.Form, Qt::Key_PageUp);
  EXPECT_EQ(f.Form.CurrentPage(), 1);
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::keyClick(&f.Form, Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
  // Control is accepted together with End, unlike Alt further down.
  QTest::keyClick(&f.Form, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), bar->maximum());
  // On the last page Page Down at the bottom stays.
  f.Form.GotoPage(2);
  QTest::keyClick(&f.Form, Qt::Key_End);
  QTest::keyClick(&f.Form, Qt::Key_PageDown);
  EXPECT_EQ(f.Form.CurrentPage(), 2);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Alt is no shift state of these keys: left alone.
  QTest::keyClick(&f.Form, Qt::Key_Home, Qt::AltModifier);
  // The bar was at its bottom before the key, so a Home that was taken would have shown here as 0.
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Buttons, keys and the edit box must all respect the same two limits. The buttons and keys change
// the zoom by 10, so one minus from 200 gives 190.
TEST(QSFormPreview, ZoomStaysBetween10And200) {
  TPreviewFixture f(1);
  EXPECT_EQ(Edit(f.Form, "ZoomEdit")->text(), "100.0");
  f.Form.SetZoom(10);
  Action(f.Form, "actnZoom_Out")->trigger();
  EXPECT_EQ(f.Form.Zoom(), 10);
  f.Form.SetZoom(200);
  Action(f.Form, "actnZoom_In")->trigger();
  QTest::keyClick(&f.Form, '+');
  EXPECT_EQ(f.Form.Zoom(), 200);
  QTest::keyClick(&f.Form, '-');
  EXPECT_EQ(f.Form.Zoom(), 190);

  // Typed values out of range end at the nearer limit: "500" gives 200 and "5" gives 10. One
  // decimal is kept, so "55.55" ends as 55.5. That value is exact in binary, which lets the check
  // below compare doubles without a tolerance.
  struct TCase {
    const char* Typed;
    double Zoom;
  } cases[] = {{"500", 200}, {"5", 10}, {"55.5", 55.5}, {"55.55", 55.5}, {"150", 150}};
  for (const TCase& c : cases) {
    QLineEdit* zoom = Edit(f.Form, "ZoomEdit");
    // Typed characters are added to what the box holds, so the zoom left by the previous case has
    // to go first.
    zoom->clear();
    QTest::keyClicks(zoom, c.Typed);
    QTest::keyClick(zoom, Qt::Key_Return);
    EXPECT_EQ(f.Form.Zoom(), c.Zoom) << c.Typed;
  }
  // The fitting zoom depends on the window and its style, so only the limits are checked and not
  // an exact value.
  Action(f.Form, "actnZoom_PageWidth")->trigger();
  EXPECT_GE(f.Form.Zoom(), 10);
  EXPECT_LE(f.Form.Zoom(), 200);
}

TEST(QSFormPreview, PageBoxGoesToTheNearestPage) {
  TPreviewFixture f(3);
  // Numbers outside the report go to the nearer end of its three pages: "0" to 1 and "9" to 3.
  struct TCase {
    const char* Typed;
    std::int32_t Page;
  } cases[] = {{"2", 2}, {"0", 1}, {"9", 3}, {"1.5", 3}};  // "." is refused: "15"
  for (const TCase& c : cases) {
    QLineEdit* page = Edit(f.Form, "PageEdit");
    page->clear();
    QTest::keyClicks(page, c.Typed);
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_EQ(f.Form.CurrentPage(), c.Page) << c.Typed;
  }
  // "-" in the page box is zoom out, never a negative page.
  QLineEdit* page = Edit(f.Form, "PageEdit");
  page->clear();
  // The minus is taken by the form and lowers the zoom from 100 to 90, leaving only "2" in the
  // box. The last case ended on page 3, so arriving at page 2 is a real move.
  QTest::keyClicks(page, "-2");
  QTest::keyClick(page, Qt::Key_Return);
  EXPECT_EQ(f.Form.CurrentPage(), 2);
  EXPECT_EQ(f.Form.Zoom(), 90);
}

TEST(QSFormPreview, ToolBarStyleSizesTheButtonsAndBordersMakeThemFlat) {
  // Styles 0 and 1 use 27 pixel buttons, 2 and 3 use 32, and Close is 40 wider than the side: 27 +
  // 40 = 67 and 32 + 40 = 72. Borders alternate, so both sizes are tried with and without them.
  struct TCase {
    std::uint8_t Style;
    bool Borders;
    int Side, DoneWidth;
  } cases[] = {{0, true, 27, 67}, {1, false, 27, 67}, {2, true, 32, 72}, {3, false, 32, 72}};
  for (const TCase& c : cases) {
    TPreviewOptions options;
    options.ToolBarStyle = c.Style;
    options.ButtonBorders = c.Borders;
    TPreviewFixture f(1, options);
    QToolButton* zoomIn = f.Form.findChild<QToolButton*>("SBZoomIn");
    QToolButton* done = f.Form.findChild<QToolButton*>("SBDone");
    // A layout is only redone when its posted request is delivered. Delivering the requests here
    // for all receivers makes the sizes read below final without running the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The style's size, or larger where the caption needs it at the font.
    EXPECT_EQ(zoomIn->size(), QSize(c.Side, c.Side).expandedTo(zoomIn->sizeHint())) << int(c.Style);
    EXPECT_EQ(done->size(), QSize(c.DoneWidth, c.Side).expandedTo(done->sizeHint())) << int(c.Style);
    EXPECT_EQ(zoomIn->autoRaise(), !c.Borders) << int(c.Style);
    // Close shows its caption with its glyph in every style.
    EXPECT_EQ(done->text(), "&Close");
    EXPECT_EQ(done->toolButtonStyle(), c.Style <= 1 ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon)
        << int(c.Style);
  }
  // The library's name is the fixed word with the given number appended, with no padding for a
  // single digit.
  EXPECT_EQ(PreviewGlyphLibrary(8), "Pictoview8");
  EXPECT_EQ(PreviewGlyphLibrary(24), "Pictoview24");
}

TEST(QSFormPreview, SaveWritesTheChosenFormat) {
  brisel::testing_support::TTempFolder folder;
  // Starts is the text the written file must begin with, enough to tell the four formats apart
  // without fixing the rest of their content.
  struct TCase {
    TSaveFormat Format;
    const char* Name;
    const char* Starts;
  } cases[] = {{TSaveFormat::Pdf, "r.pdf", "%PDF"},
               {TSaveFormat::Rtf, "r.rtf", "{\\rtf1"},
               {TSaveFormat::Html, "r.html", "<!DOCTYPE html>"},
               {TSaveFormat::Text, "r.txt", "\n"}};
  for (const TCase& c : cases) {
    TPreviewFixture f(2);
    // Takes the place of the save dialog and returns both the path and the format. An empty
    // optional stands for a cancelled dialog, as in the case after the loop.
    f.Form.AskSaveFile = [&] { return std::make_optional(TSaveTarget{folder / c.Name, c.Format}); };
    Action(f.Form, "actnFile_Save")->trigger();
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with Starts.
    EXPECT_EQ(brisel::testing_support::ReadFileText(folder / c.Name).rfind(c.Starts, 0), 0u) << c.Name;
  }
  TPreviewFixture cancelled(1);
  cancelled.Form.AskSaveFile = [] { return std::optional<TSaveTarget>(); };
  Action(cancelled.Form, "actnFile_Save")->trigger();
  EXPECT_TRUE(cancelled.Ui.Messages.empty());

  TPreviewFixture failing(1);
  // The folder "missing" is never created, so the file cannot be opened for writing. The user must
  // get exactly one message about it.
  failing.Form.AskSaveFile = [&] {
    return std::make_optional(TSaveTarget{folder / "missing/r.txt", TSaveFormat::Text});
  };
  Action(failing.Form, "actnFile_Save")->trigger();
  EXPECT_EQ(failing.Ui.Messages.size(), 1u);
}

TEST(QSFormPreview, PrintOnlyWithAPrinterAndAfterTheSetup) {
  // Setups and Prints count the calls expected. Without a printer the action is disabled and
  // triggering it does nothing, so setup is not even asked although its answer would be yes. With
  // one, printing follows only a confirmed setup.
  struct TCase {
    bool PrinterMissing;
    bool SetupAnswer;
    int Setups, Prints;
  } cases[] = {{true, true, 0, 0}, {false, false, 1, 0}, {false, true, 1, 1}};
  for (const TCase& c : cases) {
    TPreviewOptions options;
    options.PrinterMissing = c.PrinterMissing;
    TPreviewFixture f(2, options);
    int setups = 0, prints = 0;
    f.Form.AskSetup = [&](report::TPrintSettings& settings) {
      ++setups;
      // The setup changes the form's settings through the reference, and the print job must then
      // see this range. The document still arrives with both pages: the range travels in the
      // settings and does not cut the report.
      settings.Range = {2, 2, ""};
      return c.SetupAnswer;
    };
    f.Form.PrintJob = [&](const report::TReportDocument& document, const report::TPrintSettings& settings) {
      ++prints;
      EXPECT_EQ(document.Pages.size(), 2u);
      EXPECT_EQ(settings.Range.First, 2);
      return report::TPrintResult{};
    };
    EXPECT_EQ(Action(f.Form, "actnFile_Print")->isEnabled(), !c.PrinterMissing);
    Action(f.Form, "actnFile_Print")->trigger();
    EXPECT_EQ(setups, c.Setups);
    EXPECT_EQ(prints, c.Prints);
  }
}

TEST(QSFormPreview, AFailedPrintIsReportedWithTheDocumentAndTheReasonAndACancelSaysNothing) {
  brisel::testing_support::TTempFolder folder;
  const std::string unwritable = folder / "no such folder/printed.pdf";
  const auto failing = [](const report::TReportDocument&, const report::TPrintSettings&) {
    return report::TPrintResult::Failure("The printer \"Front\" would not start.");
  };
  // A message is made of the caption, the document's title and the reason the job gave. A printed
  // report and a cancelled setup both leave the list of messages empty.
  struct TCase {
    const char* Name;
    bool SetupAnswer;
    std::string OutputFile;  // the print job's file: the default job prints into it
    bool StandInFails;       // a stand-in job that fails instead
    std::vector<std::string> Messages;
  } cases[] = {
      {"setup cancelled", false, folder / "cancelled.pdf", false, {}},
      {"printed", true, folder / "printed.pdf", false, {}},
      {"file not written",
       true,
       unwritable,
       false,
       {"Print failed: \"Box List\" could not be printed. The file \"" + unwritable + "\" could not be written."}},
      {"printer failed",
       true,
       "",
       true,
       {"Print failed: \"Box List\" could not be printed. The printer \"Front\" would not start."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingUiServices ui;
    report::TReportDocument document = Pages(2);
    document.Title = "Box List";
    // Built without the fixture because the document needs its title before the form receives it.
    TQSPreviewForm form(ui, document, {});
    form.AskSetup = [&](report::TPrintSettings& settings) {
      // The file is set even when the setup is then cancelled, so the missing cancelled.pdf
      // checked at the end proves that the job never ran.
      settings.OutputFile = c.OutputFile;
      return c.SetupAnswer;
    };
    if (c.StandInFails) form.PrintJob = failing;
    form.findChild<QToolButton*>("SBPrint")->click();
    EXPECT_EQ(ui.Messages, c.Messages);
  }
  EXPECT_TRUE(brisel::testing_support::PathExists(folder / "printed.pdf"));
  EXPECT_FALSE(brisel::testing_support::PathExists(folder / "cancelled.pdf"));
}

TEST(QSFormPreview, OpenShowsASnapshotFileAndNamesAFileThatIsNone) {
  brisel::testing_support::TTempFolder folder;
  report::TReportDocument saved = Pages(3);
  saved.Title = "Box List";
  const std::string good = folder / "boxes.ndr";
  report::SaveSnapshotFile(saved, good);
  const std::string bytes = brisel::testing_support::ReadFileText(good);
  const std::string truncated = folder / "truncated.ndr";
  // Half of a real snapshot starts correctly and then breaks off, so it tests reading that fails
  // midway, unlike the garbage file, which is wrong from its first bytes.
  brisel::testing_support::WriteFileText(truncated, bytes.substr(0, bytes.size() / 2));
  const std::string garbage = folder / "garbage.ndr";
  brisel::testing_support::WriteFileText(garbage, "%PDF-1.4 this is no report snapshot\n");
  const std::string empty = folder / "empty.ndr";
  brisel::testing_support::WriteFileText(empty, "");

  // The window starts with a one-page report and the good snapshot has three, so the page count
  // alone tells whether the report was replaced. Each file that cannot be read must leave the old
  // one in place.
  struct TCase {
    const char* Name;
    std::optional<std::string> Chosen;
    std::int32_t Pages;  // of the report shown afterwards
    bool Named;          // a message names the file
  } cases[] = {
      {"cancelled", std::nullopt, 1, false}, {"a snapshot", good, 3, false}, {"truncated", truncated, 1, true},
      {"garbage", garbage, 1, true},         {"empty", empty, 1, true},      {"gone", folder / "gone.ndr", 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPreviewFixture f(1);
    const QString caption = f.Form.windowTitle();
    f.Ui.FileAnswer = c.Chosen;
    QAction* open = Action(f.Form, "actnFile_Open");
    ASSERT_TRUE(open->isVisible() && open->isEnabled());
    open->trigger();
    // Has to hold before the first request is read below. It also shows that one trigger asks
    // exactly once.
    ASSERT_EQ(f.Ui.FileDialogs.size(), 1u);
    const TFileDialogRequest& request = f.Ui.FileDialogs[0];
    EXPECT_TRUE(request.Open && request.FileMustExist && request.HideReadOnly);
    EXPECT_EQ(request.Title, "Open File");
    EXPECT_EQ(request.Filter, "Report Snapshot Files (*.ndr)|*.ndr|All Files|*.*");
    EXPECT_EQ(request.DefaultExtension, "ndr");
    EXPECT_EQ(f.Form.PageCount(), c.Pages);
    EXPECT_EQ(f.Form.CurrentPage(), 1);
    if (c.Named) {
      ASSERT_EQ(f.Ui.Messages.size(), 1u);
      // Only the beginning is compared, since the reason that follows differs between a truncated,
      // a foreign and a missing file.
      EXPECT_EQ(f.Ui.Messages[0].rfind("Open File: The file \"" + *c.Chosen + "\" could not be shown. ", 0), 0u)
          << f.Ui.Messages[0];
      EXPECT_EQ(f.Form.windowTitle(), caption);
    } else {
      EXPECT_TRUE(f.Ui.Messages.empty());
    }
    if (c.Pages == 3) {
      // The title bar shows the file's name without its folder.
      EXPECT_EQ(f.Form.windowTitle(), QApplication::applicationDisplayName() + " - [ boxes.ndr ]");
      EXPECT_EQ(f.Form.findChild<QLabel*>("PageLabel")->text(), "of 3");
      // The snapshot is the report from now on: its pages move and print.
      QTest::keyClick(&f.Form, Qt::Key_E);
      EXPECT_EQ(f.Form.CurrentPage(), 3);
      // Starts at 0, so the 3 expected below also proves that the print job was called.
      std::size_t printedPages = 0;
      f.Form.AskSetup = [](report::TPrintSettings&) { return true; };
      f.Form.PrintJob = [&](const report::TReportDocument& document, const report::TPrintSettings&) {
        printedPages = document.Pages.size();
        EXPECT_EQ(document.Title, "Box List");
        return report::TPrintResult{};
      };
      Action(f.Form, "actnFile_Print")->trigger();
      EXPECT_EQ(printedPages, 3u);
    }
  }
}

// The boxes must be wide enough for their longest text after the font grows, not only at the size
// the form was built with.
TEST(QSFormPreview, TheZoomAndPageEditsShowTheirWidestNumbersAtALargerFont) {
  TPreviewFixture f(3);
  for (const double scale : {1.0, 1.3}) {
    QFont font = f.Form.font();
    font.setPointSizeF(font.pointSizeF() * scale);
    f.Form.setFont(font);
    // "0000" is four digits although this report has three pages, so the page box may not be sized
    // from the current page count. The 4 pixels leave some room beside the text.
    for (const auto& [edit, widest] :
         {std::pair{Edit(f.Form, "ZoomEdit"), "200.0"}, {Edit(f.Form, "PageEdit"), "0000"}})
      EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(widest) + 4) << widest << " at " << scale;
  }
}

}  // namespace
}  // namespace cartavelo
