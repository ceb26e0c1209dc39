/*
 * Checks the evaluator's built-in functions, operators and predicates by running SQL text and
 * comparing what comes out. Most cases are pairs of an expression and its rendered result, which
 * ExpectValues evaluates against the one row of TItemsRow, so the type of a result is checked
 * together with its value. Where the rendered form is not enough, a test reads the evaluated node
 * itself. Later tests put TIndexedRows and TFunctions behind the evaluator: these record the
 * arguments they receive, so a test has to evaluate first and look at the record afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"
#include "engine/lib/ByteOrder.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

// Expected is the full output of RenderNode, type name included, so a right number in the wrong
// type fails: ROUND(2.5) must give "Float 3", not "Integer 3".
struct TCase {
  const char* Expression;
  const char* Expected;
};

// The cases share one row but each is parsed into a tree of its own, so no value carries over. A
// mismatch is reported with its expression and the loop goes on; an expression that raises ends
// the whole test.
void ExpectValues(const std::vector<TCase>& cases) {
  TItemsRow row;
  for (const TCase& testCase : cases)
    EXPECT_EQ(row.Value(testCase.Expression), testCase.Expected) << testCase.Expression;
}

// Positions count from 1, and lengths count bytes of UTF-8: the two-byte letter has LENGTH 2, and
// LEFT cuts before it when only its first byte would fit. An empty result is NULL, while the
// counting functions answer 0 for a NULL argument. Matches are consumed from left to right without
// overlap, so 'aa' occurs twice in 'aaaa', and removing 'abc' from 'aabcc' leaves 'ac'. Big is
// 2^40 and must act as a huge count.
TEST(BuiltinEval, StringFunctions) {
  ExpectValues({
      {"UPPER('abc\xC3\xA9')", "String 'ABC\xC3\x89'"},
      {"LOWER(Name)", "String 'box'"},
      {"UPPER(Nothing)", "NULL"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "String 'ab'"},
      {"SUBSTRING('abcdef' FROM 3)", "String 'cdef'"},
      {"SUBSTRING('abcdef', 2, 3)", "String 'bcd'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(Nothing FROM 1)", "NULL"},
      {"SUBSTRING('abc' FROM 2 FOR Big)", "String 'bc'"},
      {"REPLACE('b' WITH 'xx' IN 'abcb')", "String 'axxcxx'"},
      {"REPLACE('abc', '', 'aabcc')", "String 'ac'"},
      {"REPLACE('x' WITH 'y' IN Nothing)", "NULL"},
      // An empty search text leaves the text as it is, at once.
      {"REPLACE('' WITH 'y' IN 'abc')", "String 'abc'"},
      {"POS('c' IN 'abcabc')", "Integer 3"},
      {"POSITION('z', 'abc')", "Integer 0"},
      {"POS('x' IN Nothing)", "Integer 0"},
      {"POS(Nothing IN 'abc')", "Integer 0"},
      {"OCCURS('ab' IN 'ababab')", "Integer 3"},
      {"OCCURS('aa' IN 'aaaa')", "Integer 2"},
      {"OCCURS('' IN 'abc')", "Integer 0"},
      {"OCCURS('a' IN Nothing)", "Integer 0"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "String 'a'"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "String 'axx'"},
      {"TRIM(TRAILING 'x', 'xxaxx')", "String 'xxa'"},
      {"TRIM(BOTH '\xC3\xA9' FROM '\xC3\xA9"
       "a\xC3\xA9')",
       "String 'a'"},
      {"LTRIM('  a  ')", "String 'a  '"},
      {"RTRIM('  a  ')", "String '  a'"},
      {"ALLTRIM('  a  ')", "String 'a'"},
      {"RTRIM('   ')", "NULL"},
      {"LENGTH('abc')", "Integer 3"},
      {"LENGTH('\xC3\xA9')", "Integer 2"},
      {"LENGTH(Nothing)", "Integer 0"},
      {"LEFT('abc', 2)", "String 'ab'"},
      {"LEFT('abc' FOR 9)", "String 'abc'"},
      {"LEFT('abc', -1)", "NULL"},
      {"LEFT('a\xC3\xA9', 2)", "String 'a'"},
      {"RIGHT('abc', 2)", "String 'bc'"},
      {"RIGHT('abc', 0)", "NULL"},
      {"RIGHT(Name, Big)", "String 'Box'"},
      {"REPEAT('ab', 3)", "String 'ababab'"},
      {"REPEAT('ab', 0)", "NULL"},
      {"REPEAT('ab', -5)", "NULL"},
      {"REPEAT(Nothing, 5)", "NULL"},
      {"CONCAT('ab', 'cd')", "String 'abcd'"},
      {"CONCAT('ab' WITH Nothing)", "String 'ab'"},
      {"'ab' || Nothing", "String 'ab'"},
      {"Name + '!'", "String 'Box!'"},
  });
}

TEST(BuiltinEval, RepeatAndReplaceStayBounded) {
  TItemsRow row;
  // A count of 2^31 - 1 copies of two bytes would need 4 GB.
  auto tree = row.Evaluated("REPEAT('ab', 2147483647)");
  // The data size includes the terminating zero, so the limit covers the text and its terminator
  // together.
  EXPECT_LE(tree->GetDataSize(), MaxComputedTextSize);
  const std::string_view text = ValueText(*tree);
  EXPECT_EQ(text.size() % 2, 0u) << "only whole copies";
  EXPECT_EQ(text.size() + 1, static_cast<std::size_t>(tree->GetDataSize()));
  // The terminator leaves MaxComputedTextSize - 1 bytes for text. Copies of two bytes can leave at
  // most one of these unused, so a shorter text would mean that the cut came too early.
  EXPECT_GE(text.size(), static_cast<std::size_t>(MaxComputedTextSize) - 2);

  // The count of a LargeInt beyond 32 bits is huge, not its low bits.
  tree = row.Evaluated("REPEAT('abc', Big)");
  // The low 32 bits of 2^40 are all zero. A count narrowed to them would ask for 0 copies and give
  // NULL instead of a long text.
  EXPECT_GT(ValueText(*tree).size(), 1000000u);

  // A replacement that grows the text is sized to the result.
  tree = row.Evaluated("REPLACE('a' WITH REPEAT('b', 1000) IN REPEAT('a', 1000))");
  // Each of the 1000 letters becomes 1000 letters, which makes 1,000,000 bytes and one more for
  // the terminating zero.
  EXPECT_EQ(tree->GetDataSize(), 1000 * 1000 + 1);
  EXPECT_EQ(ValueText(*tree).size(), 1000000u);
}

// ROUND takes halves away from zero and TRUNC cuts towards it. BCD arguments stay BCD with their
// two places, and MOD takes the sign of the dividend. Arguments outside a function's domain, as in
// ASIN(2) or LOG(0), give NULL here, and so does a result too large for its type, as in
// CEILING(1e300). The millisecond functions each return one part of a duration: 90061000 is 1 day,
// 1 hour, 1 minute and 1 second, and 63072000005 is two years of 365 days plus 5 ms.
TEST(BuiltinEval, NumericFunctions) {
  ExpectValues({
      {"ABS(-5)", "Integer 5"},
      {"ABS(Ratio - 1)", "Float 0.75"},
      {"ABS(0 - Price)", "BCD C4.5/2"},
      {"ABS(NoNum)", "NULL"},
      {"ROUND(2.5)", "Float 3"},
      {"ROUND(-2.5)", "Float -3"},
      {"ROUND(Price TO 0)", "BCD C5/2"},
      {"ROUND(Qty, 2)", "Integer 12"},
      {"TRUNCATE(2.99, 1)", "Float 2.9"},
      {"TRUNC(-2.99)", "Float -2"},
      {"TRUNCATE(Price, 0)", "BCD C4/2"},
      {"MOD(7, 2)", "Integer 1"},
      {"MOD(-7, 2)", "Integer -1"},
      {"MOD(7, 0)", "NULL"},
      {"7 MOD Big", "LargeInt 7"},
      {"ASIN(2)", "NULL"},
      {"ACOS(1)", "Float 0"},
      {"ATAN(NoNum)", "NULL"},
      {"ATAN2(1, 1)", "Float 0.785398163397448"},
      {"ATAN2(1, NoNum)", "NULL"},
      {"COT(0)", "NULL"},
      {"EXP(0)", "Float 1"},
      {"EXP(1000)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(1000)", "Float 3"},
      {"DEGREES(PI)", "Float 180"},
      {"RADIANS(180)", "Float 3.14159265358979"},
      {"PI()", "Float 3.14159265358979"},
      {"POWER(2, 10)", "Float 1024"},
      {"POWER(2 TO NoNum)", "NULL"},
      {"SQRT(16)", "Float 4"},
      {"SIGN(-0.5)", "Integer -1"},
      {"SIGN(0)", "Integer 0"},
      {"SIGN(Price)", "Integer 1"},
      {"SIGN(NoNum)", "NULL"},
      // CEILING and FLOOR keep 64-bit values whole.
      {"CEILING(4294967296.5)", "LargeInt 4294967297"},
      {"FLOOR(-4294967296.5)", "LargeInt -4294967297"},
      {"CEILING(-0.5)", "LargeInt 0"},
      {"FLOOR(Big)", "LargeInt 1099511627776"},
      {"CEILING(Price)", "LargeInt 5"},
      {"FLOOR(0 - Price)", "LargeInt -5"},
      {"CEILING(1e300)", "NULL"},
      {"CEIL(NoNum)", "NULL"},
      {"YEARSFROMMSECS(63072000005)", "Integer 2"},
      {"DAYSFROMMSECS(90000000)", "Integer 1"},
      {"HOURSFROMMSECS(90000000)", "Integer 1"},
      {"MINSFROMMSECS(90061000)", "Integer 1"},
      {"SECSFROMMSECS(90061000)", "Integer 1"},
      {"MSECSFROMMSECS(1234)", "Integer 234"},
      {"MSECSFROMMSECS(NoNum)", "NULL"},
      {"YEARSFROMMSECS(1e300)", "NULL"},
  });
}

// A condition that is NULL counts as not met, so IF takes its ELSE value and CASE moves on to the
// next branch; a CASE without a match or an ELSE is NULL. Numbers serve as conditions when they
// are not zero, and IF(Big, 1, 2) shows that the whole 64 bits are tested, since the low half of
// 2^40 is zero. A CAST whose value does not fit gives NULL instead of raising: 70000 is beyond the
// SMALLINT limit of 32767, and February 2004 has no 30th day.
TEST(BuiltinEval, ConditionalFunctions) {
  ExpectValues({
      {"COALESCE(NULL, NULL)", "NULL"},
      {"COALESCE(Nothing, Name)", "String 'Box'"},
      // Arguments after the chosen one are not evaluated: Missing is no
      // column of the row and would raise.
      {"COALESCE(NULL, 2, Missing)", "Integer 2"},
      {"IFNULL(NoNum THEN 'none' ELSE 'some')", "String 'none'"},
      {"IFNULL(Qty, Missing, 'some')", "String 'some'"},
      {"NULLIF(1, 1)", "NULL"},
      {"NULLIF(1, 2)", "Integer 1"},
      {"NULLIF(NULL, 1)", "NULL"},
      {"IF(NULL THEN 1 ELSE 2)", "Integer 2"},
      {"IF(Qty > 10, 'big', 'small')", "String 'big'"},
      {"IF(Flag, 1, Missing)", "Integer 1"},
      {"IF(Big, 1, 2)", "Integer 1"},
      {"CASE WHEN Qty > 20 THEN 'a' END", "NULL"},
      {"CASE WHEN Qty > 20 THEN 'a' WHEN Qty > 10 THEN 'b' ELSE Missing END", "String 'b'"},
      {"CASE Qty WHEN 5 THEN 'five' WHEN 12 THEN 'twelve' END", "String 'twelve'"},
      {"CASE WHEN NoNum = 1 THEN 1 ELSE 0 END", "Integer 0"},
      {"CAST('42' AS INTEGER)", "Integer 42"},
      {"CAST(70000 AS SMALLINT)", "NULL"},
      {"CAST(Qty AS FLOAT)", "Float 12"},
      {"CAST(Born AS VARCHAR(20))", "String '2004-02-29'"},
      {"CAST('2004-02-30' AS DATE)", "NULL"},
      {"CAST(NoNum AS VARCHAR(5))", "NULL"},
  });
}

// A float becomes text with 15 significant digits, as it is shown: the
// binary error of 0.1 + 0.2 does not reach the text.
TEST(BuiltinEval, FloatsCastToTextWithFifteenDigits) {
  // Eighteen digits are rounded to fifteen and written with an exponent, hence
  // 1.23456789012346E17. The last case goes from float to text and back: 0.1 + 0.2 is slightly
  // more than 0.3 in binary, but the text '0.3' reads back as exactly the literal's value, so the
  // comparison is TRUE.
  ExpectValues({
      {"CAST(0.1 + 0.2 AS VARCHAR(30))", "String '0.3'"},
      {"CAST(1 / 3 AS VARCHAR(30))", "String '0.333333333333333'"},
      {"CAST(123456789012345678.0 AS VARCHAR(30))", "String '1.23456789012346E17'"},
      {"CAST(1e16 AS CHAR(30))", "String '1E16'"},
      {"'x' || CAST(0.1 + 0.2 AS VARCHAR(30))", "String 'x0.3'"},
      {"CAST(CAST(0.1 + 0.2 AS VARCHAR(30)) AS FLOAT) = 0.3", "TRUE"},
  });
}

// Weekdays run from Monday as 1 to Sunday as 7, and 29 February is day 31 + 29 = 60. Subtracting a
// date from a timestamp gives milliseconds: 10:30:15 is 37815 seconds, or 37815000. The predicates
// here answer TRUE or FALSE even for NULL operands, so NULL IN (1, NULL) is TRUE and NULL NOT LIKE
// 'a%' is TRUE. IN and OR stop at the first match, which is why Missing does not raise in those
// cases.
TEST(BuiltinEval, DatePartsAndPredicates) {
  ExpectValues({
      {"EXTRACT(YEAR FROM Born)", "Integer 2004"},
      {"EXTRACT(MONTH FROM At)", "Integer 2"},
      {"EXTRACT(DAY, Born)", "Integer 29"},
      {"EXTRACT(HOUR FROM Born)", "Integer 0"},
      {"EXTRACT(HOUR FROM At)", "Integer 10"},
      {"EXTRACT(MINUTE FROM At)", "Integer 30"},
      {"EXTRACT(SECOND FROM At)", "Integer 15"},
      {"EXTRACT(MSECOND FROM At)", "Integer 0"},
      {"EXTRACT(WEEK FROM Born)", "Integer 9"},
      {"EXTRACT(DAYOFYEAR FROM Born)", "Integer 60"},
      // 29 February 2004 was a Sunday.
      {"EXTRACT(DAYOFWEEK FROM Born)", "Integer 7"},
      {"EXTRACT(DAYOFWEEK FROM Born + 1)", "Integer 1"},
      {"EXTRACT(YEAR FROM NoNum)", "NULL"},
      {"5 BETWEEN NULL AND 10", "FALSE"},
      {"NULL BETWEEN NULL AND NULL", "TRUE"},
      {"Qty BETWEEN 12 AND 12", "TRUE"},
      {"Qty NOT BETWEEN 1 AND 5", "TRUE"},
      {"NULL NOT LIKE 'a%'", "TRUE"},
      {"Nothing LIKE '%'", "FALSE"},
      {"Name LIKE 'B_x'", "TRUE"},
      {"'a%b' LIKE 'a!%b' ESCAPE '!'", "TRUE"},
      {"'axb' LIKE 'a!%b' ESCAPE '!'", "FALSE"},
      {"'axb' LIKE 'a%b' ESCAPE Nothing", "TRUE"},
      {"NULL IN (1, NULL)", "TRUE"},
      {"Qty IN (1, 12, Missing)", "TRUE"},
      {"Qty NOT IN (1, 2)", "TRUE"},
      {"Name IN ('box', 'BOX')", "FALSE"},
      {"Name IS NULL", "FALSE"},
      {"Nothing IS NULL", "TRUE"},
      {"Nothing = ''", "TRUE"},
      {"NoNum IS NOT NULL", "FALSE"},
      {"NOT Flag", "FALSE"},
      {"Flag AND NoNum = 1", "FALSE"},
      {"Qty > 3 OR Missing = 1", "TRUE"},
      {"Born + 1", "Date 2004-03-01"},
      {"At - Born", "Float 37815000"},
      {"At - CAST('10:30' AS TIME)", "Timestamp 2004-02-29 00:00:15"},
      {"Price * 2", "BCD C9/2"},
      {"Qty / 5", "Float 2.4"},
  });
}

// Unlike LOG(0) or ASIN(2), which give NULL, these calls raise: a root of a negative number, a
// power beyond the range of a double, and zero to a negative power. Ratio - 1 is -0.75, so the
// rule holds for column values as well as for literals.
TEST(BuiltinEval, UnguardedFloatingPointErrorsEndTheEvaluation) {
  TItemsRow row;
  for (const char* text : {"SQRT(-1)", "POWER(10, 400)", "POWER(0, -1)", "SQRT(Ratio - 1)"}) {
    const TRaised error = Raised([&] { row.Evaluated(text); });
    EXPECT_EQ(error.Code, BRISEL_SQLEXEC) << text;
  }
}

// RAND(n) gives whole numbers from 0 to n - 1 as a Float, and RAND without an argument gives a
// fraction from 0 up to but not including 1.
TEST(BuiltinEval, RandomNumbers) {
  TItemsRow row;
  bool sawZero = false, sawNine = false;
  // With ten equally likely values, the chance that 500 draws miss 0 or 9 is below 1 in 10^22, so
  // the check after the loop does not fail by bad luck.
  for (int i = 0; i < 500; ++i) {
    auto tree = row.Evaluated("RAND(10)");
    const double v = tree->GetFloat();
    ASSERT_EQ(v, std::floor(v));
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    sawZero |= v == 0;
    sawNine |= v == 9;
    const double u = row.Evaluated("RAND")->GetFloat();
    ASSERT_GE(u, 0);
    ASSERT_LT(u, 1);
  }
  EXPECT_TRUE(sawZero && sawNine);
  // No whole number lies below 0, so this limit is a case of its own and gives 0 rather than an
  // error.
  EXPECT_EQ(row.Value("RAND(0)"), "Float 0");
}

TEST(BuiltinEval, CurrentDateAndTimeFollowTheClock) {
  // The half day added to the date sets the clock to noon.
  TTestClock clock(EncodeDate(2024, 6, 15) + 0.5);
  TItemsRow row;
  // The expected day comes from LocalToday, so the test compares local dates whatever the time
  // zone of the machine.
  const std::int32_t today = DateTimeToEngineDate(LocalToday());
  auto date = row.Evaluated("CURRENT_DATE");
  EXPECT_EQ(date->DataType, TDataType::Date);
  EXPECT_EQ(date->GetInt32(), today);
  auto stamp = row.Evaluated("CURRENT_TIMESTAMP");
  auto time = row.Evaluated("CURRENT_TIME()");
  // A timestamp is the day number times the milliseconds of a day plus the time. The product is
  // made in 64 bits because 32 bits overflow once the day number passes 24. The two values come
  // from separate evaluations, so exact equality needs both to read the same instant.
  EXPECT_EQ(stamp->GetFloat(), static_cast<double>(std::int64_t{today} * MSecsPerDay + time->GetInt32()));
  EXPECT_EQ(row.Value("EXTRACT(YEAR FROM CURRENT_DATE)"), "Integer 2024");
  // A time converted to a timestamp takes today's date.
  EXPECT_EQ(row.Value("CAST(CAST('10:00' AS TIME) AS TIMESTAMP)"),
            "Timestamp " + DayNumberToEngineText(today) + " 10:00");

  auto guid = row.Evaluated("CURRENT_GUID");
  const std::string text(ValueText(*guid));
  // A GUID has 32 hexadecimal digits and 4 hyphens; the two braces make 38.
  EXPECT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text, std::string(ValueText(*row.Evaluated("CURRENT_GUID"))));
}

// A source whose table has a text index that finds whole words.
class TIndexedRows : public TMemoryRowSource {
 public:
  using TMemoryRowSource::TMemoryRowSource;
  // Packs the arguments into one string, so that a test can check the field number, column name
  // and text with a single comparison.
  bool TextSearch(std::uint16_t fieldNumber, std::string_view columnName, std::string_view words,
                  std::string_view text) override {
    Seen = std::to_string(fieldNumber) + ":" + std::string(columnName) + ":" + std::string(text);
    return text.find(words) != std::string_view::npos;
  }
  std::int32_t TextOccurs(std::uint16_t, std::string_view, std::string_view words, std::string_view text) override {
    std::int32_t count = 0;
    // The search resumes one byte after each hit, so overlapping matches count too, unlike in
    // OCCURS.
    for (std::size_t at = text.find(words); at != std::string_view::npos; at = text.find(words, at + 1)) ++count;
    return count;
  }
  // Differs from the 0 that LASTAUTOINC gives without a binding, so the result shows whether this
  // source was asked.
  std::int32_t LastAutoIncValue() override { return 77; }
  std::string Seen;
};

TEST(BuiltinEval, TextSearchAndAutoIncrementAskTheBinding) {
  TIndexedRows rows("Notes", {{"Id", TDataType::Integer}, {"Body", TDataType::Blob, TSubType::Memo, 100}});
  const std::size_t r = rows.AddRow();
  rows.SetText(r, 1, "red box, blue box");
  const TEvaluationContext context{.RecordContext = rows.Record(r), .Columns = &rows};
  auto search = ParseText("TEXTSEARCH('box' IN Body)", SqlFlags);
  EXPECT_TRUE(EvaluateCondition(*search, context));
  // Body is column 1 for SetText but field 2 here: columns are indexed from 0, field numbers from
  // 1.
  EXPECT_EQ(rows.Seen, "2:Body:red box, blue box");
  auto occurs = ParseText("TEXTOCCURS('box', Body)", SqlFlags);
  EvaluateExpression(*occurs, context);
  EXPECT_EQ(RenderNode(*occurs), "Integer 2");

  // Without a binding there is no index to ask.
  auto unbound = ParseText("TEXTSEARCH('box' IN 'a box')", SqlFlags);
  // The literal does contain the word, yet the answer is FALSE, because it belongs to no column
  // and so leads to no row source.
  EXPECT_FALSE(EvaluateCondition(*unbound, context));

  auto lastValue = ParseText("LASTAUTOINC('Notes')", SqlFlags);
  EvaluateExpression(*lastValue, context);
  // The context's Columns are not enough for LASTAUTOINC; the node's own Binding decides, as the
  // second evaluation of the same tree shows.
  EXPECT_EQ(RenderNode(*lastValue), "Integer 0");
  lastValue->Binding = &rows;
  EvaluateExpression(*lastValue, context);
  EXPECT_EQ(RenderNode(*lastValue), "Integer 77");
}

// ---------------------------------------------------------------------------

// Declares TWICE(Integer) -> Integer and LABEL(String, String) -> String; the
// handler records what it receives.
class TFunctions : public TCustomFunctionCatalog {
 public:
  // The parameters are declared by type alone; their names, offsets and sizes are filled in for
  // each call, as the tests below check.
  TFunctions() {
    Twice.Name = "Twice";
    Twice.DataType = TDataType::Integer;
    Twice.Params = {{TDataType::Integer, TSubType::None}};
    Label.Name = "Label";
    Label.DataType = TDataType::String;
    Label.Params = {{TDataType::String, TSubType::None}, {TDataType::String, TSubType::None}};
  }
  // Names match in any case. The result points into this object, and parsed trees keep that
  // pointer, so the catalog must outlive them and stay where it is.
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override {
    if (SameKeyword(name, "TWICE")) return &Twice;
    if (SameKeyword(name, "LABEL")) return &Label;
    return nullptr;
  }
  // The record holds, for each parameter, an indicator byte followed by its value. The handler
  // sizes result itself, and returning false makes the function's value NULL. Parameters and
  // record are copied because spans do not own what they show.
  bool CallCustomFunction(std::string_view upperName, TDataType resultType,
                          std::span<const TCustomFunctionParamDef> params, std::span<const std::uint8_t> record,
                          std::vector<std::uint8_t>& result) const override {
    ++Calls;
    Name = std::string(upperName);
    Type = resultType;
    SeenParams.assign(params.begin(), params.end());
    SeenRecord.assign(record.begin(), record.end());
    // Thrown after the recording above, so a failing call still leaves its arguments to look at.
    if (Fail) throw std::runtime_error("handler failed");
    if (upperName == "TWICE") {
      if (record[0] == 0) return false;
      result.resize(4);
      // The value starts after the indicator byte, so for Qty the handler reads 12 at offset 1 and
      // stores 24.
      StoreInt32(result.data(), 2 * LoadInt32(record.data() + 1));
      return true;
    }
    const std::string text = "label";
    result.assign(text.begin(), text.end());
    // A String value ends with a zero byte, which belongs to the result's size.
    result.push_back(0);
    return true;
  }

  TCustomFunctionDecl Twice;
  TCustomFunctionDecl Label;
  bool Fail = false;
  mutable int Calls = 0;
  // Mutable because the handler is a const method. Each call overwrites these fields, so they
  // describe the last call.
  mutable std::string Name;
  mutable TDataType Type = TDataType::None;
  mutable std::vector<TCustomFunctionParamDef> SeenParams;
  mutable std::vector<std::uint8_t> SeenRecord;
};

// Parses and evaluates with the functions above declared.
class TCustomFunctionTest : public ::testing::Test {
 protected:
  // The parser needs the catalog to recognize the names, the context to make the calls. With the
  // parser's alone, a call parses but evaluates to NULL.
  TCustomFunctionTest() {
    Parser.CustomFunctions = &Functions;
    Context.CustomFunctions = &Functions;
  }
  // Functions and Row come first because Context is initialized from Row, and both the parser and
  // the context point into them.
  TFunctions Functions;
  TItemsRow Row;
  TExpressionParser Parser;
  TEvaluationContext Context = Row.Context();
};

TEST_F(TCustomFunctionTest, CustomFunctionsReceiveAParameterRecord) {
  auto tree = ParseText(Parser, "twice(Qty)", SqlFlags);
  EvaluateExpression(*tree, Context);
  EXPECT_EQ(RenderNode(*tree), "Integer 24");
  EXPECT_EQ(tree->CustomFunction, &Functions.Twice);
  EXPECT_EQ(Functions.Name, "TWICE");
  EXPECT_EQ(Functions.Type, TDataType::Integer);
  ASSERT_EQ(Functions.SeenParams.size(), 1u);
  // The name joins table, column and parameter number; the table part is empty while the function
  // has no binding.
  EXPECT_EQ(Functions.SeenParams[0].Name, "_Qty_1");
  EXPECT_EQ(Functions.SeenParams[0].FieldNumber, 1);
  EXPECT_EQ(Functions.SeenParams[0].Offset, 0u);
  EXPECT_EQ(Functions.SeenParams[0].Size, 4);
  // One indicator byte and four value bytes; Size counts the value alone.
  EXPECT_EQ(Functions.SeenRecord.size(), 5u);

  // A column bound where the function is too is named after its table.
  tree->Binding = &Row.Rows;
  EvaluateExpression(*tree, Context);
  EXPECT_EQ(Functions.SeenParams[0].Name, "Items_Qty_1");

  // NULL arguments have indicator 0; the handler's NULL is NULL.
  tree = ParseText(Parser, "TWICE(NoNum)", SqlFlags);
  EvaluateExpression(*tree, Context);
  EXPECT_EQ(RenderNode(*tree), "NULL");

  // A text of blanks counts as absent, except in a fixed CHAR column.
  tree = ParseText(Parser, "LABEL('   ', Code)", SqlFlags);
  EvaluateExpression(*tree, Context);
  EXPECT_EQ(RenderNode(*tree), "String 'label'");
  ASSERT_EQ(Functions.SeenParams.size(), 2u);
  EXPECT_EQ(Functions.SeenParams[0].Name, "Param_1");
  EXPECT_EQ(Functions.SeenRecord[Functions.SeenParams[0].Offset], 0);
  // The blank argument still takes up its room: one indicator byte, three blanks and the
  // terminating zero.
  EXPECT_EQ(Functions.SeenParams[1].Offset, 5u);
  EXPECT_EQ(Functions.SeenRecord[Functions.SeenParams[1].Offset], 1);

  // A failing handler gives NULL; so does an evaluation without a catalog.
  Functions.Fail = true;
  EvaluateExpression(*tree, Context);
  EXPECT_EQ(RenderNode(*tree), "NULL");
  // Reset so that the NULL checked next can come only from the missing catalog.
  Functions.Fail = false;
  auto orphan = ParseText(Parser, "TWICE(3)", SqlFlags);
  EvaluateExpression(*orphan, Row.Context());
  EXPECT_EQ(RenderNode(*orphan), "NULL");
}

TEST_F(TCustomFunctionTest, LongTextArgumentsAreLentAndGivenBack) {
  auto tree = ParseText(Parser, "LABEL(REPEAT('x', 600), 'y')", SqlFlags);
  EvaluateExpression(*tree, Context);
  ASSERT_EQ(Functions.SeenParams.size(), 2u);
  EXPECT_EQ(Functions.SeenParams[0].DataType, TDataType::Blob);
  // In place of the text, the record carries a length and a slot number of four bytes each.
  EXPECT_EQ(Functions.SeenParams[0].Size, 8);
  // The slot follows the indicator byte and the four bytes of the length.
  const std::uint32_t slot = LoadInt32(Functions.SeenRecord.data() + 1 + 4);
  EXPECT_EQ(LoadInt32(Functions.SeenRecord.data() + 1), 600);
  EXPECT_TRUE(FindLentValue(slot).empty()) << "the lent buffer is given back after the call";
}

}  // namespace
