// The verifier fixes every node's result type before evaluation, and the
// rest of the engine trusts it: the SQL engine sizes result columns by it,
// the optimiser folds constants into it. Here every operator and built-in
// function meets every operand type, as a column and as a typed constant;
// each tree the verifier accepts is evaluated, and every node must then hold
// a value of exactly the type, subtype, scale and (for fixed-width types)
// size the verifier gave it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using DT = TDataType;

// One row of typical values and one of NULLs, in a column of every type.
class TTypedRow {
 public:
  // A column's place in this list is the index the Set calls below use, from cStr at 0 to
  // cVarBytes at 17, so inserting one in the middle shifts all the later indexes. cBcd2 and cBcd4
  // differ only in their last value, 2 against 4, which makes the two decimal scales meet as
  // separate operands.
  TTypedRow()
      : Rows("T", {{"cStr", DT::String, TSubType::None, 21},
                   {"cChr", DT::String, TSubType::FixedChar, 11},
                   {"cMemo", DT::Blob, TSubType::Memo, 100},
                   {"cBool", DT::Boolean},
                   {"cSmall", DT::SmallInt},
                   {"cInt", DT::Integer},
                   {"cAuto", DT::Integer, TSubType::AutoInc},
                   {"cWord", DT::Word},
                   {"cLarge", DT::LargeInt},
                   {"cFloat", DT::Float},
                   {"cMoney", DT::Float, TSubType::Money},
                   {"cBcd2", DT::Bcd, TSubType::None, 0, 2},
                   {"cBcd4", DT::Bcd, TSubType::None, 0, 4},
                   {"cDate", DT::Date},
                   {"cTime", DT::Time},
                   {"cStamp", DT::Timestamp},
                   {"cBytes", DT::Bytes, TSubType::None, 4},
                   {"cVarBytes", DT::VarBytes, TSubType::None, 6}}) {
    // The filled row has to be added first: the tests take row 0 as the one with values and label
    // a mismatch on a later row "on NULLs".
    const std::size_t row = Rows.AddRow();
    Rows.SetText(row, 0, "Abc b");
    Rows.SetText(row, 1, "xy");
    Rows.SetText(row, 2, "memo text");
    Rows.SetInteger(row, 3, 1);
    Rows.SetInteger(row, 4, 3);
    Rows.SetInteger(row, 5, 7);
    Rows.SetInteger(row, 6, 9);
    Rows.SetInteger(row, 7, 5);
    // Too large for 32 bits, so a result narrowed to an Integer could not hold it.
    Rows.SetInteger(row, 8, 5'000'000'000);
    Rows.SetFloat(row, 9, 0.75);
    Rows.SetFloat(row, 10, 1.25);
    // Currency counts ten-thousandths: 15000 is 1.5, which fits the two places of cBcd2, while
    // 21234 in cBcd4 is 2.1234 and needs all four.
    Rows.SetCurrency(row, 11, 15000);
    Rows.SetCurrency(row, 12, 21234);
    Rows.SetInteger(row, 13, DayNumber(2004, 2, 29));
    // A time is milliseconds since midnight: 37,800,000 / 3,600,000 is 10.5 hours, or 10:30.
    Rows.SetInteger(row, 14, 37'800'000);
    // A timestamp is the day number times the milliseconds of a day, plus the time of day, held as
    // a double. The day number is widened to 64 bits before the multiplication, because 25 days of
    // milliseconds already exceed a signed 32-bit integer. The time equals cTime, which lets the
    // last test subtract it and arrive at midnight.
    Rows.SetFloat(row, 15, static_cast<double>(std::int64_t{DayNumber(2004, 2, 29)} * MSecsPerDay + 37'800'000));
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    // One array of six bytes feeds both binary columns; cVarBytes is declared with 6 and cBytes
    // with 4.
    Rows.SetRaw(row, 16, bytes);
    Rows.SetRaw(row, 17, bytes);
    Rows.AddRow();  // every value NULL
  }

  // Serves twice: the verifier's callback binds column names against it, and evaluation reads
  // records from it. Both keep a reference or pointer to it, so the row object has to outlive
  // them.
  TMemoryRowSource Rows;
};

// Every operand type as a column and as a typed constant.
const std::vector<std::string>& Operands() {
  // Built once and shared by all the calls. The 18 columns and 15 constants make 33 operands, so a
  // template with two placeholders yields 33 * 33 = 1089 expressions; one more operand would make
  // that 1156. The CASTs are there for types that have no literal of their own in this list, and a
  // bare NULL stands as an operand too.
  static const std::vector<std::string> list = {"cStr",
                                                "cChr",
                                                "cMemo",
                                                "cBool",
                                                "cSmall",
                                                "cInt",
                                                "cAuto",
                                                "cWord",
                                                "cLarge",
                                                "cFloat",
                                                "cMoney",
                                                "cBcd2",
                                                "cBcd4",
                                                "cDate",
                                                "cTime",
                                                "cStamp",
                                                "cBytes",
                                                "cVarBytes",
                                                "'abc'",
                                                "TRUE",
                                                "CAST(3 AS SMALLINT)",
                                                "7",
                                                "CAST(5 AS WORD)",
                                                "5000000000",
                                                "2.5",
                                                "CAST(2.5 AS MONEY)",
                                                "CAST(1.5 AS DECIMAL(10, 2))",
                                                "CAST(1.25 AS DECIMAL(10, 3))",
                                                "CAST('2004-02-29' AS DATE)",
                                                "CAST('10:30' AS TIME)",
                                                "CAST('2004-02-29 10:30' AS TIMESTAMP)",
                                                "CAST('ab' AS BYTES(2))",
                                                "NULL"};
  return list;
}

// Templates with %0 and %1 for their operands; every combination of
// operands is tried.
const char* const Templates[] = {
    // Operators.
    "NOT %0",
    "-%0",
    "+%0",
    "%0 = %1",
    "%0 <> %1",
    "%0 > %1",
    "%0 < %1",
    "%0 >= %1",
    "%0 <= %1",
    "%0 AND %1",
    "%0 OR %1",
    "%0 + %1",
    "%0 - %1",
    "%0 * %1",
    "%0 / %1",
    "%0 MOD %1",
    "%0 LIKE %1",
    "%0 NOT LIKE %1",
    "%0 LIKE %1 ESCAPE '!'",
    "%0 IN (%1, %1)",
    "%0 NOT IN (%1)",
    "%0 BETWEEN %1 AND %1",
    "%0 NOT BETWEEN %1 AND %1",
    "%0 IS NULL",
    "%0 IS NOT NULL",
    // Text functions.
    "UPPER(%0)",
    "LOWER(%0)",
    "LENGTH(%0)",
    "LEFT(%0, %1)",
    "RIGHT(%0, %1)",
    "REPEAT(%0, %1)",
    "CONCAT(%0, %1)",
    "SUBSTRING(%0 FROM %1 FOR 2)",
    "SUBSTRING(%0 FROM 2)",
    "SUBSTRING('abcdef' FROM 2 FOR %0)",
    "REPLACE(%0 WITH %1 IN cStr)",
    "REPLACE('b' WITH 'x' IN %0)",
    "POSITION(%0 IN %1)",
    "OCCURS(%0 IN %1)",
    "TRIM(BOTH %0 FROM %1)",
    "TRIM(LEADING 'x' FROM %0)",
    "TRIM(TRAILING 'x' FROM %0)",
    "LTRIM(%0)",
    "RTRIM(%0)",
    "ALLTRIM(%0)",
    // CAST to every type.
    "CAST(%0 AS SMALLINT)",
    "CAST(%0 AS WORD)",
    "CAST(%0 AS INTEGER)",
    "CAST(%0 AS AUTOINC)",
    "CAST(%0 AS LARGEINT)",
    "CAST(%0 AS DECIMAL(10, 2))",
    "CAST(%0 AS FLOAT)",
    "CAST(%0 AS MONEY)",
    "CAST(%0 AS VARCHAR(20))",
    "CAST(%0 AS CHAR(5))",
    "CAST(%0 AS GUID)",
    "CAST(%0 AS DATE)",
    "CAST(%0 AS TIME)",
    "CAST(%0 AS TIMESTAMP)",
    "CAST(%0 AS BOOLEAN)",
    "CAST(%0 AS BYTES(4))",
    "CAST(%0 AS VARBYTES(8))",
    "CAST(%0 AS MEMO)",
    "CAST(%0 AS BLOB)",
    // Dates and intervals.
    "EXTRACT(YEAR FROM %0)",
    "EXTRACT(MONTH FROM %0)",
    "EXTRACT(WEEK FROM %0)",
    "EXTRACT(DAY FROM %0)",
    "EXTRACT(DAYOFWEEK FROM %0)",
    "EXTRACT(DAYOFYEAR FROM %0)",
    "EXTRACT(HOUR FROM %0)",
    "EXTRACT(MINUTE FROM %0)",
    "EXTRACT(SECOND FROM %0)",
    "EXTRACT(MSECOND FROM %0)",
    "YEARSFROMMSECS(%0)",
    "DAYSFROMMSECS(%0)",
    "HOURSFROMMSECS(%0)",
    "MINSFROMMSECS(%0)",
    "SECSFROMMSECS(%0)",
    "MSECSFROMMSECS(%0)",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_GUID",
    // Numbers.
    "ABS(%0)",
    "ROUND(%0)",
    "ROUND(%0, %1)",
    "TRUNCATE(%0)",
    "TRUNCATE(%0, %1)",
    "MOD(%0, %1)",
    "ACOS(%0)",
    "ASIN(%0)",
    "ATAN(%0)",
    "ATAN2(%0, %1)",
    "CEILING(%0)",
    "COS(%0)",
    "COT(%0)",
    "DEGREES(%0)",
    "EXP(%0)",
    "FLOOR(%0)",
    "LOG(%0)",
    "LOG10(%0)",
    "PI()",
    "POWER(%0, %1)",
    "RADIANS(%0)",
    "RAND()",
    "RAND(%0)",
    "SIGN(%0)",
    "SIN(%0)",
    "SQRT(%0)",
    "TAN(%0)",
    // Conditionals.
    "IF(%0, 1, 2)",
    "IF(cBool, %0, %1)",
    "IFNULL(%0, %1, %1)",
    "NULLIF(%0, %1)",
    "COALESCE(%0, %1)",
    "CASE WHEN cBool THEN %0 ELSE %1 END",
    "CASE WHEN %0 THEN 1 END",
    // Table functions.
    "TEXTSEARCH(%0 IN cStr)",
    "TEXTOCCURS(%0 IN cMemo)",
    "LASTAUTOINC('T')",
    "IDENT_CURRENT('T')",
    // Aggregates (their value on the current row).
    "SUM(%0)",
    "RUNSUM(%0)",
    "COUNT(%0)",
    "MIN(%0)",
    "MAX(%0)",
    "AVG(%0)",
    "STDDEV(%0)",
    "LIST(%0)",
    "LIST(%0, %1)",
};

// Puts a in place of each %0 and b in place of each %1, so "%0 BETWEEN %1 AND %1" with cInt and 7
// becomes "cInt BETWEEN 7 AND 7".
std::string Fill(std::string text, const std::string& a, const std::string& b) {
  // The search starts again from the front after each replacement, so it ends only because no
  // operand contains a placeholder itself. An operand with %0 in its text would loop forever.
  for (std::size_t at; (at = text.find("%0")) != std::string::npos;) text.replace(at, 2, a);
  for (std::size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, b);
  return text;
}

// Writes the same properties that CompareNodes compares, with type and subtype as their numbers.
// The size appears only for types of fixed width, since a difference in any other size is not a
// mismatch.
std::string TypeText(const TExpToken& t) {
  std::string text = "type " + std::to_string(DataTypeByte(t.DataType)) + "/" + std::to_string(SubTypeByte(t.SubType));
  if (FixedValueWidth(t.DataType) > 0) text += " size " + std::to_string(t.GetDataSize());
  return text + " scale " + std::to_string(t.Scale);
}

// Compares the verifier's typing (typed, a copy taken before evaluation)
// with what evaluation left in the nodes, node by node.
void CompareNodes(const TExpToken* typed, const TExpToken* evaluated, const std::string& expression,
                  std::vector<std::string>& mismatches) {
  // Leaves have no Left or Right, and this is where the recursion ends for them.
  if (typed == nullptr || evaluated == nullptr) return;
  // The size of text, memo or binary values may follow the value itself, so size is held to the
  // verified one only when the type has a fixed width. The verified type decides which rule
  // applies.
  const bool fixed = FixedValueWidth(typed->DataType) > 0;
  // Values are not compared, only how they are typed. A NULL result gets no exemption: it too must
  // carry the verified type, subtype and scale.
  if (typed->DataType != evaluated->DataType || typed->SubType != evaluated->SubType ||
      typed->Scale != evaluated->Scale || (fixed && typed->GetDataSize() != evaluated->GetDataSize())) {
    // Names both the whole expression and the text of the node at fault, because the disagreement
    // may sit deep inside an expression whose root is typed correctly.
    mismatches.push_back(expression + ": node \"" + ExpressionToText(typed) + "\" verified as " + TypeText(*typed) +
                         ", evaluated as " + TypeText(*evaluated) + (evaluated->IsNull ? " (NULL)" : ""));
  }
  CompareNodes(typed->Left.get(), evaluated->Left.get(), expression, mismatches);
  CompareNodes(typed->Right.get(), evaluated->Right.get(), expression, mismatches);
  // One count serves for both trees, since typed is a clone of the tree that was evaluated. An IN
  // list held compactly counts as a single argument, its left operand.
  for (std::size_t i = 0; i < typed->ArgumentCount(); ++i) {
    CompareNodes(typed->GetArgument(i), evaluated->GetArgument(i), expression, mismatches);
  }
}

// Each template is filled, parsed, verified, cloned and then evaluated on both rows, with the
// clone as the yardstick. Disagreements are collected rather than asserted one by one, so a single
// run shows how far a typing error spreads over operators and types.
TEST(VerifierEvaluatorAgreement, EveryNodeHoldsTheTypeItWasVerifiedAs) {
  TTypedRow data;
  std::set<std::string> tried;
  std::vector<std::string> mismatches;
  std::size_t verified = 0;
  for (const char* pattern : Templates) {
    const std::string text(pattern);
    // The placeholders set the number of passes: 1089 for a template with both, 33 for one with
    // only %0, and a single pass for one with neither, such as PI().
    const bool two = text.find("%1") != std::string::npos;
    const bool one = text.find("%0") != std::string::npos;
    // The conditional yields a temporary vector, which the range-for keeps alive until the loop
    // ends.
    for (const std::string& a : one ? Operands() : std::vector<std::string>{""}) {
      for (const std::string& b : two ? Operands() : std::vector<std::string>{""}) {
        const std::string expression = Fill(text, a, b);
        // An expression that two templates both produce is run and counted once.
        if (!tried.insert(expression).second) continue;
        std::unique_ptr<TExpToken> tree;
        try {
          // Parsing and verifying share one try block: a refusal by either means the combination
          // is not part of the language, and is no failure of this test.
          tree = ParseText(expression, SqlFlags);
          TExpressionVerifier verifier;
          verifier.Errors.ErrorCode = BRISEL_SQLPARSE;
          // Columns have to be bound during verification, since an operand such as cMoney gets its
          // type from the row source and the types of the nodes above depend on it.
          verifier.SetColumnCallback([&data](TExpToken& column) { return data.Rows.BindColumn(column); });
          verifier.VerifyExpression(tree.get(), false, true);
        } catch (const EBriselEngineError&) {
          continue;  // a combination the language does not have
        }
        ++verified;
        // The copy must be taken between verification and evaluation. Evaluation writes its
        // results into the nodes of the tree, so a later copy would hold the evaluated types and
        // the comparison would prove nothing.
        const auto typed = CloneExpression(tree.get());
        // The same tree is evaluated for both rows without being verified again, so a node must
        // also keep to its type when it still holds the previous row's result. The untouched clone
        // serves both comparisons.
        for (std::size_t row = 0; row < data.Rows.RowCount(); ++row) {
          try {
            EvaluateExpression(*tree, {.RecordContext = data.Rows.Record(row), .Columns = &data.Rows});
          } catch (const EBriselEngineError&) {
            // Skips the comparison for this row only, as the nodes may be partly evaluated; the
            // other row is still tried.
            continue;  // a floating-point error of an unguarded function
          }
          CompareNodes(typed.get(), tree.get(), expression + (row ? " on NULLs" : ""), mismatches);
        }
      }
    }
  }
  // Guards against an empty success: if the verifier began to refuse most expressions, there would
  // be few nodes to compare and no mismatches to report.
  EXPECT_GT(verified, 3000u) << "the table should reach most operator and type pairs";
  std::string listed;
  // At most 60 mismatches are printed to keep the output readable; the message still gives the
  // full count.
  for (std::size_t i = 0; i < mismatches.size() && i < 60; ++i) listed += "\n  " + mismatches[i];
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " nodes disagree:" << listed;
}

// Pins one pair by value as well as by type. Nothing is caught here, so a refusal by the parser or
// verifier fails the test instead of being skipped.
TEST(VerifierEvaluatorAgreement, TimestampMinusTimeIsATimestamp) {
  TTypedRow data;
  const TEvaluationContext context{.RecordContext = data.Rows.Record(0), .Columns = &data.Rows};
  auto tree = ParseText("cStamp - cTime", SqlFlags);
  TExpressionVerifier verifier;
  verifier.SetColumnCallback([&data](TExpToken& column) { return data.Rows.BindColumn(column); });
  verifier.VerifyExpression(tree.get(), false, true);
  // Checked before evaluation, so it speaks for the verifier alone; the rendered text below shows
  // the type and value evaluation produced. Taking 10:30 from 2004-02-29 10:30 leaves midnight of
  // the same day.
  EXPECT_EQ(tree->DataType, DT::Timestamp);
  EvaluateExpression(*tree, context);
  EXPECT_EQ(RenderNode(*tree), "Timestamp 2004-02-29 00:00");
}

}  // namespace
