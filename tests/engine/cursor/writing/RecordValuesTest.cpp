// A new record's defaults and the field constraints, through the cursor:
// what each default text stores (keywords in any letter case, "now" under a
// fixed clock), which constraint of which field fails first, and how each
// type's value is held against a minimum or maximum text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/Numeric.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using DT = TDataType;
using ST = TSubType;

// Given as a table's locale, it makes the limits of text fields follow a collation. Tables created
// with locale 0 compare the bytes of their texts instead.
constexpr TLocaleId German = 0x407;
// The kind argument of CheckFieldLimit: 1 holds the value against a lower limit, 2 against an
// upper one. A value equal to its limit satisfies either kind.
constexpr std::uint8_t Minimum = 1;
constexpr std::uint8_t Maximum = 2;
// What a buffer holds before the cursor clears it.
constexpr std::uint8_t Junk = 0xAB;

// The part of a field definition that these tests vary, built by Default or Limits and copied into
// the definition by Field. Members that a builder leaves alone keep their initial values.
struct TValueTexts {
  std::string Default;
  bool Required = false;
  std::string Min;
  std::string Max;
};

// Only the default text is set, so the field stays optional and no constraint can interfere with a
// test of defaults.
TValueTexts Default(std::string_view text) {
  TValueTexts texts;
  texts.Default = std::string(text);
  return texts;
}

// Sets the constraints and no default text, so InitRecordDefaults leaves such a field null until a
// test puts a value into it.
TValueTexts Limits(bool required, std::string_view min, std::string_view max) {
  TValueTexts texts;
  texts.Required = required;
  texts.Min = std::string(min);
  texts.Max = std::string(max);
  return texts;
}

// MakeField settles type, subtype, size and scale; the four texts are laid over its result
// afterwards. For Bcd fields scale is the number of decimal places, as in Price with 2.
TFieldDefinition Field(std::string_view name, DT type, const TValueTexts& texts = {}, ST subType = ST::None,
                       std::uint16_t size = 0, std::uint8_t scale = 0) {
  TFieldDefinition field = MakeField(name, type, subType, size, scale);
  field.DefaultValue = texts.Default;
  field.Required = texts.Required;
  field.MinValue = texts.Min;
  field.MaxValue = texts.Max;
  return field;
}

// Takes 32 bits so that signed and unsigned fields share it: the cast keeps the low 16 bits, so -1
// and 65535 both become two 0xFF bytes. Booleans use it too, as 1 and 0.
TBytes Int16Bytes(std::int32_t value) {
  TBytes bytes(2);
  StoreUInt16(bytes.data(), static_cast<std::uint16_t>(value));
  return bytes;
}

// Serves Integer fields and also Date (a day number) and Time (milliseconds since midnight), which
// are stored in the same four bytes.
TBytes Int32Bytes(std::int32_t value) {
  TBytes bytes(4);
  StoreInt32(bytes.data(), value);
  return bytes;
}

TBytes Int64Bytes(std::int64_t value) {
  TBytes bytes(8);
  StoreInt64(bytes.data(), value);
  return bytes;
}

// Serves Float fields and also Timestamp, whose stored value is the double that EngineStamp
// computes.
TBytes DoubleBytes(double value) {
  TBytes bytes(8);
  StoreDouble(bytes.data(), value);
  return bytes;
}

// text zero-filled to size bytes.
TBytes TextBytes(std::string_view text, std::size_t size) {
  // Callers pass the field's length plus one for the terminating zero: "Box" in a field of 10
  // takes 11 bytes, three letters and eight zeros. A text longer than size would be cut by the
  // resize.
  TBytes bytes(text.begin(), text.end());
  bytes.resize(size, 0);
  return bytes;
}

// UTF-16 units zero-filled to size bytes.
TBytes WideBytes(std::u16string_view text, std::size_t size) {
  // size must be at least twice the number of units, since the loop writes without checking. A
  // field of 4 units takes 9 bytes. The emoji is a surrogate pair, so with "!" it fills three
  // units, six bytes, and leaves three zeros.
  TBytes bytes(size, 0);
  for (std::size_t i = 0; i < text.size(); ++i) StoreUInt16(&bytes[2 * i], text[i]);
  return bytes;
}

// A stored BCD of precision 32 with places decimals: digits (the value
// without its point) stand right-aligned in the 32 digit places.
TBytes BcdBytes(bool negative, std::uint8_t places, std::string_view digits) {
  // One byte of precision, one of sign and places, then 16 bytes holding two digits each.
  TBytes bytes(34, 0);
  bytes[0] = 32;
  // The top bit carries the sign and the lower bits the number of places, so -0.5 rounded to no
  // places has 0x80 here.
  bytes[1] = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
  // At most 32 digits may be given, or this unsigned subtraction wraps around. For "1235" it
  // yields 28, so the digits take places 28 to 31 and the last two bytes become 0x12 and 0x35.
  const std::size_t first = 32 - digits.size();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t place = first + i;
    const auto digit = static_cast<std::uint8_t>(digits[i] - '0');
    // Even places are the high half of a byte and odd places the low half. The OR keeps the half
    // written in the step before.
    bytes[2 + place / 2] |= place % 2 == 0 ? static_cast<std::uint8_t>(digit << 4) : digit;
  }
  return bytes;
}

