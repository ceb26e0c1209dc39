// Condition key ranges: the records and the count of every range built from
// an operator and a constant equal what evaluating the condition on every
// record gives, on ascending and descending indexes over integers with
// NULLs and duplicates, and over strings in byte order and in a German
// collation (umlauts, case, sharp s); and the key stepping the ranges are
// made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/RecordsBitmap.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/support/ChildProcess.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr TLocaleId German = 0x0407;
constexpr std::uint16_t NameSize = 12;

constexpr std::uint8_t ByNum = 1;
constexpr std::uint8_t ByNumDesc = 2;
constexpr std::uint8_t ByName = 3;
constexpr std::uint8_t ByNameDesc = 4;
// Counted entry by entry: its branches keep no key counts.
constexpr std::uint8_t ByNumUncounted = 5;
// A second field, descending, that the range's keys fill in.
constexpr std::uint8_t ByNumThenName = 6;

using Op = TConditionOperator;

std::vector<TFieldDefinition> RangeFields() {
  return Numbered(
      {MakeField("Num", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, NameSize)});
}

TIndexDefinition Uncounted(const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition index = IndexOn(fields, {1}, false, KeyCompression::None, {}, false, "ByNumUncounted");
  index.NoKeyStatistics = true;
  return index;
}

std::vector<TIndexDefinition> RangeIndexes() {
  const auto fields = RangeFields();
  return {IndexOn(fields, {1}, false, KeyCompression::None, {}, false, "ByNum"),
          IndexOn(fields, {1}, false, KeyCompression::None, {true}, false, "ByNumDesc"),
          IndexOn(fields, {2}, false, KeyCompression::None, {}, false, "ByName"),
          IndexOn(fields, {2}, false, KeyCompression::None, {true}, false, "ByNameDesc"),
          Uncounted(fields),
          IndexOn(fields, {1, 2}, false, KeyCompression::None, {false, true}, false, "ByNumThenName")};
}

// Words that a German collation orders differently from their bytes: case
// pairs, umlauts beside their base letters and their spelled-out forms,
// the sharp s beside ss.
const std::vector<std::string> Words = {"Apfel", "apfel", "Äpfel", "äpfel", "Ähre",   "Affe",   "Bär",     "Bar",
                                        "bar",   "Baer",  "Zebra", "zebra", "Öl",     "Ol",     "oel",     "Über",
                                        "uber",  "Uber",  "Ufer",  "ß",     "ss",     "Straße", "Strasse", "strasse",
                                        "a",     "A",     "b",     "Ap",    "Apfelz", "z"};

// A table of random records, indexed four ways, and the values it holds:
// numbers from -20 to 20, or drawn from numbers when given.
class TRangeTable {
 public:
  TRangeTable(TLocaleId locale, unsigned seed, std::int32_t count, const std::vector<std::int32_t>& numbers = {})
      : Table(RangeFields(), RangeIndexes(), 1024, locale) {
    TDataCursor& cursor = Cursor();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-20, 20);
    std::uniform_int_distribution<std::size_t> pick(0, numbers.empty() ? 0 : numbers.size() - 1);
    const auto number = [&](std::mt19937& r) { return numbers.empty() ? small(r) : numbers[pick(r)]; };
    std::uniform_int_distribution<std::size_t> word(0, Words.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    cursor.Table()->WriteLock();
    std::array<std::uint8_t, MaxIndexKeySize> key{};
    for (std::int32_t i = 0; i < count; ++i) {
      std::optional<std::int32_t> num;
      if (percent(rng) >= 12) num = number(rng);
      std::string name;
      if (percent(rng) >= 12) name = Words[word(rng)];
      TRecord* record = nullptr;
      if (!cursor.Buffers().AllocRecord(record)) throw std::runtime_error("no record buffer");
      const std::span<std::uint8_t> bytes(record->Data(), static_cast<std::size_t>(cursor.GetRecordSize()));
      std::uint8_t numBytes[4];
      StoreInt32(numBytes, num.value_or(0));
      cursor.PutField(1, bytes, false, false,
                      num ? TFieldValue(std::span<const std::uint8_t>(numBytes, 4)) : TFieldValue());
      cursor.PutField(2, bytes, false, false, TextValue(name));
      cursor.SetRecordID(bytes, cursor.Buffers().NextRecordID());
      record->MarkDirty();
      const std::int32_t recordNo = record->BlockNumber();
      for (const std::uint8_t n : {ByNum, ByNumDesc, ByName, ByNameDesc, ByNumUncounted, ByNumThenName}) {
        cursor.Keys().SelectIndex(n);
        static_cast<void>(cursor.BuildKey(record->Data(), key.data()));
        cursor.AddKey(key.data(), recordNo);
      }
      cursor.Buffers().ReleaseRecordBuffer(record);
      Nums.resize(static_cast<std::size_t>(recordNo));
      Names.resize(static_cast<std::size_t>(recordNo));
      Nums.back() = num;
      Names.back() = name;
    }
    cursor.Table()->WriteUnlock();
  }

