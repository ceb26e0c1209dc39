// The row builders and the set-operation merge over result tables laid out
// here by hand, one plain column per select item, so that they are tested
// apart from the validation and layout of result columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"

namespace brisel {
namespace {

using testing_support::Field;

class ResultBuildingTest : public testing_support::TDatabaseTest {
 protected:
  // Table name with one Integer column N holding values (0 for NULL).
  void MakeTable(const std::string& name, const std::vector<int>& values) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "N", TDataType::Integer)};
    TDataCursor cursor(Db, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    for (const int value : values) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 4> bytes{};
      StoreInt32(bytes.data(), value);
      if (value != 0) cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(bytes));
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }

  // Table name with a group column G and a String(width) column S ("" for
  // NULL).
  void MakeNames(const std::string& name, const std::vector<std::pair<int, std::string>>& rows, int width = 10) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "G", TDataType::Integer), Field(2, "S", TDataType::String, TSubType::None, width)};
    TDataCursor cursor(Db, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    for (const auto& [group, text] : rows) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 4> bytes{};
      StoreInt32(bytes.data(), group);
      cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(bytes));
      std::vector<std::uint8_t> chars(text.begin(), text.end());
      chars.push_back(0);
      if (!text.empty()) cursor.PutField(2, record, false, false, std::span<const std::uint8_t>(chars));
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }

  // The result of text: each row's visible columns as text ("-" for NULL),
  // in primary-index order.
  std::vector<std::string> Table(const std::string& text, std::int32_t maxRows = -1,
                                 TQueryProgressHandler progress = {}) {
    TQueryStatement statement(Db);
    statement.SetMaxRowCount(maxRows);
    statement.SetQueryProgressHandler(std::move(progress));
    statement.Prepare(text, 1, 1);
    TDataQuery& query = *statement.Query();
    // Whoever listens to the result table must never hear of rows lost
    // (nor be able to stop the statement by refusing to lose them).
    query.Run.ResultCursor->SetDataLostEvent([this](std::int32_t, std::string_view, bool&, bool& continueThis) {
      ++LostReports;
      continueThis = false;
    });
    TDataCursor* cursor = statement.Execute({}, WantPlan, LastPlan);
    EXPECT_NE(cursor, nullptr);
    std::vector<std::string> rows;
    if (cursor == nullptr) return rows;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      std::string row;
      for (const auto& field : query.Select.ResultFields) {
        bool isNull = true;
        std::array<std::uint8_t, 64> value{};
        cursor->GetField(field->ResultFieldNumber, record, isNull, value);
        if (!row.empty()) row += " ";
        if (isNull) {
          row += "-";
          continue;
        }
        switch (field->ResultDataType) {
          case TDataType::Integer: row += std::to_string(LoadInt32(value.data())); break;
          case TDataType::LargeInt: row += std::to_string(LoadInt64(value.data())); break;
          case TDataType::Float: {
            char number[32];
            std::snprintf(number, sizeof number, "%g", LoadDouble(value.data()));
            row += number;
            break;
          }
          case TDataType::String: row += reinterpret_cast<const char*>(value.data()); break;
          case TDataType::Blob: {
            TExpToken node;
            node.FieldNumber = field->ResultFieldNumber;
            cursor->Fields().GetCalcFieldValue(record, node);
            row += node.GetString();
            break;
          }
          default: row += "?"; break;
        }
      }
      rows.push_back(row);
    }
    EXPECT_EQ(statement.RowsAffected, static_cast<std::int32_t>(rows.size())) << text;
    return rows;
  }

  // The values of column 1 (an Integer column, 0 for NULL).
  std::vector<int> Rows(const std::string& text) {
    std::vector<int> rows;
    for (const std::string& row : Table(text)) rows.push_back(row == "-" ? 0 : std::stoi(row));
    return rows;
  }

  std::vector<int> SortedRows(const std::string& text) {
    std::vector<int> rows = Rows(text);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The Integer values of field 1 of every record of a result cursor, read
  // from its start.
  static std::vector<int> FieldOneValues(TDataCursor& cursor) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    std::vector<int> seen;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      bool isNull = true;
      std::array<std::uint8_t, 8> value{};
      cursor.GetField(1, record, isNull, value);
      seen.push_back(LoadInt32(value.data()));
    }
    return seen;
  }

  int ResultCount = 0;
  int LostReports = 0;
  // Creates the table Raw and writes one record per case byte by byte, as
  // a table from elsewhere may hold them: K (field 1) numbered from 1, S
  // and F (fields 2 and 3) the case's null byte Flag and its Text's bytes,
  // and whatever else fill(cursor, record, K, Flag) writes.
  template <class TCases, class TFill>
  void WriteRawRows(TTableDefinition& definition, const TCases& cases, TFill&& fill) {
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Raw");
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    int key = 0;
    for (const auto& c : cases) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 4> bytes{};
      StoreInt32(bytes.data(), ++key);
      cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(bytes));
      for (const std::int32_t fieldNo : {2, 3}) {
        const TFieldDefinition& field = cursor.GetPhysicalFieldDef(fieldNo);
        record[field.Offset] = c.Flag;
        std::copy(c.Text.begin(), c.Text.end(), record.begin() + field.Offset + 1);
      }
      fill(cursor, std::span<std::uint8_t>(record), key, c.Flag);
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }

  bool WantPlan = false;
  std::string LastPlan;
};

