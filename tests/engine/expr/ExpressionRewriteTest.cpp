/*
 * Checks a filter rewriter in two ways: by the exact tree it returns, and by whether the rewritten
 * filter picks the same rows as its reference. A filter text is parsed, verified against the
 * columns of an in-memory table and passed to OptimizeExpression; the fixture then turns the
 * result into a compact string to compare with the expected one. Smaller tests cover the helpers:
 * folding one constant, refolding a constant that gets a new value, spotting a trailing wildcard,
 * and editing trees in place. The closing test evaluates filter and rewrite on a generated table,
 * so a shape that looks right but selects other rows still fails.
 */
#include "engine/expr/ExpressionRewrite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using DT = TDataType;

// The table the filters run on: a column of every common type.
std::vector<TMemoryColumn> ItemColumns() {
  // The position in this list is the field number that TEquivalenceRows writes to, from 0 for Name
  // to 10 for Units. Moving or inserting a column means changing those numbers as well.
  return {{"Name", DT::String, TSubType::None, 41},
          {"Small", DT::SmallInt},
          {"Num", DT::Integer},
          {"Big", DT::LargeInt},
          {"Ratio", DT::Float},
          {"Price", DT::Bcd, TSubType::None, 0, 2},
          {"Born", DT::Date},
          {"Clock", DT::Time},
          {"Stamp", DT::Timestamp},
          {"Flag", DT::Boolean},
          {"Units", DT::Word}};
}

// A tree read as a filter: parsed and verified against rows.
std::unique_ptr<TExpToken> VerifiedFilter(TMemoryRowSource& rows, const std::string& text) {
  auto tree = ParseText(text, SqlFlags);
  TExpressionVerifier verifier;
  // Columns are bound while the tree is verified, so this callback has to be set before
  // VerifyExpression runs.
  verifier.SetColumnCallback([&rows](TExpToken& column) { return rows.BindColumn(column); });
  // The first flag asks for a condition: a bare column such as "Num" comes out as the comparison
  // Num = TRUE. ARefoldedConstantKeepsItsComparisonsOutcome passes false there to keep a plain
  // value.
  verifier.VerifyExpression(tree.get(), true, true);
  return tree;
}

// The shape of a rewritten tree: operators as kind letter and code, a
// partial comparison with "/" and its compare length and "i" when it
// ignores case (also on comparisons so marked), columns by name, constants
// by type and value.
std::string Shape(const TExpToken* t) {
  // OptimizeExpression returns null when there is nothing to rewrite, so "nil" in a failure
  // message means that no new tree was made.
  if (t == nullptr) return "nil";
  if (t->Kind == TExpKind::Column) return t->ColumnName;
  if (t->Kind == TExpKind::Constant) return RenderNode(*t);
  // The kind byte is the index into this text: 1 gives u, 2 gives b, 3 gives p, 4 gives x.
  // Renumbering the kinds changes the letters in the expected shapes.
  static const char letters[] = "?ubpxccrf";
  const std::uint8_t kind = ExpKindByte(t->Kind);
  // The text has nine letters, so a kind of 9 or more prints "?" instead of reading past the end.
  std::string result(1, kind < 9 ? letters[kind] : '?');
  result += std::to_string(ExpCodeByte(t->Code));
  // The length is printed even when it is 0, which marks a comparison of the whole text: 'Sm*'
  // gives "p3/2" as a prefix and "p3/0" when its asterisk is literal.
  if (t->Kind == TExpKind::PartialCompare) result += "/" + std::to_string(t->CompareLength);
  if (t->CaseInsensitive) result += "i";
  result += "(";
  bool first = true;
  auto add = [&](const TExpToken* child) {
    if (!first) result += ",";
    first = false;
    result += Shape(child);
  };
  if (t->Left) add(t->Left.get());
  if (t->Right) add(t->Right.get());
  for (const auto& a : t->Arguments) add(a.get());
  TExpToken constant;
  // An IN list may keep its constants in ListConstants instead of as argument nodes. They are
  // loaded one by one into a single scratch token and printed after the arguments, so the shape
  // reads alike for either storage.
  for (std::size_t i = 0; t->ListConstants && i < t->ListConstants->Size(); ++i) {
    t->ListConstants->Load(i, constant);
    add(&constant);
  }
  return result + ")";
}

// The table in this fixture has columns but gets no rows, because these tests look at trees and
// folded constants, not at selected records.
class ExpressionRewrite : public ::testing::Test {
 protected:
  std::string Rewritten(const std::string& text, TOptimizeOptions options = {}, TLocaleId locale = DefaultLocale) {
    const auto tree = VerifiedFilter(Rows, text);
    // The copy is taken before the rewrite, since OptimizeExpression must build a new tree and
    // leave its input as it was. EXPECT_TRUE reports a changed input but lets the shape comparison
    // go on.
    const auto before = CloneExpression(tree.get());
    const TEvaluationContext context{.Columns = &Rows, .Locale = locale};
    const auto result = OptimizeExpression(tree.get(), context, options);
    EXPECT_TRUE(SameExpressionTree(tree.get(), before.get())) << "the input changed: " << text;
    return Shape(result.get());
  }

  struct TShapeCase {
    const char* Filter;
    const char* Shape;
  };
  // Taking the table as an array reference lets N follow from its length, so cases can be added
  // without keeping a count.
  template <std::size_t N>
  void ExpectShapes(const TShapeCase (&cases)[N]) {
    // These cases run with default options and the default locale; a case that needs others has to
    // call Rewritten itself.
    for (const TShapeCase& c : cases) EXPECT_EQ(Rewritten(c.Filter), c.Shape) << c.Filter;
  }

