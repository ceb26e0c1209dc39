// Scanning the joined rows of a query's source tables: inner joins from
// WHERE and from JOIN ... ON, left outer joins whose unmatched rows read as
// NULL, right outer joins run as left outer joins, and the driver chosen by
// record counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/SqlTableFixture.h"

namespace brisel::testing {
namespace {

using TRows = std::vector<std::string>;

TEST(JoinScanningTest, OneTableIsReadInPhysicalOrder) {
  TSqlTables tables;
  TSqlStatement s(tables, "SELECT * FROM Box");
  EXPECT_EQ(JoinedRows(s.Query), (TRows{"1", "2", "3", "4", "5"}));
  // Backwards from the last row as well.
  TRows backwards;
  for (bool found = s.Query.LastRow(); found; found = s.Query.PriorRow()) {
    backwards.push_back(CurrentID(*s.Query.FirstSourceTable()));
  }
  EXPECT_EQ(backwards, (TRows{"5", "4", "3", "2", "1"}));
}

// The joined rows of each kind of join are data, in cases/JoinRows.sqlcases.

TEST(JoinScanningTest, ScanningBackwardsGivesTheSameRows) {
  const char* const queries[] = {
      "SELECT * FROM Box b LEFT JOIN Folder f ON b.ID = f.BoxID",
      "SELECT * FROM Box b JOIN Folder f ON b.ID = f.BoxID LEFT JOIN Label l ON f.ID = l.FolderID",
      "SELECT * FROM Label l, Box b WHERE b.ID > 3",
  };
  for (const char* sql : queries) {
    TSqlTables tables;
    TSqlStatement s(tables, sql);
    const TRows forwards = JoinedRows(s.Query);
    TRows backwards;
    for (bool found = s.Query.LastRow(); found; found = s.Query.PriorRow()) {
      std::string row;
      for (const auto& table : s.Query.Sources.SourceTables) row += (row.empty() ? "" : " ") + CurrentID(*table);
      backwards.insert(backwards.begin(), row);
    }
    EXPECT_EQ(backwards, forwards) << sql;
  }
}

TEST(JoinScanningTest, TheSmallerTableDrivesUnlessTold) {
  {
    TSqlTables tables;
    TSqlStatement s(tables, "SELECT * FROM Folder f, Label l WHERE f.ID = l.FolderID");
    EXPECT_EQ(JoinedRows(s.Query), (TRows{"12 100", "16 101"}));
    EXPECT_EQ(s.Query.FirstSourceTable()->CorrelationName, "l");
  }
  {
    TSqlTables tables;
    TSqlStatement s(tables, "SELECT * FROM Folder f, Label l WHERE f.ID = l.FolderID NOJOINOPTIMIZE");
    EXPECT_EQ(JoinedRows(s.Query), (TRows{"12 100", "16 101"}));
    EXPECT_EQ(s.Query.FirstSourceTable()->CorrelationName, "f");
  }
  {
    // Box is smaller, but driving by it would leave Folder's side of the
    // join without an index: the order stays.
    TSqlTables tables;
    TSqlStatement s(tables, "SELECT * FROM Folder f, Box b WHERE f.BoxID + 0 = b.ID");
    EXPECT_EQ(Sorted(JoinedRows(s.Query)), (TRows{"10 1", "11 1", "12 2", "13 2", "14 2", "15 3"}));
    EXPECT_EQ(s.Query.FirstSourceTable()->CorrelationName, "f");
  }
}

TEST(JoinScanningTest, ARunCanStartAgain) {
  TSqlTables tables;
  TSqlStatement s(tables, "SELECT * FROM Box b JOIN Folder f ON b.ID = f.BoxID WHERE b.Shelf = 1");
  const TRows first = JoinedRows(s.Query);
  EXPECT_EQ(first, (TRows{"1 10", "1 11", "2 12", "2 13", "2 14"}));
  TRows again;
  for (bool found = s.Query.FirstRow(); found; found = s.Query.NextRow()) {
    again.push_back(CurrentID(*s.Query.Sources.SourceTables[0]) + " " + CurrentID(*s.Query.Sources.SourceTables[1]));
  }
  EXPECT_EQ(again, first);
}

// A scan or row condition without a column holds for every row or for
// none: it is tested once, before the first row is read.
TEST(JoinScanningTest, AConditionWithoutColumnsIsTestedBeforeTheFirstRow) {
  for (const bool scan : {true, false}) {
    TSqlTables tables;
    TSqlStatement s(tables, "SELECT * FROM Box b, Folder f WHERE 1 = 2");
    TDataQuery& query = s.Query;
    PrepareJoins(query);
    std::unique_ptr<TExpToken> never = std::move(query.Select.WhereTree);
    query.Select.HasWhere = false;
    ASSERT_TRUE(never);
    EXPECT_TRUE(query.FirstRow());
    if (scan) {
      query.Plan.ScanCondition = std::move(never);
      query.Plan.HasScanCondition = true;
    } else {
      query.Run.RowCondition = std::move(never);
      query.Run.HasRowCondition = true;
    }
    EXPECT_FALSE(query.FirstRow()) << scan;
  }
}

}  // namespace
}  // namespace brisel::testing
