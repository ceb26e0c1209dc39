// Filters answered through the indexes: the optimisation levels and
// estimates of the conditions, the index each uses, the reordering of AND
// chains, and above all that the index path selects exactly the records
// the evaluator selects record by record, for generated filters over
// columns of every kind with NULLs in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/IndexFile.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// ID integer, Num integer, Amount float, Name string(10), Code string(6),
// Flag boolean, Big largeint, Plain integer, Notes string(60).
enum Column : std::int16_t { ID = 1, Num, Amount, Name, Code, Flag, Big, Plain, Notes };

std::vector<TFieldDefinition> SampleFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Num", TDataType::Integer),
                   MakeField("Amount", TDataType::Float), MakeField("Name", TDataType::String, TSubType::None, 10),
                   MakeField("Code", TDataType::String, TSubType::None, 6), MakeField("Flag", TDataType::Boolean),
                   MakeField("Big", TDataType::LargeInt), MakeField("Plain", TDataType::Integer),
                   MakeField("Notes", TDataType::String, TSubType::None, 60)});
}

// Every column but Plain has an index whose first key field it is: Name a
// case-sensitive and a case-insensitive one, Code a descending one, Big a
// compressed one; Notes is in the full-text index.
TTableCreateParams IndexedParams(TLocaleId locale = DefaultLocale) {
  TTableCreateParams params;
  params.Locale = locale;
  params.Fields = SampleFields();
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  const auto& f = params.Fields;
  params.SecondaryIndexes = {
      IndexOn(f, {ID}, true, KeyCompression::None, {}, false, "ById"),
      IndexOn(f, {Num}, false, KeyCompression::None, {}, false, "ByNum"),
      IndexOn(f, {Amount}, false, KeyCompression::None, {}, false, "ByAmount"),
      IndexOn(f, {Name}, false, KeyCompression::None, {}, false, "ByName"),
      IndexOn(f, {Name}, false, KeyCompression::None, {}, true, "ByNameNoCase"),
      IndexOn(f, {Code}, false, KeyCompression::None, {true}, false, "ByCodeDown"),
      IndexOn(f, {Flag}, false, KeyCompression::None, {}, false, "ByFlag"),
      IndexOn(f, {Big}, false, KeyCompression::Full, {}, false, "ByBig"),
  };
  params.TextIndex = EmptyTextIndexDefinition();
  params.TextIndex.KeyFieldCount = 1;
  params.TextIndex.KeyFields[0] = Notes;
  params.IndexPageSize = 1024;
  return params;
}

// The same fields without a secondary or full-text index: every filter is
// evaluated record by record.
TTableCreateParams PlainParams(TLocaleId locale = DefaultLocale) {
  TTableCreateParams params;
  params.Locale = locale;
  params.Fields = SampleFields();
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  params.IndexPageSize = 1024;
  return params;
}

const std::vector<std::string> NameValues = {
    "apple",  "Apple", "APPLE", "apricot", "banana", "b",           "cherry", "Cherry",       "date",
    "_under", "zeta",  "Zulu",  "ab",      "abc",    "caf\xC3\xA9", "cafe",   "Caf\xC3\xA9s", "\xC3\xA9t\xC3\xA9"};
const std::vector<std::string> CodeValues = {"AX1", "ax1", "BQ", "c", "Dd", "zz"};
const std::vector<double> AmountValues = {-2.5, -1.0, 0.0, 0.5, 1.0, 2.25, 7.0, 100.0};
const std::vector<std::string> NoteWords = {
    "box", "boxes", "storage", "folder", "the",         "and",  "archive",      "record",
    "Box", "store", "of",      "tax",    "caf\xC3\xA9", "cafe", "CAF\xC3\x89S", "\xC3\xA9t\xC3\xA9"};

struct TSampleRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> NumValue;
  std::optional<double> AmountValue;
  std::optional<std::string> NameValue;
  std::optional<std::string> CodeValue;
  std::optional<bool> FlagValue;
  std::optional<std::int64_t> BigValue;
  std::optional<std::int32_t> PlainValue;
  std::optional<std::string> NotesValue;
};

template <class T>
std::span<const std::uint8_t> Bytes(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

TImage RowImage(TDataCursor& cursor, const TSampleRow& row) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  PutInteger(cursor, ID, record, row.Id);
  if (row.NumValue) PutInteger(cursor, Num, record, *row.NumValue);
  if (row.AmountValue) cursor.PutField(Amount, record, false, false, Bytes(*row.AmountValue));
  if (row.NameValue) PutText(cursor, Name, record, *row.NameValue);
  if (row.CodeValue) PutText(cursor, Code, record, *row.CodeValue);
  if (row.FlagValue) {
    const std::uint16_t flag = *row.FlagValue ? 1 : 0;
    cursor.PutField(Flag, record, false, false, Bytes(flag));
  }
  if (row.BigValue) cursor.PutField(Big, record, false, false, Bytes(*row.BigValue));
  if (row.PlainValue) PutInteger(cursor, Plain, record, *row.PlainValue);
  if (row.NotesValue) PutText(cursor, Notes, record, *row.NotesValue);
  return record;
}

