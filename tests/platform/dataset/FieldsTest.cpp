// Field classes over a memory dataset with one column of each kind: values
// in and out through every accessor, the native bytes at the dataset
// boundary, range checks and null handling.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/lib/Bcd.h"
#include "engine/lib/DateTime.h"
#include "tests/platform/dataset/DataSetFixture.h"

namespace brisel::testing_support {
namespace {

// Runs the field classes against a memory dataset, checking conversions, native bytes, ranges,
// null handling, validation and BLOB streams. The main fixture opens a dataset with one column per
// kind and appends a record, so its tests can write at once and nothing is posted. Most tests walk
// a table of cases, writing through one accessor and reading through others, with the same record
// reused from case to case. Wide text columns get datasets of their own, and the BLOB tests start
// from a posted record, which must be put into edit mode before a write.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Values.SetName("Values");
    // The third value is the size for text and byte columns, but for the BCD column it is the
    // number of decimals, here 2.
    Values.Columns = {
        {"S", TFieldType::ftString, 5}, {"FC", TFieldType::ftFixedChar, 6}, {"I", TFieldType::ftInteger},
        {"SI", TFieldType::ftSmallint}, {"W", TFieldType::ftWord},          {"L", TFieldType::ftLargeint},
        {"B", TFieldType::ftBoolean},   {"F", TFieldType::ftFloat},         {"C", TFieldType::ftCurrency},
        {"BCD", TFieldType::ftBCD, 2},  {"D", TFieldType::ftDate},          {"T", TFieldType::ftTime},
        {"DT", TFieldType::ftDateTime}, {"BY", TFieldType::ftBytes, 4},     {"VB", TFieldType::ftVarBytes, 4},
    };
    Values.Open();
    // Appending puts the dataset into insert mode, which lets the tests assign fields without
    // further setup.
    Values.Append();
  }
  void TearDown() override {
    // Drops the unposted record, but only while the dataset is still inserting, so a test that
    // already left that state is not cancelled twice.
    if (Values.State() == TDataSetState::dsInsert) Values.Cancel();
  }

  // Looks the field up by column name on each call, so the tables below can hold plain names.
  TField* Field(const char* name) { return Values.FieldByName(name); }

  TMemoryDataSet Values;
};

TEST_F(FieldsTest, DefaultFieldsAreOfTheClassTheirTypeAsksFor) {
  struct TClassCase {
    const char* Field;
    std::string_view ClassName;
    std::int32_t DataSize;
  };
  // DataSize is the size of the native value, not the declared size. Text takes one byte more than
  // declared (5 gives 6), variable bytes take two more (4 gives 6), and fixed bytes take exactly
  // their 4. The BCD column takes 34 although it was declared with 2, as that number counts
  // decimals.
  const std::vector<TClassCase> cases = {
      {"S", "TStringField", 6},    {"FC", "TStringField", 7},  {"I", "TIntegerField", 4},   {"SI", "TSmallintField", 2},
      {"W", "TWordField", 2},      {"L", "TLargeintField", 8}, {"B", "TBooleanField", 2},   {"F", "TFloatField", 8},
      {"C", "TCurrencyField", 8},  {"BCD", "TBCDField", 34},   {"D", "TDateField", 4},      {"T", "TTimeField", 4},
      {"DT", "TDateTimeField", 8}, {"BY", "TBytesField", 4},   {"VB", "TVarBytesField", 6},
  };
  for (const TClassCase& c : cases) {
    SCOPED_TRACE(c.Field);
    EXPECT_EQ(Field(c.Field)->ClassName(), c.ClassName);
    EXPECT_EQ(Field(c.Field)->DataSize(), c.DataSize);
    EXPECT_EQ(Field(c.Field)->FieldKind(), TFieldKind::fkData);
  }
  EXPECT_EQ(CreateFieldForType(TFieldType::ftMemo)->ClassName(), "TMemoField");
  EXPECT_EQ(CreateFieldForType(TFieldType::ftGraphic)->ClassName(), "TGraphicField");
  EXPECT_EQ(CreateFieldForType(TFieldType::ftTypedBinary)->ClassName(), "TBlobField");
  // A type with no field class gives a null result instead of an exception, so a caller has to
  // check before using it.
  EXPECT_EQ(CreateFieldForType(TFieldType::ftCursor), nullptr);
  EXPECT_EQ(CreateFieldForType(TFieldType::ftADT), nullptr);
}

