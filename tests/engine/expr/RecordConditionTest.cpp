#include "engine/expr/RecordCondition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/OperatorEval.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using DT = TDataType;

// Rows of every type the compiled conditions take, and a text the
// evaluator alone handles; values drawn from small numbers, the types'
// extremes (so that sums and products leave 32 bits) and NULL.
class TRows {
 public:
  TRows()
      : Rows("T", {{"cBool", DT::Boolean},
                   {"cSmall", DT::SmallInt},
                   {"cInt", DT::Integer},
                   {"cWord", DT::Word},
                   {"cInt2", DT::Integer},
                   {"cStr", DT::String, TSubType::None, 9},
                   {"cLarge", DT::LargeInt},
                   {"cDate", DT::Date},
                   {"cDate2", DT::Date}}) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < Rows.ColumnCount(); ++i) {
      Offsets.push_back(offset);
      offset += 1 + static_cast<std::size_t>(Rows.Column(i).Size);
    }
    std::mt19937 random(2024);
    const std::int64_t small[] = {0, 1, 2, -1, 3, 7, -3};
    const std::int64_t extremes[][4] = {{0, -32768, std::numeric_limits<std::int32_t>::min(), 65535},
                                        {1, 32767, std::numeric_limits<std::int32_t>::max(), 0}};
    for (int n = 0; n < 400; ++n) {
      const std::size_t row = Rows.AddRow();
      for (std::size_t field = 0; field < 5; ++field) {
        const unsigned pick = random() % 10;
        if (pick == 0) continue;  // NULL
        std::int64_t value = small[random() % std::size(small)];
        if (pick == 1) value = extremes[random() % 2][field < 4 ? field : 2];
        if (field == 0) value = value != 0 ? 1 : 0;
        if (field == 3 && value < 0) value = -value;
        Rows.SetInteger(row, field, value);
      }
      if (random() % 3 != 0) Rows.SetText(row, 5, std::to_string(random() % 5));
      const std::int64_t large[] = {0,
                                    3,
                                    -3,
                                    std::int64_t{1} << 40,
                                    std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min()};
      if (random() % 10 != 0) Rows.SetInteger(row, 6, large[random() % std::size(large)]);
      for (std::size_t field = 7; field < 9; ++field)
        if (random() % 10 != 0) Rows.SetInteger(row, field, 730000 + static_cast<std::int64_t>(random() % 4));
    }
  }

  // The verified tree of text.
  std::unique_ptr<TExpToken> Tree(const std::string& text) {
    auto tree = ParseText(text, SqlFlags);
    TExpressionVerifier verifier;
    verifier.SetColumnCallback([this](TExpToken& column) { return Rows.BindColumn(column); });
    verifier.VerifyExpression(tree.get(), false, true);
    return tree;
  }

  bool Compile(TRecordCondition& condition, const TExpToken& tree) {
    return condition.Compile(tree, [this](const TExpToken& column, TRecordCondition::TColumnPlace& place) {
      const std::size_t field = column.FieldNumber - 1u;
      if (column.FieldNumber == 0 || field >= Offsets.size()) return false;
      place = {.Offset = Offsets[field], .Size = static_cast<std::size_t>(Rows.Column(field).Size)};
      return true;
    });
  }

  TMemoryRowSource Rows;
  std::vector<std::size_t> Offsets;
};

