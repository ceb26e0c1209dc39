// A prepared statement keeps the plan its prepare made: however often it
// runs, and with whatever parameter values, the execution reads the plan
// and leaves it as it was, and each run answers for its own values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/ExpressionTree.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ItemTableSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"

namespace brisel {
namespace {

// One Integer parameter: a presence byte, then the value.
struct TIntegerParam {
  explicit TIntegerParam(std::int32_t value) {
    Descs[0].DataType = TDataType::Integer;
    Descs[0].PhysicalSize = 4;
    Descs[0].Offset = 0;
    Data[0] = 1;
    StoreInt32(Data.data() + 1, value);
  }
  TStatementParams Params() const { return {Descs, Data}; }
  std::array<TFieldDefinition, 1> Descs{};
  std::array<std::uint8_t, 5> Data{};
};

// Everything a query's plan holds, its nested queries' included, as text.
std::string PlanSnapshot(const TDataQuery& query) {
  const TQueryPlan& plan = query.Plan;
  std::string text =
      "live=" + std::to_string(plan.LiveResult) + " source=" + std::to_string(plan.ResultIsSourceCursor) +
      " blob=" + std::to_string(plan.HasComputedBlob) + std::to_string(plan.UpdatesBlob) +
      " columns=" + std::to_string(plan.HasNonAggregateColumns) + std::to_string(plan.HasAggregateColumns) +
      " order=" + std::to_string(plan.OrderByIndexed) + ":" + std::to_string(plan.OrderByIndexNumber) + ":" +
      std::to_string(plan.OrderByComputed) + " aggregate=" + std::to_string(plan.AggregateOnly) + ":" +
      std::to_string(plan.SingleAggregateByIndex) + ":" + std::to_string(plan.SingleAggregateIndexNumber) +
      " scan=" + std::to_string(plan.HasScanCondition) + ":" +
      (plan.ScanCondition != nullptr ? ExpressionToText(plan.ScanCondition.get()) : "") +
      " defs=" + std::to_string(plan.FieldDefs.size()) + ":" + std::to_string(plan.IndexDefs.size());
  for (const auto& sub : query.SubQueries) text += " (" + PlanSnapshot(*sub) + ")";
  for (const auto& operand : query.SetQueries) text += " [" + PlanSnapshot(*operand) + "]";
  return text;
}

// Item: ID, Grp (index ByGrp), Name, Price; made afresh for each case.
class QueryPlanTest : public testing_support::TDatabaseTest {
 protected:
  void MakeItems() {
    testing_support::MakeItemTable(Db, "Item",
                                   {{1, 10, "pen", 2.5},
                                    {2, 10, "ink", 4.0},
                                    {3, 20, "pad", 1.0},
                                    {4, 20, "pen", 2.5},
                                    {5, 30, "cap", std::nullopt},
                                    {6, std::nullopt, "ink", 4.0},
                                    {7, 10, std::nullopt, 1.5}},
                                   true);
  }
};

TEST_F(QueryPlanTest, RunsAgainOnTheSamePlanWithEachRunsParameterValue) {
  struct TRun {
    std::int32_t Value;
    std::int32_t Rows;
  };
  struct TCase {
    const char* Text;
    bool Live;
    std::vector<TRun> Runs;
  };
  const TCase cases[] = {
      // A result table filled through an index, and one in index order.
      {"SELECT ID, Name FROM Item WHERE Grp = ?", false, {{10, 3}, {20, 2}, {99, 0}, {10, 3}}},
      {"SELECT ID, Grp FROM Item WHERE Grp >= ? ORDER BY Grp", false, {{20, 3}, {10, 6}, {31, 0}}},
      // The source table's own cursor, filtered anew at each run.
      {"SELECT * FROM Item WHERE Grp = ?", true, {{20, 2}, {30, 1}, {10, 3}}},
      // A condition that no index answers stays the plan's scan condition.
      {"SELECT ID FROM Item WHERE Grp = ? OR Price > 3", false, {{30, 3}, {20, 4}, {99, 2}}},
      // Grouping and one aggregate row.
      {"SELECT Grp, COUNT(*) FROM Item WHERE ID > ? GROUP BY Grp", false, {{0, 4}, {4, 3}, {7, 0}}},
      {"SELECT COUNT(*), SUM(Price) FROM Item WHERE Grp = ?", false, {{10, 1}, {99, 1}}},
      // A join, and a sub-select whose own plan is kept as well.
      {"SELECT a.ID FROM Item a, Item b WHERE a.ID = b.ID AND b.Grp = ?", false, {{10, 3}, {20, 2}, {99, 0}}},
      {"SELECT ID FROM Item WHERE ID IN (SELECT ID FROM Item WHERE Grp = ?)", false, {{20, 2}, {10, 3}, {99, 0}}},
      // The writers.
      {"UPDATE Item SET Price = Price WHERE Grp = ?", false, {{10, 3}, {20, 2}, {99, 0}}},
      {"DELETE FROM Item WHERE Grp = ?", false, {{30, 1}, {30, 0}, {20, 2}}},
  };
  for (const TCase& c : cases) {
    MakeItems();
    {
      TQueryStatement statement(Db);
      statement.RequestLive = c.Live;
      statement.Prepare(c.Text, 1, 1);
      const TDataQuery& query = *statement.Query();
      const std::string prepared = PlanSnapshot(query);
      EXPECT_EQ(query.Plan.LiveResult, c.Live) << c.Text;
      for (const TRun& run : c.Runs) {
        std::string planText;
        statement.Execute(TIntegerParam(run.Value).Params(), false, planText);
        EXPECT_EQ(statement.RowsAffected, run.Rows) << c.Text << " with " << run.Value;
        EXPECT_EQ(PlanSnapshot(query), prepared) << c.Text << " with " << run.Value;
      }
    }
    Db.DeleteTable("Item");
  }
}

}  // namespace
}  // namespace brisel
