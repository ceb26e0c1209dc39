// The report layer on Qt: measuring text with the fonts a page is drawn
// with, drawing pages with QPainter, and the renderers that need it: PDF
// (QPdfWriter), printers (QPrinter) and pictures (QImage). The printers of
// the machine are asked for here too.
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
#include "platform/report/PrintChoice.h"
#include "platform/report/ReportTypes.h"

class QPainter;
class QPrinter;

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

// Prints the pages the range selects on a printer set up by the caller
// (name, copies, collation, duplex), each page at the document's size; a
// printer that cannot make copies itself gets them as pages of the job.
// Failed, with the reason, when the printer would not start, broke off or
// could not write its output file. An empty selection prints nothing and
// answers Printed.
TPrintResult PrintDocument(const TReportDocument& document, QPrinter& printer, const TPageRange& range);

// Prints on the printer the settings name (or into their output file) with
// their copies, collation and duplex.
TPrintResult PrintDocument(const TReportDocument& document, const TPrintSettings& settings);

// The printers of the machine and its default one ("" when there is none).
std::vector<std::string> InstalledPrinters();
std::string DefaultPrinterName();
// The installed printer a saved name chooses (ChoosePrinter): that exact
// printer, else the default one, else "".
std::string ChooseInstalledPrinter(const std::string& savedName);

}  // namespace cartavelo::report
