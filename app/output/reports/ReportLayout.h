// The page frame and text conventions that the reports and list printouts
// share, on the report writer: Times New Roman, stops of a position and a
// width with 0.02 inch kept off their edges, "tab to n" as a move to the
// n-th stop of the current line, spacer lines in the 14-point font, and the
// body area that each page's header routine opens below the page title.
//
//   SetStops(w, {{0.5, 2.5}, {5.05, 0.5}});
//   TabTo(w, 2, "Active");              // in the second stop
//   SpacerLine(w);                      // a 14-point line, then 11 points
//
// Free functions over the writer; they keep no state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/components/BriselTypes.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo {

struct TApplicationState;

// The body area's bottom on a portrait page, in inches from the page's top.
inline constexpr double ReportBodyBottom = 10.5;

// A stop: its position from the page's left edge and its width.
struct TReportStop {
  double Position;
  double Width;
};

// Clears the stops and sets these, left-justified with the 0.02-inch margin.
void SetStops(report::TReportWriter& writer, std::initializer_list<TReportStop> stops);
void SetStops(report::TReportWriter& writer, const std::vector<TReportStop>& stops);

// Skips to the n-th stop (1-based) of the line and prints text in it; a
// stop already passed prints in the next one.
void TabTo(report::TReportWriter& writer, int stop, std::string_view text);

// Changes the size; bold and underline end with it.
void SetReportFontSize(report::TReportWriter& writer, double points);

// Ends the line while the font is 14 points, then goes back to 11 points.
void SpacerLine(report::TReportWriter& writer);

// The body area of a page: from the current line or sectionTop, whichever is
// lower on the page, down to bottom; the cursor goes to its first line.
void StartBody(report::TReportWriter& writer, double sectionTop, double bottom = ReportBodyBottom);

// Text centred on the section's first line: the first line at or below the
// section's top that lies below the page title, so that the two never
// overlap; the line is ended.
void PrintSectionLine(report::TReportWriter& writer, std::string_view text);

// The frame of the reports' header routines up to their stops: the subtitle
// centred in 14-point bold in new-page mode, the body area below it, 11
// points and no stops.
void PrintReportFrame(report::TReportWriter& writer, bool newPageEach, const std::string& subTitle);

// A column's heading: its text in its stop (1-based).
struct TColumnHeading {
  int Stop;
  std::string_view Text;
};

// The header routine of a report whose columns are headed: the frame
// (PrintReportFrame), the stops, the headings in bold underline, then a
// spacer line.
void PrintHeadedColumns(report::TReportWriter& writer, bool newPageEach, const std::string& subTitle,
                        std::initializer_list<TReportStop> stops, std::initializer_list<TColumnHeading> headings);

// The continued heading after a page break inside an item: name + " -
// Continued" in bold at the first stop, then a spacer line.
void PrintContinued(report::TReportWriter& writer, std::string_view name);

// Text cut to its first 255 characters (never inside a UTF-8 sequence).
std::string CutReportText(std::string_view text);

// A date in the program's date format; an empty date (0) prints nothing.
std::string ReportDate(const TApplicationState& state, brisel::TDateTime date);

}  // namespace cartavelo
