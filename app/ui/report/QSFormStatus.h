// The windows shown while a report is made: the status window with the page
// being generated and a Cancel button, and the wait window while a file is
// written. The status window lets the interface breathe between pages
// (pending events are processed as each page starts) so that Cancel can be
// pressed; it runs no event loop of its own.
//
//   TQSStatusForm status(parent);
//   status.show();
//   while (...) if (!status.Update(page)) break;   // Cancel pressed
#pragma once

#include <QDialog>
#include <cstdint>

#include "app/output/reports/ReportGen.h"

class QLabel;
class QPushButton;

namespace cartavelo {

class TQSStatusForm : public QDialog {
 public:
  explicit TQSStatusForm(QWidget* parent = nullptr);
  // Shows "Generating page <page>" and handles pending events; false once
  // Cancel was pressed.
  bool Update(std::int32_t page);
  bool Cancelled() const { return CancelPressed; }

 private:
  QLabel* StatusLabel;
  QPushButton* CancelButton;
  bool CancelPressed = false;
};

// The wait window's caption and message for a file format.
struct TWaitTexts {
  const char* Caption;
  const char* Message;
};
TWaitTexts WaitTexts(TSaveFormat format);

class TfrmWait : public QDialog {
 public:
  explicit TfrmWait(TSaveFormat format, QWidget* parent = nullptr);
};

}  // namespace cartavelo
