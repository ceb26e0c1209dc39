#include "app/output/reports/Reports.h"

#include <array>

#include "app/data/TStorageBox.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/ReportsInternal.h"

namespace cartavelo {

TReportSelection::TReportSelection() = default;
TReportSelection::~TReportSelection() = default;
TReportSelection::TReportSelection(TReportSelection&&) noexcept = default;
TReportSelection& TReportSelection::operator=(TReportSelection&&) noexcept = default;

bool IsRecordReportKey(std::string_view key) {
  static constexpr std::array<std::string_view, 7> keys = {
      "StorageBoxContents", "StorageBoxDestroy", "StorageBoxLocation", "StorageBoxHistory",
      "FileFolders",        "LabelNames",        "FolderContents"};
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

void SetReport(TReportGen& generator, const TDataContext& context, TReportSelection& selection) {
  generator.ReportStrings = &selection.Strings;
  auto run = std::make_shared<const TReportRun>(TReportRun{generator, context, selection, {}});
  SetBoxReport(generator, run);
  SetFolderReport(generator, run);
}

}  // namespace cartavelo
