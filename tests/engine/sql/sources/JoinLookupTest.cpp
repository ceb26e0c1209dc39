// Joins whose joined rows come from an index lookup per driving row, and IN
// sub-selects answered from the set of the sub-select's values: the rows,
// their order and NULL handling are those of a filter on the joined (or
// result) table, whatever the case rules of the index, duplicate keys, a
// driving value of another type, or a joined table whose record order is not
// the order of its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using testing_support::Field;
using testing_support::Index;
using TRows = std::vector<std::string>;

struct TRow {
  int ID;
  std::optional<int> K;
  std::optional<std::string> Name;
  std::optional<double> Ratio;
  std::optional<int> Code;
};

// Box drives: ID, K, Name String(10), Ratio Float, Code SmallInt, no index
// but the primary. Item is joined: the same fields, non-unique indexes on K
// (ByK), on Name both case-sensitive (ByName) and case-insensitive
// (ByNameNoCase), and on Ratio (ByRatio). Item's first record is deleted
// and a record appended after it, which takes its place: Item's record
// order (15, 11, 12, 13, 14, 16) is then not the order in which its K = 2
// keys were added (13 before 15).
class JoinLookupTest : public testing_support::TDatabaseTest {
 protected:
  void SetUp() override {
    Make("Box", false,
         {{1, 1, "Red", 1.0, 1},
          {2, 2, "red", 2.5, 2},
          {3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          {4, 4, "Blue", 4.0, 4},
          {5, 2, "RED", 2.0, 9},
          {6, 7, "Grey", 7.0, 7}});
    Make("Item", true,
         {{10, 2, "Red", 2.0, 2},
          {11, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          {12, 1, "red", 1.0, 1},
          {13, 2, "Blue", 2.0, 2},
          {14, 4, "RED", 4.0, 4}},
         {{15, 2, "Red", 2.0, 2}, {16, 9, "Pink", 9.0, 9}});
  }

  // Creates table name with rows; with later rows, the first record is
  // then deleted and the later rows appended.
  void Make(const std::string& name, bool indexed, const std::vector<TRow>& rows, const std::vector<TRow>& later = {}) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "K", TDataType::Integer),
                         Field(3, "Name", TDataType::String, TSubType::None, 10), Field(4, "Ratio", TDataType::Float),
                         Field(5, "Code", TDataType::SmallInt)};
    if (indexed) {
      definition.Indexes[1] = Index("ByK", {2}, false);
      definition.Indexes[2] = Index("ByName", {3}, false);
      definition.Indexes[3] = Index("ByNameNoCase", {3}, false);
      definition.Indexes[3].CaseInsensitive = true;
      definition.Indexes[4] = Index("ByRatio", {4}, false);
      definition.SecondaryIndexCount = 4;
    }
    TDataCursor cursor(Db, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    for (const TRow& row : rows) Append(cursor, row);
    if (later.empty()) return;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    cursor.DeleteRecord(record, false);
    for (const TRow& row : later) Append(cursor, row);
  }

  static void Append(TDataCursor& cursor, const TRow& row) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.InitRecordDefaults(record);
    const auto put = [&](std::int32_t fieldNo, std::span<const std::uint8_t> bytes) {
      cursor.PutField(fieldNo, record, false, false, bytes);
    };
    std::array<std::uint8_t, 8> bytes{};
    StoreInt32(bytes.data(), row.ID);
    put(1, bytes);
    if (row.K) {
      StoreInt32(bytes.data(), *row.K);
      put(2, bytes);
    }
    if (row.Name) {
      std::vector<std::uint8_t> text(row.Name->begin(), row.Name->end());
      text.push_back(0);
      put(3, text);
    }
    if (row.Ratio) {
      StoreDouble(bytes.data(), *row.Ratio);
      put(4, bytes);
    }
    if (row.Code) {
      bytes.fill(0);
      StoreInt16(bytes.data(), static_cast<std::int16_t>(*row.Code));
      put(5, bytes);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
  }

  // The rows of text's result in the result's order, each as its columns'
  // integer values ("-" for NULL) separated by spaces; the statement runs
  // twice, so that a second run starts from what the first one left.
  TRows Rows(const std::string& text) {
    SCOPED_TRACE(text);
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    TRows rows;
    for (int run = 0; run < 2; ++run) {
      const TRows runRows = RunRows(statement);
      if (run == 0) {
        rows = runRows;
      } else {
        EXPECT_EQ(runRows, rows) << text << " (run again)";
      }
    }
    return rows;
  }

