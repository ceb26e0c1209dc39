// Texts drawn from the glyphs kept of their first shaping come out as
// QPainter::drawText draws them: the same pixels in a picture, the same
// words at the same places in a PDF (fallback fonts for scripts the font
// lacks, right-to-left runs and kerned pairs included); and what is kept
// stays within its bounds.
#include "platform/report/qt/ShapedTexts.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <regex>

#include "platform/report/ReportTypes.h"
#include "platform/report/qt/QtReport.h"
#include "tests/support/TempFolder.h"

namespace cartavelo::report {
namespace {

using brisel::testing_support::TTempFolder;

struct TFontCase {
  const char* Name;
  double Points;
  std::uint8_t Style;
};
const TFontCase Fonts[] = {
    {"Times New Roman", 10, 0}, {"Times New Roman", 12, fsBold | fsItalic}, {"Arial", 9, fsUnderline}};

const char* const Texts[] = {
    "Invoices",
    "AVATAR WAVE To Ty",                                  // kerned pairs
    "Folder: \u65e5\u672c\u8a9e\u306e\u66f8\u985e 2026",  // a script Times lacks
    "\ud55c\uad6d\uc5b4 \u4e2d\u6587 Caf\u00e9",
    "\u05e9\u05dc\u05d5\u05dd 123 abc",  // right to left among left to right
    "Tab\there",                         // drawn by drawText
    "Box 1017 \u2013 Personnel Files",
};

// Each text on its own baseline, 0.25 inch apart, in units.
QPointF Baseline(std::size_t row) { return QPointF(250, 400 + 250 * static_cast<double>(row)); }

// Pixels of the texts in every font, drawn by draw(painter, font, baseline,
// text) on a painter in document units scaled to dpi, as pictures are.
template <typename TDraw>
QImage Picture(TShapedTexts& texts, double dpi, TDraw draw) {
  QImage image(static_cast<int>(8.5 * dpi), static_cast<int>(6 * dpi), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.scale(dpi / LogicalDpi, dpi / LogicalDpi);
  std::size_t row = 0;
  for (const TFontCase& f : Fonts) {
    const std::size_t font = texts.FontFor(f.Name, f.Points, f.Style);
    painter.setFont(texts.Font(font));
    for (const char* text : Texts) draw(painter, font, Baseline(row++), text);
  }
  return image;
}

TEST(ShapedTexts, APictureDrawnFromKeptGlyphsIsTheOneDrawTextDraws) {
  for (const double dpi : {96.0, 150.0, 300.0}) {
    SCOPED_TRACE(dpi);
    TShapedTexts texts;
    const QImage fresh = Picture(texts, dpi, [&](QPainter& painter, std::size_t, QPointF at, const char* text) {
      painter.drawText(at, QString::fromUtf8(text));
    });
    // A text is kept the second time it comes: the first two pictures draw
    // every text twice, elsewhere, the third from what was kept.
    TShapedTexts kept;
    const auto elsewhere = [&](QPainter& painter, std::size_t font, QPointF at, const char* text) {
      kept.Draw(painter, font, at + QPointF(1234, 57), text);
    };
    const QImage first = Picture(kept, dpi, elsewhere);
    EXPECT_EQ(kept.Size(), 0u);
    const QImage second = Picture(kept, dpi, elsewhere);
    EXPECT_TRUE(second == first) << "a text shaped to be kept drawn otherwise than drawText draws it";
    EXPECT_GT(kept.Size(), 0u);
    const QImage again = Picture(kept, dpi, [&](QPainter& painter, std::size_t font, QPointF at, const char* text) {
      kept.Draw(painter, font, at, text);
    });
    EXPECT_TRUE(again == fresh) << "kept glyphs drawn elsewhere or otherwise than drawText draws them";
    EXPECT_FALSE(first == fresh);
  }
}

// The words pdftotext finds, with their boxes in points, one a line.
std::string PdfWords(const std::string& path) {
  const std::string command = "pdftotext -bbox -enc UTF-8 '" + path + "' - 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(pdftotext did not start)";
  std::string html;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) html.append(buffer, n);
  pclose(pipe);
  std::string words;
  const std::regex word(R"(<(page|word)[^>]*>([^<]*))");
  for (auto at = std::sregex_iterator(html.begin(), html.end(), word); at != std::sregex_iterator(); ++at)
    words += (*at)[0].str() + "\n";
  return words;
}

// The PDF of the same texts drawn by drawText on a PDF writer set up as
// SavePdf sets its own, a page for each font.
void SaveFreshPdf(const TReportDocument& document, const std::string& path) {
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(1200);
  writer.setPageLayout(QPageLayout(QPageSize(QSizeF(8.5, 11), QPageSize::Inch, QString(), QPageSize::ExactMatch),
                                   QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  QPainter painter(&writer);
  TShapedTexts fonts;
  for (std::size_t page = 0; page < document.Pages.size(); ++page) {
    if (page > 0) writer.newPage();
    painter.save();
    painter.scale(1.2, 1.2);
    for (const TReportCommand& c : document.Pages[page].Commands) {
      if (c.Kind == TCommandKind::Font) painter.setFont(fonts.Font(fonts.FontFor(c.Text, c.Size / 100.0, c.Style)));
      if (c.Kind == TCommandKind::Text) painter.drawText(QPointF(c.X1, c.Y1), QString::fromStdString(c.Text));
    }
    painter.restore();
  }
}

TEST(ShapedTexts, APdfDrawnFromKeptGlyphsHasTheWordsWhereDrawTextPutsThem) {
  TTempFolder folder;
  TReportDocument document;
  // Every page draws each text twice: the first page draws it as it comes
  // and then shaped to be kept, the pages after it from what was kept.
  for (const TFontCase& f : Fonts) {
    TReportPage page;
    TReportCommand font;
    font.Kind = TCommandKind::Font;
    font.Text = f.Name;
    font.Size = static_cast<std::int32_t>(f.Points * 100);
    font.Style = f.Style;
    page.Commands.push_back(font);
    for (int copy = 0; copy < 2; ++copy) {
      std::size_t row = 0;
      for (const char* text : Texts) {
        TReportCommand c;
        c.Kind = TCommandKind::Text;
        c.X1 = 500 + 3500 * copy;
        c.Y1 = 1000 + 300 * static_cast<std::int32_t>(row++);
        c.Text = text;
        page.Commands.push_back(c);
      }
    }
    document.Pages.push_back(page);
    document.Pages.push_back(page);
  }
  SavePdf(document, folder / "kept.pdf");
  SaveFreshPdf(document, folder / "fresh.pdf");
  const std::string kept = PdfWords(folder / "kept.pdf"), fresh = PdfWords(folder / "fresh.pdf");
  EXPECT_NE(fresh.find("\u65e5\u672c\u8a9e\u306e\u66f8\u985e"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find(">Caf\u00e9\n"), std::string::npos) << fresh;
  EXPECT_EQ(kept, fresh);
}

TEST(ShapedTexts, WhatIsKeptStaysWithinItsBounds) {
  QImage image(200, 200, QImage::Format_RGB32);
  QPainter painter(&image);
  struct TCase {
    std::size_t Capacity;
    int Texts;
  } cases[] = {{0, 50}, {1, 50}, {64, 1000}, {TShapedTexts::DefaultCapacity, 6000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Capacity);
    TShapedTexts texts(c.Capacity);
    const std::size_t font = texts.FontFor("Times New Roman", 10, 0);
    const std::size_t bold = texts.FontFor("Times New Roman", 10, fsBold);
    EXPECT_EQ(texts.FontFor("Times New Roman", 10, 0), font);
    std::size_t most = 0;
    // Each text comes three times: it is kept the second time, or the third
    // when the texts seen once were forgotten in between.
    for (int i = 0; i < c.Texts; ++i)
      for (int time = 0; time < 3; ++time) {
        texts.Draw(painter, i % 2 ? font : bold, QPointF(10, 100), "Folder " + std::to_string(i));
        most = std::max(most, texts.Size());
        ASSERT_LE(texts.Glyphs(), TShapedTexts::GlyphsKept);
      }
    EXPECT_LE(most, c.Capacity);
    EXPECT_EQ(most, std::min<std::size_t>(c.Capacity, static_cast<std::size_t>(c.Texts)));
    // A text drawn again is drawn from what was kept, not kept twice.
    const std::size_t before = texts.Size();
    texts.Draw(painter, font, QPointF(10, 100), "Folder " + std::to_string(c.Texts - 1));
    EXPECT_EQ(texts.Size(), before);
  }
  // Texts of many glyphs are forgotten by their glyphs before their count.
  TShapedTexts texts;
  const std::size_t font = texts.FontFor("Times New Roman", 10, 0);
  const std::string line(TShapedTexts::GlyphsKept / 64, 'x');
  std::size_t most = 0;
  for (int i = 0; i < 100; ++i)
    for (int time = 0; time < 2; ++time) {
      texts.Draw(painter, font, QPointF(10, 100), std::to_string(i) + line);
      most = std::max(most, texts.Size());
      ASSERT_LE(texts.Glyphs(), TShapedTexts::GlyphsKept);
    }
  EXPECT_EQ(most, TShapedTexts::GlyphsKept / (line.size() + 2));
  // One text of more than a sixteenth of the glyphs is drawn, not kept.
  const std::size_t kept = texts.Size();
  for (int time = 0; time < 2; ++time) texts.Draw(painter, font, QPointF(10, 100), std::string(10'000, 'x'));
  EXPECT_EQ(texts.Size(), kept);
}

}  // namespace
}  // namespace cartavelo::report