// A field as stored: presence byte 1 and the value.
TBytes Present(TBytes value) {
  // The parameter is a copy, so the caller's bytes stay as they were while the value moves up by
  // one to make room.
  value.insert(value.begin(), 1);
  return value;
}

// A null field has presence byte 0 and also a zeroed value, so comparing with this proves that no
// junk was left behind the presence byte.
TBytes Null(std::size_t physicalSize) { return TBytes(physicalSize + 1, 0); }

std::int32_t DayNumber(int year, int month, int day) {
  return static_cast<std::int32_t>(DayNumberOfDate(year, month, day));
}

// 13:45:30.250 is 825 minutes, then 49530 seconds, then 49530250 milliseconds.
std::int32_t Milliseconds(int hour, int minute, int second, int mSec) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + mSec;
}

// A timestamp is one count of milliseconds, whole days included. The cast comes before the
// multiplication because from day 25 on the product no longer fits a signed 32-bit integer.
double EngineStamp(std::int32_t dayNumber, std::int32_t milliseconds) {
  return static_cast<double>(dayNumber) * MSecsPerDay + milliseconds;
}

// The message of the conversion error body raises; "" when none.
template <class F>
std::string ConvertErrorMessage(F&& body) {
  // Only EConvertError is caught. An exception of another type passes through and fails the test,
  // so a wrong error class cannot be taken for a conversion error.
  try {
    body();
  } catch (const EConvertError& e) {
    return e.what();
  }
  // The cases compare with a message that is never empty, so a conversion that wrongly succeeds
  // shows up as a mismatch.
  return "";
}

// Fixture for tests that work on record buffers alone: each opens a cursor on a fresh, empty
// table, fills a buffer through it and inspects the bytes or the constraint check. No record is
// appended, so the cases of a test cannot affect each other through the table.
class RecordValues : public TDatabaseTest {
 protected:
  // Creates the table and returns a cursor open on it. The name must not be taken yet in the
  // test's database, and locale 0 means bytewise text order. The fields get their numbers from
  // their order in the vector, which the tests rely on when they call PutField with 1, 2 and so
  // on.
  std::unique_ptr<TDataCursor> OpenNewTable(const std::string& name, std::vector<TFieldDefinition> fields,
                                            TLocaleId locale = 0) {
    TTableCreateParams params;
    params.Fields = Numbered(std::move(fields));
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    params.IndexPageSize = 1024;
    params.BlobBlockSize = 512;
    params.Locale = locale;
    TDataTable& table = Db.CreateTable(name, false, params);
    // CreateTable hands the table back open. It is closed here because the cursor opens it by name
    // for itself.
    Db.CloseTable(table, {});
    auto cursor = std::make_unique<TDataCursor>(Db, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false, false);
    return cursor;
  }

  // A buffer of exactly one record, filled with Junk rather than zeros, so that a byte the cursor
  // fails to set can be noticed.
  static TBytes NewRecord(const TDataCursor& cursor) {
    return TBytes(static_cast<std::size_t>(cursor.GetRecordSize()), Junk);
  }

  // The named field's presence byte and value bytes.
  static TBytes StoredField(const TDataCursor& cursor, const TBytes& record, std::string_view name) {
    // An ASSERT cannot be used in a function that returns a value, so the missing field is
    // reported here and the next check leaves before the null pointer is used.
    const TFieldDefinition* field = cursor.Fields().FindPhysicalFieldDef(name);
    EXPECT_NE(field, nullptr) << name;
    if (field == nullptr) return {};
    // Offset points at the presence byte, not at the value; hence the extra byte in the length
    // below.
    const auto begin = record.begin() + field->Offset;
    return TBytes(begin, begin + 1 + field->PhysicalSize);
  }

  // Skips the presence byte and reads up to the first zero. The field must exist and hold a narrow
  // text with its terminator.
  static std::string StoredText(const TDataCursor& cursor, const TBytes& record, std::string_view name) {
    const TBytes field = StoredField(cursor, record, name);
    return std::string(reinterpret_cast<const char*>(field.data() + 1));
  }
};

// The constraints of record pass (code 0), or raise code naming field.
void ExpectConstraintsAnswer(TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint16_t code,
                             const std::string& field) {
  // With code 0 the field name is ignored, as there is no error to take it from.
  if (code == 0) {
    EXPECT_NO_THROW(cursor.Writing().CheckConstraints(record));
    return;
  }
  const EBriselEngineError error = RaisedEngineError([&] { cursor.Writing().CheckConstraints(record); });
  EXPECT_EQ(error.ErrorCode, code);
  EXPECT_EQ(error.FieldName, field);
}

}  // namespace

