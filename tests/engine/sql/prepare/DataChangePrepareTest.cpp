// Preparing INSERT, UPDATE and DELETE: the assigned columns bound to the
// target table, "*" expanded, the values of INSERT ... SELECT taken from
// the source SELECT, and the refusals with their messages and places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/DataQuery.h"
#include "tests/engine/sql/prepare/PrepareTestSupport.h"

namespace brisel {
namespace {

using testing::TRefusal;

// Both helpers turn a list of the prepared statement into plain strings, so one EXPECT_EQ checks
// count, order and content together. The two lists run in parallel: the value at a position is
// meant for the column at the same position.
class DataChangePrepareTest : public testing::TPrepareTest {
 protected:
  // "name:fieldNumber" of every assigned column, in order.
  static std::vector<std::string> AssignedColumns(const TDataQuery& query) {
    std::vector<std::string> columns;
    for (const auto& field : query.Definitions.UpdateFields) {
      columns.push_back(field->ColumnName + ":" + std::to_string(field->FieldNumber));
    }
    return columns;
  }
  // Text is the expression as the statement wrote it, so a string literal keeps its quotes and a
  // sum stays "ID + 1".
  static std::vector<std::string> ValueTexts(const TDataQuery& query) {
    std::vector<std::string> texts;
    for (const auto& value : query.Definitions.UpdateValues) texts.push_back(value->Text);
    return texts;
  }
};

// The columns keep the statement's order, not the table's: "(Shelf, ID)" gives Shelf:3 before
// ID:1. Without a column list the table's own columns stand in, numbered 1 to 3.
TEST_F(DataChangePrepareTest, AssignedColumnsAreBoundToTheTargetInOrder) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Columns;
    std::vector<std::string> Values;
  };
  const std::vector<TCase> cases = {
      {"INSERT INTO Box VALUES (6, 'White', 4)", {"ID:1", "Name:2", "Shelf:3"}, {"6", "'White'", "4"}},
      {"INSERT INTO Box (Shelf, ID) VALUES (4, 6)", {"Shelf:3", "ID:1"}, {"4", "6"}},
      {"INSERT INTO Box SELECT ID, Name, BoxID FROM Papers", {"ID:1", "Name:2", "Shelf:3"}, {"ID", "Name", "BoxID"}},
      {"INSERT INTO Box (Name, ID) SELECT Name, ID + 1 FROM Papers", {"Name:2", "ID:1"}, {"Name", "ID + 1"}},
      {"UPDATE Box SET Shelf = Shelf + 1, Name = 'x'", {"Shelf:3", "Name:2"}, {"Shelf + 1", "'x'"}},
      {"UPDATE Box b SET b.Name = f.Title FROM Box b, Folder f WHERE f.BoxID = b.ID", {"Name:2"}, {"f.Title"}},
      {"DELETE FROM Box WHERE Shelf = 2", {}, {}},
  };
  for (const TCase& c : cases) {
    auto prepared = Prepare(c.Text);
    EXPECT_EQ(AssignedColumns(prepared->Query), c.Columns) << c.Text;
    EXPECT_EQ(ValueTexts(prepared->Query), c.Values) << c.Text;
    for (const auto& field : prepared->Query.Definitions.UpdateFields) {
      // The target is the first source table, also in UPDATE with a FROM clause, where Folder
      // supplies the value but Box receives it.
      EXPECT_EQ(field->SourceTable, prepared->Query.FirstSourceTable()) << c.Text;
      EXPECT_EQ(field->Column->FieldNumber, field->FieldNumber) << c.Text;
    }
  }
}

// The types come from Bin's columns and not from the literals. NULL has no type of its own, yet
// Code is still Bytes of size 8, and Amount is Bcd with scale 2.
TEST_F(DataChangePrepareTest, AssignedColumnsTakeTheFieldTypes) {
  auto prepared = Prepare("INSERT INTO Bin (Notes, Amount, Code) VALUES ('memo', 1.25, NULL)");
  const auto& fields = prepared->Query.Definitions.UpdateFields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0]->DataType, TDataType::Blob);
  EXPECT_EQ(fields[0]->SubType, TSubType::Memo);
  EXPECT_EQ(fields[1]->DataType, TDataType::Bcd);
  EXPECT_EQ(fields[1]->Scale, 2);
  EXPECT_EQ(fields[2]->DataType, TDataType::Bytes);
  EXPECT_EQ(fields[2]->Size, 8);
  // Notes alone is enough to set the flag for the whole statement; the insert below, which names
  // no blob column, leaves it off.
  EXPECT_TRUE(prepared->Query.Plan.UpdatesBlob);
  EXPECT_FALSE(Prepare("INSERT INTO Bin (ID, Name) VALUES (1, 'a')")->Query.Plan.UpdatesBlob);
}

