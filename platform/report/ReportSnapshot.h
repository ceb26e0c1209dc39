// The report snapshot file: a document saved between generating it and
// printing, previewing or saving it in another format. A format of our own,
// little-endian, versioned:
//
//   offset size
//   0      8    magic "CVSNAP\r\n"
//   8      2    version (1)
//   10     4    page width, units (LogicalDpi to the inch), 1 .. MaxPageUnits
//   14     4    page height, units, 1 .. MaxPageUnits
//   18     1    orientation: 0 portrait, 1 landscape
//   19     s    title: string
//   ...    4    page count, at most MaxPages
//   then per page a 4-byte command count and the commands, each a kind byte
//   (TCommandKind) and its fields:
//     Font  4 size (centipoints, 1 .. MaxFontSize), 1 style (TFontStyleBit bits), string name
//     Pen   4 colour 0x00RRGGBB, 4 width (0 .. LogicalDpi)
//     Text  4 x, 4 y, string text
//     Line  4 x1, 4 y1, 4 x2, 4 y2
//     Rect  4 x1, 4 y1, 4 x2, 4 y2
//   A string is a 4-byte length and that many bytes. Positions lie within
//   -MaxPageUnits .. MaxPageUnits.
//
// A snapshot file is outside input: the loader checks every length, count,
// kind and value against its limits and against the bytes left before it
// uses it, and refuses trailing bytes. Every snapshot it accepts saves back
// to the same bytes, so a load and a save never change a file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/report/ReportTypes.h"

namespace cartavelo::report {

inline constexpr std::uint16_t SnapshotVersion = 1;
inline constexpr std::int32_t MaxPageUnits = 1000 * LogicalDpi;  // 1000 inches
inline constexpr std::uint32_t MaxPages = 100000;
inline constexpr std::uint32_t MaxCommandsPerPage = 1000000;
inline constexpr std::uint32_t MaxTextBytes = 65535;
inline constexpr std::int32_t MaxFontSize = 100000;  // 1000 points
inline constexpr std::uint64_t MaxSnapshotBytes = 256ull << 20;

// A snapshot that cannot be read: damaged, truncated, too large or of
// another version.
class ESnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises ESnapshotError for a document it could not load again (a value
// outside the limits).
std::string SaveSnapshot(const TReportDocument& document);
TReportDocument LoadSnapshot(std::string_view bytes);

void SaveSnapshotFile(const TReportDocument& document, const std::string& path);
TReportDocument LoadSnapshotFile(const std::string& path);

}  // namespace cartavelo::report