std::vector<TSampleRow> SampleRows(std::int32_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto present = [&] { return pick(7) != 0; };
  std::vector<TSampleRow> rows;
  for (std::int32_t id = 1; id <= count; ++id) {
    TSampleRow row;
    row.Id = id;
    if (present()) row.NumValue = static_cast<std::int32_t>(pick(9)) - 3;
    if (present()) row.AmountValue = AmountValues[pick(AmountValues.size())];
    if (present()) row.NameValue = NameValues[pick(NameValues.size())];
    if (present()) row.CodeValue = CodeValues[pick(CodeValues.size())];
    if (present()) row.FlagValue = pick(2) == 0;
    if (present()) row.BigValue = (static_cast<std::int64_t>(pick(5)) - 2) * 5000000000LL;
    if (present()) row.PlainValue = static_cast<std::int32_t>(pick(6));
    if (present()) {
      std::string notes;
      for (std::size_t w = pick(5); w-- > 0;) notes += NoteWords[pick(NoteWords.size())] + " ";
      if (!notes.empty()) row.NotesValue = notes;
    }
    rows.push_back(row);
  }
  return rows;
}

// Two tables of one folder holding the same rows in the same record slots
// (every tenth row deleted again): "People" with the indexes, "Plain"
// without any.
class TTwinTables {
 public:
  explicit TTwinTables(TLocaleId locale = DefaultLocale, std::int32_t rowCount = 300) : Indexed(IndexedParams(locale)) {
    TDataTable& plain = Indexed.Db->CreateTable("Plain", false, PlainParams(locale));
    Indexed.Db->CloseTable(plain, {});
    IndexedCursor = &Indexed.NewCursor();
    Indexed.Cursors.push_back(std::make_unique<TDataCursor>(Indexed.CursorDatabase(), false));
    PlainCursor = Indexed.Cursors.back().get();
    PlainCursor->SetTableName("Plain");
    PlainCursor->OpenCursor(false, false);
    Rows = SampleRows(rowCount, 20261213);
    for (TDataCursor* cursor : {IndexedCursor, PlainCursor}) {
      for (const TSampleRow& row : Rows) {
        TImage record = RowImage(*cursor, row);
        cursor->AppendRecord(record, {.ComputeHash = true});
      }
      for (std::int32_t id = 5; id <= rowCount; id += 10) DeleteId(*cursor, id);
    }
  }

  static void DeleteId(TDataCursor& cursor, std::int32_t id) {
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      if (IntegerField(cursor, ID, record) == id) {
        cursor.DeleteRecord(record, false);
        return;
      }
    }
  }

  TPeopleTable Indexed;
  TDataCursor* IndexedCursor = nullptr;
  TDataCursor* PlainCursor = nullptr;
  std::vector<TSampleRow> Rows;
};

struct TFilterAnswer {
  std::set<std::int32_t> Ids;
  std::uint8_t Level = 0;
  bool Refused = false;
};

// The IDs that pass text as the cursor's only filter.
TFilterAnswer Answer(TDataCursor& cursor, const std::string& text, bool caseInsensitive, bool estimateCosts) {
  TFilterAnswer answer;
  TFilter* filter = nullptr;
  try {
    filter =
        &cursor.AddFilter(nullptr, text.c_str(), {}, nullptr,
                          {.CaseInsensitive = caseInsensitive, .EstimateCosts = estimateCosts, .OwnsExpression = true});
  } catch (const EBriselEngineError&) {
    answer.Refused = true;
    return answer;
  }
  answer.Level = filter->OptimizeLevel;
  cursor.ActivateFilter(filter);
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) answer.Ids.insert(IntegerField(cursor, ID, record));
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(answer.Ids.size())) << text;
  cursor.DropFilter(filter, false);
  return answer;
}

// ---------------------------------------------------------------------------
// Generated filters

class TFilterGenerator {
 public:
  explicit TFilterGenerator(std::uint32_t seed) : Random(seed) {}

  std::string Expression(int depth) {
    const std::size_t choice = Pick(depth > 0 ? 10 : 7);
    if (choice < 7 || depth == 0) return Atom();
    if (choice == 7) return "NOT (" + Expression(depth - 1) + ")";
    const char* connective = choice == 8 ? " AND " : " OR ";
    return "(" + Expression(depth - 1) + ")" + connective + "(" + Expression(depth - 1) + ")";
  }

