// The report generator's windows on Qt: the setup dialog before printing
// and the preview, both modal over the window that runs the job.
//
//   TQtReportWindows windows(ui, parentWindow, printerMissing);
//   generator.Preview(windows);
#pragma once

#include "app/output/reports/ReportGen.h"
#include "app/ui/report/QSFormPreview.h"
#include "app/ui/report/QSFormSetup.h"
#include "platform/report/qt/QtReport.h"

namespace cartavelo {

class TQtReportWindows : public TReportWindows {
 public:
  TQtReportWindows(TUiServices& ui, QWidget* parent, bool printerMissing)
      : Ui(ui), Parent(parent), PrinterMissing(printerMissing) {}

  bool ShowSetup(report::TPrintSettings& settings, std::int32_t pageCount) override {
    settings.PrinterName = report::ChooseInstalledPrinter(settings.PrinterName);
    TQSSetupForm setup(Ui, settings, pageCount, {}, TQSSetupForm::InstalledPrinter(settings.PrinterName), Parent);
    return setup.exec() == QDialog::Accepted;
  }
  void ShowPreview(const report::TReportDocument& document) override {
    TPreviewOptions options;
    options.PrinterMissing = PrinterMissing;
    TQSPreviewForm preview(Ui, document, options, Parent);
    preview.setWindowState(Qt::WindowMaximized);
    preview.exec();
  }

 private:
  TUiServices& Ui;
  QWidget* Parent;
  bool PrinterMissing;
};

}  // namespace cartavelo
