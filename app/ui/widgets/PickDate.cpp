/*
 * Shows a month calendar with a month list, a year box and two arrows, and returns the chosen day
 * as text in the caller's format. DateText carries the date both ways: it is read when the dialog
 * is shown, so it must be set before that, and written when the dialog is accepted. The calendar
 * holds the date in between. The month and year controls send changes to it, and its OnChange
 * brings them back in line through CalendarChanged.
 */
#include "app/ui/widgets/PickDate.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/app/ProgramInfo.h"
#include "app/ui/widgets/QSCal.h"
#include "app/ui/widgets/VistaFunctions.h"
#include "util/Dates.h"

namespace cartavelo {

TfrmPickDate::TfrmPickDate(std::string dateFormat, QWidget* parent) : QDialog(parent), Format(std::move(dateFormat)) {
  setObjectName("frmPickDate");
  setWindowTitle("Select a Date");
  spdPrevious = new QToolButton(this);
  spdPrevious->setObjectName("spdPrevious");
  spdPrevious->setArrowType(Qt::LeftArrow);
  spdNext = new QToolButton(this);
  spdNext->setObjectName("spdNext");
  spdNext->setArrowType(Qt::RightArrow);
  cboMonth = new QComboBox(this);
  cboMonth->setObjectName("cboMonth");
  for (int month = 1; month <= 12; ++month) cboMonth->addItem(QLocale().monthName(month, QLocale::LongFormat));
  cboMonth->setMaxVisibleItems(12);
  UpDown = new QSpinBox(this);
  UpDown->setObjectName("UpDown");
  UpDown->setRange(1900, 2100);
  UpDown->setGroupSeparatorShown(false);
  // The year changes by the box's arrows, not by typing, so no half-typed year such as 20 reaches
  // the calendar.
  if (auto* text = UpDown->findChild<QLineEdit*>()) text->setReadOnly(true);
  UpDown->setFocusPolicy(Qt::NoFocus);
  Calendar1 = new TQSCalendar(this);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");

  ApplyVistaFonts(*this);
  // Comes after the fonts are applied, because the cell width is measured in the dialog's font.
  FitCalendar();

  auto* top = new QHBoxLayout;
  top->addWidget(spdPrevious);
  top->addWidget(cboMonth, 1);
  top->addWidget(UpDown);
  top->addWidget(spdNext);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addSpacing(ScaleForDPI(8));
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Calendar1);
  layout->addLayout(buttons);
  // Ties the dialog to the size its layout asks for, so it follows when FitCalendar resizes the
  // calendar.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  Calendar1->OnChange = [this] { CalendarChanged(); };
  Calendar1->OnDoubleClick = [this] { accept(); };
  // The list counts from 0 and the calendar's months from 1: March is index 2 and month 3.
  connect(cboMonth, &QComboBox::activated, this, [this](int index) { Calendar1->SetMonth(index + 1); });
  connect(UpDown, &QSpinBox::valueChanged, this, [this](int year) { Calendar1->SetYear(year); });
  connect(spdPrevious, &QToolButton::clicked, this, [this] { Calendar1->ChangeMonth(-1); });
  connect(spdNext, &QToolButton::clicked, this, [this] { Calendar1->ChangeMonth(+1); });
  connect(btnOK, &QPushButton::clicked, this, &TfrmPickDate::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPickDate::reject);
  CalendarChanged();
}

void TfrmPickDate::CalendarChanged() {
  // Setting the year box would emit valueChanged and call SetYear on the calendar that has just
  // reported its change; the blockers stop that until the method returns.
  const QSignalBlocker monthBlocker(cboMonth);
  const QSignalBlocker yearBlocker(UpDown);
  cboMonth->setCurrentIndex(Calendar1->Month() - 1);
  UpDown->setValue(Calendar1->Year());
}

void TfrmPickDate::TakeDateText() {
  brisel::TDateTime date = 0;
  // Text that does not parse in Format opens the calendar on today; floor drops any time of day.
  if (!qsutil::TryParseDisplayDate(DateText, Format, date)) date = std::floor(brisel::LocalToday());
  Calendar1->SetCalendarDate(date);
}

void TfrmPickDate::FitCalendar() {
  // The cell is as wide as the widest short day name, at least 23, plus a scaled margin. With a
  // widest name of 30 and a margin of 6, a cell is 36 and the calendar 7 * 36 + 3 = 255 wide.
  int cellWidth = 23;
  const QFontMetrics metrics(font());
  for (int day = 1; day <= 7; ++day)
    cellWidth = std::max(cellWidth, metrics.horizontalAdvance(QLocale().dayName(day, QLocale::ShortFormat)));
  cellWidth += ScaleForDPI(6);
  // Room for the day-name header and six weeks, the most a month can touch, each row with 1 more
  // for its line.
  Calendar1->setFixedSize(7 * cellWidth + 3, Calendar1->horizontalHeader()->height() +
                                                 6 * (Calendar1->verticalHeader()->defaultSectionSize() + 1) + 3);
}

void TfrmPickDate::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A font change can arrive before the constructor has made the calendar, which FitCalendar
  // needs.
  if (event->type() == QEvent::FontChange && Calendar1 != nullptr) FitCalendar();
}

void TfrmPickDate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  TakeDateText();
}

// The OK button and a double click on the calendar both end here. Cancel does not, so it leaves
// DateText as it was.
void TfrmPickDate::accept() {
  DateText = qsutil::FormatDisplayDate(Calendar1->CalendarDate(), Format);
  QDialog::accept();
}

}  // namespace cartavelo
