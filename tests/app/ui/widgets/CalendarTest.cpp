// The month grid and the date picker around it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <string>

#include "app/ui/widgets/PickDate.h"
#include "app/ui/widgets/QSCal.h"
#include "engine/lib/DateTime.h"

namespace cartavelo {
namespace {

brisel::TDateTime DateOf(int year, int month, int day) {
  brisel::TDateTime value = 0;
  EXPECT_TRUE(brisel::TryEncodeDate(year, month, day, value));
  return value;
}

std::string Ymd(const TQSCalendar& calendar) {
  return std::to_string(calendar.Year()) + "-" + std::to_string(calendar.Month()) + "-" +
         std::to_string(calendar.Day());
}

// Months of 2023 whose day 1 falls on each weekday, Sunday first: October,
// May, August, February, June, September, April.
constexpr int MonthStartingOn[7] = {10, 5, 8, 2, 6, 9, 4};

// Day 1 stands in the first week row under its weekday, for every weekday
// and every first column; the cells before it count down the previous
// month's last days in grey, the cells after the month count up the next
// month's.
TEST(CalendarTest, EachMonthStartLaysOutInTheFirstWeekRow) {
  TQSCalendar calendar;
  for (int start = 0; start < 7; ++start) {
    calendar.SetStartOfWeek(start);
    for (int weekday = 0; weekday < 7; ++weekday) {
      SCOPED_TRACE("first column " + std::to_string(start) + ", day 1 on " + std::to_string(weekday));
      const int month = MonthStartingOn[weekday];
      calendar.SetCalendarDate(DateOf(2023, month, 1));
      const int column = (weekday - start + 7) % 7;
      EXPECT_EQ(calendar.CellText(1, column), "1");
      EXPECT_EQ(calendar.ColumnOfDay(1), column);
      EXPECT_EQ(calendar.RowOfDay(1), 1);
      EXPECT_FALSE(calendar.IsOtherMonth(1, column));
      const int previous = calendar.DaysInPreviousMonth();
      for (int k = 0; k < column; ++k) {
        EXPECT_EQ(calendar.CellText(1, k).toInt(), previous - column + k + 1);
        EXPECT_TRUE(calendar.IsOtherMonth(1, k));
      }
      // The last day, then the next month from 1.
      const int days = calendar.DaysThisMonth();
      const int lastRow = calendar.RowOfDay(days), lastColumn = calendar.ColumnOfDay(days);
      EXPECT_EQ(calendar.CellText(lastRow, lastColumn).toInt(), days);
      const int nextRow = lastColumn == 6 ? lastRow + 1 : lastRow, nextColumn = (lastColumn + 1) % 7;
      if (nextRow <= 6) {
        EXPECT_EQ(calendar.CellText(nextRow, nextColumn), "1");
        EXPECT_TRUE(calendar.IsOtherMonth(nextRow, nextColumn));
      }
      // The header names the weekday of its column.
      EXPECT_EQ(calendar.CellText(0, column), QLocale().dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat));
    }
  }
}

TEST(CalendarTest, MonthAndYearStepsKeepTheDayInTheMonth) {
  TQSCalendar calendar;
  struct TCase {
    brisel::TDateTime From;
    const char* Step;
    int Value;
    const char* To;
  };
  const TCase cases[] = {
      {DateOf(2023, 1, 31), "change", +1, "2023-2-28"},  {DateOf(2024, 1, 31), "change", +1, "2024-2-29"},
      {DateOf(2024, 2, 29), "change", -1, "2024-1-29"},  {DateOf(2023, 12, 15), "change", +1, "2024-1-15"},
      {DateOf(2023, 1, 15), "change", -1, "2022-12-15"}, {DateOf(2004, 2, 29), "year", 2000, "2000-2-29"},
      {DateOf(2004, 2, 29), "year", 1900, "1900-2-28"},  {DateOf(2023, 3, 31), "month", 2, "2023-2-28"},
      {DateOf(2023, 4, 10), "day", 31, "2023-4-30"},     {DateOf(2023, 4, 10), "month", 13, "2023-4-10"},
      {DateOf(2023, 4, 10), "day", 0, "2023-4-10"},
  };
  for (const TCase& c : cases) {
    calendar.SetCalendarDate(c.From);
    const std::string step = c.Step;
    if (step == "change") calendar.ChangeMonth(c.Value);
    if (step == "year") calendar.SetYear(c.Value);
    if (step == "month") calendar.SetMonth(c.Value);
    if (step == "day") calendar.SetDay(c.Value);
    EXPECT_EQ(Ymd(calendar), c.To) << step << " " << c.Value;
  }
}

TEST(CalendarTest, AGreyDayMovesToItsMonthAndTheListsFollow) {
  TfrmPickDate picker("mm/dd/yyyy");
  picker.DateText = "09/15/2023";
  picker.show();
  TQSCalendar& calendar = *picker.Calendar1;
  ASSERT_EQ(Ymd(calendar), "2023-9-15");
  // September 2023 starts on a Friday: row 6 holds grey days of October.
  ASSERT_TRUE(calendar.IsOtherMonth(6, 6));
  const int day = calendar.CellText(6, 6).toInt();
  calendar.ClickCell(6, 6);
  EXPECT_EQ(Ymd(calendar), "2023-10-" + std::to_string(day));
  EXPECT_EQ(picker.cboMonth->currentIndex(), 9);
  EXPECT_EQ(picker.UpDown->value(), 2023);
  // A grey day of the previous month in row 1.
  calendar.SetCalendarDate(DateOf(2023, 9, 15));
  ASSERT_TRUE(calendar.IsOtherMonth(1, 0));
  calendar.ClickCell(1, 0);
  EXPECT_EQ(Ymd(calendar), "2023-8-27");
  EXPECT_EQ(picker.cboMonth->currentIndex(), 7);
}

// In and out as text: a date read in, moved, and handed back in the
// program's format; Cancel hands nothing back; a text that is no date opens
// on today.
TEST(CalendarTest, ThePickersRoundTrip) {
  {
    TfrmPickDate picker("dd.mm.yyyy");
    picker.DateText = "04.07.1976";
    picker.show();
    EXPECT_EQ(Ymd(*picker.Calendar1), "1976-7-4");
    EXPECT_EQ(picker.cboMonth->currentIndex(), 6);
    EXPECT_EQ(picker.UpDown->value(), 1976);
    picker.spdNext->click();
    picker.UpDown->setValue(1980);
    picker.cboMonth->setCurrentIndex(1);
    emit picker.cboMonth->activated(1);
    EXPECT_EQ(Ymd(*picker.Calendar1), "1980-2-4");
    picker.btnOK->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.DateText, "04.02.1980");
  }
  {
    TfrmPickDate picker("mm/dd/yyyy");
    picker.DateText = "07/04/1976";
    picker.show();
    picker.spdPrevious->click();
    picker.btnCancel->click();
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    EXPECT_EQ(picker.DateText, "07/04/1976");
  }
  {
    const brisel::TTestClock clock(46188.5);  // 2026-06-15 12:00 UTC
    TfrmPickDate picker("mm/dd/yyyy");
    picker.DateText = "02/30/2020";
    picker.show();
    EXPECT_EQ(picker.Calendar1->CalendarDate(), std::floor(brisel::LocalToday()));
    picker.UpDown->setValue(1800);
    EXPECT_EQ(picker.UpDown->value(), 1900);
    picker.UpDown->setValue(2300);
    EXPECT_EQ(picker.UpDown->value(), 2100);
    EXPECT_EQ(picker.Calendar1->Year(), 2100);
  }
}

}  // namespace
}  // namespace cartavelo
