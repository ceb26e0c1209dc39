/*
 * Checks the conversions between stored field values and text: dates, times, timestamps, booleans,
 * floats, currency and BCD, both in the engine's fixed notation and in caller-given formats. Text
 * is tried in both directions, with refused inputs checked by the exact error message and random
 * values sent to text and back. The in-place conversions work on one byte buffer that holds first
 * the text and then the value, or the reverse, so the helpers below fill and read such buffers
 * byte by byte. In those buffers a date is a 32-bit day number, a time 32-bit milliseconds since
 * midnight, and a timestamp or float an 8-byte double, all low byte first.
 */
#include "engine/lib/TextValues.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/Bcd.h"

using namespace brisel;

namespace {

// Joins a date and a time of day into one TDateTime; parts left out are zero, so At(2005, 7, 4) is
// midnight of that day.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int mSec = 0) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, mSec));
}

// The message of the conversion error that call raises ("" when none).
template <typename TCall>
std::string ConvertErrorOf(TCall call) {
  // Only EConvertError is caught: an exception of another type goes on to the test framework and
  // fails the test there.
  try {
    call();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "";
}

// A field buffer holding text, zero-terminated, in size bytes.
std::vector<std::uint8_t> TextBuffer(std::string_view text, std::size_t size = 64) {
  // The fill is not zero, so the terminator written below is the only zero behind the text. The
  // text must be shorter than size, or the terminator would land outside the buffer.
  std::vector<std::uint8_t> buffer(size, 0xCC);
  std::memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = 0;
  return buffer;
}

// Reads up to the first zero byte, so the buffer must hold one.
std::string BufferString(const std::vector<std::uint8_t>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

std::int32_t Int32At(const std::vector<std::uint8_t>& buffer) {
  // Low byte first. The last byte is widened to unsigned before the shift, because a byte of 0x80
  // or more shifted by 24 would not fit a signed int.
  return static_cast<std::int32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | std::uint32_t{buffer[3]} << 24);
}

double DoubleAt(const std::vector<std::uint8_t>& buffer) {
  std::uint64_t bits = 0;
  // Starts with byte 7, the most significant, and shifts it up as the lower ones follow; the
  // result does not depend on the byte order of the machine.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | buffer[static_cast<std::size_t>(i)];
  return std::bit_cast<double>(bits);
}

void PutInt32(std::vector<std::uint8_t>& buffer, std::int32_t value) {
  // The value is made unsigned before shifting, so negative numbers give their two's complement
  // bytes, low byte first. Bytes from the fifth on keep what they held.
  for (int i = 0; i < 4; ++i)
    buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

void PutDouble(std::vector<std::uint8_t>& buffer, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // The counterpart of DoubleAt: byte 0 gets the lowest eight bits. It works on the bit pattern,
  // so NaN and negative zero are stored unchanged.
  for (int i = 0; i < 8; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A locale facet with a decimal comma, used to show that the engine's texts keep their point
// whatever the global locale says.
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(EngineDateText, ReadsYearMonthDay) {
  EXPECT_EQ(StrToEngineDate("2005-7-4"), EncodeDate(2005, 7, 4));
  EXPECT_EQ(StrToEngineDate(" 0001-01-01 "), EncodeDate(1, 1, 1));
  // Refused here are a wrong separator, a day the month lacks, a five-digit year, a sign before
  // the year or inside a field, a missing field, a trailing separator, empty text and a time
  // behind the date. Blanks around the whole text are accepted, as the case above shows.
  for (const char* bad : {"2005/07/04", "2005-02-30", "10000-01-01", "-2005-01-01", "2005-07", "2005-07-04-", "",
                          "2005-+7-04", "2005-07-04 10:00"}) {
    // The message quotes the text as it was given, so the empty text gives "'' is not a valid
    // date".
    EXPECT_EQ(ConvertErrorOf([&] { StrToEngineDate(bad); }), "'" + std::string(bad) + "' is not a valid date");
    EXPECT_FALSE(IsEngineDateText(bad)) << bad;
  }
  EXPECT_EQ(DateToEngineText(EncodeDate(2005, 7, 4)), "2005-07-04");
  // The hour is dropped, and the year is padded to four digits: year 5 becomes 0005.
  EXPECT_EQ(DateToEngineText(At(5, 1, 2, 23)), "0005-01-02");
}

TEST(EngineTimeText, ReadsTwelveAndTwentyFourHourClocks) {
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  // The digits after the seconds are a decimal fraction cut to milliseconds: .5 is 500, .005 is 5,
  // and .1239 is 123. On the twelve-hour clock 12 AM is hour 0 and 12 PM is hour 12; the marker
  // may stand before or after the time, in either case.
  const Case cases[] = {
      {"12:30 AM", EncodeTime(0, 30, 0, 0)},
      {"1:05:09.25 PM", EncodeTime(13, 5, 9, 250)},  // a decimal fraction: 250 ms
      {"09:05:07.5", EncodeTime(9, 5, 7, 500)},
      {"09:05:07.005", EncodeTime(9, 5, 7, 5)},
      {"09:05:07.1239", EncodeTime(9, 5, 7, 123)},
      {"am 12:00", 0.0},
      {"12:00 pm", EncodeTime(12, 0, 0, 0)},
      {"23:59:59.999", EncodeTime(23, 59, 59, 999)},
      {" 7:5 ", EncodeTime(7, 5, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToEngineTime(c.Text), c.Expected) << c.Text;
  // An hour alone is no time, PM does not go with hour 13, 24:00 is past the last hour, and a
  // point after the seconds needs digits behind it.
  for (const char* bad : {"10", "13:00 PM", "24:00", "10:60", "10:00:60", "10:00:00.", "10:00:00.x", "", "10:-1"}) {
    EXPECT_EQ(ConvertErrorOf([&] { StrToEngineTime(bad); }), "'" + std::string(bad) + "' is not a valid time");
    EXPECT_FALSE(IsEngineTimeText(bad)) << bad;
  }
}

TEST(EngineTimeText, WritesEverythingThatIsNotZero) {
  struct Case {
    bool TwentyFourHour;
    TDateTime Value;
    const char* Text;
  };
  // Hours and minutes always appear. Seconds appear when they or the milliseconds are not zero,
  // since a fraction cannot stand without them: 9:05 and 500 ms gives 09:05:00.500. Milliseconds
  // are written with three digits.
  const Case cases[] = {
      {true, EncodeTime(9, 5, 0, 0), "09:05"},
      {true, EncodeTime(9, 5, 7, 0), "09:05:07"},
      {true, EncodeTime(9, 5, 7, 5), "09:05:07.005"},
      {true, EncodeTime(9, 5, 0, 500), "09:05:00.500"},  // milliseconds kept with zero seconds
      {true, EncodeTime(23, 59, 59, 999), "23:59:59.999"},
      {false, EncodeTime(0, 30, 0, 0), "12:30 AM"},
      {false, EncodeTime(13, 5, 0, 0), "01:05 PM"},
      {false, EncodeTime(12, 0, 0, 0), "12:00 PM"},
      {false, EncodeTime(11, 59, 59, 10), "11:59:59.010 AM"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToEngineText(c.TwentyFourHour, c.Value), c.Text);
  EXPECT_EQ(DateTimeToEngineText(true, At(2005, 7, 4, 14)), "2005-07-04 14:00");
  EXPECT_EQ(DateTimeToEngineText(false, At(2005, 7, 4, 14)), "2005-07-04 02:00 PM");
}

TEST(EngineDateTimeText, DateTimeOrBoth) {
  EXPECT_EQ(StrToEngineDateTime("2005-07-04 14:00"), At(2005, 7, 4, 14));
  EXPECT_EQ(StrToEngineDateTime("2005-07-04 2:00:00.5 PM"), At(2005, 7, 4, 14, 0, 0, 500));
  EXPECT_EQ(StrToEngineDateTime("2005-07-04"), EncodeDate(2005, 7, 4));
  EXPECT_EQ(StrToEngineDateTime("14:00"), EncodeTime(14, 0, 0, 0));
  EXPECT_EQ(StrToEngineDateTime("10:30 PM"), EncodeTime(22, 30, 0, 0));
  // Day 0 of TDateTime is 1899-12-30. Before it the time of day is still counted away from zero,
  // so day -1 at 06:00, a quarter of a day, is -1 - 0.25 = -1.25, not -0.75.
  EXPECT_EQ(StrToEngineDateTime("1899-12-29 06:00"), -1.25);
  // One bad half spoils the whole, and the message then names a date and time even where only one
  // part is wrong.
  for (const char* bad : {"2005-07-04 x", "x 10:00", "2005-07-04 25:00", "", "yesterday"}) {
    EXPECT_EQ(ConvertErrorOf([&] { StrToEngineDateTime(bad); }),
              "'" + std::string(bad) + "' is not a valid date and time");
    EXPECT_FALSE(IsEngineDateTimeText(bad)) << bad;
  }
}

TEST(EngineValueText, BooleansAndNumbers) {
  EXPECT_TRUE(StrToEngineBoolean("tRuE"));
  EXPECT_FALSE(StrToEngineBoolean("FALSE"));
  EXPECT_EQ(ConvertErrorOf([] { StrToEngineBoolean("yes"); }), "'yes' is not a valid boolean");
  // Unlike dates and times, a boolean is not trimmed: a leading blank makes it invalid.
  EXPECT_FALSE(IsBooleanText(" TRUE"));
  EXPECT_TRUE(IsBooleanText("false"));
  EXPECT_EQ(BooleanToEngineText(true), "True");
  EXPECT_EQ(BooleanToEngineText(false), "False");

  EXPECT_EQ(StrToEngineFloat("-1.5E3"), -1500.0);
  EXPECT_EQ(ConvertErrorOf([] { StrToEngineFloat("1,5"); }), "'1,5' is not a valid floating point value");
  // Currency counts ten-thousandths in an integer, so 12.345 is 123450.
  EXPECT_EQ(StrToEngineCurrency("12.345"), 123450);
  // As ten-thousandths this would be 1e24, more than 64 bits can hold. The message is the one for
  // floats, as currency has none of its own here.
  EXPECT_EQ(ConvertErrorOf([] { StrToEngineCurrency("1e20"); }), "'1e20' is not a valid floating point value");
  EXPECT_EQ(FloatToEngineText(2.5), "2.5");
  EXPECT_EQ(CurrencyToEngineText(-123450), "-12.345");
}

// A float shown or compared as text has 15 significant digits; written to be
// read back, it keeps as many more digits as an exact reading takes.
TEST(EngineValueText, FloatsShowFifteenDigitsAndKeepExactTextsWhereReadBack) {
  struct TCase {
    double Value;
    const char* Shown;
    const char* Exact;
  };
  // Exponents start where fifteen digits no longer reach: 123456789012345 is written out, 1e15 is
  // not. At the small end 0.0001 is written out and 1e-5 is not. 9007199254740993 has no double of
  // its own and is stored as the neighbour ending in 992, which the exact text shows. Negative
  // zero loses its sign when shown but keeps it in the exact text.
  const TCase cases[] = {
      {0.1 + 0.2, "0.3", "0.30000000000000004"},
      {1.0 / 3, "0.333333333333333", "0.3333333333333333"},
      {2.0 / 3, "0.666666666666667", "0.6666666666666666"},
      {0.1, "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5"},
      {1e15, "1E15", "1E15"},
      {1e16, "1E16", "1E16"},
      {123456789012345.0, "123456789012345", "123456789012345"},
      {123456789012345678.0, "1.23456789012346E17", "1.2345678901234568E17"},
      {9007199254740993.0, "9.00719925474099E15", "9.007199254740992E15"},
      {1e-5, "1E-5", "1E-5"},
      {0.0001, "0.0001", "0.0001"},
      {-0.0, "0", "-0"},
      {0.0, "0", "0"},
      {1.5e300, "1.5E300", "1.5E300"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308", "1.7976931348623157E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072E-308", "2.2250738585072014E-308"},
      // The smallest subnormal reads back from its 15 digits already.
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324", "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF", "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF", "-INF"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FloatToEngineText(c.Value), c.Shown) << c.Exact;
    EXPECT_EQ(FloatToExactEngineText(c.Value), c.Exact) << c.Exact;
    const double back = StrToEngineFloat(FloatToExactEngineText(c.Value));
    // The bits are compared because == takes 0.0 and -0.0 for equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.Value)) << c.Exact;
  }
  // NaN stands outside the table, where only its text is checked and not its bits after reading
  // back.
  EXPECT_EQ(FloatToEngineText(std::nan("")), "NAN");
  EXPECT_EQ(FloatToExactEngineText(std::nan("")), "NAN");
  // Export writes the exact text.
  EXPECT_EQ(FloatToTextWithDecimal(0.1 + 0.2, ','), "0,30000000000000004");
}

TEST(EngineValueText, NeverDependsOnTheProcessLocale) {
  // The new locale owns the facet and deletes it with its last reference. The global locale is
  // shared by the whole process, so it must be put back at the end, or later tests would run with
  // the comma.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  EXPECT_EQ(FloatToEngineText(1234.5), "1234.5");
  EXPECT_EQ(CurrencyToEngineText(12345), "1.2345");
  EXPECT_EQ(StrToEngineFloat("1234.5"), 1234.5);
  EXPECT_EQ(DateTimeToEngineText(true, At(2005, 7, 4, 14, 5, 9, 7)), "2005-07-04 14:05:09.007");
  std::locale::global(saved);
}

TEST(EngineValueText, EveryFieldTypeRoundTrips) {
  // The fixed seed gives the same values in every run, so a failure can be repeated.
  std::mt19937_64 random(1789);
  for (int i = 0; i < 3000; ++i) {
    // Day numbers begin at 1, hence the + 1; the milliseconds below run from 0 to one less than a
    // full day.
    const auto dayNumber = static_cast<std::int32_t>(random() % MaxDayNumber + 1);
    const auto milliseconds = static_cast<std::int32_t>(random() % MSecsPerDay);
    const TTimeStamp stamp{milliseconds, dayNumber};

    std::int32_t day = 0, time = 0;
    ASSERT_TRUE(TryEngineTextToDayNumber(DayNumberToEngineText(dayNumber), day));
    EXPECT_EQ(day, dayNumber);
    for (const bool twentyFourHour : {true, false}) {
      // Both clocks must bring back the same milliseconds, which also covers the hours around noon
      // and midnight, where the twelve-hour form is easiest to get wrong.
      ASSERT_TRUE(TryEngineTextToMilliseconds(MillisecondsToEngineText(twentyFourHour, milliseconds), time))
          << MillisecondsToEngineText(twentyFourHour, milliseconds);
      EXPECT_EQ(time, milliseconds) << MillisecondsToEngineText(twentyFourHour, milliseconds);
      TTimeStamp back;
      ASSERT_TRUE(TryEngineTextToTimeStamp(TimeStampToEngineText(twentyFourHour, stamp), back));
      EXPECT_EQ(back, stamp);
    }
    const TDateTime value = TimeStampToDateTime(stamp);
    // Compared as time stamps, that is in whole days and milliseconds, because a TDateTime holds
    // the time of day as a binary fraction.
    EXPECT_EQ(DateTimeToTimeStamp(StrToEngineDateTime(DateTimeToEngineText(true, value))), stamp);

    // Random bits reach very large, very small and negative numbers alike. Infinities and NaN are
    // left out; a NaN would not equal itself even after a correct round trip.
    double floatValue = std::bit_cast<double>(random());
    if (std::isfinite(floatValue)) {
      EXPECT_EQ(StrToEngineFloat(FloatToExactEngineText(floatValue)), floatValue);
    }
    // The full range of the integer is used, including amounts far below zero.
    const auto money = static_cast<Currency>(random());
    EXPECT_EQ(StrToEngineCurrency(CurrencyToEngineText(money)), money);
    const bool flag = (random() & 1) != 0;
    EXPECT_EQ(StrToEngineBoolean(BooleanToEngineText(flag)), flag);
  }
}

TEST(ConvertDateTimeTextInPlace, WritesTheStoredValue) {
  auto buffer = TextBuffer("2005-07-04");
  ASSERT_TRUE(ConvertDateTimeTextInPlace(buffer, TDataType::Date));
  // Day 1 is 0001-01-01, and 2005-07-04 is day 732131. Only four bytes are written, which is why
  // the fifth still holds the '-' after the year.
  EXPECT_EQ(Int32At(buffer), 732131);
  EXPECT_EQ(buffer[4], '-');  // beyond the value, the text's bytes stay

  buffer = TextBuffer("10:30:15.5");
  ASSERT_TRUE(ConvertDateTimeTextInPlace(buffer, TDataType::Time));
  // 10 h = 36,000,000, 30 min = 1,800,000 and 15.5 s = 15,500 milliseconds.
  EXPECT_EQ(Int32At(buffer), 37'815'500);

  buffer = TextBuffer("2005-07-04 14:00");
  ASSERT_TRUE(ConvertDateTimeTextInPlace(buffer, TDataType::Timestamp));
  // A timestamp is one count of milliseconds: the day number times the milliseconds of a day, plus
  // 50,400,000 for 14:00.
  EXPECT_EQ(DoubleAt(buffer), 732131.0 * MSecsPerDay + 50'400'000);
}

TEST(ConvertDateTimeTextInPlace, FailureWritesDateTimeZero) {
  auto buffer = TextBuffer("2004-02-30");
  EXPECT_FALSE(ConvertDateTimeTextInPlace(buffer, TDataType::Date));
  // A refused text does not stay in the field. It is replaced by the day number of TDateTime 0, so
  // a caller that ignores the result still finds a valid date there.
  EXPECT_EQ(Int32At(buffer), DateDelta);
  buffer = TextBuffer("noon");
  EXPECT_FALSE(ConvertDateTimeTextInPlace(buffer, TDataType::Time));
  EXPECT_EQ(Int32At(buffer), 0);
  buffer = TextBuffer("x");
  EXPECT_FALSE(ConvertDateTimeTextInPlace(buffer, TDataType::Timestamp));
  // Day and time of TDateTime 0 joined into a timestamp: that day at midnight.
  EXPECT_EQ(DoubleAt(buffer), double(DateDelta) * MSecsPerDay);
}

TEST(ConvertDateTimeTextInPlace, BuffersAreBounded) {
  // A text filling the whole span has no terminator: it is read to the end.
  std::vector<std::uint8_t> full = {'1', '2', ':', '3', '0'};
  ASSERT_TRUE(ConvertDateTimeTextInPlace(full, TDataType::Time));
  // 12 h = 43,200,000 and 30 min = 1,800,000 milliseconds. The four-byte value overwrites the
  // start of the five-byte text.
  EXPECT_EQ(Int32At(full), 45'000'000);
  // A span too short for the value is left alone.
  std::vector<std::uint8_t> shortBuffer = {'1', ':', '2', 0, 0, 0, 0};
  // Three bytes cannot take a four-byte time, though "1:2" itself would be readable; below, seven
  // bytes are one too few for a timestamp.
  EXPECT_FALSE(ConvertDateTimeTextInPlace(std::span(shortBuffer).first(3), TDataType::Time));
  EXPECT_EQ(shortBuffer[0], '1');
  EXPECT_FALSE(ConvertDateTimeTextInPlace(std::span(shortBuffer), TDataType::Timestamp));
  EXPECT_EQ(shortBuffer[0], '1');
  // Other types change nothing.
  auto text = TextBuffer("abc");
  const auto before = text;
  // A type that is neither date nor time counts as success, so a caller may pass fields of other
  // types through.
  EXPECT_TRUE(ConvertDateTimeTextInPlace(text, TDataType::String));
  EXPECT_EQ(text, before);
}

TEST(FormattedDates, FieldsFollowTheFormat) {
  // Fixes the current time for this test, so that reading two-digit years does not depend on the
  // day it runs: with the clock in 2026, 05 is 2005 and 80 is 1980.
  TTestClock clock(At(2026, 3, 15, 12));
  EXPECT_EQ(StrToDateFormatted("04.07.05", "dd.mm.yy"), EncodeDate(2005, 7, 4));
  EXPECT_EQ(StrToDateFormatted("04.07.80", "dd.mm.yy"), EncodeDate(1980, 7, 4));
  EXPECT_EQ(StrToDateFormatted("2005-07-04", "yyyy-mm-dd"), EncodeDate(2005, 7, 4));
  EXPECT_EQ(StrToDateFormatted("7/4/2005", "m/d/yyyy"), EncodeDate(2005, 7, 4));
  EXPECT_THROW(StrToDateFormatted("2005 07 04", "yyyy mm dd"), EConvertError);  // blanks are not separators
  // The separator must be the one in the format, and every field of the format must be present and
  // numeric.
  for (const char* bad : {"2005-02-30", "2005/07/04", "07-04", "", "x-07-04"})
    EXPECT_EQ(ConvertErrorOf([&] { StrToDateFormatted(bad, "yyyy-mm-dd"); }),
              "'" + std::string(bad) + "' is not a valid date");
  EXPECT_THROW(StrToDateFormatted("2005-07", "yyyy-mm"), EConvertError);  // no day field
}

TEST(FormattedTimes, TwelveHourClockAndMilliseconds) {
  const char* defaultFormat = "hh:mm:ss.zzz ampm";
  // With zzz the digits are a fraction, so .5 and .500 are both 500 ms and .005 is 5 ms. A single
  // z, further down, takes the digits as a plain count, so .5 is 5 ms.
  EXPECT_EQ(StrToTimeFormatted("10:30:15.500 PM", defaultFormat), EncodeTime(22, 30, 15, 500));
  EXPECT_EQ(StrToTimeFormatted("10:30:15.5 pm", defaultFormat), EncodeTime(22, 30, 15, 500));
  EXPECT_EQ(StrToTimeFormatted("10:30:15.005 AM", defaultFormat), EncodeTime(10, 30, 15, 5));
  EXPECT_EQ(StrToTimeFormatted("12:00:00.000 AM", defaultFormat), 0.0);
  EXPECT_EQ(StrToTimeFormatted("12:15:00.000 PM", defaultFormat), EncodeTime(12, 15, 0, 0));
  EXPECT_EQ(StrToTimeFormatted("12:15", "hh:mm ampm"), EncodeTime(0, 15, 0, 0));  // 12 without PM is midnight
  EXPECT_EQ(StrToTimeFormatted("22:30:15", "hh:mm:ss"), EncodeTime(22, 30, 15, 0));
  EXPECT_EQ(StrToTimeFormatted("22:30:15.5", "hh:mm:ss.z"), EncodeTime(22, 30, 15, 5));  // z: plain milliseconds
  EXPECT_EQ(StrToTimeFormatted("22.30", "hh.mm"), EncodeTime(22, 30, 0, 0));
  for (const char* bad : {"10:30:15.500 PM x", "25:00:00.000", "10:30:15.500 PM"}) {
    // The last text is valid as such and fails only because its format has no place for the PM
    // marker, so it gets a format without one.
    const char* format = std::string_view(bad) == "10:30:15.500 PM" ? "hh:mm:ss.zzz" : defaultFormat;
    EXPECT_EQ(ConvertErrorOf([&] { StrToTimeFormatted(bad, format); }),
              "'" + std::string(bad) + "' is not a valid time");
  }
  EXPECT_EQ(StrToDateTimeFormatted("2005-07-04 10:30:15.500 PM", "yyyy-mm-dd", defaultFormat),
            At(2005, 7, 4, 22, 30, 15, 500));
  // Text and formats must match in both directions: a time with no time format is refused, and so,
  // below, is a time format with no time in the text.
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTimeFormatted("2005-07-04 10:30", "yyyy-mm-dd", ""); }),
            "'2005-07-04 10:30' is not a valid date and time");
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTimeFormatted("2005-07-04", "yyyy-mm-dd", "hh:mm"); }),
            "'2005-07-04' is not a valid date and time");
}

TEST(FormattedValues, DatesAndTimesRoundTripThroughTheTransferFormats) {
  // In a date mm is the month, in a time the minutes, which may also be written nn. The formats
  // cover both clocks, both spellings of the marker, and the plain z as well as zzz.
  const std::pair<const char*, const char*> formats[] = {
      {"yyyy-mm-dd", "hh:mm:ss.zzz ampm"},
      {"dd.mm.yyyy", "hh:nn:ss.zzz"},
      {"mm/dd/yyyy", "h:mm:ss.z am/pm"},
  };
  std::mt19937_64 random(4242);
  for (const auto& [dateFormat, timeFormat] : formats) {
    for (int i = 0; i < 500; ++i) {
      const auto dayNumber = static_cast<std::int32_t>(random() % MaxDayNumber + 1);
      const auto milliseconds = static_cast<std::int32_t>(random() % MSecsPerDay);
      for (const TDataType type : {TDataType::Date, TDataType::Time, TDataType::Timestamp}) {
        std::vector<std::uint8_t> buffer(64, 0);
        if (type == TDataType::Date)
          PutInt32(buffer, dayNumber);
        else if (type == TDataType::Time)
          PutInt32(buffer, milliseconds);
        else
          PutDouble(buffer, TimeStampToEngineTimestamp({milliseconds, dayNumber}));
        // The text overwrites the value in the same buffer, so the original bytes are kept aside
        // for the comparison.
        const auto stored = buffer;
        ASSERT_TRUE(FormatDateTimeValue(buffer, type, dateFormat, timeFormat)) << dateFormat;
        const std::string text = BufferString(buffer);
        ASSERT_TRUE(ConvertFormattedTextInPlace(buffer, type, dateFormat, timeFormat)) << text;
        // Only the bytes of the value are compared; behind them the buffer still holds the rest of
        // the text.
        const std::size_t size = type == TDataType::Timestamp ? 8 : 4;
        EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(size), buffer.begin()))
            << text;
      }
    }
  }
  std::vector<std::uint8_t> buffer(64, 0);
  // 37,815,500 is 10:30:15.5, and twelve hours more make it 22:30:15.5, so the text must carry PM.
  PutDouble(buffer, TimeStampToEngineTimestamp({37'815'500 + 12 * 3'600'000, 732131}));
  ASSERT_TRUE(FormatDateTimeValue(buffer, TDataType::Timestamp, "yyyy-mm-dd", "hh:mm:ss.zzz ampm"));
  EXPECT_EQ(BufferString(buffer), "2005-07-04 10:30:15.500 PM");
  ASSERT_TRUE(ConvertFormattedTextInPlace(buffer, TDataType::Timestamp, "yyyy-mm-dd", "hh:mm:ss.zzz ampm"));
  EXPECT_EQ(DoubleAt(buffer), 732131.0 * MSecsPerDay + 37'815'500 + 12 * 3'600'000);
}

