/*
 * Turns a document into plain text by walking its pages and their commands in order and writing,
 * for each command, the fields its kind uses. Units go back to inches and hundredths of a point to
 * points, so the text reads in the terms callers draw in.
 */
#include "platform/report/ReportTypes.h"

#include <cstdio>

namespace cartavelo::report {

namespace {

// A unit is a thousandth of an inch, so three decimals show it exactly: 520 gives 0.520.
std::string Inches(std::int32_t units) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ToInches(units));
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The letters come in a fixed order, so bold with underline (1 | 4 = 5) gives bu; the dash keeps
// the field from being empty.
std::string Style(std::uint8_t bits) {
  std::string out;
  if (bits & fsBold) out += 'b';
  if (bits & fsItalic) out += 'i';
  if (bits & fsUnderline) out += 'u';
  if (bits & fsStrikeout) out += 's';
  return out.empty() ? "-" : out;
}

}  // namespace

std::string Transcript(const TReportDocument& document) {
  std::string out;
  int number = 0;
  for (const TReportPage& page : document.Pages) {
    out += "page " + std::to_string(++number) + "\n";
    for (const TReportCommand& c : page.Commands) {
      switch (c.Kind) {
        case TCommandKind::Font: {
          char size[32];
          // %g drops trailing zeros: 1100 gives 11 and 1050 gives 10.5.
          std::snprintf(size, sizeof size, "%g", c.Size / 100.0);
          out += "font " + Quoted(c.Text) + " " + size + " " + Style(c.Style) + "\n";
          break;
        }
        case TCommandKind::Pen: {
          char color[16];
          std::snprintf(color, sizeof color, "#%06x", static_cast<unsigned>(c.Color));
          out += std::string("pen ") + color + " " + Inches(c.Size) + "\n";
          break;
        }
        case TCommandKind::Text:
          out += "text " + Inches(c.X1) + " " + Inches(c.Y1) + " " + Quoted(c.Text) + "\n";
          break;
        case TCommandKind::Line:
          out += "line " + Inches(c.X1) + " " + Inches(c.Y1) + " " + Inches(c.X2) + " " + Inches(c.Y2) + "\n";
          break;
        case TCommandKind::Rect:
          out += "rect " + Inches(c.X1) + " " + Inches(c.Y1) + " " + Inches(c.X2) + " " + Inches(c.Y2) + "\n";
          break;
      }
    }
  }
  return out;
}

}  // namespace cartavelo::report
