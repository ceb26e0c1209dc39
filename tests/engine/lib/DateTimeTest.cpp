/*
 * Exercises the date and time library from encoding up to parsing user text. A TDateTime is a
 * double that counts days from 1899-12-30 with the time of day as its fraction; the tests convert
 * it to calendar parts, to a day and millisecond pair, to engine values and to text, and mostly
 * back again. Tests that depend on the current time hold a TTestClock, and those that depend on
 * the zone hold a ScopedTimeZone as well. Both act through their lifetime, so the block in which
 * they are declared decides which checks they affect.
 */
#include "engine/lib/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "engine/lib/Numeric.h"

using namespace brisel;

namespace {

// Goes through ComposeDateTime instead of adding the two values, because for days before
// 1899-12-30 the time has to be subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int mSec = 0) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, mSec));
}

// Sets the TZ variable for one test and restores it.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  // tzset makes the C library read the new value. The variable belongs to the whole process, so
  // two of these objects must be nested and not overlap.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) Saved = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (Saved)
      setenv("TZ", Saved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor must tell apart from TZ set to an empty
  // text.
  std::optional<std::string> Saved;
};

}  // namespace

TEST(DateEncoding, KnownDates) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2005, 7, 4), 38537.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  // Day number 1 is 0001-01-01, so a day number is the TDateTime day plus 693594: -693593 + 693594
  // = 1.
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  std::int32_t dayNumber = 0;
  ASSERT_TRUE(TryEncodeDayNumber(1, 1, 1, dayNumber));
  EXPECT_EQ(dayNumber, 1);
  ASSERT_TRUE(TryEncodeDayNumber(9999, 12, 31, dayNumber));
  EXPECT_EQ(dayNumber, MaxDayNumber);
  EXPECT_EQ(DateTimeToEngineDate(0.0), DateDelta);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  // The last millisecond of a day is 86399999 of 86400000, so the result stays below 1 and does
  // not run into the next day.
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);
}

TEST(DateEncoding, InvalidDatesAndTimesAreRefused) {
  struct Case {
    int Year, Month, Day;
  };
  // 2100 can be divided by 100 but not by 400 and so has no February 29; 0 and 10000 lie just
  // outside the years 1 to 9999.
  for (const Case& c : {Case{2005, 2, 29}, Case{2100, 2, 29}, Case{0, 1, 1}, Case{10000, 1, 1}, Case{2004, 13, 1},
                        Case{2004, 0, 1}, Case{2004, 4, 31}, Case{2004, 1, 0}}) {
    // The value 7 is a marker: a refused date must leave the output as it was.
    TDateTime value = 7;
    EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, value)) << c.Year << "-" << c.Month << "-" << c.Day;
    EXPECT_EQ(value, 7);
    EXPECT_THROW(EncodeDate(c.Year, c.Month, c.Day), EConvertError);
  }
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, value));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, value));
  EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
}

TEST(DateEncoding, EveryDayDecodesBackToItself) {
  // Starting with day 0 lets 0001-01-01 pass as the day after the previous one, so the first round
  // needs no special case.
  int previousYear = 1, previousMonth = 1, previousDay = 0;
  for (std::int32_t dayNumber = MinDayNumber; dayNumber <= MaxDayNumber; ++dayNumber) {
    int year = 0, month = 0, day = 0;
    DecodeDayNumber(dayNumber, year, month, day);
    // Each day follows the one before.
    const bool nextDay = year == previousYear && month == previousMonth && day == previousDay + 1;
    const bool nextMonth = year == previousYear && month == previousMonth + 1 && day == 1 &&
                           previousDay == DaysInAMonth(previousYear, previousMonth);
    const bool nextYear =
        year == previousYear + 1 && month == 1 && day == 1 && previousMonth == 12 && previousDay == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << dayNumber;
    // Every day number is decoded, but only each 97th is encoded again.
    if (dayNumber % 97 == 0) {
      std::int32_t encoded = 0;
      ASSERT_TRUE(TryEncodeDayNumber(year, month, day, encoded));
      ASSERT_EQ(encoded, dayNumber);
    }
    previousYear = year;
    previousMonth = month;
    previousDay = day;
  }
  EXPECT_EQ(previousYear, 9999);
  // Starting from 9 shows that day number 0, which has no date, makes the decoder write zeros and
  // not just return.
  int year = 9, month = 9, day = 9;
  DecodeDayNumber(0, year, month, day);
  EXPECT_EQ(year + month + day, 0);
  DecodeDate(-693594.0, year, month, day);  // 0000-12-31
  EXPECT_EQ(year + month + day, 0);
}

