// Index keys: building a record's key for the active index, and the order
// in which CompareKeys puts two keys, without a locale (bytes) and under
// German through the collation library; the byte order under both.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "engine/storage/locales/DataLocales.h"
#include "tests/engine/cursor/KeyTestSupport.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// The expected collation results in these tests belong to this locale. The tests run it beside
// locale 0, under which text compares by its bytes.
constexpr TLocaleId German = 0x407;
constexpr std::uint16_t NameSize = 20;

// Index definitions name fields by number, so the order here matters: ID is field 1 and Name is
// field 2.
std::vector<TFieldDefinition> PeopleFields() {
  return Numbered(
      {MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, NameSize)});
}

// 1 Name unique, 2 Name descending (not unique), 3 ID descending (not
// unique), 4 ID then Name (unique), 5 Name case-insensitive (not unique).
std::vector<TIndexDefinition> PeopleIndexes() {
  const auto fields = PeopleFields();
  // An entry's place in the list is its index number, counted from 1, because 0 is the primary
  // index. The Index values in the test cases rely on this order.
  return {IndexOn(fields, {2}, true, KeyCompression::None, {}, false, "ByName"),
          IndexOn(fields, {2}, false, KeyCompression::None, {true}, false, "ByNameDown"),
          IndexOn(fields, {1}, false, KeyCompression::None, {true}, false, "ByIDDown"),
          IndexOn(fields, {1, 2}, true, KeyCompression::None, {}, false, "ByIDName"),
          IndexOn(fields, {2}, false, KeyCompression::None, {}, true, "ByNameNoCase")};
}

// Pads to NameSize, the width PeopleFields() declares, so that the result has the length of the
// index's Name segment.
TKey Name(std::string_view text) { return StringKey(text, NameSize); }
TKey NoName() { return StringKey("", NameSize, false); }
// Adds the RecordID that ends the key of a non-unique index. Unlike a field's segment, the suffix
// has no presence byte.
TKey WithSuffix(const TKey& fields, std::int32_t recordID) {
  TKey key = fields;
  std::uint8_t suffix[KeySuffixSize];
  IntegerToKey(recordID, suffix);
  key.insert(key.end(), suffix, suffix + KeySuffixSize);
  return key;
}

// Writes a String field's value into a record: presence byte, text, zeros.
void PutString(TRecord& record, const TFieldDefinition& field, std::string_view text) {
  std::uint8_t* at = record.Data() + field.Offset;
  at[0] = 1;
  // PhysicalSize leaves out the presence byte. Clearing the whole value first means a short text
  // leaves no old bytes behind it; the text itself must fit in that size.
  std::memset(at + 1, 0, field.PhysicalSize);
  std::memcpy(at + 1, text.data(), text.size());
}

// Stores the number in the record's form. The key's form is a separate encoding, which BuildKey
// makes from it.
void PutInteger(TRecord& record, const TFieldDefinition& field, std::int32_t value) {
  std::uint8_t* at = record.Data() + field.Offset;
  at[0] = 1;
  StoreInt32(at + 1, value);
}

// One pair of keys for one index. A and B must each have that index's full key size even when
// Length compares only part of them, and the expected results are exactly -1, 0 or 1 for A against
// B.
struct TComparisonCase {
  const char* What;
  std::uint8_t Index;
  TKey A;
  TKey B;
  std::int32_t Length;  // 0: the whole key
  int WithoutLocale;
  int UnderGerman;
};

