/*
 * Prints the two-line header at fixed heights, 0.5 and 0.9 inch, over three stops that widen in
 * the middle for landscape. It sets the font and styles it needs itself and leaves no stops
 * behind.
 */
#include "app/output/reports/ReportPageHeader.h"

#include "app/data/ShownDates.h"

namespace cartavelo {

using report::TTabJustify;

TPageHeaderInfo PageHeaderInfo(const TApplicationState& state, brisel::TDateTime today, std::string organisation) {
  return {ShownDate(state, today), std::move(organisation)};
}

void PrintReportPageHeader(report::TReportWriter& writer, const std::string& title, bool landscape,
                           const TPageHeaderInfo& info) {
  writer.ClearTabs();
  writer.SetTab(0.5, TTabJustify::Left, 1.25, 2);
  writer.SetTab(1.75, TTabJustify::Center, landscape ? 7.5 : 5.0, 2);
  // In portrait the stops span 0.5–1.75, 1.75–6.75 and 6.75–8 inches; in landscape the middle one
  // ends at 9.25 and the last at 10.5.
  writer.SetTab(landscape ? 9.25 : 6.75, TTabJustify::Right, 1.25, 2);

  writer.SetLineTop(0.5);
  writer.SetFont("Times New Roman", 11);
  writer.SetBold(false);
  writer.SetItalic(false);
  writer.SetUnderline(false);
  writer.SetStrikeout(false);
  writer.PrintTab("Date: " + info.DateText);
  writer.SetFontSize(18);
  writer.SetBold(true);
  writer.PrintTab(info.Organisation);
  writer.SetFontSize(11);
  writer.SetBold(false);
  writer.PrintTab("Page: " + std::to_string(writer.CurrentPage()));
  writer.NewLine();

  writer.SetLineTop(0.9);
  writer.SetFontSize(14);
  writer.SetBold(true);
  // Skips the left stop so that the title lands in the centred one.
  writer.Tab();
  writer.PrintTab(title);
  writer.NewLine();
  writer.ClearTabs();
  writer.SetBold(false);
}

}  // namespace cartavelo
