// The report keys, one row each: what a key prints is read from its row
// (the page title, the page, the list's columns or the record report's
// routines), so that no step along a report's path tests the key itself and
// a new report is a new row.
//
//   const TReportKeyInfo* kind = FindReportKey("StorageBoxContents");
//   if (kind && kind->Family == TReportFamily::Record) ...   // kind->Record->Body
//
// The rows are constant and live as long as the program.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/output/reports/ReportLayout.h"

namespace cartavelo {

namespace report {
class TReportWriter;
}
struct TReportRun;

// Which unit lays the pages out: the label sheets, a list printout
// (ListPrintouts.h) or a report over the records (Reports.h).
enum class TReportFamily : std::uint8_t { Labels, List, Record };

// A record report's routines: its header, run at the top of every page
// below the page title, its body, and (when set) what runs once before the
// first page.
struct TRecordRoutines {
  void (*Header)(report::TReportWriter&, const TReportRun&);
  void (*Body)(report::TReportWriter&, const TReportRun&);
  void (*BeforePrint)(const TReportRun&) = nullptr;
};

struct TReportKeyInfo {
  std::string_view Key{};
  // The page title; none for label keys.
  std::string_view Title{};
  TReportFamily Family{};
  bool Landscape = false;
  // The title by the file folders report's grouping, where it has its own.
  std::vector<std::pair<std::string_view, std::string_view>> GroupTitles = {};
  // In new-page mode the first subtitle is the first selected item's text.
  bool FirstItemSubtitle = false;

  // Lists: the fixed columns and their headings, or (HeaderColumns) the
  // columns of the window's header spread over ColumnsWidth inches.
  std::vector<TReportStop> Stops = {};
  std::vector<std::string_view> Headings = {};
  bool HeaderColumns = false;
  double ColumnsWidth = 0;
  double BodyBottom = ReportBodyBottom;
  // Only the picked rows print when the window is in multi-row pick mode.
  bool PickFilter = true;

  // Record reports (set for them only).
  const TRecordRoutines* Record = nullptr;
};

// The key's row, compared in full and with case; nullptr for a key of no
// row, which prints pages with no header and no body.
const TReportKeyInfo* FindReportKey(std::string_view key);
bool IsLabelKey(std::string_view key);

}  // namespace cartavelo
