#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "EvalTestSupport.h"
#include "engine/expr/ExpressionHost.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

// Rows with deterministic pseudo-random values (a fixed linear congruential
// sequence) and the same values kept as plain C++ for comparison.
struct TItem {
  std::string Name;
  std::int32_t Qty;
  std::int64_t Price;  // ten-thousandths
  bool Flag;
  bool NameIsNull;
};

class TItemRows {
 public:
  explicit TItemRows(std::size_t Count)
      : Rows("Items", {{"Name", TDataType::String, TSubType::None, 21},
                       {"Qty", TDataType::Integer},
                       {"Price", TDataType::Bcd, TSubType::None, 0, 2},
                       {"Flag", TDataType::Boolean}}) {
    std::uint32_t Seed = 12345;
    auto Next = [&Seed] {
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 16) & 0x7FFF;
    };
    for (std::size_t i = 0; i < Count; ++i) {
      TItem Item;
      Item.Name = std::string(1, static_cast<char>('A' + Next() % 5)) + "item" + std::to_string(Next() % 100);
      Item.NameIsNull = Next() % 17 == 0;
      Item.Qty = static_cast<std::int32_t>(Next() % 40) - 5;
      Item.Price = static_cast<std::int64_t>(Next() % 10000) * 100;
      Item.Flag = Next() % 3 == 0;
      const std::size_t Row = Rows.AddRow();
      if (!Item.NameIsNull) Rows.SetText(Row, 0, Item.Name);
      Rows.SetInteger(Row, 1, Item.Qty);
      Rows.SetCurrency(Row, 2, Item.Price);
      Rows.SetInteger(Row, 3, Item.Flag);
      Items.push_back(Item);
    }
  }

  std::size_t CountMatches(TExpToken& Filter) {
    TEvaluationContext Context{.Columns = &Rows};
    std::size_t Matches = 0;
    for (std::size_t Row = 0; Row < Rows.RowCount(); ++Row) {
      Context.RecordContext = Rows.Record(Row);
      if (EvaluateCondition(Filter, Context)) ++Matches;
    }
    return Matches;
  }

  TMemoryRowSource Rows;
  std::vector<TItem> Items;
};

TEST(ExpressionEvaluator, FiltersOverRowsOfAMemorySource) {
  TItemRows Data(2000);
  struct TFilter {
    const char* Text;
    bool (*Holds)(const TItem&);
  };
  const TFilter Filters[] = {
      {"Qty > 10 AND Price < 50 AND Name LIKE 'A%' AND NOT Flag",
       [](const TItem& I) { return I.Qty > 10 && I.Price < 500000 && !I.NameIsNull && I.Name[0] == 'A' && !I.Flag; }},
      {"Qty BETWEEN 0 AND 9 OR Name IS NULL",
       [](const TItem& I) { return (I.Qty >= 0 && I.Qty <= 9) || I.NameIsNull; }},
      {"Name IN ('Aitem1', 'Bitem2', 'Citem3') OR (Flag AND Qty * 2 >= 60)",
       [](const TItem& I) {
         return (!I.NameIsNull && (I.Name == "Aitem1" || I.Name == "Bitem2" || I.Name == "Citem3")) ||
                (I.Flag && I.Qty * 2 >= 60);
       }},
      // A NULL name is unequal to any text.
      {"UPPER(Name) <> 'EITEM7' AND Price * Qty > 1000",
       [](const TItem& I) { return (I.NameIsNull || I.Name != "Eitem7") && I.Price * I.Qty > 10000000; }},
  };
  for (const TFilter& F : Filters) {
    auto Tree = ParseText(F.Text, FilterFlags);
    std::size_t Expected = 0;
    for (const TItem& Item : Data.Items) Expected += F.Holds(Item) ? 1 : 0;
    EXPECT_GT(Expected, 0u) << F.Text;
    EXPECT_EQ(Data.CountMatches(*Tree), Expected) << F.Text;
  }
}

TEST(ExpressionEvaluator, ValuesFollowEachRow) {
  TMemoryRowSource Rows("T", {{"Name", TDataType::String, TSubType::None, 41}});
  Rows.SetText(Rows.AddRow(), 0, "a rather long name of a box");
  Rows.SetText(Rows.AddRow(), 0, "ab");
  Rows.AddRow();
  auto Tree = ParseText("Name + '!'", SqlFlags);
  const char* Expected[] = {"String 'a rather long name of a box!'", "String 'ab!'", "String '!'"};
  for (std::size_t Row = 0; Row < 3; ++Row) {
    EvaluateExpression(*Tree, Rows.Record(Row), &Rows, DefaultLocale);
    EXPECT_EQ(RenderNode(*Tree), Expected[Row]);
  }
}

