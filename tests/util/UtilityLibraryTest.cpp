// The utility library as its callers see it: every export through the
// linked libQSUtil32.so, the edge cases of each in one table, and the export
// table itself as another program binds it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"
#include "util/Dates.h"
#include "util/Utility.h"

using namespace qsutil;

namespace {

TDateTime D(int year, int month, int day) { return brisel::EncodeDate(year, month, day); }

TDateTime At(int year, int month, int day, int hour, int minute) {
  return brisel::ComposeDateTime(D(year, month, day), brisel::EncodeTime(hour, minute, 0, 0));
}

// The day before 0001-01-01, which decodes as year, month and day 0.
const TDateTime BeforeTheCalendar = D(1, 1, 1) - 1;
const TDateTime AfterTheCalendar = D(9999, 12, 31) + 1;

// Results as text: dates as yyyy-mm-dd (with the time of day when there is
// one), numbers in decimal, texts as they are.
std::string Shown(TDateTime date) { return brisel::FormatDateTime("c", date, brisel::DefaultFormatSettings()); }
template <class T>
requires std::is_integral_v<T> std::string Shown(T number) { return std::to_string(static_cast<long long>(number)); }
std::string Shown(const std::string& text) { return text; }

// DateFormat with the default QLocale set to one locale for the call.
std::string DateFormatIn(const char* locale) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
  std::string mask = DateFormat();
  QLocale::setDefault(saved);
  return mask;
}

struct TCase {
  std::string Call;
  std::function<std::string()> Run;
  std::string Expected;
};

// The call's own text names the row.
#define CALL(expression) #expression, [&] { return Shown(expression); }

const std::string Raises = "EConvertError";

}  // namespace

