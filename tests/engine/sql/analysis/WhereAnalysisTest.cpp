// Where the WHERE and join analysis puts each condition (joins, table
// filters, the scan and row conditions, a joined table's row condition),
// the errors it reports, and the plan lines it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/analysis/WhereReuse.h"
#include "engine/sql/prepare/ColumnBinding.h"
#include "tests/engine/sql/ResultRowsSupport.h"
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
    EXPECT_EQ(TextOf(s.Query.Plan.ScanCondition), c.Scan) << c.Sql;
    std::string conditions;
    for (const auto& table : s.Query.Sources.SourceTables) {
      conditions += (conditions.empty() ? "" : " ") + TextOf(table->TableCondition);
    }
    EXPECT_EQ(conditions, c.TableConditions) << c.Sql;
  }
}

// Prepare notes the table of each condition it leaves in WHERE on one
// table, which the first run's distribution takes instead of asking the
// condition's columns again: every noted condition is still in the tree
// as prepare leaves it (after the extraction that follows the joins too),
// and its columns name that table then.
TEST(WhereAnalysisTest, TheTablesNotedAtPrepareAreThoseOfTheConditionsLeft) {
  const struct {
    const char* Sql;
    std::size_t Noted;
  } cases[] = {
      {"SELECT * FROM Box b WHERE b.Shelf = 1", 1},
      // The comparison under the AND; the NOT is found at the run.
      {"SELECT * FROM Box b WHERE 1 = b.Shelf AND NOT (b.ID = 2)", 1},
      {"SELECT * FROM Box b, Folder f WHERE f.BoxID = b.ID AND b.Shelf = 1", 1},
      {"SELECT * FROM Box b, Folder f WHERE b.ID = f.BoxID AND f.Title = 'Tax' AND 1 < b.Shelf", 2},
      {"SELECT * FROM Box b, Folder f WHERE 2 = f.BoxID AND b.ID IN (1, 2)", 2},
      {"SELECT * FROM Box b JOIN Folder f ON b.ID = f.BoxID AND f.Title = 'Tax' WHERE b.Shelf = 1", 2},
      {"SELECT * FROM Box b, Folder f WHERE b.ID = f.BoxID OR b.Shelf = 1", 0},
      {"SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID WHERE b.Name = f.Title", 0},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TSqlStatement s(tables, c.Sql);
    PrepareJoins(s.Query);
    const TExpToken* root = s.Query.Select.WhereTree.get();
    const std::shared_ptr<TWhereReuse>& reuse = s.Query.Run.WhereReuse;
    std::size_t noted = 0;
    if (reuse && root != nullptr) {
      EXPECT_EQ(reuse->Root, root) << c.Sql;
      for (const TWhereReuse::TNodeFinding& finding : reuse->Nodes) {
        ++noted;
        const TExpToken* top = finding.Node;
        while (top->Parent != nullptr) top = top->Parent;
        EXPECT_EQ(top, root) << c.Sql << ": " << ExpressionToText(finding.Node);
        auto* node = const_cast<TExpToken*>(finding.Node);
        std::string names;
        EXPECT_FALSE(s.Query.TablesOf(node, names)) << c.Sql;
        EXPECT_EQ(finding.Role, TWhereReuse::TNodeRole::Condition) << c.Sql;
        EXPECT_EQ(finding.Table, FindNamedSourceTable(s.Query, names)) << c.Sql << ": " << ExpressionToText(node);
      }
    }
    EXPECT_EQ(noted, c.Noted) << c.Sql;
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

// A filter on the one table of a SELECT that writes no plan is planned
// without the cursor's estimates of cost where they cannot count: each
// filter gets the level (and the order of its AND operands) that a run
// which writes its plan, and so estimates, gives it. Under an AND the
// estimates leave the dearer side to be tested on the cheaper side's rows.
TEST(WhereAnalysisTest, FiltersPlannedWithoutEstimatesAreThoseWithEstimates) {
  TSqlTables tables;
  std::vector<TSqlTables::TRow> items;
  for (std::int32_t i = 0; i < 200; ++i) items.push_back({1000 + i, i % 100, "Item"});
  tables.Create("Item", "Grp", "Name", "ByGrp", 2, false, items);
  const char* const conditions[] = {
      "Grp = 7",
      "Grp = 7 OR Grp = 9",
      "NOT Grp = 7",
      "Grp IN (7, 9)",
      "Grp BETWEEN 7 AND 9",
      "Grp = 7 AND Grp >= 0",
      "Grp >= 0 AND Grp = 7",
      "(Grp = 7 AND Grp >= 0) OR Grp = 9",
      "Name = 'Item' AND Grp = 7",
  };
  for (const char* condition : conditions) {
    const std::string sql = std::string("SELECT ID FROM Item WHERE ") + condition;
    std::vector<std::string> found[2];
    for (const bool plan : {false, true}) {
      TSqlStatement s(tables, sql);
      s.Statement.GeneratePlan = plan;
      std::vector<std::string>& seen = found[plan ? 1 : 0];
      seen = JoinedRows(s.Query);
      const TCursorFilters& filters = s.Query.FirstSourceTable()->Cursor->Filters();
      for (std::size_t n = 0; n < filters.FilterCount(); ++n) {
        const TFilter& filter = filters.FilterAt(n);
        seen.push_back("level " + std::to_string(filter.OptimizeLevel) + ": " + ExpressionToText(filter.Expression));
      }
    }
    EXPECT_EQ(found[0], found[1]) << sql;
  }
}

TEST(WhereAnalysisTest, RowConditionsOfTheOuterSideAreRebuiltEachRun) {
  TSqlTables tables;
  TSqlStatement s(tables, "SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID WHERE f.BoxID = 2");
  PrepareJoins(s.Query);
  ScanJoins(s.Query);
  EXPECT_EQ(TextOf(s.Query.Run.RowCondition), "f.BoxID = 2");
}

std::vector<std::string> PlanOf(const std::string& sql) {
  TSqlTables tables;
  TSqlStatement s(tables, sql);
  s.Statement.GeneratePlan = true;
  JoinedRows(s.Query);
  return s.Statement.PlanText.GetLines();
}

// The sections and condition lines of a join's plan, from both passes over
// WHERE, the join ordering and the filters the joins install as they run.
TEST(WhereAnalysisTest, PlanLinesOfAJoin) {
  const std::vector<std::string> reordered = {
      "Tables Involved",
      "---------------",
      "",
      "Folder (f) table opened shared, has 8 rows",
      "Box (b) table opened shared, has 5 rows",
      "",
      "WHERE Clause Execution",
      "----------------------",
      "",
      "Join Ordering",
      "-------------",
      "",
      "The driver table is the Folder table (f)\r\n\r\nThe Folder table (f) is joined to the Box table (b) with the "
      "INNER JOIN \r\nexpression:\r\n\r\nf.BoxID = b.ID",
      "",
      "Optimizer will attempt to re-order the joins to a more optimal order",
      "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the \r\noptimizer to leave the joins in "
      "their declared order",
      "",
      "Optimized Join Ordering",
      "-----------------------",
      "",
      "The driver table is the Box table (b)\r\n\r\nThe Box table (b) is joined to the Folder table (f) with the INNER "
      "JOIN \r\nexpression:\r\n\r\nb.ID = f.BoxID",
      "",
      "The expression:",
      "",
      "b.Shelf = 1",
      "",
      "is UN-OPTIMIZED, covers 5 rows or index keys, costs 240 bytes, and will be \r\napplied to the Box table (b) "
      "before any joins",
      "",
      "The expression:",
      "",
      "f.ID > 10",
      "",
      "is UN-OPTIMIZED and will be applied to each candidate row in the Folder table \r\n(f) as the result set is "
      "generated",
      "",
      "The expression:",
      "",
      "b.ID = f.BoxID",
      "",
      "is OPTIMIZED",
      "",
  };
  EXPECT_EQ(PlanOf("SELECT * FROM Folder f, Box b WHERE f.BoxID = b.ID AND b.Shelf = 1 AND f.ID > 10"), reordered);
  const std::vector<std::string> outer = {
      "Tables Involved",
      "---------------",
      "",
      "Box (b) table opened shared, has 5 rows",
      "Folder (f) table opened shared, has 8 rows",
      "",
      "WHERE Clause Execution",
      "----------------------",
      "",
      "The expression:",
      "",
      "f.BoxID = 2",
      "",
      "will be applied to each candidate row in the result set as the result set is \r\ngenerated due to the Folder "
      "table (f) being the target of an OUTER join",
      "",
      "Join Ordering",
      "-------------",
      "",
      "The driver table is the Box table (b)\r\n\r\nThe Box table (b) is joined to the Folder table (f) with the LEFT "
      "OUTER JOIN \r\nexpression:\r\n\r\nb.ID = f.BoxID AND NOT f.BoxID = 3 AND f.Title <> 'Tax'",
      "",
      "The joins have not been attempted to be optimized due to the inclusion of the \r\nNOJOINOPTIMIZE clause",
      "",
      "NOTE: Using a NOT operator will force an optimized condition to be partially-\r\noptimized due to the need for "
      "an additional record scan to remove deleted \r\nrecords",
      "",
      "The expression:",
      "",
      "b.ID = f.BoxID AND NOT f.BoxID = 3",
      "",
      "is PARTIALLY-OPTIMIZED",
      "",
      "The expression:",
      "",
      "f.Title <> 'Tax'",
      "",
      "is UN-OPTIMIZED",
      "",
  };
  EXPECT_EQ(PlanOf("SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID AND NOT (f.BoxID = 3) AND "
                   "f.Title <> 'Tax' WHERE f.BoxID = 2 NOJOINOPTIMIZE"),
            outer);
}

// Where each part of the scan condition (its top AND chain) is tested, as
// the plan's Scan Expression section says, in its order: "keys" (an index
// list of an IN sub-select's keys filters the driving table), "driving"
// (on each driving row before its joins), "joined" (on every joined row).
std::vector<std::string> ScanPartsOf(const std::string& plan) {
  std::string text;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan.compare(i, 3, " \r\n") == 0) {
      text += ' ';
      i += 2;
    } else if (plan[i] != '\r') {
      text += plan[i];
    }
  }
  std::vector<std::string> parts;
  const std::size_t start = text.find("Scan Expression Execution");
  if (start == std::string::npos) return parts;
  const std::size_t end = std::min(
      {text.find("Join Execution", start), text.find("Sub-Query Execution", start), text.find("=====", start)});
  const std::string section = text.substr(start, end - start);
  for (std::size_t at = section.find("\nis "); at != std::string::npos; at = section.find("\nis ", at + 1)) {
    const std::string line = section.substr(at + 1, section.find('\n', at + 1) - at - 1);
    if (line.find("index list of the") != std::string::npos) {
      parts.push_back("keys");
    } else if (line.find("before its joins") != std::string::npos) {
      parts.push_back("driving");
    } else {
      parts.push_back("joined");
    }
  }
  return parts;
}