// The plan's lines, wrapped lines counted one by one.
std::vector<std::string> PlanLines(const std::string& plan) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = plan.find("\r\n", start);
    lines.push_back(plan.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST_F(ResultBuildingTest, PlainRowsKeepSourceOrderAndMaxRowCount) {
  MakeTable("T", {3, 1, 2, 0, 2});
  EXPECT_EQ(Rows("SELECT N FROM T"), (std::vector<int>{3, 1, 2, 0, 2}));
}

// A result row holds each column as writing its value would leave it,
// whatever the source record's bytes: a text with trailing blanks is
// trimmed (but in a fixed-length field), one that fills its field without
// its terminating zero is cut, an empty text and any value whose null byte
// is clear are NULL, and the bytes after a text's end are zero (DISTINCT
// compares them). The source records are written byte by byte here, as a
// table from elsewhere may hold them.
TEST_F(ResultBuildingTest, ColumnsGoIntoTheResultAsTheirValuesWouldBeWritten) {
  constexpr int Width = 6;
  TTableDefinition definition;
  definition.Fields = {Field(1, "K", TDataType::Integer), Field(2, "S", TDataType::String, TSubType::None, Width),
                       Field(3, "F", TDataType::String, TSubType::FixedChar, Width), Field(4, "N", TDataType::Integer)};
  struct TCase {
    std::string_view Text;  // the stored bytes after the null byte (Width + 1 of them fill the field)
    std::uint8_t Flag;      // the stored null byte of S, F and N
    const char* S;          // the result's S, F and N as Table shows them
    const char* F;
    const char* N;
  };
  using namespace std::string_view_literals;
  const TCase cases[] = {
      {"abc"sv, 1, "abc", "abc", "7"}, {"abc  "sv, 1, "abc", "abc  ", "7"}, {"abcdefg"sv, 1, "abcdef", "abcdef", "7"},
      {"\0zz"sv, 1, "-", "-", "7"},    {"ab\0zz"sv, 1, "ab", "ab", "7"},    {"ab\0yy"sv, 1, "ab", "ab", "7"},
      {"ab"sv, 0, "-", "-", "-"},      {"ab"sv, 2, "ab", "ab", "7"},
  };
  WriteRawRows(definition, cases, [](TDataCursor& cursor, std::span<std::uint8_t> record, int, std::uint8_t flag) {
    const TFieldDefinition& number = cursor.GetPhysicalFieldDef(4);
    record[number.Offset] = flag;
    StoreInt32(record.data() + number.Offset + 1, 7);
  });
  std::vector<std::string> expected;
  for (const TCase& c : cases) expected.push_back(std::string(c.S) + " " + c.F + " " + c.N);
  EXPECT_EQ(Table("SELECT S, F, N FROM Raw"), expected);
  // "ab" followed by other bytes is one row.
  EXPECT_EQ(Table("SELECT DISTINCT S FROM Raw WHERE K IN (5, 6, 8)"), (std::vector<std::string>{"ab"}));
}

// Columns that lie in the result one after another as in the source
// record go over as one run of bytes per row, others one by one: the two
// ways leave each result field the same bytes, whatever the source held
// (a null value's bytes, bytes after a text's end, an unterminated text,
// trailing blanks, a presence byte other than 1).
TEST_F(ResultBuildingTest, ColumnsCopiedAsOneRunHoldTheBytesOfColumnsCopiedOneByOne) {
  constexpr int Width = 6;
  TTableDefinition definition;
  definition.Fields = {Field(1, "K", TDataType::Integer), Field(2, "S", TDataType::String, TSubType::None, Width),
                       Field(3, "F", TDataType::String, TSubType::FixedChar, Width), Field(4, "N", TDataType::Integer),
                       Field(5, "L", TDataType::LargeInt)};
  struct TCase {
    std::string_view Text;  // the stored bytes of S and F after their null byte
    std::uint8_t Flag;      // the stored null byte of S, F, N and L
  };
  using namespace std::string_view_literals;
  const TCase cases[] = {{"abc"sv, 1},    {"abc  "sv, 1}, {"abcdefg"sv, 1}, {"\0zz"sv, 1}, {"ab\0zz"sv, 1},
                         {"ab\0yy"sv, 0}, {"ab"sv, 2},    {""sv, 1},        {" "sv, 1},    {"a b"sv, 0}};
  WriteRawRows(definition, cases, [](TDataCursor& cursor, std::span<std::uint8_t> record, int key, std::uint8_t flag) {
    const TFieldDefinition& number = cursor.GetPhysicalFieldDef(4);
    record[number.Offset] = flag;
    StoreInt32(record.data() + number.Offset + 1, 7 * key);
    const TFieldDefinition& large = cursor.GetPhysicalFieldDef(5);
    record[large.Offset] = flag;
    StoreInt64(record.data() + large.Offset + 1, -5'000'000'000LL * key);
  });
  // Each row's fields by column name: presence byte and value bytes.
  const auto fieldBytes = [this](const std::string& text) {
    std::vector<std::map<std::string, std::vector<std::uint8_t>>> rows;
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    TDataQuery& query = *statement.Query();
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    EXPECT_NE(cursor, nullptr) << text;
    if (cursor == nullptr) return rows;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      auto& row = rows.emplace_back();
      for (const auto& field : query.Select.ResultFields) {
        const TFieldDefinition& def = cursor->GetPhysicalFieldDef(field->ResultFieldNumber);
        const auto from = record.begin() + def.Offset;
        row[field->ResultName].assign(from, from + def.PhysicalSize + 1);
      }
    }
    return rows;
  };
  // S, F, N and L follow each other in both records; in the reversed order
  // no two do.
  const auto run = fieldBytes("SELECT S, F, N, L FROM Raw");
  const auto byColumn = fieldBytes("SELECT L, N, F, S FROM Raw");
  ASSERT_EQ(run.size(), std::size(cases));
  EXPECT_EQ(run, byColumn);
  // What the bytes say, for a few of the rows: trimmed (not in the fixed
  // field), cut, and null with zero bytes.
  const auto text = [](const std::vector<std::uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + 1));
  };
  EXPECT_EQ(text(run[1].at("S")), "abc");
  EXPECT_EQ(text(run[1].at("F")), "abc  ");
  EXPECT_EQ(text(run[2].at("S")), "abcdef");
  EXPECT_EQ(run[5].at("N"), std::vector<std::uint8_t>(5, 0));
  // A text field holds its width and a terminating zero after the null byte.
  EXPECT_EQ(run[5].at("S"), std::vector<std::uint8_t>(Width + 2, 0));
  EXPECT_EQ(run[6].at("L")[0], 1);
}

