#include "platform/report/TextRenderers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace cartavelo::report {

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("The file " + path + " could not be written.");
}

std::vector<std::string> CodePoints(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    out.push_back(text.substr(i, next - i));
    i = next;
  }
  return out;
}

// Ranges of code points, first and last, in order.
struct TRange {
  std::uint32_t First, Last;
};

bool InRanges(std::uint32_t code, const TRange* ranges, std::size_t count) {
  const TRange* end = ranges + count;
  const TRange* found =
      std::upper_bound(ranges, end, code, [](std::uint32_t c, const TRange& r) { return c < r.First; });
  return found != ranges && code <= (found - 1)->Last;
}

// Characters an editor draws over the one before them: combining marks,
// joiners and other format characters, variation selectors, the emoji
// skin tones.
constexpr TRange ZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED}, {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF},
    {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF},
    {0xE0000, 0xE0FFF},
};

// Characters an editor gives two cells: the East Asian wide and fullwidth
// ones (Hangul, CJK, kana, fullwidth forms) and the emoji.
constexpr TRange DoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F3FA}, {0x1F400, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The code point at the start of a UTF-8 sequence; '?' for a broken one.
std::uint32_t Decode(const std::string& s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  if (s.empty()) return '?';
  if (b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (s.size() == 4 && (b(0) & 0xF8) == 0xF0)
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return '?';
}

// One UTF-16 unit as RTF writes it: a signed 16-bit number, then the one
// character a reader without Unicode shows instead.
void AppendRtfUnit(std::string& out, std::uint32_t unit) {
  out += "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?";
}

std::string Fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
          out += ' ';
        else
          out += c;
    }
  }
  return out;
}

std::string Color(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

// What one cell of a line of plain text shows: a character with the marks
// drawn over it, and the cells it takes (one, or two for a wide one). The
// second cell of a wide character is a cell of width 0 and no text.
struct TTextCell {
  std::string Text;
  int Width = 1;
};

// The cells of a text as an editor shows it. A line break (CR LF, CR, LF)
// or another control character is a blank, so that a value holding one
// stays on its row.
std::vector<TTextCell> TextCells(const std::string& text, int& width) {
  std::vector<TTextCell> cells;
  width = 0;
  const std::vector<std::string> characters = CodePoints(text);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::uint32_t code = Decode(characters[i]);
    if (code == '\r' && i + 1 < characters.size() && characters[i + 1] == "\n") continue;
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) {
      cells.push_back({" ", 1});
    } else if (InRanges(code, ZeroWidth, std::size(ZeroWidth))) {
      if (cells.empty()) cells.push_back({" ", 1});
      cells.back().Text += characters[i];
      continue;
    } else {
      cells.push_back({characters[i], InRanges(code, DoubleWidth, std::size(DoubleWidth)) ? 2 : 1});
    }
    width += cells.back().Width;
  }
  return cells;
}

// Puts a cell on a line's cells at column, over what was there: a wide
// character it covers half of gives way to a blank.
void PutCell(std::map<int, TTextCell>& line, int column, const TTextCell& cell) {
  if (const auto covered = line.find(column); covered != line.end() && covered->second.Width == 0)
    line[column - 1] = {" ", 1};
  for (int k = column; k < column + cell.Width; ++k) {
    const auto wide = line.find(k);
    if (wide != line.end() && wide->second.Width == 2 && k + 1 >= column + cell.Width) line[k + 1] = {" ", 1};
  }
  line[column] = cell;
  for (int k = 1; k < cell.Width; ++k) line[column + k] = {"", 0};
}

}  // namespace

