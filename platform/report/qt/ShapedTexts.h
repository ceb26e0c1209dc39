// Report fonts as Qt fonts, and texts drawn in them from their shaped
// glyphs. A report draws the same headings, periods and types on every
// line of thousands of pages, and QPainter::drawText shapes each text anew
// every time (itemising, HarfBuzz, font fallback): most of what drawing a
// PDF page costs. TShapedTexts shapes a text that comes again once per
// font and draws the glyphs it kept, where QPainter::drawText would have
// put them, in the fonts it would have used (a script the font lacks
// included); a text's first drawing is drawText's own.
//
//   TShapedTexts texts;
//   const std::size_t font = texts.FontFor("Times New Roman", 10, fsBold);
//   painter.setFont(texts.Font(font));         // for what else is drawn
//   texts.Draw(painter, font, QPointF(x, baseline), "Invoices");
//
// The texts kept are bounded: when Capacity texts or GlyphsKept glyphs are
// held, all are forgotten (texts seen once are remembered in as many
// slots), so that a report of a million different names holds what one of
// a thousand does. Texts the kept glyphs would not draw the same (an
// underlined or struck-out font, whose line is drawn along the whole text;
// a control character or line break) are drawn by QPainter::drawText.
// Main thread only (Qt's fonts).
#pragma once

#include <QFont>
#include <QPointF>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QPainter;

namespace cartavelo::report {

// The Qt font a report font is measured and drawn with: sized in document
// units (LogicalDpi to the inch), unhinted, merging in installed fonts for
// characters it lacks.
QFont UnitFont(const std::string& name, double points, std::uint8_t style);

class TShapedTexts {
 public:
  static constexpr std::size_t DefaultCapacity = 4096;
  static constexpr std::size_t GlyphsKept = 128 * 1024;

  explicit TShapedTexts(std::size_t capacity = DefaultCapacity);
  ~TShapedTexts();
  TShapedTexts(const TShapedTexts&) = delete;
  TShapedTexts& operator=(const TShapedTexts&) = delete;

  // The font's index, the same for the same name, size and style; fonts are
  // kept for the object's life (a report uses a handful).
  std::size_t FontFor(const std::string& name, double points, std::uint8_t style);
  const QFont& Font(std::size_t font) const;

  // Draws text with its baseline starting at baseline, in the painter's pen,
  // as painter.drawText(baseline, text) does; the painter has Font(font) set.
  void Draw(QPainter& painter, std::size_t font, QPointF baseline, std::string_view text);

  // The texts and glyphs kept now.
  std::size_t Size() const;
  std::size_t Glyphs() const;

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

}  // namespace cartavelo::report
