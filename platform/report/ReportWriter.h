// The report writer: the drawing calls that reports and label sheets make,
// turned into a document of pages of commands (ReportTypes.h). It lays text
// out with the font metrics it is given and knows nothing of printers.
//
//   TReportWriter writer(metrics);
//   writer.SetMargins(0.5, 0.5, 0.5, 0.5);
//   writer.OnPrintHeader = [&](TReportWriter& w) { PrintReportPageHeader(w, ...); };
//   writer.BeginDoc();                       // page 1, header drawn
//   while (...) { if (writer.LinesLeft() < 2) writer.NewPage(); writer.PrintLn(text); }
//   TReportDocument document = writer.EndDoc();
//
// A writer whose pages go to a file as they are finished sets OnPageDone
// before BeginDoc: each page is handed over when the next one opens and at
// EndDoc, and then freed, so that a report of any length holds one page;
// EndDoc's document then has no pages.
//
// The rules, in inches:
// - Page. The paper size is set before BeginDoc and lies as the orientation
//   says (landscape swaps width and height). Setting a margin also sets the
//   section edge on its side: the section is the area text and tabs are laid
//   out in; SetSection changes it without touching the margins.
// - Origin. Every position a caller gives (sections, the cursor, tabs, line
//   ends) is measured from the origin, which is the page's top-left corner
//   until SetOrigin moves it. The commands hold page positions.
// - Lines. The cursor is a line top and an x position. Home puts it at the
//   section's top-left. The first text drawn on a line fixes the line's
//   baseline (line top + that font's ascent); later texts on the same line sit
//   on it. NewLine moves the line top down by the line height of the tallest
//   font used on the line (or of the current font on an empty line), puts x
//   at the section's left and the tab counter on the first tab. LinesLeft is
//   how many lines of the current font, the current one included, still fit
//   above the section's bottom.
// - Tabs. SetTab(position, justify, width, margin) adds a stop: a box from
//   position, width wide, whose text keeps margin hundredths of an inch off
//   either edge and is aligned left, centred or right in it. PrintTab prints
//   in the next stop and Tab skips one; both leave x at the stop's right edge.
//   Past the last stop PrintTab prints at the cursor. Tabs stay until
//   ClearTabs.
// - Pages. BeginDoc opens page 1 and NewPage the next; each opens at Home and
//   then runs OnPrintHeader, which draws what every page begins with. Nothing
//   breaks a page by itself: callers test LinesLeft.
// - Fonts and pens are emitted once per change and again at the top of each
//   page, just before the text or line that needs them.
// Not shared between threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/FontMetrics.h"
#include "platform/report/ReportTypes.h"

namespace cartavelo::report {

enum class TTabJustify : std::uint8_t { Left, Center, Right };

class TReportWriter {
 public:
  explicit TReportWriter(const TFontMetrics& metrics) : Metrics(metrics) {}

  // --- the document and its pages
  void SetPaperSize(double width, double height);  // as the paper lies in portrait
  void SetOrientation(TOrientation orientation);
  TOrientation Orientation() const { return PageOrientation; }
  double PaperWidth() const { return PaperW; }
  double PaperHeight() const { return PaperH; }
  double PageWidth() const;  // as the page lies
  double PageHeight() const;
  void SetTitle(std::string title) { Title = std::move(title); }

  std::function<void(TReportWriter&)> OnPrintHeader;
  std::function<void(TReportWriter&, TReportPage&)> OnPageDone;
  void BeginDoc();
  void NewPage();
  TReportDocument EndDoc();
  int CurrentPage() const { return PageNumber; }
  // The document's page size, orientation and title, with no pages.
  TReportDocument Shape() const;

  // --- margins, sections, origin, columns
  void SetMargins(double left, double right, double top, double bottom);
  double LeftMargin() const { return MarginL; }
  double RightMargin() const { return MarginR; }
  double TopMargin() const { return MarginT; }
  double BottomMargin() const { return MarginB; }
  void SetSection(double left, double right, double top, double bottom);
  double SectionLeft() const { return SectL; }
  double SectionRight() const { return SectR; }
  double SectionTop() const { return SectT; }
  double SectionBottom() const { return SectB; }
  void SetOrigin(double x, double y);
  double OriginX() const { return OrgX; }
  double OriginY() const { return OrgY; }
  // Kept for the callers that state their column layout; the layout itself
  // is theirs (they place each column through the origin and the section).
  void SetColumns(int count, double between) {
    ColumnCount = count;
    ColumnBetween = between;
  }
  int Columns() const { return ColumnCount; }
  double ColumnSpace() const { return ColumnBetween; }

