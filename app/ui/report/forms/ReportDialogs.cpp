// The dialog factory's printouts: a list window hands its rows and header,
// and the list goes to the printer (the setup dialog first), the preview or
// a file; one folder's or box's record prints on the printer; the folder
// label window opens on folders another form chose.
#include <QApplication>

#include "app/output/labels/LabelCommon.h"
#include "app/output/reports/ListPrintouts.h"
#include "app/output/reports/Reports.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/report/forms/PrintLabels.h"
#include "app/ui/report/forms/ReportRunner.h"

namespace cartavelo {

namespace {

TReportAction ActionOf(const TReportDestination& destination) {
  switch (destination.Kind) {
    case TReportDestination::TKind::Preview: return TReportAction::Preview;
    case TReportDestination::TKind::File: return TReportAction::SaveAs;
    case TReportDestination::TKind::Printer: break;
  }
  return TReportAction::Print;
}

}  // namespace

void TMainDialogs::PrintList(std::string_view reportKey, const TListPrintout& printout) {
  OutputList(reportKey, printout, {});
}

void TMainDialogs::OutputList(std::string_view reportKey, const TListPrintout& printout,
                              const TReportDestination& destination) {
  const TDataContext& context = Context();
  std::unique_ptr<TReportRunner> runner = QtReportRunner(Ui, QApplication::activeWindow());
  TBusyCursor busy(Ui);
  TReportGen generator(runner->Metrics());
  generator.SetReportKey(std::string(reportKey));
  generator.HeaderInfo = ReportHeaderInfo(context.State);
  SetListPrintout(generator, printout);
  runner->Run(generator, ActionOf(destination), destination.FileName, destination.Format);
}

void TMainDialogs::PrintRecord(std::string_view reportKey, std::string_view text, std::int32_t id) {
  const TDataContext& context = Context();
  std::unique_ptr<TReportRunner> runner = QtReportRunner(Ui, QApplication::activeWindow());
  TBusyCursor busy(Ui);
  TReportSelection selection;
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

void TMainDialogs::PrintFolderLabels(const std::vector<TFolderLabelEntry>& folders, const TFolderFilterIDs& filter) {
  QWidget* owner = QApplication::activeWindow();
  TfrmPrintFolderLabels window(*this, QtReportRunner(Ui, owner), LabelPluginFolder(), owner);
  std::vector<TListRow> rows;
  for (const TFolderLabelEntry& folder : folders) rows.push_back({folder.Text, folder.FolderID, true});
  window.SetFolders(rows);
  window.PeriodFilter = filter.PeriodID;
  window.DocTypeFilter = filter.DocTypeID;
  window.DocCategoryFilter = filter.DocCategoryID;
  RunModal(window);
}

}  // namespace cartavelo