TEST(FormattedValues, InvalidValuesAndSmallBuffersGiveAnEmptyText) {
  std::vector<std::uint8_t> buffer(64, 0xCC);
  PutInt32(buffer, 0);  // no day 0
  EXPECT_FALSE(FormatDateTimeValue(buffer, TDataType::Date, "yyyy-mm-dd", ""));
  EXPECT_EQ(buffer[0], 0);
  // The valid times end at one millisecond less than a day, so the full day is the first value
  // refused.
  PutInt32(buffer, MSecsPerDay);  // past midnight
  EXPECT_FALSE(FormatDateTimeValue(buffer, TDataType::Time, "", "hh:mm"));
  PutDouble(buffer, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(FormatDateTimeValue(buffer, TDataType::Timestamp, "yyyy-mm-dd", "hh:mm"));
  EXPECT_EQ(buffer[0], 0);
  std::vector<std::uint8_t> small(8, 0);
  PutInt32(small, 732131);
  EXPECT_FALSE(FormatDateTimeValue(small, TDataType::Date, "dddd, mmmm dd, yyyy", ""));  // the text needs 22 bytes
  // Day 732131 has the low byte 0xE3, so the zero found here was written by the failed call: the
  // field reads as empty text, not as leftover bytes.
  EXPECT_EQ(small[0], 0);
  EXPECT_TRUE(FormatDateTimeValue(small, TDataType::Integer, "yyyy", "hh"));
}

TEST(FormattedNumbers, DecimalCharacterBothWays) {
  auto buffer = TextBuffer("3,25");
  ASSERT_TRUE(ConvertNumberTextInPlace(buffer, TDataType::Float, 0, ','));
  EXPECT_EQ(DoubleAt(buffer), 3.25);
  ASSERT_TRUE(FormatNumberValue(buffer, TDataType::Float, ','));
  EXPECT_EQ(BufferString(buffer), "3,25");

  // A "." that is not the decimal character is refused, not read as one.
  buffer = TextBuffer("3.25");
  EXPECT_FALSE(ConvertNumberTextInPlace(buffer, TDataType::Float, 0, ','));
  // After a refused text the field holds 0.0.
  EXPECT_EQ(DoubleAt(buffer), 0.0);

  buffer = TextBuffer("-12,345", 40);
  // The last arguments are the decimal places to keep and the decimal character. With two places
  // -12.345 becomes -12.35, which is -123500 ten-thousandths.
  ASSERT_TRUE(ConvertNumberTextInPlace(buffer, TDataType::Bcd, 2, ','));
  Currency value = 0;
  ASSERT_TRUE(BcdBytesToCurrency(std::span(buffer).first<BcdRecordSize>(), value));
  EXPECT_EQ(value, -123500);  // two places, rounded half away from zero
  ASSERT_TRUE(FormatNumberValue(buffer, TDataType::Bcd, ','));
  EXPECT_EQ(BufferString(buffer), "-12,35");

  buffer = TextBuffer("12x", 40);
  EXPECT_FALSE(ConvertNumberTextInPlace(buffer, TDataType::Bcd, 2, '.'));
  // Where a float becomes 0.0 on failure, a BCD field becomes a record of zero bytes.
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + BcdRecordSize, [](std::uint8_t b) { return b == 0; }));
  // A date is no number type: the call succeeds and leaves such a field to the date conversions.
  EXPECT_TRUE(ConvertNumberTextInPlace(buffer, TDataType::Date, 2, '.'));
}