TEST_F(FieldsTest, ValuesRoundTripThroughEachFieldKind) {
  // A leap day, so a wrong calendar rule would show. A date-time is days plus a fraction of a day,
  // which is why the cases can simply add day and time.
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime time = EncodeTime(13, 5, 7, 0);
  struct TValueCase {
    const char* Field;
    Variant Input;
    std::string Text;
    TVarType Type;
  };
  // Text is cut by bytes: "abcdefgh" keeps 5. The accented case is 4 plus 2 bytes, so a cut at 5
  // would split the last character and the whole character goes, leaving "abcd". FromCurrency
  // counts ten-thousandths: 12345 is 1.2345, which two decimals reduce to 1.23. An integer field
  // turns 2.5 into 2, not 3. The currency field gives back a double variant; it is the BCD field
  // that gives a currency one.
  const std::vector<TValueCase> cases = {
      {"S", Variant("abc"), "abc", TVarType::varString},
      {"S", Variant("abcdefgh"), "abcde", TVarType::varString},
      {"S", Variant("abcd\xC3\xA9"), "abcd", TVarType::varString},  // a 2-byte character is never cut
      {"FC", Variant("ab    "), "ab", TVarType::varString},
      {"I", Variant("42"), "42", TVarType::varInteger},
      {"I", Variant(2.5), "2", TVarType::varInteger},
      {"SI", Variant(-7), "-7", TVarType::varSmallint},
      {"W", Variant(65535), "65535", TVarType::varWord},
      {"L", Variant(std::int64_t{1} << 40), "1099511627776", TVarType::varInt64},
      {"B", Variant(true), "True", TVarType::varBoolean},
      {"B", Variant("no"), "False", TVarType::varBoolean},
      {"F", Variant(1.5), "1.5", TVarType::varDouble},
      {"C", Variant("2.25"), "2.25", TVarType::varDouble},
      {"BCD", Variant::FromCurrency(12345), "1.23", TVarType::varCurrency},
      {"D", Variant::FromDate(day), "2024-02-29", TVarType::varDate},
      {"T", Variant::FromDate(time), "13:05:07", TVarType::varDate},
      {"DT", Variant::FromDate(day + time), "2024-02-29 13:05:07", TVarType::varDate},
      {"DT", Variant("2024-02-29 13:05:07"), "2024-02-29 13:05:07", TVarType::varDate},
      {"VB", Variant::FromBytes({'h', 'i'}), "hi", TVarType::varByteArray},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " -> " + c.Text);
    Field(c.Field)->SetValue(c.Input);
    EXPECT_FALSE(Field(c.Field)->IsNull());
    EXPECT_EQ(Field(c.Field)->AsString(), c.Text);
    // The variant's type follows the field, not the input: text "42" written to an integer field
    // comes back as an integer.
    EXPECT_EQ(Field(c.Field)->Value().VarType(), c.Type);
  }
  Field("BY")->SetValue(Variant::FromBytes({1, 2}));
  EXPECT_EQ(Field("BY")->Value().Bytes(), (std::vector<std::uint8_t>{1, 2, 0, 0})) << "fixed bytes fill the size";
  // These three reads use what the loop wrote last to each field: 2.5 stored as 2, 1.2345 stored
  // as 1.23 (12300 ten-thousandths), and the plain date. Reordering the cases can break them.
  EXPECT_EQ(Field("I")->AsFloat(), 2.0);
  EXPECT_EQ(Field("BCD")->AsCurrency(), 12300);
  EXPECT_EQ(Field("D")->AsDateTime(), day);
}