// The driving table's own parts of the scan condition are tested before its
// joins, an IN sub-select on an index of it by the sub-select's keys; what
// needs a joined table, a left join's preserved rows, a right join turned
// round, a join order that puts another table first, an empty sub-select
// and a column without an index keep their rows.
TEST(WhereAnalysisTest, TheDrivingTablesScanConditionsComeBeforeItsJoins) {
  const std::string leftJoin = "SELECT f.ID, l.ID FROM Folder f LEFT OUTER JOIN Label l ON f.ID = l.FolderID WHERE ";
  const struct {
    std::string Sql;
    std::vector<std::string> Parts;
    std::vector<std::string> Rows;
  } cases[] = {
      {leftJoin + "f.BoxID IN (SELECT ID FROM Box WHERE Shelf = 1) ORDER BY 1",
       {"keys"},
       {"10 | NULL", "11 | NULL", "12 | 100", "13 | NULL", "14 | NULL"}},
      // Duplicate keys in the sub-select give no duplicate rows.
      {leftJoin + "f.BoxID IN (SELECT BoxID FROM Folder) ORDER BY 1",
       {"keys"},
       {"10 | NULL", "11 | NULL", "12 | 100", "13 | NULL", "14 | NULL", "15 | NULL", "16 | 101", "17 | NULL"}},
      // Folder's ID has no index: the test, before the join.
      {leftJoin + "f.ID IN (SELECT FolderID FROM Label) ORDER BY 1", {"driving"}, {"12 | 100", "16 | 101"}},
      {leftJoin + "f.BoxID IN (SELECT ID FROM Box WHERE Shelf = 9) ORDER BY 1", {"driving"}, {}},
      {leftJoin + "f.BoxID NOT IN (SELECT ID FROM Box) ORDER BY 1", {"driving"}, {"16 | 101", "17 | NULL"}},
      {leftJoin + "l.FolderID IN (SELECT ID FROM Folder WHERE BoxID = 2) ORDER BY 1", {"joined"}, {"12 | 100"}},
      {leftJoin + "(f.BoxID IN (SELECT ID FROM Box WHERE Shelf = 1) OR l.ID = 101) ORDER BY 1",
       {"joined"},
       {"10 | NULL", "11 | NULL", "12 | 100", "13 | NULL", "14 | NULL", "16 | 101"}},
      {leftJoin + "f.BoxID IN (SELECT ID FROM Box) AND f.ID NOT IN (SELECT FolderID FROM Label) AND "
                  "(f.Title = 'Tax' OR l.ID > 0) ORDER BY 1",
       {"keys", "driving", "joined"},
       {"10 | NULL"}},
      // Folder drives once the right join is turned round.
      {"SELECT f.ID, l.ID FROM Label l RIGHT OUTER JOIN Folder f ON l.FolderID = f.ID "
       "WHERE f.BoxID IN (SELECT ID FROM Box WHERE Shelf = 2) ORDER BY 1",
       {"keys"},
       {"15 | NULL"}},
      // The smaller Label drives: the test on Folder waits for the join.
      {"SELECT f.ID, l.ID FROM Folder f, Label l WHERE f.ID = l.FolderID AND f.BoxID IN (SELECT ID FROM Box) "
       "ORDER BY 1",
       {"joined"},
       {"12 | 100"}},
      // Without joins only a list of keys changes the work.
      {"SELECT ID FROM Folder WHERE ID IN (SELECT FolderID FROM Label) ORDER BY 1", {"joined"}, {"12", "16"}},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TQueryStatement statement(*tables.Db);
    statement.Prepare(c.Sql, 1, 1);
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, true, plan);
    ASSERT_NE(cursor, nullptr) << c.Sql;
    EXPECT_EQ(ResultRows(*cursor), c.Rows) << c.Sql;
    EXPECT_EQ(ScanPartsOf(plan), c.Parts) << c.Sql << "\n" << plan;
    // A second run of the prepared statement makes the same split anew.
    cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr) << c.Sql;
    EXPECT_EQ(ResultRows(*cursor), c.Rows) << c.Sql;
  }
}

