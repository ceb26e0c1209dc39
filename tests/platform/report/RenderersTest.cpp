// The plain renderers (text, HTML, RTF) and the choices of a print job: the
// pages a range selects and the printer a saved name picks.
#include <gtest/gtest.h>

#include "platform/report/PrintChoice.h"
#include "platform/report/ReportWriter.h"
#include "platform/report/TextRenderers.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo::report {
namespace {

TReportDocument TwoPageReport() {
  TFixedFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.SetTitle("Folder List");
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 10);
  writer.SetXPos(1.0);
  writer.PrintLn("First <page> & {more}");
  writer.NewPage();
  writer.SetBold(true);
  writer.PrintLn("Second");
  writer.MoveTo(0.5, 2);
  writer.LineTo(8, 2);
  return writer.EndDoc();
}

TEST(TextRenderers, TextPutsEachTextInItsCellAndEndsPagesWithAFormFeed) {
  // Baseline 0.611 inch is line 3 (0-based) at 6 lines to the inch; x 1.0 is
  // column 10, x 0.5 column 5.
  EXPECT_EQ(RenderText(TwoPageReport()),
            "\n\n\n          First <page> & {more}\n\f"
            "\n\n\n     Second\n\f");
}

// A proportional label is narrower on paper than at ten characters to the
// inch: its value, placed after it on paper, used to overwrite its end.
TEST(TextRenderers, TextKeepsASpaceBetweenTextsThatMeetOnALine) {
  TFixedFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 10);
  writer.SetLineTop(1.0);
  // Put down right to left: the renderer goes by position, not by order.
  writer.SetXPos(1.75);
  writer.Print("Offsite Vault");
  writer.SetXPos(2.95);
  writer.Print("!");
  writer.SetXPos(0.75);
  writer.Print("Box Location:");
  writer.SetXPos(4.0);
  writer.Print("far");
  const std::string text = RenderText(writer.EndDoc());
  EXPECT_NE(text.find("\n        Box Location: Offsite Vault !   far\n"), std::string::npos) << text;
}

// A list's second column stands under its tab stop on every line, also
// where a first-column text needs more characters than the paper's
// distance, and lines of a list a little over a sixth of an inch apart
// follow one another without blank lines; a wider gap keeps its blank line.
TEST(TextRenderers, TextKeepsAListsColumnsAndLinesTogether) {
  TFixedFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 10);
  const char* const first[] = {"A-1", "A-2 Leases and rental agreements", "B-1"};
  for (int i = 0; i < 16; ++i) {
    writer.SetLineTop(1.0 + 0.18 * i + (i == 15 ? 0.36 : 0));
    writer.SetXPos(0.5);
    writer.Print(first[i % 3]);
    writer.SetXPos(2.0);
    writer.Print("Box " + std::to_string(i));
  }
  const std::string text = RenderText(writer.EndDoc());
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("Box ") != std::string::npos) listed.push_back(i);
  ASSERT_EQ(listed.size(), 16u) << text;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(lines[listed[i]]);
    EXPECT_EQ(listed[i], listed[0] + i + (i == 15 ? 2 : 0)) << "no blank line inside the list, two before the last";
    EXPECT_EQ(lines[listed[i]].find("Box "), lines[listed[0]].find("Box "));
    EXPECT_EQ(lines[listed[i]].find(first[i % 3]), 5u);
  }
  EXPECT_GT(lines[listed[0]].find("Box "), 5 + std::string(first[1]).size());
}

// Columns are laid by the cells an editor shows: a CJK character or an
// emoji takes two, a combining mark none; a value holding a line break
// stays on its row, the break a blank.
TEST(TextRenderers, TextLaysColumnsByTheCellsAnEditorShows) {
  TFixedFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 10);
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9B\xB8\xE9\xA1\x9E";
  const std::string first[] = {"A-1", cjk + cjk, "\xF0\x9F\x93\xA6 Boxes", "Cafe\xCC\x81s", "two\r\nlines"};
  for (int i = 0; i < 5; ++i) {
    writer.SetLineTop(1.0 + 0.18 * i);
    writer.SetXPos(0.5);
    writer.Print(first[i]);
    writer.SetXPos(2.0);
    writer.Print("Box " + std::to_string(i));
  }
  // The CJK name takes 24 cells from column 5: the second column stands at
  // 30 on every line.
  const std::string text = RenderText(writer.EndDoc());
  const std::string pad = "     ";
  EXPECT_NE(text.find("\n" + pad + "A-1" + std::string(22, ' ') + "Box 0\n" + pad + first[1] + " Box 1\n" + pad +
                      first[2] + std::string(17, ' ') + "Box 2\n" + pad + first[3] + std::string(20, ' ') + "Box 3\n" +
                      pad + "two lines" + std::string(16, ' ') + "Box 4\n"),
            std::string::npos)
      << text;

  // A later text at the same place over half of a wide character leaves a
  // blank for its other half.
  TReportWriter over(metrics);
  over.BeginDoc();
  over.SetFont("Times New Roman", 10);
  over.SetLineTop(1.0);
  over.SetXPos(0.0);
  over.Print("\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5");
  over.SetXPos(0.0);
  over.Print("a");
  EXPECT_NE(RenderText(over.EndDoc()).find("\na \xE6\x97\xA5\xE6\x97\xA5\n"), std::string::npos);
}

