// The snapshot file: golden bytes, byte-identical saves of what it loads,
// and a loader that refuses damaged input instead of trusting it.
#include "platform/report/ReportSnapshot.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/TempFolder.h"

namespace cartavelo::report {
namespace {

// Coordinates count thousandths of an inch and font sizes hundredths of a point, so 1100 is 11
// points. The font command has to stay first on page one and the title eight bytes long, because
// DamagedInputIsRefused patches this document at fixed offsets. The negative X1 and the two-byte
// character put signed numbers and UTF-8 through the round trip.
TReportDocument TwoPages() {
  TReportDocument document;
  document.Title = "Box List";
  TReportPage first;
  first.Commands.push_back({TCommandKind::Font, 0, 0, 0, 0, 1100, 0, fsBold, "Times New Roman"});
  first.Commands.push_back({TCommandKind::Text, 500, 659, 0, 0, 0, 0, 0, "Date: 12/14/2026 {\\}"});
  first.Commands.push_back({TCommandKind::Pen, 0, 0, 0, 0, 10, 0x808080, 0, ""});
  first.Commands.push_back({TCommandKind::Line, 500, 1000, 8000, 1000, 0, 0, 0, ""});
  TReportPage second;
  second.Commands.push_back({TCommandKind::Rect, -5, 0, 8500, 11000, 0, 0, 0, ""});
  second.Commands.push_back({TCommandKind::Text, 500, 800, 0, 0, 0, 0, 0, "\xC3\xA4 page two"});
  document.Pages = {first, second};
  return document;
}

// Appends byte by byte, so zero bytes stay in the string, where building it from a C string
// literal would stop at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Numbers are little-endian: 8500 is 0x2134 and is stored as 34 21 00 00, and the -1 becomes four
// FF bytes. A line stores its kind and four coordinates, nothing for size, colour, style or text.
TEST(ReportSnapshot, GoldenBytesOfASmallDocument) {
  TReportDocument document;
  document.PageWidth = 8500;
  document.PageHeight = 11000;
  document.Title = "T";
  document.Pages.resize(1);
  document.Pages[0].Commands.push_back({TCommandKind::Line, 1, 2, 3, -1, 0, 0, 0, ""});
  std::string expected = "CVSNAP\r\n" + Bytes({1,    0,                                // version
                                               0x34, 0x21, 0, 0, 0xF8, 0x2A, 0, 0, 0,  // 8500, 11000, portrait
                                               1,    0,    0, 0, 'T',                  // title
                                               1,    0,    0, 0,                       // one page
                                               1,    0,    0, 0, 4,                    // one command: a line
                                               1,    0,    0, 0, 2,    0,    0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  // Checking each direction against fixed bytes catches a format change made alike in saving and
  // loading, which a round trip alone would pass.
  EXPECT_EQ(SaveSnapshot(document), expected);
  EXPECT_EQ(LoadSnapshot(expected), document);
}

TEST(ReportSnapshot, SavesAndLoadsByteIdenticallyThroughAFile) {
  TReportDocument document = TwoPages();
  std::string bytes = SaveSnapshot(document);
  EXPECT_EQ(LoadSnapshot(bytes), document);
  EXPECT_EQ(SaveSnapshot(LoadSnapshot(bytes)), bytes);

  brisel::testing_support::TTempFolder folder;
  SaveSnapshotFile(document, folder / "report.ndr");
  EXPECT_EQ(LoadSnapshotFile(folder / "report.ndr"), document);
  // A file that is not there raises the same exception type as damaged content, so a caller needs
  // one handler.
  EXPECT_THROW(LoadSnapshotFile(folder / "missing.ndr"), ESnapshotError);
}

TEST(ReportSnapshot, DamagedInputIsRefused) {
  const std::string good = SaveSnapshot(TwoPages());
  // The sum is magic, version, width, height, orientation, title length and title, which makes 31.
  // From there the first page's command count is at +4, its first command's kind at +8, the font
  // size at +9 and the style at +13.
  const std::size_t pagesAt = 8 + 2 + 4 + 4 + 1 + 4 + 8;  // the page count, after "Box List"
  // Overwrites bytes in place and keeps the length, so each case damages one field and leaves the
  // offsets of the others valid.
  auto patched = [&](std::size_t at, std::string with) {
    std::string bytes = good;
    bytes.replace(at, with.size(), with);
    return bytes;
  };
  struct TCase {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"other magic", patched(0, "XVSNAP")},
      {"other version", patched(8, Bytes({2, 0}))},
      {"zero width", patched(10, Bytes({0, 0, 0, 0}))},
      {"negative height", patched(14, Bytes({0, 0, 0, 0x80}))},
      {"orientation 2", patched(18, Bytes({2}))},
      {"title longer than the file", patched(19, Bytes({0xFF, 0xFF, 0, 0}))},
      {"a billion pages", patched(pagesAt, Bytes({0, 0xCA, 0x9A, 0x3B}))},
      {"pages the bytes cannot hold", patched(pagesAt, Bytes({0xFF, 0, 0, 0}))},
      {"commands the bytes cannot hold", patched(pagesAt + 4, Bytes({0xFF, 0xFF, 0, 0}))},
      {"kind 0", patched(pagesAt + 8, Bytes({0}))},
      {"kind 6", patched(pagesAt + 8, Bytes({6}))},
      {"style bit 16", patched(pagesAt + 13, Bytes({0x10}))},
      {"font size 0", patched(pagesAt + 9, Bytes({0, 0, 0, 0}))},
      {"a trailing byte", good + "x"},
  };
  for (const TCase& c : cases) EXPECT_THROW(LoadSnapshot(c.Bytes), ESnapshotError) << c.What;
  // The unpatched bytes load, so the refusals above come from the patches.
  EXPECT_NO_THROW(LoadSnapshot(good));

  // Every cut of a good file is refused, and so is a flipped byte unless
  // what it loads saves back to exactly those bytes.
  for (std::size_t length = 0; length < good.size(); ++length)
    EXPECT_THROW(LoadSnapshot(std::string_view(good).substr(0, length)), ESnapshotError) << length;
  // The fixed seed repeats the same changes on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = good;
    bytes[position(rng)] = static_cast<char>(value(rng));
    try {
      // The drawn value may equal the byte already there, and then the good file must simply
      // round-trip. Only ESnapshotError counts as a refusal; another exception type escapes the
      // catch and fails the test.
      EXPECT_EQ(SaveSnapshot(LoadSnapshot(bytes)), bytes);
    } catch (const ESnapshotError&) {}
  }
}

TEST(ReportSnapshot, DocumentsOutsideTheLimitsAreNotSaved) {
  TReportDocument document = TwoPages();
  document.Pages[0].Commands[0].Style = 0x20;
  EXPECT_THROW(SaveSnapshot(document), ESnapshotError);
  // Starts again from a good document, so the second refusal is due to the coordinate one unit
  // past the limit and not to the style bit.
  document = TwoPages();
  document.Pages[1].Commands[0].X2 = MaxPageUnits + 1;
  EXPECT_THROW(SaveSnapshot(document), ESnapshotError);
}

}  // namespace
}  // namespace cartavelo::report
