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

// The texts of the reference rows a run prints again and again (periods,
// document types, label names, locations), read once per run by their ID:
// each read is a query of the records layer.
class TReportNames {
 public:
  template <class TRead>
  const std::string& Period(std::int32_t id, TRead read) {
    return Get(Periods, id, read);
  }
  template <class TRead>
  const std::string& DocType(std::int32_t id, TRead read) {
    return Get(DocTypes, id, read);
  }
  template <class TRead>
  const std::string& Label(std::int32_t id, TRead read) {
    return Get(Labels, id, read);
  }
  template <class TRead>
  const std::string& Location(std::int32_t id, TRead read) {
    return Get(Locations, id, read);
  }

 private:
  template <class TRead>
  static const std::string& Get(std::map<std::int32_t, std::string>& names, std::int32_t id, TRead read) {
    auto it = names.find(id);
    if (it == names.end()) it = names.emplace(id, read()).first;
    return it->second;
  }
  std::map<std::int32_t, std::string> Periods, DocTypes, Labels, Locations;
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
