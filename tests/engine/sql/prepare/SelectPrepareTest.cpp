/*
 * Checks what preparing a statement decides: whether a SELECT can be live, which index gives its
 * order or answers a lone aggregate, which result column each ORDER BY, GROUP BY and HAVING item
 * means, and where a faulty clause is refused. Each test prepares statements and reads the
 * decisions back from the query's plan, its parsed clauses and its result cursor. The expectations
 * rest on the table Bin, whose index 0 is on ID and index 1 on Name. The last test turns to
 * statements other than SELECT, which get a closed target cursor or none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineStrings.h"
#include "tests/engine/sql/prepare/PrepareTestSupport.h"

namespace brisel::testing {
namespace {

using TSelectPrepareTest = TPrepareTest;

// A live result has to be requested and must be something the one source cursor can deliver.
// Sorting shows the limit: ORDER BY ID and ORDER BY Name each have an index and stay live, while
// Price has none, and Name DESC or Name NOCASE asks for an order that the index on Name does not
// give.
TEST_F(TSelectPrepareTest, LiveResultsAreThoseTheSourceCursorCanGive) {
  struct TCase {
    const char* Text;
    bool RequestLive;
    bool Live;
  };
  const TCase cases[] = {
      {"SELECT * FROM Bin", true, true},
      {"SELECT Name, ID FROM Bin WHERE ID = 1", true, true},
      {"SELECT ID * 2 FROM Bin", true, true},
      {"SELECT * FROM Bin ORDER BY ID", true, true},
      {"SELECT * FROM Bin ORDER BY Name", true, true},
      {"SELECT * FROM Bin", false, false},
      {"SELECT DISTINCT Name FROM Bin", true, false},
      {"SELECT * FROM Bin TOP 3", true, false},
      {"SELECT * FROM Bin, Papers", true, false},
      {"SELECT * FROM Bin b JOIN Papers f ON f.BoxID = b.ID", true, false},
      {"SELECT * FROM Bin ORDER BY Price", true, false},
      {"SELECT * FROM Bin ORDER BY Name DESC", true, false},
      {"SELECT * FROM Bin ORDER BY Name NOCASE", true, false},
      {"SELECT ID + 1 AS X FROM Bin ORDER BY X", true, false},
      {"SELECT Name FROM Bin GROUP BY Name", true, false},
      {"SELECT COUNT(*) FROM Bin", true, false},
      {"SELECT * INTO Copy FROM Bin", true, false},
      {"SELECT Notes + 'x' FROM Bin", true, false},
      {"SELECT ID FROM Bin UNION SELECT ID FROM Papers", true, false},
      {"SELECT * FROM Bin WHERE ID IN (SELECT BoxID FROM Papers)", true, false},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text, c.RequestLive);
    const TDataQuery& query = prepared->Query;
    EXPECT_EQ(query.Plan.LiveResult, c.Live) << c.Text;
    EXPECT_EQ(query.Plan.ResultIsSourceCursor, c.Live) << c.Text;
    // The cursor is used through this pointer below, so a null has to stop the test here.
    ASSERT_NE(query.Run.ResultCursor, nullptr) << c.Text;
    // Live means that the result is the first source table's own cursor, not a copy of it. A
    // result that is not live must have a cursor of its own, so the comparison has to fail for it.
    EXPECT_EQ(query.Run.ResultCursor == query.FirstSourceTable()->Cursor.get(), c.Live) << c.Text;
    EXPECT_TRUE(query.Run.ResultCursor->IsOpen()) << c.Text;
  }
}

TEST_F(TSelectPrepareTest, ALiveResultIsOrderedByTheIndexThatGivesItsOrder) {
  const auto byKey = Prepare("SELECT * FROM Bin ORDER BY ID", true);
  EXPECT_TRUE(byKey->Query.Plan.OrderByIndexed);
  // The number alone would not tell that an index was chosen, since 0 is a valid answer, the
  // primary index. That is why OrderByIndexed is checked first.
  EXPECT_EQ(byKey->Query.Plan.OrderByIndexNumber, 0);
  EXPECT_EQ(byKey->Result().Keys().ActiveIndex(), 0);
  const auto byName = Prepare("SELECT Name FROM Bin ORDER BY Name", true);
  EXPECT_TRUE(byName->Query.Plan.OrderByIndexed);
  EXPECT_EQ(byName->Query.Plan.OrderByIndexNumber, 1);
  EXPECT_EQ(byName->Result().Keys().ActiveIndex(), 1);
  EXPECT_TRUE(byName->Result().ResultSet());
  EXPECT_TRUE(byName->Result().SqlSource());
  const auto plain = Prepare("SELECT * FROM Bin", true);
  // With no ORDER BY the live cursor stays on the primary index.
  EXPECT_EQ(plain->Result().Keys().ActiveIndex(), 0);
  // A canned result without TOP never reads in index order.
  const auto canned = Prepare("SELECT DISTINCT Name FROM Bin ORDER BY Name", true);
  EXPECT_FALSE(canned->Query.Plan.OrderByIndexed);
  const auto top = Prepare("SELECT Name FROM Bin ORDER BY Name TOP 2", true);
  // TOP 2 rules out a live result but still reads by index 1: when rows arrive in the order asked
  // for, the first two are the answer.
  EXPECT_TRUE(top->Query.Plan.OrderByIndexed);
  EXPECT_EQ(top->Query.Plan.OrderByIndexNumber, 1);
}

TEST_F(TSelectPrepareTest, LongOrderByAndGroupByListsStayWithinAnIndexDescription) {
  // More ORDER BY columns than an index holds: no index can give the order,
  // and neither the description nor the result's primary index is written
  // past its last key field.
  const auto ordered = Prepare("SELECT ID FROM Bin ORDER BY " + Repeated("1", 130), true);
  // A live result was requested, and ORDER BY ID alone would get one. Here it is the length of the
  // list that prevents it.
  EXPECT_FALSE(ordered->Query.Plan.LiveResult);
  EXPECT_FALSE(ordered->Query.Plan.OrderByIndexed);
  const TIndexDefinition& primary = ordered->Result().GetIndexDef(0);
  EXPECT_EQ(primary.KeyFieldCount, MaxKeyFields);
  // MaxKeyFields is 128, so position 126 holds the last ORDER BY item that fits and position 127
  // holds RecordID. The remaining items are dropped.
  EXPECT_EQ(primary.KeyFields[MaxKeyFields - 2], 1);
  EXPECT_EQ(primary.KeyFields[MaxKeyFields - 1], RecordIDFieldNo);

  const auto top = Prepare("SELECT ID FROM Bin ORDER BY " + Repeated("1", 130) + " TOP 5", true);
  // TOP would otherwise let the statement read in index order, as it does for a short list, so
  // this covers the other way to an index.
  EXPECT_FALSE(top->Query.Plan.OrderByIndexed);

  // 128 groups: the group index holds all of them, the primary index the
  // first 127 and RecordID.
  const auto grouped = Prepare("SELECT " + Repeated("ID", 130) + " FROM Bin GROUP BY " + Numbers(128));
  const TIndexDefinition& groups = grouped->Result().GetIndexDef(1);
  EXPECT_EQ(groups.IndexName, "GroupBy");
  EXPECT_EQ(groups.KeyFieldCount, MaxKeyFields);
  // The groups are columns 1 to 128, so the last of the 128 places holds column 128. In the
  // primary index RecordID takes that place, and column 127 is the last group that fits.
  EXPECT_EQ(groups.KeyFields[MaxKeyFields - 1], MaxKeyFields);
  const TIndexDefinition& groupOrder = grouped->Result().GetIndexDef(0);
  EXPECT_EQ(groupOrder.KeyFieldCount, MaxKeyFields);
  EXPECT_EQ(groupOrder.KeyFields[MaxKeyFields - 2], MaxKeyFields - 1);
  EXPECT_EQ(groupOrder.KeyFields[MaxKeyFields - 1], RecordIDFieldNo);
  EXPECT_TRUE(groupOrder.Unique);
}

TEST_F(TSelectPrepareTest, AggregatesAloneMakeOneGroup) {
  const auto count = Prepare("SELECT COUNT(*) FROM Bin");
  EXPECT_EQ(count->Query.Plan.AggregateOnly, 1);
  // The statement has no GROUP BY clause. Preparing it sets the flag so that the whole table is
  // treated as one group.
  EXPECT_TRUE(count->Query.Select.HasGroupBy);
  EXPECT_EQ(count->Query.Plan.SingleAggregateByIndex, 1);

  struct TCase {
    const char* Text;
    bool ByIndex;
    // Must be 0 when no index is used, which is also the number of the primary index, so it says
    // something only together with ByIndex.
    std::uint8_t Index;
  };
  // An index helps only a single MIN or MAX of a plain indexed column: ID through index 0, Name
  // through index 1. Price has no index, ID + 1 is not a column, and SUM needs the values of all
  // rows. COUNT(*) also qualifies, as checked above, but not over two tables.
  const TCase cases[] = {
      {"SELECT MIN(ID) FROM Bin", true, 0},           {"SELECT MAX(Name) FROM Bin", true, 1},
      {"SELECT MIN(Price) FROM Bin", false, 0},       {"SELECT SUM(ID) FROM Bin", false, 0},
      {"SELECT MIN(ID + 1) FROM Bin", false, 0},      {"SELECT COUNT(Name) FROM Bin", false, 0},
      {"SELECT MIN(ID), MAX(ID) FROM Bin", false, 0}, {"SELECT COUNT(*) FROM Bin, Papers", false, 0},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text);
    EXPECT_EQ(prepared->Query.Plan.AggregateOnly, 1) << c.Text;
    EXPECT_EQ(prepared->Query.Plan.SingleAggregateByIndex != 0, c.ByIndex) << c.Text;
    EXPECT_EQ(prepared->Query.Plan.SingleAggregateIndexNumber, c.Index) << c.Text;
  }
  const auto grouped = Prepare("SELECT Name, COUNT(*) FROM Bin GROUP BY Name");
  EXPECT_EQ(grouped->Query.Plan.AggregateOnly, 0);
  EXPECT_EQ(grouped->Query.Plan.SingleAggregateByIndex, 0);
}

TEST_F(TSelectPrepareTest, DistinctWithGroupByIsGroupByAlone) {
  const auto prepared = Prepare("SELECT DISTINCT Name FROM Bin GROUP BY Name");
  // Preparing clears the flag in the parsed statement itself. The result then gets the group index
  // as its one secondary index and none for distinct rows.
  EXPECT_FALSE(prepared->Query.Select.Distinct);
  EXPECT_EQ(prepared->Result().GetSecondaryIndexCount(), 1);
  EXPECT_EQ(prepared->Result().GetIndexDef(1).IndexName, "GroupBy");
}

TEST_F(TSelectPrepareTest, OrderAndGroupItemsNameResultColumns) {
  // Shows four ways to name a column: by name (Qty is column 3), by number (2), by alias (Label is
  // column 1) and by its source name (b.Name, also column 1). Two items that mean the same column
  // both stay in the list.
  const auto prepared = Prepare("SELECT Name AS Label, ID, Qty FROM Bin b ORDER BY Qty, 2 DESC, Label, b.Name");
  const auto& items = prepared->Query.Select.OrderByFields;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]->ColumnNumber, 3);
  EXPECT_EQ(items[1]->ColumnNumber, 2);
  EXPECT_EQ(items[2]->ColumnNumber, 1);
  EXPECT_EQ(items[3]->ColumnNumber, 1);
  const auto grouped = Prepare("SELECT Name, Qty, COUNT(*) FROM Bin GROUP BY Qty, 1");
  EXPECT_EQ(grouped->Query.Select.GroupByFields[0]->ColumnNumber, 2);
  EXPECT_EQ(grouped->Query.Select.GroupByFields[1]->ColumnNumber, 1);
}

TEST_F(TSelectPrepareTest, HavingComparesResultColumns) {
  const auto prepared = Prepare("SELECT Name, SUM(Qty) FROM Bin GROUP BY Name HAVING SUM(Qty) > 1 AND Name <> 'x'");
  // The root of the tree is the AND. Its left side is SUM(Qty) > 1, whose left operand has become
  // a reference to result column 2 instead of a second aggregate. On the right, Name refers to
  // column 1 in the same way.
  const TExpToken& having = *prepared->Query.Select.HavingTree;
  EXPECT_EQ(having.DataType, TDataType::Boolean);
  const TExpToken& sum = *having.Left->Left;
  EXPECT_EQ(sum.Kind, TExpKind::Column);
  EXPECT_EQ(sum.FieldNumber, 2);
  EXPECT_EQ(sum.DataType, TDataType::Integer);
  const TExpToken& name = *having.Right->Left;
  EXPECT_EQ(name.FieldNumber, 1);
  EXPECT_EQ(name.DataType, TDataType::String);

  // HAVING can use only what the SELECT list holds, so COUNT(*) is refused although it is a valid
  // aggregate. The text before the condition is 52 characters long, which puts the condition at
  // column 53 and the argument of SUM( at column 57.
  const TRefusal cases[] = {
      {"SELECT Name, SUM(Qty) FROM Bin GROUP BY Name HAVING COUNT(*) > 1",
       "Expression in HAVING clause not found in source columns in SELECT SQL statement", 1, 53},
      {"SELECT Name, SUM(Qty) FROM Bin GROUP BY Name HAVING Price > 1",
       "Expected column name but instead found Price in SELECT SQL statement", 1, 53},
      {"SELECT Name, SUM(Qty) FROM Bin GROUP BY Name HAVING SUM(Nothing) > 1",
       "Expected column name but instead found Nothing in SELECT SQL statement", 1, 57},
  };
  ExpectPrepareRefusals(cases);
}

TEST_F(TSelectPrepareTest, ClauseChecksAreRefusedAtTheirItem) {
  // These strings must outlive the table below, which keeps just their c_str() pointers. The text
  // before the first item has 28 characters and each item takes 3 with its separator, so item
  // 1025, the first one too many, starts at 29 + 3 * 1024 = 3101.
  const std::string order1025 = "SELECT ID FROM Bin ORDER BY " + Repeated("1", 1025);
  const std::string group1025 = "SELECT ID FROM Bin GROUP BY " + Repeated("1", 1025);
  const TRefusal cases[] = {
      {"SELECT ID, Name FROM Bin ORDER BY 3", "Expected column number but instead found 3 in SELECT SQL statement", 1,
       35},
      {"SELECT ID, Name FROM Bin ORDER BY 0", "Expected column number but instead found 0 in SELECT SQL statement", 1,
       35},
      {"SELECT ID FROM Bin ORDER BY Price", "Expected column name but instead found Price in SELECT SQL statement", 1,
       29},
      {"SELECT ID, Notes FROM Bin ORDER BY 2", "Invalid ORDER BY BLOB column number in SELECT SQL statement", 1, 36},
      {"SELECT ID, Notes FROM Bin ORDER BY ID, Notes", "Invalid ORDER BY BLOB column name in SELECT SQL statement", 1,
       40},
      {order1025.c_str(), "Maximum number of ORDER BY columns (1024) exceeded in SELECT SQL statement", 1,
       29 + 3 * 1024},
      {"SELECT ID, Name FROM Bin GROUP BY 3", "Expected column number but instead found 3 in SELECT SQL statement", 1,
       35},
      {"SELECT ID FROM Bin GROUP BY Price", "Expected column name but instead found Price in SELECT SQL statement", 1,
       29},
      {"SELECT ID, Notes FROM Bin GROUP BY 2", "Invalid GROUP BY BLOB column number in SELECT SQL statement", 1, 36},
      {"SELECT Notes FROM Bin GROUP BY Notes", "Invalid GROUP BY BLOB column name in SELECT SQL statement", 1, 32},
      {group1025.c_str(), "Maximum number of GROUP BY columns (1024) exceeded in SELECT SQL statement", 1,
       29 + 3 * 1024},
      {"SELECT DISTINCT ID, Notes FROM Bin", "Invalid DISTINCT BLOB column in SELECT SQL statement", 1, 21},
      {"SELECT DISTINCT LIST(Name) FROM Bin", "Invalid DISTINCT BLOB column in SELECT SQL statement", 1, 17},
      {"SELECT ID FROM Bin HAVING ID > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement", 1, 30},
  };
  ExpectPrepareRefusals(cases);
}

TEST_F(TSelectPrepareTest, ALiveResultShowsTheResultColumnsOverTheSourceRecord) {
  const auto prepared = Prepare("SELECT Name AS Label, ID, ID * 2 AS Twice FROM Bin", true);
  TDataCursor& result = prepared->Result();
  // Counts the selected columns and not the fields of Bin, although the cursor is the source
  // table's own.
  ASSERT_EQ(result.Fields().FieldCount(), 3);
  const TFieldDefinition& label = result.GetFieldDef(1);
  EXPECT_EQ(label.FieldName, "Label");
  EXPECT_EQ(label.FieldNo, 1);
  EXPECT_EQ(label.DataType, TDataType::String);
  EXPECT_EQ(label.Size, 20);
  EXPECT_EQ(label.Origin, "Bin.Name");
  // FieldNo is the place in the result and SourceFieldNo the place in Bin. The statement swaps the
  // two columns: Label is field 1 from source field 2, and ID is field 2 from source field 1.
  EXPECT_EQ(label.SourceFieldNo, 2);
  EXPECT_EQ(label.SourceDatabase, CopyLeftChars(Db.GetPath(), 100));
  EXPECT_FALSE(label.Calculated);
  const TFieldDefinition& id = result.GetFieldDef(2);
  EXPECT_EQ(id.FieldName, "ID");
  EXPECT_EQ(id.FieldNo, 2);
  EXPECT_EQ(id.SourceFieldNo, 1);
  const TFieldDefinition& twice = result.GetFieldDef(3);
  EXPECT_EQ(twice.FieldName, "Twice");
  // In a live result a computed column is marked as calculated and keeps its expression, since the
  // source record has no field for it. In a result table of its own the same kind of column is an
  // ordinary field.
  EXPECT_TRUE(twice.Calculated);
  EXPECT_EQ(twice.DataType, TDataType::Integer);
  EXPECT_TRUE(twice.Origin.empty());
  EXPECT_NE(result.Fields().CalculatedExpression(3), nullptr);
}

TEST_F(TSelectPrepareTest, StatementsArePreparedByTheirKind) {
  const auto empty = Prepare("EMPTY TABLE Bin");
  ASSERT_NE(empty->Query.Run.ResultCursor, nullptr);
  EXPECT_EQ(empty->Result().TableName(), "Bin");
  // Preparing only aims the cursor at the table's directory and name, and leaves it closed.
  EXPECT_FALSE(empty->Result().IsOpen());
  EXPECT_EQ(&empty->Result().Directory(), &Db);
  const auto inMemory = Prepare("DROP TABLE Memory\\Scratch");
  EXPECT_EQ(inMemory->Result().TableName(), "Scratch");
  EXPECT_TRUE(inMemory->Result().Directory().IsMemory());
  // The quoted path is split: the folder becomes the directory, and the file name without .dat
  // becomes the table name.
  const auto elsewhere = Prepare("VERIFY TABLE \"" + Folder.Path + "private/Other.dat\"");
  EXPECT_EQ(elsewhere->Result().TableName(), "Other");
  EXPECT_EQ(elsewhere->Result().Directory().GetPath(), Folder.Path + "private/");
  const auto start = Prepare("START TRANSACTION");
  // The statement concerns no table, so there is no cursor, and Result() must not be used for it.
  EXPECT_EQ(start->Query.Run.ResultCursor, nullptr);

  // The definition statements build their definitions over a closed target.
  for (const char* text :
       {"CREATE TABLE T (ID INTEGER)", "ALTER TABLE Bin ADD X INTEGER", "CREATE INDEX I ON Bin (ID)"}) {
    const auto definition = Prepare(text);
    ASSERT_NE(definition->Query.Run.ResultCursor, nullptr) << text;
    EXPECT_FALSE(definition->Result().IsOpen()) << text;
    // Holds for CREATE TABLE T (ID INTEGER) too: the statement names no index, yet the plan has a
    // definition for one.
    EXPECT_FALSE(definition->Query.Plan.IndexDefs.empty()) << text;
  }
}

}  // namespace
}  // namespace brisel::testing
