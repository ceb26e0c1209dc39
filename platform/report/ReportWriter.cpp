/*
 * Turns drawing calls in inches into commands in whole units, appended to the last page in Pages.
 * Text calls meet in DrawText and shapes in EmitShape; each first emits the font or pen if the
 * page does not have it yet, then adds the origin and rounds. The cursor, baseline and tab counter
 * are shared by the text calls and reset together in SetLineTop. Drawing needs an open document:
 * BeginDoc opens it and EndDoc moves its pages out.
 */
#include "platform/report/ReportWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace cartavelo::report {

namespace {

// Rounding slack, so that a line that fits exactly is not lost to the last bit.
constexpr double Slack = 1e-9;

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the character that ends at
// end; in a one-byte letter followed by a two-byte one, 3 gives 1.
std::size_t PreviousCodePoint(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

std::size_t NextCodePoint(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

void TReportWriter::SetPaperSize(double width, double height) {
  // Written as a negated test so that NaN is refused too.
  if (!(width > 0) || !(height > 0)) throw std::invalid_argument("paper size must be positive");
  PaperW = width;
  PaperH = height;
}

void TReportWriter::SetOrientation(TOrientation orientation) { PageOrientation = orientation; }

double TReportWriter::PageWidth() const { return PageOrientation == TOrientation::Landscape ? PaperH : PaperW; }
double TReportWriter::PageHeight() const { return PageOrientation == TOrientation::Landscape ? PaperW : PaperH; }

void TReportWriter::BeginDoc() {
  Pages.clear();
  PageNumber = 0;
  // NewPage throws unless Open is already set.
  Open = true;
  NewPage();
}

void TReportWriter::HandOverPage() {
  if (!OnPageDone || Pages.empty()) return;
  // The callback gets a reference into Pages, which the clear below ends, so it must copy or move
  // out what it keeps.
  OnPageDone(*this, Pages.back());
  Pages.clear();
}

void TReportWriter::NewPage() {
  if (!Open) throw std::logic_error("NewPage before BeginDoc");
  // Runs before the new page is added and counted, so the callback still sees the finished page's
  // number in CurrentPage.
  HandOverPage();
  Pages.emplace_back();
  ++PageNumber;
  // Forgetting what was emitted makes the new page state its own font and pen, so it can be drawn
  // without the pages before it.
  FontEmitted = false;
  PenEmitted = false;
  Home();
  if (OnPrintHeader) OnPrintHeader(*this);
}

TReportDocument TReportWriter::Shape() const {
  TReportDocument document;
  document.PageWidth = ToUnits(PageWidth());
  document.PageHeight = ToUnits(PageHeight());
  document.Orientation = PageOrientation;
  document.Title = Title;
  return document;
}

TReportDocument TReportWriter::EndDoc() {
  if (Open) HandOverPage();
  TReportDocument document = Shape();
  document.Pages = std::move(Pages);
  Pages.clear();
  PageNumber = 0;
  Open = false;
  return document;
}

void TReportWriter::SetMargins(double left, double right, double top, double bottom) {
  MarginL = left;
  MarginR = right;
  MarginT = top;
  MarginB = bottom;
  SectL = left;
  // Uses the page size as it is now, so paper size and orientation must be set first: landscape
  // 8.5 by 11 with a right margin of 0.5 puts the edge at 10.5.
  SectR = PageWidth() - right;
  SectT = top;
  SectB = PageHeight() - bottom;
}

void TReportWriter::SetSection(double left, double right, double top, double bottom) {
  SectL = left;
  SectR = right;
  SectT = top;
  SectB = bottom;
}

void TReportWriter::SetOrigin(double x, double y) {
  OrgX = x;
  OrgY = y;
}

void TReportWriter::SetFont(const std::string& name, double size) {
  CurrentFont.Name = name;
  SetFontSize(size);
}

void TReportWriter::SetFontSize(double size) {
  if (!(size > 0)) throw std::invalid_argument("font size must be positive");
  CurrentFont.Size = size;
}

void TReportWriter::Home() { SetLineTop(SectT); }

void TReportWriter::SetLineTop(double y) {
  Top = y;
  X = SectL;
  BaselineSet = false;
  TallestLine = 0;
  NextTab = 0;
}

void TReportWriter::NewLine() {
  // Must be read before SetLineTop clears TallestLine. The current font counts even if nothing was
  // drawn in it.
  double step = std::max(TallestLine, LineHeight());
  SetLineTop(Top + step);
}

int TReportWriter::LinesLeft() const {
  double height = LineHeight();
  double room = SectB - Top;
  // Also catches a cursor already below the section, where the division would give a negative
  // count.
  if (room + Slack < height) return 0;
  // In doubles 0.6 / 0.2 falls just short of 3; the slack keeps the third line.
  return static_cast<int>(std::floor(room / height + Slack));
}

TReportPage& TReportWriter::Page() {
  if (!Open || Pages.empty()) throw std::logic_error("drawing outside BeginDoc and EndDoc");
  return Pages.back();
}

void TReportWriter::EmitFont() {
  if (FontEmitted && EmittedFont == CurrentFont) return;
  TReportCommand command;
  command.Kind = TCommandKind::Font;
  command.Text = CurrentFont.Name;
  command.Size = static_cast<std::int32_t>(std::lround(CurrentFont.Size * 100));
  command.Style = CurrentFont.StyleBits();
  Page().Commands.push_back(std::move(command));
  EmittedFont = CurrentFont;
  FontEmitted = true;
}

void TReportWriter::EmitPen() {
  std::int32_t width = ToUnits(PenWidth);
  // Widths are compared after rounding, so 0.0101 and 0.0102, both 10 units, need only one
  // command.
  if (PenEmitted && EmittedPenColor == PenColor && EmittedPenWidth == width) return;
  TReportCommand command;
  command.Kind = TCommandKind::Pen;
  command.Color = PenColor;
  command.Size = width;
  Page().Commands.push_back(command);
  EmittedPenColor = PenColor;
  EmittedPenWidth = width;
  PenEmitted = true;
}

void TReportWriter::DrawText(std::string_view text, double x) {
  // Height and baseline are settled before the test for empty text, so an empty string adds no
  // command but still counts as text on the line.
  TallestLine = std::max(TallestLine, LineHeight());
  if (!BaselineSet) {
    Baseline = Top + Metrics.Ascent(CurrentFont);
    BaselineSet = true;
  }
  if (text.empty()) return;
  EmitFont();
  TReportCommand command;
  command.Kind = TCommandKind::Text;
  command.X1 = ToUnits(OrgX + x);
  command.Y1 = ToUnits(OrgY + Baseline);
  command.Text = std::string(text);
  Page().Commands.push_back(std::move(command));
}

void TReportWriter::Print(std::string_view text) {
  DrawText(text, X);
  // X advances by the unrounded width, so rounding errors do not add up along a line.
  X += TextWidth(text);
}

void TReportWriter::PrintLn(std::string_view text) {
  Print(text);
  NewLine();
}

// Like PrintRight, draws around x without moving the cursor.
void TReportWriter::PrintCenter(std::string_view text, double x) { DrawText(text, x - TextWidth(text) / 2); }

void TReportWriter::PrintRight(std::string_view text, double x) { DrawText(text, x - TextWidth(text)); }

// Measures the whole remaining prefix again after each character dropped; if nothing fits, the
// result is empty.
std::string TReportWriter::TruncateText(std::string_view text, double width) const {
  std::size_t end = text.size();
  while (end > 0 && TextWidth(text.substr(0, end)) > width + Slack) end = PreviousCodePoint(text, end);
  return std::string(text.substr(0, end));
}

std::vector<std::string> TReportWriter::WrapText(std::string_view text, double width) const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The test includes the end of the text, so empty text gives one empty line and a final line
  // break gives an empty last line.
  while (start <= text.size()) {
    std::size_t newline = text.find('\n', start);
    std::string_view paragraph =
        text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    do {
      if (TextWidth(paragraph) <= width + Slack) {
        lines.emplace_back(paragraph);
        break;
      }
      std::size_t fit = TruncateText(paragraph, width).size();
      if (fit == 0) fit = NextCodePoint(paragraph, 0);  // at least one character per line
      // The search includes the byte just after what fits: if only "one" of "one two" fits, fit is
      // 3, the space at 3 is found and the whole word stays.
      std::size_t space = paragraph.rfind(' ', fit);
      // A space at 0 is passed over, as cutting there would give an empty line.
      std::size_t cut = (space != std::string_view::npos && space > 0) ? space : fit;
      lines.emplace_back(paragraph.substr(0, cut));
      // The spaces at the break are dropped so that the next line does not start with them.
      paragraph.remove_prefix(cut);
      while (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
    } while (!paragraph.empty());
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return lines;
}

void TReportWriter::ClearTabs() {
  Tabs.clear();
  NextTab = 0;
}

void TReportWriter::SetTab(double position, TTabJustify justify, double width, double margin) {
  // Margin comes in hundredths of an inch and is kept in inches: 5 becomes 0.05.
  Tabs.push_back({position, width, margin / 100, justify});
}

void TReportWriter::Tab() {
  if (NextTab >= Tabs.size()) return;
  const TTabStop& stop = Tabs[NextTab++];
  X = stop.Position + stop.Width;
}

void TReportWriter::PrintTab(std::string_view text) {
  if (NextTab >= Tabs.size()) {
    Print(text);
    return;
  }
  const TTabStop& stop = Tabs[NextTab++];
  // A stop at 2, 1 wide with margin 0.05, spans 2.05 to 2.95; text 0.4 wide starts at 2.05, 2.3 or
  // 2.55 for left, centre or right. Text that is too wide is not cut here.
  double left = stop.Position + stop.Margin;
  double right = stop.Position + stop.Width - stop.Margin;
  double width = TextWidth(text);
  double x = left;
  if (stop.Justify == TTabJustify::Center) x = (left + right - width) / 2;
  if (stop.Justify == TTabJustify::Right) x = right - width;
  DrawText(text, x);
  X = stop.Position + stop.Width;
}

// Reads the next stop without using it up, so call it before the PrintTab it is meant for.
std::string TReportWriter::FitTab(std::string_view text) const {
  if (NextTab >= Tabs.size()) return std::string(text);
  const TTabStop& stop = Tabs[NextTab];
  return TruncateText(text, stop.Width - 2 * stop.Margin);
}

void TReportWriter::MoveTo(double x, double y) {
  PenX = x;
  PenY = y;
}

void TReportWriter::LineTo(double x, double y) {
  EmitShape(TCommandKind::Line, PenX, PenY, x, y);
  // The end becomes the next start, so successive calls draw a connected path.
  MoveTo(x, y);
}

void TReportWriter::Rectangle(double x1, double y1, double x2, double y2) {
  EmitShape(TCommandKind::Rect, x1, y1, x2, y2);
}

void TReportWriter::EmitShape(TCommandKind kind, double x1, double y1, double x2, double y2) {
  // The pen command must come before the shape, since renderers apply the last pen seen.
  EmitPen();
  TReportCommand command;
  command.Kind = kind;
  // The origin is added at drawing time, so moving it between MoveTo and LineTo shifts both ends
  // of the line.
  command.X1 = ToUnits(OrgX + x1);
  command.Y1 = ToUnits(OrgY + y1);
  command.X2 = ToUnits(OrgX + x2);
  command.Y2 = ToUnits(OrgY + y2);
  Page().Commands.push_back(command);
}

}  // namespace cartavelo::report
