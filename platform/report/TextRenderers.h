// Documents as plain text, HTML and RTF, written by our own renderers; the
// PDF, printer and picture renderers draw with Qt (qt/QtReport.h).
//
// - Text: a grid of 10 characters and 6 lines to the inch; each text goes to
//   the cell under its start and baseline, later text over earlier; lines and
//   boxes are left out; trailing blanks are cut; pages end with a form feed.
// - HTML: one page to a file, each an SVG of the page in inches. The first
//   page is written to the path given, page n to the path with "_n" before
//   its extension ("report.html", "report_2.html", ...).
// - RTF: one document in pages of the report's size; every text is a frame
//   placed on its page, every line and box a drawing object.
// Writers raise std::runtime_error when a file cannot be written.
#pragma once

#include <string>
#include <vector>

#include "platform/report/ReportTypes.h"

namespace cartavelo::report {

std::string RenderText(const TReportDocument& document);
std::vector<std::string> RenderHtmlPages(const TReportDocument& document);
std::string RenderRtf(const TReportDocument& document);

// The file the HTML renderer writes page `number` (1-based) to.
std::string HtmlPagePath(const std::string& path, int number);

void SaveText(const TReportDocument& document, const std::string& path);
// Answers the files written, in page order.
std::vector<std::string> SaveHtml(const TReportDocument& document, const std::string& path);
void SaveRtf(const TReportDocument& document, const std::string& path);

}  // namespace cartavelo::report
