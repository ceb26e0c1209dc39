/*
 * Checks what preparing a SELECT leaves in its column list: names, types, positions, star
 * expansion, hidden aggregate columns, and the place and text of each refusal. The tests prepare
 * statements over Bin and Papers and read Query.Select.ResultFields and the Plan flags. The last
 * two go a step further: they set a binding function as the verifier's column callback, verify a
 * condition tree with it, and read from the tree's nodes which column each name was resolved to.
 * The callbacks hold the query by reference, so the statement must outlive the verification.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/sql/prepare/ColumnBinding.h"
#include "engine/sql/prepare/ResultColumns.h"
#include "tests/engine/sql/prepare/PrepareTestSupport.h"

namespace brisel::testing {
namespace {

using TResultColumnsTest = TPrepareTest;

// Hidden columns are listed too, since they stand in the same ResultFields as the visible ones.
std::vector<std::string> ResultNames(const TPreparedStatement& prepared) {
  std::vector<std::string> names;
  for (const auto& field : prepared.Query.Select.ResultFields) names.push_back(field->ResultName);
  return names;
}

TEST_F(TResultColumnsTest, ColumnsAreNamedByAliasColumnAndAggregate) {
  // Ten characters over the 60 that a result name keeps. As all are alike, this case fixes the
  // length only, not which end is cut.
  const std::string long70(70, 'a');
  const std::string tail60 = std::string(60, 'a');
  // The leading B shows which end gives way: the second use of this 60-character name needs "_1",
  // so "B" and one "c" go from the front and 58 "c" plus the suffix make 60 again.
  const std::string clash60 = "B" + std::string(59, 'c');
  struct TCase {
    std::string Text;
    std::vector<std::string> Names;
  };
  // Names are compared exactly, so the small "of" in "List of Expr" counts. RecordID and
  // recordhash are numbered though no other item bears them, as if already taken. In "f.*, ID AS
  // Name" the star's Name comes first, so the explicit alias is the one that gets "_1".
  const std::vector<TCase> cases = {
      {"SELECT SUM(Amount), COUNT(*), AVG(Price * 2) FROM Bin", {"Sum Of Amount", "Count Of *", "Average Of Expr"}},
      {"SELECT RUNSUM(Qty), MIN(Name), MAX(Price), STDDEV(Price), COUNT(Name), LIST(Name) FROM Bin",
       {"Running Sum Of Qty", "Min Of Name", "Max Of Price", "StdDev Of Price", "Count Of Name", "List Of Name"}},
      {"SELECT SUM(Qty + 1), MIN(Qty + 1), MAX(Qty + 1), STDDEV(Qty + 1), COUNT(Qty + 1), LIST(Name + 'x') "
       "FROM Bin",
       {"Sum Of Expr", "Min Of Expr", "Max Of Expr", "StdDev Of Expr", "Count Of Expr", "List of Expr"}},
      {"SELECT ID AS RecordID, Name AS recordhash FROM Bin", {"RecordID_1", "recordhash_1"}},
      {"SELECT Name, Name, b.Name, ID + 1, ID * 2 FROM Bin b",
       {"Name", "Name_1", "Name_2", "Expression", "Expression_1"}},
      {"SELECT * FROM Bin, Papers",
       {"ID", "Name", "Amount", "Price", "Notes", "Qty", "Code", "ID_1", "BoxID", "Name_1"}},
      {"SELECT f.*, ID AS Name FROM Papers f", {"ID", "BoxID", "Name", "Name_1"}},
      {"SELECT ID AS " + long70 + " FROM Bin", {tail60}},
      {"SELECT ID AS " + clash60 + ", Name AS " + clash60 + " FROM Bin", {clash60, clash60.substr(2) + "_1"}},
  };
  for (const TCase& c : cases) {
    // Prepare reports a raised error as a failure and still returns the statement, so the loop
    // goes on with the remaining cases.
    const auto prepared = Prepare(c.Text);
    EXPECT_EQ(ResultNames(*prepared), c.Names) << c.Text;
  }
}

TEST_F(TResultColumnsTest, NumberedNamesKeepTheEndOfTheirBase) {
  EXPECT_EQ(MakeNumberedColumnName("Name", 1), "Name_1");
  // 57 characters and the three of "_12" make exactly 60, so nothing is cut.
  EXPECT_EQ(MakeNumberedColumnName(std::string(57, 'x'), 12), std::string(57, 'x') + "_12");
  // Already at the limit of 60: "_1" costs two characters at the front and "_100" costs four,
  // which leaves 58 and 56 of the "b".
  const std::string base = "A" + std::string(59, 'b');
  EXPECT_EQ(MakeNumberedColumnName(base, 1), std::string(58, 'b') + "_1");
  EXPECT_EQ(MakeNumberedColumnName(base, 100), std::string(56, 'b') + "_100");
}

TEST_F(TResultColumnsTest, StarsBecomeTheColumnsOfTheirTables) {
  const auto prepared = Prepare("SELECT f.*, b.ID, * FROM Bin b, Papers f");
  const auto& fields = prepared->Query.Select.ResultFields;
  ASSERT_EQ(fields.size(), 3u + 1u + 7u + 3u);
  // The bare star follows the order of FROM, Bin before Papers, whatever the items before it
  // named. TableName holds the correlation name, not the table's own.
  const std::vector<std::string> tables = {"f", "f", "f", "b", "b", "b", "b", "b", "b", "b", "b", "f", "f", "f"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i]->ResultFieldNumber, i + 1) << i;
    EXPECT_EQ(fields[i]->TableName, tables[i]) << i;
    EXPECT_FALSE(fields[i]->Computed) << i;
    ASSERT_NE(fields[i]->SourceTable, nullptr) << i;
    EXPECT_EQ(fields[i]->SourceTable->CorrelationName, tables[i]) << i;
  }
  EXPECT_EQ(fields[1]->ColumnName, "BoxID");
  EXPECT_EQ(fields[1]->FieldNumber, 2);
  // Index 8 is three columns of f.*, one for b.ID, then the fifth column of Bin from the bare
  // star.
  EXPECT_EQ(fields[8]->ColumnName, "Notes");
  EXPECT_EQ(fields[8]->DataType, TDataType::Blob);
  // A name made unique as its star is expanded is kept as if it had been
  // given: the second table's ID follows the ID_1 of the item before it.
  EXPECT_EQ(ResultNames(*prepared)[3], "ID_1");
  EXPECT_EQ(ResultNames(*prepared)[4], "ID_1_1");
  // Selecting Notes as it stands sets the first flag only; the second needs an expression that
  // yields a BLOB, such as Notes + 'x' in the next test.
  EXPECT_TRUE(prepared->Query.Plan.UpdatesBlob);
  EXPECT_FALSE(prepared->Query.Plan.HasComputedBlob);
}

TEST_F(TResultColumnsTest, ColumnsTakeTheirTypesFromSourceAndResult) {
  const auto prepared =
      Prepare("SELECT Name, SUM(Qty), MIN(Name), LIST(Name), '', COUNT(*), AVG(Amount) FROM Bin GROUP BY Name");
  const TResultField& name = prepared->Column(0);
  EXPECT_EQ(name.DataType, TDataType::String);
  // One more than the declared length of 20. Code, a Bytes(8) column, gets no such extra and stays
  // at 8.
  EXPECT_EQ(name.Size, 21);
  EXPECT_EQ(name.ResultSize, 21);
  EXPECT_EQ(name.FieldNumber, 2);
  const TResultField& sum = prepared->Column(1);
  // DataType keeps the type of the source column, ResultDataType the type of the value in the
  // result: a sum of SmallInt is an Integer.
  EXPECT_EQ(sum.DataType, TDataType::SmallInt);
  EXPECT_EQ(sum.ResultDataType, TDataType::Integer);
  EXPECT_EQ(sum.AggregateKind, TAggregateKind::Sum);
  EXPECT_EQ(sum.FieldNumber, 6);
  const TResultField& list = prepared->Column(3);
  EXPECT_EQ(list.DataType, TDataType::String);
  EXPECT_EQ(list.ResultDataType, TDataType::Blob);
  EXPECT_EQ(list.ResultSubType, TSubType::Memo);
  const TResultField& empty = prepared->Column(4);
  EXPECT_EQ(empty.DataType, TDataType::String);
  EXPECT_EQ(empty.Size, 513);
  EXPECT_EQ(empty.ResultSize, 513);
  EXPECT_TRUE(empty.Computed);
  const TResultField& count = prepared->Column(5);
  EXPECT_TRUE(count.CountStar);
  EXPECT_EQ(count.ResultDataType, TDataType::Integer);
  // COUNT(*) names no column, so it is tied to the first column of the source table, here ID with
  // number 1.
  EXPECT_EQ(count.TableName, "Bin");
  EXPECT_EQ(count.FieldNumber, 1);
  EXPECT_EQ(count.ColumnName, "ID");
  const TResultField& average = prepared->Column(6);
  EXPECT_EQ(average.ResultDataType, TDataType::Bcd);
  EXPECT_EQ(average.ResultScale, 2);
  EXPECT_TRUE(prepared->Query.Plan.HasAggregateColumns);
  EXPECT_TRUE(prepared->Query.Plan.HasNonAggregateColumns);
  // LIST gives a BLOB as its result, but its source is the String Name, and that does not set the
  // flag.
  EXPECT_FALSE(prepared->Query.Plan.UpdatesBlob);

  const auto blob = Prepare("SELECT Notes + 'x' FROM Bin");
  EXPECT_TRUE(blob->Query.Plan.UpdatesBlob);
  EXPECT_TRUE(blob->Query.Plan.HasComputedBlob);
  const auto bytes = Prepare("SELECT Code FROM Bin");
  EXPECT_EQ(bytes->Column(0).Size, 8);
}

TEST_F(TResultColumnsTest, AggregatesInsideExpressionsReadHiddenResultColumns) {
  const auto prepared = Prepare("SELECT SUM(Amount) + COUNT(*) * 2 AS Total FROM Bin");
  const auto& fields = prepared->Query.Select.ResultFields;
  // One visible column and two hidden ones: each aggregate call is moved out of the expression
  // into a column of its own at the end, and AggregateFields is left empty.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_TRUE(prepared->Query.Select.AggregateFields.empty());
  EXPECT_EQ(prepared->Query.VisibleColumnCount(), 1u);
  EXPECT_EQ(fields[0]->ResultName, "Total");
  EXPECT_TRUE(fields[0]->OverAggregates);
  EXPECT_TRUE(fields[1]->Hidden);
  EXPECT_EQ(fields[1]->ResultName, "Sum Of Amount");
  EXPECT_EQ(fields[1]->ResultFieldNumber, 2);
  EXPECT_TRUE(fields[2]->Hidden);
  EXPECT_TRUE(fields[2]->CountStar);
  EXPECT_EQ(fields[2]->ResultFieldNumber, 3);
  // The expression reads result columns 2 and 3; each hidden column keeps
  // its call.
  const TExpToken& total = *fields[0]->Expression();
  // Multiplication binds tighter, so the tree is SUM + (COUNT * 2): the sum is the left child and
  // the count is the left child of the right one.
  const TExpToken& sum = *total.Left;
  const TExpToken& count = *total.Right->Left;
  EXPECT_EQ(sum.Kind, TExpKind::Column);
  EXPECT_EQ(sum.FieldNumber, 2);
  EXPECT_TRUE(sum.Arguments.empty());
  // No source table is bound, because the value is read from the result row by number.
  EXPECT_EQ(sum.Binding, nullptr);
  EXPECT_EQ(count.Kind, TExpKind::Column);
  EXPECT_EQ(count.FieldNumber, 3);
  EXPECT_EQ(fields[1]->Expression()->Kind, TExpKind::Function);
  EXPECT_EQ(fields[1]->Expression()->Code, TExpCode::Sum);
  EXPECT_EQ(fields[2]->Expression()->Code, TExpCode::Count);
  EXPECT_FALSE(prepared->Query.Plan.HasNonAggregateColumns);
  EXPECT_TRUE(prepared->Query.IsAggregateOnly());
}

TEST_F(TResultColumnsTest, ColumnRulesAreRefusedAtTheirPlace) {
  const std::string long600 = "'" + std::string(600, 'x') + "'";
  // The refusal is placed at item 1025. The first item starts at column 8 and each "ID, " takes 4,
  // so it starts at 8 + 4 * 1024 = 4104.
  const std::string text1025 = "SELECT " + Repeated("ID", 1025) + " FROM Bin";
  // The place is that of the offending item, not of the statement. When the column counts of a
  // UNION differ, it is the last column of the second query, whether that query has too few (39)
  // or too many (41); the BLOB refusal points at Notes in the first query.
  const TRefusal cases[] = {
      {"SELECT * AS x FROM Bin", "Invalid use of column correlation name x in SELECT SQL statement", 1, 13},
      {"SELECT z.* FROM Bin", "Expected column name but instead found z.* in SELECT SQL statement", 1, 8},
      {"SELECT Nothing FROM Bin", "Expected column name but instead found Nothing in SELECT SQL statement", 1, 8},
      {"SELECT Name, COUNT(*) FROM Bin",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement", 1, 14},
      {"SELECT Name, SUM(Qty) + 1 FROM Bin",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement", 1, 14},
      {"SELECT NULL FROM Bin", "Invalid column expression in SELECT SQL statement", 1, 8},
      {text1025.c_str(), "Maximum number of columns (1024) exceeded in SELECT SQL statement", 1, 8 + 4 * 1024},
      {"SELECT * FROM Bin WHERE ID IN (SELECT ID, Name FROM Papers)",
       "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement", 1, 43},
      {"SELECT ID, Name FROM Bin UNION SELECT ID FROM Papers",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
       "SQL statement",
       1, 39},
      {"SELECT ID FROM Bin UNION ALL SELECT ID, Name FROM Papers",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
       "SQL statement",
       1, 41},
      {"SELECT ID, Notes FROM Bin UNION SELECT ID, Notes FROM Bin",
       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries containing "
       "BLOB columns in SELECT SQL statement",
       1, 12},
  };
  ExpectPrepareRefusals(cases);

  // The message names the item's text, as far as a message holds it.
  const TSqlError tooLong = PrepareError("SELECT " + long600 + " FROM Bin");
  EXPECT_EQ(tooLong.Code, BRISEL_SQLPARSE);
  // rfind from position 0 can match only at the start, so this tests the beginning of the message
  // and leaves its cut end open.
  EXPECT_EQ(
      tooLong.Message.rfind("Maximum field size (512) exceeded for column expression '" + std::string(100, 'x'), 0), 0u)
      << tooLong.Message;
  EXPECT_EQ(tooLong.Line, 1);
  EXPECT_EQ(tooLong.Column, 8);
}

TEST_F(TResultColumnsTest, AggregatesWithoutPlainColumnsNeedNoGroupBy) {
  // Counterparts of the refusals above: a constant beside an aggregate is no plain column, GROUP
  // BY permits Name, and ALL permits the BLOB.
  for (const char* text : {"SELECT COUNT(*) * 2 FROM Bin", "SELECT 1, COUNT(*) FROM Bin", "SELECT ID FROM Bin",
                           "SELECT Name, COUNT(*) FROM Bin GROUP BY Name",
                           "SELECT ID, Notes FROM Bin UNION ALL SELECT ID, Notes FROM Bin"}) {
    Prepare(text);
  }
}

TEST_F(TResultColumnsTest, ConditionColumnsOfACannedSubSelectReadItsResult) {
  auto prepared = Prepare("SELECT * FROM Bin WHERE ID IN (SELECT BoxID FROM Papers WHERE Name = 'x')");
  TDataQuery& query = prepared->Query;
  ASSERT_EQ(query.SubQueries.size(), 1u);
  const TDataQuery& sub = *query.SubQueries.front();
  EXPECT_FALSE(sub.Plan.LiveResult);
  TExpressionVerifier& verifier = prepared->Statement.Verifier;
  verifier.SetColumnCallback([&](TExpToken& node) { return BindConditionColumn(query, node); });
  // An IN over a sub-select belongs to no one table: the analysis makes it
  // the scan condition.
  ASSERT_FALSE(query.Select.WhereTree);
  ASSERT_TRUE(query.Plan.ScanCondition);
  TExpToken& in = *query.Plan.ScanCondition;
  // Verifying walks the tree and calls the callback for its columns; the field numbers and
  // bindings read below are set by then. Argument 0 is the tested value, argument 1 the column of
  // the sub-select.
  verifier.VerifyExpression(&in, true, true);
  const TExpToken& tested = *in.GetArgument(0);
  EXPECT_EQ(tested.FieldNumber, 1);
  EXPECT_EQ(tested.Binding, query.FirstSourceTable());
  const TExpToken& subColumn = *in.GetArgument(1);
  EXPECT_EQ(subColumn.FieldNumber, 1);  // the result column, not the source's 2
  EXPECT_EQ(subColumn.ColumnName, "BoxID");
  EXPECT_EQ(subColumn.TableName, "Papers");
  EXPECT_EQ(subColumn.DataType, TDataType::Integer);

  // A live sub-select (its first column's order is an index's) is read
  // through its table's cursor: its column is the source column behind the
  // sub-select's result column.
  TPreparedStatement live(Db);
  live.Query.ParseStatement("SELECT * FROM Papers WHERE BoxID IN (SELECT ID AS B FROM Bin)");
  // Must stand between parsing and preparing, as preparing decides on LiveResult. The fixture's
  // Prepare sets the wish on the top query only, so this statement is built by hand.
  live.Query.SubQueries.front()->RequestLive = true;
  live.Query.Prepare();
  ASSERT_TRUE(live.Query.SubQueries.front()->Plan.LiveResult);
  live.Statement.Verifier.SetColumnCallback([&](TExpToken& node) { return BindConditionColumn(live.Query, node); });
  ASSERT_TRUE(live.Query.Plan.ScanCondition);
  TExpToken& liveIn = *live.Query.Plan.ScanCondition;
  live.Statement.Verifier.VerifyExpression(&liveIn, true, true);
  const TExpToken& liveColumn = *liveIn.GetArgument(1);
  EXPECT_EQ(liveColumn.FieldNumber, 1);
  // The alias B names the result column only; the node gets the source name and, unlike the canned
  // case, is checked for a binding to the sub-select's own table.
  EXPECT_EQ(liveColumn.ColumnName, "ID");
  EXPECT_EQ(liveColumn.Binding, live.Query.SubQueries.front()->FirstSourceTable());
}

TEST_F(TResultColumnsTest, HavingBindsAggregateArgumentsThenResultColumns) {
  auto prepared = Prepare("SELECT Name, SUM(Qty) FROM Bin GROUP BY Name");
  TDataQuery& query = prepared->Query;

  TPreparedStatement having(Db);
  having.Query.ParseStatement("SELECT Name FROM Bin GROUP BY Name HAVING SUM(Qty) > 1 AND Name = 'x'");
  // This statement is not prepared: opening its tables is enough for binding aggregate arguments.
  having.Query.OpenSourceTables();
  TExpToken& tree = *having.Query.Select.HavingTree;
  having.Statement.Verifier.SetColumnCallback(
      [&](TExpToken& node) { return BindAggregateArgument(having.Query, node); });
  having.Statement.Verifier.VerifyExpression(&tree, true, true);
  // The tree is (SUM(Qty) > 1) AND (Name = 'x'), so Left->Left is the call and its argument is
  // Qty, field 6 of Bin. Name stands outside an aggregate and is left without a binding.
  const TExpToken& argument = *tree.Left->Left->GetArgument(0);
  EXPECT_EQ(argument.FieldNumber, 6);
  EXPECT_NE(argument.Binding, nullptr);
  const TExpToken& name = *tree.Right->Left;
  EXPECT_EQ(name.Kind, TExpKind::Column);
  EXPECT_EQ(name.Binding, nullptr);

  TExpToken byResult;
  byResult.Kind = TExpKind::Column;
  byResult.ColumnName = "Sum Of Qty";
  EXPECT_TRUE(BindResultColumn(query, byResult));
  EXPECT_EQ(byResult.FieldNumber, 2);
  // The type of the result, not the SmallInt of Qty.
  EXPECT_EQ(byResult.DataType, TDataType::Integer);
  EXPECT_EQ(byResult.TableName, "Bin");
  TExpToken byTable;
  byTable.Kind = TExpKind::Column;
  // Both names match without regard to case, and the number is the position in the result, 1, not
  // the 2 that Name has in Bin.
  byTable.ColumnName = "name";
  byTable.TableName = "bin";
  EXPECT_TRUE(BindResultColumn(query, byTable));
  EXPECT_EQ(byTable.FieldNumber, 1);
  EXPECT_EQ(byTable.DataType, TDataType::String);
  TExpToken unknown;
  unknown.Kind = TExpKind::Column;
  // Price is a column of Bin but not of this result, so the lookup fails rather than turning to
  // the source table.
  unknown.ColumnName = "Price";
  EXPECT_FALSE(BindResultColumn(query, unknown));
}

}  // namespace
}  // namespace brisel::testing
