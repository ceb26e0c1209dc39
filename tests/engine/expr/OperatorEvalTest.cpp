/*
 * Runs the expression operators over tables of operands and checks each outcome against a fixed
 * expectation. Nodes come from the shared test builders, go through the binary, unary or
 * partial-comparison evaluator into a result token, and are mostly judged by the text that
 * RenderNode gives for that token. That text names the type as well as the value, so a right
 * number of the wrong type fails too. Adding a rule for an operator usually means adding a row to
 * its table; joined texts, logical operators and partial comparisons are written out call by call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/OperatorEval.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using C = TExpCode;
using TNode = std::shared_ptr<TExpToken>;
// Turns the builders' unique_ptr into a shared_ptr so that nodes can stand in the braced tables
// below. A vector filled from an initializer list copies its elements, and a struct holding a
// unique_ptr cannot be copied.
TNode S(std::unique_ptr<TExpToken> t) { return TNode(std::move(t)); }

// These limits sit at the edge of their type, so one more step overflows: LargeMax + 1 and
// LargeMin * -1 have no 64-bit result, and IntMin * -1 = 2147483648 is one above the largest
// 32-bit integer.
constexpr std::int64_t LargeMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t LargeMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t IntMin = std::numeric_limits<std::int32_t>::min();

// One row of the comparison table. Expected is a plain bool because a comparison has no NULL
// outcome here: an operand that is NULL, or a pair of types that does not compare, still gives
// true or false.
struct TComparison {
  TNode Left;
  TExpCode Code;
  TNode Right;
  bool Expected;
};

// Labels a failed row by its operands and operator code, since the assertion alone would show only
// the two differing results. Both nodes are dereferenced, so a row may not leave either one empty.
std::string Describe(const TComparison& testCase) {
  return RenderNode(*testCase.Left) + " code " + std::to_string(ExpCodeByte(testCase.Code)) + " " +
         RenderNode(*testCase.Right);
}

// NULL equals NULL here, so >= and <= hold between two NULLs while > does not. A number against
// NULL gives false for both > and >=, unlike a text, whose NULL is ordered as the empty text.
TEST(OperatorEval, ComparisonsFollowTheirNullRules) {
  // BcdNode takes its value in units of 1/10,000, so 15000 is 1.5 and 1000 is 0.1. The double 0.1
  // is not exactly one tenth, yet it must equal BCD 0.1, while 1001, or 0.1001, must still be
  // greater. Byte values with an embedded zero are given as a string_view of length 3, because a
  // bare literal would end at that zero. 0x80 against 0x7F catches signed bytes, where 0x80 would
  // be -128 and sort first.
  const std::vector<TComparison> cases = {
      // IS NULL and IS NOT NULL are = and <> against the NULL keyword.
      {S(NullNode()), C::Equal, S(NullNode()), true},
      {S(NullNode()), C::NotEqual, S(NullNode()), false},
      {S(IntNode(5)), C::Equal, S(NullNode()), false},
      {S(IntNode(5)), C::NotEqual, S(NullNode()), true},
      {S(NullOf(IntNode(0))), C::Equal, S(NullNode()), true},
      {S(IntNode(5)), C::Greater, S(NullNode()), false},
      {S(IntNode(5)), C::GreaterEqual, S(NullOf(IntNode(0))), false},
      {S(NullOf(IntNode(0))), C::GreaterEqual, S(NullOf(IntNode(0))), true},
      {S(NullOf(IntNode(0))), C::Greater, S(NullOf(IntNode(0))), false},
      {S(NullOf(IntNode(0))), C::LessEqual, S(NullNode()), true},
      // Texts: whole and case-sensitive; order comparisons read a NULL text
      // as the empty one.
      {S(TextNode("abc")), C::Equal, S(TextNode("ABC")), false},
      {S(TextNode("a ")), C::Equal, S(TextNode("a")), false},
      {S(TextNode("a")), C::Less, S(TextNode("b")), true},
      {S(TextNode("")), C::Less, S(TextNode("a")), true},
      {S(TextNode("")), C::Greater, S(TextNode("a")), false},
      {S(TextNode("name")), C::GreaterEqual, S(NullNode()), true},
      {S(TextNode("")), C::GreaterEqual, S(NullNode()), true},
      {S(TextNode("x")), C::LessEqual, S(NullNode()), false},
      {S(TextNode("")), C::Equal, S(TextNode("")), true},
      {S(TextNode("x")), C::Equal, S(TextNode("")), false},
      {S(TextNode("x")), C::NotEqual, S(TextNode("")), true},
      {S(MemoNode("abc")), C::Equal, S(TextNode("abc")), true},
      // Numbers of any two kinds compare by value.
      {S(SmallNode(30000)), C::Less, S(IntNode(40000)), true},
      {S(WordNode(65535)), C::Greater, S(SmallNode(-1)), true},
      {S(LargeNode(1LL << 40)), C::Greater, S(IntNode(2147483647)), true},
      {S(FloatNode(2.5)), C::Greater, S(IntNode(2)), true},
      {S(FloatNode(2.0)), C::Equal, S(IntNode(2)), true},
      {S(BcdNode(15000, 2)), C::Equal, S(FloatNode(1.5)), true},
      {S(BcdNode(1000, 2)), C::Equal, S(FloatNode(0.1)), true},
      {S(FloatNode(0.3)), C::Equal, S(BcdNode(3000, 4)), true},
      {S(BcdNode(1001, 4)), C::Greater, S(FloatNode(0.1)), true},
      {S(BcdNode(-70000, 2)), C::Less, S(FloatNode(-6.99)), true},
      {S(BcdNode(15000, 2)), C::Less, S(IntNode(2)), true},
      {S(BcdNode(1, 4)), C::Greater, S(LargeNode(0)), true},
      {S(BcdNode(123456789, 4)), C::Greater, S(LargeNode(12345)), true},
      {S(BcdNode(10000, 0)), C::GreaterEqual, S(BcdNode(10000, 2)), true},
      // 2^63 - 1 against the double 2^63: unequal in 80-bit floats.
      {S(LargeNode(LargeMax)), C::Equal, S(FloatNode(9223372036854775807.0)), false},
      {S(FloatNode(std::nan(""))), C::Equal, S(FloatNode(std::nan(""))), false},
      {S(FloatNode(std::nan(""))), C::NotEqual, S(IntNode(1)), true},
      // Booleans against integers by zero-ness, for equality only.
      {S(BoolNode(true)), C::Equal, S(IntNode(5)), true},
      {S(BoolNode(false)), C::Equal, S(IntNode(0)), true},
      {S(SmallNode(0)), C::Equal, S(BoolNode(true)), false},
      {S(BoolNode(true)), C::Greater, S(BoolNode(false)), false},
      // Dates, times and timestamps.
      {S(DateNode(2004, 2, 29)), C::Less, S(DateNode(2004, 3, 1)), true},
      {S(DateNode(2004, 2, 29)), C::Equal, S(StampNode(2004, 2, 29)), true},
      {S(StampNode(2004, 2, 29, 10)), C::Greater, S(DateNode(2004, 2, 29)), true},
      {S(TimeNode(10, 0)), C::Less, S(TimeNode(11, 0)), true},
      // Bytes compare as unsigned bytes, the shorter as if zero-padded.
      {S(BytesNode("ab")), C::Equal, S(BytesNode(std::string_view("ab\0", 3), TDataType::VarBytes)), true},
      {S(BytesNode("ab")), C::GreaterEqual, S(BytesNode(std::string_view("ab\0", 3))), true},
      {S(BytesNode("ab")), C::Less, S(BytesNode(std::string_view("ab\0", 3))), false},
      {S(BytesNode("ab")), C::Equal, S(BytesNode("ac")), false},
      {S(BytesNode("ab")), C::Less, S(BytesNode("ac")), true},
      {S(BytesNode("ab")), C::Less, S(BytesNode("ab\x01", TDataType::VarBytes)), true},
      {S(BytesNode("\x80")), C::Greater, S(BytesNode("\x7f\xff")), true},
      {S(BytesNode("b")), C::LessEqual, S(BytesNode("ab")), false},
      // Pairs that do not compare hold nothing.
      {S(DateNode(2004, 2, 29)), C::Equal, S(IntNode(5)), false},
      {S(DateNode(2004, 2, 29)), C::NotEqual, S(IntNode(5)), false},
  };
  // Each row is checked twice: through CompareValues directly and through EvaluateBinaryOperator,
  // so the two entry points cannot drift apart. EXPECT rather than ASSERT lets the remaining rows
  // run after a failure.
  for (const TComparison& testCase : cases) {
    EXPECT_EQ(CompareValues(testCase.Code, *testCase.Left, *testCase.Right, DefaultLocale), testCase.Expected)
        << Describe(testCase);
    TExpToken result;
    EvaluateBinaryOperator(testCase.Code, *testCase.Left, *testCase.Right, DefaultLocale, result);
    // The operator has to produce a real TRUE or FALSE. A NULL result would render differently and
    // fail, even for rows whose comparison is false because an operand is NULL.
    EXPECT_EQ(RenderNode(result), testCase.Expected ? "TRUE" : "FALSE") << Describe(testCase);
  }
}

// One row of the arithmetic table. Expected holds the type name and value as RenderNode writes
// them, or just NULL when there is no result, and is compared by content, not by pointer.
struct TArithmetic {
  TNode Left;
  TExpCode Code;
  TNode Right;
  const char* Expected;
};

// The result type follows from the operand types, so rows fix both. Dates count in days and times
// in milliseconds: 10:00 plus 3600000 is 11:00. A Time is not wrapped at midnight: 23:00 is
// 82800000, and adding 7200000 gives 90000000, past the 86400000 of a day.
TEST(OperatorEval, ArithmeticByOperandTypes) {
  // Some rows fail only if the check is done in the wrong width. 65535 * 65535 = 4294836225 fits
  // 32 unsigned bits but not a signed Integer, hence NULL. LargeMin Mod -1 must give 0, although
  // the plain C++ expression is undefined because its quotient overflows. In BCD rows the second
  // builder argument is the number of decimals, shown after the slash: 2 / 3 gives 0.67 with two
  // and 1 / 3 gives 0.3333 with four. BCD overflow is judged on the scaled value:
  // 9000000000000000000 doubled exceeds 64 bits.
  const std::vector<TArithmetic> cases = {
      // Integers: 32-bit results, 64-bit when a LargeInt takes part; an
      // overflow is NULL, never a wrapped number.
      {S(SmallNode(30000)), C::Add, S(SmallNode(30000)), "Integer 60000"},
      {S(IntNode(2000000000)), C::Add, S(IntNode(2000000000)), "NULL"},
      {S(IntNode(IntMin)), C::Multiply, S(IntNode(-1)), "NULL"},
      {S(IntNode(IntMin)), C::Subtract, S(IntNode(1)), "NULL"},
      {S(WordNode(65535)), C::Multiply, S(WordNode(65535)), "NULL"},
      {S(LargeNode(1LL << 40)), C::Multiply, S(IntNode(3)), "LargeInt 3298534883328"},
      {S(LargeNode(LargeMax)), C::Add, S(IntNode(1)), "NULL"},
      {S(LargeNode(LargeMin)), C::Multiply, S(LargeNode(-1)), "NULL"},
      {S(IntNode(7)), C::Divide, S(IntNode(2)), "Float 3.5"},
      {S(IntNode(5)), C::Divide, S(IntNode(0)), "NULL"},
      {S(IntNode(7)), C::Mod, S(IntNode(2)), "Integer 1"},
      {S(IntNode(-7)), C::Mod, S(IntNode(2)), "Integer -1"},
      {S(IntNode(5)), C::Mod, S(IntNode(0)), "NULL"},
      {S(LargeNode(LargeMin)), C::Mod, S(IntNode(-1)), "LargeInt 0"},
      {S(IntNode(1)), C::Add, S(NullOf(IntNode(0))), "NULL"},
      {S(IntNode(1)), C::Add, S(NullNode()), "NULL"},
      // Floats.
      {S(FloatNode(1.5)), C::Add, S(IntNode(1)), "Float 2.5"},
      {S(IntNode(1)), C::Subtract, S(FloatNode(0.25)), "Float 0.75"},
      {S(FloatNode(1e308)), C::Multiply, S(FloatNode(10)), "NULL"},
      {S(FloatNode(1)), C::Divide, S(FloatNode(0)), "NULL"},
      {S(FloatNode(7)), C::Mod, S(FloatNode(2)), "NULL"},
      // BCD: exact currency arithmetic, rounded to 1/10,000 halves to even.
      {S(BcdNode(15000, 2)), C::Add, S(IntNode(2)), "BCD C3.5/2"},
      {S(IntNode(2)), C::Subtract, S(BcdNode(15000, 2)), "BCD C0.5/2"},
      {S(BcdNode(12500, 2)), C::Multiply, S(BcdNode(20000, 2)), "BCD C2.5/2"},
      {S(BcdNode(100000, 4)), C::Divide, S(IntNode(3)), "BCD C3.3333/4"},
      {S(IntNode(1)), C::Divide, S(BcdNode(30000, 4)), "BCD C0.3333/4"},
      {S(IntNode(2)), C::Divide, S(BcdNode(30000, 2)), "BCD C0.67/2"},
      {S(BcdNode(1, 4)), C::Multiply, S(LargeNode(1000000000000000LL)), "BCD C100000000000/4"},
      {S(BcdNode(10000, 2)), C::Divide, S(BcdNode(0, 2)), "NULL"},
      {S(BcdNode(10000, 2)), C::Divide, S(IntNode(0)), "NULL"},
      {S(BcdNode(9000000000000000000LL, 4)), C::Add, S(BcdNode(9000000000000000000LL, 4)), "NULL"},
      {S(BcdNode(9000000000000000000LL, 4)), C::Multiply, S(IntNode(2)), "NULL"},
      {S(BcdNode(10000, 2)), C::Add, S(FloatNode(0.5)), "Float 1.5"},
      // Dates and times.
      {S(DateNode(2004, 2, 29)), C::Add, S(IntNode(1)), "Date 2004-03-01"},
      {S(LargeNode(1)), C::Add, S(DateNode(2004, 2, 29)), "Date 2004-03-01"},
      {S(DateNode(2004, 3, 1)), C::Subtract, S(DateNode(2004, 2, 29)), "Integer 1"},
      {S(DateNode(2004, 3, 1)), C::Subtract, S(SmallNode(1)), "Date 2004-02-29"},
      {S(DateNode(2004, 3, 1)), C::Add, S(LargeNode(LargeMax)), "NULL"},
      {S(TimeNode(10, 0)), C::Add, S(IntNode(3600000)), "Time 11:00"},
      {S(TimeNode(23, 0)), C::Add, S(IntNode(7200000)), "Time #90000000"},
      {S(TimeNode(11, 0)), C::Subtract, S(TimeNode(10, 0)), "Integer 3600000"},
      {S(TimeNode(11, 0)), C::Subtract, S(IntNode(60000)), "Time 10:59"},
      {S(StampNode(2004, 2, 29, 10)), C::Add, S(IntNode(1000)), "Timestamp 2004-02-29 10:00:01"},
      {S(StampNode(2004, 2, 29, 10)), C::Subtract, S(IntNode(1000)), "Timestamp 2004-02-29 09:59:59"},
      {S(StampNode(2004, 2, 29, 10)), C::Subtract, S(DateNode(2004, 2, 29)), "Float 36000000"},
      {S(StampNode(2004, 2, 29, 10)), C::Subtract, S(StampNode(2004, 2, 28, 10)), "Float 86400000"},
      // Timestamp minus Time takes the time of day off: a Timestamp.
      {S(StampNode(2004, 2, 29, 10)), C::Subtract, S(TimeNode(10, 0)), "Timestamp 2004-02-29 00:00"},
      {S(DateNode(2004, 2, 29)), C::Add, S(DateNode(2004, 2, 29)), "NULL"},
      // Texts join whatever their NULL flags; the empty text is NULL.
      {S(TextNode("ab")), C::Add, S(TextNode("")), "String 'ab'"},
      {S(TextNode("")), C::Add, S(TextNode("cd")), "String 'cd'"},
      {S(TextNode("")), C::Add, S(TextNode("")), "NULL"},
      {S(TextNode("ab")), C::Add, S(MemoNode("cd")), "BLOB 'abcd'"},
      {S(TextNode("ab")), C::Add, S(IntNode(1)), "NULL"},
  };
  for (const TArithmetic& testCase : cases) {
    // A fresh token for each row keeps an earlier result from making a row pass when the evaluator
    // writes nothing.
    TExpToken result;
    EvaluateBinaryOperator(testCase.Code, *testCase.Left, *testCase.Right, DefaultLocale, result);
    EXPECT_EQ(RenderNode(result), testCase.Expected)
        << RenderNode(*testCase.Left) << " code " << int(testCase.Code) << " " << RenderNode(*testCase.Right);
  }
}

TEST(OperatorEval, JoinedTextIsSizedAndBounded) {
  TExpToken result;
  auto a = TextNode("abc");
  auto b = TextNode("de");
  EvaluateBinaryOperator(C::Add, *a, *b, DefaultLocale, result);
  // The data size is one more than the five characters of the joined text.
  EXPECT_EQ(result.GetDataSize(), 6);
  EXPECT_EQ(result.GetString(), "abcde");

  // Two texts of 10 MB each join to at most the computed-text limit, cut
  // at a character boundary.
  std::string big(10 * 1024 * 1024 - 1, 'x');
  // The last two bytes form one two-byte UTF-8 character, so each operand ends in a character that
  // a careless cut or join could split.
  big[big.size() - 2] = '\xC3';
  big[big.size() - 1] = '\xA9';
  auto l = TextNode(big);
  auto r = TextNode(big);
  // Reuses the token that still holds "abcde", so the evaluator must replace both the old text and
  // its size.
  EvaluateBinaryOperator(C::Add, *l, *r, DefaultLocale, result);
  EXPECT_EQ(result.GetDataSize(), MaxComputedTextSize);
  const std::string_view text = ValueText(result);
  EXPECT_LT(text.size(), static_cast<std::size_t>(MaxComputedTextSize));
  // The first operand's closing character has to survive intact at the seam, which shows that the
  // limit takes bytes from the second operand and not from the first.
  EXPECT_EQ(text.substr(big.size() - 2, 2), "\xC3\xA9");
  // UTF-8 continuation bytes have the top bits 10, so masking with 0xC0 gives 0x80 for them: 0xA9
  // does, while 'x' (0x78) gives 0x40. The joined text therefore may not end in the second
  // operand's own last byte.
  EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0x80u) << "no character is cut in half";
}

// One row of the unary table; Expected is rendered text, as in the arithmetic table.
struct TUnary {
  TExpCode Code;
  TNode Operand;
  const char* Expected;
};

// Negation keeps the operand's type instead of widening it, so a value without a counterpart there
// becomes NULL: 32768 does not fit a SmallInt, and an unsigned Word can negate only 0. Not reads a
// NULL boolean as FALSE and so returns TRUE. 65536 has its low 16 bits clear and 2^40 its low 32,
// so a test of a truncated value would wrongly take them for FALSE.
TEST(OperatorEval, UnaryOperators) {
  const std::vector<TUnary> cases = {
      {C::Negate, S(IntNode(5)), "Integer -5"},
      {C::Negate, S(IntNode(IntMin)), "NULL"},
      {C::Negate, S(SmallNode(-32768)), "NULL"},
      {C::Negate, S(SmallNode(-7)), "SmallInt 7"},
      {C::Negate, S(WordNode(5)), "NULL"},
      {C::Negate, S(WordNode(0)), "Word 0"},
      {C::Negate, S(FloatNode(2.5)), "Float -2.5"},
      {C::Negate, S(BcdNode(15000, 2)), "BCD C-1.5/2"},
      {C::Negate, S(LargeNode(LargeMin)), "NULL"},
      {C::Negate, S(LargeNode(LargeMax)), "LargeInt -9223372036854775807"},
      {C::Negate, S(NullOf(IntNode(3))), "NULL"},
      {C::Plus, S(IntNode(5)), "Integer 5"},
      {C::Plus, S(BcdNode(15000, 2)), "BCD C1.5/2"},
      {C::Not, S(BoolNode(true)), "FALSE"},
      {C::Not, S(BoolNode(false)), "TRUE"},
      {C::Not, S(NullOf(BoolNode(true))), "TRUE"},
      // Integers count as TRUE in their whole width, not by a 16-bit word.
      {C::Not, S(IntNode(65536)), "FALSE"},
      {C::Not, S(LargeNode(1LL << 40)), "FALSE"},
  };
  for (const TUnary& testCase : cases) {
    TExpToken result;
    EvaluateUnaryOperator(testCase.Code, *testCase.Operand, result);
    EXPECT_EQ(RenderNode(result), testCase.Expected)
        << "code " << int(testCase.Code) << " " << RenderNode(*testCase.Operand);
  }
}

// NULL counts as FALSE here, where three-valued SQL logic would leave TRUE AND NULL, and NULL OR
// NULL, unknown. The NULL operand is built from a TRUE node, so the evaluator has to go by its
// NULL state.
TEST(OperatorEval, LogicalOperatorsNeverGiveNull) {
  TExpToken result;
  auto trueNode = BoolNode(true);
  auto nullBool = NullOf(BoolNode(true));
  EvaluateBinaryOperator(C::And, *trueNode, *nullBool, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "FALSE");
  EvaluateBinaryOperator(C::Or, *nullBool, *IntNode(65536), DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "TRUE");
  EvaluateBinaryOperator(C::Or, *nullBool, *nullBool, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "FALSE");
}

// The number passed is how many leading characters take part, and the flag after it makes letter
// case irrelevant.
TEST(OperatorEval, PartialComparisons) {
  TExpToken result;
  auto abcd = TextNode("abcd");
  auto abcx = TextNode("ABCx");
  // The first three characters differ only in case and the fourth, d against x, is left out: equal
  // with the flag set, unequal in the next call without it.
  EvaluatePartialComparison(C::Equal, *abcd, *abcx, 3, true, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "TRUE");
  EvaluatePartialComparison(C::Equal, *abcd, *abcx, 3, false, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "FALSE");
  EvaluatePartialComparison(C::NotEqual, *abcd, *abcx, 3, true, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "FALSE");
  // A count of 0 must not act as an empty prefix that matches everything; these texts still
  // differ.
  EvaluatePartialComparison(C::Equal, *abcd, *abcx, 0, true, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "FALSE");
  auto empty = TextNode("");
  // An empty text equals NULL here too, and the nodes made inside the call live until the whole
  // statement ends.
  EvaluatePartialComparison(C::Equal, *empty, *NullNode(), 0, false, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "TRUE");
  EvaluatePartialComparison(C::NotEqual, *abcd, *NullNode(), 2, false, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "TRUE");
  // Operands that are not texts are accepted as well: 4 equals 4 across the two integer types,
  // whatever the count.
  EvaluatePartialComparison(C::Equal, *IntNode(4), *LargeNode(4), 2, false, DefaultLocale, result);
  EXPECT_EQ(RenderNode(result), "TRUE");
}

}  // namespace
