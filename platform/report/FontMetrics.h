// How wide a text is and how tall a line is, for the report writer's layout.
// The running program measures with the fonts the page will be drawn with
// (qt/QtReport.h); tests use TFixedFontMetrics so that a layout, and with it
// a transcript, is the same on every machine. Lengths are inches.
#pragma once

#include <string_view>

#include "platform/report/ReportTypes.h"

namespace cartavelo::report {

class TFontMetrics {
 public:
  virtual ~TFontMetrics() = default;
  virtual double TextWidth(const TReportFont& font, std::string_view text) const = 0;
  // From a line's top to its baseline.
  virtual double Ascent(const TReportFont& font) const = 0;
  // From one line's top to the next line's top.
  virtual double LineHeight(const TReportFont& font) const = 0;
};

// Every character (a UTF-8 code point) is half as wide as the font is high,
// bold ones a tenth wider; the ascent is 0.8 and the line 1.2 of the size.
class TFixedFontMetrics : public TFontMetrics {
 public:
  double TextWidth(const TReportFont& font, std::string_view text) const override;
  double Ascent(const TReportFont& font) const override { return font.Size * 0.8 / 72; }
  double LineHeight(const TReportFont& font) const override { return font.Size * 1.2 / 72; }
};

// Code points in text (bytes that do not start a UTF-8 sequence are skipped).
std::size_t CodePointCount(std::string_view text);

}  // namespace cartavelo::report