// Puts one field per case into a single table and fills them all with one InitRecordDefaults call,
// then compares each field's stored bytes. Fields lie side by side in one record, so a default
// written beyond its own field may also show up in a neighbour.
TEST_F(RecordValues, EachDefaultTextStoresItsValue) {
  // Far from the real clock, and with milliseconds.
  TTestClock clock(EncodeDate(2001, 7, 14) + EncodeTime(9, 8, 7, 654));
  // Read through the same clock that the keywords use, which the TTestClock holds still. The
  // assertion proves that the fixed time is in force and keeps its milliseconds; without it the
  // "now" cases could pass on a coarser time.
  const TTimeStamp now = DateTimeToTimeStamp(LocalNow());
  ASSERT_EQ(now.Time % 1000, 654);
  const std::int32_t leapDay = DayNumber(2024, 2, 29);
  const std::int32_t afternoon = Milliseconds(13, 45, 30, 250);

  // Expected holds the presence byte as well as the value, as StoredField returns them.
  struct TCase {
    TFieldDefinition Field;
    TBytes Expected;
  };
  // Some cases that are easy to misread: "ABCDEFGH" is cut to the five characters its field holds;
  // 12.345 at two places becomes the digits 1235, and -0.5 at none becomes -1; "$10" is
  // hexadecimal, so 16. A time without a date lands on day DateDelta, a date without a time on
  // midnight. A Bytes field ignores its default text and stays null.
  const TCase cases[] = {
      {Field("Name", DT::String, Default("Box"), ST::None, 10), Present(TextBytes("Box", 11))},
      {Field("Cut", DT::String, Default("ABCDEFGH"), ST::None, 5), Present(TextBytes("ABCDE", 6))},
      {Field("Wide", DT::String, Default("\xC3\x84z"), ST::WideChar, 4), Present(WideBytes(u"\u00C4z", 9))},
      {Field("Emoji", DT::String, Default("\xF0\x9F\x98\x80!"), ST::WideChar, 4),
       Present(WideBytes(u"\U0001F600!", 9))},
      {Field("Day", DT::Date, Default("2024-02-29")), Present(Int32Bytes(leapDay))},
      {Field("Today", DT::Date, Default("current_date")), Present(Int32Bytes(now.Date))},
      {Field("Yes", DT::Boolean, Default("TRUE")), Present(Int16Bytes(1))},
      {Field("No", DT::Boolean, Default("false")), Present(Int16Bytes(0))},
      {Field("Small", DT::SmallInt, Default("-5")), Present(Int16Bytes(-5))},
      {Field("Count", DT::Word, Default("65535")), Present(Int16Bytes(0xFFFF))},
      {Field("Number", DT::Integer, Default("-123456")), Present(Int32Bytes(-123456))},
      {Field("Hex", DT::Integer, Default("$10")), Present(Int32Bytes(16))},
      {Field("Ratio", DT::Float, Default("1.5E2")), Present(DoubleBytes(150))},
      {Field("Money", DT::Float, Default("0.1"), ST::Money), Present(DoubleBytes(0.1))},
      // Rounded to the field's places, halves away from zero.
      {Field("Price", DT::Bcd, Default("12.345"), ST::None, 0, 2), Present(BcdBytes(false, 2, "1235"))},
      {Field("Debt", DT::Bcd, Default("-0.5")), Present(BcdBytes(true, 0, "1"))},
      {Field("Whole", DT::Bcd, Default("7"), ST::None, 0, 4), Present(BcdBytes(false, 4, "70000"))},
      {Field("Clock", DT::Time, Default("1:45:30.25 PM")), Present(Int32Bytes(afternoon))},
      {Field("Now", DT::Time, Default("Current_Time")), Present(Int32Bytes(now.Time))},
      {Field("Stamp", DT::Timestamp, Default("2024-02-29 13:45:30.25")),
       Present(DoubleBytes(EngineStamp(leapDay, afternoon)))},
      {Field("StampDay", DT::Timestamp, Default("2024-02-29")), Present(DoubleBytes(EngineStamp(leapDay, 0)))},
      {Field("StampClock", DT::Timestamp, Default("13:45:30.25")),
       Present(DoubleBytes(EngineStamp(DateDelta, afternoon)))},
      {Field("StampNow", DT::Timestamp, Default("current_timestamp")),
       Present(DoubleBytes(EngineStamp(now.Date, now.Time)))},
      {Field("StampToday", DT::Timestamp, Default("CURRENT_DATE")), Present(DoubleBytes(EngineStamp(now.Date, 0)))},
      // The time of day alone lies on the day a time text read as a
      // timestamp gets.
      {Field("StampTime", DT::Timestamp, Default("current_time")),
       Present(DoubleBytes(EngineStamp(DateDelta, now.Time)))},
      {Field("Big", DT::LargeInt, Default("-9000000000")), Present(Int64Bytes(-9'000'000'000))},
      {Field("Raw", DT::Bytes, Default("abc"), ST::None, 3), Null(3)},
      {Field("Plain", DT::Integer), Null(4)},
      {Field("Memo", DT::Blob, {}, ST::Memo), Null(8)},
  };
  std::vector<TFieldDefinition> fields;
  // The results are looked up by name later, so every case needs a field name of its own.
  for (const TCase& c : cases) fields.push_back(c.Field);
  auto cursor = OpenNewTable("Defaults", fields);

  const std::size_t size = static_cast<std::size_t>(cursor->GetRecordSize());
  // A buffer longer than a record keeps what lies beyond it.
  TBytes record(size + 4, Junk);
  cursor->InitRecordDefaults(record);
  EXPECT_TRUE(std::all_of(record.begin(), record.begin() + 25, [](std::uint8_t b) { return b == 0; }))
      << "status, record number, RecordID and hash are cleared";
  EXPECT_EQ(TBytes(record.begin() + static_cast<std::ptrdiff_t>(size), record.end()), TBytes(4, Junk));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field.FieldName + " = '" + c.Field.DefaultValue + "'");
    EXPECT_EQ(StoredField(*cursor, record, c.Field.FieldName), c.Expected);
  }
}

// The two records are filled one right after the other, so equal texts would mean that the GUID
// was made once and reused.
TEST_F(RecordValues, GuidDefaultIsNewForEachRecordAndCutToItsField) {
  auto cursor = OpenNewTable("Guids", {Field("Full", DT::String, Default("CURRENT_GUID"), ST::Guid, 38),
                                       Field("Short", DT::String, Default("current_guid"), ST::None, 10)});
  TBytes first = NewRecord(*cursor);
  TBytes second = NewRecord(*cursor);
  cursor->InitRecordDefaults(first);
  cursor->InitRecordDefaults(second);

  for (const TBytes* record : {&first, &second}) {
    const std::string full = StoredText(*cursor, *record, "Full");
    ASSERT_EQ(full.size(), 38u) << full;
    for (std::size_t i = 0; i < full.size(); ++i) {
      // The 38 characters are an opening brace, groups of 8, 4, 4, 4 and 12 hex digits parted by
      // dashes, and a closing brace: dashes fall at 9, 14, 19 and 24, the brace at 37.
      const char expected = i == 0 ? '{' : i == 37 ? '}' : (i == 9 || i == 14 || i == 19 || i == 24) ? '-' : 'x';
      if (expected == 'x')
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(full[i]))) << full << " at " << i;
      else
        EXPECT_EQ(full[i], expected) << full << " at " << i;
    }
    const std::string cut = StoredText(*cursor, *record, "Short");
    EXPECT_EQ(cut.size(), 10u) << cut;
    EXPECT_EQ(cut.front(), '{');
    // Ten characters reach exactly to the first dash: the brace, eight hex digits and the dash at
    // index 9.
    EXPECT_EQ(cut.back(), '-');
  }
  EXPECT_NE(StoredText(*cursor, first, "Full"), StoredText(*cursor, second, "Full"));
}

