// What the report units share among themselves (not for callers: see
// Reports.h): one run's generator, data context and selection.
#pragma once

#include <memory>

#include "app/output/reports/Reports.h"

namespace cartavelo {

struct TReportRun {
  TReportGen& Generator;
  const TDataContext Context;
  const TReportSelection& Selection;
};

void SetBoxReport(TReportGen& generator, std::shared_ptr<const TReportRun> run);
void SetFolderReport(TReportGen& generator, std::shared_ptr<const TReportRun> run);

}  // namespace cartavelo