TEST_F(FieldsTest, NativeValuesAreTheEngineForms) {
  // One moment, 1.5 seconds past midnight, goes to all three fields; each keeps only its own part
  // of it.
  const TDateTime moment = EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 1, 500);
  Field("D")->SetAsDateTime(moment);
  Field("T")->SetAsDateTime(moment);
  Field("DT")->SetAsDateTime(moment);
  Field("BCD")->SetAsCurrency(-1234567);  // -123.4567, kept to 2 decimals
  Field("B")->SetAsBoolean(true);

  std::int32_t dayNumber = 0;
  // GetData writes the field's native form into raw memory, so the variable must have the matching
  // width: 32 bits for a date or a time, 16 for a boolean.
  ASSERT_TRUE(Field("D")->GetData(&dayNumber));
  EXPECT_EQ(dayNumber, DayNumberOfDate(2000, 1, 1));
  std::int32_t milliseconds = 0;
  ASSERT_TRUE(Field("T")->GetData(&milliseconds));
  // One second and 500 milliseconds since midnight; the date part is gone.
  EXPECT_EQ(milliseconds, 1500);
  double stamp = 0;
  ASSERT_TRUE(Field("DT")->GetData(&stamp));
  // The native date-time is a count of milliseconds held in a double: whole days times the
  // milliseconds of a day, plus 1500.
  EXPECT_EQ(stamp, static_cast<double>(DayNumberOfDate(2000, 1, 1)) * MSecsPerDay + 1500);
  std::array<std::uint8_t, BcdRecordSize> bcd{};
  ASSERT_TRUE(Field("BCD")->GetData(bcd.data()));
  Currency back = 0;
  ASSERT_TRUE(BcdBytesToCurrency(bcd, back));
  // -123.4567 at two decimals rounds to -123.46, which is -1234600 ten-thousandths; plain cutting
  // would have given -1234500.
  EXPECT_EQ(back, -1234600);
  std::int16_t flag = 0;
  ASSERT_TRUE(Field("B")->GetData(&flag));
  EXPECT_EQ(flag, 1);
  TDateTime converted = 0;
  // Passing false asks for the date-time value itself instead of the native millisecond count.
  ASSERT_TRUE(Field("DT")->GetData(&converted, false));
  // Compared with a small tolerance, since going through milliseconds and back to a fraction of a
  // day may change the last bits.
  EXPECT_DOUBLE_EQ(converted, moment);
}

