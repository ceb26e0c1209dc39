#include "engine/expr/ExpressionRewrite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "EvalTestSupport.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using DT = TDataType;

// The table the filters run on: a column of every common type.
std::vector<TMemoryColumn> ItemColumns() {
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

// A tree read as a filter: parsed and verified against Rows.
std::unique_ptr<TExpToken> VerifiedFilter(TMemoryRowSource& Rows, const std::string& Text) {
  auto Tree = ParseText(Text, SqlFlags);
  TExpressionVerifier Verifier;
  Verifier.SetColumnCallback([&Rows](TExpToken& Column) { return Rows.BindColumn(Column); });
  Verifier.VerifyExpression(Tree.get(), true, true);
  return Tree;
}

// The shape of a rewritten tree: operators as kind letter and code, a
// partial comparison with "/" and its compare length and "i" when it
// ignores case (also on comparisons so marked), columns by name, constants
// by type and value.
std::string Shape(const TExpToken* T) {
  if (T == nullptr) return "nil";
  if (T->Kind == TExpKind::Column) return T->ColumnName;
  if (T->Kind == TExpKind::Constant) return RenderNode(*T);
  static const char Letters[] = "?ubpxccrf";
  const std::uint8_t Kind = ExpKindByte(T->Kind);
  std::string S(1, Kind < 9 ? Letters[Kind] : '?');
  S += std::to_string(ExpCodeByte(T->Code));
  if (T->Kind == TExpKind::PartialCompare) S += "/" + std::to_string(T->CompareLength);
  if (T->CaseInsensitive) S += "i";
  S += "(";
  bool First = true;
  auto Add = [&](const TExpToken* Child) {
    if (!First) S += ",";
    First = false;
    S += Shape(Child);
  };
  if (T->Left) Add(T->Left.get());
  if (T->Right) Add(T->Right.get());
  for (const auto& A : T->Arguments) Add(A.get());
  return S + ")";
}

class ExpressionRewrite : public ::testing::Test {
 protected:
  std::string Rewritten(const std::string& Text, TOptimizeOptions Options = {}, TLocaleId Locale = DefaultLocale) {
    const auto Tree = VerifiedFilter(Rows, Text);
    const auto Before = CloneExpression(Tree.get());
    const TEvaluationContext Context{.Columns = &Rows, .Locale = Locale};
    const auto Result = OptimizeExpression(Tree.get(), Context, Options);
    EXPECT_TRUE(SameExpressionTree(Tree.get(), Before.get())) << "the input changed: " << Text;
    return Shape(Result.get());
  }

  struct TShapeCase {
    const char* Filter;
    const char* Shape;
  };
  template <std::size_t N>
  void ExpectShapes(const TShapeCase (&Cases)[N]) {
    for (const TShapeCase& C : Cases) EXPECT_EQ(Rewritten(C.Filter), C.Shape) << C.Filter;
  }

  TMemoryRowSource Rows{"Items", ItemColumns()};
};

TEST_F(ExpressionRewrite, TrailingAsteriskComparesAPrefixUnderTheFilterOptions) {
  const TOptimizeOptions Literal{.LiteralAsterisk = true};
  const TOptimizeOptions NoCase{.CaseInsensitive = true};
  EXPECT_EQ(Rewritten("Name = 'Sm*'"), "p3/2(Name,String 'Sm')");
  EXPECT_EQ(Rewritten("Name <> 'Sm**'"), "p4/2(Name,String 'Sm')");
  EXPECT_EQ(Rewritten("Name = 'Sm*'", Literal), "p3/0(Name,String 'Sm*')") << "a whole-text comparison";
  EXPECT_EQ(Rewritten("Name = 'Smith'"), "b3(Name,String 'Smith')");
  EXPECT_EQ(Rewritten("Name = 'Smith'", NoCase), "p3/0i(Name,String 'Smith')");
  EXPECT_EQ(Rewritten("Name = 'sm*'", NoCase), "p3/2i(Name,String 'sm')");
  EXPECT_EQ(Rewritten("Name = 'S*m*'"), "b3(Name,String 'S*m*')") << "an inner asterisk is no wildcard";
  EXPECT_EQ(Rewritten("Name = '**'"), "b3(TRUE,TRUE)");
  EXPECT_EQ(Rewritten("Name <> '*'"), "b4(TRUE,TRUE)");
  EXPECT_EQ(Rewritten("Name = 'Är*'", {}, MakeLocaleId(0x0407, 0)), "p3/2(Name,String 'Är')")
      << "a collation counts characters";
  EXPECT_EQ(Rewritten("Name > 'Sm*'"), "b5(Name,String 'Sm*')") << "only = and <> take wildcards";
}

TEST_F(ExpressionRewrite, LikeWithATrailingPercentBecomesAPrefixComparison) {
  const TShapeCase Cases[] = {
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
  ExpectShapes(Cases);
  EXPECT_EQ(Rewritten("Name LIKE 'Ab%'", {}, MakeLocaleId(0x0407, 0)), "x28(Name,String 'Ab%')")
      << "under a collation LIKE matches character by character";
}

TEST_F(ExpressionRewrite, CaseCallsOnBothSidesMarkTheComparison) {
  EXPECT_EQ(Rewritten("UPPER(Name) = UPPER('x')"), "b3i(f31(Name),String 'X')");
  EXPECT_EQ(Rewritten("UPPER(Name) = LOWER('x')"), "b3(f31(Name),String 'x')");
  EXPECT_EQ(Rewritten("LOWER(Name) IN (LOWER('a'), LOWER('B'))"), "x29i(f32(Name),String 'a',String 'b')");
  EXPECT_EQ(Rewritten("LOWER(Name) IN (LOWER('a'), 'B')"), "x29(f32(Name),String 'a',String 'B')");
}

TEST_F(ExpressionRewrite, ConstantSubTreesAreFolded) {
  EXPECT_EQ(Rewritten("NOT (1 = 2)"), "TRUE");
  EXPECT_EQ(Rewritten("-(2) < Num"), "b6(Integer -2,Num)");
  EXPECT_EQ(Rewritten("Num + (1 + 1) * 2 = 4"), "b3(b17(Num,Integer 4),Integer 4)");
  EXPECT_EQ(Rewritten("SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'"), "b3(f38(Name,Integer 2,Integer 2),String 'mi')");
  // Not values of their own: the lists of CASE, aggregate slots, and
  // functions that answer anew on each row.
  EXPECT_EQ(Rewritten("CASE WHEN Num > 1 THEN 'a' ELSE 'b' END = 'a'"),
            "b3(f106(f107(b5(Num,Integer 1)),f108(String 'a',String 'b')),String 'a')");
  EXPECT_EQ(Rewritten("SUM(2) + Num > 3"), "b5(b17(f21(Integer 2),Num),LargeInt 3)");
  EXPECT_EQ(Rewritten("RAND() < 0.5 AND Num > 0"), "b10(b6(f88(),Float 0.5),b5(Num,Integer 0))");
}

TEST_F(ExpressionRewrite, ConstantsTakeTheTypeOfWhatTheyAreComparedWith) {
  const TShapeCase Cases[] = {
      {"Small = 7", "b3(Small,SmallInt 7)"},
      {"Ratio = 2", "b3(Ratio,Float 2)"},
      {"Price = 0.5", "b3(Price,BCD C0.5/2)"},
      {"Stamp >= CAST('2004-02-29' AS DATE)", "b7(Stamp,Timestamp 2004-02-29 00:00)"},
      {"Born < CAST('2004-03-01' AS TIMESTAMP)", "b6(Born,Date 2004-03-01)"},
      {"Flag = 5", "b3(Flag,TRUE)"},
      {"Num IN (1, 2.0, 3)", "x29(Num,Integer 1,Integer 2,Integer 3)"},
      {"Name = NULL", "b3(Name,NULL)"},
  };
  ExpectShapes(Cases);
}

TEST_F(ExpressionRewrite, ConstantsTheTypeCannotHoldKeepTheComparisonsOutcome) {
  const TShapeCase Cases[] = {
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
  ExpectShapes(Cases);
}

TEST_F(ExpressionRewrite, FoldConstantExpressionLimitsToTheTypeAndSaysSo) {
  const TEvaluationContext Context{.Columns = &Rows};
  const auto Small = VerifiedFilter(Rows, "Small = 70000");
  auto Folded = FoldConstantExpression(*Small->Left, *Small->Right, Context);
  EXPECT_EQ(RenderNode(*Folded), "SmallInt 32767");
  EXPECT_TRUE(Folded->ValueChanged);
  EXPECT_EQ(Folded->Kind, TExpKind::Constant);

  Folded = FoldConstantExpression(*Small->Left, *VerifiedFilter(Rows, "7 + 1"), Context);
  EXPECT_EQ(RenderNode(*Folded), "SmallInt 8");
  EXPECT_FALSE(Folded->ValueChanged);

  const auto Born = VerifiedFilter(Rows, "Born = CAST('2004-02-29 10:00' AS TIMESTAMP)");
  Folded = FoldConstantExpression(*Born->Left, *Born->Right, Context);
  EXPECT_EQ(RenderNode(*Folded), "Date 2004-02-29");
  EXPECT_TRUE(Folded->ValueChanged) << "the time of day is lost";

  Folded = FoldConstantExpression(*Small->Left, *VerifiedFilter(Rows, "NULL"), Context);
  EXPECT_TRUE(Folded->IsNull);
  EXPECT_EQ(Folded->DataType, DT::SmallInt);

  const auto Clock = VerifiedFilter(Rows, "Clock > '10:30'");
  Folded = FoldConstantExpression(*Clock->Left, *VerifiedFilter(Rows, "CURRENT_DATE"), Context);
  EXPECT_EQ(Folded->DataType, DT::Date) << "a pair that does not convert keeps its type";
}

TEST_F(ExpressionRewrite, NothingToRewriteGivesNull) {
  const TEvaluationContext Context{.Columns = &Rows};
  EXPECT_EQ(OptimizeExpression(nullptr, Context), nullptr);
  const auto Tree = VerifiedFilter(Rows, "Name = 'Sm*'");
  const auto Partial = OptimizeExpression(Tree.get(), Context);
  ASSERT_EQ(Partial->Kind, TExpKind::PartialCompare);
  EXPECT_EQ(OptimizeExpression(Partial.get(), Context), nullptr) << "a partial comparison is not rewritten again";

  // Below the root it is kept as it stands, and the new tree's parent links
  // are its own.
  auto And = VerifiedFilter(Rows, "Num > 1");
  AppendAndCondition(And, CloneExpression(Partial.get()));
  const auto Again = OptimizeExpression(And.get(), Context);
  EXPECT_EQ(Shape(Again.get()), "b10(b5(Num,Integer 1),p3/2(Name,String 'Sm'))");
  EXPECT_EQ(Again->Parent, nullptr);
  EXPECT_EQ(Again->Right->Parent, Again.get());
  EXPECT_EQ(Again->Right->Left->Parent, Again->Right.get());
}

TEST(HasTrailingWildcard, FollowsTheEnginesPatternRule) {
  struct TCase {
    const char* Text;
    char Escape;
    bool Expected;
  };
  const TCase Cases[] = {
      {"", 0, false},      {"%", 0, true},       {"%%%", 0, true},     {"%a", 0, false},
      {"a%", 0, true},     {"ab%", 0, true},     {"ab%%", 0, true},    {"ab", 0, false},
      {"a%b", 0, false},   {"a%b%", 0, false},   {"a%%b", 0, false},   {"ab!%", '!', false},
      {"ab!%%", '!', true}, {"a!%b%", '!', true}, {"ab!%!%", '!', false},
      // One wildcard in second place counts whatever stands before it.
      {"x%", 'x', true},   {"!%", '!', true},
      // A text that starts with the escape character itself is walked.
      {"%%", '%', false},  {"%", '%', true},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(HasTrailingWildcard(C.Text, '%', C.Escape), C.Expected) << C.Text << " escape " << C.Escape;
  }
  EXPECT_TRUE(HasTrailingWildcard("Sm*", '*', 0));
  EXPECT_FALSE(HasTrailingWildcard("Sm%", '*', 0));
}

TEST(ExpressionTreeEdits, ComparisonsTurnRound) {
  TMemoryRowSource Rows("Items", ItemColumns());
  const std::pair<const char*, const char*> Cases[] = {
      {"Num < 3", "b5(Integer 3,Num)"}, {"Num > 3", "b6(Integer 3,Num)"}, {"Num <= 3", "b7(Integer 3,Num)"},
      {"Num >= 3", "b8(Integer 3,Num)"}, {"Num = 3", "b3(Integer 3,Num)"}, {"Num <> 3", "b4(Integer 3,Num)"},
  };
  for (const auto& [Filter, Expected] : Cases) {
    auto Tree = VerifiedFilter(Rows, Filter);
    SwapComparisonSides(*Tree);
    EXPECT_EQ(Shape(Tree.get()), Expected) << Filter;
  }
  auto Sum = VerifiedFilter(Rows, "Num + 1 > 0");
  EXPECT_EQ(Shape(&SwapOperands(*Sum->Left)), "b17(Integer 1,Num)");
  MirrorComparison(*Sum->Left);
  EXPECT_EQ(Sum->Left->Code, TExpCode::Add) << "only comparisons mirror";
}

TEST(ExpressionTreeEdits, SubtreesExchangeThroughTheirParents) {
  TMemoryRowSource Rows("Items", ItemColumns());
  auto Tree = VerifiedFilter(Rows, "Num = 1 AND Small < 2");
  TExpToken& First = *Tree->Left;
  TExpToken& Second = *Tree->Right;
  EXPECT_TRUE(ExchangeSubtrees(First, Second));
  EXPECT_EQ(Shape(Tree.get()), "b10(b6(Small,Integer 2),b3(Num,Integer 1))");

  // Nodes of different parents; the parent links stay as they were.
  TExpToken& Num = *Tree->Right->Left;
  TExpToken& Two = *Tree->Left->Right;
  EXPECT_TRUE(ExchangeSubtrees(Num, Two));
  EXPECT_EQ(Shape(Tree.get()), "b10(b6(Small,Num),b3(Integer 2,Integer 1))");
  EXPECT_EQ(Num.Parent, Tree->Right.get());

  // A node and one inside it, or a node without parent, cannot change places.
  auto Other = VerifiedFilter(Rows, "Num = 1 AND Small < 2");
  EXPECT_FALSE(ExchangeSubtrees(*Other->Left, *Other->Left->Left));
  EXPECT_FALSE(ExchangeSubtrees(*Other, *Other->Left));
  EXPECT_EQ(Shape(Other.get()), "b10(b3(Num,Integer 1),b6(Small,Integer 2))");

  // Arguments are slots like the operands.
  auto In = VerifiedFilter(Rows, "Num IN (1, 2) AND Small = 3");
  EXPECT_TRUE(ExchangeSubtrees(*In->Left->Arguments[2], *In->Right->Right));
  EXPECT_EQ(Shape(In.get()), "b10(x29(Num,Integer 1,Integer 3),b3(Small,Integer 2))");
}

TEST(ExpressionTreeEdits, AndConditionsChainToTheRight) {
  TMemoryRowSource Rows("Items", ItemColumns());
  std::unique_ptr<TExpToken> Condition;
  AppendAndCondition(Condition, VerifiedFilter(Rows, "Num = 1"));
  EXPECT_EQ(Shape(Condition.get()), "b3(Num,Integer 1)");
  AppendAndCondition(Condition, VerifiedFilter(Rows, "Small = 2"));
  EXPECT_EQ(Shape(Condition.get()), "b10(b3(Num,Integer 1),b3(Small,Integer 2))");
  EXPECT_EQ(Condition->Text, "AND");
  EXPECT_EQ(Condition->DataType, DT::Boolean);
  AppendAndCondition(Condition, VerifiedFilter(Rows, "Flag"));
  EXPECT_EQ(Shape(Condition.get()), "b10(b10(b3(Num,Integer 1),b3(Small,Integer 2)),b3(Flag,TRUE))");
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
    static const char* const Names[] = {
        "Smith", "smith", "SMITHERS", "Sm", "S", "Smörgås", "Ab", "ab", "AB", "ab%c", "ab!%x",
        "a%b", "a_b", "Ärger", "ärger", "ÄRGER", "Ölfass", "Σίσυφος", "σοφία", "ςigma", "Straße",
        "*star", "Sm*", "x%", "%", "", "Ab%", "naïve", "NAÏVE", "日本語", "a'b"};
    static const char* const Tails[] = {"", "", "a", "Z", "é", "1", " ", "*", "%"};
    std::mt19937_64 Random(20240229);
    auto Below = [&Random](std::uint64_t N) { return Random() % N; };
    auto InRange = [&](std::int64_t Lo, std::int64_t Hi) {
      return Lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(Hi - Lo + 1)));
    };
    const std::int32_t Leap = DayNumber(2004, 2, 29);
    Rows.Reserve(Count);
    for (std::size_t i = 0; i < Count; ++i) {
      const std::size_t Row = Rows.AddRow();
      Rows.SetText(Row, 0, std::string(Names[Below(std::size(Names))]) + Tails[Below(std::size(Tails))]);
      const bool Wide = Below(8) == 0;
      const std::int64_t SmallEnd = Below(2) ? 32767 : -32768;
      Rows.SetInteger(Row, 1, Wide ? InRange(-32768, 32767) : Below(10) == 0 ? SmallEnd : InRange(-5, 5));
      Rows.SetInteger(Row, 2, Wide ? static_cast<std::int32_t>(Random()) : InRange(-5, 5));
      Rows.SetInteger(Row, 3,
                      Wide ? static_cast<std::int64_t>(Random())
                           : Below(10) == 0 ? (Below(2) ? INT64_MAX : INT64_MIN) : InRange(-5, 5));
      Rows.SetFloat(Row, 4, Below(10) == 0 ? 0.1 : static_cast<double>(InRange(-12, 12)) / 4);
      Rows.SetCurrency(Row, 5, InRange(-500, 500) * 100);
      Rows.SetInteger(Row, 6, Wide ? InRange(1, 3'652'059) : Leap + InRange(-2, 2));
      Rows.SetInteger(Row, 7, Below(4) == 0 ? 37'800'000 : InRange(0, MSecsPerDay - 1));
      const std::int64_t Day = Leap + InRange(-2, 2);
      const std::int64_t Ms = Below(3) == 0 ? 0 : Below(3) == 0 ? 36'000'000 : InRange(0, MSecsPerDay - 1);
      Rows.SetFloat(Row, 8, static_cast<double>(Day * MSecsPerDay + Ms));
      Rows.SetInteger(Row, 9, Below(2));
      Rows.SetInteger(Row, 10, Below(10) == 0 ? 65535 : InRange(0, 5));
      for (std::size_t Field = 0; Field < Rows.ColumnCount(); ++Field) {
        if (Below(10) == 0) Rows.SetNull(Row, Field);
      }
    }
  }

  // The row's values, for a message.
  std::string RowText(std::size_t Row) {
    std::string Text;
    for (std::size_t Field = 0; Field < Rows.ColumnCount(); ++Field) {
      TExpToken Column;
      Column.Kind = TExpKind::Column;
      Column.ColumnName = Rows.Column(Field).Name;
      Rows.GetColumnValue(Rows.Record(Row), Column);
      Text += (Field ? ", " : "") + Column.ColumnName + " " + RenderNode(Column);
    }
    return Text;
  }

  TMemoryRowSource Rows{"Items", ItemColumns()};
};

