/*
 * Builds the shared page layout out of small steps on the writer, which carries all the state:
 * section, line position, stops and font. A header routine opens the frame, which places the
 * subtitle and the body area, then sets stops and prints headings. Order matters, because the
 * frame clears the stops and each change of size resets bold and underline.
 */
#include "app/output/reports/ReportLayout.h"

#include <algorithm>

#include "app/data/ShownDates.h"

namespace cartavelo {

using report::TReportWriter;

namespace {

constexpr double StopMargin = 2;  // hundredths of an inch
constexpr const char* ReportFontName = "Times New Roman";

}  // namespace

void SetStops(TReportWriter& writer, std::initializer_list<TReportStop> stops) {
  SetStops(writer, std::vector<TReportStop>(stops));
}

// The old stops go first, so the new list replaces them instead of adding to them.
void SetStops(TReportWriter& writer, const std::vector<TReportStop>& stops) {
  writer.ClearTabs();
  for (const TReportStop& stop : stops) writer.SetTab(stop.Position, report::TTabJustify::Left, stop.Width, StopMargin);
}

// Moves forward only, so the texts of a line must be printed in ascending stop order. At the start
// of a line, stop 3 takes two Tab calls before PrintTab moves into the third stop.
void TabTo(TReportWriter& writer, int stop, std::string_view text) {
  while (writer.NextTabIndex() + 1 < static_cast<std::size_t>(stop)) writer.Tab();
  writer.PrintTab(text);
}

// Bold or underline must be set after this call, as it switches both off.
void SetReportFontSize(TReportWriter& writer, double points) {
  writer.SetFont(ReportFontName, points);
  writer.SetBold(false);
  writer.SetUnderline(false);
}

void SpacerLine(TReportWriter& writer) {
  SetReportFontSize(writer, 14);
  writer.NewLine();
  SetReportFontSize(writer, 11);
}

// With the line at 1.5 inches and sectionTop 1.4 the body starts at 1.5; with the line at 1.1 it
// starts at 1.4.
void StartBody(TReportWriter& writer, double sectionTop, double bottom) {
  const double top = std::max(writer.LineTop(), sectionTop);
  writer.SetSection(writer.SectionLeft(), writer.SectionRight(), top, bottom);
  writer.Home();
}

void PrintSectionLine(TReportWriter& writer, std::string_view text) {
  writer.SetLineTop(std::max(writer.LineTop(), writer.SectionTop()));
  writer.PrintCenter(text, (writer.SectionLeft() + writer.SectionRight()) / 2);
  writer.NewLine();
}

void PrintReportFrame(TReportWriter& writer, bool newPageEach, const std::string& subTitle) {
  writer.SetSection(writer.SectionLeft(), writer.SectionRight(), 0.95, ReportBodyBottom);
  SetReportFontSize(writer, 14);
  writer.SetBold(true);
  double sectionTop = 1.2;
  // In new-page mode the subtitle line is printed even when the text is empty, and the body starts
  // at least 0.2 inch lower.
  if (newPageEach) {
    PrintSectionLine(writer, subTitle);
    sectionTop = 1.4;
  }
  StartBody(writer, sectionTop);
  SetReportFontSize(writer, 11);
  writer.ClearTabs();
}

void PrintHeadedColumns(TReportWriter& writer, bool newPageEach, const std::string& subTitle,
                        std::initializer_list<TReportStop> stops, std::initializer_list<TColumnHeading> headings) {
  PrintReportFrame(writer, newPageEach, subTitle);
  SetStops(writer, stops);
  writer.SetBold(true);
  writer.SetUnderline(true);
  for (const TColumnHeading& heading : headings) TabTo(writer, heading.Stop, heading.Text);
  // Also ends the bold underline of the headings, so the body starts in plain 11 points.
  SpacerLine(writer);
}

void PrintContinued(TReportWriter& writer, std::string_view name) {
  writer.SetBold(true);
  TabTo(writer, 1, std::string(name) + " - Continued");
  SpacerLine(writer);
}

std::string CutReportText(std::string_view text) {
  std::size_t end = 0;
  for (int count = 0; end < text.size() && count < 255; ++count) {
    // Takes one lead byte, then the continuation bytes (10xxxxxx) after it, as one character: 300
    // two-byte letters are cut to 255 letters, which is 510 bytes.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::string ReportDate(const TApplicationState& state, brisel::TDateTime date) {
  return date == 0 ? std::string() : ShownDate(state, date);
}

}  // namespace cartavelo