  TMemoryRowSource Rows{"Items", ItemColumns()};
};

// The whole run of trailing asterisks is dropped and the rest becomes the prefix: 'Sm**' leaves
// 'Sm' with length 2. If nothing is left, the comparison turns into one of two constants, TRUE =
// TRUE for "=" and TRUE <> TRUE for "<>", so the column's value no longer matters.
TEST_F(ExpressionRewrite, TrailingAsteriskComparesAPrefixUnderTheFilterOptions) {
  const TOptimizeOptions literal{.LiteralAsterisk = true};
  const TOptimizeOptions noCase{.CaseInsensitive = true};
  EXPECT_EQ(Rewritten("Name = 'Sm*'"), "p3/2(Name,String 'Sm')");
  EXPECT_EQ(Rewritten("Name <> 'Sm**'"), "p4/2(Name,String 'Sm')");
  EXPECT_EQ(Rewritten("Name = 'Sm*'", literal), "p3/0(Name,String 'Sm*')") << "a whole-text comparison";
  EXPECT_EQ(Rewritten("Name = 'Smith'"), "b3(Name,String 'Smith')");
  EXPECT_EQ(Rewritten("Name = 'Smith'", noCase), "p3/0i(Name,String 'Smith')");
  EXPECT_EQ(Rewritten("Name = 'sm*'", noCase), "p3/2i(Name,String 'sm')");
  EXPECT_EQ(Rewritten("Name = 'S*m*'"), "b3(Name,String 'S*m*')") << "an inner asterisk is no wildcard";
  EXPECT_EQ(Rewritten("Name = '**'"), "b3(TRUE,TRUE)");
  EXPECT_EQ(Rewritten("Name <> '*'"), "b4(TRUE,TRUE)");
  // The length is 2 here because it counts characters under this locale. Under the default locale
  // it counts bytes, and Ä takes two bytes in UTF-8, which is why 'Äb%' gives length 3 in the LIKE
  // test below.
  EXPECT_EQ(Rewritten("Name = 'Är*'", {}, MakeLocaleId(0x0407, 0)), "p3/2(Name,String 'Är')")
      << "a collation counts characters";
  EXPECT_EQ(Rewritten("Name > 'Sm*'"), "b5(Name,String 'Sm*')") << "only = and <> take wildcards";
}

// Only a pattern made of plain text followed by percent signs can become a prefix comparison. An
// underscore, or a percent sign before the last run, keeps LIKE unless it is escaped. With '!' as
// escape, 'ab!%%' reads as the text ab% and one wildcard, hence length 3. 'x%' with escape 'x'
// stays a LIKE although HasTrailingWildcard answers true for it, because that percent sign is
// itself escaped.
TEST_F(ExpressionRewrite, LikeWithATrailingPercentBecomesAPrefixComparison) {
  const TShapeCase cases[] = {
      {"Name LIKE 'Ab%'", "p3/2(Name,String 'Ab')"},
      {"Name NOT LIKE 'Ab%%'", "p4/2(Name,String 'Ab')"},
      {"Name LIKE 'Äb%'", "p3/3(Name,String 'Äb')"},
      {"Name LIKE 'A_%'", "x28(Name,String 'A_%')"},
      {"Name LIKE '%b'", "x28(Name,String '%b')"},
      {"Name LIKE 'a%b%'", "x28(Name,String 'a%b%')"},
      {"Name LIKE 'ab'", "x28(Name,String 'ab')"},
      {"Name LIKE 'ab!%%' ESCAPE '!'", "p3/3(Name,String 'ab%')"},
      // The escape is read, not kept: the prefix is the text LIKE matches.
      {"Name LIKE 'a!%b%' ESCAPE '!'", "p3/3(Name,String 'a%b')"},
      {"Name LIKE 'a!_b%' ESCAPE '!'", "p3/3(Name,String 'a_b')"},
      {"Name LIKE 'x%' ESCAPE 'x'", "x28(Name,String 'x%',String 'x')"},
      {"Name LIKE 'ab%!' ESCAPE '!'", "x28(Name,String 'ab%!',String '!')"},
      // NULL LIKE '%' is FALSE and NULL NOT LIKE '%' TRUE: IS NOT NULL and IS NULL.
      {"Name LIKE '%'", "b4(Name,NULL)"},
      {"Name NOT LIKE '%%'", "b3(Name,NULL)"},
      {"UPPER(Name) LIKE UPPER('ab%')", "p3/2i(f31(Name),String 'AB')"},
      {"LOWER(Name) LIKE LOWER('Σ%')", "p3/2(f32(Name),String 'σ')"},
      {"UPPER(Name) LIKE LOWER('ab%')", "p3/2(f31(Name),String 'ab')"},
  };
  ExpectShapes(cases);
  // The same filter becomes p3/2 under the default locale, so the locale alone decides whether
  // this LIKE is rewritten.
  EXPECT_EQ(Rewritten("Name LIKE 'Ab%'", {}, MakeLocaleId(0x0407, 0)), "x28(Name,String 'Ab%')")
      << "under a collation LIKE matches character by character";
}

