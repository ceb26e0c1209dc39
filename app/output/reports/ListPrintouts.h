// The list printouts: every list window prints the rows of its grid under
// the page title of its report key. Nine lists print fixed columns; the
// folder search result and the storage box list print the columns of the
// window's header as the user sized them, each cell cut to its column; the
// label-name import prints its duplicate names. The texts are printed as the
// grid's model holds them (raw: an "&" is an "&").
//
//   TListPrintout printout;              // the window's rows and header
//   TReportGen generator(metrics);
//   generator.SetReportKey("BoxLocationList");
//   SetListPrintout(generator, printout);
//   generator.Print(windows, settings);
//
// The generator borrows the printout: it must outlive the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/output/reports/ReportLayout.h"

namespace cartavelo {

class TReportGen;

// What a list window hands its printout.
struct TListPrintout {
  // The grid's rows, cell texts in the grid's column order. The duplicate
  // list ("RejectList") prints the first cell of each row.
  std::vector<std::vector<std::string>> Rows;
  // Each row's pick mark; a row without one counts as not picked.
  std::vector<bool> Picked;
  // The window is in multi-row pick mode: only picked rows print.
  bool PickedOnly = false;
  // The header's sections in order (text and width in pixels) and the
  // header's width in pixels: the columns of "SearchList" and
  // "StorageBoxList".
  struct TSection {
    std::string Text;
    std::int32_t Width = 0;
  };
  std::vector<TSection> Sections;
  std::int32_t HeaderWidth = 0;
  // The printer the job starts on; empty: the default printer.
  std::string PrinterName;
};

// The keys this unit prints.
bool IsListPrintoutKey(std::string_view key);

// Sets the generator's header and body routines for its key (set first).
void SetListPrintout(TReportGen& generator, const TListPrintout& printout);

// The stops of a header-control list: the first at 0.5; each section's
// width is its share of the header times totalWidth (single precision), and
// the next stop starts 0.05 after the previous one ends. A header without
// width gives no stops.
std::vector<TReportStop> HeaderStops(const std::vector<TListPrintout::TSection>& sections, std::int32_t headerWidth,
                                     double totalWidth);

}  // namespace cartavelo