// On every row a compiled condition holds exactly where the evaluator's
// value of the same tree is TRUE: NULL rules, sums past 32 bits, Booleans
// compared with integers, AND and OR deciding on their left side.
TEST(RecordCondition, HoldsWhereTheEvaluatorSaysTrue) {
  TRows data;
  const char* const conditions[] = {
      "cInt = 3",
      "cInt <> cInt2",
      "cSmall < cWord",
      "cWord >= 65535",
      "cInt2 <= -1",
      "cInt > cSmall",
      "cInt = cInt2",
      "cInt + 0 = 3 OR cInt + 0 = 7",
      "(cInt + 0 = 3 OR cInt + 0 = 7) AND cSmall + 0 >= 2",
      "cInt + cInt2 > 0",
      "cInt - cInt2 < 0",
      "cInt * cInt2 = 0",
      "cWord * cWord > 2",
      "cSmall * 65536 <> cInt",
      "(cInt + 1) * 2 >= cInt2 - 3",
      "cInt + cInt2 = cInt + cInt2",
      "NOT cBool",
      "cBool",
      "cBool = TRUE",
      "cBool <> cInt",
      "cBool = (cInt > 2)",
      "cBool = 1",
      "NOT (cInt = 3) OR cBool",
      "cBool AND cInt > 0",
      "cBool OR TRUE",
      "cInt",
      "cInt + cInt2",
      "NOT (cInt = cInt2 AND cSmall <> 1)",
      "cInt = 2147483647 OR cInt <= -2147483647",
      // an Integer column with a constant, each operator read in place
      "cInt <> 3 AND cInt2 > -1 AND cInt < 5 AND cInt2 <= 4",
      "cInt - 5 < 0 OR cInt * 3 >= 12",
      "cInt + 2147483647 > 0",
      "cInt2 * 65536 * 65536 = 0",
      "cSmall >= -3 AND cWord < +7",
      "cInt2 - -1 >= cSmall",
      "cLarge > cInt",
      "cLarge = 3 OR cLarge < -2",
      "cLarge + 1 > cLarge",
      "cLarge - cInt < 0",
      "cLarge * 2 = cLarge + cLarge",
      "cInt * 5000000000 > 0",
      "cLarge > -5000000000",
      "cInt >= -2147483648",
      "cBool = cLarge",
      "cDate = cDate2",
      "cDate < cDate2 OR cBool AND cDate <> cDate2",
      "cDate >= cDate2 AND NOT cBool",
      // NULL tests, either side, alone and under the connectives
      "cInt IS NULL",
      "cDate IS NOT NULL",
      "cBool IS NULL OR cSmall IS NOT NULL",
      "NULL = cLarge",
      "cWord <> NULL",
      "NOT (cInt2 IS NULL) AND cInt2 < 2",
      "(cInt IS NULL) = (cInt2 IS NULL)",
  };
  for (const char* text : conditions) {
    SCOPED_TRACE(text);
    auto tree = data.Tree(text);
    TRecordCondition condition;
    ASSERT_TRUE(data.Compile(condition, *tree));
    for (std::size_t row = 0; row < data.Rows.RowCount(); ++row) {
      const std::uint8_t* record = data.Rows.Record(row);
      EvaluateExpression(*tree, {.RecordContext = record, .Columns = &data.Rows});
      const bool expected = !tree->IsNull && IsTrueValue(*tree);
      ASSERT_EQ(condition.Holds(record), expected) << "row " << row;
    }
  }
}

// A tree with anything the steps do not compute stays with the evaluator,
// and so does a column whose place the caller does not give.
TEST(RecordCondition, OtherTreesDoNotCompile) {
  TRows data;
  const char* const others[] = {
      "cStr = '1'",       // a text
      "cInt / 2 > 1",     // division gives a float
      "cInt < NULL",      // a NULL constant in an ordering
      "cInt + NULL = 3",  // a NULL constant in a sum
      "cStr IS NULL",     // a text's NULL test
      "cInt IN (1, 2)",   // a list
      "cInt BETWEEN 1 AND 2",
      "-cInt > 0",                           // a sign before a column
      "cWord > -CAST(5 AS WORD)",            // a sign before a function
      "cInt = 2.5",                          // a float constant
      "UPPER(cStr) = 'A'",                   // a function
      "cInt + 1.5 > 2",                      // a float
      "cDate > CAST('2004-02-29' AS DATE)",  // a function
      "cDate + 1 > cDate2",                  // date arithmetic
  };
  for (const char* text : others) {
    SCOPED_TRACE(text);
    auto tree = data.Tree(text);
    TRecordCondition condition;
    EXPECT_FALSE(data.Compile(condition, *tree));
    EXPECT_FALSE(condition.Compiled());
  }
  auto tree = data.Tree("cInt = 3");
  TRecordCondition condition;
  EXPECT_FALSE(condition.Compile(*tree, [](const TExpToken&, TRecordCondition::TColumnPlace&) { return false; }));
  // A place narrower than the column's type.
  EXPECT_FALSE(condition.Compile(*tree, [](const TExpToken&, TRecordCondition::TColumnPlace& place) {
    place = {.Offset = 0, .Size = 2};
    return true;
  }));
}

// A chain as long as the parser lets one grow compiles, and only its last
// clause holds.
TEST(RecordCondition, LongChainsCompile) {
  TRows data;
  std::string text = "cInt = -100";
  for (int i = 0; i < 3000; ++i) text += " OR cInt = " + std::to_string(-101 - i);
  text += " OR cInt = 7";
  auto tree = data.Tree(text);
  TRecordCondition condition;
  ASSERT_TRUE(data.Compile(condition, *tree));
  for (std::size_t row = 0; row < data.Rows.RowCount(); ++row) {
    const std::uint8_t* record = data.Rows.Record(row);
    EvaluateExpression(*tree, {.RecordContext = record, .Columns = &data.Rows});
    ASSERT_EQ(condition.Holds(record), !tree->IsNull && IsTrueValue(*tree)) << "row " << row;
  }
}

}  // namespace