 private:
  std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(Random() % n); }
  template <class T>
  const T& Of(const std::vector<T>& values) {
    return values[Pick(values.size())];
  }

  std::string Operator() { return Of(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="}); }

  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }

  // A constant for column, now and then NULL, of another type, or a text
  // longer than the column.
  std::string Constant(Column column) {
    if (Pick(9) == 0) return "NULL";
    switch (column) {
      case Num:
      case Plain:
      case ID:
        if (Pick(8) == 0) return Of(std::vector<std::string>{"2.5", "-0.5", "1.0"});
        return std::to_string(static_cast<int>(Pick(11)) - 4);
      case Amount: {
        if (Pick(8) == 0) return std::to_string(static_cast<int>(Pick(5)) - 2);
        char text[32];
        std::snprintf(text, sizeof text, "%g", Of(AmountValues) + (Pick(4) == 0 ? 0.25 : 0.0));
        return text;
      }
      case Name:
        if (Pick(10) == 0) return Quoted("applesauce-and-more");
        return Quoted(Of(NameValues));
      case Code: return Quoted(Of(CodeValues));
      case Flag: return Of(std::vector<std::string>{"TRUE", "FALSE"});
      case Big: return std::to_string((static_cast<long long>(Pick(7)) - 3) * 5000000000LL);
      default: return "NULL";
    }
  }

  std::string ColumnName(Column column) {
    static const char* const names[] = {"", "ID", "Num", "Amount", "Name", "Code", "Flag", "Big", "Plain", "Notes"};
    return names[column];
  }

  Column AnyColumn() { return Of(std::vector<Column>{ID, Num, Amount, Name, Code, Flag, Big, Plain, Num, Name}); }

  std::string Atom() {
    switch (Pick(12)) {
      case 0:
      case 1:
      case 2: {
        const Column column = AnyColumn();
        const std::string name = ColumnName(column);
        // Now and then the constant stands on the left.
        if (Pick(6) == 0) return Constant(column) + " " + Operator() + " " + name;
        return name + " " + Operator() + " " + Constant(column);
      }
      case 3: {
        const Column column = AnyColumn();
        return ColumnName(column) + Of(std::vector<std::string>{" IS NULL", " IS NOT NULL"});
      }
      case 4: {
        const Column column = Of(std::vector<Column>{Num, Name, Amount, Code, Plain});
        std::string list = Constant(column);
        for (std::size_t n = Pick(3); n-- > 0;) list += ", " + Constant(column);
        return ColumnName(column) + (Pick(2) == 0 ? " IN (" : " NOT IN (") + list + ")";
      }
      case 5: {
        const Column column = Of(std::vector<Column>{Num, Name, Amount, Code, Big, Plain});
        return ColumnName(column) + (Pick(2) == 0 ? " BETWEEN " : " NOT BETWEEN ") + Constant(column) + " AND " +
               Constant(column);
      }
      case 6: {
        // Prefixes: LIKE and the filter's trailing "*".
        const std::string prefix =
            Of(std::vector<std::string>{"a", "ap", "Ap", "b", "ch", "z", "_", "caf", "Caf\xC3\xA9", "\xC3\xA9"});
        const Column column = Of(std::vector<Column>{Name, Code});
        switch (Pick(4)) {
          case 0: return ColumnName(column) + " LIKE '" + prefix + "%'";
          case 1: return ColumnName(column) + " NOT LIKE '" + prefix + "%'";
          case 2: return ColumnName(column) + " = '" + prefix + "*'";
          default: return ColumnName(column) + " <> '" + prefix + "*'";
        }
      }
      case 7: {
        const std::string function = Pick(2) == 0 ? "UPPER" : "LOWER";
        const Column column = Of(std::vector<Column>{Name, Code});
        std::string constant = Constant(column);
        if (constant == "NULL") constant = "'b'";
        return function + "(" + ColumnName(column) + ") " + Operator() + " " + function + "(" + constant + ")";
      }
      case 8:
      case 9: {
        std::string words = Of(std::vector<std::string>{"box", "Box", "storage box", "bo*", "st*", "archive record",
                                                        "the", "the and", "*", "ta*", "tax of", "folders", "cafe",
                                                        "caf*", "caf\xC3\xA9*", "\xC3\xA9*", "CAF\xC3\xA9"});
        return "TEXTSEARCH('" + words + "', Notes) " + Of(std::vector<std::string>{"=", "<>"}) + " " +
               Of(std::vector<std::string>{"TRUE", "FALSE"});
      }
      case 10: return Of(std::vector<std::string>{"Flag", "Flag = TRUE", "NOT Flag", "Flag <> FALSE"});
      default: {
        // A condition without a column, and a column in arithmetic.
        return Of(std::vector<std::string>{"1 = 1", "1 = 0", "Num + 1 > 2", "Amount * 2 < 3", "-Num > 1"});
      }
    }
  }

  std::mt19937 Random;
};

// Byte order, and a collation that ignores accents.
class FilterOptimizationByLocale : public ::testing::TestWithParam<TLocaleId> {};

