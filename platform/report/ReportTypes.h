// The report layer's vocabulary: fonts, drawing commands and documents of
// pages. A document is what the report writer (ReportWriter.h) produces, what
// the snapshot file (ReportSnapshot.h) stores and what every renderer draws.
//
// Positions are whole units of a fixed logical resolution, LogicalDpi units
// to the inch, measured from the page's top-left corner (x to the right, y
// downwards); callers speak inches and ToUnits rounds once, so the same
// report gives the same commands on every machine and printer. Font sizes
// are hundredths of a point. Plain values, no Qt.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace cartavelo::report {

inline constexpr std::int32_t LogicalDpi = 1000;

inline std::int32_t ToUnits(double inches) { return static_cast<std::int32_t>(std::lround(inches * LogicalDpi)); }
inline double ToInches(std::int32_t units) { return static_cast<double>(units) / LogicalDpi; }

// Bits of a font's style; other bits are never set.
enum TFontStyleBit : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeout = 8 };
inline constexpr std::uint8_t AllFontStyleBits = fsBold | fsItalic | fsUnderline | fsStrikeout;

struct TReportFont {
  std::string Name = "Times New Roman";
  double Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikeout = false;

  std::uint8_t StyleBits() const {
    return static_cast<std::uint8_t>((Bold ? fsBold : 0) | (Italic ? fsItalic : 0) | (Underline ? fsUnderline : 0) |
                                     (Strikeout ? fsStrikeout : 0));
  }
  bool operator==(const TReportFont&) const = default;
};

// Command kinds; their values are stored in snapshot files: never change them.
enum class TCommandKind : std::uint8_t {
  Font = 1,  // Text: name; Size: centipoints; Style: style bits
  Pen = 2,   // Color: 0xRRGGBB; Size: width in units, 0 the thinnest line the device draws
  Text = 3,  // X1, Y1: the baseline's start; Text: UTF-8
  Line = 4,  // from X1, Y1 to X2, Y2
  Rect = 5,  // outline with corners X1, Y1 and X2, Y2
};

struct TReportCommand {
  TCommandKind Kind = TCommandKind::Text;
  std::int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  std::int32_t Size = 0;
  std::uint32_t Color = 0;
  std::uint8_t Style = 0;
  std::string Text;
  bool operator==(const TReportCommand&) const = default;
};

struct TReportPage {
  std::vector<TReportCommand> Commands;
  bool operator==(const TReportPage&) const = default;
};

// Values stored in snapshot files: never change them.
enum class TOrientation : std::uint8_t { Portrait = 0, Landscape = 1 };

struct TReportDocument {
  std::int32_t PageWidth = ToUnits(8.5);  // as the page lies, after the orientation
  std::int32_t PageHeight = ToUnits(11);
  TOrientation Orientation = TOrientation::Portrait;
  std::string Title;
  std::vector<TReportPage> Pages;
  bool operator==(const TReportDocument&) const = default;
};

// The commands as text, one per line, for tests to compare and people to read:
//   page 1
//   font "Times New Roman" 11 b
//   text 0.520 0.659 "Date: 12/14/2026"
std::string Transcript(const TReportDocument& document);

}  // namespace cartavelo::report
