// The Qt renderers: a two-page snapshot becomes a two-page PDF of the right
// size, a printer prints the selected pages, a picture shows the ink, and
// Qt's metrics measure what they are asked.
#include "platform/report/print/QtPrint.h"
#include "platform/report/qt/QtReport.h"

#include <gtest/gtest.h>

#include <QPrinter>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "platform/report/HeapTuning.h"
#include "platform/report/ReportSnapshot.h"
#include "platform/report/ReportWriter.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo::report {
namespace {

using brisel::testing_support::PdfText;
using brisel::testing_support::TTempFolder;

TReportDocument Report(TOrientation orientation, int pages) {
  TFixedFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.SetOrientation(orientation);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.NewPage();
    writer.SetFont("Times New Roman", 24);
    writer.PrintLn("Page " + std::to_string(page));
    writer.MoveTo(0.5, 2);
    writer.LineTo(4, 2);
  }
  return writer.EndDoc();
}

struct TPdfFacts {
  int Pages = 0;
  std::vector<std::string> MediaBoxes;
};

// Counts the page objects and reads their media boxes: Qt writes the PDF
// uncompressed at the object level, so the dictionaries are plain text.
TPdfFacts ReadPdf(const std::string& path) {
  std::string pdf = brisel::testing_support::ReadFileText(path);
  TPdfFacts facts;
  auto skipBlanks = [&](std::size_t at) {
    while (at < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[at]))) ++at;
    return at;
  };
  for (std::size_t at = pdf.find("/Type"); at != std::string::npos; at = pdf.find("/Type", at + 1)) {
    std::size_t value = skipBlanks(at + 5);
    if (pdf.compare(value, 5, "/Page") == 0 && value + 5 < pdf.size() && pdf[value + 5] != 's') ++facts.Pages;
  }
  for (std::size_t at = pdf.find("/MediaBox"); at != std::string::npos; at = pdf.find("/MediaBox", at + 1)) {
    std::size_t open = pdf.find('[', at), close = pdf.find(']', at);
    if (open == std::string::npos || close == std::string::npos) break;
    std::string numbers;
    for (std::size_t i = open + 1; i < close; ++i) {
      bool blank = std::isspace(static_cast<unsigned char>(pdf[i]));
      if (!blank)
        numbers += pdf[i];
      else if (!numbers.empty() && numbers.back() != ' ')
        numbers += ' ';
    }
    if (!numbers.empty() && numbers.back() == ' ') numbers.pop_back();
    facts.MediaBoxes.push_back(numbers);
  }
  return facts;
}

TEST(QtReport, TwoPageSnapshotBecomesATwoPagePdfOfItsPageSize) {
  TTempFolder folder;
  struct TCase {
    TOrientation Orientation;
    std::vector<double> MediaBox;  // points
  } cases[] = {{TOrientation::Portrait, {0, 0, 612, 792}}, {TOrientation::Landscape, {0, 0, 792, 612}}};
  for (const TCase& c : cases) {
    SaveSnapshotFile(Report(c.Orientation, 2), folder / "report.ndr");
    SavePdf(LoadSnapshotFile(folder / "report.ndr"), folder / "report.pdf");
    TPdfFacts facts = ReadPdf(folder / "report.pdf");
    EXPECT_EQ(facts.Pages, 2);
    ASSERT_FALSE(facts.MediaBoxes.empty());
    for (const std::string& mediaBox : facts.MediaBoxes) {
      std::istringstream numbers(mediaBox);
      std::vector<double> box{std::istream_iterator<double>(numbers), std::istream_iterator<double>()};
      EXPECT_EQ(box, c.MediaBox) << mediaBox;
    }
  }
  EXPECT_THROW(SavePdf(Report(TOrientation::Portrait, 1), folder / "missing/report.pdf"), std::runtime_error);
}

// Qt compresses every page through large buffers; a process that writes a
// PDF without having tuned its heap at start would hand them back to the
// system and fault them in again for each page.
TEST(QtReport, APdfIsWrittenOnAHeapTunedForItsPageBuffers) {
  TTempFolder folder;
  SavePdf(Report(TOrientation::Portrait, 2), folder / "report.pdf");
  EXPECT_EQ(ReadPdf(folder / "report.pdf").Pages, 2);
  EXPECT_TRUE(HeapTunedForLargeDocuments());
}