TEST(ExpressionEvaluator, ColumnsNeedASourceOfValues) {
  auto Tree = ParseText("Qty > 1", FilterFlags);
  TRaised Error = Raised([&] { EvaluateExpression(*Tree, TEvaluationContext{}); });
  EXPECT_EQ(Error.Code, BRISEL_SQLPARSE);
  EXPECT_EQ(Error.Detail, "Internal error: Column \"Qty\" specified illegally");
  EXPECT_EQ(Error.Line, 0);
  EXPECT_EQ(Error.Column, 0);

  // A binding that supplies no values refuses the same way.
  TExpressionBinding Nothing;
  Error = Raised([&] { EvaluateExpression(*Tree, nullptr, &Nothing, DefaultLocale); });
  EXPECT_EQ(Error.Code, BRISEL_SQLPARSE);

  // A memory source knows only its own columns and needs a record.
  TMemoryRowSource Rows("T", {{"Other", TDataType::Integer}});
  Rows.AddRow();
  Error = Raised([&] { EvaluateExpression(*Tree, Rows.Record(0), &Rows, DefaultLocale); });
  EXPECT_EQ(Error.Code, BRISEL_INVALIDFIELDNAME);
  auto Other = ParseText("Other > 1", FilterFlags);
  Error = Raised([&] { EvaluateExpression(*Other, nullptr, &Rows, DefaultLocale); });
  EXPECT_EQ(Error.Code, BRISEL_NOCURRREC);

  // A tree without columns needs no source.
  auto Constant = ParseText("1 + 2 * 3", SqlFlags);
  EvaluateExpression(*Constant, TEvaluationContext{});
  EXPECT_EQ(RenderNode(*Constant), "Integer 7");
}

TEST(ExpressionEvaluator, PartialComparisonNodes) {
  TItemsRow Row;
  auto Node = std::make_unique<TExpToken>();
  Node->Kind = TExpKind::PartialCompare;
  Node->Code = TExpCode::Equal;
  Node->Left = ParseText("Name", SqlFlags);
  Node->Right = TextNode("BOat");
  Node->CompareLength = 2;
  Node->CaseInsensitive = true;
  EXPECT_TRUE(EvaluateCondition(*Node, Row.Context()));
  Node->CaseInsensitive = false;
  EXPECT_FALSE(EvaluateCondition(*Node, Row.Context()));
  Node->Code = TExpCode::NotEqual;
  EXPECT_TRUE(EvaluateCondition(*Node, Row.Context()));
  // A number on the left compares as the binary operator does.
  Node->Left = ParseText("Qty", SqlFlags);
  Node->Right = IntNode(12);
  Node->Code = TExpCode::Equal;
  EXPECT_TRUE(EvaluateCondition(*Node, Row.Context()));
}

// A sub-select that answers from a list of values, as the SQL engine's run
// of it would.
class TListQuery : public TExpressionQuery {
 public:
  TExpressionQuery* CreateSubSelect() override { return nullptr; }
  void ParseSubSelect(TExpressionParser&, TExpressionQuery*) override {}
  bool ExecuteInSubQuery(TExpToken& InNode) override {
    ++Runs;
    const std::int32_t Value = InNode.GetArgument(0)->GetInt32();
    return Value == 3 || Value == 5;
  }
  int Runs = 0;
};

TEST(ExpressionEvaluator, SubSelectsRunThroughTheirQuery) {
  TListQuery Query;
  auto In = std::make_unique<TExpToken>();
  In->Kind = TExpKind::Extended;
  In->Code = TExpCode::InSubSelect;
  In->Arguments.push_back(IntNode(5));
  auto SubSelect = std::make_unique<TExpToken>();
  SubSelect->Kind = TExpKind::Column;
  SubSelect->Query = &Query;
  In->Arguments.push_back(std::move(SubSelect));
  EXPECT_TRUE(EvaluateCondition(*In, TEvaluationContext{}));
  In->Code = TExpCode::NotInSubSelect;
  EXPECT_FALSE(EvaluateCondition(*In, TEvaluationContext{}));
  In->Arguments[0]->SetInt32(4);
  EXPECT_TRUE(EvaluateCondition(*In, TEvaluationContext{}));
  EXPECT_EQ(Query.Runs, 3);

  // A query that cannot run sub-selects says so.
  struct TPlainQuery : TExpressionQuery {
    TExpressionQuery* CreateSubSelect() override { return nullptr; }
    void ParseSubSelect(TExpressionParser&, TExpressionQuery*) override {}
  } Plain;
  In->Arguments[1]->Query = &Plain;
  EXPECT_EQ(Raised([&] { EvaluateExpression(*In, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
}

TEST(ExpressionEvaluator, MalformedTreesRaiseInsteadOfCrashing) {
  auto Node = std::make_unique<TExpToken>();
  Node->Kind = TExpKind::Binary;
  Node->Code = TExpCode::Add;
  Node->Text = "+";
  Node->Left = IntNode(1);
  EXPECT_EQ(Raised([&] { EvaluateExpression(*Node, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
  auto Between = std::make_unique<TExpToken>();
  Between->Kind = TExpKind::Extended;
  Between->Code = TExpCode::Between;
  Between->Arguments.push_back(IntNode(1));
  EXPECT_EQ(Raised([&] { EvaluateExpression(*Between, TEvaluationContext{}); }).Code, BRISEL_SQLEXEC);
}

TEST(ExpressionEvaluator, EvaluationClearsValueChanged) {
  auto Tree = ParseText("1 + 1", SqlFlags);
  Tree->ValueChanged = true;
  Tree->Left->ValueChanged = true;
  EvaluateExpression(*Tree, TEvaluationContext{});
  EXPECT_FALSE(Tree->ValueChanged);
  EXPECT_FALSE(Tree->Left->ValueChanged);
}

TEST(ExpressionEvaluator, LongConditionChainsEvaluate) {
  // As deep as the parser lets a chain grow: every clause false but the last.
  std::string Text = "Qty = -1";
  for (int i = 0; i < 3000; ++i) Text += " OR Qty = " + std::to_string(-2 - i);
  Text += " OR Qty = 12";
  TItemsRow Row;
  auto Tree = ParseText(Text, FilterFlags);
  EXPECT_TRUE(EvaluateCondition(*Tree, Row.Context()));
}

}  // namespace
