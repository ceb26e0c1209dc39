/*
 * Connects a generator to the record report its key names, by wrapping the row's routines in
 * closures over one shared run object.
 */
#include "app/output/reports/Reports.h"

#include "app/data/TStorageBox.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/ReportsInternal.h"

namespace cartavelo {

// Defined here because the unique_ptr members need the complete box class, which the header only
// declares.
TReportSelection::TReportSelection() = default;
TReportSelection::~TReportSelection() = default;
TReportSelection::TReportSelection(TReportSelection&&) noexcept = default;
TReportSelection& TReportSelection::operator=(TReportSelection&&) noexcept = default;

bool IsRecordReportKey(std::string_view key) {
  const TReportKeyInfo* kind = FindReportKey(key);
  return kind && kind->Family == TReportFamily::Record;
}

void SetReport(TReportGen& generator, const TDataContext& context, TReportSelection& selection) {
  // Set before the early return, so keys without record routines get the selected strings too.
  generator.ReportStrings = &selection.Strings;
  const TReportKeyInfo* kind = FindReportKey(generator.ReportKey());
  if (!kind || !kind->Record) return;
  const TRecordRoutines& routines = *kind->Record;
  // The closures share ownership of the run, which therefore lives as long as the generator keeps
  // one of them.
  auto run = std::make_shared<const TReportRun>(TReportRun{generator, context, selection, {}});
  generator.HeaderRoutine = [run, &routines](report::TReportWriter& w) { routines.Header(w, *run); };
  generator.BodyRoutine = [run, &routines](report::TReportWriter& w) { routines.Body(w, *run); };
  if (routines.BeforePrint) generator.BeforePrintRoutine = [run, &routines] { routines.BeforePrint(*run); };
}

}  // namespace cartavelo
