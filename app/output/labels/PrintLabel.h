// The label sheet renderer: a run of labels drawn onto label sheets of one
// layout, each page with the outline grid of its labels.
//
//   PrintLabelSheets(writer, labels, layout, start, fonts);   // after writer.BeginDoc()
//
// The writer's margins are set here; the generator gives label sheets no
// page header. Every input is borrowed.
#pragma once

#include <vector>

#include "app/output/labels/LabelCommon.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo {

// Millimetres to the inch, for layouts whose unit byte is AV_UNIT_MILLIMETRES.
inline constexpr double MillimetresPerInch = 25.4;

// The ten measurements in inches: the layout's own, or its millimetres
// converted.
struct TLabelMeasurements {
  double LeftMargin, TopMargin, HorizontalPitch, VerticalPitch, LabelWidth, LabelHeight;
  double HorizontalTextInset, VerticalTextInset, PageHeight, PageWidth;
};
TLabelMeasurements LabelMeasurementsInInches(const TAVLabelPageLayout& layout);

// The outline grid's colour: grey text.
inline constexpr std::uint32_t LabelGridColor = 0x808080;

// Prints every label from the start position on, starting a new page when a
// sheet is full and another label follows; an empty run prints the grid of
// one sheet. Line i of a label prints in font i, cut to the label's width
// less both text insets.
void PrintLabelSheets(report::TReportWriter& writer, const std::vector<TAVLabelTextClass>& labels,
                      const TAVLabelPageLayout& layout, const TAVLabelPosClass& start, const TAVLabelFontClass& fonts);

}  // namespace cartavelo