  TDataCursor& Cursor() { return Table.Cursor(); }
  TLocaleId Locale() { return Cursor().Fields().Locale(); }

  TKeyTable Table;
  // By record number - 1.
  std::vector<std::optional<std::int32_t>> Nums;
  std::vector<std::string> Names;
};

// The key prefix of a constant: presence byte 1 and the value in key form;
// zeros for no value.
TKey ConstantKey(TDataCursor& cursor, const std::optional<std::int32_t>& num, const std::string* name) {
  TKey key(MaxIndexKeySize, 0);
  const TFieldDefinition& field = cursor.GetFieldDef(name != nullptr ? 2 : 1);
  std::vector<std::uint8_t> value(field.PhysicalSize, 0);
  if (name != nullptr) {
    if (name->empty()) return key;
    std::copy(name->begin(), name->end(), value.begin());
  } else {
    if (!num) return key;
    StoreInt32(value.data(), *num);
  }
  key[0] = 1;
  static_cast<void>(
      EncodeFieldKey(field, value, std::span(key.data(), FieldKeySize(field) + 1u), cursor.Fields().Locale(), false));
  return key;
}

struct TRangeResult {
  std::set<std::int32_t> Records;
  std::int32_t Count = 0;
};

// One range of the active index: built, scanned and counted.
TRangeResult OneRange(TDataCursor& cursor, Op op, TDataType type, bool inclusive, TKey low, TKey high,
                      std::int32_t partial) {
  const TFieldDefinition& field = *cursor.Keys().KeyFieldDefs()[0];
  const bool noValue = low[0] == 0;
  cursor.KeyRanges().BuildConditionRange(op, type, inclusive, noValue, high.data(), low.data(), partial,
                                         FieldKeySize(field));
  TRecordsBitmap bitmap;
  // Room for records another process appends before the scan reads them.
  bitmap.SetRecordCount(cursor.Table()->GetPhysicalRecordCount() + 64);
  bitmap.SetAll();
  cursor.KeyRanges().ScanKeyRange(low.data(), high.data(), bitmap);
  TRangeResult result;
  for (std::int32_t n = 1; n <= bitmap.RecordCount(); ++n)
    if (bitmap.IsRecordSet(n)) result.Records.insert(n);
  result.Count = cursor.KeyRanges().CountKeysInRange(low.data(), high.data());
  return result;
}

// The records that satisfy a condition: op against the constant (bound
// 0) or the upper bound (1) taken as the constant; withNulls lets the null
// entries of a non-string field satisfy it.
using TSatisfying = std::function<std::set<std::int32_t>(Op op, int bound, bool withNulls)>;

void ExpectRange(const TRangeResult& got, const std::set<std::int32_t>& expected, const std::string& what);