// The values of INSERT ... SELECT are column nodes that read from the nested query. They pair with
// the target's columns by position, so Shelf goes to BoxID although the names differ.
TEST_F(DataChangePrepareTest, ValuesOfASelectFollowItsVisibleColumns) {
  // A canned source: each value is a column of the source's result table.
  auto canned = Prepare("INSERT INTO Papers SELECT ID, Shelf, Name FROM Box ORDER BY Name");
  // This is a reference into the prepared statement, so canned has to stay alive through the loop.
  const TDataQuery& source = *canned->Query.SubQueries.front();
  // With a live source the values would not have to point at a result table, so the checks below
  // make sense only for a canned one.
  ASSERT_FALSE(source.Plan.LiveResult);
  const auto& values = canned->Query.Definitions.UpdateValues;
  ASSERT_EQ(values.size(), 3u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TExpToken& node = *values[i]->Expression;
    EXPECT_EQ(node.Kind, TExpKind::Column);
    EXPECT_EQ(node.Query, &source);
    // The number belongs to the result table, not to Box, where Name is field 2 although it is
    // selected third.
    EXPECT_EQ(node.FieldNumber, source.Select.ResultFields[i]->ResultFieldNumber);
    EXPECT_EQ(node.DataType, source.Select.ResultFields[i]->ResultDataType);
  }
}

TEST_F(DataChangePrepareTest, RefusalsNameTheirPlace) {
  // The cases hold this string's c_str(), so it must outlive the array.
  const std::string count = "The number of columns must match the number of values in INSERT SQL statement";
  // The last two figures are line and column, counted from 1. In "INSERT INTO Box (ID, Name)
  // VALUES (1)" the Name that lacks a value starts at column 22. Surplus values have no column to
  // point at, so "(ID) VALUES (1, 2)" is reported at ID, column 18.
  const TRefusal cases[] = {
      // Fewer values than visible columns: at the first column without one,
      // which "*" placed where the column list would stand.
      {"INSERT INTO Box VALUES (6, 'White')", count.c_str(), 1, 17},
      {"INSERT INTO Box (ID, Name) VALUES (1)", count.c_str(), 1, 22},
      {"INSERT INTO Box (ID) VALUES (1, 2)", count.c_str(), 1, 18},
      {"INSERT INTO Box (Name) SELECT Name, ID FROM Papers", count.c_str(), 1, 18},
      {"INSERT INTO Box SELECT ID FROM Papers", count.c_str(), 1, 17},
      {"UPDATE Box SET Folder.Title = 'x' FROM Box, Folder",
       "Only columns from the table being updated can be assigned a value in UPDATE SQL statement", 1, 16},
      {"INSERT INTO Box (Papers.ID) VALUES (1)",
       "Expected column name but instead found Papers.ID in INSERT SQL statement", 1, 18},
      {"UPDATE Box SET Nothing = 1", "Expected column name but instead found Nothing in UPDATE SQL statement", 1, 16},
      // A VALUES list names no column; SET may use the target's.
      {"INSERT INTO Box VALUES (ID, 'x', 1)", "Expected column name but instead found ID in INSERT SQL statement", 1,
       25},
      {"DELETE FROM Box WHERE Nothing = 1", "Expected column name but instead found Nothing in DELETE SQL statement", 1,
       23},
  };
  ExpectPrepareRefusals(cases);
}

// Only the error code is compared for the refused texts. In the INSERT ... SELECT case the target
// list is (Name, ID, Shelf), so the source's Name lands in the Integer column ID, because values
// pair by position and not by name.
TEST_F(DataChangePrepareTest, ValuesMustSuitTheirColumns) {
  const char* refused[] = {
      "INSERT INTO Box (ID) VALUES ('abc')",
      "UPDATE Box SET Shelf = Name",
      "INSERT INTO Box (Name, ID, Shelf) SELECT ID, Name, BoxID FROM Papers",
      "INSERT INTO Bin (Price) VALUES (TRUE)",
  };
  for (const char* text : refused) EXPECT_EQ(PrepareError(text).Code, BRISEL_SQLPARSE) << text;
  // NULL suits every column it is given here, and numbers may be converted, as 2.5 is for Qty.
  const char* accepted[] = {
      "INSERT INTO Box (ID, Name) VALUES (NULL, NULL)",
      "INSERT INTO Bin (Price, Qty, Amount) VALUES (1, 2.5, 3)",
      "UPDATE Box SET Name = Name + 'x'",
      "INSERT INTO Bin (Notes) VALUES ('memo text')",
  };
  for (const char* text : accepted) EXPECT_NE(Prepare(text), nullptr) << text;
}

}  // namespace
}  // namespace brisel