// The joins of query after prepare's steps up to the one that makes left
// joins inner where WHERE needs their tables: "driver>joined type" each.
std::vector<std::string> JoinTypesUnderWhere(TDataQuery& query) {
  query.OpenSourceTables();
  query.AllocRecordBuffers();
  query.ChainSourceTables();
  query.AttachJoinExpressions(true);
  query.ResolveRightJoins();
  query.VerifyWhereConditions(true);
  query.Analysis.InnerJoinRequiredTables();
  std::vector<std::string> joins;
  for (const auto& table : query.Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      joins.push_back(table->CorrelationName + ">" + join->Joined->CorrelationName + " " +
                      std::to_string(static_cast<int>(join->JoinType)));
    }
  }
  return joins;
}

// A left join becomes inner (1) where a part of the WHERE AND chain is never
// true while the joined table's columns read NULL, under this engine's NULL
// rules ("=" and ">=" hold for two NULLs, "<>" for a NULL and a value, a
// NULL text orders as the empty text, NOT of a failed comparison holds),
// for every value a parameter may take; otherwise it stays (2). Every left
// join on the way from the root to that table becomes inner.
TEST(WhereAnalysisTest, LeftJoinsTheWhereClauseNeedsBecomeInnerJoins) {
  const std::string left = "SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID WHERE ";
  const std::vector<std::string> inner = {"b>f 1"};
  const std::vector<std::string> kept = {"b>f 2"};
  const std::string chain =
      "SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID LEFT JOIN Label l ON f.ID = l.FolderID WHERE ";
  const struct {
    std::string Sql;
    std::vector<std::string> Joins;
  } cases[] = {
      {left + "f.BoxID = 2", inner},
      {left + "f.ID > b.Shelf", inner},
      {left + "b.Shelf < f.ID", inner},
      {left + "f.ID >= 11", inner},
      {left + "f.ID < 12", inner},
      {left + "f.ID <= 12", inner},
      {left + "f.Title IS NOT NULL", inner},
      {left + "f.Title LIKE 'T%'", inner},
      {left + "UPPER(f.Title) LIKE ?", inner},
      {left + "b.Name LIKE f.Title", inner},
      {left + "LOWER(f.Title) = 'tax'", inner},
      {left + "f.ID IN (10, 11)", inner},
      {left + "f.ID BETWEEN 10 AND 12", inner},
      {left + "f.ID BETWEEN ? AND 12", inner},
      {left + "f.Title BETWEEN 'A' AND 'Z'", inner},
      {left + "-f.ID < 0", inner},
      {left + "f.ID + 1 > 5", inner},
      {left + "f.ID * 2 = 20", inner},
      {left + "(f.ID = 10 OR f.Title = 'Tax')", inner},
      {left + "b.Shelf = 1 AND f.Title > 'A'", inner},
      {left + "f.Title >= 'A'", inner},
      {left + "f.Title IS NULL", kept},
      {left + "f.ID = ?", kept},
      {left + "f.ID >= ?", kept},
      {left + "f.ID BETWEEN ? AND ?", kept},
      {left + "f.Title BETWEEN ? AND 'Z'", kept},
      {left + "f.ID <> 10", kept},
      {left + "f.Title < 'Z'", kept},
      {left + "f.Title <= 'Z'", kept},
      {left + "f.Title = ''", kept},
      {left + "f.BoxID = b.Shelf", kept},
      {left + "NOT (f.ID = 10)", kept},
      {left + "f.Title NOT LIKE 'T%'", kept},
      {left + "(f.ID = 10 OR b.Shelf = 1)", kept},
      {left + "f.ID IN (10, NULL)", kept},
      {left + "f.ID NOT IN (10)", kept},
      {left + "f.ID IN (SELECT FolderID FROM Label)", kept},
      {left + "COALESCE(f.ID, 0) > 1", kept},
      {left + "f.Title || 'x' = 'Taxx'", kept},
      {left + "CASE WHEN f.ID IS NULL THEN 1 ELSE 0 END = 0", kept},
      {left + "b.Shelf = 1", kept},
      // An ON condition decides only which rows match.
      {"SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID AND f.ID > 0", kept},
      {chain + "l.Text = 'Old'", {"b>f 1", "f>l 1"}},
      {chain + "f.Title = 'Tax'", {"b>f 1", "f>l 2"}},
      {chain + "l.Text IS NULL", {"b>f 2", "f>l 2"}},
      {"SELECT * FROM Folder f LEFT JOIN Box b ON f.BoxID = b.ID LEFT JOIN Label l ON f.ID = l.FolderID "
       "WHERE b.Shelf = 1",
       {"f>b 1", "f>l 2", "b>l 0"}},
      {"SELECT * FROM Box b JOIN Folder f ON b.ID = f.BoxID LEFT JOIN Label l ON f.ID = l.FolderID WHERE l.ID > 0",
       {"b>f 1", "f>l 1"}},
      // The right join turned round: Box is left-joined to Folder.
      {"SELECT * FROM Box b RIGHT JOIN Folder f ON b.ID = f.BoxID WHERE b.Shelf = 1", {"f>b 1"}},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TSqlStatement s(tables, c.Sql);
    EXPECT_EQ(JoinTypesUnderWhere(s.Query), c.Joins) << c.Sql;
  }
}

