/*
 * Fills label sheets cell by cell, left to right and then down, starting at a given row and
 * column, both counted from 1. The layout is converted to inches once, and everything after that
 * works on those measurements. A label is placed by moving the writer's origin by whole pitches,
 * while its text section is always described as that of the first cell. The grid is drawn before
 * the labels of each page and puts the origin back to the page corner first.
 */
#include "app/output/labels/PrintLabel.h"

namespace cartavelo {

namespace {

// Rounding in a layout's measurements; no line is that tall.
constexpr double LabelSlack = 0.001;

void DrawOutlineGrid(report::TReportWriter& writer, const TLabelMeasurements& m, std::int32_t rows,
                     std::int32_t columns) {
  // Whatever origin the last label left, the grid lies on the page itself.
  writer.SetOrigin(0, 0);
  writer.SetPenColor(LabelGridColor);
  writer.SetPenWidth(0);
  // The right and bottom margins are taken to equal the left and top ones, as in the SetMargins
  // call of PrintLabelSheets.
  const double right = m.PageWidth - m.LeftMargin;
  const double bottom = m.PageHeight - m.TopMargin;
  auto horizontal = [&](double y) {
    writer.MoveTo(m.LeftMargin, y);
    writer.LineTo(right, y);
  };
  auto vertical = [&](double x) {
    writer.MoveTo(x, m.TopMargin);
    writer.LineTo(x, bottom);
  };
  horizontal(m.TopMargin);
  // Each row adds its labels' lower edge and, unless it is the last, the upper edge of the next
  // row. With top margin 0.5, pitch 1.0 and height 0.9, row 0 gives lines at 1.4 and 1.5, with the
  // gap between them.
  for (std::int32_t i = 0; i < rows; ++i) {
    const double y = i * m.VerticalPitch;
    horizontal(m.TopMargin + y + m.LabelHeight);
    if (i + 1 < rows) horizontal(m.TopMargin + y + m.VerticalPitch);
  }
  vertical(m.LeftMargin);
  for (std::int32_t j = 0; j < columns; ++j) {
    const double x = j * m.HorizontalPitch;
    vertical(m.LeftMargin + x + m.LabelWidth);
    if (j + 1 < columns) vertical(m.LeftMargin + x + m.HorizontalPitch);
  }
}

void PrintOneLabel(report::TReportWriter& writer, const TLabelMeasurements& m, const TAVLabelTextClass& label,
                   const TAVLabelFontClass& fonts, std::int32_t row, std::int32_t column) {
  // Column 3 at a pitch of 2.75 moves the origin 5.5 to the right; row 1 and column 1 leave it at
  // the page corner.
  writer.SetOrigin((column - 1) * m.HorizontalPitch, (row - 1) * m.VerticalPitch);
  writer.SetSection(m.HorizontalTextInset + m.LeftMargin, m.LabelWidth + m.HorizontalTextInset + m.LeftMargin,
                    m.VerticalTextInset + m.TopMargin, m.LabelHeight + m.VerticalTextInset + m.TopMargin);
  writer.SetFont(fonts.GetFont(1).Name, fonts.GetFont(1).Size);
  writer.Home();
  const double width = m.LabelWidth - 2 * m.HorizontalTextInset;
  // Lines keep inside the label as across it: what would reach below its
  // bottom less the inset would print on the label underneath.
  const double bottom = m.TopMargin + m.LabelHeight - m.VerticalTextInset;
  for (int i = 1; i <= 4; ++i) {
    writer.SetFontObject(fonts.GetFont(i));
    // With top margin 0.5, height 1.0 and inset 0.1 the limit is 1.4, and a line from 1.2 with
    // height 0.2 still prints; the slack absorbs rounding there. The first line that does not fit
    // ends the label, even if a later one has a smaller font.
    if (writer.LineTop() + writer.LineHeight() > bottom + LabelSlack) break;
    writer.PrintLn(writer.TruncateText(label.GetLine(i), width));
  }
}

}  // namespace

TLabelMeasurements LabelMeasurementsInInches(const TAVLabelPageLayout& layout) {
  // Any unit other than millimetres is taken as inches. 63.5 millimetres become 2.5 inches.
  const double scale = layout.Unit == AV_UNIT_MILLIMETRES ? 1 / MillimetresPerInch : 1.0;
  // The values are matched to the struct's members by position, so this order must follow the
  // declaration.
  return {layout.LeftMargin * scale,          layout.TopMargin * scale,
          layout.HorizontalPitch * scale,     layout.VerticalPitch * scale,
          layout.LabelWidth * scale,          layout.LabelHeight * scale,
          layout.HorizontalTextInset * scale, layout.VerticalTextInset * scale,
          layout.PageHeight * scale,          layout.PageWidth * scale};
}

void PrintLabelSheets(report::TReportWriter& writer, const std::vector<TAVLabelTextClass>& labels,
                      const TAVLabelPageLayout& layout, const TAVLabelPosClass& start, const TAVLabelFontClass& fonts) {
  std::int32_t column = start.Column;
  std::int32_t row = start.Row;
  const std::int32_t rows = layout.Rows;
  const std::int32_t columns = layout.Columns;
  const TLabelMeasurements m = LabelMeasurementsInInches(layout);

  writer.SetOrigin(0, 0);
  writer.SetMargins(m.LeftMargin, m.LeftMargin, m.TopMargin, m.TopMargin);
  writer.SetColumns(columns, m.HorizontalPitch - m.LabelWidth);
  DrawOutlineGrid(writer, m, rows, columns);

  for (std::size_t i = 0; i < labels.size(); ++i) {
    PrintOneLabel(writer, m, labels[i], fonts, row, column);
    // On a sheet of three columns, column 3 steps to 4, which wraps to column 1 of the next row.
    if (++column > columns) {
      ++row;
      column = 1;
    }
    // The page break waits for another label, so a run that exactly fills a sheet does not end
    // with an empty one.
    if (row > rows && i + 1 < labels.size()) {
      writer.NewPage();
      DrawOutlineGrid(writer, m, rows, columns);
      row = 1;
    }
  }
}

}  // namespace cartavelo