TEST(FormattedNumbers, NumbersRoundTrip) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 2000; ++i) {
    for (const char decimal : {'.', ','}) {
      const double floatValue = std::bit_cast<double>(random());
      if (std::isfinite(floatValue)) {
        std::vector<std::uint8_t> buffer(64, 0);
        PutDouble(buffer, floatValue);
        ASSERT_TRUE(FormatNumberValue(buffer, TDataType::Float, decimal));
        ASSERT_TRUE(ConvertNumberTextInPlace(buffer, TDataType::Float, 0, decimal)) << BufferString(buffer);
        EXPECT_EQ(DoubleAt(buffer), floatValue);
      }
      const auto money = static_cast<Currency>(random());
      std::vector<std::uint8_t> buffer(64, 0);
      // Four places are all that Currency has, so nothing is rounded and the record must come back
      // byte for byte.
      ASSERT_TRUE(CurrencyToBcdBytes(money, std::span(buffer).first<BcdRecordSize>(), 4));
      const auto stored = buffer;
      ASSERT_TRUE(FormatNumberValue(buffer, TDataType::Bcd, decimal));
      ASSERT_TRUE(ConvertNumberTextInPlace(buffer, TDataType::Bcd, 4, decimal)) << BufferString(buffer);
      EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + BcdRecordSize, buffer.begin()));
    }
  }
  EXPECT_EQ(FloatToTextWithDecimal(-0.5, ','), "-0,5");
  // Five ten-thousandths: the zeros between the comma and the 5 must be written.
  EXPECT_EQ(CurrencyToTextWithDecimal(5, ','), "0,0005");
  double parsed = 0;
  // A text without a fraction needs no decimal character, and the exponent is read as usual.
  EXPECT_TRUE(TextToFloatWithDecimal("1e3", ',', parsed));
  EXPECT_EQ(parsed, 1000);
  Currency money = 0;
  EXPECT_TRUE(TextToCurrencyWithDecimal("0,5", ',', money));
  EXPECT_EQ(money, 5000);
}