TEST(DateEncoding, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2005));
  EXPECT_EQ(DaysInAMonth(2004, 2), 29);
  EXPECT_EQ(DaysInAMonth(2005, 2), 28);
  EXPECT_EQ(DaysInAMonth(2005, 4), 30);
  EXPECT_EQ(DaysInAMonth(2005, 12), 31);
  EXPECT_EQ(DaysInAMonth(2005, 13), 0);
}

// The whole part picks the day and the size of the fraction is the time of day, whatever the sign.
// Below zero a later hour is therefore a smaller number: -1.25 is 06:00 and -1.5 is noon of the
// same day.
TEST(DateTimeSplit, TimeOfDayCountsForwardAlsoBefore1899) {
  // -1.25 is 1899-12-29 06:00.
  const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.Date, DateDelta - 1);
  EXPECT_EQ(stamp.Time, 6 * 3'600'000);
  EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, mSec = 0;
  DecodeDate(-1.25, year, month, day);
  DecodeTime(-1.25, hour, minute, second, mSec);
  EXPECT_EQ(year * 10000 + month * 100 + day, 18991229);
  EXPECT_EQ(hour, 6);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 31), EncodeTime(6, 0, 0, 0)), 1.25);
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  // -0.25 and 0.25 are the same moment of 1899-12-30.
  EXPECT_EQ(DateTimeToTimeStamp(-0.25), DateTimeToTimeStamp(0.25));
}

// A millisecond is about 1.2e-8 of a day, while doubles near the year 9999 are about 4.7e-10
// apart. The nearest millisecond can thus be recovered by rounding, but cutting off the fraction
// could land one too low.
TEST(DateTimeSplit, MillisecondsSurviveTheDouble) {
  for (const TDateTime value : {At(2005, 7, 4, 9, 5, 7, 5), At(9999, 12, 31, 23, 59, 59, 999), At(1, 1, 1, 0, 0, 0, 1),
                                At(1601, 3, 1, 12, 0, 0, 999)}) {
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    EXPECT_EQ(DateTimeToTimeStamp(TimeStampToDateTime(stamp)), stamp);
    TTimeStamp back;
    ASSERT_TRUE(TryEngineTimestampToTimeStamp(TimeStampToEngineTimestamp(stamp), back));
    EXPECT_EQ(back, stamp);
  }
  const TDateTime value = At(2005, 7, 4, 14, 0);
  // 2005-07-04 is 38537 as a TDateTime and 38537 + 693594 = 732131 as an engine day; the timestamp
  // is that day in milliseconds plus the time.
  EXPECT_EQ(DateTimeToEngineTimestamp(value), 732131.0 * MSecsPerDay + 14 * 3'600'000);
  EXPECT_EQ(EngineTimestampToDateTime(DateTimeToEngineTimestamp(value)), value);
  EXPECT_EQ(DateTimeToEngineTime(value), 14 * 3'600'000);
  EXPECT_EQ(EngineDateToDateTime(732131), EncodeDate(2005, 7, 4));
  EXPECT_EQ(EngineTimeToDateTime(43'200'000), 0.5);
}

TEST(DateTimeSplit, ValuesWithoutADayAreRefused) {
  TTimeStamp stamp;
  // A NaN compares false with both ends of a range, so it needs a check that accepts only values
  // inside the range. Converting it or an infinity to an integer would be undefined.
  EXPECT_FALSE(TryDateTimeToTimeStamp(std::numeric_limits<double>::quiet_NaN(), stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(std::numeric_limits<double>::infinity(), stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(1e12, stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(-3e9, stamp));
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_FALSE(TryEngineTimestampToTimeStamp(std::numeric_limits<double>::quiet_NaN(), stamp));
  EXPECT_FALSE(TryEngineTimestampToTimeStamp(1e30, stamp));
  EXPECT_THROW(EngineTimestampToDateTime(-1e30), EConvertError);
}

TEST(DateTimeSplit, DayOfWeek) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 26)), 6);  // Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 28)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
  // The day is the whole part -1, not the rounded-down -2, which would give Thursday, 5.
  EXPECT_EQ(DayOfWeek(-1.25), 6);                    // 1899-12-29, a Friday
}