// Pairs of keys of PeopleIndexes() and how they compare.
std::vector<TComparisonCase> ComparisonCases() {
  // The presence byte and the four bytes of "Mül" (the umlaut takes two) make 5. Müller and
  // Mülheim agree that far, and the next letters, l against h, decide only when the keys are
  // compared whole.
  const std::int32_t mueller = 1 + static_cast<std::int32_t>(std::strlen("M\xC3\xBCl"));
  // Results are given after the direction is applied. By bytes "a" (0x61) follows "B" (0x42),
  // giving 1, while German puts a before B, giving -1; the descending index 2 swaps these to -1
  // and 1. The suffix is not turned round: ID 5 with RecordID 1 stays before ID 5 with RecordID 2.
  // The length 5 in the last case covers the presence byte and the four bytes of the integer, so
  // the differing names are not reached.
  return {
      {"equal keys", 1, Name("Box"), Name("Box"), 0, 0, 0},
      {"a shorter text first", 1, Name("Box"), Name("Boxes"), 0, -1, -1},
      {"null before any value", 1, NoName(), Name(""), 0, -1, -1},
      {"bytes without a locale, the collation with one", 1, Name("a"), Name("B"), 0, 1, -1},
      {"an umlaut by its bytes, or beside its letter", 1, Name("\xC3\xA4"), Name("b"), 0, 1, -1},
      {"lower case before upper case under the locale", 1, Name("a"), Name("A"), 0, 1, -1},
      {"a partial key ends inside the text", 1, Name("M\xC3\xBCller"), Name("M\xC3\xBClheim"), mueller, 0, 0},
      {"the same keys compared whole", 1, Name("M\xC3\xBCller"), Name("M\xC3\xBClheim"), 0, 1, 1},
      {"a descending text is turned round, collated or not", 2, WithSuffix(Name("a"), 1), WithSuffix(Name("B"), 1), 0,
       -1, 1},
      {"null after any value when descending", 2, WithSuffix(NoName(), 1), WithSuffix(Name("a"), 1), 0, 1, 1},
      {"the RecordID suffix ascends in a descending index", 3, WithSuffix(IntegerKey(5), 1),
       WithSuffix(IntegerKey(5), 2), 0, -1, -1},
      {"a descending number is turned round", 3, WithSuffix(IntegerKey(5), 9), WithSuffix(IntegerKey(6), 1), 0, 1, 1},
      {"negative below positive, then turned round", 3, WithSuffix(IntegerKey(-1), 1), WithSuffix(IntegerKey(1), 1), 0,
       1, 1},
      {"the first field decides", 4, JoinKey({IntegerKey(1), Name("z")}), JoinKey({IntegerKey(2), Name("a")}), 0, -1,
       -1},
      {"the second field when the first is equal", 4, JoinKey({IntegerKey(1), Name("b")}),
       JoinKey({IntegerKey(1), Name("a")}), 0, 1, 1},
      {"a partial key of the first field only", 4, JoinKey({IntegerKey(1), Name("b")}),
       JoinKey({IntegerKey(1), Name("a")}), 5, 0, 0},
  };
}

// CompareKeys of the case's keys both ways round on cursor, whose active
// index is the case's.
void ExpectOrder(TDataCursor& cursor, const TComparisonCase& c, TLocaleId locale) {
  // CompareKeys gets bare pointers, so a key built by hand with the wrong size has to be caught
  // first. A failed ASSERT leaves only this helper; the calling test goes on with its next case.
  ASSERT_EQ(cursor.Keys().KeySize(), c.A.size()) << c.What;
  const std::int32_t length = c.Length != 0 ? c.Length : static_cast<std::int32_t>(c.A.size());
  const int expected = locale == 0 ? c.WithoutLocale : c.UnderGerman;
  EXPECT_EQ(cursor.CompareKeys(c.A.data(), c.B.data(), length), expected) << c.What << ", locale " << locale;
  // Swapping the keys must negate the result, and equal keys stay at 0.
  EXPECT_EQ(cursor.CompareKeys(c.B.data(), c.A.data(), length), -expected) << c.What << ", locale " << locale;
}

}  // namespace

TEST(KeyComparison, KeysOrderByFieldsDirectionsAndLocale) {
  for (const TLocaleId locale : {TLocaleId{0}, German}) {
    // The locale is given when the table is made, so each locale needs a table of its own.
    TKeyTable table(PeopleFields(), PeopleIndexes(), 1024, locale);
    TDataCursor& cursor = table.Cursor();
    for (const TComparisonCase& c : ComparisonCases()) {
      // CompareKeys takes the fields and directions from the active index, so the choice has to
      // come before the comparison.
      cursor.Keys().SelectIndex(c.Index);
      ExpectOrder(cursor, c, locale);
    }
  }
}