// The mark is set only when both sides use the same case call; UPPER against LOWER stays unmarked.
// In an IN list one plain element is enough to prevent it, as 'B' does in the last case. The calls
// on constants are folded to text, while the call on the column stays in the tree.
TEST_F(ExpressionRewrite, CaseCallsOnBothSidesMarkTheComparison) {
  EXPECT_EQ(Rewritten("UPPER(Name) = UPPER('x')"), "b3i(f31(Name),String 'X')");
  EXPECT_EQ(Rewritten("UPPER(Name) = LOWER('x')"), "b3(f31(Name),String 'x')");
  EXPECT_EQ(Rewritten("LOWER(Name) IN (LOWER('a'), LOWER('B'))"), "x29i(f32(Name),String 'a',String 'b')");
  EXPECT_EQ(Rewritten("LOWER(Name) IN (LOWER('a'), 'B')"), "x29(f32(Name),String 'a',String 'B')");
}

// Folding works from the inside and stops at the first node that depends on a row: in Num + (1 +
// 1) * 2 the product becomes Integer 4, but the addition with Num remains.
TEST_F(ExpressionRewrite, ConstantSubTreesAreFolded) {
  EXPECT_EQ(Rewritten("NOT (1 = 2)"), "TRUE");
  EXPECT_EQ(Rewritten("-(2) < Num"), "b6(Integer -2,Num)");
  EXPECT_EQ(Rewritten("Num + (1 + 1) * 2 = 4"), "b3(b17(Num,Integer 4),Integer 4)");
  EXPECT_EQ(Rewritten("SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'"), "b3(f38(Name,Integer 2,Integer 2),String 'mi')");
  // Not values of their own: the lists of CASE, aggregate slots, and
  // functions that answer anew on each row.
  EXPECT_EQ(Rewritten("CASE WHEN Num > 1 THEN 'a' ELSE 'b' END = 'a'"),
            "b3(f106(f107(b5(Num,Integer 1)),f108(String 'a',String 'b')),String 'a')");
  // The 2 inside SUM stays an argument of the aggregate, while the 3 outside becomes a LargeInt to
  // match the type of the sum it is compared with.
  EXPECT_EQ(Rewritten("SUM(2) + Num > 3"), "b5(b17(f21(Integer 2),Num),LargeInt 3)");
  EXPECT_EQ(Rewritten("RAND() < 0.5 AND Num > 0"), "b10(b6(f88(),Float 0.5),b5(Num,Integer 0))");
}

// The constant is converted once, during the rewrite, to the type of the column beside it, so the
// rewritten comparison has both sides in one type. Elements of an IN list are converted as well:
// 2.0 becomes Integer 2.
TEST_F(ExpressionRewrite, ConstantsTakeTheTypeOfWhatTheyAreComparedWith) {
  const TShapeCase cases[] = {
      {"Small = 7", "b3(Small,SmallInt 7)"},
      {"Ratio = 2", "b3(Ratio,Float 2)"},
      {"Price = 0.5", "b3(Price,BCD C0.5/2)"},
      {"Stamp >= CAST('2004-02-29' AS DATE)", "b7(Stamp,Timestamp 2004-02-29 00:00)"},
      {"Born < CAST('2004-03-01' AS TIMESTAMP)", "b6(Born,Date 2004-03-01)"},
      {"Flag = 5", "b3(Flag,TRUE)"},
      {"Num IN (1, 2.0, 3)", "x29(Num,Integer 1,Integer 2,Integer 3)"},
      {"Name = NULL", "b3(Name,NULL)"},
  };
  ExpectShapes(cases);
}

// Which way a constant is rounded depends on the operator. For ">" and "<=" it goes down and for
// ">=" and "<" it goes up: Num > 2.5 becomes Num > 2, and Num >= 2.5 becomes Num >= 3, both of
// which start at 3. Beyond the range, the end of the type is used where that gives the same
// answer: Small > 32767 holds for no row, just like Small > 70000.
TEST_F(ExpressionRewrite, ConstantsTheTypeCannotHoldKeepTheComparisonsOutcome) {
  const TShapeCase cases[] = {
      // No Integer equals 2.5: "=" never holds, "<>" always does (NULL too).
      {"Num = 2.5", "b4(TRUE,TRUE)"},
      {"Num <> 2.5", "b3(TRUE,TRUE)"},
      {"Num > 2.5", "b5(Num,Integer 2)"},
      {"Num >= 2.5", "b7(Num,Integer 3)"},
      {"Num < -2.5", "b6(Num,Integer -2)"},
      {"Num <= -2.5", "b8(Num,Integer -3)"},
      {"Small = 70000", "b4(TRUE,TRUE)"},
      {"Small > 70000", "b5(Small,SmallInt 32767)"},
      {"Small <= 70000", "b8(Small,SmallInt 32767)"},
      // Every SmallInt is below 70000, but NULL is not: keep the Integer.
      {"Small < 70000", "b6(Small,Integer 70000)"},
      {"Small >= -70000", "b7(Small,SmallInt -32768)"},
      {"Units = -1", "b4(TRUE,TRUE)"},
      {"Units >= -1", "b7(Units,Word 0)"},
      {"Big > 1e30", "b5(Big,LargeInt 9223372036854775807)"},
      {"Big < 1e30", "b6(Big,Float 1e+30)"},
      {"Price = 3", "b3(Price,BCD C3/2)"},
      // A BCD compares with a Float as the double nearest its decimal
      // value: 0.1 folds to the BCD 0.10, which compares the same way.
      {"Price = 0.1", "b3(Price,BCD C0.1/2)"},
      {"Price >= 0.125", "b7(Price,Float 0.125)"},
      {"Ratio = CAST(0.1 AS DECIMAL(10, 2))", "b3(Ratio,Float 0.1)"},
      // A Boolean compares with numbers by being zero or not.
      {"Num = TRUE", "b3(Num,TRUE)"},
      {"Num", "b3(Num,TRUE)"},
      {"Born = CAST('2004-02-29 10:00' AS TIMESTAMP)", "b4(TRUE,TRUE)"},
      {"Born > CAST('2004-02-29 10:00' AS TIMESTAMP)", "b5(Born,Date 2004-02-29)"},
      {"Born >= CAST('2004-02-29 10:00' AS TIMESTAMP)", "b7(Born,Date 2004-03-01)"},
      {"Num IN (1, 2.5)", "x29(Num,Integer 1,Float 2.5)"},
      {"Num BETWEEN 1.5 AND 3.5", "x33(Num,Integer 2,Integer 3)"},
      {"Small NOT BETWEEN -70000 AND 70000", "x34(Small,SmallInt -32768,SmallInt 32767)"},
  };
  ExpectShapes(cases);
}