TEST_P(FilterOptimizationByLocale, TheIndexPathSelectsWhatTheEvaluatorSelects) {
  TTwinTables tables(GetParam());
  TFilterGenerator generator(7);
  std::int32_t served = 0;
  std::int32_t refused = 0;
  constexpr std::int32_t filterCount = 700;
  for (std::int32_t n = 0; n < filterCount; ++n) {
    const std::string text = generator.Expression(n % 4);
    const bool caseInsensitive = n % 5 == 0;
    const bool estimateCosts = n % 3 != 0;
    const TFilterAnswer indexed = Answer(*tables.IndexedCursor, text, caseInsensitive, estimateCosts);
    const TFilterAnswer plain = Answer(*tables.PlainCursor, text, caseInsensitive, estimateCosts);
    ASSERT_EQ(indexed.Refused, plain.Refused) << text;
    if (indexed.Refused) {
      ++refused;
      continue;
    }
    EXPECT_EQ(indexed.Ids, plain.Ids) << text << (caseInsensitive ? " (ignoring case)" : "") << " level "
                                      << int{indexed.Level};
    if (indexed.Level != 0) ++served;
  }
  // The generator's own check: most filters parse, and a good share of them
  // is served by the indexes, so the comparison above means something.
  EXPECT_LT(refused, filterCount / 10);
  EXPECT_GT(served, filterCount / 3);
}

INSTANTIATE_TEST_SUITE_P(Locales, FilterOptimizationByLocale, ::testing::Values(DefaultLocale, TLocaleId{0x409}));