// Runs both ways of emptying a record over the same fields. They must give identical bytes here,
// since none of the sample fields receives a value from its default.
TEST_F(RecordValues, ClearingLeavesEveryFieldNull) {
  auto cursor = OpenNewTable("Blank", SampleFields());
  const std::size_t size = static_cast<std::size_t>(cursor->GetRecordSize());
  for (const bool withDefaults : {false, true}) {
    SCOPED_TRACE(withDefaults ? "InitRecordDefaults" : "ClearRecordBuffer");
    TBytes record(size + 2, Junk);
    if (withDefaults)
      cursor->InitRecordDefaults(record);
    else
      cursor->ClearRecordBuffer(record);
    // The whole record must be zero, header included, while the two bytes after it keep their
    // junk: the cursor goes by the record size, not by the length of the buffer it is given.
    TBytes expected(size, 0);
    expected.insert(expected.end(), 2, Junk);
    EXPECT_EQ(record, expected);

    // One byte too few is enough to be refused with a length_error, which is the lower bound for
    // the buffer.
    TBytes shorter(size - 1, Junk);
    EXPECT_THROW(withDefaults ? cursor->InitRecordDefaults(shorter) : cursor->ClearRecordBuffer(shorter),
                 std::length_error);
  }
}

// Gets past the check made at table creation by creating the table with valid defaults and then
// replacing one definition at a time in the open cursor.
TEST_F(RecordValues, DefaultThatDoesNotConvertRaisesTheConverterError) {
  // The table takes only valid texts; a definition changed later may hold
  // any.
  auto cursor = OpenNewTable(
      "Broken", {Field("Day", DT::Date, Default("2024-01-01")), Field("Count", DT::Integer, Default("1")),
                 Field("Small", DT::SmallInt, Default("1")), Field("Big", DT::LargeInt, Default("1")),
                 Field("Flag", DT::Boolean, Default("true")), Field("Clock", DT::Time, Default("10:00")),
                 Field("Stamp", DT::Timestamp, Default("2024-01-01")), Field("Ratio", DT::Float, Default("1")),
                 Field("Price", DT::Bcd, Default("1"), ST::None, 0, 2)});
  struct TCase {
    std::string Field;
    std::string Text;
    std::string Message;
  };
  // Keywords are tied to their types: CURRENT_TIME is no date and CURRENT_DATE no time, though a
  // timestamp takes both. The number for Big is one more than a signed 64-bit integer can hold,
  // and a decimal comma is refused.
  const TCase cases[] = {
      {"Day", "CURRENT_TIME", "'CURRENT_TIME' is not a valid date"},
      {"Count", "12x", "'12x' is not a valid integer value"},
      {"Small", "one", "'one' is not a valid integer value"},
      {"Big", "9223372036854775808", "'9223372036854775808' is not a valid integer value"},
      {"Flag", "yes", "'yes' is not a valid boolean"},
      {"Clock", "CURRENT_DATE", "'CURRENT_DATE' is not a valid time"},
      {"Stamp", "noon", "'noon' is not a valid date and time"},
      {"Ratio", "1,5", "'1,5' is not a valid floating point value"},
      {"Price", "abc", "'abc' is not a valid floating point value"},
  };
  TBytes record = NewRecord(*cursor);
  // With every definition still valid this must not raise, which shows that each error below comes
  // from the one text that was replaced.
  cursor->InitRecordDefaults(record);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " = '" + c.Text + "'");
    const std::int32_t position = cursor->FindPhysicalFieldNumber(c.Field);
    // Held by value, because the definition in the cursor is about to be overwritten and must be
    // put back from this copy.
    const TFieldDefinition valid = cursor->GetPhysicalFieldDef(position);
    TFieldDefinition broken = valid;
    broken.DefaultValue = c.Text;
    cursor->Fields().UpdatePhysicalFieldDef(position, broken);
    EXPECT_EQ(ConvertErrorMessage([&] { cursor->InitRecordDefaults(record); }), c.Message);
    // Restored before the next case. Otherwise a field broken earlier could raise first and hide
    // the error being tested.
    cursor->Fields().UpdatePhysicalFieldDef(position, valid);
  }
}

