// Where the WHERE and join analysis puts each condition (joins, table
// filters, the scan and row conditions, a joined table's row condition),
// the errors it reports, and the plan lines it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/ExpressionTree.h"
#include "tests/engine/sql/SqlTableFixture.h"

namespace brisel::testing {
namespace {

std::string TextOf(const std::unique_ptr<TExpToken>& tree) { return tree ? ExpressionToText(tree.get()) : "-"; }

// The joins of the prepared query, one "driver>joined type: condition" each.
std::vector<std::string> JoinsOf(const TDataQuery& query) {
  std::vector<std::string> joins;
  for (const auto& table : query.Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      joins.push_back(table->CorrelationName + ">" + join->Joined->CorrelationName + " " +
                      std::to_string(static_cast<int>(join->JoinType)) + ": " + TextOf(join->Condition));
    }
  }
  return joins;
}

TEST(WhereAnalysisTest, ConditionsGoWhereTheyAreAnswered) {
  const struct {
    const char* Sql;
    std::vector<std::string> Joins;
    const char* Where;
    const char* Scan;
    const char* TableConditions;  // of the tables in join order, "-" for none
  } cases[] = {
      {"SELECT * FROM Box b, Folder f WHERE b.ID = f.BoxID", {"b>f 1: b.ID = f.BoxID"}, "-", "-", "- -"},
      {"SELECT * FROM Box b, Folder f WHERE f.BoxID = b.ID AND b.Shelf = 1",
       {"b>f 1: b.ID = f.BoxID"},
       "b.Shelf = 1",
       "-",
       "- -"},
      {"SELECT * FROM Box b, Folder f WHERE b.ID = f.BoxID OR b.Shelf = 1",
       {"b>f 0: -"},
       "-",
       "b.ID = f.BoxID OR b.Shelf = 1",
       "- -"},
      // An inner join's single-table ON conditions join WHERE.
      {"SELECT * FROM Box b JOIN Folder f ON b.ID = f.BoxID AND f.Title = 'Tax'",
       {"b>f 1: b.ID = f.BoxID"},
       "f.Title = 'Tax'",
       "-",
       "- -"},
      // A left join keeps what an index of the joined table serves and
      // tests the rest on each joined row.
      {"SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID AND f.Title = 'Tax'",
       {"b>f 2: b.ID = f.BoxID"},
       "-",
       "-",
       "- f.Title = 'Tax'"},
      {"SELECT * FROM Label l LEFT JOIN Folder f ON l.FolderID = f.ID AND f.BoxID = 2",
       {"l>f 2: l.FolderID = f.ID AND f.BoxID = 2"},
       "-",
       "-",
       "- -"},
      {"SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID WHERE b.Name = f.Title",
       {"b>f 2: b.ID = f.BoxID"},
       "-",
       "b.Name = f.Title",
       "- -"},
      // The right join turned round: Folder drives, Box is left-joined.
      {"SELECT * FROM Box b RIGHT JOIN Folder f ON b.ID = f.BoxID", {"f>b 2: f.BoxID = b.ID"}, "-", "-", "- -"},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TSqlStatement s(tables, c.Sql);
    PrepareJoins(s.Query);
    EXPECT_EQ(JoinsOf(s.Query), c.Joins) << c.Sql;
    EXPECT_EQ(TextOf(s.Query.Select.WhereTree), c.Where) << c.Sql;
    EXPECT_EQ(TextOf(s.Query.Run.ScanCondition), c.Scan) << c.Sql;
    std::string conditions;
    for (const auto& table : s.Query.Sources.SourceTables) {
      conditions += (conditions.empty() ? "" : " ") + TextOf(table->TableCondition);
    }
    EXPECT_EQ(conditions, c.TableConditions) << c.Sql;
  }
}

TEST(WhereAnalysisTest, ErrorsOfTheJoinTree) {
  const struct {
    const char* Sql;
    bool NotSelect;
    const char* Message;
  } cases[] = {
      {"SELECT * FROM Box b JOIN Folder f ON f.BoxID = 2", false,
       "JOIN clause expression for table f is invalid in SELECT SQL statement"},
      {"SELECT * FROM Box b JOIN Folder f ON f.BoxID = l.FolderID JOIN Label l ON l.ID = b.ID", false,
       "Table correlation name l in JOIN clause expression is invalid in SELECT SQL statement"},
      {"SELECT * FROM Box b, Label l LEFT JOIN Folder f ON l.FolderID = f.ID WHERE b.ID = f.BoxID", false,
       "Table correlation name f is the target of multiple join conditions in the WHERE or JOIN clause in SELECT "
       "SQL statement"},
      // Read as the table of a DELETE, whose target must stay first.
      {"SELECT * FROM Box b RIGHT JOIN Folder f ON b.ID = f.BoxID", true,
       "Folder table cannot be the target of a RIGHT OUTER JOIN in SELECT SQL statement"},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TSqlStatement s(tables, c.Sql);
    if (c.NotSelect) s.Query.StatementKind = TStatementKind::Delete;
    const EBriselEngineError error = testing_support::RaisedEngineError([&] { PrepareJoins(s.Query); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE) << c.Sql;
    EXPECT_EQ(error.Detail, c.Message) << c.Sql;
  }
}

TEST(WhereAnalysisTest, RowConditionsOfTheOuterSideAreRebuiltEachRun) {
  TSqlTables tables;
  TSqlStatement s(tables, "SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID WHERE f.BoxID = 2");
  PrepareJoins(s.Query);
  ScanJoins(s.Query);
  EXPECT_EQ(TextOf(s.Query.Run.RowCondition), "f.BoxID = 2");
}

}  // namespace
}  // namespace brisel::testing