// A temporary result's rows go in first and their keys after the last
// one: the rows read through the result's index are those, in the order,
// that adding each row with its keys gives (equal keys in the order the
// rows came), and the index finds each row.
TEST_F(ResultBuildingTest, RowsWhoseKeysGoInAtTheEndKeepTheOrderOfEqualKeys) {
  std::vector<std::pair<int, std::string>> source;
  for (int i = 0; i < 300; ++i) source.emplace_back((i * 7) % 11, "r" + std::to_string(1000 - i));
  MakeNames("T", source);
  const auto rowText = [](const std::pair<int, std::string>& row) {
    return std::to_string(row.first) + " " + row.second;
  };
  struct TCase {
    const char* Text;
    bool (*Before)(const std::pair<int, std::string>&, const std::pair<int, std::string>&);
  };
  const TCase cases[] = {
      {"SELECT G, S FROM T", nullptr},
      {"SELECT G, S FROM T ORDER BY G", [](const auto& a, const auto& b) { return a.first < b.first; }},
      {"SELECT G, S FROM T ORDER BY G DESC", [](const auto& a, const auto& b) { return a.first > b.first; }},
      {"SELECT G, S FROM T ORDER BY S", [](const auto& a, const auto& b) { return a.second < b.second; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::pair<int, std::string>> expected = source;
    if (c.Before != nullptr) std::stable_sort(expected.begin(), expected.end(), c.Before);
    std::vector<std::string> rows;
    for (const auto& row : expected) rows.push_back(rowText(row));
    EXPECT_EQ(Table(c.Text), rows);
  }

  TQueryStatement statement(Db);
  statement.Prepare("SELECT G, S FROM T ORDER BY S", 1, 1);
  std::string plan;
  TDataCursor* cursor = statement.Execute({}, false, plan);
  ASSERT_NE(cursor, nullptr);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
  std::vector<std::uint8_t> probe(record.size(), 0);
  for (const auto& [group, text] : source) {
    cursor->InitRecordDefaults(probe);
    std::vector<std::uint8_t> chars(text.begin(), text.end());
    chars.push_back(0);
    cursor->PutField(2, probe, false, false, std::span<const std::uint8_t>(chars));
    ASSERT_TRUE(cursor->FindKey(false, probe.data(), record, 1, false, 0)) << text;
    bool isNull = true;
    std::array<std::uint8_t, 8> value{};
    cursor->GetField(1, record, isNull, value);
    EXPECT_EQ(LoadInt32(value.data()), group) << text;
  }
}

// The index a temporary result gets after its last row, for results of one
// row, two, and many pages of keys in several levels: sound (every page's
// keys, links and counts), its rows the same read forwards and backwards,
// whether the rows came in its order or had to be sorted.
TEST_F(ResultBuildingTest, TheIndexBuiltAfterTheLastRowIsSoundAtEverySize) {
  for (const int count : {1, 2, 4000}) {
    SCOPED_TRACE(std::to_string(count) + " rows");
    std::vector<std::pair<int, std::string>> source;
    for (int i = 0; i < count; ++i) source.emplace_back((i * 7) % 11, "r" + std::to_string(100000 - i));
    const std::string table = "Sized" + std::to_string(count);
    MakeNames(table, source);
    for (const bool ordered : {false, true}) {
      const std::string text = "SELECT G, S FROM " + table + (ordered ? " ORDER BY G DESC" : "");
      SCOPED_TRACE(text);
      std::vector<std::pair<int, std::string>> expected = source;
      if (ordered)
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
      TQueryStatement statement(Db);
      statement.Prepare(text, 1, 1);
      std::string plan;
      TDataCursor* cursor = statement.Execute({}, false, plan);
      ASSERT_NE(cursor, nullptr);
      EXPECT_TRUE(cursor->BTree().VerifyIndexPage(cursor->BTree().GetRootPage(), nullptr, count));
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
      const auto rowOf = [&] {
        bool isNull = true;
        std::array<std::uint8_t, 16> value{};
        cursor->GetField(1, record, isNull, value);
        const int group = LoadInt32(value.data());
        value.fill(0);
        cursor->GetField(2, record, isNull, value);
        return std::pair<int, std::string>(group, reinterpret_cast<const char*>(value.data()));
      };
      std::vector<std::pair<int, std::string>> forwards;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record) == 0) forwards.push_back(rowOf());
      EXPECT_TRUE(forwards == expected);
      std::vector<std::pair<int, std::string>> backwards;
      cursor->SetToEnd();
      while (cursor->GetPriorRecord(record) == 0) backwards.push_back(rowOf());
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_TRUE(backwards == expected);
    }
  }
}