// A left join made inner lets the smaller table drive and its condition
// filter that table before the joins; the plan says so, and every run of
// the prepared statement, whatever the pattern, finds the left join's rows.
TEST(WhereAnalysisTest, ALeftJoinMadeInnerMayDrive) {
  TSqlTables tables;
  TQueryStatement statement(*tables.Db);
  statement.Prepare(
      "SELECT f.ID, b.Name FROM Folder f LEFT OUTER JOIN Box b ON f.BoxID = b.ID "
      "WHERE UPPER(b.Name) LIKE ? ORDER BY 1",
      1, 1);
  const struct {
    std::string Pattern;
    std::vector<std::string> Rows;
  } runs[] = {
      {"%RE%", {"10 | 'Red'", "11 | 'Red'", "15 | 'Green'"}},
      {"B%", {"12 | 'Blue'", "13 | 'Blue'", "14 | 'Blue'"}},
      {"%", {"10 | 'Red'", "11 | 'Red'", "12 | 'Blue'", "13 | 'Blue'", "14 | 'Blue'", "15 | 'Green'"}},
  };
  for (const auto& run : runs) {
    std::vector<std::uint8_t> data = {1};
    data.insert(data.end(), run.Pattern.begin(), run.Pattern.end());
    data.push_back(0);
    TFieldDefinition desc;
    desc.DataType = TDataType::String;
    desc.PhysicalSize = static_cast<std::uint16_t>(run.Pattern.size() + 1);
    const std::vector<TFieldDefinition> descs = {desc};
    std::string plan;
    TDataCursor* cursor = statement.Execute({descs, data}, true, plan);
    ASSERT_NE(cursor, nullptr) << run.Pattern;
    EXPECT_EQ(ResultRows(*cursor), run.Rows) << run.Pattern;
    // (The first run moved Box first; the prepared statement keeps it so.)
    for (const char* line : {"will be executed as an INNER JOIN",
                             "The driver table is the Box table (b)\r\n\r\nThe Box table (b) is joined to the "
                             "Folder table (f) with the INNER JOIN",
                             "applied to the Box table (b) before any joins"}) {
      EXPECT_NE(plan.find(line), std::string::npos) << run.Pattern << ": " << line << "\n" << plan;
    }
  }
}

