// Printing report documents on the machine's printers through Qt Print
// Support, and asking which printers there are. Kept apart from the PDF and
// picture renderers so that what only makes files does not link Qt's
// printing (and through it Qt Widgets).
//
//   TPrintSettings settings;               // from the setup dialog
//   TPrintResult result = PrintDocument(document, settings);
//
// Main thread only (Qt's fonts and printers).
#pragma once

#include <string>
#include <vector>

#include "platform/report/PrintChoice.h"
#include "platform/report/ReportTypes.h"

class QPrinter;

namespace cartavelo::report {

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