TEST(Clock, TestClockFixesNowAndNests) {
  const TDateTime fixed = At(2005, 7, 4, 14, 5, 9, 7);
  {
    TTestClock clock(fixed);
    EXPECT_EQ(OsUtcNow(), fixed);
    EXPECT_EQ(SystemTimeToUtcDateTime(ClockNow()), fixed);
    clock.Advance(std::chrono::milliseconds(1500));
    // Compares whole milliseconds, since the sum of two doubles need not equal the converted time
    // to the last bit.
    EXPECT_EQ(DateTimeToTimeStamp(OsUtcNow()).Time, DateTimeToTimeStamp(fixed).Time + 1500);
    {
      TTestClock inner(At(1999, 12, 31, 23, 59, 59));
      EXPECT_EQ(OsUtcNow(), At(1999, 12, 31, 23, 59, 59));
      TDateTime seen = 0;
      // The fixed time is seen from another thread too, so it is not kept per thread. The join
      // comes before seen is read.
      std::thread([&] { seen = OsUtcNow(); }).join();
      EXPECT_EQ(seen, At(1999, 12, 31, 23, 59, 59));
    }
    // The end of the inner clock brings back the outer one with its 1500 ms advance, not its
    // starting time.
    EXPECT_EQ(DateTimeToTimeStamp(OsUtcNow()).Time, DateTimeToTimeStamp(fixed).Time + 1500);
  }
  // The system clock again.
  EXPECT_GT(OsUtcNow(), At(2020, 1, 1));
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
  TTestClock clock(At(2005, 7, 4, 2, 30));
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(LocalNow(), At(2005, 7, 4, 2, 30));
  }
  {
    // In this notation the number is what must be added to local time to reach UTC, so EST5 is
    // five hours behind: 02:30 on July 4 becomes 21:30 on July 3, and LocalToday changes with it.
    ScopedTimeZone zone("EST5");
    EXPECT_EQ(LocalNow(), At(2005, 7, 3, 21, 30));
    EXPECT_EQ(LocalToday(), EncodeDate(2005, 7, 3));
    EXPECT_EQ(OsUtcNow(), At(2005, 7, 4, 2, 30));
  }
  EXPECT_EQ(SystemTimeToUtcDateTime(UtcDateTimeToSystemTime(At(1700, 1, 1, 0, 0, 0, 1))), At(1700, 1, 1, 0, 0, 0, 1));
  // Not every date that can be encoded converts to a system time: 1700 works to the millisecond,
  // but 1601 and 9999 are refused with an exception.
  EXPECT_THROW(UtcDateTimeToSystemTime(At(1601, 1, 1)), EConvertError);
  EXPECT_THROW(UtcDateTimeToSystemTime(At(9999, 1, 1)), EConvertError);
  EXPECT_EQ(SystemTimeToUtcDateTime(TSystemTime{}), EncodeDate(1970, 1, 1));
}

