// The writer's line, tab and page rules, checked through the transcripts of
// small scripted reports laid out with the fixed font metrics.
#include "platform/report/ReportWriter.h"

#include <gtest/gtest.h>

namespace cartavelo::report {
namespace {

TFixedFontMetrics Metrics;

// A page 2 inches high holds a title line of 12 points and four lines of 10
// points between half-inch margins; the fifth line goes to page 2, which
// opens with the title again.
TEST(ReportWriter, ScriptedReportGivesItsTranscriptAndBreaksPagesByLinesLeft) {
  TReportWriter writer(Metrics);
  writer.SetPaperSize(8.5, 2);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  // Runs for the first page and again at each NewPage. It leaves size 10 behind, the size in which
  // the body is then measured and printed.
  writer.OnPrintHeader = [](TReportWriter& w) {
    w.SetFont("Times New Roman", 12);
    // The second argument is the centre: five characters at 12 points are 0.4167 inch wide, so the
    // text starts at 4.25 - 0.2083 = 4.042.
    w.PrintCenter("Title", 4.25);
    w.NewLine();
    w.SetFontSize(10);
  };
  writer.BeginDoc();
  for (int i = 1; i <= 5; ++i) {
    if (writer.LinesLeft() < 1) writer.NewPage();
    writer.PrintLn("Line " + std::to_string(i));
  }
  writer.SetPenColor(0x808080);
  writer.MoveTo(0.5, 1.5);
  writer.LineTo(8, 1.5);
  TReportDocument document = writer.EndDoc();

  EXPECT_EQ(Transcript(document),
            "page 1\n"
            "font \"Times New Roman\" 12 -\n"
            "text 4.042 0.633 \"Title\"\n"
            "font \"Times New Roman\" 10 -\n"
            "text 0.500 0.811 \"Line 1\"\n"
            "text 0.500 0.978 \"Line 2\"\n"
            "text 0.500 1.144 \"Line 3\"\n"
            "text 0.500 1.311 \"Line 4\"\n"
            "page 2\n"
            "font \"Times New Roman\" 12 -\n"
            "text 4.042 0.633 \"Title\"\n"
            "font \"Times New Roman\" 10 -\n"
            "text 0.500 0.811 \"Line 5\"\n"
            "pen #808080 0.000\n"
            "line 0.500 1.500 8.000 1.500\n");
  EXPECT_EQ(document.PageWidth, 8500);
  EXPECT_EQ(document.PageHeight, 2000);
}

// A writer that hands its pages over as they finish gives the same pages,
// in order and each once, as one that keeps them, with the same page
// numbers in its headers, and keeps none itself.
TEST(ReportWriter, PagesHandedOverAsTheyFinishAreThePagesItWouldKeep) {
  // One script drives both writers, so a difference can only come from OnPageDone. Four lines fit
  // under the header, so eleven lines fill pages of 4, 4 and 3.
  auto run = [](TReportWriter& writer) {
    writer.SetPaperSize(8.5, 2);
    writer.SetMargins(0.5, 0.5, 0.5, 0.5);
    writer.OnPrintHeader = [](TReportWriter& w) {
      w.SetFont("Times New Roman", 12);
      w.PrintCenter("Page " + std::to_string(w.CurrentPage()), 4.25);
      w.NewLine();
      w.SetFontSize(10);
    };
    writer.BeginDoc();
    for (int i = 1; i <= 11; ++i) {
      if (writer.LinesLeft() < 1) writer.NewPage();
      writer.PrintLn("Line " + std::to_string(i));
    }
    writer.MoveTo(0.5, 1.5);
    writer.LineTo(8, 1.5);
    return writer.EndDoc();
  };
  TReportWriter keeping(Metrics);
  const TReportDocument kept = run(keeping);
  ASSERT_EQ(kept.Pages.size(), 3u);

  TReportWriter handing(Metrics);
  TReportDocument handed;
  // The handler must be set before BeginDoc runs in the script. The page comes by reference and is
  // moved out; Shape supplies the document's other fields once, at the first page, which the full
  // comparison below needs.
  handing.OnPageDone = [&](TReportWriter& w, TReportPage& page) {
    if (handed.Pages.empty()) handed = w.Shape();
    handed.Pages.push_back(std::move(page));
  };
  const TReportDocument left = run(handing);
  EXPECT_TRUE(left.Pages.empty());
  EXPECT_EQ(Transcript(handed), Transcript(kept));
  // The transcript does not show the page size, so the documents are compared whole as well.
  EXPECT_EQ(handed, kept);
  EXPECT_EQ(left.PageHeight, kept.PageHeight);
}

// Centred text starts at 2.0 - 0.1389 = 1.861, and right-aligned text at 2.9 - 0.2778 = 2.622.
TEST(ReportWriter, TabStopsAlignTextInsideTheirMargins) {
  // 10-point text: 0.0694 inch a character, "abcd" 0.2778 wide; a stop from
  // 1.0, 2.0 wide, margin 10 hundredths keeps text within 1.1 .. 2.9.
  struct TCase {
    TTabJustify Justify;
    const char* X;
  } cases[] = {{TTabJustify::Left, "1.100"}, {TTabJustify::Center, "1.861"}, {TTabJustify::Right, "2.622"}};
  for (const TCase& c : cases) {
    TReportWriter writer(Metrics);
    writer.SetMargins(0.5, 0.5, 0.5, 0.5);
    writer.BeginDoc();
    writer.SetFont("Arial", 10);
    writer.SetTab(1.0, c.Justify, 2.0, 10);
    writer.PrintTab("abcd");
    // The position moves to the far edge of the stop, 1.0 + 2.0, however wide the text is and
    // wherever it was aligned.
    EXPECT_DOUBLE_EQ(writer.XPos(), 3.0);
    EXPECT_EQ(Transcript(writer.EndDoc()),
              std::string("page 1\nfont \"Arial\" 10 -\ntext ") + c.X + " 0.611 \"abcd\"\n");
  }
}

TEST(ReportWriter, TabSkipsAStopAndANewLineStartsAtTheFirstAgain) {
  TReportWriter writer(Metrics);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  writer.SetFont("Arial", 10);
  writer.SetTab(0.5, TTabJustify::Left, 1, 0);
  writer.SetTab(2, TTabJustify::Left, 1, 0);
  // Uses up the stop at 0.5 without printing, so "B" lands on the one at 2.
  writer.Tab();
  writer.PrintTab("B");
  // With no stop left, the text goes where the last one ended, 2 + 1 = 3.
  writer.PrintTab("past the last stop");
  writer.NewLine();
  writer.PrintTab("A");
  // The origin is added to later positions: Home returns to the margins at 0.5, and the text comes
  // out at x 1.5 with its baseline at 1.611.
  writer.SetOrigin(1, 1);
  writer.ClearTabs();
  writer.Home();
  writer.Print("moved");
  EXPECT_EQ(Transcript(writer.EndDoc()),
            "page 1\n"
            "font \"Arial\" 10 -\n"
            "text 2.000 0.611 \"B\"\n"
            "text 3.000 0.611 \"past the last stop\"\n"
            "text 0.500 0.778 \"A\"\n"
            "text 1.500 1.611 \"moved\"\n");
}

TEST(ReportWriter, MixedSizesShareTheBaselineAndTheTallestSetsTheNextLine) {
  TReportWriter writer(Metrics);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 10);
  writer.Print("small ");
  writer.SetFontSize(20);
  writer.Print("big");
  writer.SetFontSize(10);
  writer.NewLine();  // 20 points tall: 1/3 inch
  EXPECT_NEAR(writer.LineTop(), 0.5 + 20 * 1.2 / 72, 1e-12);
  writer.PrintLn("");  // an empty line still takes its height
  EXPECT_NEAR(writer.LineTop(), 0.5 + 20 * 1.2 / 72 + 10 * 1.2 / 72, 1e-12);
  TReportDocument document = writer.EndDoc();
  // Two fonts and two texts. Neither the final change back to size 10 nor the empty line adds a
  // command, so indexes 1 and 3 are "small " and "big", whose Y1 is the baseline.
  ASSERT_EQ(document.Pages[0].Commands.size(), 4u);
  EXPECT_EQ(document.Pages[0].Commands[1].Y1, document.Pages[0].Commands[3].Y1);
}

TEST(ReportWriter, TruncateAndWrapCutWholeCharacters) {
  // Measuring needs a font but no open document, so BeginDoc is not called here.
  TReportWriter writer(Metrics);
  writer.SetFont("Arial", 10);  // 0.0694 inch a character
  struct TCase {
    std::string Text;
    double Width;
    std::string Expected;
  } cases[] = {
      {"abcdefgh", 0.3, "abcd"},
      {"abcd", 0.3, "abcd"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"
       "xyz",
       0.3, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
      {"abc", 0, ""},
      {"", 1, ""},
  };
  // A width of 0.3 holds 4.3 characters, so four are kept. The four accented letters take eight
  // bytes, and a cut counted in bytes would lose half of them.
  for (const TCase& c : cases) EXPECT_EQ(writer.TruncateText(c.Text, c.Width), c.Expected) << c.Text;

  // At 0.6 inch eight characters fit: "one two" has seven, while "three four" would need ten.
  EXPECT_EQ(writer.WrapText("one two three four", 0.6), (std::vector<std::string>{"one two", "three", "four"}));
  // A word wider than the line is split into pieces that fit, and below a CR LF pair counts as one
  // break, with no empty line between.
  EXPECT_EQ(writer.WrapText("abcdefghijkl", 0.3), (std::vector<std::string>{"abcd", "efgh", "ijkl"}));
  EXPECT_EQ(writer.WrapText("first\r\nsecond", 5), (std::vector<std::string>{"first", "second"}));
}

TEST(ReportWriter, LandscapeTurnsThePageAndMarginsFollowIt) {
  TReportWriter writer(Metrics);
  writer.SetOrientation(TOrientation::Landscape);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  // The default 8.5 by 11 paper is turned, so the right edge is 11 - 0.5 and the bottom 8.5 - 0.5.
  // Both can be read before BeginDoc.
  EXPECT_DOUBLE_EQ(writer.SectionRight(), 10.5);
  EXPECT_DOUBLE_EQ(writer.SectionBottom(), 8.0);
  writer.BeginDoc();
  TReportDocument document = writer.EndDoc();
  EXPECT_EQ(document.PageWidth, 11000);
  EXPECT_EQ(document.PageHeight, 8500);
  EXPECT_EQ(document.Orientation, TOrientation::Landscape);
  // A document with nothing printed still has the page BeginDoc opened.
  EXPECT_EQ(document.Pages.size(), 1u);
}

TEST(ReportWriter, DrawingOutsideADocumentIsRefused) {
  TReportWriter writer(Metrics);
  // Drawing without BeginDoc is an error of call order, while the setters below may be called at
  // this point and reject only the zero value.
  EXPECT_THROW(writer.Print("x"), std::logic_error);
  EXPECT_THROW(writer.NewPage(), std::logic_error);
  EXPECT_THROW(writer.SetFontSize(0), std::invalid_argument);
  EXPECT_THROW(writer.SetPaperSize(0, 11), std::invalid_argument);
}

}  // namespace
}  // namespace cartavelo::report
