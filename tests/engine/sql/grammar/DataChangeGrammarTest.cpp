// The INSERT, UPDATE and DELETE grammars: the target table, assigned columns
// and values, FROM tables of UPDATE and DELETE, commit options, and the texts
// and places of what they refuse.
#include <gtest/gtest.h>

#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

// Parses one statement at a time through TParsedStatement and checks the TDataQuery it leaves in
// Query; refused statements go as a table to ExpectRefusals instead. Target and FROM tables share
// Sources.SourceTables with the target first, while assigned columns and values sit in two
// separate lists under Definitions. An INSERT's SELECT becomes a nested query in SubQueries that
// points back to its outer one. Sizes are mostly checked with ASSERT before indexing, because
// ASSERT leaves the test at once and EXPECT goes on. References such as q point into the parsed
// statement, which therefore has to stay in scope.
TEST(DataChangeGrammarTest, InsertValuesWithoutColumnListAssignsEveryColumn) {
  TParsedStatement s("INSERT INTO Box VALUES (1, 'a' || ?)");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.StatementKind, TStatementKind::Insert);
  EXPECT_TRUE(q.RequestLive);
  ASSERT_EQ(q.Sources.SourceTables.size(), 1u);
  EXPECT_EQ(q.Sources.SourceTables[0]->TableName, "Box");
  ASSERT_EQ(q.Definitions.UpdateFields.size(), 1u);
  const TUpdateField& star = *q.Definitions.UpdateFields[0];
  EXPECT_EQ(star.ColumnName, "*");
  ASSERT_NE(star.Column, nullptr);
  EXPECT_EQ(star.Column->Kind, TExpKind::Column);
  EXPECT_EQ(star.Column->ColumnName, "*");
  // With no column list the star takes the place of the word after the table name: "INSERT INTO
  // Box " fills columns 1 to 16, so VALUES starts at 17. Columns count from 1.
  EXPECT_EQ(star.Column->Column, 17);
  // Two values stand against the single star field, so the two lists need not have equal length
  // after parsing. Each value keeps its source text, with quotes, operator and parameter mark.
  ASSERT_EQ(q.Definitions.UpdateValues.size(), 2u);
  EXPECT_EQ(q.Definitions.UpdateValues[0]->Text, "1");
  EXPECT_EQ(q.Definitions.UpdateValues[1]->Text, "'a' || ?");
}

TEST(DataChangeGrammarTest, InsertColumnListCorrelationAndExclusive) {
  TParsedStatement s("INSERT INTO Box b EXCLUSIVE (ID, b.Name) VALUES (1, 'x') COMMIT INTERVAL 50 FLUSH");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.Sources.SourceTables[0]->CorrelationName, "b");
  EXPECT_TRUE(q.Sources.SourceTables[0]->Exclusive);
  ASSERT_EQ(q.Definitions.UpdateFields.size(), 2u);
  EXPECT_EQ(q.Definitions.UpdateFields[0]->ColumnName, "ID");
  // A qualified column is split into TableName and ColumnName, while Text keeps it as written. The
  // qualifier here is the correlation name b, not Box.
  EXPECT_EQ(q.Definitions.UpdateFields[1]->TableName, "b");
  EXPECT_EQ(q.Definitions.UpdateFields[1]->ColumnName, "Name");
  EXPECT_EQ(q.Definitions.UpdateFields[1]->Text, "b.Name");
  EXPECT_EQ(q.TableOptions.CommitInterval, 50u);
  EXPECT_TRUE(q.TableOptions.CommitIntervalGiven);
  EXPECT_TRUE(q.TableOptions.Flush);
}

TEST(DataChangeGrammarTest, InsertFromSelect) {
  const struct {
    const char* Text;
    std::size_t Fields;
  } cases[] = {
      {"INSERT INTO Box SELECT ID FROM Old", 1},
      {"INSERT INTO Box (SELECT ID FROM Old)", 1},
      {"INSERT INTO Box (ID, Name) SELECT ID, Name FROM Old o WHERE o.ID > 3", 2},
      // COMMIT ends the source's FROM entry instead of naming its correlation.
      {"INSERT INTO Box SELECT ID FROM Old COMMIT INTERVAL 100", 1},
  };
  for (const auto& c : cases) {
    TParsedStatement s(c.Text);
    const TDataQuery& q = s.Query;
    // Without a column list one field entry is still recorded, so the expected count is 1 and not
    // 0; the row that lists ID and Name gives 2.
    EXPECT_EQ(q.Definitions.UpdateFields.size(), c.Fields) << c.Text;
    EXPECT_TRUE(q.Definitions.UpdateValues.empty()) << c.Text;
    ASSERT_EQ(q.SubQueries.size(), 1u) << c.Text;
    const TDataQuery& source = *q.SubQueries[0];
    EXPECT_EQ(source.QueryRole, TQueryRole::InsertSource) << c.Text;
    EXPECT_TRUE(source.RequestLive) << c.Text;
    // Compares addresses, not contents: the nested query must point at the very object held in
    // s.Query, so that object may not move once the link is set.
    EXPECT_EQ(source.OuterQuery, &q) << c.Text;
    ASSERT_EQ(source.Sources.SourceTables.size(), 1u) << c.Text;
    EXPECT_EQ(source.Sources.SourceTables[0]->TableName, "Old") << c.Text;
  }
  // The commit clause is written after the SELECT but belongs to the INSERT, so the interval is
  // read from the outer query.
  TParsedStatement interval("INSERT INTO Box SELECT ID FROM Old COMMIT INTERVAL 100");
  EXPECT_EQ(interval.Query.TableOptions.CommitInterval, 100u);
}