TEST_F(FieldsTest, IntegerFieldsRefuseValuesOutsideTheirRange) {
  struct TRangeCase {
    const char* Field;
    std::int64_t Value;
    const char* Message;
  };
  // The last two values sit one step outside their range: -1 is just below 0, and 2 to the power
  // 31 is 2147483648, just above 2147483647.
  const std::vector<TRangeCase> cases = {
      {"SI", 40000, "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {"W", -1, "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {"I", std::int64_t{1} << 31,
       "2147483648 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.Field);
    // Gives the field a known valid value, so the check after the refused write can tell
    // "unchanged" from "cleared".
    Field(c.Field)->SetAsInteger(5);
    try {
      // The 64-bit setter is needed to carry 2147483648, which does not fit the 32-bit type that
      // AsInteger returns.
      Field(c.Field)->SetAsLargeInt(c.Value);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(Field(c.Field)->AsInteger(), 5) << "the value is unchanged";
  }
  // The two failures have different error classes: text that is no number is refused by the
  // variant conversion, text that is no boolean with a dataset error.
  EXPECT_THROW(Field("I")->SetAsString("abc"), EVariantError);
  EXPECT_THROW(Field("B")->SetAsString("maybe"), EDatabaseError);
}

// AsInteger reads the small integer kinds from their native value and the
// others through their variant: both ways give what the variant gives.
TEST_F(FieldsTest, AsIntegerGivesWhatTheVariantGives) {
  struct TIntegerCase {
    const char* Field;
    Variant Input;
    std::int32_t Expected;
  };
  const std::vector<TIntegerCase> cases = {
      {"I", Variant(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min()},
      {"I", Variant(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max()},
      {"SI", Variant(-32768), -32768},
      {"W", Variant(65535), 65535},
      {"L", Variant(std::int64_t{-5}), -5},
      {"F", Variant(2.5), 2},
      {"S", Variant("42"), 42},
  };
  for (const TIntegerCase& c : cases) {
    SCOPED_TRACE(c.Field);
    Field(c.Field)->SetValue(c.Input);
    // 7 is not expected by any case, so a read that reports success without storing anything is
    // caught.
    std::int32_t read = 7;
    ASSERT_TRUE(Field(c.Field)->ReadInteger(read));
    EXPECT_EQ(read, c.Expected);
    EXPECT_EQ(Field(c.Field)->AsInteger(), c.Expected);
    EXPECT_EQ(Field(c.Field)->Value().AsInteger(), c.Expected);
    // Clearing here also shows that the null answer does not depend on the kind of field.
    Field(c.Field)->Clear();
    read = 7;
    EXPECT_FALSE(Field(c.Field)->ReadInteger(read));
    EXPECT_EQ(read, 7) << "a null value leaves the target alone";
  }
}

// Text columns read whole at every width: those that fit a small buffer
// and those that need one of their own.
TEST(WideTextFieldsTest, TextColumnsReadWholeAtEveryWidth) {
  TMemoryDataSet texts;
  texts.SetName("Texts");
  texts.Columns = {{"S254", TFieldType::ftString, 254},
                   {"S255", TFieldType::ftString, 255},
                   {"S1000", TFieldType::ftString, 1000},
                   {"FC400", TFieldType::ftFixedChar, 400}};
  // The columns must be described before Open, which builds the fields from them.
  texts.Open();
  texts.Append();
  for (const char* name : {"S254", "S255", "S1000"}) {
    SCOPED_TRACE(name);
    TField* field = texts.FieldByName(name);
    // Exactly as long as the column. The write below adds two more characters, which must be the
    // ones that are lost.
    const std::string full(static_cast<std::size_t>(field->Size()), 'x');
    field->SetAsString(full + "yz");
    EXPECT_EQ(field->AsString(), full) << "cut to the column's size";
    EXPECT_EQ(field->Value().AsString(), full);
    field->SetAsString("short");
    // A starting text that differs from the expected one, so ReadString has to replace it.
    std::string read = "left";
    ASSERT_TRUE(field->ReadString(read));
    EXPECT_EQ(read, "short");
    field->Clear();
    EXPECT_FALSE(field->ReadString(read));
    EXPECT_EQ(field->AsString(), "");
  }
  TField* fixed = texts.FieldByName("FC400");
  // 303 characters fit the 400 of the column, so nothing is cut and only the three blanks go. The
  // 300 that remain are still longer than the 254 and 255 widths tried above.
  fixed->SetAsString(std::string(300, 'a') + "   ");
  EXPECT_EQ(fixed->AsString(), std::string(300, 'a')) << "trailing blanks are trimmed";
  texts.Cancel();
}

// NaN and the infinities are no float value: every setter of a float or
// currency field refuses them with the conversion error (a text named as
// written) and leaves the value as it was.
TEST_F(FieldsTest, FloatFieldsRefuseNaNAndInfinitiesOnEveryWayIn) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Source for the "assigned from text" case below; a text field accepts these letters without
  // complaint.
  Field("S")->SetAsString("nan");
  struct TCase {
    std::string Name;
    std::function<void(TField*)> Write;
    std::string Message;
  };
  // Numbers are named in capitals ('NAN', '-INF'), whereas text is quoted as written, blanks
  // included. "infinity" spelled out is refused too, but with the general conversion message
  // instead of the floating point one.
  const std::vector<TCase> cases = {
      {"SetAsFloat NaN", [&](TField* f) { f->SetAsFloat(nan); }, "'NAN' is not a valid floating point value"},
      {"SetAsFloat inf", [&](TField* f) { f->SetAsFloat(inf); }, "'INF' is not a valid floating point value"},
      {"SetAsFloat -inf", [&](TField* f) { f->SetAsFloat(-inf); }, "'-INF' is not a valid floating point value"},
      {"text nan", [](TField* f) { f->SetAsString("nan"); }, "'nan' is not a valid floating point value"},
      {"text NaN blanks", [](TField* f) { f->SetAsString(" NaN "); }, "' NaN ' is not a valid floating point value"},
      {"text inf", [](TField* f) { f->SetAsString("inf"); }, "'inf' is not a valid floating point value"},
      {"text -inf", [](TField* f) { f->SetAsString("-inf"); }, "'-inf' is not a valid floating point value"},
      {"text +INF", [](TField* f) { f->SetAsString("+INF"); }, "'+INF' is not a valid floating point value"},
      {"text infinity", [](TField* f) { f->SetAsString("infinity"); },
       "Could not convert variant of type (String) into type (Double)"},
      {"variant NaN", [&](TField* f) { f->SetValue(Variant(nan)); }, "'NAN' is not a valid floating point value"},
      {"variant -inf", [&](TField* f) { f->SetAsVariant(Variant::FromDouble(-inf)); },
       "'-INF' is not a valid floating point value"},
      {"variant text", [](TField* f) { f->SetValue(Variant(std::string("-Inf"))); },
       "'-Inf' is not a valid floating point value"},
      {"date-time NaN", [&](TField* f) { f->SetAsDateTime(nan); }, "'NAN' is not a valid floating point value"},
      {"assigned from text", [&](TField* f) { f->Assign(Field("S")); }, "'nan' is not a valid floating point value"},
  };
  for (const char* name : {"F", "C"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.Name);
      // Restores a valid value before every attempt, so one case cannot hide the damage done by
      // another.
      Field(name)->SetAsFloat(2.5);
      // Stays empty when nothing is thrown, so a write that was wrongly accepted fails the message
      // comparison below.
      std::string message;
      try {
        c.Write(Field(name));
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(message, c.Message);
      EXPECT_EQ(Field(name)->AsFloat(), 2.5) << "the value is unchanged";
    }
    // Blanks around a number and an exponent are accepted: -1.5 times 1000 is -1500.
    Field(name)->SetAsString(" -1.5E3 ");
    EXPECT_EQ(Field(name)->AsFloat(), -1500) << name;
    // The largest finite double must still pass, for the currency field too. This also shows that
    // the field does not scale the value into ten-thousandths, which could not hold it.
    Field(name)->SetAsFloat(std::numeric_limits<double>::max());
    EXPECT_EQ(Field(name)->AsFloat(), std::numeric_limits<double>::max()) << name;
  }
}

TEST_F(FieldsTest, IntegerKindsReadTheirWholeRangeAsInteger) {
  struct TIntegerCase {
    const char* Field;
    std::int64_t Stored;
  };
  // The large integer cases stay within 32 bits, because AsInteger must be able to return them
  // all.
  const std::vector<TIntegerCase> cases = {
      {"SI", std::numeric_limits<std::int16_t>::min()}, {"SI", std::numeric_limits<std::int16_t>::max()}, {"W", 0},
      {"W", std::numeric_limits<std::uint16_t>::max()},  // not read back as -1
      {"I", std::numeric_limits<std::int32_t>::min()},  {"I", std::numeric_limits<std::int32_t>::max()},  {"L", -5},
      {"L", std::numeric_limits<std::int32_t>::max()},
  };
  for (const TIntegerCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " = " + std::to_string(c.Stored));
    Field(c.Field)->SetAsLargeInt(c.Stored);
    EXPECT_EQ(Field(c.Field)->AsInteger(), c.Stored);
    EXPECT_EQ(Field(c.Field)->AsLargeInt(), c.Stored);
    EXPECT_EQ(Field(c.Field)->AsString(), std::to_string(c.Stored));
  }
  // The smallest 64-bit number has no positive counterpart, so formatting that first negates the
  // value would go wrong here.
  Field("L")->SetAsLargeInt(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Field("L")->AsString(), "-9223372036854775808");
  // A large integer past 32 bits does not fit AsInteger, however it is read.
  Field("L")->SetAsLargeInt(std::int64_t{1} << 40);
  // 2 to the power 40 has only zeros in its low 32 bits, so plain truncation would quietly return
  // 0. An error is required both directly and by way of the variant.
  EXPECT_THROW(Field("L")->AsInteger(), EVariantError);
  EXPECT_THROW(Field("L")->Value().AsInteger(), EVariantError);
}

TEST(LongStringFieldTest, AStringWiderThanTheShortReadBufferReadsWhole) {
  // The widths around the point where a read stops fitting a small buffer.
  for (const std::int32_t size : {254, 255, 256, 1000}) {
    SCOPED_TRACE(size);
    TMemoryDataSet values;
    values.SetName("Values");
    values.Columns = {{"S", TFieldType::ftString, size}, {"FC", TFieldType::ftFixedChar, size}};
    values.Open();
    values.Append();
    std::string text(static_cast<std::size_t>(size), 'x');
    // Different first and last characters show whether either end of the text was lost or shifted.
    text.front() = 'a';
    text.back() = 'z';
    values.FieldByName("S")->SetAsString(text);
    EXPECT_EQ(values.FieldByName("S")->AsString(), text);
    EXPECT_EQ(values.FieldByName("S")->Value().AsString(), text);
    // Fills the column to its full width: for 254 that is "ab" and 252 blanks.
    values.FieldByName("FC")->SetAsString("ab" + std::string(static_cast<std::size_t>(size) - 2, ' '));
    EXPECT_EQ(values.FieldByName("FC")->AsString(), "ab") << "trailing blanks of a fixed-character field drop";
    values.Cancel();
  }
}

TEST_F(FieldsTest, ANullFieldReadsAsEmptyZeroFalseAndNull) {
  for (int i = 0; i < Values.FieldCount(); ++i) {
    TField* field = Values.Fields()[i];
    SCOPED_TRACE(field->FieldName());
    // Stores a value first, so Clear has something to remove; every kind in the fixture must
    // accept a plain 1.
    field->SetValue(Variant(1));
    field->Clear();
    EXPECT_TRUE(field->IsNull());
    EXPECT_EQ(field->AsString(), "");
    EXPECT_EQ(field->AsInteger(), 0);
    EXPECT_EQ(field->AsFloat(), 0);
    EXPECT_FALSE(field->AsBoolean());
    EXPECT_TRUE(field->Value().IsNull());
  }
  Field("I")->SetValue(Variant(3));
  Field("I")->SetValue(Unassigned());
  EXPECT_TRUE(Field("I")->IsNull()) << "Unassigned clears as Null does";
}

TEST_F(FieldsTest, AssignCopiesValueAndNullBetweenFields) {
  Field("S")->SetAsString("12");
  Field("I")->Assign(Field("S"));
  EXPECT_EQ(Field("I")->AsInteger(), 12);
  // Null must travel as null: the integer field held 12 and may neither keep it nor become 0.
  Field("S")->Clear();
  Field("I")->Assign(Field("S"));
  EXPECT_TRUE(Field("I")->IsNull());
}

TEST_F(FieldsTest, ReadOnlyFieldsAndValidationGuardWrites) {
  Field("S")->SetReadOnly(true);
  try {
    Field("S")->SetAsString("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Values: Field 'S' cannot be modified");
  }
  Field("S")->SetReadOnly(false);
  std::vector<std::string> seen;
  // Records what the field reads as during validation, then refuses the write by throwing. While
  // the handler runs the field shows the pending value; afterwards it shows the stored one, which
  // is still null.
  Field("S")->OnValidate = [&](TField* f) {
    seen.push_back(f->AsString());
    throw EDatabaseError("refused");
  };
  EXPECT_THROW(Field("S")->SetAsString("old"), EDatabaseError);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "old") << "OnValidate reads the value being written";
  EXPECT_TRUE(Field("S")->IsNull()) << "a refused value is not written";
  int changes = 0;
  // The refusing handler has to go first, or the write below would be rejected before OnChange
  // could run.
  Field("S")->OnValidate = nullptr;
  Field("S")->OnChange = [&](TField*) { ++changes; };
  Field("S")->SetAsString("new");
  EXPECT_EQ(changes, 1);
}

TEST_F(FieldsTest, NumberFieldsShowTheValueBeingValidatedAsText) {
  struct TValidateCase {
    const char* Field;
    Variant Input;
    std::string Text;
  };
  // Each input reaches the handler as the field's own number: the text "-40" is shown as the large
  // integer -40, and 0.0 as "0", not as an empty text.
  const std::vector<TValidateCase> cases = {
      {"I", Variant(-12), "-12"},       {"SI", Variant(300), "300"}, {"W", Variant(65535), "65535"},
      {"L", Variant("-40"), "-40"},     {"F", Variant(0.0), "0"},    {"F", Variant(-2.75), "-2.75"},
      {"C", Variant(1234.5), "1234.5"},
  };
  for (const TValidateCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " -> " + c.Text);
    std::vector<std::string> seen;
    Field(c.Field)->OnValidate = [&](TField* f) {
      seen.push_back(f->AsString());
      throw EDatabaseError("refused");
    };
    EXPECT_THROW(Field(c.Field)->SetValue(c.Input), EDatabaseError);
    // The handler refers to this pass's local list, so it must be removed before the list goes out
    // of scope.
    Field(c.Field)->OnValidate = nullptr;
    // Comparing the whole list also proves that the handler ran exactly once for the write.
    EXPECT_EQ(seen, std::vector<std::string>{c.Text}) << "OnValidate reads the value being written";
    // This also holds for the second "F" case, since the first was refused and left nothing
    // behind.
    EXPECT_TRUE(Field(c.Field)->IsNull()) << "and a refused value is not written";
    EXPECT_EQ(Field(c.Field)->AsString(), "");
  }
}

TEST_F(FieldsTest, DisplayLabelFallsBackToTheFieldName) {
  TField* field = Field("S");
  // No label has been set yet, so the field name stands in.
  EXPECT_EQ(field->DisplayLabel(), "S");
  field->SetDisplayLabel("Short text");
  EXPECT_EQ(field->DisplayName(), "Short text");
  field->SetDisplayLabel("S");
  field->SetFieldName("S");
  EXPECT_EQ(field->DisplayLabel(), "S");
}

}  // namespace
}  // namespace brisel::testing_support

