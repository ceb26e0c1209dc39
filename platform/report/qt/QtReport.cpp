#include "platform/report/qt/QtReport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/report/HeapTuning.h"
#include "platform/report/qt/ShapedTexts.h"

namespace cartavelo::report {

namespace {

QPageSize DocumentPageSize(const TReportDocument& document) {
  return QPageSize(QSizeF(ToInches(document.PageWidth), ToInches(document.PageHeight)), QPageSize::Inch, QString(),
                   QPageSize::ExactMatch);
}

}  // namespace

// A report measures the same few texts (headings, periods, types, box
// numbers) on every line; measuring is Qt laying out the text, so each font
// keeps the widths it measured. A font's widths are forgotten when they
// grow past WidthsKept, so that a report of a million different names uses
// the same memory as one of a thousand.
struct TQtFontMetrics::TCache {
  static constexpr std::size_t WidthsKept = 16384;

  struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  struct TFont {
    explicit TFont(const TReportFont& font) : Metrics(UnitFont(font.Name, font.Size, font.StyleBits())) {}
    QFontMetricsF Metrics;
    std::unordered_map<std::string, double, TTextHash, std::equal_to<>> Widths;
  };
  using TKey = std::tuple<std::string, double, std::uint8_t>;
  std::map<TKey, TFont> Fonts;
  // The font of the last call: a report asks about one font many times in
  // a row, and the key is not built for those.
  TFont* Last = nullptr;
  TKey LastKey;

  TFont& For(const TReportFont& font) {
    const std::uint8_t style = font.StyleBits();
    if (Last != nullptr && std::get<0>(LastKey) == font.Name && std::get<1>(LastKey) == font.Size &&
        std::get<2>(LastKey) == style)
      return *Last;
    LastKey = std::make_tuple(font.Name, font.Size, style);
    auto found = Fonts.find(LastKey);
    if (found == Fonts.end()) found = Fonts.try_emplace(LastKey, font).first;
    Last = &found->second;
    return *Last;
  }

  double Width(const TReportFont& font, std::string_view text) {
    TFont& entry = For(font);
    if (const auto found = entry.Widths.find(text); found != entry.Widths.end()) return found->second;
    const double width =
        entry.Metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (entry.Widths.size() >= WidthsKept) entry.Widths.clear();
    entry.Widths.emplace(text, width);
    return width;
  }
};

TQtFontMetrics::TQtFontMetrics() : Cache(std::make_unique<TCache>()) {}
TQtFontMetrics::~TQtFontMetrics() = default;

double TQtFontMetrics::TextWidth(const TReportFont& font, std::string_view text) const {
  return Cache->Width(font, text) / LogicalDpi;
}

double TQtFontMetrics::Ascent(const TReportFont& font) const { return Cache->For(font).Metrics.ascent() / LogicalDpi; }

double TQtFontMetrics::LineHeight(const TReportFont& font) const {
  return Cache->For(font).Metrics.lineSpacing() / LogicalDpi;
}

namespace {

// Draws pages on one painter, keeping what it has set: a report's pages
// repeat a handful of fonts and two pens thousands of times, and every
// font built or state set costs the device work (a PDF writes each state
// change into the page's stream). Texts are drawn from their shaped glyphs,
// kept across the pages it draws.
class TPagePainter {
 public:
  TPagePainter(QPainter& painter, bool antialias) : Painter(painter), Antialias(antialias) {}

  void Paint(const TReportPage& page) {
    Painter.save();
    if (Antialias) {
      Painter.setRenderHint(QPainter::Antialiasing, true);
      Painter.setRenderHint(QPainter::TextAntialiasing, true);
    }
    // Each page starts from the same state, whichever page came before.
    LinePen = QPen(Qt::black);
    LinePen.setWidth(0);
    Painter.setPen(LinePen);
    Current = TPenState::Line;
    Painter.setBrush(Qt::NoBrush);
    FontSet = false;  // the last page's restore took it back
    SetFont("Times New Roman", 10, 0);
    for (const TReportCommand& c : page.Commands) {
      switch (c.Kind) {
        case TCommandKind::Font: SetFont(c.Text, c.Size / 100.0, c.Style); break;
        case TCommandKind::Pen: {
          QPen pen(QColor::fromRgb(static_cast<QRgb>(c.Color)));
          pen.setWidth(c.Size);  // 0: the device's thinnest line
          if (pen != LinePen) {
            LinePen = pen;
            if (Current == TPenState::Line) Current = TPenState::Stale;
          }
          break;
        }
        case TCommandKind::Text:
          UsePen(TPenState::Text);
          Texts.Draw(Painter, CurrentFont, QPointF(c.X1, c.Y1), c.Text);
          break;
        case TCommandKind::Line:
          UsePen(TPenState::Line);
          Painter.drawLine(QPointF(c.X1, c.Y1), QPointF(c.X2, c.Y2));
          break;
        case TCommandKind::Rect:
          UsePen(TPenState::Line);
          Painter.drawRect(QRectF(QPointF(c.X1, c.Y1), QPointF(c.X2, c.Y2)).normalized());
          break;
      }
    }
    Painter.restore();
  }