// Times New Roman (or what stands for it) has no Japanese: the title's
// characters were left out of the PDF while the other renderers kept them.
TEST(QtReport, TextTheFontLacksIsDrawnInAFontThatHasIt) {
  TTempFolder folder;
  TQtFontMetrics metrics;
  TReportWriter writer(metrics);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  writer.SetFont("Times New Roman", 12);
  writer.PrintLn("Folder: \u65e5\u672c\u8a9e\u306e\u66f8\u985e 2026");
  writer.PrintLn("\ud55c\uad6d\uc5b4 \u4e2d\u6587 Caf\u00e9");
  SavePdf(writer.EndDoc(), folder / "folder.pdf");
  const std::string text = PdfText(folder / "folder.pdf");
  EXPECT_NE(text.find("Folder: \u65e5\u672c\u8a9e\u306e\u66f8\u985e 2026"), std::string::npos) << text;
  EXPECT_NE(text.find("\ud55c\uad6d\uc5b4 \u4e2d\u6587 Caf\u00e9"), std::string::npos) << text;
}

TEST(QtReport, PrinterPrintsTheSelectedPages) {
  TTempFolder folder;
  struct TCase {
    TPageRange Range;
    int Pages;
  } cases[] = {{{1, 9999, ""}, 3}, {{2, 2, ""}, 1}, {{1, 9999, "1,3"}, 2}};
  for (const TCase& c : cases) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string path = folder / "printed.pdf";
    printer.setOutputFileName(QString::fromStdString(path));
    ASSERT_EQ(PrintDocument(Report(TOrientation::Portrait, 3), printer, c.Range).Outcome, TPrintOutcome::Printed);
    EXPECT_EQ(ReadPdf(path).Pages, c.Pages) << c.Range.Selection;
  }
}

TEST(QtReport, APrinterThatCannotStartOrWriteFailsWithTheReason) {
  TTempFolder folder;
  const std::string unwritable = folder / "no such folder/printed.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(unwritable));
  TPrintSettings settings;
  settings.OutputFile = unwritable;
  const TPrintResult results[] = {PrintDocument(Report(TOrientation::Portrait, 2), printer, {}),
                                  PrintDocument(Report(TOrientation::Portrait, 2), settings)};
  for (const TPrintResult& result : results) {
    EXPECT_EQ(result.Outcome, TPrintOutcome::Failed);
    EXPECT_EQ(result.Reason, "The file \"" + unwritable + "\" could not be written.");
  }
}

TEST(QtReport, CopiesThePrinterCannotMakeBecomePagesOfTheJob) {
  TTempFolder folder;
  struct TCase {
    int Copies;
    bool Collate;
    TPageRange Range;
    int Pages;
  } cases[] = {{1, false, {1, 9999, ""}, 3}, {2, true, {1, 9999, ""}, 6}, {3, false, {2, 3, ""}, 6}};
  for (const TCase& c : cases) {
    TPrintSettings settings;
    settings.OutputFile = folder / "copies.pdf";
    settings.Copies = c.Copies;
    settings.Collate = c.Collate;
    settings.Range = c.Range;
    ASSERT_EQ(PrintDocument(Report(TOrientation::Portrait, 3), settings).Outcome, TPrintOutcome::Printed);
    EXPECT_EQ(ReadPdf(settings.OutputFile).Pages, c.Pages) << c.Copies;
  }
}

TEST(QtReport, PictureShowsInkWhereThePageHasIt) {
  TReportDocument document = Report(TOrientation::Portrait, 1);
  QImage image = RenderPageImage(document, 0, 50);
  ASSERT_EQ(image.width(), 425);
  ASSERT_EQ(image.height(), 550);
  // The line from (0.5, 2) to (4, 2) inches: pixels (25..200, 100).
  EXPECT_LT(qGray(image.pixel(100, 100)), 128);
  EXPECT_EQ(image.pixel(100, 300), qRgb(255, 255, 255));
  bool ink = false;
  for (int y = 25; y < 60 && !ink; ++y)
    for (int x = 25; x < 150 && !ink; ++x) ink = qGray(image.pixel(x, y)) < 128;
  EXPECT_TRUE(ink) << "no text where \"Page 1\" is";
}