TEST(WhereAnalysisTest, JoinDescriptions) {
  const struct {
    const char* Sql;
    const char* Text;
  } cases[] = {
      {"SELECT * FROM Label l, Box b WHERE b.ID > 3",
       "The driver table is the Label table (l)\r\n\r\nThe Label table (l) is joined to the Box table (b) with a "
       "CARTESIAN JOIN"},
      // The whole ON condition became the joined table's row condition.
      {"SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID OR f.Title = 'Tax'",
       "The driver table is the Box table (b)\r\n\r\nThe Box table (b) is joined to the Folder table (f) with the "
       "LEFT OUTER JOIN expression:\r\n\r\nb.ID = f.BoxID OR f.Title = 'Tax'"},
  };
  for (const auto& c : cases) {
    TSqlTables tables;
    TSqlStatement s(tables, c.Sql);
    PrepareJoins(s.Query);
    std::string text;
    s.Query.DescribeJoins(text);
    EXPECT_EQ(text, c.Text) << c.Sql;
  }
}

// HAVING refers to the result column that computes the same aggregate.
TEST(WhereAnalysisTest, HavingAggregatesBecomeResultColumns) {
  TSqlTables tables;
  TSqlStatement s(tables, "SELECT Shelf, SUM(ID) AS Total FROM Box GROUP BY Shelf HAVING SUM(ID) > 3");
  TDataQuery& query = s.Query;
  query.Select.ResultFields[1]->ResultFieldNumber = 2;
  query.RewriteHaving();
  const TExpToken& total = *query.Select.HavingTree->Left;
  EXPECT_EQ(total.Kind, TExpKind::Column);
  EXPECT_EQ(total.FieldNumber, 2);
  EXPECT_EQ(total.ColumnName, "Total");

  TSqlStatement other(tables, "SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING MAX(ID) > 3");
  const EBriselEngineError error = testing_support::RaisedEngineError([&] { other.Query.RewriteHaving(); });
  EXPECT_EQ(error.Detail, "Expression in HAVING clause not found in source columns in SELECT SQL statement");
}

