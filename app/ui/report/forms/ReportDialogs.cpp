// The dialog factory's list printouts: a list window hands its rows and
// header, and the list prints on the printer (the setup dialog first).
#include <QApplication>

#include "app/output/reports/ListPrintouts.h"
#include "app/ui/main/MainDialogs.h"
#include "app/ui/report/forms/ReportRunner.h"

namespace cartavelo {

void TMainDialogs::PrintList(std::string_view reportKey, const TListPrintout& printout) {
  const TDataContext& context = Context();
  std::unique_ptr<TReportRunner> runner = QtReportRunner(Ui, QApplication::activeWindow());
  TBusyCursor busy(Ui);
  TReportGen generator(runner->Metrics());
  generator.SetReportKey(std::string(reportKey));
  generator.HeaderInfo = ReportHeaderInfo(context.State);
  SetListPrintout(generator, printout);
  runner->Run(generator, TReportAction::Print);
}

}  // namespace cartavelo
