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

TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0, int MSec = 0) {
  return ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Minute, Second, MSec));
}

// Sets the TZ variable for one test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* Zone) {
    if (const char* Old = std::getenv("TZ")) Saved = Old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (Saved) setenv("TZ", Saved->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> Saved;
};

}  // namespace

TEST(DateEncoding, KnownDates) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2005, 7, 4), 38537.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  std::int32_t DayNumber = 0;
  ASSERT_TRUE(TryEncodeDayNumber(1, 1, 1, DayNumber));
  EXPECT_EQ(DayNumber, 1);
  ASSERT_TRUE(TryEncodeDayNumber(9999, 12, 31, DayNumber));
  EXPECT_EQ(DayNumber, MaxDayNumber);
  EXPECT_EQ(DateTimeToEngineDate(0.0), DateDelta);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);
}

TEST(DateEncoding, InvalidDatesAndTimesAreRefused) {
  struct Case {
    int Year, Month, Day;
  };
  for (const Case& c : {Case{2005, 2, 29}, Case{2100, 2, 29}, Case{0, 1, 1}, Case{10000, 1, 1}, Case{2004, 13, 1},
                        Case{2004, 0, 1}, Case{2004, 4, 31}, Case{2004, 1, 0}}) {
    TDateTime Value = 7;
    EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, Value)) << c.Year << "-" << c.Month << "-" << c.Day;
    EXPECT_EQ(Value, 7);
    EXPECT_THROW(EncodeDate(c.Year, c.Month, c.Day), EConvertError);
  }
  TDateTime Value = 0;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, Value));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, Value));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, Value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, Value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, Value));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, Value));
  EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
}

TEST(DateEncoding, EveryDayDecodesBackToItself) {
  int PreviousYear = 1, PreviousMonth = 1, PreviousDay = 0;
  for (std::int32_t DayNumber = MinDayNumber; DayNumber <= MaxDayNumber; ++DayNumber) {
    int Year = 0, Month = 0, Day = 0;
    DecodeDayNumber(DayNumber, Year, Month, Day);
    // Each day follows the one before.
    const bool NextDay = Year == PreviousYear && Month == PreviousMonth && Day == PreviousDay + 1;
    const bool NextMonth = Year == PreviousYear && Month == PreviousMonth + 1 && Day == 1 &&
                           PreviousDay == DaysInAMonth(PreviousYear, PreviousMonth);
    const bool NextYear = Year == PreviousYear + 1 && Month == 1 && Day == 1 && PreviousMonth == 12 && PreviousDay == 31;
    ASSERT_TRUE(NextDay || NextMonth || NextYear) << DayNumber;
    if (DayNumber % 97 == 0) {
      std::int32_t Encoded = 0;
      ASSERT_TRUE(TryEncodeDayNumber(Year, Month, Day, Encoded));
      ASSERT_EQ(Encoded, DayNumber);
    }
    PreviousYear = Year;
    PreviousMonth = Month;
    PreviousDay = Day;
  }
  EXPECT_EQ(PreviousYear, 9999);
  int Year = 9, Month = 9, Day = 9;
  DecodeDayNumber(0, Year, Month, Day);
  EXPECT_EQ(Year + Month + Day, 0);
  DecodeDate(-693594.0, Year, Month, Day);  // 0000-12-31
  EXPECT_EQ(Year + Month + Day, 0);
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

TEST(DateTimeSplit, TimeOfDayCountsForwardAlsoBefore1899) {
  // -1.25 is 1899-12-29 06:00.
  const TTimeStamp Stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(Stamp.Date, DateDelta - 1);
  EXPECT_EQ(Stamp.Time, 6 * 3'600'000);
  EXPECT_EQ(TimeStampToDateTime(Stamp), -1.25);
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  DecodeDate(-1.25, Year, Month, Day);
  DecodeTime(-1.25, Hour, Minute, Second, MSec);
  EXPECT_EQ(Year * 10000 + Month * 100 + Day, 18991229);
  EXPECT_EQ(Hour, 6);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 31), EncodeTime(6, 0, 0, 0)), 1.25);
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  // -0.25 and 0.25 are the same moment of 1899-12-30.
  EXPECT_EQ(DateTimeToTimeStamp(-0.25), DateTimeToTimeStamp(0.25));
}

