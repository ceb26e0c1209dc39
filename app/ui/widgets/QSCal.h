// A month as a grid of weeks: seven columns from StartOfWeek, a header row
// of weekday names and six week rows, the days of the neighbouring months
// in grey around the month. A click on a day selects it (a grey day moves
// to its month first). Dates are the platform's date-time values.
//
//   calendar->SetCalendarDate(today);
//   calendar->OnChange = [this] { cboMonth->setCurrentIndex(calendar->Month() - 1); };
//
// Row 0 of CellText is the header row; rows 1 to 6 are the weeks (the
// table widget below shows the header row as its horizontal header).
// Main thread only.
#pragma once

#include <QTableWidget>
#include <cstdint>
#include <functional>

#include "engine/lib/DateTime.h"

namespace cartavelo {

class TQSCalendar : public QTableWidget {
 public:
  explicit TQSCalendar(QWidget* parent = nullptr);

  brisel::TDateTime CalendarDate() const { return Value; }
  void SetCalendarDate(brisel::TDateTime date);

  int Day() const;
  int Month() const;
  int Year() const;
  // Each keeps the day within the new month's length; a value below 1, a
  // month above 12, the same year or month is ignored.
  void SetDay(int day);
  void SetMonth(int month);
  void SetYear(int year);
  // One month back (-1) or forward (+1), the day kept within that month.
  void ChangeMonth(int delta);

  int StartOfWeek() const { return WeekStart; }
  void SetStartOfWeek(int weekday);  // 0 = Sunday

  bool UseCurrentDate = true;
  bool ReadOnly = false;

  static bool IsLeapYear(int year);
  static int DaysPerMonth(int year, int month);
  int DaysThisMonth() const;
  int DaysInPreviousMonth() const;

  // The cell's text: row 0 the weekday's short name, rows 1 to 6 the day
  // numbers; IsOtherMonth for the grey days.
  QString CellText(int row, int column) const;
  bool IsOtherMonth(int row, int column) const;
  // The week row (1 to 6) and column of a day of the shown month.
  int RowOfDay(int day) const { return (day - MonthOffset) / 7 + 1; }
  int ColumnOfDay(int day) const { return (day - MonthOffset) % 7; }

  // After every change of the date.
  std::function<void()> OnChange;
  // A double click on a day.
  std::function<void()> OnDoubleClick;

  // Clicks the day of a week-row cell as a user would.
  void ClickCell(int row, int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void UpdateCalendar();
  void StoreDate(int year, int month, int day);
  // The day number n of a week-row cell before wrapping into a neighbour.
  int CellNumber(int row, int column) const { return column + MonthOffset + 7 * (row - 1); }

  brisel::TDateTime Value = 0;
  int MonthOffset = 0;
  int WeekStart = 0;
  bool Updating = false;
};

}  // namespace cartavelo