// A page drawn in the order a report writes it: text between lines keeps
// its black pen while the lines keep the page's pen, and a font used again
// after another one is that font again.
TEST(QtReport, PictureKeepsEachCommandsPenAndFont) {
  auto command = [](TCommandKind kind, double x1, double y1, double x2 = 0, double y2 = 0) {
    TReportCommand c;
    c.Kind = kind;
    c.X1 = ToUnits(x1), c.Y1 = ToUnits(y1), c.X2 = ToUnits(x2), c.Y2 = ToUnits(y2);
    return c;
  };
  auto pen = [](std::uint32_t rgb, double inches) {
    TReportCommand c;
    c.Kind = TCommandKind::Pen;
    c.Color = rgb;
    c.Size = ToUnits(inches);
    return c;
  };
  auto font = [](double points) {
    TReportCommand c;
    c.Kind = TCommandKind::Font;
    c.Text = "Times New Roman";
    c.Size = static_cast<std::int32_t>(points * 100);
    return c;
  };
  auto text = [&](double x, double baseline) {
    TReportCommand c = command(TCommandKind::Text, x, baseline);
    c.Text = "MMMM";
    return c;
  };
  TReportDocument document;
  document.PageWidth = ToUnits(8.5);
  document.PageHeight = ToUnits(11);
  document.Pages.push_back({{pen(0xFF0000, 0.04), command(TCommandKind::Line, 0.5, 1, 8, 1), font(36), text(0.5, 2),
                             command(TCommandKind::Line, 0.5, 3, 8, 3), font(8), text(0.5, 4), font(36), text(0.5, 5),
                             pen(0x0000FF, 0.04), command(TCommandKind::Rect, 0.5, 6, 8, 7), text(0.5, 8)}});
  const QImage image = RenderPageImage(document, 0, 50);
  auto isRed = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; };
  auto isBlue = [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 80 && qGreen(p) < 80; };
  // The ink of the text whose baseline is at y inches: its height in
  // pixels, and whether any of it is coloured.
  struct TInk {
    int Height = 0;
    bool Coloured = false;
  };
  auto inkAbove = [&](double y) {
    TInk ink;
    const int baseline = static_cast<int>(y * 50);
    for (int row = baseline - 40; row <= baseline; ++row)
      for (int x = 25; x < 150; ++x) {
        const QRgb p = image.pixel(x, row);
        if (qGray(p) >= 128) continue;
        ink.Height = std::max(ink.Height, baseline - row + 1);
        ink.Coloured = ink.Coloured || std::abs(qRed(p) - qBlue(p)) > 60;
      }
    return ink;
  };
  EXPECT_TRUE(isRed(image.pixel(200, 50)));
  EXPECT_TRUE(isRed(image.pixel(200, 150))) << "the line after the text lost the page's pen";
  EXPECT_TRUE(isBlue(image.pixel(200, 300))) << "the box lost the new pen";
  const TInk big = inkAbove(2), small = inkAbove(4), bigAgain = inkAbove(5), last = inkAbove(8);
  for (const TInk& ink : {big, small, bigAgain, last}) EXPECT_FALSE(ink.Coloured) << "text drawn with the line's pen";
  EXPECT_GT(big.Height, 2 * small.Height);
  EXPECT_EQ(bigAgain.Height, big.Height);
  EXPECT_EQ(last.Height, big.Height);
}

TEST(QtReport, QtMetricsGrowWithTextAndSize) {
  TQtFontMetrics metrics;
  TReportFont font{"Times New Roman", 10};
  double one = metrics.TextWidth(font, "M");
  EXPECT_GT(one, 0.0);
  EXPECT_NEAR(metrics.TextWidth(font, "MMMM"), 4 * one, 0.02);
  TReportFont big = font;
  big.Size = 20;
  EXPECT_NEAR(metrics.TextWidth(big, "MMMM"), 2 * metrics.TextWidth(font, "MMMM"), 0.05);
  EXPECT_GT(metrics.LineHeight(font), metrics.Ascent(font));
  EXPECT_NEAR(metrics.LineHeight(font), 10.0 / 72 * 1.15, 0.05);
}

// The metrics keep what they measured: a text measured again, in the middle
// of many others (more than a font keeps) and of other fonts and styles,
// has the width a fresh measure gives it, in its own font and style.
TEST(QtReport, QtMetricsMeasureATextAgainAsTheFirstTime) {
  const TReportFont fonts[] = {{"Times New Roman", 10}, {"Times New Roman", 12}, {"Arial", 10}};
  TReportFont bold = fonts[0];
  bold.Bold = true;
  const std::vector<std::string> texts = {"Invoices", "Personnel Files", "2024", "Box 1017", "W"};
  const auto fresh = [](const TReportFont& font, const std::string& text) {
    return TQtFontMetrics().TextWidth(font, text);
  };
  TQtFontMetrics metrics;
  for (int round = 0; round < 3; ++round) {
    for (const TReportFont& font : {fonts[0], fonts[1], fonts[2], bold})
      for (const std::string& text : texts) {
        SCOPED_TRACE(font.Name + " " + std::to_string(font.Size) + " " + text);
        EXPECT_EQ(metrics.TextWidth(font, text), fresh(font, text));
      }
    for (int i = 0; i < 20'000; ++i) metrics.TextWidth(fonts[round % 3], "Folder " + std::to_string(i));
  }
  EXPECT_NE(metrics.TextWidth(bold, "Invoices"), metrics.TextWidth(fonts[0], "Invoices"));
}

}  // namespace
}  // namespace cartavelo::report
