// The report setup dialog shown before anything is printed: the selected
// printer, the pages to print, copies, collation and duplex. It always opens
// on its page-range page (the destination page is never shown: the caller
// has chosen it). OK writes the choices into the print settings it was given
// and closes; a page range it cannot read keeps it open with a message.
//
//   TQSSetupForm setup(ui, settings, pageCount, options, printer, parent);
//   if (setup.exec() == QDialog::Accepted) PrintDocument(document, settings);
//
// Controls carry their names as objectName ("FromED", "bbtnOK", ...).
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "app/data/UiServices.h"
#include "platform/report/PrintChoice.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace cartavelo {

// What the report system allows the user to set.
struct TSetupOptions {
  bool AllowCopies = true;
  bool AllowCollate = true;
  bool AllowDuplex = true;
  bool AllowPrinterSetup = true;
};

// The printer the job goes to: no name means no printer is installed.
struct TSetupPrinter {
  std::string Name;
  std::string Port;  // empty when the device names none
};

class TQSSetupForm : public QDialog {
 public:
  TQSSetupForm(TUiServices& ui, report::TPrintSettings& settings, std::int32_t pageCount, TSetupOptions options,
               TSetupPrinter printer, QWidget* parent = nullptr);

  // The printer of the machine that the settings name (or the default one).
  static TSetupPrinter InstalledPrinter(const std::string& name);

 private:
  // The constructor's steps.
  QWidget* BuildControls();
  void WireHandlers();
  void ShowAsCreated();
  void UpdatePrinterLabel();
  void AllRBClick();
  void SelectionRBClick();
  void PagesRBClick();
  void SetupBBClick();
  void bbtnOKClick();
  bool ShowRangeError(const std::string& text);

  TUiServices& Ui;
  report::TPrintSettings& Settings;
  TSetupOptions Options;
  TSetupPrinter Printer;

  QLabel* CopiesLabel;
  QLineEdit* CopiesED;
  QCheckBox* CollateCK;
  QCheckBox* DuplexCK;
  QStackedWidget* PageControl1;
  QRadioButton* AllRB;
  QRadioButton* SelectionRB;
  QRadioButton* PagesRB;
  QLabel* SelectionLabel;
  QLineEdit* SelectionED;
  QLabel* FromLabel;
  QLineEdit* FromED;
  QLabel* ToLabel;
  QLineEdit* ToED;
  QPushButton* bbtnOK;
  QPushButton* CancelBB;
  QPushButton* SetupBB;
  QLabel* PrinterLabel;
};

}  // namespace cartavelo