struct TEquivalenceCase {
  const char* Filter;
  // What the filter means where a filter option gives it its meaning;
  // nullptr: the filter itself, unrewritten.
  const char* Reference = nullptr;
  TOptimizeOptions Options = {};
};

TEST(ExpressionRewriteEquivalence, RewrittenFiltersSelectTheSameRows) {
  const TOptimizeOptions Literal{.LiteralAsterisk = true};
  const TOptimizeOptions NoCase{.CaseInsensitive = true};
  const TEquivalenceCase Cases[] = {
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
      {"Name = 'Sm*'", nullptr, Literal},
      {"Name = 'smith'", "UPPER(Name) = 'SMITH'", NoCase},
      {"Name = 'sm*'", "UPPER(Name) LIKE 'SM%'", NoCase},
      {"Name <> 'är*'", "UPPER(Name) NOT LIKE 'ÄR%'", NoCase},
      {"Name = 'sm*'", "UPPER(Name) = 'SM*'", {.LiteralAsterisk = true, .CaseInsensitive = true}},
  };
  TEquivalenceRows Data;
  TEvaluationContext Context{.Columns = &Data.Rows};
  for (const TEquivalenceCase& C : Cases) {
    const auto Filter = VerifiedFilter(Data.Rows, C.Filter);
    const auto Reference = C.Reference ? VerifiedFilter(Data.Rows, C.Reference) : CloneExpression(Filter.get());
    Context.RecordContext = nullptr;
    const auto Rewritten = OptimizeExpression(Filter.get(), Context, C.Options);
    ASSERT_NE(Rewritten, nullptr) << C.Filter;
    std::size_t Mismatches = 0;
    std::string First;
    for (std::size_t Row = 0; Row < Data.Rows.RowCount(); ++Row) {
      Context.RecordContext = Data.Rows.Record(Row);
      const bool Expected = EvaluateCondition(*Reference, Context);
      if (EvaluateCondition(*Rewritten, Context) != Expected && Mismatches++ == 0) {
        First = "row " + std::to_string(Row) + " (" + Data.RowText(Row) + ") should be " + (Expected ? "in" : "out");
      }
    }
    EXPECT_EQ(Mismatches, 0u) << C.Filter << " rewritten as " << Shape(Rewritten.get()) << "; first: " << First;
  }
}

}  // namespace
