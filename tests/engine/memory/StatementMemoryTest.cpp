// What statements with long value lists cost, counted allocation by
// allocation: a value list of literals grows a statement by a few dozen
// bytes per byte of its text while it is prepared and run, and the copies
// that running makes of its conditions share the list.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/memory/AllocationCounter.h"
#include "tests/engine/sql/SqlTableFixture.h"

namespace brisel::testing {
namespace {

// A value list grows a prepared and run statement by at most this many
// bytes per byte of text. (A node per value took about 380.)
constexpr double MaxBytesPerTextByte = 32;

struct TCost {
  std::int64_t Peak = 0;  // the most held at once, preparing and running
  std::int64_t Held = 0;  // held by the statement after it ran
};

TCost PrepareAndRun(TDataDirectory& db, const std::string& text) {
  TAllocationCounter counter;
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return {counter.PeakBytes(), counter.HeldBytes()};
}

// "head(v0, v1, ...)": count values made by value, none of which any row
// holds, so that every run returns the same (empty) result.
std::string ListStatement(const std::string& head, const std::function<std::string(int)>& value, int count) {
  std::string text = head + "(";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += value(i);
  }
  return text + ")";
}

TEST(StatementMemory, TheCounterSeesWhatThisThreadAllocates) {
  TAllocationCounter counter;
  {
    const std::vector<char> block(100000);
    EXPECT_GE(counter.HeldBytes(), 100000);
  }
  EXPECT_EQ(counter.HeldBytes(), 0);
  EXPECT_GE(counter.PeakBytes(), 100000);
  EXPECT_GE(counter.Allocations(), 1);
}

// Two lengths of the same list: what the longer one costs beyond the
// shorter, per byte of text it adds, leaves out what every statement costs.
TEST(StatementMemory, AValueListCostsInProportionToItsText) {
  TSqlTables tables;
  const struct {
    const char* Head;
    std::function<std::string(int)> Value;
  } lists[] = {
      {"SELECT * FROM Box WHERE ID IN ", [](int i) { return std::to_string(100000 + i); }},
      {"SELECT * FROM Box WHERE ID NOT IN ", [](int i) { return std::to_string(100000 + i); }},
      {"SELECT * FROM Box WHERE ID IN ", [](int i) { return "-" + std::to_string(i + 1); }},
      {"SELECT * FROM Box WHERE Shelf IN ", [](int i) { return std::to_string(i + 10) + ".5"; }},
      {"SELECT * FROM Box WHERE Name IN ", [](int i) { return "'n" + std::to_string(i) + "'"; }},
      {"SELECT ID FROM Folder WHERE BoxID IN ", [](int i) { return std::to_string(i + 100); }},
  };
  for (const auto& list : lists) {
    const std::string shorter = ListStatement(list.Head, list.Value, 1000);
    const std::string longer = ListStatement(list.Head, list.Value, 10000);
    const TCost small = PrepareAndRun(*tables.Db, shorter);
    const TCost large = PrepareAndRun(*tables.Db, longer);
    const auto added = static_cast<double>(longer.size() - shorter.size());
    EXPECT_LE(static_cast<double>(large.Peak - small.Peak) / added, MaxBytesPerTextByte) << longer.substr(0, 50);
    EXPECT_LE(static_cast<double>(large.Held - small.Held) / added, MaxBytesPerTextByte) << longer.substr(0, 50);
  }
}

// A copy of a tree takes the list along without copying it.
TEST(StatementMemory, CopiesOfAValueListShareIt) {
  TExpressionParser parser;
  parser.SetText(ListStatement(
                     "ID IN ", [](int i) { return std::to_string(i); }, 10000),
                 1, 1);
  parser.NextToken();
  const std::unique_ptr<TExpToken> tree = parser.ParseExpression(ParseFlags::Predicates);
  ASSERT_EQ(ListOperandCount(*tree), 10000u);

  std::unique_ptr<TExpToken> copy;
  {
    TAllocationCounter counter;
    copy = CloneExpression(tree.get());
    // The two nodes (IN and ID) with their value buffers, and the argument list.
    EXPECT_LE(counter.PeakBytes(), 4 * 1024);
  }
  EXPECT_EQ(copy->ListConstants, tree->ListConstants);
  EXPECT_TRUE(SameExpressionTree(copy.get(), tree.get()));
}

}  // namespace
}  // namespace brisel::testing
