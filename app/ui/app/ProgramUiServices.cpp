#include "app/ui/app/ProgramUiServices.h"

#include <QDesktopServices>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QUrl>
#include <filesystem>

#include "app/data/ProgramFiles.h"

namespace cartavelo {

std::string HelpPagePath(std::int32_t helpContext, const std::string& programFolder) {
  const std::string page = FindProgramFile("help/" + std::to_string(helpContext) + ".html", programFolder);
  if (std::filesystem::exists(page)) return page;
  return FindProgramFile("help/index.html", programFolder);
}

TProgramUiServices::TProgramUiServices() {
  ShowHelp = [](std::int32_t helpContext) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(HelpPagePath(helpContext, ProgramFolder()))));
  };
}

TPrinterFacts TProgramUiServices::PrinterFacts() {
  TPrinterFacts facts;
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  if (printer.isNull()) return facts;
  facts.Missing = false;
  facts.Name = printer.printerName().toStdString();
  facts.Landscape =
      printer.defaultPageSize().isValid() && QPrinter(printer).pageLayout().orientation() == QPageLayout::Landscape;
  return facts;
}

}  // namespace cartavelo
