#include "platform/report/qt/ShapedTexts.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/report/ReportTypes.h"

namespace cartavelo::report {

// A font sized in document units: points are 1/72 inch.
QFont UnitFont(const std::string& name, double points, std::uint8_t style) {
  QFont font(QString::fromStdString(name));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * LogicalDpi / 72))));
  font.setBold(style & fsBold);
  font.setItalic(style & fsItalic);
  font.setUnderline(style & fsUnderline);
  font.setStrikeOut(style & fsStrikeout);
  // Layout in units must not snap to a screen's pixels.
  font.setHintingPreference(QFont::PreferNoHinting);
  // Characters the font lacks (Japanese in a folder title set in Times) are
  // measured and drawn in an installed font that has them; without merging
  // they would silently drop out of PDFs. setup.sh installs a CJK font.
  font.setStyleStrategy(QFont::PreferDefault);
  return font;
}

namespace {

// A text as QTextLayout shaped it: one run per font that draws part of it,
// with glyph positions from the line's top-left corner.
struct TShaped {
  QList<QGlyphRun> Runs;
  qreal Ascent = 0;
  std::size_t Glyphs = 0;
};

struct TTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

struct TFontEntry {
  explicit TFontEntry(QFont font) : Font(std::move(font)), Decorated(Font.underline() || Font.strikeOut()) {}
  QFont Font;
  // drawText draws one line under (or through) the whole text; runs drawn
  // one by one would each draw their own.
  const bool Decorated;
  std::unordered_map<std::string, TShaped, TTextHash, std::equal_to<>> Texts;
};

// Whether the shaped line draws text as drawText does: drawText steps over
// tabs and objects and keeps line and paragraph separators on its one line,
// where a text layout sets tab stops and breaks lines; a soft hyphen shows
// only where a layout's line ends. Such texts (none in a report's cells) are
// drawn by drawText.
bool ShapesAsALine(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == 0xC2 && (next(1) == 0x85 || next(1) == 0xAD)) return false;                     // U+0085, U+00AD
    if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return false;  // U+2028, U+2029
    if (c == 0xEF && next(1) == 0xBF && next(2) == 0xBC) return false;                       // U+FFFC
  }
  return true;
}

TShaped Shape(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  // As drawText on a painter of the default direction: the text's own
  // direction (its first strong character), on one line from its left end.
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setTextDirection(Qt::LayoutDirectionAuto);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  TShaped shaped;
  shaped.Ascent = line.ascent();
  // The line's runs in drawing order, one per run of a font as drawText
  // draws them (the layout's own would merge a font's runs into one).
  shaped.Runs = line.glyphRuns();
  for (const QGlyphRun& run : shaped.Runs) shaped.Glyphs += static_cast<std::size_t>(run.glyphIndexes().size());
  return shaped;
}

void DrawShaped(QPainter& painter, const TShaped& shaped, QPointF baseline) {
  const QPointF topLeft(baseline.x(), baseline.y() - shaped.Ascent);
  for (const QGlyphRun& run : shaped.Runs) painter.drawGlyphRun(topLeft, run);
}

}  // namespace

struct TShapedTexts::TState {
  explicit TState(std::size_t capacity) : Capacity(capacity) {}
  const std::size_t Capacity;
  std::vector<std::unique_ptr<TFontEntry>> Fonts;
  std::map<std::tuple<std::string, double, std::uint8_t>, std::size_t> FontIndex;
  std::size_t Kept = 0, Glyphs = 0;
  // Hashes of texts drawn once and not kept (font and text), each in the
  // slot its hash names: a text whose slot another took since is drawn
  // fresh once more. Bounded, and nothing allocated per text.
  std::vector<std::size_t> Seen = std::vector<std::size_t>(std::bit_ceil(std::max<std::size_t>(Capacity, 1)));

  // Whether the text of that hash was drawn before; it is, from now on.
  bool SeenBefore(std::size_t hash) {
    std::size_t& slot = Seen[hash & (Seen.size() - 1)];
    const bool before = slot == hash;
    slot = hash;
    return before;
  }

  void Forget() {
    for (const auto& font : Fonts) font->Texts.clear();
    Kept = Glyphs = 0;
  }
};

TShapedTexts::TShapedTexts(std::size_t capacity) : State(std::make_unique<TState>(capacity)) {}
TShapedTexts::~TShapedTexts() = default;

std::size_t TShapedTexts::FontFor(const std::string& name, double points, std::uint8_t style) {
  auto key = std::make_tuple(name, points, style);
  if (const auto found = State->FontIndex.find(key); found != State->FontIndex.end()) return found->second;
  State->Fonts.push_back(std::make_unique<TFontEntry>(UnitFont(name, points, style)));
  State->FontIndex.emplace(std::move(key), State->Fonts.size() - 1);
  return State->Fonts.size() - 1;
}

const QFont& TShapedTexts::Font(std::size_t font) const { return State->Fonts.at(font)->Font; }

void TShapedTexts::Draw(QPainter& painter, std::size_t font, QPointF baseline, std::string_view text) {
  TFontEntry& entry = *State->Fonts.at(font);
  if (text.empty()) return;
  const bool keepable = !entry.Decorated && painter.layoutDirection() == Qt::LayoutDirectionAuto && ShapesAsALine(text);
  if (keepable)
    if (const auto found = entry.Texts.find(text); found != entry.Texts.end()) {
      DrawShaped(painter, found->second, baseline);
      return;
    }
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Laying a text out costs more than drawText's one pass, so a text is
  // kept the second time it comes: a name drawn once costs what it did.
  if (!keepable || State->Capacity == 0 || !State->SeenBefore(std::hash<std::string_view>()(text) + font)) {
    painter.drawText(baseline, qtext);
    return;
  }
  TShaped shaped = Shape(entry.Font, qtext);
  DrawShaped(painter, shaped, baseline);
  // A text longer than a sixteenth of what is kept is drawn and forgotten.
  if (shaped.Glyphs > GlyphsKept / 16) return;
  if (State->Kept >= State->Capacity || State->Glyphs + shaped.Glyphs > GlyphsKept) State->Forget();
  State->Glyphs += shaped.Glyphs;
  ++State->Kept;
  entry.Texts.emplace(text, std::move(shaped));
}

std::size_t TShapedTexts::Size() const { return State->Kept; }
std::size_t TShapedTexts::Glyphs() const { return State->Glyphs; }

}  // namespace cartavelo::report