// Keys wide enough that a few thousand rows' fill more than one batch: a
// result just under it takes the keys built as its rows were stored, one
// just over it reads its rows back for their keys, batch by batch. Both
// give the rows in key order, equal keys in the order they came, and a
// sound index.
TEST_F(ResultBuildingTest, ResultsUnderAndOverOneBatchOfWideKeys) {
  constexpr int Width = 500;
  for (const int count : {4000, 10000}) {
    SCOPED_TRACE(std::to_string(count) + " rows");
    std::vector<std::pair<int, std::string>> source;
    for (int i = 0; i < count; ++i) source.emplace_back(i, "s" + std::to_string((i * 37) % 700));
    const std::string table = "Wide" + std::to_string(count);
    MakeNames(table, source, Width);
    for (const bool descending : {false, true}) {
      const std::string text = "SELECT G, S FROM " + table + " ORDER BY S" + (descending ? " DESC" : "");
      SCOPED_TRACE(text);
      std::vector<std::pair<int, std::string>> expected = source;
      std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
        return descending ? a.second > b.second : a.second < b.second;
      });
      TQueryStatement statement(Db);
      statement.Prepare(text, 1, 1);
      std::string plan;
      TDataCursor* cursor = statement.Execute({}, false, plan);
      ASSERT_NE(cursor, nullptr);
      ASSERT_GT(cursor->Keys().KeySize(), Width);
      EXPECT_TRUE(cursor->BTree().VerifyIndexPage(cursor->BTree().GetRootPage(), nullptr, count));
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
      std::vector<std::pair<int, std::string>> rows;
      std::vector<std::uint8_t> value(Width + 1, 0);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record) == 0) {
        bool isNull = true;
        cursor->GetField(1, record, isNull, value);
        const int group = LoadInt32(value.data());
        std::fill(value.begin(), value.end(), std::uint8_t{0});
        cursor->GetField(2, record, isNull, value);
        rows.emplace_back(group, reinterpret_cast<const char*>(value.data()));
      }
      EXPECT_TRUE(rows == expected);
    }
  }
}

// A row whose key the result's index cannot store (a BCD value with more
// digits than a BCD holds) fails the fill with the index's error, and the
// next statement's result over the other rows is whole.
TEST_F(ResultBuildingTest, ARowWhoseKeyCannotBeStoredFailsTheFill) {
  TTableDefinition definition;
  definition.Fields = {Field(1, "N", TDataType::Integer), Field(2, "Amount", TDataType::Bcd, TSubType::None, 0, 2)};
  {
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Amounts");
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    for (int n = 1; n <= 50; ++n) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 4> number{};
      StoreInt32(number.data(), n);
      cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(number));
      std::array<std::uint8_t, BcdRecordSize> amount{};
      if (n == 30) {
        amount[0] = 99;  // more digits than a BCD holds
      } else {
        EXPECT_TRUE(CurrencyToBcdBytes(Currency{(50 - n) * 10000}, amount, 2));
      }
      cursor.PutField(2, record, false, false, std::span<const std::uint8_t>(amount));
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }
  try {
    Table("SELECT N, Amount FROM Amounts ORDER BY Amount");
    ADD_FAILURE() << "a key that cannot be stored was stored";
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, BRISEL_SEARCHCOLREQD);
  }
  std::vector<std::string> expected;
  for (int n = 50; n >= 31; --n) expected.push_back(std::to_string(n) + " ?");
  EXPECT_EQ(Table("SELECT N, Amount FROM Amounts WHERE N > 30 ORDER BY Amount"), expected);
}

TEST_F(ResultBuildingTest, DistinctRowsStandOnce) {
  MakeTable("T", {3, 1, 3, 0, 1, 0});
  EXPECT_EQ(SortedRows("SELECT DISTINCT N FROM T"), (std::vector<int>{0, 1, 3}));
}

