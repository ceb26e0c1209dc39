// Field types: physical and key sizes, the key form of every type, the
// value-text rule, the stored field definition and the comparators.
#include "engine/storage/formats/FieldTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/Bcd.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The type, subtype and size must be in place before UpdateFieldPhysicalSize runs, since
// PhysicalSize follows from them: a String of size 20 gets 21 bytes. A test that changes one of
// them later has to update the physical size again.
TFieldDefinition FieldOf(TDataType type, TSubType subType = TSubType::None, std::uint16_t size = 0) {
  TFieldDefinition f;
  f.FieldNo = 1;
  f.FieldName = "Value";
  f.DataType = type;
  f.SubType = subType;
  f.Size = size;
  UpdateFieldPhysicalSize(f);
  return f;
}

// The key bytes (presence byte excluded) of value for field, and the status.
struct TKeyResult {
  TBytes Key;
  TFieldKeyStatus Status;
};

// Takes the value by copy for two reasons: it is padded with zeros to PhysicalSize, so "abc" in a
// seven-byte field becomes a terminated text, and EncodeFieldKey may upper-case the buffer it is
// given. A value longer than PhysicalSize would be cut by the same resize.
TKeyResult KeyOf(const TFieldDefinition& field, TBytes value, bool caseInsensitive = false) {
  value.resize(field.PhysicalSize, 0);
  // One byte more than FieldKeySize, for the presence byte in front. EncodeFieldKey leaves that
  // byte to its caller, so it is set here and dropped again from the result.
  TBytes key(FieldKeySize(field) + 1u, 0);
  key[0] = 1;
  const TFieldKeyStatus status = EncodeFieldKey(field, value, key, 0, caseInsensitive);
  return {TBytes(key.begin() + 1, key.end()), status};
}

