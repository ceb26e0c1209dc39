// The label sheet renderer on the shipped 2 x 4 inch layout and on small
// layouts of its own: where each label goes, when a page starts, what the
// grid looks like and how text is cut. Laid out with the fixed metrics.
#include "app/output/labels/PrintLabel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/output/reports/ReportGen.h"
#include "tests/app/output/labels/LabelTestSupport.h"

namespace cartavelo {
namespace {

using report::TCommandKind;
using report::TReportCommand;
using report::TReportDocument;
using testing_support::Sheet13;

report::TFixedFontMetrics Metrics;

std::vector<TAVLabelTextClass> Labels(int count) {
  std::vector<TAVLabelTextClass> labels(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    labels[static_cast<std::size_t>(i)].SetLine(1, "L" + std::to_string(i + 1));
    labels[static_cast<std::size_t>(i)].SetLine(4, "bottom");
  }
  return labels;
}

TReportDocument PrintRun(const std::vector<TAVLabelTextClass>& labels, const TAVLabelPageLayout& layout, int row,
                         int column) {
  TAVLabelFontClass fonts;
  TAVLabelPosClass start{row, column};
  TReportGen generator(Metrics);
  generator.SetReportKey("FolderLabels");
  generator.LabelLayout = &layout;
  generator.LabelStart = &start;
  generator.LabelFonts = &fonts;
  generator.Labels = &labels;
  return generator.Generate().value();
}

struct TPlaced {
  int Page;
  std::int32_t X, Y;
  bool operator==(const TPlaced&) const = default;
};

// Where each label's first line went: page and baseline start.
std::vector<TPlaced> FirstLines(const TReportDocument& document) {
  std::vector<TPlaced> placed;
  for (std::size_t p = 0; p < document.Pages.size(); ++p)
    for (const TReportCommand& c : document.Pages[p].Commands)
      if (c.Kind == TCommandKind::Text && c.Text[0] == 'L') placed.push_back({static_cast<int>(p) + 1, c.X1, c.Y1});
  return placed;
}

TReportCommand LineCommand(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  TReportCommand line;
  line.Kind = TCommandKind::Line;
  line.X1 = x1;
  line.Y1 = y1;
  line.X2 = x2;
  line.Y2 = y2;
  return line;
}

std::vector<TReportCommand> Lines(const report::TReportPage& page) {
  std::vector<TReportCommand> lines;
  for (const TReportCommand& c : page.Commands)
    if (c.Kind == TCommandKind::Line) lines.push_back(c);
  return lines;
}

TEST(PrintLabel, TwelveFolderLabelsFromRow3Column2LandWhereTheHandTableSays) {
  // Label origins worked out on paper: column c at (c - 1) x 4.16, row r at
  // (r - 1) x 2 inches; a label's first line starts at the origin plus the
  // left margin and inset (0.17 + 0.187) and sits on the top margin, inset
  // and a 10-point ascent (0.5 + 0.187 + 0.111).
  struct TOrigin {
    int Page;
    double X, Y;
  } const table[] = {
      {1, 4.16, 4}, {1, 0, 6},    {1, 4.16, 6}, {1, 0, 8},    {1, 4.16, 8},                // rows 3 to 5
      {2, 0, 0},    {2, 4.16, 0}, {2, 0, 2},    {2, 4.16, 2}, {2, 0, 4},    {2, 4.16, 4},  // page 2
      {2, 0, 6},
  };
  std::vector<TPlaced> expected;
  for (const TOrigin& o : table)
    expected.push_back({o.Page, report::ToUnits(o.X + 0.357), report::ToUnits(o.Y + 0.687 + 10 * 0.8 / 72)});

  TReportDocument document = PrintRun(Labels(12), Sheet13(), 3, 2);
  EXPECT_EQ(FirstLines(document), expected);
  EXPECT_EQ(document.Pages.size(), 2u);
  EXPECT_EQ(document.PageWidth, 8500);
  EXPECT_EQ(document.PageHeight, 11000);
}

TEST(PrintLabel, PagesStartOnlyForALabelThatFollows) {
  struct TCase {
    int Labels, Row, Column;
    std::size_t Pages;
  } cases[] = {
      {0, 1, 1, 1},                  // an empty run: one page, the grid alone
      {10, 1, 1, 1},                 // exactly one sheet
      {11, 1, 1, 2}, {20, 1, 1, 2},  // exactly two sheets
      {2, 5, 2, 2},                  // the last label of a sheet, then the next sheet
      {1, 5, 2, 1},
  };
  for (const TCase& c : cases) {
    TReportDocument document = PrintRun(Labels(c.Labels), Sheet13(), c.Row, c.Column);
    EXPECT_EQ(document.Pages.size(), c.Pages) << c.Labels << " from " << c.Row << "," << c.Column;
  }
}

TEST(PrintLabel, OutlineGridIsTheSameOnEveryPage) {
  TReportDocument document = PrintRun(Labels(25), Sheet13(), 1, 1);
  ASSERT_EQ(document.Pages.size(), 3u);
  std::vector<TReportCommand> first = Lines(document.Pages[0]);
  // Top edge, 5 bottoms and 4 next tops (they coincide: pitch = height),
  // left edge, 2 rights and 1 next left.
  ASSERT_EQ(first.size(), 1u + 5 + 4 + 1 + 2 + 1);
  EXPECT_EQ(first[0], LineCommand(170, 500, 8330, 500));
  EXPECT_EQ(first[10], LineCommand(170, 500, 170, 10500));
  EXPECT_EQ(first[11], LineCommand(4170, 500, 4170, 10500));
  EXPECT_EQ(first[12], LineCommand(4330, 500, 4330, 10500));
  EXPECT_EQ(Lines(document.Pages[1]), first);
  EXPECT_EQ(Lines(document.Pages[2]), first);
  EXPECT_EQ(document.Pages[1].Commands.front().Kind, TCommandKind::Pen);
  EXPECT_EQ(document.Pages[1].Commands.front().Color, LabelGridColor);
}

TEST(PrintLabel, LongTextIsCutToTheLabelWidthLessBothInsets) {
  // 4 - 2 x 0.187 = 3.626 inches holds 52 characters of 10 points (0.0694 each).
  std::vector<TAVLabelTextClass> labels(1);
  labels[0].SetLine(1, "L" + std::string(80, 'x'));
  labels[0].SetLine(2, "fits whole");
  TReportDocument document = PrintRun(labels, Sheet13(), 1, 1);
  std::vector<std::string> texts;
  for (const TReportCommand& c : document.Pages[0].Commands)
    if (c.Kind == TCommandKind::Text) texts.push_back(c.Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "L" + std::string(51, 'x'));
  EXPECT_EQ(texts[1], "fits whole");
}

TEST(PrintLabel, EveryLinePrintsInItsFontAndEmptyLinesKeepTheirPlace) {
  std::vector<TAVLabelTextClass> labels(1);
  labels[0].SetLine(1, "L one");
  labels[0].SetLine(4, "four");
  TAVLabelFontClass fonts;
  fonts.SetFont(4, {"Arial", 20, true, false, true, false});
  TAVLabelPosClass start{1, 1};
  TAVLabelPageLayout layout = Sheet13();
  report::TReportWriter writer(Metrics);
  writer.BeginDoc();
  PrintLabelSheets(writer, labels, layout, start, fonts);
  std::string transcript = report::Transcript(writer.EndDoc());
  // Lines 1 to 3 are 10 points (1/6 inch) apart; line 4 sits on its own
  // 20-point ascent: 0.687 + 3 x 0.1667 + 0.2222.
  EXPECT_NE(transcript.find("font \"Times New Roman\" 10 -\ntext 0.357 0.798 \"L one\"\n"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("font \"Arial\" 20 bu\ntext 0.357 1.409 \"four\"\n"), std::string::npos) << transcript;
}

// Lines of large fonts ran down into the label below.
TEST(PrintLabel, LinesBelowTheLabelLessItsInsetAreLeftOut) {
  std::vector<TAVLabelTextClass> labels(2);
  for (TAVLabelTextClass& label : labels)
    for (int i = 1; i <= 4; ++i) label.SetLine(i, "L" + std::to_string(i));
  TAVLabelFontClass fonts;
  for (int i = 1; i <= 4; ++i) fonts.SetFont(i, {"Arial", 30});
  TAVLabelPosClass start{1, 1};
  TAVLabelPageLayout layout = Sheet13();
  layout.Columns = 1;
  report::TReportWriter writer(Metrics);
  writer.BeginDoc();
  PrintLabelSheets(writer, labels, layout, start, fonts);
  const TReportDocument document = writer.EndDoc();
  // 30 points are 0.5 inch a line: from 0.687 three lines end at 2.187,
  // above 0.5 + 2 - 0.187; the fourth would end at 2.687.
  std::vector<std::pair<std::string, std::int32_t>> texts;
  for (const TReportCommand& c : document.Pages[0].Commands)
    if (c.Kind == TCommandKind::Text) texts.emplace_back(c.Text, c.Y1);
  ASSERT_EQ(texts.size(), 6u);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].first, "L" + std::to_string(i % 3 + 1));
  EXPECT_LT(texts[2].second, texts[3].second);
}

// The conversion used 25.64 millimetres to the inch, one per cent short.
TEST(PrintLabel, MillimetreLayoutsConvertAt25Point4ToTheInch) {
  TAVLabelPageLayout layout{};
  layout.Rows = 1;
  layout.Columns = 1;
  layout.LeftMargin = 25.4;
  layout.TopMargin = 12.7;
  layout.HorizontalPitch = 101.6;
  layout.VerticalPitch = 50.8;
  layout.LabelWidth = 101.6;
  layout.LabelHeight = 50.8;
  layout.PageWidth = 210;
  layout.PageHeight = 297;
  layout.Unit = AV_UNIT_MILLIMETRES;
  TLabelMeasurements m = LabelMeasurementsInInches(layout);
  EXPECT_DOUBLE_EQ(m.LeftMargin, 1.0);
  EXPECT_DOUBLE_EQ(m.LabelWidth, 4.0);

  TReportDocument document = PrintRun(Labels(1), layout, 1, 1);
  std::vector<TReportCommand> lines = Lines(document.Pages[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].X1, 1000);  // the first column one inch from the page edge
  EXPECT_EQ(lines[0].Y1, 500);
  EXPECT_EQ(document.PageWidth, report::ToUnits(210 / 25.4));
}

TEST(PrintLabel, PaperFollowsTheLayoutsPageSizeExactly) {
  struct TCase {
    double Width, Height;
    std::int32_t Code;
  } cases[] = {{8.5, 11, -1}, {8.5, 14, 5}, {210, 297, 9}, {8.5, 11.0001, 0}, {4, 6, 0}};
  for (const TCase& c : cases) {
    TAVLabelPageLayout layout = Sheet13();
    layout.PageWidth = c.Width;
    layout.PageHeight = c.Height;
    EXPECT_EQ(PaperForLayout(layout).Code, c.Code) << c.Width << " x " << c.Height;
  }
}

}  // namespace
}  // namespace cartavelo