// Shows two orders at once: fields are checked in definition order, and within a field the
// required test comes first, then the minimum, then the maximum. The first failure ends the check,
// so one error names one field.
TEST_F(RecordValues, FirstFailingConstraintInFieldOrderRaises) {
  auto cursor = OpenNewTable("Bounds", {Field("Count", DT::Integer, Limits(true, "10", "20")),
                                        Field("Label", DT::String, Limits(true, "M", ""), ST::None, 10),
                                        // A minimum above the maximum: a value between them fails both.
                                        Field("Inverted", DT::Integer, Limits(false, "10", "5")),
                                        Field("Note", DT::String, Limits(false, "B", ""), ST::None, 10),
                                        Field("Limit", DT::Integer, Limits(false, "", "5"))});
  // An empty optional leaves its field null. Code 0 means that the check must pass, and Field is
  // then unused.
  struct TCase {
    std::string Name;
    std::optional<std::int32_t> Count;
    std::optional<std::string> Label;
    std::optional<std::int32_t> Inverted;
    std::optional<std::string> Note;
    std::optional<std::int32_t> Limit;
    std::uint16_t Code;
    std::string Field;
  };
  // Null numbers skip their limits, but a null text is compared as empty and falls below "B", so
  // every case that is not about Note gives it a value. In "the first field stops the check" all
  // five fields fail and only Count is reported. Inverted takes 10 as minimum and 5 as maximum: 7
  // breaks both and answers with the minimum, 11 breaks the maximum alone.
  const TCase cases[] = {
      {"every limit met, null numbers have no order", 15, "Mop", {}, "C", {}, 0, ""},
      {"the minimums themselves are allowed", 10, "M", {}, "B", 5, 0, ""},
      {"the maximum itself is allowed", 20, "Mop", {}, "C", -7, 0, ""},
      {"required and null", {}, "Mop", {}, "C", {}, BRISEL_REQDERR, "Count"},
      {"below the minimum", 9, "Mop", {}, "C", {}, BRISEL_MINVALERR, "Count"},
      {"above the maximum", 21, "Mop", {}, "C", {}, BRISEL_MAXVALERR, "Count"},
      {"the first field stops the check", 9, {}, 7, {}, 6, BRISEL_MINVALERR, "Count"},
      {"required before the minimum of a null text", 15, {}, {}, "C", {}, BRISEL_REQDERR, "Label"},
      {"a text below its minimum", 15, "Apple", {}, "C", {}, BRISEL_MINVALERR, "Label"},
      {"minimum before maximum", 15, "Mop", 7, "C", {}, BRISEL_MINVALERR, "Inverted"},
      {"only the maximum fails", 15, "Mop", 11, "C", {}, BRISEL_MAXVALERR, "Inverted"},
      {"a null text is compared as empty", 15, "Mop", {}, {}, {}, BRISEL_MINVALERR, "Note"},
      {"the last field", 15, "Mop", {}, "C", 6, BRISEL_MAXVALERR, "Limit"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes record = NewRecord(*cursor);
    // These fields have no default text, so this leaves all of them null and the puts below set
    // just what the case names.
    cursor->InitRecordDefaults(record);
    auto putInteger = [&](std::int32_t fieldNo, const std::optional<std::int32_t>& value) {
      // The span points into a temporary vector, which lives until the end of this statement and
      // so outlasts the call.
      if (value) cursor->PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(Int32Bytes(*value)));
    };
    auto putText = [&](std::int32_t fieldNo, const std::optional<std::string>& value) {
      if (value) cursor->PutField(fieldNo, record, false, false, TextValue(*value));
    };
    putInteger(1, c.Count);
    putText(2, c.Label);
    putInteger(3, c.Inverted);
    putText(4, c.Note);
    putInteger(5, c.Limit);
    if (c.Code == 0) {
      EXPECT_NO_THROW(cursor->Writing().CheckConstraints(record));
      continue;
    }
    const EBriselEngineError error = RaisedEngineError([&] { cursor->Writing().CheckConstraints(record); });
    EXPECT_EQ(error.ErrorCode, c.Code);
    EXPECT_EQ(error.FieldName, c.Field);
    // Besides code and field the error must carry the table and the database, and its message must
    // quote the field and table names.
    EXPECT_EQ(error.TableName, "Bounds");
    EXPECT_EQ(error.DatabaseName, Db.GetDisplayName());
    const std::string message = error.what();
    EXPECT_NE(message.find("'" + c.Field + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("'Bounds'"), std::string::npos) << message;
  }
}

// A required field without limits is answered by its presence byte
// alone: refused only when null, and in field order with the fields that
// have limits, whose values are still read.
TEST_F(RecordValues, ARequiredFieldWithoutLimitsIsRefusedOnlyWhenNull) {
  // Label, the one field with a limit, stands between the two that are only required, so the cases
  // can tell whether the order of fields holds across both kinds.
  auto cursor = OpenNewTable("Required", {Field("Count", DT::Integer, Limits(true, "", "")),
                                          Field("Label", DT::String, Limits(false, "M", ""), ST::None, 10),
                                          Field("Tag", DT::String, Limits(true, "", ""), ST::None, 10)});
  struct TCase {
    std::string Name;
    std::optional<std::int32_t> Count;
    std::optional<std::string> Label;
    std::optional<std::string> Tag;
    std::uint16_t Code;
    std::string Field;
  };
  // A stored zero counts as present. For Tag, {} leaves the field untouched while "" puts an empty
  // text, and both must be refused as null. "Apple" lies below "M": it is reported before the null
  // Tag that follows it, but not before a null Count.
  const TCase cases[] = {
      {"both present, zero and an empty-looking text", 0, "Mop", "0", 0, ""},
      {"a null number", {}, "Mop", "x", BRISEL_REQDERR, "Count"},
      {"a null text", 1, "Mop", {}, BRISEL_REQDERR, "Tag"},
      {"an empty text is null", 1, "Mop", "", BRISEL_REQDERR, "Tag"},
      {"a limit before a null required field", 1, "Apple", {}, BRISEL_MINVALERR, "Label"},
      {"a null required field before a limit", {}, "Apple", "x", BRISEL_REQDERR, "Count"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes record = NewRecord(*cursor);
    cursor->InitRecordDefaults(record);
    if (c.Count) cursor->PutField(1, record, false, false, std::span<const std::uint8_t>(Int32Bytes(*c.Count)));
    if (c.Label) cursor->PutField(2, record, false, false, TextValue(*c.Label));
    if (c.Tag) cursor->PutField(3, record, false, false, TextValue(*c.Tag));
    ExpectConstraintsAnswer(*cursor, record, c.Code, c.Field);
  }
}

TEST_F(RecordValues, WideTextsAreCheckedOverTheirWholeValue) {
  // Texts wider than a short value buffer, between narrow ones: each value
  // is read whole and none carries bytes of the field before it.
  const std::string prefix(70, 'A');
  // The order matters: a narrow text, one of 200, one of 90, then a narrow one again, so each read
  // follows a value of another width.
  auto cursor = OpenNewTable("Notes", {Field("Head", DT::String, Limits(false, "B", ""), ST::None, 10),
                                       Field("Remark", DT::String, Limits(false, "", prefix + "B"), ST::None, 200),
                                       Field("Detail", DT::String, Limits(false, "", prefix + "B"), ST::None, 90),
                                       Field("Tag", DT::String, Limits(false, "B", ""), ST::None, 10)});
  struct TCase {
    std::string Name;
    std::string Remark;
    std::string Detail;
    std::optional<std::string> Tag;
    std::uint16_t Code;
    std::string Field;
  };
  const TCase cases[] = {
      {"both at their maximum", prefix + "B", prefix + "B", "C", 0, ""},
      {"a wide text differing past its first 64 bytes", prefix + "C", prefix + "B", "C", BRISEL_MAXVALERR, "Remark"},
      {"the narrower wide text after a wider one", prefix + "B", prefix + "C", "C", BRISEL_MAXVALERR, "Detail"},
      {"a null narrow text after wide ones is empty", prefix + "B", prefix + "A", {}, BRISEL_MINVALERR, "Tag"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes record = NewRecord(*cursor);
    cursor->InitRecordDefaults(record);
    // "Zed" satisfies the minimum "B" in every case, so Head never causes the failure; it is there
    // to be read before the wide texts.
    cursor->PutField(1, record, false, false, TextValue("Zed"));
    cursor->PutField(2, record, false, false, TextValue(c.Remark));
    cursor->PutField(3, record, false, false, TextValue(c.Detail));
    if (c.Tag) cursor->PutField(4, record, false, false, TextValue(*c.Tag));
    ExpectConstraintsAnswer(*cursor, record, c.Code, c.Field);
  }
}

// Calls CheckFieldLimit directly with a limit text and value bytes, so no record and no presence
// byte is involved. Every case runs against a table without a locale and against a German one, and
// just the text cases may answer differently.
TEST_F(RecordValues, FieldLimitOrderPerType) {
  const std::int32_t leapDay = DayNumber(2024, 2, 29);
  const std::int32_t afternoon = Milliseconds(13, 45, 30, 250);
  const double leapAfternoon = EngineStamp(leapDay, afternoon);
  // 1899-12-29 06:00, before date-time zero: later than that day's
  // midnight, although its date-time (-1.25) is the smaller number.
  const double beforeZero = EngineStamp(DayNumber(1899, 12, 29), Milliseconds(6, 0, 0, 0));
  const TBytes beyondCurrency = BcdBytes(false, 2, "9999999999999999999900");
  TBytes belowCurrency = beyondCurrency;
  // Sets the sign bit in the byte of places, which gives the same magnitude below zero.
  belowCurrency[1] |= 0x80;

  struct TCase {
    std::string Field;
    std::string Limit;
    // Minimum or Maximum, passed on as the kind argument.
    std::uint8_t Kind;
    TBytes Value;
    bool Plain;     // satisfied without a locale
    bool Collated;  // satisfied under the German locale
  };
  // In bytes "a" (0x61) follows "B" (0x42), so it meets the minimum "B"; the collation puts it
  // before "B" and the answer flips. The limit 12.345 is not cut to Price's two places, or 12.34
  // would meet it. A date alone as a Stamp limit means its midnight, so an afternoon of that day
  // exceeds it. The Big values are 2 to the 40th, whose low 32 bits are zero: reading only those
  // would wrongly satisfy the maximum 1099511627775.
  const TCase cases[] = {
      // Texts: bytes without a locale, the collation with one.
      {"Name", "B", Minimum, TextBytes("a", 11), true, false},
      {"Name", "B", Maximum, TextBytes("a", 11), false, true},
      {"Name", "Box", Minimum, TextBytes("Box", 11), true, true},
      {"Name", "Box", Maximum, TextBytes("Boxes", 11), false, false},
      {"Name", "A", Minimum, TextBytes("", 11), false, false},
      {"Wide", "b", Maximum, WideBytes(u"\u00C4", 9), false, true},
      {"Wide", "b", Minimum, WideBytes(u"c", 9), true, true},
      {"Wide", "\xF0\x9F\x98\x80", Minimum, WideBytes(u"\U0001F600", 9), true, true},
      {"Wide", "\xF0\x9F\x98\x80", Maximum, WideBytes(u"\U0001F600", 9), true, true},
      // True orders before false.
      {"Flag", "False", Minimum, Int16Bytes(1), false, false},
      {"Flag", "false", Minimum, Int16Bytes(0), true, true},
      {"Flag", "TRUE", Maximum, Int16Bytes(0), false, false},
      {"Flag", "true", Maximum, Int16Bytes(1), true, true},
      {"Flag", "true", Minimum, Int16Bytes(0), true, true},
      {"Flag", "false", Maximum, Int16Bytes(1), true, true},
      {"Small", "0", Minimum, Int16Bytes(-1), false, false},
      {"Small", "0", Maximum, Int16Bytes(-1), true, true},
      {"Small", "-32768", Minimum, Int16Bytes(-32768), true, true},
      // A word is unsigned: 0xFFFF is 65535, not -1.
      {"Count", "1", Minimum, Int16Bytes(0xFFFF), true, true},
      {"Count", "65534", Maximum, Int16Bytes(0xFFFF), false, false},
      {"Count", "65535", Maximum, Int16Bytes(0xFFFF), true, true},
      {"Number", "10", Minimum, Int32Bytes(10), true, true},
      {"Number", "11", Minimum, Int32Bytes(10), false, false},
      {"Number", "9", Maximum, Int32Bytes(10), false, false},
      {"Number", "-2147483648", Minimum, Int32Bytes(std::numeric_limits<std::int32_t>::min()), true, true},
      {"Ratio", "1.5", Minimum, DoubleBytes(1.5), true, true},
      {"Ratio", "1.25", Maximum, DoubleBytes(1.5), false, false},
      {"Ratio", "-0.5", Minimum, DoubleBytes(-1), false, false},
      {"Price", "12.33", Maximum, BcdBytes(false, 2, "1234"), false, false},
      {"Price", "12.34", Maximum, BcdBytes(false, 2, "1234"), true, true},
      {"Price", "12.345", Minimum, BcdBytes(false, 2, "1234"), false, false},
      {"Price", "-1", Minimum, BcdBytes(true, 2, "100"), true, true},
      {"Price", "-0.5", Maximum, BcdBytes(true, 2, "100"), true, true},
      // Beyond the currency range: beyond every limit on its side.
      {"Price", "1", Maximum, beyondCurrency, false, false},
      {"Price", "1", Minimum, beyondCurrency, true, true},
      {"Price", "-1", Minimum, belowCurrency, false, false},
      {"Day", "2024-03-01", Minimum, Int32Bytes(leapDay), false, false},
      {"Day", "2024-02-29", Maximum, Int32Bytes(leapDay), true, true},
      {"Day", "2024-02-28", Maximum, Int32Bytes(leapDay), false, false},
      {"Clock", "13:45:30", Maximum, Int32Bytes(afternoon), false, false},
      {"Clock", "1:45 PM", Minimum, Int32Bytes(afternoon), true, true},
      {"Clock", "13:45:30.25", Maximum, Int32Bytes(afternoon), true, true},
      {"Stamp", "2024-02-29", Maximum, DoubleBytes(leapAfternoon), false, false},
      {"Stamp", "2024-02-29 13:45:30.25", Minimum, DoubleBytes(leapAfternoon), true, true},
      {"Stamp", "2024-02-29 13:45:30.249", Maximum, DoubleBytes(leapAfternoon), false, false},
      {"Stamp", "1899-12-29", Maximum, DoubleBytes(beforeZero), false, false},
      {"Big", "1099511627775", Maximum, Int64Bytes(std::int64_t{1} << 40), false, false},
      {"Big", "-9223372036854775808", Minimum, Int64Bytes(std::int64_t{1} << 40), true, true},
      {"Big", "1099511627776", Minimum, Int64Bytes(std::int64_t{1} << 40), true, true},
      // Types without an order.
      {"Raw", "zzzz", Minimum, TextBytes("abc", 4), true, true},
      {"Memo", "x", Maximum, TBytes(8, 0), true, true},
  };
  // The definitions carry no limits of their own, since each case passes its limit text to the
  // check. They supply type, size and scale.
  const std::vector<TFieldDefinition> fields = {Field("Name", DT::String, {}, ST::None, 10),
                                                Field("Wide", DT::String, {}, ST::WideChar, 4),
                                                Field("Flag", DT::Boolean),
                                                Field("Small", DT::SmallInt),
                                                Field("Count", DT::Word),
                                                Field("Number", DT::Integer),
                                                Field("Ratio", DT::Float),
                                                Field("Price", DT::Bcd, {}, ST::None, 0, 2),
                                                Field("Day", DT::Date),
                                                Field("Clock", DT::Time),
                                                Field("Stamp", DT::Timestamp),
                                                Field("Big", DT::LargeInt),
                                                Field("Raw", DT::Bytes, {}, ST::None, 4),
                                                Field("Memo", DT::Blob, {}, ST::Memo)};
  for (const TLocaleId locale : {TLocaleId{0}, German}) {
    // The two tables share one database, so they need different names; the name also tells in a
    // failure message which locale was in use.
    const std::string table = locale == 0 ? "Plain" : "German";
    auto cursor = OpenNewTable(table, fields, locale);
    for (const TCase& c : cases) {
      SCOPED_TRACE(table + ": " + c.Field + (c.Kind == Minimum ? " minimum '" : " maximum '") + c.Limit + "'");
      const TFieldDefinition& field = cursor->GetPhysicalFieldDef(cursor->FindPhysicalFieldNumber(c.Field));
      // Stops the test if a value built by hand does not have the width of its field, before the
      // check reads those bytes as that type.
      ASSERT_EQ(c.Value.size(), field.PhysicalSize);
      EXPECT_EQ(cursor->Writing().CheckFieldLimit(c.Limit, c.Kind, field, c.Value), locale == 0 ? c.Plain : c.Collated);
    }
  }
}