  // The rows of one run of a prepared statement, as Rows gives them.
  static TRows RunRows(TQueryStatement& statement) {
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    TRows rows;
    if (cursor == nullptr) {
      ADD_FAILURE() << "no result";
      return rows;
    }
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) rows.push_back(RowText(*cursor, record));
    return rows;
  }

  static std::string RowText(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::string row;
    for (std::int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      const TFieldDefinition& field = cursor.GetFieldDef(i);
      if (field.HiddenColumn) continue;
      TExpToken node;
      node.FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
      cursor.Fields().GetCalcFieldValue(record, node);
      if (!row.empty()) row += " ";
      row += node.IsNull ? "-" : std::to_string(ReadIntegerValue(field.DataType, node.ValueBytes()));
    }
    return row;
  }

  struct TCase {
    const char* Text;
    TRows Rows;
  };

  void ExpectRows(std::span<const TCase> cases) {
    for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text), c.Rows) << c.Text;
  }

  // Prepares texts and runs each once; another process then runs changes
  // on the folder, and each prepared statement runs again: the rows of
  // the second runs, each checked against a statement prepared afresh.
  std::vector<TRows> RowsAfterAnotherProcessRan(std::span<const std::string> texts,
                                                std::initializer_list<const char*> changes) {
    std::vector<std::unique_ptr<TQueryStatement>> statements;
    for (const std::string& text : texts) {
      statements.push_back(std::make_unique<TQueryStatement>(Db));
      statements.back()->Prepare(text, 1, 1);
      RunRows(*statements.back());
    }
    const std::string folder = Folder.Path;
    EXPECT_EQ(testing_support::InChildProcess([&] {
                TDataDirectory& other = testing_support::DirectoryOfNewProcess(folder);
                for (const char* text : changes) {
                  TQueryStatement statement(other);
                  statement.Prepare(text, 1, 1);
                  std::string plan;
                  statement.Execute({}, false, plan);
                }
              }),
              0);
    std::vector<TRows> runs;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      runs.push_back(RunRows(*statements[i]));
      TQueryStatement fresh(Db);
      fresh.Prepare(texts[i], 1, 1);
      EXPECT_EQ(runs.back(), RunRows(fresh)) << texts[i];
    }
    return runs;
  }
};

TEST_F(JoinLookupTest, EqualityJoinsOnAnIndexedColumn) {
  const TCase cases[] = {
      // Duplicate keys come in the joined table's record order; the NULL
      // keys meet as the filter compares them.
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON i.K = b.K",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b, Item i WHERE b.K = i.K",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 15", "5 13"}},
      // A driving row without a match keeps a row of NULLs.
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 15", "5 13", "6 -"}},
      // A driving condition of its own besides the key.
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K AND b.ID > 2",
       {"1 -", "2 -", "3 11", "4 14", "5 15", "5 13", "6 -"}},
      // An expression of the driving row as the key.
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON i.K = b.ID - 3", {"4 12", "5 15", "5 13"}},
      // A NULL test of a joined column that no index serves, tested on
      // each joined row.
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K AND i.Code IS NULL",
       {"1 -", "2 -", "3 11", "4 -", "5 -", "6 -"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K AND i.Code IS NOT NULL",
       {"1 12", "2 15", "2 13", "3 -", "4 14", "5 15", "5 13", "6 -"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K AND i.Code IS NOT NULL AND "
       "i.ID > 13",
       {"1 -", "2 15", "3 -", "4 14", "5 15", "6 -"}},
  };
  ExpectRows(cases);
}

TEST_F(JoinLookupTest, CaseRulesOfTheIndex) {
  const TCase cases[] = {
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.Name = i.Name", {"1 15", "2 12", "3 11", "4 13", "5 14"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.Name = i.Name",
       {"1 15", "2 12", "3 11", "4 13", "5 14", "6 -"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON UPPER(b.Name) = UPPER(i.Name)",
       {"1 15", "1 12", "1 14", "2 15", "2 12", "2 14", "3 11", "4 13", "5 15", "5 12", "5 14"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON LOWER(i.Name) = LOWER(b.Name)",
       {"1 15", "1 12", "1 14", "2 15", "2 12", "2 14", "3 11", "4 13", "5 15", "5 12", "5 14", "6 -"}},
  };
  ExpectRows(cases);
}

TEST_F(JoinLookupTest, DrivingValuesOfAnotherType) {
  const TCase cases[] = {
      // SmallInt against Integer, and Integer against Float.
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.Code = i.K",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 16"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.Ratio",
       {"1 12", "2 15", "2 13", "3 11", "4 14", "5 15", "5 13"}},
  };
  ExpectRows(cases);
}

TEST_F(JoinLookupTest, JoinsOfThreeTables) {
  const TCase cases[] = {
      {"SELECT b.ID, i.ID, j.ID FROM Box b INNER JOIN Item i ON b.K = i.K INNER JOIN Item j ON i.Name = j.Name",
       {"1 12 12", "2 15 15", "2 13 13", "3 11 11", "4 14 14", "5 15 15", "5 13 13"}},
      {"SELECT b.ID, i.ID, j.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K LEFT OUTER JOIN Item j ON "
       "i.Ratio = j.K",
       {"1 12 12", "2 15 15", "2 15 13", "2 13 15", "2 13 13", "3 11 11", "4 14 14", "5 15 15", "5 15 13", "5 13 15",
        "5 13 13", "6 - -"}},
  };
  ExpectRows(cases);
}