// The left argument supplies the target type and the right one the value. Unlike
// OptimizeExpression, this call knows no operator, so it cuts to the nearest end of the type and
// leaves it to ValueChanged to tell the caller that the value is no longer the same.
TEST_F(ExpressionRewrite, FoldConstantExpressionLimitsToTheTypeAndSaysSo) {
  const TEvaluationContext context{.Columns = &Rows};
  const auto small = VerifiedFilter(Rows, "Small = 70000");
  auto folded = FoldConstantExpression(*small->Left, *small->Right, context);
  EXPECT_EQ(RenderNode(*folded), "SmallInt 32767");
  EXPECT_TRUE(folded->ValueChanged);
  EXPECT_EQ(folded->Kind, TExpKind::Constant);

  // The tree passed as second argument is destroyed at the end of this statement, so the folded
  // token has to hold its own value.
  folded = FoldConstantExpression(*small->Left, *VerifiedFilter(Rows, "7 + 1"), context);
  EXPECT_EQ(RenderNode(*folded), "SmallInt 8");
  EXPECT_FALSE(folded->ValueChanged);

  const auto born = VerifiedFilter(Rows, "Born = CAST('2004-02-29 10:00' AS TIMESTAMP)");
  folded = FoldConstantExpression(*born->Left, *born->Right, context);
  EXPECT_EQ(RenderNode(*folded), "Date 2004-02-29");
  EXPECT_TRUE(folded->ValueChanged) << "the time of day is lost";

  // NULL still takes the type of the column, which leaves the comparison with the same type on
  // both sides.
  folded = FoldConstantExpression(*small->Left, *VerifiedFilter(Rows, "NULL"), context);
  EXPECT_TRUE(folded->IsNull);
  EXPECT_EQ(folded->DataType, DT::SmallInt);

  const auto clock = VerifiedFilter(Rows, "Clock > '10:30'");
  folded = FoldConstantExpression(*clock->Left, *VerifiedFilter(Rows, "CURRENT_DATE"), context);
  EXPECT_EQ(folded->DataType, DT::Date) << "a pair that does not convert keeps its type";
}

// A constant that stands for an outer value (a join's driving value) takes
// each new value as the comparison it sits in would fold it: never cut to
// the compared column's range, so that the comparison answers as it would
// with the value itself.
TEST_F(ExpressionRewrite, ARefoldedConstantKeepsItsComparisonsOutcome) {
  // Names the place of the constant to replace. Arguments count from 0, which is the tested value,
  // so Argument1 and Argument2 are the bounds of BETWEEN or the elements of IN. InLeft is the
  // right operand inside the left side, the 1 in Num + 1 > 0.
  enum class TSlot { Right, Left, Argument1, Argument2, InLeft };
  // Refolding returns only a constant and cannot replace the comparison around it. So "Num = 1"
  // with 0.2 keeps Float 0.2; rounded to 0 it would match rows holding zero. "Num < 1" with 3e9
  // keeps the Float too, because Num < 2147483647 would lose the row that holds exactly that
  // number, whereas Num > 2147483647 and Num > 3e9 both hold for no Integer.
  const struct {
    const char* Filter;
    TSlot Slot;
    const char* Value;
    const char* Folded;
  } cases[] = {
      {"Num > 1", TSlot::Right, "3e9", "Integer 2147483647"},
      {"Num > 1", TSlot::Right, "5000000000", "Integer 2147483647"},
      {"Num < 1", TSlot::Right, "3e9", "Float 3000000000"},
      {"Num < 1", TSlot::Right, "-3e9", "Integer -2147483648"},
      {"Num >= 1", TSlot::Right, "5000000000", "LargeInt 5000000000"},
      {"Num = 1", TSlot::Right, "0.2", "Float 0.2"},
      {"Num = 1", TSlot::Right, "4.0", "Integer 4"},
      {"Num >= 1", TSlot::Right, "2.5", "Integer 3"},
      {"Small <= 1", TSlot::Right, "70000", "SmallInt 32767"},
      {"Big > 1", TSlot::Right, "1e19", "LargeInt 9223372036854775807"},
      // The constant on the left reads the comparison the other way round.
      {"1 < Num", TSlot::Left, "2.5", "Integer 2"},
      {"Num BETWEEN 1 AND 2", TSlot::Argument1, "2.5", "Integer 3"},
      {"Num BETWEEN 1 AND 2", TSlot::Argument2, "2.5", "Integer 2"},
      {"Small IN (Num, 2)", TSlot::Argument2, "70000", "Integer 70000"},
      // Compared with nothing, it keeps its own type.
      {"Num + 1 > 0", TSlot::InLeft, "2.5", "Integer 2"},
  };
  const TEvaluationContext context{.Columns = &Rows};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Filter) + " with " + c.Value);
    const auto tree = VerifiedFilter(Rows, c.Filter);
    // A value, not a condition: verified without wrapping it in one.
    const auto value = ParseText(c.Value, SqlFlags);
    TExpressionVerifier verifier;
    verifier.VerifyExpression(value.get(), false, true);
    // The parent tells RefoldConstant which operator the constant serves. For InLeft that is the
    // addition, not the comparison above it, so the value is converted to the constant's own
    // Integer type.
    const TExpToken* parent = c.Slot == TSlot::InLeft ? tree->Left.get() : tree.get();
    TExpToken* constant = c.Slot == TSlot::Right       ? tree->Right.get()
                          : c.Slot == TSlot::Left      ? tree->Left.get()
                          : c.Slot == TSlot::Argument1 ? tree->GetArgument(1)
                          : c.Slot == TSlot::Argument2 ? tree->GetArgument(2)
                                                       : tree->Left->Right.get();
    // Stops the test if a case names a slot that holds no constant, before SourceExpression is
    // written into some other node.
    ASSERT_TRUE(constant != nullptr && constant->Kind == TExpKind::Constant);
    // The constant only points at the expression; value still owns it and has to live until
    // RefoldConstant has returned.
    constant->SourceExpression = value.get();
    EXPECT_EQ(RenderNode(*RefoldConstant(*constant, parent, context)), c.Folded);
  }
}