std::string RenderText(const TReportDocument& document) {
  std::string out;
  for (const TReportPage& page : document.Pages) {
    struct TPlacedText {
      std::int32_t X;
      std::vector<TTextCell> Cells;
      int Width;  // in cells
    };
    // Texts by baseline, in the order they lie along it.
    std::map<std::int32_t, std::vector<TPlacedText>> lines;
    for (const TReportCommand& c : page.Commands) {
      if (c.Kind != TCommandKind::Text || c.Y1 < 0 || c.Y1 >= document.PageHeight) continue;
      int width = 0;
      std::vector<TTextCell> cells = TextCells(c.Text, width);
      lines[c.Y1].push_back({c.X1, std::move(cells), width});
    }
    // Each position a text starts at on the page is one column of
    // characters, the same on every line, so that a tab stop's texts stand
    // one under the other as on paper. A column lies under its position at
    // ten characters to the inch, or further right where a text before it
    // on some line takes more cells than the paper's distance gives
    // (proportional text, wide characters), one cell apart. Cells are
    // counted as an editor shows them: a wide character takes two, a
    // combining mark none.
    std::map<std::int32_t, int> columns;
    // Per position: the texts that come just before one starting there, by
    // their own position and length.
    std::map<std::int32_t, std::vector<std::pair<std::int32_t, int>>> before;
    for (auto& [y, texts] : lines) {
      std::stable_sort(texts.begin(), texts.end(),
                       [](const TPlacedText& a, const TPlacedText& b) { return a.X < b.X; });
      for (std::size_t i = 0; i < texts.size(); ++i) {
        columns[texts[i].X] = static_cast<int>(std::lround(ToInches(texts[i].X) * 10));
        if (i > 0 && texts[i - 1].X != texts[i].X) before[texts[i].X].emplace_back(texts[i - 1].X, texts[i - 1].Width);
      }
    }
    int previous = 0;
    for (auto& [x, column] : columns) {
      column = std::max(column, previous);
      for (const auto& [at, length] : before[x]) column = std::max(column, columns[at] + length + 1);
      previous = column;
    }
    // Lines follow one another as on paper, a blank line for each further
    // sixth of an inch between baselines: a list's lines stay together
    // whatever their height.
    int row = -1;
    std::int32_t lastY = 0;
    for (const auto& [y, texts] : lines) {
      const int target = row < 0 ? static_cast<int>(std::floor(ToInches(y) * 6))
                                 : row + std::max(1, static_cast<int>(std::lround(ToInches(y - lastY) * 6)));
      for (; row + 1 < target; ++row) out += "\n";
      row = target;
      lastY = y;
      std::map<int, TTextCell> cells;
      for (const TPlacedText& placed : texts) {
        int column = columns[placed.X];
        for (const TTextCell& cell : placed.Cells) {
          PutCell(cells, column, cell);
          column += cell.Width;
        }
      }
      std::string line;
      int column = 0;
      for (const auto& [at, cell] : cells) {
        if (cell.Width == 0) continue;
        line.append(static_cast<std::size_t>(at - column), ' ');
        line += cell.Text;
        column = at + cell.Width;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    out += "\f";
  }
  return out;
}

std::vector<std::string> RenderHtmlPages(const TReportDocument& document) {
  std::vector<std::string> pages;
  const std::string width = Fixed(ToInches(document.PageWidth)) + "in";
  const std::string height = Fixed(ToInches(document.PageHeight)) + "in";
  int number = 0;
  for (const TReportPage& page : document.Pages) {
    ++number;
    std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       XmlEscaped(document.Title) + " - " + std::to_string(number) + "</title>\n</head>\n<body>\n";
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
            "\" viewBox=\"0 0 " + std::to_string(document.PageWidth) + " " + std::to_string(document.PageHeight) +
            "\">\n";
    std::string font = "font-family=\"Times New Roman\" font-size=\"139\"";
    std::string pen = "stroke=\"#000000\" stroke-width=\"1\"";
    for (const TReportCommand& c : page.Commands) {
      switch (c.Kind) {
        case TCommandKind::Font: {
          // Points to units: a point is 1/72 inch.
          double size = c.Size / 100.0 * LogicalDpi / 72;
          font = "font-family=\"" + XmlEscaped(c.Text) + "\" font-size=\"" + Fixed(size) + "\"";
          if (c.Style & fsBold) font += " font-weight=\"bold\"";
          if (c.Style & fsItalic) font += " font-style=\"italic\"";
          if (c.Style & (fsUnderline | fsStrikeout))
            font += std::string(" text-decoration=\"") + ((c.Style & fsUnderline) ? "underline" : "") +
                    ((c.Style & fsUnderline) && (c.Style & fsStrikeout) ? " " : "") +
                    ((c.Style & fsStrikeout) ? "line-through" : "") + "\"";
          break;
        }
        case TCommandKind::Pen:
          pen = "stroke=\"" + Color(c.Color) + "\" stroke-width=\"" + std::to_string(c.Size == 0 ? 1 : c.Size) + "\"";
          break;
        case TCommandKind::Text:
          html += "<text x=\"" + std::to_string(c.X1) + "\" y=\"" + std::to_string(c.Y1) + "\" " + font +
                  " xml:space=\"preserve\">" + XmlEscaped(c.Text) + "</text>\n";
          break;
        case TCommandKind::Line:
          html += "<line x1=\"" + std::to_string(c.X1) + "\" y1=\"" + std::to_string(c.Y1) + "\" x2=\"" +
                  std::to_string(c.X2) + "\" y2=\"" + std::to_string(c.Y2) + "\" " + pen + "/>\n";
          break;
        case TCommandKind::Rect:
          html += "<rect x=\"" + std::to_string(std::min(c.X1, c.X2)) + "\" y=\"" +
                  std::to_string(std::min(c.Y1, c.Y2)) + "\" width=\"" + std::to_string(std::abs(c.X2 - c.X1)) +
                  "\" height=\"" + std::to_string(std::abs(c.Y2 - c.Y1)) + "\" fill=\"none\" " + pen + "/>\n";
          break;
      }
    }
    html += "</svg>\n</body>\n</html>\n";
    pages.push_back(std::move(html));
  }
  return pages;
}

std::string RenderRtf(const TReportDocument& document) {
  // Twips: 1440 to the inch.
  auto twips = [](std::int32_t units) { return std::to_string(std::lround(ToInches(units) * 1440)); };
  std::map<std::string, int> fonts;
  for (const TReportPage& page : document.Pages)
    for (const TReportCommand& c : page.Commands)
      if (c.Kind == TCommandKind::Font && !fonts.count(c.Text)) {
        int number = static_cast<int>(fonts.size());
        fonts[c.Text] = number;
      }
  if (fonts.empty()) fonts["Times New Roman"] = 0;

  auto escaped = [](const std::string& text) {
    std::string out;
    for (const std::string& character : CodePoints(text)) {
      std::uint32_t code = Decode(character);
      if (code == '\\' || code == '{' || code == '}')
        out += std::string("\\") + static_cast<char>(code);
      else if (code < 0x20)
        out += ' ';
      else if (code < 0x80)
        out += static_cast<char>(code);
      else if (code <= 0xFFFF)
        AppendRtfUnit(out, code);
      else {
        // Beyond the 16 bits of a \u: the UTF-16 surrogate pair.
        AppendRtfUnit(out, 0xD800 + ((code - 0x10000) >> 10));
        AppendRtfUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      }
    }
    return out;
  };

  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  std::vector<std::string> byNumber(fonts.size());
  for (const auto& [name, number] : fonts) byNumber[static_cast<std::size_t>(number)] = name;
  for (std::size_t i = 0; i < byNumber.size(); ++i)
    rtf += "{\\f" + std::to_string(i) + " " + escaped(byNumber[i]) + ";}";
  rtf += "}\n{\\info{\\title " + escaped(document.Title) + "}}\n";
  rtf += "\\paperw" + twips(document.PageWidth) + "\\paperh" + twips(document.PageHeight) +
         "\\margl0\\margr0\\margt0\\margb0" + (document.Orientation == TOrientation::Landscape ? "\\landscape" : "") +
         "\n";
  bool first = true;
  for (const TReportPage& page : document.Pages) {
    if (!first) rtf += "\\sect\\sbkpage\n";
    first = false;
    int font = 0;
    std::int32_t size = 1000;
    std::uint8_t style = 0;
    std::uint32_t penColor = 0;
    std::int32_t penWidth = 0;
    for (const TReportCommand& c : page.Commands) {
      switch (c.Kind) {
        case TCommandKind::Font:
          font = fonts[c.Text];
          size = c.Size;
          style = c.Style;
          break;
        case TCommandKind::Pen:
          penColor = c.Color;
          penWidth = c.Size;
          break;
        case TCommandKind::Text: {
          // A frame's top is the line's top: the baseline less the ascent.
          std::int32_t top = c.Y1 - static_cast<std::int32_t>(std::lround(size / 100.0 * 0.8 * LogicalDpi / 72));
          rtf += "{\\pard\\pvpg\\phpg\\posx" + twips(c.X1) + "\\posy" + twips(std::max(top, 0)) + "\\f" +
                 std::to_string(font) + "\\fs" + std::to_string(std::lround(size / 50.0));
          if (style & fsBold) rtf += "\\b";
          if (style & fsItalic) rtf += "\\i";
          if (style & fsUnderline) rtf += "\\ul";
          if (style & fsStrikeout) rtf += "\\strike";
          rtf += " " + escaped(c.Text) + "\\par}\n";
          break;
        }
        case TCommandKind::Line:
        case TCommandKind::Rect: {
          std::string shape = c.Kind == TCommandKind::Line ? "\\dpline" : "\\dprect";
          std::int32_t x = std::min(c.X1, c.X2), y = std::min(c.Y1, c.Y2);
          rtf += "{\\*\\do\\dobxpage\\dobypage\\dodhgt0" + shape;
          if (c.Kind == TCommandKind::Line) {
            rtf += "\\dpptx" + twips(c.X1 - x) + "\\dppty" + twips(c.Y1 - y) + "\\dpptx" + twips(c.X2 - x) + "\\dppty" +
                   twips(c.Y2 - y);
          }
          rtf += "\\dpx" + twips(x) + "\\dpy" + twips(y) + "\\dpxsize" + twips(std::abs(c.X2 - c.X1)) + "\\dpysize" +
                 twips(std::abs(c.Y2 - c.Y1)) + "\\dplinew" + twips(penWidth) + "\\dplinecor" +
                 std::to_string((penColor >> 16) & 0xFF) + "\\dplinecog" + std::to_string((penColor >> 8) & 0xFF) +
                 "\\dplinecob" + std::to_string(penColor & 0xFF) + "\\dpfillpat0}\n";
          break;
        }
      }
    }
  }
  rtf += "}\n";
  return rtf;
}

std::string HtmlPagePath(const std::string& path, int number) {
  if (number <= 1) return path;
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "_" + std::to_string(number) + path.substr(dot);
}

void SaveText(const TReportDocument& document, const std::string& path) { WriteFile(path, RenderText(document)); }

std::vector<std::string> SaveHtml(const TReportDocument& document, const std::string& path) {
  std::vector<std::string> files;
  std::vector<std::string> pages = RenderHtmlPages(document);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    files.push_back(HtmlPagePath(path, static_cast<int>(i) + 1));
    WriteFile(files.back(), pages[i]);
  }
  return files;
}

void SaveRtf(const TReportDocument& document, const std::string& path) { WriteFile(path, RenderRtf(document)); }

}  // namespace cartavelo::report
