// What the report units share among themselves (not for callers: see
// Reports.h): one run's generator, data context and selection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/output/reports/ReportKinds.h"
#include "app/output/reports/Reports.h"

namespace cartavelo {

// The texts of one kind of reference row a run prints again and again,
// read once per run by their ID: each read is a query of the records layer.
class TReportNameCache {
 public:
  template <class TRead>
  const std::string& operator()(std::int32_t id, TRead read) {
    auto it = Names.find(id);
    if (it == Names.end()) it = Names.emplace(id, read()).first;
    return it->second;
  }

 private:
  std::map<std::int32_t, std::string> Names;
};

// Periods, document types, label names and locations.
struct TReportNames {
  TReportNameCache Period, DocType, Label, Location;
};

struct TReportRun {
  TReportGen& Generator;
  const TDataContext Context;
  const TReportSelection& Selection;
  mutable TReportNames Names;
};

// The routines of each record report, which its row names (ReportKinds.cpp).
extern const TRecordRoutines BoxContentsReport, BoxDestroyReport, BoxLocationReport, BoxHistoryReport;
extern const TRecordRoutines FileFoldersReport, LabelNamesReport, FolderContentsReport;

}  // namespace cartavelo