// HAVING prepared and run: its aggregates and plain columns are read from
// the result row of each group.
class THavingTest : public ::testing::Test {
 protected:
  std::vector<std::string> Rows(const std::string& text) { return SelectRows(*Tables.Db, text); }
  // The message of the engine error that preparing text raises.
  std::string PrepareError(const std::string& text) {
    TQueryStatement statement(*Tables.Db);
    const EBriselEngineError error = testing_support::RaisedEngineError([&] { statement.Prepare(text, 1, 1); });
    EXPECT_EQ(error.ErrorCode, 11949) << text;
    return error.Detail;
  }
  TSqlTables Tables;
};

TEST_F(THavingTest, GroupsAreKeptByTheirResultColumns) {
  const struct {
    const char* Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      // Shelves: 1 holds boxes 1 and 2, shelf 2 boxes 3 and 4, shelf 3 box 5.
      {"SELECT Shelf, COUNT(*) FROM Box GROUP BY Shelf HAVING COUNT(*) > 1", {"1 | 2", "2 | 2"}},
      {"SELECT Shelf, SUM(ID) AS Total FROM Box GROUP BY Shelf HAVING SUM(ID) > 3 AND Shelf < 3", {"2 | 7"}},
      {"SELECT Shelf, MIN(Name), MAX(ID) FROM Box GROUP BY Shelf HAVING MIN(Name) = 'Green' OR MAX(ID) = 5",
       {"2 | 'Green' | 4", "3 | 'Black' | 5"}},
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING NOT (SUM(ID) + 1 = 4)", {"2 | 7", "3 | 5"}},
      {"SELECT b.Shelf, COUNT(f.ID) FROM Box b JOIN Folder f ON b.ID = f.BoxID GROUP BY b.Shelf "
       "HAVING COUNT(f.ID) < 4",
       {"2 | 1"}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Rows(c.Sql), c.Rows) << c.Sql;
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << c.Sql << " raised " << e.Detail;
    }
  }
}

TEST_F(THavingTest, ErrorsOfHaving) {
  const struct {
    const char* Sql;
    const char* Message;
  } cases[] = {
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING MAX(ID) > 3",
       "Expression in HAVING clause not found in source columns in SELECT SQL statement"},
      {"SELECT COUNT(*) FROM Box HAVING COUNT(*) > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement"},
      // A column that is no result column.
      {"SELECT Shelf, COUNT(*) FROM Box GROUP BY Shelf HAVING Name = 'Red'",
       "Expected column name but instead found Name in SELECT SQL statement"},
      // HAVING must be Boolean, and untyped operands do not pass.
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING SUM(ID)", "Expected"},
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING SUM(ID) > NULL", "Expected"},
  };
  for (const auto& c : cases) {
    const std::string message = PrepareError(c.Sql);
    EXPECT_EQ(message.substr(0, std::string(c.Message).size()), c.Message) << c.Sql << ": " << message;
  }
}

}  // namespace
}  // namespace brisel::testing
