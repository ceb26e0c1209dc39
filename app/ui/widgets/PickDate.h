// The "Select a Date" dialog beside every date edit: a month list, a year
// spinner (1900 to 2100), previous and next month buttons and the month
// grid. The caller hands the date edit's text in and reads the chosen date
// back as text in the program's date format:
//
//   TfrmPickDate picker(AppState().ProgramDateFormat, this);
//   picker.DateText = txtDate->text().toStdString();
//   if (picker.exec() == QDialog::Accepted) txtDate->SetDate(qsutil::TextToDate(picker.DateText, format));
//
// A text that does not read opens the dialog on today. Main thread only.
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QSpinBox;
class QToolButton;
class QPushButton;

namespace cartavelo {

class TQSCalendar;

class TfrmPickDate : public QDialog {
 public:
  explicit TfrmPickDate(std::string dateFormat, QWidget* parent = nullptr);

  std::string DateText;

  QToolButton* spdPrevious;
  QToolButton* spdNext;
  QComboBox* cboMonth;
  QSpinBox* UpDown;  // the year, read-only text with its arrows
  TQSCalendar* Calendar1 = nullptr;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  // Takes DateText into the calendar (the dialog does it when it shows).
  void TakeDateText();
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CalendarChanged();
  // The calendar's cells as wide as the widest short weekday name at the
  // window's font.
  void FitCalendar();

  std::string Format;
};

}  // namespace cartavelo
