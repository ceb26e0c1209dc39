// The report layer on Qt: measuring text with the fonts a page is drawn
// with, drawing pages with QPainter, and the renderers that need it: PDF
// (QPdfWriter) and pictures (QImage). It needs Qt GUI only: printers are
// the print library's (platform/report/print).
//
//   TQtFontMetrics metrics;                 // the writer lays out with it
//   SavePdf(document, "/tmp/report.pdf");
//   QImage page = RenderPageImage(document, 0, 96);
//
// A page is drawn in the document's units (LogicalDpi to the inch) on a
// painter scaled to the device; fonts are sized in those units, so text
// keeps its width at every resolution. Main thread only (Qt's fonts).
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/FontMetrics.h"
#include "platform/report/ReportTypes.h"

class QPainter;

namespace cartavelo::report {

// Keeps the metrics of the fonts it was asked about: a report asks about a
// handful of fonts many thousand times.
class TQtFontMetrics : public TFontMetrics {
 public:
  TQtFontMetrics();
  ~TQtFontMetrics() override;
  double TextWidth(const TReportFont& font, std::string_view text) const override;
  double Ascent(const TReportFont& font) const override;
  double LineHeight(const TReportFont& font) const override;

 private:
  struct TCache;
  std::unique_ptr<TCache> Cache;
};

// Draws one page on a painter whose coordinates are the document's units.
void PaintPage(QPainter& painter, const TReportPage& page);

// The page as a picture of dpi dots to the inch on white.
QImage RenderPageImage(const TReportDocument& document, std::size_t pageIndex, double dpi);

// Whom the PDF names as its maker.
struct TPdfInfo {
  std::string Creator = "Quillan Duziderov";
};

// Raises std::runtime_error when the file cannot be written.
void SavePdf(const TReportDocument& document, const std::string& path, const TPdfInfo& info = {});

// A PDF written a page at a time, for a report whose pages are handed over
// as they are laid out (TReportWriter::OnPageDone) and never held together.
// The pages go into a file beside path, which Finish puts in path's place:
// a writer dropped unfinished (a cancelled or failed run) removes it and
// leaves what path held. The constructor and Finish raise
// std::runtime_error when the file cannot be written.
class TPdfPageWriter {
 public:
  // shape gives the page size and the title; its pages are not written.
  TPdfPageWriter(const TReportDocument& shape, const std::string& path, const TPdfInfo& info = {});
  ~TPdfPageWriter();
  TPdfPageWriter(const TPdfPageWriter&) = delete;
  TPdfPageWriter& operator=(const TPdfPageWriter&) = delete;
  void Add(const TReportPage& page);
  void Finish();

 private:
  struct TState;
  std::unique_ptr<TState> State;
};

}  // namespace cartavelo::report
