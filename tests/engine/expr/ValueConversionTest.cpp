/*
 * Checks how a raw typed value becomes a value of another type, on four levels: in place in one
 * buffer, as a constant clamped to a column's type, between two expression nodes, and as a plain
 * number read from a node. Small builders lay out source bytes, a conversion runs, and RenderRaw
 * turns the resulting bytes into a short text that is compared with the expected one. The in-place
 * matrix pairs its expected cells with the destination list by index, so both must keep the same
 * order. Conversions that need today's date run under a test clock, and the expected text reads
 * that date the same way.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/TextValues.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using DT = TDataType;

// A fixed "now" for conversions that read today's date: noon UTC lies on
// the same local date in every time zone the tests run in.
TDateTime FixedNow() { return EncodeDate(2024, 6, 15) + 0.5; }

// Reads the current date when called, so it agrees with a conversion only while the same test
// clock is in force. A plus of 1 gives tomorrow, which a time of 25:00 needs.
std::string TodayText(int plus = 0) { return DayNumberToEngineText(DateTimeToEngineDate(LocalToday()) + plus); }

// Destination types in the order of the matrix columns, with the size each
// destination has.
struct TDest {
  TDataType Type;
  // Counted in bytes. For a String this includes the terminating zero, so 21 leaves room for 20
  // characters.
  std::uint16_t Size;
};
// The position in this array is the column number in TMatrixRow::Cells. A type that is added or
// moved here needs the same change in every matrix row, or cells get compared with the wrong type.
constexpr std::array<TDest, 14> Dests = {{
    {DT::String, 21},
    {DT::Date, 4},
    {DT::Blob, 8},
    {DT::Boolean, 2},
    {DT::SmallInt, 2},
    {DT::Integer, 4},
    {DT::Float, 8},
    {DT::Bcd, 34},
    {DT::Bytes, 8},
    {DT::Time, 4},
    {DT::Timestamp, 8},
    {DT::Word, 2},
    {DT::VarBytes, 8},
    {DT::LargeInt, 8},
}};
// The scale asked of each BCD destination in the matrix. It shows after the slash, as in C42/2; a
// source that is already BCD keeps its own scale instead, so -12.345 stays C-12.345/3.
constexpr std::uint8_t BcdScale = 2;

struct TSource {
  // Used only in failure messages, to tell which row went wrong.
  const char* Name;
  TDataType Type;
  std::vector<std::uint8_t> Bytes;  // the raw value; its size is the source size
};

// Copies the terminating zero as well, so the source size of "42" is 3 bytes. The text doubles as
// the row's name.
TSource Text(const char* s) {
  std::vector<std::uint8_t> b(s, s + std::strlen(s) + 1);
  return {s, DT::String, b};
}
// Keeps the low width bytes of v, lowest byte first. A negative number goes through the 64-bit
// cast in two's complement: -5 in 2 bytes is stored as FB FF. The width must match what the type
// holds, since it becomes the source size.
template <typename T>
TSource Fixed(const char* name, TDataType type, T v, std::size_t width) {
  std::vector<std::uint8_t> b(width);
  StoreUIntN(b.data(), static_cast<std::uint64_t>(v), width);
  return {name, type, b};
}
// Serves Float and also Timestamp, which is a double counting milliseconds: the day number times
// 86400000 plus the milliseconds within the day.
TSource Double(const char* name, TDataType type, double v) {
  std::vector<std::uint8_t> b(8);
  StoreDouble(b.data(), v);
  return {name, type, b};
}
// The money argument counts ten-thousandths, so -123450 with 3 places is -12.345. The check inside
// is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
TSource Decimal(const char* name, Currency money, std::uint8_t places) {
  std::vector<std::uint8_t> b(BcdRecordSize);
  EXPECT_TRUE(CurrencyToBcdBytes(money, std::span<std::uint8_t, BcdRecordSize>(b.data(), BcdRecordSize), places));
  return {name, DT::Bcd, b};
}
// Adds no terminator, and takes a string_view so that zero bytes inside the value survive. The
// BLOB row passes a length of 5 for "memo" to include the literal's own zero.
TSource Raw(const char* name, TDataType type, std::string_view s) { return {name, type, {s.begin(), s.end()}}; }

// One source value converted to every destination type. A cell is what the
// destination holds afterwards; "!" in front marks a False answer. "TODAY"
// stands for today's date.
struct TMatrixRow {
  TSource Source;
  // Written as RenderRaw prints them: a prefix for the kind of value, then the value, with x for
  // raw bytes in hex. A # marks a plain stored number, as in T#90000000, where 90000000
  // milliseconds is 25 hours and no time of day.
  std::array<const char*, 14> Cells;
};

// clang-format off
std::vector<TMatrixRow> MatrixRows() {
  // The failure value depends on the source too: a text that is no date leaves 1899-12-30, while
  // an Integer leaves day number 0, shown as D#0. Numbers lose their fraction on the way to an
  // integer type (-2.7 gives -2), but the text "1.005" is refused there. Raw bytes are read lowest
  // first: "ABCD" is 0x44434241, or 1145258561, as an Integer, and only 65 as a SmallInt, because
  // the second of its two bytes becomes the zero.
  const char* z8 = "!x0000000000000000";  // the failure value of an 8-byte BLOB
  return {
    //                         String   Date              Blob  Boolean  SmallInt Integer  Float    BCD        Bytes                 Time       Timestamp                    Word     VarBytes              LargeInt
    {Text("42"),             {"42",    "!D1899-12-30",   z8,   "!B0",   "42",    "42",    "F42",   "C42/2",   "x3432000000000000",  "!T00:00", "!TS1899-12-30 00:00",       "42",    "x3432000000000000",  "42"}},
    {Text("-70000"),         {"-70000","!D1899-12-30",   z8,   "!B0",   "!0",    "-70000","F-70000","C-70000/2","x2d37303030300000", "!T00:00", "!TS1899-12-30 00:00",       "!0",    "x2d37303030300000",  "-70000"}},
    {Text("2004-02-29"),     {"2004-02-29","D2004-02-29",z8,   "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "x323030342d30322d",  "!T00:00", "TS2004-02-29 00:00",        "!0",    "x323030342d30322d",  "!0"}},
    {Text("2004-02-30"),     {"2004-02-30","!D1899-12-30",z8,  "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "x323030342d30322d",  "!T00:00", "!TS1899-12-30 00:00",       "!0",    "x323030342d30322d",  "!0"}},
    {Text("10:30:15.25"),    {"10:30:15.25","!D1899-12-30",z8, "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "x31303a33303a3135",  "T10:30:15.250","TS1899-12-30 10:30:15.250","!0", "x31303a33303a3135",  "!0"}},
    {Text("tRuE"),           {"tRuE",  "!D1899-12-30",   z8,   "B1",    "!0",    "!0",    "!F0",   "!C0/0",     "x7452754500000000",  "!T00:00", "!TS1899-12-30 00:00",       "!0",    "x7452754500000000",  "!0"}},
    {Text("1.005"),          {"1.005", "!D1899-12-30",   z8,   "!B0",   "!0",    "!0",    "F1.0049999999999999","C1.01/2","x312e303035000000","!T00:00","!TS1899-12-30 00:00", "!0",    "x312e303035000000",  "!0"}},
    {Fixed("2004-02-29", DT::Date, DayNumber(2004, 2, 29), 4),
                             {"2004-02-29","D2004-02-29",z8,   "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "xf8290b0000000000",  "!T00:00", "TS2004-02-29 00:00",        "!0",    "xf8290b0000000000",  "!0"}},
    {Fixed("TRUE", DT::Boolean, 1, 2),
                             {"True",  "!D#0",           z8,   "B1",    "1",     "1",     "F1",    "C1/2",    "x0100000000000000",  "!T00:00", "!TS#0",                     "1",     "x0100000000000000",  "1"}},
    {Fixed("SmallInt -5", DT::SmallInt, -5, 2),
                             {"-5",    "!D#0",           z8,   "B1",    "-5",    "-5",    "F-5",   "C-5/2",   "xfbff000000000000",  "!T00:00", "!TS#0",                     "!0",    "xfbff000000000000",  "-5"}},
    {Fixed("Integer 70000", DT::Integer, 70000, 4),
                             {"70000", "!D#0",           z8,   "B1",    "!0",    "70000", "F70000","C70000/2","x7011010000000000",  "!T00:00", "!TS#0",                     "!0",    "x7011010000000000",  "70000"}},
    {Fixed("Word 40000", DT::Word, 40000, 2),
                             {"40000", "!D#0",           z8,   "B1",    "!0",    "40000", "F40000","C40000/2","x409c000000000000",  "!T00:00", "!TS#0",                     "40000", "x409c000000000000",  "40000"}},
    {Fixed("LargeInt 5e9", DT::LargeInt, 5000000000LL, 8),
                             {"5000000000","!D#0",       z8,   "B1",    "!0",    "!0",    "F5000000000","C5000000000/2","x00f2052a01000000","!T00:00","!TS#0",           "!0",    "x00f2052a01000000",  "5000000000"}},
    {Fixed("LargeInt max", DT::LargeInt, std::numeric_limits<std::int64_t>::max(), 8),
                             {"9223372036854775807","!D#0",z8, "B1",    "!0",    "!0",    "F9.2233720368547758e+18","!C0/0","xffffffffffffff7f","!T00:00","!TS#0",           "!0",    "xffffffffffffff7f",  "9223372036854775807"}},
    {Double("Float -2.7", DT::Float, -2.7),
                             {"-2.7",  "!D#0",           z8,   "B1",    "-2",    "-2",    "F-2.7000000000000002","C-2.7/2","x9a999999999905c0","!T00:00","!TS#0",          "!0",    "x9a999999999905c0",  "-2"}},
    {Double("Float 1e300", DT::Float, 1e300),
                             {"1E300", "!D#0",           z8,   "B1",    "!0",    "!0",    "F1.0000000000000001e+300","!C0/0","x9c7500883ce4377e","!T00:00","!TS#0",          "!0",    "x9c7500883ce4377e",  "!0"}},
    {Double("Float NaN", DT::Float, std::nan("")),
                             {"NAN",   "!D#0",           z8,   "B1",    "!0",    "!0",    "Fnan",  "!C0/0",     "x000000000000f87f",  "!T00:00", "!TS#0",                     "!0",    "x000000000000f87f",  "!0"}},
    {Decimal("BCD -12.345", -123450, 3),
                             {"-12.345","!D#0",          z8,   "B1",    "-12",   "-12",   "F-12.345000000000001","C-12.345/3","x2083000000000000","!T00:00","!TS#0",              "!0",    "x2083000000000000",  "-12"}},
    {Fixed("Time 10:30:15.250", DT::Time, 37815250, 4),
                             {"10:30:15.250","!D#0",     z8,   "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "xd203410200000000",  "T10:30:15.250","TSTODAY 10:30:15.250",  "!0",    "xd203410200000000",  "!0"}},
    {Fixed("Time 25:00", DT::Time, 90000000, 4),
                             {"!",     "!D#0",           z8,   "!B0",   "!0",    "!0",    "!F0",   "!C0/0",     "x804a5d0500000000",  "T#90000000",  "TSTOMORROW 01:00",             "!0",    "x804a5d0500000000",  "!0"}},
    {Double("Timestamp 2004-02-29 10:30", DT::Timestamp, DayNumber(2004, 2, 29) * 86400000.0 + 37800000),
                             {"2004-02-29 10:30","D2004-02-29",z8,"!B0","!0",    "!0",    "!F0",   "!C0/0",     "x0020f4120cbfcc42",  "T10:30",  "TS2004-02-29 10:30",        "!0",    "x0020f4120cbfcc42",  "!0"}},
    // Bytes are taken as they stand (cut by a zero byte when the
    // destination is smaller); a BLOB is never changed.
    {Raw("Bytes ABCD", DT::Bytes, "ABCD"),
                             {"ABCD",  "D#1145258561",   z8,   "B65",   "65",    "1145258561","F5.6583291059568165e-315","C?","x4142434400000000","T#1145258561","TS#5.6583291059568165e-315","65","x4142434400000000","1145258561"}},
    {Raw("VarBytes AB", DT::VarBytes, "AB"),
                             {"AB",    "D0047-06-09",    z8,   "B16961","16961", "16961", "F8.3798474191133826e-320","C?","x4142000000000000","T00:00:16.961","TS#8.3798474191133826e-320","16961","x4142000000000000","16961"}},
    {Raw("BLOB memo", DT::Blob, std::string_view("memo", 5)),
                             {"memo",  "D#1869440365",   "x6d656d6f00000000","B25965","25965","1869440365","F9.2362626129542067e-315","C?","x6d656d6f00000000","T#1869440365","TS#9.2362626129542067e-315","25965","x6d656d6f00000000","1869440365"}},
  };
}
// clang-format on

TEST(ValueConversion, EverySourceTypeToEveryDestinationType) {
  // Must stand before the first conversion: a Time turned into a Timestamp takes its date from the
  // clock, and TodayText below has to see the same day.
  TTestClock clock(FixedNow());
  for (const TMatrixRow& row : MatrixRows()) {
    for (std::size_t i = 0; i < Dests.size(); ++i) {
      const TDest dest = Dests[i];
      // The conversion overwrites its source, so each destination starts from a fresh copy. The
      // buffer has to hold the larger of the source and destination sizes; the largest here is the
      // 34 bytes of a BCD.
      std::array<std::uint8_t, 64> buffer{};
      std::copy(row.Source.Bytes.begin(), row.Source.Bytes.end(), buffer.begin());
      const bool ok = ConvertFieldValue(row.Source.Type, static_cast<std::uint16_t>(row.Source.Bytes.size()), buffer,
                                        BcdScale, dest.Size, dest.Type);
      std::string expected = row.Cells[i];
      // The placeholder is swapped for the date alone, so the prefix and the time around it stay:
      // TSTODAY 10:30:15.250 becomes TS, the date, and 10:30:15.250.
      if (const std::size_t at = expected.find("TODAY"); at != std::string::npos) expected.replace(at, 5, TodayText());
      if (const std::size_t at = expected.find("TOMORROW"); at != std::string::npos)
        expected.replace(at, 8, TodayText(1));
      // The answer and the bytes go into one string, so a conversion that leaves the right bytes
      // but returns the wrong result still fails. Only dest.Size bytes are rendered; what lies
      // behind them is not looked at.
      const std::string actual = (ok ? "" : "!") + RenderRaw(dest.Type, buffer.data(), dest.Size);
      EXPECT_EQ(actual, expected) << row.Source.Name << " to type " << int(dest.Type);
    }
  }
}

// Covers what a refused conversion leaves behind: an empty text, zeros within the destination's
// size, or, when the buffer itself is too small, the old bytes.
TEST(ValueConversion, FailuresWriteOnlyTheFailureValue) {
  // A number text longer than the destination is refused, not cut: "12345"
  // in a VARCHAR(3) would be another number.
  std::array<std::uint8_t, 64> buffer{};
  // The source is stored again before each call because the conversion writes its result over it.
  // Five digits and a terminator need 6 bytes and the destination has 4, whereas 123 below fills
  // those 4 exactly.
  StoreInt32(buffer.data(), 12345);
  EXPECT_FALSE(ConvertFieldValue(DT::Integer, 4, buffer, 0, 4, DT::String));
  EXPECT_EQ(RenderRaw(DT::String, buffer.data(), 4), "");
  StoreInt32(buffer.data(), 123);
  EXPECT_TRUE(ConvertFieldValue(DT::Integer, 4, buffer, 0, 4, DT::String));
  EXPECT_EQ(RenderRaw(DT::String, buffer.data(), 4), "123");

  // A pair that is not converted zero-fills the destination.
  buffer.fill(0xEE);
  // The 0xEE filling makes any write visible. Bytes 0 to 3 must turn to zero, and byte 4, the
  // first one past the destination, must keep its filling.
  StoreInt32(buffer.data(), 5);
  EXPECT_FALSE(ConvertFieldValue(DT::Date, 4, buffer, 0, 4, DT::Time));
  EXPECT_EQ(LoadInt32(buffer.data()), 0);
  EXPECT_EQ(buffer[4], 0xEE);

  // A buffer too small for the larger size is refused untouched.
  std::array<std::uint8_t, 6> small{};
  small.fill(0x11);
  EXPECT_FALSE(ConvertFieldValue(DT::String, 6, small, 0, 8, DT::Float));
  // Both sizes passed here are 4 and would fit in the 6 bytes, yet the call is refused: a BCD
  // value takes 34 bytes elsewhere in these tests, whatever size the caller names.
  EXPECT_FALSE(ConvertFieldValue(DT::Integer, 4, small, 0, 4, DT::Bcd));
  for (std::uint8_t b : small) EXPECT_EQ(b, 0x11);

  // Too many decimals for the value leave a BCD of zero bytes, and so does
  // a value that rounds beyond the currency range.
  StoreInt32(buffer.data(), 2000000000);
  // Ten digits before the point and 30 after it would make 40 digits.
  EXPECT_FALSE(ConvertFieldValue(DT::Integer, 4, buffer, 30, 34, DT::Bcd));
  EXPECT_EQ(RenderRaw(DT::Bcd, buffer.data(), 34), "C0/0");
  // The value itself is still within the currency range, which ends at 922337203685477.5807. Only
  // rounding to 0 decimals lifts it to 922337203685478, so the range has to be judged after
  // rounding.
  StoreDouble(buffer.data(), 922337203685477.5);
  EXPECT_FALSE(ConvertFieldValue(DT::Float, 8, buffer, 0, 34, DT::Bcd));
  EXPECT_EQ(RenderRaw(DT::Bcd, buffer.data(), 34), "C0/0");
}

// Unlike a number's text, a character text that is too long is shortened and the conversion still
// answers True.
TEST(ValueConversion, StringsAreCutAtCharacterBoundaries) {
  std::array<std::uint8_t, 64> buffer{};
  const std::string twenty = "abcdefghijklmnopqrst";
  std::memcpy(buffer.data(), twenty.c_str(), 21);
  // Of the 11 destination bytes one is kept for the terminator, which leaves the first ten
  // letters.
  EXPECT_TRUE(ConvertFieldValue(DT::String, 21, buffer, 0, 11, DT::String));
  EXPECT_EQ(RenderRaw(DT::String, buffer.data(), 11), "abcdefghij");

  // "ab" and a two-byte character do not fit 3 bytes and a terminator
  // without splitting the character.
  buffer.fill(0);
  // The six bytes are a, b, the two bytes C3 A9 of one character, z and the terminator. A cut
  // after three bytes would leave a lone C3, which is not valid UTF-8.
  std::memcpy(buffer.data(), "ab\xC3\xA9z", 6);
  EXPECT_TRUE(ConvertFieldValue(DT::String, 6, buffer, 0, 4, DT::String));
  EXPECT_EQ(RenderRaw(DT::String, buffer.data(), 4), "ab");
  // This byte held A9 before the call, so the check shows that the rest of the destination is
  // cleared behind the shortened text.
  EXPECT_EQ(buffer[3], 0);
}

// ---------------------------------------------------------------------------

struct TConstantCase {
  const char* Name;
  TDataType SourceType;
  // The raw value, whose length serves as the source size. It must be laid out for SourceType,
  // which is given separately.
  std::vector<std::uint8_t> Source;
  TDataType DestType;
  // Matters for BCD destinations; the other cases pass 0.
  std::uint8_t DestScale;
  const char* Expected;  // "" when no value is produced
  // Whether the produced value differs from the source, by clamping or by a dropped fraction. It
  // is not compared when no value is produced.
  bool Lossy;
};

// Lets the matrix builders serve here too, by keeping only the bytes; the name and type given to
// them are dropped.
std::vector<std::uint8_t> Bytes(const TSource& s) { return s.Bytes; }

// Where ConvertFieldValue refuses an Integer 70000 for a SmallInt, ConvertConstantValue gives the
// nearest value, 32767, and reports the loss. A type pair it does not handle, or a NaN, gives no
// value at all.
TEST(ValueConversion, ConstantsAreClampedToTheColumnType) {
  // Loss is about numbers: -2.7 to -2 is lossy, but a Timestamp that loses its 5 seconds on the
  // way to a Date is not, nor is a large number that becomes a Boolean 1. Boolean to SmallInt
  // works while Boolean to Float gives nothing, although the in-place conversion turns TRUE into
  // 1.0.
  const std::vector<TConstantCase> cases = {
      {"Integer 70000 to SmallInt", DT::Integer, Bytes(Fixed("", DT::Integer, 70000, 4)), DT::SmallInt, 0, "32767",
       true},
      {"Integer -70000 to SmallInt", DT::Integer, Bytes(Fixed("", DT::Integer, -70000, 4)), DT::SmallInt, 0, "-32768",
       true},
      {"Integer 12 to SmallInt", DT::Integer, Bytes(Fixed("", DT::Integer, 12, 4)), DT::SmallInt, 0, "12", false},
      {"Word 40000 to SmallInt", DT::Word, Bytes(Fixed("", DT::Word, 40000, 2)), DT::SmallInt, 0, "32767", true},
      {"SmallInt -1 to Word", DT::SmallInt, Bytes(Fixed("", DT::SmallInt, -1, 2)), DT::Word, 0, "0", true},
      {"SmallInt 7 to Word", DT::SmallInt, Bytes(Fixed("", DT::SmallInt, 7, 2)), DT::Word, 0, "7", false},
      {"Float 3e10 to Integer", DT::Float, Bytes(Double("", DT::Float, 3e10)), DT::Integer, 0, "2147483647", true},
      {"Float -2.7 to Integer", DT::Float, Bytes(Double("", DT::Float, -2.7)), DT::Integer, 0, "-2", true},
      {"Float 2.0 to Integer", DT::Float, Bytes(Double("", DT::Float, 2.0)), DT::Integer, 0, "2", false},
      {"Float 1e30 to LargeInt", DT::Float, Bytes(Double("", DT::Float, 1e30)), DT::LargeInt, 0, "9223372036854775807",
       true},
      {"Float -1e30 to Word", DT::Float, Bytes(Double("", DT::Float, -1e30)), DT::Word, 0, "0", true},
      {"Float NaN to Integer", DT::Float, Bytes(Double("", DT::Float, std::nan(""))), DT::Integer, 0, "", false},
      {"BCD 12.5 to Integer", DT::Bcd, Bytes(Decimal("", 125000, 1)), DT::Integer, 0, "12", true},
      {"BCD 3 to Word", DT::Bcd, Bytes(Decimal("", 30000, 0)), DT::Word, 0, "3", false},
      {"LargeInt 5e9 to Integer", DT::LargeInt, Bytes(Fixed("", DT::LargeInt, 5000000000LL, 8)), DT::Integer, 0,
       "2147483647", true},
      {"LargeInt to Boolean", DT::LargeInt, Bytes(Fixed("", DT::LargeInt, 1LL << 40, 8)), DT::Boolean, 0, "B1", false},
      {"Boolean to SmallInt", DT::Boolean, Bytes(Fixed("", DT::Boolean, 1, 2)), DT::SmallInt, 0, "1", false},
      {"Word 65535 to Integer", DT::Word, Bytes(Fixed("", DT::Word, 65535, 2)), DT::Integer, 0, "65535", false},
      {"Integer to Float", DT::Integer, Bytes(Fixed("", DT::Integer, -3, 4)), DT::Float, 0, "F-3", false},
      {"BCD to Float", DT::Bcd, Bytes(Decimal("", 25000, 2)), DT::Float, 0, "F2.5", false},
      {"Integer to BCD", DT::Integer, Bytes(Fixed("", DT::Integer, 42, 4)), DT::Bcd, 2, "C42/2", false},
      {"Float 1.234 to BCD(2)", DT::Float, Bytes(Double("", DT::Float, 1.234)), DT::Bcd, 2, "C1.23/2", true},
      {"Float 1.25 to BCD(4)", DT::Float, Bytes(Double("", DT::Float, 1.25)), DT::Bcd, 4, "C1.25/4", false},
      {"LargeInt max to BCD", DT::LargeInt, Bytes(Fixed("", DT::LargeInt, std::numeric_limits<std::int64_t>::max(), 8)),
       DT::Bcd, 0, "C922337203685477/0", true},
      {"Float 1e300 to BCD", DT::Float, Bytes(Double("", DT::Float, 1e300)), DT::Bcd, 4, "C922337203685477.5807/4",
       true},
      {"Timestamp to Date", DT::Timestamp, Bytes(Double("", DT::Timestamp, DayNumber(2004, 2, 29) * 86400000.0 + 5000)),
       DT::Date, 0, "D2004-02-29", false},
      {"Date to Timestamp", DT::Date, Bytes(Fixed("", DT::Date, DayNumber(2004, 2, 29), 4)), DT::Timestamp, 0,
       "TS2004-02-29 00:00", false},
      {"Time to Date", DT::Time, Bytes(Fixed("", DT::Time, 5000, 4)), DT::Date, 0, "", false},
      {"Date to Integer", DT::Date, Bytes(Fixed("", DT::Date, 5, 4)), DT::Integer, 0, "", false},
      {"Boolean to Float", DT::Boolean, Bytes(Fixed("", DT::Boolean, 1, 2)), DT::Float, 0, "", false},
  };
  for (const TConstantCase& c : cases) {
    std::array<std::uint8_t, 40> dest{};
    dest.fill(0xAB);
    // Starts as true so that the lossless cases pass only if the call itself sets it to false.
    bool lossy = true;
    const bool produced = ConvertConstantValue(c.SourceType, c.Source, c.DestType, lossy, dest, c.DestScale);
    if (*c.Expected == 0) {
      EXPECT_FALSE(produced) << c.Name;
      EXPECT_EQ(dest[0], 0xAB) << c.Name << ": nothing may be written";
      continue;
    }
    // Fatal, because without a value the buffer still holds its 0xAB filling and the comparisons
    // below would mean nothing.
    ASSERT_TRUE(produced) << c.Name;
    EXPECT_EQ(RenderRaw(c.DestType, dest.data(), dest.size()), c.Expected) << c.Name;
    EXPECT_EQ(lossy, c.Lossy) << c.Name;
  }
}

// ---------------------------------------------------------------------------

TEST(ValueConversion, AssignConvertedValueFollowsTheTargetType) {
  // Both nodes are reused from step to step, so type, size, scale and NULL state carry over.
  // Moving or removing a step changes what the later ones start from.
  TExpToken target;
  TExpToken source;

  // A NULL source makes a NULL target; a BLOB target shrinks to one byte.
  target.DataType = DT::Blob;
  target.SetString("old value");
  source.DataType = DT::Integer;
  source.SetInt32(7);
  // The 7 stays stored in the node; the NULL flag alone must decide the result.
  source.IsNull = true;
  AssignConvertedValue(target, source);
  EXPECT_TRUE(target.IsNull);
  EXPECT_EQ(target.GetDataSize(), 1);
  EXPECT_EQ(target.GetValue()[0], 0);

  // Integer to a VARCHAR(5) target: the text, zero-padded to the size.
  target.DataType = DT::String;
  // Five characters and the terminator. The size belongs to the target and stays 6 afterwards,
  // although "-42" needs only 4 bytes.
  target.SetDataSize(6);
  source.IsNull = false;
  source.SetInt32(-42);
  AssignConvertedValue(target, source);
  EXPECT_FALSE(target.IsNull);
  EXPECT_EQ(target.GetString(), "-42");
  EXPECT_EQ(target.GetDataSize(), 6);

  // A number whose text does not fit makes the target NULL.
  source.SetInt32(-4200000);
  AssignConvertedValue(target, source);
  EXPECT_TRUE(target.IsNull);

  // A long text into a short String target is cut.
  source.DataType = DT::String;
  source.SetString("abcdefghij");
  AssignConvertedValue(target, source);
  // The previous step left the target NULL, so this also shows that a successful assignment clears
  // the flag.
  EXPECT_FALSE(target.IsNull);
  EXPECT_EQ(target.GetString(), "abcde");

  // A memo BLOB into a String target is text too.
  source.DataType = DT::Blob;
  source.SubType = TSubType::Memo;
  source.SetString("xyz");
  AssignConvertedValue(target, source);
  EXPECT_EQ(target.GetString(), "xyz");

  // A String into a BLOB target takes its bytes and size.
  target.DataType = DT::Blob;
  source.DataType = DT::String;
  source.SetString("some memo text");
  AssignConvertedValue(target, source);
  // Fourteen characters and the terminator; the BLOB's size follows the source instead of limiting
  // it.
  EXPECT_EQ(target.GetDataSize(), 15);
  EXPECT_EQ(target.GetString(), "some memo text");

  // A text that is no number makes an Integer target NULL; a Boolean target
  // is always 0 or 1.
  target.DataType = DT::Integer;
  // Changing DataType does not by itself set a fitting size, so each change to a fixed-size type
  // is followed by SetDataSize. Here the target comes from a BLOB of 15 bytes.
  target.SetDataSize(4);
  source.SetString("x1");
  AssignConvertedValue(target, source);
  EXPECT_TRUE(target.IsNull);
  target.DataType = DT::Boolean;
  target.SetDataSize(2);
  source.DataType = DT::Integer;
  source.SetInt32(17);
  AssignConvertedValue(target, source);
  EXPECT_FALSE(target.IsNull);
  EXPECT_EQ(target.GetWord(), 1);

  // A BCD target takes its own scale.
  target.DataType = DT::Bcd;
  // At one decimal 2.25 becomes 2.3, the half being rounded up.
  target.Scale = 1;
  target.SetDataSize(34);
  source.DataType = DT::Float;
  source.SetFloat(2.25);
  AssignConvertedValue(target, source);
  EXPECT_EQ(RenderRaw(DT::Bcd, target.GetValue(), 34), "C2.3/1");

  // A String longer than a field (a joined text) keeps its length.
  target.DataType = DT::String;
  target.SetDataSize(1500);
  source.DataType = DT::String;
  source.SetString(std::string(1400, 'q'));
  AssignConvertedValue(target, source);
  EXPECT_EQ(target.GetString().size(), 1400u);
}

TEST(ValueConversion, NumberReaders) {
  TExpToken node;
  node.DataType = DT::SmallInt;
  // The bits FFFE mean -2 in a SmallInt and 65534 in a Word. The node's type alone decides, which
  // the Word check below shows on the same stored bytes.
  node.SetWord(0xFFFE);
  EXPECT_EQ(ReadIntegerValue(node), -2);
  EXPECT_EQ(ReadFloatValue(node), -2.0L);
  node.DataType = DT::Word;
  EXPECT_EQ(ReadIntegerValue(node), 65534);
  node.DataType = DT::LargeInt;
  node.SetInt64((1LL << 32) + 1);
  // A huge count stays huge instead of wrapping to 1.
  EXPECT_EQ(ReadIntegerValue(node), std::numeric_limits<std::int32_t>::max());
  // The low 32 bits of this number are all zero, so cutting it would give 0; the reader stops at
  // the smallest 32-bit integer instead. The float reader has no such limit and returns the full
  // value.
  node.SetInt64(-(1LL << 40));
  EXPECT_EQ(ReadIntegerValue(node), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ReadFloatValue(node), -1099511627776.0L);
  node.DataType = DT::Bcd;
  // Must come before the write below, which fills a whole BCD record through GetValue and needs
  // that much room in the node.
  node.SetDataSize(34);
  ASSERT_TRUE(CurrencyToBcdBytes(-15000, std::span<std::uint8_t, BcdRecordSize>(node.GetValue(), BcdRecordSize), 2));
  EXPECT_EQ(ReadFloatValue(node), -1.5L);
  // The integer reader does not take a BCD: it gives 0, not -1, while the float reader returns
  // -1.5 from the same node.
  EXPECT_EQ(ReadIntegerValue(node), 0);
  // The node still holds the bytes of -1.5, but a Date does not count as a number and reads as 0.
  node.DataType = DT::Date;
  EXPECT_EQ(ReadFloatValue(node), 0.0L);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(2), 1);
  EXPECT_EQ(CompareSign(-9), -1);
  EXPECT_EQ(CompareSign(0), 0);
  EXPECT_EQ(CompareSign(3), 1);
}

}  // namespace