// Each choice of index describes that index alone, whatever came before:
// a longer key, a descending or collated field, or record order. The
// fields past the key's own read as none.
TEST(KeyComparison, AChoiceOfIndexForgetsTheIndexBefore) {
  // The list includes the indexes that the cases use, so some rounds choose the same index twice
  // running.
  const std::uint8_t before[] = {4, TDataCursor::RecordOrder, 2, 5, 3, 1};
  for (const TLocaleId locale : {TLocaleId{0}, German}) {
    TKeyTable table(PeopleFields(), PeopleIndexes(), 1024, locale);
    TDataCursor& cursor = table.Cursor();
    TCursorKeys& keys = cursor.Keys();
    for (const std::uint8_t first : before) {
      for (const TComparisonCase& c : ComparisonCases()) {
        keys.SelectIndex(first);
        keys.SelectIndex(c.Index);
        ExpectOrder(cursor, c, locale);
        const std::size_t count = keys.KeyFieldCount();
        for (std::size_t i = 0; i < keys.KeyFieldDefs().size(); ++i) {
          // Choosing index 1 after index 4 shows the point: index 4 filled entries 0 and 1, but
          // index 1 has one field, so entry 1 must be null again.
          EXPECT_EQ(keys.KeyFieldDefs()[i] == nullptr, i >= count)
              << c.What << ", field " << i << ", after " << int{first};
        }
      }
      // The last case leaves the two-field index 4 chosen, so its field entries must be cleared
      // here.
      keys.SelectIndex(TDataCursor::RecordOrder);
      EXPECT_EQ(keys.KeyFieldCount(), 0);
      for (const TFieldDefinition* field : keys.KeyFieldDefs()) EXPECT_EQ(field, nullptr);
    }
  }
}

TEST(KeyComparison, TextIndexKeysOrderByHeadWordAndTail) {
  // Head bytes 0..2, the word from byte 3 (zero-terminated), tail 64..67.
  auto textKey = [](std::array<std::uint8_t, 3> head, std::string_view word, std::uint8_t tail) {
    // The zero fill ends the word and sets the tail's other bytes. A word has bytes 3 to 63, so it
    // may take at most 60 bytes if a zero is to follow it.
    TKey key(TextIndexKeySize, 0);
    std::memcpy(key.data(), head.data(), head.size());
    std::memcpy(key.data() + 3, word.data(), word.size());
    key[67] = tail;
    return key;
  };
  struct TCase {
    const char* What;
    TKey A;
    TKey B;
    int WithoutLocale;
    int UnderGerman;
  };
  // In the first case the word and the tail both point the other way (z after a, 9 after 0), so
  // only the head can give -1. The later cases keep the earlier parts equal to reach the next one.
  const TCase cases[] = {
      {"the head decides first", textKey({0, 0, 1}, "z", 9), textKey({0, 0, 2}, "a", 0), -1, -1},
      {"then the word, by the locale", textKey({0, 0, 1}, "\xC3\xA4", 0), textKey({0, 0, 1}, "b", 0), 1, -1},
      {"then the tail", textKey({0, 0, 1}, "box", 2), textKey({0, 0, 1}, "box", 1), 1, 1},
  };
  for (const TLocaleId locale : {TLocaleId{0}, German}) {
    // The table has no secondary indexes; the text index is reached by its own number.
    TKeyTable table(PeopleFields(), {}, 1024, locale);
    TDataCursor& cursor = table.Cursor();
    cursor.Keys().SelectIndex(TextIndexNumber);
    for (const TCase& c : cases) {
      const int expected = locale == 0 ? c.WithoutLocale : c.UnderGerman;
      // The length of 1 does not cut a text index key short: the last case differs only in byte 67
      // and must still compare as unequal.
      EXPECT_EQ(cursor.CompareKeys(c.A.data(), c.B.data(), 1), expected) << c.What << ", locale " << locale;
      EXPECT_EQ(cursor.CompareKeys(c.B.data(), c.A.data(), 1), -expected) << c.What << ", locale " << locale;
    }
  }
}

TEST(KeyComparison, RecordNumbersCompareAsSignedNumbers) {
  EXPECT_EQ(TCursorKeys::CompareRecordNumbers(1, 2), -1);
  EXPECT_EQ(TCursorKeys::CompareRecordNumbers(7, 7), 0);
  // A subtraction would wrap round to 1 here and give the wrong sign.
  EXPECT_EQ(TCursorKeys::CompareRecordNumbers(INT32_MIN, INT32_MAX), -1);
  // Read as unsigned, -1 would be the largest number and the result would be -1.
  EXPECT_EQ(TCursorKeys::CompareRecordNumbers(0, -1), 1);
}