TEST_F(ResultBuildingTest, SetOperationsOverOperandsWithEqualRows) {
  MakeTable("A", {1, 1, 2, 2, 3, 4});
  MakeTable("B", {2, 3, 3, 5});
  MakeTable("C", {1, 2});
  struct TCase {
    const char* Text;
    std::vector<int> Rows;
  };
  const TCase cases[] = {
      {"SELECT N FROM A UNION SELECT N FROM B", {1, 2, 3, 4, 5}},
      {"SELECT N FROM A UNION ALL SELECT N FROM B", {1, 1, 2, 2, 2, 3, 3, 3, 4, 5}},
      {"SELECT N FROM A UNION ALL SELECT N FROM B UNION ALL SELECT N FROM C", {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 5}},
      // Without ALL the operations give sets, also when the first operand
      // holds equal rows.
      {"SELECT N FROM A EXCEPT SELECT N FROM B", {1, 4}},
      {"SELECT N FROM A INTERSECT SELECT N FROM B", {2, 3}},
      {"SELECT N FROM B INTERSECT SELECT N FROM A", {2, 3}},
      {"SELECT N FROM A INTERSECT SELECT N FROM B INTERSECT SELECT N FROM C", {2}},
      // With ALL each operand row cancels or matches one row.
      {"SELECT N FROM A EXCEPT ALL SELECT N FROM B", {1, 1, 2, 4}},
      {"SELECT N FROM A INTERSECT ALL SELECT N FROM B", {2, 3}},
      {"SELECT N FROM B INTERSECT ALL SELECT N FROM A", {2, 3}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SortedRows(c.Text), c.Rows) << c.Text;
    EXPECT_EQ(LostReports, 0) << c.Text;
    LostReports = 0;
  }
}

// m equal rows against n equal rows: INTERSECT ALL keeps min(m, n) of
// them and EXCEPT ALL max(m - n, 0), however many equal rows the index
// that finds them holds side by side; a row of another value keeps its own
// count. Texts that differ only in letter case are different rows.
TEST_F(ResultBuildingTest, IntersectAllAndExceptAllKeepTheCountsOfEqualRows) {
  const std::pair<int, int> counts[] = {{1, 1}, {2, 1}, {1, 2},   {2, 2},  {3, 3}, {4, 4},
                                        {3, 5}, {5, 3}, {10, 10}, {10, 4}, {0, 3}, {3, 0}};
  int table = 0;
  for (const auto& [m, n] : counts) {
    const std::string left = "L" + std::to_string(++table);
    const std::string right = "R" + std::to_string(table);
    // The equal rows (7) come between rows of other values.
    std::vector<int> leftValues = {1, 9, 9};
    leftValues.insert(leftValues.begin() + 1, static_cast<std::size_t>(m), 7);
    std::vector<int> rightValues = {9, 5};
    rightValues.insert(rightValues.begin() + 1, static_cast<std::size_t>(n), 7);
    MakeTable(left, leftValues);
    MakeTable(right, rightValues);
    std::vector<int> both(static_cast<std::size_t>(std::min(m, n)), 7);
    both.push_back(9);
    std::vector<int> leftOnly = {1};
    leftOnly.insert(leftOnly.end(), static_cast<std::size_t>(std::max(m - n, 0)), 7);
    leftOnly.push_back(9);
    const auto text = [&](const char* operation) {
      return "SELECT N FROM " + left + " " + operation + " SELECT N FROM " + right;
    };
    EXPECT_EQ(SortedRows(text("INTERSECT ALL")), both) << m << " against " << n;
    EXPECT_EQ(SortedRows(text("EXCEPT ALL")), leftOnly) << m << " against " << n;
  }
  MakeNames("Texts", {{1, "Ab"}, {1, "AB"}, {1, "AB"}, {1, "x"}});
  std::vector<std::string> rows = Table("SELECT S FROM Texts INTERSECT ALL SELECT S FROM Texts");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"AB", "AB", "Ab", "x"}));
  EXPECT_EQ(Table("SELECT S FROM Texts EXCEPT ALL SELECT S FROM Texts"), std::vector<std::string>{});
  EXPECT_EQ(LostReports, 0);
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

