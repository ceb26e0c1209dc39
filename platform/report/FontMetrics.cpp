/*
 * Measures text without a real font: width is the number of UTF-8 code points times a fixed width
 * taken from the font size.
 */
#include "platform/report/FontMetrics.h"

namespace cartavelo::report {

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

double TFixedFontMetrics::TextWidth(const TReportFont& font, std::string_view text) const {
  // A plain 12-point font gives 12 * 0.5 / 72, a twelfth of an inch.
  double perCharacter = font.Size * 0.5 / 72 * (font.Bold ? 1.1 : 1.0);
  return static_cast<double>(CodePointCount(text)) * perCharacter;
}

}  // namespace cartavelo::report
