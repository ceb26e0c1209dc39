/*
 * Checks that parsed and hand-built expression trees evaluate to the right value, type and NULL
 * flag, or raise the right engine error. The usual path is ParseText, then EvaluateExpression or
 * EvaluateCondition with a column source and a current record, then a look at the root node,
 * because evaluation writes its result into the tree. A tree is often evaluated several times, for
 * other rows or after a change by hand, so nothing may linger from an earlier run. For filters,
 * the same rows are also kept as plain C++ values, which gives an independent count to compare
 * with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "EvalTestSupport.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/OperatorEval.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

// Rows with deterministic pseudo-random values (a fixed linear congruential
// sequence) and the same values kept as plain C++ for comparison.
struct TItem {
  // Holds the generated text even when NameIsNull is set, so a C++ condition has to look at the
  // flag before it uses the name.
  std::string Name;
  std::int32_t Qty;
  std::int64_t Price;  // ten-thousandths
  bool Flag;
  bool NameIsNull;
};

// Items[i] describes record i of Rows, because both grow in the same loop pass. The engine reads
// Rows and the C++ conditions read Items, so a new column has to be filled in both.
class TItemRows {
 public:
  explicit TItemRows(std::size_t count)
      : Rows("Items", {{"Name", TDataType::String, TSubType::None, 21},
                       {"Qty", TDataType::Integer},
                       {"Price", TDataType::Bcd, TSubType::None, 0, 2},
                       {"Flag", TDataType::Boolean}}) {
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      // The sequence relies on unsigned 32-bit arithmetic wrapping around; in a signed type the
      // overflow would be undefined.
      seed = seed * 1103515245u + 12345u;
      // Yields 15 bits, 0 to 32767, from the upper half, since the low bits of such a sequence
      // repeat after short periods.
      return (seed >> 16) & 0x7FFF;
    };
    for (std::size_t i = 0; i < count; ++i) {
      TItem item;
      item.Name = std::string(1, static_cast<char>('A' + next() % 5)) + "item" + std::to_string(next() % 100);
      item.NameIsNull = next() % 17 == 0;
      // The cast comes before the subtraction because next() is unsigned: 0 - 5 would wrap to a
      // huge number instead of giving -5. Quantities run from -5 to 34.
      item.Qty = static_cast<std::int32_t>(next() % 40) - 5;
      // A multiple of 100 ten-thousandths is a whole number of hundredths, which the column's two
      // decimals can hold: 9999 becomes 999900, or 99.99.
      item.Price = static_cast<std::int64_t>(next() % 10000) * 100;
      item.Flag = next() % 3 == 0;
      const std::size_t row = Rows.AddRow();
      // A NULL name is made by leaving the column of the new row unset.
      if (!item.NameIsNull) Rows.SetText(row, 0, item.Name);
      Rows.SetInteger(row, 1, item.Qty);
      Rows.SetCurrency(row, 2, item.Price);
      Rows.SetInteger(row, 3, item.Flag);
      Items.push_back(item);
    }
  }

  // Runs one tree over all records, changing only RecordContext in between. The filter is not
  // const because evaluation stores results in its nodes.
  std::size_t CountMatches(TExpToken& filter) {
    TEvaluationContext context{.Columns = &Rows};
    std::size_t matches = 0;
    for (std::size_t row = 0; row < Rows.RowCount(); ++row) {
      context.RecordContext = Rows.Record(row);
      if (EvaluateCondition(filter, context)) ++matches;
    }
    return matches;
  }

  TMemoryRowSource Rows;
  std::vector<TItem> Items;
};

TEST(ExpressionEvaluator, FiltersOverRowsOfAMemorySource) {
  TItemRows data(2000);
  struct TFilter {
    const char* Text;
    bool (*Holds)(const TItem&);
  };
  // Each text is paired with the same condition in C++. Prices there are in ten-thousandths, so
  // Price < 50 becomes 500000 and Price * Qty > 1000 becomes 10000000, as Qty has no scale. NULL
  // names are spelled out: they fail LIKE and IN but pass IS NULL and <>.
  const TFilter filters[] = {
      {"Qty > 10 AND Price < 50 AND Name LIKE 'A%' AND NOT Flag",
       [](const TItem& i) { return i.Qty > 10 && i.Price < 500000 && !i.NameIsNull && i.Name[0] == 'A' && !i.Flag; }},
      {"Qty BETWEEN 0 AND 9 OR Name IS NULL",
       [](const TItem& i) { return (i.Qty >= 0 && i.Qty <= 9) || i.NameIsNull; }},
      {"Name IN ('Aitem1', 'Bitem2', 'Citem3') OR (Flag AND Qty * 2 >= 60)",
       [](const TItem& i) {
         // A NULL name equals no entry of the list, yet its row can still match through the other
         // half, when Flag is set and Qty is at least 30.
         return (!i.NameIsNull && (i.Name == "Aitem1" || i.Name == "Bitem2" || i.Name == "Citem3")) ||
                (i.Flag && i.Qty * 2 >= 60);
       }},
      // A NULL name is unequal to any text.
      {"UPPER(Name) <> 'EITEM7' AND Price * Qty > 1000",
       [](const TItem& i) { return (i.NameIsNull || i.Name != "Eitem7") && i.Price * i.Qty > 10000000; }},
  };
  for (const TFilter& f : filters) {
    auto tree = ParseText(f.Text, FilterFlags);
    std::size_t expected = 0;
    for (const TItem& item : data.Items) expected += f.Holds(item) ? 1 : 0;
    // Without a match in the data, an evaluator that answered false for each row would pass the
    // next check.
    EXPECT_GT(expected, 0u) << f.Text;
    EXPECT_EQ(data.CountMatches(*tree), expected) << f.Text;
  }
}

TEST(ExpressionEvaluator, ValuesFollowEachRow) {
  TMemoryRowSource rows("T", {{"Name", TDataType::String, TSubType::None, 41}});
  // The texts go from long to short to NULL, so a result that kept the tail or length of the
  // previous row would show. The third row's name is never set, and "+" takes it as empty text.
  rows.SetText(rows.AddRow(), 0, "a rather long name of a box");
  rows.SetText(rows.AddRow(), 0, "ab");
  rows.AddRow();
  auto tree = ParseText("Name + '!'", SqlFlags);
  const char* expected[] = {"String 'a rather long name of a box!'", "String 'ab!'", "String '!'"};
  for (std::size_t row = 0; row < 3; ++row) {
    EvaluateExpression(*tree, rows.Record(row), &rows, DefaultLocale);
    EXPECT_EQ(RenderNode(*tree), expected[row]);
  }
}

TEST(ExpressionEvaluator, ColumnsNeedASourceOfValues) {
  auto tree = ParseText("Qty > 1", FilterFlags);
  TRaised error = Raised([&] { EvaluateExpression(*tree, TEvaluationContext{}); });
  EXPECT_EQ(error.Code, BRISEL_SQLPARSE);
  EXPECT_EQ(error.Detail, "Internal error: Column \"Qty\" specified illegally");
  // This error gives no place, although the parsed nodes know their line and column.
  EXPECT_EQ(error.Line, 0);
  EXPECT_EQ(error.Column, 0);

  // A binding that supplies no values refuses the same way.
  TExpressionBinding nothing;
  error = Raised([&] { EvaluateExpression(*tree, nullptr, &nothing, DefaultLocale); });
  EXPECT_EQ(error.Code, BRISEL_SQLPARSE);

  // A memory source knows only its own columns and needs a record.
  TMemoryRowSource rows("T", {{"Other", TDataType::Integer}});
  rows.AddRow();
  // The record is valid here, so only the unknown name can be at fault. The next case is the
  // reverse, a known column without a record.
  error = Raised([&] { EvaluateExpression(*tree, rows.Record(0), &rows, DefaultLocale); });
  EXPECT_EQ(error.Code, BRISEL_INVALIDFIELDNAME);
  auto other = ParseText("Other > 1", FilterFlags);
  error = Raised([&] { EvaluateExpression(*other, nullptr, &rows, DefaultLocale); });
  EXPECT_EQ(error.Code, BRISEL_NOCURRREC);

  // A tree without columns needs no source.
  auto constant = ParseText("1 + 2 * 3", SqlFlags);
  EvaluateExpression(*constant, TEvaluationContext{});
  EXPECT_EQ(RenderNode(*constant), "Integer 7");
}

TEST(ExpressionEvaluator, PartialComparisonNodes) {
  TItemsRow row;
  auto node = std::make_unique<TExpToken>();
  node->Kind = TExpKind::PartialCompare;
  node->Code = TExpCode::Equal;
  node->Left = ParseText("Name", SqlFlags);
  node->Right = TextNode("BOat");
  // Only the first two characters count, so "BOat" is compared as "BO". That equals the row's name
  // when case is ignored and differs when it is not.
  node->CompareLength = 2;
  node->CaseInsensitive = true;
  EXPECT_TRUE(EvaluateCondition(*node, row.Context()));
  node->CaseInsensitive = false;
  EXPECT_FALSE(EvaluateCondition(*node, row.Context()));
  node->Code = TExpCode::NotEqual;
  EXPECT_TRUE(EvaluateCondition(*node, row.Context()));
  // A number on the left compares as the binary operator does.
  node->Left = ParseText("Qty", SqlFlags);
  node->Right = IntNode(12);
  node->Code = TExpCode::Equal;
  EXPECT_TRUE(EvaluateCondition(*node, row.Context()));
}

// A sub-select that answers from a list of values, as the SQL engine's run
// of it would.
class TListQuery : public TExpressionQuery {
 public:
  TExpressionQuery* CreateSubSelect() override { return nullptr; }
  void ParseSubSelect(TExpressionParser&, TExpressionQuery*) override {}
  // Gets the whole IN node, takes the value from its first argument and answers only whether the
  // list of 3 and 5 holds it. Turning the answer round for NOT IN is left to the caller.
  bool ExecuteInSubQuery(TExpToken& inNode) override {
    ++Runs;
    const std::int32_t value = inNode.GetArgument(0)->GetInt32();
    return value == 3 || value == 5;
  }
  int Runs = 0;
};

TEST(ExpressionEvaluator, SubSelectsRunThroughTheirQuery) {
  TListQuery query;
  auto in = std::make_unique<TExpToken>();
  in->Kind = TExpKind::Extended;
  in->Code = TExpCode::InSubSelect;
  in->Arguments.push_back(IntNode(5));
  auto subSelect = std::make_unique<TExpToken>();
  subSelect->Kind = TExpKind::Column;
  // The node points at the query without owning it; the query is declared before the tree and so
  // outlives it.
  subSelect->Query = &query;
  in->Arguments.push_back(std::move(subSelect));
  EXPECT_TRUE(EvaluateCondition(*in, TEvaluationContext{}));
  in->Code = TExpCode::NotInSubSelect;
  EXPECT_FALSE(EvaluateCondition(*in, TEvaluationContext{}));
  in->Arguments[0]->SetInt32(4);
  EXPECT_TRUE(EvaluateCondition(*in, TEvaluationContext{}));
  // One run for each of the three evaluations: an answer is not kept for the next one.
  EXPECT_EQ(query.Runs, 3);

  // A query that cannot run sub-selects says so.
  struct TPlainQuery : TExpressionQuery {
    TExpressionQuery* CreateSubSelect() override { return nullptr; }
    void ParseSubSelect(TExpressionParser&, TExpressionQuery*) override {}
  } plain;
  // TPlainQuery does not override ExecuteInSubQuery. That has to end in an error, since a plain
  // false would read as "not in the list".
  in->Arguments[1]->Query = &plain;
  EXPECT_EQ(Raised([&] { EvaluateExpression(*in, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
}

TEST(ExpressionEvaluator, MalformedTreesRaiseInsteadOfCrashing) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = TExpKind::Binary;
  node->Code = TExpCode::Add;
  node->Text = "+";
  // Right stays null. The parser refuses such a text, but a tree put together in code can look
  // like this.
  node->Left = IntNode(1);
  EXPECT_EQ(Raised([&] { EvaluateExpression(*node, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
  auto between = std::make_unique<TExpToken>();
  between->Kind = TExpKind::Extended;
  between->Code = TExpCode::Between;
  // BETWEEN needs three arguments, the value and its two bounds; here both bounds are absent.
  between->Arguments.push_back(IntNode(1));
  EXPECT_EQ(Raised([&] { EvaluateExpression(*between, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
}

TEST(ExpressionEvaluator, EvaluationClearsValueChanged) {
  auto tree = ParseText("1 + 1", SqlFlags);
  tree->ValueChanged = true;
  // The flag is set below the root as well, so clearing it only on the evaluated node would not be
  // enough.
  tree->Left->ValueChanged = true;
  EvaluateExpression(*tree, TEvaluationContext{});
  EXPECT_FALSE(tree->ValueChanged);
  EXPECT_FALSE(tree->Left->ValueChanged);
}

TEST(ExpressionEvaluator, LongConditionChainsEvaluate) {
  // As deep as the parser lets a chain grow: every clause false but the last.
  std::string text = "Qty = -1";
  // The clauses compare with -1, -2 and so on down to -3001. An OR may stop at a true operand, so
  // the only true clause comes last and all the others have to be worked out first.
  for (int i = 0; i < 3000; ++i) text += " OR Qty = " + std::to_string(-2 - i);
  text += " OR Qty = 12";
  TItemsRow row;
  auto tree = ParseText(text, FilterFlags);
  EXPECT_TRUE(EvaluateCondition(*tree, row.Context()));
}

// A tree's operator node computes what its operator computes for the same
// operands: the evaluator takes short cuts for frequent operand types (small
// integers, Booleans) and must land on the same value, type, size and NULL
// flag, including the results that do not fit 32 bits. Each pair is tried
// under every comparison and + - * AND OR, twice on one tree, so that a
// result left over from the first pass cannot pass for the second's.
TEST(ExpressionEvaluator, OperatorNodesAgreeWithTheirOperators) {
  using TMake = std::function<std::unique_ptr<TExpToken>()>;
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  struct TPair {
    const char* Name;
    // Functions rather than nodes, because the operands are moved into the tree and each operator
    // needs a fresh pair.
    TMake Left;
    TMake Right;
  };
  // The edge pairs leave 32 bits under one operator each: the sum gives 2147483648, the difference
  // -2147483649 and the product -4294967296. In the pairs with a NULL both sides are built from
  // the same number or truth value, so a short cut that overlooked the flag would take them for
  // equal.
  const TPair pairs[] = {
      {"int int", [] { return IntNode(5); }, [] { return IntNode(7); }},
      {"equal ints", [] { return IntNode(-7); }, [] { return IntNode(-7); }},
      {"sum past the top", [] { return IntNode(Max); }, [] { return IntNode(1); }},
      {"difference past the bottom", [] { return IntNode(Min); }, [] { return IntNode(1); }},
      {"product past 32 bits", [] { return IntNode(65536); }, [] { return IntNode(-65536); }},
      {"smallint word", [] { return SmallNode(-3); }, [] { return WordNode(65535); }},
      {"word int", [] { return WordNode(40000); }, [] { return IntNode(40000); }},
      {"smallint bottom", [] { return SmallNode(-32768); }, [] { return SmallNode(-32768); }},
      {"null int", [] { return NullOf(IntNode(0)); }, [] { return IntNode(0); }},
      {"int null smallint", [] { return IntNode(3); }, [] { return NullOf(SmallNode(3)); }},
      {"two nulls", [] { return NullOf(IntNode(1)); }, [] { return NullOf(IntNode(1)); }},
      {"largeint int", [] { return LargeNode(std::int64_t{1} << 40); }, [] { return IntNode(2); }},
      {"boolean int", [] { return BoolNode(true); }, [] { return IntNode(2); }},
      {"booleans", [] { return BoolNode(true); }, [] { return BoolNode(false); }},
      {"null boolean", [] { return NullOf(BoolNode(true)); }, [] { return BoolNode(true); }},
      {"float int", [] { return FloatNode(2.5); }, [] { return IntNode(2); }},
      {"bcd int", [] { return BcdNode(15000, 2); }, [] { return IntNode(1); }},
      {"date int", [] { return DateNode(2024, 2, 28); }, [] { return IntNode(1); }},
      {"text int", [] { return TextNode("7"); }, [] { return IntNode(7); }},
  };
  const TExpCode codes[] = {TExpCode::Equal,        TExpCode::NotEqual,  TExpCode::Greater, TExpCode::Less,
                            TExpCode::GreaterEqual, TExpCode::LessEqual, TExpCode::Add,     TExpCode::Subtract,
                            TExpCode::Multiply,     TExpCode::And,       TExpCode::Or};
  for (const TPair& pair : pairs) {
    for (const TExpCode code : codes) {
      SCOPED_TRACE(std::string(pair.Name) + " code " + std::to_string(static_cast<int>(code)));
      auto left = pair.Left();
      auto right = pair.Right();
      TExpToken expected;
      // The operands still belong to this scope here; they are moved into the node below, so the
      // expected result has to be computed first.
      EvaluateBinaryOperator(code, *left, *right, DefaultLocale, expected);
      // The node starts without a type, so the type and size checked below must come from the
      // evaluation.
      auto node = ValueNode(TDataType::None);
      node->Kind = TExpKind::Binary;
      node->Code = code;
      node->Left = std::move(left);
      node->Right = std::move(right);
      for (int pass = 0; pass < 2; ++pass) {
        EvaluateExpression(*node, TEvaluationContext{});
        EXPECT_EQ(RenderNode(*node), RenderNode(expected));
        EXPECT_EQ(node->IsNull, expected.IsNull);
        EXPECT_EQ(node->DataType, expected.DataType);
        EXPECT_EQ(node->GetDataSize(), expected.GetDataSize());
      }
    }
  }
}

}  // namespace
