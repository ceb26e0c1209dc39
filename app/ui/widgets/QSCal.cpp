/*
 * Keeps one date and shows its month as six week rows, turning clicks back into dates. Value, a
 * whole day number, is the only date stored; day, month and year are read from it on demand. A
 * change of date stores Value, lets UpdateCalendar work out MonthOffset and refill the grid, and
 * then calls OnChange, so a handler finds the date and the grid in step. CellNumber ties cells to
 * days through MonthOffset, for drawing and for clicks alike.
 */
#include "app/ui/widgets/QSCal.h"

#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>

#include "util/Dates.h"

namespace cartavelo {
namespace {

constexpr int HeaderHeight = 17;

}  // namespace

TQSCalendar::TQSCalendar(QWidget* parent) : QTableWidget(6, 7, parent) {
  setObjectName("Calendar1");
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setFixedHeight(HeaderHeight);
  horizontalHeader()->setSectionsClickable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // UpdateCalendar writes to each item without a null test, so all 42 cells need one before it
  // first runs.
  for (int row = 0; row < 6; ++row) {
    for (int column = 0; column < 7; ++column) {
      auto* cell = new QTableWidgetItem;
      cell->setTextAlignment(Qt::AlignCenter);
      setItem(row, column, cell);
    }
  }
  connect(this, &QTableWidget::cellClicked, this, [this](int row, int column) { ClickCell(row + 1, column); });
  Value = std::floor(brisel::LocalToday());
  UpdateCalendar();
}

bool TQSCalendar::IsLeapYear(int year) { return brisel::IsLeapYear(year); }

int TQSCalendar::DaysPerMonth(int year, int month) { return brisel::DaysInAMonth(year, month); }

int TQSCalendar::DaysThisMonth() const { return DaysPerMonth(Year(), Month()); }

int TQSCalendar::DaysInPreviousMonth() const {
  return Month() == 1 ? DaysPerMonth(Year() - 1, 12) : DaysPerMonth(Year(), Month() - 1);
}

int TQSCalendar::Day() const { return qsutil::Day(Value); }
int TQSCalendar::Month() const { return qsutil::Month(Value); }
int TQSCalendar::Year() const { return qsutil::Year(Value); }

void TQSCalendar::SetCalendarDate(brisel::TDateTime date) {
  Value = std::floor(date);
  UpdateCalendar();
  if (OnChange) OnChange();
}

// Cuts the day to the month's length, so SetMonth(2) on 31 January 2023 gives 28 February. A date
// that cannot be encoded leaves the value and the grid as they were, and OnChange is not called.
void TQSCalendar::StoreDate(int year, int month, int day) {
  day = std::min(day, DaysPerMonth(year, month));
  brisel::TDateTime date = 0;
  if (!brisel::TryEncodeDate(year, month, day, date)) return;
  Value = date;
  UseCurrentDate = false;
  UpdateCalendar();
  if (OnChange) OnChange();
}

void TQSCalendar::SetDay(int day) {
  if (day < 1) return;
  StoreDate(Year(), Month(), day);
}

void TQSCalendar::SetMonth(int month) {
  if (month < 1 || month > 12 || month == Month()) return;
  StoreDate(Year(), month, Day());
}

void TQSCalendar::SetYear(int year) {
  if (year < 1 || year == Year()) return;
  StoreDate(year, Month(), Day());
}

void TQSCalendar::ChangeMonth(int delta) {
  int year = Year();
  // The wrap below crosses a single year boundary, so delta must be -1 or +1: from January 2024,
  // month 0 becomes December 2023.
  int month = Month() + delta;
  if (month < 1) {
    month = 12;
    --year;
  } else if (month > 12) {
    month = 1;
    ++year;
  }
  brisel::TDateTime date = 0;
  if (!brisel::TryEncodeDate(year, month, std::min(Day(), DaysPerMonth(year, month)), date)) return;
  SetCalendarDate(date);
}

void TQSCalendar::SetStartOfWeek(int weekday) {
  if (weekday < 0 || weekday > 6 || weekday == WeekStart) return;
  WeekStart = weekday;
  UpdateCalendar();
}

QString TQSCalendar::CellText(int row, int column) const {
  if (row == 0) {
    // Qt counts Monday 1 to Sunday 7.
    const int weekday = (column + WeekStart) % 7;
    return QLocale().dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat);
  }
  const int n = CellNumber(row, column);
  // Day 0 is the last day of the month before: with 31 days there, n = 0 shows 31 and n = -2 shows
  // 29.
  if (n < 1) return QString::number(n + DaysInPreviousMonth());
  if (n > DaysThisMonth()) return QString::number(n - DaysThisMonth());
  return QString::number(n);
}