// Constants at, beside and past the ends of an integer column's type, which
// folding to the column's type brings to its greatest or least value: the
// index path still selects what the evaluator selects (nothing for
// Num > 3e9, every value for Num < 3e9), for every operator and for the
// bounds of BETWEEN.
TEST(FilterOptimization, ConstantsAtAndPastTheEndsOfAnIntegerTypeSelectWhatTheEvaluatorSelects) {
  TTwinTables tables;
  const struct {
    const char* Column;
    std::vector<std::string> Constants;
  } columns[] = {
      {"Num",
       {"2147483646", "2147483647", "2147483647.5", "2147483648", "3e9", "-2147483647", "-2147483648", "-2147483648.5",
        "-2147483649", "-3e9"}},
      {"Big", {"9223372036854775806", "9223372036854775807", "9.3e18", "1e19", "-9223372036854775807", "-1e19"}},
  };
  for (const auto& column : columns) {
    std::vector<std::string> filters;
    for (const std::string& constant : column.Constants) {
      for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
        filters.push_back(std::string(column.Column) + " " + op + " " + constant);
      }
      filters.push_back(std::string(column.Column) + " BETWEEN " + constant + " AND " + column.Constants.front());
      filters.push_back(std::string(column.Column) + " BETWEEN " + column.Constants.back() + " AND " + constant);
      filters.push_back(std::string(column.Column) + " NOT BETWEEN " + constant + " AND " + constant);
    }
    // With and without estimates: an estimate that the index selects most
    // records leaves them to the evaluator.
    for (const std::string& text : filters) {
      for (const bool estimateCosts : {false, true}) {
        const TFilterAnswer indexed = Answer(*tables.IndexedCursor, text, false, estimateCosts);
        const TFilterAnswer plain = Answer(*tables.PlainCursor, text, false, estimateCosts);
        ASSERT_FALSE(indexed.Refused || plain.Refused) << text;
        EXPECT_EQ(indexed.Ids, plain.Ids)
            << text << " level " << int{indexed.Level} << (estimateCosts ? " with estimates" : "");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Levels, estimates and the order of AND chains

class FilterOptimizationLevels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Tables = new TTwinTables(); }
  static void TearDownTestSuite() {
    delete Tables;
    Tables = nullptr;
  }
  void TearDown() override { Cursor().DropFilter(nullptr, false); }
  static TDataCursor& Cursor() { return *Tables->IndexedCursor; }
  static TFilter& Add(const std::string& text, bool estimateCosts = true) {
    return Cursor().AddFilter(nullptr, text.c_str(), {}, nullptr,
                              {.EstimateCosts = estimateCosts, .OwnsExpression = true});
  }
  // Live rows (every tenth from the fifth on was deleted) that pass.
  static std::int32_t LiveCount(const std::function<bool(const TSampleRow&)>& passes) {
    return static_cast<std::int32_t>(std::count_if(Tables->Rows.begin(), Tables->Rows.end(),
                                                   [&](const TSampleRow& r) { return r.Id % 10 != 5 && passes(r); }));
  }
  static TTwinTables* Tables;
};
TTwinTables* FilterOptimizationLevels::Tables = nullptr;

TEST_F(FilterOptimizationLevels, EachConditionGetsTheLevelItsIndexesAllow) {
  struct TCase {
    const char* Text;
    std::uint8_t Level;
  };
  const TCase cases[] = {
      {"Num = 3", 2},
      {"Plain = 3", 0},      // no index on the column
      {"3 = Num", 2},        // the column is moved to the left
      {"NOT (Num = 3)", 1},  // the inverted set needs a pass for deleted slots
      {"(Num = 3) AND (Plain = 1)", 1},
      {"(Num = 3) OR (Plain = 1)", 0},
      {"(Num = 3) OR (Amount > 1)", 2},
      {"Name = 'ap*'", 2},
      {"Name <> 'ap*'", 1},
      {"Name LIKE 'ap%'", 2},
      {"Name LIKE '%a'", 0},
      {"Num IN (1, 2, NULL)", 2},
      {"Num NOT IN (1, 2)", 2},
      {"Num BETWEEN 1 AND 3", 2},
      {"Num NOT BETWEEN 1 AND 3", 2},
      {"Num NOT BETWEEN NULL AND 3", 1},    // the complement of BETWEEN
      {"Num < 2.5", 2},                     // the constant becomes the column's type
      {"Name = 'applesauce-and-more'", 0},  // no key of the column stands for it
      {"Big > 0", 2},                       // a compressed index
      {"Code <= 'c'", 2},                   // a descending index
      {"Flag", 2},                          // read as compared with TRUE
      {"1 = 1", 2},
      {"UPPER(Name) = UPPER('apple')", 2},  // the index without case
      {"UPPER(Code) = UPPER('ax1')", 0},    // Code has none without case
      {"LOWER(Name) < LOWER('b')", 0},      // that index holds the upper-cased order
      {"TEXTSEARCH('box', Notes) = TRUE", 2},
      {"TEXTSEARCH('box', Notes) = FALSE", 1},  // the complement of the entries' set
      {"TEXTSEARCH('th*', Notes) = TRUE", 0},   // "the" has no entries
      {"TEXTSEARCH('bo*', Name) = TRUE", 0},    // not a field of the full-text index
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    for (const bool estimateCosts : {false, true}) {
      TFilter& filter = Add(c.Text, estimateCosts);
      EXPECT_EQ(filter.OptimizeLevel, c.Level) << c.Text << (estimateCosts ? " with costs" : "");
      Cursor().DropFilter(&filter, false);
    }
  }
}

TEST_F(FilterOptimizationLevels, EstimatesCountTheKeysAndPriceTheirBytes) {
  const std::int32_t threes = LiveCount([](const TSampleRow& r) { return r.NumValue == 3; });
  const std::int32_t positive = LiveCount([](const TSampleRow& r) { return r.BigValue && *r.BigValue > 0; });
  ASSERT_GT(threes, 0);
  ASSERT_GT(positive, 0);
  struct TCase {
    const char* Text;
    std::int32_t Count;
    std::int64_t Cost;
  };
  // ByNum holds 9-byte keys (presence, value, RecordID), uncompressed: 40 %
  // on top; ByBig 13-byte keys, compressed: 30 %.
  const TCase cases[] = {
      {"Num = 3", threes, threes * 9 + threes * 9 * 4 / 10},
      {"Big > 0", positive, positive * 13 + positive * 13 * 3 / 10},
      {"(Num = 3) OR (Big > 0)", threes + positive,
       threes * 9 + threes * 9 * 4 / 10 + positive * 13 + positive * 13 * 3 / 10},
  };
  for (const TCase& c : cases) {
    TFilter& filter = Add(c.Text);
    EXPECT_EQ(filter.Expression->Plan.EstimatedCount, c.Count) << c.Text;
    EXPECT_EQ(filter.Expression->Plan.EstimatedCost, c.Cost) << c.Text;
    Cursor().DropFilter(&filter, false);
  }
  // A NOT reads the records of its operand's set once more.
  TFilter& inverted = Add("NOT (Num = 3)");
  EXPECT_EQ(inverted.Expression->Plan.EstimatedCost,
            threes * 9 + threes * 9 * 4 / 10 + std::int64_t{threes} * Cursor().GetRecordSize());
}

// Fills the stack below the caller with a pattern, so that a key buffer
// that the calls after it leave partly unwritten holds that pattern there
// rather than zeros.
[[gnu::noinline]] void PoisonStack() {
  std::array<std::uint8_t, 64 * 1024> bytes;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::memset(bytes.data(), 0xA5, bytes.size());
  // Kept: the compiler may not drop the writes as unread.
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

// The key ranges behind the estimates and the filtered sets are built in
// buffers of which only the column's part is written before the range
// fills the rest: every kind of range counts exactly the live records it
// stands for, whatever the buffers held before. (A BETWEEN is estimated
// by the smaller of its two one-sided counts.)
TEST_F(FilterOptimizationLevels, EveryRangeCountsTheRecordsItStandsFor) {
  using TPasses = std::function<bool(const TSampleRow&)>;
  const auto num = [](auto test) { return [test](const TSampleRow& r) { return r.NumValue && test(*r.NumValue); }; };
  struct TCase {
    const char* Text;
    TPasses Passes;
    std::int32_t Estimate;
  };
  const std::int32_t atMostFour = LiveCount(num([](std::int32_t v) { return v <= 4; }));
  const std::int32_t atLeastTwo = LiveCount(num([](std::int32_t v) { return v >= 2; }));
  const TCase cases[] = {
      {"Num = 3", num([](std::int32_t v) { return v == 3; }), -1},
      {"Num > 3", num([](std::int32_t v) { return v > 3; }), -1},
      {"Num <= 3", num([](std::int32_t v) { return v <= 3; }), -1},
      {"Num BETWEEN 2 AND 4", num([](std::int32_t v) { return v >= 2 && v <= 4; }), std::min(atMostFour, atLeastTwo)},
      {"Num = NULL", [](const TSampleRow& r) { return !r.NumValue; }, -1},
      {"Amount < 1.0", [](const TSampleRow& r) { return r.AmountValue && *r.AmountValue < 1.0; }, -1},
      {"Amount >= 0.5", [](const TSampleRow& r) { return r.AmountValue && *r.AmountValue >= 0.5; }, -1},
      {"Big > 0", [](const TSampleRow& r) { return r.BigValue && *r.BigValue > 0; }, -1},
      {"Code = 'Dd'", [](const TSampleRow& r) { return r.CodeValue == "Dd"; }, -1},
      {"ID BETWEEN 100 AND 140", [](const TSampleRow& r) { return r.Id >= 100 && r.Id <= 140; },
       std::min(LiveCount([](const TSampleRow& r) { return r.Id <= 140; }),
                LiveCount([](const TSampleRow& r) { return r.Id >= 100; }))},
  };
  for (const TCase& c : cases) {
    const std::int32_t expected = LiveCount(c.Passes);
    PoisonStack();
    TFilter& filter = Add(c.Text);
    // A remote cursor's copy of a filter is planned without costs: the
    // server's counts the records.
    if (!CursorRemoteRun()) {
      EXPECT_EQ(filter.Expression->Plan.EstimatedCount, c.Estimate < 0 ? expected : c.Estimate) << c.Text;
    }
    PoisonStack();
    Cursor().ActivateFilter(&filter);
    EXPECT_EQ(Cursor().GetRecordCount(), expected) << c.Text;
    Cursor().DropFilter(&filter, false);
  }
}

TEST_F(FilterOptimizationLevels, ACheapConditionGoesFirstAndDemotesAnExpensiveOne) {
  // One record against nearly all: reading that one record costs less than
  // the other condition's keys, so the other is tested on it alone.
  TFilter& filter = Add("(Num >= -3) AND (ID = 7)");
  EXPECT_TRUE(filter.Rewritten);
  const TExpToken& root = *filter.Expression;
  ASSERT_TRUE(root.Left && root.Right);
  EXPECT_EQ(root.Left->Left->ColumnName, "ID");
  EXPECT_EQ(root.Left->Plan.OptimizeLevel, TOptimizeLevel::Full);
  EXPECT_EQ(root.Right->Plan.OptimizeLevel, TOptimizeLevel::None);
  EXPECT_EQ(filter.OptimizeLevel, 1);
  Cursor().DropFilter(&filter, false);

  // Without costs the levels alone decide: the optimised condition first.
  TFilter& byLevel = Add("(Plain = 1) AND ((Notes IS NULL) AND (Num = 3))", false);
  EXPECT_TRUE(byLevel.Rewritten);
  EXPECT_EQ(byLevel.Expression->Left->Plan.OptimizeLevel, TOptimizeLevel::Full);
  EXPECT_EQ(byLevel.Expression->Left->Left->ColumnName, "Num");
}

TEST_F(FilterOptimizationLevels, AnOptimisedSetReadsNoRecordAndAnAndReadsOnlyItsLeftSide) {
  TDataCursor& cursor = Cursor();
  const auto fetchesOf = [&](TFilter& filter) {
    filter.Records.SetRecordCount(cursor.Definitions().GetPhysicalRecordCount());
    filter.Records.SetAll();
    const std::int64_t before = cursor.Buffers().RecordFetchCount();
    filter.BuildRecordSet(TFilterMode::Unrestricted);
    return cursor.Buffers().RecordFetchCount() - before;
  };
  TFilter& optimised = Add("((Num = 3) OR (Name BETWEEN 'a' AND 'c')) AND (Big <> 0)");
  ASSERT_EQ(optimised.OptimizeLevel, 2);
  EXPECT_EQ(fetchesOf(optimised), 0);
  EXPECT_EQ(optimised.Records.CountSet(), LiveCount([](const TSampleRow& r) {
              const bool named = r.NameValue && *r.NameValue >= "a" && *r.NameValue <= "c";
              return (r.NumValue == 3 || named) && r.BigValue != 0;
            }));

  TFilter& partly = Add("(Num = 3) AND (Plain = 1)", false);
  ASSERT_EQ(partly.OptimizeLevel, 1);
  const std::int64_t partlyFetches = fetchesOf(partly);
  EXPECT_EQ(partlyFetches, LiveCount([](const TSampleRow& r) { return r.NumValue == 3; }));
  EXPECT_EQ(partly.Records.CountSet(),
            LiveCount([](const TSampleRow& r) { return r.NumValue == 3 && r.PlainValue == 1; }));

  TFilter& plain = Add("Plain = 1");
  EXPECT_EQ(fetchesOf(plain), cursor.Definitions().GetPhysicalRecordCount());
}

// ---------------------------------------------------------------------------
// Index choice

TEST(FilterIndexChoice, TheSmallestKeyWinsThenTheLowerNumber) {
  TTableCreateParams params = PeopleTableParams();
  const auto& f = params.Fields;
  // 1 ByIdMany (9 bytes), 2 ById (unique, 5 bytes), 3 ByGroup, 4 ByGroupToo
  // (both 9 bytes), 5 ByName, 6 ByNameNoCase.
  params.SecondaryIndexes = {IndexOn(f, {1}, false, KeyCompression::None, {}, false, "ByIdMany"),
                             IndexOn(f, {1}, true, KeyCompression::None, {}, false, "ById"),
                             IndexOn(f, {2}, false, KeyCompression::None, {}, false, "ByGroup"),
                             IndexOn(f, {2}, false, KeyCompression::None, {true}, false, "ByGroupToo"),
                             IndexOn(f, {3}, false, KeyCompression::None, {}, false, "ByName"),
                             IndexOn(f, {3}, false, KeyCompression::None, {}, true, "ByNameNoCase")};
  TPeopleTable t(params);
  TDataCursor& cursor = t.NewCursor();
  struct TCase {
    std::int32_t Field;
    bool CaseInsensitive;
    bool IgnoreCase;
    std::int32_t Index;  // -1: none
  };
  const TCase cases[] = {
      {1, false, false, 2}, {2, false, false, 3}, {3, false, false, 5},
      {3, true, false, 6},  {3, true, true, 5},   {4, false, false, -1},
  };
  for (const TCase& c : cases) {
    cursor.Keys().SelectIndex(0);
    EXPECT_EQ(cursor.Optimizer().SelectIndexForField(c.Field, c.CaseInsensitive, c.IgnoreCase), c.Index >= 0)
        << c.Field;
    EXPECT_EQ(cursor.Keys().ActiveIndex(), c.Index >= 0 ? c.Index : 0) << c.Field;
  }
}

TEST(FilterIndexChoice, AConditionWhoseIndexWasDeletedIsEvaluatedRecordByRecord) {
  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor(true);
  for (std::int32_t id = 1; id <= 60; ++id) TPeopleTable::Insert(cursor, id, id % 4, "N" + std::to_string(id));
  TFilter& filter = cursor.AddFilter(nullptr, "(Grp = 2) AND (ID > 10)", {}, nullptr,
                                     {.EstimateCosts = true, .OwnsExpression = true});
  ASSERT_EQ(filter.OptimizeLevel, 2);
  cursor.DeleteIndex("ByGroup");
  cursor.ActivateFilter(&filter);
  EXPECT_EQ(cursor.GetRecordCount(), 12);
  for (const std::int32_t id : IdsInOrder(cursor)) EXPECT_TRUE(id % 4 == 2 && id > 10) << id;
}

// The same for each way a set is built with its condition's index gone:
// the whole AND, its left side narrowed in place while the right side is
// tested record by record, and a comparison alone; the set is built a
// second time after the index is made again.
TEST(FilterIndexChoice, EveryShapeOfConditionWhoseIndexWasDeletedIsEvaluatedRecordByRecord) {
  const struct TCase {
    const char* Text;
    std::function<bool(std::int32_t)> Passes;
  } cases[] = {
      {"(Grp = 2) AND (ID > 10)", [](std::int32_t id) { return id % 4 == 2 && id > 10; }},
      {"(Grp = 2) AND (ID + 0 > 10)", [](std::int32_t id) { return id % 4 == 2 && id > 10; }},
      {"((Grp = 2) AND (ID + 0 > 10)) AND (ID * 1 < 50)",
       [](std::int32_t id) { return id % 4 == 2 && id > 10 && id < 50; }},
      {"Grp = 3", [](std::int32_t id) { return id % 4 == 3; }},
  };
  for (const TCase& c : cases) {
    TPeopleTable t;
    TDataCursor& cursor = t.NewCursor(true);
    for (std::int32_t id = 1; id <= 60; ++id) TPeopleTable::Insert(cursor, id, id % 4, "N" + std::to_string(id));
    std::vector<std::int32_t> expected;
    for (std::int32_t id = 1; id <= 60; ++id)
      if (c.Passes(id)) expected.push_back(id);
    TFilter& filter = cursor.AddFilter(nullptr, c.Text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    ASSERT_NE(filter.OptimizeLevel, 0) << c.Text;
    cursor.DeleteIndex("ByGroup");
    cursor.ActivateFilter(&filter);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size())) << c.Text;
    EXPECT_EQ(IdsInOrder(cursor), expected) << c.Text;
    cursor.DeactivateFilter(&filter);
    cursor.ActivateFilter(&filter);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size())) << c.Text << ", built again";
    EXPECT_EQ(IdsInOrder(cursor), expected) << c.Text << ", built again";
  }
}