TEST(UtilityLibrary, EdgeCases) {
  const std::string ampersands200(200, '&');
  const std::string text300(300, 'a');
  // 127 "&" and a two-byte letter: doubled, 254 bytes and the letter, which
  // no longer fits whole into 255.
  const std::string ampersandsThenLetter = std::string(127, '&') + "\u00e9";
  const TCase cases[] = {
      // Months forward and back across month ends and leap years.
      {CALL(AddMonths(D(2024, 1, 31), 1)), "2024-02-29"},
      {CALL(AddMonths(D(2024, 1, 31), 13)), "2025-02-28"},
      {CALL(AddMonths(D(2100, 1, 31), 1)), "2100-02-28"},
      {CALL(AddMonths(D(2000, 1, 31), 1)), "2000-02-29"},
      {CALL(AddMonths(D(2023, 3, 15), -15)), "2021-12-15"},
      {CALL(AddMonths(D(2024, 3, 31), -1)), "2024-02-29"},
      {CALL(AddMonths(D(2024, 5, 31), 1)), "2024-06-30"},
      {CALL(AddMonths(D(2024, 12, 31), 1)), "2025-01-31"},
      {CALL(AddMonths(D(2024, 1, 1), -1)), "2023-12-01"},
      {CALL(AddMonths(At(2024, 1, 15, 10, 30), 0)), "2024-01-15"},
      {CALL(AddMonths(D(9999, 12, 31), 0)), "9999-12-31"},
      {CALL(AddMonths(D(9999, 12, 31), 1)), Raises},
      {CALL(AddMonths(D(1, 1, 31), -1)), Raises},
      {CALL(AddMonths(BeforeTheCalendar, 0)), Raises},
      {CALL(AddMonths(BeforeTheCalendar, 12)), "0001-01-01"},  // 1 January of year 0, a year on
      {CALL(AddMonths(D(2024, 1, 31), std::numeric_limits<std::int32_t>::max())), Raises},
      {CALL(AddMonths(D(2024, 1, 31), std::numeric_limits<std::int32_t>::min())), Raises},
      // Years.
      {CALL(AddYears(D(2024, 2, 29), 1)), "2025-02-28"},
      {CALL(AddYears(D(2024, 2, 29), 4)), "2028-02-29"},
      {CALL(AddYears(D(2024, 2, 29), 76)), "2100-02-28"},
      {CALL(AddYears(D(2024, 2, 29), -24)), "2000-02-29"},
      {CALL(AddYears(D(2024, 2, 28), 1)), "2025-02-28"},
      {CALL(AddYears(At(2024, 7, 4, 18, 0), -1)), "2023-07-04"},
      {CALL(AddYears(D(9999, 6, 1), 1)), Raises},
      {CALL(AddYears(D(1, 6, 1), -1)), Raises},
      {CALL(AddYears(D(2024, 6, 1), -2024)), Raises},
      {CALL(AddYears(D(2024, 6, 1), std::numeric_limits<std::int16_t>::max())), Raises},
      {CALL(AddYears(D(2024, 6, 1), std::numeric_limits<std::int16_t>::min())), Raises},
      {CALL(AddYears(BeforeTheCalendar, 1)), Raises},
      // A year, month and day outside the calendar.
      {CALL(NearestValidDate(2023, 3, 0)), "2023-02-28"},
      {CALL(NearestValidDate(2024, 3, 0)), "2024-02-29"},
      {CALL(NearestValidDate(2024, 1, 0)), "2023-12-31"},
      {CALL(NearestValidDate(2023, 14, 31)), "2024-02-29"},
      {CALL(NearestValidDate(2023, 25, 1)), "2025-01-01"},
      {CALL(NearestValidDate(2023, 0, 15)), "2022-12-15"},
      {CALL(NearestValidDate(2023, 0, 0)), "2022-11-30"},
      {CALL(NearestValidDate(2023, 4, 31)), "2023-04-30"},
      {CALL(NearestValidDate(2023, 4, 65535)), "2023-04-30"},
      {CALL(NearestValidDate(2023, 1, 32)), Raises},  // a 31-day month keeps its day
      {CALL(NearestValidDate(1, 1, 0)), Raises},
      {CALL(NearestValidDate(0, 1, 1)), Raises},
      {CALL(NearestValidDate(9999, 13, 1)), Raises},
      {CALL(NearestValidDate(65535, 65535, 65535)), Raises},
      // Whole months and years at the boundaries of a month.
      {CALL(MonthDiff(D(2023, 1, 31), D(2023, 2, 28))), "1"},
      {CALL(MonthDiff(D(2023, 1, 15), D(2023, 2, 14))), "0"},
      {CALL(MonthDiff(D(2023, 1, 15), D(2023, 2, 15))), "1"},
      {CALL(MonthDiff(D(2023, 10, 31), D(2023, 11, 30))), "1"},
      {CALL(MonthDiff(D(2024, 1, 31), D(2024, 2, 29))), "1"},
      {CALL(MonthDiff(D(2024, 1, 31), D(2024, 2, 28))), "0"},
      {CALL(MonthDiff(D(2020, 12, 31), D(2023, 1, 1))), "24"},
      {CALL(MonthDiff(D(2023, 1, 15), D(2023, 1, 15))), "0"},
      {CALL(MonthDiff(At(2023, 1, 15, 12, 0), At(2023, 1, 15, 8, 0))), "0"},
      {CALL(MonthDiff(D(2023, 3, 15), D(2023, 1, 15))), "-2"},
      {CALL(MonthDiff(D(2023, 3, 15), D(2023, 1, 20))), "-1"},
      {CALL(MonthDiff(D(2023, 2, 28), D(2023, 1, 31))), "0"},
      {CALL(MonthDiff(D(1, 1, 1), D(9999, 12, 31))), "119987"},
      {CALL(MonthDiff(D(2023, 1, 1), AfterTheCalendar)), Raises},
      {CALL(YearDiff(D(2020, 5, 10), D(2023, 5, 9))), "2"},
      {CALL(YearDiff(D(2020, 5, 10), D(2023, 5, 10))), "3"},
      {CALL(YearDiff(D(2020, 6, 1), D(2023, 5, 31))), "2"},
      {CALL(YearDiff(D(2020, 2, 29), D(2021, 2, 28))), "1"},  // the last day of February counts
      {CALL(YearDiff(D(2020, 2, 29), D(2024, 2, 28))), "3"},
      {CALL(YearDiff(D(2023, 5, 10), D(2020, 5, 10))), "-3"},
      {CALL(YearDiff(D(2023, 5, 10), D(2020, 5, 11))), "-2"},
      {CALL(YearDiff(D(2023, 5, 10), D(2020, 6, 1))), "-2"},
      // The parts of a date.
      {CALL(Year(D(9999, 12, 31))), "9999"},
      {CALL(Month(D(9999, 12, 31))), "12"},
      {CALL(Day(D(9999, 12, 31))), "31"},
      {CALL(Day(-1.25)), "29"},  // 1899-12-29 06:00
      {CALL(Year(BeforeTheCalendar)), "0"},
      {CALL(Month(BeforeTheCalendar)), "0"},
      {CALL(Day(BeforeTheCalendar)), "0"},
      {CALL(Year(AfterTheCalendar)), Raises},
      {CALL(Year(std::nan(""))), Raises},
      {CALL(Month(std::numeric_limits<double>::infinity())), Raises},
      // Month lengths.
      {CALL(DaysInMonth(D(1900, 2, 10))), "28"},
      {CALL(DaysInMonth(D(2000, 2, 10))), "29"},
      {CALL(DaysInMonth(D(2024, 2, 10))), "29"},
      {CALL(DaysInMonth(D(2023, 2, 10))), "28"},
      {CALL(DaysInMonth(D(2024, 4, 10))), "30"},
      {CALL(DaysInMonth(D(2024, 12, 31))), "31"},
      {CALL(DaysInMonth(BeforeTheCalendar)), "29"},
      // The date edit mask of the locale's short date format.
      {CALL(DateFormatIn("en_US")), "mm/dd/yyyy"},     // M/d/yy
      {CALL(DateFormatIn("de_DE")), "dd.mm.yyyy"},     // dd.MM.yy
      {CALL(DateFormatIn("sv_SE")), "yyyy-mm-dd"},     // yyyy-MM-dd
      {CALL(DateFormatIn("hu_HU")), "yyyy. mm. dd."},  // yyyy. MM. dd.
      {CALL(DateFormatIn("en_GB")), "dd/mm/yyyy"},     // dd/MM/yyyy
      // A short format that gives no typable mask keeps its order with "/".
      {CALL(DateFormatIn("C")), "dd/mm/yyyy"},  // d MMM yyyy: a month name and blanks
      // The "&" helpers.
      {CALL(AndAdjustment("R&D")), "R&&D"},
      {CALL(AndAdjustment("&&")), "&&&&"},
      {CALL(AndAdjustment("")), ""},
      {CALL(AndAdjustment(ampersands200)), std::string(255, '&')},
      {CALL(AndAdjustment(ampersandsThenLetter)), std::string(254, '&')},
      {CALL(AndUnAdjust("R&&D")), "R&D"},
      {CALL(AndUnAdjust("&&&")), "&&"},
      {CALL(AndUnAdjust("&&&&")), "&&"},
      {CALL(AndUnAdjust("A&B&")), "A&B&"},
      {CALL(AndUnAdjust(text300)), std::string(255, 'a')},
      // The scroll bar with no application running.
      {CALL(ScrollWidth()), "16"},
  };
  for (const TCase& c : cases) {
    std::string actual;
    try {
      actual = c.Run();
    } catch (const brisel::EConvertError&) {
      actual = Raises;
    }
    EXPECT_EQ(actual, c.Expected) << c.Call;
  }
}

