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

// Which rows the aggregates of expressions give is data, in
// cases/HavingRows.sqlcases.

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