namespace brisel::testing_support {
namespace {

// Starts each test with one posted record whose memo holds text and whose binary BLOB was never
// written. After Post the dataset is no longer inserting, so a test has to call Edit before it
// changes a field.
class BlobFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Notes.SetName("Notes");
    Notes.Columns = {{"ID", TFieldType::ftInteger}, {"Text", TFieldType::ftMemo}, {"Data", TFieldType::ftBlob}};
    Notes.Open();
    Notes.Append();
    Notes.FieldByName("ID")->SetAsInteger(1);
    Notes.FieldByName("Text")->SetAsString("first note");
    Notes.Post();
  }

  // The casts here are unchecked and hold only while SetUp declares both columns with BLOB types.
  TBlobField* Text() { return static_cast<TBlobField*>(Notes.FieldByName("Text")); }
  TBlobField* Data() { return static_cast<TBlobField*>(Notes.FieldByName("Data")); }

  TMemoryDataSet Notes;
};

TEST_F(BlobFieldsTest, BlobValuesTravelThroughTheDatasetsStreams) {
  EXPECT_EQ(Text()->ClassName(), "TMemoField");
  EXPECT_EQ(Text()->AsString(), "first note");
  EXPECT_EQ(Text()->Value().VarType(), TVarType::varString) << "a memo reads as text";
  // "first note" is 10 bytes long.
  EXPECT_EQ(Text()->BlobSize(), 10);
  EXPECT_TRUE(Data()->IsNull());

  Notes.Edit();
  EXPECT_FALSE(Data()->Modified());
  // The leading zero byte shows that the content is kept by length and does not end at a zero.
  Data()->SetAsBytes({0, 1, 2});
  EXPECT_TRUE(Data()->Modified());
  EXPECT_TRUE(Notes.Modified()) << "writing a BLOB is a field change";
  TMemoryStream source;
  source.WriteBuffer("second", 6);
  // The source is not rewound after writing, yet all 6 bytes arrive, so loading does not start
  // from the stream's current position.
  Text()->LoadFromStream(source);
  Notes.Post();
  // The shorter text must replace the old one completely, with nothing of "first note" left after
  // it.
  EXPECT_EQ(Text()->AsString(), "second");
  EXPECT_EQ(Data()->Value(), Variant::FromBytes({0, 1, 2})) << "a binary BLOB reads as bytes";
  TMemoryStream saved;
  Text()->SaveToStream(saved);
  EXPECT_EQ(std::string(saved.Bytes().begin(), saved.Bytes().end()), "second");

  Notes.Edit();
  // Readable only until Cancel; the BLOB posted earlier has to stay untouched while this edit is
  // pending.
  Text()->SetAsString("discarded");
  Notes.Cancel();
  EXPECT_EQ(Text()->AsString(), "second") << "cancel keeps the posted BLOB";
  Notes.Edit();
  Text()->Clear();
  Notes.Post();
  EXPECT_TRUE(Text()->IsNull());
}

TEST_F(BlobFieldsTest, AWriteStreamNeedsEditModeAndAWritableField) {
  try {
    // SetUp ended with Post and no Edit followed, so this write must be refused.
    Text()->SetAsString("x");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Notes: Dataset not in edit or insert mode");
  }
  Notes.Edit();
  Text()->SetReadOnly(true);
  // The dataset is in edit mode now, so it is the read-only flag alone that causes the refusal.
  EXPECT_THROW(Text()->SetAsString("x"), EDatabaseError);
  Text()->SetReadOnly(false);
  { std::unique_ptr<TStream> stream = Notes.CreateBlobStream(Text(), TBlobStreamMode::bmWrite); }
  // The stream lives only inside the block above and is destroyed without a byte written. Opening
  // for writing thus replaces the content instead of adding to it.
  EXPECT_TRUE(Text()->IsNull()) << "an empty write stream empties the BLOB";
  Notes.Cancel();
  // Emptying the BLOB was part of the pending edit, so Cancel brings the posted text back.
  EXPECT_EQ(Text()->AsString(), "first note");
}

}  // namespace
}  // namespace brisel::testing_support
