// Documents as plain text, HTML and RTF, written by our own renderers; the
// PDF, printer and picture renderers draw with Qt (qt/QtReport.h).
//
// - Text: about 10 characters and 6 lines to the inch. Each baseline is a
//   line, the first where its sixth of an inch falls and each next one line
//   on, with a blank line for every further sixth between them. Each position
//   a text starts at on a page is one column of characters on every line (a
//   tab stop's texts stand one under the other), under the position or as
//   far right as the longest text before it on a line needs; later text over
//   earlier at one position. Texts are measured in the cells an editor shows
//   them in: a wide (CJK) character or an emoji takes two, a combining mark
//   none; a line break or other control character in a text is a blank.
//   Lines and boxes are left out; trailing blanks are cut; pages end with a
//   form feed.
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