TEST(DataChangeGrammarTest, UpdateAssignmentsFromTablesAndOptions) {
  TParsedStatement s(
      "UPDATE Box b SET Name = o.Name, b.Qty = Qty + ? FROM Box b INNER JOIN Old o ON o.ID = b.ID, Loc l "
      "WHERE l.ID = b.Loc COMMIT FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.StatementKind, TStatementKind::Update);
  EXPECT_TRUE(q.RequestLive);
  ASSERT_EQ(q.Definitions.UpdateFields.size(), 2u);
  ASSERT_EQ(q.Definitions.UpdateValues.size(), 2u);
  EXPECT_EQ(q.Definitions.UpdateFields[1]->Text, "b.Qty");
  EXPECT_EQ(q.Definitions.UpdateValues[1]->Text, "Qty + ?");
  // Four table names are written but three entries remain: the Box b that opens FROM is the update
  // table again and adds none. Old and Loc follow in written order.
  ASSERT_EQ(q.Sources.SourceTables.size(), 3u);
  EXPECT_EQ(q.Sources.SourceTables[1]->CorrelationName, "o");
  EXPECT_EQ(q.Sources.SourceTables[2]->CorrelationName, "l");
  // Table numbers start at 1 while the list index starts at 0, so index 2 holds number 3.
  EXPECT_EQ(q.Sources.SourceTables[2]->TableNumber, 3);
  // Only the ON condition counts here. Loc comes in after a comma and is tied to Box in WHERE, so
  // it adds no join expression.
  EXPECT_EQ(q.Sources.JoinExpressions.size(), 1u);
  EXPECT_TRUE(q.Select.HasJoins);
  EXPECT_TRUE(q.Select.HasWhere);
  EXPECT_TRUE(q.TableOptions.Flush);
  // FLUSH alone must not mark an interval as given; the flag tells a written interval from an
  // absent one.
  EXPECT_FALSE(q.TableOptions.CommitIntervalGiven);
  EXPECT_TRUE(q.Select.NoJoinOptimize);
  EXPECT_TRUE(q.Select.JoinOptimizeCosts);
}

TEST(DataChangeGrammarTest, UpdateFromFirstEntryIsTheUpdateTable) {
  const char* accepted[] = {
      "UPDATE Box SET Qty = 1 FROM box",
      "UPDATE Box SET Qty = 1 FROM [Box.dat]",
      "UPDATE Box x SET Qty = 1 FROM Box AS X",
      "UPDATE Box x SET Qty = 1 FROM Box WHERE Qty > 1",
      "UPDATE Box x SET Qty = 1 FROM (Box JOIN Old ON Old.ID = x.ID)",
  };
  for (const char* text : accepted) {
    TParsedStatement s(text);
    EXPECT_EQ(s.Query.Sources.SourceTables[0]->TableName, "Box") << text;
  }
}

TEST(DataChangeGrammarTest, DeleteTablesJoinsAndOptions) {
  TParsedStatement s(
      "DELETE FROM Box b EXCLUSIVE LEFT JOIN Old ON Old.ID = b.ID, Loc WHERE b.Loc = Loc.ID "
      "COMMIT INTERVAL 7 NOJOINOPTIMIZE");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.StatementKind, TStatementKind::Delete);
  EXPECT_TRUE(q.RequestLive);
  ASSERT_EQ(q.Sources.SourceTables.size(), 3u);
  EXPECT_EQ(q.Sources.SourceTables[0]->CorrelationName, "b");
  EXPECT_TRUE(q.Sources.SourceTables[0]->Exclusive);
  EXPECT_TRUE(q.Select.HasJoins);
  EXPECT_TRUE(q.Select.HasWhere);
  EXPECT_EQ(q.TableOptions.CommitInterval, 7u);
  EXPECT_TRUE(q.Select.NoJoinOptimize);

  // Words that follow a FROM entry are no correlation names.
  const char* plain[] = {"DELETE FROM Box WHERE ID = 1", "DELETE FROM Box COMMIT FLUSH",
                         "DELETE FROM Box NOJOINOPTIMIZE"};
  for (const char* text : plain) {
    TParsedStatement p(text);
    // With no correlation name written, the field falls back to the table name. Had the next word
    // been taken for one, this would read WHERE, COMMIT or NOJOINOPTIMIZE instead of Box.
    EXPECT_EQ(p.Query.Sources.SourceTables[0]->CorrelationName, "Box") << text;
    EXPECT_FALSE(p.Query.Select.HasJoins) << text;
  }
}

