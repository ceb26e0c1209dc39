// The display patterns of the date module: reading and writing the dates
// people see and type, with the engine's window for two-digit years. These
// link the date objects into the test itself (not through libQSUtil32.so,
// which keeps an engine of its own), so that the test clock moves the window.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"
#include "util/Dates.h"

using namespace qsutil;

// --- display patterns

namespace {

// 2026-06-15 12:00 UTC: the window of two-digit years is 1976 to 2075.
constexpr TDateTime MidJune2026 = 46188.5;

struct TParseCase {
  const char* Pattern;
  const char* Text;
  int Year, Month, Day;  // 0: the text does not read
};

}  // namespace

// The three display patterns the program meets, read by one rule: the
// separators of the pattern split the text, the last part is cut, and a
// short year follows the engine's window around the clock's year.
TEST(DisplayDates, ParseTableOfThePatterns) {
  const brisel::TTestClock clock(MidJune2026);
  const TParseCase cases[] = {
      {"mm/dd/yyyy", "07/04/76", 1976, 7, 4},      {"mm/dd/yyyy", "07/04/75", 2075, 7, 4},
      {"mm/dd/yyyy", "07/04/19", 2019, 7, 4},      {"mm/dd/yyyy", "12/31/99", 1999, 12, 31},
      {"mm/dd/yyyy", "1/5/29", 2029, 1, 5},        {"mm/dd/yyyy", "1/5/5", 2005, 1, 5},
      {"mm/dd/yyyy", "12/31/20051", 2005, 12, 31}, {"mm/dd/yyyy", "2/29/2024", 2024, 2, 29},
      {"mm/dd/yyyy", "2/29/2001", 0, 0, 0},        {"mm/dd/yyyy", "13/01/2020", 0, 0, 0},
      {"mm/dd/yyyy", "02/30/2020", 0, 0, 0},       {"mm/dd/yyyy", "0/10/2020", 0, 0, 0},
      {"mm/dd/yyyy", "12312020", 0, 0, 0},         {"mm/dd/yyyy", "12/3120201234567/5", 0, 0, 0},
      {"mm/dd/yyyy", "12/31/", 0, 0, 0},           {"mm/dd/yyyy", "1a/31/2020", 0, 0, 0},
      {"mm/dd/yyyy", "+1/31/2020", 0, 0, 0},       {"dd.mm.yyyy", "5.3.07", 2007, 3, 5},
      {"dd.mm.yyyy", "31.12.1999", 1999, 12, 31},  {"dd.mm.yyyy", "31/12/1999", 0, 0, 0},
      {"dd.mm.yyyy", "29.2.2100", 0, 0, 0},        {"yyyy-mm-dd", "5-12-31", 2005, 12, 31},
      {"yyyy-mm-dd", "2000-02-29", 2000, 2, 29},   {"yyyy-mm-dd", "2024-12-310", 2024, 12, 31},
      {"yyyy-mm-dd", "-12-31", 0, 0, 0},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.Pattern) + " " + c.Text);
    TDateTime value = -1;
    const bool read = TryParseDisplayDate(c.Text, c.Pattern, value);
    ASSERT_EQ(read, c.Year != 0);
    if (!read) {
      EXPECT_THROW(TextToDate(c.Text, c.Pattern), brisel::EConvertError);
      continue;
    }
    EXPECT_EQ(Year(value), c.Year);
    EXPECT_EQ(Month(value), c.Month);
    EXPECT_EQ(Day(value), c.Day);
    // What is shown reads back as the same day, and a format made once for
    // a grid writes what the single call writes.
    TDateTime again = 0;
    ASSERT_TRUE(TryParseDisplayDate(FormatDisplayDate(value, c.Pattern), c.Pattern, again));
    EXPECT_EQ(again, value);
    EXPECT_EQ(TDisplayDateFormat(c.Pattern).Format(value), FormatDisplayDate(value, c.Pattern));
  }
}

