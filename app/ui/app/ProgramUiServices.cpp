/*
 * Finds help pages on disk and opens them, and reports the default printer. A help request arrives
 * through the ShowHelp callback, is turned into a path by HelpPagePath and goes to OpenPage when
 * that is set, else to the desktop. Both failures end in a warning to the user.
 */
#include "app/ui/app/ProgramUiServices.h"

#include <QDesktopServices>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QUrl>
#include <filesystem>

#include "app/data/ProgramFiles.h"

namespace cartavelo {

std::optional<std::string> HelpPagePath(std::int32_t helpContext, const std::string& programFolder) {
  // Context 42 looks for "help/42.html".
  const std::string name = helpContext == 0 ? "index" : std::to_string(helpContext);
  const std::string page = FindProgramFile("help/" + name + ".html", programFolder);
  if (!std::filesystem::is_regular_file(page)) return std::nullopt;
  return page;
}

TProgramUiServices::TProgramUiServices() : HelpFolder(ProgramFolder()) {
  // The callback holds this object's address, so it must not be called after the object is gone.
  ShowHelp = [this](std::int32_t helpContext) { ShowHelpPage(helpContext); };
}

void TProgramUiServices::ShowHelpPage(std::int32_t helpContext) {
  const std::optional<std::string> page = HelpPagePath(helpContext, HelpFolder);
  if (!page) {
    // The busy cursor is taken off first, since the message waits for the user.
    SetBusyCursor(false);
    ShowOkMessage(*this, "Help page missing",
                  "The help page for this window (help/" + std::to_string(helpContext) +
                      ".html) is not installed beside Cartavelo.",
                  mkWarning);
    return;
  }
  const bool opened =
      OpenPage ? OpenPage(*page) : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*page)));
  if (!opened) {
    SetBusyCursor(false);
    ShowOkMessage(*this, "Help unavailable",
                  "No program to show the help page " + *page + " was found on this computer.", mkWarning);
  }
}

TPrinterFacts TProgramUiServices::PrinterFacts() {
  TPrinterFacts facts;
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  // Without a default printer the facts go back with their initial values.
  if (printer.isNull()) return facts;
  facts.Missing = false;
  facts.Name = printer.printerName().toStdString();
  // The page size is tested first, so a QPrinter is made only for a printer that reports a valid
  // default size.
  facts.Landscape =
      printer.defaultPageSize().isValid() && QPrinter(printer).pageLayout().orientation() == QPageLayout::Landscape;
  return facts;
}

}  // namespace cartavelo