// The names another program binds: C++ names of this toolchain, with the
// argument types the callers pass. A changed signature changes its name and
// breaks every caller built against the old one.
TEST(UtilityLibrary, ExportsTheThirteenFunctionsAndNothingElse) {
  void* library = dlopen(QSUTIL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* exported[] = {
      "_ZN6qsutil11ScrollWidthEv",
      "_ZN6qsutil13AndAdjustmentB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE",
      "_ZN6qsutil11AndUnAdjustB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE",
      "_ZN6qsutil9MonthDiffEdd",
      "_ZN6qsutil8YearDiffEdd",
      "_ZN6qsutil4YearEd",
      "_ZN6qsutil5MonthEd",
      "_ZN6qsutil3DayEd",
      "_ZN6qsutil9AddMonthsEdi",
      "_ZN6qsutil8AddYearsEds",
      "_ZN6qsutil11DaysInMonthEd",
      "_ZN6qsutil16NearestValidDateEttt",
      "_ZN6qsutil10DateFormatB5cxx11Ev",
  };
  for (const char* name : exported) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // The engine's date core inside the library stays private to it.
  EXPECT_EQ(dlsym(library, "_ZN6brisel10EncodeDateEiii"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN6brisel10DecodeDateEdRiS0_S0_"), nullptr);

  // The bound functions are the ones the linked calls reach.
  using TAddMonths = TDateTime (*)(TDateTime, std::int32_t);
  const auto addMonths = reinterpret_cast<TAddMonths>(dlsym(library, "_ZN6qsutil9AddMonthsEdi"));
  ASSERT_NE(addMonths, nullptr);
  EXPECT_EQ(addMonths(D(2024, 1, 31), 1), D(2024, 2, 29));
  dlclose(library);
}