// A condition as the filter optimisation answers it: one range, or for <>
// and NOT BETWEEN with a value the < and > halves built inclusive (so that
// the null entries stay in), whose sets together are the condition's.
void ExpectCondition(TDataCursor& cursor, Op op, TDataType type, const TKey& first, const TKey& second,
                     const TSatisfying& satisfying, const std::string& what) {
  if ((op != Op::NotEqual || first[0] == 0) && op != Op::NotBetween) {
    ExpectRange(OneRange(cursor, op, type, false, first, second, 0), satisfying(op, 0, false), what);
    return;
  }
  const TKey none(first.size(), 0);
  const TRangeResult below = OneRange(cursor, Op::Less, type, true, first, none, 0);
  ExpectRange(below, satisfying(Op::Less, 0, true), what + ", its < half");
  const TKey& upper = op == Op::NotBetween ? second : first;
  const TRangeResult above = OneRange(cursor, Op::Greater, type, true, upper, none, 0);
  ExpectRange(above, satisfying(Op::Greater, op == Op::NotBetween ? 1 : 0, false), what + ", its > half");
  std::set<std::int32_t> both = below.Records;
  both.insert(above.Records.begin(), above.Records.end());
  EXPECT_TRUE(both == satisfying(op, 0, true)) << what << ": the halves together";
}

// Whether a value with comparison results c1 (against the constant or the
// lower bound) and c2 (against the upper bound) satisfies op.
bool Holds(Op op, int c1, int c2) {
  switch (op) {
    case Op::Equal: return c1 == 0;
    case Op::NotEqual: return c1 != 0;
    case Op::Greater: return c1 > 0;
    case Op::Less: return c1 < 0;
    case Op::GreaterOrEqual: return c1 >= 0;
    case Op::LessOrEqual: return c1 <= 0;
    case Op::Between: return c1 >= 0 && c2 <= 0;
    case Op::NotBetween: return c1 < 0 || c2 > 0;
  }
  return false;
}

const char* OpName(Op op) {
  switch (op) {
    case Op::Equal: return "=";
    case Op::NotEqual: return "<>";
    case Op::Greater: return ">";
    case Op::Less: return "<";
    case Op::GreaterOrEqual: return ">=";
    case Op::LessOrEqual: return "<=";
    case Op::Between: return "BETWEEN";
    case Op::NotBetween: return "NOT BETWEEN";
  }
  return "?";
}

constexpr Op AllOps[] = {Op::Equal,          Op::NotEqual,    Op::Greater, Op::Less,
                         Op::GreaterOrEqual, Op::LessOrEqual, Op::Between, Op::NotBetween};

std::string Listed(const std::set<std::int32_t>& records) {
  if (records.size() > 12) return std::to_string(records.size()) + " records";
  std::string text = "{";
  for (const std::int32_t n : records) text += (text.size() > 1 ? ", " : "") + std::to_string(n);
  return text + "}";
}