 private:
  // Text is drawn with a black pen, lines and boxes with the page's pen.
  enum class TPenState { Text, Line, Stale };

  void UsePen(TPenState wanted) {
    if (Current == wanted) return;
    if (wanted == TPenState::Text)
      Painter.setPen(QColor(Qt::black));
    else
      Painter.setPen(LinePen);
    Current = wanted;
  }

  void SetFont(const std::string& name, double points, std::uint8_t style) {
    const std::size_t font = Texts.FontFor(name, points, style);
    if (FontSet && font == CurrentFont) return;
    Painter.setFont(Texts.Font(font));
    CurrentFont = font;
    FontSet = true;
  }

  QPainter& Painter;
  const bool Antialias;
  QPen LinePen;
  TPenState Current = TPenState::Stale;
  TShapedTexts Texts;
  std::size_t CurrentFont = 0;
  bool FontSet = false;
};

}  // namespace

void PaintPage(QPainter& painter, const TReportPage& page) { TPagePainter(painter, true).Paint(page); }

QImage RenderPageImage(const TReportDocument& document, std::size_t pageIndex, double dpi) {
  const double scale = dpi / LogicalDpi;
  QImage image(std::max(1, static_cast<int>(std::lround(document.PageWidth * scale))),
               std::max(1, static_cast<int>(std::lround(document.PageHeight * scale))), QImage::Format_RGB32);
  image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
  image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
  image.fill(Qt::white);
  if (pageIndex < document.Pages.size()) {
    QPainter painter(&image);
    painter.scale(scale, scale);
    PaintPage(painter, document.Pages[pageIndex]);
  }
  return image;
}

struct TPdfPageWriter::TState {
  explicit TState(const std::string& path)
      : Path(path), PartPath(path + ".part"), Writer(QString::fromStdString(PartPath)), Pages(Painter, false) {}
  std::string Path, PartPath;
  QPdfWriter Writer;
  QPainter Painter;
  // A PDF keeps outlines and text, not pixels: antialiasing means nothing to it.
  TPagePainter Pages;
  double Scale = 1;
  bool First = true;
  bool Finished = false;
};

TPdfPageWriter::TPdfPageWriter(const TReportDocument& shape, const std::string& path, const TPdfInfo& info) {
  // Qt compresses each page through large buffers: on an untuned heap each
  // is handed back to the system after its page and faulted in anew for the
  // next (HeapTuning.h).
  if (!HeapTunedForLargeDocuments()) TuneHeapForLargeDocuments();
  State = std::make_unique<TState>(path);
  QPdfWriter& writer = State->Writer;
  writer.setCreator(QString::fromStdString(info.Creator));
  writer.setTitle(QString::fromStdString(shape.Title));
  writer.setResolution(1200);
  writer.setPageLayout(QPageLayout(DocumentPageSize(shape), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  if (!State->Painter.begin(&writer)) throw std::runtime_error("The file " + path + " could not be written.");
  State->Scale = static_cast<double>(writer.resolution()) / LogicalDpi;
}

TPdfPageWriter::~TPdfPageWriter() {
  if (State->Finished) return;
  if (State->Painter.isActive()) State->Painter.end();
  std::error_code ignored;
  std::filesystem::remove(State->PartPath, ignored);
}

void TPdfPageWriter::Add(const TReportPage& page) {
  if (!State->First) State->Writer.newPage();
  State->First = false;
  QPainter& painter = State->Painter;
  painter.save();
  painter.scale(State->Scale, State->Scale);
  State->Pages.Paint(page);
  painter.restore();
}

void TPdfPageWriter::Finish() {
  const std::string failed = "The file " + State->Path + " could not be written.";
  if (!State->Painter.end()) throw std::runtime_error(failed);
  std::error_code error;
  std::filesystem::rename(State->PartPath, State->Path, error);
  if (error) throw std::runtime_error(failed);
  State->Finished = true;
}

void SavePdf(const TReportDocument& document, const std::string& path, const TPdfInfo& info) {
  TPdfPageWriter writer(document, path, info);
  for (const TReportPage& page : document.Pages) writer.Add(page);
  writer.Finish();
}

}  // namespace cartavelo::report
