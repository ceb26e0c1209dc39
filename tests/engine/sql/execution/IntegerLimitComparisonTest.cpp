// Comparisons of integer columns with numbers at and past the ends of the
// columns' ranges, and with fractions: every operator, against a constant,
// a parameter and a join's driving value, on a table without indexes, one
// with an ascending and one with a descending index on every column. Each
// answer must be the one the values give: "v > x" for an x above every
// value of v's type selects nothing, "v < x" every row with a value, "v = x"
// for an x that is not a value of the type nothing, whichever way the rows
// are found. The same holds for the rows an UPDATE or DELETE changes, and
// for a FLOAT tested against an integer column (a join, IN of a
// sub-select).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"

namespace brisel {
namespace {

using TRows = std::vector<std::string>;

// A number of a case, as SQL text and as its value. An 80-bit float holds
// every 64-bit integer and every double exactly.
struct TNumber {
  std::string Text;
  long double Value;
};

TNumber Whole(std::int64_t value) { return {std::to_string(value), static_cast<long double>(value)}; }
TNumber Real(const char* text, long double value) { return {text, value}; }

// An integer column: its values in the rows (the row with ID i + 1 holds
// Values[i]; NULL where none) and the numbers it is compared with.
struct TColumn {
  const char* Name;
  const char* SqlType;
  std::vector<std::optional<std::int64_t>> Values;
  std::vector<TNumber> Constants;
};

constexpr std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();

// Each column's ends, their neighbours on both sides, fractions beside
// them and numbers far past them, as integers where they have a 64-bit
// integer form and as floats otherwise.
const std::vector<TColumn>& Columns() {
  static const std::vector<TColumn> columns = {
      {"g",
       "SMALLINT",
       {-32768, -32767, -1, 0, 1, 32766, 32767, std::nullopt},
       {Whole(-70000), Whole(-32769), Whole(-32768), Whole(-32767), Real("-32768.5", -32768.5L), Whole(0),
        Real("0.5", 0.5L), Whole(32766), Whole(32767), Real("32767.5", 32767.5L), Whole(32768), Whole(70000),
        Whole(3000000000), Real("3e9", 3e9L), Real("-3e9", -3e9L)}},
      {"w",
       "WORD",
       {0, 1, 2, 32767, 32768, 65534, 65535, std::nullopt},
       {Whole(-1), Real("-0.5", -0.5L), Whole(0), Whole(1), Whole(32768), Whole(65534), Whole(65535),
        Real("65535.5", 65535.5L), Whole(65536), Whole(5000000000), Real("1e10", 1e10L)}},
      {"v",
       "INTEGER",
       {-2147483648LL, -2147483647, -1, 0, 1, 2147483646, 2147483647, std::nullopt},
       {Whole(-5000000000), Whole(-2147483649LL), Whole(-2147483648LL), Whole(-2147483647), Real("-0.5", -0.5L),
        Whole(0), Whole(2147483646), Whole(2147483647), Real("2147483647.5", 2147483647.5L), Whole(2147483648LL),
        Whole(5000000000), Real("3e9", 3e9L), Real("-3e9", -3e9L)}},
      {"l",
       "LARGEINT",
       {Int64Min, Int64Min + 1, -1, 0, 1, Int64Max - 1, Int64Max, std::nullopt},
       {Whole(Int64Min + 1), Whole(-1), Real("0.5", 0.5L), Whole(0), Whole(Int64Max - 1), Whole(Int64Max),
        Real("9.3e18", 9.3e18L), Real("1e19", 1e19L), Real("-1e19", -1e19L)}},
  };
  return columns;
}

constexpr std::size_t RowCount = 8;
const char* const Operators[] = {"=", "<>", "<", "<=", ">", ">="};
// The tables: the same rows without an index, with an ascending and with a
// descending index on each integer column.
const char* const Tables[] = {"Plain", "Rising", "Falling"};

// Whether value op number holds, NULL as the engine compares it with a
// value: "<>" holds, every other comparison fails.
bool Holds(std::optional<std::int64_t> value, const std::string& op, long double number) {
  if (!value) return op == "<>";
  const auto v = static_cast<long double>(*value);
  if (op == "=") return v == number;
  if (op == "<>") return v != number;
  if (op == "<") return v < number;
  if (op == "<=") return v <= number;
  if (op == ">") return v > number;
  return v >= number;
}

// The IDs of column's rows for which op number holds, ascending.
TRows Expected(const TColumn& column, const std::string& op, long double number, const std::string& prefix = {}) {
  TRows rows;
  for (std::size_t i = 0; i < RowCount; ++i) {
    if (Holds(column.Values[i], op, number)) rows.push_back(prefix + std::to_string(i + 1));
  }
  return rows;
}

// Whether number is given as a 64-bit integer: its parameter or driving
// value is then a LARGEINT, else a FLOAT.
bool IsWhole(const TNumber& number) { return number.Text.find_first_of(".e") == std::string::npos; }

class IntegerLimitComparisonTest : public testing_support::TServedDatabaseTest {
 protected:
  void SetUp() override {
    for (const char* table : Tables) {
      std::string create = std::string("CREATE TABLE ") + table + " (ID INTEGER";
      for (const TColumn& column : Columns()) create += std::string(", ") + column.Name + " " + column.SqlType;
      Run(create + ")");
      if (std::string(table) != "Plain") {
        const bool falling = std::string(table) == "Falling";
        for (const TColumn& column : Columns()) {
          Run(std::string("CREATE INDEX By") + column.Name + " ON " + table + " (" + column.Name +
              (falling ? " DESC)" : ")"));
        }
      }
      FillRows(table);
    }
    Run("CREATE TABLE Drive (ID INTEGER, L LARGEINT, F FLOAT)");
  }