TEST(DataChangeGrammarTest, Refusals) {
  // Each row holds the statement, the full message, and the line and column, both counted from 1.
  // A wrong word gives "Expected ... but instead found ..." at that word; text that runs out gives
  // "Missing ..." one past the end, as in the 35 characters of "INSERT INTO Box (SELECT ID FROM
  // Old", reported at 36. The duplicate name Box is placed at the update table, column 8, not at
  // the later correlation name. Options have a fixed order: COMMIT after NOJOINOPTIMIZE is
  // refused, and INSERT takes no NOJOINOPTIMIZE.
  const TRefusal cases[] = {
      {"INSERT Box VALUES (1)", "Expected INTO but instead found Box in INSERT SQL statement", 1, 8},
      {"INSERT INTO Box (SELECT ID FROM Old", "Missing ) in INSERT SQL statement", 1, 36},
      {"INSERT INTO Box b DEFAULT VALUES",
       "Expected VALUES or SELECT but instead found DEFAULT in INSERT SQL statement", 1, 19},
      {"INSERT INTO Box (ID, 1) VALUES (1)", "Expected column name but instead found 1 in INSERT SQL statement", 1, 22},
      {"INSERT INTO Box (ID + 1) VALUES (1)", "Expected ) but instead found + in INSERT SQL statement", 1, 21},
      {"INSERT INTO Box VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement", 1, 24},
      {"INSERT INTO Box VALUES (1) NOJOINOPTIMIZE",
       "Expected end of statement but instead found NOJOINOPTIMIZE in INSERT SQL statement", 1, 28},
      {"INSERT INTO Box VALUES (1) COMMIT INTERVAL", "Missing Integer in INSERT SQL statement", 1, 43},
      {"INSERT INTO Box VALUES (1) COMMIT INTERVAL x", "Expected Integer but instead found x in INSERT SQL statement",
       1, 44},
      {"DELETE FROM Box COMMIT WORK", "Expected INTERVAL and/or FLUSH but instead found WORK in DELETE SQL statement",
       1, 24},
      {"UPDATE 1 SET a = 1", "Expected table name but instead found 1 in UPDATE SQL statement", 1, 8},
      {"UPDATE Box a = 1", "Expected SET but instead found = in UPDATE SQL statement", 1, 14},
      {"UPDATE Box SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 18},
      {"UPDATE Box SET a = 1 FROM Old", "Expected UPDATE table name but instead found Old in UPDATE SQL statement", 1,
       27},
      // The name as written: one in brackets may hold only blanks.
      {"UPDATE Box SET a = 1 FROM [ ]", "Expected UPDATE table name but instead found [ ] in UPDATE SQL statement", 1,
       27},
      {"UPDATE Box SET a = 1 FROM Data\\Old",
       "Expected UPDATE table name but instead found Data\\Old in UPDATE SQL statement", 1, 27},
      {"UPDATE Box x SET a = 1 FROM Box y",
       "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1, 33},
      {"UPDATE Box SET a = 1 FROM Box, Old Box",
       "Duplicate table or table correlation name Box in UPDATE SQL statement", 1, 8},
      {"UPDATE Box SET a = 1 NOJOINOPTIMIZE COMMIT FLUSH",
       "Expected end of statement but instead found COMMIT in UPDATE SQL statement", 1, 37},
      {"DELETE Box", "Expected FROM but instead found Box in DELETE SQL statement", 1, 8},
      {"DELETE FROM Box AS 1", "Expected table correlation name but instead found 1 in DELETE SQL statement", 1, 20},
      {"DELETE FROM Box WHERE ID = 1 ORDER BY ID",
       "Expected end of statement but instead found ORDER in DELETE SQL statement", 1, 30},
  };
  ExpectRefusals(cases);
}

}  // namespace
}  // namespace brisel::testing
