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
    const std::size_t Row = Rows.AddRow();
    Rows.SetText(Row, 0, "Abc b");
    Rows.SetText(Row, 1, "xy");
    Rows.SetText(Row, 2, "memo text");
    Rows.SetInteger(Row, 3, 1);
    Rows.SetInteger(Row, 4, 3);
    Rows.SetInteger(Row, 5, 7);
    Rows.SetInteger(Row, 6, 9);
    Rows.SetInteger(Row, 7, 5);
    Rows.SetInteger(Row, 8, 5'000'000'000);
    Rows.SetFloat(Row, 9, 0.75);
    Rows.SetFloat(Row, 10, 1.25);
    Rows.SetCurrency(Row, 11, 15000);
    Rows.SetCurrency(Row, 12, 21234);
    Rows.SetInteger(Row, 13, DayNumber(2004, 2, 29));
    Rows.SetInteger(Row, 14, 37'800'000);
    Rows.SetFloat(Row, 15, static_cast<double>(std::int64_t{DayNumber(2004, 2, 29)} * MSecsPerDay + 37'800'000));
    const std::uint8_t Bytes[] = {1, 2, 3, 4, 5, 6};
    Rows.SetRaw(Row, 16, Bytes);
    Rows.SetRaw(Row, 17, Bytes);
    Rows.AddRow();  // every value NULL
  }

  TMemoryRowSource Rows;
};

// Every operand type as a column and as a typed constant.
const std::vector<std::string>& Operands() {
  static const std::vector<std::string> List = {
      "cStr", "cChr", "cMemo", "cBool", "cSmall", "cInt", "cAuto", "cWord", "cLarge", "cFloat", "cMoney", "cBcd2",
      "cBcd4", "cDate", "cTime", "cStamp", "cBytes", "cVarBytes",
      "'abc'", "TRUE", "CAST(3 AS SMALLINT)", "7", "CAST(5 AS WORD)", "5000000000", "2.5", "CAST(2.5 AS MONEY)",
      "CAST(1.5 AS DECIMAL(10, 2))", "CAST(1.25 AS DECIMAL(10, 3))", "CAST('2004-02-29' AS DATE)",
      "CAST('10:30' AS TIME)", "CAST('2004-02-29 10:30' AS TIMESTAMP)", "CAST('ab' AS BYTES(2))", "NULL"};
  return List;
}