  void Run(const std::string& text) { testing::SelectRows(Db, text); }

  void FillRows(const std::string& table) {
    for (std::size_t i = 0; i < RowCount; ++i) {
      std::string insert = "INSERT INTO " + table + " VALUES (" + std::to_string(i + 1);
      for (const TColumn& column : Columns()) {
        const std::optional<std::int64_t> value = column.Values[i];
        // The least LARGEINT has no literal: its negation is past the range.
        insert += ", " + (!value               ? std::string("NULL")
                          : *value == Int64Min ? std::to_string(Int64Min + 1) + " - 1"
                                               : std::to_string(*value));
      }
      Run(insert + ")");
    }
  }

  // The rows of a run of statement (with one parameter) for number, given
  // as a LARGEINT where it is whole and as a FLOAT otherwise.
  static TRows RunWithParameter(TQueryStatement& statement, const TNumber& number) {
    TFieldDefinition desc;
    const bool whole = IsWhole(number);
    desc.DataType = whole ? TDataType::LargeInt : TDataType::Float;
    desc.PhysicalSize = 8;
    desc.Offset = 0;
    std::vector<std::uint8_t> data(9, 0);
    data[0] = 1;
    if (whole) {
      StoreInt64(data.data() + 1, static_cast<std::int64_t>(number.Value));
    } else {
      StoreDouble(data.data() + 1, static_cast<double>(number.Value));
    }
    std::string plan;
    TDataCursor* cursor = statement.Execute({std::span(&desc, 1), data}, false, plan);
    return cursor == nullptr ? TRows{} : testing::ResultRows(*cursor);
  }