TEST_F(JoinLookupTest, InSubSelects) {
  const TCase cases[] = {
      // Duplicates in the sub-select count once; a NULL tested value finds
      // the sub-select's NULL as the filter compares them.
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item)", {"1", "2", "3", "4", "5"}},
      {"SELECT ID FROM Box WHERE K NOT IN (SELECT K FROM Item)", {"6"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item WHERE K IS NOT NULL)", {"1", "2", "4", "5"}},
      {"SELECT ID FROM Box WHERE K NOT IN (SELECT K FROM Item WHERE K IS NOT NULL)", {"3", "6"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item WHERE ID > 100)", {}},
      {"SELECT ID FROM Box WHERE Name IN (SELECT Name FROM Item)", {"1", "2", "3", "4", "5"}},
      {"SELECT ID FROM Box WHERE UPPER(Name) IN (SELECT UPPER(Name) FROM Item)", {"1", "2", "3", "4", "5"}},
      // Texts compare byte for byte.
      {"SELECT ID FROM Box WHERE Name IN (SELECT Name FROM Item WHERE ID = 15)", {"1"}},
      {"SELECT ID FROM Box WHERE Name NOT IN (SELECT Name FROM Item WHERE ID < 14)", {"1", "5", "6"}},
      {"SELECT ID FROM Box WHERE UPPER(Name) IN (SELECT Name FROM Item WHERE ID = 14)", {"1", "2", "5"}},
      {"SELECT ID FROM Box WHERE Ratio IN (SELECT Ratio FROM Item)", {"1", "3", "4", "5"}},
      {"SELECT ID FROM Box WHERE -Ratio IN (SELECT -Ratio FROM Item WHERE Ratio < 3)", {"1", "5"}},
      // Tested values converted to the sub-select column's type.
      {"SELECT ID FROM Box WHERE Code IN (SELECT K FROM Item)", {"1", "2", "3", "4", "5"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT Ratio FROM Item)", {"1", "2", "3", "4", "5"}},
      {"SELECT ID FROM Box WHERE ID IN (SELECT DISTINCT Code FROM Item)", {"1", "2", "4"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item) AND Name IN (SELECT Name FROM Item)",
       {"1", "2", "3", "4", "5"}},
      // An indexed tested column whose sub-select holds a NULL (no index
      // list) or more values than the table has rows (no list either): the
      // values read for the list still answer every test.
      {"SELECT ID FROM Item WHERE K IN (SELECT K FROM Box)", {"11", "12", "13", "14", "15"}},
      {"SELECT ID FROM Item WHERE K NOT IN (SELECT K FROM Box)", {"16"}},
      {"SELECT ID FROM Item WHERE K IN (SELECT b.ID * c.ID FROM Box b, Box c)", {"12", "13", "14", "15", "16"}},
      {"SELECT ID FROM Item WHERE K IN (SELECT K FROM Box WHERE K IS NOT NULL)", {"12", "13", "14", "15"}},
      // Results whose groups a condition leaves out, or cut after their
      // first rows.
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item GROUP BY K HAVING K > 1)", {"2", "4", "5"}},
      {"SELECT ID FROM Box WHERE ID IN (SELECT K FROM Item GROUP BY K HAVING K > 1)", {"2", "4"}},
      {"SELECT ID FROM Box WHERE ID NOT IN (SELECT K FROM Item GROUP BY K HAVING K < 3)", {"3", "4", "5", "6"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT Code FROM Item ORDER BY Code DESC TOP 3)", {"2", "4", "5"}},
      {"SELECT ID FROM Box WHERE ID IN (SELECT Code FROM Item ORDER BY Code DESC TOP 3)", {"2", "4"}},
  };
  ExpectRows(cases);
}

// A joined table with conditions of its own in the WHERE clause beside the
// join's: the lookup's matches that those conditions leave out are not
// joined, whether an index serves them or each record is tested, and a
// left join that the WHERE clause makes an inner one drops its driving
// rows without a match.
TEST_F(JoinLookupTest, TheJoinedTablesOwnConditionsLeaveMatchesOut) {
  const TCase cases[] = {
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE i.Code + 0 = 2",
       {"2 15", "2 13", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K WHERE i.Code + 0 = 2",
       {"2 15", "2 13", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE i.Ratio > 1.5",
       {"2 15", "2 13", "4 14", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE i.Code + 0 = 2 AND i.ID > 13",
       {"2 15", "5 15"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE UPPER(i.Name) LIKE '%E%' AND i.Ratio < 3",
       {"1 12", "2 15", "2 13", "5 15", "5 13"}},
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE i.Code + 0 = 99", {}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K WHERE i.Code + 0 = 99", {}},
      // Conditions of the driving table only: its rows without a match
      // keep their row of NULLs.
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K WHERE b.ID + 0 > 3",
       {"4 14", "5 15", "5 13", "6 -"}},
  };
  ExpectRows(cases);
}

// Integer keys at the ends of the range, on both sides of zero and of a
// byte's carry, looked up from the driving rows' stored bytes: each finds
// exactly its own value in the joined index, and the IN sub-select's values
// read from its result's bytes find the same. A NULL key finds the joined
// NULL as the filter compares them.
TEST_F(JoinLookupTest, IntegerKeysAcrossTheirRange) {
  const int values[] = {INT32_MIN, INT32_MIN + 1, -256, -255, -1, 0, 1, 255, 256, 0xFFFFFF, 0x1000000, INT32_MAX};
  std::vector<TRow> driving;
  std::vector<TRow> joined;
  TRows expected;
  TRows inList;
  int id = 1;
  for (const int value : values) {
    driving.push_back({id, value, std::nullopt, std::nullopt, std::nullopt});
    // Every other value has its match; the others only neighbours of it.
    if (id % 2 == 1) {
      joined.push_back({100 + id, value, std::nullopt, std::nullopt, std::nullopt});
      expected.push_back(std::to_string(id) + " " + std::to_string(100 + id));
      inList.push_back(std::to_string(id));
    } else {
      expected.push_back(std::to_string(id) + " -");
    }
    ++id;
  }
  driving.push_back({id, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  joined.push_back({100 + id, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  expected.push_back(std::to_string(id) + " " + std::to_string(100 + id));
  inList.push_back(std::to_string(id));
  Make("Ends", false, driving);
  Make("EndItems", true, joined);
  EXPECT_EQ(Rows("SELECT d.ID, j.ID FROM Ends d LEFT OUTER JOIN EndItems j ON d.K = j.K"), expected);
  EXPECT_EQ(Rows("SELECT d.ID, j.ID FROM Ends d LEFT OUTER JOIN EndItems j ON j.K = d.K + 0 NOJOINOPTIMIZE"), expected);
  EXPECT_EQ(Rows("SELECT ID FROM Ends WHERE K IN (SELECT K FROM EndItems)"), inList);
}

// Driving rows that repeat the key of the row before, as rows read in key
// order do: each finds the rows its own key finds, also where the repeated
// key is NULL, where the key before it compares equal without case but
// differs in its bytes, and where the repeated key belongs to a row of a
// table joined in between. The same joins with the key as an expression of
// the driving row give the rows a repeated key must give.
TEST_F(JoinLookupTest, DrivingRowsThatRepeatTheirKey) {
  Make("Run", false,
       {{1, 2, "Red", 2.0, 15},
        {2, 2, "Red", 2.0, 15},
        {3, std::nullopt, std::nullopt, std::nullopt, 99},
        {4, std::nullopt, std::nullopt, std::nullopt, 11},
        {5, 2, "red", 1.0, 12},
        {6, 2, "RED", 1.0, 14},
        {7, 9, "Pink", 9.0, 16},
        {8, 9, "Pink", 9.0, 16},
        {9, 2, "Red", 2.0, 15}});
  const TRows byK = {"1 15", "1 13", "2 15", "2 13", "3 11", "4 11", "5 15",
                     "5 13", "6 15", "6 13", "7 16", "8 16", "9 15", "9 13"};
  const TRows anyCase = {"1 15", "1 12", "1 14", "2 15", "2 12", "2 14", "3 11", "4 11", "5 15", "5 12",
                         "5 14", "6 15", "6 12", "6 14", "7 16", "8 16", "9 15", "9 12", "9 14"};
  const TCase cases[] = {
      {"SELECT r.ID, i.ID FROM Run r INNER JOIN Item i ON r.K = i.K", byK},
      {"SELECT r.ID, i.ID FROM Run r LEFT OUTER JOIN Item i ON r.K = i.K", byK},
      {"SELECT r.ID, i.ID FROM Run r LEFT OUTER JOIN Item i ON r.Ratio = i.K",
       {"1 15", "1 13", "2 15", "2 13", "3 11", "4 11", "5 12", "6 12", "7 16", "8 16", "9 15", "9 13"}},
      {"SELECT r.ID, i.ID FROM Run r LEFT OUTER JOIN Item i ON r.Name = i.Name",
       {"1 15", "2 15", "3 11", "4 11", "5 12", "6 14", "7 16", "8 16", "9 15"}},
      {"SELECT r.ID, i.ID FROM Run r INNER JOIN Item i ON UPPER(r.Name) = UPPER(i.Name)", anyCase},
      {"SELECT r.ID, i.ID, j.ID FROM Run r LEFT OUTER JOIN Item i ON r.Code = i.ID LEFT OUTER JOIN Item j ON "
       "i.Name = j.Name",
       {"1 15 15", "2 15 15", "3 - -", "4 11 11", "5 12 12", "6 14 14", "7 16 16", "8 16 16", "9 15 15"}},
      {"SELECT r.ID, i.ID, j.ID FROM Run r LEFT OUTER JOIN Item i ON r.K = i.K LEFT OUTER JOIN Item j ON "
       "i.Name = j.Name",
       {"1 15 15", "1 13 13", "2 15 15", "2 13 13", "3 11 11", "4 11 11", "5 15 15", "5 13 13", "6 15 15", "6 13 13",
        "7 16 16", "8 16 16", "9 15 15", "9 13 13"}},
  };
  ExpectRows(cases);
  EXPECT_EQ(Rows("SELECT r.ID, i.ID FROM Run r INNER JOIN Item i ON i.K = r.K + 0 NOJOINOPTIMIZE"), byK);
}

// Long runs of driving rows, whose keys first change from row to row and
// then repeat, and the other way round: a join that stops comparing its
// driving keys, or keeps comparing them, finds what the key as an
// expression finds.
TEST_F(JoinLookupTest, LongRunsOfChangingAndRepeatedKeys) {
  std::vector<TRow> changingFirst;
  std::vector<TRow> repeatedFirst;
  for (int id = 1; id <= 90; ++id) {
    const int changing = id % 5;
    changingFirst.push_back({id, id <= 70 ? changing : 2, std::nullopt, std::nullopt, std::nullopt});
    repeatedFirst.push_back({id, id <= 20 ? 2 : changing, std::nullopt, std::nullopt, std::nullopt});
  }
  Make("Changing", false, changingFirst);
  Make("Repeated", false, repeatedFirst);
  for (const std::string table : {"Changing", "Repeated"}) {
    const TRows byColumn = Rows("SELECT r.ID, i.ID FROM " + table + " r LEFT OUTER JOIN Item i ON r.K = i.K");
    // A row for each driving row, two for each of the 34 of key 2.
    EXPECT_EQ(byColumn.size(), 90u + 34u) << table;
    EXPECT_EQ(byColumn,
              Rows("SELECT r.ID, i.ID FROM " + table + " r LEFT OUTER JOIN Item i ON i.K = r.K + 0 NOJOINOPTIMIZE"))
        << table;
  }
}

// A statement that changes the joined table while it joins, where driving
// rows repeat a key: the first finds its match and moves it away, the rows
// after it find none, although their key's bytes are those of the first.
TEST_F(JoinLookupTest, ARepeatedKeyLooksUpAgainAfterTheStatementChangedTheJoinedTable) {
  const auto row = [](int id, int k, int code) { return TRow{id, k, std::nullopt, std::nullopt, code}; };
  Make("Target", true, {row(1, 5, 5), row(2, 50, 5), row(3, 51, 5), row(4, 60, 15)});
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Target t SET K = t.K + 10 FROM Target t INNER JOIN Target u ON u.K = t.Code", 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  // 1 finds itself and moves to 15; 2 and 3 then find no 5; 4 finds 1 at
  // 15.
  EXPECT_EQ(statement.RowsAffected, 2);
  EXPECT_EQ(Rows("SELECT ID, K FROM Target"), (TRows{"1 15", "2 50", "3 51", "4 70"}));
}

// Prepared statements run again after their tables changed: the index
// lookups of the joins and the values of the sub-selects are those of the
// new rows, not what the run before kept.
TEST_F(JoinLookupTest, RunsAgainAfterTheTablesChanged) {
  // The rows each statement gains by a box 7 of K 9 and an item 17 of K 9
  // whose code is 7.
  const TCase cases[] = {
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K", {"7 16", "7 17"}},
      {"SELECT ID FROM Box WHERE ID IN (SELECT Code FROM Item)", {"7"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT Code FROM Item WHERE Code = 7)", {"6"}},
      {"SELECT ID FROM Item WHERE K IN (SELECT K FROM Box WHERE ID = 7)", {"16", "17"}},
  };
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  std::vector<TRows> before;
  for (const TCase& c : cases) {
    statements.push_back(std::make_unique<TQueryStatement>(Db));
    statements.back()->Prepare(c.Text, 1, 1);
    before.push_back(RunRows(*statements.back()));
  }
  {
    TDataCursor box(Db, false);
    box.SetTableName("Box");
    box.OpenCursor(false, false);
    Append(box, {7, 9, "Pink", 9.0, 7});
    TDataCursor item(Db, false);
    item.SetTableName("Item");
    item.OpenCursor(false, false);
    Append(item, {17, 9, "Pink", 9.0, 7});
  }
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const TRows& kept = before[i];
    TRows gained = RunRows(*statements[i]);
    std::erase_if(gained, [&](const std::string& row) { return std::ranges::find(kept, row) != kept.end(); });
    EXPECT_EQ(gained, cases[i].Rows) << cases[i].Text;
    EXPECT_EQ(RunRows(*statements[i]).size(), kept.size() + cases[i].Rows.size()) << cases[i].Text;
  }
}

// The same after another process changed the joined table between the
// runs: the lookups (whose keys come from the driving rows' stored bytes)
// and the sub-select's values are those of the rows it committed.
TEST_F(JoinLookupTest, RunsAgainAfterAnotherProcessChangedTheJoinedTable) {
  const TCase cases[] = {
      // Item 12 moves from K 1 to K 4, item 17 of K 7 comes.
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K",
       {"2 15", "2 13", "3 11", "4 12", "4 14", "5 15", "5 13", "6 17"}},
      {"SELECT b.ID, i.ID FROM Box b LEFT OUTER JOIN Item i ON b.K = i.K",
       {"1 -", "2 15", "2 13", "3 11", "4 12", "4 14", "5 15", "5 13", "6 17"}},
      {"SELECT ID FROM Box WHERE K IN (SELECT K FROM Item)", {"2", "3", "4", "5", "6"}},
      // Item 11 comes to pass the condition, item 13 no longer does.
      {"SELECT b.ID, i.ID FROM Box b INNER JOIN Item i ON b.K = i.K WHERE i.Code + 0 < 5",
       {"2 15", "3 11", "4 12", "4 14", "5 15"}},
  };
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const TCase& c : cases) {
    statements.push_back(std::make_unique<TQueryStatement>(Db));
    statements.back()->Prepare(c.Text, 1, 1);
    RunRows(*statements.back());
  }
  const std::string folder = Folder.Path;
  EXPECT_EQ(testing_support::InChildProcess([&] {
              TDataDirectory& other = testing_support::DirectoryOfNewProcess(folder);
              for (const char* text : {"INSERT INTO Item (ID, K, Name, Ratio, Code) VALUES (17, 7, 'Pink', 7.0, 7)",
                                       "UPDATE Item SET K = 4 WHERE ID = 12", "UPDATE Item SET Code = 3 WHERE ID = 11",
                                       "UPDATE Item SET Code = 8 WHERE ID = 13"}) {
                TQueryStatement statement(other);
                statement.Prepare(text, 1, 1);
                std::string plan;
                statement.Execute({}, false, plan);
              }
            }),
            0);
  for (std::size_t i = 0; i < statements.size(); ++i)
    EXPECT_EQ(RunRows(*statements[i]), cases[i].Rows) << cases[i].Text;
}

// A statement that changes the joined table while it joins: each driving
// row looks its key up again in the table as the rows before left it, also
// when it repeats the key of the row before, whose match the change moved
// away, or looks up a key the change made.
TEST_F(JoinLookupTest, AJoinedTableChangedByTheStatementIsLookedUpAgain) {
  // ID, K, Code: each row joins the rows whose K is its Code.
  const auto row = [](int id, int k, int code) { return TRow{id, k, std::nullopt, std::nullopt, code}; };
  Make("Target", true, {row(1, 5, 5), row(2, 6, 5), row(3, 7, 15), row(4, 8, 8), row(5, 9, 8), row(6, 30, 40)});
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Target t SET K = t.K + 10 FROM Target t INNER JOIN Target u ON u.K = t.Code", 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  // 1 finds itself and moves to 15; 2 then finds no 5; 3 finds 1 at 15;
  // 4 finds itself and moves to 18; 5 then finds no 8; 6 finds no 40.
  EXPECT_EQ(statement.RowsAffected, 3);
  EXPECT_EQ(Rows("SELECT ID, K FROM Target"), (TRows{"1 15", "2 6", "3 17", "4 18", "5 9", "6 30"}));
}

// The same where the driving and the joined column have one type, so that
// the lookup's key comes from the driving row's stored bytes: a driving row
// finds the key an earlier row of the statement gave the joined table.
TEST_F(JoinLookupTest, AJoinedTableChangedByTheStatementIsLookedUpAgainOnAKeyOfTheSameType) {
  const auto row = [](int id, int k) { return TRow{id, k, std::nullopt, std::nullopt, std::nullopt}; };
  Make("Target", true, {row(1, 1), row(11, 5), row(5, 5), row(7, 3)});
  TQueryStatement statement(Db);
  statement.Prepare("UPDATE Target t SET K = t.K + 10 FROM Target t INNER JOIN Target u ON u.K = t.ID", 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  // 1 finds itself and moves to 11; 11 then finds 1 and moves to 15; 5
  // finds itself (11 has left 5) and moves to 15; 7 finds no 7.
  EXPECT_EQ(statement.RowsAffected, 3);
  EXPECT_EQ(Rows("SELECT ID, K FROM Target"), (TRows{"1 11", "11 15", "5 15", "7 3"}));
}

// A joined table of many records whose own WHERE condition (a LIKE on its
// names) holds few of them, joined by an integer key from many driving
// rows, as a search by label name joins its contents: the keys of no
// record the condition holds are passed over without a lookup, and the
// rows are those the data gives, for a pattern that holds none, some, most
// or all of the names, with NULL names and keys, keys of deleted records
// and keys no record has, as an inner and a left join and in an IN
// sub-select.
class NarrowedJoinTest : public JoinLookupTest {
 protected:
  static constexpr int LabelCount = 1500;
  static constexpr int ContentCount = 600;

  // Labels: ID and K 1 .. 1500; every 7th without a name, every 10th of
  // the others named "Abbey n", the rest "Other n"; every 9th deleted.
  static std::optional<std::string> LabelName(int id) {
    if (id % 7 == 0) return std::nullopt;
    return (id % 10 == 0 ? "Abbey " : "Other ") + std::to_string(id);
  }
  static bool LabelLive(int id) { return id % 9 != 0; }
  // Contents: 600 rows spread over the labels and beyond them, every 50th
  // without a key.
  static std::optional<int> ContentKey(int id) {
    if (id % 50 == 0) return std::nullopt;
    return (id * 37) % 1700 + 1;
  }

  void SetUp() override {
    std::vector<TRow> labels;
    for (int id = 1; id <= LabelCount; ++id)
      labels.push_back({id, id, LabelName(id), std::nullopt, LabelLive(id) ? 0 : 1});
    Make("Labels", true, labels);
    TQueryStatement statement(Db);
    statement.Prepare("DELETE FROM Labels WHERE Code = 1", 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
    std::vector<TRow> contents;
    for (int id = 1; id <= ContentCount; ++id) contents.push_back({id, ContentKey(id), std::nullopt, std::nullopt, {}});
    Make("Contents", false, contents);
  }

  // The join by the stored key as an inner and a left join, and the IN
  // sub-select, of the names like pattern.
  static std::array<std::string, 3> Statements(const std::string& pattern) {
    const std::string on = " JOIN Labels l ON c.K = l.K WHERE UPPER(l.Name) LIKE '" + pattern + "'";
    return {"SELECT c.ID, l.ID FROM Contents c INNER" + on, "SELECT c.ID, l.ID FROM Contents c LEFT OUTER" + on,
            "SELECT ID FROM Contents WHERE ID IN (SELECT c.ID FROM Contents c LEFT OUTER" + on + ")"};
  }
};

TEST_F(NarrowedJoinTest, TheRowsOfEveryPatternAreThoseTheDataGives) {
  const struct {
    const char* Pattern;
    bool (*Holds)(const std::string& name);
  } patterns[] = {
      {"%NONE%", [](const std::string&) { return false; }},
      {"ABBEY 1%", [](const std::string& name) { return name.starts_with("Abbey 1"); }},
      {"%ABBEY%", [](const std::string& name) { return name.starts_with("Abbey"); }},
      {"%O%", [](const std::string& name) { return name.starts_with("Other"); }},
      {"%", [](const std::string&) { return true; }},
  };
  for (const auto& pattern : patterns) {
    TRows joined;
    TRows ids;
    for (int id = 1; id <= ContentCount; ++id) {
      const std::optional<int> k = ContentKey(id);
      if (!k || *k > LabelCount || !LabelLive(*k) || !LabelName(*k) || !pattern.Holds(*LabelName(*k))) continue;
      joined.push_back(std::to_string(id) + " " + std::to_string(*k));
      ids.push_back(std::to_string(id));
    }
    // A left join that the WHERE clause makes an inner one.
    const std::array<std::string, 3> statements = Statements(pattern.Pattern);
    EXPECT_EQ(Rows(statements[0]), joined) << statements[0];
    EXPECT_EQ(Rows(statements[1]), joined) << statements[1];
    EXPECT_EQ(Rows(statements[2]), ids) << statements[2];
  }
}

// Another process names labels so that the condition holds them, takes a
// name from one it held, deletes one and adds one between two runs of the
// prepared statements: the second runs join the rows as they are then, as
// statements prepared afresh join them.
TEST_F(NarrowedJoinTest, RunsAgainAfterAnotherProcessChangedTheLabels) {
  const std::array<std::string, 3> texts = Statements("%ABBEY%");
  const std::vector<TRows> runs = RowsAfterAnotherProcessRan(
      texts, {"UPDATE Labels SET Name = 'Abbey new' WHERE ID = 38 OR ID = 75 OR ID = 1200",
              "UPDATE Labels SET Name = NULL WHERE ID = 110", "DELETE FROM Labels WHERE ID = 370",
              "INSERT INTO Labels (ID, K, Name, Code) VALUES (1600, 1628, 'Abbey added', 0)"});
  // Content 1's key 38 is named anew.
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_NE(std::ranges::find(runs[i], i == 2 ? "1" : "1 38"), runs[i].end()) << texts[i];
}

// A joined table of many records without a WHERE condition of its own,
// joined by an integer key from many driving rows, as a folder list joins
// its contents' label names: once the lookups have cost about a walk of
// the index, every key is gathered by one walk, and the rows are still
// those the data gives, for keys unique and close together, negative ones,
// keys held by two records and keys far apart, with NULL keys, keys of
// deleted records, keys no record has and records added after deleted
// ones, as a left and an inner join and grouped.
class WholeTableJoinTest : public JoinLookupTest {
 protected:
  static constexpr int LabelCount = 1500;
  static constexpr int ContentCount = 600;
  // The labels added after the deletes, which may take deleted records'
  // places.
  static constexpr int AddedFirst = 1601;
  static constexpr int AddedLast = 1610;

  // The keys of label n in each table: K = n, n - 700, (n + 1) / 2 (two
  // labels a key; the added ones, whose record order is not their ID
  // order, keep theirs) and n * 1000.
  static int KeyOf(int shape, int n) {
    switch (shape) {
      case 0: return n;
      case 1: return n - 700;
      case 2: return n > LabelCount ? n : (n + 1) / 2;
      default: return n * 1000;
    }
  }
  static constexpr int Shapes = 4;
  static bool LabelLive(int id) { return id % 9 != 0 && id != 0; }
  // Content c refers to label (c * 37) % 1700 + 1 (some past the labels);
  // every 50th has no key.
  static std::optional<int> ContentLabel(int c) {
    if (c % 50 == 0) return std::nullopt;
    return (c * 37) % 1700 + 1;
  }
  static std::string Suffix(int shape) { return "_" + std::to_string(shape); }

  void SetUp() override {
    for (int shape = 0; shape < Shapes; ++shape) {
      std::vector<TRow> labels;
      for (int id = 1; id <= LabelCount; ++id)
        labels.push_back({id, KeyOf(shape, id), "L" + std::to_string(id), std::nullopt, LabelLive(id) ? 0 : 1});
      Make("Labels" + Suffix(shape), true, labels);
      Run("DELETE FROM Labels" + Suffix(shape) + " WHERE Code = 1");
      for (int id = AddedFirst; id <= AddedLast; ++id)
        Run("INSERT INTO Labels" + Suffix(shape) + " (ID, K, Code) VALUES (" + std::to_string(id) + ", " +
            std::to_string(KeyOf(shape, id)) + ", 0)");
      std::vector<TRow> contents;
      for (int c = 1; c <= ContentCount; ++c) {
        const std::optional<int> label = ContentLabel(c);
        contents.push_back(
            {c, label ? std::optional<int>(KeyOf(shape, *label)) : std::nullopt, std::nullopt, std::nullopt, {}});
      }
      Make("Contents" + Suffix(shape), false, contents);
    }
  }

  void Run(const std::string& text) {
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }

  // The left join, the inner join and the left join grouped by content.
  static std::array<std::string, 3> Statements(int shape) {
    const std::string joins =
        " FROM Contents" + Suffix(shape) + " c LEFT OUTER JOIN Labels" + Suffix(shape) + " l ON c.K = l.K";
    return {
        "SELECT c.ID, l.ID" + joins,
        "SELECT c.ID, l.ID FROM Contents" + Suffix(shape) + " c INNER JOIN Labels" + Suffix(shape) + " l ON c.K = l.K",
        "SELECT c.ID, COUNT(l.ID), MAX(l.ID)" + joins + " GROUP BY 1"};
  }

  // The live labels whose key labelKey gives is key, in ID order (their
  // record order).
  static std::vector<int> LabelsOfKey(const std::function<int(int)>& labelKey, int key) {
    std::vector<int> ids;
    for (int id = 1; id <= AddedLast; ++id)
      if ((id <= LabelCount ? LabelLive(id) : id >= AddedFirst) && labelKey(id) == key) ids.push_back(id);
    return ids;
  }

  // The rows of Statements(shape) while label n holds the key labelKey(n)
  // (the contents' keys are shape's).
  static std::array<TRows, 3> ExpectedRows(int shape, const std::function<int(int)>& labelKey) {
    std::array<TRows, 3> rows;
    auto& [left, inner, grouped] = rows;
    for (int c = 1; c <= ContentCount; ++c) {
      const std::optional<int> label = ContentLabel(c);
      const std::vector<int> ids = label ? LabelsOfKey(labelKey, KeyOf(shape, *label)) : std::vector<int>{};
      const std::string id = std::to_string(c);
      for (const int match : ids) left.push_back(id + " " + std::to_string(match));
      for (const int match : ids) inner.push_back(id + " " + std::to_string(match));
      if (ids.empty()) left.push_back(id + " -");
      grouped.push_back(id + " " + std::to_string(ids.size()) + " " +
                        (ids.empty() ? "-" : std::to_string(*std::max_element(ids.begin(), ids.end()))));
    }
    return rows;
  }
};

TEST_F(WholeTableJoinTest, TheRowsOfEveryKeyShapeAreThoseTheDataGives) {
  for (int shape = 0; shape < Shapes; ++shape) {
    const std::array<TRows, 3> rows = ExpectedRows(shape, [shape](int id) { return KeyOf(shape, id); });
    const std::array<std::string, 3> statements = Statements(shape);
    for (std::size_t i = 0; i < statements.size(); ++i) EXPECT_EQ(Rows(statements[i]), rows[i]) << statements[i];
  }
}

// Under a server session's memory budget the gathered keys are charged to
// it, and given back when the statement is done; a budget too small for
// them leaves the lookups as they were, with the same rows.
TEST_F(WholeTableJoinTest, ASessionsMemoryBudgetChargesTheKeysOrKeepsTheLookups) {
  for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{256}}) {
    SCOPED_TRACE(limit);
    for (int shape = 0; shape < Shapes; ++shape) {
      for (const std::string& text : Statements(shape)) {
        const TRows unbounded = Rows(text);
        const auto budget = std::make_shared<TMemoryBudget>(nullptr, "the session", "one session", "test");
        budget->SetLimit(limit);
        {
          const TMemoryBudgetScope charged(budget);
          EXPECT_EQ(Rows(text), unbounded) << text;
        }
        EXPECT_EQ(budget->Used(), 0) << text;
      }
    }
  }
}

// The keys one statement gathered stay with the open table for the next
// statements. This session's own changes to the labels are seen all the
// same: in a transaction that moves label 38's key away and gives label
// 1200 its key, then, after its rollback, in one that makes as many
// changes but gives the key to label 1300 (the table's change counter and
// the records the changes take stand where they stood in the first), and
// after that one's rollback.
TEST_F(WholeTableJoinTest, KeysKeptBetweenStatementsFollowTheSessionsOwnChanges) {
  // The labels stay open between the statements, as a program's tables do.
  TDataCursor held(Db, false);
  held.SetTableName("Labels_0");
  held.OpenCursor(false, false);
  const std::array<std::string, 3> texts = Statements(0);
  const std::array<TRows, 3> before = ExpectedRows(0, [](int id) { return id; });
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Rows(texts[i]), before[i]) << texts[i];
  for (const int label : {1200, 1300}) {
    SCOPED_TRACE(label);
    Db.StartTransaction(false, {"Labels_0"});
    Run("UPDATE Labels_0 SET K = 5038 WHERE ID = 38");
    Run("UPDATE Labels_0 SET K = 38 WHERE ID = " + std::to_string(label));
    const std::array<TRows, 3> changed = ExpectedRows(0, [label](int id) {
      return id == 38 ? 5038 : id == label ? 38 : id;
    });
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Rows(texts[i]), changed[i]) << texts[i];
    Db.Rollback(false);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Rows(texts[i]), before[i]) << texts[i];
}

// Another process moves a label's key away, gives another label that key,
// deletes a label and adds one between two runs of the prepared
// statements: the second runs join the rows as they are then, as
// statements prepared afresh join them.
TEST_F(WholeTableJoinTest, RunsAgainAfterAnotherProcessChangedTheLabels) {
  const std::array<std::string, 3> texts = Statements(0);
  const std::vector<TRows> runs = RowsAfterAnotherProcessRan(
      texts, {"UPDATE Labels_0 SET K = 5038 WHERE ID = 38", "UPDATE Labels_0 SET K = 38 WHERE ID = 1200",
              "DELETE FROM Labels_0 WHERE ID = 75", "INSERT INTO Labels_0 (ID, K, Code) VALUES (1700, 1628, 0)"});
  // Content 1's key 38 is now label 1200's.
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_NE(std::ranges::find(runs[i], i == 2 ? "1 1 1200" : "1 1200"), runs[i].end()) << texts[i];
}

}  // namespace
}  // namespace brisel