TEST(KeyBuilding, RecordsBecomeKeysOfTheActiveIndex) {
  TKeyTable table(PeopleFields(), PeopleIndexes());
  TDataCursor& cursor = table.Cursor();
  const auto fields = PeopleFields();
  std::int32_t recordID = 0;
  TKey record;
  // The RecordID and the bytes are copied out inside the callback, so the cases below work on
  // copies and not on the table's buffer.
  table.AppendRecord([&](TRecord& r) {
    PutInteger(r, fields[0], -7);
    PutString(r, fields[1], "m\xC3\xBCller");
    recordID = r.GetRecordID();
    record.assign(r.Data(), r.Data() + r.Size());
  });
  TKey nullName = record;
  // Only the presence byte is cleared and the text stays in the record, so the zeros expected for
  // a null field show that BuildKey does not copy a null field's old value.
  nullName[fields[1].Offset] = 0;

  struct TCase {
    const char* What;
    std::uint8_t Index;
    const TKey* Record;
    TKey Expected;
  };
  // The descending index expects the same bytes for -7 as an ascending one would hold, which
  // leaves the direction to CompareKeys. In the case-insensitive key the two bytes of ü (C3 BC)
  // become those of Ü (C3 9C).
  const TCase cases[] = {
      {"the default primary index: RecordID alone", 0, &record, IntegerKey(recordID)},
      {"a unique text index: no suffix", 1, &record, Name("m\xC3\xBCller")},
      {"descending changes no byte of the key", 3, &record, WithSuffix(IntegerKey(-7), recordID)},
      {"two fields in definition order", 4, &record, JoinKey({IntegerKey(-7), Name("m\xC3\xBCller")})},
      {"case-insensitive: upper case, whole characters", 5, &record, WithSuffix(Name("M\xC3\x9CLLER"), recordID)},
      {"a null field: presence 0 and zeros", 5, &nullName, WithSuffix(NoName(), recordID)},
  };
  for (const TCase& c : cases) {
    cursor.Keys().SelectIndex(c.Index);
    // The filler makes a byte that BuildKey leaves unwritten show up as a difference.
    TKey key(cursor.Keys().KeySize(), 0xEE);
    // BuildKey is given a writable record, so it works on a copy that is compared with the
    // original afterwards.
    TKey source = *c.Record;
    EXPECT_EQ(cursor.BuildKey(source.data(), key.data()), TFieldKeyStatus::Exact) << c.What;
    EXPECT_EQ(key, c.Expected) << c.What;
    EXPECT_EQ(source, *c.Record) << c.What << ": the record stays as it was";
  }
}