// A null result means "use the tree you have", so callers must test for it before they use the new
// tree.
TEST_F(ExpressionRewrite, NothingToRewriteGivesNull) {
  const TEvaluationContext context{.Columns = &Rows};
  EXPECT_EQ(OptimizeExpression(nullptr, context), nullptr);
  const auto tree = VerifiedFilter(Rows, "Name = 'Sm*'");
  const auto partial = OptimizeExpression(tree.get(), context);
  ASSERT_EQ(partial->Kind, TExpKind::PartialCompare);
  EXPECT_EQ(OptimizeExpression(partial.get(), context), nullptr) << "a partial comparison is not rewritten again";

  // Below the root it is kept as it stands, and the new tree's parent links
  // are its own.
  auto conjunction = VerifiedFilter(Rows, "Num > 1");
  // The partial comparison is cloned because AppendAndCondition takes ownership of what it is
  // given, and partial still owns its own tree.
  AppendAndCondition(conjunction, CloneExpression(partial.get()));
  const auto again = OptimizeExpression(conjunction.get(), context);
  EXPECT_EQ(Shape(again.get()), "b10(b5(Num,Integer 1),p3/2(Name,String 'Sm'))");
  // The new root has no parent, and the kept comparison points to the new AND. A link into the old
  // tree would dangle once that tree is destroyed.
  EXPECT_EQ(again->Parent, nullptr);
  EXPECT_EQ(again->Right->Parent, again.get());
  EXPECT_EQ(again->Right->Left->Parent, again->Right.get());
}

// An escape of 0 means there is none. Otherwise the escape and the character after it count as one
// literal: 'ab!%' ends in a literal percent sign, while 'ab!%%' has a second one that is free to
// act as the wildcard.
TEST(HasTrailingWildcard, FollowsTheEnginesPatternRule) {
  struct TCase {
    const char* Text;
    char Escape;
    bool Expected;
  };
  const TCase cases[] = {
      {"", 0, false},
      {"%", 0, true},
      {"%%%", 0, true},
      {"%a", 0, false},
      {"a%", 0, true},
      {"ab%", 0, true},
      {"ab%%", 0, true},
      {"ab", 0, false},
      {"a%b", 0, false},
      {"a%b%", 0, false},
      {"a%%b", 0, false},
      {"ab!%", '!', false},
      {"ab!%%", '!', true},
      {"a!%b%", '!', true},
      {"ab!%!%", '!', false},
      // One wildcard in second place counts whatever stands before it.
      {"x%", 'x', true},
      {"!%", '!', true},
      // A text that starts with the escape character itself is walked.
      {"%%", '%', false},
      {"%", '%', true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HasTrailingWildcard(c.Text, '%', c.Escape), c.Expected) << c.Text << " escape " << c.Escape;
  }
  // The wildcard character is a parameter, so one function serves both LIKE with "%" and the
  // filter option with "*".
  EXPECT_TRUE(HasTrailingWildcard("Sm*", '*', 0));
  EXPECT_FALSE(HasTrailingWildcard("Sm%", '*', 0));
}

