/*
 * Carries out the printouts that other forms request. A list or a single record becomes a
 * generator on a fresh runner's font metrics, gets its key and page header, then its content, and
 * is run before the function returns. Folder labels instead open a modal window that receives its
 * own runner, the chosen folders and the filter ids. The runner is created before the generator
 * and so outlives it.
 */
#include "app/ui/report/forms/ReportDialogs.h"

#include <QApplication>

#include "app/output/labels/LabelCommon.h"
#include "app/output/reports/ListPrintouts.h"
#include "app/output/reports/Reports.h"
#include "app/ui/labels/PrintLabels.h"
#include "app/ui/report/forms/ReportRunner.h"

namespace cartavelo {

namespace {

// Printer leaves the switch for the last return, which also answers for a value outside the
// enumerators, so Print is the fallback.
TReportAction ActionOf(const TReportDestination& destination) {
  switch (destination.Kind) {
    case TReportDestination::TKind::Preview: return TReportAction::Preview;
    case TReportDestination::TKind::File: return TReportAction::SaveAs;
    case TReportDestination::TKind::Printer: break;
  }
  return TReportAction::Print;
}

}  // namespace

void OutputListReport(TFormDialogs& dialogs, std::string_view reportKey, const TListPrintout& printout,
                      const TReportDestination& destination) {
  const TDataContext& context = dialogs.Context();
  // The active window becomes the parent of the job's windows; with no active window Qt returns
  // null and they have no parent.
  std::unique_ptr<TReportRunner> runner = QtReportRunner(dialogs.Services(), QApplication::activeWindow());
  TBusyCursor busy(dialogs.Services());
  TReportGen generator(runner->Metrics());
  generator.SetReportKey(std::string(reportKey));
  generator.HeaderInfo = ReportHeaderInfo(context.State);
  SetListPrintout(generator, printout);
  // The file name and format are passed for each kind of destination, but the Qt runner reads them
  // only for SaveAs.
  runner->Run(generator, ActionOf(destination), destination.FileName, destination.Format);
}

void PrintRecordReport(TFormDialogs& dialogs, std::string_view reportKey, std::string_view text, std::int32_t id) {
  const TDataContext& context = dialogs.Context();
  std::unique_ptr<TReportRunner> runner = QtReportRunner(dialogs.Services(), QApplication::activeWindow());
  TBusyCursor busy(dialogs.Services());
  TReportSelection selection;
  // The selection holds this one entry, so the report covers a single id.
  selection.Add(std::string(text), id);
  // A record shows every block its report has: a folder's comments and
  // contents, a box's also its location and dates.
  selection.PrintLocation = true;
  selection.PrintDates = true;
  selection.PrintComments = true;
  selection.PrintContents = true;
  TReportGen generator(runner->Metrics());
  generator.SetReportKey(std::string(reportKey));
  generator.HeaderInfo = ReportHeaderInfo(context.State);
  generator.NewPageEach = true;
  SetReport(generator, context, selection);
  runner->Run(generator, TReportAction::Print);
}

void OpenFolderLabelsOn(TFormDialogs& dialogs, const std::vector<TFolderLabelEntry>& folders,
                        const TFolderFilterIDs& filter) {
  QWidget* owner = QApplication::activeWindow();
  // The window takes ownership of the runner, and both get the window that was active before it
  // opened as parent.
  TfrmPrintFolderLabels window(dialogs, QtReportRunner(dialogs.Services(), owner), LabelPluginFolder(), owner);
  std::vector<TListRow> rows;
  for (const TFolderLabelEntry& folder : folders) rows.push_back({folder.Text, folder.FolderID, true});
  window.SetFolders(rows);
  window.PeriodFilter = filter.PeriodID;
  window.DocTypeFilter = filter.DocTypeID;
  window.DocCategoryFilter = filter.DocCategoryID;
  dialogs.RunModal(window);
}

}  // namespace cartavelo
