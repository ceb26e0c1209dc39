#include "platform/report/print/QtPrint.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

#include "platform/report/qt/QtReport.h"

namespace cartavelo::report {

namespace {

// Why a job on printer failed, for the user: a printer into a file could not
// write it, another would not start or broke off.
std::string PrintFailure(const QPrinter& printer, bool started) {
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
    return "The file \"" + printer.outputFileName().toStdString() + "\" could not be written.";
  const std::string name = printer.printerName().isEmpty() ? "" : " \"" + printer.printerName().toStdString() + "\"";
  return "The printer" + name + (started ? " reported an error." : " would not start.");
}

}  // namespace

TPrintResult PrintDocument(const TReportDocument& document, QPrinter& printer, const TPageRange& range) {
  std::vector<std::int32_t> pages = SelectedPages(range, static_cast<std::int32_t>(document.Pages.size()));
  if (pages.empty()) return {};
  // A printer that cannot make copies itself gets them as pages of one job:
  // the whole run again when collated, each page again otherwise.
  const int copies = printer.copyCount();
  if (copies > 1 && !printer.supportsMultipleCopies()) {
    std::vector<std::int32_t> repeated;
    if (printer.collateCopies()) {
      for (int i = 0; i < copies; ++i) repeated.insert(repeated.end(), pages.begin(), pages.end());
    } else {
      for (std::int32_t page : pages) repeated.insert(repeated.end(), static_cast<std::size_t>(copies), page);
    }
    pages = std::move(repeated);
    printer.setCopyCount(1);
  }
  printer.setFullPage(true);
  // A landscape document's size is the page as it lies: the printer is
  // given the paper upright and told to turn it.
  const bool landscape = document.Orientation == TOrientation::Landscape;
  QSizeF paper(ToInches(document.PageWidth), ToInches(document.PageHeight));
  if (landscape) paper.transpose();
  printer.setPageLayout(QPageLayout(QPageSize(paper, QPageSize::Inch, QString(), QPageSize::ExactMatch),
                                    landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&printer)) return TPrintResult::Failure(PrintFailure(printer, false));
  const double scale = static_cast<double>(printer.resolution()) / LogicalDpi;
  bool first = true;
  for (std::int32_t page : pages) {
    if (!first && !printer.newPage()) break;
    first = false;
    painter.save();
    painter.scale(scale, scale);
    PaintPage(painter, document.Pages[static_cast<std::size_t>(page - 1)]);
    painter.restore();
  }
  // A file that could not be finished, or a printer that broke off, leaves
  // the printer in its error state.
  if (!painter.end() || printer.printerState() == QPrinter::Error)
    return TPrintResult::Failure(PrintFailure(printer, true));
  return {};
}

TPrintResult PrintDocument(const TReportDocument& document, const TPrintSettings& settings) {
  QPrinter printer(QPrinter::HighResolution);
  if (!settings.OutputFile.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(settings.OutputFile));
  } else if (!settings.PrinterName.empty()) {
    printer.setPrinterName(QString::fromStdString(settings.PrinterName));
  }
  printer.setDocName(QString::fromStdString(document.Title));
  printer.setCopyCount(std::max(1, settings.Copies));
  printer.setCollateCopies(settings.Collate);
  printer.setDuplex(settings.Duplex ? QPrinter::DuplexAuto : QPrinter::DuplexNone);
  return PrintDocument(document, printer, settings.Range);
}

std::vector<std::string> InstalledPrinters() {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdString());
  return names;
}

std::string DefaultPrinterName() { return QPrinterInfo::defaultPrinterName().toStdString(); }

std::string ChooseInstalledPrinter(const std::string& savedName) {
  return ChoosePrinter(InstalledPrinters(), DefaultPrinterName(), savedName);
}

}  // namespace cartavelo::report