// Swapping the sides of a comparison has to turn its operator round as well: Num < 3 becomes 3 >
// Num, which is code 6 turning into code 5. "=" and "<>" read the same from both sides and keep
// their codes.
TEST(ExpressionTreeEdits, ComparisonsTurnRound) {
  TMemoryRowSource rows("Items", ItemColumns());
  const std::pair<const char*, const char*> cases[] = {
      {"Num < 3", "b5(Integer 3,Num)"},  {"Num > 3", "b6(Integer 3,Num)"}, {"Num <= 3", "b7(Integer 3,Num)"},
      {"Num >= 3", "b8(Integer 3,Num)"}, {"Num = 3", "b3(Integer 3,Num)"}, {"Num <> 3", "b4(Integer 3,Num)"},
  };
  for (const auto& [filter, expected] : cases) {
    auto tree = VerifiedFilter(rows, filter);
    SwapComparisonSides(*tree);
    EXPECT_EQ(Shape(tree.get()), expected) << filter;
  }
  auto sum = VerifiedFilter(rows, "Num + 1 > 0");
  // SwapOperands moves the operands and leaves the operator alone, which suits an addition but
  // would change the meaning of "<".
  EXPECT_EQ(Shape(&SwapOperands(*sum->Left)), "b17(Integer 1,Num)");
  MirrorComparison(*sum->Left);
  EXPECT_EQ(sum->Left->Code, TExpCode::Add) << "only comparisons mirror";
}

TEST(ExpressionTreeEdits, SubtreesExchangeThroughTheirParents) {
  TMemoryRowSource rows("Items", ItemColumns());
  auto tree = VerifiedFilter(rows, "Num = 1 AND Small < 2");
  // These references stay with the nodes, not with their places, so after the exchange first is
  // found at tree->Right.
  TExpToken& first = *tree->Left;
  TExpToken& second = *tree->Right;
  EXPECT_TRUE(ExchangeSubtrees(first, second));
  EXPECT_EQ(Shape(tree.get()), "b10(b6(Small,Integer 2),b3(Num,Integer 1))");

  // Nodes of different parents; the parent links stay as they were.
  TExpToken& num = *tree->Right->Left;
  TExpToken& two = *tree->Left->Right;
  EXPECT_TRUE(ExchangeSubtrees(num, two));
  EXPECT_EQ(Shape(tree.get()), "b10(b6(Small,Num),b3(Integer 2,Integer 1))");
  // num now hangs below the left comparison, yet its Parent still names tree->Right, where it was
  // before.
  EXPECT_EQ(num.Parent, tree->Right.get());

  // A node and one inside it, or a node without parent, cannot change places.
  auto other = VerifiedFilter(rows, "Num = 1 AND Small < 2");
  // Exchanging a node with its own descendant would make the tree contain itself. The call returns
  // false and leaves the tree unchanged, as the shape check after it confirms.
  EXPECT_FALSE(ExchangeSubtrees(*other->Left, *other->Left->Left));
  EXPECT_FALSE(ExchangeSubtrees(*other, *other->Left));
  EXPECT_EQ(Shape(other.get()), "b10(b3(Num,Integer 1),b6(Small,Integer 2))");

  // Arguments are slots like the operands.
  auto between = VerifiedFilter(rows, "Num BETWEEN 1 AND 2 AND Small = 3");
  EXPECT_TRUE(ExchangeSubtrees(*between->Left->Arguments[2], *between->Right->Right));
  EXPECT_EQ(Shape(between.get()), "b10(x33(Num,Integer 1,Integer 3),b3(Small,Integer 2))");
}

// The first condition is taken over as it is, with no AND around it. Each later one becomes the
// right operand of a new AND whose left operand is the whole condition so far, so three conditions
// give (a AND b) AND c.
TEST(ExpressionTreeEdits, AndConditionsChainToTheRight) {
  TMemoryRowSource rows("Items", ItemColumns());
  std::unique_ptr<TExpToken> condition;
  AppendAndCondition(condition, VerifiedFilter(rows, "Num = 1"));
  EXPECT_EQ(Shape(condition.get()), "b3(Num,Integer 1)");
  AppendAndCondition(condition, VerifiedFilter(rows, "Small = 2"));
  EXPECT_EQ(Shape(condition.get()), "b10(b3(Num,Integer 1),b3(Small,Integer 2))");
  EXPECT_EQ(condition->Text, "AND");
  EXPECT_EQ(condition->DataType, DT::Boolean);
  AppendAndCondition(condition, VerifiedFilter(rows, "Flag"));
  EXPECT_EQ(Shape(condition.get()), "b10(b10(b3(Num,Integer 1),b3(Small,Integer 2)),b3(Flag,TRUE))");
}

// ---------------------------------------------------------------------------
// Rewriting never changes a result

// 100,000 rows of every common type, NULLs in every column, values clustered
// where the filters below draw their lines (2 and 3, the ends of SmallInt,
// 2004-02-29, names that begin alike in different cases and scripts).
class TEquivalenceRows {
 public:
  static constexpr std::size_t Count = 100'000;