// A typed date: the pattern's separators or any one usual one between the
// parts, and what is wrong when it does not read.
TEST(DisplayDates, TypedDatesTakeTheUsualSeparatorsAndSayWhatIsWrong) {
  const brisel::TTestClock clock(MidJune2026);
  using enum TTypedDateKind;
  struct TCase {
    const char* Pattern;
    const char* Text;
    TTypedDateKind Kind;
    int Year, Month, Day;
  };
  const TCase cases[] = {
      {"dd/mm/yyyy", "31/12/2026", Date, 2026, 12, 31},
      {"dd/mm/yyyy", "31.12.2026", Date, 2026, 12, 31},
      {"dd/mm/yyyy", "31-12-26", Date, 2026, 12, 31},
      {"dd/mm/yyyy", "31 12.2026", Date, 2026, 12, 31},
      {"mm/dd/yyyy", "12/31/20051", Date, 2005, 12, 31},
      {"yyyy. mm. dd.", "2026. 1. 2.", Date, 2026, 1, 2},
      {"yyyy. mm. dd.", "2026/1/2", Date, 2026, 1, 2},
      {"dd/mm/yyyy", "31/02/2026", NoSuchDate, 2026, 2, 31},
      {"dd/mm/yyyy", "1/13/2026", NoSuchDate, 2026, 13, 1},
      {"dd/mm/yyyy", "", Empty, 0, 0, 0},
      {"dd/mm/yyyy", " / /  ", Empty, 0, 0, 0},
      {"dd/mm/yyyy", "31022026", WrongFormat, 0, 0, 0},
      {"dd/mm/yyyy", "31,12,2026", WrongFormat, 0, 0, 0},
      {"dd/mm/yyyy", "31/12", WrongFormat, 0, 0, 0},
      {"dd/mm/yyyy", "31/12/2026x", WrongFormat, 0, 0, 0},
      {"dd/mm/yyyy", "/12/2026", WrongFormat, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Pattern) + " [" + c.Text + "]");
    const TTypedDate typed = ReadTypedDate(c.Text, c.Pattern);
    EXPECT_EQ(typed.Kind, c.Kind);
    if (c.Kind == Date) {
      EXPECT_EQ(Year(typed.Value), c.Year);
      EXPECT_EQ(Month(typed.Value), c.Month);
      EXPECT_EQ(Day(typed.Value), c.Day);
    } else if (c.Kind == NoSuchDate) {
      EXPECT_EQ(std::tie(typed.Year, typed.Month, typed.Day), std::tie(c.Year, c.Month, c.Day));
    }
  }
}

// The window moves with the clock: the same text is another century thirty
// years on, as the engine's own reading of dates has it.
TEST(DisplayDates, ShortYearsFollowTheClock) {
  TDateTime value = 0;
  {
    const brisel::TTestClock clock(MidJune2026);
    ASSERT_TRUE(TryParseDisplayDate("01/01/80", "mm/dd/yyyy", value));
    EXPECT_EQ(Year(value), 1980);
    EXPECT_EQ(ExpandShortYear(80), 1980);
  }
  {
    const brisel::TTestClock clock(MidJune2026 + 365.25 * 30);
    ASSERT_TRUE(TryParseDisplayDate("01/01/80", "mm/dd/yyyy", value));
    EXPECT_EQ(Year(value), 2080);
    brisel::TDateTime engine = 0;
    brisel::TFormatSettings settings = brisel::DefaultFormatSettings();
    settings.ShortDateFormat = "mm/dd/yyyy";
    settings.DateSeparator = "/";
    ASSERT_TRUE(brisel::TryStrToDate("01/01/80", settings, engine));
    EXPECT_EQ(engine, value);
  }
}

// A format made once writes every date of a grid as the single call does,
// separators as written, and refuses a value outside the calendar alike.
TEST(DisplayDates, AFormatMadeOnceWritesAsTheSingleCall) {
  const TDisplayDateFormat slashes("mm/dd/yyyy");
  const TDisplayDateFormat dots("dd.mm.yyyy");
  const TDisplayDateFormat spaced("DD. MM. YYYY");
  for (TDateTime value = -693000; value < 2900000; value += 9973.25) {
    SCOPED_TRACE(value);
    for (const TDisplayDateFormat* format : {&slashes, &dots, &spaced})
      EXPECT_EQ(format->Format(value), FormatDisplayDate(value, format->Pattern()));
  }
  TDateTime value = 0;
  ASSERT_TRUE(brisel::TryEncodeDate(2005, 1, 2, value));
  EXPECT_EQ(dots.Format(value), "02.01.2005");
  EXPECT_THROW(FormatDisplayDate(1e12, "mm/dd/yyyy"), brisel::EConvertError);
  EXPECT_THROW(slashes.Format(1e12), brisel::EConvertError);
}

TEST(DisplayDates, FormatsSeparatorsAndMessage) {
  TDateTime value = 0;
  ASSERT_TRUE(brisel::TryEncodeDate(2005, 1, 2, value));
  EXPECT_EQ(FormatDisplayDate(value, "mm/dd/yyyy"), "01/02/2005");
  EXPECT_EQ(FormatDisplayDate(value, "dd.mm.yyyy"), "02.01.2005");
  EXPECT_EQ(FormatDisplayDate(value, "yyyy-mm-dd"), "2005-01-02");
  EXPECT_EQ(PatternSeparators("dd.mm.yyyy").First, ".");
  EXPECT_EQ(PatternSeparators("yyyy-mm-dd").Second, "-");
  EXPECT_EQ(PatternSeparators("DD. MM. YYYY").First, ". ");
  try {
    TextToDate("13/01/2020", "dd.mm.yyyy");
    FAIL() << "no error";
  } catch (const brisel::EConvertError& error) {
    EXPECT_STREQ(error.what(),
                 "The date you entered - 13/01/2020 - is not valid.\n\n Please make sure your date is in the "
                 "\"dd.mm.yyyy\" format.");
  }
}