// memcpy keeps the byte order of the host, so the expected keys hold on a little-endian machine. T
// has to be trivially copyable.
template <class T>
TBytes LittleEndian(T value) {
  TBytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// The Currency argument is the raw integer, counted in ten-thousandths: BcdOf(12345) stands for
// 1.2345 and BcdOf(1) for 0.0001. A failed conversion is reported by EXPECT_TRUE, but the buffer
// is still returned.
TBytes BcdOf(Currency value, std::uint8_t decimals = 4) {
  TBytes out(BcdRecordSize);
  EXPECT_TRUE(CurrencyToBcdBytes(value, std::span<std::uint8_t, BcdRecordSize>(out.data(), BcdRecordSize), decimals));
  return out;
}

// A BCD record built digit by digit: digits as text, places decimals.
TBytes BcdDigits(std::string_view digits, std::uint8_t places, bool negative = false) {
  // Setting the digits directly bypasses Currency, which makes it possible to build values with
  // more than four decimals or beyond the Currency range. "100001" with 5 places is 1.00001. The
  // sign shares a byte with the number of places, hence the OR.
  TBcd bcd;
  bcd.Bytes[BcdPrecisionOffset] = static_cast<std::uint8_t>(digits.size());
  bcd.Bytes[BcdSignPlacesOffset] = static_cast<std::uint8_t>(places | (negative ? BcdNegativeBit : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) bcd.SetDigit(i, static_cast<std::uint8_t>(digits[i] - '0'));
  return TBytes(bcd.Bytes.begin(), bcd.Bytes.end());
}

TBytes Text(std::string_view s) { return TBytes(s.begin(), s.end()); }

// Low byte first: u"A" becomes 41 00, so plain Latin text has a zero in every second byte.
TBytes Utf16(std::u16string_view s) {
  TBytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

}  // namespace

TEST(FieldTypes, PhysicalKeyAndValueSizesFollowTheType) {
  struct TCase {
    TDataType Type;
    TSubType SubType;
    std::uint16_t Size;
    std::uint16_t Physical, Key;
    std::int32_t ValueBuffer;
  };
  // Both kinds of text take one byte beyond their characters: 20 gives 21, and 10 two-byte
  // characters give 2 * 10 + 1 = 21. Bcd is the type here whose key is shorter than its value, 8
  // bytes against 34, because the key holds the value as a Currency integer. The type None keeps
  // the size it was given.
  const TCase cases[] = {
      {TDataType::String, TSubType::None, 20, 21, 21, 513},
      {TDataType::String, TSubType::WideChar, 10, 21, 21, 256},
      {TDataType::String, TSubType::Guid, 38, 39, 39, 39},
      {TDataType::Date, TSubType::None, 0, 4, 4, 4},
      {TDataType::Blob, TSubType::Memo, 0, 8, 8, 513},
      {TDataType::Boolean, TSubType::None, 0, 2, 2, 2},
      {TDataType::SmallInt, TSubType::None, 0, 2, 2, 2},
      {TDataType::Integer, TSubType::AutoInc, 0, 4, 4, 4},
      {TDataType::Float, TSubType::Money, 0, 8, 8, 8},
      {TDataType::Bcd, TSubType::None, 0, 34, 8, 34},
      {TDataType::Bytes, TSubType::None, 16, 16, 16, 513},
      {TDataType::Time, TSubType::None, 0, 4, 4, 4},
      {TDataType::Timestamp, TSubType::None, 0, 8, 8, 8},
      {TDataType::Word, TSubType::None, 0, 2, 2, 2},
      {TDataType::VarBytes, TSubType::None, 100, 100, 100, 513},
      {TDataType::LargeInt, TSubType::None, 0, 8, 8, 8},
      {TDataType::None, TSubType::None, 7, 7, 7, 0},
  };
  for (const TCase& c : cases) {
    const TFieldDefinition f = FieldOf(c.Type, c.SubType, c.Size);
    EXPECT_EQ(f.PhysicalSize, c.Physical) << int(c.Type);
    EXPECT_EQ(FieldKeySize(f), c.Key) << int(c.Type);
    EXPECT_EQ(DataTypeValueSize(c.Type, c.SubType), c.ValueBuffer) << int(c.Type);
  }
  // 40000 * 2 + 1 is 80001, which does not fit 16 bits. Wrapping would leave 14465, a plausible
  // but wrong size.
  TFieldDefinition huge = FieldOf(TDataType::String, TSubType::WideChar, 40000);
  EXPECT_EQ(huge.PhysicalSize, 65535) << "a damaged size saturates instead of wrapping";
  TFieldDefinition bcd = FieldOf(TDataType::Bcd);
  // FieldOf has already run by the time Scale is set, so the physical scale needs its own update.
  bcd.Scale = 2;
  UpdateFieldPhysicalScale(bcd);
  EXPECT_EQ(bcd.PhysicalScale, 2);
}

TEST(FieldTypes, KeyFormsSortByteWiseAsTheValues) {
  struct TCase {
    TFieldDefinition Field;
    TBytes Value;
    TBytes Key;
  };
  // Signed integers are stored high byte first with the sign bit flipped: -1 goes from FFFFFFFF to
  // 7FFFFFFF and 0 to 80000000, so -1 sorts first. Word and Boolean have no sign and are only
  // reversed. A positive double gets its sign bit flipped (1.0: 3FF0 to BFF0), a negative one has
  // its bits inverted (-1.0: BFF0 to 400F). Plain inversion would put -0.0 just below 0.0, yet
  // both must give one key. Bcd follows the integer rule: 12345 is 3039 hex.
  const TCase cases[] = {
      {FieldOf(TDataType::Integer), LittleEndian<std::int32_t>(-1), {0x7F, 0xFF, 0xFF, 0xFF}},
      {FieldOf(TDataType::Integer), LittleEndian<std::int32_t>(0), {0x80, 0, 0, 0}},
      {FieldOf(TDataType::Date), LittleEndian<std::int32_t>(1), {0x80, 0, 0, 1}},
      {FieldOf(TDataType::SmallInt), LittleEndian<std::int16_t>(-2), {0x7F, 0xFE}},
      {FieldOf(TDataType::Word), LittleEndian<std::uint16_t>(0xFFFF), {0xFF, 0xFF}},
      {FieldOf(TDataType::Boolean), LittleEndian<std::uint16_t>(1), {0x00, 0x01}},
      {FieldOf(TDataType::Float), LittleEndian<double>(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {FieldOf(TDataType::Float), LittleEndian<double>(-0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {FieldOf(TDataType::Timestamp), LittleEndian<double>(1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {FieldOf(TDataType::Float), LittleEndian<double>(-1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {FieldOf(TDataType::LargeInt), LittleEndian<std::int64_t>(-2), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {FieldOf(TDataType::Bcd), BcdOf(12345), {0x80, 0, 0, 0, 0, 0, 0x30, 0x39}},
      {FieldOf(TDataType::Bcd), BcdOf(-10000, 0), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD8, 0xF0}},
      {FieldOf(TDataType::Bytes, TSubType::None, 3), {1, 0, 2}, {1, 0, 2}},
      {FieldOf(TDataType::String, TSubType::None, 4), Text("ab\0x"), {'a', 'b', 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TKeyResult r = KeyOf(c.Field, c.Value);
    EXPECT_EQ(r.Key, c.Key) << int(c.Field.DataType);
    EXPECT_EQ(r.Status, TFieldKeyStatus::Exact);
  }

  // Random values of each numeric type keep their order as keys.
  std::mt19937_64 rng(11);
  std::vector<std::pair<double, TBytes>> doubles;
  std::vector<std::pair<std::int32_t, TBytes>> ints;
  for (int i = 0; i < 500; ++i) {
    // Scaling a 64-bit integer by 2^-40 gives values of both signs up to about 8.4 million (2^23),
    // with fractions.
    const double d = std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), -40);
    doubles.emplace_back(d, KeyOf(FieldOf(TDataType::Float), LittleEndian(d)).Key);
    const auto n = static_cast<std::int32_t>(rng());
    ints.emplace_back(n, KeyOf(FieldOf(TDataType::Integer), LittleEndian(n)).Key);
  }
  // Takes the list by value because it sorts its own copy, by number and not by key. Then each
  // neighbour with a smaller number must also have a smaller key; equal numbers are skipped.
  // Comparing vectors of unsigned bytes goes byte by byte from the front, as a byte-wise key
  // comparison does.
  auto ordered = [](auto list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i - 1].first < list[i].first && !(list[i - 1].second < list[i].second)) return false;
    return true;
  };
  EXPECT_TRUE(ordered(doubles));
  EXPECT_TRUE(ordered(ints));
}

TEST(FieldTypes, StringKeysAreUpperCasedInTheWorkingCopy) {
  const TFieldDefinition f = FieldOf(TDataType::String, TSubType::None, 6);
  TBytes value = Text("abc");
  value.resize(f.PhysicalSize, 0);
  TBytes key(f.PhysicalSize + 1u, 0);
  // Called directly and not through KeyOf, which works on a copy and would hide the change to
  // value.
  ASSERT_EQ(EncodeFieldKey(f, value, key, 0, true), TFieldKeyStatus::Exact);
  // The leading 0 is the presence byte as it was before the call: the encoder starts writing
  // behind it.
  EXPECT_EQ(key, (TBytes{0, 'A', 'B', 'C', 0, 0, 0, 0}));
  EXPECT_EQ(value[0], 'A') << "the working copy is upper-cased";

  // C3 A4 is a small a with umlaut and C3 84 the capital one. Mapping single ASCII bytes would
  // leave the pair unchanged.
  const TKeyResult umlaut = KeyOf(f, Text("\xC3\xA4x"), true);
  EXPECT_EQ(umlaut.Key, (TBytes{0xC3, 0x84, 'X', 0, 0, 0, 0})) << "whole UTF-8 characters are mapped";

  // A value that fills the field has no terminator; nothing past it is read.
  const TKeyResult full = KeyOf(f, Text("abcdefg"));
  EXPECT_EQ(full.Key, Text("abcdefg"));
}

TEST(FieldTypes, TwoByteCharacterKeysKeepDifferentTextsApart) {
  const TFieldDefinition f = FieldOf(TDataType::String, TSubType::WideChar, 4);
  // "A" is 41 00 and "AB" is 41 00 42 00. If the first zero byte ended the text, both would give
  // the same key, and a unique index would take them for duplicates.
  const TBytes a = KeyOf(f, Utf16(u"A")).Key;
  const TBytes ab = KeyOf(f, Utf16(u"AB")).Key;
  const TBytes b = KeyOf(f, Utf16(u"B")).Key;
  EXPECT_NE(a, ab) << "a zero byte inside a character does not end the text";
  EXPECT_LT(a, ab);
  EXPECT_LT(ab, b);
  // The key made from small letters without regard to case has to equal the plain key of the
  // capitals, also outside ASCII.
  EXPECT_EQ(KeyOf(f, Utf16(u"ab\u00e9"), true).Key, KeyOf(f, Utf16(u"AB\u00c9")).Key);
}

TEST(FieldTypes, BcdKeysRefuseValuesTheKeyCannotTellApart) {
  const TFieldDefinition f = FieldOf(TDataType::Bcd);
  // 1.00001 and 1.00002 round to one key: refused for stored keys.
  const TKeyResult a = KeyOf(f, BcdDigits("100001", 5));
  const TKeyResult b = KeyOf(f, BcdDigits("100002", 5));
  // The key has room for four decimals, so both values become 1.0000. The status is what tells the
  // caller that the key stands for more than one value.
  EXPECT_EQ(a.Status, TFieldKeyStatus::Inexact);
  EXPECT_EQ(a.Key, b.Key);
  EXPECT_EQ(KeyOf(f, BcdDigits("100000", 5)).Status, TFieldKeyStatus::Exact) << "trailing zero decimals are exact";

  // Beyond the currency range: the ends of the key range, and refused.
  const TKeyResult high = KeyOf(f, BcdDigits("99999999999999999999", 0));
  const TKeyResult low = KeyOf(f, BcdDigits("99999999999999999999", 0, true));
  EXPECT_EQ(high.Status, TFieldKeyStatus::AboveRange);
  EXPECT_EQ(low.Status, TFieldKeyStatus::BelowRange);
  EXPECT_EQ(high.Key, (TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(low.Key, TBytes(8, 0));
  // 922337203685477 * 10000 still fits a signed 64-bit integer, so this large value in range must
  // stay below the all-FF key.
  EXPECT_LT(KeyOf(f, BcdOf(922337203685477LL * 10000)).Key, high.Key);

  TBytes bad = BcdOf(1);
  // Both halves of 0xAA are 10, which is no decimal digit.
  bad[BcdDigitsOffset] = 0xAA;
  EXPECT_EQ(KeyOf(f, bad).Status, TFieldKeyStatus::Malformed);

  const TErrorNames names{.TableName = "Box", .FieldName = "Amount", .IndexName = "ByAmount"};
  // CheckStoredFieldKey turns the status into an error for keys about to be stored. Exact raises
  // nothing, which EngineErrorCode gives as 0.
  EXPECT_EQ(EngineErrorCode([&] { CheckStoredFieldKey(TFieldKeyStatus::Exact, names); }), 0);
  EXPECT_EQ(EngineErrorCode([&] { CheckStoredFieldKey(high.Status, names); }), BRISEL_MAXVALERR);
  EXPECT_EQ(EngineErrorCode([&] { CheckStoredFieldKey(low.Status, names); }), BRISEL_MINVALERR);
  // The whole exception is kept here, as the field and index names it carries are checked along
  // with the code.
  const EBriselEngineError e = RaisedEngineError([&] { CheckStoredFieldKey(a.Status, names); });
  EXPECT_EQ(e.ErrorCode, BRISEL_SEARCHCOLREQD);
  EXPECT_EQ(e.FieldName, "Amount");
  EXPECT_EQ(e.IndexName, "ByAmount");
}

TEST(FieldTypes, ValueTextsByType) {
  struct TCase {
    std::string_view Text;
    TDataType Type;
    bool Valid;
  };
  // The limits are tested on both sides: 65535 fits a Word and 65536 does not. Current-date and
  // current-time words ignore case but belong to a type: CURRENT_TIME is refused for a Date, while
  // a Timestamp takes a date word or a time alone. Dates are checked against the calendar, so 29
  // February passes in 2024 and fails in 2023. A Blob accepts just the empty text.
  const TCase cases[] = {
      {"anything", TDataType::String, true},
      {"x", TDataType::Bytes, true},
      {"", TDataType::Blob, true},
      {"x", TDataType::Blob, false},
      {"current_date", TDataType::Date, true},
      {"CURRENT_TIME", TDataType::Date, false},
      {"2024-02-29", TDataType::Date, true},
      {"2023-02-29", TDataType::Date, false},
      {"CURRENT_TIME", TDataType::Time, true},
      {"12:30", TDataType::Time, true},
      {"CURRENT_DATE", TDataType::Timestamp, true},
      {"2024-01-02 10:11:12", TDataType::Timestamp, true},
      {"10:11", TDataType::Timestamp, true},
      {"-32768", TDataType::SmallInt, true},
      {"32768", TDataType::SmallInt, false},
      {"$FF", TDataType::Integer, true},
      {"1.5", TDataType::Integer, false},
      {"65536", TDataType::Word, false},
      {"65535", TDataType::Word, true},
      {"-9223372036854775808", TDataType::LargeInt, true},
      {"true", TDataType::Boolean, true},
      {"yes", TDataType::Boolean, false},
      {"1.5E3", TDataType::Float, true},
      {"1,5", TDataType::Float, false},
      {"12.3456", TDataType::Bcd, true},
      {"abc", TDataType::Bcd, false},
      {"whatever", TDataType::None, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid) << c.Text << " " << int(c.Type);
}

TEST(FieldTypes, StoredFieldDefinitionLayout) {
  TFieldDefinition f = FieldOf(TDataType::Bcd);
  f.FieldNo = 3;
  f.FieldName = "Amount";
  f.Description = "Paid";
  f.Scale = 2;
  f.PhysicalScale = 2;
  f.Offset = 40;
  f.Required = true;
  f.CharCase = 2;
  f.MinValue = "0";
  f.MaxValue = "100";
  f.DefaultValue = "5";
  f.Compression = 6;
  f.ExpressionSlot = 7;
  f.Origin = "Box.Amount";
  f.SourceFieldNo = -2;
  f.FoundPosition = 9;
  f.SourceDatabase = "Archive";

  std::array<std::uint8_t, FieldDefinitionSize> raw{};
  EncodeFieldDefinition(f, raw);
  // Texts start with a length byte and sit in slots of fixed width: FieldName begins at 2 and
  // Description at 63, which leaves 60 bytes for the name. Numbers of two bytes are stored low
  // byte first, so -2 reads FE FF. Origin and SourceDatabase are compared by their first
  // characters only.
  const TBytes expect[] = {
      {3, 0},                             // 0 FieldNo
      {6, 'A', 'm', 'o', 'u', 'n', 't'},  // 2 FieldName
      {4, 'P', 'a', 'i', 'd'},            // 63 Description
      {8, 0},                             // 164 DataType, SubType
      {0, 0, 2, 34, 0, 2, 40, 0, 1, 2},   // 166 Size, Scale, PhysicalSize, PhysicalScale, Offset, Required, CharCase
      {1, '0'},                           // 176 MinValue
      {3, '1', '0', '0'},                 // 277 MaxValue
      {1, '5'},                           // 378 DefaultValue
      {6, 0, 7, 0, 0, 0, 0},              // 479 Compression, Calculated, slot, HiddenColumn
      {10, 'B', 'o', 'x', '.'},           // 486 Origin
      {0xFE, 0xFF, 9, 0},                 // 587 SourceFieldNo, FoundPosition
      {7, 'A', 'r', 'c'},                 // 591 SourceDatabase
  };
  // Runs parallel to expect, so an entry added to one needs its partner at the same place in the
  // other.
  const std::size_t at[] = {0, 2, 63, 164, 166, 176, 277, 378, 479, 486, 587, 591};
  for (std::size_t i = 0; i < std::size(at); ++i)
    EXPECT_EQ(TBytes(raw.begin() + at[i], raw.begin() + at[i] + expect[i].size()), expect[i]) << "offset " << at[i];
  // The last text slot starts at 591 and has a length byte and 100 characters, so 692 is the first
  // byte after it.
  EXPECT_TRUE(std::all_of(raw.begin() + 692, raw.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(DecodeFieldDefinition(raw), f);

  // A long name is cut where it is stored, at a character boundary.
  f.FieldName = std::string(59, 'x') + "\xC3\xA9";
  EncodeFieldDefinition(f, raw);
  EXPECT_EQ(raw[2], 59);
  EXPECT_EQ(raw[63], 4) << "the description's length byte is untouched";

  // A damaged length byte reads on, but never past the record.
  raw[2] = 200;
  EXPECT_EQ(DecodeFieldDefinition(raw).FieldName.size(), 200u);
  // The text starts at 592, and 255 bytes from there would run past the end of the record, so the
  // length is held to what is left.
  raw[591] = 255;
  EXPECT_EQ(DecodeFieldDefinition(raw).SourceDatabase.size(), FieldDefinitionSize - 592);
  // Bytes that are no type and no subtype read as None, which the header
  // checks refuse.
  raw[FieldDefOffsets::DataType] = 13;
  raw[FieldDefOffsets::SubType] = 77;
  EXPECT_EQ(DecodeFieldDefinition(raw).DataType, TDataType::None);
  EXPECT_EQ(DecodeFieldDefinition(raw).SubType, TSubType::None);
}

TEST(FieldTypes, BuiltInFieldsAndComparators) {
  EXPECT_EQ(RecordIDFieldDefinition().FieldNo, -1);
  EXPECT_EQ(RecordIDFieldDefinition().Offset, 5);
  EXPECT_EQ(SubTypeByte(RecordHashFieldDefinition().SubType), 100);
  EXPECT_EQ(RecordHashFieldDefinition().PhysicalSize, 16);

  // An empty slot sorts before a number, and two empty ones are equal. The results are exactly -1,
  // 0 or 1.
  EXPECT_EQ(CompareTableSlotOrder(std::nullopt, 3), -1);
  EXPECT_EQ(CompareTableSlotOrder(std::nullopt, std::nullopt), 0);
  EXPECT_EQ(CompareTableSlotOrder(5, 3), 1);
  // Table names match without regard to case or outer blanks, whereas locale names differ by case
  // alone.
  EXPECT_EQ(CompareDirectoryTableName(" box ", "BOX"), 0);
  EXPECT_EQ(CompareRegisteredFileName("a.dat", "B.dat"), -1);
  EXPECT_NE(CompareLocaleNames("german", "German"), 0);
  EXPECT_EQ(CompareLocaleNames("Czech", "German (Germany)"), -1);
  EXPECT_EQ(CompareLocaleNames("Spanish", "Spanish"), 0);
  EXPECT_EQ(CompareSeenBlobBlock(7, 7), 0);
  // The low 32 bits of 2^40 are zero. A comparison cut to 32 bits would see 0 against 1 and answer
  // -1.
  EXPECT_EQ(CompareLockRangeStart(1LL << 40, 1), 1);
}