  // Drive's rows: (1, number) and (2, 1), the number in L where it is
  // whole and in F otherwise; answers the column that holds it.
  std::string DriveWith(const TNumber& number) {
    Run("DELETE FROM Drive");
    const std::string column = IsWhole(number) ? "L" : "F";
    Run("INSERT INTO Drive (ID, " + column + ") VALUES (1, " + number.Text + ")");
    Run("INSERT INTO Drive (ID, " + column + ") VALUES (2, 1)");
    return column;
  }
};

TEST_F(IntegerLimitComparisonTest, ConstantsAndParametersGiveTheValuesAnswerOnEveryPath) {
  for (const TColumn& column : Columns()) {
    for (const std::string op : Operators) {
      for (const char* table : Tables) {
        const std::string head = std::string("SELECT ID FROM ") + table + " WHERE " + column.Name + " " + op + " ";
        // One statement runs with each number in turn, so that a run also
        // starts from what the run of another number left.
        TQueryStatement parameter(Db);
        parameter.Prepare(head + "? ORDER BY ID", 1, 1);
        for (const TNumber& number : column.Constants) {
          const TRows expected = Expected(column, op, number.Value);
          const std::string literal = head + number.Text + " ORDER BY ID";
          EXPECT_EQ(testing::SelectRows(Db, literal), expected) << literal;
          EXPECT_EQ(RunWithParameter(parameter, number), expected) << head << "? with " << number.Text;
        }
      }
    }
  }
}

TEST_F(IntegerLimitComparisonTest, JoinValuesGiveTheValuesAnswerOnEveryPath) {
  // Each join condition of the column c and the driving value x, and the
  // operator whose answer it gives.
  struct TCondition {
    std::string Text;
    const char* Operator;
  };
  std::vector<TCondition> conditions;
  for (const char* op : Operators) conditions.push_back({std::string("c ") + op + " x", op});
  conditions.push_back({"c BETWEEN x AND x", "="});
  conditions.push_back({"c NOT BETWEEN x AND x", "<>"});
  conditions.push_back({"c IN (x, x)", "="});
  for (const TColumn& column : Columns()) {
    for (const TNumber& number : column.Constants) {
      const std::string driving = DriveWith(number);
      for (const TCondition& condition : conditions) {
        // Driving row 1 holds the number, row 2 the value 1, which a
        // constant of the column's own type stands for again.
        TRows expected = Expected(column, condition.Operator, number.Value, "1 | ");
        const TRows second = Expected(column, condition.Operator, 1, "2 | ");
        expected.insert(expected.end(), second.begin(), second.end());
        std::string on;
        for (const char ch : condition.Text) {
          on += ch == 'c' ? std::string("t.") + column.Name : ch == 'x' ? "p." + driving : std::string(1, ch);
        }
        for (const char* table : Tables) {
          const std::string text =
              std::string("SELECT p.ID, t.ID FROM Drive p INNER JOIN ") + table + " t ON " + on + " ORDER BY 1, 2";
          EXPECT_EQ(testing::SelectRows(Db, text), expected) << text << " with " << number.Text;
        }
      }
    }
  }
}

// What an UPDATE and a DELETE change is what the SELECT of their condition
// selects: a condition past a column's range changes nothing or every row
// with a value, never every row because its constant was cut to the range.
TEST_F(IntegerLimitComparisonTest, UpdateAndDeleteChangeTheRowsTheirConditionSelects) {
  for (const TColumn& column : Columns()) {
    // The last row holds NULL.
    const auto [least, greatest] = std::minmax_element(column.Values.begin(), column.Values.end() - 1);
    for (const TNumber& number : column.Constants) {
      // The numbers past the column's ends.
      if (number.Value >= static_cast<long double>(**least) && number.Value <= static_cast<long double>(**greatest)) {
        continue;
      }
      for (const std::string op : {">", "<"}) {
        for (const char* table : Tables) {
          const std::string condition = std::string(column.Name) + " " + op + " " + number.Text;
          SCOPED_TRACE(std::string(table) + ": " + condition);
          Run(std::string("UPDATE ") + table + " SET ID = ID + 100 WHERE " + condition);
          TRows moved;
          for (const std::string& id : Expected(column, op, number.Value)) {
            moved.push_back(std::to_string(std::stoi(id) + 100));
          }
          EXPECT_EQ(testing::SelectRows(Db, std::string("SELECT ID FROM ") + table + " WHERE ID > 100 ORDER BY ID"),
                    moved);
          Run(std::string("UPDATE ") + table + " SET ID = ID - 100 WHERE ID > 100");
        }
      }
    }
  }
  // Deleting for good.
  const struct {
    const char* Condition;
    TRows Left;
  } deletes[] = {
      {"v > 3e9", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"v > 2147483647", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"l > 1e19", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"g < -32768", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"v < 3e9", {"8"}},
  };
  for (const auto& c : deletes) {
    for (const char* table : Tables) {
      SCOPED_TRACE(std::string(table) + ": " + c.Condition);
      Run(std::string("DELETE FROM ") + table + " WHERE " + c.Condition);
      EXPECT_EQ(testing::SelectRows(Db, std::string("SELECT ID FROM ") + table + " ORDER BY ID"), c.Left);
      Run(std::string("DELETE FROM ") + table);
      FillRows(table);
    }
  }
}

// A FLOAT meets an integer column by its value: 0.2 equals no integer and
// 1.35 is not 1, with an index as without one.
TEST_F(IntegerLimitComparisonTest, AFloatMeetsAnIntegerColumnByItsValue) {
  Run("INSERT INTO Drive (ID, F) VALUES (1, 0.2)");
  Run("INSERT INTO Drive (ID, F) VALUES (2, 1.35)");
  Run("INSERT INTO Drive (ID, F) VALUES (3, 1.0)");
  Run("INSERT INTO Drive (ID, F) VALUES (4, -0.5)");
  Run("INSERT INTO Drive (ID, F) VALUES (5, 0.0)");
  Run("INSERT INTO Drive (ID, F) VALUES (6, 3e9)");
  const double driving[] = {0.2, 1.35, 1.0, -0.5, 0.0, 3e9};
  for (const TColumn& column : Columns()) {
    for (const std::string op : Operators) {
      for (const char* table : Tables) {
        const std::string text = std::string("SELECT p.ID, t.ID FROM Drive p INNER JOIN ") + table + " t ON p.F " + op +
                                 " t." + column.Name + " ORDER BY 1, 2";
        // p.F op t.x reads t.x op' p.F from the joined side.
        TRows mirrored;
        const std::string reversed = op == "<" ? ">" : op == ">" ? "<" : op == "<=" ? ">=" : op == ">=" ? "<=" : op;
        for (std::size_t d = 0; d < std::size(driving); ++d) {
          const TRows rows = Expected(column, reversed, driving[d], std::to_string(d + 1) + " | ");
          mirrored.insert(mirrored.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(testing::SelectRows(Db, text), mirrored) << text;
      }
    }
    for (const char* table : Tables) {
      TRows in;
      for (std::size_t d = 0; d < std::size(driving); ++d) {
        if (!Expected(column, "=", driving[d]).empty()) in.push_back(std::to_string(d + 1));
      }
      const std::string text =
          std::string("SELECT ID FROM Drive WHERE F IN (SELECT ") + column.Name + " FROM " + table + ") ORDER BY ID";
      EXPECT_EQ(testing::SelectRows(Db, text), in) << text;
    }
  }
}

}  // namespace
}  // namespace brisel
