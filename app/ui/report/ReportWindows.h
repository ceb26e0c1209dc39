// The report generator's windows on Qt: the setup dialog before printing
// and the preview, both modal over the window that runs the job, the status
// window while pages are generated and the wait window while a file is
// written. One object serves one job.
//
//   TQtReportWindows windows(ui, parentWindow, printerMissing);
//   generator.Preview(windows);
#pragma once

#include <QApplication>
#include <memory>

#include "app/output/reports/ReportGen.h"
#include "app/ui/report/QSFormPreview.h"
#include "app/ui/report/QSFormSetup.h"
#include "app/ui/report/QSFormStatus.h"
#include "platform/report/print/QtPrint.h"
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
  report::TPrintResult PrintDocument(const report::TReportDocument& document,
                                     const report::TPrintSettings& settings) override {
    return report::PrintDocument(document, settings);
  }
  void ShowPreview(const report::TReportDocument& document) override {
    TPreviewOptions options;
    options.PrinterMissing = PrinterMissing;
    TQSPreviewForm preview(Ui, document, options, Parent);
    preview.setWindowState(Qt::WindowMaximized);
    preview.exec();
  }
  bool ShowStatus(std::int32_t page) override {
    if (!Status) {
      Status = std::make_unique<TQSStatusForm>(Parent);
      Status->show();
    }
    return Status->Update(page);
  }
  void PrintFailed(const std::string& documentTitle, const std::string& reason) override {
    ReportPrintFailure(Ui, documentTitle, report::TPrintResult::Failure(reason));
  }
  void EndStatus(std::optional<TSaveFormat> savingAs) override {
    Status.reset();
    if (savingAs) {
      Wait = std::make_unique<TfrmWait>(*savingAs, Parent);
      Wait->show();
      Wait->repaint();
    }
    QApplication::processEvents();
  }

 private:
  TUiServices& Ui;
  QWidget* Parent;
  bool PrinterMissing;
  std::unique_ptr<TQSStatusForm> Status;
  std::unique_ptr<TfrmWait> Wait;  // up until the job and these windows end
};

}  // namespace cartavelo
