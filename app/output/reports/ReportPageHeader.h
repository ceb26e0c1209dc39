// The page header every report page begins with: the date on the left, the
// organisation in the middle, the page number on the right, and the
// report's title centred below, in Times New Roman.
//
//   writer.OnPrintHeader = [&](TReportWriter& w) { PrintReportPageHeader(w, "Box List", false, info); };
#pragma once

#include <string>

#include "engine/components/BriselTypes.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo {

struct TPageHeaderInfo {
  std::string DateText;      // today in the program's date format
  std::string Organisation;  // empty leaves the middle of the first line empty
};

struct TApplicationState;

// The header's texts for a run: today written in the program's date format.
TPageHeaderInfo PageHeaderInfo(const TApplicationState& state, brisel::TDateTime today, std::string organisation);

void PrintReportPageHeader(report::TReportWriter& writer, const std::string& title, bool landscape,
                           const TPageHeaderInfo& info);

}  // namespace cartavelo
