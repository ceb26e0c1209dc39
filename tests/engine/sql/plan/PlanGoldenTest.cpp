// The whole plan of each query of a table over the three shared tables
// (SqlTableFixture.h), compared with a golden file per query in
// tests/engine/sql/golden/plans/. The sections are tested one by one
// elsewhere; here every line of a statement's plan, from header to footer,
// must stay as it was read and checked, so that a change anywhere in the
// plan shows up as a diff of the golden file.
//
// To rewrite the golden files from what the engine prints now, run the
// test with CARTAVELO_UPDATE_GOLDEN=1 in the environment, then read every
// changed file before committing it: a golden file is only right when each
// of its lines is what the plan should say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/SqlTableFixture.h"

#ifndef CARTAVELO_SQL_GOLDEN_DIR
#error "the test's build names the folder of its golden files"
#endif

namespace brisel::testing {
namespace {

const std::string GoldenFolder = std::string(CARTAVELO_SQL_GOLDEN_DIR) + "/plans/";

bool UpdatingGoldenFiles() {
  const char* value = std::getenv("CARTAVELO_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

// The footer's seconds are the only figure of a plan that changes from run
// to run; they read "<seconds>" in the golden files.
std::string MaskExecutionTime(std::string plan) {
  constexpr std::string_view before = " rows affected in ";
  constexpr std::string_view after = " seconds";
  for (std::size_t at = plan.find(before); at != std::string::npos; at = plan.find(before, at)) {
    const std::size_t start = at + before.size();
    const std::size_t end = plan.find(after, start);
    if (end == std::string::npos) break;
    plan.replace(start, end - start, "<seconds>");
    at = start;
  }
  return plan;
}

// Every line of a plan ends in CR LF; the golden files hold LF alone, so
// that they read and diff as plain text. A lone CR or LF is reported, not
// converted.
std::string ToGoldenText(const std::string& plan, std::string& strayBreaks) {
  std::string text;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i] == '\r' && i + 1 < plan.size() && plan[i + 1] == '\n') {
      text += '\n';
      ++i;
    } else if (plan[i] == '\r' || plan[i] == '\n') {
      strayBreaks += "a lone " + std::string(plan[i] == '\r' ? "CR" : "LF") + " at " + std::to_string(i) + "; ";
      text += plan[i];
    } else {
      text += plan[i];
    }
  }
  return text + "\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TPlanCase {
  const char* File;  // the golden file's name in the plans folder
  const char* Sql;
  bool Live;  // the statement asks for a live result
};

// The plan that one execution of sql writes, masked and in golden form.
std::string PlanOf(const TPlanCase& c) {
  TSqlTables tables;
  TQueryStatement statement(*tables.Db);
  statement.RequestLive = c.Live;
  statement.Prepare(c.Sql, 1, 1);
  std::string plan;
  statement.Execute({}, true, plan);
  std::string strayBreaks;
  std::string text = ToGoldenText(MaskExecutionTime(plan), strayBreaks);
  EXPECT_EQ(strayBreaks, "") << c.Sql;
  return text;
}

TEST(PlanGoldenTest, WholePlansOfTheSharedTables) {
  const TPlanCase cases[] = {
      // The live result: the source cursor in the order of the index that
      // serves ORDER BY, with the WHERE filter on it.
      {"live-select.plan", "SELECT * FROM Box WHERE Shelf = 2 ORDER BY ID", true},
      {"inner-join.plan", "SELECT b.Name, f.Title FROM Box b INNER JOIN Folder f ON b.ID = f.BoxID", false},
      // A WHERE condition on the outer side of a left join is tested on
      // each joined row.
      {"left-join.plan",
       "SELECT b.Name, f.Title FROM Box b LEFT OUTER JOIN Folder f ON b.ID = f.BoxID WHERE f.Title <> 'Tax'", false},
      // WHERE drops every row without a Box row: the left join runs as an
      // inner join, so the smaller Box drives and its condition filters it.
      {"left-join-required.plan",
       "SELECT f.Title, b.Name FROM Folder f LEFT OUTER JOIN Box b ON f.BoxID = b.ID WHERE b.Shelf = 1", false},
      // Turned into a left join driven by Folder; the join's cost is shown.
      {"right-join.plan",
       "SELECT b.Name, f.Title FROM Box b RIGHT OUTER JOIN Folder f ON b.ID = f.BoxID JOINOPTIMIZECOSTS", false},
      // Label is smaller than Folder and becomes the driver.
      {"join-order.plan", "SELECT f.Title, l.Text FROM Folder f, Label l WHERE f.ID = l.FolderID", false},
      {"no-join-optimize.plan", "SELECT f.Title, l.Text FROM Folder f, Label l WHERE f.ID = l.FolderID NOJOINOPTIMIZE",
       false},
      // An index-served filter, a row condition and a scan condition.
      {"where-conditions.plan",
       "SELECT b.ID, f.ID FROM Box b, Folder f WHERE b.ID = f.BoxID AND b.ID > 1 AND f.Title <> 'Tax' "
       "AND (b.Shelf = 1 OR f.ID = 15)",
       false},
      // NOT makes an index-served condition partially optimised.
      {"where-not.plan", "SELECT Name FROM Box WHERE NOT (ID = 2)", false},
      // A canned result reads the driver in an index's order only with TOP.
      {"order-by-index.plan", "SELECT ID, Name FROM Box ORDER BY ID TOP 3", false},
      {"order-by-columns.plan", "SELECT DISTINCT Shelf, Name FROM Box ORDER BY Shelf DESC, Name", false},
      {"group-by-having.plan", "SELECT BoxID, COUNT(*) AS Folders FROM Folder GROUP BY BoxID HAVING COUNT(*) > 1",
       false},
      // BoxID has an index: the sub-select's keys filter Folder through it.
      {"in-sub-select.plan", "SELECT Title FROM Folder WHERE BoxID IN (SELECT ID FROM Box WHERE Shelf = 1)", false},
      // The driving table's own conditions before its left join: the IN by
      // its keys, the NOT IN (no list answers it) on each Folder row, and
      // the condition on both tables on each joined row.
      {"in-sub-select-join.plan",
       "SELECT f.Title, l.Text FROM Folder f LEFT OUTER JOIN Label l ON f.ID = l.FolderID "
       "WHERE f.BoxID IN (SELECT ID FROM Box WHERE Shelf = 1) AND f.ID NOT IN (SELECT FolderID FROM Label) "
       "AND (f.ID = 10 OR l.ID = 100)",
       false},
      {"union.plan", "SELECT ID FROM Box UNION SELECT BoxID FROM Folder WHERE ID > 14 ORDER BY 1", false},
  };
  const bool update = UpdatingGoldenFiles();
  for (const TPlanCase& c : cases) {
    std::string plan;
    try {
      plan = PlanOf(c);
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << c.Sql << " raised " << e.ErrorCode << " " << e.Detail;
      continue;
    }
    const std::string path = GoldenFolder + c.File;
    if (update) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << plan;
      continue;
    }
    EXPECT_EQ(plan, ReadFile(path)) << c.Sql << "\n(golden file " << path << "; CARTAVELO_UPDATE_GOLDEN=1 rewrites it)";
  }
}

}  // namespace
}  // namespace brisel::testing