TEST_F(ResultBuildingTest, AggregatesWithoutGroupByGiveOneRow) {
  MakeTable("T", {4, 0, 2, 6});
  MakeTable("Empty", {});
  MakeTable("Nulls", {0, 0});
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT COUNT(*), COUNT(N), SUM(N), MIN(N), MAX(N) FROM T", {"4 3 12 2 6"}},
      {"SELECT AVG(N), STDDEV(N) FROM T", {"4 2"}},
      {"SELECT COUNT(*), COUNT(N), SUM(N), MIN(N), AVG(N), STDDEV(N) FROM Empty", {"0 0 - - - -"}},
      {"SELECT COUNT(*), COUNT(N), SUM(N), MAX(N), AVG(N), STDDEV(N) FROM Nulls", {"2 0 - - - -"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Table(c.Text), c.Rows) << c.Text;
}

TEST_F(ResultBuildingTest, StdDevOfEqualValuesIsZero) {
  MakeTable("T", {7, 7, 7, 7, 7});
  EXPECT_EQ(Table("SELECT STDDEV(N), COUNT(*) FROM T"), (std::vector<std::string>{"0 5"}));
}

TEST_F(ResultBuildingTest, GroupedRowsFollowTheGroupsWithTheirAggregates) {
  MakeTable("T", {3, 1, 3, 0, 1, 3});
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT N, COUNT(*), SUM(N) FROM T GROUP BY N", {"- 1 -", "1 2 2", "3 3 9"}},
      {"SELECT N, RUNSUM(N) FROM T GROUP BY N", {"- -", "1 2", "3 11"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Table(c.Text), c.Rows) << c.Text;
}

TEST_F(ResultBuildingTest, TopKeepsTheFirstRowsOfTheOrdering) {
  MakeTable("T", {5, 9, 1, 7, 3, 8, 2, 1});
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT N FROM T ORDER BY N TOP 3", {"1", "1", "2"}},
      {"SELECT N FROM T ORDER BY N DESC TOP 3", {"9", "8", "7"}},
      {"SELECT DISTINCT N FROM T ORDER BY N TOP 2", {"1", "2"}},
      {"SELECT N FROM T TOP 3", {"5", "9", "1"}},
      {"SELECT N, COUNT(*) FROM T GROUP BY N TOP 2", {"1 2", "2 1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Table(c.Text), c.Rows) << c.Text;
}

TEST_F(ResultBuildingTest, ListJoinsTheValuesOfAGroup) {
  MakeNames("T", {{1, "a"}, {2, "x"}, {1, "b"}, {1, ""}, {1, "c"}, {3, ""}});
  EXPECT_EQ(Table("SELECT G, LIST(S) FROM T GROUP BY G"), (std::vector<std::string>{"1 a,b,c", "2 x", "3 -"}));
  EXPECT_EQ(Table("SELECT LIST(S, '; ') FROM T"), (std::vector<std::string>{"a; x; b; c"}));
  EXPECT_EQ(Table("SELECT G, MIN(S), MAX(S) FROM T GROUP BY G"), (std::vector<std::string>{"1 a c", "2 x x", "3 - -"}));
}

TEST_F(ResultBuildingTest, ProgressComesInStepsAndMayStopTheRows) {
  std::vector<int> values(200);
  for (int i = 0; i < 200; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  MakeTable("T", values);
  Session.SetProgressSteps(4);  // every 25 percent
  std::vector<std::int32_t> heard;
  EXPECT_EQ(Table("SELECT N FROM T", -1, [&](std::int32_t percent, bool&) { heard.push_back(percent); }).size(), 200u);
  EXPECT_EQ(heard, (std::vector<std::int32_t>{25, 50, 75, 100}));

  heard.clear();
  const std::vector<std::string> rows = Table("SELECT N FROM T", -1, [&](std::int32_t percent, bool& stop) {
    heard.push_back(percent);
    stop = percent >= 50;
  });
  EXPECT_EQ(heard, (std::vector<std::int32_t>{25, 50}));
  // 50 percent is reported on reaching row 101, which is still stored.
  EXPECT_EQ(rows.size(), 101u);
}

// A temporary result is filled without before-images of its changes: a
// fill that fails part way leaves no rows behind, and the next run of the
// statement finds every row once.
TEST_F(ResultBuildingTest, AFillThatFailsLeavesNoRowsAndTheNextRunHasEveryRowOnce) {
  std::vector<int> values(200);
  for (int i = 0; i < 200; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  MakeTable("T", values);
  Session.SetProgressSteps(4);
  for (const char* text : {"SELECT N FROM T", "SELECT N FROM T ORDER BY N DESC", "SELECT N, N * 2 FROM T WHERE N > 10",
                           "SELECT DISTINCT N FROM T", "SELECT N, COUNT(*) FROM T GROUP BY N"}) {
    SCOPED_TRACE(text);
    TQueryStatement statement(Db);
    bool fail = true;
    statement.SetQueryProgressHandler([&](std::int32_t percent, bool&) {
      if (fail && percent >= 50) throw std::runtime_error("the fill is stopped by a failure");
    });
    statement.Prepare(text, 1, 1);
    std::string plan;
    EXPECT_THROW(statement.Execute({}, false, plan), std::runtime_error);
    EXPECT_EQ(statement.Query()->Run.ResultCursor->GetRecordCount(), 0);
    fail = false;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    std::vector<int> seen = FieldOneValues(*cursor);
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected;
    for (int n = std::string_view(text).find("N > 10") != std::string_view::npos ? 11 : 1; n <= 200; ++n)
      expected.push_back(n);
    EXPECT_EQ(seen, expected);
  }
}

// One prepared statement run again and again, with a parameter that makes
// its result far smaller or far larger than the result table's buffers hold
// (the first run larger, so that later runs take buffers an earlier result
// filled, and the result, having outgrown its cache, keeps its rows in
// memory from its next fill on): every run holds exactly its own rows,
// whether the run before was read to its end or left where the reader
// stood.
TEST_F(ResultBuildingTest, ARunAgainOfAPreparedStatementHoldsOnlyItsOwnRowsAtAnySize) {
  std::vector<int> values(3000);
  for (int i = 0; i < 3000; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  MakeTable("T", values);
  for (const char* text : {"SELECT N FROM T WHERE N <= ?", "SELECT DISTINCT N FROM T WHERE N <= ?",
                           "SELECT N, COUNT(*) FROM T WHERE N <= ? GROUP BY N"}) {
    SCOPED_TRACE(text);
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    TFieldDefinition desc;
    desc.DataType = TDataType::Integer;
    desc.PhysicalSize = 4;
    std::vector<std::uint8_t> data(5, 0);
    data[0] = 1;
    bool readToTheEnd = false;
    bool firstRun = true;
    for (const int top : {3000, 7, 2500, 0, 1200, 3000}) {
      SCOPED_TRACE(top);
      StoreInt32(data.data() + 1, top);
      std::string plan;
      TDataCursor* cursor = statement.Execute({std::span(&desc, 1), data}, false, plan);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->GetRecordCount(), top);
      if (top == 3000) {
        if (firstRun)
          EXPECT_LT(cursor->Table()->DataFile().BufferLimit(), top) << "more rows than buffers";
        else
          EXPECT_GE(cursor->Table()->DataFile().BufferLimit(), top) << "filled again, the rows stay in memory";
      }
      firstRun = false;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
      std::vector<int> seen;
      cursor->SetToBegin();
      // Every other run the reader stops halfway and the next run starts
      // from there.
      readToTheEnd = !readToTheEnd;
      const int stopAt = readToTheEnd ? top : top / 2;
      while (static_cast<int>(seen.size()) < stopAt && cursor->GetNextRecord(record) == 0) {
        bool isNull = true;
        std::array<std::uint8_t, 8> value{};
        cursor->GetField(1, record, isNull, value);
        seen.push_back(LoadInt32(value.data()));
      }
      std::vector<int> expected;
      for (int n = 1; n <= stopAt; ++n) expected.push_back(n);
      EXPECT_EQ(seen, expected);
      cursor->SetIndexNumber(TDataCursor::RecordOrder);
      EXPECT_EQ(cursor->GetRecordCount(), top) << "the records in file order";
      cursor->SetIndexNumber(0);
    }
  }
}

// A private result keeps its rows in memory within its budget: filled and
// read back, its data file is neither written nor read. A result past the
// budget spills as any table does and reads back the same rows. The budget
// counts the index cache's bytes and each record with its buffer object.
// Without one given here, a result has a table's own cache at its first
// fill and, having outgrown it, the engine's budget from its next fill on.
TEST_F(ResultBuildingTest, AResultWithinItsBudgetIsNeverWrittenOutAndALargerOneSpills) {
  std::vector<int> values(3000);
  for (int i = 0; i < 3000; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  MakeTable("T", values);
  constexpr std::int64_t EngineBudget = -1;
  struct TCase {
    std::int64_t Budget;
    int Rows;
    int Runs;
    // Whether the last run's fill wrote records out and read them back.
    bool Spills;
  };
  const TCase cases[] = {
      {EngineBudget, 3000, 1, true},
      {EngineBudget, 3000, 3, false},
      {EngineBudget, 100, 2, false},
      {256 << 10, 1000, 1, false},
      {256 << 10, 3000, 1, true},
      {64 << 10, 1000, 1, true},  // the index cache takes it all: a table's own cache
      {0, 3000, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.Budget << ", " << c.Rows << " rows, " << c.Runs << " runs");
    TQueryStatement statement(Db);
    statement.Prepare("SELECT N FROM T WHERE N <= " + std::to_string(c.Rows), 1, 1);
    TDataTable& result = *statement.Query()->Run.ResultCursor->Table();
    if (c.Budget != EngineBudget) result.KeepResultCached(c.Budget);
    for (int run = 1; run <= c.Runs; ++run) {
      SCOPED_TRACE(run);
      const TBufferCacheStats before = result.DataFile().Stats();
      std::string plan;
      TDataCursor* cursor = statement.Execute({}, false, plan);
      ASSERT_NE(cursor, nullptr);
      const std::vector<int> seen = FieldOneValues(*cursor);
      std::vector<int> expected(static_cast<std::size_t>(c.Rows));
      for (int n = 1; n <= c.Rows; ++n) expected[static_cast<std::size_t>(n - 1)] = n;
      EXPECT_EQ(seen, expected);
      if (run < c.Runs) continue;
      const TBufferCacheStats& after = result.DataFile().Stats();
      EXPECT_EQ(after.BlocksWritten > before.BlocksWritten, c.Spills);
      EXPECT_EQ(after.BlocksRead > before.BlocksRead, c.Spills);
    }
  }
}

// A result read through a primary index larger than an index cache's own
// limit keeps those pages in memory too, within its budget: filled again and
// read back, neither its data file nor its index file is written or read,
// and the rows come in the index's order.
TEST_F(ResultBuildingTest, AResultWithinItsBudgetKeepsTheIndexPagesItOutgrewInMemory) {
  constexpr int Rows = 3000;
  std::vector<std::pair<int, std::string>> rows;
  std::vector<std::string> names;
  for (int i = 0; i < Rows; ++i) {
    // Long keys that share little: the index takes many pages.
    std::string name;
    for (std::uint32_t k = 1; name.size() < 48; ++k)
      name += std::to_string((static_cast<std::uint32_t>(i) * 2654435761u + k * 40503u) % 1000000007u);
    rows.emplace_back(i, name);
    names.push_back(name);
  }
  MakeNames("Names", rows, 64);
  std::sort(names.begin(), names.end());
  TQueryStatement statement(Db);
  statement.Prepare("SELECT S FROM Names ORDER BY S", 1, 1);
  TDataTable& result = *statement.Query()->Run.ResultCursor->Table();
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const TBufferCacheStats data = result.DataFile().Stats();
    const TBufferCacheStats index = result.IndexFile().Stats();
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    std::vector<std::string> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      bool isNull = true;
      std::array<std::uint8_t, 65> value{};
      cursor->GetField(1, record, isNull, value);
      seen.emplace_back(reinterpret_cast<const char*>(value.data()));
    }
    EXPECT_EQ(seen, names);
    if (run == 1) {
      EXPECT_GT(result.IndexFile().GetBlockCount(), result.IndexFile().GetMaxBufferCount())
          << "more index pages than the index cache's own limit";
      continue;
    }
    if (run < 3) continue;
    EXPECT_EQ(result.DataFile().Stats().BlocksWritten, data.BlocksWritten);
    EXPECT_EQ(result.DataFile().Stats().BlocksRead, data.BlocksRead);
    EXPECT_EQ(result.IndexFile().Stats().BlocksWritten, index.BlocksWritten);
    EXPECT_EQ(result.IndexFile().Stats().BlocksRead, index.BlocksRead);
  }
}

// A saved result is a table like any other: its rows carry their digests,
// so that it verifies.
TEST_F(ResultBuildingTest, ASavedResultVerifies) {
  MakeTable("T", {3, 1, 2, 0, 2});
  for (const char* text : {"SELECT N FROM T", "SELECT N, COUNT(*) FROM T GROUP BY N", "SELECT N * 3 FROM T"}) {
    SCOPED_TRACE(text);
    {
      TQueryStatement statement(Db);
      statement.Prepare(text, 1, 1);
      std::string plan;
      ASSERT_NE(statement.Execute({}, false, plan), nullptr);
      statement.SaveResult("Saved", Db.GetPath(), false);
    }
    TDataCursor saved(Db, false);
    saved.SetTableName("Saved");
    saved.SetExclusive(true);
    std::string findings;
    saved.SetLogEvent([&](std::string_view line) { findings += std::string(line) + "\n"; });
    EXPECT_TRUE(saved.RepairTable({.VerifyOnly = true})) << findings;
  }
}

TEST_F(ResultBuildingTest, PlanOfACannedResultTellsHowItIsBuilt) {
  MakeTable("T", {3, 1, 2});
  MakeTable("U", {2});
  WantPlan = true;
  Table("SELECT N FROM T UNION SELECT N FROM U ORDER BY N DESC");
  const std::string dashes(80, '-');
  const std::vector<std::string> expected = {
      std::string(80, '='),
      "SQL statement (Executed with 4.29 Build 2)",
      std::string(80, '='),
      "",
      "SELECT N FROM T UNION SELECT N FROM U ORDER BY N DESC",
      "",
      dashes,
      "UNION query",
      dashes,
      "",
      "SELECT N FROM U",
      "",
      "Tables Involved",
      "---------------",
      "",
      "U (U) table opened shared, has 1 rows",
      "",
      "Result Set Generation",
      "---------------------",
      "",
      "Result set will be live",
      "",
      "Result set will consist of one or more rows",
      "",
      "Result set will be ordered by the primary index for the table U",
      "",
      dashes,
      "",
      "Tables Involved",
      "---------------",
      "",
      "T (T) table opened shared, has 3 rows",
      "",
      "Result Set Generation",
      "---------------------",
      "",
      "Result set will be canned",
      "",
      "Result set will consist of one or more rows",
      "",
      "Result set will be ordered by the following column(s) using a case-sensitive ",
      "temporary index:",
      "",
      "N DESC",
      "",
      "Result set will be merged with another result set by the UNION, INTERSECT, or ",
      "EXCEPT operations, and any distinct merging will use a temporary index",
      "",
      std::string(80, '='),
  };
  std::vector<std::string> lines = PlanLines(LastPlan);
  ASSERT_EQ(lines.size(), expected.size() + 2) << LastPlan;
  EXPECT_EQ(lines[expected.size()].rfind(">>>>> 3 rows affected in ", 0), 0u);
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);

  Table("SELECT N, COUNT(*) FROM T GROUP BY N");
  const std::string grouped = LastPlan;
  EXPECT_NE(grouped.find("Result set will consist of one or more grouped rows\r\n\r\nResult set will be grouped by the "
                         "following column(s) using a temporary index:\r\n\r\nN\r\n\r\nResult set will be ordered by "
                         "the temporary index created for the grouping\r\n"),
            std::string::npos)
      << grouped;
  Table("SELECT COUNT(*) FROM T");
  EXPECT_NE(LastPlan.find("Result set will consist of one grouped row\r\n"), std::string::npos) << LastPlan;
  Table("SELECT DISTINCT N FROM T");
  EXPECT_NE(LastPlan.find("Result set will consist of one or more distinct rows\r\n\r\nDuplicate result set rows will "
                          "be removed using a temporary index on all of the"),
            std::string::npos)
      << LastPlan;
}

TEST_F(ResultBuildingTest, MaxRowCountLimitsTheSourceRowsRead) {
  MakeTable("T", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3});
  EXPECT_EQ(Table("SELECT N FROM T", 3).size(), 3u);
  EXPECT_EQ(Table("SELECT DISTINCT N FROM T", 10), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Table("SELECT COUNT(N) FROM T", 4), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace brisel