// A set built again and again (a prepared statement's filter) finds its
// condition's index anew once an index is deleted: the numbers of those
// after it move down, and the deleted one serves no more.
TEST(FilterIndexChoice, ASetBuiltAgainAfterAnIndexWasDeletedTakesTheIndexThatServesNow) {
  for (const char* deleted : {"ById", "ByGroup", "ByNameDown"}) {
    SCOPED_TRACE(deleted);
    TPeopleTable t;
    TDataCursor& cursor = t.NewCursor(true);
    for (std::int32_t id = 1; id <= 60; ++id) TPeopleTable::Insert(cursor, id, id % 4, "N" + std::to_string(id));
    std::vector<std::int32_t> expected;
    for (std::int32_t id = 2; id <= 60; id += 4) expected.push_back(id);
    TFilter& filter =
        cursor.AddFilter(nullptr, "Grp = 2", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    ASSERT_EQ(filter.OptimizeLevel, 2);
    for (int build = 0; build < 3; ++build) {
      cursor.ActivateFilter(&filter);
      ASSERT_EQ(IdsInOrder(cursor), expected) << "build " << build;
      cursor.DeactivateFilter(&filter);
    }
    cursor.DeleteIndex(deleted);
    for (int build = 0; build < 2; ++build) {
      cursor.ActivateFilter(&filter);
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size())) << "build " << build;
      EXPECT_EQ(IdsInOrder(cursor), expected) << "build " << build;
      cursor.DeactivateFilter(&filter);
    }
  }
}