bool TQSCalendar::IsOtherMonth(int row, int column) const {
  if (row == 0) return false;
  const int n = CellNumber(row, column);
  return n < 1 || n > DaysThisMonth();
}

void TQSCalendar::UpdateCalendar() {
  Updating = true;
  brisel::TDateTime first = 0;
  if (!brisel::TryEncodeDate(Year(), Month(), 1, first)) {
    Updating = false;
    return;
  }
  // Weekdays counted 1 for Sunday to 7 for Saturday; day 1 of the month
  // stands in week row 1 under its weekday.
  const int weekday = static_cast<int>((static_cast<std::int64_t>(std::floor(first)) % 7 + 7 + 6) % 7) + 1;
  const int c = (weekday - WeekStart + 7) % 7;
  // MonthOffset is the day number in column 0 of the first week row. With weeks from Sunday, a
  // month starting on Wednesday has c = 4 and offset -2, so column 3 holds day 1. One starting on
  // Saturday has c = 0 and offset -5, so day 1 is in column 6; its day 31 still fits, in row (31 +
  // 5) / 7 + 1 = 6.
  MonthOffset = c == 0 ? -5 : 2 - c;
  QStringList names;
  for (int column = 0; column < 7; ++column) names << CellText(0, column);
  setHorizontalHeaderLabels(names);
  const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  for (int row = 1; row <= 6; ++row) {
    for (int column = 0; column < 7; ++column) {
      QTableWidgetItem* cell = item(row - 1, column);
      cell->setText(CellText(row, column));
      cell->setForeground(IsOtherMonth(row, column) ? QBrush(grey) : palette().brush(QPalette::Text));
      const Qt::ItemFlags flags = ReadOnly ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      cell->setFlags(flags);
    }
  }
  {
    // The calendar moves the current cell itself here, and the blocker keeps the widget's own cell
    // signals from reporting that as a choice.
    const QSignalBlocker blocker(this);
    setCurrentCell(RowOfDay(Day()) - 1, ColumnOfDay(Day()));
  }
  viewport()->update();
  Updating = false;
}

void TQSCalendar::ClickCell(int row, int column) {
  if (row < 1 || row > 6 || ReadOnly) return;
  const int n = CellNumber(row, column);
  // Read before the month changes, because ChangeMonth refills the grid and this cell may then
  // show another day. A grey day calls OnChange twice, for the month and then for the day.
  const int shown = CellText(row, column).toInt();
  if (n < 1) {
    ChangeMonth(-1);
  } else if (n > DaysThisMonth()) {
    ChangeMonth(+1);
  }
  SetDay(shown);
}

void TQSCalendar::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  const int line = showGrid() ? 1 : 0;
  const int columnWidth = (viewport()->width() - 6 * line) / 7;
  const int rowHeight = (viewport()->height() - 6 * line) / 6;
  for (int column = 0; column < 7; ++column) setColumnWidth(column, std::max(columnWidth, 1));
  for (int row = 0; row < 6; ++row) setRowHeight(row, std::max(rowHeight, 1));
}

void TQSCalendar::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableWidget::mouseDoubleClickEvent(event);
  if (OnDoubleClick) OnDoubleClick();
}

}  // namespace cartavelo