TEST(FormattedNumbers, DamagedOrShortBuffersFail) {
  std::vector<std::uint8_t> buffer(64, 0);
  buffer[0] = 10;    // precision 10 ...
  buffer[2] = 0xAB;  // ... with nibbles that are no digits
  EXPECT_FALSE(FormatNumberValue(buffer, TDataType::Bcd, '.'));
  EXPECT_EQ(buffer[0], 0);
  std::vector<std::uint8_t> shortBuffer(6, 0);
  // Six bytes hold neither a double nor a BCD record, so formatting and converting both refuse
  // before using them.
  EXPECT_FALSE(FormatNumberValue(shortBuffer, TDataType::Float, '.'));
  EXPECT_FALSE(ConvertNumberTextInPlace(shortBuffer, TDataType::Float, 0, '.'));
  EXPECT_FALSE(ConvertNumberTextInPlace(shortBuffer, TDataType::Bcd, 0, '.'));
  std::vector<std::uint8_t> tight(8, 0);
  // The double itself fits exactly, but its text needs 19 characters and a terminator. As the
  // first byte of the value is not zero, the check below shows that the failed call emptied the
  // field.
  PutDouble(tight, 0.1 + 0.2);  // "0.30000000000000004" does not fit in 8 bytes
  EXPECT_FALSE(FormatNumberValue(tight, TDataType::Float, '.'));
  EXPECT_EQ(tight[0], 0);
}