TEST(FormatDateTime, PatternLetters) {
  const TFormatSettings& settings = DefaultFormatSettings();
  // The one-digit parts show whether a pattern pads with zeros, and hour 14 shows the change to
  // the 12-hour clock.
  const TDateTime value = At(2005, 7, 4, 14, 5, 9, 7);
  struct Case {
    const char* Format;
    const char* Text;
  };
  const Case cases[] = {
      {"yyyy-mm-dd", "2005-07-04"},
      {"dddd, mmmm dd, yyyy", "Monday, July 04, 2005"},
      {"ddd d mmm yy", "Mon 4 Jul 05"},
      {"d/m/yy", "4-7-05"},  // "/" is the settings' date separator
      {"hh:nn:ss.zzz", "14:05:09.007"},
      {"hh:mm", "14:05"},  // m right after an hour is minutes
      {"h:mm am/pm", "2:05 pm"},
      {"h:mm AM/PM", "2:05 PM"},
      {"h:mm a/p", "2:05 p"},
      {"hh:mm:ss.zzz ampm", "02:05:09.007 PM"},
      {"z", "7"},
      {"c", "2005-07-04 14:05:09"},
      {"", "2005-07-04 14:05:09"},
      {"ddddd", "2005-07-04"},
      {"dddddd", "Monday, July 04, 2005"},
      {"t", "14:05"},
      {"tt", "14:05:09"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2005"},
      {"YYYY-MM-DD HH:NN", "2005-07-04 14:05"},
      {"x#", "x#"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.Format, value, settings), c.Text) << c.Format;
  // At midnight exactly, "c" leaves out the time part.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2005, 7, 4), settings), "2005-07-04");
  EXPECT_EQ(FormatDateTime("h am/pm", At(2005, 7, 4, 0, 0), settings), "12 am");
  EXPECT_EQ(FormatDateTime("h am/pm", At(2005, 7, 4, 12, 0), settings), "12 pm");
  EXPECT_EQ(FormatDateTime("yyyy", EncodeDate(5, 1, 1), settings), "0005");
}

TEST(FormatDateTime, SettingsThatNameEachOtherDoNotRecurseForever) {
  TFormatSettings settings;
  // "c" stands for the short date and the long time format. Here the first contains both itself
  // and "c", and the second contains itself, so expanding them without a limit would never end.
  settings.ShortDateFormat = "ddddd c";
  settings.LongTimeFormat = "tt";
  EXPECT_NO_THROW(FormatDateTime("c", 1.5, settings));
  EXPECT_THROW(FormatDateTime("c", -700000.0, settings), EConvertError);  // before year 1
}

TEST(FormatDateTime, EditMaskOfAShortDateFormat) {
  struct Case {
    const char* Format;
    const char* Mask;
  };
  // Each run of d or M becomes two letters, whatever its length, and a year run becomes four, so
  // the user always types full fields: "M/d/yyyy" turns into "mm/dd/yyyy".
  const Case cases[] = {
      {"M/d/yyyy", "mm/dd/yyyy"},
      {"dd.MM.yy", "dd.mm.yyyy"},
      {"yyyy-MM-dd", "yyyy-mm-dd"},
      {"yyyy. MM. dd.", "yyyy. mm. dd."},  // ends in a separator
      {"yy. M. d.", "yyyy. mm. dd."},
      {"d MMM yyyy", "dd mm yyyy"},
      {"ddd, MMMM d", "dd, mm dd"},
      {"d.MM.yy '\u0433'.", "dd.mm.yyyy '\u0413'."},       // literal text is upper-cased, whole characters
      {"d\u200f/M\u200f/yyyy", "dd\u200f/mm\u200f/yyyy"},  // right-to-left marks stay whole
      {"\u00e9\u00e9-d", "yyyy-dd"},                       // an opening run of a two-byte letter is one field
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DateEditMask(c.Format), c.Mask) << c.Format;
  // The mask is a pattern FormatDateTime reads.
  EXPECT_EQ(FormatDateTime(DateEditMask("dd.MM.yy"), EncodeDate(2005, 7, 4), DefaultFormatSettings()), "04.07.2005");
  EXPECT_EQ(FormatDateTime(DateEditMask("yyyy. M. d."), EncodeDate(2005, 7, 4), DefaultFormatSettings()),
            "2005. 07. 04.");
}

TEST(UserFormats, DatesFollowTheShortDateOrder) {
  // The clock is fixed because a date without a year takes the current one: "07-04" is expected in
  // 2026. The century of a two-digit year depends on it as well.
  TTestClock clock(At(2026, 3, 15, 12, 0));
  const TFormatSettings& iso = DefaultFormatSettings();
  TFormatSettings us;
  us.ShortDateFormat = "M/d/yyyy";
  us.DateSeparator = "/";
  TFormatSettings german;
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = ".";
  struct Case {
    const TFormatSettings* Settings;
    const char* Text;
    TDateTime Expected;
  };
  const Case cases[] = {
      {&iso, "2005-07-04", EncodeDate(2005, 7, 4)},    {&iso, " 05-7-4 ", EncodeDate(2005, 7, 4)},
      {&iso, "80-07-04", EncodeDate(1980, 7, 4)},      {&iso, "07-04", EncodeDate(2026, 7, 4)},
      {&us, "7/4/2005", EncodeDate(2005, 7, 4)},       {&us, "7/4", EncodeDate(2026, 7, 4)},
      {&german, "04.07.2005", EncodeDate(2005, 7, 4)}, {&german, "4.7.05", EncodeDate(2005, 7, 4)},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    ASSERT_TRUE(TryStrToDate(c.Text, *c.Settings, value)) << c.Text;
    EXPECT_EQ(value, c.Expected) << c.Text;
    EXPECT_TRUE(IsLocalDateText(c.Text, *c.Settings));
  }
  for (const char* bad : {"2005/07/04", "2005-02-30", "2005", "", "2005-07-04-01", "a-b-c", "2005-07-04 10:00"})
    EXPECT_FALSE(IsLocalDateText(bad, iso)) << bad;
  // Separators must match the settings exactly; a dot is not accepted where "/" is set.
  EXPECT_FALSE(IsLocalDateText("04.07.2005", us));
}

TEST(UserFormats, TimesAndDateTimes) {
  const TFormatSettings& settings = DefaultFormatSettings();
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  // The digits after the seconds are a decimal fraction, so ".5" is 500 ms and ".007" is 7 ms. A
  // lone hour needs an AM or PM marker: "2 PM" is a time, "14" is not.
  const Case cases[] = {
      {"14:05", EncodeTime(14, 5, 0, 0)},        {"2:05 PM", EncodeTime(14, 5, 0, 0)},
      {"pm 2:05", EncodeTime(14, 5, 0, 0)},      {"12:00 AM", 0.0},
      {"12:30 pm", EncodeTime(12, 30, 0, 0)},    {"14:05:09.5", EncodeTime(14, 5, 9, 500)},
      {"14:05:09.007", EncodeTime(14, 5, 9, 7)}, {"2 PM", EncodeTime(14, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    // With -1 as the start value, the expected 0.0 for "12:00 AM" must really have been written.
    TDateTime value = -1;
    ASSERT_TRUE(TryStrToTime(c.Text, settings, value)) << c.Text;
    EXPECT_EQ(value, c.Expected) << c.Text;
  }
  for (const char* bad : {"25:00", "14", "13:00 PM", "14:60", "14:05:09.x", "", "1:2:3:4"})
    EXPECT_FALSE(IsLocalTimeText(bad, settings)) << bad;
  TDateTime value = 0;
  ASSERT_TRUE(TryStrToDateTime("2005-07-04 14:05", settings, value));
  EXPECT_EQ(value, At(2005, 7, 4, 14, 5));
  ASSERT_TRUE(TryStrToDateTime("1899-12-29  06:00", settings, value));
  EXPECT_EQ(value, -1.25);
  EXPECT_TRUE(IsLocalDateTimeText("2005-07-04", settings));
  EXPECT_TRUE(IsLocalDateTimeText("2:05 PM", settings));
  EXPECT_FALSE(IsLocalDateTimeText("2005-07-04 25:00", settings));
}

TEST(UserFormats, TwoDigitYearWindow) {
  TTestClock clock(At(2026, 6, 1));
  TFormatSettings settings;
  // The default window reaches 50 years back from the clock's year, 2026 - 50 = 1976. So 76 is
  // 1976, while 75 would fall before it and moves on to 2075.
  EXPECT_EQ(ExpandTwoDigitYear(5, settings), 2005);
  EXPECT_EQ(ExpandTwoDigitYear(76, settings), 1976);
  EXPECT_EQ(ExpandTwoDigitYear(75, settings), 2075);
  // A window of 0 turns the sliding off and puts each two-digit year into the current century.
  settings.TwoDigitYearCenturyWindow = 0;
  EXPECT_EQ(ExpandTwoDigitYear(80, settings), 2080);
}