  TEquivalenceRows() {
    static const char* const names[] = {"Smith",  "smith",   "SMITHERS", "Sm",    "S",      "Smörgås", "Ab",    "ab",
                                        "AB",     "ab%c",    "ab!%x",    "a%b",   "a_b",    "Ärger",   "ärger", "ÄRGER",
                                        "Ölfass", "Σίσυφος", "σοφία",    "ςigma", "Straße", "*star",   "Sm*",   "x%",
                                        "%",      "",        "Ab%",      "naïve", "NAÏVE",  "日本語",  "a'b"};
    // The doubled empty entry leaves two names in nine as they are. The others get one more
    // character, so "Sm" can turn into "Sm*" or "Sma" and land on either side of a prefix or
    // wildcard test.
    static const char* const tails[] = {"", "", "a", "Z", "é", "1", " ", "*", "%"};
    // The fixed seed makes a mismatch appear at the same row number on the next run.
    std::mt19937_64 random(20240229);
    auto below = [&random](std::uint64_t n) { return random() % n; };
    // Both ends are included, so inRange(-5, 5) draws from 11 values; hi must not be below lo.
    auto inRange = [&](std::int64_t lo, std::int64_t hi) {
      return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    };
    const std::int32_t leap = DayNumber(2004, 2, 29);
    Rows.Reserve(Count);
    for (std::size_t i = 0; i < Count; ++i) {
      const std::size_t row = Rows.AddRow();
      Rows.SetText(row, 0, std::string(names[below(std::size(names))]) + tails[below(std::size(tails))]);
      // One row in eight is wide, and the draw is shared: Small, Num, Big and Born spread over a
      // large range together in that row. In the other rows they stay close to the constants used
      // in the filters.
      const bool wide = below(8) == 0;
      const std::int64_t smallEnd = below(2) ? 32767 : -32768;
      Rows.SetInteger(row, 1, wide ? inRange(-32768, 32767) : below(10) == 0 ? smallEnd : inRange(-5, 5));
      Rows.SetInteger(row, 2, wide ? static_cast<std::int32_t>(random()) : inRange(-5, 5));
      Rows.SetInteger(row, 3,
                      wide             ? static_cast<std::int64_t>(random())
                      : below(10) == 0 ? (below(2) ? INT64_MAX : INT64_MIN)
                                       : inRange(-5, 5));
      // Quarters from -3 to 3 are exact in binary and include 2 and 2.5. The 0.1 is not exact,
      // which puts the comparison of a Float with the decimal 0.1 to the test.
      Rows.SetFloat(row, 4, below(10) == 0 ? 0.1 : static_cast<double>(inRange(-12, 12)) / 4);
      Rows.SetCurrency(row, 5, inRange(-500, 500) * 100);
      Rows.SetInteger(row, 6, wide ? inRange(1, 3'652'059) : leap + inRange(-2, 2));
      // A time is held as milliseconds of the day: 37,800,000 is 10:30, the value that the filter
      // on Clock compares with, so rows exactly on the line do occur.
      Rows.SetInteger(row, 7, below(4) == 0 ? 37'800'000 : inRange(0, MSecsPerDay - 1));
      const std::int64_t day = leap + inRange(-2, 2);
      // A third of the stamps fall on midnight, and a third of the rest on 36,000,000 ms, which is
      // 10:00. Both are times at which the filters on Stamp draw their line.
      const std::int64_t ms = below(3) == 0 ? 0 : below(3) == 0 ? 36'000'000 : inRange(0, MSecsPerDay - 1);
      Rows.SetFloat(row, 8, static_cast<double>(day * MSecsPerDay + ms));
      Rows.SetInteger(row, 9, below(2));
      Rows.SetInteger(row, 10, below(10) == 0 ? 65535 : inRange(0, 5));
      for (std::size_t field = 0; field < Rows.ColumnCount(); ++field) {
        // Comes after the values, so that about one field in ten ends as NULL, drawn separately
        // for each column.
        if (below(10) == 0) Rows.SetNull(row, field);
      }
    }
  }

  // The row's values, for a message.
  std::string RowText(std::size_t row) {
    std::string text;
    for (std::size_t field = 0; field < Rows.ColumnCount(); ++field) {
      // A new token for each field keeps the type or NULL state of one column from carrying over
      // to the next.
      TExpToken column;
      column.Kind = TExpKind::Column;
      column.ColumnName = Rows.Column(field).Name;
      Rows.GetColumnValue(Rows.Record(row), column);
      text += (field ? ", " : "") + column.ColumnName + " " + RenderNode(column);
    }
    return text;
  }

  TMemoryRowSource Rows{"Items", ItemColumns()};
};

// A reference is needed only where an option changes what the text means: Name = 'Sm*' is checked
// against Name LIKE 'Sm%'. With a literal asterisk the unrewritten filter already has the right
// meaning, so that case passes nullptr.
struct TEquivalenceCase {
  const char* Filter;
  // What the filter means where a filter option gives it its meaning;
  // nullptr: the filter itself, unrewritten.
  const char* Reference = nullptr;
  TOptimizeOptions Options = {};
};

