/*
 * Turns the rows of a list window into a report by giving a TReportGen its header and body
 * routines. The entry for the generator's key decides whether the stops and headings are fixed or
 * worked out from the window's header sections. The header routine sets those stops, and the body
 * then prints one cell for each of them, so both work from the same list.
 */
#include "app/output/reports/ListPrintouts.h"

#include "app/output/reports/ReportGen.h"

namespace cartavelo {

using report::TReportWriter;

namespace {

// The list header: the body area from 1.1, the stops and their headings in
// bold underline, and a 14-point spacer line.
void PrintListHeader(TReportWriter& writer, const std::vector<TReportStop>& stops,
                     const std::vector<std::string>& headings, double bottom) {
  SetReportFontSize(writer, 14);
  writer.SetBold(true);
  StartBody(writer, 1.1, bottom);
  SetReportFontSize(writer, 11);
  SetStops(writer, stops);
  writer.SetBold(true);
  writer.SetUnderline(true);
  for (const std::string& heading : headings) writer.PrintTab(heading);
  SetReportFontSize(writer, 14);
  writer.Print(" ");
  writer.NewLine();
  SetReportFontSize(writer, 11);
}

// PickedOnly has an effect only for keys with the pick filter; other lists print every row.
bool RowPrints(const TListPrintout& printout, std::size_t row, bool pickFilter) {
  if (!pickFilter || !printout.PickedOnly) return true;
  return row < printout.Picked.size() && printout.Picked[row];
}

// A row shorter than the columns gives blank cells instead of reading past its end.
std::string Cell(const std::vector<std::string>& row, std::size_t column) {
  return column < row.size() ? CutReportText(row[column]) : std::string();
}

// The cells of the header's columns are cut to their width; the fixed
// columns print their cells whole.
void PrintListBody(TReportWriter& writer, const TListPrintout& printout, const std::vector<TReportStop>& stops,
                   const TReportKeyInfo& list) {
  for (std::size_t row = 0; row < printout.Rows.size(); ++row) {
    if (!RowPrints(printout, row, list.PickFilter)) continue;
    if (writer.LinesLeft() < 2) writer.NewPage();
    // Runs over the stops, not the cells, so cells beyond the last column do not print.
    for (std::size_t column = 0; column < stops.size(); ++column) {
      std::string cell = Cell(printout.Rows[row], column);
      writer.PrintTab(list.HeaderColumns ? writer.TruncateText(cell, stops[column].Width) : cell);
    }
    writer.NewLine();
  }
}

}  // namespace

bool IsListPrintoutKey(std::string_view key) {
  const TReportKeyInfo* kind = FindReportKey(key);
  return kind && kind->Family == TReportFamily::List;
}

std::vector<TReportStop> HeaderStops(const std::vector<TListPrintout::TSection>& sections, std::int32_t headerWidth,
                                     double totalWidth) {
  std::vector<TReportStop> stops;
  // Also keeps the division below from dividing by zero.
  if (headerWidth <= 0) return stops;
  // For sections of 100 and 300 in a header of 400 and a totalWidth of 7, the widths are 1.75 and
  // 5.25 and the starts 0.5 and 2.3. The gaps come on top of totalWidth, so the last column ends
  // at 7.55.
  float start = 0.5f;
  for (const TListPrintout::TSection& section : sections) {
    const float width =
        static_cast<float>(section.Width) / static_cast<float>(headerWidth) * static_cast<float>(totalWidth);
    stops.push_back({start, width});
    start = start + width + 0.05f;
  }
  return stops;
}

void SetListPrintout(TReportGen& generator, const TListPrintout& printout) {
  const TReportKeyInfo* list = FindReportKey(generator.ReportKey());
  if (!list || list->Family != TReportFamily::List) return;
  std::vector<TReportStop> stops = list->Stops;
  std::vector<std::string> headings(list->Headings.begin(), list->Headings.end());
  if (list->HeaderColumns) {
    stops = HeaderStops(printout.Sections, printout.HeaderWidth, list->ColumnsWidth);
    // Stops are either one for each section or none, so the index fits both. The texts are added
    // after the key's own headings, which must be empty for them to line up.
    for (std::size_t i = 0; i < stops.size(); ++i) headings.push_back(printout.Sections[i].Text);
  }
  // Stops and headings are copied, since the routine runs after this function has returned.
  generator.HeaderRoutine = [stops, headings, bottom = list->BodyBottom](TReportWriter& w) {
    PrintListHeader(w, stops, headings, bottom);
  };
  generator.BodyRoutine = [stops, list, &printout](TReportWriter& w) { PrintListBody(w, printout, stops, *list); };
}

}  // namespace cartavelo