// The key of a record's numbers, as each field's encoder writes its
// segment: every Integer, Date and Time value, null or not, across the
// sign and the byte carries, beside a SmallInt and the RecordID, in a
// unique index and in one with the RecordID suffix.
TEST(KeyBuilding, NumbersBecomeTheKeysTheirEncoderWrites) {
  const auto fields = Numbered({MakeField("Count", TDataType::Integer), MakeField("Day", TDataType::Date),
                                MakeField("At", TDataType::Time), MakeField("Small", TDataType::SmallInt),
                                MakeField("Serial", TDataType::Integer, TSubType::AutoInc)});
  // 1 every field and the RecordID (unique), 2 Count descending then At
  // (not unique).
  TKeyTable table(fields,
                  {IndexOn(fields, {1, 2, 3, 4, 5, RecordIDFieldNo}, true, KeyCompression::None, {}, false, "Every"),
                   IndexOn(fields, {1, 3}, false, KeyCompression::None, {true}, false, "CountAt")});
  TDataCursor& cursor = table.Cursor();
  // The key as the encoders make it, segment by segment.
  const auto expected = [&](const TKey& record, std::uint8_t index) {
    const TIndexDefinition& definition = cursor.Table()->GetIndexDef(index);
    // The zero fill already is the segment of a null field: presence 0 and a zero value.
    TKey key(definition.KeySize, 0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < definition.KeyFieldCount; ++i) {
      const std::int16_t fieldNo = definition.KeyFields[i];
      // The RecordID is not among the declared fields. It is read from its fixed place in the
      // record and, as a key field, has a presence byte that is always 1.
      if (fieldNo == RecordIDFieldNo) {
        key[at] = 1;
        IntegerToKey(LoadInt32(record.data() + RecordOffsets::RecordID), &key[at + 1]);
        at += RecordIDKeyBytes;
        continue;
      }
      const TFieldDefinition& field = fields[static_cast<std::size_t>(fieldNo - 1)];
      const std::size_t segment = FieldKeySize(field) + 1u;
      if (record[field.Offset] != 0) {
        key[at] = 1;
        TKey value(record.begin() + field.Offset + 1, record.begin() + field.Offset + 1 + field.PhysicalSize);
        // The encoder gets the segment from its presence byte on, while the value passed in starts
        // after the record's presence byte.
        EXPECT_EQ(EncodeFieldKey(field, value, std::span(&key[at], segment), 0, false), TFieldKeyStatus::Exact);
      }
      // A null field still takes its full segment, so the fields after it keep their places.
      at += segment;
    }
    if (!definition.Unique)
      IntegerToKey(LoadInt32(record.data() + RecordOffsets::RecordID), &key[definition.KeySize - KeySuffixSize]);
    return key;
  };
  // The neighbours 255 and 256, or -256 and -255, differ by one but change more than one byte, and
  // the extremes test the sign.
  const std::int32_t values[] = {INT32_MIN, INT32_MIN + 1, -65536, -256, -255, -1, 0, 1, 255, 256, 65535, INT32_MAX};
  std::int32_t row = 0;
  for (const std::int32_t value : values) {
    for (const bool nulls : {false, true}) {
      ++row;
      TKey record;
      table.AppendRecord([&](TRecord& r) {
        for (const TFieldDefinition& field : fields) {
          std::uint8_t* at = r.Data() + field.Offset;
          // With nulls every other field is null, in turn.
          at[0] = nulls && (field.FieldNo + row) % 2 == 0 ? 0 : 1;
          if (at[0] == 0) continue;
          // The cast keeps the low 16 bits, so 65535 is stored as -1 and -65536 as 0.
          if (field.DataType == TDataType::SmallInt)
            StoreInt16(at + 1, static_cast<std::int16_t>(value));
          else
            StoreInt32(at + 1, value);
        }
        // Gives the RecordID the same edge values as the fields. It must come before the copy
        // below, from which both the built and the expected key are made.
        r.SetRecordID(value);
        record.assign(r.Data(), r.Data() + r.Size());
      });
      for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{2}}) {
        cursor.Keys().SelectIndex(index);
        TKey key(cursor.Keys().KeySize(), 0xEE);
        EXPECT_EQ(cursor.BuildKey(record.data(), key.data()), TFieldKeyStatus::Exact);
        EXPECT_EQ(key, expected(record, index))
            << "value " << value << (nulls ? " with nulls" : "") << ", index " << int(index);
      }
    }
  }
}

TEST(KeyComparison, ByteRunsCompareAsUnsignedBytes) {
  // Every length around the eight-byte steps, differing at every place,
  // with bytes on both sides of 0x80.
  std::mt19937 rng(7);
  // Lengths up to 20 cover runs shorter than one eight-byte step, exactly one or two steps, and
  // steps with a remainder.
  for (std::size_t length = 0; length <= 20; ++length) {
    // When at equals length no byte is changed, so the two runs are equal.
    for (std::size_t at = 0; at <= length; ++at) {
      TKey a(length);
      for (auto& byte : a) byte = static_cast<std::uint8_t>(rng());
      TKey b = a;
      // Flipping one bit guarantees a difference at this place. When it is the top bit, the two
      // bytes fall on opposite sides of 0x80, where a signed comparison would give the opposite
      // order.
      if (at < length) b[at] = static_cast<std::uint8_t>(a[at] ^ (1u << (rng() % 8)));
      // An empty vector may have a null data pointer, which memcmp must not be given, so length 0
      // is settled here.
      const int expected = length == 0 ? 0 : std::memcmp(a.data(), b.data(), length);
      // memcmp promises only a sign, so its result is reduced to -1, 0 or 1 before it is compared.
      EXPECT_EQ(CompareByteRuns(a.data(), b.data(), length), (expected > 0) - (expected < 0))
          << "length " << length << ", differing at " << at;
    }
  }
}