TEST(DateTimeSplit, MillisecondsSurviveTheDouble) {
  for (const TDateTime Value : {At(2005, 7, 4, 9, 5, 7, 5), At(9999, 12, 31, 23, 59, 59, 999), At(1, 1, 1, 0, 0, 0, 1),
                                At(1601, 3, 1, 12, 0, 0, 999)}) {
    const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
    EXPECT_EQ(DateTimeToTimeStamp(TimeStampToDateTime(Stamp)), Stamp);
    TTimeStamp Back;
    ASSERT_TRUE(TryEngineTimestampToTimeStamp(TimeStampToEngineTimestamp(Stamp), Back));
    EXPECT_EQ(Back, Stamp);
  }
  const TDateTime Value = At(2005, 7, 4, 14, 0);
  EXPECT_EQ(DateTimeToEngineTimestamp(Value), 732131.0 * MSecsPerDay + 14 * 3'600'000);
  EXPECT_EQ(EngineTimestampToDateTime(DateTimeToEngineTimestamp(Value)), Value);
  EXPECT_EQ(DateTimeToEngineTime(Value), 14 * 3'600'000);
  EXPECT_EQ(EngineDateToDateTime(732131), EncodeDate(2005, 7, 4));
  EXPECT_EQ(EngineTimeToDateTime(43'200'000), 0.5);
}

TEST(DateTimeSplit, ValuesWithoutADayAreRefused) {
  TTimeStamp Stamp;
  EXPECT_FALSE(TryDateTimeToTimeStamp(std::numeric_limits<double>::quiet_NaN(), Stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(std::numeric_limits<double>::infinity(), Stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(1e12, Stamp));
  EXPECT_FALSE(TryDateTimeToTimeStamp(-3e9, Stamp));
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_FALSE(TryEngineTimestampToTimeStamp(std::numeric_limits<double>::quiet_NaN(), Stamp));
  EXPECT_FALSE(TryEngineTimestampToTimeStamp(1e30, Stamp));
  EXPECT_THROW(EngineTimestampToDateTime(-1e30), EConvertError);
}

TEST(DateTimeSplit, DayOfWeek) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 26)), 6);  // Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 3, 28)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
  EXPECT_EQ(DayOfWeek(-1.25), 6);                    // 1899-12-29, a Friday
}

TEST(Clock, TestClockFixesNowAndNests) {
  const TDateTime Fixed = At(2005, 7, 4, 14, 5, 9, 7);
  {
    TTestClock Clock(Fixed);
    EXPECT_EQ(OsUtcNow(), Fixed);
    EXPECT_EQ(SystemTimeToUtcDateTime(ClockNow()), Fixed);
    Clock.Advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(DateTimeToTimeStamp(OsUtcNow()).Time, DateTimeToTimeStamp(Fixed).Time + 1500);
    {
      TTestClock Inner(At(1999, 12, 31, 23, 59, 59));
      EXPECT_EQ(OsUtcNow(), At(1999, 12, 31, 23, 59, 59));
      TDateTime Seen = 0;
      std::thread([&] { Seen = OsUtcNow(); }).join();
      EXPECT_EQ(Seen, At(1999, 12, 31, 23, 59, 59));
    }
    EXPECT_EQ(DateTimeToTimeStamp(OsUtcNow()).Time, DateTimeToTimeStamp(Fixed).Time + 1500);
  }
  // The system clock again.
  EXPECT_GT(OsUtcNow(), At(2020, 1, 1));
}

TEST(Clock, LocalTimeFollowsTheTimeZone) {
  TTestClock Clock(At(2005, 7, 4, 2, 30));
  {
    ScopedTimeZone Zone("UTC0");
    EXPECT_EQ(LocalNow(), At(2005, 7, 4, 2, 30));
  }
  {
    ScopedTimeZone Zone("EST5");
    EXPECT_EQ(LocalNow(), At(2005, 7, 3, 21, 30));
    EXPECT_EQ(LocalToday(), EncodeDate(2005, 7, 3));
    EXPECT_EQ(OsUtcNow(), At(2005, 7, 4, 2, 30));
  }
  EXPECT_EQ(SystemTimeToUtcDateTime(UtcDateTimeToSystemTime(At(1700, 1, 1, 0, 0, 0, 1))), At(1700, 1, 1, 0, 0, 0, 1));
  EXPECT_THROW(UtcDateTimeToSystemTime(At(1601, 1, 1)), EConvertError);
  EXPECT_THROW(UtcDateTimeToSystemTime(At(9999, 1, 1)), EConvertError);
  EXPECT_EQ(SystemTimeToUtcDateTime(TSystemTime{}), EncodeDate(1970, 1, 1));
}

TEST(FormatDateTime, PatternLetters) {
  const TFormatSettings& Settings = DefaultFormatSettings();
  const TDateTime Value = At(2005, 7, 4, 14, 5, 9, 7);
  struct Case {
    const char* Format;
    const char* Text;
  };
  const Case Cases[] = {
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
  for (const Case& c : Cases) EXPECT_EQ(FormatDateTime(c.Format, Value, Settings), c.Text) << c.Format;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2005, 7, 4), Settings), "2005-07-04");
  EXPECT_EQ(FormatDateTime("h am/pm", At(2005, 7, 4, 0, 0), Settings), "12 am");
  EXPECT_EQ(FormatDateTime("h am/pm", At(2005, 7, 4, 12, 0), Settings), "12 pm");
  EXPECT_EQ(FormatDateTime("yyyy", EncodeDate(5, 1, 1), Settings), "0005");
}