  // --- font and pen
  void SetFont(const std::string& name, double size);
  void SetFontSize(double size);
  void SetBold(bool on) { CurrentFont.Bold = on; }
  void SetItalic(bool on) { CurrentFont.Italic = on; }
  void SetUnderline(bool on) { CurrentFont.Underline = on; }
  void SetStrikeout(bool on) { CurrentFont.Strikeout = on; }
  void SetFontObject(const TReportFont& font) { CurrentFont = font; }
  const TReportFont& Font() const { return CurrentFont; }
  void SetPenColor(std::uint32_t rgb) { PenColor = rgb & 0xFFFFFF; }
  void SetPenWidth(double width) { PenWidth = width; }

  // --- the cursor and lines
  void Home();
  void SetLineTop(double y);  // starts a new line there
  double LineTop() const { return Top; }
  void SetXPos(double x) { X = x; }
  double XPos() const { return X; }
  void NewLine();
  double LineHeight() const { return Metrics.LineHeight(CurrentFont); }
  int LinesLeft() const;

  // --- text
  void Print(std::string_view text);
  void PrintLn(std::string_view text);
  void PrintCenter(std::string_view text, double x);
  void PrintRight(std::string_view text, double x);
  double TextWidth(std::string_view text) const { return Metrics.TextWidth(CurrentFont, text); }
  // Whole characters off the end until the text is at most width wide.
  std::string TruncateText(std::string_view text, double width) const;
  // Lines of at most width, broken at spaces where one is near, else inside
  // a word; a line break in the text always breaks.
  std::vector<std::string> WrapText(std::string_view text, double width) const;

  // --- tabs
  void ClearTabs();
  void SetTab(double position, TTabJustify justify, double width, double margin);
  void Tab();
  void PrintTab(std::string_view text);
  // The text cut to what fits inside the stop the next PrintTab uses; whole
  // past the last stop.
  std::string FitTab(std::string_view text) const;
  // The 0-based stop that the next Tab or PrintTab uses.
  std::size_t NextTabIndex() const { return NextTab; }

  // --- lines and boxes
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void Rectangle(double x1, double y1, double x2, double y2);

 private:
  struct TTabStop {
    double Position, Width, Margin;
    TTabJustify Justify;
  };
  TReportPage& Page();
  void HandOverPage();
  void DrawText(std::string_view text, double x);
  void EmitFont();
  void EmitPen();
  // A line or rectangle between two points of the current origin, drawn
  // with the current pen.
  void EmitShape(TCommandKind kind, double x1, double y1, double x2, double y2);

  const TFontMetrics& Metrics;
  double PaperW = 8.5, PaperH = 11;
  TOrientation PageOrientation = TOrientation::Portrait;
  std::string Title;
  std::vector<TReportPage> Pages;  // the open one last; only it when OnPageDone takes them
  int PageNumber = 0;
  bool Open = false;

  double MarginL = 0, MarginR = 0, MarginT = 0, MarginB = 0;
  double SectL = 0, SectR = 8.5, SectT = 0, SectB = 11;
  double OrgX = 0, OrgY = 0;
  int ColumnCount = 1;
  double ColumnBetween = 0;

  TReportFont CurrentFont;
  std::uint32_t PenColor = 0;
  double PenWidth = 0;
  bool FontEmitted = false, PenEmitted = false;
  TReportFont EmittedFont;
  std::uint32_t EmittedPenColor = 0;
  std::int32_t EmittedPenWidth = 0;

  double Top = 0, X = 0;
  bool BaselineSet = false;
  double Baseline = 0;
  double TallestLine = 0;
  std::vector<TTabStop> Tabs;
  std::size_t NextTab = 0;
  double PenX = 0, PenY = 0;
};

}  // namespace cartavelo::report