TEST(ExpressionRewriteEquivalence, RewrittenFiltersSelectTheSameRows) {
  const TOptimizeOptions literal{.LiteralAsterisk = true};
  const TOptimizeOptions noCase{.CaseInsensitive = true};
  const TEquivalenceCase cases[] = {
      // Constants of other types.
      {"Num = 2.5"},
      {"Num <> 2.5"},
      {"Num > 2.5"},
      {"Num <= 2.5"},
      {"Num >= -2.5"},
      {"Num < -2.5"},
      {"Small = 70000"},
      {"Small <> -70000.5"},
      {"Small < 70000"},
      {"Small > 32766.5"},
      {"Small <= -32768.5"},
      {"Small >= -70000"},
      {"Small < 32767.25"},
      {"Big > 1e30"},
      {"Big < -9.3e18"},
      {"Big >= 9.2e18 OR Big <= 2.5"},
      {"Units = -1"},
      {"Units >= 65534.5"},
      {"Units < 2.5"},
      {"Units >= -1"},
      {"Num = TRUE"},
      {"Num AND Flag"},
      {"Flag = 5"},
      {"Flag <> 0"},
      {"Ratio = 2"},
      {"Ratio > CAST(0.1 AS DECIMAL(10, 2))"},
      {"Ratio = CAST(0.1 AS DECIMAL(10, 2))"},
      {"Price = 0.1"},
      {"Price = 0.5"},
      {"Price >= 0.125"},
      {"Price < 2.5"},
      {"Born = CAST('2004-02-29 10:00' AS TIMESTAMP)"},
      {"Born <> CAST('2004-02-28 10:00' AS TIMESTAMP)"},
      {"Born > CAST('2004-02-28 10:00' AS TIMESTAMP)"},
      {"Born <= CAST('2004-03-01 23:00' AS TIMESTAMP)"},
      {"Born >= CAST('2004-02-28 10:00' AS TIMESTAMP)"},
      {"Born < CAST('2004-03-01' AS TIMESTAMP)"},
      {"Stamp >= CAST('2004-02-29' AS DATE)"},
      {"Stamp < '2004-03-01 10:00'"},
      {"Clock > '10:30'"},
      // LIKE.
      {"Name LIKE 'Sm%'"},
      {"Name NOT LIKE 'Sm%'"},
      {"Name LIKE 'ab!%%' ESCAPE '!'"},
      {"Name LIKE 'a!%b%' ESCAPE '!'"},
      {"Name LIKE 'x%' ESCAPE 'x'"},
      {"Name LIKE 'a!_b%' ESCAPE '!'"},
      {"Name LIKE '%'"},
      {"Name NOT LIKE '%%'"},
      {"Name LIKE 'A_%' OR Name LIKE '%b' OR Name LIKE 'a%b%'"},
      {"Name LIKE 'Är%'"},
      {"UPPER(Name) LIKE UPPER('sm%')"},
      {"LOWER(Name) LIKE LOWER('Σ%')"},
      {"LOWER(Name) NOT LIKE LOWER('ÄR%')"},
      // IN and BETWEEN.
      {"Name IN ('Smith', 'smith', 'Ab%')"},
      {"Num IN (1, 2.5, 3)"},
      {"Small NOT IN (70000, 2)"},
      {"Num BETWEEN 1.5 AND 3.5"},
      {"Small NOT BETWEEN -70000 AND 2.5"},
      {"Born BETWEEN CAST('2004-02-28 12:00' AS TIMESTAMP) AND CAST('2004-03-01 12:00' AS TIMESTAMP)"},
      // UPPER and LOWER comparisons.
      {"UPPER(Name) = UPPER('smith')"},
      {"LOWER(Name) <> LOWER('ÄRGER')"},
      {"UPPER(Name) > UPPER('s')"},
      // Combinations and folded constants.
      {"NOT (Num = 2.5) AND Name LIKE 'S%'"},
      {"NOT (Name LIKE '%') OR Num < 2.5"},
      {"Num + (1 + 1) = 4 AND NOT (1 = 2)"},
      {"-(2) < Num OR CASE WHEN Num > 1 THEN 'a' ELSE 'b' END = 'a'"},
      {"Num = NULL OR Name <> NULL OR Name > NULL"},
      // "*" under the filter options.
      {"Name = 'Sm*'", "Name LIKE 'Sm%'"},
      {"Name <> 'Sm*'", "Name NOT LIKE 'Sm%'"},
      {"Name = 'Ab%*'", "Name LIKE 'Ab!%%' ESCAPE '!'"},
      {"Name = '**' AND Num > 0", "Num > 0"},
      {"Name <> '*' OR Num > 0", "Num > 0"},
      {"Name = 'Sm*'", nullptr, literal},
      {"Name = 'smith'", "UPPER(Name) = 'SMITH'", noCase},
      {"Name = 'sm*'", "UPPER(Name) LIKE 'SM%'", noCase},
      {"Name <> 'är*'", "UPPER(Name) NOT LIKE 'ÄR%'", noCase},
      {"Name = 'sm*'", "UPPER(Name) = 'SM*'", {.LiteralAsterisk = true, .CaseInsensitive = true}},
  };
  // Built once and shared by the cases, since filling 100,000 rows for every filter would be slow
  // and the loop only reads them.
  TEquivalenceRows data;
  TEvaluationContext context{.Columns = &data.Rows};
  for (const TEquivalenceCase& c : cases) {
    const auto filter = VerifiedFilter(data.Rows, c.Filter);
    const auto reference = c.Reference ? VerifiedFilter(data.Rows, c.Reference) : CloneExpression(filter.get());
    // After the first case the context still points to the last row of the previous loop. Clearing
    // it keeps the rewrite independent of any record.
    context.RecordContext = nullptr;
    const auto rewritten = OptimizeExpression(filter.get(), context, c.Options);
    // Every filter in the table is expected to produce a new tree; a null result would otherwise
    // be dereferenced in the loop below.
    ASSERT_NE(rewritten, nullptr) << c.Filter;
    std::size_t mismatches = 0;
    std::string first;
    for (std::size_t row = 0; row < data.Rows.RowCount(); ++row) {
      context.RecordContext = data.Rows.Record(row);
      const bool expected = EvaluateCondition(*reference, context);
      // The counter goes up only when the two answers differ, and the row's text is built for the
      // first difference alone.
      if (EvaluateCondition(*rewritten, context) != expected && mismatches++ == 0) {
        first = "row " + std::to_string(row) + " (" + data.RowText(row) + ") should be " + (expected ? "in" : "out");
      }
    }
    // One check per filter reports the number of differing rows and the first of them, instead of
    // up to 100,000 separate failures.
    EXPECT_EQ(mismatches, 0u) << c.Filter << " rewritten as " << Shape(rewritten.get()) << "; first: " << first;
  }
}

}  // namespace
