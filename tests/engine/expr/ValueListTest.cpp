// IN and NOT IN value lists: which lists hold their literals compactly, and
// that a compact list reads, checks, evaluates, copies and travels as the
// argument nodes it stands for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EvalTestSupport.h"
#include "ExprTestSupport.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"

namespace brisel::testing {
namespace {

TEST(ValueLists, LiteralsAreHeldCompactlyAndReadAsWritten) {
  const struct {
    const char* Text;
    bool Compact;
    std::size_t Operands;
    const char* Shape;
    const char* Written;  // ExpressionToText
  } cases[] = {
      {"a IN (1, 2)", true, 2, "x29(col:a,int:1,int:2)", "a IN (1 , 2)"},
      {"a NOT IN ('x', #65, TRUE, NULL)", true, 4, "x36(col:a,str:x,str:A,true,null)",
       "a NOT IN ('x' , #65 , TRUE , NULL)"},
      // Signed numbers are the literals they stand for, of the operand's type.
      {"a IN (-1, +2, - 3, -(4), -2.5)", true, 5, "x29(col:a,int:-1,int:2,int:-3,int:-4,flt:-2.5)",
       "a IN (-1 , +2 , -3 , -(4) , -2.5)"},
      {"a IN (-2147483648, -9223372036854775808)", true, 2, "x29(col:a,big:-2147483648,flt:-9.22337e+18)",
       "a IN (-2147483648 , -9223372036854775808)"},
      // Any other operand keeps the whole list as nodes, in order.
      {"a IN (1, b, 2)", false, 3, "x29(col:a,int:1,col:b,int:2)", "a IN (1 , b , 2)"},
      {"a IN (1, 2, 1 + 1)", false, 3, "x29(col:a,int:1,int:2,b17(int:1,int:1))", "a IN (1 , 2 , 1 + 1)"},
      {"a IN (1, ?, 3)", false, 3, "x29(col:a,int:1,null,int:3)", "a IN (1 , ? , 3)"},
      {"a IN (1, (?))", false, 2, "x29(col:a,int:1,null)", "a IN (1 , ?)"},
  };
  for (const auto& c : cases) {
    const auto tree = ParseText(c.Text, SqlFlags);
    EXPECT_EQ(tree->ListConstants != nullptr, c.Compact) << c.Text;
    EXPECT_EQ(tree->ArgumentCount(), c.Compact ? 1u : c.Operands + 1) << c.Text;
    EXPECT_EQ(ListOperandCount(*tree), c.Operands) << c.Text;
    EXPECT_EQ(Dump(tree.get()), c.Shape) << c.Text;
    EXPECT_EQ(ExpressionToText(tree.get()), c.Written) << c.Text;
  }
}

// A compact list and the same list as nodes are the same tree, evaluate
// alike, and travel as the same bytes.
TEST(ValueLists, CompactAndNodeListsAreOneTree) {
  const struct {
    const char* Text;
    const char* Value;
  } cases[] = {
      {"Qty IN (1, 12, -3)", "TRUE"},     {"Qty IN (1, -12)", "FALSE"},
      {"Qty NOT IN (1, 2)", "TRUE"},      {"Qty IN (12.0)", "TRUE"},
      {"Name IN ('box', 'Box')", "TRUE"}, {"NULL IN (1, NULL)", "TRUE"},
      {"Nothing IN ('')", "TRUE"},        {"Big NOT IN (1099511627776)", "FALSE"},
  };
  TItemsRow row;
  for (const auto& c : cases) {
    const auto compact = ParseText(c.Text, SqlFlags);
    ASSERT_NE(compact->ListConstants, nullptr) << c.Text;
    auto nodes = CloneExpression(compact.get());
    ExpandListConstants(*nodes);
    EXPECT_EQ(nodes->ListConstants, nullptr) << c.Text;
    EXPECT_TRUE(SameExpressionTree(compact.get(), nodes.get())) << c.Text;
    EXPECT_EQ(WriteExpressionTree(compact.get()), WriteExpressionTree(nodes.get())) << c.Text;
    EvaluateExpression(*compact, row.Context());
    EvaluateExpression(*nodes, row.Context());
    EXPECT_EQ(RenderNode(*compact), c.Value) << c.Text;
    EXPECT_EQ(RenderNode(*nodes), c.Value) << c.Text;
  }
  EXPECT_FALSE(SameExpressionTree(ParseText("a IN (1, 2)").get(), ParseText("a IN (1, 3)").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a IN (1, 2)").get(), ParseText("a IN (1)").get()));
  EXPECT_FALSE(SameExpressionTree(ParseText("a IN (1, 2)").get(), ParseText("a IN (1, b)").get()));
}

// Peers that read the old node kinds get the list constants as nodes of
// their numbering.
TEST(ValueLists, OldKindsCarryTheListAsNodes) {
  const auto tree = ParseText("a IN (1, 2) AND b NOT IN ('x')");
  auto old = CloneExpression(tree.get());
  ConvertExpressionToOldKinds(old.get());
  std::unique_ptr<TExpToken> back;
  const auto bytes = WriteExpressionTree(old.get());
  ASSERT_EQ(ReadExpressionTree(bytes, back, TKindNumbering::Old), bytes.size());
  EXPECT_TRUE(SameExpressionTree(tree.get(), back.get()));
}

}  // namespace
}  // namespace brisel::testing