// Templates with %0 and %1 for their operands; every combination of
// operands is tried.
const char* const Templates[] = {
    // Operators.
    "NOT %0", "-%0", "+%0",
    "%0 = %1", "%0 <> %1", "%0 > %1", "%0 < %1", "%0 >= %1", "%0 <= %1", "%0 AND %1", "%0 OR %1",
    "%0 + %1", "%0 - %1", "%0 * %1", "%0 / %1", "%0 MOD %1",
    "%0 LIKE %1", "%0 NOT LIKE %1", "%0 LIKE %1 ESCAPE '!'", "%0 IN (%1, %1)", "%0 NOT IN (%1)",
    "%0 BETWEEN %1 AND %1", "%0 NOT BETWEEN %1 AND %1", "%0 IS NULL", "%0 IS NOT NULL",
    // Text functions.
    "UPPER(%0)", "LOWER(%0)", "LENGTH(%0)", "LEFT(%0, %1)", "RIGHT(%0, %1)", "REPEAT(%0, %1)", "CONCAT(%0, %1)",
    "SUBSTRING(%0 FROM %1 FOR 2)", "SUBSTRING(%0 FROM 2)", "SUBSTRING('abcdef' FROM 2 FOR %0)",
    "REPLACE(%0 WITH %1 IN cStr)", "REPLACE('b' WITH 'x' IN %0)", "POSITION(%0 IN %1)", "OCCURS(%0 IN %1)",
    "TRIM(BOTH %0 FROM %1)", "TRIM(LEADING 'x' FROM %0)", "TRIM(TRAILING 'x' FROM %0)", "LTRIM(%0)", "RTRIM(%0)",
    "ALLTRIM(%0)",
    // CAST to every type.
    "CAST(%0 AS SMALLINT)", "CAST(%0 AS WORD)", "CAST(%0 AS INTEGER)", "CAST(%0 AS AUTOINC)",
    "CAST(%0 AS LARGEINT)", "CAST(%0 AS DECIMAL(10, 2))", "CAST(%0 AS FLOAT)", "CAST(%0 AS MONEY)",
    "CAST(%0 AS VARCHAR(20))", "CAST(%0 AS CHAR(5))", "CAST(%0 AS GUID)", "CAST(%0 AS DATE)", "CAST(%0 AS TIME)",
    "CAST(%0 AS TIMESTAMP)", "CAST(%0 AS BOOLEAN)", "CAST(%0 AS BYTES(4))", "CAST(%0 AS VARBYTES(8))",
    "CAST(%0 AS MEMO)", "CAST(%0 AS BLOB)",
    // Dates and intervals.
    "EXTRACT(YEAR FROM %0)", "EXTRACT(MONTH FROM %0)", "EXTRACT(WEEK FROM %0)", "EXTRACT(DAY FROM %0)",
    "EXTRACT(DAYOFWEEK FROM %0)", "EXTRACT(DAYOFYEAR FROM %0)", "EXTRACT(HOUR FROM %0)", "EXTRACT(MINUTE FROM %0)",
    "EXTRACT(SECOND FROM %0)", "EXTRACT(MSECOND FROM %0)", "YEARSFROMMSECS(%0)", "DAYSFROMMSECS(%0)",
    "HOURSFROMMSECS(%0)", "MINSFROMMSECS(%0)", "SECSFROMMSECS(%0)", "MSECSFROMMSECS(%0)",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID",
    // Numbers.
    "ABS(%0)", "ROUND(%0)", "ROUND(%0, %1)", "TRUNCATE(%0)", "TRUNCATE(%0, %1)", "MOD(%0, %1)", "ACOS(%0)",
    "ASIN(%0)", "ATAN(%0)", "ATAN2(%0, %1)", "CEILING(%0)", "COS(%0)", "COT(%0)", "DEGREES(%0)", "EXP(%0)",
    "FLOOR(%0)", "LOG(%0)", "LOG10(%0)", "PI()", "POWER(%0, %1)", "RADIANS(%0)", "RAND()", "RAND(%0)",
    "SIGN(%0)", "SIN(%0)", "SQRT(%0)", "TAN(%0)",
    // Conditionals.
    "IF(%0, 1, 2)", "IF(cBool, %0, %1)", "IFNULL(%0, %1, %1)", "NULLIF(%0, %1)", "COALESCE(%0, %1)",
    "CASE WHEN cBool THEN %0 ELSE %1 END", "CASE WHEN %0 THEN 1 END",
    // Table functions.
    "TEXTSEARCH(%0 IN cStr)", "TEXTOCCURS(%0 IN cMemo)", "LASTAUTOINC('T')", "IDENT_CURRENT('T')",
    // Aggregates (their value on the current row).
    "SUM(%0)", "RUNSUM(%0)", "COUNT(%0)", "MIN(%0)", "MAX(%0)", "AVG(%0)", "STDDEV(%0)", "LIST(%0)",
    "LIST(%0, %1)",
};

std::string Fill(std::string Text, const std::string& A, const std::string& B) {
  for (std::size_t At; (At = Text.find("%0")) != std::string::npos;) Text.replace(At, 2, A);
  for (std::size_t At; (At = Text.find("%1")) != std::string::npos;) Text.replace(At, 2, B);
  return Text;
}

std::string TypeText(const TExpToken& T) {
  std::string Text = "type " + std::to_string(DataTypeByte(T.DataType)) + "/" + std::to_string(SubTypeByte(T.SubType));
  if (FixedValueWidth(T.DataType) > 0) Text += " size " + std::to_string(T.GetDataSize());
  return Text + " scale " + std::to_string(T.Scale);
}