// ---------------------------------------------------------------------------
// Full-text searches through the index

TEST(FilterTextSearch, TheIndexAnswersAsTheTextsDo) {
  TTwinTables tables(DefaultLocale, 0);
  TDataCursor& cursor = *tables.IndexedCursor;
  const std::vector<std::optional<std::string>> notes = {"storage box", "the tax", std::nullopt,   "boxes of records",
                                                         "the and",     "box",     "Storage TAXES"};
  for (TDataCursor* each : {tables.IndexedCursor, tables.PlainCursor}) {
    for (std::size_t n = 0; n < notes.size(); ++n) {
      TSampleRow row;
      row.Id = static_cast<std::int32_t>(n + 1);
      row.NotesValue = notes[n];
      TImage record = RowImage(*each, row);
      each->AppendRecord(record, {.ComputeHash = true});
    }
    TTwinTables::DeleteId(*each, 6);
  }
  struct TCase {
    const char* Text;
    std::set<std::int32_t> Ids;
    std::uint8_t Level;
  };
  const TCase cases[] = {
      {"TEXTSEARCH('box', Notes) = TRUE", {1}, 2},
      {"TEXTSEARCH('box', Notes) = FALSE", {2, 3, 4, 5, 7}, 1},
      {"TEXTSEARCH('box', Notes) <> TRUE", {2, 3, 4, 5, 7}, 1},
      {"TEXTSEARCH('STORAGE', Notes) = TRUE", {1, 7}, 2},
      {"TEXTSEARCH('storage taxes', Notes) = TRUE", {7}, 2},
      {"TEXTSEARCH('the', Notes) = TRUE", {1, 2, 3, 4, 5, 7}, 2},  // stop words only: every text
      {"TEXTSEARCH('the and', Notes) = FALSE", {}, 1},
      {"TEXTSEARCH('box*', Notes) = TRUE", {1, 4}, 2},
      {"TEXTSEARCH('tax*', Notes) = TRUE", {2, 7}, 2},
      {"TEXTSEARCH('th*', Notes) = TRUE", {2, 5}, 0},  // only stop words begin so
      {"TEXTSEARCH('sto* box*', Notes) = TRUE", {1}, 2},
      // Occurrences are counted in each record's text.
      {"TEXTOCCURS('box*', Notes) > 0", {1, 4}, 0},
      {"TEXTOCCURS('storage box', Notes) = 2", {1}, 0},
      {"TEXTOCCURS('tax* storage', Notes) = 1", {1, 2}, 0},
  };
  for (const TCase& c : cases) {
    const TFilterAnswer answer = Answer(cursor, c.Text, false, true);
    EXPECT_EQ(answer.Ids, c.Ids) << c.Text;
    EXPECT_EQ(answer.Level, c.Level) << c.Text;
    EXPECT_EQ(Answer(*tables.PlainCursor, c.Text, false, true).Ids, c.Ids) << c.Text << " record by record";
  }
}

}  // namespace
}  // namespace brisel