void ExpectRange(const TRangeResult& got, const std::set<std::int32_t>& expected, const std::string& what) {
  EXPECT_TRUE(got.Records == expected) << what << ": the scan finds " << Listed(got.Records) << ", " << Listed(expected)
                                       << " satisfy the condition";
  EXPECT_EQ(got.Count, static_cast<std::int32_t>(expected.size())) << what;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// ---------------------------------------------------------------------------
// Integers: NULL satisfies no comparison but <> and NOT BETWEEN.

class IntegerRanges : public ::testing::TestWithParam<std::uint8_t> {};

// Every operator against constants inside, at and beyond the values'
// ends, on index n of a table of count random records.
void ExpectIntegerRangesOf(std::int32_t count, std::uint8_t n) {
  TRangeTable t(0, 17, count);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(n);
  const std::vector<std::pair<int, int>> constants = {{-21, -21}, {-20, 20}, {0, 0},   {5, 5},   {5, 12},
                                                      {12, 5},    {20, 20},  {21, 21}, {-3, 40}, {-40, -21}};
  for (const Op op : AllOps) {
    for (const auto& [a, b] : constants) {
      const TSatisfying satisfying = [&, a = a, b = b](Op o, int bound, bool withNulls) {
        std::set<std::int32_t> records;
        const int constant = bound == 0 ? a : b;
        for (std::size_t i = 0; i < t.Nums.size(); ++i) {
          const auto& v = t.Nums[i];
          if (v ? Holds(o, Sign(*v - constant), Sign(*v - b)) : withNulls)
            records.insert(static_cast<std::int32_t>(i + 1));
        }
        return records;
      };
      ExpectCondition(cursor, op, TDataType::Integer, ConstantKey(cursor, a, nullptr), ConstantKey(cursor, b, nullptr),
                      satisfying, std::string(OpName(op)) + " " + std::to_string(a) + " " + std::to_string(b));
    }
  }
}

// Tables of several sizes: a value's entries run from one or two (a range
// that ends a few entries into its page) to over a dozen (one that ends
// far into it or on a later page).
TEST_P(IntegerRanges, EqualBruteForceForEveryOperator) {
  for (const std::int32_t records : {700, 300, 90}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    ExpectIntegerRangesOf(records, GetParam());
  }
}

TEST_P(IntegerRanges, NullConstantsSelectTheNullsOrTheValues) {
  TRangeTable t(0, 5, 400);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(GetParam());
  std::set<std::int32_t> nulls;
  std::set<std::int32_t> values;
  for (std::size_t i = 0; i < t.Nums.size(); ++i) (t.Nums[i] ? values : nulls).insert(static_cast<std::int32_t>(i + 1));
  const TKey none(MaxIndexKeySize, 0);
  struct TCase {
    Op Operator;
    const std::set<std::int32_t>& Expected;
  };
  // Ordering a NULL with >= or <= asks for NULL itself. (> and < NULL the
  // filter optimisation answers with nothing before it builds a range.)
  const TCase cases[] = {
      {Op::Equal, nulls}, {Op::NotEqual, values}, {Op::GreaterOrEqual, nulls}, {Op::LessOrEqual, nulls}};
  for (const TCase& c : cases)
    ExpectRange(OneRange(cursor, c.Operator, TDataType::Integer, false, none, none, 0), c.Expected,
                std::string(OpName(c.Operator)) + " NULL");
}

// The ends of the type: no value lies above the greatest or below the
// least, so > the greatest and < the least select nothing (and <> the
// halves beyond them, nothing but the nulls), however the stepped key
// carries.
TEST_P(IntegerRanges, TheTypesEndsHaveNothingBeyondThem) {
  constexpr std::int32_t Least = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t Greatest = std::numeric_limits<std::int32_t>::max();
  TRangeTable t(0, 11, 300, {Least, Least + 1, -1, 0, 1, Greatest - 1, Greatest});
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(GetParam());
  const std::int32_t constants[] = {Least, Least + 1, Greatest - 1, Greatest};
  for (const Op op : AllOps) {
    for (const std::int32_t a : constants) {
      for (const std::int32_t b : {Least, Greatest}) {
        const TSatisfying satisfying = [&, a, b](Op o, int bound, bool withNulls) {
          const auto sign = [](std::int32_t x, std::int32_t y) { return (x > y) - (x < y); };
          std::set<std::int32_t> records;
          const std::int32_t constant = bound == 0 ? a : b;
          for (std::size_t i = 0; i < t.Nums.size(); ++i) {
            const auto& v = t.Nums[i];
            if (v ? Holds(o, sign(*v, constant), sign(*v, b)) : withNulls)
              records.insert(static_cast<std::int32_t>(i + 1));
          }
          return records;
        };
        ExpectCondition(cursor, op, TDataType::Integer, ConstantKey(cursor, a, nullptr),
                        ConstantKey(cursor, b, nullptr), satisfying,
                        std::string(OpName(op)) + " " + std::to_string(a) + " " + std::to_string(b));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyRange, IntegerRanges, ::testing::Values(ByNum, ByNumDesc, ByNumUncounted, ByNumThenName));

// ---------------------------------------------------------------------------
// Strings: an empty string is NULL and sorts below every other.

struct TStringCase {
  TLocaleId Locale;
  std::uint8_t Index;
};

class StringRanges : public ::testing::TestWithParam<TStringCase> {};

TEST_P(StringRanges, EqualBruteForceForEveryOperator) {
  TRangeTable t(GetParam().Locale, 29, 600);
  ASSERT_EQ(t.Locale(), GetParam().Locale);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(GetParam().Index);
  std::vector<std::string> constants = Words;
  for (const char* extra : {"Aa", "Äa", "ä", "Ä", "Bb", "Sts", "Zz", "zz", "0"}) constants.emplace_back(extra);
  auto compare = [&](const std::string& a, const std::string& b) {
    return Sign(LocaleCompareStr(t.Locale(), a, b, false, 0));
  };
  for (const Op op : AllOps) {
    for (std::size_t k = 0; k < constants.size(); ++k) {
      const std::string& a = constants[k];
      // BETWEEN bounds in and out of order.
      const std::string& b = constants[(k * 7 + 3) % constants.size()];
      const TSatisfying satisfying = [&](Op o, int bound, bool) {
        std::set<std::int32_t> records;
        const std::string& constant = bound == 0 ? a : b;
        for (std::size_t i = 0; i < t.Names.size(); ++i)
          if (Holds(o, compare(t.Names[i], constant), compare(t.Names[i], b)))
            records.insert(static_cast<std::int32_t>(i + 1));
        return records;
      };
      ExpectCondition(cursor, op, TDataType::String, ConstantKey(cursor, 0, &a), ConstantKey(cursor, 0, &b), satisfying,
                      std::string(OpName(op)) + " '" + a + "' '" + b + "'");
    }
  }
}

TEST_P(StringRanges, NullConstantsSelectTheNullsOrTheValues) {
  TRangeTable t(GetParam().Locale, 3, 300);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(GetParam().Index);
  std::set<std::int32_t> nulls;
  std::set<std::int32_t> values;
  for (std::size_t i = 0; i < t.Names.size(); ++i)
    (t.Names[i].empty() ? nulls : values).insert(static_cast<std::int32_t>(i + 1));
  const TKey none(MaxIndexKeySize, 0);
  // An empty string is below every other: > NULL holds for every value,
  // >= NULL for all.
  std::set<std::int32_t> all = nulls;
  all.insert(values.begin(), values.end());
  struct TCase {
    Op Operator;
    const std::set<std::int32_t>& Expected;
  };
  const TCase cases[] = {{Op::Equal, nulls}, {Op::NotEqual, values}, {Op::Greater, values}, {Op::GreaterOrEqual, all}};
  for (const TCase& c : cases)
    ExpectRange(OneRange(cursor, c.Operator, TDataType::String, false, none, none, 0), c.Expected,
                std::string(OpName(c.Operator)) + " NULL");
}

INSTANTIATE_TEST_SUITE_P(KeyRange, StringRanges,
                         ::testing::Values(TStringCase{0, ByName}, TStringCase{0, ByNameDesc},
                                           TStringCase{German, ByName}, TStringCase{German, ByNameDesc}));

// The German collation ignores the umlaut's dots and puts a text in upper
// case right after it in lower case ({apfel, äpfel}, {Apfel, Äpfel}, then
// Apfelz): no key made by appending to the text or stepping one of its
// characters lies between the text and its variant in the other case, so
// the range ends at the neighbouring entry; and a text's equals (apfel,
// äpfel) are on the same side of every bound.
TEST(KeyRange, GermanVariantsOfATextLieAboveAndBelowIt) {
  TKeyTable table(RangeFields(), RangeIndexes(), 1024, German);
  TDataCursor& cursor = table.Cursor();
  const std::vector<std::string> names = {"apfel", "Apfel", "äpfel", "Äpfel", "Apfelz", "b", "Straße", "strasse"};
  table.AppendBlankRecords(static_cast<std::int32_t>(names.size()));
  for (const std::uint8_t n : {ByName, ByNameDesc}) {
    cursor.Keys().SelectIndex(n);
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::array<std::uint8_t, MaxIndexKeySize> key{};
      const TKey text = StringKey(names[i], NameSize);
      std::copy(text.begin(), text.end(), key.begin());
      const std::int32_t recordID = static_cast<std::int32_t>(i + 1);
      IntegerToKey(recordID, key.data() + text.size());
      cursor.AddKey(key.data(), recordID);
    }
  }
  struct TCase {
    Op Operator;
    std::string Constant;
    std::set<std::int32_t> Expected;  // by position in names, from 1
  };
  const TCase cases[] = {
      {Op::Greater, "apfel", {2, 4, 5, 6, 7, 8}},
      {Op::Greater, "Apfel", {5, 6, 7, 8}},
      {Op::Greater, "äpfel", {2, 4, 5, 6, 7, 8}},
      {Op::Less, "Äpfel", {1, 3}},
      {Op::Less, "Apfel", {1, 3}},
      {Op::Less, "Apfelz", {1, 2, 3, 4}},
      {Op::Greater, "strasse", {7}},
      {Op::Less, "Straße", {1, 2, 3, 4, 5, 6, 8}},
      {Op::Greater, "Straße", {}},
      {Op::Less, "apfel", {}},
  };
  for (const std::uint8_t n : {ByName, ByNameDesc}) {
    cursor.Keys().SelectIndex(n);
    for (const TCase& c : cases)
      ExpectRange(OneRange(cursor, c.Operator, TDataType::String, false, ConstantKey(cursor, 0, &c.Constant),
                           TKey(MaxIndexKeySize, 0), 0),
                  c.Expected, std::string(OpName(c.Operator)) + " '" + c.Constant + "' on index " + std::to_string(n));
  }
}

// A partial length compares the first characters only: a prefix range.
TEST(KeyRange, PartialLengthsGivePrefixRanges) {
  TRangeTable t(0, 11, 500);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(ByName);
  for (const std::int32_t partial : {1, 2, 3}) {
    for (const std::string& a : {std::string("Apfel"), std::string("Bar"), std::string("Str"), std::string("zz")}) {
      const std::string prefix = a.substr(0, static_cast<std::size_t>(partial));
      for (const Op op : {Op::Equal, Op::Greater, Op::Less, Op::GreaterOrEqual, Op::LessOrEqual}) {
        std::set<std::int32_t> expected;
        for (std::size_t i = 0; i < t.Names.size(); ++i)
          if (Holds(op, Sign(t.Names[i].substr(0, prefix.size()).compare(prefix)), 0))
            expected.insert(static_cast<std::int32_t>(i + 1));
        const TKey key = ConstantKey(cursor, 0, &a);
        ExpectRange(OneRange(cursor, op, TDataType::String, false, key, TKey(key.size(), 0), partial), expected,
                    std::string(OpName(op)) + " '" + a + "' over " + std::to_string(partial));
      }
    }
  }
}

TEST(KeyRange, AnEmptyIndexGivesAnEmptySetAndNoCount) {
  TKeyTable table(RangeFields(), RangeIndexes());
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(ByNum);
  TKey low(MaxIndexKeySize, 0);
  TKey high(MaxIndexKeySize, 0);
  cursor.SetLowestKey(low.data());
  cursor.SetHighestKey(high.data());
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(10);
  bitmap.SetAll();
  cursor.KeyRanges().ScanKeyRange(low.data(), high.data(), bitmap);
  EXPECT_EQ(bitmap.CountSet(), 0);
  EXPECT_EQ(cursor.KeyRanges().CountKeysInRange(low.data(), high.data()), 0);
}

// Another process adds a key after the cursor opened: the scan's first page
// read (a cache miss) finds the table changed, the caches are dropped, and
// the scan starts over on the tree as the other process left it.
TEST(KeyRange, AScanAfterAnotherProcessChangedTheIndexSeesItsKey) {
  TRangeTable t(0, 23, 300);
  TKeyTable& table = t.Table;
  table.Close();
  TDataCursor cursor(*table.Db, false);
  cursor.SetTableName("Tree");
  cursor.OpenCursor(false, false);
  cursor.Keys().SelectIndex(ByNum);
  // Every value is at most 20.
  auto scan = [&] {
    const TRangeResult result = OneRange(cursor, Op::GreaterOrEqual, TDataType::Integer, false,
                                         ConstantKey(cursor, 100, nullptr), TKey(MaxIndexKeySize, 0), 0);
    return result;
  };
  std::int32_t added = 0;
  ASSERT_EQ(InChildProcess([&] {
              TDataCursor writer(DirectoryOfNewProcess(table.Folder.Path), false);
              writer.SetTableName("Tree");
              writer.OpenCursor(false, false);
              writer.Keys().SelectIndex(ByNum);
              TDataTable& shared = *writer.Table();
              shared.WriteLock();
              TRecord* record = nullptr;
              if (!writer.Buffers().AllocRecord(record)) return 1;
              const std::span<std::uint8_t> bytes(record->Data(), static_cast<std::size_t>(writer.GetRecordSize()));
              std::uint8_t value[4];
              StoreInt32(value, 150);
              writer.PutField(1, bytes, false, false, std::span<const std::uint8_t>(value, 4));
              writer.SetRecordID(bytes, writer.Buffers().NextRecordID());
              record->MarkDirty();
              std::array<std::uint8_t, MaxIndexKeySize> key{};
              static_cast<void>(writer.BuildKey(record->Data(), key.data()));
              writer.AddKey(key.data(), record->BlockNumber());
              writer.Buffers().ReleaseRecordBuffer(record);
              shared.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
              shared.WriteUnlock();
              return 0;
            }),
            0);
  added = static_cast<std::int32_t>(t.Nums.size()) + 1;
  const TRangeResult after = scan();
  EXPECT_EQ(after.Records, std::set<std::int32_t>{added});
  EXPECT_EQ(after.Count, 1);
}

// ---------------------------------------------------------------------------
// Key stepping

TEST(KeyRange, KeysStepThroughTheOrderOfTheirField) {
  TRangeTable t(0, 1, 0);
  TDataCursor& cursor = t.Cursor();
  struct TCase {
    std::uint8_t Index;
    std::int32_t Value;
    std::int32_t Up;    // the value one step up in index order
    std::int32_t Down;  // one step down
  };
  const TCase cases[] = {
      {ByNum, 5, 6, 4}, {ByNumDesc, 5, 4, 6}, {ByNum, 255, 256, 254}, {ByNum, -1, 0, -2}, {ByNumDesc, 256, 255, 257}};
  for (const TCase& c : cases) {
    cursor.Keys().SelectIndex(c.Index);
    const TKey key = ConstantKey(cursor, c.Value, nullptr);
    TKey up = key;
    std::int32_t position = IntegerKeySize;
    cursor.KeyRanges().IncrementKey(up.data(), position, IntegerKeySize + 1);
    EXPECT_EQ(TKey(up.begin(), up.begin() + 5), IntegerKey(c.Up)) << c.Value;
    TKey down = key;
    position = IntegerKeySize;
    cursor.KeyRanges().DecrementKey(down.data(), position, IntegerKeySize + 1);
    EXPECT_EQ(TKey(down.begin(), down.begin() + 5), IntegerKey(c.Down)) << c.Value;
  }
}

TEST(KeyRange, KeyBytesKnowTheirFieldTypeAndDirection) {
  TRangeTable t(0, 1, 0);
  TDataCursor& cursor = t.Cursor();
  cursor.Keys().SelectIndex(ByNameDesc);
  // Presence byte and 13 value bytes of Name, then the RecordID suffix.
  for (std::int32_t p = 0; p <= NameSize + 1; ++p) {
    EXPECT_EQ(cursor.KeyRanges().GetKeyByteType(p), TDataType::String) << p;
    EXPECT_TRUE(cursor.KeyRanges().IsKeyByteDescending(p)) << p;
  }
  EXPECT_EQ(cursor.KeyRanges().GetKeyByteType(NameSize + 2), TDataType::None);
  EXPECT_FALSE(cursor.KeyRanges().IsKeyByteDescending(NameSize + 2));
}

TEST(KeyRange, TheGermanCollationStepsOverCharactersThatSortEqual) {
  TRangeTable t(German, 1, 0);
  TDataCursor& cursor = t.Cursor();
  EXPECT_TRUE(cursor.KeyRanges().IsLowestChar(0));
  EXPECT_TRUE(cursor.KeyRanges().IsHighestChar(255));
  // Letters go by the alphabet, lower case first, not by their codes.
  EXPECT_EQ(cursor.KeyRanges().NextCollationChar('a'), 'A');
  EXPECT_EQ(cursor.KeyRanges().NextCollationChar('A'), 'b');
  EXPECT_EQ(cursor.KeyRanges().PriorCollationChar('b'), 'A');
  EXPECT_GT(cursor.KeyRanges().CollationPosition('b'), cursor.KeyRanges().CollationPosition('A'));
}

}  // namespace
