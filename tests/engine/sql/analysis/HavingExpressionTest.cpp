// HAVING over aggregates of expressions: an aggregate call in HAVING stands
// for the result column that computes the same call, whatever its argument
// holds (arithmetic, functions, columns of several tables), and calls that
// no result column computes stay errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"

namespace brisel::testing {
namespace {

// Box by shelf: shelf 1 holds boxes 1 (Red) and 2 (Blue), shelf 2 boxes 3
// (Green) and 4 (Grey), shelf 3 box 5 (Black).
class HavingExpressionTest : public ::testing::Test {
 protected:
  std::vector<std::string> Rows(const std::string& text) { return SelectRows(*Tables.Db, text); }

  // The engine error that preparing text raises.
  EBriselEngineError PrepareError(const std::string& text) {
    TQueryStatement statement(*Tables.Db);
    return testing_support::RaisedEngineError([&] { statement.Prepare(text, 1, 1); });
  }

  TSqlTables Tables;
};

TEST_F(HavingExpressionTest, AggregatesOfExpressionsFindTheirResultColumns) {
  const struct {
    const char* Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      // Twice the IDs: shelf 1 gives 6, shelf 2 14, shelf 3 10.
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(ID * 2) > 10", {"2 | 14"}},
      {"SELECT Shelf, SUM(ID * 2) AS Twice FROM Box GROUP BY Shelf HAVING SUM(ID * 2) >= 10", {"2 | 14", "3 | 10"}},
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING SUM(ID) > 4", {"2 | 7", "3 | 5"}},
      // Arithmetic nested inside the argument and around the calls.
      {"SELECT Shelf, MAX((ID + Shelf) * 2 - 1) FROM Box GROUP BY Shelf HAVING MAX((ID + Shelf) * 2 - 1) > 9",
       {"2 | 11", "3 | 15"}},
      {"SELECT Shelf, SUM(ID * 2), COUNT(*) FROM Box GROUP BY Shelf HAVING SUM(ID * 2) / COUNT(*) > 6",
       {"2 | 14 | 2", "3 | 10 | 1"}},
      {"SELECT Shelf, AVG(ID * 2) FROM Box GROUP BY Shelf HAVING AVG(ID * 2) + 1 < 8 AND Shelf > 0", {"1 | 3"}},
      // A function call between the aggregate and its column.
      {"SELECT Shelf, MIN(UPPER(Name)) FROM Box GROUP BY Shelf HAVING MIN(UPPER(Name)) = 'BLUE'", {"1 | 'BLUE'"}},
      // Aggregates that only an expression of the select list computes:
      // the hidden column of each is compared.
      {"SELECT Shelf, SUM(ID) * 2 FROM Box GROUP BY Shelf HAVING SUM(ID) > 4", {"2 | 14", "3 | 10"}},
      {"SELECT Shelf, SUM(ID * 2) + 1 FROM Box GROUP BY Shelf HAVING SUM(ID * 2) > 10", {"2 | 15"}},
      // Columns of two tables in one argument: folder ID less box ID over
      // the folders of each shelf's boxes (52 on shelf 1, 12 on shelf 2).
      {"SELECT b.Shelf, SUM(f.ID - b.ID) FROM Box b JOIN Folder f ON b.ID = f.BoxID GROUP BY b.Shelf "
       "HAVING SUM(f.ID - b.ID) > 20",
       {"1 | 52"}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Rows(c.Sql), c.Rows) << c.Sql;
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << c.Sql << " raised " << e.Detail;
    }
  }
}

TEST_F(HavingExpressionTest, CallsThatNoResultColumnComputesStayErrors) {
  const std::string notFound = "Expression in HAVING clause not found in source columns in SELECT SQL statement";
  const struct {
    const char* Sql;
    std::string Message;  // the start of the message
    bool AtHavingCall;    // the error points at the first call after HAVING
  } cases[] = {
      // Another argument than the result column's, or an aggregate of an
      // expression where the result column aggregates the column alone.
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(ID * 3) > 10", notFound, true},
      {"SELECT Shelf, SUM(ID) FROM Box GROUP BY Shelf HAVING SUM(ID * 2) > 10", notFound, true},
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING MAX(ID * 2) > 10", notFound, true},
      {"SELECT Shelf, SUM(ID + Shelf) FROM Box GROUP BY Shelf HAVING SUM(Shelf + ID) > 10", notFound, true},
      // A column that no table has, inside an aggregate's argument.
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(Weight * 2) > 10",
       "Expected column name but instead found Weight", false},
      // Outside the aggregates only result columns may be named.
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(ID * 2) > ID",
       "Expected column name but instead found ID", false},
      // Not Boolean, and an argument of the wrong type.
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(ID * 2) + 1", "Expected", false},
      {"SELECT Shelf, SUM(ID * 2) FROM Box GROUP BY Shelf HAVING SUM(Name * 2) > 1", "Expected", false},
  };
  for (const auto& c : cases) {
    const EBriselEngineError error = PrepareError(c.Sql);
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE) << c.Sql;
    EXPECT_EQ(error.Detail.substr(0, c.Message.size()), c.Message) << c.Sql << ": " << error.Detail;
    const std::string sql = c.Sql;
    if (c.AtHavingCall) {
      EXPECT_EQ(error.Column, static_cast<int>(sql.find("HAVING ") + 8)) << c.Sql;
    }
  }
}

// IS NULL over a group column or an aggregate stays refused in HAVING; the
// refusal names the NULL it points at, never an empty token.
TEST_F(HavingExpressionTest, IsNullIsRefusedNamingItsNull) {
  const std::string conditions =
      "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
      "instead found NULL in SELECT SQL statement";
  const struct {
    const char* Sql;
    int Column;  // of the NULL
  } cases[] = {
      {"SELECT Shelf FROM Box GROUP BY Shelf HAVING Shelf IS NULL", 54},
      {"SELECT Shelf FROM Box GROUP BY Shelf HAVING Shelf IS NOT NULL", 58},
      {"SELECT Shelf FROM Box GROUP BY Shelf HAVING Shelf IS null OR Shelf > 1", 54},
      {"SELECT Shelf, MAX(ID) FROM Box GROUP BY Shelf HAVING MAX(ID) IS NULL", 65},
  };
  for (const auto& c : cases) {
    const EBriselEngineError error = PrepareError(c.Sql);
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE) << c.Sql;
    EXPECT_EQ(error.Detail, conditions) << c.Sql;
    EXPECT_EQ(error.Line, 1) << c.Sql;
    EXPECT_EQ(error.Column, c.Column) << c.Sql;
  }
}

}  // namespace
}  // namespace brisel::testing