// Compares the verifier's typing (Typed, a copy taken before evaluation)
// with what evaluation left in the nodes, node by node.
void CompareNodes(const TExpToken* Typed, const TExpToken* Evaluated, const std::string& Expression,
                  std::vector<std::string>& Mismatches) {
  if (Typed == nullptr || Evaluated == nullptr) return;
  const bool Fixed = FixedValueWidth(Typed->DataType) > 0;
  if (Typed->DataType != Evaluated->DataType || Typed->SubType != Evaluated->SubType ||
      Typed->Scale != Evaluated->Scale || (Fixed && Typed->GetDataSize() != Evaluated->GetDataSize())) {
    Mismatches.push_back(Expression + ": node \"" + ExpressionToText(Typed) + "\" verified as " + TypeText(*Typed) +
                         ", evaluated as " + TypeText(*Evaluated) + (Evaluated->IsNull ? " (NULL)" : ""));
  }
  CompareNodes(Typed->Left.get(), Evaluated->Left.get(), Expression, Mismatches);
  CompareNodes(Typed->Right.get(), Evaluated->Right.get(), Expression, Mismatches);
  for (std::size_t i = 0; i < Typed->ArgumentCount(); ++i) {
    CompareNodes(Typed->GetArgument(i), Evaluated->GetArgument(i), Expression, Mismatches);
  }
}

TEST(VerifierEvaluatorAgreement, EveryNodeHoldsTheTypeItWasVerifiedAs) {
  TTypedRow Data;
  std::set<std::string> Tried;
  std::vector<std::string> Mismatches;
  std::size_t Verified = 0;
  for (const char* Template : Templates) {
    const std::string Text(Template);
    const bool Two = Text.find("%1") != std::string::npos;
    const bool One = Text.find("%0") != std::string::npos;
    for (const std::string& A : One ? Operands() : std::vector<std::string>{""}) {
      for (const std::string& B : Two ? Operands() : std::vector<std::string>{""}) {
        const std::string Expression = Fill(Text, A, B);
        if (!Tried.insert(Expression).second) continue;
        std::unique_ptr<TExpToken> Tree;
        try {
          Tree = ParseText(Expression, SqlFlags);
          TExpressionVerifier Verifier;
          Verifier.Errors.ErrorCode = BRISEL_SQLPARSE;
          Verifier.SetColumnCallback([&Data](TExpToken& Column) { return Data.Rows.BindColumn(Column); });
          Verifier.VerifyExpression(Tree.get(), false, true);
        } catch (const EBriselEngineError&) {
          continue;  // a combination the language does not have
        }
        ++Verified;
        const auto Typed = CloneExpression(Tree.get());
        for (std::size_t Row = 0; Row < Data.Rows.RowCount(); ++Row) {
          try {
            EvaluateExpression(*Tree, {.RecordContext = Data.Rows.Record(Row), .Columns = &Data.Rows});
          } catch (const EBriselEngineError&) {
            continue;  // a floating-point error of an unguarded function
          }
          CompareNodes(Typed.get(), Tree.get(), Expression + (Row ? " on NULLs" : ""), Mismatches);
        }
      }
    }
  }
  EXPECT_GT(Verified, 3000u) << "the table should reach most operator and type pairs";
  std::string Listed;
  for (std::size_t i = 0; i < Mismatches.size() && i < 60; ++i) Listed += "\n  " + Mismatches[i];
  EXPECT_TRUE(Mismatches.empty()) << Mismatches.size() << " nodes disagree:" << Listed;
}

TEST(VerifierEvaluatorAgreement, TimestampMinusTimeIsATimestamp) {
  TTypedRow Data;
  const TEvaluationContext Context{.RecordContext = Data.Rows.Record(0), .Columns = &Data.Rows};
  auto Tree = ParseText("cStamp - cTime", SqlFlags);
  TExpressionVerifier Verifier;
  Verifier.SetColumnCallback([&Data](TExpToken& Column) { return Data.Rows.BindColumn(Column); });
  Verifier.VerifyExpression(Tree.get(), false, true);
  EXPECT_EQ(Tree->DataType, DT::Timestamp);
  EvaluateExpression(*Tree, Context);
  EXPECT_EQ(RenderNode(*Tree), "Timestamp 2004-02-29 00:00");
}

}  // namespace