TEST(FormatDateTime, SettingsThatNameEachOtherDoNotRecurseForever) {
  TFormatSettings Settings;
  Settings.ShortDateFormat = "ddddd c";
  Settings.LongTimeFormat = "tt";
  EXPECT_NO_THROW(FormatDateTime("c", 1.5, Settings));
  EXPECT_THROW(FormatDateTime("c", -700000.0, Settings), EConvertError);  // before year 1
}

TEST(UserFormats, DatesFollowTheShortDateOrder) {
  TTestClock Clock(At(2026, 3, 15, 12, 0));
  const TFormatSettings& Iso = DefaultFormatSettings();
  TFormatSettings Us;
  Us.ShortDateFormat = "M/d/yyyy";
  Us.DateSeparator = "/";
  TFormatSettings German;
  German.ShortDateFormat = "dd.MM.yyyy";
  German.DateSeparator = ".";
  struct Case {
    const TFormatSettings* Settings;
    const char* Text;
    TDateTime Expected;
  };
  const Case Cases[] = {
      {&Iso, "2005-07-04", EncodeDate(2005, 7, 4)}, {&Iso, " 05-7-4 ", EncodeDate(2005, 7, 4)},
      {&Iso, "80-07-04", EncodeDate(1980, 7, 4)},   {&Iso, "07-04", EncodeDate(2026, 7, 4)},
      {&Us, "7/4/2005", EncodeDate(2005, 7, 4)},    {&Us, "7/4", EncodeDate(2026, 7, 4)},
      {&German, "04.07.2005", EncodeDate(2005, 7, 4)}, {&German, "4.7.05", EncodeDate(2005, 7, 4)},
  };
  for (const Case& c : Cases) {
    TDateTime Value = 0;
    ASSERT_TRUE(TryStrToDate(c.Text, *c.Settings, Value)) << c.Text;
    EXPECT_EQ(Value, c.Expected) << c.Text;
    EXPECT_TRUE(IsLocalDateText(c.Text, *c.Settings));
  }
  for (const char* Bad : {"2005/07/04", "2005-02-30", "2005", "", "2005-07-04-01", "a-b-c", "2005-07-04 10:00"})
    EXPECT_FALSE(IsLocalDateText(Bad, Iso)) << Bad;
  EXPECT_FALSE(IsLocalDateText("04.07.2005", Us));
}

TEST(UserFormats, TimesAndDateTimes) {
  const TFormatSettings& Settings = DefaultFormatSettings();
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  const Case Cases[] = {
      {"14:05", EncodeTime(14, 5, 0, 0)},       {"2:05 PM", EncodeTime(14, 5, 0, 0)},
      {"pm 2:05", EncodeTime(14, 5, 0, 0)},     {"12:00 AM", 0.0},
      {"12:30 pm", EncodeTime(12, 30, 0, 0)},   {"14:05:09.5", EncodeTime(14, 5, 9, 500)},
      {"14:05:09.007", EncodeTime(14, 5, 9, 7)}, {"2 PM", EncodeTime(14, 0, 0, 0)},
  };
  for (const Case& c : Cases) {
    TDateTime Value = -1;
    ASSERT_TRUE(TryStrToTime(c.Text, Settings, Value)) << c.Text;
    EXPECT_EQ(Value, c.Expected) << c.Text;
  }
  for (const char* Bad : {"25:00", "14", "13:00 PM", "14:60", "14:05:09.x", "", "1:2:3:4"})
    EXPECT_FALSE(IsLocalTimeText(Bad, Settings)) << Bad;
  TDateTime Value = 0;
  ASSERT_TRUE(TryStrToDateTime("2005-07-04 14:05", Settings, Value));
  EXPECT_EQ(Value, At(2005, 7, 4, 14, 5));
  ASSERT_TRUE(TryStrToDateTime("1899-12-29  06:00", Settings, Value));
  EXPECT_EQ(Value, -1.25);
  EXPECT_TRUE(IsLocalDateTimeText("2005-07-04", Settings));
  EXPECT_TRUE(IsLocalDateTimeText("2:05 PM", Settings));
  EXPECT_FALSE(IsLocalDateTimeText("2005-07-04 25:00", Settings));
}

TEST(UserFormats, TwoDigitYearWindow) {
  TTestClock Clock(At(2026, 6, 1));
  TFormatSettings Settings;
  EXPECT_EQ(ExpandTwoDigitYear(5, Settings), 2005);
  EXPECT_EQ(ExpandTwoDigitYear(76, Settings), 1976);
  EXPECT_EQ(ExpandTwoDigitYear(75, Settings), 2075);
  Settings.TwoDigitYearCenturyWindow = 0;
  EXPECT_EQ(ExpandTwoDigitYear(80, Settings), 2080);
}