TEST(TextRenderers, HtmlWritesOneFilePerPageWithTheTextEscaped) {
  brisel::testing_support::TTempFolder folder;
  std::vector<std::string> files = SaveHtml(TwoPageReport(), folder / "list.html");
  ASSERT_EQ(files, (std::vector<std::string>{folder / "list.html", folder / "list_2.html"}));
  std::string first = brisel::testing_support::ReadFileText(files[0]);
  std::string second = brisel::testing_support::ReadFileText(files[1]);
  EXPECT_NE(first.find("width=\"8.500in\" height=\"11.000in\""), std::string::npos);
  EXPECT_NE(first.find(">First &lt;page&gt; &amp; {more}</text>"), std::string::npos);
  EXPECT_EQ(first.find("Second"), std::string::npos);
  EXPECT_NE(second.find("font-weight=\"bold\""), std::string::npos);
  EXPECT_NE(second.find("<line x1=\"500\" y1=\"2000\" x2=\"8000\" y2=\"2000\""), std::string::npos);
  EXPECT_EQ(HtmlPagePath("/a.b/report", 3), "/a.b/report_3");
}

TEST(TextRenderers, RtfHasThePageSizeOneSectionPerPageAndEscapedText) {
  std::string rtf = RenderRtf(TwoPageReport());
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("\\paperw12240\\paperh15840"), std::string::npos);
  EXPECT_NE(rtf.find("\\posx1440"), std::string::npos);
  EXPECT_NE(rtf.find(" First <page> & \\{more\\}\\par}"), std::string::npos);
  EXPECT_NE(rtf.find("\\sect\\sbkpage"), std::string::npos);
  EXPECT_NE(rtf.find("\\b Second"), std::string::npos);
  EXPECT_NE(rtf.find("\\dpline"), std::string::npos);
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}') --depth;
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
}

// Every character as RTF readers take it: 16-bit units in \u form, those
// above U+FFFF as their UTF-16 surrogate pair.
TEST(TextRenderers, RtfWritesEveryCharacterAsItsUtf16Units) {
  struct TCase {
    std::string Text, Expected;
  } cases[] = {
      {"\xC3\xA9", "\\u233?"},                        // U+00E9
      {"\xEF\xBF\xBF", "\\u-1?"},                     // U+FFFF
      {"\xF0\x90\x80\x80", "\\u-10240?\\u-9216?"},    // U+10000
      {"\xF0\x9F\x98\x80x", "\\u-10179?\\u-8704?x"},  // U+1F600, then ASCII
      {"\xF0\xA0\x80\x8B", "\\u-10176?\\u-9205?"},    // U+2000B, CJK Extension B
      {"\xF4\x8F\xBF\xBF", "\\u-9217?\\u-8193?"},     // U+10FFFF
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "a\\u-10179?\\u-8704?\\u-10179?\\u-8704?"},
  };
  for (const TCase& c : cases) {
    TFixedFontMetrics metrics;
    TReportWriter writer(metrics);
    writer.BeginDoc();
    writer.SetFont("Times New Roman", 10);
    writer.PrintLn("[" + c.Text + "]");
    const std::string rtf = RenderRtf(writer.EndDoc());
    EXPECT_NE(rtf.find("[" + c.Expected + "]"), std::string::npos) << c.Expected << "\n" << rtf;
  }
}

TEST(PrintChoice, SavedNameChoosesOnlyAnExactPrinterElseTheDefault) {
  // Choosing every printer whose name contains the saved one and keeping
  // the last picked "Brother" for an empty name and "HP LaserJet 2" for
  // "LaserJet".
  const std::vector<std::string> installed = {"HP LaserJet", "HP LaserJet 2", "Brother"};
  struct TCase {
    std::string Saved, Expected;
  } cases[] = {
      {"HP LaserJet", "HP LaserJet"}, {"HP LaserJet 2", "HP LaserJet 2"}, {"Brother", "Brother"},  {"", "HP LaserJet"},
      {"LaserJet", "HP LaserJet"},    {"hp laserjet", "HP LaserJet"},     {"Gone", "HP LaserJet"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ChoosePrinter(installed, "HP LaserJet", c.Saved), c.Expected) << c.Saved;
  EXPECT_EQ(ChoosePrinter({}, "", "HP LaserJet"), "");
  EXPECT_EQ(ChoosePrinter(installed, "", "Gone"), "");
}

TEST(PrintChoice, PageRangesAndSelections) {
  struct TCase {
    TPageRange Range;
    std::vector<std::int32_t> Pages;
  } cases[] = {
      {{1, 9999, ""}, {1, 2, 3, 4, 5}},
      {{2, 3, ""}, {2, 3}},
      {{4, 9, ""}, {4, 5}},
      {{0, 1, ""}, {1}},
      {{3, 2, ""}, {}},
      {{1, 9999, "1-2, 4"}, {1, 2, 4}},
      {{1, 9999, "4,1-2,2"}, {1, 2, 4}},
      {{1, 9999, "5-9"}, {5}},
      {{1, 9999, "3-1"}, {}},
      {{1, 9999, "0"}, {}},
      {{1, 9999, "1-"}, {}},
      {{1, 9999, "a"}, {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SelectedPages(c.Range, 5), c.Pages) << c.Range.First << ".." << c.Range.Last << " " << c.Range.Selection;
  EXPECT_FALSE(ParsePageSelection("").has_value());
  EXPECT_FALSE(ParsePageSelection("1,,2").has_value());
  EXPECT_TRUE(ParsePageSelection(" 1 - 3 ").has_value());
}

}  // namespace
}  // namespace cartavelo::report
