/*
 * Runs a prepared generator through the Qt report windows and supplies the metrics and page header
 * it is prepared with. Each run asks for the printer facts again and makes its own set of windows,
 * which is gone when the run returns.
 */
#include "app/ui/report/forms/ReportRunner.h"

#include "app/data/UiServices.h"
#include "app/ui/report/ReportWindows.h"
#include "engine/lib/DateTime.h"
#include "platform/report/qt/QtReport.h"

namespace cartavelo {

namespace {

// Holds the services by reference and the parent without owning it, so both must outlive the
// runner.
class TQtReportRunner : public TReportRunner {
 public:
  TQtReportRunner(TUiServices& ui, QWidget* parent) : Ui(ui), Parent(parent) {}
  const report::TFontMetrics& Metrics() override { return FontMetrics; }
  bool CanPrint() override { return !Ui.PrinterFacts().Missing; }
  void Run(TReportGen& generator, TReportAction action, const std::string& fileName,
           const std::string& format) override {
    const TPrinterFacts printer = Ui.PrinterFacts();
    TQtReportWindows windows(Ui, Parent, printer.Missing);
    switch (action) {
      case TReportAction::Print: {
        report::TPrintSettings settings;
        // Only the printer's name is seeded; the other settings keep their defaults until the
        // setup dialog.
        settings.PrinterName = printer.Name;
        generator.Print(windows, settings);
        return;
      }
      case TReportAction::Preview: generator.Preview(windows); return;
      case TReportAction::SaveAs: generator.SaveAs(windows, fileName, format); return;
    }
  }

 private:
  TUiServices& Ui;
  QWidget* Parent;
  // Metrics() hands this out by reference, valid only while the runner lives.
  report::TQtFontMetrics FontMetrics;
};

}  // namespace

std::unique_ptr<TReportRunner> QtReportRunner(TUiServices& ui, QWidget* parent) {
  return std::make_unique<TQtReportRunner>(ui, parent);
}

TPageHeaderInfo ReportHeaderInfo(const TApplicationState& state) {
  return PageHeaderInfo(state, brisel::LocalToday(), "");
}

}  // namespace cartavelo
